// Single side fits, extents, record copies, camera edge point cleaning and
// side crop offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EdgeRecordFixture.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetSideFits.h"

using pdtest::EdgeRecord;
using pdtest::RotatedRect;
using pdtest::SampleOptions;
using pdtest::SampleSides;

namespace {

// Feeds hand-built edge points to the side-fitting, record-copy, camera-cleaning and crop-offset
// routines and checks exact results, mostly at boundary values. Points carry a class as well as a
// position, and the tests use that class to show which points a routine may count. A side is a
// curve with terms a, b and c plus a separate crop offset, c_crop, and several tests check that a
// routine touching one part leaves the other alone. Outputs are often preloaded with marker
// values, so an unwanted write or a missing one shows up.
constexpr int32_t W = 1000;
constexpr int32_t H = 1200;

}  // namespace

TEST(SideSelection, TheBoxIsStrictAndTheToleranceInclusive) {
    const EdgePoint pts[] = {{100, 50, EDGE_SMOOTH},   // on the box edge (x low): out
                             {102, 60, EDGE_SMOOTH},   // exactly 2 from x = 100: in
                             {150, 70, EDGE_SMOOTH},   // in the box, far from the line
                             {101, 80, EDGE_SMOOTH - 1}};   // class below 11: out
    int32_t xs[4], ys[4], n;
    const FitBox box{100, 500, 0, 500};
    CSkwDet_SelectPointsInBox(box, 4, pts, xs, ys, &n);
    EXPECT_EQ(n, 2);
    // The box now starts at 90, so the point at x 100 passes it and lies 0 from the line x = 100.
    // The point at 102 is exactly 2.0 away and stays, while 150 is 50 away and goes. The survivors
    // are packed in input order, which puts 102 at index 1.
    CSkwDet_SelectPointsNearVLine({90, 500, 0, 500}, 4, pts, 2.0, 0.0, 100.0, xs, ys, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(xs[1], 102);
}

TEST(SideFits, AStraightSideIsRecoveredAndTooFewPointsFail) {
    std::vector<EdgePoint> pts;
    // Gives 100 points, y 100 to 892, on x = 0.05 y + 200.
    for (int32_t y = 100; y < 900; y += 8) pts.push_back({0.05 * y + 200, double(y), EDGE_SMOOTH});
    // Index 10 is y 180, so x moves from 209 to 249; the fit must still find the slope and offset
    // of the other 99 points.
    pts[10].x += 40;   // an outlier
    std::vector<int32_t> xs(pts.size()), ys(pts.size());
    int32_t flag;
    SideCurve k{};
    const FitBox box{0, W, 0, H};
    ASSERT_EQ(CSkwDet_FitVerticalSide(box, 2.0, int32_t(pts.size()), pts.data(), xs.data(),
                                      ys.data(), &flag, &k),
              ENGINE_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_NEAR(k.b, 0.05, 0.005);
    EXPECT_NEAR(k.c, 200, 2.0);

    SideCurve h{};
    int32_t selected;
    // Only the first 4 points are offered. Too few points is not an error: the call still returns
    // ENGINE_OK and reports the selected count, and only flag 0 says that there is no fit.
    EXPECT_EQ(CSkwDet_FitHorizontalSide(box, 2.0, 4, pts.data(), xs.data(), ys.data(), &selected,
                                        &flag, &h),
              ENGINE_OK);
    EXPECT_EQ(selected, 4);
    EXPECT_EQ(flag, 0);
}

namespace {

// A parabola x = 0.0004 (y - 300)^2 + 100, sampled from y 100 to 300.
std::vector<EdgePoint> CurvedSide() {
    std::vector<EdgePoint> pts;
    for (int32_t y = 100; y <= 300; y += 4) {
        const double d = y - 300.0;
        pts.push_back({0.0004 * d * d + 100.0, double(y), EDGE_SMOOTH});
    }
    return pts;
}

}  // namespace

TEST(SideFits, ACurvedRefitIsAcceptedByCoverageOnly) {
    const std::vector<EdgePoint> pts = CurvedSide();
    std::vector<int32_t> xs(pts.size()), ys(pts.size());
    // The samples run from x 116 at y 100 down to x 100 at y 300, so the upright prior at x = 108
    // is never more than 8 away from them.
    const SideCurve prior{0, 0, 108, 0};
    struct Case {
        int32_t start, end;
        double ratio;
        int32_t flag;
    };
    // The kept points span y 100 .. 300: 200 of the range.
    const Case cases[] = {{100, 500, 0.5, 1}, {100, 500, 0.5000001, 0}, {100, 100, 0.0, 0},
                          {500, 100, 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end - c.start);
        int32_t flag = -1;
        // The markers prove that a, b and c are written on both outcomes, with the fit or with the
        // prior, while c_crop keeps its 7.
        SideCurve k{9, 9, 9, 7};
        ASSERT_EQ(CSkwDet_RefitVerticalSide({0, W, 0, H}, prior, c.start, c.end, 2.0, 20.0,
                                            c.ratio, int32_t(pts.size()), pts.data(), xs.data(),
                                            ys.data(), &flag, &k),
                  ENGINE_OK);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(k.c_crop, 7);
        if (c.flag == 1) {
            EXPECT_NEAR(k.a, 0.0004, 0.0001);
        } else {
            EXPECT_EQ(k.a, 0.0);
            EXPECT_EQ(k.b, prior.b);
            EXPECT_EQ(k.c, prior.c);
        }
    }
}

TEST(SideFits, ARejectedHorizontalRefitRestoresItsBuffers) {
    const EdgePoint pts[] = {{10, 10, EDGE_SMOOTH}, {20, 10, EDGE_SMOOTH}, {30, 10, EDGE_SMOOTH}};
    // xs, ys and selected hold an earlier selection that must survive the rejection, including the
    // third entry, which lies past the count of 2. bx and by go in uninitialised, as work space.
    int32_t xs[3] = {7, 8, 9}, ys[3] = {4, 5, 6}, bx[3], by[3];
    int32_t selected = 2, flag = -1;
    SideCurve k{};
    CSkwDet_RefitHorizontalSide({0, W, 0, H}, {0, 0, 10, 0}, 0, 100, 2.0, 5.0, 0.1, 3, pts, bx, by,
                                xs, ys, &selected, &flag, &k);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(xs[0], 7);
    EXPECT_EQ(xs[2], 9);
    EXPECT_EQ(ys[1], 5);
}

TEST(SideExtents, QualifyingPointsRoundOutwardAndNoneGivesTheEmptyValues) {
    const EdgePoint pts[] = {{100.2, 50.3, EDGE_SMOOTH}, {100.0, 400.6, EDGE_SMOOTH},
                             {140.0, 600.0, EDGE_SMOOTH}, {100.0, 900.0, EDGE_SMOOTH - 1}};
    int32_t lo, hi;
    // The line is x = 100 with a tolerance of 1. The first two points qualify, and their y range
    // is widened by half a pixel at each end: 50.3 - 0.5 and 400.6 + 0.5. The third is 40 away and
    // the fourth has too low a class.
    CSkwDet_SideExtentY(4, pts, 0, 0, 100, 1.0, &lo, &hi);
    EXPECT_EQ(lo, 50);    // round(49.8)
    EXPECT_EQ(hi, 401);   // round(401.1)
    // With no points, the low end stays above the high end, so a caller can recognise an empty
    // extent by lo > hi.
    CSkwDet_SideExtentX(0, pts, 0, 0, 100, 1.0, &lo, &hi);
    EXPECT_EQ(lo, 1073741823);
    EXPECT_EQ(hi, -1073741824);
}

TEST(SideDefaults, MissingSidesBecomeTheImageBorder) {
    SideCurve l{1, 2, 3, 4}, r{1, 2, 3, 4}, t{1, 2, 3, 4}, b{1, 2, 3, 4};
    // The four flags follow the order of the curves, so only the right side counts as found. The
    // others have a, b and c replaced, but their c_crop is kept.
    CSkwDet_DefaultMissingSides(W, H, 0, 1, 0, 0, &l, &r, &t, &b);
    EXPECT_EQ(l.c, 0);
    EXPECT_EQ(l.c_crop, 4);
    EXPECT_EQ(r.c, 3);   // flagged: unchanged
    EXPECT_EQ(b.c, H - 1);
    EXPECT_EQ(b.a, 0);
}

TEST(RecordCopies, CountsAreCheckedAgainstTheDestinationsRoom) {
    EdgeRecord big(W, H), small(W / 2, H / 2);
    SampleSides(RotatedRect(500, 600, 800, 1000, 1.0), SampleOptions{1}, big.get());
    big->extraCount = 3;
    big->extra[2] = {5, 6, 2};
    // Guards the premise: the copy can only be refused for lack of room if the source holds more
    // left points than the half-height record has rows.
    ASSERT_GT(big->leftCount, H / 2);
    small->leftCount = 11;
    EXPECT_EQ(CSkwDet_CopyEdgePoints(big.get(), small.get()), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(small->leftCount, 11);   // nothing copied
    EXPECT_EQ(CSkwDet_CopyPointClasses(big.get(), small.get()), ENGINE_BAD_ARGUMENT);

    EdgeRecord same(W, H);
    ASSERT_EQ(CSkwDet_CopyEdgePoints(big.get(), same.get()), ENGINE_OK);
    EXPECT_EQ(same->leftCount, big->leftCount);
    EXPECT_EQ(same->left[7].x, big->left[7].x);
    EXPECT_EQ(same->extraCount, 3);
    EXPECT_EQ(same->extra[2].y, 6);

    // Class and coordinate are both changed in the source, so the next copy shows that one travels
    // and the other does not.
    big->left[7].cls = 12;
    big->left[7].x = -1;
    big->chosenClass = 11;
    ASSERT_EQ(CSkwDet_CopyPointClasses(big.get(), same.get()), ENGINE_OK);
    EXPECT_EQ(same->left[7].cls, 12);
    EXPECT_NE(same->left[7].x, -1);   // coordinates stay
    EXPECT_EQ(same->chosenClass, 11);

    // The records are the same size here, so the extra-point count alone causes the refusal.
    big->extraCount = EDGEFIT_MAX_EXTRA_POINTS + 1;
    EXPECT_EQ(CSkwDet_CopyEdgePoints(big.get(), same.get()), ENGINE_BAD_ARGUMENT);
}

TEST(RecordCopies, BackgroundStatsCopyAllButTheSpareEntry) {
    BkgCornerStats src, dst;
    int32_t* s = &src.lead;
    int32_t* d = &dst.lead;
    // Source values run from 1 to 43 and the destination is all -1, so a copied entry cannot be
    // mistaken for an untouched one.
    for (int32_t i = 0; i < 43; ++i) {
        s[i] = i + 1;
        d[i] = -1;
    }
    CSkwDet_CopyBkgStats(&src, &dst);
    EXPECT_EQ(dst.lead, 1);
    EXPECT_EQ(dst.channel[2][BKG_SPREAD], src.channel[2][BKG_SPREAD]);
    EXPECT_EQ(dst.channel[2][BKG_SPARE], -1);
}

// ---------------------------------------------------------------------------
// Camera edge points and crop offsets
// ---------------------------------------------------------------------------

namespace {

// The rectangle x 100..900, y 100..1100; tolerance 3 (collection beyond 9 px).
const Tetragon kRect{100, 100, 900, 100, 100, 1100, 900, 1100};
constexpr double kTol = 3.0;

// Left points at x, rows y0, y0 + step, ... up to y1.
void LeftRun(EdgeFitRecord* rec, double x, double y0, double y1, double step) {
    for (double y = y0; y <= y1 + 1e-9; y += step) rec->left[rec->leftCount++] = {x, y, 11};
}

}  // namespace

TEST(CameraPoints, FarPointsGoAndLongParallelRunsStay) {
    EdgeRecord rec(W, H), second(W, H);
    rec->leftCount = 0;
    rec->left[rec->leftCount++] = {91.0, 600.0, 11};   // exactly 3 tolerances out: untouched
    rec->left[rec->leftCount++] = {-1.0, 650.0, 11};   // 101 out: dropped
    rec->left[rec->leftCount++] = {120.0, 80.0, 11};   // 20 above the top side: dropped
    LeftRun(rec.get(), 0.0, 300.0, 500.0, 4.0);         // 100 out, a 200 px run: kept
    const int32_t isolated = rec->leftCount;
    // Lies 40 out while the run is 100 out, so sharing the run's rows is not enough to be kept
    // with it.
    rec->left[rec->leftCount++] = {60.0, 420.0, 11};    // inside the span, other distance
    // The copy is made before cleaning so that both records hold the same points at the same
    // indices; a drop must then appear in both.
    ASSERT_EQ(CSkwDet_CopyEdgePoints(rec.get(), second.get()), ENGINE_OK);

    ASSERT_EQ(CSkwDet_CleanCameraEdgePoints(kRect, kTol, second.get(), rec.get()), ENGINE_OK);
    EXPECT_EQ(rec->left[0].cls, 11);
    EXPECT_EQ(rec->left[1].cls, EDGE_DROPPED);
    EXPECT_EQ(second->left[1].cls, EDGE_DROPPED);
    EXPECT_EQ(rec->left[2].cls, EDGE_DROPPED);
    for (int32_t i = 3; i < isolated; ++i) EXPECT_EQ(rec->left[i].cls, 11) << i;
    EXPECT_EQ(rec->left[isolated].cls, EDGE_DROPPED);
    EXPECT_EQ(second->left[isolated].cls, EDGE_DROPPED);
}

TEST(CameraPoints, ASpanOfExactly100GoesToTheRunTest) {
    // The run starts at y 400, so a last point at 500 spans exactly 100 and all 26 points live,
    // while 499.9 spans 99.9 and all of them are dropped.
    for (double last : {500.0, 499.9}) {
        SCOPED_TRACE(last);
        EdgeRecord rec(W, H);
        rec->leftCount = 0;
        LeftRun(rec.get(), 50.0, 400.0, 496.0, 4.0);
        rec->left[rec->leftCount++] = {50.0, last, 11};
        // The second record is optional: null cleans rec alone.
        ASSERT_EQ(CSkwDet_CleanCameraEdgePoints(kRect, kTol, nullptr, rec.get()), ENGINE_OK);
        const int32_t live = pdtest::CountClass(rec->left, rec->leftCount, 11);
        EXPECT_EQ(live, last == 500.0 ? rec->leftCount : 0);
    }
}

TEST(CropOffsets, LivePointsAndCornerPointsPushTheSidesOut) {
    EdgeRecord rec(W, H);
    SampleSides(kRect, SampleOptions{}, rec.get());
    SideCurve l{0, 0, 100, 0}, r{0, 0, 900, 0}, t{0, 0, 100, 0}, b{0, 0, 1100, 0};
    // The sampled points lie on the sides themselves, so each crop offset starts out equal to its
    // side's c.
    CSkwDet_SideCropOffsets(rec.get(), &l, &r, &t, &b);
    EXPECT_EQ(l.c_crop, 100);
    EXPECT_EQ(b.c_crop, 1100);

    rec->top[3].y = 90;       // a top point above the line
    rec->left[5] = {80, 500, EDGE_DROPPED};   // dropped points do not count
    CSkwDet_AddCornerPoint(50, 1150, rec.get());   // beyond the left and bottom sides
    // The furthest point decides: y 40 here beats the top point at 90, so the top offset becomes
    // 40.
    CSkwDet_AddCornerPoint(960, 40, rec.get());    // beyond the right and top sides
    CSkwDet_SideCropOffsets(rec.get(), &l, &r, &t, &b);
    EXPECT_EQ(l.c_crop, 50);
    EXPECT_EQ(r.c_crop, 960);
    EXPECT_EQ(t.c_crop, 40);
    EXPECT_EQ(b.c_crop, 1150);
    // Only c_crop moves outward; the fitted position stays as it was.
    EXPECT_EQ(l.c, 100);
}
