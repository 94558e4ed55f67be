// The one choice of the row kernels' forms: the cap (setting and test hook)
// reaches every kernel, a kernel chooses again when the cap changes, and the
// toolkit's gray and mask rows give the plain bytes in every form.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Pixel.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

namespace {

int g_picks = 0;
CpuForms PickedFor(CpuForms f) { return f; }
using FormFn = CpuForms (*)(CpuForms);
// A kernel whose "function" answers the forms it was chosen for.
CpuKernel<FormFn> g_probe{[](CpuForms) -> FormFn {
    ++g_picks;
    return PickedFor;
}};

TEST(CpuForms, TheCapHoldsForItsScopeAndEveryKernelChoosesAgain) {
    const CpuForms best = Cpu_Forms();
#if defined(__x86_64__)
    EXPECT_GE(best, CPU_FORMS_SSE2);   // every x86-64 processor has SSE2
#endif
    g_probe();
    const int before = g_picks;
    g_probe();
    EXPECT_EQ(g_picks, before) << "chosen once while the cap stands";
    {
        CpuFormsLimit plain(CPU_FORMS_PLAIN);
        EXPECT_EQ(Cpu_Forms(), CPU_FORMS_PLAIN);
        g_probe();
        EXPECT_EQ(g_picks, before + 1);
        {
            CpuFormsLimit lifted(CPU_FORMS_AVX2);
            EXPECT_EQ(Cpu_Forms(), best);
        }
        EXPECT_EQ(Cpu_Forms(), CPU_FORMS_PLAIN);
    }
    EXPECT_EQ(Cpu_Forms(), best);
    // The cap never raises the forms above what the processor runs.
    CpuFormsLimit packed(CPU_FORMS_SSSE3);
    EXPECT_LE(Cpu_Forms(), best);
    EXPECT_LE(Cpu_Forms(), CPU_FORMS_SSSE3);
}

TEST(CpuForms, TheSettingNamesACap) {
    EXPECT_EQ(Cpu_FormsNamed("plain"), CPU_FORMS_PLAIN);
    EXPECT_EQ(Cpu_FormsNamed("sse2"), CPU_FORMS_SSE2);
    EXPECT_EQ(Cpu_FormsNamed("ssse3"), CPU_FORMS_SSSE3);
    EXPECT_EQ(Cpu_FormsNamed("avx2"), CPU_FORMS_AVX2);
    EXPECT_EQ(Cpu_FormsNamed(nullptr), CPU_FORMS_AVX2);
    EXPECT_EQ(Cpu_FormsNamed("PLAIN"), CPU_FORMS_AVX2);
    EXPECT_EQ(Cpu_FormsNamed(""), CPU_FORMS_AVX2);
}

bool SameRows(const EngineImage& a, const EngineImage& b) {
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], size_t(a.stride)) != 0) return false;
    return true;
}

// Gray rows of every weight set and mask rows of gray and colour pages (the
// wide forms take whole groups of 8 and 32 pixels): every form gives the
// plain bytes.
TEST(CpuForms, GrayAndMaskRowsGiveThePlainBytesInEveryForm) {
    const int sets[][3] = {{4, 7, 5}, {2, 11, 3}, {1, 7, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 5, 9}};
    const uint8_t thresholds[3] = {60, 128, 201};
    uint32_t seed = 11;
    for (int bits : {8, 24})
        for (int channels : {1, 3, 4}) {
            if ((bits == 8) != (channels == 1)) continue;
            for (int width : {7, 40, 97, 301}) {
                ImageOwner src = MakeImage(bits, channels, width, 9);
                tt::FillRandom(*src, ++seed);
                const Tetragon t{1.5, 0.0, width - 2.5, 0.0, 0.0, 9.0, width - 0.5, 9.0};
                auto run = [&](CpuForms forms, ImageOwner gray[7], ImageOwner masks[3]) {
                    CpuFormsLimit limit(forms);
                    if (channels > 1)
                        for (int k = 0; k < 7; ++k) {
                            gray[k] = MakeImage(8, 1, width, 9);
                            ASSERT_EQ(Convert_ColorToGray(sets[k][0], sets[k][1], sets[k][2], *src, gray[k].get()),
                                      0);
                        }
                    EngineImage m[3];
                    for (int k = 0; k < 3; ++k) {
                        masks[k] = MakeImage(1, 1, width, 9);
                        Image_Fill(masks[k].get(), 0xFF);
                        m[k] = *masks[k];
                    }
                    ASSERT_EQ(Stats_MaskedTetraValues(*src, 3, thresholds, t, m), 0);
                };
                ImageOwner plainGray[7], plainMasks[3];
                run(CPU_FORMS_PLAIN, plainGray, plainMasks);
                for (int forms = CPU_FORMS_SSE2; forms <= CPU_FORMS_AVX2; ++forms) {
                    ImageOwner gray[7], masks[3];
                    run(CpuForms(forms), gray, masks);
                    for (int k = 0; k < 7 && channels > 1; ++k)
                        EXPECT_TRUE(SameRows(*plainGray[k], *gray[k])) << forms << " " << channels << " " << width;
                    for (int k = 0; k < 3; ++k)
                        EXPECT_TRUE(SameRows(*plainMasks[k], *masks[k])) << forms << " " << channels << " " << width;
                }
            }
        }
}

// The 3 x 3 smoothing filters (the MMX variant of gray pages and the plain
// one) give the same bytes in every form; the variant is the processor's, so
// the cap never changes it.
TEST(CpuForms, SmoothingGivesTheSameBytesInEveryForm) {
    for (int bits : {8, 24})
        for (int width : {16, 23, 40, 97}) {
            ImageOwner src = MakeImage(bits, bits == 8 ? 1 : 3, width, 12);
            tt::FillRandom(*src, uint32_t(width));
            ImageOwner plain = MakeImage(bits, bits == 8 ? 1 : 3, width, 12);
            {
                CpuFormsLimit limit(CPU_FORMS_PLAIN);
                ASSERT_EQ(Filter_Smooth3x3(src, plain.get()), 0);
            }
            ImageOwner packed = MakeImage(bits, bits == 8 ? 1 : 3, width, 12);
            ASSERT_EQ(Filter_Smooth3x3(src, packed.get()), 0);
            EXPECT_TRUE(SameRows(*plain, *packed)) << bits << " " << width;
        }
}

}  // namespace
