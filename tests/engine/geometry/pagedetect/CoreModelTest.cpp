// The core edge-point page model on rendered sides against their truth:
// dark backgrounds at several resolutions and angles, noise, shadow and
// dust, a light textured background, a bluish one, a page cut by the image
// border; and its stages on their own: the least step, the background mode,
// the margin noise adaptation, the content test, the preserved corners, the
// two-inch and slope rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/pagedetect/CSkwDetCore.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"
#include "support/TestImage.h"
#include "LetterSheet.h"
#include "support/side_render.h"
#include "CorePageFixture.h"
#include "EdgeRecordFixture.h"
#include "PageDetectStore.h"

namespace {

using testsupport::MaxCornerDistance;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;
using pdtest::LetterSheet;

using pdtest::CoreRun;

class CoreModel : public pdtest::CorePageTest {
protected:
    // The crop confidence of the found page as the detection rates it.
    static int32_t CropConfidence(const CoreRun& run, const PageDetectSettings& s, int w, int h) {
        SkewGeometry g = run.geometry;
        CSkwDet_CropConfidence(run.page.page, PAGE_SIDES_ALL, &run.main, nullptr, s.offsets_left, s.offsets_top,
                               w - s.offsets_right - 1, h - s.offsets_bottom - 1, &g, s.lms_tube_width);
        return g.CropConfidence;
    }
};

struct Tolerance {
    double angle, corner;
};

// The fitted rectangle against the truth. Its sides lie up to two pixels
// outside the page (the reach of the scanners' window), well inside the
// tolerances.
void ExpectFound(const CoreRun& run, const RenderedSide& side, Tolerance tol, const std::string& what) {
    ASSERT_EQ(run.page.found, 1) << what;
    EXPECT_NEAR(run.geometry.Angle, side.angle, tol.angle) << what;
    EXPECT_LE(MaxCornerDistance(run.page.rect, side.truth), tol.corner) << what;
    EXPECT_GE(run.geometry.MaxIndex, 11) << what;
    EXPECT_EQ(run.main.chosenClass, run.geometry.MaxIndex) << what;
}

TEST_F(CoreModel, DarkBackgroundsAtResolutionsAndAngles) {
    struct Case {
        int dpi;
        double angle;
        int bits;
    } cases[] = {{150, 0.0, 24}, {200, 0.3, 24}, {300, 1.5, 24}, {200, -2.0, 8}, {150, 3.0, 24}, {300, -7.0, 24}};
    for (const Case& c : cases) {
        RenderedSide side = RenderSide(LetterSheet(c.dpi, c.angle, c.bits));
        const PageDetectSettings s = Settings(c.bits, c.dpi);
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        const std::string what = std::to_string(c.dpi) + " dpi, " + std::to_string(c.angle);
        ExpectFound(run, side, {0.05, 2.0}, what);
        EXPECT_GE(CropConfidence(run, s, side.width, side.height), 80) << what;
        if (HasFailure()) testsupport::KeepSideIfFailed("core_dark", side);
    }
}

TEST_F(CoreModel, NoiseShadowAndDust) {
    struct Case {
        int dpi;
        double angle;
        uint32_t shadows;
    } cases[] = {{200, 1.5, testsupport::SIDE_RIGHT | testsupport::SIDE_BOTTOM},
                 {300, -2.0, testsupport::SIDE_LEFT | testsupport::SIDE_TOP}};
    for (const Case& c : cases) {
        SideScene scene = LetterSheet(c.dpi, c.angle);
        scene.background = ColorBGR{70, 72, 74};
        scene.backgroundNoise = scene.paperNoise = 5;
        scene.shadowSides = c.shadows;
        scene.shadowWidth = 0.08 * c.dpi;
        scene.shadowDepth = 40;
        scene.dustCount = c.dpi * 2;
        RenderedSide side = RenderSide(scene);
        const PageDetectSettings s = Settings(24, c.dpi);
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        const std::string what = std::to_string(c.dpi) + " dpi, " + std::to_string(c.angle);
        ExpectFound(run, side, {0.1, 4.0}, what);
        EXPECT_GE(CropConfidence(run, s, side.width, side.height), 80) << what;
        if (HasFailure()) testsupport::KeepSideIfFailed("core_noise", side);
    }
}

TEST_F(CoreModel, LightTexturedAndBluishBackgrounds) {
    // A blue-gray background is sampled in the corners (within the
    // neutrality limit); a strong blue one is not, and is found with the
    // side models learnt locally, which take every colour.
    struct Case {
        const char* name;
        ColorBGR background;
        double texture;
        double angle;
        int local;
    } cases[] = {
        {"light textured", ColorBGR{196, 200, 204}, 18, 1.2, 0},
        {"blue-gray", ColorBGR{150, 130, 112}, 6, -2.5, 0},
        {"blue", ColorBGR{170, 110, 80}, 6, 0.8, 1},
    };
    for (const Case& c : cases) {
        SideScene scene = LetterSheet(200, c.angle);
        scene.background = c.background;
        scene.backgroundTexture = c.texture;
        scene.backgroundNoise = 3;
        scene.paper = ColorBGR{246, 247, 248};   // flat paper
        scene.paperNoise = 0;
        RenderedSide side = RenderSide(scene);
        PageDetectSettings s = Settings(24, 200);
        s.Local_Bkg_Search = c.local;
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        ExpectFound(run, side, {0.15, 5.0}, c.name);
        EXPECT_GE(CropConfidence(run, s, side.width, side.height), 80) << c.name;
        if (HasFailure()) testsupport::KeepSideIfFailed("core_light", side);
    }
}

TEST_F(CoreModel, ShadowRemovalMovesTheSidesToThePage) {
    // A page on a light background casting a shadow a tenth of an inch wide
    // along its right and bottom sides: the scanners stop at the shadow's
    // outer border; with shadow removal the sides come back to the page.
    SideScene scene = LetterSheet(200, 1.0);
    scene.background = ColorBGR{200, 204, 206};
    scene.backgroundNoise = 2;
    scene.paper = ColorBGR{246, 247, 248};
    scene.shadowSides = testsupport::SIDE_RIGHT | testsupport::SIDE_BOTTOM;
    scene.shadowWidth = 20;
    scene.shadowDepth = 90;
    RenderedSide side = RenderSide(scene);
    double error[2] = {0, 0};
    for (int remove : {0, 1}) {
        PageDetectSettings s = Settings(24, 200);
        s.Remove_Shadows = s.Remove_Shadows_Left = s.Remove_Shadows_Right = remove;
        s.Remove_Shadows_Top = s.Remove_Shadows_Bottom = remove;
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        ASSERT_EQ(run.page.found, 1) << remove;
        EXPECT_NEAR(run.geometry.Angle, side.angle, 0.1) << remove;
        error[remove] = MaxCornerDistance(run.page.page, side.truth);
    }
    EXPECT_GT(error[0], 10.0);
    EXPECT_LT(error[1], error[0] / 2);
    if (HasFailure()) testsupport::KeepSideIfFailed("core_shadow", side);
}

TEST_F(CoreModel, RectangularisationDetectionKeepsThePointsAndShadowSteps) {
    // With rectangularisation detection on, the points are kept in the
    // second record and given back to the main one; the page is still the
    // fitted rectangle (the non-rectangular pass only records the attempt).
    // With shadow removal on too, the side scanners move each scanned edge
    // across the shadow band.
    SideScene scene = LetterSheet(200, 1.0);
    scene.background = ColorBGR{200, 204, 206};
    scene.backgroundNoise = 2;
    scene.paper = ColorBGR{246, 247, 248};
    scene.shadowSides = testsupport::SIDE_RIGHT | testsupport::SIDE_BOTTOM;
    scene.shadowWidth = 20;
    scene.shadowDepth = 90;
    RenderedSide side = RenderSide(scene);
    double error[2] = {0, 0};
    for (int shadows : {0, 1}) {
        PageDetectSettings s = Settings(24, 200);
        s.do_rectangularization_detection = 1;
        s.Remove_Shadows = shadows;
        CoreRun run;
        ASSERT_EQ(EdgeFit_Alloc(16, 16, &run.second), 0);   // left from an earlier side: released
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        ASSERT_EQ(run.page.found, 1) << shadows;
        EXPECT_EQ(run.attempted, 1);
        EXPECT_EQ(run.detected, 0);
        EXPECT_EQ(run.second.leftCapacity, side.height);
        EXPECT_EQ(run.second.leftCount, run.main.leftCount);
        EXPECT_NEAR(run.geometry.Angle, side.angle, 0.1) << shadows;
        error[shadows] = MaxCornerDistance(run.page.rect, side.truth);
    }
    EXPECT_GT(error[0], 10.0);
    EXPECT_LT(error[1], error[0] / 2);
    if (HasFailure()) testsupport::KeepSideIfFailed("core_rect", side);
}

TEST_F(CoreModel, PageCutByTheImageBorder) {
    // The top-left corner leaves the image over the left border; the three
    // other corners and the angle are still found.
    SideScene scene = LetterSheet(200, -2.0);
    scene.centerX = scene.width / 2.0 - 0.5 * 200;
    RenderedSide side = RenderSide(scene);
    ASSERT_LT(side.truth.tlX, 0.0);
    ASSERT_GT(side.truth.blX, 20.0);
    const PageDetectSettings s = Settings(24, 200);
    CoreRun run;
    ASSERT_EQ(Fit(side.View(), s, &run), 0);
    ASSERT_EQ(run.page.found, 1);
    EXPECT_NEAR(run.geometry.Angle, side.angle, 0.1);
    const Tetragon& r = run.page.rect;
    const Tetragon& t = side.truth;
    EXPECT_LE(std::hypot(r.trX - t.trX, r.trY - t.trY), 4.0);
    EXPECT_LE(std::hypot(r.blX - t.blX, r.blY - t.blY), 4.0);
    EXPECT_LE(std::hypot(r.brX - t.brX, r.brY - t.brY), 4.0);
    if (HasFailure()) testsupport::KeepSideIfFailed("core_cut", side);
}

TEST_F(CoreModel, LocalSearchAndDoubleCheck) {
    // The same page found with the side models re-learnt along the scan, and
    // with the double check past a clip lying on the background.
    SideScene scene = LetterSheet(200, -1.0);
    RenderedSide side = RenderSide(scene);
    for (int y = 500; y < 1500; ++y)
        for (int x = 40; x < 46; ++x)
            for (int c = 0; c < 3; ++c) side.Row(y)[x * 3 + c] = 120;
    struct Case {
        int local, twice;
    } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const Case& c : cases) {
        PageDetectSettings s = Settings(24, 200);
        s.Local_Bkg_Search = c.local;
        s.double_bkg_check = c.twice;
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        const std::string what = "local " + std::to_string(c.local) + ", double " + std::to_string(c.twice);
        ExpectFound(run, side, {0.05, 2.0}, what);
    }
    if (HasFailure()) testsupport::KeepSideIfFailed("core_local", side);
}

