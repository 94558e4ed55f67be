// Edge point filters, the rotated page box and small tab removal on edge
// records sampled from rotated rectangles.
#include <gtest/gtest.h>

#include <cmath>

#include "EdgeRecordFixture.h"
#include "tests/support/side_render.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"
#include "engine/geometry/pagedetect/CSkwDetTabs.h"

using pdtest::EdgeRecord;
using pdtest::RotatedRect;
using pdtest::SampleOptions;
using pdtest::SampleSides;

namespace {

constexpr int32_t W = 1400;
constexpr int32_t H = 1600;

SkewGeometry GeometryAt(double angle) {
    SkewGeometry g{};
    g.Angle = angle;
    g.DeskewType = 2;
    return g;
}

SideFit UprightFit(double left, double right, double top, double bottom) {
    SideFit f{};
    f.left = left;
    f.right = right;
    f.top = top;
    f.bottom = bottom;
    return f;
}

}  // namespace

TEST(RotatedPageBox, EnclosesTheSampledRectangleWithinAPixel) {
    for (double angle : {-9.0, -1.5, 0.0, 0.8, 4.0, 12.0}) {
        SCOPED_TRACE(angle);
        EdgeRecord rec(W, H);
        ASSERT_TRUE(rec.ok());
        const Tetragon truth = RotatedRect(700, 800, 900, 1150, angle);
        SampleSides(truth, SampleOptions{}, rec.get());
        SkewGeometry g = GeometryAt(angle);
        Tetragon box;
        ASSERT_EQ(CSkwDet_RotatedPageBox(0.01, W, H, rec.get(), nullptr, &g, &box), ENGINE_OK);
        EXPECT_LE(testsupport::MaxCornerDistance(box, truth), 1.0);
        EXPECT_NEAR(g.RotWidth, 901, 1);
        EXPECT_NEAR(g.RotHeight, 1151, 1);
    }
}

