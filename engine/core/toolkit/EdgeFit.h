// EdgeFit.h: edge points of the page sides and the fit of a rectangle whose
// four sides share one slope.
//
//   Record        EdgeFit_Alloc, EdgeFitRecord::Points / Count / Capacity
//   Moments       EdgeFit_ClassMoments, EdgeFit_QuadMoments,
//                 EdgeFit_RemovePoint, EdgeFit_RemoveQuadPoint
//   Outliers      EdgeFit_FarthestFromLine, EdgeFit_FarthestFromVerticalLine
//   Side fit      EdgeFit_BestLines, EdgeFit_FitSides, Tetra_FromRotatedRect
//
// The near-vertical sides are x + s*y = c, the near-horizontal sides
// y - s*x = d, with one slope s for all four. Every point carries a class; a
// fit works on the points of one class and moves each rejected point to the
// next class, so a caller can run the fit again on what the previous run
// rejected.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct EdgePoint {
    double x;
    double y;
    int32_t cls;
};

// SideCurve (a page side as a curve) is one of the shared engine records.

struct EdgeFitExtraPoint {
    double x;
    double y;
    int32_t kind;
};

constexpr int32_t EDGEFIT_MAX_EXTRA_POINTS = 40;

// The four sides, in the order of the record's side arrays (sideFlags,
// curves) and of its point lists.
enum EdgeSide : int32_t {
    EDGE_SIDE_LEFT = 0,
    EDGE_SIDE_RIGHT = 1,
    EDGE_SIDE_TOP = 2,
    EDGE_SIDE_BOTTOM = 3,
    EDGE_SIDES = 4,
};

// The page detector's work record. The leading fields are the detector's own
// data; the fit only reads and writes the four point lists.
struct EdgeFitRecord {
    int32_t xStep, yStep;
    int32_t leftExtent, topExtent, rightExtent, bottomExtent;
    int32_t sideFlags[4];
    SideCurve curves[4];
    // The sides (bits 1 left, 2 right, 4 top, 8 bottom) whose points are
    // pooled with the other side of the sheet: the other side's points then
    // count in this side's crop confidence and widen the matching extreme of
    // its page box. They map into this side as (other image_width -
    // (other mirror_dx + x), other mirror_dy + y).
    uint8_t shared_sides;
    int32_t mirror_dx, mirror_dy;
    int32_t image_width;
    int32_t chosenClass;
    int32_t extraCount;
    EdgeFitExtraPoint extra[EDGEFIT_MAX_EXTRA_POINTS];

    int32_t leftCount;
    EdgePoint* left;     // room for the image height
    int32_t rightCount;
    EdgePoint* right;    // room for the image height
    int32_t topCount;
    EdgePoint* top;      // room for the image width
    int32_t bottomCount;
    EdgePoint* bottom;   // room for the image width

    // Room of each point list (EdgeFit_Alloc sets them; 0 in a cleared record).
    int32_t leftCapacity, rightCapacity, topCapacity, bottomCapacity;

    int32_t width;       // entries of each column array
    int32_t* columnA;
    int32_t* columnB;
    int32_t* columnC;

    // One side's point list, its count and its room by side index
    // (EdgeSide): the named fields above, which keep their places.
    EdgePoint*& Points(int32_t side);
    EdgePoint* Points(int32_t side) const;
    int32_t& Count(int32_t side);
    int32_t Count(int32_t side) const;
    int32_t& Capacity(int32_t side);
    int32_t Capacity(int32_t side) const;
};

namespace edgefit_sides {
inline constexpr EdgePoint* EdgeFitRecord::*kPoints[EDGE_SIDES] = {
    &EdgeFitRecord::left, &EdgeFitRecord::right, &EdgeFitRecord::top, &EdgeFitRecord::bottom};
inline constexpr int32_t EdgeFitRecord::*kCounts[EDGE_SIDES] = {
    &EdgeFitRecord::leftCount, &EdgeFitRecord::rightCount, &EdgeFitRecord::topCount,
    &EdgeFitRecord::bottomCount};
inline constexpr int32_t EdgeFitRecord::*kCapacities[EDGE_SIDES] = {
    &EdgeFitRecord::leftCapacity, &EdgeFitRecord::rightCapacity, &EdgeFitRecord::topCapacity,
    &EdgeFitRecord::bottomCapacity};
}  // namespace edgefit_sides

