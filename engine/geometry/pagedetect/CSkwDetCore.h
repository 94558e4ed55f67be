// CSkwDetCore.h: the page found on a gray or colour work image from its edge
// points, coarse to fine (CSkwDetCore.cpp), and the seam to the
// non-rectangular page model that a pass may run (CSkwDetCoreNonRect.cpp).
//
//   Page model     CSkwDet_FitPageToEdges
//   Its steps      CSkwDet_MarginNoiseExtremes, CSkwDet_AdaptToMarginNoise, CSkwDet_CoreBkgMode,
//                  CSkwDet_CoreMinStep, CSkwDet_FitBestClass,
//                  CSkwDet_RectAcceptable, CSkwDet_RectHoldsContent,
//                  CSkwDet_AddPreservedCorners
//   Non-rect pass  NonRectPass, CSkwDet_NonRectangularPass
//
// Entries answer 0 or a negative engine status.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// A defensive bound on the passes of the scan loop. The steps halve towards
// the least step and the scan flags clear there, so a loop ends after a few
// passes; the cap only guards against a change that breaks that.
constexpr int32_t PAGE_CORE_MAX_PASSES = 32;

// The outputs of the page model, all owned by the caller.
struct CorePageOutputs {
    double* rectDev90Error;    // the deformation angle of a non-rectangular page
    int32_t* rectDevAttempted;
    int32_t* rectDevDetected;
    PageCorners* crop;         // its page tetragon becomes the crop tetragon
    SideCurve* curves;         // four: left, right, top, bottom
    RectGeometry* rect;        // cleared; filled by the non-rectangular model
    SkewGeometry* geometry;
    PageCorners* page;         // found, the fitted rect and the page tetragon
    EdgeFitRecord* second;     // the points kept for the non-rectangular model:
                               // cleared or allocated; (re)allocated for the
                               // image when rectangularisation detection is on
    EdgeFitRecord* main;       // the scanners' points; allocated for the image
};

// Finds the page on an 8- or 24-bit work image. The four sides are scanned
// into edge points against per-side background models (bkg, or local models
// with the local background search) at a coarse step, a rotated rectangle is
// fitted to them (classes 11 to 19), and the steps are halved down to the
// least step until a rectangle of at least two inches each way that holds
// page content is found. Then the skew fields of out.geometry, the fitted
// rect and page tetragon of out.page, the point clean-up, the preserved
// corner points, the shadow removal and the side curves and crop record.
// bkgLevels are the background level bytes (blue, green, red).
// Returns 0 (also when no page is found: found 0, Angle 0, MaxIndex -1), -9
// for a missing output or an image that is not 8- or 24-bit, -1 when memory
// runs out, or the first negative status of a step (outputs then partly
// written).
EngineStatus CSkwDet_FitPageToEdges(EngineImage image, PageDetectSettings settings,
                                    const BkgCornerStats* bkg, const uint8_t bkgLevels[3],
                                    const CorePageOutputs& out);

// The largest median difference and the largest spread over the four margin
// strips (margin pixels wide) and the image's channels. Both 0 for an image
// that is not 8- or 24-bit.
void CSkwDet_MarginNoiseExtremes(EngineImage image, int32_t margin, int32_t* median, int32_t* spread);

// Margin noise adaptation of the settings copy from the largest median
// difference and the largest spread over the margin strips and channels:
// the double check is dropped below its variability threshold (double and
// choose checks on); with the variability proration on, the colour error
// thresholds follow the noise and are held within their proration range.
void CSkwDet_AdaptToMarginNoise(int32_t largestMedian, int32_t largestSpread, PageDetectSettings* settings);

// Background mode of the page model: 1 white (bright background), 0 dark.
int32_t CSkwDet_CoreBkgMode(const PageDetectSettings& settings, const uint8_t bkgLevels[3]);

// The least scan step for the mode's step and the image's perimeter: a
// quarter below the medium perimeter, a half below the large one, at least 1.
int32_t CSkwDet_CoreMinStep(int32_t step, int32_t width, int32_t height, const PageDetectSettings& settings);

// The rectangle fits of classes 11 to 19 (each fitting what the one before
// rejected): *best the fit of largest support among those whose score
// passes "CSkewDetect.page_rect_conf", *maxIndex its class (the lower class
// on a tie). best->total starts at -1. 1 when any class passed, else 0.
int32_t CSkwDet_FitBestClass(const PageDetectSettings& settings, EdgeFitRecord* rec, SideFit* best,
                             int32_t* maxIndex);

// 1 when the fit has all four sides, a slope of at most 1 in size and is at
// least two inches each way in its own frame, else 0.
int32_t CSkwDet_RectAcceptable(const SideFit& fit, int32_t xDpi, int32_t yDpi);

// Content test of a fitted rectangle: 19 x 19 samples inside it; a sample
// inside the image is page when a channel lies more than 8 outside the
// background's window low and high ranges. 1 when more than 55 % of the
// samples inside the image are page, else 0. *inside and *page (may be
// null) the counts.
int32_t CSkwDet_RectHoldsContent(EngineImage image, Tetragon rect, const BkgCornerStats* bkg, int32_t* inside,
                                 int32_t* page);

// Adds the page corners that lie in the image as extra corner points of rec,
// and for a corner outside the image the points where its two sides cross
// the image border it left (crossings outside the border's span skipped).
void CSkwDet_AddPreservedCorners(Tetragon page, int32_t width, int32_t height, EdgeFitRecord* rec);

// ---------------------------------------------------------------------------
// Non-rectangular pass
// ---------------------------------------------------------------------------

// What a pass of the scan loop hands to the non-rectangular page model.
struct NonRectPass {
    EngineImage image;
    const PageDetectSettings* settings;
    const CorePageOutputs* out;
    int32_t* scanLr;           // scan flags, may be set for a rescan
    int32_t* scanTb;
    int32_t minStep;
    double tubeFine;           // pixels
    int32_t* buffers[8];       // max(width, height) entries each
    SideCurve work[4];         // left, right, top, bottom: straight fits
    SideCurve saved[4];        // the curves used
    Tetragon corners;
    int32_t modelComplete;
};

enum NonRectOutcome : int32_t {
    NONRECT_RESCAN = 0,          // start the next pass
    NONRECT_FIT_RECTANGLE = 1,   // go on to the rectangle fit
};

// One pass of the non-rectangular page model: *outcome what the scan loop
// does next. Returns 0 or a negative status that ends the page model.
EngineStatus CSkwDet_NonRectangularPass(NonRectPass* pass, int32_t* outcome);
