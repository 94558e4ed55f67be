// Result propagation through scaling, shifting, deskew and quarter turns.
#include "engine/core/toolkit/Propagate.h"

#include <algorithm>
#include <cmath>

#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Units.h"

namespace {


// percent x value / 100, truncated toward zero like integer division; the
// small allowance keeps exact products (50 x 8 / 100) from landing a hair low.
int32_t ScaleInt(double percent, int32_t value) {
    const double r = percent * value / 100.0;
    // The allowance is added away from zero on both sides, so negative values keep their exact
    // products too. It is far too small to lift a real fraction: 66.67 percent of 101 is 67.34 and
    // still gives 67.
    return Geom_TruncInt(r >= 0 ? r + 1e-9 : r - 1e-9);
}

// NaN fails the first comparison and infinity the second, so neither reaches the divisions or the
// integer conversions.
bool UsablePercent(double percent) { return percent > 0.0 && std::isfinite(percent); }

// Hands f the corners of the barcodes whose valid field is exactly 1; other slots keep their old
// corners. Clamping the count keeps the loop within BARCODE_RESULTS_MAX entries, and a negative
// count visits none.
template <typename F>
void EachValidBarcode(BarcodeResults* b, F f) {
    if (b == nullptr) return;
    const int32_t n = std::clamp(b->count, 0, BARCODE_RESULTS_MAX);
    for (int32_t i = 0; i < n; ++i)
        if (b->results[i].valid == 1) f(b->results[i].corners);
}

// There is no upper limit here as there is for barcodes and holes, so count must match the entries
// that lines points to.
template <typename F>
void EachTextLine(TextLineResults* t, F f) {
    if (t == nullptr || t->lines == nullptr) return;
    for (int32_t i = 0; i < t->count; ++i) f(t->lines[i].corners);
}

// Passes the whole record rather than corners, because a colour object is an upright box of four
// integers. The count must match the records.
template <typename F>
void EachColorObject(ColorObjectList* o, F f) {
    if (o == nullptr || o->records == nullptr) return;
    for (int32_t i = 0; i < o->count; ++i) f(o->records[i]);
}

template <typename F>
void EachHole(HolesInfo* h, F f) {
    if (h == nullptr) return;
    const int32_t n = std::clamp(h->count, 0, HOLES_MAX);
    for (int32_t i = 0; i < n; ++i) f(h->holes[i]);
}

// The ten integers of a hole that scale: box, centre, size, half sizes, extent.
int32_t* HoleInts(HoleRecord& r) { return &r.left; }

// Slope of the page's left side, (BL.x - TL.x) / (BL.y - TL.y); 0 for a
// tetragon whose left side has no height.
double LeftSlope(const Tetragon& t) {
    // Sideways pixels per row: a left side from (100, 0) to (130, 3000) gives 30 / 3000 = 0.01.
    const double dy = t.blY - t.tlY;
    return dy != 0.0 ? (t.blX - t.tlX) / dy : 0.0;
}

// A box (x1, y1, x2, y2) turned as its tetragon; the new box is the rounded
// top-left and bottom-right corners.
void TurnBox(int32_t width, int32_t height, int32_t angle, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    const Tetragon box{double(*x1), double(*y1), double(*x2), double(*y1),
                       double(*x1), double(*y2), double(*x2), double(*y2)};
    Tetragon out;
    // Top-left and bottom-right form a proper box again only if the turn names the corners by
    // their new places; x1 <= x2 and y1 <= y2 depend on that.
    Tetra_QuarterTurn(width, height, angle, box, &out);
    *x1 = Geom_Round(out.tlX);
    *y1 = Geom_Round(out.tlY);
    *x2 = Geom_Round(out.brX);
    *y2 = Geom_Round(out.brY);
}

}  // namespace

// Results_ScaleAll does not touch the skew geometry, so a caller that needs it scaled calls this
// as well. The angle stays, since equal scaling in x and y keeps angles.
void Results_ScalePage(double percent, SkewGeometry* g) {
    if (g == nullptr || !UsablePercent(percent)) return;
    g->ShiftX = percent * g->ShiftX / 100.0;
    g->ShiftY = percent * g->ShiftY / 100.0;
    g->RotWidth = ScaleInt(percent, g->RotWidth);
    g->RotHeight = ScaleInt(percent, g->RotHeight);
}

