// Preview image-quality check: the cell grid, the flags from the cells, the
// transition classes of one cell, white samples, and a rendered page that is
// sharp against the same page blurred by ImageMagick (netpbm's pamsharpness
// agreeing on which is which).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PageDetectStore.h"
#include "engine/geometry/pagedetect/CSkwDetPreview.h"
#include "tests/engine/geometry/GeometryTestUtil.h"
#include "tests/support/TestImage.h"
#include "tests/support/page_render.h"
#include "tests/support/side_render.h"

namespace {

using test_support::MakeImage;

class PreviewCheck : public PageDetectStore {
protected:
    PageDetectSettings Defaults(int32_t bits = 8) {
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
        PageDetectSettings s;
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, 1, &s, nullptr), 0);
        s.do_blur_and_illumination_check = 1;
        return s;
    }
    struct Flags {
        int32_t blurry = -1, over = -1, under = -1, illum = -1;
        PreviewQualityFlags Out() { return PreviewQualityFlags{&blurry, &over, &under, &illum}; }
    };
};

Tetragon Whole(int w, int h) {
    return Tetragon{0, 0, double(w - 1), 0, 0, double(h - 1), double(w - 1), double(h - 1)};
}

TEST(PreviewGrid, CellsFollowThePageAndStayWithinFourByFive) {
    struct Case { int width, height, d; Tetragon page; int columns, rows; };
    const Case cases[] = {
        // A page that fills a 2550 x 3300 image, moved in by 50: 3 x 4.
        {2550, 3300, 50, Tetragon{50, 50, 2499, 50, 50, 3249, 2499, 3249}, 3, 4},
        // Wider and taller than the image: held at 4 columns and 5 rows.
        {2550, 3300, 50, Tetragon{-500, 50, 3100, 50, -500, 3249, 3100, 3249}, 4, 4},
        {2550, 3300, 50, Tetragon{50, -900, 2499, -900, 50, 4200, 2499, 4200}, 3, 5},
        // A 10-pixel-wide page still has a column.
        {2550, 3300, 50, Tetragon{1000, 50, 1010, 50, 1000, 3249, 1010, 3249}, 1, 4},
        // A preview narrower or lower than the two margins: one cell that way
        // instead of a division by a cell of no size.
        {90, 300, 50, Tetragon{50, 50, 60, 50, 50, 250, 60, 250}, 1, 4},
        {300, 100, 50, Tetragon{50, 50, 250, 50, 50, 60, 250, 60}, 3, 1},
    };
    for (const Case& c : cases) {
        int32_t nx = 0, ny = 0;
        CSkwDet_PreviewCellGrid(c.width, c.height, c.d, c.page, &nx, &ny);
        EXPECT_EQ(nx, c.columns) << c.width << "x" << c.height << " page " << c.page.trX - c.page.tlX;
        EXPECT_EQ(ny, c.rows) << c.width << "x" << c.height << " page " << c.page.blY - c.page.tlY;
    }
}

TEST_F(PreviewCheck, FlagsCompareCellCountsWithTruncatedShares) {
    const PageDetectSettings s = Defaults();   // blur 33 %, over 33 %, under 49 %
    struct Case { int blank, blurry, over, under; int32_t expectBlurry, expectOver, expectUnder; };
    const Case cases[] = {
        // 12 cells, 4 blank: (12 - 4) x 33 / 100 = 2 blurry cells allowed.
        {4, 3, 0, 0, 1, 0, 0},
        {4, 2, 0, 0, 0, 0, 0},
        // Every cell blank counts as blurry.
        {12, 0, 0, 0, 1, 0, 0},
        // 33 x 12 / 100 = 3 and 49 x 12 / 100 = 5: strictly more are needed.
        {0, 0, 4, 6, 0, 1, 1},
        {0, 0, 3, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CellQuality table[PREVIEW_MAX_ROWS][PREVIEW_MAX_COLUMNS] = {};
        int k = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 3; ++i, ++k) {
                CellQuality& q = table[j][i];
                q.blank = k < c.blank;
                q.blurry = k >= c.blank && k < c.blank + c.blurry;
                q.oversaturated = k < c.over;
                q.undersaturated = k < c.under;
            }
        int32_t blurry = -1, over = -1, under = -1;
        CSkwDet_PreviewVerdict(s, table, 3, 4, &blurry, &over, &under);
        EXPECT_EQ(blurry, c.expectBlurry) << c.blank << " blank, " << c.blurry << " blurry";
        EXPECT_EQ(over, c.expectOver) << c.over;
        EXPECT_EQ(under, c.expectUnder) << c.under;
    }
}

