// Page quadrilateral geometry: crossings of side curves, corner angles, the
// rectified target, side coordinates, and pages given by the caller.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "EdgeRecordFixture.h"
#include "tests/support/side_render.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"

using pdtest::EdgeRecord;
using pdtest::RotatedRect;

namespace {

// Also the image size of the external page fixture. RotatedRect pages centred on 700, 900 sit in
// the middle of it, since 1400 / 2 = 700 and 1800 / 2 = 900.
constexpr int32_t W = 1400;
constexpr int32_t H = 1800;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Straight side curves through the corners of t.
void SidesOf(const Tetragon& t, SideCurve* l, SideCurve* r, SideCurve* top, SideCurve* b) {
    // Left and right are written as x over y, top and bottom as y over x, so an upright page has
    // finite slopes on all four sides. The divisions need tl and bl at different heights and tl
    // and tr at different x, and likewise for the opposite sides. For tl (100, 100) and bl (80,
    // 1000), b is -20 / 900 = -0.0222 and c is 102.22. Setting c_crop equal to c makes the crop
    // line coincide with the page line.
    l->a = r->a = top->a = b->a = 0;
    l->b = (t.blX - t.tlX) / (t.blY - t.tlY);
    l->c = l->c_crop = t.tlX - l->b * t.tlY;
    r->b = (t.brX - t.trX) / (t.brY - t.trY);
    r->c = r->c_crop = t.trX - r->b * t.trY;
    top->b = (t.trY - t.tlY) / (t.trX - t.tlX);
    top->c = top->c_crop = t.tlY - top->b * t.tlX;
    b->b = (t.brY - t.blY) / (t.brX - t.blX);
    b->c = b->c_crop = t.blY - b->b * t.blX;
}

}  // namespace

TEST(CurveCrossing, StraightSidesCrossInClosedFormAndParallelOnesFail) {
    PagePoint p;
    // The first three coefficients give x over y, the next three y over x. Here x = 120 / 1.01 =
    // 118.81 and y = 188.12. Two lines fail when the product of their slopes is 1, as with 2.0 and
    // 0.5 below, because 1 - b1 * b2 then leaves nothing to divide by.
    ASSERT_EQ(CSkwDet_CurveIntersection(0, 0.1, 100, 0, -0.1, 200, W, H, 0, 0, &p), ENGINE_OK);
    EXPECT_NEAR(p.x, 100 + 0.1 * p.y, 1e-9);
    EXPECT_NEAR(p.y, 200 - 0.1 * p.x, 1e-9);
    // x = 2 y + 5 and y = 0.5 x + 1 never meet.
    EXPECT_EQ(CSkwDet_CurveIntersection(0, 2.0, 5, 0, 0.5, 1, W, H, 0, 0, &p), ENGINE_DEGENERATE);
}

TEST(CurveCrossing, ALineCrossingAParabolaTwiceTakesThePlusRoot) {
    // y = 0.005 (x - 700)^2 + 100 against x = 0.5 y + 500: both crossings
    // (x 584 and 1216) lie inside the image; the guess sits on the minus root.
    const double a2 = 0.005, b2 = -7.0, c2 = 2550.0;
    const double b1 = 0.5, c1 = 500.0;
    // Putting y = a2 x^2 + b2 x + c2 into x = b1 y + c1 leaves one quadratic in x: qa 0.0025, qb
    // -4.5, qc 1775.
    const double qa = a2 * b1, qb = b1 * b2 - 1, qc = b1 * c2 + c1;
    // D is 20.25 - 17.75 = 2.5 here. The last case of this test has qa 0.005, qb -1 and qc 5050,
    // so its D is 1 - 101 = -100 and no real root exists.
    const double D = qb * qb - 4 * qa * qc;
    const double minus = (-qb - std::sqrt(D)) / (2 * qa), plus = (-qb + std::sqrt(D)) / (2 * qa);
    // Pins the two roots first, so that a changed coefficient fails here and not in the crossing
    // call.
    ASSERT_NEAR(minus, 584, 1);
    ASSERT_NEAR(plus, 1216, 1);
    PagePoint p;
    // The guess is exactly the minus root, yet the plus root is expected: with one straight side
    // the guess must not select the crossing.
    ASSERT_EQ(CSkwDet_CurveIntersection(0, b1, c1, a2, b2, c2, W, H, minus, 0, &p), ENGINE_OK);
    EXPECT_NEAR(p.x, plus, 1e-9);
    // No real crossing.
    EXPECT_EQ(CSkwDet_CurveIntersection(0, 0.5, 5000, 0.01, 0, 100, W, H, 0, 0, &p),
              ENGINE_DEGENERATE);
}