void Results_ScaleSide(double percent, SideCurve* side) {
    // The quadratic term scales inversely; a percentage of 0 would divide by 0.
    if (side == nullptr || !UsablePercent(percent)) return;
    // For a curve a t² + b t + c with both axes scaled by s, the new terms are a / s, b and c x s.
    // At 50 percent, a = 0.002 becomes 0.004 and c = 100 becomes 50.
    side->a = side->a * 100.0 / percent;
    side->c = side->c * percent / 100.0;
    side->c_crop = side->c_crop * percent / 100.0;
}

void Results_ScaleSides(double percent, SideCurve* left, SideCurve* right, SideCurve* top, SideCurve* bottom) {
    // At 100 percent the early return leaves the values bit for bit as they were. Null sides are
    // skipped one by one in Results_ScaleSide.
    if (percent == 100.0) return;
    Results_ScaleSide(percent, left);
    Results_ScaleSide(percent, right);
    Results_ScaleSide(percent, top);
    Results_ScaleSide(percent, bottom);
}

void Results_ScaleTetragons(double percent, PageDetectResults* page) {
    if (page == nullptr || percent == 100.0 || !UsablePercent(percent)) return;
    Tetra_ScalePercent(percent, &page->page);
    Tetra_ScalePercent(percent, &page->usePage);
}

void Results_ShiftTetragons(double dx, double dy, PageDetectResults* page) {
    if (page == nullptr || (dx == 0.0 && dy == 0.0)) return;
    Tetra_Translate(dx, dy, &page->page);
    Tetra_Translate(dx, dy, &page->usePage);
}

void Results_ScaleAll(double percent, PageDetectResults* page, BarcodeResults* barcodes,
                      ColorObjectList* objects, HolesInfo* holes, TextLineResults* lines) {
    // This one test guards all the lists below, whose helpers check only for null pointers and not
    // for the percentage.
    if (percent == 100.0 || !UsablePercent(percent)) return;
    Results_ScaleTetragons(percent, page);
    EachValidBarcode(barcodes, [&](Tetragon& t) { Tetra_ScalePercent(percent, &t); });
    EachTextLine(lines, [&](Tetragon& t) { Tetra_ScalePercent(percent, &t); });
    EachColorObject(objects, [&](ColorObjectRecord& r) {
        // Each edge is truncated on its own, so every scaling can drop up to a pixel: at 66.67
        // percent, an edge at 100 goes to 66.
        r.left = ScaleInt(percent, r.left);
        r.top = ScaleInt(percent, r.top);
        r.right = ScaleInt(percent, r.right);
        r.bottom = ScaleInt(percent, r.bottom);
    });
    EachHole(holes, [&](HoleRecord& r) {
        int32_t* v = HoleInts(r);
        // Walks the hole's fields as one array, so the ten integers must stay adjacent in
        // HoleRecord and begin with left. Reordering them would scale the wrong fields.
        for (int k = 0; k < 10; ++k) v[k] = ScaleInt(percent, v[k]);
    });
}

void Results_ShiftAll(double dx, double dy, PageDetectResults* page, BarcodeResults* barcodes,
                      ColorObjectList* objects, HolesInfo* holes, TextLineResults* lines) {
    if (dx == 0.0 && dy == 0.0) return;
    Results_ShiftTetragons(dx, dy, page);
    EachValidBarcode(barcodes, [&](Tetragon& t) { Tetra_Translate(dx, dy, &t); });
    EachTextLine(lines, [&](Tetragon& t) { Tetra_Translate(dx, dy, &t); });
    EachColorObject(objects, [&](ColorObjectRecord& r) {
        Int_AddRounded(&r.left, dx);
        Int_AddRounded(&r.right, dx);
        Int_AddRounded(&r.top, dy);
        Int_AddRounded(&r.bottom, dy);
    });
    // Only positions move. The size fields and the slope do not change under a shift and are left
    // out on purpose.
    EachHole(holes, [&](HoleRecord& r) {
        Int_AddRounded(&r.left, dx);
        Int_AddRounded(&r.right, dx);
        Int_AddRounded(&r.centerX, dx);
        Int_AddRounded(&r.top, dy);
        Int_AddRounded(&r.bottom, dy);
        Int_AddRounded(&r.centerY, dy);
    });
}

