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
