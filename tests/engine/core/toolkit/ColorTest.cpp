// Conversions, the two smoothing variants, sharpening, gradient and planes.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/core/toolkit/Color.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::Img;

TEST(ColorConvert, ColorToGrayWeightsAndFastPaths) {
    Img src(24, 3, 1, 1);
    src->rows[0][0] = 10;  // blue
    src->rows[0][1] = 20;
    src->rows[0][2] = 30;
    const struct {
        int a, b, c, gray;
    } cases[] = {{1, 7, 2, 21}, {1, 1, 1, 20}, {1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30},
                 {4, 7, 5, (40 + 140 + 150) >> 4}, {2, 11, 3, (20 + 220 + 90) >> 4}};
    for (auto& c : cases) {
        Img g(8, 1, 1, 1);
        ASSERT_EQ(Convert_ColorToGray(c.a, c.b, c.c, src, g.p()), 0);
        EXPECT_EQ(g->rows[0][0], c.gray) << c.a << c.b << c.c;
    }
    // Fast paths agree with the general division on random colour.
    Img big(24, 4, 40, 9);
    tt::FillRandom(big.im, 9);
    const int sets[][3] = {{1, 7, 2}, {4, 7, 5}, {2, 11, 3}};
    for (auto& s : sets) {
        Img g(8, 1, 40, 9);
        ASSERT_EQ(Convert_ColorToGray(s[0], s[1], s[2], big, g.p()), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint8_t* p = tt::Px(big.im, x, y);
                const int sum = s[0] + s[1] + s[2];
                const int exact = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / sum;
                ASSERT_EQ(g->rows[y][x], exact);
            }
    }
    Img wrong(8, 1, 2, 1);
    EXPECT_EQ(Convert_ColorToGray(1, 7, 2, src, wrong.p()), -9);
    Img otherDpi(8, 1, 1, 1, 200, 300);
    EXPECT_EQ(Convert_ColorToGray(1, 7, 2, src, otherDpi.p()), -9);
}

TEST(ColorConvert, ToBitonalThresholds) {
    Img src(24, 3, 2, 1);
    src->rows[0][1] = 10;  // B 0, G 10, R 0: 70
    src->rows[0][3] = 200;
    src->rows[0][4] = 200;
    src->rows[0][5] = 200;
    Img black, white;
    ASSERT_EQ(Convert_ToBitonal(src, black.p(), 8), 0);
    EXPECT_EQ(black->bits, 1);
    EXPECT_EQ(tt::Bit(black.im, 0, 0), 0);  // 70 < 80
    EXPECT_EQ(tt::Bit(black.im, 1, 0), 1);
    ASSERT_EQ(Convert_ToBitonal(src, white.p(), 7 + 256), 0);  // low byte used
    EXPECT_EQ(tt::Bit(white.im, 0, 0), 1);                     // 70 < 70 is false
    Img g(8, 1, 3, 1);
    g->rows[0][0] = 99;
    g->rows[0][1] = 100;
    g->rows[0][2] = 0;
    Img gb;
    ASSERT_EQ(Convert_ToBitonal(g, gb.p(), 100), 0);
    EXPECT_EQ(tt::Bit(gb.im, 0, 0), 0);
    EXPECT_EQ(tt::Bit(gb.im, 1, 0), 1);
    EXPECT_EQ(tt::Bit(gb.im, 2, 0), 0);
}

TEST(ColorConvert, ToBitonalFollowsThePixelRuleOnWideRows) {
    for (int ch : {1, 3, 4}) {
        Img src(ch == 1 ? 8 : 24, ch, 45, 6);
        tt::FillRandom(src.im, uint32_t(40 + ch));
        Img out;
        ASSERT_EQ(Convert_ToBitonal(src, out.p(), 128), 0);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 45; ++x) {
                const uint8_t* p = tt::Px(src.im, x, y);
                const bool dark = ch == 1 ? p[0] < 128 : p[0] + 7 * p[1] + 2 * p[2] < 1280;
                ASSERT_EQ(tt::Bit(out.im, x, y), dark ? 0 : 1) << ch << " at " << x << "," << y;
            }
            EXPECT_EQ(out->rows[y][5] & 0x07, 0x07);  // padding bits stay white
        }
    }
}

