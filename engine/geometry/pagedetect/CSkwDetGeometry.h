// CSkwDetGeometry.h: the geometry steps of page detection that work on the
// edge points of a side (EdgeFitRecord) once a rectangle has been fitted to
// them, and on the page quadrilateral built from them.
//
//   Edge filters    CSkwDet_LabelFitInliers, CSkwDet_EdgeCoverage,
//                   CSkwDet_UpdatePointExtent, CSkwDet_MarkBeyondCorners,
//                   CSkwDet_DropIsolatedPoints, CSkwDet_CountNeighboursAlongX / Y,
//                   CSkwDet_DropStreakPoints, CSkwDet_DropStreakPoint,
//                   CSkwDet_BeyondLeftLine, CSkwDet_BeyondRightLine,
//                   CSkwDet_AboveTopLine, CSkwDet_BelowBottomLine,
//                   CSkwDet_DropBeyondCurves                    (CSkwDetEdgeFilters.cpp)
//   Page box        CSkwDet_RotatedPageBox, CSkwDet_RotatedPointExtent,
//                   CSkwDet_ExtendRotatedExtent                 (CSkwDetEdgeFilters.cpp)
//   Small tabs      CSkwDet_RemoveSmallTabs, CSkwDet_RemoveSmallTabsLR / TB
//                                                               (CSkwDetTabs.cpp)
//   Refit           CSkwDet_RefitAtAngle, CSkwDet_TubeFit,
//                   CSkwDet_ProjectionRange                     (CSkwDetRefit.cpp)
//   Crop confidence CSkwDet_CropConfidence, CSkwDet_OverallCropConfidence
//                                                               (CSkwDetCropConf.cpp)
//   Deskew geometry CSkwDet_UpdateDeskewGeometry, CSkwDet_SetSkewAngle,
//                   CSkwDet_AddImageCorners, CSkwDet_CornersToSideCurves
//                                                               (CSkwDetCropConf.cpp)
//   Side fits       CSkwDet_SelectPointsInBox / NearVLine / NearHLine,
//                   CSkwDet_FitVerticalSide, CSkwDet_FitHorizontalSide,
//                   CSkwDet_RefitVerticalSide, CSkwDet_RefitHorizontalSide,
//                   CSkwDet_SideExtentY / X, CSkwDet_DefaultMissingSides,
//                   CSkwDet_CopyEdgePoints, CSkwDet_CopyPointClasses,
//                   CSkwDet_CopyBkgStats                        (CSkwDetSideFits.cpp)
//   Camera points   CSkwDet_CleanCameraEdgePoints, CSkwDet_SideCropOffsets
//                                                               (CSkwDetSideFits.cpp)
//   Quadrilateral   CSkwDet_CurveIntersection, CSkwDet_CornersFromCurves,
//                   CSkwDet_InterpolatedCurveIntersection, CSkwDet_DiagonalCrossing,
//                   CSkwDet_AngleAtVertex, CSkwDet_CornerAngleDeviation,
//                   CSkwDet_DocumentAspectRatio, CSkwDet_TargetRectangle, CSkwDet_TurnedTargetCorners,
//                   CSkwDet_SideCoordsInCurves, CSkwDet_PointFromSideCoords,
//                   CSkwDet_SideCoordsInTetragon, CSkwDet_MapPointsToTarget,
//                   CSkwDet_PointOnLeftRightCurve, CSkwDet_PointOnTopBottomCurve,
//                   CSkwDet_UseExternalGeometry                 (CSkwDetQuad.cpp)
//   Corner models   CSkwDet_AddCornerPoint, CSkwDet_DampedSlope,
//                   CSkwDet_CompleteFromTrustedSides            (CSkwDetCornerModels.cpp)
//
// Conventions shared by all of them: a point with a negative class is
// dropped; the best rectangle fit (SideFit) has one slope N with left and
// right sides x + N y = offset and top and bottom sides y - N x = offset;
// side curves are x = a y^2 + b y + c (left, right) and y = a x^2 + b x + c
// (top, bottom). Angles are degrees, turned into radians with the engine's
// pi (ENGINE_PI, engine/core/base/Units.h).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/core/base/Units.h"

