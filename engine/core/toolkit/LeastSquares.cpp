// LeastSquares.cpp: robust parabola, line, plane and surface fits over point
// classes, with the 3 x 3 and LU solves they rest on.
//
// Method. Each class fit keeps running sums (or means) of its class; after a
// solve, the one point farthest beyond the threshold leaves the class (its
// class number goes up by one) and the sums are updated without a rescan, so a
// fit of n points with k outliers costs O(n k). Successive classes hold the
// rejects of the class before, which lets a second population (the other side
// of a gap, a second edge) be fitted by the same call; the drivers keep the
// class with at least 30 percent of all points that ends with most points.
#include "engine/core/toolkit/LeastSquares.h"

#include <array>
#include <cmath>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

// Share of all points a class must keep to qualify, in percent.
constexpr int32_t QUALIFYING_PERCENT = 30;
// Highest class number BestOfClasses tries. Points rejected from class 9 move to class 10, which
// is not fitted.
constexpr int32_t LAST_CLASS = 9;
// A variance of x below this leaves the line's slope undefined (all points on
// one vertical): the class fails instead of producing inf or NaN.
constexpr double DEGENERATE_VARIANCE = 1e-12;
// Largest residual of a row of the surface system accepted after inversion.
constexpr double SURFACE_RESIDUAL = 0.001;
// Pivot that replaces an exact zero in the LU decomposition.
constexpr double TINY_PIVOT = 1e-20;

// The request to force a fit through the origin travels in the constant term the caller passes in,
// so that term has to be tested before any result is written over it. The 0.1 tolerance avoids an
// exact comparison of doubles.
bool IsThroughOrigin(double v) { return std::fabs(v + 999999.0) < 0.1; }

// Every point starts in class 1, the class BestOfClasses fits first. Returns null when the
// allocation fails; otherwise the caller owns the array and releases it with Mem_Free.
EdgePoint* MakeEdgePoints(const int32_t* x, const int32_t* y, int32_t n) {
    EdgePoint* p = static_cast<EdgePoint*>(Mem_Alloc(static_cast<size_t>(n) * sizeof(EdgePoint)));
    if (!p) return nullptr;
    for (int32_t i = 0; i < n; ++i) p[i] = EdgePoint{double(x[i]), double(y[i]), 1};
    return p;
}

FitPoint3* MakeFitPoints(const int32_t* x, const int32_t* y, const int32_t* z, int32_t n) {
    FitPoint3* p = static_cast<FitPoint3*>(Mem_Alloc(static_cast<size_t>(n) * sizeof(FitPoint3)));
    if (!p) return nullptr;
    for (int32_t i = 0; i < n; ++i) p[i] = FitPoint3{double(x[i]), double(y[i]), double(z[i]), 1};
    return p;
}

// Finds the lowest and highest input index still in the class. Indices between them may belong to
// other classes, so the range is an extent and not a list of members. Both outputs keep their old
// values when the class is empty.
template <typename P>
void ClassIndexRange(const P* pts, int32_t n, int32_t cls, int32_t* first, int32_t* last) {
    for (int32_t i = 0; i < n; ++i)
        if (pts[i].cls == cls) {
            *first = i;
            break;
        }
    for (int32_t i = n - 1; i >= 0; --i)
        if (pts[i].cls == cls) {
            *last = i;
            break;
        }
}

// Level used when no curve qualifies; an empty input gives 0 instead of a division by zero.
double MeanY(const int32_t* y, int32_t n) {
    double s = 0;
    for (int32_t i = 0; i < n; ++i) s += y[i];
    return n > 0 ? s / n : 0.0;
}

// Sign +1 adds a point and -1 takes the same terms out again, so the building and the removing
// code cannot drift apart. The count is not touched here: each caller must adjust it, because
// Fit_SurfaceSolve divides by it.
void AddSurfacePoint(SurfaceSums* s, const FitPoint3& p, double sign) {
    double x = p.x, y = p.y, z = p.z, x2 = x * x, y2 = y * y;
    s->x4 += sign * x2 * x2;
    s->x3y += sign * x2 * x * y;
    s->x2y2 += sign * x2 * y2;
    s->xy3 += sign * x * y2 * y;
    s->y4 += sign * y2 * y2;
    s->x3 += sign * x2 * x;
    s->x2y += sign * x2 * y;
    s->xy2 += sign * x * y2;
    s->y3 += sign * y2 * y;
    s->x2z += sign * x2 * z;
    s->xyz += sign * x * y * z;
    s->y2z += sign * y2 * z;
    s->x2 += sign * x2;
    s->xy += sign * x * y;
    s->y2 += sign * y2;
    s->xz += sign * x * z;
    s->yz += sign * y * z;
    s->x += sign * x;
    s->y += sign * y;
    s->z += sign * z;
}

