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
#include "tests/support/scratch.h"

using namespace toolkit_test;

namespace {

// Neighbouring values jump by 37 with wrap-around and each row adds 11, so a cell that takes the
// wrong pixel rarely gives the right mean. With w = 5 the first row is 0, 37, 74, 111, 148 and the
// second starts at 196.
std::vector<uint8_t> Ramp(int w, int h) {
    std::vector<uint8_t> v(w * h);
    for (int i = 0; i < w * h; ++i) v[i] = static_cast<uint8_t>((i * 37 + (i / w) * 11) & 0xFF);
    return v;
}

// The cell mean rule: (sum + n/2) / n over the in-image pixels of the cell.
uint8_t CellMean(const std::vector<uint8_t>& v, int w, int h, int f, int ox, int oy) {
    int sum = 0, n = 0;
    // Clamping to the image shortens the last cells: for w = 5 and f = 2, cell 2 covers column 4
    // alone. n then counts only the pixels really read.
    for (int y = oy * f; y < std::min(h, oy * f + f); ++y)
        for (int x = ox * f; x < std::min(w, ox * f + f); ++x) {
            sum += v[y * w + x];
            ++n;
        }
    // Adding half the count rounds halves up: a sum of 10 over 4 pixels gives 12 / 4 = 3.
    return static_cast<uint8_t>((sum + n / 2) / n);
}

TEST(ReduceBy2, BordersTruncateAndTheCornerIsCopied) {
    const auto v = Ramp(5, 5);
    ImageOwner src, drop, keep;
    MakeGray(src, 5, 5, v, 300);
    // A last argument of 0 drops the incomplete cells, so 5 pixels give 2; a 1, as in the next
    // call, keeps them and gives 3. The resolution is halved with the size.
    ASSERT_EQ(Reduce_By2(*src, drop.get(), 0), 0);
    EXPECT_EQ(drop->width, 2);
    EXPECT_EQ(drop->height, 2);
    EXPECT_EQ(drop->xDpi, 150);
    ASSERT_EQ(Reduce_ByFactor(*src, keep.get(), 2, 1), 0);
    ASSERT_EQ(keep->width, 3);
    for (int oy = 0; oy < 2; ++oy)
        for (int ox = 0; ox < 2; ++ox)
            EXPECT_EQ(keep->rows[oy][ox], CellMean(v, 5, 5, 2, ox, oy));
    // Border cells hold two pixels, and their mean is cut off instead of rounded. That is why
    // CellMean is not used for them.
    for (int oy = 0; oy < 2; ++oy)
        EXPECT_EQ(keep->rows[oy][2], (v[(2 * oy) * 5 + 4] + v[(2 * oy + 1) * 5 + 4]) >> 1);
    // The first pair is 16 and 53: 69 >> 1 is 34, where the rounding rule would give 35.
    for (int ox = 0; ox < 2; ++ox)
        EXPECT_EQ(keep->rows[2][ox], (v[20 + 2 * ox] + v[21 + 2 * ox]) >> 1);
    EXPECT_EQ(keep->rows[2][2], v[24]);

    ImageOwner bits, out;
    MakeBitonal(bits, {"#.", ".#"});
    // A 1-bit source is refused with -9; it has its own reduction functions.
    EXPECT_EQ(Reduce_By2(*bits, out.get(), 0), -9);
    EXPECT_EQ(Reduce_ByFactor(*src, drop.get(), 3, 0), -9);  // output not empty
}

// The reduction by 2 against ImageMagick's box filter at 50 %, gray and colour.
TEST(ReduceBy2, AgreesWithImageMagickBoxFilter) {
    // Both sides are even, so halving gives 32 x 21 full cells and the border rule plays no part
    // in the comparison.
    const int w = 64, h = 42;
    std::mt19937 rng(8);
    const std::string dir = testsupport::ProcessScratchDir("toolkit");
    for (int channels : {1, 3}) {
        ImageOwner src;
        Image_Alloc(src.get(), channels == 1 ? 8 : 24, channels, -1, w, h, 300, 300, 0);
        // raw collects the same samples without row padding, which is the layout the PNM body
        // needs.
        std::vector<uint8_t> raw;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < channels; ++k) {
                    uint8_t v = static_cast<uint8_t>(rng());
                    src->rows[y][x * channels + k] = v;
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
        // A converter that is missing or fails stops the test here, before a stale or absent
        // output could be read.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int magic, ow, oh, maxv;
        ASSERT_EQ(std::fscanf(f, "P%d %d %d %d", &magic, &ow, &oh, &maxv), 4);
        // One whitespace byte separates the header from the samples.
        std::fgetc(f);
        std::vector<uint8_t> ref(static_cast<size_t>(ow) * oh * channels);
        ASSERT_EQ(std::fread(ref.data(), 1, ref.size(), f), ref.size());
        std::fclose(f);
        ImageOwner red;
        ASSERT_EQ(Reduce_By2(*src, red.get(), 0), 0);
        ASSERT_EQ(red->width, ow);
        ASSERT_EQ(red->height, oh);
        int worst = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int k = 0; k < channels; ++k) {
                    // The reference is red first and the engine blue first, so engine byte 0 is
                    // compared with reference byte 2.
                    const int kk = channels == 3 ? 2 - k : k;
                    worst = std::max(worst, std::abs(red->rows[y][x * channels + k] -
                                                     ref[(static_cast<size_t>(y) * ow + x) * channels + kk]));
                }
        // One level is allowed because the two programs may round a mean differently.
        EXPECT_LE(worst, 1) << channels << " channels";
    }
}

