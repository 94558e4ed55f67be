// CSkwDetSideFits.h: straight and curved fits of single sides, copies of
// the edge record, and the camera page's points and crop offsets
// (CSkwDetSideFits.cpp).
//
//   Side fits       CSkwDet_SelectPointsInBox / NearVLine / NearHLine,
//                   CSkwDet_FitVerticalSide, CSkwDet_FitHorizontalSide,
//                   CSkwDet_RefitVerticalSide, CSkwDet_RefitHorizontalSide,
//                   CSkwDet_SideExtentY / X, CSkwDet_DefaultMissingSides,
//                   CSkwDet_CopyEdgePoints, CSkwDet_CopyPointClasses,
//                   CSkwDet_CopyBkgStats
//   Camera points   CSkwDet_CleanCameraEdgePoints, CSkwDet_SideCropOffsets
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// ---- Side fits and record copies -------------------------------------------

// A fit box: a point is inside when xLow < x < xHigh and yLow < y < yHigh.
struct FitBox {
    int32_t xLow, xHigh, yLow, yHigh;
};

// The points of class 11 or more inside box (and, Near*, within tolerance of
// the line x = c + b y or y = c + b x), truncated into xs and ys, which must
// hold count entries.
void CSkwDet_SelectPointsInBox(FitBox box, int32_t count, const EdgePoint* pts, int32_t* xs,
                               int32_t* ys, int32_t* selected);
void CSkwDet_SelectPointsNearVLine(FitBox box, int32_t count, const EdgePoint* pts,
                                   double tolerance, double b, double c, int32_t* xs, int32_t* ys,
                                   int32_t* selected);
void CSkwDet_SelectPointsNearHLine(FitBox box, int32_t count, const EdgePoint* pts,
                                   double tolerance, double b, double c, int32_t* xs, int32_t* ys,
                                   int32_t* selected);
// Robust straight fit of a left or right side (x = b y + c) or a top or
// bottom side (y = b x + c) over the points selected in box. *flag 1 when
// fitted. Returns the toolkit fit's status.
EngineStatus CSkwDet_FitVerticalSide(FitBox box, double tolerance, int32_t count,
                                     const EdgePoint* pts, int32_t* xs, int32_t* ys, int32_t* flag,
                                     SideCurve* curve);
EngineStatus CSkwDet_FitHorizontalSide(FitBox box, double tolerance, int32_t count,
                                       const EdgePoint* pts, int32_t* xs, int32_t* ys,
                                       int32_t* selected, int32_t* flag, SideCurve* curve);
// Curved refit near the prior line; accepted (*flag 1) only when the kept
// points cover at least coverage of [rangeStart, rangeEnd]; otherwise the
// curve is the prior straight line. The horizontal form restores its buffers
// and count when the refit is rejected.
EngineStatus CSkwDet_RefitVerticalSide(FitBox box, SideCurve prior, int32_t rangeStart,
                                       int32_t rangeEnd, double fitTolerance, double tube,
                                       double coverage, int32_t count, const EdgePoint* pts,
                                       int32_t* xs, int32_t* ys, int32_t* flag, SideCurve* curve);
EngineStatus CSkwDet_RefitHorizontalSide(FitBox box, SideCurve prior, int32_t rangeStart,
                                         int32_t rangeEnd, double fitTolerance, double tube,
                                         double coverage, int32_t count, const EdgePoint* pts,
                                         int32_t* backupXs, int32_t* backupYs, int32_t* xs,
                                         int32_t* ys, int32_t* selected, int32_t* flag,
                                         SideCurve* curve);
// The extent along a side of its class 11+ points within tolerance of the
// curve, rounded outward; 1073741823 and -1073741824 when there is none.
void CSkwDet_SideExtentY(int32_t count, const EdgePoint* pts, double a, double b, double c,
                         double tolerance, int32_t* low, int32_t* high);
void CSkwDet_SideExtentX(int32_t count, const EdgePoint* pts, double a, double b, double c,
                         double tolerance, int32_t* low, int32_t* high);
// Sides whose flag is 0 become the image border line.
void CSkwDet_DefaultMissingSides(int32_t width, int32_t height, int32_t leftFlag,
                                 int32_t rightFlag, int32_t topFlag, int32_t bottomFlag,
                                 SideCurve* left, SideCurve* right, SideCurve* top,
                                 SideCurve* bottom);
// Copies the point lists and the extra corner points. Refused with -9 (and
// nothing copied) when a count is negative or exceeds the destination's room.
EngineStatus CSkwDet_CopyEdgePoints(const EdgeFitRecord* src, EdgeFitRecord* dst);
// Copies the steps, the chosen class, the counts and every point's class
// (coordinates stay). Refused with -9 like CSkwDet_CopyEdgePoints.
EngineStatus CSkwDet_CopyPointClasses(const EdgeFitRecord* src, EdgeFitRecord* dst);
// The leading word and the three channel records but the third's last entry.
void CSkwDet_CopyBkgStats(const BkgCornerStats* src, BkgCornerStats* dst);

// ---- Camera edge points and side crop offsets ------------------------------

// Drops edge points of a camera image that lie outside the fitted rectangle
// (tolerance in pixels), keeping long runs parallel to a side. Dropped points
// get class -1 in main and, at the same index, in second. Returns 0, or -1
// when memory runs out (nothing changed).
EngineStatus CSkwDet_CleanCameraEdgePoints(Tetragon rect, double tolerance, EdgeFitRecord* second,
                                           EdgeFitRecord* main);
// Each curve's c_crop: c moved outward just far enough to leave every live
// point of its own and its neighbouring lists, and every extra corner point,
// inside.
void CSkwDet_SideCropOffsets(const EdgeFitRecord* rec, SideCurve* left, SideCurve* right,
                             SideCurve* top, SideCurve* bottom);
