// Result propagation: corners, barcodes, holes, colour objects and text lines
// follow scaling, shifting, deskew and quarter turns.
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Propagate.h"

namespace {

// Corners are stored top left, top right, bottom left, bottom right, x before y, while the
// arguments run left, top, right, bottom. Box(10, 20, 90, 45) therefore puts its third corner at
// (10, 45).
Tetragon Box(double l, double t, double r, double b) { return Tetragon{l, t, r, t, l, b, r, b}; }

// Both tetragons are walked as eight adjacent doubles starting at tlX, so the type must keep
// exactly that layout. EXPECT_NEAR lets the loop go on after a mismatch, so one run names each
// coordinate that is off.
void ExpectTetragon(const Tetragon& a, const Tetragon& b, double tol = 1e-9) {
    const double* x = &a.tlX;
    const double* y = &b.tlX;
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(x[i], y[i], tol) << "coordinate " << i;
}

// One side's results with one record of each kind.
struct Side {
    PageDetectResults page{};
    std::unique_ptr<BarcodeResults> barcodes{new BarcodeResults()};
    ColorObjectRecord object{};
    ColorObjectList objects{};
    HolesInfo holes{};
    TextLineRecord line{};
    TextLineResults lines{};
    // objects and lines point at members of this same Side, so a Side has to stay where it was
    // built: moving it would leave both lists pointing into the old object. The tests read
    // s.object and s.line directly and see what the library wrote through the lists.
    Side() {
        page.page = Box(10, 20, 90, 45);
        page.usePage = Box(12, 22, 88, 43);
        // The count includes the second record although its valid flag is 0. A loop that trusted
        // the count alone would move it, and the later checks on results[1] would show that.
        barcodes->count = 2;
        barcodes->results[0].valid = 1;
        barcodes->results[0].corners = Box(30, 10, 60, 20);
        barcodes->results[1].valid = 0;
        barcodes->results[1].corners = Box(1, 2, 3, 4);
        object.left = 7;
        object.top = 9;
        object.right = 41;
        object.bottom = 31;
        objects.count = 1;
        objects.records = &object;
        holes.count = 1;
        HoleRecord& h = holes.holes[0];
        h.left = 5, h.top = 15, h.right = 11, h.bottom = 21, h.centerX = 8, h.centerY = 18;
        // halfWidth and halfHeight differ so that a quarter turn which forgets to exchange them is
        // noticed. The odd extent of 7 makes 50 percent land on 3.5, which tells truncation from
        // rounding.
        h.size = 33, h.halfWidth = 3, h.halfHeight = 4, h.extent = 7;
        line.corners = Box(20, 30, 70, 40);
        lines.count = 1;
        lines.lines = &line;
    }
};

}  // namespace

TEST(Propagate, HundredPercentAndZeroShiftChangeNothing) {
    // The second Side is never passed to the library and serves as the reference for the unchanged
    // values.
    Side s, before;
    Results_ScaleAll(100.0, &s.page, s.barcodes.get(), &s.objects, &s.holes, &s.lines);
    Results_ShiftAll(0.0, 0.0, &s.page, s.barcodes.get(), &s.objects, &s.holes, &s.lines);
    ExpectTetragon(s.page.page, before.page.page);
    ExpectTetragon(s.barcodes->results[0].corners, before.barcodes->results[0].corners);
    EXPECT_EQ(s.object.left, 7);
    EXPECT_EQ(s.holes.holes[0].extent, 7);
    ExpectTetragon(s.line.corners, before.line.corners);
}

// Integer results scaled beyond 32 bits (a planted record, a huge scale)
// are held at the ends of the range.
TEST(Propagate, ScalesBeyondThirtyTwoBitsAreHeld) {
    // With a left edge of 7 these give 7e9, 2.24e11 and 7e298. The first is past 2147483647, the
    // second would keep a plausible 661700608 in its low 32 bits if merely cut down, and the third
    // is too large even for a 64-bit integer.
    const double percents[] = {1e11, 3.2e12, 1e300};
    for (double percent : percents) {
        Side s;
        Results_ScaleAll(percent, &s.page, s.barcodes.get(), &s.objects, &s.holes, &s.lines);
        EXPECT_EQ(s.object.left, INT32_MAX) << percent;
        EXPECT_EQ(s.holes.holes[0].extent, INT32_MAX) << percent;
    }
}