TEST(RotatedPageBox, TinyAnglesSnapToZeroWithWiderMargins) {
    struct Case {
        double angle;
        double angleAfter;
        double mx, my;
    };
    const Case cases[] = {{0.005, 0.0, 3.0, 1.0}, {-0.005, 0.0, 3.0, 1.0}, {0.0, 0.0, 0.5, 0.5},
                          {0.02, 0.02, 0.5, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EdgeRecord rec(W, H);
        SampleSides(RotatedRect(700, 800, 900, 1150, 0.0), SampleOptions{}, rec.get());
        SkewGeometry g = GeometryAt(c.angle);
        Tetragon box;
        CSkwDet_RotatedPageBox(0.01, W, H, rec.get(), nullptr, &g, &box);
        EXPECT_EQ(g.Angle, c.angleAfter);
        if (c.angleAfter == 0.0) {
            // The leftmost point lies at x = 250, the topmost at y = 225.
            EXPECT_DOUBLE_EQ(g.ShiftX, c.mx - 250.0);
            EXPECT_DOUBLE_EQ(g.ShiftY, c.my - 225.0);
            EXPECT_EQ(g.RotWidth, static_cast<int32_t>(900 + 2 * c.mx + 0.99999));
        }
    }
}

TEST(RotatedPageBox, NoLivePointGivesTheWholeImage) {
    EdgeRecord rec(W, H);
    SampleSides(RotatedRect(700, 800, 900, 1150, 2.0), SampleOptions{}, rec.get());
    for (EdgePoint* list : {rec->left, rec->right, rec->top, rec->bottom})
        for (int32_t i = 0; i < 50; ++i) list[i].cls = -1;
    rec->leftCount = rec->rightCount = rec->topCount = rec->bottomCount = 50;
    SkewGeometry g = GeometryAt(0.0);
    Tetragon box;
    CSkwDet_RotatedPageBox(0.01, W, H, rec.get(), nullptr, &g, &box);
    EXPECT_EQ(g.ShiftX, 0.0);
    EXPECT_EQ(g.ShiftY, 0.0);
    EXPECT_EQ(g.RotWidth, W);
    EXPECT_EQ(g.RotHeight, H);
    EXPECT_EQ(box.brX, W - 1);
    EXPECT_EQ(box.brY, H - 1);
}

TEST(RotatedPageBox, MergedSidePointsWidenOnlyTheAllowedExtremes) {
    EdgeRecord rec(W, H), other(W, H);
    SampleSides(RotatedRect(700, 800, 900, 1150, 0.0), SampleOptions{}, rec.get());
    // The other side holds one point that maps to (100, 100) in this side.
    other->image_width = W;
    other->leftCount = 1;
    other->left[0] = {W - 100.0, 100.0, EDGE_SMOOTH};
    rec->shared_sides = PAGE_SIDE_LEFT;   // may widen the least u only
    SkewGeometry g = GeometryAt(0.0);
    Tetragon box;
    CSkwDet_RotatedPageBox(0.01, W, H, rec.get(), other.get(), &g, &box);
    EXPECT_DOUBLE_EQ(g.ShiftX, 0.5 - 100.0);
    EXPECT_DOUBLE_EQ(g.ShiftY, 0.5 - 225.0);   // the top stays
}

TEST(EdgeFilters, IsolatedPointsAwayFromTheBorderAreDropped) {
    EdgeRecord rec(W, H);
    rec->chosenClass = EDGE_SMOOTH;
    rec->xStep = rec->yStep = 4;
    // Left list: a lone rejected point at x 3 (kept, border) and at 3.5 (tested).
    rec->leftCount = 3;
    rec->left[0] = {3.0, 100.0, EDGE_FIT_REJECTED};
    rec->left[1] = {3.5, 400.0, EDGE_FIT_REJECTED};
    rec->left[2] = {200.0, 800.0, EDGE_SMOOTH};   // of the chosen class: kept
    CSkwDet_DropIsolatedPoints(3, W, H, rec.get());
    EXPECT_EQ(rec->left[0].cls, EDGE_FIT_REJECTED);
    EXPECT_EQ(rec->left[1].cls, EDGE_DROPPED);
    EXPECT_EQ(rec->left[2].cls, EDGE_SMOOTH);
}

TEST(EdgeFilters, WithoutAChosenClassNoLivePointIsDropped) {
    EdgeRecord rec(W, H);
    rec->chosenClass = -1;
    rec->topCount = 1;
    rec->top[0] = {500.0, 300.0, EDGE_FIT_REJECTED};
    CSkwDet_DropIsolatedPoints(5, W, H, rec.get());
    EXPECT_EQ(rec->top[0].cls, EDGE_FIT_REJECTED);
    SideFit fit = UprightFit(100, 1200, 100, 1500);
    CSkwDet_MarkBeyondCorners(rec.get(), fit);
    EXPECT_EQ(rec->top[0].cls, EDGE_FIT_REJECTED);
}

TEST(EdgeFilters, NeighboursAreCountedAlongTheSide) {
    const EdgePoint pts[] = {{100, 0, 11}, {101, 4, 11}, {150, 8, 11}, {100, 12, 11}, {100, 40, 11}};
    EXPECT_EQ(CSkwDet_CountNeighboursAlongY(pts, 5, 1, 10.0), 3);   // itself, 0 and 3
    EXPECT_EQ(CSkwDet_CountNeighboursAlongY(pts, 5, 4, 10.0), 1);
}

TEST(EdgeFilters, StreakColumnsDropOnlyPointsBeyondTheMargin) {
    EdgeRecord rec(W, H);
    rec->columnA[98] = rec->columnA[97] = 1;
    SideFit fit = UprightFit(100, 1200, -1000, 5000);   // top and bottom far away
    fit.slope = 0.001;   // N > 0: the first array speaks for the left side
    rec->leftCount = 2;
    rec->left[0] = {98.5, 500.0, EDGE_SMOOTH};   // about 2 px beyond: kept
    rec->left[1] = {97.0, 10.0, EDGE_SMOOTH};    // 3 px beyond: dropped
    CSkwDet_DropStreakPoints(rec.get(), fit, 2.0);
    EXPECT_EQ(rec->left[0].cls, EDGE_SMOOTH);
    EXPECT_EQ(rec->left[1].cls, EDGE_DROPPED);
    // With N exactly 0 the left and right tests drop nothing.
    rec->left[1].cls = EDGE_SMOOTH;
    fit.slope = 0.0;
    CSkwDet_DropStreakPoints(rec.get(), fit, 2.0);
    EXPECT_EQ(rec->left[1].cls, EDGE_SMOOTH);
}

TEST(EdgeFilters, LabelsCoverageAndCornerMarks) {
    EdgeRecord rec(W, H);
    const Tetragon truth = RotatedRect(700, 700, 800, 1000, 0.0);   // x 300..1100, y 200..1200
    SampleSides(truth, SampleOptions{4, 0.0, EDGE_BORDER + 1}, rec.get());
    rec->chosenClass = EDGE_SMOOTH;
    rec->left[10].x += 5.0;   // off the line: keeps its class
    rec->left[11].cls = 1;    // below 2: never labelled
    SideFit fit = UprightFit(300, 1100, 200, 1200);
    CSkwDet_LabelFitInliers(rec.get(), fit);
    EXPECT_EQ(rec->left[0].cls, EDGE_SMOOTH);
    EXPECT_EQ(rec->left[10].cls, EDGE_BORDER + 1);
    EXPECT_EQ(rec->left[11].cls, 1);

    // 251 left points, two of them not chosen.
    const int32_t overall = CSkwDet_EdgeCoverage(rec.get(), &fit);
    EXPECT_EQ(fit.leftInliers, 249);
    // The shifted point widens the x extent by one step: 251 expected.
    EXPECT_EQ(fit.leftCoverage, 99);
    EXPECT_EQ(fit.topInliers, 201);
    EXPECT_GT(overall, 95);

    // A left point above the top line is beyond the corner.
    rec->left[0].y = 150.0;
    CSkwDet_MarkBeyondCorners(rec.get(), fit);
    EXPECT_EQ(rec->left[0].cls, EDGE_BEYOND_CORNERS);
    EXPECT_EQ(rec->left[1].cls, EDGE_SMOOTH);
}

TEST(EdgeFilters, EmptySidesAndZeroStepsRateNothing) {
    EdgeRecord rec(W, H);
    SideFit fit{};
    EXPECT_EQ(CSkwDet_EdgeCoverage(rec.get(), &fit), 0);
    EXPECT_EQ(fit.leftCoverage, 0);
    rec->xStep = 0;
    rec->leftCount = 1;
    rec->left[0] = {1, 1, EDGE_SMOOTH};
    EXPECT_EQ(CSkwDet_EdgeCoverage(rec.get(), &fit), 0);
}

TEST(EdgeFilters, PointsBeyondTheOppositeCurveAreDropped) {
    EdgeRecord rec(W, H);
    rec->leftCount = rec->bottomCount = 2;
    rec->left[0] = {1300.0, 500.0, EDGE_SMOOTH};   // right of the right side
    rec->left[1] = {105.0, 500.0, EDGE_SMOOTH};
    rec->bottom[0] = {500.0, 50.0, EDGE_SMOOTH};   // above the top side
    rec->bottom[1] = {500.0, 1400.0, EDGE_SMOOTH};
    const SideCurve left{0, 0, 100, 0}, right{0, 0, 1200, 0}, top{0, 0, 100, 0},
        bottom{0, 0, 1500, 0};
    CSkwDet_DropBeyondCurves(left, right, top, bottom, rec.get());
    EXPECT_EQ(rec->left[0].cls, EDGE_DROPPED);
    EXPECT_EQ(rec->left[1].cls, EDGE_SMOOTH);
    EXPECT_EQ(rec->bottom[0].cls, EDGE_DROPPED);
    EXPECT_EQ(rec->bottom[1].cls, EDGE_SMOOTH);
}

// ---------------------------------------------------------------------------
// Small tabs
// ---------------------------------------------------------------------------

namespace {

// An upright page x 200..1000, y 200..1200, points every 4 px.
struct TabPage {
    EdgeRecord rec{W, H};
    Tetragon page = RotatedRect(600, 700, 800, 1000, 0.0);
    SideFit fit = UprightFit(200, 1000, 200, 1200);

    TabPage() { SampleSides(page, SampleOptions{}, rec.get()); }
};

}  // namespace

TEST(SmallTabs, ATabOnTheRightSideIsPeeledAndTheCornersStay) {
    TabPage p;
    // A tab 60 px (0.3 inch at 200 dpi) out of the right side, 8 px high: two
    // right points out there, and the top and bottom scans meet its edges.
    for (int32_t i = 0; i < p.rec->rightCount; ++i)
        if (p.rec->right[i].y == 600.0 || p.rec->right[i].y == 604.0) p.rec->right[i].x = 1060.0;
    int32_t n = p.rec->topCount;
    for (double x = 1004; x <= 1060; x += 4) {
        p.rec->top[n++] = {x, 600.0, EDGE_SMOOTH};
        p.rec->bottom[p.rec->bottomCount++] = {x, 606.0, EDGE_SMOOTH};
    }
    p.rec->topCount = n;
    // A dent: a top point well below the top line, within the page's span.
    p.rec->top[50].y = 260.0;

    SkewGeometry g = GeometryAt(0.0);
    CSkwDet_RemoveSmallTabs(p.page, p.fit, p.rec.get(), 0, 0, W - 1, H - 1, g, 3.0);
    int32_t parkedRight = 0;
    for (int32_t i = 0; i < p.rec->rightCount; ++i) parkedRight += p.rec->right[i].cls < 0;
    EXPECT_EQ(parkedRight, 2);
    EXPECT_EQ(p.rec->top[50].cls, EDGE_SMOOTH);                  // given back
    EXPECT_LT(p.rec->top[p.rec->topCount - 1].cls, 0);           // outside the span: dropped

    Tetragon box;
    CSkwDet_RotatedPageBox(0.01, W, H, p.rec.get(), nullptr, &g, &box);
    EXPECT_LE(testsupport::MaxCornerDistance(box, p.page), 2.0);
}

TEST(SmallTabs, AThinLayerComesBackWhenPeelingDoesNotHelp) {
    // A sparse left side: two points 50 px out, two on the line. Peeling the
    // outer pair leaves a layer no better, so the pair comes back.
    TabPage p;
    p.rec->leftCount = 4;
    p.rec->left[0] = {150.0, 400.0, EDGE_SMOOTH};
    p.rec->left[1] = {150.0, 404.0, EDGE_SMOOTH};
    p.rec->left[2] = {200.0, 800.0, EDGE_SMOOTH};
    p.rec->left[3] = {200.0, 804.0, EDGE_SMOOTH};
    CSkwDet_RemoveSmallTabsLR(p.page, p.fit, p.rec.get(), 0, H - 1, GeometryAt(0.0), 3.0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(p.rec->left[i].cls, EDGE_SMOOTH) << i;
}

TEST(SmallTabs, AFewExpectedPointsTakeTheShareAsFull) {
    // Limits two steps apart: G - k is at most 2, the share 100 %, nothing parked.
    TabPage p;
    p.rec->left[0].x = 100.0;
    CSkwDet_RemoveSmallTabsLR(p.page, p.fit, p.rec.get(), 600, 612, GeometryAt(0.0), 3.0);
    EXPECT_EQ(p.rec->left[0].cls, EDGE_SMOOTH);
}