// Same scheme as AddSurfacePoint: sign +1 or -1, with the count left to the caller.
void AddPlanePoint(PlaneSums* s, const FitPoint3& p, double sign) {
    s->xx += sign * p.x * p.x;
    s->xy += sign * p.x * p.y;
    s->yy += sign * p.y * p.y;
    s->x += sign * p.x;
    s->y += sign * p.y;
    s->xz += sign * p.x * p.z;
    s->yz += sign * p.y * p.z;
    s->z += sign * p.z;
}

}  // namespace

// ---------------------------------------------------------------------------
// Running sums and farthest points
// ---------------------------------------------------------------------------

void Fit_FarthestFromQuad(int32_t cls, const EdgePoint* pts, int32_t n, double A, double B,
                          double C, double threshold, double* distance, int32_t* index) {
    // The residual is the vertical distance in y, not the perpendicular distance to the curve,
    // matching what the least squares solve minimises. Callers preset the index to -1 and take a
    // negative index afterwards as "no point beyond the threshold".
    EdgeFit_FarthestOfClass(cls, pts, n, threshold, distance, index, [&](const EdgePoint& p) {
        return std::fabs(C + A * p.x * p.x + B * p.x - p.y);
    });
}

void Fit_PlaneSums(int32_t cls, const FitPoint3* pts, int32_t n, PlaneSums* s) {
    std::memset(s, 0, sizeof(*s));
    for (int32_t i = 0; i < n; ++i)
        if (pts[i].cls == cls) {
            AddPlanePoint(s, pts[i], 1.0);
            ++s->count;
        }
}

// The point must belong to the class the sums were built from, otherwise its terms were never in
// them. Raising its class number hands it to the fit of the next class.
void Fit_PlaneRemovePoint(FitPoint3* pts, int32_t index, PlaneSums* s) {
    AddPlanePoint(s, pts[index], -1.0);
    --s->count;
    pts[index].cls += 1;
}

void Fit_FarthestFromPlane(int32_t cls, const FitPoint3* pts, int32_t n, double a, double b,
                           double c, double threshold, double* distance, int32_t* index) {
    EdgeFit_FarthestOfClass(cls, pts, n, threshold, distance, index, [&](const FitPoint3& p) {
        return std::fabs(p.z - (c + b * p.y + a * p.x));
    });
}

// Full scan that starts a class fit; from then on Fit_SurfaceRemovePoint keeps the sums in step
// with the class numbers.
void Fit_SurfaceSums(int32_t cls, const FitPoint3* pts, int32_t n, SurfaceSums* s) {
    std::memset(s, 0, sizeof(*s));
    for (int32_t i = 0; i < n; ++i)
        if (pts[i].cls == cls) {
            AddSurfacePoint(s, pts[i], 1.0);
            ++s->count;
        }
}

// Counterpart of Fit_PlaneRemovePoint for the surface sums: terms, count and class number have to
// change together, or the next solve would use sums that no longer describe the class.
void Fit_SurfaceRemovePoint(FitPoint3* pts, int32_t index, SurfaceSums* s) {
    AddSurfacePoint(s, pts[index], -1.0);
    --s->count;
    pts[index].cls += 1;
}

void Fit_FarthestFromSurface(int32_t cls, const FitPoint3* pts, int32_t n, const double coef[6],
                             double threshold, double* distance, int32_t* index) {
    EdgeFit_FarthestOfClass(cls, pts, n, threshold, distance, index, [&](const FitPoint3& p) {
        // Coefficient order is x^2, xy, y^2, x, y, constant, the same as in Fit_SurfaceSolve.
        return std::fabs(coef[5] + coef[1] * p.x * p.y + coef[0] * p.x * p.x + coef[2] * p.y * p.y +
                         coef[3] * p.x + coef[4] * p.y - p.z);
    });
}

// The class fits return only a truncated percentage, so the best-of search counts the members
// again to compare classes by exact size.
int32_t Fit_CountClass24(const EdgePoint* pts, int32_t n, int32_t cls) {
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) k += pts[i].cls == cls;
    return k;
}

