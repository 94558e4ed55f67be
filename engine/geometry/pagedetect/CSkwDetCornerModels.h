// CSkwDetCornerModels.h: a page completed from the sides that can be trusted
// when the rest lies outside the image (CSkwDetCornerModels.cpp).
//
//   Points          CSkwDet_AddCornerPoint, CSkwDet_DampedSlope
//   Models          CSkwDet_CompleteFromTrustedSides
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// Image corners as the models read them.
struct ImageCorners {
    PagePoint tl, tr, bl, br;
};

// Appends (x, y, kind 2) when fewer than 40 extra corner points are held.
void CSkwDet_AddCornerPoint(double x, double y, EdgeFitRecord* rec);
// tan(atan(s) (1 - f)).
double CSkwDet_DampedSlope(double s, double f);

// One built side and where it goes: the work curve and its saved copy.
struct BuiltSide {
    SideCurve* work;
    SideCurve* saved;
};

// How far each model turns the sides it builds towards the image axes
// (0 not at all, 1 axis-parallel): built across two trusted sides, from two
// adjacent ones, from one.
struct CornerModelDamping {
    double across, corner, one;
};

// Completes the page from the trusted sides (bit 1 << side of trusted for
// each, EdgeSide order; curves holds their curves by side): three build the
// fourth, two opposite ones the two others, two adjacent ones the two
// others, one the three others; built says where each built side goes.
// *success 1 when every side was placed, else 0 (no side or all four
// trusted, or the model failed) with the extra corner points cut back to
// their count on entry.
void CSkwDet_CompleteFromTrustedSides(ImageCorners img, int32_t margin, CornerModelDamping f, int32_t trusted,
                                      const SideCurve curves[EDGE_SIDES], const BuiltSide built[EDGE_SIDES],
                                      int32_t* success, EdgeFitRecord* rec);
