// CSkwDetCornerModels.cpp: completing a page from the sides that can be
// trusted when the rest lies outside the image (camera pictures, pages
// larger than the scan).
//
//   Points        CSkwDet_AddCornerPoint, CSkwDet_DampedSlope
//   Models        CSkwDet_CompleteFromTrustedSides
//
// Every model places each side it builds a margin m inside the image, through
// whichever of its possible ends would otherwise lie farther out of the page:
// where a trusted neighbour leaves the image, or the far image corner. A built
// side is straight. The points where the trusted sides meet the image border
// (or the image corner they run into), and the image corners on the untrusted
// side, are recorded as extra corner points of the edge record; they bound
// the page later. A model that fails takes back the points it added.
//
// Three trusted sides build the fourth, two opposite ones the other two in
// turn, two adjacent ones the other two at once, one the other three: three
// shapes, written once here, the image frame and the sides' orientation
// their parameters. Where a trusted side runs
// beyond the image before reaching a border line, its end is the image corner
// there; beyond the far end of the border line the model fails.
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"

#include <cmath>


namespace {

struct Frame {
    double left, right, top, bottom;   // image columns and rows
};

Frame FrameOf(const ImageCorners& img) { return {img.tl.x, img.tr.x, img.tl.y, img.bl.y}; }

// Sides (EdgeSide): left and right are vertical; right and bottom lie at the
// high end of their axis.
bool Vertical(int32_t side) { return side == EDGE_SIDE_LEFT || side == EDGE_SIDE_RIGHT; }
bool High(int32_t side) { return side == EDGE_SIDE_RIGHT || side == EDGE_SIDE_BOTTOM; }
int32_t Opposite(int32_t side) {
    constexpr int32_t kOpposite[EDGE_SIDES] = {EDGE_SIDE_RIGHT, EDGE_SIDE_LEFT, EDGE_SIDE_BOTTOM, EDGE_SIDE_TOP};
    return kOpposite[side];
}
double BorderOf(const Frame& f, int32_t side) {
    const double borders[EDGE_SIDES] = {f.left, f.right, f.top, f.bottom};
    return borders[side];
}

double At(const SideCurve& k, double v) { return k.a * v * v + k.b * v + k.c; }

// End of a trusted side on a border line. vertical: a left or right side,
// evaluated at row `at`; else a top or bottom side at column `at`. low: the
// left or top side (it leaves through the left column or top row first).
// On a row the span is [left, right); on a column [top, bottom].
bool End(const SideCurve& k, bool vertical, bool low, double at, const Frame& f, PagePoint* e) {
    const double v = At(k, at);
    if (vertical) {
        if (low ? v < f.left : v > f.right) {
            *e = {low ? f.left : f.right, at};
            return true;
        }
        if (v >= f.left && v < f.right) {
            *e = {v, at};
            return true;
        }
        return false;
    }
    if (low ? v < f.top : v > f.bottom) {
        *e = {at, low ? f.top : f.bottom};
        return true;
    }
    if (v >= f.top && v <= f.bottom) {
        *e = {at, v};
        return true;
    }
    return false;
}

// Where a trusted side k reaches the value `edge` (k(w) = edge) with w in
// [lo, hi]; the root with the plus square root first when plusFirst. A
// straight side has no root here.
bool Root(const SideCurve& k, double edge, double lo, double hi, bool plusFirst, double* w) {
    if (k.a == 0.0) return false;
    const double D = k.b * k.b - 4.0 * k.a * (k.c - edge);
    if (!(D >= 0.0)) return false;
    const double plus = (-k.b + std::sqrt(D)) / (2.0 * k.a);
    const double minus = (-k.b - std::sqrt(D)) / (2.0 * k.a);
    const double first = plusFirst ? plus : minus, second = plusFirst ? minus : plus;
    if (first >= lo && first <= hi) {
        *w = first;
        return true;
    }
    if (second >= lo && second <= hi) {
        *w = second;
        return true;
    }
    return false;
}

void Write(const BuiltSide& side, double b, double c) {
    side.work->a = 0.0;
    side.work->b = b;
    side.work->c = c;
    *side.saved = *side.work;
}

bool Append(EdgeFitRecord* rec, PagePoint p) {
    CSkwDet_AddCornerPoint(p.x, p.y, rec);
    return true;
}

// The outcome of a model: success, or the corner points cut back.
void Finish(bool ok, int32_t before, int32_t* success, EdgeFitRecord* rec) {
    if (ok) {
        *success = 1;
        return;
    }
    *success = 0;
    rec->extraCount = before;
}

// Three trusted sides: t1 (left or top) and t2 (right or bottom) build the
// side across their far ends. verticalBuilt: the built side is left or right
// (trusted top and bottom). high: the built side is bottom or right (the
// margin moves it towards smaller values).
bool BuildAcross(const ImageCorners& img, int32_t margin, double f, const SideCurve& t1,
                 const SideCurve& t2, bool verticalBuilt, bool high, bool plusFirst,
                 const BuiltSide& built, EdgeFitRecord* rec) {
    const Frame fr = FrameOf(img);
    built.work->a = 0.0;
    const bool trustedVertical = !verticalBuilt;
    const double border = verticalBuilt ? (high ? fr.right : fr.left) : (high ? fr.bottom : fr.top);
    const double inward = high ? -margin : margin;
    const double b = -std::tan(((std::atan(t1.b) + std::atan(t2.b)) / 2.0) * (1.0 - f));

    PagePoint e;
    if (!End(t1, trustedVertical, true, border, fr, &e) || !Append(rec, e)) return false;
    if (!End(t2, trustedVertical, false, border, fr, &e) || !Append(rec, e)) return false;

    double c;
    if (b == 0.0) {
        c = border + inward;
    } else {
        // The end that lies farther out of the page: for a bottom or right
        // side a positive slope runs out at t2's end, for a top or left side
        // at t1's.
        const bool useHigh = (b > 0.0) == high;
        const SideCurve& k = useHigh ? t2 : t1;
        const double lowEdge = trustedVertical ? fr.left : fr.top;
        const double highEdge = trustedVertical ? fr.right : fr.bottom;
        const double X = At(k, border);
        if (X >= lowEdge && X <= highEdge) {
            c = border - b * X + inward;
        } else if (useHigh ? X > highEdge : X < lowEdge) {
            const double edge = useHigh ? highEdge : lowEdge;
            const double lo = trustedVertical ? fr.top : fr.left;
            const double hi = trustedVertical ? fr.bottom : fr.right;
            double w;
            if (!Root(k, edge, lo, hi, plusFirst, &w)) return false;
            c = w - b * edge + inward;
        } else {
            return false;
        }
    }
    Write(built, b, c);
    return true;
}

// Two adjacent trusted sides v (left or right) and h (top or bottom) build
// the other two: the vertical one x = U y + c at the opposite column, the
// horizontal one y = -U x + c at the opposite row.
bool BuildCorner(const ImageCorners& img, int32_t margin, double f, const SideCurve& v,
                 const SideCurve& h, bool vIsLeft, bool hIsTop, const BuiltSide& builtV,
                 const BuiltSide& builtH, EdgeFitRecord* rec) {
    const Frame fr = FrameOf(img);
    const double U = std::tan(((std::atan(v.b) - std::atan(h.b)) / 2.0) * (1.0 - f));
    const double col = vIsLeft ? fr.right : fr.left;
    const double row = hIsTop ? fr.bottom : fr.top;
    const double mv = vIsLeft ? -margin : margin;
    const double mh = hIsTop ? -margin : margin;

    PagePoint eh, ev;
    if (!End(h, false, hIsTop, col, fr, &eh) || !Append(rec, eh)) return false;
    if (!End(v, true, vIsLeft, row, fr, &ev) || !Append(rec, ev)) return false;
    Append(rec, {col, row});

    // Through the trusted neighbour's end or through the far image corner,
    // whichever lies farther out.
    const double cv1 = col - eh.y * U + mv, cv2 = col - row * U + mv;
    const double cv = vIsLeft ? std::fmin(cv1, cv2) : std::fmax(cv1, cv2);
    const double B = -U;
    const double ch1 = row - ev.x * B + mh, ch2 = row - col * B + mh;
    const double ch = hIsTop ? std::fmin(ch1, ch2) : std::fmax(ch1, ch2);
    Write(builtV, U, cv);
    Write(builtH, B, ch);
    return true;
}

// The side three trusted sides leave out, built across the two that meet it.
bool BuildMissing(const ImageCorners& img, int32_t margin, double f, const SideCurve curves[EDGE_SIDES],
                  int32_t side, const BuiltSide built[EDGE_SIDES], EdgeFitRecord* rec) {
    const bool vertical = Vertical(side), high = High(side);
    const SideCurve& t1 = curves[vertical ? EDGE_SIDE_TOP : EDGE_SIDE_LEFT];
    const SideCurve& t2 = curves[vertical ? EDGE_SIDE_BOTTOM : EDGE_SIDE_RIGHT];
    return BuildAcross(img, margin, f, t1, t2, vertical, high, high, built[side], rec);
}

// One trusted side: its two ends on the border lines it meets, each followed
// by the image corner across the page, then the three other sides a margin
// inside the image borders.
bool BuildFromOne(const ImageCorners& img, double f, const SideCurve& k,
                  bool vertical, bool low, EdgeFitRecord* rec, double* slope) {
    const Frame fr = FrameOf(img);
    const double first = vertical ? fr.top : fr.left;
    const double last = vertical ? fr.bottom : fr.right;
    const double across = vertical ? (low ? fr.right : fr.left) : (low ? fr.bottom : fr.top);
    PagePoint e;
    if (!End(k, vertical, low, first, fr, &e) || !Append(rec, e)) return false;
    Append(rec, vertical ? PagePoint{across, first} : PagePoint{first, across});
    if (!End(k, vertical, low, last, fr, &e) || !Append(rec, e)) return false;
    Append(rec, vertical ? PagePoint{across, last} : PagePoint{last, across});
    *slope = CSkwDet_DampedSlope(k.b, f);
    return true;
}

}  // namespace

