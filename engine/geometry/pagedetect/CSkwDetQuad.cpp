// CSkwDetQuad.cpp: geometry of the page quadrilateral and pages given by the
// caller.
//
//   Crossings     CSkwDet_CurveIntersection, CSkwDet_CornersFromCurves,
//                 CSkwDet_InterpolatedCurveIntersection, CSkwDet_DiagonalCrossing
//   Angles        CSkwDet_AngleAtVertex, CSkwDet_CornerAngleDeviation
//   Target        CSkwDet_DocumentAspectRatio, CSkwDet_TargetRectangle,
//                 CSkwDet_TurnedTargetCorners
//   Coordinates   CSkwDet_SideCoordsInCurves, CSkwDet_PointFromSideCoords,
//                 CSkwDet_SideCoordsInTetragon, CSkwDet_MapPointsToTarget,
//                 CSkwDet_PointOnLeftRightCurve, CSkwDet_PointOnTopBottomCurve
//   Input         CSkwDet_CornersInOrder, CSkwDet_UseExternalGeometry
//
// A left or right side is x = a y^2 + b y + c, a top or bottom side
// y = a x^2 + b x + c. Two straight sides cross in closed form, a straight
// and a curved one through a quadratic (the root inside the image wins), two
// curved ones by a fixed-point walk. A distorted page is straightened into a
// rectangle of the same area, its shorter side over its longer made the
// document's ratio when that is near; every point is carried over by its side
// coordinates (s from the right side to the left, t from the bottom to the
// top). Degenerate input (parallel sides, coinciding corners) answers -10
// rather than dividing by zero.
#include "engine/geometry/pagedetect/CSkwDetQuad.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"
#include "engine/geometry/pagedetect/CSkwDetSideFits.h"

namespace {

// Corners of a page lie at least this far apart along each side, pixels.
constexpr double CORNER_SEPARATION = 16.0;
// Below this a determinant counts as 0.
constexpr double NEAR_ZERO = 0.00001;
// A document ratio this close to the measured one is imposed on the target.
constexpr double ASPECT_TOLERANCE = 0.25;
// Fixed-point walk of two curved sides: rounds, and the step that ends it (pixels).
constexpr int32_t MAX_ROUNDS = 100;
// The walk tests only the change in x between two rounds against this.
constexpr double CONVERGED = 0.1;
// Points and support an external page is given, as a detection that found
// every point would.
constexpr int32_t EXTERNAL_SUPPORT = 999;
constexpr int32_t EXTERNAL_CONFIDENCE = 100;

// One evaluator serves both orientations: v is y for a left or right side, and x for a top or
// bottom side.
double At(double a, double b, double c, double v) { return a * v * v + b * v + c; }

// The upper bounds are exclusive, so a point at x = w - 0.5 is still inside while x = w is not.
// NaN fails the test.
bool Inside(PagePoint p, int32_t w, int32_t h) {
    return p.x >= 0 && p.x < w && p.y >= 0 && p.y < h;
}

// The root of the line-parabola crossing: the plus root inside the image,
// else the minus root inside, else the one nearer the guess.
PagePoint ChooseRoot(PagePoint minus, PagePoint plus, int32_t w, int32_t h, double gx,
                     double gy) {
    // The plus root is tested first, so it wins when both roots lie inside; the guess has no say
    // unless both are outside.
    if (Inside(plus, w, h)) return plus;
    if (Inside(minus, w, h)) return minus;
    // City-block distance is enough to rank two candidates. A tie goes to the minus root.
    const double dm = std::fabs(minus.x - gx) + std::fabs(minus.y - gy);
    const double dp = std::fabs(plus.x - gx) + std::fabs(plus.y - gy);
    return dp < dm ? plus : minus;
}

bool Finite(double v) { return std::isfinite(v); }

// Both offsets are checked because the corners are later computed once with c_crop and once with
// c.
bool FiniteCurve(const SideCurve& k) {
    return Finite(k.a) && Finite(k.b) && Finite(k.c) && Finite(k.c_crop);
}

bool FiniteTetra(const Tetragon& t) {
    return Finite(t.tlX) && Finite(t.tlY) && Finite(t.trX) && Finite(t.trY) && Finite(t.blX) &&
           Finite(t.blY) && Finite(t.brX) && Finite(t.brY);
}

}  // namespace

// The comparisons are strict: with tlX = 10 the right corner must lie beyond 26, since 10 < 26 -
// 16 is false. Callers divide by these side spans after the test, so it also keeps their divisors
// above 16.
int32_t CSkwDet_CornersInOrder(Tetragon t) {
    // Written so that NaN fails every test.
    return (t.tlX < t.trX - CORNER_SEPARATION && t.blX < t.brX - CORNER_SEPARATION &&
            t.tlY < t.blY - CORNER_SEPARATION && t.trY < t.brY - CORNER_SEPARATION)
               ? 1
               : 0;
}