TEST_F(CoreModel, LocalSearchFollowsADriftingBackground) {
    // Light falling off towards the corners: the corner model does not
    // describe the background along the middle of the sides, the models
    // learnt along the scan do.
    SideScene scene = LetterSheet(200, 0.6);
    scene.background = ColorBGR{190, 194, 198};
    scene.paper = ColorBGR{246, 247, 248};
    scene.falloff = 0.8;
    RenderedSide side = RenderSide(scene);
    double error[2] = {0, 0};
    int found[2] = {0, 0};
    for (int local : {0, 1}) {
        PageDetectSettings s = Settings(24, 200);
        s.Local_Bkg_Search = local;
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        found[local] = run.page.found;
        error[local] = run.page.found == 1 ? MaxCornerDistance(run.page.rect, side.truth) : 1e9;
        if (local == 1) ExpectFound(run, side, {0.1, 4.0}, "local search");
    }
    EXPECT_TRUE(found[0] == 0 || error[0] > error[1]) << error[0];
    if (HasFailure()) testsupport::KeepSideIfFailed("core_drift", side);
}

TEST_F(CoreModel, NoPageOnAnEmptyOrSmallSide) {
    // A background without a page, and a page under two inches wide.
    SideScene small = LetterSheet(100, 1.0);
    small.width = 400;
    small.height = 500;
    small.pageWidth = 190;
    small.pageHeight = 300;
    SideScene empty = small;
    empty.paper = empty.background;
    empty.content = false;
    for (const SideScene& scene : {small, empty}) {
        RenderedSide side = RenderSide(scene);
        const PageDetectSettings s = Settings(24, 100);
        CoreRun run;
        ASSERT_EQ(Fit(side.View(), s, &run), 0);
        EXPECT_EQ(run.page.found, 0);
        EXPECT_EQ(run.geometry.Angle, 0.0);
        EXPECT_EQ(run.geometry.MaxIndex, -1);
        EXPECT_EQ(run.geometry.Support, 0);
        EXPECT_EQ(run.main.chosenClass, -1);
    }
}

