// EdgeFit.cpp: the four-side fit of page edge points.
//
// Method. The four sides share one slope s; for a given s each side's best
// offset is its mean, so the common slope follows from the per-side centred
// moments, every side weighing the same whatever its point count. After each
// solve the single point farthest beyond its side's tolerance (measured as a
// multiple of that tolerance) leaves its class, and the solve repeats until no
// point lies beyond. Tolerances grow with the side's extent (1 px up to 400 px,
// 1 px more per 450 px, at most 5 px) so that long, slightly curved sides keep
// their points.
#include "engine/core/toolkit/EdgeFit.h"

#include <cmath>
#include <cstring>

#include "engine/core/base/Mem.h"

namespace {

// Extent of the along-side coordinate above which the tolerance grows, and
// the growth per pixel of extent (1 / 450).
constexpr double TOLERANCE_FREE_EXTENT = 400.0;
constexpr double TOLERANCE_PER_PIXEL = 0.0022222222222222222;
constexpr double TOLERANCE_MAX = 5.0;

// Below this the common slope's denominator means no side has any spread:
// the slope is undefined and the fit fails rather than producing NaN.
constexpr double DEGENERATE_DENOMINATOR = 1e-12;

// Pixel tolerance of one side, from the spread of its points whose class is above 10, whichever
// class is being fitted. An extent of 850 gives 1 + 450 / 450 = 2, and the cap of 5 is reached at
// 2200. The result is at least 1, so EdgeFit_FitSides can divide by it.
double SideTolerance(const EdgePoint* pts, int32_t count, bool alongY) {
    double lo = 2147483647.0;
    double hi = -1.0;
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls <= 10) continue;
        double v = alongY ? pts[i].y : pts[i].x;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        any = true;
    }
    if (!any) return 1.0;
    double extent = hi - lo;
    double t = 1.0 + std::fmax(0.0, extent - TOLERANCE_FREE_EXTENT) * TOLERANCE_PER_PIXEL;
    return t > TOLERANCE_MAX ? TOLERANCE_MAX : t;
}

// Plain means over one class, not sums and not centred; the solver subtracts products such as mx *
// my itself. n must stay in step with the means, because removing a point rebuilds the old sum as
// n times the mean.
struct SideMoments {
    double mx, my, mxy, mxx, myy;
    int32_t n;
};

void Moments(int32_t cls, const EdgePoint* pts, int32_t count, SideMoments* m) {
    EdgeFit_ClassMoments(cls, pts, count, &m->mx, &m->my, &m->mxy, &m->mxx, &m->myy, &m->n);
}

// Changes the point's class and the moments together, so the next solve needs no new pass over the
// side's points to rebuild them.
void Remove(EdgePoint* pts, int32_t index, SideMoments* m) {
    EdgeFit_RemovePoint(pts, index, &m->mx, &m->my, &m->mxy, &m->mxx, &m->myy, &m->n);
}

// Distance of a point to its side's line: vertical sides x + s*y = c,
// horizontal sides y - s*x = d.
double SideDistance(const EdgePoint& p, double s, double offset, bool vertical) {
    // The distance is measured along x or y, not at right angles to the line. The point (12, 100)
    // with s = 0.02 and offset 13 lies |12 + 2 - 13| = 1 pixel away.
    return vertical ? std::fabs(p.x + s * p.y - offset) : std::fabs(p.y - (offset + s * p.x));
}

// Counts every class above 2, not just the fitted one. A point removed during the fit can thus
// count again if the final line passes close enough to it.
int32_t CountInliers(const EdgePoint* pts, int32_t count, double s, double offset, double tol,
                     bool vertical) {
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i)
        if (pts[i].cls > 2 && SideDistance(pts[i], s, offset, vertical) <= tol) ++k;
    return k;
}

