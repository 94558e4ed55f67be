// Edge scanning on 1-bit work images: skew angle and rectangle against the
// renderer's truth, a streak that changes nothing, streaks found on renders
// at their true columns and masked as the driver does, an empty image, the
// sampling step, and the point rules (narrow rows, border classes, the walk
// out to the border) on small hand-made edge arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "engine/geometry/pagedetect/CSkwDetStreaks.h"
#include "support/TestImage.h"
#include "support/side_render.h"
#include "PageDetectStore.h"

namespace {

using testsupport::MaxCornerDistance;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

class EdgeScan : public PageDetectStore {
protected:
    void SetUp() override {
        PageDetectStore::SetUp();
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
        ASSERT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, 1, 1, &settings, nullptr), 0);
    }
    void TearDown() override {
        EdgeFit_Free(&rec);
        PageDetectStore::TearDown();
    }
    // Scans image; the record is made for its size.
    EngineStatus Scan(EngineImage image, uint8_t bkg) {
        EdgeFit_Free(&rec);
        EXPECT_EQ(EdgeFit_Alloc(image.width, image.height, &rec), 0);
        geometry = SkewGeometry{};
        corners = PageCorners{};
        return CSkwDet_ScanEdges(image, settings, bkg, &geometry, &corners, &rec);
    }
    PageDetectSettings settings{};
    EdgeFitRecord rec{};
    SkewGeometry geometry{};
    PageCorners corners{};
};

SideScene BitonalPage(int dpi, double angle) {
    SideScene s;
    s.bits = 1;
    s.dpi = dpi;
    s.width = static_cast<int>(9.0 * dpi);    // a letter page with a margin
    s.height = static_cast<int>(12.0 * dpi);
    s.pageWidth = 8.0 * dpi;
    s.pageHeight = 10.5 * dpi;
    s.angle = angle;
    s.background = ColorBGR{30, 30, 30};
    s.paper = ColorBGR{240, 240, 240};
    return s;
}

TEST_F(EdgeScan, AngleAndRectangleMatchTheTruth) {
    struct Case {
        int dpi;
        double angle;
        double noise;
        int dust;
        double angleTol, cornerTol;
    } cases[] = {
        {150, 0.0, 0, 0, 0.05, 2},   {200, 0.3, 0, 0, 0.05, 2},  {300, 1.5, 0, 0, 0.05, 2},
        {200, -2.0, 0, 0, 0.05, 2},  {150, 3.0, 0, 0, 0.05, 2},  {300, -7.0, 0, 0, 0.05, 2},
        {200, 1.5, 12, 200, 0.1, 4}, {300, -2.0, 12, 400, 0.1, 4},
    };
    for (const Case& c : cases) {
        SideScene scene = BitonalPage(c.dpi, c.angle);
        scene.backgroundNoise = scene.paperNoise = c.noise;
        scene.dustCount = c.dust;
        RenderedSide side = RenderSide(scene);
        ASSERT_EQ(Scan(side.View(), 0), 0);
        const std::string what = std::to_string(c.dpi) + " dpi, " + std::to_string(c.angle);
        ASSERT_EQ(corners.found, 1) << what;
        EXPECT_NEAR(geometry.Angle, side.angle, c.angleTol) << what;
        EXPECT_LE(MaxCornerDistance(corners.rect, side.truth), c.cornerTol) << what;
        EXPECT_GE(geometry.MaxIndex, 11) << what;
        EXPECT_GE(geometry.Support, settings.min_num_lms_edges) << what;
        if (HasFailure()) testsupport::KeepSideIfFailed("edge_scan", side);
    }
}

TEST_F(EdgeScan, AStreakChangesNothing) {
    SideScene scene = BitonalPage(200, 1.5);
    RenderedSide clean = RenderSide(scene);
    ASSERT_EQ(Scan(clean.View(), 0), 0);
    const double angle = geometry.Angle;
    const Tetragon rect = corners.rect;

    for (int width : {1, 2}) {
        scene.streakColumn = 40;   // through the background left of the page
        scene.streakWidth = width;
        RenderedSide streaked = RenderSide(scene);
        EdgeFit_Free(&rec);
        ASSERT_EQ(EdgeFit_Alloc(streaked.width, streaked.height, &rec), 0);
        for (int x = 40; x < 40 + width; ++x) rec.columnA[x] = rec.columnB[x] = rec.columnC[x] = 1;
        geometry = SkewGeometry{};
        corners = PageCorners{};
        ASSERT_EQ(CSkwDet_ScanEdges(streaked.View(), settings, 0, &geometry, &corners, &rec), 0);
        EXPECT_NEAR(geometry.Angle, angle, 1e-9) << width;
        EXPECT_LE(MaxCornerDistance(corners.rect, rect), 1e-6) << width;
    }
}

