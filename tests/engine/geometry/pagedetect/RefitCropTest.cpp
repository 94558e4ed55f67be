// Side refit at a fixed angle, crop confidence of the page sides, and the
// deskew geometry and side curves, on edge records of rotated rectangles.
#include <gtest/gtest.h>

#include <cmath>

#include "EdgeRecordFixture.h"
#include "tests/support/side_render.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"
#include "engine/geometry/pagedetect/CSkwDetRefit.h"

using pdtest::CountClass;
using pdtest::EdgeRecord;
using pdtest::RotatedRect;
using pdtest::SampleOptions;
using pdtest::SampleSides;

namespace {

// The image size leaves room for the rectangles below. A 1000 x 1300 page centred on (700, 800)
// and turned by 6 degrees still spans only about 135 to 1265 across and 101 to 1499 down.
constexpr int32_t W = 1400;
constexpr int32_t H = 1600;

}  // namespace

// ---------------------------------------------------------------------------
// Tube fit and refit
// ---------------------------------------------------------------------------

TEST(TubeFit, AWideTubeOverNarrowPointsStillUsesItsOwnWidth) {
    // With the direction (1.0, 0.0) the fit works on x alone, so the y values play no part in the
    // expected offset.
    EdgePoint pts[] = {{100.2, 0, EDGE_SMOOTH}, {101.5, 4, EDGE_SMOOTH}, {102.9, 8, EDGE_SMOOTH}};
    int32_t count;
    double offset;
    ASSERT_EQ(CSkwDet_TubeFit(10.0, EDGE_SMOOTH, 3, pts, 1.0, 0.0, &count, &offset), ENGINE_OK);
    // base 99, 11 bins, one window position: k 0.
    EXPECT_EQ(count, 3);
    // The offset is the negated centre of the tube: base 99 plus window position 0 plus half of
    // the width 10.
    EXPECT_DOUBLE_EQ(offset, -(99 + 5.0));
}

// Two points near 10 and two near 30 each fill a 2-pixel tube, so the count alone cannot decide.
// The expected centre 10 is base 9, window position 0 and half the width.
TEST(TubeFit, TheWindowNearerTheMinimumWinsATie) {
    EdgePoint pts[] = {{10, 0, 5}, {10.5, 4, 5}, {30, 8, 5}, {30.5, 12, 5}};
    int32_t count;
    double offset;
    CSkwDet_TubeFit(2.0, EDGE_SMOOTH, 4, pts, 1.0, 0.0, &count, &offset);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(offset, -(0 + 9 + 1.0));
    // The fit rewrites the class of the points that took part: those in the winning tube get the
    // class passed in, the others that class plus one. The starting class 5 is lost in both
    // groups.
    EXPECT_EQ(pts[0].cls, EDGE_SMOOTH);
    EXPECT_EQ(pts[2].cls, EDGE_SMOOTH + 1);
}

TEST(TubeFit, BorderSteepAndDroppedPointsNeverTakePart) {
    EdgePoint pts[] = {{10, 0, EDGE_BORDER}, {10, 4, EDGE_STEEP}, {10, 8, EDGE_DROPPED}};
    // Both outputs start at -1, so the zeros expected below prove that the fit writes them even
    // when no point qualifies.
    int32_t count = -1;
    double offset = -1;
    CSkwDet_TubeFit(3.0, EDGE_SMOOTH, 3, pts, 1.0, 0.0, &count, &offset);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(pts[0].cls, EDGE_BORDER);
    EXPECT_EQ(pts[2].cls, EDGE_DROPPED);
}