// The outermost line position of the side's points of the class (or class 2),
// at the final slope; false when the side has none inside the sentinel range.
bool SideExtreme(const EdgePoint* pts, int32_t count, int32_t cls, double s, bool vertical,
                 bool takeMax, double* out) {
    bool any = false;
    double best = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls != cls && pts[i].cls != 2) continue;
        double v = vertical ? pts[i].x + s * pts[i].y : pts[i].y - s * pts[i].x;
        // The first matching point is taken unconditionally, so best needs no extreme start value
        // that would depend on takeMax.
        if (!any || (takeMax ? v > best : v < best)) best = v;
        any = true;
    }
    if (!any || !(best > -EDGEFIT_SENTINEL && best < EDGEFIT_SENTINEL)) return false;
    *out = best;
    return true;
}

}  // namespace

// A new record has to pass through here or EdgeFit_Alloc before EdgeFit_Free, which would
// otherwise hand uninitialised pointers to Mem_Free.
void EdgeFit_Init(EdgeFitRecord* rec) {
    if (rec) std::memset(rec, 0, sizeof(*rec));
}

void EdgeFit_Free(EdgeFitRecord* rec) {
    if (!rec) return;
    for (int32_t side = 0; side < EDGE_SIDES; ++side) Mem_Free(&rec->Points(side));
    Mem_Free(&rec->columnA);
    Mem_Free(&rec->columnB);
    Mem_Free(&rec->columnC);
    // Zeroing the whole record clears counts and capacities along with the pointers, so no stale
    // count can refer to a released list and a repeated call finds null pointers.
    EdgeFit_Init(rec);
}

EngineStatus EdgeFit_Alloc(int32_t width, int32_t height, EdgeFitRecord* rec) {
    // Existing pointers are overwritten, not released, so a record that still owns buffers must go
    // through EdgeFit_Free first. Clearing also leaves an empty record when the size is rejected,
    // and lets the failure path below free a partly filled one.
    EdgeFit_Init(rec);
    if (width < 0 || height < 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    size_t w = static_cast<size_t>(width);
    size_t h = static_cast<size_t>(height);
    // Left and right hold a point a row, top and bottom one a column.
    bool lists = true;
    for (int32_t side = 0; side < EDGE_SIDES; ++side) {
        const bool rows = side == EDGE_SIDE_LEFT || side == EDGE_SIDE_RIGHT;
        rec->Points(side) = static_cast<EdgePoint*>(Mem_Alloc((rows ? h : w) * sizeof(EdgePoint)));
        rec->Capacity(side) = rows ? height : width;
        lists = lists && rec->Points(side) != nullptr;
    }
    rec->width = width;
    // A width of 0 still requests one element, so a null result here can be read as lack of
    // memory.
    rec->columnA = static_cast<int32_t*>(Mem_Calloc(w ? w : 1, sizeof(int32_t)));
    rec->columnB = static_cast<int32_t*>(Mem_Calloc(w ? w : 1, sizeof(int32_t)));
    rec->columnC = static_cast<int32_t*>(Mem_Calloc(w ? w : 1, sizeof(int32_t)));
    if (!lists || !rec->columnA || !rec->columnB || !rec->columnC) {
        EdgeFit_Free(rec);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    return ENGINE_OK;
}

void EdgeFit_ClassMoments(int32_t cls, const EdgePoint* pts, int32_t count, double* mx, double* my,
                          double* mxy, double* mxx, double* myy, int32_t* n) {
    double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls != cls) continue;
        double x = pts[i].x, y = pts[i].y;
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
        ++k;
    }
    *n = k;
    // Without this the division would yield NaN, which would spread from one empty side into the
    // common slope. With zero means an empty side adds nothing to the numerator or denominator.
    if (k == 0) {
        *mx = *my = *mxy = *mxx = *myy = 0.0;
        return;
    }
    *mx = sx / k;
    *my = sy / k;
    *mxy = sxy / k;
    *mxx = sxx / k;
    *myy = syy / k;
}