TEST(CurveCrossing, TwoCurvedSidesWalkToTheCrossingOrFail) {
    PagePoint p;
    // Gentle curves near x 100, y 100: the walk settles.
    ASSERT_EQ(CSkwDet_CurveIntersection(0.0001, 0, 100, 0.0001, 0, 100, W, H, 0, 0, &p), ENGINE_OK);
    // The crossing is found by steps and not in closed form, hence the wide tolerance; it lies
    // near 101.02, 101.02. The steep pair below has no real crossing at all: on x = y it needs
    // 0.05 x^2 + 2 x + 100 = 0, whose discriminant is 4 - 20.
    EXPECT_NEAR(p.x, 0.0001 * p.y * p.y + 100, 0.1);
    // Steep curves: the walk runs away.
    EXPECT_EQ(CSkwDet_CurveIntersection(0.05, 3, 100, 0.05, 3, 100, W, H, 0, 0, &p),
              ENGINE_DEGENERATE);
}

TEST(QuadGeometry, CornersFromTheSidesOfARotatedPage) {
    const Tetragon truth = RotatedRect(700, 900, 1000, 1300, 4.0);
    SideCurve l, r, t, b;
    SidesOf(truth, &l, &r, &t, &b);
    Tetragon out;
    ASSERT_EQ(CSkwDet_CornersFromCurves(W, H, 0, l, r, t, b, &out), ENGINE_OK);
    EXPECT_LE(testsupport::MaxCornerDistance(out, truth), 1e-9);
    PagePoint c;
    ASSERT_EQ(CSkwDet_DiagonalCrossing(truth, &c), ENGINE_OK);
    // The diagonals of a rectangle meet at its centre whatever its turn, so the 4 degrees must not
    // show here or in the corner angles.
    EXPECT_NEAR(c.x, 700, 1e-9);
    EXPECT_NEAR(c.y, 900, 1e-9);
    EXPECT_NEAR(CSkwDet_CornerAngleDeviation(truth), 0.0, 1e-6);

    // Corners are listed tl, tr, bl, br. All four lie on y = 0, so both diagonals run along the
    // same line and have no single crossing.
    const Tetragon flat{0, 0, 10, 0, 20, 0, 30, 0};
    EXPECT_EQ(CSkwDet_DiagonalCrossing(flat, &c), ENGINE_DEGENERATE);
    // With every corner on one point the sides have no length and no direction. Only a result that
    // is a number is required; its value is left open.
    const double dev = CSkwDet_CornerAngleDeviation(Tetragon{5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_FALSE(std::isnan(dev));
}

TEST(TargetRectangle, TheDocumentRatioKeepsTheArea) {
    // Mean sides 1000 x 1300, ratio 0.8.
    const Tetragon t{0, 0, 1000, 0, 0, 1300, 1000, 1300};
    Tetragon out;
    CSkwDet_TargetRectangle(1, 0.8, t, {500, 650}, {500, 650}, &out);
    const double w = out.trX - out.tlX, h = out.blY - out.tlY;
    // The area 1,300,000 is kept while width over height becomes 0.8: w = sqrt(1300000 * 0.8) and
    // h = sqrt(1300000 / 0.8).
    EXPECT_NEAR(w, 1019.80, 0.005);
    EXPECT_NEAR(h, 1274.75, 0.005);
    EXPECT_NEAR(w * h, 1000.0 * 1300.0, 1e-6);
    EXPECT_NEAR(out.tlX + w / 2, 500, 1e-9);   // centred on the mean corner
    EXPECT_EQ(out.tlY, out.trY);               // upright

    // Without a document size the measured size stays.
    CSkwDet_TargetRectangle(1, -1.0, t, {500, 650}, {500, 650}, &out);
    EXPECT_DOUBLE_EQ(out.trX - out.tlX, 1000.0);
}

TEST(TargetRectangle, WithoutDeskewTheMeasuredTurnStays) {
    const Tetragon t = RotatedRect(700, 900, 1000, 1300, 6.0);
    PagePoint c;
    ASSERT_EQ(CSkwDet_DiagonalCrossing(t, &c), ENGINE_OK);
    Tetragon out;
    // A first argument of 0 turns deskew off. The input is already a rectangle, so the target must
    // equal it, 6 degree turn included.
    CSkwDet_TargetRectangle(0, -1.0, t, {700, 900}, c, &out);
    EXPECT_LE(testsupport::MaxCornerDistance(out, t), 1e-6);
}

TEST(SideCoordinates, TheTetragonCoordinatesInvertThePointMapping) {
    std::mt19937 gen(3);
    // The range of st goes past 0 and 1 on both ends, so points outside the page are mapped back
    // too.
    std::uniform_real_distribution<double> jitter(-80, 80), st(-0.3, 1.3);
    for (int32_t round = 0; round < 200; ++round) {
        // Corners move by at most 80 on sides of 1000 and 1400, so no round comes near a
        // degenerate tetragon.
        const Tetragon t{100 + jitter(gen), 100 + jitter(gen), 1100 + jitter(gen),
                         100 + jitter(gen), 100 + jitter(gen), 1500 + jitter(gen),
                         1100 + jitter(gen), 1500 + jitter(gen)};
        const double s = st(gen), u = st(gen);
        double x, y, s2, u2;
        ASSERT_EQ(CSkwDet_PointFromSideCoords(t, s, u, &x, &y), ENGINE_OK);
        ASSERT_EQ(CSkwDet_SideCoordsInTetragon(t, x, y, &s2, &u2), ENGINE_OK);
        EXPECT_NEAR(s2, s, 1e-9);
        EXPECT_NEAR(u2, u, 1e-9);
    }
    // s 1, t 1 is the top-left corner.
    const Tetragon t{100, 100, 900, 120, 80, 1000, 900, 1000};
    double x, y;
    CSkwDet_PointFromSideCoords(t, 1, 1, &x, &y);
    EXPECT_NEAR(x, 100, 1e-9);
    EXPECT_NEAR(y, 100, 1e-9);
    // Degenerate: BL.y equals TL.y.
    const Tetragon bad{100, 100, 900, 100, 80, 100, 900, 1000};
    EXPECT_EQ(CSkwDet_PointFromSideCoords(bad, 0.5, 0.5, &x, &y), ENGINE_DEGENERATE);
    // x held 100 from the call before, so this shows that a failing call overwrites its output
    // with 0.
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(CSkwDet_SideCoordsInTetragon(bad, 5, 5, &x, &y), ENGINE_DEGENERATE);
}

TEST(SideCoordinates, MappingOntoTheSameRectangleLeavesPointsInPlace) {
    EdgeRecord rec(W, H);
    const Tetragon t{100, 100, 1100, 100, 100, 1500, 1100, 1500};
    pdtest::SampleSides(t, pdtest::SampleOptions{8}, rec.get());
    CSkwDet_AddCornerPoint(600, 700, rec.get());
    // A copy, because the mapping rewrites the points of the record in place.
    const EdgePoint before = rec->left[20];
    SideCurve l, r, top, b;
    SidesOf(t, &l, &r, &top, &b);
    ASSERT_EQ(CSkwDet_MapPointsToTarget(rec.get(), l, r, top, b, t), ENGINE_OK);
    EXPECT_NEAR(rec->left[20].x, before.x, 1e-9);
    EXPECT_NEAR(rec->left[20].y, before.y, 1e-9);
    EXPECT_NEAR(rec->extra[0].x, 600, 1e-9);
    // Left and right curves that coincide cannot map a point.
    EXPECT_EQ(CSkwDet_MapPointsToTarget(rec.get(), l, l, top, b, t), ENGINE_DEGENERATE);
}

// ---------------------------------------------------------------------------
// External page input
// ---------------------------------------------------------------------------

namespace {

// Holds the input and every output of one external geometry call. dev and detected start at values
// a result would not normally have, so a test can tell an untouched output from a written one. The
// image has a size but no pixel rows.
struct External {
    EngineImage image{};
    PageDetectSettings settings{};
    double dev = -3;
    int32_t attempted = 0, detected = 7;
    PageCorners crop{}, page{};
    SideCurve l{}, r{}, t{}, b{};
    RectGeometry rect{};
    SkewGeometry geometry{};
    EdgeRecord main{W, H};
    EdgeFitRecord second{};

    // Document sizes of -1 mean none is given. Neither kind of external input is switched on here:
    // a test calls Corners or sets use_external_tetragon_sides before Run.
    External() {
        image.width = W;
        image.height = H;
        settings.min_num_lms_edges = 75;
        settings.rectangularization_angle_thr = 0.25;
        settings.document_smaller_dim = settings.document_larger_dim = -1.0;
        settings.passthrough_angle = 0.01;
        settings.auto_deskew = 1;
    }
    ~External() { EdgeFit_Free(&second); }

    void Corners(const Tetragon& c) {
        settings.use_external_page_corners = 1;
        settings.external_page_corner_tl_x = c.tlX;
        settings.external_page_corner_tl_y = c.tlY;
        settings.external_page_corner_tr_x = c.trX;
        settings.external_page_corner_tr_y = c.trY;
        settings.external_page_corner_bl_x = c.blX;
        settings.external_page_corner_bl_y = c.blY;
        settings.external_page_corner_br_x = c.brX;
        settings.external_page_corner_br_y = c.brY;
    }

    EngineStatus Run() {
        // Filled by position. attempted and detected share a type, as do the four curves, so a
        // swapped pair would still compile.
        const ExternalGeometryOut out{&dev, &attempted, &detected, &crop, &l, &r, &t, &b,
                                      &rect, &geometry, &page, &second, main.get()};
        return CSkwDet_UseExternalGeometry(image, settings, out);
    }
};

}  // namespace

TEST(ExternalPage, CornersTooCloseOrNotNumbersAreRefused) {
    struct Case {
        Tetragon corners;
        const char* what;
    };
    const Case cases[] = {
        {{100, 100, 116, 100, 100, 500, 116, 500}, "16 px apart"},
        {{100, 100, 900, 100, 100, kNaN, 900, 1200}, "NaN"},
        {{900, 100, 100, 100, 900, 1200, 100, 1200}, "mirrored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        External e;
        e.Corners(c.corners);
        EXPECT_EQ(e.Run(), ENGINE_REFUSED_GEOMETRY);
    }
}

TEST(ExternalPage, AnUprightRectangleNeedsNoStraightening) {
    External e;
    const Tetragon c{100, 100, 1100, 100, 100, 1500, 1100, 1500};
    e.Corners(c);
    e.settings.do_rectangularization_detection = 1;
    ASSERT_EQ(e.Run(), ENGINE_OK);
    EXPECT_NEAR(e.dev, 0.0, 1e-7);   // pi is taken to nine decimals
    EXPECT_EQ(e.attempted, 1);
    // The deviation stays below the threshold of 0.25, so the attempt is recorded but detected is
    // not written.
    EXPECT_EQ(e.detected, 7);   // unchanged
    EXPECT_EQ(testsupport::MaxCornerDistance(e.rect.target, c), 0.0);
    EXPECT_EQ(e.geometry.Angle, 0.0);
    EXPECT_EQ(e.geometry.Support, 999);
    EXPECT_EQ(e.geometry.Confidence, 100);
    EXPECT_EQ(e.geometry.MaxIndex, 11);
    EXPECT_EQ(e.page.found, 1);
    // Corner input gives each side just its two end points, whatever min_num_lms_edges says (75
    // here).
    EXPECT_EQ(e.main->leftCount, 2);
    EXPECT_EQ(e.second.leftCount, 2);   // the unmapped copy
    EXPECT_LE(testsupport::MaxCornerDistance(e.page.page, c), 1.0);   // the page box
}

TEST(ExternalPage, StraightSideCurvesGiveEvenlySpacedPoints) {
    External e;
    const Tetragon c = RotatedRect(700, 900, 1000, 1300, 2.0);
    SidesOf(c, &e.settings.external_left, &e.settings.external_right, &e.settings.external_top,
            &e.settings.external_bottom);
    e.settings.use_external_tetragon_sides = 1;
    e.settings.min_num_lms_edges = 20;
    ASSERT_EQ(e.Run(), ENGINE_OK);
    EXPECT_LE(testsupport::MaxCornerDistance(e.crop.rect, e.crop.page), 1e-9);
    // A setting of 20 gives 20 equal steps and so 21 points, both corners included; point 10 is
    // the middle of the side.
    ASSERT_EQ(e.main->leftCount, 21);
    for (int32_t i = 0; i <= 20; ++i) {
        EXPECT_NEAR(e.main->left[i].y, c.tlY + i * (c.blY - c.tlY) / 20, 1e-6) << i;
        EXPECT_EQ(e.main->left[i].cls, EDGE_SMOOTH);
    }
    // The skew angle is that of the left side: 2 degrees.
    EXPECT_NEAR(e.geometry.Angle, 2.0, 1e-6);
}

TEST(ExternalPage, APointCountBeyondTheListsIsBounded) {
    External e;
    const Tetragon c{100, 100, 1100, 100, 100, 1500, 1100, 1500};
    SidesOf(c, &e.settings.external_left, &e.settings.external_right, &e.settings.external_top,
            &e.settings.external_bottom);
    e.settings.use_external_tetragon_sides = 1;
    e.settings.min_num_lms_edges = 1000000;
    ASSERT_EQ(e.Run(), ENGINE_OK);
    EXPECT_LE(e.main->leftCount, e.main->leftCapacity);
    EXPECT_LE(e.main->topCount, e.main->topCapacity);
    // The last point still reaches the bottom corner, so a bounded count spreads fewer points over
    // the whole side and does not cut the side short.
    EXPECT_EQ(e.main->left[e.main->leftCount - 1].y, 1500);
}

TEST(ExternalPage, CurvesThatDoNotCrossAreRefused) {
    struct Case {
        SideCurve left, top;
        const char* what;
    };
    // The curve fields are a, b, c and c_crop. The NaN case spoils c alone and leaves c_crop a
    // plain number.
    const Case cases[] = {
        {{0.05, 3, 100, 100}, {0.05, 3, 100, 100}, "a walk that does not settle"},
        {{0, 2.0, 5, 5}, {0, 0.5, 1, 1}, "parallel"},
        {{0, 0, kNaN, 100}, {0, 0, 100, 100}, "NaN"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        External e;
        e.settings.use_external_tetragon_sides = 1;
        e.settings.external_left = k.left;
        e.settings.external_top = k.top;
        // Right and bottom are plain straight sides in every case, so the refusal can only come
        // from left and top.
        e.settings.external_right = {0, 0, 1100, 1100};
        e.settings.external_bottom = {0, 0, 1500, 1500};
        EXPECT_EQ(e.Run(), ENGINE_REFUSED_GEOMETRY);
    }
}

TEST(ExternalPage, APerspectivePageIsStraightenedOntoItsTarget) {
    External e;
    // A page seen at an angle: the top side shorter than the bottom.
    const Tetragon c{250, 150, 1150, 170, 100, 1600, 1300, 1620};
    e.Corners(c);
    e.settings.do_rectangularization_detection = 1;
    e.settings.document_smaller_dim = 8.5;
    e.settings.document_larger_dim = 11.0;
    ASSERT_EQ(e.Run(), ENGINE_OK);
    // Above rectangularization_angle_thr, which is why detected becomes 1 here, unlike for the
    // upright rectangle.
    EXPECT_GT(e.dev, 0.25);
    EXPECT_EQ(e.detected, 1);
    const Tetragon& tg = e.rect.target;
    // The page is taller than wide, so the target's width over height is the smaller dimension
    // over the larger, 0.773.
    EXPECT_NEAR((tg.trX - tg.tlX) / (tg.blY - tg.tlY), 8.5 / 11.0, 1e-9);
    EXPECT_EQ(e.geometry.Angle, 0.0);   // the target is upright
    // The corner points now lie on the target's corners.
    EXPECT_NEAR(e.main->left[0].x, tg.tlX, 1e-6);
    EXPECT_NEAR(e.main->left[0].y, tg.tlY, 1e-6);
    // Bottom points run from left to right, so index 1 is the bottom-right corner.
    EXPECT_NEAR(e.main->bottom[1].x, tg.brX, 1e-6);
    EXPECT_NEAR(e.second.left[0].x, 250, 1e-9);   // the copy stays unmapped
}
