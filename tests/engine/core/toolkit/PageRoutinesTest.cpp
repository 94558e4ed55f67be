// Page-level routines: aspect correction (against netpbm's pamscale), the
// scanner-background mask and fill, the light-and-neutral test and the
// content split search.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/toolkit/PageRoutines.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

TEST(PageAspect, GrayRowsAndBitonalColumns) {
    // With equal resolutions there is nothing to correct: the call returns 3 and leaves the output
    // unallocated, so a caller must go on using the source.
    ImageOwner same = MakeImage(8, 1, 4, 4, 300, 300);
    ImageOwner out;
    EXPECT_EQ(Page_CorrectAspectDpi(same, out.get()), 3);
    EXPECT_EQ(out->rows, nullptr);

    // The axis with the lower resolution is stretched up to the other: 100 dpi down the page
    // becomes 200, so 500 rows become 1000 and output row i repeats source row i / 2.
    ImageOwner g = MakeImage(8, 1, 1000, 500, 200, 100);
    tt::FillRandom(*g, 2);
    ImageOwner tall;
    ASSERT_EQ(Page_CorrectAspectDpi(g, tall.get()), 0);
    ASSERT_EQ(tall->width, 1000);
    ASSERT_EQ(tall->height, 1000);
    EXPECT_EQ(tall->xDpi, 200);
    EXPECT_EQ(tall->yDpi, 200);
    for (int i = 0; i < 1000; i += 37) EXPECT_EQ(std::memcmp(tall->rows[i], g->rows[i / 2], 1000), 0) << i;

    // Here the columns are doubled. A width of 13 ends inside a byte, so the bits past the first
    // whole byte are tested too.
    ImageOwner b = MakeImage(1, 1, 13, 6, 100, 200);
    tt::FillRandom(*b, 3);
    ImageOwner wide;
    ASSERT_EQ(Page_CorrectAspectDpi(b, wide.get()), 0);
    ASSERT_EQ(wide->width, 26);
    ASSERT_EQ(wide->height, 6);
    EXPECT_EQ(wide->xDpi, 200);
    EXPECT_EQ(wide->yDpi, 200);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 26; ++x) ASSERT_EQ(tt::Bit(*wide, x, y), tt::Bit(*b, x / 2, y));

    ImageOwner full = MakeImage(8, 1, 4, 4);
    // The output must be empty on entry; one that already holds an image is refused with -9.
    EXPECT_EQ(Page_CorrectAspectDpi(g, full.get()), -9);
}

TEST(PageAspect, BlendMatchesPamscalePixelMixing) {
    const struct {
        int bits, channels, xDpi, yDpi;
        const char* ext;
        const char* flag;
    } cases[] = {{8, 1, 200, 300, "pgm", "-xscale 1.5"},
                 {24, 3, 200, 300, "ppm", "-xscale 1.5"},
                 {8, 1, 300, 200, "pgm", "-yscale 1.5"},
                 {24, 3, 240, 100, "ppm", "-yscale 2.4"}};
    // The scale is the ratio of the two resolutions: 300 / 200 = 1.5 turns 40 columns into 60 or
    // 30 rows into 45, and 240 / 100 = 2.4 turns 30 rows into 72. The ratios are not whole, so
    // output pixels mix neighbours instead of repeating them.
    for (auto& c : cases) {
        ImageOwner src = MakeImage(c.bits, c.channels, 40, 30, c.xDpi, c.yDpi);
        // Mixing is done on the stored values (-linear), as the engine does.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40 * tt::PixelSize(*src); ++x) src->rows[y][x] = uint8_t((x * 7 + y * 5) % 256);
        ImageOwner out;
        ASSERT_EQ(Page_CorrectAspectDpi(src, out.get()), 0);
        // Cases with the same extension share these names, so the files are removed at the end of
        // each round.
        const std::string in = tt::TempPath(std::string("asp.") + c.ext), ref = tt::TempPath(std::string("asp_ref.") + c.ext);
        ASSERT_TRUE(tt::WritePnm(*src, in));
        // This needs pamscale on the search path. The command is run with a shell redirection, and
        // a nonzero result ends the test.
        ASSERT_EQ(tt::Run(std::string("pamscale -linear ") + c.flag + " " + in + " > " + ref), 0);
        ImageOwner expected;
        ASSERT_TRUE(tt::ReadPnm(ref, expected));
        ASSERT_EQ(expected->width, out->width) << c.flag;
        ASSERT_EQ(expected->height, out->height);
        int worst = 0;
        for (int y = 0; y < out->height; ++y)
            for (int x = 0; x < out->width; ++x)
                for (int k = 0; k < (c.bits == 8 ? 1 : 3); ++k)
                    worst = std::max(worst, std::abs(tt::Px(*out, x, y)[k] - tt::Px(*expected, x, y)[k]));
        // One level of difference is allowed for rounding; anything larger means other mixing
        // weights.
        EXPECT_LE(worst, 1) << c.flag;
        std::remove(in.c_str());
        std::remove(ref.c_str());
    }
}