// Curve 1 is the upright one, x = a1 y^2 + b1 y + c1, and curve 2 the level one, y = a2 x^2 + b2 x
// + c2; swapping them changes the result. The exact zero tests on a1 and a2 choose the method.
// Width, height and the guess matter only once a curve is bent.
EngineStatus CSkwDet_CurveIntersection(double a1, double b1, double c1, double a2, double b2,
                                       double c2, int32_t width, int32_t height, double guessX,
                                       double guessY, PagePoint* out) {
    if (a1 == 0.0 && a2 == 0.0) {
        // Putting y = b2 x + c2 into x = b1 y + c1 gives x (1 - b1 b2) = c1 + b1 c2. For x = 0.1 y
        // + 5 and y = -0.1 x + 10, den is 1.01 and the crossing is about (5.94, 9.41).
        const double den = 1.0 - b1 * b2;
        if (!(std::fabs(den) > NEAR_ZERO)) return ENGINE_DEGENERATE;   // parallel
        out->x = (c1 + b1 * c2) / den;
        out->y = (c2 + b2 * c1) / den;
        return ENGINE_OK;
    }
    // This is the linear coefficient of the quadratic in both mixed cases. Substituting the
    // straight side into the curved one leaves qa v^2 + bb v + constant = 0, with v = x when curve
    // 1 is straight and v = y when curve 2 is.
    const double bb = b1 * b2 - 1.0;
    if (a1 == 0.0) {
        // An exactly vertical side would make qa zero and the root formula divide by zero. Its x
        // is known, so the other curve is simply evaluated there.
        if (b1 == 0.0) {
            *out = {c1, At(a2, b2, c2, c1)};
            return ENGINE_OK;
        }
        const double qa = a2 * b1;
        const double D = bb * bb - 4.0 * qa * (c1 + b1 * c2);
        // A negative discriminant means the line misses the parabola. The negated form also sends
        // NaN here.
        if (!(D >= 0.0)) return ENGINE_DEGENERATE;
        const double x1 = (-bb - std::sqrt(D)) / (2.0 * qa);
        const double x2 = (-bb + std::sqrt(D)) / (2.0 * qa);
        *out = ChooseRoot({x1, At(a2, b2, c2, x1)}, {x2, At(a2, b2, c2, x2)}, width, height,
                          guessX, guessY);
        return ENGINE_OK;
    }
    if (a2 == 0.0) {
        // The mirror case: an exactly horizontal side fixes y = c2 and avoids the zero qa.
        if (b2 == 0.0) {
            *out = {At(a1, b1, c1, c2), c2};
            return ENGINE_OK;
        }
        const double qa = a1 * b2;
        const double D = bb * bb - 4.0 * qa * (c2 + b2 * c1);
        if (!(D >= 0.0)) return ENGINE_DEGENERATE;
        const double y1 = (-bb - std::sqrt(D)) / (2.0 * qa);
        const double y2 = (-bb + std::sqrt(D)) / (2.0 * qa);
        *out = ChooseRoot({At(a1, b1, c1, y1), y1}, {At(a1, b1, c1, y2), y2}, width, height,
                          guessX, guessY);
        return ENGINE_OK;
    }
    // With two bent curves, out is zeroed first, so a walk that does not settle leaves (0, 0)
    // beside the error status.
    out->x = 0.0;
    out->y = 0.0;
    // Only guessX starts the walk; y follows from curve 2, then x from curve 1, and so on. The
    // steps shrink when the product of the two slopes is small, as it is for a nearly upright side
    // against a nearly level one.
    double x0 = guessX;
    double y = At(a2, b2, c2, x0);
    for (int32_t round = 0; round < MAX_ROUNDS; ++round) {
        const double x1 = At(a1, b1, c1, y);
        // Example: x = 0.001 y^2 + 10 and y = 0.001 x^2 + 20 from guess 0 give y = 20 and x1 =
        // 10.4, a step of 10.4. The next round has y = 20.108 and x1 = 10.404, a step of 0.004, so
        // the midpoint x = 10.402 is returned with y = 20.108.
        if (std::fabs(x1 - x0) < CONVERGED) {
            *out = {(x0 + x1) / 2.0, y};
            return ENGINE_OK;
        }
        y = At(a2, b2, c2, x1);
        x0 = x1;
    }
    return ENGINE_DEGENERATE;
}