inline EdgePoint*& EdgeFitRecord::Points(int32_t side) { return this->*edgefit_sides::kPoints[side]; }
inline EdgePoint* EdgeFitRecord::Points(int32_t side) const { return this->*edgefit_sides::kPoints[side]; }
inline int32_t& EdgeFitRecord::Count(int32_t side) { return this->*edgefit_sides::kCounts[side]; }
inline int32_t EdgeFitRecord::Count(int32_t side) const { return this->*edgefit_sides::kCounts[side]; }
inline int32_t& EdgeFitRecord::Capacity(int32_t side) { return this->*edgefit_sides::kCapacities[side]; }
inline int32_t EdgeFitRecord::Capacity(int32_t side) const {
    return this->*edgefit_sides::kCapacities[side];
}

// Result of EdgeFit_FitSides. Unfitted sides hold -100000 (left, top) and
// +100000 (right, bottom).
struct SideFitResult {
    int32_t total;
    double slope;
    double left;
    int32_t leftInliers;
    double right;
    int32_t rightInliers;
    double top;
    int32_t topInliers;
    double bottom;
    int32_t bottomInliers;
    // Per-side coverage of the outline, percent (page detection's coverage step).
    int32_t leftCoverage, rightCoverage, topCoverage, bottomCoverage;
};

// The name page detection's steps use for the same record.
using SideFit = SideFitResult;

constexpr double EDGEFIT_SENTINEL = 100000.0;

void EdgeFit_Init(EdgeFitRecord* rec);
void EdgeFit_Free(EdgeFitRecord* rec);
EngineStatus EdgeFit_Alloc(int32_t width, int32_t height, EdgeFitRecord* rec);

// Means over the points of one class; all 0 when the class is empty.
void EdgeFit_ClassMoments(int32_t cls, const EdgePoint* pts, int32_t count, double* mx, double* my,
                          double* mxy, double* mxx, double* myy, int32_t* n);
void EdgeFit_QuadMoments(int32_t cls, const EdgePoint* pts, int32_t count, double* mx, double* mx2,
                         double* mx3, double* mx4, double* my, double* mxy, double* mx2y,
                         int32_t* n);
// Takes point index out of the running means and moves it to the next class.
void EdgeFit_RemovePoint(EdgePoint* pts, int32_t index, double* mx, double* my, double* mxy,
                         double* mxx, double* myy, int32_t* n);
void EdgeFit_RemoveQuadPoint(EdgePoint* pts, int32_t index, double* mx, double* mx2, double* mx3,
                             double* mx4, double* my, double* mxy, double* mx2y, int32_t* n);

// Largest abs(y - (c + b*x)) above the threshold among the class's points; the
// index is written only when such a point exists (first of equals).
void EdgeFit_FarthestFromLine(int32_t cls, const EdgePoint* pts, int32_t count, double b, double c,
                              double threshold, double* distance, int32_t* index);
// The same with abs(x + b*y - c).
void EdgeFit_FarthestFromVerticalLine(int32_t cls, const EdgePoint* pts, int32_t count, double b,
                                      double c, double threshold, double* distance,
                                      int32_t* index);

// The point of class cls whose distance dist(point) is largest and above the
// threshold (the first of equals); the index is written only when one exists.
template <typename Point, typename Distance>
void EdgeFit_FarthestOfClass(int32_t cls, const Point* pts, int32_t count, double threshold,
                             double* distance, int32_t* index, Distance dist) {
    *distance = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls != cls) continue;
        const double d = dist(pts[i]);
        if (d > threshold && d > *distance) {
            *distance = d;
            *index = i;
        }
    }
}

void EdgeFit_BestLines(const EdgeFitRecord* rec, double* left, double* right, double* top,
                       double* bottom);
// Percentage 0-100 of the best-kept side; 0 when the fit failed.
int32_t EdgeFit_FitSides(int32_t minimumTotal, int32_t cls, EdgeFitRecord* rec,
                         SideFitResult* result);
void Tetra_FromRotatedRect(SideFitResult fit, Tetragon* out);
