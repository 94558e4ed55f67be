// CSkwDetCropFallback.h: weak crop sides pushed out to the image border
// (CSkwDetCropFallback.cpp).
//
//   CSkwDet_CropFallback, CSkwDet_CropThresholds, CSkwDet_PointSide,
//   CSkwDet_ClearCornersOutside
#pragma once

#include <cstdint>

#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// The crop confidence each side must reach (left, right, top, bottom).
struct CropThresholds {
    int32_t left, right, top, bottom;
};

// The thresholds for a skew of angle degrees: the top and bottom minimums
// rise towards 65 as the skew falls below 5 degrees; without overscan a skew
// below overscan_angle_thr makes the top threshold 100 and sets
// geometry->CropConfidenceTop to 99 (the top side fails).
CropThresholds CSkwDet_CropThresholds(const PageDetectSettings& settings, SkewGeometry* geometry);

// Compares each crop side's confidence with its threshold. *keepWhole 1 when
// the edge record holds no point or fewer than min_ok_crop_sides sides pass:
// the output keeps the whole image. Otherwise every failing side is pushed
// out to the image margin (offsets_* in 1/200 inch): the points where its
// neighbouring sides meet the margin lines and the image corners inside
// every passing side are added to rec's extra corner points, and the page
// box (*usePage: the deskewed box corners in image coordinates) and geometry
// are recomputed. other (the other side's record) may be null.
void CSkwDet_CropFallback(PageDetectSettings settings, EngineImage image, SkewGeometry* geometry,
                          EdgeFitRecord* rec, const EdgeFitRecord* other, Tetragon* usePage,
                          int32_t* keepWhole);

// The side of (x, y) against the line from (x0, y0) to (x1, y1): 1, -1, or 0
// within 1e-7 of it.
int32_t CSkwDet_PointSide(double x, double y, double x0, double y0, double x1, double y1);

// Clears the flag of each corner on the same side of the line as the
// reference point; returns the reference point's side.
int32_t CSkwDet_ClearCornersOutside(PagePoint reference, PagePoint start, PagePoint end,
                                    const PagePoint corners[4], int32_t flags[4]);

// Content kept inside the crop (CSkwDetContentKeep.cpp).

// A side is a page edge when its step shows at this share (percent) of the
// places sampled along it.
constexpr int32_t PAGE_EDGE_SUPPORT_PERCENT = 50;

//
// The share (percent) of places along one side of box (PAGE_SIDE_LEFT,
// _RIGHT, _TOP or _BOTTOM) where the median level just outside the side
// differs from the median just inside by a page edge's step; 100 when fewer
// than three places have both strips inside the image (the side lies at the
// image's border). dpi sets the strips' size.
int32_t CSkwDet_SideEdgeSupport(EngineImage image, Tetragon box, int32_t side, int32_t dpi);

// How far beyond one side of box (pixels, along its outward normal) the
// content reaches: pixels darker than paper[c] by 48 levels in some channel
// (black on a 1-bit image). Returns from when no content lies beyond from.
double CSkwDet_ContentReach(EngineImage image, const int32_t paper[3], Tetragon box, int32_t side,
                            double from);

// 1 when no side of page shows a page edge (CSkwDet_SideEdgeSupport below
// PAGE_EDGE_SUPPORT_PERCENT on all four), else 0.
int32_t CSkwDet_PageShowsNoEdge(EngineImage image, Tetragon page, int32_t dpi);

// After the crop is set: every side of *usePage (the deskewed box) that
// shows no page edge (every side when noEdges is 1) is moved out to the
// content's extent plus the side's margin (offsets_* in 1/200 inch, plus a
// pixel), or to a faint page edge beyond the content (a sharp step of 6
// levels or more that stays, in the level profile across the side), never
// past the image's extent; where the faint edges (and the sides' own, when
// they step by less than 48 levels) show the page turned against the box by
// more than 0.02 degree on two sides alike, g->Angle takes the turn first; the moved box's corners join rec's
// extra points and the geometry and *usePage are recomputed. The corners of
// page (its page and rect tetragons) and of *resultPage on a moved side go
// out to the new line. With noEdges 1 and no edge point in rec the box is
// built from the content alone, from the image's centre out, and page and
// *resultPage become it. other, page and resultPage may be null. Returns 1
// when the box holds the content, 0 when nothing was changed because a built
// box found no content on some side (a blank page) or the image has another
// depth.
int32_t CSkwDet_KeepContentInside(const PageDetectSettings& s, EngineImage image, int32_t noEdges,
                                  SkewGeometry* g, EdgeFitRecord* rec, const EdgeFitRecord* other,
                                  Tetragon* usePage, PageCorners* page, Tetragon* resultPage);

// The paper level of each channel (blue, green, red; the one level thrice
// for a gray or 1-bit image): the 95th percentile of a sample of the image
// on a grid of a tenth of an inch at dpi.
void CSkwDet_PaperLevels(EngineImage image, int32_t dpi, int32_t paper[3]);

// Drops (class EDGE_DROPPED) the edge points of rec that lie beyond their
// side of the fitted rectangle rect (more than 4/200 inch) on the scanner's
// backing: the side shows an edge step at the point's nearest place (strips
// as CSkwDet_SideEdgeSupport's) and the median level between the side and
// the point is nearer the outside strip's than the inside one's. Points
// whose strips leave the image are kept. dpi sets the strips' size. Returns
// the number dropped (0 for an image that is not 8- or 24-bit).
int32_t CSkwDet_DropPointsOnBacking(EngineImage image, Tetragon rect, int32_t dpi, EdgeFitRecord* rec);
