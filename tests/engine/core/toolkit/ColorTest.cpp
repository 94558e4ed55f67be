// Conversions, the two smoothing variants, sharpening, gradient and planes.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/core/toolkit/Color.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

TEST(ColorConvert, ColorToGrayWeightsAndFastPaths) {
    ImageOwner src = MakeImage(24, 3, 1, 1);
    src->rows[0][0] = 10;  // blue
    src->rows[0][1] = 20;
    src->rows[0][2] = 30;
    // The weights apply to the bytes in memory order, blue first, and the division truncates. For
    // 1, 7, 2 the sum is 10 + 140 + 60 = 210, divided by 10 is 21; for 4, 7, 5 it is 330 >> 4 =
    // 20.
    const struct {
        int a, b, c, gray;
    } cases[] = {{1, 7, 2, 21}, {1, 1, 1, 20}, {1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30},
                 {4, 7, 5, (40 + 140 + 150) >> 4}, {2, 11, 3, (20 + 220 + 90) >> 4}};
    for (auto& c : cases) {
        ImageOwner g = MakeImage(8, 1, 1, 1);
        ASSERT_EQ(Convert_ColorToGray(c.a, c.b, c.c, src, g.get()), 0);
        EXPECT_EQ(g->rows[0][0], c.gray) << c.a << c.b << c.c;
    }
    // Fast paths agree with the general division on random colour.
    ImageOwner big = MakeImage(24, 4, 40, 9);
    tt::FillRandom(*big, 9);
    // The weights add up to 10, 16 and 16; the reference below divides by that sum, so a shortcut
    // may not round differently.
    const int sets[][3] = {{1, 7, 2}, {4, 7, 5}, {2, 11, 3}};
    for (auto& s : sets) {
        ImageOwner g = MakeImage(8, 1, 40, 9);
        ASSERT_EQ(Convert_ColorToGray(s[0], s[1], s[2], big, g.get()), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint8_t* p = tt::Px(*big, x, y);
                const int sum = s[0] + s[1] + s[2];
                const int exact = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / sum;
                ASSERT_EQ(g->rows[y][x], exact);
            }
    }
    // The target must match the source in size and also in resolution; neither is adjusted by the
    // conversion.
    ImageOwner wrong = MakeImage(8, 1, 2, 1);
    EXPECT_EQ(Convert_ColorToGray(1, 7, 2, src, wrong.get()), -9);
    ImageOwner otherDpi = MakeImage(8, 1, 1, 1, 200, 300);
    EXPECT_EQ(Convert_ColorToGray(1, 7, 2, src, otherDpi.get()), -9);
}

// Every weight set, fast path or not, gives the exact weighted mean on
// random colour whatever the row length: rows shorter than, equal to and
// between the processor's vector widths, and one-pixel images.
TEST(ColorConvert, ColorToGrayMatchesTheWeightedMeanAtEverySize) {
    // The widths sit one below, at and one above 16 and 32, so both the wide steps and the
    // leftover pixels of a row are compared.
    const int sizes[][2] = {{1, 1}, {1, 5}, {7, 1},  {15, 3}, {16, 2}, {17, 3},
                            {31, 2}, {32, 2}, {33, 4}, {95, 3}, {257, 2}};
    // 3, 5, 9 adds up to 17, which no shift can divide by.
    const int sets[][3] = {{4, 7, 5}, {2, 11, 3}, {1, 7, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 5, 9}};
    uint32_t seed = 70;
    // With four channels the fourth byte has no part in the mean, but it changes the distance
    // between pixels.
    for (int channels : {3, 4})
        for (auto& size : sizes) {
            ImageOwner src = MakeImage(24, channels, size[0], size[1]);
            tt::FillRandom(*src, ++seed);
            for (auto& w : sets) {
                ImageOwner g = MakeImage(8, 1, size[0], size[1]);
                ASSERT_EQ(Convert_ColorToGray(w[0], w[1], w[2], src, g.get()), 0);
                for (int y = 0; y < size[1]; ++y)
                    for (int x = 0; x < size[0]; ++x) {
                        const uint8_t* p = tt::Px(*src, x, y);
                        const int exact = (w[0] * p[0] + w[1] * p[1] + w[2] * p[2]) / (w[0] + w[1] + w[2]);
                        ASSERT_EQ(g->rows[y][x], exact) << channels << " channels, " << size[0] << " x " << size[1]
                                                        << ", weights " << w[0] << w[1] << w[2] << " at " << x;
                    }
            }
        }
}