TEST_F(CoreModel, ProgressAndOutputsOfAFoundPage) {
    RenderedSide side = RenderSide(LetterSheet(150, 0.5));
    PageDetectSettings s = Settings(24, 150);
    struct Seen {
        int calls = 0, percent = -1;
    } seen;
    int32_t counter = 2;
    s.progress_callback = [](int32_t percent, void* data) {
        auto* p = static_cast<Seen*>(data);
        ++p->calls;
        p->percent = percent;
    };
    s.progress_user_data = &seen;
    s.progress_counter = &counter;
    s.ProgressCount = 1;
    s.ProgressMaxCount = 8;
    CoreRun run;
    ASSERT_EQ(Fit(side.View(), s, &run), 0);
    ASSERT_EQ(run.page.found, 1);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.percent, (3 + 1) * 100 / 8);
    // The crop record is the page record; the side curves run through the
    // page corners; the page box holds the fitted rectangle.
    EXPECT_EQ(run.crop.found, 1);
    EXPECT_EQ(run.crop.page.tlX, run.page.page.tlX);
    EXPECT_NEAR(run.curves[0].c_crop + run.curves[0].b * run.page.page.tlY, run.page.page.tlX, 1e-6);
    EXPECT_LE(MaxCornerDistance(run.page.page, run.page.rect), 4.0);
    EXPECT_EQ(run.detected, 0);
    // A maximum count of 0 counts the step but reports nothing.
    s.ProgressMaxCount = 0;
    CoreRun again;
    ASSERT_EQ(Fit(side.View(), s, &again), 0);
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(CoreModel, BadInputIsRefused) {
    ImageOwner bw = test_support::MakeImage(1, 1, 64, 64);
    const PageDetectSettings s = Settings(1, 200);
    CoreRun run;
    ASSERT_EQ(EdgeFit_Alloc(64, 64, &run.main), 0);
    EXPECT_EQ(CSkwDet_FitPageToEdges(*bw.get(), s, &run.bkg, run.levels, run.Outputs()), -9);
    ImageOwner gray = test_support::MakeImage(8, 1, 64, 64);
    CorePageOutputs missing = run.Outputs();
    missing.page = nullptr;
    EXPECT_EQ(CSkwDet_FitPageToEdges(*gray.get(), s, &run.bkg, run.levels, missing), -9);
}

