// Reduction, 1-bit reduction and enlargement, area-average resampling (against
// netpbm's pamscale) and resolution equalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/toolkit/Resize.h"
#include "tests/engine/core/toolkit/AnalysisImages.h"

using namespace toolkit_test;

namespace {

std::vector<uint8_t> Ramp(int w, int h) {
    std::vector<uint8_t> v(w * h);
    for (int i = 0; i < w * h; ++i) v[i] = static_cast<uint8_t>((i * 37 + (i / w) * 11) & 0xFF);
    return v;
}

// The cell mean rule: (sum + n/2) / n over the in-image pixels of the cell.
uint8_t CellMean(const std::vector<uint8_t>& v, int w, int h, int f, int ox, int oy) {
    int sum = 0, n = 0;
    for (int y = oy * f; y < std::min(h, oy * f + f); ++y)
        for (int x = ox * f; x < std::min(w, ox * f + f); ++x) {
            sum += v[y * w + x];
            ++n;
        }
    return static_cast<uint8_t>((sum + n / 2) / n);
}

TEST(ReduceBy2, BordersTruncateAndTheCornerIsCopied) {
    const auto v = Ramp(5, 5);
    OwnedImage src, drop, keep;
    MakeGray(src, 5, 5, v, 300);
    ASSERT_EQ(Reduce_By2(src.img, &drop.img, 0), 0);
    EXPECT_EQ(drop.img.width, 2);
    EXPECT_EQ(drop.img.height, 2);
    EXPECT_EQ(drop.img.xDpi, 150);
    ASSERT_EQ(Reduce_ByFactor(src.img, &keep.img, 2, 1), 0);
    ASSERT_EQ(keep.img.width, 3);
    for (int oy = 0; oy < 2; ++oy)
        for (int ox = 0; ox < 2; ++ox)
            EXPECT_EQ(keep.img.rows[oy][ox], CellMean(v, 5, 5, 2, ox, oy));
    for (int oy = 0; oy < 2; ++oy)
        EXPECT_EQ(keep.img.rows[oy][2], (v[(2 * oy) * 5 + 4] + v[(2 * oy + 1) * 5 + 4]) >> 1);
    for (int ox = 0; ox < 2; ++ox)
        EXPECT_EQ(keep.img.rows[2][ox], (v[20 + 2 * ox] + v[21 + 2 * ox]) >> 1);
    EXPECT_EQ(keep.img.rows[2][2], v[24]);

    OwnedImage bits, out;
    MakeBitonal(bits, {"#.", ".#"});
    EXPECT_EQ(Reduce_By2(bits.img, &out.img, 0), -9);
    EXPECT_EQ(Reduce_ByFactor(src.img, &drop.img, 3, 0), -9);  // output not empty
}

// The reduction by 2 against ImageMagick's box filter at 50 %, gray and colour.
TEST(ReduceBy2, AgreesWithImageMagickBoxFilter) {
    const int w = 64, h = 42;
    std::mt19937 rng(8);
    const char* tmp = std::getenv("TESSIVANE_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    for (int channels : {1, 3}) {
        OwnedImage src;
        Image_Alloc(&src.img, channels == 1 ? 8 : 24, channels, -1, w, h, 300, 300, 0);
        std::vector<uint8_t> raw;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < channels; ++k) {
                    uint8_t v = static_cast<uint8_t>(rng());
                    src.img.rows[y][x * channels + k] = v;
                    raw.push_back(v);
                }
        if (channels == 3)  // PPM is red, green, blue; the engine blue, green, red
            for (size_t i = 0; i < raw.size(); i += 3) std::swap(raw[i], raw[i + 2]);
        const std::string in = dir + "/box_in." + (channels == 1 ? "pgm" : "ppm");
        const std::string out = dir + "/box_out." + (channels == 1 ? "pgm" : "ppm");
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "P%d\n%d %d\n255\n", channels == 1 ? 5 : 6, w, h);
        std::fwrite(raw.data(), 1, raw.size(), f);
        std::fclose(f);
        const std::string cmd = "/usr/bin/convert " + in + " -filter box -resize 50% " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int magic, ow, oh, maxv;
        ASSERT_EQ(std::fscanf(f, "P%d %d %d %d", &magic, &ow, &oh, &maxv), 4);
        std::fgetc(f);
        std::vector<uint8_t> ref(static_cast<size_t>(ow) * oh * channels);
        ASSERT_EQ(std::fread(ref.data(), 1, ref.size(), f), ref.size());
        std::fclose(f);
        OwnedImage red;
        ASSERT_EQ(Reduce_By2(src.img, &red.img, 0), 0);
        ASSERT_EQ(red.img.width, ow);
        ASSERT_EQ(red.img.height, oh);
        int worst = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int k = 0; k < channels; ++k) {
                    const int kk = channels == 3 ? 2 - k : k;
                    worst = std::max(worst, std::abs(red.img.rows[y][x * channels + k] -
                                                     ref[(static_cast<size_t>(y) * ow + x) * channels + kk]));
                }
        EXPECT_LE(worst, 1) << channels << " channels";
    }
}