EngineStatus CSkwDet_CornersFromCurves(int32_t width, int32_t height, int32_t useCrop,
                                       SideCurve left, SideCurve right, SideCurve top,
                                       SideCurve bottom, Tetragon* out) {
    // Only the value 1 selects c_crop; any other useCrop takes c. The a and b terms are shared by
    // both choices.
    auto off = [&](const SideCurve& k) { return useCrop == 1 ? k.c_crop : k.c; };
    // The image's own corners serve as guesses, so each crossing is sought near the corner it
    // should become.
    const double r = width - 1, b = height - 1;
    PagePoint p;
    auto cross = [&](const SideCurve& v, const SideCurve& h, double gx, double gy, double* x,
                     double* y) {
        const EngineStatus st =
            CSkwDet_CurveIntersection(v.a, v.b, off(v), h.a, h.b, off(h), width, height, gx, gy, &p);
        if (st == ENGINE_OK) {
            *x = p.x;
            *y = p.y;
        }
        return st;
    };
    EngineStatus st;
    // The first failure ends the work, and corners already found stay written in out. On an error
    // the caller must therefore not use out as a whole tetragon.
    if ((st = cross(left, top, 0.0, 0.0, &out->tlX, &out->tlY)) != ENGINE_OK) return st;
    if ((st = cross(left, bottom, 0.0, b, &out->blX, &out->blY)) != ENGINE_OK) return st;
    if ((st = cross(right, top, r, 0.0, &out->trX, &out->trY)) != ENGINE_OK) return st;
    return cross(right, bottom, r, b, &out->brX, &out->brY);
}

void CSkwDet_HoldCornersInImage(int32_t width, int32_t height, Tetragon* t) {
    // The size test also protects std::clamp, whose behaviour is undefined when the upper bound is
    // below the lower one. A width of 1 gives the range 0 to 0.
    if (t == nullptr || width < 1 || height < 1) return;
    const double r = width - 1, b = height - 1;
    for (double* x : {&t->tlX, &t->trX, &t->blX, &t->brX}) *x = std::clamp(*x, 0.0, r);
    for (double* y : {&t->tlY, &t->trY, &t->blY, &t->brY}) *y = std::clamp(*y, 0.0, b);
}

EngineStatus CSkwDet_InterpolatedCurveIntersection(int32_t width, int32_t height, double guessX,
                                                   double guessY, SideCurve left, SideCurve right,
                                                   SideCurve top, SideCurve bottom, double s,
                                                   double t, double* x, double* y) {
    *x = 0.0;
    *y = 0.0;
    // The blend is made on the coefficients, not on points. Weight 0 gives the right or bottom
    // side and weight 1 the left or top, so s = 0.25 takes three quarters of right and one quarter
    // of left. The offsets used are c, not c_crop.
    auto mix = [](double w, double a, double b) { return (1.0 - w) * a + w * b; };
    PagePoint p;
    const EngineStatus st = CSkwDet_CurveIntersection(
        mix(s, right.a, left.a), mix(s, right.b, left.b), mix(s, right.c, left.c),
        mix(t, bottom.a, top.a), mix(t, bottom.b, top.b), mix(t, bottom.c, top.c), width, height,
        guessX, guessY, &p);
    if (st == ENGINE_OK) {
        *x = p.x;
        *y = p.y;
    }
    return st;
}

EngineStatus CSkwDet_DiagonalCrossing(Tetragon t, PagePoint* out) {
    // u is the cross product of the two diagonals and vanishes when they are parallel or one has
    // no length.
    const double u = (t.tlX - t.brX) * (t.blY - t.trY) - (t.tlY - t.brY) * (t.blX - t.trX);
    if (!(std::fabs(u) > NEAR_ZERO)) return ENGINE_DEGENERATE;
    // l is the position along the diagonal from BR (0) to TL (1). For a 200 x 100 rectangle at the
    // origin, u = -40000 and the numerator is -20000, so l = 0.5 and the crossing is (100, 50).
    // The lines are crossed, not the segments, so l may fall outside 0 to 1.
    const double l = ((t.blY - t.trY) * (t.blX - t.brX) - (t.blX - t.trX) * (t.blY - t.brY)) / u;
    out->x = t.brX + l * (t.tlX - t.brX);
    out->y = t.brY + l * (t.tlY - t.brY);
    return ENGINE_OK;
}

double CSkwDet_AngleAtVertex(PagePoint v, PagePoint p1, PagePoint p2) {
    const double ax = p1.x - v.x, ay = p1.y - v.y;
    const double bx = p2.x - v.x, by = p2.y - v.y;
    const double len = std::hypot(bx, by) * std::hypot(ax, ay);
    if (!(len > 0.0)) return 0.0;   // a leg of no length has no angle
    // Rounding can push the quotient slightly past 1 for legs in line, and acos would then return
    // NaN.
    const double cosine = std::clamp((ax * bx + ay * by) / len, -1.0, 1.0);
    return std::acos(cosine) * ENGINE_DEGREES_PER_RADIAN;
}

