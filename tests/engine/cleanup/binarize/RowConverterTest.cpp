// The gray-to-bitonal row converter: gradient levels, a vertical step's edge
// sums against the gradient level, uniform pages, the decision map, padding
// bits, small and mismatched images, and the packed and wide forms against
// the plain one on random pages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/toolkit/Color.h"
#include "support/TestImage.h"

using test_support::MakeImage;

namespace {

int Bit(const EngineImage& im, int x, int y) { return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

struct Converted {
    EngineStatus rc;
    ImageOwner bits, map;
};

Converted Convert(const EngineImage& gray, int32_t level, uint8_t b, int32_t a, bool withMap = true) {
    Converted c{};
    c.bits = MakeImage(1, 1, gray.width, gray.height);
    c.map = MakeImage(8, 1, gray.width, gray.height);
    std::memset(c.map->rows[0], 77, size_t(c.map->stride));   // rows 0 to 2 are not written
    c.rc = CBinarize_ConvertToBitonal(gray, c.bits.get(), withMap ? c.map.get() : nullptr, level, b, a);
    return c;
}

TEST(RowConverter, GradientLevelOfAContrastLevel) {
    struct Case { int contrast, level; };
    for (const Case c : {Case{0, 4095}, Case{20, 900}, Case{21, 897}, Case{128, 550}, Case{129, 546}, Case{255, 0},
                         Case{-1, 4095}, Case{400, 0}, Case{10, 2498}})
        EXPECT_EQ(CBinarize_GradientThreshold(c.contrast), c.level) << c.contrast;
}

// A vertical step from 0 to 255: the two columns beside it have gradients
// of 508, so the four pixels nearest the step sum 5080 and are edge pixels
// for gradient levels up to 2539, and not for 4095.
TEST(RowConverter, VerticalStepIsAnEdgeUpToItsLevel) {
    ImageOwner gray = MakeImage(8, 1, 40, 12);
    for (int y = 0; y < 12; ++y) std::memset(gray->rows[y] + 20, 255, 20);
    for (int32_t level : {2498, 2539, 2540, 4095}) {
        Converted c = Convert(*gray, level, 128, 168);
        ASSERT_EQ(c.rc, 0);
        const bool edge = level <= 2539;
        for (int y = 3; y <= 8; ++y)
            for (int x = 0; x < 40; ++x) {
                ASSERT_EQ(c.map->rows[y][x], edge && x >= 18 && x <= 21 ? 255 : 0) << level << " " << x;
                ASSERT_EQ(Bit(*c.bits, x, y), x >= 20 ? 1 : 0);
            }
        EXPECT_EQ(c.map->rows[0][5], 77);
    }
}

TEST(RowConverter, UniformPageIsDecidedByBrightnessAlone) {
    ImageOwner gray = MakeImage(8, 1, 37, 15);
    Image_Fill(gray.get(), 100);
    gray->rows[7][20] = 0;   // one pure black pixel
    struct Case { uint8_t b; int white; };
    for (const Case c : {Case{100, 0}, Case{99, 1}, Case{0, 1}}) {
        Converted r = Convert(*gray, 550, c.b, 168);
        ASSERT_EQ(r.rc, 0);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 37; ++x)
                if (!(x == 20 && y == 7)) {
                    ASSERT_EQ(Bit(*r.bits, x, y), c.white) << int(c.b) << " " << x << "," << y;
                }
        // The bits after the last pixel are white; the black pixel stays black.
        for (int x = 37; x < 40; ++x) EXPECT_EQ(Bit(*r.bits, x, 5), 1);
        EXPECT_EQ(Bit(*r.bits, 20, 7), 0);
    }
}

TEST(RowConverter, SmallAndMismatchedImages) {
    // Too small for the window: brightness alone, no window read.
    for (auto [w, h] : {std::pair{7, 20}, std::pair{40, 6}, std::pair{1, 1}}) {
        ImageOwner gray = MakeImage(8, 1, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) gray->rows[y][x] = uint8_t((x + y) % 2 ? 200 : 20);
        Converted c = Convert(*gray, 0, 100, 128);
        ASSERT_EQ(c.rc, 0) << w << "x" << h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(Bit(*c.bits, x, y), (x + y) % 2);
    }
    ImageOwner gray = MakeImage(8, 1, 40, 20);
    ImageOwner shortOut = MakeImage(1, 1, 40, 19), wrongMap = MakeImage(8, 1, 39, 20), colour = MakeImage(24, 3, 40, 20);
    EXPECT_EQ(CBinarize_ConvertToBitonal(*gray, shortOut.get(), nullptr, 550, 128, 168), -9);
    ImageOwner out = MakeImage(1, 1, 40, 20);
    EXPECT_EQ(CBinarize_ConvertToBitonal(*gray, out.get(), wrongMap.get(), 550, 128, 168), -9);
    EXPECT_EQ(CBinarize_ConvertToBitonal(*colour, out.get(), nullptr, 550, 128, 168), -9);
    // A narrower output takes the first pixels of each row.
    ImageOwner narrow = MakeImage(1, 1, 12, 20);
    EXPECT_EQ(CBinarize_ConvertToBitonal(*gray, narrow.get(), nullptr, 550, 0, 168), 0);
    EXPECT_EQ(narrow->rows[5][1] & 0x0F, 0x0F);
}

// The packed and wide forms give the plain form's bytes, output and
// decision map, for widths on both sides of the packed and wide groups and
// every kind of aggressiveness; values outside 0..255 are held to it.
TEST(RowConverter, PackedAndWideFormsGiveThePlainBytes) {
    std::mt19937 rng(5);
    const int32_t aggressiveness[] = {0, 1, 127, 128, 168, 192, 255, 1000, -40};
    for (int trial = 0; trial < 300; ++trial) {
        int w = 8 + int(rng() % (trial % 2 ? 73 : 200));
        // Widths where the last group of 32 ends four columns before the
        // row's end, and one either side.
        if (trial % 7 == 0 || trial % 10 == 8) w = 38 + 32 * int(rng() % 6) + int(rng() % 3) - 1;
        const int h = 7 + int(rng() % 14);
        ImageOwner gray = MakeImage(8, 1, w, h);
        const int smooth = trial % 3;   // some pages with large flat areas
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                gray->rows[y][x] = smooth ? uint8_t(((x / 5 + y / 4) % 2) * 180 + rng() % 40) : uint8_t(rng());
        if (trial % 10 == 0)   // extreme values: pure black and white dots
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) gray->rows[y][x] = rng() % 2 ? 255 : 0;
        if (trial % 10 == 5)   // paper with a few dots: runs of columns without an edge beside edges
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) gray->rows[y][x] = uint8_t(rng() % 60 ? 200 + rng() % 3 : rng() % 90);
        if (trial % 10 == 8)   // paper with ink in the last columns only
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    gray->rows[y][x] = uint8_t(x < w - 6 || rng() % 3 ? 200 + rng() % 3 : rng() % 200);
        const int32_t a = aggressiveness[trial % 9];
        const int32_t level = CBinarize_GradientThreshold(int32_t(rng() % 300) - 20);
        const uint8_t b = uint8_t(rng());
        auto convertWith = [&](CpuForms forms) {
            CpuFormsLimit limit(forms);
            return Convert(*gray, level, b, a);
        };
        Converted plain = convertWith(CPU_FORMS_PLAIN);
        Converted packed = convertWith(CPU_FORMS_SSSE3);
        Converted wide = convertWith(CPU_FORMS_AVX2);
        ASSERT_EQ(plain.rc, 0);
        ASSERT_EQ(packed.rc, 0);
        ASSERT_EQ(wide.rc, 0);
        for (int y = 0; y < h; ++y) {
            const size_t bytes = size_t(plain.bits->stride);
            ASSERT_EQ(std::memcmp(plain.bits->rows[y], packed.bits->rows[y], bytes), 0) << "trial " << trial << " row " << y;
            ASSERT_EQ(std::memcmp(plain.bits->rows[y], wide.bits->rows[y], bytes), 0) << "trial " << trial << " row " << y;
            ASSERT_EQ(std::memcmp(plain.map->rows[y], packed.map->rows[y], size_t(w)), 0) << trial;
            ASSERT_EQ(std::memcmp(plain.map->rows[y], wide.map->rows[y], size_t(w)), 0) << trial;
        }
        // Marked: the map's edge pixels whose bit is black take 128.
        for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_SSSE3, CPU_FORMS_AVX2}) {
            CpuFormsLimit limit(forms);
            Converted marked{};
            marked.bits = MakeImage(1, 1, w, h);
            marked.map = MakeImage(8, 1, w, h);
            ASSERT_EQ(CBinarize_ConvertToBitonalMarked(*gray, marked.bits.get(), marked.map.get(), level, b, a, 128), 0);
            for (int y = 3; y < h - 3; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t v = plain.map->rows[y][x];
                    ASSERT_EQ(marked.map->rows[y][x], v == 255 && Bit(*plain.bits, x, y) == 0 ? 128 : v)
                        << "trial " << trial << " forms " << forms << " at " << x << "," << y;
                }
            ASSERT_EQ(std::memcmp(marked.bits->rows[h - 4], plain.bits->rows[h - 4], size_t(plain.bits->stride)), 0);
        }
        if (a > 255) {
            Converted held = Convert(*gray, level, b, 255);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(held.bits->rows[y], wide.bits->rows[y], size_t(held.bits->stride)), 0);
        }
    }
}

TEST(RowConverter, ColourPageInOneStep) {
    ImageOwner colour = MakeImage(24, 3, 30, 16);
    std::mt19937 rng(8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 90; ++x) colour->rows[y][x] = uint8_t(rng());
    ImageOwner gray = MakeImage(8, 1, 30, 16);
    ASSERT_EQ(Convert_ColorToGray(1, 7, 2, *colour, gray.get()), 0);
    ImageOwner direct = MakeImage(1, 1, 30, 16), twoStep = MakeImage(1, 1, 30, 16);
    ASSERT_EQ(CBinarize_GrayToBitonal(*colour, 168, 2, 7, 1, 128, 90, direct.get()), 0);
    ASSERT_EQ(CBinarize_ConvertToBitonal(*gray, twoStep.get(), nullptr, 550, 90, 168), 0);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(std::memcmp(direct->rows[y], twoStep->rows[y], 4), 0);
    EXPECT_EQ(CBinarize_GrayToBitonal(*colour, 168, 0, 0, 0, 128, 90, direct.get()), -9);
}

}  // namespace