TEST(ReduceByFactor, PartialCellsAverageTheirInImagePixels) {
    struct Case {
        int w, h, f;
    } cases[] = {{7, 7, 3}, {11, 4, 5}, {13, 9, 4}, {20, 13, 6}, {9, 9, 7}};
    for (const Case& c : cases) {
        const auto v = Ramp(c.w, c.h);
        OwnedImage src, out;
        MakeGray(src, c.w, c.h, v);
        ASSERT_EQ(Reduce_ByFactor(src.img, &out.img, c.f, 1), 0);
        ASSERT_EQ(out.img.width, (c.w + c.f - 1) / c.f);
        ASSERT_EQ(out.img.height, (c.h + c.f - 1) / c.f);
        for (int oy = 0; oy < out.img.height; ++oy)
            for (int ox = 0; ox < out.img.width; ++ox)
                ASSERT_EQ(out.img.rows[oy][ox], CellMean(v, c.w, c.h, c.f, ox, oy))
                    << c.w << "x" << c.h << "/" << c.f << " at " << ox << "," << oy;
    }
    OwnedImage src, out;
    MakeGray(src, 4, 4, Ramp(4, 4));
    EXPECT_EQ(Reduce_ByFactor(src.img, &out.img, 0, 0), -9);
}

TEST(ReduceByFactor, ColourBytesAreAveragedAndThePaddingByteLeft) {
    OwnedImage src, out;
    Image_Alloc(&src.img, 24, 4, -1, 3, 3, 300, 300, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = src.img.rows[y] + 4 * x;
            p[0] = static_cast<uint8_t>(10 * x + y);
            p[1] = static_cast<uint8_t>(100 + x);
            p[2] = static_cast<uint8_t>(200 + y);
            p[3] = 77;
        }
    ASSERT_EQ(Reduce_ByFactor(src.img, &out.img, 3, 0), 0);
    ASSERT_EQ(out.img.channels, 4);
    const uint8_t* q = out.img.rows[0];
    EXPECT_EQ(q[0], (90 + 9 + 4) / 9);
    EXPECT_EQ(q[1], 101);
    EXPECT_EQ(q[2], 201);
}

TEST(ReduceWithMask, OnlyMaskedPixelsCount) {
    OwnedImage src, mask, out, outMask;
    MakeGray(src, 4, 2, {10, 20, 30, 40, 50, 60, 70, 81});
    MakeBitonal(mask, {".#..", "##.#"});  // '.' is a set bit: counts
    ASSERT_EQ(Reduce_WithMask(src.img, mask.img, &out.img, &outMask.img, 2, 0), 0);
    EXPECT_EQ(out.img.rows[0][0], 10);              // one pixel of the cell
    EXPECT_EQ(out.img.rows[0][1], (30 + 40 + 70 + 1) / 3);
    EXPECT_EQ(Bit(outMask.img, 0, 0), 1);
    EXPECT_EQ(Bit(outMask.img, 1, 0), 1);

    OwnedImage black, out2, outMask2;
    MakeBitonal(black, {"##..", "##.."});
    ASSERT_EQ(Reduce_WithMask(src.img, black.img, &out2.img, &outMask2.img, 2, 0), 0);
    EXPECT_EQ(out2.img.rows[0][0], 0);
    EXPECT_EQ(Bit(outMask2.img, 0, 0), 0);
    EXPECT_EQ(Bit(outMask2.img, 1, 0), 1);
}