TEST_F(EdgeScan, StreaksAreFoundAtTheirColumnsAndMasked) {
    struct Case {
        const char* what;
        double angle, noise;
        int dust;
        int column, width;
        ColorBGR colour;
        std::vector<int> wantColumns;
        int wantKind;
    } cases[] = {
        {"clean page", 1.5, 0, 0, -1, 1, {255, 255, 255}, {}, 0},
        {"noisy, dusty page", -2.0, 12, 300, -1, 1, {255, 255, 255}, {}, 0},
        {"light line over the background", 1.5, 0, 0, 40, 1, {255, 255, 255}, {40}, STREAK_LIGHT},
        {"light line, noise and dust", -2.0, 12, 300, 1760, 1, {255, 255, 255}, {1760}, STREAK_LIGHT},
        {"dark line through the page", 0.3, 0, 0, 700, 1, {0, 0, 0}, {700}, STREAK_DARK_WIDE},
        {"two-pixel dark line", 3.0, 0, 0, 900, 2, {0, 0, 0}, {900, 901}, STREAK_DARK_WIDE},
    };
    for (const Case& c : cases) {
        SideScene scene = BitonalPage(200, c.angle);
        scene.backgroundNoise = scene.paperNoise = c.noise;
        scene.dustCount = c.dust;
        SideScene streaked = scene;
        streaked.streakColumn = c.column;
        streaked.streakWidth = c.width;
        streaked.streak = c.colour;
        RenderedSide side = RenderSide(streaked);

        std::vector<StreakEntry> list(100);
        int32_t count = 0;
        ASSERT_EQ(CSkwDet_FindStreaksBitonal(side.View(), STREAK_SEARCH_ALL,
                                             settings.perc_packed_height_for_streak, 100,
                                             list.data(), &count),
                  0)
            << c.what;
        std::vector<int> columns;
        for (int i = 0; i < count; ++i) {
            columns.push_back(list[i].column);
            EXPECT_EQ(list[i].kind, c.wantKind) << c.what;
        }
        EXPECT_EQ(columns, c.wantColumns) << c.what;
        if (HasFailure()) testsupport::KeepSideIfFailed("bitonal_streak", side);
        if (c.wantKind != STREAK_LIGHT || columns.empty()) continue;

        // On a dark background the light streaks are masked (with a column
        // on each side) and the page comes out as without the streak.
        RenderedSide clean = RenderSide(scene);
        ASSERT_EQ(Scan(clean.View(), 0), 0);
        const double angle = geometry.Angle;
        const Tetragon rect = corners.rect;
        EdgeFit_Free(&rec);
        ASSERT_EQ(EdgeFit_Alloc(side.width, side.height, &rec), 0);
        for (int i = 0; i < count; ++i)
            for (int x = list[i].column - 1; x <= list[i].column + 1; ++x)
                rec.columnA[x] = rec.columnB[x] = rec.columnC[x] = 1;
        geometry = SkewGeometry{};
        corners = PageCorners{};
        ASSERT_EQ(CSkwDet_ScanEdges(side.View(), settings, 0, &geometry, &corners, &rec), 0);
        EXPECT_NEAR(geometry.Angle, angle, 1e-9) << c.what;
        EXPECT_LE(MaxCornerDistance(corners.rect, rect), 1e-6) << c.what;
    }
}

TEST_F(EdgeScan, SupportBelowTheLeastIsRejected) {
    // The least support at the fit's own support accepts it; one more (as
    // 75 rejects a support of 74) rejects it with the whole-image values.
    RenderedSide side = RenderSide(BitonalPage(150, 1.0));
    ASSERT_EQ(Scan(side.View(), 0), 0);
    ASSERT_EQ(corners.found, 1);
    const int32_t support = geometry.Support;
    settings.min_num_lms_edges = support;
    ASSERT_EQ(Scan(side.View(), 0), 0);
    EXPECT_EQ(corners.found, 1);
    settings.min_num_lms_edges = support + 1;
    ASSERT_EQ(Scan(side.View(), 0), 0);
    EXPECT_EQ(corners.found, 0);
    EXPECT_EQ(geometry.MaxIndex, -1);
    EXPECT_EQ(geometry.Support, 0);
    EXPECT_EQ(geometry.Angle, 0.0);
    EXPECT_EQ(rec.chosenClass, -1);
}