TEST(ReduceByFactor, PartialCellsAverageTheirInImagePixels) {
    struct Case {
        // The sizes leave different remainders: 7 / 3 ends in a cell one pixel wide, and in 11 x 4
        // by 5 the whole height is less than one cell.
        int w, h, f;
    } cases[] = {{7, 7, 3}, {11, 4, 5}, {13, 9, 4}, {20, 13, 6}, {9, 9, 7}};
    for (const Case& c : cases) {
        const auto v = Ramp(c.w, c.h);
        ImageOwner src, out;
        MakeGray(src, c.w, c.h, v);
        ASSERT_EQ(Reduce_ByFactor(*src, out.get(), c.f, 1), 0);
        // Keeping partial cells rounds the size up: 11 columns by 5 give (11 + 4) / 5 = 3.
        ASSERT_EQ(out->width, (c.w + c.f - 1) / c.f);
        ASSERT_EQ(out->height, (c.h + c.f - 1) / c.f);
        for (int oy = 0; oy < out->height; ++oy)
            for (int ox = 0; ox < out->width; ++ox)
                ASSERT_EQ(out->rows[oy][ox], CellMean(v, c.w, c.h, c.f, ox, oy))
                    << c.w << "x" << c.h << "/" << c.f << " at " << ox << "," << oy;
    }
    ImageOwner src, out;
    MakeGray(src, 4, 4, Ramp(4, 4));
    // A factor of 0 has to be refused before anything is divided by it.
    EXPECT_EQ(Reduce_ByFactor(*src, out.get(), 0, 0), -9);
}

TEST(ReduceByFactor, ColourBytesAreAveragedAndThePaddingByteLeft) {
    ImageOwner src, out;
    // The image has 24 bits but four channels, so pixels lie 4 bytes apart. The whole 3 x 3 image
    // forms a single cell.
    Image_Alloc(src.get(), 24, 4, -1, 3, 3, 300, 300, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = src->rows[y] + 4 * x;
            p[0] = static_cast<uint8_t>(10 * x + y);
            p[1] = static_cast<uint8_t>(100 + x);
            p[2] = static_cast<uint8_t>(200 + y);
            p[3] = 77;
        }
    ASSERT_EQ(Reduce_ByFactor(*src, out.get(), 3, 0), 0);
    ASSERT_EQ(out->channels, 4);
    const uint8_t* q = out->rows[0];
    // The tens from x sum to 90 and the units from y to 9; with 4 added for rounding, 103 / 9 is
    // 11.
    EXPECT_EQ(q[0], (90 + 9 + 4) / 9);
    EXPECT_EQ(q[1], 101);
    EXPECT_EQ(q[2], 201);
}

