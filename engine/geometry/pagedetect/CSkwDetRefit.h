// CSkwDetRefit.h: the four sides found again at a fixed angle
// (CSkwDetRefit.cpp).
//
//   Refit           CSkwDet_RefitAtAngle, CSkwDet_TubeFit, CSkwDet_ProjectionRange
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// The projection range u x + v y over the points that take part (class 0 or
// more, but not 2 or 3): mean and count 0 and the extremes at +-2147483647
// when none does.
void CSkwDet_ProjectionRange(int32_t count, const EdgePoint* pts, double u, double v,
                             int32_t* taking, double* mean, double* least, int32_t* leastIndex,
                             double* greatest, int32_t* greatestIndex);
// Slides a tube of the given width across the projections of one list and
// keeps the first position holding the most points; points inside get cls,
// the others cls + 1. Returns 0, or -1 when memory runs out (nothing is
// classified then).
EngineStatus CSkwDet_TubeFit(double tube, int32_t cls, int32_t count, EdgePoint* pts, double u,
                             double v, int32_t* inTube, double* offset);
// Finds the four sides again at a fixed angle (degrees) and writes the
// rectangle into corners->rect (always) and corners->found (1 when the tubes
// hold at least leastSupport points; geometry->Support is then set).
void CSkwDet_RefitAtAngle(double tube, int32_t leastSupport, int32_t neighbours,
                          double outsideMargin, int32_t width, int32_t height, double angle,
                          SkewGeometry* geometry, int32_t streaks, EdgeFitRecord* rec,
                          PageCorners* corners);
