// Drawing, region fills, region statistics and the BMP dump (checked with
// netpbm's bmptopnm and ImageMagick's identify).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Region.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

namespace {

// Corners sit on pixel centres, so the far side is width - 1: a 20 x 10 image gives (0,0) to
// (19,9). The bottom-left corner comes before the bottom-right one; swapping them would cross the
// sides.
Tetragon Whole(const EngineImage& im) {
    return Tetragon{0, 0, double(im.width - 1), 0, 0, double(im.height - 1), double(im.width - 1),
                    double(im.height - 1)};
}

// Counts pixels equal to v. A 1-bit image is unpacked pixel by pixel; any other is read one byte
// per pixel, so it must have a single channel.
int CountValue(const EngineImage& im, int v) {
    int n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) n += im.bits == 1 ? tt::Bit(im, x, y) == v : im.rows[y][x] == v;
    return n;
}

}  // namespace

TEST(Draw, SquareAtTheCornerIsClipped) {
    ImageOwner g = MakeImage(8, 1, 20, 20);
    Draw_Square(g.get(), 0, 0, 5, 200, 0, 0);
    // Half size 5 about (0,0) spans -5..5; clipping leaves 0..5 both ways, 6 x 6 = 36 pixels.
    EXPECT_EQ(CountValue(*g, 200), 36);
    EXPECT_EQ(g->rows[5][5], 200);
    EXPECT_EQ(g->rows[6][0], 0);
}

TEST(Draw, LinesPaintEachColumnOrRowOnceAndExtendDotted) {
    ImageOwner g = MakeImage(8, 1, 30, 20);
    // The range -10..40 overruns both sides of the 30-pixel image. The last column lands on row
    // int(0.5 * 29 + 2) = 16, still inside, so one pixel is due in each column.
    Draw_LineY(g.get(), 0.5, 2.0, -10, 40, 0, 255, 0, 0, 0);
    for (int x = 0; x < 30; ++x) {
        int painted = 0;
        for (int y = 0; y < 20; ++y) painted += g->rows[y][x] == 255;
        EXPECT_EQ(painted, int(0.5 * x + 2.0) < 20 ? 1 : 0) << x;
    }
    ImageOwner d = MakeImage(8, 1, 30, 20);
    Draw_LineX(d.get(), 0.0, 10.0, 5, 8, 1, 100, 0, 0, 1);  // x = 10, rows 5..7, dotted elsewhere
    for (int y = 0; y < 20; ++y) {
        // Dots fall on every fourth row counted from the image top, not from the line's start. Row
        // 8 is past the exclusive end of the solid part but is painted as a multiple of 4.
        const bool drawn = (y >= 5 && y < 8) || y % 4 == 0;
        EXPECT_EQ(d->rows[y][10], drawn ? 100 : 0) << y;
        EXPECT_EQ(d->rows[y][11], drawn ? 100 : 0);
        EXPECT_EQ(d->rows[y][12], 0);
    }
    ImageOwner c = MakeImage(8, 1, 30, 20);
    Draw_CurveY(c.get(), 0.02, 0.0, 1.0, 0, 30, 0, 9, 0, 0, 0);
    // At x = 25 the parabola gives 0.02 * 625 + 1 = 13.5, cut to row 13.
    EXPECT_EQ(c->rows[int(0.02 * 25 * 25 + 1.0)][25], 9);
}

TEST(Draw, PreviewOutlineColoursOnGrayBitonalAndColour) {
    const Tetragon page{10, 10, 50, 10, 10, 40, 50, 40};
    const SideCurve none{0, 0, 0, 0};
    ImageOwner g = MakeImage(8, 1, 60, 50);
    Image_Fill(g.get(), 128);
    ProcessPage_DrawPageOutline(g.get(), 0, none, none, none, none, page, page);
    EXPECT_EQ(g->rows[10][30], 0);    // top side
    EXPECT_EQ(g->rows[25][12], 0);    // left side band (half-width 3)
    // Column 14 also lies on the top side, which is painted 0. Reading 255 here means the corner
    // squares, spanning 5..15, go over the sides.
    EXPECT_EQ(g->rows[10][14], 255);  // corner square of half size 5
    EXPECT_EQ(g->rows[25][30], 128);

    ImageOwner b = MakeImage(1, 1, 60, 50);
    Image_Fill(b.get(), 0x55);
    ProcessPage_DrawPageOutline(b.get(), 0, none, none, none, none, page, page);
    EXPECT_EQ(tt::Bit(*b, 30, 11), 0);
    EXPECT_EQ(tt::Bit(*b, 40, 40), 0);
    // The 0x55 fill leaves even columns at 0, so a 1 in column 6 can come only from the corner
    // square.
    EXPECT_EQ(tt::Bit(*b, 6, 6), 1);

    // Rectangularised page: the crop curves (x = c_crop on the left side) and
    // squares of half size 6 at the crop corners.
    ImageOwner c = MakeImage(24, 3, 60, 50);
    // The third value, 99, lies outside the 60 x 50 image. Drawing with it instead of the fourth
    // value, the crop position, would miss the pixels checked below.
    const SideCurve left{0, 0, 99, 20}, right{0, 0, 99, 45}, top{0, 0, 99, 15}, bottom{0, 0, 99, 35};
    const Tetragon crop{20, 15, 45, 15, 20, 35, 45, 35};
    ProcessPage_DrawPageOutline(c.get(), 1, left, right, top, bottom, page, crop);
    const uint8_t* side = tt::Px(*c, 20, 25);
    EXPECT_EQ(side[0], 0);
    EXPECT_EQ(side[1], 255);
    EXPECT_EQ(side[2], 0);
    const uint8_t* corner = tt::Px(*c, 45 + 6, 35 + 6);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 255);
    // One pixel beyond the square. Channel 2 is 255 in the square's colour but 0 in the side
    // colour and the background, so a side passing here does not disturb the check.
    EXPECT_EQ(tt::Px(*c, 45 + 7, 35)[2], 0);
}