TEST(ReduceWithMask, OnlyMaskedPixelsCount) {
    ImageOwner src, mask, out, outMask;
    MakeGray(src, 4, 2, {10, 20, 30, 40, 50, 60, 70, 81});
    MakeBitonal(mask, {".#..", "##.#"});  // '.' is a set bit: counts
    ASSERT_EQ(Reduce_WithMask(*src, *mask, out.get(), outMask.get(), 2, 0), 0);
    EXPECT_EQ(out->rows[0][0], 10);              // one pixel of the cell
    // The 81 is masked out, so the divisor is the three counted pixels and not the cell size: 141
    // / 3 = 47.
    EXPECT_EQ(out->rows[0][1], (30 + 40 + 70 + 1) / 3);
    // An output mask bit is set when at least one pixel of its cell counted, even if it was just
    // one.
    EXPECT_EQ(Bit(*outMask, 0, 0), 1);
    EXPECT_EQ(Bit(*outMask, 1, 0), 1);

    ImageOwner black, out2, outMask2;
    MakeBitonal(black, {"##..", "##.."});
    ASSERT_EQ(Reduce_WithMask(*src, *black, out2.get(), outMask2.get(), 2, 0), 0);
    // With no counted pixel there is no mean to take. The cell becomes 0 and its mask bit stays
    // clear, which tells it apart from a real black value.
    EXPECT_EQ(out2->rows[0][0], 0);
    EXPECT_EQ(Bit(*outMask2, 0, 0), 0);
    EXPECT_EQ(Bit(*outMask2, 1, 0), 1);
}

TEST(BitonalReduction, TwoBlackOfFourIsBlackButHalfOfSixteenStaysWhite) {
    ImageOwner two, four, a, b;
    MakeBitonal(two, {"#...", "#..."});
    // Halving turns a cell black at two black pixels of four. The general factor below needs more
    // than half, so 8 of 16 stays white and 9 turns black.
    ASSERT_EQ(Reduce_BitonalBy2(*two, a.get()), 0);
    EXPECT_EQ(a->width, 2);
    EXPECT_EQ(Bit(*a, 0, 0), 0);
    EXPECT_EQ(Bit(*a, 1, 0), 1);
    MakeBitonal(four, {"##..", "##..", "##..", "##.."});
    ASSERT_EQ(Reduce_BitonalByFactor(*four, b.get(), 4), 0);
    EXPECT_EQ(Bit(*b, 0, 0), 1);
    // The mask 0xDF clears bit 5, which is column 2 of the last row.
    four->rows[3][0] &= 0xDF;  // a ninth black pixel
    // The output is released first so that the second call starts from an empty image, as the
    // first one did.
    Image_Free(b.get());
    ASSERT_EQ(Reduce_BitonalByFactor(*four, b.get(), 4), 0);
    EXPECT_EQ(Bit(*b, 0, 0), 0);

    ImageOwner g, bad;
    MakeGray(g, 2, 2, {1, 2, 3, 4});
    // Gray input and a zero factor are both refused with -9.
    EXPECT_EQ(Reduce_BitonalByFactor(*g, bad.get(), 2), -9);
    EXPECT_EQ(Reduce_BitonalByFactor(*two, bad.get(), 0), -9);
}