// Point classes of the edge lists.
enum EdgePointClass : int32_t {
    EDGE_DROPPED = -1,
    EDGE_BORDER = 2,          // a point at the image border
    EDGE_STEEP = 3,
    EDGE_SMOOTH = 11,         // the class a fit keeps
    EDGE_FIT_REJECTED = 12,
    EDGE_BEYOND_CORNERS = 21,
};


// Side masks of the crop confidence and the merge of two sides.
enum PageSideMask : int32_t {
    PAGE_SIDE_LEFT = 1,
    PAGE_SIDE_RIGHT = 2,
    PAGE_SIDE_TOP = 4,
    PAGE_SIDE_BOTTOM = 8,
    PAGE_SIDES_ALL = 15,
};

// ===========================================================================
// Edge filters and the rotated page box
// ===========================================================================

// Gives the record's chosen class to every point of class 2 or more that lies
// within its side's tolerance (EdgeFit_BestLines) of the fitted line.
void CSkwDet_LabelFitInliers(EdgeFitRecord* rec, SideFit fit);
// One point of the coverage sums: a point of class 0 or more widens the
// integer extents (coordinates truncated), counts as a border point when of
// class 2 and as a chosen point when of the chosen class.
void CSkwDet_UpdatePointExtent(const EdgePoint* pt, int32_t chosen, int32_t* leastY,
                               int32_t* greatestY, int32_t* leastX, int32_t* greatestX,
                               int32_t* borderCount, int32_t* chosenCount);
// Coverage of the page outline by points of the chosen class, percent: per
// side into fit's inlier counts and coverages, over all four as the answer.
// A step below 1 or an empty side rates 0.
int32_t CSkwDet_EdgeCoverage(const EdgeFitRecord* rec, SideFit* fit);
// Points of the chosen class beyond the rectangle's corners get class 21
// (only when the chosen class is 1 or more).
void CSkwDet_MarkBeyondCorners(EdgeFitRecord* rec, SideFit fit);
// Drops (class -1) points with fewer than neighbours neighbours along their
// side; fitted points and points at the image border are kept.
void CSkwDet_DropIsolatedPoints(int32_t neighbours, int32_t width, int32_t height,
                                EdgeFitRecord* rec);
// Neighbours of point index (itself counted) within radius, for a list in the
// order of x (AlongX: top, bottom) or of y (AlongY: left, right).
int32_t CSkwDet_CountNeighboursAlongX(const EdgePoint* pts, int32_t count, int32_t index,
                                      double radius);
int32_t CSkwDet_CountNeighboursAlongY(const EdgePoint* pts, int32_t count, int32_t index,
                                      double radius);
// Drops points that lie more than margin outside the fitted rectangle on a
// streak column (the record's columnA / columnB arrays hold 1 there).
void CSkwDet_DropStreakPoints(EdgeFitRecord* rec, SideFit fit, double margin);
void CSkwDet_DropStreakPoint(const int32_t* first, const int32_t* second, EdgePoint* pt,
                             double margin, SideFit fit);
int32_t CSkwDet_BeyondLeftLine(const EdgePoint* pt, SideFit fit, double margin);
int32_t CSkwDet_BeyondRightLine(const EdgePoint* pt, SideFit fit, double margin);
int32_t CSkwDet_AboveTopLine(const EdgePoint* pt, SideFit fit, double margin);
int32_t CSkwDet_BelowBottomLine(const EdgePoint* pt, SideFit fit, double margin);
// Drops points that lie beyond the opposite side's curve.
void CSkwDet_DropBeyondCurves(SideCurve left, SideCurve right, SideCurve top, SideCurve bottom,
                              EdgeFitRecord* rec);