TEST(PageBackground, MaskKeepsBorderConnectedBackgroundAndGrows) {
    ImageOwner g = MakeImage(8, 1, 60, 50);
    Image_Fill(g.get(), 30);  // scanner background
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 50; ++x) g->rows[y][x] = 200;  // page
    for (int y = 20; y < 26; ++y)
        for (int x = 25; x < 31; ++x) g->rows[y][x] = 30;  // background-coloured area inside the page
    // The bounds are given per channel even for a gray image. Level 30 lies between 20 and 40, so
    // the frame and the inner square both match by level, and only the connection to the border
    // tells them apart.
    const uint8_t lo[3] = {20, 20, 20}, hi[3] = {40, 40, 40};
    ImageOwner mask;
    ASSERT_EQ(Page_ScannerBackgroundMask(0, 0, g, lo, hi, 50, mask.get()), 0);
    ASSERT_EQ(mask->bits, 1);
    EXPECT_EQ(tt::Bit(*mask, 5, 5), 1);
    EXPECT_EQ(tt::Bit(*mask, 10, 20), 1);  // grown by one pixel into the page
    EXPECT_EQ(tt::Bit(*mask, 11, 20), 0);
    EXPECT_EQ(tt::Bit(*mask, 27, 22), 0);  // the inner area is not scanner background
    EXPECT_EQ(tt::Bit(*mask, 30, 30), 0);

    ImageOwner grown;
    // The second argument adds to the built-in growth of one pixel: with 3, the mask reaches four
    // columns into the page, 10 to 13, and stops before 14. The inner square stays out of the mask
    // here as well.
    ASSERT_EQ(Page_ScannerBackgroundMask(0, 3, g, lo, hi, 50, grown.get()), 0);
    EXPECT_EQ(tt::Bit(*grown, 13, 20), 1);
    EXPECT_EQ(tt::Bit(*grown, 14, 20), 0);
    EXPECT_EQ(tt::Bit(*grown, 27, 22), 0);

    ImageOwner full = MakeImage(1, 1, 60, 50);
    EXPECT_EQ(Page_ScannerBackgroundMask(0, 0, g, lo, hi, 50, full.get()), -9);
}