TEST_F(EdgeScan, EmptyImageFindsNothing) {
    ImageOwner img = test_support::MakeImage(1, 1, 800, 600);   // all 0: the dark background
    ASSERT_EQ(Scan(*img.get(), 0), 0);
    EXPECT_EQ(corners.found, 0);
    EXPECT_EQ(geometry.Angle, 0.0);
    EXPECT_EQ(geometry.MaxIndex, -1);
    EXPECT_EQ(geometry.Support, 0);
    EXPECT_EQ(geometry.Confidence, 0);
    EXPECT_EQ(rec.chosenClass, -1);
    EXPECT_EQ(rec.leftCount + rec.rightCount + rec.topCount + rec.bottomCount, 0);
    EXPECT_EQ(rec.leftExtent, 0);
    EXPECT_EQ(rec.rightExtent, 0);
}

TEST_F(EdgeScan, SamplingStepFollowsThePerimeter) {
    struct Case {
        int w, h, step;
    } cases[] = {{1500, 1499, 4}, {2000, 2499, 8}, {2000, 2500, 16}};
    for (const Case& c : cases) {
        ImageOwner img = test_support::MakeImage(1, 1, c.w, c.h);
        ASSERT_EQ(Scan(*img.get(), 0), 0);
        EXPECT_EQ(rec.xStep, c.step) << c.w + c.h;
        EXPECT_EQ(rec.yStep, c.step) << c.w + c.h;
    }
}

TEST_F(EdgeScan, BadInputIsRefused) {
    ImageOwner gray = test_support::MakeImage(8, 1, 64, 64);
    EXPECT_EQ(Scan(*gray.get(), 0), -9);
    ImageOwner bw = test_support::MakeImage(1, 1, 64, 64);
    EXPECT_EQ(CSkwDet_ScanEdges(*bw.get(), settings, 0, nullptr, &corners, &rec), -9);
}

TEST_F(EdgeScan, RunTablesFindRunsInTheWindow) {
    // Run length 3 on both backgrounds; page pixels are 1 bits on a dark
    // background, 0 bits on a bright one.
    CSkwDet_BuildRunTables(3, 3);
    EXPECT_EQ(CSkwDet_RunStart(0, 0x1C, 0x00), 3);   // pixels 3..5
    EXPECT_EQ(CSkwDet_RunStart(0, 0x03, 0x80), 6);   // 6, 7 and the next byte's first
    EXPECT_EQ(CSkwDet_RunStart(0, 0x01, 0xC0), 7);
    EXPECT_EQ(CSkwDet_RunStart(0, 0x00, 0xFF), 255);  // no run starts in the first byte
    EXPECT_EQ(CSkwDet_RunStart(1, 0xE3, 0xFF), 3);
    EXPECT_EQ(CSkwDet_RunEnd(0, 0x00, 0x38), 4);     // ends at pixel 12
    EXPECT_EQ(CSkwDet_RunEnd(0, 0x80, 0x01), 255);
    EXPECT_EQ(CSkwDet_RunEnd(0, 0x03, 0x80), 0);     // pixels 6..8 end in the second byte
    EXPECT_EQ(CSkwDet_RunEnd(0, 0x01, 0x80), 255);   // 7 and 8 only
    EXPECT_EQ(CSkwDet_RunEnd(1, 0xFF, 0xC7), 4);
    // Settings outside 1..9 are held there (the window holds 9 past a start).
    CSkwDet_BuildRunTables(0, 40);
    EXPECT_EQ(CSkwDet_RunStart(0, 0x80, 0x00), 0);   // run 1
    EXPECT_EQ(CSkwDet_RunStart(1, 0x00, 0x3F), 0);   // run 9: pixels 0..8
    EXPECT_EQ(CSkwDet_RunStart(1, 0x00, 0x7F), 0);
    EXPECT_EQ(CSkwDet_RunStart(1, 0x01, 0x3F), 255);
}

