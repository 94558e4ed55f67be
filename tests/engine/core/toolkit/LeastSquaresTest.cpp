// Robust fits over point classes (parabola, line, plane, surface) on
// synthetic points with noise and outliers, and the LU inversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/toolkit/LeastSquares.h"

namespace {

// Fit_LineRobust gives back three coefficients here, so it fits y = A x^2 + B x + C just as
// Fit_ParabolaRobust does further down. Point 0 is x = -20 with y = 3 * 400 + 40 + 7 = 1247.
TEST(ParabolaFit, ExactPointsAndOneOutlier) {
    std::vector<int32_t> x, y;
    for (int i = -20; i <= 20; ++i) {
        x.push_back(i);
        y.push_back(3 * i * i - 2 * i + 7);
    }
    double A, B, C;
    int32_t first, last, ok;
    ASSERT_EQ(Fit_LineRobust(x.data(), y.data(), 41, 10, 1.0, &A, &B, &C, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(A, 3, 1e-9);
    EXPECT_NEAR(B, -2, 1e-9);
    EXPECT_NEAR(C, 7, 1e-9);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 40);

    // A far outlier at the start leaves class 1: the kept range starts after it.
    y[0] += 900;
    ASSERT_EQ(Fit_ParabolaRobust(x.data(), y.data(), 41, 10, 1.0, &A, &B, &C, &first, &last, &ok),
              0);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(A, 3, 1e-9);
    EXPECT_NEAR(C, 7, 1e-9);
    EXPECT_EQ(first, 1);

    // Fit_QuadClass rewrites the classes in the array, so the points start in class 1, the class
    // it is asked to fit. Its result is the kept share in whole percent: 40 of 41 points give 4000
    // / 41 = 97, and the raised point 0 ends in class 2.
    EdgePoint pts[41];
    for (int i = 0; i < 41; ++i) pts[i] = EdgePoint{double(x[i]), double(y[i]), 1};
    EXPECT_EQ(Fit_QuadClass(1, pts, 41, 10, 1.0, &A, &B, &C), 40 * 100 / 41);
    EXPECT_EQ(pts[0].cls, 2);
}

TEST(ParabolaFit, NoisyCurveWithOutliersIsRecovered) {
    // A gently curved page side x = 2e-5 y^2 - 0.01 y + 120 sampled every 8 rows
    // with +-0.4 px noise and an outlier in every ten points.
    std::mt19937 rng(6);
    // Rounding to whole pixels adds up to 0.5 to the noise, so good points stay within 0.9 of the
    // curve, inside the 1.5 passed to the fit. The outliers lie at least 24 away.
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    std::vector<int32_t> y, x;
    for (int i = 0; i < 400; ++i) {
        const double yy = i * 8.0;
        double xx = 2e-5 * yy * yy - 0.01 * yy + 120 + noise(rng);
        // Points 7, 27, 47 and so on move by +25, points 17, 37, 57 and so on by -40. The two
        // groups of twenty do not cancel, so a plain least-squares fit would be pulled aside.
        if (i % 10 == 7) xx += i % 20 == 7 ? 25 : -40;
        y.push_back(static_cast<int32_t>(yy));
        x.push_back(static_cast<int32_t>(std::lround(xx)));
    }
    double A, B, C;
    int32_t first, last, ok;
    // The rows go in as the first coordinate: a nearly vertical page side is a function x(y), not
    // y(x).
    ASSERT_EQ(Fit_ParabolaRobust(y.data(), x.data(), 400, 100, 1.5, &A, &B, &C, &first, &last, &ok),
              0);
    ASSERT_EQ(ok, 1);
    // Compare the curves over the side rather than the raw coefficients.
    for (double yy = 0; yy <= 3192; yy += 399)
        EXPECT_NEAR(A * yy * yy + B * yy + C, 2e-5 * yy * yy - 0.01 * yy + 120, 0.35) << yy;
}

TEST(ParabolaFit, TooFewPointsAndSingularSystems) {
    const int32_t x[5] = {1, 2, 3, 4, 5}, y[5] = {1, 4, 9, 16, 25};
    double A = 9, B = 9, C = 9;
    // The nines stand for stale values, so the zeros expected below must have been written by the
    // call.
    int32_t first = 9, last = 9, ok = 9;
    // Four of the five points are passed. Having too few is not an error: the call returns 0 and
    // reports the missing fit through ok.
    ASSERT_EQ(Fit_LineRobust(x, y, 4, 2, 1.0, &A, &B, &C, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(A, 0);
    // All points at one x: the normal equations are singular.
    const int32_t same[6] = {4, 4, 4, 4, 4, 4}, ys[6] = {1, 2, 3, 4, 5, 6};
    // Six points are enough in number, so this failure comes from the solve and is returned as
    // -10. A caller has to look at both the return value and ok.
    EXPECT_EQ(Fit_LineRobust(same, ys, 6, 2, 1.0, &A, &B, &C, &first, &last, &ok), -10);
    EXPECT_EQ(ok, 0);
}

TEST(LineFit, NoisyLineWithOutliers) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(-0.3, 0.3);
    std::vector<int32_t> x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i * 5);
        double v = 0.25 * (i * 5) + 40 + noise(rng);
        // Twelve outliers, at i = 3, 20, 37 up to 190: odd ones rise by 60, even ones drop by 80.
        // Neither point 0 nor point 199 is hit, which is why the kept range below spans the whole
        // set.
        if (i % 17 == 3) v += (i % 2 ? 60 : -80);
        y.push_back(static_cast<int32_t>(std::lround(v)));
    }
    // c is an input as well as a result: FIT_THROUGH_ORIGIN in it selects a line without offset,
    // as a later test does. It therefore needs a value before the call.
    double b = 0, c = 0;
    int32_t first, last, ok;
    ASSERT_EQ(Fit_LineRobustAlt(x.data(), y.data(), 200, 20, 1.5, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(b, 0.25, 0.002);
    EXPECT_NEAR(c, 40, 0.6);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 199);
}

TEST(LineFit, LargerClassWinsWhenBothQualify) {
    // 60 points on y = 2x + 1, 40 on the parallel y = 2x + 400.
    std::vector<EdgePoint> pts;
    // Both groups start in class 1, and the fit itself has to separate them. The lines are 399
    // apart in y, so with a tolerance of 1.0 no point can belong to both.
    for (int i = 0; i < 60; ++i) pts.push_back({double(i), 2.0 * i + 1, 1});
    for (int i = 0; i < 40; ++i) pts.push_back({double(i), 2.0 * i + 400, 1});
    double b = 0, c = 0;
    int32_t cls = 0;
    ASSERT_EQ(Fit_LineBestClass(pts.data(), 100, 5, 1.0, &b, &c, &cls), 1);
    EXPECT_EQ(cls, 1);
    EXPECT_NEAR(b, 2, 1e-9);
    EXPECT_NEAR(c, 1, 1e-9);
    EXPECT_EQ(Fit_CountClass24(pts.data(), 100, 1), 60);
    EXPECT_EQ(Fit_CountClass24(pts.data(), 100, 2), 40);  // class 2 kept all its points
}

TEST(LineFit, ThroughOriginAndDegenerateSets) {
    const int32_t x[6] = {1, 2, 3, 4, 5, 6}, y[6] = {8, 11, 14, 17, 20, 23};  // 3x + 5
    // The marker in c asks for y = b x; the call replaces it by the real offset 0.
    double b, c = FIT_THROUGH_ORIGIN;
    int32_t first, last, ok;
    // The points have an offset of 5 that such a line cannot follow. The wide tolerance of 1000
    // keeps all six, so b must equal the closed form over the full set: 378 / 91, about 4.154.
    ASSERT_EQ(Fit_LineRobustAlt(x, y, 6, 2, 1000.0, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(c, 0.0);
    double sxy = 0, sxx = 0;
    for (int i = 0; i < 6; ++i) {
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
    }
    EXPECT_NEAR(b, sxy / sxx, 1e-12);

    // A vertical point set has no slope: no class qualifies, nothing is NaN.
    const int32_t vx[6] = {7, 7, 7, 7, 7, 7};
    c = 0;
    // Unlike the parabola fit at a single x, this returns 0 and reports the failure through ok
    // alone.
    ASSERT_EQ(Fit_LineRobustAlt(vx, y, 6, 2, 1.0, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(std::isnan(b));
    EXPECT_FALSE(std::isnan(c));
}

TEST(PlaneFit, RecoversPlaneAndRejectsOutliers) {
    std::vector<int32_t> x, y, z;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            // The outliers are points 0, 29, 58, 87 and 116 of 144, each raised by 500. Point 143
            // is good, so the kept range ends at n - 1.
            x.push_back(i * 10);
            y.push_back(j * 7);
            z.push_back(2 * i * 10 - 3 * j * 7 + 5 + ((i * 12 + j) % 29 == 0 ? 500 : 0));
        }
    const int n = static_cast<int>(x.size());
    double a, b, c = 0;
    int32_t first, last, ok;
    ASSERT_EQ(Fit_CurveA(x.data(), y.data(), z.data(), n, 10, 2.0, &a, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(a, 2, 1e-9);
    EXPECT_NEAR(b, -3, 1e-9);
    EXPECT_NEAR(c, 5, 1e-9);
    EXPECT_EQ(first, 1);  // point 0 was an outlier
    EXPECT_EQ(last, n - 1);

    a = b = 9;
    c = 4;
    // Two points cannot fix a plane. The call still returns 0, clears ok and a, but does not touch
    // c.
    ASSERT_EQ(Fit_CurveA(x.data(), y.data(), z.data(), 2, 10, 2.0, &a, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 4);  // left as given
}

TEST(SurfaceFit, QuadraticSurfaceWithOutliers) {
    std::vector<int32_t> x, y, z;
    for (int i = -6; i <= 6; ++i)
        for (int j = -6; j <= 6; ++j) {
            x.push_back(i);
            y.push_back(j);
            // Seven of the 169 points are raised by 300, all with positive x, which leaves 162 to
            // keep. The bound checked below is 169 * 9 / 10 = 152.
            z.push_back(i * i + j * j + 1 + ((i + 2 * j) % 11 == 0 && i > 0 ? 300 : 0));
        }
    const int n = static_cast<int>(x.size());
    double coef[6];
    int32_t first, last, kept, ok;
    ASSERT_EQ(Fit_CurveB(x.data(), y.data(), z.data(), n, 10, 0.5, coef, &first, &last, &kept, &ok),
              0);
    ASSERT_EQ(ok, 1);
    // The three ones belong to x^2, y^2 and the constant; the zeros belong to the mixed and linear
    // terms.
    const double want[6] = {1, 0, 1, 0, 0, 1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(coef[k], want[k], 1e-6) << k;
    EXPECT_LT(kept, n);
    EXPECT_GT(kept, n * 9 / 10);

    // The two inner steps are checked without the outlier search: only points exactly on the
    // surface go in, all in class 1, the class the sums are taken over.
    SurfaceSums s;
    std::vector<FitPoint3> pts;
    for (int i = 0; i < n; ++i)
        if (z[i] == x[i] * x[i] + y[i] * y[i] + 1) pts.push_back({double(x[i]), double(y[i]), double(z[i]), 1});
    Fit_SurfaceSums(1, pts.data(), static_cast<int>(pts.size()), &s);
    ASSERT_EQ(Fit_SurfaceSolve(&s, coef), 0);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(coef[k], want[k], 1e-9) << k;
}

TEST(LinearAlgebra, InversionAndDeterminant) {
    double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, inv[36];
    // Matrices are packed row by row with n values to a row, so a 3 x 3 result fills the first
    // nine places of the larger buffer.
    ASSERT_EQ(Num_InvertMatrix(3, id, inv), 0);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(inv[i], id[i]);
    const double zeroRow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
    EXPECT_EQ(Num_InvertMatrix(3, zeroRow, inv), -10);

    std::mt19937 rng(2);
    std::uniform_real_distribution<double> d(-5, 5);
    double m[36];
    for (double& v : m) v = d(rng);
    ASSERT_EQ(Num_InvertMatrix(6, m, inv), 0);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // Multiplying back tests the inverse without needing known values for it.
            double v = 0;
            for (int k = 0; k < 6; ++k) v += m[i * 6 + k] * inv[k * 6 + j];
            EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-9);
        }
    const double m3[9] = {2, 0, 1, 1, 3, 2, 1, 1, 1};
    // Expansion along the first row gives 2 - 0 - 2 = 0. The small integers keep every step exact.
    EXPECT_DOUBLE_EQ(Math_Det3RowMajor(m3), 2 * (3 - 2) - 0 + 1 * (1 - 3));
}

}  // namespace