TEST(RefitAtAngle, FindsTheSidesOfANoisyRotatedPage) {
    for (double angle : {-6.0, 0.0, 3.5}) {
        SCOPED_TRACE(angle);
        // The refit changes point classes, so each angle needs a fresh record.
        EdgeRecord rec(W, H);
        const Tetragon truth = RotatedRect(700, 800, 1000, 1300, angle);
        SampleSides(truth, SampleOptions{4, 0.4, 3 + 9, 11}, rec.get());
        // Outliers: a few points far inside each side.
        for (int32_t i = 0; i < 10; ++i) {
            // Indices 0, 20, ... 180 are moved by far more than the noise of 0.4, so they must
            // fall outside the fitted side without dragging it along.
            rec->left[i * 20].x += 80;
            rec->top[i * 20].y += 60;
        }
        SkewGeometry g{};
        PageCorners pc{};
        CSkwDet_RefitAtAngle(3.0, 200, -1, 2.0, W, H, angle, &g, 0, rec.get(), &pc);
        EXPECT_EQ(pc.found, 1);
        EXPECT_EQ(rec->chosenClass, EDGE_SMOOTH);
        // The perimeter of 4600 pixels sampled every 4 gives about 1150 points. Without the 20
        // outliers about 1130 remain, which still clears 1000.
        EXPECT_GT(g.Support, 1000);
        EXPECT_LE(testsupport::MaxCornerDistance(pc.rect, truth), 1.5);
        // Index 20 is one of the points moved above (i = 1).
        EXPECT_EQ(rec->left[20].cls, EDGE_FIT_REJECTED);
    }
}

TEST(RefitAtAngle, SupportOneBelowTheLeastLeavesThePageNotFound) {
    const Tetragon truth = RotatedRect(700, 800, 1000, 1300, 0.0);
    int32_t total;
    {
        // This record serves only to count the points. The loop below samples the same rectangle
        // again, which gives the same total.
        EdgeRecord rec(W, H);
        SampleSides(truth, SampleOptions{}, rec.get());
        total = rec->leftCount + rec->rightCount + rec->topCount + rec->bottomCount;
    }
    // The least support is inclusive: total + 1 must fail and total itself must pass.
    for (int32_t least : {total + 1, total}) {
        EdgeRecord rec(W, H);
        SampleSides(truth, SampleOptions{}, rec.get());
        SkewGeometry g{};
        // The marker -5 shows that Support stays untouched when the page is not found, although
        // the corners are still written.
        g.Support = -5;
        PageCorners pc{};
        CSkwDet_RefitAtAngle(3.0, least, -1, 2.0, W, H, 0.0, &g, 0, rec.get(), &pc);
        EXPECT_EQ(pc.found, least <= total ? 1 : 0);
        EXPECT_EQ(g.Support, least <= total ? total : -5);
        EXPECT_LE(testsupport::MaxCornerDistance(pc.rect, truth), 1.0);   // written either way
    }
}

TEST(RefitAtAngle, ASideWithoutPointsGetsTheSentinel) {
    EdgeRecord rec(W, H);
    SampleSides(RotatedRect(700, 800, 1000, 1300, 0.0), SampleOptions{}, rec.get());
    // Steep points take no part in the fit, so the left side ends up with no usable points while
    // leftCount stays above zero.
    for (int32_t i = 0; i < rec->leftCount; ++i) rec->left[i].cls = EDGE_STEEP;
    SkewGeometry g{};
    PageCorners pc{};
    CSkwDet_RefitAtAngle(3.0, 10, -1, 2.0, W, H, 0.0, &g, 0, rec.get(), &pc);
    EXPECT_DOUBLE_EQ(pc.rect.tlX, -EDGEFIT_SENTINEL);
    // At angle 0 the right side lies at 700 + 1000 / 2 = 1200, and the missing left side must not
    // disturb it.
    EXPECT_NEAR(pc.rect.trX, 1200.0, 1.0);
}

// ---------------------------------------------------------------------------
// Crop confidence
// ---------------------------------------------------------------------------

namespace {

// Confidence is measured along the skew angle only when skew_valid is set. The last confidence
// test leaves it 0 to reach the other path.
SkewGeometry Valid(double angle) {
    SkewGeometry g{};
    g.skew_valid = 1;
    g.Angle = angle;
    return g;
}

}  // namespace