void EdgeFit_QuadMoments(int32_t cls, const EdgePoint* pts, int32_t count, double* mx, double* mx2,
                         double* mx3, double* mx4, double* my, double* mxy, double* mx2y,
                         int32_t* n) {
    // Sums in the order of the outputs: x, x^2, x^3, x^4, y, xy, x^2 y. These are the terms that
    // the least-squares equations of a parabola y = a x^2 + b x + c need. Doubles are required, as
    // x = 3000 already gives x^4 = 8.1e13.
    double s[7] = {0, 0, 0, 0, 0, 0, 0};
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls != cls) continue;
        double x = pts[i].x, y = pts[i].y, x2 = x * x;
        s[0] += x;
        s[1] += x2;
        s[2] += x2 * x;
        s[3] += x2 * x2;
        s[4] += y;
        s[5] += x * y;
        s[6] += x2 * y;
        ++k;
    }
    *n = k;
    // With no point in the class all sums are 0, so dividing by 1 returns zero means; n tells the
    // caller that the class was empty.
    double d = k ? static_cast<double>(k) : 1.0;
    *mx = s[0] / d;
    *mx2 = s[1] / d;
    *mx3 = s[2] / d;
    *mx4 = s[3] / d;
    *my = s[4] / d;
    *mxy = s[5] / d;
    *mx2y = s[6] / d;
}

// Takes one value out of a mean of n values. For 2, 4 and 9 the mean is 5, and taking out 9 gives
// (3 * 5 - 9) / 2 = 3. n is the count before removal and must be above 1.
static inline void TakeOut(double* m, double v, int32_t n) {
    *m = (n * *m - v) / (n - 1);
}

void EdgeFit_RemovePoint(EdgePoint* pts, int32_t index, double* mx, double* my, double* mxy,
                         double* mxx, double* myy, int32_t* n) {
    EdgePoint& p = pts[index];
    // All five updates need the old count, so *n is lowered last. For the final point the means
    // are left as they are and only the count drops to 0.
    if (*n > 1) {
        TakeOut(mx, p.x, *n);
        TakeOut(my, p.y, *n);
        TakeOut(mxy, p.x * p.y, *n);
        TakeOut(mxx, p.x * p.x, *n);
        TakeOut(myy, p.y * p.y, *n);
    }
    // Raising the class by one hides the point from searches for its former class while keeping it
    // in the list. The index must name a point of the class the moments were built from, otherwise
    // they no longer match.
    p.cls += 1;
    *n -= 1;
}

void EdgeFit_RemoveQuadPoint(EdgePoint* pts, int32_t index, double* mx, double* mx2, double* mx3,
                             double* mx4, double* my, double* mxy, double* mx2y, int32_t* n) {
    EdgePoint& p = pts[index];
    // Works like EdgeFit_RemovePoint, with powers up to x^4. Each product has to match the one
    // summed in EdgeFit_QuadMoments.
    if (*n > 1) {
        double x2 = p.x * p.x;
        TakeOut(mx, p.x, *n);
        TakeOut(mx2, x2, *n);
        TakeOut(mx3, x2 * p.x, *n);
        TakeOut(mx4, x2 * x2, *n);
        TakeOut(my, p.y, *n);
        TakeOut(mxy, p.x * p.y, *n);
        TakeOut(mx2y, x2 * p.y, *n);
    }
    p.cls += 1;
    *n -= 1;
}

void EdgeFit_FarthestFromLine(int32_t cls, const EdgePoint* pts, int32_t count, double b, double c,
                              double threshold, double* distance, int32_t* index) {
    EdgeFit_FarthestOfClass(cls, pts, count, threshold, distance, index,
                            [&](const EdgePoint& p) { return std::fabs(p.y - (c + b * p.x)); });
}

// The sign of b is opposite to the horizontal form, which makes the two lines perpendicular for
// the same b. With 0.01, a top line falls 10 pixels over 1000 columns while a left line moves 10
// pixels to the left over 1000 rows.
void EdgeFit_FarthestFromVerticalLine(int32_t cls, const EdgePoint* pts, int32_t count, double b,
                                      double c, double threshold, double* distance,
                                      int32_t* index) {
    EdgeFit_FarthestOfClass(cls, pts, count, threshold, distance, index,
                            [&](const EdgePoint& p) { return std::fabs(p.x + b * p.y - c); });
}