TEST(ColorConvert, ToBitonalThresholds) {
    ImageOwner src = MakeImage(24, 3, 2, 1);
    src->rows[0][1] = 10;  // B 0, G 10, R 0: 70
    src->rows[0][3] = 200;
    src->rows[0][4] = 200;
    src->rows[0][5] = 200;
    // The targets start empty; the conversion sets them up as 1-bit images.
    ImageOwner black, white;
    // For colour, B + 7G + 2R is compared with ten times the threshold, so 8 means 80. The second
    // pixel sums to 2000 and turns white.
    ASSERT_EQ(Convert_ToBitonal(src, black.get(), 8), 0);
    EXPECT_EQ(black->bits, 1);
    EXPECT_EQ(tt::Bit(*black, 0, 0), 0);  // 70 < 80
    EXPECT_EQ(tt::Bit(*black, 1, 0), 1);
    // 263 has the low byte 7, so the limit is 70, and a pixel equal to the limit is white.
    ASSERT_EQ(Convert_ToBitonal(src, white.get(), 7 + 256), 0);  // low byte used
    EXPECT_EQ(tt::Bit(*white, 0, 0), 1);                     // 70 < 70 is false
    ImageOwner g = MakeImage(8, 1, 3, 1);
    g->rows[0][0] = 99;
    g->rows[0][1] = 100;
    g->rows[0][2] = 0;
    ImageOwner gb;
    // Gray pixels are compared with the threshold directly: 99 is black and 100 is white.
    ASSERT_EQ(Convert_ToBitonal(g, gb.get(), 100), 0);
    EXPECT_EQ(tt::Bit(*gb, 0, 0), 0);
    EXPECT_EQ(tt::Bit(*gb, 1, 0), 1);
    EXPECT_EQ(tt::Bit(*gb, 2, 0), 0);
}

TEST(ColorConvert, ToBitonalFollowsThePixelRuleOnWideRows) {
    for (int ch : {1, 3, 4}) {
        ImageOwner src = MakeImage(ch == 1 ? 8 : 24, ch, 45, 6);
        tt::FillRandom(*src, uint32_t(40 + ch));
        ImageOwner out;
        ASSERT_EQ(Convert_ToBitonal(src, out.get(), 128), 0);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 45; ++x) {
                const uint8_t* p = tt::Px(*src, x, y);
                // 1280 is the threshold of 128 times the weight sum of 10.
                const bool dark = ch == 1 ? p[0] < 128 : p[0] + 7 * p[1] + 2 * p[2] < 1280;
                ASSERT_EQ(tt::Bit(*out, x, y), dark ? 0 : 1) << ch << " at " << x << "," << y;
            }
            // 45 pixels fill five bytes and five bits of the sixth, which leaves its three lowest
            // bits as padding.
            EXPECT_EQ(out->rows[y][5] & 0x07, 0x07);  // padding bits stay white
        }
    }
}