TEST(PageBackground, ContourTestEmptiesAMaskOfLongBackgroundRuns) {
    // Background margins left and right of the page on every row: at 10 dpi
    // every row holds two runs longer than 1 pixel.
    ImageOwner g = MakeImage(8, 1, 40, 60, 10, 10);
    Image_Fill(g.get(), 30);
    for (int y = 0; y < 60; ++y)
        for (int x = 8; x < 32; ++x) g->rows[y][x] = 200;
    const uint8_t lo[3] = {20, 20, 20}, hi[3] = {40, 40, 40};
    ImageOwner kept, cleared;
    // The first argument is 1 here, unlike the test above. Each of the 60 rows has margins of 8
    // pixels on both sides, 120 runs in all. That is far below the limit of 100000, so the mask is
    // kept.
    ASSERT_EQ(Page_ScannerBackgroundMask(1, 0, g, lo, hi, 100000, kept.get()), 0);
    EXPECT_EQ(tt::Bit(*kept, 2, 30), 1);
    // With the limit at 50 the same image exceeds it, and every mask bit is cleared. The return
    // value is still 0, so an empty mask is a normal result that callers must expect.
    ASSERT_EQ(Page_ScannerBackgroundMask(1, 0, g, lo, hi, 50, cleared.get()), 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(tt::Bit(*cleared, x, y), 0);
}

TEST(PageBackground, FillSameSizeAndHalfWidthMask) {
    ImageOwner mask = MakeImage(1, 1, 10, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) tt::PutBit(*mask, x, y, (x + y) % 3 == 0);
    const uint8_t colour[3] = {1, 2, 3};
    ImageOwner c = MakeImage(24, 4, 10, 5);
    Page_FillScannerBackground(mask, colour, c.get());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            // Set mask bits take the colour and other pixels keep their old value, here 0. In a
            // four-channel image the first three bytes are written and the fourth is left alone.
            EXPECT_EQ(tt::Px(*c, x, y)[2], (x + y) % 3 == 0 ? 3 : 0);
            EXPECT_EQ(tt::Px(*c, x, y)[3], 0);
        }
    // The target is twice the mask's size, so each mask pixel covers a 2 x 2 block. A gray target
    // takes the first colour value, 1.
    ImageOwner g = MakeImage(8, 1, 20, 10);
    Page_FillScannerBackground(mask, colour, g.get());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(g->rows[y][x], tt::Bit(*mask, x / 2, y / 2) ? 1 : 0) << x << "," << y;
    // In a bitonal target the masked pixels become set bits, so a zeroed image turns into a copy
    // of the mask.
    ImageOwner b = MakeImage(1, 1, 10, 5);
    Page_FillScannerBackground(mask, colour, b.get());
    EXPECT_TRUE(tt::SamePixels(*b, *mask));
    // A mask far wider than the target, and one of other proportions, stay inside the mask.
    ImageOwner wideMask = MakeImage(1, 1, 2000, 3);
    Image_Fill(wideMask.get(), 0xFF);
    // Row 39 of the target has to be scaled into the three mask rows, and its five columns into
    // 2000. The whole mask is set, so the last pixel must be filled wherever it lands.
    ImageOwner tiny = MakeImage(8, 1, 5, 40);
    Page_FillScannerBackground(wideMask, colour, tiny.get());
    EXPECT_EQ(tiny->rows[39][4], 1);
}

TEST(PageTone, LevelStretch) {
    const struct {
        uint8_t a, b, c, high, low, margin;
        int expect;
    } cases[] = {{255, 255, 255, 200, 100, 20, 1}, {255, 120, 255, 200, 100, 20, 0},
                 {210, 205, 208, 200, 100, 20, 1}, {150, 100, 150, 200, 100, 20, 0},
                 {220, 220, 220, 200, 250, 20, 0},  // low above high: plain level test at low
                 {250, 251, 252, 200, 250, 20, 1},
                 {210, 210, 199, 200, 100, 160, 0},  // low + margin >= 256: level = high
                 {210, 210, 200, 200, 100, 160, 1}};
    // The level is inclusive. With low = 100 and margin = 160 the sum 260 does not fit a byte and
    // the level is 200: a channel of 199 fails and 200 passes. With low = 250 above high = 200,
    // 220 fails although it exceeds high, and 250 passes.
    for (auto& c : cases)
        EXPECT_EQ(Tone_LevelStretch(c.a, c.b, c.c, c.high, c.low, c.margin), c.expect)
            << int(c.a) << "," << int(c.b) << "," << int(c.c);
}