TEST(CropConfidence, AFullySupportedRotatedPageRatesFull) {
    EdgeRecord rec(W, H);
    const Tetragon truth = RotatedRect(700, 800, 1000, 1300, 2.0);
    SampleSides(truth, SampleOptions{4, 0.3, EDGE_SMOOTH, 5}, rec.get());
    SkewGeometry g = Valid(2.0);
    CSkwDet_CropConfidence(truth, PAGE_SIDES_ALL, rec.get(), nullptr, 0, 0, W - 1, H - 1, &g, 3.0);
    // The rate is not capped at 100, because a fully sampled side can hold more points than the
    // expected count. Hence a lower bound and not an equality.
    EXPECT_GE(g.CropConfidenceLeft, 100);
    EXPECT_GE(g.CropConfidenceTop, 100);
    EXPECT_EQ(g.CropConfidence, std::min({g.CropConfidenceLeft, g.CropConfidenceRight,
                                          g.CropConfidenceTop, g.CropConfidenceBottom}));
}

TEST(CropConfidence, SidesOffTheSkewAngleAndOutliersRateLower) {
    // A perspective view: the left side leans 1 degree against the skew
    // angle (0), the others follow it; a tenth of the top points are outliers.
    EdgeRecord rec(W, H);
    // The side runs from y 200 to 1400, so 1 degree moves its lower end by tan(1) x 1200, about 21
    // pixels.
    const double lean = std::tan(1.0 * ENGINE_PI / 180.0) * 1200;
    const Tetragon quad{200, 200, 1200, 200, 200 + lean, 1400, 1200, 1400};
    SampleSides(quad, SampleOptions{4, 0.3, EDGE_SMOOTH, 9}, rec.get());
    for (int32_t i = 0; i < rec->topCount; i += 10) rec->top[i].y += 40;
    SkewGeometry g = Valid(0.0);
    CSkwDet_CropConfidence(quad, PAGE_SIDES_ALL, rec.get(), nullptr, 0, 0, W - 1, H - 1, &g, 3.0);
    // Within 3 px of the mean level: about 6 of the side's 21 px spread.
    EXPECT_NEAR(g.CropConfidenceLeft, 29, 4);
    EXPECT_GE(g.CropConfidenceRight, 100);
    // One point in ten is moved by 40 pixels, which would shift a plain average of the points by
    // 4, past the tolerance of 3. A rate of 90 therefore needs a level that the outliers do not
    // pull away.
    EXPECT_NEAR(g.CropConfidenceTop, 90, 2);
    EXPECT_EQ(g.CropConfidence, g.CropConfidenceLeft);
}

TEST(CropConfidence, InliersBorderPointsAndTheTolerance) {
    // Left side x = 100 from y 0 to 40: 10 steps expected.
    EdgeRecord rec(W, H);
    // The points are filled in by hand here, so the steps must be set too: they turn a side's
    // length into its expected count, 40 / 4 = 10.
    rec->xStep = rec->yStep = 4;
    const Tetragon t{100, 0, 500, 0, 100, 40, 500, 40};
    rec->leftCount = 8;
    for (int32_t i = 0; i < 4; ++i) rec->left[i] = {100.0, 4.0 * i, EDGE_SMOOTH};
    rec->left[4] = {102.0, 20, EDGE_SMOOTH};   // exactly at the tolerance: not an inlier
    rec->left[5] = {100.0, 24, EDGE_DROPPED};  // neither inlier nor border point
    rec->left[6] = {30.0, 28, EDGE_BORDER};
    rec->left[7] = {30.0, 32, EDGE_BORDER};
    rec->topCount = 101;
    for (int32_t i = 0; i <= 100; ++i) rec->top[i] = {100.0 + 4 * i, 0.0, EDGE_SMOOTH};
    SkewGeometry g = Valid(0.0);
    // Markers for the two sides outside the mask. They must survive the call and still enter the
    // overall minimum.
    g.CropConfidenceRight = 7;
    g.CropConfidenceBottom = 8;
    CSkwDet_CropConfidence(t, PAGE_SIDE_LEFT | PAGE_SIDE_TOP, rec.get(), nullptr, 0, 0, W - 1,
                           H - 1, &g, 2.0);
    // The 10 steps lose the 2 border points and one more, leaving 7 expected. Four inliers then
    // give 400 / 7 = 57 in integer division.
    EXPECT_EQ(g.CropConfidenceLeft, 4 * 100 / (10 - 2 - 1));
    EXPECT_EQ(g.CropConfidenceRight, 7);    // outside the mask
    EXPECT_EQ(g.CropConfidenceBottom, 8);
    EXPECT_EQ(g.CropConfidence, 7);         // still over all four
}