// ---- Stages ---------------------------------------------------------------

TEST_F(CoreModel, LeastStepFollowsThePerimeter) {
    const PageDetectSettings s = Settings(24, 200);   // perimeters 3000 and 4500
    struct Case {
        int step, w, h, want;
    } cases[] = {{16, 1500, 1499, 4}, {16, 1500, 1500, 8}, {16, 2000, 2499, 8}, {16, 2000, 2500, 16},
                 {4, 1000, 1000, 1}, {2, 100, 100, 1}};
    for (const Case& c : cases) EXPECT_EQ(CSkwDet_CoreMinStep(c.step, c.w, c.h, s), c.want) << c.w + c.h;
}

TEST_F(CoreModel, BackgroundModeFromTheThreshold) {
    PageDetectSettings s = Settings(24, 200);
    struct Case {
        int useImage;
        uint8_t threshold, diffThreshold, green;
        int white;
    } cases[] = {
        {0, 129, 0, 0, 1},   {0, 127, 0, 255, 0},   {0, 128, 0, 128, 1}, {0, 128, 0, 127, 0},
        {1, 0, 129, 0, 1},   {1, 255, 128, 200, 1}, {1, 255, 128, 20, 0},
    };
    for (const Case& c : cases) {
        s.use_image = c.useImage;
        s.white_bkg_threshold = c.threshold;
        s.white_bkg_threshold_diff_image = c.diffThreshold;
        const uint8_t levels[3] = {0, c.green, 0};
        EXPECT_EQ(CSkwDet_CoreBkgMode(s, levels), c.white) << int(c.threshold) << " " << int(c.green);
    }
}

