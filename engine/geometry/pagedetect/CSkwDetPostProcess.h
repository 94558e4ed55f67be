// CSkwDetPostProcess.h: what page detection does to a deep side image once
// its page has been found: the resolution it is measured at, the preview
// check, scaling to the target resolution, illumination correction, and the
// rectification of a perspective-distorted page into the output frame.
//
//   Processing   CSkwDet_PostProcessPage, PostProcessRecords
//   Edge points  CSkwDet_ScaleEdgeFit, CSkwDet_EdgePointBounds, CSkwDet_ApplyFrameFit
//   Background   CSkwDet_FinishScannerBkgInfo
//
// Scaling is only ever down (to the target resolution, never above the
// image's own), and everything measured in the image's pixels (the skew
// geometry, the edge points, the page tetragons, the side curves of a
// distorted page and its target) is scaled with it. A distorted page's
// rectified frame must fit the image: when the edge points reach outside it,
// the frame is shrunk to fit and shifted in; with automatic crop it is moved
// to the image's origin and the output cut to its size.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetBkgSample.h"
#include "engine/geometry/pagedetect/CSkwDetPreview.h"
#include "engine/geometry/pagedetect/CSkwDetResolution.h"

// Distance of the scanner-background ring around the page at 100 %, pixels.
constexpr int32_t POSTPROCESS_BKG_DISTANCE = 24;
// Resolutions taken from the document's size outside this range are not
// believed: the image keeps its own.
constexpr int32_t POSTPROCESS_LEAST_DPI = DPI_ESTIMATE_LEAST_DPI;
constexpr int32_t POSTPROCESS_MOST_DPI = DPI_ESTIMATE_MOST_DPI;

// The records the processing reads and changes besides the image.
struct PostProcessRecords {
    PageDetectResults* results;      // image_modified is set
    int32_t* rectDevDetected;        // read: the page is a distorted rectangle
    int32_t* rectDevCorrected;       // set when the page was rectified
    PreviewQualityFlags quality;     // image_blurry .. illumination_not_modelled
    int32_t* detectionXDpi;          // the resolutions detection measured at
    int32_t* detectionYDpi;
    SkewGeometry* geometry;
    PageCorners* page;               // the page record (rect and page tetragons)
    ScannerBkgInfo* scannerBkg;
    EdgeFitRecord* main;             // the side's edge points
};

// Multiplies mirror_dx, mirror_dy and image_width by percent / 100 (integer)
// and every side point and extra corner point by percent / 100.
void CSkwDet_ScaleEdgeFit(int32_t percent, EdgeFitRecord* rec);
// Widens the bounds over every side point of class 0 or more and every extra
// corner point.
void CSkwDet_EdgePointBounds(const EdgeFitRecord& rec, double* minX, double* maxX, double* minY,
                             double* maxY);
// Maps the target tetragon and every point of rec through x scale + shift x,
// y scale + shift y.
void CSkwDet_ApplyFrameFit(RectGeometry* rect, EdgeFitRecord* rec);

// Completes *info from the background samples around the page of an image
// of the given bit depth, once (stats_done): with more than 32 samples the
// count, the depth and per channel the range (the eighth and seven-eighths
// levels widened by 1.2 x the spread, held to 0..255) and the median; gray
// images copy their channel to the other two. The background is black when
// the upper ends lie below 128.
void CSkwDet_FinishScannerBkgInfo(BkgSampleStats stats, int32_t bits, ScannerBkgInfo* info);

// Post-detection processing of an 8- or 24-bit side (image replaced in place
// when it is scaled or rectified). crop is the crop record (its rect
// tetragon bounds the illumination analysis and the preview check, its page
// tetragon the resolution estimate and the background ring); left .. bottom
// and rect the distorted page's side curves and rectified geometry. The
// caller's crop record and curves are not changed. orient may be null (no
// resolution estimate). Returns 0 or the last step's non-negative status; a
// step's negative status at once; -9 for a missing record or image.
EngineStatus CSkwDet_PostProcessPage(EngineImage* image, PageDetectSettings settings,
                                     const OrientSettings* orient, PageCorners crop,
                                     SideCurve left, SideCurve right, SideCurve top,
                                     SideCurve bottom, RectGeometry rect,
                                     const PostProcessRecords& io);