TEST(DrawFill, RectNoiseWithOneZeroIsExactAndNoiseStaysInRange) {
    ImageOwner c = MakeImage(24, 3, 20, 10);
    const uint8_t colour[3] = {100, 150, 200}, mixed[3] = {10, 0, 10}, noise[3] = {10, 10, 10};
    // The zero in the middle of the noise triple switches noise off for all channels, and both
    // ends of the rectangle are inclusive: 2..5 is filled and column 6 stays 0.
    Draw_FillRectNoise(c.get(), 2, 2, 5, 5, colour, mixed);
    for (int y = 2; y <= 5; ++y)
        for (int x = 2; x <= 5; ++x) {
            EXPECT_EQ(tt::Px(*c, x, y)[0], 100);
            EXPECT_EQ(tt::Px(*c, x, y)[2], 200);
        }
    EXPECT_EQ(tt::Px(*c, 6, 2)[0], 0);
    Draw_FillRectNoise(c.get(), -3, 0, 40, 9, colour, noise);
    // Guards against a fill that ignores the noise, which would pass the range checks below.
    bool varied = false;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            for (int k = 0; k < 3; ++k) {
                const int v = tt::Px(*c, x, y)[k];
                EXPECT_GE(v, colour[k] - 10);
                EXPECT_LE(v, colour[k] + 10);
                varied |= v != colour[k];
            }
    EXPECT_TRUE(varied);
    ImageOwner b = MakeImage(1, 1, 20, 10);
    const uint8_t white[3] = {200, 0, 0};
    Draw_FillRectNoise(b.get(), 0, 0, 3, 0, white, noise);
    // Pixels 0..3 are the high bits of the first byte, hence 0xF0. The noise is nonzero here, yet
    // the bits come out exact.
    EXPECT_EQ(b->rows[0][0], 0xF0);
}

TEST(DrawFill, DiscFollowsTheHalfChords) {
    ImageOwner g = MakeImage(8, 1, 40, 40);
    Draw_FillDisc(g.get(), 20, 20, 10, 77, 0, 0, 0, 0, 0);
    int expected = 0;
    // The size 10 is a diameter, so rows run from -5 to 5. Each half chord is rounded: dy = 3
    // gives sqrt(16) + 0.5 = 4.5, cut to 4, so 9 pixels. The rows add up to 89.
    for (int dy = -5; dy <= 5; ++dy) expected += 2 * int(std::sqrt(25.0 - dy * dy) + 0.5) + 1;
    EXPECT_EQ(CountValue(*g, 77), expected);
    EXPECT_EQ(g->rows[15][20], 77);
    EXPECT_EQ(g->rows[14][20], 0);
    ImageOwner b = MakeImage(1, 1, 40, 40);
    Image_Fill(b.get(), 0xFF);
    // Diameter 6 about the corner leaves a quarter disc of radius 3: column 3 is cleared and
    // column 4 keeps its set bit.
    Draw_FillDisc(b.get(), 0, 0, 6, 0, 0, 0, 0, 0, 0);  // red 0 clears
    EXPECT_EQ(tt::Bit(*b, 0, 0), 0);
    EXPECT_EQ(tt::Bit(*b, 3, 0), 0);
    EXPECT_EQ(tt::Bit(*b, 4, 0), 1);
}