// Both 1-bit halvings on random images against their pixel rules.
TEST(BitonalReduction, TablesMatchThePixelRules) {
    std::mt19937 rng(3);
    // 16 and 40 fill whole bytes, while 23 and 71 end inside a byte and are odd as well, so their
    // last column has no partner and is left out: 23 gives 11.
    for (int w : {16, 23, 40, 71}) {
        std::vector<std::string> rows(10, std::string(w, '.'));
        for (auto& r : rows)
            for (auto& c : r) c = rng() % 2 ? '#' : '.';
        ImageOwner src, by2, sub;
        MakeBitonal(src, rows);
        ASSERT_EQ(Reduce_BitonalBy2(*src, by2.get()), 0);
        ASSERT_EQ(Reduce_BitonalSubsample2(*src, sub.get()), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < w / 2; ++x) {
                // Set bits are white, so three or more ones means at most one black pixel, the
                // only way for a cell to stay white.
                int ones = Bit(*src, 2 * x, 2 * y) + Bit(*src, 2 * x + 1, 2 * y) +
                           Bit(*src, 2 * x, 2 * y + 1) + Bit(*src, 2 * x + 1, 2 * y + 1);
                ASSERT_EQ(Bit(*by2, x, y), ones >= 3 ? 1 : 0) << w << " " << x << "," << y;
                // Subsampling ignores the other three pixels and takes the top left one of each
                // cell.
                ASSERT_EQ(Bit(*sub, x, y), Bit(*src, 2 * x, 2 * y));
            }
    }
}

TEST(BitonalEnlargement, RequestedSizeAndRepeatedBorder) {
    ImageOwner src;
    MakeBitonal(src, {"#.#..#...#", "..##....##"});
    struct Case {
        // The wanted size travels in through the output's width and height. Each is judged alone
        // and accepted if it exceeds the exact multiple by less than the factor: with factor 3 and
        // 10 columns, 32 is kept but 33 falls back to 30, while the height of 7 in that same case
        // stands. Zero asks for the plain multiple.
        int factor, reqW, reqH, expW, expH;
    } cases[] = {{3, 32, 6, 32, 6}, {3, 33, 7, 30, 7}, {2, 21, 5, 21, 5}, {4, 43, 8, 43, 8},
                 {4, 44, 0, 40, 8}, {5, 0, 0, 50, 10}};
    for (const Case& c : cases) {
        ImageOwner out;
        out->width = c.reqW;
        out->height = c.reqH;
        ASSERT_EQ(Enlarge_BitonalByFactor(*src, out.get(), c.factor), 0);
        ASSERT_EQ(out->width, c.expW) << c.factor;
        ASSERT_EQ(out->height, c.expH);
        EXPECT_EQ(out->xDpi, 300 * c.factor);
        for (int y = 0; y < c.expH; ++y)
            for (int x = 0; x < c.expW; ++x) {
                // Extra columns and rows repeat the last source pixel: at factor 3, x = 30 would
                // map to column 10, which is clamped to 9.
                int sx = std::min(x / c.factor, 9), sy = std::min(y / c.factor, 1);
                ASSERT_EQ(Bit(*out, x, y), Bit(*src, sx, sy))
                    << "factor " << c.factor << " at " << x << "," << y;
            }
    }
    ImageOwner copy;
    // At factor 1 the requested width has no effect and the result has the source's 10 columns.
    copy->width = 99;
    ASSERT_EQ(Enlarge_BitonalByFactor(*src, copy.get(), 1), 0);
    EXPECT_EQ(copy->width, 10);
}

TEST(EnlargeBy2, ReplicatesPixels) {
    ImageOwner src, out;
    MakeGray(src, 2, 1, {5, 9});
    ASSERT_EQ(Enlarge_By2(*src, out.get()), 0);
    EXPECT_EQ(out->width, 4);
    // Twice the pixels on the same paper means twice the resolution, 300 to 600.
    EXPECT_EQ(out->yDpi, 600);
    const uint8_t want[4] = {5, 5, 9, 9};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out->rows[y][x], want[x]);
}

TEST(Resample, WeightsOfFourColumnsToThree) {
    ImageOwner src, out;
    MakeGray(src, 4, 1, {10, 50, 90, 200});
    ASSERT_EQ(Resize_ShrinkColumns(*src, 3, out.get()), 0);
    // Each output column covers 4/3 of a source column. In thirds, the first takes 3 from column 0
    // and 1 from column 1, so the weights add up to 4 and 2 is added for rounding: 82 / 4 = 20.
    EXPECT_EQ(out->rows[0][0], (10 * 3 + 50 * 1 + 2) / 4);
    EXPECT_EQ(out->rows[0][1], (50 * 2 + 90 * 2 + 2) / 4);
    EXPECT_EQ(out->rows[0][2], (90 * 1 + 200 * 3 + 2) / 4);
    // The resolution follows the width: 300 x 3 / 4 = 225.
    EXPECT_EQ(out->xDpi, 225);
    ImageOwner up;
    ASSERT_EQ(Resize_EnlargeColumns(*src, 6, up.get()), 0);
    // Six columns of 4/6 pixel: the second straddles source columns 0 and 1.
    EXPECT_EQ(up->rows[0][0], 10);
    // It spans 0.67 to 1.33, a third of a pixel on either side, hence equal weights: 122 / 4 = 30.
    EXPECT_EQ(up->rows[0][1], (10 * 2 + 50 * 2 + 2) / 4);
}

