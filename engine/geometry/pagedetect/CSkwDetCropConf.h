// CSkwDetCropConf.h: the crop confidence of the page's sides and the
// deskew geometry of the page box (CSkwDetCropConf.cpp).
//
//   Crop confidence CSkwDet_CropConfidence, CSkwDet_OverallCropConfidence
//   Deskew geometry CSkwDet_UpdateDeskewGeometry, CSkwDet_SetSkewAngle,
//                   CSkwDet_AddImageCorners, CSkwDet_CornersToSideCurves
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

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