TEST(CropConfidence, FewExpectedPointsRateFull) {
    EdgeRecord rec(W, H);
    rec->xStep = rec->yStep = 4;
    const Tetragon t{100, 0, 500, 0, 100, 1000, 500, 1000};
    SkewGeometry g = Valid(0.0);
    // The limits leave 12 rows of the left side: 3 expected.
    CSkwDet_CropConfidence(t, PAGE_SIDE_LEFT, rec.get(), nullptr, 0, 500, W - 1, 512, &g, 2.0);
    // The record holds no left points, so the rate would be 0 if so short a stretch were measured
    // at all.
    EXPECT_EQ(g.CropConfidenceLeft, 100);
}

TEST(CropConfidence, SharedSidesRateTheOtherSidesMirroredPoints) {
    EdgeRecord rec(W, H), other(W, H);
    rec->xStep = rec->yStep = other->xStep = other->yStep = 4;
    const Tetragon t{100, 0, 500, 0, 100, 400, 500, 400};
    // This side has no left points; the other side's right list, mirrored
    // (x -> W - x), lies on this left side.
    other->image_width = W;
    other->rightCount = 101;
    // The x value W - 100 mirrors to 100, exactly on the left side of t.
    for (int32_t i = 0; i <= 100; ++i) other->right[i] = {W - 100.0, 4.0 * i, EDGE_SMOOTH};
    SkewGeometry g = Valid(0.0);
    CSkwDet_CropConfidence(t, PAGE_SIDE_LEFT, rec.get(), other.get(), 0, 0, W - 1, H - 1, &g, 2.0);
    EXPECT_EQ(g.CropConfidenceLeft, 0);   // not shared: this side's points alone
    // Passing the other record is not enough; the side's bit in shared_sides switches on the use
    // of its points.
    rec->shared_sides = PAGE_SIDE_LEFT;
    CSkwDet_CropConfidence(t, PAGE_SIDE_LEFT, rec.get(), other.get(), 0, 0, W - 1, H - 1, &g, 2.0);
    // The side has 400 / 4 = 100 steps, less one makes 99 expected. The 101 mirrored points give
    // 102, above 100.
    EXPECT_EQ(g.CropConfidenceLeft, 101 * 100 / 99);
}

TEST(CropConfidence, WithoutASkewATinySearchAreaRatesFullInsteadOfDividingByZero) {
    EdgeRecord rec(W, H);
    rec->xStep = rec->yStep = 4;
    // Only the count is set, since without a valid skew the rate comes from the number of points
    // and the size of the search area.
    rec->leftCount = 50;
    SkewGeometry g{};
    const Tetragon t{};
    // An area of 2 pixels at step 4 has 0 whole steps, which would be the divisor.
    CSkwDet_CropConfidence(t, PAGE_SIDES_ALL, rec.get(), nullptr, 10, 10, 12, 12, &g, 2.0);
    EXPECT_EQ(g.CropConfidenceLeft, 100);
    EXPECT_EQ(g.CropConfidenceTop, 100);
    CSkwDet_CropConfidence(t, PAGE_SIDES_ALL, rec.get(), nullptr, 0, 0, 400, 400, &g, 2.0);
    EXPECT_EQ(g.CropConfidenceLeft, 50);   // 50 points over 100 steps
    // In an area large enough to measure, a side without points rates 0, unlike in the tiny area
    // above.
    EXPECT_EQ(g.CropConfidenceRight, 0);
}

// ---------------------------------------------------------------------------
// Deskew geometry and side curves
// ---------------------------------------------------------------------------