TEST(Resample, ToSizeCopiesEqualSizesAndRefusesBitonal) {
    ImageOwner src, same, bits, out;
    MakeGray(src, 5, 3, Ramp(5, 3));
    ASSERT_EQ(Resize_ToSize(*src, 5, 3, same.get()), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(same->rows[y][x], src->rows[y][x]);
    MakeBitonal(bits, {"#..", ".#."});
    // Averaging would need gray levels, so 1-bit input is refused, and rows stays null because
    // nothing was allocated.
    EXPECT_EQ(Resize_ToSize(*bits, 6, 4, out.get()), -9);
    EXPECT_EQ(out->rows, nullptr);
}

// Area averaging against pamscale's pixel mixing, within one level.
TEST(Resample, AgreesWithPamscale) {
    const int w = 97, h = 61;
    std::mt19937 rng(5);
    std::vector<uint8_t> v(w * h);
    // A slope with noise gives both smooth stretches and, where the sum wraps at 256, hard edges.
    // The fixed seed keeps the picture the same in each run.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[y * w + x] = static_cast<uint8_t>((x * 3 + y * 5 + rng() % 40) & 0xFF);
    ImageOwner src;
    MakeGray(src, w, h, v);
    const std::string dir = testsupport::ProcessScratchDir("toolkit");
    const std::string in = dir + "/resample_in.pgm";
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
    // From 97 x 61 the cases shrink both ways, enlarge both ways, and then mix the two, narrower
    // but taller and wider but lower, so each direction is resampled independently of the other.
    struct Case {
        int nw, nh;
    } cases[] = {{40, 25}, {150, 100}, {60, 130}, {211, 33}};
    for (const Case& c : cases) {
        // -linear: mix the sample values as they are, as the engine does.
        std::string cmd = "pamscale -linear -width " + std::to_string(c.nw) + " -height " +
                          std::to_string(c.nh) + " " + in + " 2>/dev/null";
        // The picture is read straight from the command's output. If the tool is missing, no
        // header arrives and the scan below fails the test.
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        int pw = 0, ph = 0, maxv = 0;
        ASSERT_EQ(std::fscanf(p, "P5 %d %d %d", &pw, &ph, &maxv), 3);
        std::fgetc(p);
        std::vector<uint8_t> ref(static_cast<size_t>(pw) * ph);
        ASSERT_EQ(std::fread(ref.data(), 1, ref.size(), p), ref.size());
        pclose(p);
        ImageOwner out;
        ASSERT_EQ(Resize_ToSize(*src, c.nw, c.nh, out.get()), 0);
        ASSERT_EQ(out->width, pw);
        ASSERT_EQ(out->height, ph);
        int worst = 0;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                worst = std::max(worst, std::abs(out->rows[y][x] - ref[y * pw + x]));
        // As with the box filter, a difference of one level is put down to rounding.
        EXPECT_LE(worst, 1) << c.nw << "x" << c.nh;
    }
}

TEST(EqualizeBitonalDpi, RepeatsRowsUpToTheHorizontalResolution) {
    ImageOwner src, out, gray, bad;
    MakeBitonal(src, {"#...", ".#..", "..#."}, 200);
    // The rows are half as dense as the columns, so each has to appear twice: 3 rows become 6 and
    // yDpi rises to 200.
    src->yDpi = 100;
    ASSERT_EQ(Resize_EqualizeBitonalDpi(*src, out.get()), 0);
    ASSERT_EQ(out->height, 6);
    EXPECT_EQ(out->yDpi, 200);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out->rows[i][0], src->rows[i / 2][0]);
    src->yDpi = 200;
    // Equal resolutions leave nothing to repeat and return -3, a code distinct from the -6 for
    // input that is not 1-bit.
    EXPECT_EQ(Resize_EqualizeBitonalDpi(*src, bad.get()), -3);
    MakeGray(gray, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(Resize_EqualizeBitonalDpi(*gray, bad.get()), -6);
}


TEST(Paste, BitOffsetsKeepTheDestinationsOtherBits) {
    ImageOwner dest, src;
    Image_Alloc(dest.get(), 1, 1, -1, 40, 4, 300, 300, 0);
    // 0xA5 mixes ones and zeros in every byte, so stray writes that set or clear neighbouring bits
    // can be seen.
    Image_Fill(dest.get(), 0xA5);
    MakeBitonal(src, {"#.##.#.##..#", "............", "############"});
    // Column 13 is not on a byte boundary, so the 12 source bits are shifted and spread over
    // columns 13 to 24, sharing their first and last bytes with pixels that must survive.
    ASSERT_EQ(Image_Paste(*src, dest.get(), 13, 1), 0);
    EXPECT_EQ(dest->rows[1][0], 0xA5);
    EXPECT_EQ(dest->rows[1][1] & 0xF8, 0xA5 & 0xF8);  // columns 8-12 untouched
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(Bit(*dest, 13 + x, 1 + y), Bit(*src, x, y));
    EXPECT_EQ(Bit(*dest, 25, 1), (0xA5 >> (7 - 1)) & 1);  // column 25 untouched
    EXPECT_EQ(dest->rows[0][1], 0xA5);
    // Column 16 starts a byte, so this paste needs no shift, but its 12 columns still end halfway
    // through one.
    ASSERT_EQ(Image_Paste(*src, dest.get(), 16, 0), 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Bit(*dest, 16 + x, 0), Bit(*src, x, 0));
}

TEST(Paste, GrayAndColourRowsAndMismatches) {
    ImageOwner dest, src, colour, csrc;
    MakeGray(dest, 6, 3, std::vector<uint8_t>(18, 9));
    MakeGray(src, 2, 2, {1, 2, 3, 4});
    // The 2 x 2 source at (4, 1) reaches exactly the last column and row of the 6 x 3 destination,
    // the furthest place where it fits.
    ASSERT_EQ(Image_Paste(*src, dest.get(), 4, 1), 0);
    EXPECT_EQ(dest->rows[1][3], 9);
    EXPECT_EQ(dest->rows[1][4], 1);
    EXPECT_EQ(dest->rows[2][5], 4);
    EXPECT_EQ(Image_Paste(*src, dest.get(), 5, 0), -9);  // does not fit
    // Position (0, 0) has room enough, so the refusal comes from the differing resolution alone.
    src->yDpi = 200;
    EXPECT_EQ(Image_Paste(*src, dest.get(), 0, 0), -9);

    Image_Alloc(colour.get(), 24, 4, -1, 3, 1, 300, 300, 1);
    Image_Alloc(csrc.get(), 24, 4, -1, 1, 1, 300, 300, 0);
    const uint8_t px[4] = {10, 20, 30, 40};
    std::copy(px, px + 4, csrc->rows[0]);
    ASSERT_EQ(Image_Paste(*csrc, colour.get(), 2, 0), 0);
    // Pixel 2 starts at byte 8 with four bytes per pixel. Byte 4 belongs to pixel 1 and must
    // remain 0.
    EXPECT_EQ(colour->rows[0][8], 10);
    EXPECT_EQ(colour->rows[0][10], 30);
    EXPECT_EQ(colour->rows[0][4], 0);
    ImageOwner gray1;
    MakeGray(gray1, 1, 1, {5});
    // One pixel would fit, but a gray source is not converted to match a colour destination.
    EXPECT_EQ(Image_Paste(*gray1, colour.get(), 0, 0), -9);
}

}  // namespace
