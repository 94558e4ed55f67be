// CSkwDetReconcile.h: the two sides of a duplex sheet made to agree
// (CSkwDetReconcile.cpp).
//
//   CSkwDet_ReconcileSides, ReconcileSide, CSkwDet_MirrorEdgePoints,
//   CSkwDet_ReconcileCrop, CSkwDet_SideOfVerticalLine, CSkwDet_SideOfHorizontalLine
//
// The back of a sheet shows the front's outline mirrored left to right
// (x' = width - (x + dx), y' = y + dy from front to back) and the front's
// skew angle with the opposite sign.
#pragma once

#include <cstdint>

#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// One side's detection records as reconciliation reads and changes them.
struct ReconcileSide {
    EngineImage image;       // size and resolution only
    int32_t black;           // the scanner background is black
    EdgeFitRecord* rec;
    SkewGeometry* geometry;
    int32_t* failed;         // the side's failure flag
    PageCorners* page;       // the page record (rect, page box)
    PageCorners* crop;       // the crop record
};

// Reconciles front and back with the front's settings (lengths in 1/200
// inch; converted to front pixels here). With one side trusted
// (trust_front_side / trust_back_side, a side that found no page or holds no
// edge point while the other does is not) its result is copied, mirrored, to
// the other; with both, a weak angle takes the other side's and crop sides
// that disagree pool their edge points. direction must be 1 (the first side
// is the front). *frontChanged / *backChanged (either may be null) become 1
// when that side's result was changed. Returns 0; -1 when memory for the
// mirrored points runs out (what was copied before stays); -9 for a missing
// record or a direction other than 1.
EngineStatus CSkwDet_ReconcileSides(PageDetectSettings settings, int32_t direction,
                                    ReconcileSide front, ReconcileSide back,
                                    int32_t* frontChanged, int32_t* backChanged);

// Replaces target's lists by source's mirrored about sourceWidth (x' =
// sourceWidth - (x + dx), y' = y + dy): left from source's right, right from
// its left; the extra corner points, the steps and the chosen class too. The
// new lists have room for the larger of the point count and the target's
// former room. Returns 0, or -1 when memory runs out (target unchanged).
EngineStatus CSkwDet_MirrorEdgePoints(int32_t dx, int32_t dy, int32_t sourceWidth,
                                      EdgeFitRecord source, EdgeFitRecord* target);

// Decides per crop side pair (top-top, bottom-bottom, front left-back right,
// front right-back left) whether the two sides agree (their crop confidences
// then both take the larger) or pool their edge points (bits in both
// records' shared_sides). settings are in front pixels. *pooled 1 when any
// pair pooled. Nothing is done when the widths differ.
void CSkwDet_ReconcileCrop(PageDetectSettings settings, int32_t frontWidth, EdgeFitRecord* frontRec,
                           PageCorners frontPage, SkewGeometry* frontGeometry, int32_t backWidth,
                           EdgeFitRecord* backRec, PageCorners backPage,
                           SkewGeometry* backGeometry, int32_t* pooled);

// Position of a point against a line (x1, y1)-(x2, y2):
// horizontal: LINE_ABOVE, LINE_BELOW; vertical: LINE_LEFT, LINE_RIGHT;
// LINE_ON within 0.1 of g = (y2 - y1) x - (x2 - x1) y + y1 x2 - y2 x1.
enum LinePosition : int32_t {
    LINE_ON = 0,
    LINE_ABOVE = 1,
    LINE_BELOW = 2,
    LINE_LEFT = 3,
    LINE_RIGHT = 4,
};
int32_t CSkwDet_SideOfHorizontalLine(PagePoint p1, PagePoint p2, PagePoint point);
int32_t CSkwDet_SideOfVerticalLine(PagePoint p1, PagePoint p2, PagePoint point);