TEST(Propagate, ScaleTruncatesIntegersAndShiftRoundsThem) {
    Side s;
    // Integer fields drop the fraction: 9 becomes 4.5 and then 4, where rounding would have lifted
    // the 7 to 4 instead of 3. The double corners keep it, so the page bottom of 45 ends at 22.5.
    Results_ScaleAll(50.0, &s.page, s.barcodes.get(), &s.objects, &s.holes, &s.lines);
    EXPECT_EQ(s.object.left, 3);  // 7 x 50 / 100
    EXPECT_EQ(s.object.top, 4);
    EXPECT_EQ(s.holes.holes[0].extent, 3);
    EXPECT_EQ(s.holes.holes[0].halfHeight, 2);
    ExpectTetragon(s.page.page, Box(5, 10, 45, 22.5));
    ExpectTetragon(s.barcodes->results[0].corners, Box(15, 5, 30, 10));
    ExpectTetragon(s.barcodes->results[1].corners, Box(1, 2, 3, 4));  // invalid: untouched
    ExpectTetragon(s.line.corners, Box(10, 15, 35, 20));

    // A fresh Side is needed because the first one already holds halved values.
    Side t;
    Results_ShiftAll(2.6, -1.2, &t.page, t.barcodes.get(), &t.objects, &t.holes, &t.lines);
    EXPECT_EQ(t.object.left, 10);  // trunc(7 + 2.6 + 0.5)
    EXPECT_EQ(t.object.top, 8);    // trunc(9 - 1.2 + 0.5)
    // 8 + 2.6 + 0.5 is 11.1, cut to 11, by the same rule as the object's edges.
    EXPECT_EQ(t.holes.holes[0].centerX, 11);
    EXPECT_EQ(t.holes.holes[0].size, 33);  // only box and centre move
    ExpectTetragon(t.page.page, Box(12.6, 18.8, 92.6, 43.8));
    ExpectTetragon(t.barcodes->results[1].corners, Box(1, 2, 3, 4));
    ExpectTetragon(t.line.corners, Box(22.6, 28.8, 72.6, 38.8));
}

