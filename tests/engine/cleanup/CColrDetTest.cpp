// Colour detection: settings and their aggressiveness, the enable test, the
// save, the content decision, and rendered pages: black text (also through a
// JPEG with subsampled chroma), a coloured streak, a red stamp, a large
// colour area and a colour paper.
#include <gtest/gtest.h>

#include <cmath>

#include "CleanupTestUtil.h"
#include "engine/cleanup/CColrDet.h"
#include "engine/core/modules/Wrappers.h"

namespace {

using namespace cleanuptest;

// Settings are written to this store and results are read back from it, while CColrDet_Enable and
// CColrDet_ProcessProc are called with ATTR_STORE_PAGE.
constexpr int32_t kData = ATTR_STORE_FRONT_DATA;

// Reads whatever the store holds at the moment of the call, so keys must be set first. The status
// is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
ColorDetectSettings Load(int32_t jpeg = 0) {
    ColorDetectSettings s{};
    EXPECT_EQ(CColrDet_LoadSettings(kData, &s, jpeg), 0);
    return s;
}

// 128 is the neutral position. Above it the thresholds fall, by 5.5 and 15 over the 127 steps to
// 255; below it they rise by 13.5 / 127 and 45 / 127 a step, so position 0, 128 steps down, gives
// about 20.21 and 70.35.
TEST(ColorDetectSettings, AggressivenessMovesBothThresholds) {
    struct Case { int small, content; double ts, tl; };
    const Case cases[] = {
        {128, 128, 6.6, 25.0},
        {255, 255, 1.1, 10.0},
        {0, 0, 6.6 + 13.5 * 128 / 127, 25.0 + 45.0 * 128 / 127},
    };
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "ColorDetect.SmallObjAggressiveness", c.small);
        SetInt(kData, "ColorDetect.ContentAggressiveness", c.content);
        const ColorDetectSettings s = Load();
        EXPECT_NEAR(s.smallColorThreshold, c.ts, 1e-9) << c.small;
        EXPECT_NEAR(s.largeColorThreshold, c.tl, 1e-9) << c.content;
    }
    // Thresholds never fall below 1.
    FreshStore();
    // From a base of 2.0 full aggressiveness would carry the small threshold below 1, so the exact
    // result 1.0 shows the floor at work.
    SetDouble(kData, "CColrDet.Small_Color_Threshold.Double", 2.0);
    SetInt(kData, "ColorDetect.SmallObjAggressiveness", 255);
    EXPECT_EQ(Load().smallColorThreshold, 1.0);
}

TEST(ColorDetectSettings, JpegKeysAndClusterLimit) {
    FreshStore();
    EXPECT_EQ(Load().darkThreshold, 64);
    EXPECT_EQ(Load(1).darkThreshold, 80);
    // The jpeg argument stays 0 here, so the format is known from the store alone, and the radius
    // set under the Jpeg key must still arrive in fringeRadius.
    SetInt(kData, "CColrDet.JpegImageFormat", 1);
    SetInt(kData, "CColrDet.Jpeg_Rad.Int", 9);
    EXPECT_EQ(Load().fringeRadius, 9);
    struct Case { int given, kept; };
    // The cluster limit is kept within 3 to 255: 128 passes, 999 comes back as 255, and both 2 and
    // -5 come back as 3.
    for (const Case c : {Case{128, 128}, Case{999, 255}, Case{2, 3}, Case{-5, 3}}) {
        SetInt(kData, "CColrDet.Max_Color_Clusters.Int", c.given);
        EXPECT_EQ(Load().maxClusters, c.kept) << c.given;
    }
}

TEST(ColorDetectEnable, ColourInputRunsGrayInputChoosesBitonal) {
    struct Case { int on, input, output, analyse, choice, capable, complete, enabled, format; };
    // Colour input (1) runs the detection unless it is switched off, unless output 3 comes
    // together with colour analysis, or unless bitonal switching is both capable and complete.
    // Capable alone does not stop it. Gray input (2) never runs it in these cases.
    const Case cases[] = {
        {0, 1, 1, 0, 1, 0, 0, 0, 1},   {1, 1, 1, 0, 1, 0, 0, 1, 1},   {1, 1, 3, 1, 1, 0, 0, 0, 3},
        {1, 1, 3, 0, 1, 0, 0, 1, 3},   {1, 1, 1, 0, 1, 1, 1, 0, 1},   {1, 1, 1, 0, 1, 1, 0, 1, 1},
        {1, 2, 1, 0, 1, 0, 0, 0, 3},   {1, 2, 1, 0, 2, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "ColorDetect.Enable", c.on);
        SetInt(kData, "input_image_color_format", c.input);
        SetInt(kData, "output_image_color_format", c.output);
        SetInt(kData, "ZMT.Analyze.Color.Enable", c.analyse);
        SetInt(kData, "ColorDetect.ColorSelection.Choice", c.choice);
        SetInt(kData, "QvtScsi.Color.Bitonal.Switching.Capable", c.capable);
        SetInt(kData, "QvtScsi.Color.Bitonal.Switching.Complete", c.complete);
        // Both start at values no case expects, so a result that is not written fails the
        // comparison.
        int32_t enabled = -1, format = 0;
        ASSERT_EQ(CColrDet_Enable(ATTR_STORE_PAGE, &enabled), 0);
        EXPECT_EQ(enabled, c.enabled) << c.on << c.input << c.output << c.analyse << c.choice;
        // The enable test can rewrite the output format, so it is read back too. Gray input with
        // output 1 ends as 3 under choice 1 but stays 1 under choice 2; the colour input cases
        // keep the format they were given.
        Attr_GetInt(kData, "output_image_color_format", ATTR_PROPERTY, &format);
        EXPECT_EQ(format, c.format) << c.input << c.choice;
    }
}