TEST(DeskewGeometry, ImageCornersAddedMakeTheBoxEncloseTheImage) {
    EdgeRecord rec(W, H);
    // The page spans only about 400 to 1000 across, well inside the image, so a box around its
    // points alone would miss the image corners.
    SampleSides(RotatedRect(700, 800, 600, 700, 4.0), SampleOptions{}, rec.get());
    EngineImage image{};
    image.width = W;
    image.height = H;
    CSkwDet_AddImageCorners(image, rec.get());
    EXPECT_EQ(rec->extraCount, 4);
    SkewGeometry g{};
    g.Angle = 4.0;
    g.DeskewType = 2;
    Tetragon box;
    CSkwDet_UpdateDeskewGeometry(0.01, W, H, rec.get(), nullptr, &g, &box);
    const double a = 4.0 * ENGINE_PI / 180.0, c = std::cos(a), s = std::sin(a);
    for (int32_t k = 0; k < 4; ++k) {
        const double x = rec->extra[k].x, y = rec->extra[k].y;
        // Turns the corner back by the skew angle and adds the shift, which must bring it into a
        // box starting at 0, 0.
        const double u = c * x + s * y + g.ShiftX, v = c * y - s * x + g.ShiftY;
        EXPECT_GE(u, 0.0);
        EXPECT_LE(u, g.RotWidth);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, g.RotHeight);
    }
}

TEST(DeskewGeometry, TheShearShiftFollowsTheSignOfTheAngle) {
    for (double angle : {3.0, 0.0, -3.0}) {
        SCOPED_TRACE(angle);
        EdgeRecord rec(W, H);
        SampleSides(RotatedRect(700, 800, 900, 1100, angle), SampleOptions{}, rec.get());
        SkewGeometry g{};
        g.Angle = angle;
        g.DeskewType = 1;
        Tetragon out;
        CSkwDet_UpdateDeskewGeometry(0.01, W, H, rec.get(), nullptr, &g, &out);
        // Zero counts as positive. The shift takes its x from the bottom left corner and its y
        // from the top left one; for a negative angle they come from the top left and top right.
        if (angle >= 0) {
            EXPECT_EQ(g.ShiftX, out.blX);
            EXPECT_EQ(g.ShiftY, out.tlY);
        } else {
            EXPECT_EQ(g.ShiftX, out.tlX);
            EXPECT_EQ(g.ShiftY, out.trY);
        }
        // Adding 0.99999 before the cast rounds up: 1100.2 becomes 1101, while an exact 1100
        // stays.
        EXPECT_EQ(g.RotHeight, static_cast<int32_t>(out.blY - out.tlY + 0.99999));
        EXPECT_NEAR(g.RotHeight, 1100, 2);
    }
}

TEST(SideCurves, StraightCurvesFromTheTwoTetragons) {
    PageCorners pc{};
    pc.rect = {100, 100, 900, 140, 60, 900, 860, 940};
    pc.page = {102, 100, 902, 140, 62, 900, 862, 940};
    // The left curve starts at ones, so a = 0 below shows that the quadratic term is cleared.
    SideCurve l{1, 1, 1, 1}, r{}, t{}, b{};
    CSkwDet_CornersToSideCurves(pc, &l, &r, &t, &b);
    EXPECT_EQ(l.a, 0.0);
    // Left and right curves give x from y: (60 - 100) / (900 - 100) = -0.05. The constant is then
    // x at y = 0, here 105 for rect and 107 for page.
    EXPECT_DOUBLE_EQ(l.b, -0.05);
    EXPECT_DOUBLE_EQ(l.c, 100 + 0.05 * 100);
    EXPECT_DOUBLE_EQ(l.c_crop, 102 + 0.05 * 100);
    // Top and bottom curves give y from x: the top rises 40 over 800 pixels.
    EXPECT_DOUBLE_EQ(t.b, 0.05);
    EXPECT_DOUBLE_EQ(b.c, 900 - 0.05 * 60);

    // Equal y at the left corners: the left curve keeps b, c and c_crop.
    pc.page.blY = pc.page.tlY;
    SideCurve kept{0.5, 2, 3, 4};
    CSkwDet_CornersToSideCurves(pc, &kept, &r, &t, &b);
    EXPECT_EQ(kept.b, 2);
    EXPECT_EQ(kept.c, 3);
    EXPECT_EQ(kept.c_crop, 4);
}