TEST(Propagate, FractionalPercentKeepsTheBottomOfAnA4Page) {
    // 300 to 200 dpi: the page corner at row 3507 must land at 2338, not at
    // 3507 x 66 / 100 = 2314.6.
    PageDetectResults page{};
    // The corners name the last column and row of a 2480 x 3508 page, hence one less than its
    // size.
    page.page = Box(0, 0, 2479, 3507);
    // The percentage is passed as the double 66.66..., never as a whole number. Null stands for a
    // kind of result the caller does not have, and the page is still scaled.
    Results_ScaleAll(200 * 100.0 / 300, &page, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(page.page.brY, 3507 * 2.0 / 3.0, 1e-9);
    EXPECT_NEAR(page.page.brX, 2479 * 2.0 / 3.0, 1e-9);
    SkewGeometry g{};
    g.RotWidth = 2480;
    g.RotHeight = 3508;
    g.ShiftX = 30;
    Results_ScalePage(200 * 100.0 / 300, &g);
    // 2480 x 2 / 3 is 1653.33 and 3508 x 2 / 3 is 2338.67; both sizes are truncated, while the
    // shift stays a double.
    EXPECT_EQ(g.RotWidth, 1653);
    EXPECT_EQ(g.RotHeight, 2338);
    EXPECT_NEAR(g.ShiftX, 20, 1e-9);
}

TEST(Propagate, SideCurvesScaleTheirTermsApart) {
    SideCurve c{0.004, 0.5, 120, 118};
    // The factor is 0.5: a is divided by it (0.004 to 0.008), b is left as it is, and c and c_crop
    // are multiplied by it (120 to 60, 118 to 59).
    Results_ScaleSide(50.0, &c);
    EXPECT_DOUBLE_EQ(c.a, 0.008);
    EXPECT_DOUBLE_EQ(c.b, 0.5);
    EXPECT_DOUBLE_EQ(c.c, 60);
    EXPECT_DOUBLE_EQ(c.c_crop, 59);
    SideCurve z{1, 2, 3, 4};
    Results_ScaleSide(0.0, &z);  // refused: would divide by zero
    EXPECT_EQ(z.a, 1);
    EXPECT_EQ(z.c, 3);
    SideCurve l{1, 1, 1, 1}, r = l, t = l, b = l;
    // The same four curves go through 100 percent first and must come out unchanged; otherwise the
    // 200 percent results below, 1 / 2 and 1 x 2, would not hold.
    Results_ScaleSides(100.0, &l, &r, &t, &b);
    EXPECT_EQ(l.a, 1);
    Results_ScaleSides(200.0, &l, &r, &t, &b);
    EXPECT_EQ(b.a, 0.5);
    EXPECT_EQ(t.c, 2);
}

TEST(Propagate, QuarterTurnMapsCornersAndRelabels) {
    Side s;
    // The sizes are those before the turn: 100 wide and 50 high. Coordinates are pixel positions,
    // so mirroring uses 100 - 1 = 99.
    Results_QuarterTurn(1, 100, 50, &s.page, s.barcodes.get(), &s.objects, &s.holes, &s.lines);
    // (x, y) -> (y, 99 - x); the old top-right corner becomes the new top-left.
    const Tetragon l = Box(20, 30, 70, 40);
    EXPECT_DOUBLE_EQ(s.line.corners.tlX, l.trY);
    EXPECT_DOUBLE_EQ(s.line.corners.tlY, 99 - l.trX);
    EXPECT_DOUBLE_EQ(s.line.corners.brX, l.blY);
    EXPECT_DOUBLE_EQ(s.line.corners.brY, 99 - l.blX);
    ExpectTetragon(s.line.corners, Box(30, 29, 40, 79));
    // The left and right edges come from the old top 20 and bottom 45, the top from the old right
    // (99 - 90 = 9) and the bottom from the old left (99 - 10 = 89).
    ExpectTetragon(s.page.page, Box(20, 9, 45, 89));
    ExpectTetragon(s.barcodes->results[1].corners, Box(1, 2, 3, 4));
    // For a plain rectangle the edges must be reassigned as well as mapped: the old right edge 41
    // gives the new top 58 and the old left edge 7 the new bottom 92, which keeps top above
    // bottom.
    EXPECT_EQ(s.object.left, 9);
    EXPECT_EQ(s.object.top, 99 - 41);
    EXPECT_EQ(s.object.right, 31);
    EXPECT_EQ(s.object.bottom, 99 - 7);
    const HoleRecord& h = s.holes.holes[0];
    EXPECT_EQ(h.centerX, 18);
    EXPECT_EQ(h.centerY, 99 - 8);
    EXPECT_EQ(h.halfWidth, 4);  // width and height exchanged
    EXPECT_EQ(h.halfHeight, 3);
    EXPECT_EQ(h.left, 15);
    EXPECT_EQ(h.bottom, 94);

    Side half;
    // Two turns map (x, y) to (99 - x, 49 - y), so the line's right edge 70 becomes the left edge
    // 29. Width and height keep their roles, and halfWidth stays 3.
    Results_QuarterTurn(2, 100, 50, &half.page, half.barcodes.get(), &half.objects, &half.holes, &half.lines);
    ExpectTetragon(half.line.corners, Box(29, 9, 79, 19));
    EXPECT_EQ(half.holes.holes[0].halfWidth, 3);

    Side none;
    // Four quarter turns are a full circle, so the count has to act as zero turns.
    Results_QuarterTurn(4, 100, 50, &none.page, none.barcodes.get(), &none.objects, &none.holes, &none.lines);
    ExpectTetragon(none.page.page, Box(10, 20, 90, 45));
}

TEST(Propagate, DeskewRotatesResultsOrKeepsThemForShear) {
    Side s;
    s.page.geometry.Angle = 2.0;
    s.page.geometry.ShiftX = 5;
    s.page.geometry.ShiftY = -3;
    s.page.geometry.RotWidth = 100;
    s.page.geometry.DeskewType = 2;
    // Results_Deskew overwrites the page corners in place, so the originals are kept for computing
    // the expectation here and again for the shear case.
    const Tetragon page = s.page.page;
    Results_Deskew(&s.page, s.barcodes.get(), &s.objects, &s.holes, &s.lines);
    Tetragon expectPage;
    Tetra_DeskewCorners(2.0, 5, -3, 100, 2, page, &expectPage);
    ExpectTetragon(s.page.page, expectPage);
    const double c = std::cos(2.0 * 3.141592654 / 180), sn = std::sin(2.0 * 3.141592654 / 180);
    // A point turns by x' = c x + s y + ShiftX and y' = c y - s x + ShiftY, with the angle in
    // degrees. For (20, 30) at 2 degrees that is about (26.03, 26.28).
    EXPECT_NEAR(s.line.corners.tlX, c * 20 + sn * 30 + 5, 1e-9);
    EXPECT_NEAR(s.line.corners.tlY, c * 30 - sn * 20 - 3, 1e-9);
    // The integer box follows the same formula and is then rounded: its left edge is about 12.31
    // beforehand.
    EXPECT_EQ(s.object.left, Geom_Round(c * 7 + sn * 9 + 5));
    EXPECT_EQ(s.object.top, Geom_Round(c * 9 - sn * 7 - 3));
    ExpectTetragon(s.barcodes->results[1].corners, Box(1, 2, 3, 4));
    const Tetragon& np = s.page.page;
    // The slope is the change in x per row along the page's left edge, measured on the corners
    // after the deskew, not before.
    EXPECT_NEAR(s.holes.holes[0].slope, (np.blX - np.tlX) / (np.blY - np.tlY), 1e-12);

    Side shear;
    shear.page.geometry = s.page.geometry;
    shear.page.geometry.DeskewType = 1;
    shear.page.page = page;
    Results_Deskew(&shear.page, shear.barcodes.get(), &shear.objects, &shear.holes, &shear.lines);
    // With type 1 the page corners still move, by the rule Tetra_DeskewCorners applies for that
    // type, while line and barcode corners keep their input values.
    Tetra_DeskewCorners(2.0, 5, -3, 100, 1, page, &expectPage);
    ExpectTetragon(shear.page.page, expectPage);
    ExpectTetragon(shear.line.corners, Box(20, 30, 70, 40));  // corners kept
    ExpectTetragon(shear.barcodes->results[0].corners, Box(30, 10, 60, 20));
}