TEST(ColorConvert, DeepAndBackAndChecks) {
    ImageOwner bit = MakeImage(1, 1, 10, 2);
    tt::FillRandom(*bit, 4);
    ImageOwner rgb = MakeImage(24, 3, 10, 2), gray = MakeImage(8, 1, 10, 2);
    ASSERT_EQ(Convert_BitonalToDeep(bit, rgb.get()), 0);
    ASSERT_EQ(Convert_BitonalToDeep(bit, gray.get()), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) {
            // A set bit becomes 255 in each channel and a clear bit 0.
            const int v = tt::Bit(*bit, x, y) ? 255 : 0;
            EXPECT_EQ(gray->rows[y][x], v);
            EXPECT_EQ(tt::Px(*rgb, x, y)[0], v);
            EXPECT_EQ(tt::Px(*rgb, x, y)[2], v);
        }
    ImageOwner rgbx = MakeImage(24, 4, 10, 2);
    ASSERT_EQ(Convert_GrayToRGB(gray, rgbx.get()), 0);
    EXPECT_EQ(tt::Px(*rgbx, 3, 1)[1], gray->rows[1][3]);
    ImageOwner bit2 = MakeImage(1, 1, 10, 2);
    EXPECT_EQ(Convert_BitonalToDeep(bit, bit2.get()), -9);
    // A gray target is refused because this conversion writes colour only.
    EXPECT_EQ(Convert_GrayToRGB(gray, gray.get()), -9);
    // One column short: the sizes must be equal, and nothing is cropped.
    ImageOwner narrow = MakeImage(24, 3, 9, 2);
    EXPECT_EQ(Convert_BitonalToDeep(bit, narrow.get()), -9);

    ImageOwner inv = MakeImage(8, 1, 10, 2);
    Convert_Invert(gray, inv.get());
    EXPECT_EQ(inv->rows[1][4], 255 - gray->rows[1][4]);
    ImageOwner four = MakeImage(24, 4, 10, 2);
    Convert_RGBToRGBX(rgb, four.get());
    EXPECT_EQ(tt::Px(*four, 9, 1)[2], tt::Px(*rgb, 9, 1)[2]);
}

namespace {

// The weights 1-2-1 in both directions, times 16, add up to 256, so >> 8 is the mean, truncated
// once. The pixel needs a neighbour on every side.
int Smooth3(const EngineImage& s, int x, int y, int c) {
    const int n = tt::PixelSize(s);
    int sum = 0;
    const int w[3] = {1, 2, 1};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += 16 * w[dy + 1] * w[dx + 1] * s.rows[y + dy][(x + dx) * n + c];
    return sum >> 8;
}

}  // namespace

TEST(ColorFilter, PlainSmoothingFiltersTheInteriorOnly) {
    ImageOwner five = MakeImage(8, 1, 5, 5);
    tt::FillRandom(*five, 21);
    ImageOwner out5 = MakeImage(8, 1, 5, 5);
    ASSERT_EQ(Filter_Smooth3x3Plain(five, out5.get()), 0);
    // The plain variant copies a border two pixels wide, so in a 5 x 5 image only the centre is
    // filtered.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out5->rows[y][x], (x == 2 && y == 2) ? Smooth3(*five, 2, 2, 0) : five->rows[y][x]);

    ImageOwner col = MakeImage(24, 4, 12, 9);
    tt::FillRandom(*col, 22);
    ImageOwner out = MakeImage(24, 4, 12, 9);
    ASSERT_EQ(Filter_Smooth3x3(col, out.get()), 0);  // colour always takes the plain variant
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) {
                // At 12 x 9 the filtered part is columns 2..9 and rows 2..6.
                const bool inner = y >= 2 && y < 7 && x >= 2 && x < 10;
                ASSERT_EQ(tt::Px(*out, x, y)[c], inner ? Smooth3(*col, x, y, c) : tt::Px(*col, x, y)[c]);
            }
    ImageOwner bit = MakeImage(1, 1, 12, 9), bitOut = MakeImage(1, 1, 12, 9);
    EXPECT_EQ(Filter_Smooth3x3(bit, bitOut.get()), -9);
}

namespace {

// The MMX variant from its definition: vertical then horizontal 1-2-1 passes,
// each truncating.
int Vert(const EngineImage& s, int x, int y) {
    // Truncates before the horizontal pass does so again, so up to 3/4 is lost here: 1, 1, 2 gives
    // 5 >> 2 = 1. Needs a row above and below.
    return (s.rows[y - 1][x] + 2 * s.rows[y][x] + s.rows[y + 1][x]) >> 2;
}

}  // namespace

