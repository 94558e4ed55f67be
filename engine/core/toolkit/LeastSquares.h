// LeastSquares.h: robust least-squares fits over point classes, and the small
// linear algebra they need.
//
//   Entry points   Fit_LineRobust (parabola), Fit_ParabolaRobust, Fit_LineRobustAlt,
//                  Fit_CurveA (plane), Fit_CurveB (quadratic surface)
//   Class fits     Fit_QuadClass, Fit_LineClass, Fit_PlaneClass, Fit_SurfaceClass
//   Drivers        Fit_QuadBestClass, Fit_LineBestClass, Fit_PlaneBestClass,
//                  Fit_SurfaceBestClass, Fit_CountClass24, Fit_CountClass32
//   Running sums   Fit_PlaneSums, Fit_PlaneRemovePoint, Fit_SurfaceSums,
//                  Fit_SurfaceRemovePoint, Fit_FarthestFromQuad,
//                  Fit_FarthestFromPlane, Fit_FarthestFromSurface
//   Solves         Math_Det3RowMajor, Fit_PlaneSolve, Fit_SurfaceSolve
//   Numerics       Num_Vector, Num_FreeVector, Num_VectorN, Num_IntVectorN,
//                  Num_Matrix, Num_FreeMatrix, Num_LuDecompose,
//                  Num_LuBackSubstitute, Num_InvertMatrix
//
// All points start in class 1. A class fit solves from the running sums of its
// class, moves the farthest point beyond the threshold to the next class and
// repeats until no point lies beyond. The drivers run classes 1 to 9 (class
// k + 1 holds what class k rejected) and keep the class that retained at least
// 30 percent of all points and ends with the most points.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/EdgeFit.h"
#include "engine/core/base/EngineRecords.h"

struct FitPoint3 {
    double x;
    double y;
    double z;
    int32_t cls;
};

// An intercept or constant input equal to this asks for a fit through the origin.
constexpr double FIT_THROUGH_ORIGIN = -999999.0;

// Sums over the points of one class for the quadratic surface.
struct SurfaceSums {
    int32_t count;
    double x4, x3y, x2y2, xy3, y4;
    double x3, x2y, xy2, y3;
    double x2z, xyz, y2z;
    double x2, xy, y2;
    double xz, yz;
    double x, y, z;
};

struct PlaneSums {
    int32_t count;
    double xx, xy, yy, x, y, xz, yz, z;
};

// Entry points: integer coordinates in; 0, -1 for memory or -10 from a
// singular parabola system. success 0 tells that no class qualified.
EngineStatus Fit_LineRobust(const int32_t* x, const int32_t* y, int32_t n, int32_t minimum,
                            double threshold, double* A, double* B, double* C, int32_t* first,
                            int32_t* last, int32_t* success);
EngineStatus Fit_ParabolaRobust(const int32_t* x, const int32_t* y, int32_t n, int32_t minimum,
                                double threshold, double* A, double* B, double* C, int32_t* first,
                                int32_t* last, int32_t* success);
// *c is read first: FIT_THROUGH_ORIGIN asks for a line through the origin.
EngineStatus Fit_LineRobustAlt(const int32_t* x, const int32_t* y, int32_t n, int32_t minimum,
                               double threshold, double* b, double* c, int32_t* first,
                               int32_t* last, int32_t* success);
// z = a x + b y + c; *c is read first (FIT_THROUGH_ORIGIN: no constant term).
EngineStatus Fit_CurveA(const int32_t* x, const int32_t* y, const int32_t* z, int32_t n,
                        int32_t minimum, double threshold, double* a, double* b, double* c,
                        int32_t* first, int32_t* last, int32_t* success);
// z = c0 x^2 + c1 xy + c2 y^2 + c3 x + c4 y + c5.
EngineStatus Fit_CurveB(const int32_t* x, const int32_t* y, const int32_t* z, int32_t n,
                        int32_t minimum, double threshold, double coef[6], int32_t* first,
                        int32_t* last, int32_t* keptCount, int32_t* success);