void CSkwDet_AddCornerPoint(double x, double y, EdgeFitRecord* rec) {
    if (!rec || rec->extraCount < 0 || rec->extraCount >= EDGEFIT_MAX_EXTRA_POINTS) return;
    rec->extra[rec->extraCount++] = {x, y, EDGE_BORDER};
}

double CSkwDet_DampedSlope(double s, double f) { return std::tan(std::atan(s) * (1.0 - f)); }

void CSkwDet_CompleteFromTrustedSides(ImageCorners img, int32_t margin, CornerModelDamping f, int32_t trusted,
                                      const SideCurve curves[EDGE_SIDES], const BuiltSide built[EDGE_SIDES],
                                      int32_t* success, EdgeFitRecord* rec) {
    *success = 0;
    const int32_t before = rec->extraCount;
    auto has = [trusted](int32_t side) { return (trusted & (1 << side)) != 0; };
    int32_t count = 0;
    for (int32_t side = 0; side < EDGE_SIDES; ++side) count += has(side) ? 1 : 0;
    bool ok = false;
    if (count == 3) {
        for (int32_t side = 0; side < EDGE_SIDES; ++side)
            if (!has(side)) ok = BuildMissing(img, margin, f.across, curves, side, built, rec);
    } else if (count == 2 && has(EDGE_SIDE_LEFT) == has(EDGE_SIDE_RIGHT)) {
        // Two opposite sides build the two others, one after the other.
        const int32_t first = has(EDGE_SIDE_LEFT) ? EDGE_SIDE_TOP : EDGE_SIDE_LEFT;
        ok = BuildMissing(img, margin, f.across, curves, first, built, rec) &&
             BuildMissing(img, margin, f.across, curves, Opposite(first), built, rec);
    } else if (count == 2) {
        const int32_t v = has(EDGE_SIDE_LEFT) ? EDGE_SIDE_LEFT : EDGE_SIDE_RIGHT;
        const int32_t h = has(EDGE_SIDE_TOP) ? EDGE_SIDE_TOP : EDGE_SIDE_BOTTOM;
        ok = BuildCorner(img, margin, f.corner, curves[v], curves[h], v == EDGE_SIDE_LEFT, h == EDGE_SIDE_TOP,
                         built[Opposite(v)], built[Opposite(h)], rec);
    } else if (count == 1) {
        int32_t k = 0;
        while (!has(k)) ++k;
        double d = 0.0;
        ok = BuildFromOne(img, f.one, curves[k], Vertical(k), !High(k), rec, &d);
        if (ok) {
            // The opposite side takes the trusted side's damped slope, the
            // two others the slope square to it.
            const Frame fr = FrameOf(img);
            for (int32_t side = 0; side < EDGE_SIDES; ++side) {
                if (side == k) continue;
                Write(built[side], side == Opposite(k) ? d : 0.0 - d,
                      BorderOf(fr, side) + (High(side) ? -margin : margin));
            }
        }
    }
    Finish(ok, before, success, rec);
}