// The deskewed page box: the extent of the live points (and extra corner
// points, and the other side's points mirrored in, each widening only the
// extremes of rec's shared sides) in coordinates
// turned by geometry->Angle, with a margin; writes ShiftX, ShiftY, RotWidth,
// RotHeight and the box corners in image coordinates into *page. An Angle
// below the pass-through angle in size (not 0) becomes 0. With no point the
// box is the whole image. other may be null. Returns 0.
EngineStatus CSkwDet_RotatedPageBox(double passthroughAngle, int32_t width, int32_t height,
                                    const EdgeFitRecord* rec, const EdgeFitRecord* other,
                                    SkewGeometry* geometry, Tetragon* page);
void CSkwDet_RotatedPointExtent(const EdgeFitRecord* rec, const EdgeFitRecord* other, double c,
                                double s, double* leastU, double* greatestU, double* leastV,
                                double* greatestV);
void CSkwDet_ExtendRotatedExtent(uint8_t mask, double x, double y, double c, double s,
                                 double* leastU, double* greatestU, double* leastV,
                                 double* greatestV);

// ===========================================================================
// Small tab removal
// ===========================================================================

// Peels off outermost layers of edge points that hold a tiny share of a side
// (a tab standing out of the page) and gives them back when peeling did not
// help. Limits are the search area inside the image's margins; d the layer
// thickness in pixels.
void CSkwDet_RemoveSmallTabs(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t leftLimit,
                             int32_t topLimit, int32_t rightLimit, int32_t bottomLimit,
                             SkewGeometry geometry, double d);
void CSkwDet_RemoveSmallTabsLR(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t topLimit,
                               int32_t bottomLimit, SkewGeometry geometry, double d);
void CSkwDet_RemoveSmallTabsTB(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t leftLimit,
                               int32_t rightLimit, SkewGeometry geometry, double d);

// ===========================================================================
// Side refit at a fixed angle
// ===========================================================================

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

// ===========================================================================
// Crop confidence and deskew geometry
// ===========================================================================

// Rates the sides in mask (PageSideMask) by the share of expected edge points
// within tolerance of the side between its corners (percent), pooling the
// other side's points for shared sides; then the overall (weakest) value.
// other may be null. Returns geometry.
SkewGeometry* CSkwDet_CropConfidence(Tetragon page, int32_t mask, const EdgeFitRecord* rec,
                                     const EdgeFitRecord* other, int32_t leftLimit,
                                     int32_t topLimit, int32_t rightLimit, int32_t bottomLimit,
                                     SkewGeometry* geometry, double tolerance);
void CSkwDet_OverallCropConfidence(SkewGeometry* geometry);

// The deskewed page box (CSkwDet_RotatedPageBox) and, for DeskewType 1, its
// shear form: the output tetragon and size of the shear path.
void CSkwDet_UpdateDeskewGeometry(double passthroughAngle, int32_t width, int32_t height,
                                  const EdgeFitRecord* rec, const EdgeFitRecord* other,
                                  SkewGeometry* geometry, Tetragon* out);
void CSkwDet_SetSkewAngle(EngineImage image, PageDetectSettings settings, double angle,
                          const EdgeFitRecord* rec, const EdgeFitRecord* other,
                          SkewGeometry* geometry, Tetragon* out);
// Appends the four image corners to the extra corner points.
void CSkwDet_AddImageCorners(EngineImage image, EdgeFitRecord* rec);
// Straight side curves from the rect (c) and page (c_crop) tetragons; a side
// whose two page corners coincide in the dividing coordinate keeps b, c and
// c_crop.
void CSkwDet_CornersToSideCurves(PageCorners corners, SideCurve* left, SideCurve* right,
                                 SideCurve* top, SideCurve* bottom);

// ===========================================================================
// Side fits and record copies
// ===========================================================================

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

// ===========================================================================
// Camera edge points and side crop offsets
// ===========================================================================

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

// ===========================================================================
// Page quadrilateral geometry
// ===========================================================================

struct PagePoint {
    double x;
    double y;
};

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

// ===========================================================================
// Corner models
// ===========================================================================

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