// Class fits: the percentage of all points kept, 0 when the class fails.
int32_t Fit_QuadClass(int32_t cls, EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                      double* A, double* B, double* C);  // or -10
int32_t Fit_LineClass(int32_t cls, EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                      double* b, double* c);  // *c in: FIT_THROUGH_ORIGIN or not
int32_t Fit_PlaneClass(int32_t cls, FitPoint3* pts, int32_t n, int32_t minimum, double threshold,
                       double* a, double* b, double* c);
int32_t Fit_SurfaceClass(int32_t cls, FitPoint3* pts, int32_t n, int32_t minimum,
                         double threshold, double coef[6]);

// Drivers: 1 when a class qualified (the parabola driver passes -10 through).
int32_t Fit_QuadBestClass(EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                          double* A, double* B, double* C, int32_t* bestClass);
int32_t Fit_LineBestClass(EdgePoint* pts, int32_t n, int32_t minimum, double threshold,
                          double* b, double* c, int32_t* bestClass);
int32_t Fit_PlaneBestClass(FitPoint3* pts, int32_t n, int32_t minimum, double threshold,
                           double* a, double* b, double* c, int32_t* bestClass);
int32_t Fit_SurfaceBestClass(FitPoint3* pts, int32_t n, int32_t minimum, double threshold,
                             double coef[6], int32_t* bestClass, int32_t* bestCount);
int32_t Fit_CountClass24(const EdgePoint* pts, int32_t n, int32_t cls);
int32_t Fit_CountClass32(const FitPoint3* pts, int32_t n, int32_t cls);

void Fit_FarthestFromQuad(int32_t cls, const EdgePoint* pts, int32_t n, double A, double B,
                          double C, double threshold, double* distance, int32_t* index);
void Fit_PlaneSums(int32_t cls, const FitPoint3* pts, int32_t n, PlaneSums* s);
void Fit_PlaneRemovePoint(FitPoint3* pts, int32_t index, PlaneSums* s);
void Fit_FarthestFromPlane(int32_t cls, const FitPoint3* pts, int32_t n, double a, double b,
                           double c, double threshold, double* distance, int32_t* index);
void Fit_SurfaceSums(int32_t cls, const FitPoint3* pts, int32_t n, SurfaceSums* s);
void Fit_SurfaceRemovePoint(FitPoint3* pts, int32_t index, SurfaceSums* s);
void Fit_FarthestFromSurface(int32_t cls, const FitPoint3* pts, int32_t n, const double coef[6],
                             double threshold, double* distance, int32_t* index);

double Math_Det3RowMajor(const double m[9]);
// 1 solved, 0 singular. throughOrigin: c = 0.
int32_t Fit_PlaneSolve(const PlaneSums* s, bool throughOrigin, double* a, double* b, double* c);
// 0, -1 memory, -10 singular or inexact.
EngineStatus Fit_SurfaceSolve(const SurfaceSums* s, double coef[6]);

double* Num_Vector(int32_t lo, int32_t hi);
void Num_FreeVector(double** v, int32_t lo);
double* Num_VectorN(int32_t n);
int32_t* Num_IntVectorN(int32_t n);
void Num_FreeIntVector(int32_t** v);
double** Num_Matrix(int32_t lo, int32_t hi, int32_t n);
void Num_FreeMatrix(double*** m, int32_t lo, int32_t hi);
// a: rows and columns 1..n; indx: 1..n; d: +1 or -1. 0, -1 memory, -10 singular.
EngineStatus Num_LuDecompose(double** a, int32_t n, int32_t* indx, double* d);
void Num_LuBackSubstitute(double** a, int32_t n, const int32_t* indx, double* b);
// in and out: n x n doubles row by row. 0, -1 memory, -10 singular.
EngineStatus Num_InvertMatrix(int32_t n, const double* in, double* out);