double CSkwDet_CornerAngleDeviation(Tetragon t) {
    const PagePoint tl{t.tlX, t.tlY}, tr{t.trX, t.trY}, bl{t.blX, t.blY}, br{t.brX, t.brY};
    // Each vertex is paired with its two neighbours, not with the opposite corner. A parallelogram
    // with angles of 80 and 100 degrees yields a deviation of 10.
    const double angles[4] = {CSkwDet_AngleAtVertex(tl, tr, bl), CSkwDet_AngleAtVertex(tr, br, tl),
                              CSkwDet_AngleAtVertex(bl, br, tl), CSkwDet_AngleAtVertex(br, tr, bl)};
    double worst = 0.0;
    for (double a : angles) worst = std::max(worst, std::fabs(a - 90.0));
    return worst;
}

// Places the corners at one radius round centre, each in its old direction turned by the angle.
// When centre is the diagonal crossing, opposite corners face each other through it, and as both
// turn the same way they still do; four such points at equal distance form a rectangle.
void CSkwDet_TurnedTargetCorners(Tetragon t, PagePoint centre, double radius, double angle,
                                 Tetragon* out) {
    const double e = angle * ENGINE_PI / 180.0;
    auto turn = [&](double px, double py, double by, double* x, double* y) {
        const double phi = std::atan2(py - centre.y, px - centre.x) + by;
        *x = centre.x + radius * std::cos(phi);
        *y = centre.y + radius * std::sin(phi);
    };
    // With y pointing down, a positive turn moves TL towards TR, and the opposite sign moves TR
    // towards TL. The angle the top side spans at the centre thus shrinks by twice the given
    // angle.
    turn(t.tlX, t.tlY, e, &out->tlX, &out->tlY);
    turn(t.trX, t.trY, -e, &out->trX, &out->trY);
    turn(t.blX, t.blY, -e, &out->blX, &out->blY);
    turn(t.brX, t.brY, e, &out->brX, &out->brY);
    // The shift is chosen to bring the turned TL back onto the input's TL.
    Tetra_Translate(t.tlX - out->tlX, t.tlY - out->tlY, out);
}

double CSkwDet_DocumentAspectRatio(double smaller, double larger) {
    // The value -1 marks an unknown document size; CSkwDet_TargetRectangle imposes only ratios
    // above 0, so it then keeps the measured proportions.
    return smaller > 0 && larger > 0 ? smaller / larger : -1.0;
}

void CSkwDet_TargetRectangle(int32_t autoDeskew, double ratio, Tetragon t, PagePoint mean,
                             PagePoint crossing, Tetragon* out) {
    // Width is the mean of the top and bottom lengths, height the mean of the left and right ones.
    double w = (Geom_Distance(t.tlX, t.tlY, t.trX, t.trY) +
                Geom_Distance(t.blX, t.blY, t.brX, t.brY)) / 2.0;
    double h = (Geom_Distance(t.tlX, t.tlY, t.blX, t.blY) +
                Geom_Distance(t.trX, t.trY, t.brX, t.brY)) / 2.0;
    const double radius = (Geom_Distance(crossing.x, crossing.y, t.tlX, t.tlY) +
                           Geom_Distance(crossing.x, crossing.y, t.trX, t.trY) +
                           Geom_Distance(crossing.x, crossing.y, t.blX, t.blY) +
                           Geom_Distance(crossing.x, crossing.y, t.brX, t.brY)) / 4.0;
    // The positive tests come first so that neither quotient can divide by zero.
    if (w > 0.0 && h > 0.0 && ratio > 0.0 &&
        std::fabs(ratio - std::min(w, h) / std::max(w, h)) <= ASPECT_TOLERANCE) {
        if (w < h) {
            // One side is divided by k and the other multiplied by it, so the area stays put. For
            // w = 80, h = 125 and ratio 0.81, k = sqrt(0.64 / 0.81) = 0.889, giving w = 90 and h =
            // 111.1: the area is still 10000 and w / h is 0.81.
            const double k = std::sqrt(w / h / ratio);
            w /= k;
            h *= k;
        } else {
            // Here the height is the shorter side, so the roles swap. Equal sides also come this
            // way, and a ratio below 1 then makes the width the longer one.
            const double k = std::sqrt(h / w / ratio);
            w *= k;
            h /= k;
        }
    }
    *out = {0.0, 0.0, w, 0.0, 0.0, h, w, h};
    // With auto deskew the target is upright and centred on the mean of the corners; otherwise it
    // keeps a tilt taken from the page, worked out below.
    if (autoDeskew == 1) {
        Tetra_Translate(mean.x - w / 2.0, mean.y - h / 2.0, out);
        return;
    }
    // K is the angle the top side spans at the diagonal crossing, N the one it would span in the
    // target rectangle. Half the difference goes to each corner: K = 100 and N = 90 turn them by 5
    // degrees, after which the top spans 90. In this branch w and h serve only to find N; the size
    // comes from radius.
    const double K = CSkwDet_AngleAtVertex(crossing, {t.tlX, t.tlY}, {t.trX, t.trY});
    const double N = CSkwDet_AngleAtVertex({w / 2.0, h / 2.0}, {0.0, 0.0}, {w, 0.0});
    CSkwDet_TurnedTargetCorners(t, crossing, radius, (K - N) / 2.0, out);
    // The turned corners were anchored at TL, so they are moved once more to centre them on mean,
    // as in the upright case.
    const double cx = (out->tlX + out->trX + out->blX + out->brX) / 4.0;
    const double cy = (out->tlY + out->trY + out->blY + out->brY) / 4.0;
    Tetra_Translate(mean.x - cx, mean.y - cy, out);
}