TEST_F(CoreModel, MarginNoiseAdaptsTheThresholds) {
    struct Case {
        int prorate, twice, choose;
        int median, spread;
        int wantTwice, wantBlack, wantWhite;
    } cases[] = {
        // No proration: only the double check may be dropped.
        {0, 1, 1, 30, 9, 0, 96, 60},
        {0, 1, 1, 30, 10, 1, 96, 60},
        {0, 1, 0, 30, 0, 1, 96, 60},
        // Proration (range 12 .. 64): the median capped at 21.
        {1, 0, 0, 30, 0, 0, 64, 64},   // 96 + 32, 60 + 16, both held at 64
        {1, 0, 0, 8, 0, 0, 64, 63},    // 96 + 6 -> 64; 60 + 3
        {1, 0, 0, 5, 0, 0, 64, 60},    // neutral: only the clamp
        {1, 0, 0, 2, 0, 0, 64, 57},    // 60 - 3
        {1, 1, 1, 20, 50, 1, 64, 60},  // double check kept: no change but the clamp
    };
    for (const Case& c : cases) {
        PageDetectSettings s = Settings(24, 200);
        s.prorate_error_sum_thr_bkg_variability = c.prorate;
        s.double_bkg_check = c.twice;
        s.choose_bkg_check = c.choose;
        ASSERT_EQ(s.double_bkg_check_variability_thr, 10);
        ASSERT_EQ(s.prorate_error_sum_thr_bkg_variability_min, 12);
        ASSERT_EQ(s.prorate_error_sum_thr_bkg_variability_max, 64);
        CSkwDet_AdaptToMarginNoise(c.median, c.spread, &s);
        EXPECT_EQ(s.double_bkg_check, c.wantTwice) << c.median << " " << c.spread;
        EXPECT_EQ(s.color_stats_error_sum_thr_black_bkg, c.wantBlack) << c.median;
        EXPECT_EQ(s.color_stats_error_sum_thr_white_bkg, c.wantWhite) << c.median;
    }
}

TEST_F(CoreModel, MarginNoiseOfARenderedSide) {
    // A flat background has no differences along its strips; a noisy one
    // has. With the proration on, the noisy side's tolerances rise and the
    // page is still found; with the double and choose checks on, the flat
    // side drops the double check (nothing to choose it for).
    SideScene scene = LetterSheet(150, 0.7);
    scene.backgroundNoise = 0;
    RenderedSide flat = RenderSide(scene);
    scene.backgroundNoise = 8;
    RenderedSide noisy = RenderSide(scene);
    int32_t median = -1, spread = -1;
    CSkwDet_MarginNoiseExtremes(flat.View(), 35, &median, &spread);
    EXPECT_EQ(median, 0);
    EXPECT_EQ(spread, 0);
    CSkwDet_MarginNoiseExtremes(noisy.View(), 35, &median, &spread);
    EXPECT_GT(median, 5);
    EXPECT_GT(spread, 0);

    PageDetectSettings s = Settings(24, 150);
    s.prorate_error_sum_thr_bkg_variability = 1;
    s.double_bkg_check = s.choose_bkg_check = 1;
    for (RenderedSide* side : {&flat, &noisy}) {
        CoreRun run;
        ASSERT_EQ(Fit(side->View(), s, &run), 0);
        // The flat side's tolerances are held at the proration's maximum of 64
        // (from 96 and 60): stricter windows, edges a little further out.
        if (side == &flat)
            ExpectFound(run, *side, {0.05, 3.0}, "flat");
        else
            ExpectFound(run, *side, {0.1, 4.0}, "noisy");
    }
}