TEST(ColorDetectSave, ChoiceAndContentSetTheOutputFormat) {
    struct Case { int choice, content, format, bColor; };
    // bColor follows the content alone: 1 for content 3 and 0 for content 1. The format also
    // depends on the choice: under choice 1 colour content gives 1 and content 1 gives 3, while
    // choice 2 gives 1 and choice 0 gives 3 whatever bColor says.
    const Case cases[] = {{1, 3, 1, 1}, {1, 1, 3, 0}, {2, 1, 1, 0}, {0, 3, 3, 1}};
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "ColorDetect.ColorSelection.Choice", c.choice);
        // The initialiser goes by position, so a reordered struct would silently shift the values:
        // the third is the content, the fourth the score, and the fifth, 70, is read back below as
        // ConfidenceContent.
        ColorDetectResults r{1, 0, c.content, 12.5, 70, 90};
        ASSERT_EQ(CColrDet_SaveResults(kData, &r), 0);
        int32_t format = 0, bColor = -1, conf = 0;
        double score = 0;
        Attr_GetInt(kData, "output_image_color_format", ATTR_PROPERTY, &format);
        Attr_GetInt(kData, "ColorDetect.bColor", ATTR_PROPERTY, &bColor);
        Attr_GetInt(kData, "ColorDetect.ConfidenceContent", ATTR_PROPERTY, &conf);
        Attr_GetDouble(kData, "CColrDet.Score.Double", ATTR_PROPERTY, &score);
        EXPECT_EQ(format, c.format) << c.choice << c.content;
        EXPECT_EQ(bColor, c.bColor);
        EXPECT_EQ(conf, 70);
        EXPECT_EQ(score, 12.5);
    }
}

// Confidence is the distance from the deciding threshold in percent of it, cut to a whole number
// and capped at 100. With the defaults 6.6 and 25: 13.2 without small objects gives (25 - 13.2) /
// 25 = 47, 30 gives 5 / 25 = 20, and 4.4 against 6.6 gives 33. With small objects on, 50 still
// yields content 6, not 5.
TEST(ColorDetectDecision, ScoreAgainstTheSmallAndLargeThresholds) {
    struct Case { int small, drop, colorBg; double score; int content, confidence; };
    const Case cases[] = {
        {1, 0, 1, 0.0, 3, 100},      {1, 1, 1, 0.0, 1, 100},   {1, 0, 0, 9999.0, 4, 100},
        {1, 0, 0, 13.2, 6, 100},     {0, 0, 0, 13.2, 1, 47},   {1, 0, 0, 50.0, 6, 100},
        {0, 0, 0, 30.0, 5, 20},      {1, 0, 0, 4.4, 1, 33},    {0, 0, 0, 0.0, 1, 100},
    };
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "ColorDetect.SmallObjEnable", c.small);
        SetInt(kData, "ColorDetect.DropBGColorForBitonalFG", c.drop);
        const ColorDetectSettings s = Load();
        // A colour background settles the content as 3 even at score 0, unless the drop setting is
        // on, which turns the same input into content 1.
        ColorDetectResults r{1, c.colorBg, 0, c.score, 0, 0};
        CColrDet_Decide(s, &r);
        EXPECT_EQ(r.content, c.content) << c.score;
        EXPECT_EQ(r.contentConfidence, c.confidence) << c.score;
    }
}