TEST(DrawFill, TetragonFillsAndTheInsideKeepsATwoPixelFrame) {
    // Width 21 ends 5 bits into the third packed byte, so the 1-bit case also covers a partly used
    // last byte.
    for (int bits : {1, 8}) {
        ImageOwner im = MakeImage(bits, 1, 21, 9);
        Tetra_Fill(im.get(), Whole(*im), 255, 255, 255);
        EXPECT_EQ(CountValue(*im, bits == 1 ? 1 : 255), 21 * 9) << bits;
        ImageOwner in = MakeImage(bits, 1, 21, 9);
        Tetra_FillInside(in.get(), Whole(*in), 0, 0, 20, 8, 255, 255, 255);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x) {
                const int v = bits == 1 ? tt::Bit(*in, x, y) : (in->rows[y][x] == 255);
                // The frame is taken off the columns only: rows 0 and 8 are filled as well, each
                // from x = 2 to 20 - 2 = 18.
                EXPECT_EQ(v, (x >= 2 && x <= 18) ? 1 : 0) << bits << " " << x << "," << y;
            }
    }
    // A tilted tetragon: every filled pixel lies within the row ranges.
    ImageOwner g = MakeImage(8, 1, 50, 50);
    const Tetragon tilt{10, 5, 40, 10, 5, 40, 35, 45};
    Tetra_Fill(g.get(), tilt, 1, 0, 0);
    // In row 25 the left side is at x = 7.1 and the right side at 37.9, so column 20 is inside and
    // column 45 outside. Row 2 lies above the highest corner, y = 5.
    EXPECT_EQ(g->rows[25][20], 1);
    EXPECT_EQ(g->rows[2][20], 0);
    EXPECT_EQ(g->rows[25][45], 0);
}

TEST(DrawPixels, CompareTolerances) {
    const uint8_t p[3] = {10, 20, 30}, q[3] = {12, 20, 30};
    // The results are 1 for equal, 2 for within tolerance, 3 for different and -1 for an
    // unsupported channel count. The largest difference here is 2, and it must be strictly below
    // the tolerance: 3 accepts it, 2 does not.
    EXPECT_EQ(Pixel_Compare(3, p, q, 3), 2);
    EXPECT_EQ(Pixel_Compare(3, p, q, 2), 3);
    EXPECT_EQ(Pixel_Compare(3, p, p, 0), 1);
    EXPECT_EQ(Pixel_Compare(1, p, q, 5), 2);
    EXPECT_EQ(Pixel_Compare(2, p, q, 5), -1);
}

TEST(RegionStats, ColourCubeFindsTheWhiteAreaOnABlackPage) {
    ImageOwner c = MakeImage(24, 3, 60, 60);
    for (int y = 20; y < 30; ++y)
        for (int x = 20; x < 30; ++x) std::fill(tt::Px(*c, x, y), tt::Px(*c, x, y) + 3, 250);
    uint8_t colour[3] = {1, 2, 3};
    // Only 100 pixels are white against 3500 black ones, yet white is the answer, so black does
    // not win by count. The result is the centre of the bin, not the pixel value: 250 / 32 = 7,
    // giving 7 * 32 + 16 = 240.
    ASSERT_EQ(Hist_ColorCubeInTetragon(c, Whole(*c), 0.0, 1, 8, colour), 0);
    EXPECT_EQ(colour[0], 7 * 32 + 16);
    EXPECT_EQ(colour[2], 7 * 32 + 16);
    // Bins that do not divide 256: the top values stay in the last bin.
    ASSERT_EQ(Hist_ColorCubeInTetragon(c, Whole(*c), 0.0, 1, 3, colour), 0);
    // The bin width is 256 / 3 = 85 in whole numbers; 250 / 85 = 2, and half a bin adds 42, giving
    // 212.
    EXPECT_EQ(colour[0], 2 * 85 + 42);
    EXPECT_EQ(Hist_ColorCubeInTetragon(c, Whole(*c), 0.0, 1, 0, colour), -9);
    EXPECT_EQ(Hist_ColorCubeInTetragon(c, Whole(*c), 0.0, 1, 257, colour), -9);
    ImageOwner g = MakeImage(8, 1, 60, 60);
    Image_Fill(g.get(), 130);
    ASSERT_EQ(Hist_ColorCubeInTetragon(g, Whole(*g), 0.0, 2, 16, colour), 0);
    // A gray page answers in the other channels too, so callers can use the result as a colour.
    EXPECT_EQ(colour[1], 8 * 16 + 8);
    // The margin (xDpi x factor / 300 pixels) keeps a bright page edge out.
    ImageOwner edge = MakeImage(8, 1, 60, 60, 300, 300);
    Image_Fill(edge.get(), 100);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (x < 10 || y < 10 || x >= 50 || y >= 50) edge->rows[y][x] = 250;
    ASSERT_EQ(Hist_ColorCubeInTetragon(edge, Whole(*edge), 0.0, 1, 16, colour), 0);
    // The 10-pixel border holds 3600 - 1600 = 2000 pixels against 1600 inside. A factor of 10 at
    // 300 dpi moves each side in by 10 pixels and removes exactly that border.
    EXPECT_EQ(colour[0], 15 * 16 + 8);  // the edge outnumbers the interior
    ASSERT_EQ(Hist_ColorCubeInTetragon(edge, Whole(*edge), 10.0, 1, 16, colour), 0);
    EXPECT_EQ(colour[0], 6 * 16 + 8);

    ImageOwner b = MakeImage(1, 1, 60, 60);
    colour[0] = 42;
    // A bitonal page reports success but leaves the colour untouched, so the caller must set a
    // default beforehand.
    EXPECT_EQ(Hist_ColorCubeInTetragon(b, Whole(*b), 0.0, 1, 16, colour), 0);
    EXPECT_EQ(colour[0], 42);
}