TEST_F(EdgeScan, NearBorderRunsWalkOutToTheBorder) {
    // Dark background (page pixels set), run length 7 and left offset 2: a
    // run starting at column 3 walks out over the page pixel at column 0;
    // one starting at column 4 does not.
    CSkwDet_BuildRunTables(settings.bw_black_skip, settings.bw_white_skip);
    ASSERT_EQ(settings.offsets_left, 2);
    struct Case {
        int start, want;
    } cases[] = {{3, 1}, {4, 4}};
    for (const Case& c : cases) {
        ImageOwner img = test_support::MakeImage(1, 1, 64, 1);
        uint8_t* row = img.get()->rows[0];
        row[0] = 0x80;   // column 0
        for (int x = c.start; x < c.start + 20; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        std::vector<int32_t> left(1, -1), right(1, -1);
        CSkwDet_ScanRowEdges(settings, *img.get(), 0, nullptr, 0, left.data(), right.data());
        EXPECT_EQ(left[0], c.want) << c.start;
        EXPECT_EQ(right[0], c.start + 19) << c.start;
    }
}

TEST_F(EdgeScan, RowPointRules) {
    // Three rows at step 4 (rows 0, 4, 8); the middle row gives the points.
    constexpr int kStep = 4;
    struct Case {
        int left, right;
        int wantLeft, wantRight;   // point counts
        int leftClass, rightClass;
    } cases[] = {
        {300, 399, 1, 0, 11, 0},    // 99 apart, nearer the low extent: left point only
        {300, 400, 1, 1, 11, 11},   // 100 apart: both
        {4, 600, 1, 1, 2, 11},      // at the left border
        {5, 600, 1, 1, 11, 11},
        {100, 995, 1, 1, 11, 2},    // at the right border (size 998)
        {100, 994, 1, 1, 11, 11},
    };
    EXPECT_EQ(EdgeFit_Alloc(1000, 16, &rec), 0);
    for (const Case& c : cases) {
        std::vector<int32_t> left(16, -1), right(16, -1);
        for (int y : {0, 4, 8}) {
            left[y] = c.left;
            right[y] = c.right;
        }
        CSkwDet_CollectRowEdgePoints(settings, kStep, kStep, kStep, 998, 0, 992, left.data(),
                                     right.data(), &rec);
        ASSERT_EQ(rec.leftCount, c.wantLeft) << c.left << " " << c.right;
        ASSERT_EQ(rec.rightCount, c.wantRight) << c.left << " " << c.right;
        if (c.wantLeft) {
            EXPECT_EQ(rec.left[0].cls, c.leftClass) << c.left;
        }
        if (c.wantRight) {
            EXPECT_EQ(rec.right[0].cls, c.rightClass) << c.right;
        }
    }
    // Steps of 20 one way: followed, but too steep for a smooth point (3);
    // a jump back beyond the tolerance gives no point.
    std::vector<int32_t> left(16, -1), right(16, -2);
    left[0] = 300, left[4] = 320, left[8] = 340;
    CSkwDet_CollectRowEdgePoints(settings, kStep, kStep, kStep, 998, 0, 992, left.data(),
                                 right.data(), &rec);
    ASSERT_EQ(rec.leftCount, 1);
    EXPECT_EQ(rec.left[0].cls, 3);
    left[4] = 330;
    CSkwDet_CollectRowEdgePoints(settings, kStep, kStep, kStep, 998, 0, 992, left.data(),
                                 right.data(), &rec);
    EXPECT_EQ(rec.leftCount, 1);   // both steps still one way and below the limit
    left[0] = 400;
    CSkwDet_CollectRowEdgePoints(settings, kStep, kStep, kStep, 998, 0, 992, left.data(),
                                 right.data(), &rec);
    EXPECT_EQ(rec.leftCount, 0);
}

TEST_F(EdgeScan, ColumnBorderClasses) {
    constexpr int kStep = 4;
    struct Case {
        int top, bottom, topClass, bottomClass;
    } cases[] = {{2, 500, 2, 11}, {3, 500, 11, 11}, {100, 997, 11, 2}, {100, 996, 11, 11}};
    EXPECT_EQ(EdgeFit_Alloc(16, 1000, &rec), 0);
    for (const Case& c : cases) {
        std::vector<int32_t> top(16, -1), bottom(16, -1);
        for (int x : {0, 4, 8}) {
            top[x] = c.top;
            bottom[x] = c.bottom;
        }
        CSkwDet_CollectColumnEdgePoints(settings, kStep, kStep, kStep, 998, 0, 992, top.data(),
                                        bottom.data(), &rec);
        ASSERT_EQ(rec.topCount, 1);
        ASSERT_EQ(rec.bottomCount, 1);
        EXPECT_EQ(rec.top[0].cls, c.topClass) << c.top;
        EXPECT_EQ(rec.bottom[0].cls, c.bottomClass) << c.bottom;
    }
}

}  // namespace