TEST(ColorDetect, GrayImageIsNoColourAndBadGeometryIsRefused) {
    FreshStore();
    const ColorDetectSettings s = Load();
    ImageOwner gray = MakeImage(8, 1, 120, 90);
    ColorDetectResults r{};
    ASSERT_EQ(CColrDet_DetectColor(*gray, WholeImage(*gray), &s, &r), 0);
    EXPECT_EQ(r.content, 1);
    EXPECT_EQ(r.contentConfidence, 100);
    EXPECT_EQ(r.score, 0.0);
    struct Case { int width, xDpi, stride, code; };
    // The first case has no horizontal resolution and gets -3. The second claims 200 bytes a row
    // where 120 pixels of three bytes need 360, and gets -5. A stride of -1 means the image keeps
    // its own.
    for (const Case c : {Case{120, 0, -1, -3}, Case{120, 300, 200, -5}}) {
        ImageOwner im = MakeImage(24, 3, c.width, 90, c.xDpi, 300);
        const int32_t stride = im->stride;
        if (c.stride > 0) im->stride = c.stride;
        EXPECT_EQ(CColrDet_DetectColor(*im, WholeImage(*im), &s, &r), c.code);
        // The real stride goes back before the owner releases the image, so the release sees the
        // geometry it was made with.
        im->stride = stride;
    }
}

// A 300 dpi letter-like page: white paper with black text.
ImageOwner TextPage(int width = 1200, int height = 1500) {
    ImageOwner page = MakeImage(24, 3, width, height);
    // The paper is slightly off neutral, blue being 2 below red and green, so these pages also
    // check that a faint tint is not taken for a colour background.
    FillPaper(*page, Rgb{250, 250, 248}, 2, 2, 7);
    DrawText(*page, 120, 24, 60, Rgb{15, 15, 15}, 3);
    return page;
}

// Clears the store before loading, so the page is judged with the default settings. A test that
// needs its own keys must call CColrDet_DetectColor itself, since keys set before this helper
// would be lost.
ColorDetectResults Detect(const EngineImage& page) {
    FreshStore();
    const ColorDetectSettings s = Load();
    ColorDetectResults r{};
    EXPECT_EQ(CColrDet_DetectColor(page, WholeImage(page), &s, &r), 0);
    return r;
}

TEST(ColorDetectPages, TextAndStreakAreNoColourStampIsSmallLargeAreaDecidesAtOnce) {
    ImageOwner text = TextPage();
    ColorDetectResults r = Detect(*text);
    EXPECT_EQ(r.content, 1) << r.score;
    EXPECT_EQ(r.foundBackground, 1);
    EXPECT_EQ(r.colorBackground, 0);

    ImageOwner streak = TextPage();
    // A strongly coloured line down the full height, at most two pixels wide, must leave the
    // content at 1.
    FillRect(*streak, 700, 0, 701, 1500, Rgb{40, 200, 60});
    r = Detect(*streak);
    EXPECT_EQ(r.content, 1) << r.score;

    // A stamp of a quarter inch on an A4 page.
    ImageOwner stamp = TextPage(2480, 3508);
    // Draws a ring between radius 30 and 38: about 76 pixels across, which is a quarter inch at
    // 300 dpi.
    for (int y = 1100; y < 1300; ++y)
        for (int x = 800; x < 1000; ++x) {
            const double d = std::hypot(x - 900.0, y - 1200.0);
            if (d > 30 && d < 38) Put(*stamp, x, y, Rgb{200, 30, 40});
        }
    FillRect(*stamp, 880, 1196, 920, 1204, Rgb{200, 30, 40});
    r = Detect(*stamp);
    EXPECT_EQ(r.content, 6) << r.score;
    // The score must fall between the default small and large thresholds. In that range the small
    // object setting alone decides: without it the same score would give content 1.
    EXPECT_GT(r.score, 6.6);
    EXPECT_LT(r.score, 25.0);

    ImageOwner large = TextPage();
    FillRect(*large, 150, 150, 1050, 600, Rgb{40, 90, 200});   // about 22 % of the page
    r = Detect(*large);
    EXPECT_EQ(r.content, 4);
    // 9999 is the fixed score of a large colour area, which the decision turns into content 4 with
    // confidence 100, far above any threshold.
    EXPECT_EQ(r.score, 9999.0);
}

TEST(ColorDetectPages, ColourPaperIsAColourBackground) {
    ImageOwner page = MakeImage(24, 3, 1000, 1200);
    FillPaper(*page, Rgb{150, 200, 250}, 2, 2, 5);
    DrawText(*page, 100, 24, 60, Rgb{15, 15, 15}, 8);
    const ColorDetectResults r = Detect(*page);
    EXPECT_EQ(r.foundBackground, 1);
    EXPECT_EQ(r.colorBackground, 1);
    // A colour background leads to content 3 with full confidence, although the text itself is
    // black.
    EXPECT_EQ(r.content, 3);
    EXPECT_EQ(r.contentConfidence, 100);
}

