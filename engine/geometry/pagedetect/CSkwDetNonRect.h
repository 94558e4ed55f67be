// CSkwDetNonRect.h: the tests of the non-rectangular page model that decide
// which of the four separately fitted sides it trusts, and the synthetic
// points of a side it had to build (CSkwDetCoreNonRect.cpp, where the pass
// itself, CSkwDet_NonRectangularPass, lives).
//
//   Side trust     CSkwDet_CoverageDistrust, CSkwDet_OneInchDistrust
//   Built sides    CSkwDet_SyntheticSidePoints
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"

// The four sides of the model, in the order of its curve and flag arrays
// (the edge record's lists and the caller's side curves keep it too).
enum NonRectSide : int32_t {
    NONRECT_LEFT = 0,
    NONRECT_RIGHT = 1,
    NONRECT_TOP = 2,
    NONRECT_BOTTOM = 3,
};

// Coverage test of the four sides: each side's class 11+ points within its
// tolerance tol[i] of its curve work[i] span a range along it (y for left
// and right, x for top and bottom). A side is distrusted (ok[i] = 0) when a
// neighbouring side's range runs more than margin past its corners, less
// the shadow allowance shadow (both pixels): the top when the left or right
// range starts above its top corner, the bottom when one ends below its
// bottom corner, the left and right likewise from the top and bottom
// ranges. Returns how many trusted sides it distrusted.
int32_t CSkwDet_CoverageDistrust(const EdgeFitRecord* rec, const SideCurve work[4], const double tol[4],
                                 Tetragon corners, int32_t margin, int32_t shadow, int32_t ok[4]);

// One-inch test: two corners of a side closer than inch (pixels, the
// horizontal resolution) along the side show that one of the two sides
// across it is not the page's. Of those two, the side whose corner lies
// nearer its own image border stays trusted and the other is distrusted
// (ok[i] = 0); on equal distances the right or the bottom side. Returns 1
// when it distrusted a side, else 0.
int32_t CSkwDet_OneInchDistrust(Tetragon corners, int32_t width, int32_t height, double inch, int32_t ok[4]);

// Replaces a side's point list by count + 1 points of class 11 evenly spaced
// from (x0, y0) to (x1, y1). count is held to 1 .. capacity - 1 so that the
// list's room is never exceeded and the spacing never divides by 0; a list
// with room for fewer than 2 points is left alone. When xs is not null the
// points also go rounded into xs and ys (room for capacity entries) and
// *selected becomes their count. Returns the number of points written.
int32_t CSkwDet_SyntheticSidePoints(int32_t count, double x0, double y0, double x1, double y1, int32_t capacity,
                                    EdgePoint* pts, int32_t* listCount, int32_t* xs, int32_t* ys,
                                    int32_t* selected);