TEST(RegionStats, OffsetTetragonPercentilesAndMode) {
    ImageOwner g = MakeImage(8, 1, 104, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 104; ++x) g->rows[y][x] = uint8_t(x < 50 ? 10 : (x < 90 ? 100 : 200));
    int32_t lo = -1, hi = -1, mode = -1;
    ASSERT_EQ(Hist_InOffsetTetragon(g, Whole(*g), 0.0, 1, 10, 10, &lo, &hi, &mode), 0);
    // Columns 0..99 of rows 0..15 are sampled: 50 at 10, 40 at 100, 10 at 200.
    EXPECT_EQ(lo, 10);
    // The 200s make up exactly the top 10 percent, so the cut from above uses them up and lands on
    // 100. With 5 percent, below, it stops among them at 200.
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(mode, 10);
    ASSERT_EQ(Hist_InOffsetTetragon(g, Whole(*g), 0.0, 1, 60, 5, &lo, &hi, &mode), 0);
    // The 10s cover 50 percent, short of the 60 asked for, so the low bound moves on to 100.
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 200);
}

namespace {

// A file that cannot be opened gives an empty vector, which the caller's size check catches.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened before its shift, since a value of 128 or more would reach the sign
    // bit of an int. The caller must ensure that four bytes exist from at onwards.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

TEST(RegionBmp, DumpsReadBackThroughNetpbm) {
    const struct {
        int bits, channels;
        uint32_t offset;
    } kinds[] = {{1, 1, 62}, {8, 1, 1078}, {24, 3, 1078}, {24, 4, 1078}};
    for (auto& k : kinds) {
        // Width 13 makes rows that need padding to 4 bytes (39 bytes become 40 in colour), and
        // unequal resolutions would reveal swapped axes.
        ImageOwner im = MakeImage(k.bits, k.channels, 13, 7, 300, 200);
        tt::FillRandom(*im, 17);
        const std::string path = tt::TempPath("dump.bmp"), pnm = tt::TempPath("dump.pnm");
        ASSERT_EQ(Image_WriteBmpFile(path.c_str(), im), 0);
        const auto bytes = ReadFile(path);
        // Must stop the test on failure: the header reads below go up to byte 45.
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(Le32(bytes, 10), k.offset);
        EXPECT_EQ(Le32(bytes, 2), bytes.size());
        EXPECT_EQ(Le32(bytes, 38), 11811u);  // 300 dpi in pixels per metre
        EXPECT_EQ(Le32(bytes, 42), 7874u);
        ASSERT_EQ(tt::Run("bmptopnm " + path + " > " + pnm + " 2>/dev/null"), 0);
        ImageOwner back;
        ASSERT_TRUE(tt::ReadPnm(pnm, back));
        ASSERT_EQ(back->width, 13);
        ASSERT_EQ(back->height, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                if (k.bits == 1) {
                    // 1-bit BMP with a two-entry palette comes back as PBM.
                    ASSERT_EQ(back->bits, 1);
                    ASSERT_EQ(tt::Bit(*back, x, y), tt::Bit(*im, x, y));
                } else if (k.bits == 8) {
                    // The reader resolves gray through the palette, so equal values also prove
                    // that entry i holds gray i for the values present.
                    ASSERT_EQ(tt::Px(*back, x, y)[0], im->rows[y][x]);
                } else {
                    // A fourth channel is not compared, because the image read back carries three.
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(tt::Px(*back, x, y)[c], tt::Px(*im, x, y)[c]);
                }
            }
        EXPECT_EQ(tt::Run("identify " + path + " > /dev/null 2>&1"), 0);
        std::remove(path.c_str());
        std::remove(pnm.c_str());
    }
    ImageOwner g = MakeImage(8, 1, 4, 4);
    EXPECT_EQ(Image_WriteBmpFile("/nonexistent-folder/x.bmp", g), -2);
}
