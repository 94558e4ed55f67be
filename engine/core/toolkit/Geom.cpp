// Geom.cpp: scalar helpers, point maps and tetragon operations.
#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Units.h"

#include <cmath>
#include <cstring>

namespace {


// Minimum squared distance between two offset corners (16 pixels).
constexpr double OFFSET_MIN_DIST2 = 256.0;
// This is compared with a determinant equal to the product of two side lengths and the sine of the
// angle between them, so it is not an angle limit. For sides of many pixels only practically exact
// parallels fall below it.
constexpr double PARALLEL_EPS = 1e-7;

struct Pt {
    double x, y;
};

void Get(const Tetragon& t, Pt* tl, Pt* tr, Pt* bl, Pt* br) {
    *tl = {t.tlX, t.tlY};
    *tr = {t.trX, t.trY};
    *bl = {t.blX, t.blY};
    *br = {t.brX, t.brY};
}

Tetragon Make(Pt tl, Pt tr, Pt bl, Pt br) {
    return Tetragon{tl.x, tl.y, tr.x, tr.y, bl.x, bl.y, br.x, br.y};
}

// Re-labels four moved corners (named by their old labels) by position.
Tetragon Relabel(Pt tl, Pt tr, Pt bl, Pt br) {
    auto leftTurn = [&] { return Make(bl, tl, br, tr); };    // TL=BL, TR=TL, BL=BR, BR=TR
    auto rightTurn = [&] { return Make(tr, br, tl, bl); };   // TL=TR, TR=BR, BL=TL, BR=BL
    auto halfTurn = [&] { return Make(br, bl, tr, tl); };    // TL=BR, TR=BL, BL=TR, BR=TL
    auto keep = [&] { return Make(tl, tr, bl, br); };
    if (tl.y <= tr.y && tl.y <= bl.y && tl.y <= br.y) {
        if (tl.y == tr.y) return keep();
        // TL is on top, and its side to TR falls more steeply than 45 degrees, so TL is really the
        // top right corner. With TL (10,0), TR (12,10), BL (0,2), BR (2,12) the test is 2 < 10,
        // and BL becomes the new TL.
        if (tl.y == bl.y || tr.x - tl.x < tr.y - tl.y) return leftTurn();
        return keep();
    }
    if (tr.y <= tl.y && tr.y <= bl.y && tr.y <= br.y) {
        // Here the side from TR to BR shows whether TR stays at the right or has become the left
        // end of the top edge. Exactly 45 degrees counts as a turn here, while in the TL branch it
        // keeps the labels.
        if (tr.y == br.y || br.x - tr.x >= br.y - tr.y) return rightTurn();
        return keep();
    }
    if (bl.y <= tl.y && bl.y <= tr.y && bl.y <= br.y) {
        if (bl.y == tl.y) return leftTurn();
        if (bl.y != br.y) return (tl.x - bl.x >= tl.y - bl.y) ? leftTurn() : halfTurn();
        return halfTurn();
    }
    // Only BR is left as the topmost corner. A top edge running from TR to BR means a quarter
    // turn; otherwise BR and BL form the top edge and the page is upside down.
    if (bl.y != br.y && (tr.y == br.y || bl.x - br.x < bl.y - br.y)) return rightTurn();
    return halfTurn();
}

// Line n.p = c through a side, with n = (-dy, dx) for the direction of a
// clockwise walk TL, TR, BR, BL (so n points inwards; |n| is the side length).
struct Line {
    double a, b, c;
};

// The normal is not scaled to length 1, so the distance is multiplied by the side length before it
// is added to c. For (0,0) to (100,0) and distance 10 the line is 100y = 1000, that is y = 10. A
// side of no length gives a zero normal, which Intersect then refuses.
Line SideLine(Pt p, Pt q, double distance) {
    double a = -(q.y - p.y), b = q.x - p.x;
    double len = std::sqrt(a * a + b * b);
    return Line{a, b, a * p.x + b * p.y + distance * len};
}

// Solves the two line equations by Cramer's rule; out is written only on success.
bool Intersect(const Line& l1, const Line& l2, Pt* out) {
    double det = l1.a * l2.b - l1.b * l2.a;
    if (std::fabs(det) < PARALLEL_EPS) return false;
    out->x = (l1.c * l2.b - l2.c * l1.b) / det;
    out->y = (l1.a * l2.c - l2.a * l1.c) / det;
    return true;
}

double Dist2(Pt a, Pt b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

Pt Lerp(Pt a, Pt b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }

// The tetragon with x and y exchanged (TR and BL swap roles).
Tetragon Transpose(const Tetragon& t) {
    return Tetragon{t.tlY, t.tlX, t.blY, t.blX, t.trY, t.trX, t.brY, t.brX};
}

const uint8_t* ReversedBytes() {
    static uint8_t table[256];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            // Bit b moves to bit 7 - b, so 0x06 (bits 1 and 2) becomes 0x40 | 0x20 = 0x60.
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= static_cast<uint8_t>(0x80 >> b);
            table[i] = r;
        }
        ready = true;
    }
    return table;
}

}  // namespace