TEST(ColorConvert, DeepAndBackAndChecks) {
    Img bit(1, 1, 10, 2);
    tt::FillRandom(bit.im, 4);
    Img rgb(24, 3, 10, 2), gray(8, 1, 10, 2);
    ASSERT_EQ(Convert_BitonalToDeep(bit, rgb.p()), 0);
    ASSERT_EQ(Convert_BitonalToDeep(bit, gray.p()), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) {
            const int v = tt::Bit(bit.im, x, y) ? 255 : 0;
            EXPECT_EQ(gray->rows[y][x], v);
            EXPECT_EQ(tt::Px(rgb.im, x, y)[0], v);
            EXPECT_EQ(tt::Px(rgb.im, x, y)[2], v);
        }
    Img rgbx(24, 4, 10, 2);
    ASSERT_EQ(Convert_GrayToRGB(gray, rgbx.p()), 0);
    EXPECT_EQ(tt::Px(rgbx.im, 3, 1)[1], gray->rows[1][3]);
    Img bit2(1, 1, 10, 2);
    EXPECT_EQ(Convert_BitonalToDeep(bit, bit2.p()), -9);
    EXPECT_EQ(Convert_GrayToRGB(gray, gray.p()), -9);
    Img narrow(24, 3, 9, 2);
    EXPECT_EQ(Convert_BitonalToDeep(bit, narrow.p()), -9);

    Img inv(8, 1, 10, 2);
    Convert_Invert(gray, inv.p());
    EXPECT_EQ(inv->rows[1][4], 255 - gray->rows[1][4]);
    Img four(24, 4, 10, 2);
    Convert_RGBToRGBX(rgb, four.p());
    EXPECT_EQ(tt::Px(four.im, 9, 1)[2], tt::Px(rgb.im, 9, 1)[2]);
}

namespace {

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
    Img five(8, 1, 5, 5);
    tt::FillRandom(five.im, 21);
    Img out5(8, 1, 5, 5);
    ASSERT_EQ(Filter_Smooth3x3Plain(five, out5.p()), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out5->rows[y][x], (x == 2 && y == 2) ? Smooth3(five.im, 2, 2, 0) : five->rows[y][x]);

    Img col(24, 4, 12, 9);
    tt::FillRandom(col.im, 22);
    Img out(24, 4, 12, 9);
    ASSERT_EQ(Filter_Smooth3x3(col, out.p()), 0);  // colour always takes the plain variant
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool inner = y >= 2 && y < 7 && x >= 2 && x < 10;
                ASSERT_EQ(tt::Px(out.im, x, y)[c], inner ? Smooth3(col.im, x, y, c) : tt::Px(col.im, x, y)[c]);
            }
    Img bit(1, 1, 12, 9), bitOut(1, 1, 12, 9);
    EXPECT_EQ(Filter_Smooth3x3(bit, bitOut.p()), -9);
}

namespace {

// The MMX variant from its definition: vertical then horizontal 1-2-1 passes,
// each truncating.
int Vert(const EngineImage& s, int x, int y) {
    return (s.rows[y - 1][x] + 2 * s.rows[y][x] + s.rows[y + 1][x]) >> 2;
}

}  // namespace

TEST(ColorFilter, MmxSmoothingBordersAndValues) {
    for (int w : {16, 20, 23, 40}) {
        Img src(8, 1, w, 12);
        tt::FillRandom(src.im, uint32_t(w));
        Img out(8, 1, w, 12);
        ASSERT_EQ(Filter_Smooth3x3(src, out.p()), 0);  // 8-bit wider than 15: the MMX variant
        const int stride = src->stride, processed = 8 * (stride / 8);
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(out->rows[0][x], src->rows[0][x]);
            EXPECT_EQ(out->rows[11][x], src->rows[11][x]);
        }
        for (int y = 1; y < 11; ++y) {
            EXPECT_EQ(out->rows[y][0], Vert(src.im, 0, y));
            for (int x = 1; x < w; ++x) {
                int expect;
                if (stride % 8 == 0 && x == w - 1)
                    expect = src->rows[y][x];
                else if (x >= processed)
                    expect = src->rows[y][x];
                else
                    expect = (Vert(src.im, x - 1, y) + 2 * Vert(src.im, x, y) + Vert(src.im, x + 1, y)) >> 2;
                ASSERT_EQ(out->rows[y][x], expect) << "w " << w << " at " << x << "," << y;
            }
        }
    }
}