TEST_F(PreviewCheck, StepsAndRampsAreCountedByTheCellsThresholds) {
    PageDetectSettings s = Defaults();
    s.Blur_Illum_Step_X = 1;
    // Columns: a black and a white block (abrupt edges, counted as nothing),
    // then paper at 150 falling by delta from column 60 on, in two pixels (the
    // middle one half way) or evenly over four.
    struct Case { const char* what; int delta; bool twoPixels; int strong, weak; };
    const Case cases[] = {
        {"2-pixel step", 100, true, 18, 0},
        {"4-pixel ramp above the edge threshold", 100, false, 18, 0},
        {"4-pixel ramp between the ramp and edge thresholds", 40, false, 0, 18},
        {"4-pixel ramp below the ramp threshold", 12, false, 0, 0},
    };
    for (const Case& c : cases) {
        ImageOwner gray = MakeImage(8, 1, 100, 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x) {
                int v = x < 20 ? 0 : x < 40 ? 255 : 150;
                if (x >= 60) {
                    const int steps = c.twoPixels ? 2 : 4;
                    v = 150 - c.delta * std::min(x - 60, steps) / steps;
                }
                gray->rows[y][x] = static_cast<uint8_t>(v);
            }
        CellQuality q;
        ASSERT_EQ(CSkwDet_MeasureCellQuality(s, *gray, *gray, Whole(100, 60), &q), ENGINE_OK);
        EXPECT_EQ(q.strongHorizontal, c.strong) << c.what;
        EXPECT_EQ(q.weakHorizontal, c.weak) << c.what;
        EXPECT_EQ(q.strongVertical + q.weakVertical, 0) << c.what;
        // Contrast 255: edge threshold min(127, 64); noise level 1: ramp 16.
        EXPECT_EQ(q.edgeThreshold, 64);
        EXPECT_EQ(q.rampThreshold, 16);
        EXPECT_EQ(q.shoulderMargin, 32);
        EXPECT_EQ(q.differenceLevel, 1);
        EXPECT_EQ(q.blank, 1) << "18 transitions are below the blank cut-off of 50";
    }
}

TEST_F(PreviewCheck, ACellIsOversaturatedOnlyAboveItsShareOfPureWhite) {
    PageDetectSettings s = Defaults();   // 10 %
    s.Blur_Illum_Step_X = s.Blur_Illum_Step_Y = 1;
    for (int white : {10, 11}) {
        // 13 x 13: the first pass samples columns and rows 0..9, 100 samples.
        ImageOwner gray = MakeImage(8, 1, 13, 13);
        Image_Fill(gray.get(), 200);
        for (int k = 0; k < white; ++k) gray->rows[k % 10][k / 10 * 3] = 255;
        CellQuality q;
        ASSERT_EQ(CSkwDet_MeasureCellQuality(s, *gray, *gray, Whole(13, 13), &q), ENGINE_OK);
        EXPECT_EQ(q.samples, 100);
        EXPECT_EQ(q.whiteSamples, white);
        EXPECT_EQ(q.oversaturated, white > 10 ? 1 : 0) << white;
    }
}

TEST_F(PreviewCheck, AUniformPageIsBlankEverywhereSoBlurryButNotSaturated) {
    for (int bits : {8, 24}) {
        const PageDetectSettings s = Defaults(bits);
        ImageOwner page = MakeImage(bits, bits == 8 ? 1 : 3, 600, 800);
        Image_Fill(page.get(), 128);
        Flags f;
        ASSERT_EQ(CSkwDet_PreviewQualityCheck(s, *page, Whole(600, 800), f.Out()), ENGINE_OK);
        EXPECT_EQ(f.blurry, 1) << bits;
        EXPECT_EQ(f.over, 0);
        EXPECT_EQ(f.under, 0) << "a difference level of 1 is below 18";
        EXPECT_EQ(f.illum, 0);
    }
}