void Results_Deskew(PageDetectResults* page, BarcodeResults* barcodes, ColorObjectList* objects,
                    HolesInfo* holes, TextLineResults* lines) {
    // The angle and shifts come from the page results, so without them no list can be moved and
    // everything stays as it is.
    if (page == nullptr) return;
    const SkewGeometry& g = page->geometry;
    Tetragon moved;
    // The page's own corners take a separate path that also needs the rotated width and the deskew
    // type; barcodes and text lines use the plain corner rotation below.
    Tetra_DeskewCorners(g.Angle, g.ShiftX, g.ShiftY, g.RotWidth, g.DeskewType, page->page, &moved);
    page->page = moved;

    const int32_t keep = g.DeskewType == 1 ? 1 : 0;
    auto rotateTetragon = [&](Tetragon& t) {
        Tetragon out;
        Tetra_RotateCorners(g.Angle, g.ShiftX, g.ShiftY, keep, t, &out);
        t = out;
    };
    EachValidBarcode(barcodes, rotateTetragon);
    EachTextLine(lines, rotateTetragon);

    // The angle is held in degrees. Sine and cosine are worked out once and shared by all colour
    // objects and holes.
    const double c = std::cos(g.Angle * ENGINE_PI / 180.0), s = std::sin(g.Angle * ENGINE_PI / 180.0);
    EachColorObject(objects, [&](ColorObjectRecord& r) {
        // Only two opposite corners are rotated, so the result is again an upright box and not a
        // tilted one.
        Geom_RotatePointRounded(c, s, g.ShiftX, g.ShiftY, &r.left, &r.top);
        Geom_RotatePointRounded(c, s, g.ShiftX, g.ShiftY, &r.right, &r.bottom);
    });
    // Must follow the update of page->page above: the holes get the slope of the left side after
    // deskewing, not before.
    const double slope = LeftSlope(page->page);
    EachHole(holes, [&](HoleRecord& r) {
        Geom_RotatePointRounded(c, s, g.ShiftX, g.ShiftY, &r.left, &r.top);
        Geom_RotatePointRounded(c, s, g.ShiftX, g.ShiftY, &r.right, &r.bottom);
        Geom_RotatePointRounded(c, s, g.ShiftX, g.ShiftY, &r.centerX, &r.centerY);
        r.slope = slope;
    });
}

void Results_QuarterTurn(int32_t turns, int32_t width, int32_t height, PageDetectResults* page,
                         BarcodeResults* barcodes, ColorObjectList* objects, HolesInfo* holes,
                         TextLineResults* lines) {
    if (turns < 1 || turns > 3) return;
    const int32_t angle = 90 * turns;
    // Used for every tetragon below. The result goes to a separate tetragon first, so no corner is
    // overwritten while it is still needed as input. Width and height are those before the turn
    // throughout.
    auto turnTetragon = [&](Tetragon& t) {
        Tetragon out;
        Tetra_QuarterTurn(width, height, angle, t, &out);
        t = out;
    };
    if (page != nullptr) {
        turnTetragon(page->page);
        turnTetragon(page->usePage);
    }
    EachValidBarcode(barcodes, turnTetragon);
    EachTextLine(lines, turnTetragon);
    EachColorObject(objects, [&](ColorObjectRecord& r) {
        TurnBox(width, height, angle, &r.left, &r.top, &r.right, &r.bottom);
    });
    // Read after the page tetragon has been turned, so it describes the new left side. Without
    // page results the holes keep the slope they had.
    const double slope = page != nullptr ? LeftSlope(page->page) : 0.0;
    EachHole(holes, [&](HoleRecord& r) {
        TurnBox(width, height, angle, &r.left, &r.top, &r.right, &r.bottom);
        Geom_QuarterTurnPoint(width, height, angle, &r.centerX, &r.centerY);
        if (page != nullptr) r.slope = slope;
        // A turn by 90 or 270 degrees exchanges width and height, so half sizes 10 and 6 become 6
        // and 10; a half turn leaves them alone.
        if (turns != 2) std::swap(r.halfWidth, r.halfHeight);
    });
}
