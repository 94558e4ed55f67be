// CSkwDetQuad.h: the page quadrilateral built from the side curves, the
// straightened target it maps onto, and page geometry given from outside
// (CSkwDetQuad.cpp).
//
//   Quadrilateral   CSkwDet_CornersInOrder, CSkwDet_CurveIntersection,
//                   CSkwDet_CornersFromCurves, CSkwDet_HoldCornersInImage,
//                   CSkwDet_InterpolatedCurveIntersection,
//                   CSkwDet_DiagonalCrossing, CSkwDet_AngleAtVertex,
//                   CSkwDet_CornerAngleDeviation, CSkwDet_DocumentAspectRatio,
//                   CSkwDet_TargetRectangle, CSkwDet_TurnedTargetCorners,
//                   CSkwDet_SideCoordsInCurves, CSkwDet_PointFromSideCoords,
//                   CSkwDet_SideCoordsInTetragon, CSkwDet_MapPointsToTarget,
//                   CSkwDet_PointOnLeftRightCurve, CSkwDet_PointOnTopBottomCurve
//   Given geometry  CSkwDet_UseExternalGeometry
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// Corner order test: 16 pixels between the corners of each side.
int32_t CSkwDet_CornersInOrder(Tetragon t);

// Crossing of x = a1 y^2 + b1 y + c1 with y = a2 x^2 + b2 x + c2. Returns 0,
// or -10 when they do not cross (parallel lines, no real root, no
// convergence in 100 rounds).
EngineStatus CSkwDet_CurveIntersection(double a1, double b1, double c1, double a2, double b2,
                                       double c2, int32_t width, int32_t height, double guessX,
                                       double guessY, PagePoint* out);
// The four crossings TL, BL, TR, BR with c (useCrop 0) or c_crop (1).
EngineStatus CSkwDet_CornersFromCurves(int32_t width, int32_t height, int32_t useCrop,
                                       SideCurve left, SideCurve right, SideCurve top,
                                       SideCurve bottom, Tetragon* out);
// Each corner of *t held inside the image (0 .. width - 1, 0 .. height - 1):
// a crop reaches no farther than the photograph. A side built at the
// image's border keeps the border's points, and its crop line can cross
// the border a pixel or more beyond the corner.
void CSkwDet_HoldCornersInImage(int32_t width, int32_t height, Tetragon* t);
EngineStatus CSkwDet_InterpolatedCurveIntersection(int32_t width, int32_t height, double guessX,
                                                   double guessY, SideCurve left, SideCurve right,
                                                   SideCurve top, SideCurve bottom, double s,
                                                   double t, double* x, double* y);
// Crossing of the diagonals; -10 when they are nearly parallel.
EngineStatus CSkwDet_DiagonalCrossing(Tetragon t, PagePoint* out);
// Angle P1-V-P2 in degrees; 0 when a leg has no length.
double CSkwDet_AngleAtVertex(PagePoint v, PagePoint p1, PagePoint p2);
double CSkwDet_CornerAngleDeviation(Tetragon t);
// The document's shorter over its longer side (inches, settings), or -1.0
// when either is not positive (no document size given).
double CSkwDet_DocumentAspectRatio(double smaller, double larger);
// The rectangle a distorted page is straightened into (see the source).
void CSkwDet_TargetRectangle(int32_t autoDeskew, double ratio, Tetragon t, PagePoint mean,
                             PagePoint crossing, Tetragon* out);
void CSkwDet_TurnedTargetCorners(Tetragon t, PagePoint centre, double radius, double angle,
                                 Tetragon* out);
// Side coordinates of a point in the curved page: s 1 on the left side, 0 on
// the right; t 1 on the top, 0 on the bottom; the two side distances too.
void CSkwDet_SideCoordsInCurves(SideCurve left, SideCurve right, SideCurve top, SideCurve bottom,
                                double x, double y, double* dLeftRight, double* dTopBottom,
                                double* s, double* t);
// Point of side coordinates (s, t) in the parallelogram through TL, TR, BL,
// and its inverse. Return 0, or -10 for a degenerate tetragon (outputs 0).
EngineStatus CSkwDet_PointFromSideCoords(Tetragon target, double s, double t, double* x,
                                         double* y);
EngineStatus CSkwDet_SideCoordsInTetragon(Tetragon target, double x, double y, double* s,
                                          double* t);
// Maps every point (lists, then extra corner points) from the curved page
// onto target. -10 at a point where two opposite curves coincide.
EngineStatus CSkwDet_MapPointsToTarget(EdgeFitRecord* rec, SideCurve left, SideCurve right,
                                       SideCurve top, SideCurve bottom, Tetragon target);
void CSkwDet_PointOnLeftRightCurve(double y, SideCurve curve, EdgePoint* out);
void CSkwDet_PointOnTopBottomCurve(double x, SideCurve curve, EdgePoint* out);

// Output records of CSkwDet_UseExternalGeometry.
struct ExternalGeometryOut {
    double* rectDev90Error;
    int32_t* rectDevAttempted;
    int32_t* rectDevDetected;
    PageCorners* crop;
    SideCurve* left;
    SideCurve* right;
    SideCurve* top;
    SideCurve* bottom;
    RectGeometry* rect;
    SkewGeometry* geometry;
    PageCorners* page;
    EdgeFitRecord* second;   // allocated here when rectangularisation runs
    EdgeFitRecord* main;     // allocated by the caller for the image size
};

// Fills the detection records from the caller's page corners or side curves
// (settings) as a detection would. Returns 0; -88 when the input does not
// describe a page (out of order, not finite, corner lines that miss their
// points); -1 when memory runs out; -10 when a point cannot be mapped; -9
// when an output is missing.
EngineStatus CSkwDet_UseExternalGeometry(EngineImage image, PageDetectSettings settings,
                                         const ExternalGeometryOut& out);