TEST_F(CoreModel, ContentTestNeedsMoreThan55Percent) {
    // A rectangle over columns 0 .. 200: its samples lie on columns 10, 20 ...
    // 190. Page on columns below 115 covers 11 of the 19 sample columns
    // (58 %), below 105 only 10 (53 %).
    BkgCornerStats bkg{};
    CSkwDet_SetBitonalBkgStats(&bkg, 40);
    const Tetragon rect{0, 0, 200, 0, 0, 200, 200, 200};
    for (int pageEnd : {115, 105}) {
        ImageOwner img = test_support::MakeImage(24, 3, 202, 202);
        for (int y = 0; y < 202; ++y)
            for (int x = 0; x < 202; ++x)
                for (int c = 0; c < 3; ++c) img.get()->rows[y][x * 3 + c] = x < pageEnd ? 200 : 44;
        int32_t inside = 0, page = 0;
        const int32_t holds = CSkwDet_RectHoldsContent(*img.get(), rect, &bkg, &inside, &page);
        EXPECT_EQ(inside, 361);
        EXPECT_EQ(page, (pageEnd == 115 ? 11 : 10) * 19);
        EXPECT_EQ(holds, pageEnd == 115 ? 1 : 0);
    }
    // Samples outside the image do not count.
    ImageOwner img = test_support::MakeImage(24, 3, 100, 100);
    int32_t inside = 0;
    CSkwDet_RectHoldsContent(*img.get(), Tetragon{-100, -100, 100, -100, -100, 100, 100, 100}, &bkg, &inside, nullptr);
    EXPECT_EQ(inside, 81);   // 9 x 9 samples on columns and rows 10 .. 90
}

TEST_F(CoreModel, AcceptanceOfAFittedRectangle) {
    auto fit = [](double slope, double w, double h) {
        SideFit f{};
        f.total = 500;
        f.slope = slope;
        f.left = 10;
        f.right = 10 + w;
        f.top = 10;
        f.bottom = 10 + h;
        return f;
    };
    const double inch = 200, s2 = std::sqrt(2.0);
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(0.0, 2 * inch, 2 * inch), 200, 200), 1);
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(0.0, 2 * inch - 1, 5 * inch), 200, 200), 0);
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(0.0, 5 * inch, 2 * inch - 1), 200, 200), 0);
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(1.0, 3 * inch * s2, 3 * inch * s2), 200, 200), 1);   // 45 degrees
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(1.0001, 3 * inch * s2, 3 * inch * s2), 200, 200), 0);
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(-1.0, 3 * inch * s2, 3 * inch * s2), 200, 200), 1);
    EXPECT_EQ(CSkwDet_RectAcceptable(fit(0.5, 2.1 * inch, 3 * inch), 200, 200), 0);   // 1.88 inches turned
    SideFit noLeft = fit(0.0, 5 * inch, 5 * inch);
    noLeft.left = -EDGEFIT_SENTINEL;
    EXPECT_EQ(CSkwDet_RectAcceptable(noLeft, 200, 200), 0);
    SideFit noBottom = fit(0.0, 5 * inch, 5 * inch);
    noBottom.bottom = EDGEFIT_SENTINEL;
    EXPECT_EQ(CSkwDet_RectAcceptable(noBottom, 200, 200), 0);
}

TEST_F(CoreModel, EqualSupportKeepsTheLowerClass) {
    // Two clean rectangles of the same size: class 11 and class 12 points.
    // The class 11 fit rejects nothing, so class 12 fits the second one with
    // the same support, and the class 11 fit stays the best.
    const PageDetectSettings s = Settings(24, 200);
    pdtest::EdgeRecord rec(2000, 2000);
    ASSERT_TRUE(rec.ok());
    pdtest::SampleOptions first;
    first.step = 8;
    pdtest::SampleSides(pdtest::RotatedRect(800, 900, 1000, 1200, 0.5), first, rec.get());
    pdtest::EdgeRecord other(2000, 2000);
    pdtest::SampleOptions second = first;
    second.cls = 12;
    pdtest::SampleSides(pdtest::RotatedRect(1000, 1000, 1000, 1200, -1.0), second, other.get());
    auto append = [](EdgePoint* to, int32_t* n, const EdgePoint* from, int32_t m) {
        for (int32_t i = 0; i < m; ++i) to[(*n)++] = from[i];
    };
    append(rec->left, &rec->leftCount, other->left, other->leftCount);
    append(rec->right, &rec->rightCount, other->right, other->rightCount);
    append(rec->top, &rec->topCount, other->top, other->topCount);
    append(rec->bottom, &rec->bottomCount, other->bottom, other->bottomCount);
    SideFit best{};
    int32_t maxIndex = -1;
    ASSERT_EQ(CSkwDet_FitBestClass(s, rec.get(), &best, &maxIndex), 1);
    EXPECT_EQ(maxIndex, 11);
    EXPECT_NEAR(std::atan(best.slope) * ENGINE_DEGREES_PER_RADIAN, 0.5, 0.01);
    // The same support from class 12 alone.
    SideFit twelve{};
    EXPECT_GT(EdgeFit_FitSides(s.min_page_rect_support, 12, rec.get(), &twelve), s.page_rect_conf);
    EXPECT_EQ(twelve.total, best.total);
}