void CSkwDet_SideCoordsInCurves(SideCurve left, SideCurve right, SideCurve top, SideCurve bottom,
                                double x, double y, double* dLeftRight, double* dTopBottom,
                                double* s, double* t) {
    // The sides are evaluated at the point's own y and x, so curved sides are followed locally.
    // With left at 10, right at 110 and x = 35, d1 = -100 and s = -75 / -100 = 0.75. A zero span
    // gives coordinate 0, which looks the same as lying on the right or bottom side, so callers
    // must test dLeftRight and dTopBottom.
    const double r = At(right.a, right.b, right.c, y);
    const double b = At(bottom.a, bottom.b, bottom.c, x);
    const double d1 = At(left.a, left.b, left.c, y) - r;
    const double d2 = At(top.a, top.b, top.c, x) - b;
    *dLeftRight = d1;
    *dTopBottom = d2;
    *s = d1 != 0.0 ? (x - r) / d1 : 0.0;
    *t = d2 != 0.0 ? (y - b) / d2 : 0.0;
}

namespace {

// Slopes of the parallelogram through TL, TR and BL: its left side is
// x = p y + const, its top side y = q x + const. false when degenerate.
bool Slopes(const Tetragon& t, double* p, double* q) {
    // BR plays no part, so a tetragon that is not a parallelogram is treated as the one its other
    // three corners define. When a span is too small, p and q are left unwritten and must not be
    // read.
    const double dy = t.blY - t.tlY, dx = t.trX - t.tlX;
    if (!(std::fabs(dy) > NEAR_ZERO) || !(std::fabs(dx) > NEAR_ZERO)) return false;
    *p = (t.blX - t.tlX) / dy;
    *q = (t.trY - t.tlY) / dx;
    return std::fabs(1.0 - *p * *q) > NEAR_ZERO;
}

}  // namespace

EngineStatus CSkwDet_PointFromSideCoords(Tetragon t, double s, double u, double* x, double* y) {
    *x = *y = 0.0;
    double p, q;
    if (!Slopes(t, &p, &q)) return ENGINE_DEGENERATE;
    // alpha and beta are the offsets of the two lines through the wanted point, x = p y + alpha
    // and y = q x + beta, blended between opposite sides; the lines are then crossed. With TL (0,
    // 0), TR (100, 0), BL (0, 200), s = 0.25 and u = 0.5, p and q are 0 and the point is (75,
    // 100).
    const double alpha = (1.0 - s) * (t.trX - p * t.trY) + s * (t.tlX - p * t.tlY);
    const double beta = (1.0 - u) * (t.blY - q * t.blX) + u * (t.tlY - q * t.tlX);
    *x = (p * beta + alpha) / (1.0 - p * q);
    *y = (beta + q * alpha) / (1.0 - p * q);
    return ENGINE_OK;
}

EngineStatus CSkwDet_SideCoordsInTetragon(Tetragon t, double x, double y, double* s, double* u) {
    *s = *u = 0.0;
    double p, q;
    if (!Slopes(t, &p, &q)) return ENGINE_DEGENERATE;
    // These are the side offsets that CSkwDet_PointFromSideCoords blends, so the result is its
    // inverse. The point's own offset, x - p y or y - q x, is placed between them.
    const double right = t.trX - p * t.trY, left = t.tlX - p * t.tlY;
    const double bottom = t.blY - q * t.blX, top = t.tlY - q * t.tlX;
    // Opposite sides that coincide leave no span to measure along, even when both slopes are
    // sound.
    if (!(std::fabs(right - left) > NEAR_ZERO) || !(std::fabs(bottom - top) > NEAR_ZERO))
        return ENGINE_DEGENERATE;
    *s = (right + p * y - x) / (right - left);
    *u = (bottom + q * x - y) / (bottom - top);
    return ENGINE_OK;
}

