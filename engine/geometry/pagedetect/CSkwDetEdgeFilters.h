// CSkwDetEdgeFilters.h: filters of the edge points once a rectangle has been
// fitted to them, and the deskewed page box they span (CSkwDetEdgeFilters.cpp).
//
//   Edge filters    CSkwDet_LabelFitInliers, CSkwDet_EdgeCoverage,
//                   CSkwDet_UpdatePointExtent, CSkwDet_MarkBeyondCorners,
//                   CSkwDet_DropIsolatedPoints, CSkwDet_CountNeighboursAlongX / Y,
//                   CSkwDet_DropStreakPoints, CSkwDet_DropStreakPoint,
//                   CSkwDet_BeyondLeftLine, CSkwDet_BeyondRightLine,
//                   CSkwDet_AboveTopLine, CSkwDet_BelowBottomLine,
//                   CSkwDet_DropBeyondCurves
//   Page box        CSkwDet_RotatedPageBox, CSkwDet_RotatedPointExtent,
//                   CSkwDet_ExtendRotatedExtent
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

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