int32_t Fit_CountClass32(const FitPoint3* pts, int32_t n, int32_t cls) {
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) k += pts[i].cls == cls;
    return k;
}

// ---------------------------------------------------------------------------
// Solves
// ---------------------------------------------------------------------------

double Math_Det3RowMajor(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Fits z = a*x + b*y + c from the sums. Returns 1 on success and 0 when the determinant is exactly
// zero, for example when all points lie on one line in x and y; a, b and c are then left as they
// were.
int32_t Fit_PlaneSolve(const PlaneSums* s, bool throughOrigin, double* a, double* b, double* c) {
    if (throughOrigin) {
        // Without a constant term only the 2 x 2 system in a and b remains, solved directly by its
        // determinant.
        double D = s->xx * s->yy - s->xy * s->xy;
        if (D == 0.0) return 0;
        *a = (s->yy * s->xz - s->xy * s->yz) / D;
        *b = (s->xx * s->yz - s->xy * s->xz) / D;
        *c = 0.0;
        return 1;
    }
    double n = s->count;
    double M[9] = {s->xx, s->xy, s->x, s->xy, s->yy, s->y, s->x, s->y, n};
    double det = Math_Det3RowMajor(M);
    if (det == 0.0) return 0;
    double r[3] = {s->xz, s->yz, s->z};
    double out[3];
    // Cramer's rule: column k of the matrix is replaced by the right side, and the ratio of the
    // two determinants gives unknown k. The matrix is copied afresh each time so that only one
    // column differs from the original.
    for (int k = 0; k < 3; ++k) {
        double T[9];
        std::memcpy(T, M, sizeof(T));
        for (int row = 0; row < 3; ++row) T[row * 3 + k] = r[row];
        out[k] = Math_Det3RowMajor(T) / det;
    }
    *a = out[0];
    *b = out[1];
    *c = out[2];
    return 1;
}

// Solves the six normal equations by explicit inversion and then checks the answer against them.
// coef may already be overwritten when the check fails, so it is meaningful only with ENGINE_OK.
EngineStatus Fit_SurfaceSolve(const SurfaceSums* s, double coef[6]) {
    if (s->count <= 0) return Engine_Error(ENGINE_DEGENERATE);
    double n = s->count;
    // Symmetric normal matrix of t = (x^2, xy, y^2, x, y, 1), as class means.
    const double M[36] = {
        s->x4,  s->x3y,  s->x2y2, s->x3, s->x2y, s->x2,   //
        s->x3y, s->x2y2, s->xy3,  s->x2y, s->xy2, s->xy,  //
        s->x2y2, s->xy3, s->y4,   s->xy2, s->y3,  s->y2,  //
        s->x3,  s->x2y,  s->xy2,  s->x2,  s->xy,  s->x,   //
        s->x2y, s->xy2,  s->y3,   s->xy,  s->y2,  s->y,   //
        s->x2,  s->xy,   s->y2,   s->x,   s->y,   n};
    double Mm[36], inv[36];
    // Dividing both sides by the count leaves the solution unchanged but turns sums into means, so
    // SURFACE_RESIDUAL is compared on a scale that does not grow with the number of points.
    for (int i = 0; i < 36; ++i) Mm[i] = M[i] / n;
    const double r[6] = {s->x2z / n, s->xyz / n, s->y2z / n, s->xz / n, s->yz / n, s->z / n};
    EngineStatus st = Num_InvertMatrix(6, Mm, inv);
    if (st != ENGINE_OK) return st;
    for (int i = 0; i < 6; ++i) {
        double v = 0;
        for (int j = 0; j < 6; ++j) v += inv[i * 6 + j] * r[j];
        coef[i] = v;
    }
    // Num_LuDecompose replaces a zero pivot by a tiny one instead of failing, so a singular system
    // can come back as an inverse with huge entries. Putting the coefficients back into the
    // equations exposes that.
    for (int i = 0; i < 6; ++i) {
        double v = 0;
        for (int j = 0; j < 6; ++j) v += Mm[i * 6 + j] * coef[j];
        // Written as a negated "less than" so that a NaN residual is rejected too.
        if (!(std::fabs(v - r[i]) < SURFACE_RESIDUAL)) return Engine_Error(ENGINE_DEGENERATE);
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Class fits
// ---------------------------------------------------------------------------

int32_t Fit_QuadClass(int32_t cls, EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                      double* A, double* B, double* C) {
    double mx, mx2, mx3, mx4, my, mxy, mx2y;
    int32_t count;
    EdgeFit_QuadMoments(cls, pts, n, &mx, &mx2, &mx3, &mx4, &my, &mxy, &mx2y, &count);
    if (count <= minimum) return 0;
    for (;;) {
        // The moments are means, so the entry that would hold the point count is 1.
        const double M[9] = {mx4, mx3, mx2, mx3, mx2, mx, mx2, mx, 1.0};
        const double r[3] = {mx2y, mxy, my};
        if (Math_Solve3(M, r, A, B, C) != 0) return Engine_Error(ENGINE_DEGENERATE);
        double d;
        int32_t idx = -1;
        Fit_FarthestFromQuad(cls, pts, n, *A, *B, *C, threshold, &d, &idx);
        if (idx < 0) break;
        // Updates the moments and moves the point to the next class; the loop then solves again,
        // since one far outlier can bend the curve enough to make good points look bad.
        EdgeFit_RemoveQuadPoint(pts, idx, &mx, &mx2, &mx3, &mx4, &my, &mxy, &mx2y, &count);
    }
    // The size is tested again because removals may have shrunk the class. The percentage is of
    // all n points, not of the points the class began with: 16 kept of 50 gives 32, 14 of 50 gives
    // 28.
    return count > minimum ? count * 100 / n : 0;
}

// Fits y = b*x + c to one class. On entry c selects the mode, on return it holds the intercept, so
// a caller that fits several classes must set it again before each call.
int32_t Fit_LineClass(int32_t cls, EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                      double* b, double* c) {
    bool origin = IsThroughOrigin(*c);
    double mx, my, mxy, mxx, myy;
    int32_t count;
    EdgeFit_ClassMoments(cls, pts, n, &mx, &my, &mxy, &mxx, &myy, &count);
    if (minimum >= count) return 0;
    for (;;) {
        if (origin) {
            // Through the origin the slope is the mean of xy over the mean of x^2, so the divisor
            // is the raw second moment and not the variance. The negated test also catches NaN.
            if (!(std::fabs(mxx) >= DEGENERATE_VARIANCE)) return 0;
            *b = mxy / mxx;
            *c = 0.0;
        } else {
            // Slope is covariance over variance. For (0,1) and (2,5) the means are x 1, y 3, xy 5
            // and x^2 2, so the variance is 1, the slope (5 - 3) / 1 = 2 and the intercept 3 - 2 =
            // 1.
            double var = mxx - mx * mx;
            if (!(std::fabs(var) >= DEGENERATE_VARIANCE)) return 0;
            *b = (mxy - mx * my) / var;
            *c = my - *b * mx;
        }
        double d;
        int32_t idx = -1;
        EdgeFit_FarthestFromLine(cls, pts, n, *b, *c, threshold, &d, &idx);
        if (idx < 0) break;
        EdgeFit_RemovePoint(pts, idx, &mx, &my, &mxy, &mxx, &myy, &count);
    }
    return count > minimum ? count * 100 / n : 0;
}

// As in Fit_LineClass, c carries the through-origin request in and the constant out; the mode is
// read once because the first solve overwrites it. An unsolvable class counts as 0 percent, so the
// search goes on with the next class.
int32_t Fit_PlaneClass(int32_t cls, FitPoint3* pts, int32_t n, int32_t minimum, double threshold,
                       double* a, double* b, double* c) {
    bool origin = IsThroughOrigin(*c);
    PlaneSums s;
    Fit_PlaneSums(cls, pts, n, &s);
    if (s.count < minimum) return 0;
    for (;;) {
        if (!Fit_PlaneSolve(&s, origin, a, b, c)) return 0;
        double d;
        int32_t idx = -1;
        Fit_FarthestFromPlane(cls, pts, n, *a, *b, *c, threshold, &d, &idx);
        if (idx < 0) break;
        Fit_PlaneRemovePoint(pts, idx, &s);
    }
    return s.count < minimum ? 0 : s.count * 100 / n;
}

// Any failure of the solve, including a failed allocation inside the inversion, is reported as 0
// percent kept. coef then holds no usable result.
int32_t Fit_SurfaceClass(int32_t cls, FitPoint3* pts, int32_t n, int32_t minimum,
                         double threshold, double coef[6]) {
    SurfaceSums s;
    Fit_SurfaceSums(cls, pts, n, &s);
    if (s.count < minimum) return 0;
    for (;;) {
        if (Fit_SurfaceSolve(&s, coef) != ENGINE_OK) return 0;
        double d;
        int32_t idx = -1;
        Fit_FarthestFromSurface(cls, pts, n, coef, threshold, &d, &idx);
        if (idx < 0) break;
        Fit_SurfaceRemovePoint(pts, idx, &s);
    }
    return s.count < minimum ? 0 : s.count * 100 / n;
}

// ---------------------------------------------------------------------------
// Best of classes
// ---------------------------------------------------------------------------

namespace {

using Coefficients = std::array<double, 6>;

// Runs the class fit for classes 1 to 9 (fit(k, coefficients) gives the
// percentage kept, or a negative error that ends the search when passErrors);
// among the classes keeping at least 30 percent, the one that ends with the
// most points wins, the first on equal counts. 1 when a class qualified.
template <typename Fit, typename Count>
int32_t BestOfClasses(Fit fit, Count count, bool passErrors, Coefficients* best,
                      int32_t* bestClass, int32_t* bestCount) {
    int32_t found = 0, most = -1;
    // Ascending order is required, since class k + 1 is filled by the rejects of class k. Fitting
    // a later class only raises class numbers, so the membership of an earlier winner stays valid
    // after the loop.
    for (int32_t k = 1; k <= LAST_CLASS; ++k) {
        Coefficients c{};
        const int32_t pct = fit(k, &c);
        if (passErrors && pct < 0) return pct;
        // The percentage is already truncated, so a share of 29.9 percent arrives as 29 and does
        // not qualify.
        if (pct < QUALIFYING_PERCENT) continue;
        found = 1;
        // Counted after the fit, when the rejects have left. With 100 points, if class 1 ends with
        // 55 and class 2 with 35 of the remaining 45, both qualify and class 1 wins.
        const int32_t cnt = count(k);
        if (cnt > most) {
            most = cnt;
            *bestClass = k;
            *best = c;
        }
    }
    if (found && bestCount) *bestCount = most;
    return found;
}

}  // namespace

// The only driver that lets an error end the search: an unsolvable class returns its negative code
// here, even if an earlier class qualified. A, B and C are written only when the result is 1.
int32_t Fit_QuadBestClass(EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                          double* A, double* B, double* C, int32_t* bestClass) {
    Coefficients best{};
    const int32_t r = BestOfClasses(
        [&](int32_t k, Coefficients* c) {
            return Fit_QuadClass(k, pts, n, minimum, threshold, &(*c)[0], &(*c)[1], &(*c)[2]);
        },
        [&](int32_t k) { return Fit_CountClass24(pts, n, k); }, true, &best, bestClass, nullptr);
    if (r == 1) {
        *A = best[0];
        *B = best[1];
        *C = best[2];
    }
    return r;
}

int32_t Fit_LineBestClass(EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                          double* b, double* c, int32_t* bestClass) {
    // Saved because each Fit_LineClass call replaces the request with its own intercept; without
    // restoring it, the classes after the first would lose the through-origin mode.
    const double interceptIn = *c;
    Coefficients best{};
    const int32_t r = BestOfClasses(
        [&](int32_t k, Coefficients* cf) {
            (*cf)[1] = interceptIn;
            return Fit_LineClass(k, pts, n, minimum, threshold, &(*cf)[0], &(*cf)[1]);
        },
        [&](int32_t k) { return Fit_CountClass24(pts, n, k); }, false, &best, bestClass, nullptr);
    if (r == 1) {
        *b = best[0];
        *c = best[1];
    }
    return r;
}

int32_t Fit_PlaneBestClass(FitPoint3* pts, int32_t n, int32_t minimum, double threshold,
                           double* a, double* b, double* c, int32_t* bestClass) {
    // Kept for the same reason as the intercept in Fit_LineBestClass: the constant is both mode in
    // and result out.
    const double constantIn = *c;
    Coefficients best{};
    const int32_t r = BestOfClasses(
        [&](int32_t k, Coefficients* cf) {
            (*cf)[2] = constantIn;
            return Fit_PlaneClass(k, pts, n, minimum, threshold, &(*cf)[0], &(*cf)[1], &(*cf)[2]);
        },
        [&](int32_t k) { return Fit_CountClass32(pts, n, k); }, false, &best, bestClass, nullptr);
    if (r == 1) {
        *a = best[0];
        *b = best[1];
        *c = best[2];
    }
    return r;
}

// bestCount is set only when a class qualified, and coef only when the result is 1.
int32_t Fit_SurfaceBestClass(FitPoint3* pts, int32_t n, int32_t minimum, double threshold,
                             double coef[6], int32_t* bestClass, int32_t* bestCount) {
    Coefficients best{};
    const int32_t r = BestOfClasses(
        [&](int32_t k, Coefficients* cf) {
            return Fit_SurfaceClass(k, pts, n, minimum, threshold, cf->data());
        },
        [&](int32_t k) { return Fit_CountClass32(pts, n, k); }, false, &best, bestClass, bestCount);
    if (r == 1) std::memcpy(coef, best.data(), sizeof(best));
    return r;
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

EngineStatus Fit_LineRobust(const int32_t* x, const int32_t* y, int32_t n, int32_t minimum,
                            double threshold, double* A, double* B, double* C, int32_t* first,
                            int32_t* last, int32_t* success) {
    *A = *B = *C = 0.0;
    *first = *last = 0;
    *success = 1;
    // Fit_QuadClass demands more than minimum points, so 2 guarantees the three points a parabola
    // needs.
    if (minimum < 2) minimum = 2;
    if (n < 5 || n < minimum) {
        *success = 0;
        // Too few points is not an error: the status is ENGINE_OK, success is 0 and the
        // coefficients stay zero.
        return ENGINE_OK;
    }
    EdgePoint* pts = MakeEdgePoints(x, y, n);
    if (!pts) return Engine_Error(ENGINE_NO_MEMORY);
    double a = 0, b = 0, c = 0;
    int32_t cls = 0;
    int32_t r = Fit_QuadBestClass(pts, n, minimum, threshold, &a, &b, &c, &cls);
    EngineStatus st = ENGINE_OK;
    // A solver error leaves the coefficients at zero, while a plain lack of a qualifying class
    // falls through to the last branch and gives the horizontal line at the mean of y.
    if (r < 0) {
        st = r;
        *success = 0;
    } else if (r == 1) {
        *A = a;
        *B = b;
        *C = c;
        ClassIndexRange(pts, n, cls, first, last);
    } else {
        *success = 0;
        *C = MeanY(y, n);
    }
    Mem_Free(&pts);
    return st;
}

EngineStatus Fit_ParabolaRobust(const int32_t* x, const int32_t* y, int32_t n, int32_t minimum,
                                double threshold, double* A, double* B, double* C, int32_t* first,
                                int32_t* last, int32_t* success) {
    return Fit_LineRobust(x, y, n, minimum, threshold, A, B, C, first, last, success);
}

EngineStatus Fit_LineRobustAlt(const int32_t* x, const int32_t* y, int32_t n, int32_t minimum,
                               double threshold, double* b, double* c, int32_t* first,
                               int32_t* last, int32_t* success) {
    // Must be read before the next line clears c, which is the input carrying the request.
    const bool origin = IsThroughOrigin(*c);
    *b = *c = 0.0;
    *first = *last = 0;
    *success = 1;
    if (minimum < 2) minimum = 2;
    if (n < 5 || n < minimum) {
        *success = 0;
        return ENGINE_OK;
    }
    EdgePoint* pts = MakeEdgePoints(x, y, n);
    if (!pts) return Engine_Error(ENGINE_NO_MEMORY);
    // Fallback for the case that no class qualifies: slope 0 at the mean height. In through-origin
    // mode the fallback is the zero line, because c stays 0.
    if (!origin) *c = MeanY(y, n);
    double bb = 0, cc = origin ? FIT_THROUGH_ORIGIN : 0.0;
    int32_t cls = 0;
    if (Fit_LineBestClass(pts, n, minimum, threshold, &bb, &cc, &cls)) {
        *b = bb;
        *c = cc;
        ClassIndexRange(pts, n, cls, first, last);
    } else {
        *success = 0;
    }
    Mem_Free(&pts);
    return ENGINE_OK;
}

// Fits the plane z = a*x + b*y + c. c is an input as well, since it may hold the through-origin
// request. When no class qualifies, only success is written and the other outputs keep the
// caller's values.
EngineStatus Fit_CurveA(const int32_t* x, const int32_t* y, const int32_t* z, int32_t n,
                        int32_t minimum, double threshold, double* a, double* b, double* c,
                        int32_t* first, int32_t* last, int32_t* success) {
    if (n < 3 || minimum < 3) {
        *success = 0;
        *a = *b = 0.0;
        return ENGINE_OK;
    }
    FitPoint3* pts = MakeFitPoints(x, y, z, n);
    if (!pts) return Engine_Error(ENGINE_NO_MEMORY);
    double aa = 0, bb = 0, cc = *c;
    int32_t cls = 0;
    *success = Fit_PlaneBestClass(pts, n, minimum, threshold, &aa, &bb, &cc, &cls);
    if (*success) {
        *a = aa;
        *b = bb;
        *c = cc;
        ClassIndexRange(pts, n, 1, first, last);
    }
    Mem_Free(&pts);
    return ENGINE_OK;
}

// Surface version of Fit_CurveA with six coefficients. coef, first, last and keptCount are written
// only on success, so callers must test success and not just the status.
EngineStatus Fit_CurveB(const int32_t* x, const int32_t* y, const int32_t* z, int32_t n,
                        int32_t minimum, double threshold, double coef[6], int32_t* first,
                        int32_t* last, int32_t* keptCount, int32_t* success) {
    if (n < 3 || minimum < 3) {
        *success = 0;
        return ENGINE_OK;
    }
    FitPoint3* pts = MakeFitPoints(x, y, z, n);
    if (!pts) return Engine_Error(ENGINE_NO_MEMORY);
    double cf[6] = {0, 0, 0, 0, 0, 0};
    int32_t cls = 0, cnt = 0;
    *success = Fit_SurfaceBestClass(pts, n, minimum, threshold, cf, &cls, &cnt);
    if (*success) {
        std::memcpy(coef, cf, sizeof(cf));
        *keptCount = cnt;
        ClassIndexRange(pts, n, 1, first, last);
    }
    Mem_Free(&pts);
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Numerics (indices from 1, rows and columns 0 unused)
// ---------------------------------------------------------------------------

double* Num_Vector(int32_t lo, int32_t hi) {
    if (hi < lo) return nullptr;
    double* v = static_cast<double*>(Mem_Alloc(static_cast<size_t>(hi - lo + 1) * sizeof(double)));
    return v ? v - lo : nullptr;
}

void Num_FreeVector(double** v, int32_t lo) {
    if (!v || !*v) return;
    // Undoes the shift made by Num_Vector to recover the address that was allocated. block is a
    // local copy, hence the separate clearing of the caller's pointer.
    double* block = *v + lo;
    Mem_Free(&block);
    *v = nullptr;
}

// One extra zeroed element makes indices 1 to n valid without shifting the pointer, so the result
// can go straight to Mem_Free.
double* Num_VectorN(int32_t n) {
    return static_cast<double*>(Mem_Calloc(static_cast<size_t>(n) + 1, sizeof(double)));
}

int32_t* Num_IntVectorN(int32_t n) {
    return static_cast<int32_t*>(Mem_Calloc(static_cast<size_t>(n) + 1, sizeof(int32_t)));
}

void Num_FreeIntVector(int32_t** v) { Mem_Free(v); }

// Rows lo to hi are separate blocks, each with columns 0 to n. Release with the same lo and hi.
double** Num_Matrix(int32_t lo, int32_t hi, int32_t n) {
    if (hi < lo || lo < 0) return nullptr;
    // Zeroed so that, if a row allocation fails, Num_FreeMatrix finds null and not garbage in the
    // rows not yet reached.
    double** m = static_cast<double**>(Mem_Calloc(static_cast<size_t>(hi) + 1, sizeof(double*)));
    if (!m) return nullptr;
    for (int32_t i = lo; i <= hi; ++i) {
        m[i] = static_cast<double*>(Mem_Calloc(static_cast<size_t>(n) + 1, sizeof(double)));
        if (!m[i]) {
            Num_FreeMatrix(&m, lo, hi);
            return nullptr;
        }
    }
    return m;
}

void Num_FreeMatrix(double*** m, int32_t lo, int32_t hi) {
    if (!m || !*m) return;
    for (int32_t i = lo; i <= hi; ++i) Mem_Free(&(*m)[i]);
    Mem_Free(m);
}

// Crout decomposition in place with scaled partial pivoting. Afterwards a holds U on and above the
// diagonal and L below it, whose unit diagonal is not stored. indx records the row exchanges and d
// is +1 or -1 for an even or odd number of them. A row of zeros gives ENGINE_DEGENERATE.
EngineStatus Num_LuDecompose(double** a, int32_t n, int32_t* indx, double* d) {
    double* scale = Num_VectorN(n);
    if (!scale) return Engine_Error(ENGINE_NO_MEMORY);
    *d = 1.0;
    for (int32_t i = 1; i <= n; ++i) {
        double big = 0.0;
        for (int32_t j = 1; j <= n; ++j) big = std::fmax(big, std::fabs(a[i][j]));
        if (big == 0.0) {
            Mem_Free(&scale);
            return Engine_Error(ENGINE_DEGENERATE);
        }
        // Pivots are compared relative to the largest entry of their row, so a row does not win
        // merely because its equation is written in larger numbers.
        scale[i] = 1.0 / big;
    }
    for (int32_t j = 1; j <= n; ++j) {
        // Entries above the diagonal come first, because the entries from the diagonal down
        // subtract products that use them.
        for (int32_t i = 1; i < j; ++i) {
            double sum = a[i][j];
            for (int32_t k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0.0;
        int32_t imax = j;
        for (int32_t i = j; i <= n; ++i) {
            double sum = a[i][j];
            for (int32_t k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            double v = scale[i] * std::fabs(sum);
            // With "greater or equal", a column of zeros still selects a row, and the last row
            // wins among equal candidates.
            if (v >= big) {
                big = v;
                imax = i;
            }
        }
        if (j != imax) {
            // The whole row is exchanged, including the part of L already computed, so the factors
            // stay consistent with the permuted matrix.
            for (int32_t k = 1; k <= n; ++k) {
                double t = a[imax][k];
                a[imax][k] = a[j][k];
                a[j][k] = t;
            }
            *d = -*d;
            // Row j now sits at imax and keeps its scale. The scale of the pivot row is not needed
            // again, so it need not be saved.
            scale[imax] = scale[j];
        }
        indx[j] = imax;
        if (a[j][j] == 0.0) a[j][j] = TINY_PIVOT;
        if (j != n) {
            double inv = 1.0 / a[j][j];
            for (int32_t i = j + 1; i <= n; ++i) a[i][j] *= inv;
        }
    }
    Mem_Free(&scale);
    return ENGINE_OK;
}

// Solves for one right side, replacing b by the solution. a and indx must come from
// Num_LuDecompose; they are only read, so one decomposition serves many right sides.
void Num_LuBackSubstitute(double** a, int32_t n, const int32_t* indx, double* b) {
    // Index of the first nonzero element of the permuted right side, 0 while none has been met.
    // Leading zeros contribute nothing, so the inner loop can start there; for a unit vector with
    // its 1 in place 3, it starts at 3.
    int32_t ii = 0;
    for (int32_t i = 1; i <= n; ++i) {
        // Replays the row exchanges of the decomposition on b while substituting forward.
        int32_t ip = indx[i];
        double sum = b[ip];
        b[ip] = b[i];
        if (ii) {
            for (int32_t j = ii; j <= i - 1; ++j) sum -= a[i][j] * b[j];
        } else if (sum != 0.0) {
            ii = i;
        }
        b[i] = sum;
    }
    // Backward substitution through U; row i needs the unknowns after it, so it runs from the last
    // row up.
    for (int32_t i = n; i >= 1; --i) {
        double sum = b[i];
        for (int32_t j = i + 1; j <= n; ++j) sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

// Row-major and 0-based outside, 1-based inside. The matrix is copied first because the
// decomposition destroys its input, so in stays unchanged. out is not written when an allocation
// or the decomposition fails.
EngineStatus Num_InvertMatrix(int32_t n, const double* in, double* out) {
    if (n < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    double** a = Num_Matrix(1, n, n);
    int32_t* indx = Num_IntVectorN(n);
    double* col = Num_VectorN(n);
    EngineStatus st = ENGINE_OK;
    if (!a || !indx || !col) {
        st = Engine_Error(ENGINE_NO_MEMORY);
    } else {
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j) a[i][j] = in[(i - 1) * n + (j - 1)];
        double d;
        st = Num_LuDecompose(a, n, indx, &d);
        for (int32_t j = 1; st == ENGINE_OK && j <= n; ++j) {
            for (int32_t i = 1; i <= n; ++i) col[i] = 0.0;
            // Solving against unit vector j yields column j of the inverse.
            col[j] = 1.0;
            Num_LuBackSubstitute(a, n, indx, col);
            for (int32_t i = 1; i <= n; ++i) out[(i - 1) * n + (j - 1)] = col[i];
        }
    }
    Num_FreeMatrix(&a, 1, n);
    Mem_Free(&indx);
    Mem_Free(&col);
    return st;
}