// Black text saved as a JPEG of quality 50 with 2 x 2 chroma subsampling:
// the colour fringes around the strokes are no colour.
TEST(ColorDetectPages, JpegFringesAroundBlackTextAreNoColour) {
    geomtest::ScratchDir dir;
    ImageOwner text = TextPage();
    geomtest::WritePnm(*text, dir / "text.ppm");
    // The division binds tighter than the plus, so each path is joined before it is added to the
    // command. The run needs ImageMagick at this path.
    geomtest::MustRun("/usr/bin/convert " + dir / "text.ppm" + " -quality 50 -sampling-factor 2x2 " +
                      dir / "text.jpg");
    geomtest::MustRun("/usr/bin/convert " + dir / "text.jpg" + " " + dir / "back.ppm");
    ImageOwner back = geomtest::ReadPnm(dir / "back.ppm");
    ASSERT_FALSE(back.empty());
    // Detect loads the settings with jpeg 0, so the fringes must be ignored even when nobody tells
    // the detector that the page was a JPEG.
    const ColorDetectResults r = Detect(*back);
    EXPECT_EQ(r.content, 1) << r.score;
}

// Settings and pages that leave nothing to divide by: no area normaliser, a
// page narrower than a score block, a resolution below 20 dpi, a margin that
// leaves no pixel to count. Each is a page without colour.
TEST(ColorDetectPages, NothingToScoreIsNoColour) {
    struct Case { const char* key; int value; int width, dpi, content; };
    const Case cases[] = {
        {"CColrDet.max_area_thr.Int", 0, 600, 300, 1},
        {"CColrDet.Max_Color_Clusters.Int", -5, 600, 300, 1},   // room for the paper only
        {"CColrDet.Step_Inside.Int", 0, 20, 300, 1},
        {"CColrDet.Step_Inside.Int", 75, 600, 15, 6},          // one-pixel blocks still score
        {"CColrDet.Step_Inside.Int", 5000, 600, 300, 1},
    };
    for (const Case& c : cases) {
        // The key is set after the store is cleared and before the settings are loaded; Detect
        // would clear it again.
        FreshStore();
        SetInt(kData, c.key, c.value);
        const ColorDetectSettings s = Load();
        ImageOwner page = MakeImage(24, 3, c.width, 400, c.dpi, c.dpi);
        FillPaper(*page, Rgb{250, 250, 250}, 1, 1, 2);
        FillRect(*page, 0, 0, c.width, 40, Rgb{30, 60, 220});   // a tenth of the page in colour
        ColorDetectResults r{};
        ASSERT_EQ(CColrDet_DetectColor(*page, WholeImage(*page), &s, &r), 0) << c.key << " " << c.value;
        // A division by zero would show here as infinity or NaN, which a comparison of the content
        // code alone could miss.
        EXPECT_TRUE(std::isfinite(r.score)) << c.key;
        EXPECT_EQ(r.content, c.content) << c.key << " " << c.value;
    }
    // A colour page with no pixel inside the margin: no background, no colour.
    FreshStore();
    // A margin of 5000 leaves nothing of a 600 x 400 page, so even a page filled with blue reports
    // no background and not the colour background of content 3.
    SetInt(kData, "CColrDet.Step_Inside.Int", 5000);
    const ColorDetectSettings s = Load();
    ImageOwner page = MakeImage(24, 3, 600, 400);
    FillRect(*page, 0, 0, 600, 400, Rgb{30, 60, 220});
    ColorDetectResults r{};
    ASSERT_EQ(CColrDet_DetectColor(*page, WholeImage(*page), &s, &r), 0);
    EXPECT_EQ(r.content, 1);
    EXPECT_EQ(r.foundBackground, 0);
    EXPECT_EQ(r.score, 0.0);
}

TEST(ColorDetectWrapper, ColourCodesAreStoredAsThreeAndTheOutputBecomesColour) {
    ImageOwner large = TextPage(600, 800);
    // 400 x 300 of 600 x 800 pixels is a quarter of the page, more than the share that gave
    // content 4 above. The wrapper must store 3 instead, so readers of the attribute see a single
    // colour code.
    FillRect(*large, 100, 100, 500, 400, Rgb{40, 90, 200});
    geomtest::StoreSide(1, *large);
    SetInt(kData, "ColorDetect.Enable", 1);
    SetInt(kData, "input_image_color_format", 1);
    SetInt(kData, "output_image_color_format", 1);
    ASSERT_EQ(CColrDet_ProcessProc(ATTR_STORE_PAGE), 0);
    int32_t content = 0, format = 0, done = 0;
    Attr_GetInt(kData, "CColrDet.ColorContent.Int", ATTR_PROPERTY, &content);
    Attr_GetInt(kData, "output_image_color_format", ATTR_PROPERTY, &format);
    Attr_GetInt(kData, "CColrDet.Processing_Done.Bool", ATTR_PROPERTY, &done);
    EXPECT_EQ(content, 3);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(done, 1);
    // Empties the attribute store so that the page and the keys do not reach the next test.
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