TEST_F(CoreModel, PreservedCornersAddBorderCrossings) {
    pdtest::EdgeRecord rec(1000, 800);
    ASSERT_TRUE(rec.ok());
    // Inside corners add themselves.
    rec->extraCount = 0;
    CSkwDet_AddPreservedCorners(Tetragon{10, 10, 900, 20, 5, 700, 890, 710}, 1000, 800, rec.get());
    ASSERT_EQ(rec->extraCount, 4);
    EXPECT_EQ(rec->extra[0].x, 10);
    EXPECT_EQ(rec->extra[3].y, 710);
    // The top-left corner beyond the left border: its top side crosses
    // column 0 at y 15, its left side at y 250 (both kept); the bottom-right
    // corner below the bottom: its sides cross row 799 at x 960 (kept) and
    // at x 1100 (outside the image, skipped).
    rec->extraCount = 0;
    const Tetragon t{-100, 10, 900, 60, 100, 510, 1200, 1100};
    CSkwDet_AddPreservedCorners(t, 1000, 800, rec.get());
    // TL: its top side crosses column 0 at y 15, its left side at y 260; TR
    // and BL add themselves; BR lies right of the image: its bottom side
    // crosses column 999 below the image (skipped), its right side at y 403.2.
    ASSERT_EQ(rec->extraCount, 5);
    EXPECT_EQ(rec->extra[0].x, 0.0);
    EXPECT_NEAR(rec->extra[0].y, 15.0, 1e-9);
    EXPECT_EQ(rec->extra[1].x, 0.0);
    EXPECT_NEAR(rec->extra[1].y, 260.0, 1e-9);
    EXPECT_EQ(rec->extra[2].x, 900);
    EXPECT_EQ(rec->extra[3].x, 100);
    EXPECT_EQ(rec->extra[4].x, 999.0);
    EXPECT_NEAR(rec->extra[4].y, 403.2, 1e-9);
    // A corner below the image crosses the bottom row on both its sides.
    rec->extraCount = 0;
    CSkwDet_AddPreservedCorners(Tetragon{10, 10, 900, 10, 10, 700, 950, 900}, 1000, 800, rec.get());
    ASSERT_EQ(rec->extraCount, 5);
    EXPECT_EQ(rec->extra[3].y, 799.0);
    EXPECT_NEAR(rec->extra[3].x, 950 - 940 * 101.0 / 200, 1e-9);
    EXPECT_EQ(rec->extra[4].y, 799.0);
    EXPECT_NEAR(rec->extra[4].x, 950 - 50 * 101.0 / 890, 1e-9);
    // A side parallel to the border yields the corner's own coordinate.
    rec->extraCount = 0;
    CSkwDet_AddPreservedCorners(Tetragon{-50, 100, 500, 100, -50, 600, 500, 600}, 1000, 800, rec.get());
    ASSERT_EQ(rec->extraCount, 6);   // two for each corner beyond the left border
    EXPECT_EQ(rec->extra[1].x, 0.0);
    EXPECT_EQ(rec->extra[1].y, 100.0);
    EXPECT_EQ(rec->extra[4].x, 0.0);
    EXPECT_EQ(rec->extra[4].y, 600.0);
}

}  // namespace
