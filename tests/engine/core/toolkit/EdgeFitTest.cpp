// Four-side fit of page edge points: exact and rotated rectangles, outlier
// removal, tolerances, single-point sides and degenerate point sets.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/toolkit/EdgeFit.h"

namespace {

// Class of fresh points, also passed to the fit. It must exceed 10, as EdgeFit_BestLines does not
// count class 10; a rejected point moves up to 12.
constexpr int32_t kClass = 11;

// One slope s serves all four sides, which keeps them at right angles. The positions are
// intercepts, left and right at y = 0, top and bottom at x = 0, so they are corner coordinates
// only when s is 0.
struct Rect {
    double s, left, right, top, bottom;
};

// Fills the record with points on the four lines of r: vertical sides
// x = c - s*y for y in [y0, y1], horizontal sides y = d + s*x for x in [x0, x1].
void FillRect(EdgeFitRecord* rec, const Rect& r, int step = 10) {
    rec->leftCount = rec->rightCount = rec->topCount = rec->bottomCount = 0;
    // Points stay 20 units clear of the nominal corners. For 100..700 by 150..950 at step 10 this
    // gives 77 points on each vertical side and 57 on each horizontal one, 268 in all.
    for (double y = r.top + 20; y <= r.bottom - 20; y += step) {
        rec->left[rec->leftCount++] = EdgePoint{r.left - r.s * y, y, kClass};
        rec->right[rec->rightCount++] = EdgePoint{r.right - r.s * y, y, kClass};
    }
    for (double x = r.left + 20; x <= r.right - 20; x += step) {
        rec->top[rec->topCount++] = EdgePoint{x, r.top + r.s * x, kClass};
        rec->bottom[rec->bottomCount++] = EdgePoint{x, r.bottom + r.s * x, kClass};
    }
}

// Gives each test its own record, allocated before and freed after it. The point counts and the
// fit are not set here, so a test must fill the counts before fitting and fit before reading the
// result.
class EdgeFitTest : public ::testing::Test {
protected:
    // A failed allocation must be fatal here, so that the test body does not run on a record
    // without buffers.
    void SetUp() override { ASSERT_EQ(EdgeFit_Alloc(3000, 3000, &rec), 0); }
    void TearDown() override {
        EdgeFit_Free(&rec);
        EXPECT_EQ(rec.left, nullptr);
    }
    EdgeFitRecord rec;
    SideFitResult fit;
};

TEST_F(EdgeFitTest, AxisAlignedRectangleIsExact) {
    FillRect(&rec, Rect{0.0, 100, 700, 150, 950});
    // The first argument is the least number of points required, and the return value is the
    // percentage of inliers.
    EXPECT_EQ(EdgeFit_FitSides(10, kClass, &rec, &fit), 100);
    EXPECT_DOUBLE_EQ(fit.slope, 0.0);
    EXPECT_DOUBLE_EQ(fit.left, 100);
    EXPECT_DOUBLE_EQ(fit.right, 700);
    EXPECT_DOUBLE_EQ(fit.top, 150);
    EXPECT_DOUBLE_EQ(fit.bottom, 950);
    EXPECT_EQ(fit.leftInliers, rec.leftCount);
    EXPECT_EQ(fit.total, rec.leftCount + rec.rightCount + rec.topCount + rec.bottomCount);

    Tetragon t;
    Tetra_FromRotatedRect(fit, &t);
    EXPECT_DOUBLE_EQ(t.tlX, 100);
    EXPECT_DOUBLE_EQ(t.tlY, 150);
    EXPECT_DOUBLE_EQ(t.trX, 700);
    EXPECT_DOUBLE_EQ(t.blY, 950);
    EXPECT_DOUBLE_EQ(t.brX, 700);
    EXPECT_DOUBLE_EQ(t.brY, 950);
}

TEST_F(EdgeFitTest, RotatedRectangleRecoversSlopeAndCorners) {
    const Rect r{0.0347, 212.5, 1843.25, 97.0, 2511.75};
    FillRect(&rec, r, 7);
    EXPECT_EQ(EdgeFit_FitSides(10, kClass, &rec, &fit), 100);
    EXPECT_NEAR(fit.slope, r.s, 1e-9);
    EXPECT_NEAR(fit.left, r.left, 1e-9);
    EXPECT_NEAR(fit.right, r.right, 1e-9);
    EXPECT_NEAR(fit.top, r.top, 1e-9);
    EXPECT_NEAR(fit.bottom, r.bottom, 1e-9);
    Tetragon t;
    Tetra_FromRotatedRect(fit, &t);
    // Each corner lies on both of its lines.
    EXPECT_NEAR(t.tlX + r.s * t.tlY, r.left, 1e-9);
    EXPECT_NEAR(t.tlY - r.s * t.tlX, r.top, 1e-9);
    EXPECT_NEAR(t.brX + r.s * t.brY, r.right, 1e-9);
    EXPECT_NEAR(t.brY - r.s * t.brX, r.bottom, 1e-9);
}

TEST_F(EdgeFitTest, NoisyRotatedPageWithOutliersStaysWithinAPixel) {
    // A page edge at 1.5 degrees, sampled with +-0.4 px noise; one point in
    // twelve is a far outlier (dust, a tab, the scanner lid).
    const Rect r{std::tan(1.5 * 3.14159265358979 / 180), 150.0, 2400.0, 120.0, 3350.0};
    FillRect(&rec, r, 9);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    // Runs on over all four sides, so the outlier pattern does not restart with each call.
    int k = 0;
    auto disturb = [&](EdgePoint* p, int n, bool vertical) {
        for (int i = 0; i < n; ++i, ++k) {
            // Every twelfth point is an outlier with alternating sign and size: k = 5 gets +35, k
            // = 17 gets -60, k = 29 gets +35 again. Unequal shifts do not cancel in the mean, so
            // outliers left in would pull the line away.
            double d = noise(rng) + (k % 12 == 5 ? (k % 24 == 5 ? 35.0 : -60.0) : 0.0);
            (vertical ? p[i].x : p[i].y) += d;
        }
    };
    disturb(rec.left, rec.leftCount, true);
    disturb(rec.right, rec.rightCount, true);
    disturb(rec.top, rec.topCount, false);
    disturb(rec.bottom, rec.bottomCount, false);
    const int pct = EdgeFit_FitSides(10, kClass, &rec, &fit);
    // With one point in twelve far out, about 92 percent can be inliers; 100 would mean that
    // outliers were accepted.
    EXPECT_GE(pct, 85);
    EXPECT_LT(pct, 100);
    // Over the page height of 3230 pixels, 0.01 degrees is a drift of about 0.56 pixels.
    EXPECT_NEAR(std::atan(fit.slope) * 180 / 3.14159265358979, 1.5, 0.01);
    Tetragon got, want;
    Tetra_FromRotatedRect(fit, &got);
    SideFitResult exact{};
    exact.slope = r.s;
    exact.left = r.left;
    exact.right = r.right;
    exact.top = r.top;
    exact.bottom = r.bottom;
    // The expected corners go through the same conversion as the fitted ones, so the comparison
    // measures the error of the fit alone.
    Tetra_FromRotatedRect(exact, &want);
    const double g[8] = {got.tlX, got.tlY, got.trX, got.trY, got.blX, got.blY, got.brX, got.brY};
    const double w[8] = {want.tlX, want.tlY, want.trX, want.trY,
                         want.blX, want.blY, want.brX, want.brY};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(g[i], w[i], 0.5) << "corner coordinate " << i;
}

TEST_F(EdgeFitTest, FarOutlierLeavesItsClassFirst) {
    FillRect(&rec, Rect{0.0, 100, 700, 150, 950});
    rec.top[5].y += 40;  // one point far below the top side
    rec.top[9].y += 0.5; // within tolerance: stays
    EXPECT_EQ(EdgeFit_FitSides(10, kClass, &rec, &fit), 100);
    EXPECT_EQ(rec.top[5].cls, kClass + 1);
    EXPECT_EQ(rec.top[9].cls, kClass);
    // The point moved by 0.5 stays in and shifts the mean of the 56 remaining points by about
    // 0.009, hence a tolerance instead of equality.
    EXPECT_NEAR(fit.top, 150, 0.05);
    EXPECT_NEAR(fit.slope, 0, 1e-4);
    // The rejected point is of a class above 2 but outside tolerance: no inlier.
    EXPECT_EQ(fit.topInliers, rec.topCount - 1);
}

TEST_F(EdgeFitTest, ToleranceGrowsWithSideExtent) {
    struct Case {
        // The expected values lie on a straight line from 1.0 at extent 400 to 5.0 at 2200 and are
        // flat outside it: 850 gives 1 + 450 / 450 = 2.
        double extent, tolerance;
    } cases[] = {{300, 1.0}, {400, 1.0}, {850, 2.0}, {2200, 5.0}, {2900, 5.0}};
    for (const Case& c : cases) {
        rec.leftCount = 2;
        rec.left[0] = EdgePoint{10, 100, kClass};
        rec.left[1] = EdgePoint{10, 100 + c.extent, kClass};
        rec.rightCount = rec.topCount = 0;
        rec.bottomCount = 1;
        rec.bottom[0] = EdgePoint{10, 100, 10};  // class 10 does not count
        double l, r, t, b;
        EdgeFit_BestLines(&rec, &l, &r, &t, &b);
        EXPECT_NEAR(l, c.tolerance, 1e-12) << c.extent;
        // A side without points gets the smallest tolerance, 1.0, and so does one whose single
        // point is of a class that does not count.
        EXPECT_EQ(r, 1.0);
        EXPECT_EQ(b, 1.0);
    }
}

TEST_F(EdgeFitTest, SinglePointSideKeepsExtremeOrSentinel) {
    FillRect(&rec, Rect{0.0, 100, 700, 150, 950});
    rec.leftCount = 1;
    rec.left[0] = EdgePoint{104, 500, kClass};
    EXPECT_GT(EdgeFit_FitSides(10, kClass, &rec, &fit), 0);
    // One point cannot give a direction, so the slope must come from the other three sides; here
    // it is 0 and the line passes through x = 104.
    EXPECT_DOUBLE_EQ(fit.left, 104);  // its own position, inside the range

    rec.left[0] = EdgePoint{250000, 500, kClass};
    EdgeFit_FitSides(10, kClass, &rec, &fit);
    // A position this far out is not taken over, and the side keeps its starting value.
    EXPECT_EQ(fit.left, -EDGEFIT_SENTINEL);
}

TEST_F(EdgeFitTest, TooFewPointsAndDegenerateSetsFailWithoutNaN) {
    FillRect(&rec, Rect{0.0, 100, 700, 150, 950});
    // The record holds 268 points, fewer than required, so the fit returns 0 with its sides at the
    // sentinels: negative for left and top, positive for right and bottom.
    EXPECT_EQ(EdgeFit_FitSides(100000, kClass, &rec, &fit), 0);
    EXPECT_EQ(fit.left, -EDGEFIT_SENTINEL);
    EXPECT_EQ(fit.bottom, EDGEFIT_SENTINEL);

    // One point per side: no spread on any side, the slope is undefined.
    rec.leftCount = rec.rightCount = rec.topCount = rec.bottomCount = 1;
    // A minimum of 1 lets the four points past the count check, so the missing spread itself must
    // be handled.
    EXPECT_EQ(EdgeFit_FitSides(1, kClass, &rec, &fit), 0);
    EXPECT_FALSE(std::isnan(fit.slope));
    EXPECT_EQ(fit.left, -EDGEFIT_SENTINEL);
    EXPECT_EQ(fit.right, EDGEFIT_SENTINEL);
    EXPECT_EQ(fit.top, -EDGEFIT_SENTINEL);
    EXPECT_EQ(fit.bottom, EDGEFIT_SENTINEL);
}

TEST(EdgeFitMoments, RemovingPointsUpdatesRunningMeans) {
    EdgePoint p[4] = {{1, 2, 1}, {3, 5, 1}, {7, 1, 1}, {9, 9, 2}};
    double mx, my, mxy, mxx, myy;
    int32_t n;
    EdgeFit_ClassMoments(1, p, 4, &mx, &my, &mxy, &mxx, &myy, &n);
    EXPECT_EQ(n, 3);
    // Takes (7,1) out of the moments and raises its class from 1 to 2 in one step. The array keeps
    // its length; membership is told by class alone.
    EdgeFit_RemovePoint(p, 2, &mx, &my, &mxy, &mxx, &myy, &n);
    EXPECT_EQ(p[2].cls, 2);
    double ex, ey, exy, exx, eyy;
    int32_t en;
    // Recomputing from the points still in class 1, (1,2) and (3,5), gives the reference that the
    // running update must match.
    EdgeFit_ClassMoments(1, p, 4, &ex, &ey, &exy, &exx, &eyy, &en);
    EXPECT_EQ(n, en);
    EXPECT_DOUBLE_EQ(mx, ex);
    EXPECT_DOUBLE_EQ(mxy, exy);
    EXPECT_DOUBLE_EQ(myy, eyy);

    double d = -1;
    int32_t idx = -7;
    // Against the line y = 3 the two class 1 points are 1 and 2 away, both under the threshold of
    // 5. The distance is reset to 0 all the same, so callers must test it before using the index.
    EdgeFit_FarthestFromLine(1, p, 4, 0.0, 3.0, 5.0, &d, &idx);
    EXPECT_EQ(d, 0.0);  // nothing beyond the threshold: index untouched
    EXPECT_EQ(idx, -7);
    EdgeFit_FarthestFromVerticalLine(1, p, 4, 0.0, 0.0, 0.5, &d, &idx);
    // Against x = 0 the class 1 points are 1 and 3 away. The points at x = 7 and x = 9 are farther
    // but belong to class 2, so they are passed over.
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(d, 3.0);
}

}  // namespace