TEST(ColorFilter, VariantsDifferByTruncation) {
    Img src(8, 1, 16, 5);
    tt::FillRandom(src.im, 31);
    Img mmx(8, 1, 16, 5), plain(8, 1, 16, 5);
    ASSERT_EQ(Filter_Smooth3x3Mmx(src, mmx.p()), 0);
    ASSERT_EQ(Filter_Smooth3x3Plain(src, plain.p()), 0);
    int lower = 0;
    for (int x = 2; x < 14; ++x) {
        EXPECT_LE(mmx->rows[2][x], plain->rows[2][x]);
        EXPECT_GE(mmx->rows[2][x] + 1, plain->rows[2][x]);
        lower += mmx->rows[2][x] < plain->rows[2][x];
    }
    EXPECT_GT(lower, 0);
}

TEST(ColorFilter, SharpenStrengths) {
    Img flat(8, 1, 7, 7);
    Image_Fill(flat.p(), 100);
    flat->rows[3][3] = 200;
    Img out(8, 1, 7, 7);
    ASSERT_EQ(Filter_Sharpen3x3(flat, out.p(), 4), 0);
    EXPECT_EQ(out->rows[3][3], 255);  // 1600 - 400 >= 1020
    EXPECT_EQ(out->rows[2][2], 100);  // flat: 800 - 400 = 400 >> 2
    EXPECT_EQ(out->rows[3][2], 75);   // 800 - 500 = 300 >> 2
    Img o2(8, 1, 7, 7), o1(8, 1, 7, 7);
    ASSERT_EQ(Filter_Sharpen3x3(flat, o2.p(), 2), 0);
    EXPECT_EQ(o2->rows[3][3], 255);  // 1200 - 400 >= 510
    EXPECT_EQ(o2->rows[2][2], 100);  // flat: 600 - 400 = 200 >> 1
    EXPECT_EQ(o2->rows[3][4], (600 - 500) >> 1);
    ASSERT_EQ(Filter_Sharpen3x3(flat, o1.p(), 1), 0);
    EXPECT_EQ(o1->rows[3][3], 255);
    EXPECT_EQ(o1->rows[3][4], 0);  // 500 - 500
    EXPECT_EQ(o1->rows[1][3], 100);  // border rows copied
    EXPECT_EQ(Filter_Sharpen3x3(flat, o1.p(), 3), -9);
}

TEST(ColorFilter, GradientTakesTheLargestDifference) {
    Img src(8, 1, 5, 3);
    Image_Fill(src.p(), 100);
    src->rows[1][2] = 130;
    src->rows[1][3] = 250;
    const uint8_t lo[1] = {50}, hi[1] = {200};
    Img out;
    ASSERT_EQ(Filter_Gradient3x3(src, lo, hi, out.p()), 0);
    EXPECT_EQ(out->rows[1][1], 255 - 30);
    EXPECT_EQ(out->rows[1][2], 255 - 120);
    EXPECT_EQ(out->rows[1][3], 255 - 150);  // |250 - 100|, above 250 - 200
    Img bit(1, 1, 5, 3), bout;
    EXPECT_EQ(Filter_Gradient3x3(bit, lo, hi, bout.p()), -6);
}

TEST(ColorPlanes, SplitMergeAndHalfResolution) {
    Img src(24, 3, 5, 3);
    tt::FillRandom(src.im, 8);
    Img p0(8, 1, 5, 3), p1(8, 1, 5, 3), p2(8, 1, 5, 3);
    Planes_Split(src, p0.p(), p1.p(), p2.p());
    Img back(24, 4, 5, 3);
    Planes_Merge(p0->rows, p1->rows, p2->rows, back.p());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(tt::Px(back.im, x, y)[c], tt::Px(src.im, x, y)[c]);

    Img h0(8, 1, 2, 2), h2(8, 1, 2, 2), full(8, 1, 3, 3);
    h0->rows[0][0] = 10;
    h0->rows[0][1] = 11;
    h2->rows[1][1] = 21;
    full->rows[2][2] = 99;
    Img merged(24, 3, 3, 3);
    Planes_MergeHalfRes(h0->rows, full->rows, h2->rows, merged.p());
    EXPECT_EQ(tt::Px(merged.im, 2, 0)[0], 11);  // output pixel 2 uses half-size column 1
    EXPECT_EQ(tt::Px(merged.im, 2, 2)[1], 99);
    EXPECT_EQ(tt::Px(merged.im, 2, 2)[2], 21);
}