TEST(BitonalReduction, TwoBlackOfFourIsBlackButHalfOfSixteenStaysWhite) {
    OwnedImage two, four, a, b;
    MakeBitonal(two, {"#...", "#..."});
    ASSERT_EQ(Reduce_BitonalBy2(two.img, &a.img), 0);
    EXPECT_EQ(a.img.width, 2);
    EXPECT_EQ(Bit(a.img, 0, 0), 0);
    EXPECT_EQ(Bit(a.img, 1, 0), 1);
    MakeBitonal(four, {"##..", "##..", "##..", "##.."});
    ASSERT_EQ(Reduce_BitonalByFactor(four.img, &b.img, 4), 0);
    EXPECT_EQ(Bit(b.img, 0, 0), 1);
    four.img.rows[3][0] &= 0xDF;  // a ninth black pixel
    Image_Free(&b.img);
    ASSERT_EQ(Reduce_BitonalByFactor(four.img, &b.img, 4), 0);
    EXPECT_EQ(Bit(b.img, 0, 0), 0);

    OwnedImage g, bad;
    MakeGray(g, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(Reduce_BitonalByFactor(g.img, &bad.img, 2), -9);
    EXPECT_EQ(Reduce_BitonalByFactor(two.img, &bad.img, 0), -9);
}

// Both 1-bit halvings on random images against their pixel rules.
TEST(BitonalReduction, TablesMatchThePixelRules) {
    std::mt19937 rng(3);
    for (int w : {16, 23, 40, 71}) {
        std::vector<std::string> rows(10, std::string(w, '.'));
        for (auto& r : rows)
            for (auto& c : r) c = rng() % 2 ? '#' : '.';
        OwnedImage src, by2, sub;
        MakeBitonal(src, rows);
        ASSERT_EQ(Reduce_BitonalBy2(src.img, &by2.img), 0);
        ASSERT_EQ(Reduce_BitonalSubsample2(src.img, &sub.img), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < w / 2; ++x) {
                int ones = Bit(src.img, 2 * x, 2 * y) + Bit(src.img, 2 * x + 1, 2 * y) +
                           Bit(src.img, 2 * x, 2 * y + 1) + Bit(src.img, 2 * x + 1, 2 * y + 1);
                ASSERT_EQ(Bit(by2.img, x, y), ones >= 3 ? 1 : 0) << w << " " << x << "," << y;
                ASSERT_EQ(Bit(sub.img, x, y), Bit(src.img, 2 * x, 2 * y));
            }
    }
}

TEST(BitonalEnlargement, RequestedSizeAndRepeatedBorder) {
    OwnedImage src;
    MakeBitonal(src, {"#.#..#...#", "..##....##"});
    struct Case {
        int factor, reqW, reqH, expW, expH;
    } cases[] = {{3, 32, 6, 32, 6}, {3, 33, 7, 30, 7}, {2, 21, 5, 21, 5}, {4, 43, 8, 43, 8},
                 {4, 44, 0, 40, 8}, {5, 0, 0, 50, 10}};
    for (const Case& c : cases) {
        OwnedImage out;
        out.img.width = c.reqW;
        out.img.height = c.reqH;
        ASSERT_EQ(Enlarge_BitonalByFactor(src.img, &out.img, c.factor), 0);
        ASSERT_EQ(out.img.width, c.expW) << c.factor;
        ASSERT_EQ(out.img.height, c.expH);
        EXPECT_EQ(out.img.xDpi, 300 * c.factor);
        for (int y = 0; y < c.expH; ++y)
            for (int x = 0; x < c.expW; ++x) {
                int sx = std::min(x / c.factor, 9), sy = std::min(y / c.factor, 1);
                ASSERT_EQ(Bit(out.img, x, y), Bit(src.img, sx, sy))
                    << "factor " << c.factor << " at " << x << "," << y;
            }
    }
    OwnedImage copy;
    copy.img.width = 99;
    ASSERT_EQ(Enlarge_BitonalByFactor(src.img, &copy.img, 1), 0);
    EXPECT_EQ(copy.img.width, 10);
}

TEST(EnlargeBy2, ReplicatesPixels) {
    OwnedImage src, out;
    MakeGray(src, 2, 1, {5, 9});
    ASSERT_EQ(Enlarge_By2(src.img, &out.img), 0);
    EXPECT_EQ(out.img.width, 4);
    EXPECT_EQ(out.img.yDpi, 600);
    const uint8_t want[4] = {5, 5, 9, 9};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.img.rows[y][x], want[x]);
}