// The four outputs are tolerances in pixels, not line positions. Left and right are judged by
// their extent in y, top and bottom by their extent in x.
void EdgeFit_BestLines(const EdgeFitRecord* rec, double* left, double* right, double* top,
                       double* bottom) {
    *left = SideTolerance(rec->left, rec->leftCount, true);
    *right = SideTolerance(rec->right, rec->rightCount, true);
    *top = SideTolerance(rec->top, rec->topCount, false);
    *bottom = SideTolerance(rec->bottom, rec->bottomCount, false);
}

// Returns 0 when the fit fails, otherwise the highest percentage of a side's points that stayed in
// the class. Points dropped on the way keep their raised class in rec, so another call with the
// same cls starts from the reduced set.
int32_t EdgeFit_FitSides(int32_t minimumTotal, int32_t cls, EdgeFitRecord* rec,
                         SideFitResult* r) {
    std::memset(r, 0, sizeof(*r));
    r->slope = 0.0;
    r->left = -EDGEFIT_SENTINEL;
    r->right = EDGEFIT_SENTINEL;
    r->top = -EDGEFIT_SENTINEL;
    r->bottom = EDGEFIT_SENTINEL;

    // Tolerances are set once, before any removal, so the limit doesn't tighten as end points drop
    // out.
    double tolL, tolR, tolT, tolB;
    EdgeFit_BestLines(rec, &tolL, &tolR, &tolT, &tolB);

    SideMoments L, R, T, B;
    Moments(cls, rec->left, rec->leftCount, &L);
    Moments(cls, rec->right, rec->rightCount, &R);
    Moments(cls, rec->top, rec->topCount, &T);
    Moments(cls, rec->bottom, rec->bottomCount, &B);
    if (L.n + R.n + T.n + B.n < minimumTotal) return 0;

    bool degenerate = false;
    for (;;) {
        // Left and right enter with a minus because their lines are x = c - s * y. For a top side
        // with the points (0, 0) and (100, 2) alone, the numerator is 100 - 50 * 1 = 50 and the
        // denominator 5000 - 2500 = 2500, so s = 0.02.
        double num = (T.mxy - T.mx * T.my) + (B.mxy - B.mx * B.my) - (L.mxy - L.mx * L.my) -
                     (R.mxy - R.mx * R.my);
        double den = (T.mxx - T.mx * T.mx) + (B.mxx - B.mx * B.mx) + (L.myy - L.my * L.my) +
                     (R.myy - R.my * R.my);
        // The negated comparison also catches NaN, which a plain "less than" would let through.
        if (!(std::fabs(den) >= DEGENERATE_DENOMINATOR)) {
            degenerate = true;
            break;
        }
        double s = num / den;
        r->slope = s;
        r->top = T.my - s * T.mx;
        r->bottom = B.my - s * B.mx;
        r->left = L.mx + s * L.my;
        r->right = R.mx + s * R.my;

        double dL, dR, dT, dB;
        int32_t iL = -1, iR = -1, iT = -1, iB = -1;
        EdgeFit_FarthestFromVerticalLine(cls, rec->left, rec->leftCount, s, r->left, tolL, &dL, &iL);
        EdgeFit_FarthestFromVerticalLine(cls, rec->right, rec->rightCount, s, r->right, tolR, &dR,
                                         &iR);
        EdgeFit_FarthestFromLine(cls, rec->top, rec->topCount, s, r->top, tolT, &dT, &iT);
        EdgeFit_FarthestFromLine(cls, rec->bottom, rec->bottomCount, s, r->bottom, tolB, &dB, &iB);
        // Dividing by the tolerance makes sides of different length comparable: 3 pixels at
        // tolerance 2 gives 1.5 and yields to 2 pixels at tolerance 1.
        double qL = dL / tolL, qR = dR / tolR, qT = dT / tolT, qB = dB / tolB;
        if (qL <= 1.0 && qR <= 1.0 && qT <= 1.0 && qB <= 1.0) break;
        // One point leaves per pass, because each removal shifts the slope and with it every
        // distance. Ties go to left, then right, then top.
        if (qL >= qR && qL >= qT && qL >= qB)
            Remove(rec->left, iL, &L);
        else if (qR >= qT && qR >= qB)
            Remove(rec->right, iR, &R);
        else if (qT >= qB)
            Remove(rec->top, iT, &T);
        else
            Remove(rec->bottom, iB, &B);
    }

    // The total is checked again since removals may have pushed it below the minimum. Sides with
    // two or more points keep the offset of the last solve, if there was one; the others return to
    // their sentinels.
    if (degenerate || L.n + R.n + T.n + B.n < minimumTotal) {
        if (L.n < 2) r->left = -EDGEFIT_SENTINEL;
        if (R.n < 2) r->right = EDGEFIT_SENTINEL;
        if (T.n < 2) r->top = -EDGEFIT_SENTINEL;
        if (B.n < 2) r->bottom = EDGEFIT_SENTINEL;
        return 0;
    }

    int32_t best = 0;
    const SideMoments* sides[4] = {&L, &R, &T, &B};
    const int32_t counts[4] = {rec->leftCount, rec->rightCount, rec->topCount, rec->bottomCount};
    for (int k = 0; k < 4; ++k) {
        if (sides[k]->n <= 0) continue;
        // The divisor is the side's full list, including other classes: 45 of 60 gives 75. It
        // can't be 0 here, because a side with n above 0 has at least one point.
        int32_t pct = sides[k]->n * 100 / counts[k];
        if (pct > best) best = pct;
    }

    double s = r->slope;
    r->leftInliers = CountInliers(rec->left, rec->leftCount, s, r->left, tolL, true);
    r->rightInliers = CountInliers(rec->right, rec->rightCount, s, r->right, tolR, true);
    r->topInliers = CountInliers(rec->top, rec->topCount, s, r->top, tolT, false);
    r->bottomInliers = CountInliers(rec->bottom, rec->bottomCount, s, r->bottom, tolB, false);
    r->total = r->leftInliers + r->rightInliers + r->topInliers + r->bottomInliers;

    // SideExtreme runs only when fewer than two points support the line, and it then replaces the
    // mean offset by the outermost position: smallest for left and top, largest for right and
    // bottom. The sentinel remains for a side without usable points.
    if (r->leftInliers < 2 &&
        !SideExtreme(rec->left, rec->leftCount, cls, s, true, false, &r->left))
        r->left = -EDGEFIT_SENTINEL;
    if (r->rightInliers < 2 &&
        !SideExtreme(rec->right, rec->rightCount, cls, s, true, true, &r->right))
        r->right = EDGEFIT_SENTINEL;
    if (r->topInliers < 2 && !SideExtreme(rec->top, rec->topCount, cls, s, false, false, &r->top))
        r->top = -EDGEFIT_SENTINEL;
    if (r->bottomInliers < 2 &&
        !SideExtreme(rec->bottom, rec->bottomCount, cls, s, false, true, &r->bottom))
        r->bottom = EDGEFIT_SENTINEL;
    return best;
}

void Tetra_FromRotatedRect(SideFitResult fit, Tetragon* out) {
    double s = fit.slope;
    double k = 1.0 + s * s;
    // Intersects x + s * y = c with y - s * x = d. For s = 0.5, c = 10 and d = 20, k is 1.25 and
    // the corner is (0, 20), which satisfies both equations. k is at least 1, so the division is
    // defined for any finite slope. Sentinel offsets go through the formula like other values.
    auto corner = [&](double c, double d, double* x, double* y) {
        *x = (c - s * d) / k;
        *y = (d + s * c) / k;
    };
    corner(fit.left, fit.top, &out->tlX, &out->tlY);
    corner(fit.right, fit.top, &out->trX, &out->trY);
    corner(fit.left, fit.bottom, &out->blX, &out->blY);
    corner(fit.right, fit.bottom, &out->brX, &out->brY);
}