// ---- Scalars ---------------------------------------------------------------

int32_t Geom_TruncInt(double x) {
    // Only NaN differs from itself. It has to be caught first, because it would fail both range
    // tests below and reach the cast, which is undefined for NaN and for values outside int32_t.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The half takes the sign of x before the truncation toward zero: 2.5 becomes 3.0 and -2.5 becomes
// -3.0.
int32_t Geom_Round(double x) { return Geom_TruncInt(x >= 0 ? x + 0.5 : x - 0.5); }
// The square must fit an int32_t, so v has to stay within -46340 to 46340.
int32_t Math_SquareInt(int32_t v) { return v * v; }
double Math_SquareDouble(double v) { return v * v; }

void Math_SwapInt(int32_t* a, int32_t* b) {
    int32_t t = *a;
    *a = *b;
    *b = t;
}
void Math_SwapDouble(double* a, double* b) {
    double t = *a;
    *a = *b;
    *b = t;
}
void Math_SwapByte(uint8_t* a, uint8_t* b) {
    uint8_t t = *a;
    *a = *b;
    *b = t;
}

// The product is formed in 64 bits, so only the quotient has to fit an int32_t. The division drops
// the fraction: 33 percent of 10 is 3.
void Math_PercentOf(int32_t percent, int32_t* value) {
    *value = static_cast<int32_t>(static_cast<int64_t>(percent) * *value / 100);
}
void Math_PercentOfDouble(double percent, double* value) { *value = percent * *value / 100.0; }

// The half is added whatever the sign, unlike in Geom_Round: 10 with shift 2.6 gives 13, but -10
// with shift 0 gives -9.
void Int_AddRounded(int32_t* value, double shift) {
    *value = Geom_TruncInt(std::trunc(*value + shift + 0.5));
}

// Compares rather than subtracts, since a difference such as 0.4 would become 0 as an int and make
// unequal values look equal.
int Math_CompareDoubles(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

void Array_ArgMax(const int32_t* array, int32_t first, int32_t last, int32_t initialMax,
                  int32_t initialIndex, int32_t* maxOut, int32_t* indexOut) {
    int32_t best = initialMax, at = initialIndex;
    int32_t step = first <= last ? 1 : -1;
    // The end test follows the body so that last itself is examined in either direction. At least
    // one element is therefore read, and the initial maximum and index come back when nothing
    // exceeds them.
    for (int32_t i = first;; i += step) {
        if (array[i] > best) {
            best = array[i];
            at = i;
        }
        if (i == last) break;
    }
    *maxOut = best;
    *indexOut = at;
}

// Mirrors the bits inside each byte in place; the order of the bytes stays.
void Bytes_ReverseBits(uint8_t* buffer, size_t length) {
    const uint8_t* table = ReversedBytes();
    for (size_t i = 0; i < length; ++i) buffer[i] = table[buffer[i]];
}

// Works byte by byte, so value needs no alignment; types other than 4 and 2 leave it unchanged.
void Bytes_SwapOrder(void* value, int32_t type) {
    auto* p = static_cast<uint8_t*>(value);
    if (type == 4) {
        Math_SwapByte(&p[0], &p[3]);
        Math_SwapByte(&p[1], &p[2]);
    } else if (type == 2) {
        Math_SwapByte(&p[0], &p[1]);
    }
}

// ---- Points ----------------------------------------------------------------

double Geom_Interpolate(double x0, double y0, double x1, double y1, double y) {
    // Guards the division below. A y outside y0..y1 is not clamped but extrapolated; between
    // (10,0) and (20,40), y = 10 gives 12.5.
    if (y1 == y0) return x0;
    return x0 + (x1 - x0) * (y - y0) / (y1 - y0);
}

int32_t Geom_InterpolateRounded(double x0, double y0, double x1, double y1, int32_t y) {
    return Geom_Round(Geom_Interpolate(x0, y0, x1, y1, y));
}

// With y pointing down, a positive angle turns anticlockwise on screen: c = 0, s = 1 takes (1,0)
// to (0,-1). x and y arrive by value, so callers may pass the same variables as outputs.
void Geom_RotatePoint(double c, double s, double dx, double dy, double x, double y, double* xo,
                      double* yo) {
    *xo = c * x + s * y + dx;
    *yo = c * y - s * x + dy;
}

void Geom_RotatePointRounded(double c, double s, double dx, double dy, int32_t* x, int32_t* y) {
    double xo, yo;
    Geom_RotatePoint(c, s, dx, dy, *x, *y, &xo, &yo);
    *x = Geom_Round(xo);
    *y = Geom_Round(yo);
}

// Turns the opposite way to Geom_RotatePoint: c = 0, s = 1 takes the offset (1,0) to (0,1).
void Geom_RotateAbout(double c, double s, double cx, double cy, double x, double y, double* xo,
                      double* yo) {
    double u = x - cx, v = y - cy;
    *xo = u * c - v * s;
    *yo = c * v + u * s;
}

void Geom_ShearPointA(double t, double g, double cx, double cy, double x, double y, double* xo,
                      double* yo) {
    // The row formula uses the new x, so this step must come first. The point (cx, cy) lands on
    // (g, 0); with t = 0.1 and g = 5, a point 100 rows below it lands on (15, 99).
    double xn = (y - cy) * t + (x - cx + g);
    *xo = xn;
    *yo = y + t * (g - xn) - cy;
}

void Geom_ShearPointB(double t, double g, double cy, double rx, double ry, double x, double y,
                      double* xo, double* yo) {
    // The reference point (rx, ry) gets the new x g. The row step then subtracts t times the whole
    // new x, shift included, and cy.
    double xn = x - rx + g - (ry - y) * t;
    *xo = xn;
    *yo = y - t * xn - cy;
}

void Geom_QuarterTurnPoint(int32_t width, int32_t height, int32_t angle, int32_t* x, int32_t* y) {
    // Both old values are kept because each result needs the other coordinate. In an image 100
    // wide, 90 degrees takes (10,20) to (20,89), an anticlockwise turn.
    int32_t ox = *x, oy = *y;
    switch (angle) {
        case 90: *x = oy; *y = width - 1 - ox; break;
        case 180: *x = width - 1 - ox; *y = height - 1 - oy; break;
        case 270: *x = height - 1 - oy; *y = ox; break;
        default: break;
    }
}

// ---- Tetragons -------------------------------------------------------------

void Tetra_ScalePercent(double percent, Tetragon* t) {
    // Walks the corners as one array, which relies on the tetragon being eight consecutive doubles
    // that begin with tlX.
    double* v = &t->tlX;
    for (int i = 0; i < 8; ++i) v[i] = percent * v[i] / 100.0;
}

void Tetra_Translate(double dx, double dy, Tetragon* t) {
    t->tlX += dx; t->trX += dx; t->blX += dx; t->brX += dx;
    t->tlY += dy; t->trY += dy; t->blY += dy; t->brY += dy;
}

void Tetra_QuarterTurn(int32_t width, int32_t height, int32_t angle, Tetragon t, Tetragon* out) {
    auto map = [&](Pt p) -> Pt {
        switch (angle) {
            case 90: return {p.y, width - 1 - p.x};
            case 180: return {width - 1 - p.x, height - 1 - p.y};
            case 270: return {height - 1 - p.y, p.x};
            default: return p;
        }
    };
    Pt tl, tr, bl, br;
    Get(t, &tl, &tr, &bl, &br);
    tl = map(tl); tr = map(tr); bl = map(bl); br = map(br);
    // The labels follow from the angle alone, not from positions as in Relabel. After 90 degrees
    // the old right side is on top, so in an image 100 wide the old TR (99,0) maps to (0,0) and
    // becomes TL.
    switch (angle) {
        case 90: *out = Make(tr, br, tl, bl); break;
        case 180: *out = Make(br, bl, tr, tl); break;
        case 270: *out = Make(bl, tl, br, tr); break;
        default: *out = t; break;
    }
}

void Tetra_RotateCorners(double angle, double dx, double dy, int32_t keep, Tetragon t,
                         Tetragon* out) {
    double c = std::cos(angle * ENGINE_PI / 180.0), s = std::sin(angle * ENGINE_PI / 180.0);
    Pt p[4];
    Get(t, &p[0], &p[1], &p[2], &p[3]);
    // With keep equal to 1 the corners stay where they are but are still re-labelled below.
    if (keep != 1) {
        for (Pt& q : p) Geom_RotatePoint(c, s, dx, dy, q.x, q.y, &q.x, &q.y);
    }
    *out = Relabel(p[0], p[1], p[2], p[3]);
}

void Tetra_DeskewCorners(double angle, double dx, double dy, int32_t shift, int32_t deskewType,
                         Tetragon t, Tetragon* out) {
    double c = std::cos(angle * ENGINE_PI / 180.0), s = std::sin(angle * ENGINE_PI / 180.0);
    Pt p[4];
    Get(t, &p[0], &p[1], &p[2], &p[3]);
    if (deskewType == 1) {
        double tan = s / c, g = shift;
        for (Pt& q : p) {
            // The reference corners are read from t, while only the copies in p move, so every
            // corner is sheared about the same point. A positive angle refers to BR and the row of
            // TL, any other angle to TR; dx and dy play no part in the shear.
            if (angle > 0) Geom_ShearPointB(tan, g, t.tlY, t.brX, t.brY, q.x, q.y, &q.x, &q.y);
            else Geom_ShearPointA(tan, g, t.trX, t.trY, q.x, q.y, &q.x, &q.y);
        }
    } else {
        for (Pt& q : p) Geom_RotatePoint(c, s, dx, dy, q.x, q.y, &q.x, &q.y);
    }
    *out = Relabel(p[0], p[1], p[2], p[3]);
}

int32_t Tetra_Offset(double distance, Tetragon* t) {
    Pt tl, tr, bl, br;
    Get(*t, &tl, &tr, &bl, &br);
    // The end points follow the clockwise walk TL, TR, BR, BL. Swapping a pair would flip that
    // side's normal and move it outwards for a positive distance.
    Line top = SideLine(tl, tr, distance);
    Line right = SideLine(tr, br, distance);
    Line bottom = SideLine(br, bl, distance);
    Line left = SideLine(bl, tl, distance);
    Pt n[4];   // TL, TR, BL, BR
    if (!Intersect(top, left, &n[0]) || !Intersect(top, right, &n[1]) ||
        !Intersect(bottom, left, &n[2]) || !Intersect(bottom, right, &n[3]))
        return 1;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (Dist2(n[i], n[j]) < OFFSET_MIN_DIST2) return 1;
    // Catches a shift so large that the sides cross over. A square of 100 moved in by 70 has its
    // corners 40 apart, which passes the distance test, but its left side lies at 70 and its right
    // side at 30.
    if (!(n[0].x < n[1].x && n[2].x < n[3].x && n[0].y < n[2].y && n[1].y < n[3].y)) return 1;
    *t = Make(n[0], n[1], n[2], n[3]);
    return 0;
}

int32_t Tetra_ShrinkByPercent(double percent, Tetragon t, int32_t size, Tetragon* out) {
    // Dividing by 200 gives each of two opposite sides half of the percentage: 4 percent of 1000
    // moves each side by 20.
    double bySize = percent * size / 200.0;
    double span = std::fmin(t.blY - t.tlY, t.trX - t.tlX);
    // Caps the shift at a sixteenth of the shorter of the left side's height and the top side's
    // width, in whole pixels: a span of 1000 allows 62.
    double bySpan = static_cast<double>(static_cast<int32_t>(std::trunc(span)) / 16);
    *out = t;
    // out already holds t, so a refused offset returns 1 and leaves the original tetragon there.
    return Tetra_Offset(std::fmin(bySize, bySpan), out);
}

void Quad_SubCell(Tetragon t, int32_t columns, int32_t rows, int32_t i, int32_t j, Tetragon* out) {
    if (columns <= 0 || rows <= 0 || i < 0 || i >= columns || j < 0 || j >= rows) {
        *out = t;
        return;
    }
    Pt tl, tr, bl, br;
    Get(t, &tl, &tr, &bl, &br);
    // The end of one cell is computed by the same expression as the start of the next, so
    // neighbouring cells share their edges exactly. With 4 columns, i = 1 spans 0.25 to 0.5.
    double j0 = static_cast<double>(j) / rows, j1 = static_cast<double>(j + 1) / rows;
    double i0 = static_cast<double>(i) / columns, i1 = static_cast<double>(i + 1) / columns;
    Pt l0 = Lerp(tl, bl, j0), l1 = Lerp(tl, bl, j1);
    Pt r0 = Lerp(tr, br, j0), r1 = Lerp(tr, br, j1);
    *out = Make(Lerp(l0, r0, i0), Lerp(l0, r0, i1), Lerp(l1, r1, i0), Lerp(l1, r1, i1));
}

void Tetra_RowRange(int32_t y, Tetragon t, int32_t* first, int32_t* last) {
    const double yd = y;
    auto round = [](double v) { return static_cast<int32_t>(std::trunc(v + 0.5)); };
    // The left end normally lies on the left side. On rows above TL it lies on a sloping top edge,
    // and on rows below BL on a sloping bottom edge. With TL (0,10) and TR (100,0), row 5 starts
    // at column 50.
    if (t.tlY <= yd && yd <= t.blY) *first = Geom_InterpolateRounded(t.tlX, t.tlY, t.blX, t.blY, y);
    else if (yd == t.trY && yd == t.tlY) *first = round(t.tlX);
    else if (t.trY <= yd && yd <= t.tlY) *first = Geom_InterpolateRounded(t.tlX, t.tlY, t.trX, t.trY, y);
    else if (yd == t.blY && yd == t.brY) *first = round(t.blX);
    else if (t.blY <= yd && yd <= t.brY) *first = Geom_InterpolateRounded(t.blX, t.blY, t.brX, t.brY, y);
    else *first = TETRA_NO_FIRST;

    // The right end mirrors this: the right side first, then the top edge where TR is lower than
    // TL, or the bottom edge where BR is higher than BL.
    if (t.trY <= yd && yd <= t.brY) *last = Geom_InterpolateRounded(t.trX, t.trY, t.brX, t.brY, y);
    else if (yd == t.trY && yd == t.tlY) *last = round(t.trX);
    else if (t.tlY <= yd && yd <= t.trY) *last = Geom_InterpolateRounded(t.tlX, t.tlY, t.trX, t.trY, y);
    else if (yd == t.blY && yd == t.brY) *last = round(t.brX);
    else if (t.brY <= yd && yd <= t.blY) *last = Geom_InterpolateRounded(t.blX, t.blY, t.brX, t.brY, y);
    else *last = TETRA_NO_LAST;
}

void Tetra_ColumnRange(int32_t x, Tetragon t, int32_t* first, int32_t* last) {
    // A column of the tetragon is a row of its transpose, whose left side is the original top
    // edge.
    Tetra_RowRange(x, Transpose(t), first, last);
}

void RowRange_FromTetra(const Tetragon* t, int32_t width, int32_t rowCount, int32_t* first,
                        int32_t* last) {
    for (int32_t y = 0; y < rowCount; ++y) {
        if (t == nullptr) {
            first[y] = 0;
            last[y] = width;
            continue;
        }
        int32_t f, l;
        Tetra_RowRange(y, *t, &f, &l);
        // A missed row becomes 9998 here and at most -9998 below, so first stays greater than last
        // and the range remains empty.
        first[y] = f - 1 < 0 ? 0 : f - 1;
        last[y] = l + 1 > width ? width : l + 1;
    }
}

int32_t Tetra_ContainsPoint(Tetragon t, int32_t x, int32_t y) {
    int32_t f, l;
    Tetra_RowRange(y, t, &f, &l);
    if (x < f || x > l) return 0;
    // f and l now hold rows instead of columns. A missed row or column fails its test by itself,
    // because its first limit is above its last.
    Tetra_ColumnRange(x, t, &f, &l);
    return (y >= f && y <= l) ? 1 : 0;
}

// Points on the inner outline count as inside the inner tetragon, so they are not between the two.
int32_t Tetra_PointBetween(Tetragon outer, Tetragon inner, int32_t x, int32_t y) {
    return (Tetra_ContainsPoint(outer, x, y) == 1 && Tetra_ContainsPoint(inner, x, y) == 0) ? 1 : 0;
}

void PageResult_Init(EngineImage image, SkewGeometry* geometry, Tetragon* page) {
    // Either output may be null, and the other is still filled.
    if (geometry != nullptr) {
        *geometry = SkewGeometry{};
        geometry->skew_valid = 1;
        geometry->RotWidth = image.width;
        geometry->RotHeight = image.height;
        geometry->Confidence = geometry->page_angle_confidence = geometry->alt_angle_confidence = 100;
        geometry->CropConfidence = geometry->CropConfidenceLeft = geometry->CropConfidenceRight = 100;
        geometry->CropConfidenceTop = geometry->CropConfidenceBottom = 100;
        geometry->MaxIndex = -1;
        geometry->DeskewType = 2;
    }
    if (page != nullptr) {
        // The corners are pixel positions, so a width of 100 puts the right side at 99.
        double w = image.width - 1, h = image.height - 1;
        *page = Tetragon{0, 0, w, 0, 0, h, w, h};
    }
}