TEST(Resample, WeightsOfFourColumnsToThree) {
    OwnedImage src, out;
    MakeGray(src, 4, 1, {10, 50, 90, 200});
    ASSERT_EQ(Resize_ShrinkColumns(src.img, 3, &out.img), 0);
    EXPECT_EQ(out.img.rows[0][0], (10 * 3 + 50 * 1 + 2) / 4);
    EXPECT_EQ(out.img.rows[0][1], (50 * 2 + 90 * 2 + 2) / 4);
    EXPECT_EQ(out.img.rows[0][2], (90 * 1 + 200 * 3 + 2) / 4);
    EXPECT_EQ(out.img.xDpi, 225);
    OwnedImage up;
    ASSERT_EQ(Resize_EnlargeColumns(src.img, 6, &up.img), 0);
    // Six columns of 4/6 pixel: the second straddles source columns 0 and 1.
    EXPECT_EQ(up.img.rows[0][0], 10);
    EXPECT_EQ(up.img.rows[0][1], (10 * 2 + 50 * 2 + 2) / 4);
}

TEST(Resample, ToSizeCopiesEqualSizesAndRefusesBitonal) {
    OwnedImage src, same, bits, out;
    MakeGray(src, 5, 3, Ramp(5, 3));
    ASSERT_EQ(Resize_ToSize(src.img, 5, 3, &same.img), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(same.img.rows[y][x], src.img.rows[y][x]);
    MakeBitonal(bits, {"#..", ".#."});
    EXPECT_EQ(Resize_ToSize(bits.img, 6, 4, &out.img), -9);
    EXPECT_EQ(out.img.rows, nullptr);
}

// Area averaging against pamscale's pixel mixing, within one level.
TEST(Resample, AgreesWithPamscale) {
    const int w = 97, h = 61;
    std::mt19937 rng(5);
    std::vector<uint8_t> v(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[y * w + x] = static_cast<uint8_t>((x * 3 + y * 5 + rng() % 40) & 0xFF);
    OwnedImage src;
    MakeGray(src, w, h, v);
    const char* tmp = std::getenv("TESSIVANE_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    const std::string in = dir + "/resample_in.pgm";
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
    struct Case {
        int nw, nh;
    } cases[] = {{40, 25}, {150, 100}, {60, 130}, {211, 33}};
    for (const Case& c : cases) {
        // -linear: mix the sample values as they are, as the engine does.
        std::string cmd = "pamscale -linear -width " + std::to_string(c.nw) + " -height " +
                          std::to_string(c.nh) + " " + in + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        int pw = 0, ph = 0, maxv = 0;
        ASSERT_EQ(std::fscanf(p, "P5 %d %d %d", &pw, &ph, &maxv), 3);
        std::fgetc(p);
        std::vector<uint8_t> ref(static_cast<size_t>(pw) * ph);
        ASSERT_EQ(std::fread(ref.data(), 1, ref.size(), p), ref.size());
        pclose(p);
        OwnedImage out;
        ASSERT_EQ(Resize_ToSize(src.img, c.nw, c.nh, &out.img), 0);
        ASSERT_EQ(out.img.width, pw);
        ASSERT_EQ(out.img.height, ph);
        int worst = 0;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                worst = std::max(worst, std::abs(out.img.rows[y][x] - ref[y * pw + x]));
        EXPECT_LE(worst, 1) << c.nw << "x" << c.nh;
    }
}

TEST(EqualizeBitonalDpi, RepeatsRowsUpToTheHorizontalResolution) {
    OwnedImage src, out, gray, bad;
    MakeBitonal(src, {"#...", ".#..", "..#."}, 200);
    src.img.yDpi = 100;
    ASSERT_EQ(Resize_EqualizeBitonalDpi(src.img, &out.img), 0);
    ASSERT_EQ(out.img.height, 6);
    EXPECT_EQ(out.img.yDpi, 200);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out.img.rows[i][0], src.img.rows[i / 2][0]);
    src.img.yDpi = 200;
    EXPECT_EQ(Resize_EqualizeBitonalDpi(src.img, &bad.img), -3);
    MakeGray(gray, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(Resize_EqualizeBitonalDpi(gray.img, &bad.img), -6);
}


TEST(Paste, BitOffsetsKeepTheDestinationsOtherBits) {
    OwnedImage dest, src;
    Image_Alloc(&dest.img, 1, 1, -1, 40, 4, 300, 300, 0);
    Image_Fill(&dest.img, 0xA5);
    MakeBitonal(src, {"#.##.#.##..#", "............", "############"});
    ASSERT_EQ(Image_Paste(src.img, &dest.img, 13, 1), 0);
    EXPECT_EQ(dest.img.rows[1][0], 0xA5);
    EXPECT_EQ(dest.img.rows[1][1] & 0xF8, 0xA5 & 0xF8);  // columns 8-12 untouched
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(Bit(dest.img, 13 + x, 1 + y), Bit(src.img, x, y));
    EXPECT_EQ(Bit(dest.img, 25, 1), (0xA5 >> (7 - 1)) & 1);  // column 25 untouched
    EXPECT_EQ(dest.img.rows[0][1], 0xA5);
    ASSERT_EQ(Image_Paste(src.img, &dest.img, 16, 0), 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Bit(dest.img, 16 + x, 0), Bit(src.img, x, 0));
}

TEST(Paste, GrayAndColourRowsAndMismatches) {
    OwnedImage dest, src, colour, csrc;
    MakeGray(dest, 6, 3, std::vector<uint8_t>(18, 9));
    MakeGray(src, 2, 2, {1, 2, 3, 4});
    ASSERT_EQ(Image_Paste(src.img, &dest.img, 4, 1), 0);
    EXPECT_EQ(dest.img.rows[1][3], 9);
    EXPECT_EQ(dest.img.rows[1][4], 1);
    EXPECT_EQ(dest.img.rows[2][5], 4);
    EXPECT_EQ(Image_Paste(src.img, &dest.img, 5, 0), -9);  // does not fit
    src.img.yDpi = 200;
    EXPECT_EQ(Image_Paste(src.img, &dest.img, 0, 0), -9);

    Image_Alloc(&colour.img, 24, 4, -1, 3, 1, 300, 300, 1);
    Image_Alloc(&csrc.img, 24, 4, -1, 1, 1, 300, 300, 0);
    const uint8_t px[4] = {10, 20, 30, 40};
    std::copy(px, px + 4, csrc.img.rows[0]);
    ASSERT_EQ(Image_Paste(csrc.img, &colour.img, 2, 0), 0);
    EXPECT_EQ(colour.img.rows[0][8], 10);
    EXPECT_EQ(colour.img.rows[0][10], 30);
    EXPECT_EQ(colour.img.rows[0][4], 0);
    OwnedImage gray1;
    MakeGray(gray1, 1, 1, {5});
    EXPECT_EQ(Image_Paste(gray1.img, &colour.img, 0, 0), -9);
}

}  // namespace