TEST(ColorFilter, MmxSmoothingBordersAndValues) {
    for (int w : {16, 20, 23, 40}) {
        ImageOwner src = MakeImage(8, 1, w, 12);
        tt::FillRandom(*src, uint32_t(w));
        ImageOwner out = MakeImage(8, 1, w, 12);
        ASSERT_EQ(Filter_Smooth3x3(src, out.get()), 0);  // 8-bit wider than 15: the MMX variant
        // Only whole groups of eight bytes are filtered: a stride of 20 gives 16, and the columns
        // from 16 on keep their source values.
        const int stride = src->stride, processed = 8 * (stride / 8);
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(out->rows[0][x], src->rows[0][x]);
            EXPECT_EQ(out->rows[11][x], src->rows[11][x]);
        }
        for (int y = 1; y < 11; ++y) {
            // Column 0 has no left neighbour and gets the vertical pass alone.
            EXPECT_EQ(out->rows[y][0], Vert(*src, 0, y));
            for (int x = 1; x < w; ++x) {
                int expect;
                // When the stride is a multiple of eight, the last column lies inside the
                // processed part but still keeps its source value.
                if (stride % 8 == 0 && x == w - 1)
                    expect = src->rows[y][x];
                else if (x >= processed)
                    expect = src->rows[y][x];
                else
                    expect = (Vert(*src, x - 1, y) + 2 * Vert(*src, x, y) + Vert(*src, x + 1, y)) >> 2;
                ASSERT_EQ(out->rows[y][x], expect) << "w " << w << " at " << x << "," << y;
            }
        }
    }
}

TEST(ColorFilter, VariantsDifferByTruncation) {
    ImageOwner src = MakeImage(8, 1, 16, 5);
    tt::FillRandom(*src, 31);
    ImageOwner mmx = MakeImage(8, 1, 16, 5), plain = MakeImage(8, 1, 16, 5);
    ASSERT_EQ(Filter_Smooth3x3Mmx(src, mmx.get()), 0);
    ASSERT_EQ(Filter_Smooth3x3Plain(src, plain.get()), 0);
    int lower = 0;
    // Row 2 and columns 2..13 are where both variants filter; outside them the plain one only
    // copies.
    for (int x = 2; x < 14; ++x) {
        EXPECT_LE(mmx->rows[2][x], plain->rows[2][x]);
        EXPECT_GE(mmx->rows[2][x] + 1, plain->rows[2][x]);
        lower += mmx->rows[2][x] < plain->rows[2][x];
    }
    // At least one pixel must differ, or the two calls could be running the same variant.
    EXPECT_GT(lower, 0);
}

TEST(ColorFilter, SharpenStrengths) {
    ImageOwner flat = MakeImage(8, 1, 7, 7);
    Image_Fill(flat.get(), 100);
    flat->rows[3][3] = 200;
    ImageOwner out = MakeImage(8, 1, 7, 7);
    // The pixel counts 4 + strength times, less its upper, lower, left and right neighbours, and
    // the result is divided by the strength. At strength 4 that is 8 * 200 - 400 = 1200, and 1200
    // >> 2 = 300 is held at 255.
    ASSERT_EQ(Filter_Sharpen3x3(flat, out.get(), 4), 0);
    EXPECT_EQ(out->rows[3][3], 255);  // 1600 - 400 >= 1020
    EXPECT_EQ(out->rows[2][2], 100);  // flat: 800 - 400 = 400 >> 2
    // The bright centre is a direct neighbour here and lowers the result; the pixel at 2, 2
    // touches it only at a corner and stays at 100.
    EXPECT_EQ(out->rows[3][2], 75);   // 800 - 500 = 300 >> 2
    ImageOwner o2 = MakeImage(8, 1, 7, 7), o1 = MakeImage(8, 1, 7, 7);
    ASSERT_EQ(Filter_Sharpen3x3(flat, o2.get(), 2), 0);
    EXPECT_EQ(o2->rows[3][3], 255);  // 1200 - 400 >= 510
    EXPECT_EQ(o2->rows[2][2], 100);  // flat: 600 - 400 = 200 >> 1
    EXPECT_EQ(o2->rows[3][4], (600 - 500) >> 1);
    ASSERT_EQ(Filter_Sharpen3x3(flat, o1.get(), 1), 0);
    // 5 * 200 - 400 = 600, held at 255 with no shift.
    EXPECT_EQ(o1->rows[3][3], 255);
    EXPECT_EQ(o1->rows[3][4], 0);  // 500 - 500
    EXPECT_EQ(o1->rows[1][3], 100);  // border rows copied
    // Strengths 1, 2 and 4 divide by a shift; 3 is refused.
    EXPECT_EQ(Filter_Sharpen3x3(flat, o1.get(), 3), -9);
}

