// The first and the last ink pixel of a stretch of a row: the packed form
// against the plain one and against the pixels themselves, on random rows of
// 1 to 4 bytes a pixel, random stretches (empty ones, ones shorter than a
// step, ones starting mid-pattern) and levels at, below and past the bytes'
// range.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDetInkScan.h"

namespace {

TEST(InkScan, PackedFormFindsThePlainFormsPixels) {
    std::mt19937 g(64);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (int trial = 0; trial < 3000; ++trial) {
            const int channels = 1 + int(g() % std::min(bpp, 3));
            const int width = 1 + int(g() % 120);
            std::vector<uint8_t> row(static_cast<size_t>(width) * bpp);
            const int paper = int(g() % 256);
            for (auto& v : row) v = uint8_t(std::min(255, paper + int(g() % 6)));
            // A few ink pixels, some of them in one channel only.
            for (int k = int(g() % 4); k > 0; --k) row[g() % row.size()] = uint8_t(g() % 256);
            int32_t below[3];
            for (int32_t& b : below) {
                const int kind = int(g() % 6);
                b = kind == 0 ? -int32_t(g() % 300) : kind == 1 ? 0 : kind == 2 ? 255 : paper - int32_t(g() % 40) + 5;
            }
            const int x0 = int(g() % (width + 1)), x1 = x0 + int(g() % (width - x0 + 1));
            int want[2] = {-1, -1};
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < channels; ++c)
                    if (row[static_cast<size_t>(x) * bpp + c] < below[c]) {
                        if (want[0] < 0) want[0] = x;
                        want[1] = x;
                    }
            for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
                CpuFormsLimit limit(forms);
                ASSERT_EQ(CSkwDet_FirstInk(row.data(), x0, x1, bpp, channels, below), want[0])
                    << "bpp " << bpp << " trial " << trial << " forms " << forms;
                ASSERT_EQ(CSkwDet_LastInk(row.data(), x0, x1, bpp, channels, below), want[1])
                    << "bpp " << bpp << " trial " << trial << " forms " << forms;
            }
        }
    }
}

}  // namespace
