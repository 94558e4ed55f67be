// CSkwDetSide.h: page detection of one side of a sheet (CSkwDetSide.cpp).
//
//   Driver        CSkwDet_DetectPageSide, SideDetectRecords
//   Its steps     CSkwDet_InitSideRecords, CSkwDet_AddTetragonCorners,
//                 CSkwDet_MaskMargins, CSkwDet_MarkBorderStrips,
//                 CSkwDet_FallbackWholeImage, CSkwDet_SideTooSmall,
//                 CSkwDet_DetectThisSide
//
// The driver checks the image, cuts the filler bands off, resets the side's
// records, picks the work image (the image, its gradient or a 1-bit
// rendering), learns the background from the image corners and finds the
// page: with the edge-point page model on deep work images, with streak
// masking and edge scanning on 1-bit ones. The skew result is checked
// against the least confidence and the one-inch size, the crop sides are
// rated, the deep side is post-processed (resolution, scaling, illumination,
// rectification), the content skew estimate may replace the edge angle, and
// a side where all of that failed keeps the whole image as its page.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// The records of one side the driver fills; all owned by the caller.
struct SideDetectRecords {
    PageDetectResults* results;   // the side's results (image_modified, the
                                  // rectangularisation fields, quality flags,
                                  // bands, background, resolutions, curves,
                                  // skew geometry)
    PageCorners* crop;            // the crop record
    PageCorners* page;            // the page record
    int32_t* failed;              // 1 when the side keeps the whole image
    Tetragon* pageCopy;           // the page tetragon for colour sampling
    EdgeFitRecord* second;        // the page model's second record
    EdgeFitRecord* main;          // allocated here for the image; the caller
                                  // frees it with EdgeFit_Free
};

// Finds the page on *image (8- or 24-bit, or 1-bit). gradient is an optional
// precomputed gradient image (null: none). front 1 for the front side,
// twoSided 1 when the sheet has a back. settings is the side's record as
// loaded (unscaled); orient may be null (no resolution estimate). *image may
// be cut by the filler bands and replaced by post-processing.
// Returns the last step's non-negative status; -3 for a resolution of 0 or
// less, -4 for a width or height of 0 or less, -5 for a stride too small for
// the width, -6 for a gradient work image of a 1-bit image without a
// precomputed one, -88 for external corners and external sides together, -9
// for a missing record, -1 when memory runs out, or a step's negative status
// (the side ends there; records then partly written).
EngineStatus CSkwDet_DetectPageSide(EngineImage* image, const EngineImage* gradient, int32_t front,
                                    int32_t twoSided, PageDetectSettings settings,
                                    const OrientSettings* orient, const SideDetectRecords& io);

// Resets the side's records for image: the page record to the whole image
// (rect and page), the crop record a copy of it, geometry its defaults, the
// main record reallocated for the image (steps 1, no chosen class), info
// cleared with its range from the configured background thresholds, and
// levels their midpoints. Returns 0, or -1 with main freed when memory runs
// out.
EngineStatus CSkwDet_InitSideRecords(const PageDetectSettings& settings, EngineImage image,
                                     SkewGeometry* geometry, PageCorners* crop, PageCorners* page,
                                     EdgeFitRecord* main, ScannerBkgInfo* info, uint8_t levels[3]);
// Appends the corners top-left, top-right, bottom-left, bottom-right to the
// record's extra corner points (at most EDGEFIT_MAX_EXTRA_POINTS).
void CSkwDet_AddTetragonCorners(Tetragon t, EdgeFitRecord* rec);
// Paints the margins of a 1-bit image: every byte of the top and bottom
// margin rows becomes value, the left and right margin pixels of every row 1
// when value is 128 or more, else 0. Margins are the settings' offsets as
// given (already scaled to the image). Other depths are left alone.
void CSkwDet_MaskMargins(EngineImage* bitonal, const PageDetectSettings& settings, uint8_t value);
// Clears the bits of the 1-bit work image whose image pixel lies outside the
// configured scanner-background range, in the four strips along the area
// inside the (scaled) offsets: rows a quarter inch deep at top and bottom,
// columns one inch wide at left and right. Only 8- and 24-bit images of the
// work image's size; others are left alone.
void CSkwDet_MarkBorderStrips(const PageDetectSettings& settings, EngineImage image,
                              EngineImage* bitonal);
// The whole image as the page: no skew, no confidence, DeskewType 2, the
// page record not found with both tetragons the image, and the main record's
// points replaced by the four image corners.
void CSkwDet_FallbackWholeImage(EngineImage image, SkewGeometry* geometry, PageCorners* page,
                                EdgeFitRecord* main);
// 1 when the image is smaller than one inch plus the (unscaled) offsets
// either way.
int32_t CSkwDet_SideTooSmall(EngineImage image, const PageDetectSettings& settings);
// 0 when a two-sided sheet's trust settings leave this side undetected.
int32_t CSkwDet_DetectThisSide(const PageDetectSettings& settings, int32_t front,
                               int32_t twoSided);