TEST(ColorFilter, GradientTakesTheLargestDifference) {
    ImageOwner src = MakeImage(8, 1, 5, 3);
    Image_Fill(src.get(), 100);
    src->rows[1][2] = 130;
    src->rows[1][3] = 250;
    // One low and one high level per channel, so a gray image needs one entry each.
    const uint8_t lo[1] = {50}, hi[1] = {200};
    ImageOwner out;
    ASSERT_EQ(Filter_Gradient3x3(src, lo, hi, out.get()), 0);
    // The output is inverted, so flat areas are bright and edges dark. The largest step around
    // this pixel is 130 - 100 = 30.
    EXPECT_EQ(out->rows[1][1], 255 - 30);
    // The step to 250 on the right, 120, outweighs the 30 to the flat pixels.
    EXPECT_EQ(out->rows[1][2], 255 - 120);
    EXPECT_EQ(out->rows[1][3], 255 - 150);  // |250 - 100|, above 250 - 200
    ImageOwner bit = MakeImage(1, 1, 5, 3), bout;
    // A 1-bit source gives -6 here, not the -9 of the other filters.
    EXPECT_EQ(Filter_Gradient3x3(bit, lo, hi, bout.get()), -6);
}

TEST(ColorPlanes, SplitMergeAndHalfResolution) {
    ImageOwner src = MakeImage(24, 3, 5, 3);
    tt::FillRandom(*src, 8);
    ImageOwner p0 = MakeImage(8, 1, 5, 3), p1 = MakeImage(8, 1, 5, 3), p2 = MakeImage(8, 1, 5, 3);
    Planes_Split(src, p0.get(), p1.get(), p2.get());
    // Merging into four channels checks that the planes return in their order when the pixel size
    // differs from the source.
    ImageOwner back = MakeImage(24, 4, 5, 3);
    Planes_Merge(p0->rows, p1->rows, p2->rows, back.get());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(tt::Px(*back, x, y)[c], tt::Px(*src, x, y)[c]);

    // Planes 0 and 2 have half the size, rounded up: 3 pixels need (3 + 1) / 2 = 2. Output pixel
    // x, y reads them at x / 2, y / 2, while the middle plane is read at full size.
    ImageOwner h0 = MakeImage(8, 1, 2, 2), h2 = MakeImage(8, 1, 2, 2), full = MakeImage(8, 1, 3, 3);
    h0->rows[0][0] = 10;
    h0->rows[0][1] = 11;
    h2->rows[1][1] = 21;
    full->rows[2][2] = 99;
    ImageOwner merged = MakeImage(24, 3, 3, 3);
    Planes_MergeHalfRes(h0->rows, full->rows, h2->rows, merged.get());
    EXPECT_EQ(tt::Px(*merged, 2, 0)[0], 11);  // output pixel 2 uses half-size column 1
    EXPECT_EQ(tt::Px(*merged, 2, 2)[1], 99);
    EXPECT_EQ(tt::Px(*merged, 2, 2)[2], 21);
}