TEST_F(PreviewCheck, OffTinyOrBadInputMeasuresNothing) {
    PageDetectSettings s = Defaults();
    ImageOwner page = MakeImage(8, 1, 300, 300);
    Image_Fill(page.get(), 128);
    Flags f;
    s.do_blur_and_illumination_check = 0;
    ASSERT_EQ(CSkwDet_PreviewQualityCheck(s, *page, Whole(300, 300), f.Out()), ENGINE_OK);
    EXPECT_EQ(f.blurry + f.over + f.under + f.illum, 0);
    s.do_blur_and_illumination_check = 1;
    // Moved in by 50, a 101-pixel page is 1 pixel wide.
    ASSERT_EQ(CSkwDet_PreviewQualityCheck(s, *page, Tetragon{10, 10, 111, 10, 10, 200, 111, 200}, f.Out()),
              ENGINE_OK);
    EXPECT_EQ(f.blurry, 0);
    // Loop steps and the divisor must be positive.
    for (int field = 0; field < 3; ++field) {
        PageDetectSettings bad = s;
        (field == 0 ? bad.Blur_Illum_Step_X : field == 1 ? bad.Blur_Illum_Step_Y : bad.Blur_Illum_Edge_Threshold) = 0;
        EXPECT_EQ(CSkwDet_PreviewQualityCheck(bad, *page, Whole(300, 300), f.Out()), ENGINE_BAD_ARGUMENT);
        CellQuality q;
        EXPECT_EQ(CSkwDet_MeasureCellQuality(bad, *page, *page, Whole(300, 300), &q), ENGINE_BAD_ARGUMENT);
    }
    ImageOwner bitonal = MakeImage(1, 1, 300, 300);
    EXPECT_EQ(CSkwDet_PreviewQualityCheck(s, *bitonal, Whole(300, 300), f.Out()), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(f.blurry + f.over + f.under, 0);
}

TEST_F(PreviewCheck, ASharpPageIsNotBlurryAndTheSamePageBlurredIs) {
    geomtest::ScratchDir dir;
    testsupport::SideScene scene;
    scene.paperNoise = 2.0;
    scene.seed = 11;
    testsupport::RenderedSide side = testsupport::RenderSide(scene);
    ASSERT_TRUE(testsupport::WriteSidePnm(dir / "sharp.pgm", side));
    int status = -1;
    const std::string log =
        geomtest::Run("/usr/bin/convert " + (dir / "sharp.pgm") + " -gaussian-blur 0x2 " + (dir / "blurred.pgm"), &status);
    ASSERT_EQ(status, 0) << log;
    auto sharpness = [&](const std::string& name) {
        const std::string out = geomtest::Run("pamsharpness " + (dir / name));
        const size_t eq = out.find('=');
        return eq == std::string::npos ? -1.0 : std::atof(out.c_str() + eq + 1);
    };
    EXPECT_GT(sharpness("sharp.pgm"), sharpness("blurred.pgm")) << "pamsharpness disagrees";

    const PageDetectSettings s = Defaults();
    for (const char* name : {"sharp.pgm", "blurred.pgm"}) {
        testsupport::Page page;
        ASSERT_TRUE(testsupport::ReadPnm(dir / name, &page));
        ImageOwner im = MakeImage(8, 1, page.width, page.height, scene.dpi, scene.dpi);
        for (int y = 0; y < page.height; ++y) std::copy(page.Row(y), page.Row(y) + page.width, im->rows[y]);
        Flags f;
        ASSERT_EQ(CSkwDet_PreviewQualityCheck(s, *im, side.truth, f.Out()), ENGINE_OK);
        const bool blurred = std::string(name) == "blurred.pgm";
        EXPECT_EQ(f.blurry, blurred ? 1 : 0) << name;
        EXPECT_EQ(f.over, 0) << name;
        // Blurring spreads each edge's differences over more samples, which
        // raises the cells' difference level; the sharp page stays below it.
        if (!blurred) {
            EXPECT_EQ(f.under, 0) << name;
        }
    }
}

}  // namespace