// Rewrites the points in place, so a caller that needs the old positions must copy them
// beforehand. After a failure the points already visited stay moved.
EngineStatus CSkwDet_MapPointsToTarget(EdgeFitRecord* rec, SideCurve left, SideCurve right,
                                       SideCurve top, SideCurve bottom, Tetragon target) {
    if (!rec) return Engine_Error(ENGINE_BAD_ARGUMENT);
    auto map = [&](double* x, double* y) -> EngineStatus {
        double d1, d2, s, t;
        CSkwDet_SideCoordsInCurves(left, right, top, bottom, *x, *y, &d1, &d2, &s, &t);
        // The spans are tested before s and t are used, because a zero span would pass as a point
        // on the right or bottom side.
        if (d1 == 0.0 || d2 == 0.0) return Engine_Error(ENGINE_DEGENERATE);
        double nx, ny;
        const EngineStatus st = CSkwDet_PointFromSideCoords(target, s, t, &nx, &ny);
        if (st != ENGINE_OK) return Engine_Error(st);
        *x = nx;
        *y = ny;
        return ENGINE_OK;
    };
    for (int32_t side = 0; side < EDGE_SIDES; ++side)
        for (int32_t i = 0; i < rec->Count(side); ++i) {
            EdgePoint& p = rec->Points(side)[i];
            const EngineStatus st = map(&p.x, &p.y);
            if (st != ENGINE_OK) return st;
        }
    // The count is held to the array's bounds before it drives the loop.
    const int32_t extras = std::clamp(rec->extraCount, 0, EDGEFIT_MAX_EXTRA_POINTS);
    for (int32_t i = 0; i < extras; ++i) {
        const EngineStatus st = map(&rec->extra[i].x, &rec->extra[i].y);
        if (st != ENGINE_OK) return st;
    }
    return ENGINE_OK;
}

void CSkwDet_PointOnLeftRightCurve(double y, SideCurve k, EdgePoint* out) {
    *out = {At(k.a, k.b, k.c, y), y, EDGE_SMOOTH};
}

void CSkwDet_PointOnTopBottomCurve(double x, SideCurve k, EdgePoint* out) {
    *out = {x, At(k.a, k.b, k.c, x), EDGE_SMOOTH};
}

// ---------------------------------------------------------------------------
// External page input
// ---------------------------------------------------------------------------

namespace {

EngineStatus Refused() { return Engine_Error(ENGINE_REFUSED_GEOMETRY); }

// Corners from curves with the external input's failure handling: memory
// failures pass, any other failure refuses the input, and so do corners out
// of order.
EngineStatus ExternalCorners(int32_t w, int32_t h, int32_t useCrop, const SideCurve* k,
                             Tetragon* out) {
    // The curves in k come in the order left, right, top, bottom, the same order as work in
    // CSkwDet_UseExternalGeometry.
    const EngineStatus st = CSkwDet_CornersFromCurves(w, h, useCrop, k[0], k[1], k[2], k[3], out);
    if (st == ENGINE_NO_MEMORY) return Engine_Error(st);
    if (st != ENGINE_OK || !FiniteTetra(*out) || !CSkwDet_CornersInOrder(*out)) return Refused();
    return ENGINE_OK;
}

// Writes two entries without a bounds check; the caller must have made sure that the list holds
// two.
void TwoPoints(EdgePoint* pts, int32_t* count, double x0, double y0, double x1, double y1) {
    pts[0] = {x0, y0, EDGE_SMOOTH};
    pts[1] = {x1, y1, EDGE_SMOOTH};
    *count = 2;
}

// Largest miss of a list's points from x = c + b y (vertical) or y = c + b x.
double LargestMiss(const EdgePoint* pts, int32_t count, bool vertical, const SideCurve& k) {
    // The a term is left out, so this measures straight sides only.
    double worst = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double miss = vertical ? std::fabs(k.c + k.b * pts[i].y - pts[i].x)
                                     : std::fabs(k.c + k.b * pts[i].x - pts[i].y);
        if (!(miss <= worst)) worst = miss;   // NaN is the worst miss
    }
    return worst;
}

}  // namespace