TEST(PageSplit, TwoBlocksSideBySideAndOneBlock) {
    ImageOwner g = MakeImage(8, 1, 60, 40);
    for (int y = 5; y <= 30; ++y)
        for (int x = 5; x <= 20; ++x) g->rows[y][x] = 255;
    for (int y = 12; y <= 35; ++y)
        for (int x = 35; x <= 55; ++x) g->rows[y][x] = 255;
    // found starts at -1, so that a value left unwritten cannot pass for either answer.
    int32_t a[4] = {}, b[4] = {}, found = -1;
    // The bounds are inclusive, hence 59 and 39 for a 60 x 40 image. Results are left, top, right,
    // bottom. Columns 21 to 34 are the gap: the blocks get tight inner edges and tight rows, but
    // the outer sides stay at the search bounds, 0 and 59, not 5 and 55.
    ASSERT_EQ(Page_ContentBounds(g, 0, 0, 59, 39, 100, a, b, &found), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 5);
    EXPECT_EQ(a[2], 20);
    EXPECT_EQ(a[3], 30);
    EXPECT_EQ(b[0], 35);
    EXPECT_EQ(b[1], 12);
    EXPECT_EQ(b[2], 59);
    EXPECT_EQ(b[3], 35);

    // One block above the other: the row search wins.
    ImageOwner v = MakeImage(8, 1, 40, 60);
    for (int y = 3; y <= 15; ++y)
        for (int x = 5; x <= 30; ++x) v->rows[y][x] = 255;
    for (int y = 40; y <= 55; ++y)
        for (int x = 10; x <= 35; ++x) v->rows[y][x] = 255;
    // The gap is now rows 16 to 39. The columns are tightened for each block on its own: the upper
    // one starts at 5, the lower one ends at 35.
    ASSERT_EQ(Page_ContentBounds(v, 0, 0, 39, 59, 100, a, b, &found), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(a[3], 15);
    EXPECT_EQ(b[1], 40);
    EXPECT_EQ(b[2], 35);

    ImageOwner one = MakeImage(8, 1, 60, 40);
    for (int y = 10; y <= 30; ++y)
        for (int x = 10; x <= 50; ++x) one->rows[y][x] = 255;
    // The search area is exactly the block, so there is no gap to split at.
    ASSERT_EQ(Page_ContentBounds(one, 10, 10, 50, 30, 0, a, b, &found), 0);
    EXPECT_EQ(found, 0);
}

TEST(PageDesharpen, UndershootBesideAStepIsFlattened) {
    // Each row: bright 200, overshoot 230, edge 120, undershoot 30, dark 60.
    const uint8_t profile[30] = {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 230, 230, 120, 30, 30,
                                 60,  60,  60,  60,  60,  60,  60,  60,  60,  60,  60,  60,  60,  60, 60};
    for (int ch : {1, 3}) {
        ImageOwner src = MakeImage(ch == 1 ? 8 : 24, ch, 30, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                for (int k = 0; k < ch; ++k) tt::Px(*src, x, y)[k] = profile[x];
        ImageOwner target = MakeImage(ch == 1 ? 8 : 24, ch, 30, 20);
        // The target starts as a copy of the source, since pixels that need no repair are expected
        // to hold the source values.
        Image_CopyPixelsInto(src, target.get());
        ASSERT_EQ(Page_Desharpen(src, target.get(), 80, 128, 32), 0);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                // Only the two undershoot columns change, from 30 to the dark level 60; the
                // overshoot of 230 stays. The first three and the last five rows are not
                // processed.
                const bool repaired = y >= 3 && y <= 14 && (x == 13 || x == 14);
                for (int k = 0; k < ch; ++k)
                    ASSERT_EQ(tt::Px(*target, x, y)[k], repaired ? 60 : profile[x]) << ch << " at " << x << "," << y;
            }
    }
    ImageOwner a = MakeImage(8, 1, 30, 20), b = MakeImage(8, 1, 29, 20), bit = MakeImage(1, 1, 30, 20);
    // Source and target must agree in width and in pixel format; a target one column narrower or a
    // bitonal one is refused.
    EXPECT_EQ(Page_Desharpen(a, b.get(), 80, 128, 32), -9);
    EXPECT_EQ(Page_Desharpen(a, bit.get(), 80, 128, 32), -9);
}