// Takes either four corners or four side curves, turns them into points, sides and corners as a
// detection would produce, optionally straightens them, and ends with the page box and the skew
// angle. The corners win when both inputs are switched on; with neither, the call is refused.
EngineStatus CSkwDet_UseExternalGeometry(EngineImage image, PageDetectSettings settings,
                                         const ExternalGeometryOut& o) {
    if (!o.rectDev90Error || !o.rectDevAttempted || !o.rectDevDetected || !o.crop || !o.left ||
        !o.right || !o.top || !o.bottom || !o.rect || !o.geometry || !o.page || !o.second ||
        !o.main || !o.main->left || !o.main->right || !o.main->top || !o.main->bottom)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = image.width, H = image.height;
    EdgeFitRecord* m = o.main;
    SideCurve work[4] = {};
    Tetragon corners{};
    *o.rect = {};
    // This comes before the first refusal, so second has been initialised on every return after
    // the argument check.
    EdgeFit_Init(o.second);

    if (settings.use_external_page_corners == 1) {
        const Tetragon e{settings.external_page_corner_tl_x, settings.external_page_corner_tl_y,
                         settings.external_page_corner_tr_x, settings.external_page_corner_tr_y,
                         settings.external_page_corner_bl_x, settings.external_page_corner_bl_y,
                         settings.external_page_corner_br_x, settings.external_page_corner_br_y};
        if (!FiniteTetra(e) || !CSkwDet_CornersInOrder(e)) return Refused();
        // Tested before the first point is written, since TwoPoints relies on it.
        if (m->leftCapacity < 2 || m->rightCapacity < 2 || m->topCapacity < 2 ||
            m->bottomCapacity < 2)
            return Engine_Error(ENGINE_BAD_ARGUMENT);
        m->xStep = m->yStep = 1;
        m->chosenClass = EDGE_SMOOTH;
        TwoPoints(m->left, &m->leftCount, e.tlX, e.tlY, e.blX, e.blY);
        TwoPoints(m->right, &m->rightCount, e.trX, e.trY, e.brX, e.brY);
        TwoPoints(m->top, &m->topCount, e.tlX, e.tlY, e.trX, e.trY);
        TwoPoints(m->bottom, &m->bottomCount, e.blX, e.blY, e.brX, e.brY);
        // A straight side through two corners. TL (10, 20) and BL (30, 220) give b = 20 / 200 =
        // 0.1 and c = 10 - 0.1 * 20 = 8; at y = 220 that is 30 again. The order test has already
        // ensured that these divisors exceed 16.
        work[0].b = (e.blX - e.tlX) / (e.blY - e.tlY);
        work[0].c = e.tlX - work[0].b * e.tlY;
        work[1].b = (e.brX - e.trX) / (e.brY - e.trY);
        work[1].c = e.trX - work[1].b * e.trY;
        work[2].b = (e.trY - e.tlY) / (e.trX - e.tlX);
        work[2].c = e.tlY - work[2].b * e.tlX;
        work[3].b = (e.brY - e.blY) / (e.brX - e.blX);
        work[3].c = e.blY - work[3].b * e.blX;
        if (LargestMiss(m->left, m->leftCount, true, work[0]) > NEAR_ZERO ||
            LargestMiss(m->right, m->rightCount, true, work[1]) > NEAR_ZERO ||
            LargestMiss(m->top, m->topCount, false, work[2]) > NEAR_ZERO ||
            LargestMiss(m->bottom, m->bottomCount, false, work[3]) > NEAR_ZERO)
            return Refused();
        *o.left = work[0];
        *o.right = work[1];
        *o.top = work[2];
        *o.bottom = work[3];
        corners = e;
        o.crop->rect = e;
        o.crop->page = e;
    } else if (settings.use_external_tetragon_sides == 1) {
        work[0] = settings.external_left;
        work[1] = settings.external_right;
        work[2] = settings.external_top;
        work[3] = settings.external_bottom;
        for (const SideCurve& k : work)
            if (!FiniteCurve(k)) return Refused();
        *o.left = work[0];
        *o.right = work[1];
        *o.top = work[2];
        *o.bottom = work[3];
        m->xStep = m->yStep = 1;
        m->chosenClass = EDGE_SMOOTH;
        // The corners are crossed twice: first with c_crop, for crop->page and the end points of
        // the lists, then with c, whose corners replace crop->rect and carry on into the target
        // and the angle.
        EngineStatus st = ExternalCorners(W, H, 1, work, &corners);
        if (st != ENGINE_OK) return st;
        o.crop->rect = corners;
        o.crop->page = corners;

        // min_num_lms_edges + 1 points a side, as many as each list holds.
        const int32_t room = std::min({m->leftCapacity, m->rightCapacity, m->topCapacity,
                                       m->bottomCapacity});
        // The upper bound is raised to at least 2 to keep the clamp valid; a room below 2 is then
        // rejected before anything is written. A setting of 10 with room for 8 gives n = 8, and a
        // setting of 0 gives n = 2.
        const int32_t n = std::clamp(settings.min_num_lms_edges + 1, 2, std::max(room, 2));
        if (room < 2) return Engine_Error(ENGINE_BAD_ARGUMENT);
        m->left[0] = {corners.tlX, corners.tlY, EDGE_SMOOTH};
        m->left[n - 1] = {corners.blX, corners.blY, EDGE_SMOOTH};
        m->right[0] = {corners.trX, corners.trY, EDGE_SMOOTH};
        m->right[n - 1] = {corners.brX, corners.brY, EDGE_SMOOTH};
        m->top[0] = {corners.tlX, corners.tlY, EDGE_SMOOTH};
        m->top[n - 1] = {corners.trX, corners.trY, EDGE_SMOOTH};
        m->bottom[0] = {corners.blX, corners.blY, EDGE_SMOOTH};
        m->bottom[n - 1] = {corners.brX, corners.brY, EDGE_SMOOTH};
        m->leftCount = m->rightCount = m->topCount = m->bottomCount = n;

        st = ExternalCorners(W, H, 0, work, &corners);
        if (st != ENGINE_OK) return st;
        o.crop->rect = corners;
        // The inner points split a side into n - 1 equal parts along its main direction, with the
        // other coordinate read from the curve. With n = 5 and a left side from y = 0 to 200, i =
        // 1 lands at y = 50. For n = 2 the loop does not run.
        const double spacing = n - 1;   // min_num_lms_edges, after the clamp
        const Tetragon& c = corners;
        for (int32_t i = 1; i <= n - 2; ++i) {
            CSkwDet_PointOnLeftRightCurve(c.tlY + i * (c.blY - c.tlY) / spacing, work[0], &m->left[i]);
            CSkwDet_PointOnLeftRightCurve(c.trY + i * (c.brY - c.trY) / spacing, work[1], &m->right[i]);
            CSkwDet_PointOnTopBottomCurve(c.tlX + i * (c.trX - c.tlX) / spacing, work[2], &m->top[i]);
            CSkwDet_PointOnTopBottomCurve(c.blX + i * (c.brX - c.blX) / spacing, work[3],
                                          &m->bottom[i]);
        }
    } else {
        return Refused();
    }

    // Without straightening, the target is simply the corners.
    o.rect->target = corners;
    // The three rectDev outputs are written only inside this branch, and the two flags only ever
    // to 1, so the caller must set their starting values.
    if (settings.do_rectangularization_detection == 1) {
        EngineStatus st = EdgeFit_Alloc(W, H, o.second);
        if (st != ENGINE_OK) return st;
        *o.rectDevAttempted = 1;
        PagePoint crossing;
        st = CSkwDet_DiagonalCrossing(corners, &crossing);
        if (st == ENGINE_NO_MEMORY) return Engine_Error(st);
        if (st != ENGINE_OK) return Refused();
        // The points are copied to second before CSkwDet_MapPointsToTarget overwrites those in m;
        // swapping the two steps would lose the unstraightened points.
        st = CSkwDet_CopyEdgePoints(m, o.second);
        if (st != ENGINE_OK) return st;
        const PagePoint mean{(corners.tlX + corners.trX + corners.blX + corners.brX) / 4.0,
                             (corners.tlY + corners.trY + corners.blY + corners.brY) / 4.0};
        *o.rectDev90Error = CSkwDet_CornerAngleDeviation(corners);
        // The threshold must be exceeded, not just met. The slope choice further down makes the
        // same comparison, so both agree on whether the page was straightened.
        if (*o.rectDev90Error > settings.rectangularization_angle_thr) {
            const double ratio =
                CSkwDet_DocumentAspectRatio(settings.document_smaller_dim, settings.document_larger_dim);
            CSkwDet_TargetRectangle(settings.auto_deskew, ratio, corners, mean, crossing,
                                    &o.rect->target);
            // work is evaluated with c, matching the corners from which the target was built.
            st = CSkwDet_MapPointsToTarget(m, work[0], work[1], work[2], work[3], o.rect->target);
            if (st != ENGINE_OK) return st;
            *o.rectDevDetected = 1;
        }
    }

    const Tetragon F = o.rect->target;
    // The target is tested again because straightening may have changed it; this also keeps the
    // divisor of the slope below above 16.
    if (!FiniteTetra(F) || !CSkwDet_CornersInOrder(F)) return Refused();
    o.page->found = 1;
    o.page->rect = F;
    o.page->page = F;
    SkewGeometry* g = o.geometry;
    g->MaxIndex = EDGE_SMOOTH;
    double slope = 0.0;
    // A straightened page takes its slope from the target's top side. Otherwise the left side
    // supplies it: a line x = b y + c has a perpendicular of slope -b, so b = -0.1 gives 0.1,
    // about 5.7 degrees. For a curved left side, b is its slope at y = 0. Without auto deskew the
    // angle stays 0.
    if (settings.auto_deskew == 1)
        slope = settings.rectangularization_angle_thr < *o.rectDev90Error
                    ? (F.trY - F.tlY) / (F.trX - F.tlX)
                    : -work[0].b;
    g->Angle = std::atan(slope) * ENGINE_DEGREES_PER_RADIAN;
    g->ShiftX = g->ShiftY = 0.0;
    g->Support = EXTERNAL_SUPPORT;
    g->Confidence = EXTERNAL_CONFIDENCE;
    g->RotWidth = W;
    g->RotHeight = H;
    // It receives g and page->page by pointer, so it has to come after the angle, the size and the
    // page corners are filled in.
    CSkwDet_RotatedPageBox(settings.passthrough_angle, W, H, m, nullptr, g, &o.page->page);
    return ENGINE_OK;
}
