// CSkwCorr.h: deskew and crop correction: its records and entry points as the frame and
// its wrapper (engine/core/modules/CSkwCorrWrapper.cpp) use them; entries answer 0 or a
// negative module code. The resampling itself is in RotateResample.h.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Resampling methods by angle; the rotation tells only bicubic from the rest.
enum SkwCorrMethod : int32_t {
    SKWCORR_PASS_THROUGH = 0,
    SKWCORR_NEAREST = 1,
    SKWCORR_BILINEAR = 2,
    SKWCORR_BICUBIC = 3,
};

// Deskew types of the page-detection results.
enum SkwCorrDeskewType : int32_t {
    SKWCORR_CROP_ONLY = 0,   // and any value other than 1 and 2
    SKWCORR_SHEAR = 1,
    SKWCORR_RESAMPLE = 2,
};

// Target resolutions outside this range are taken as its nearest end.
constexpr int32_t SKWCORR_MIN_TARGET_DPI = 50;
constexpr int32_t SKWCORR_MAX_TARGET_DPI = 1200;

// Filled by CSkwCorr_LoadSettings; the wrapper sets autoCrop and replaces a
// targetDpi of 0 or less by the image's x resolution.
struct SkwCorrSettings {
    int32_t resampleMethod;          // SkwCorrMethod, chosen by the angle
    int32_t fastRotation;            // "CSkwCor.Do_Fast_Rotation.Bool": colour outer planes at half size
    int32_t targetDpi;               // 0 or less: the image's xDpi
    ColorBGR fillColor;              // the configured fill colour, blue, green, red
    int32_t hasGamma;                // 1: gammaTable holds "Gamma.lut"
    uint8_t gammaTable[256];         // tone table of the output pixels
    int32_t scannerBkgFillEnabled;   // "CSBkgFil.Enable"
    int32_t autoCrop;                // "auto_crop" of the ui settings bag (set by the wrapper)
    int32_t fillWithScannerBkg;      // "CSkwCor.Fill_Color_Scanner_Bkg.Bool": fill from detection
};

EngineStatus CSkwCorr_Enable(int32_t store, int32_t* enabled);

// angle in degrees (the detected angle) picks the resampling method.
EngineStatus CSkwCorr_LoadSettings(int32_t store, double angle, SkwCorrSettings* settings);

// True when CSkwCorr_CorrectImage would give source itself, pixel for pixel:
// the page is upright and whole (crop-only or whole-pixel copy of the full
// image), at its own resolution, with no tone table on deep pixels and no
// fill outside the page. The caller then keeps source instead of a copy.
bool CSkwCorr_KeepsSource(const SkwCorrSettings* settings, const PageDetectResults* results,
                          EngineImage source);

// The upright, cropped page of source (1, 8 or 24 bits) by the side's
// page-detection results, at the target resolution, with the area outside
// the page painted when scanner-background fill asks for it. out must be
// empty; on failure it stays empty. 0; -1 no memory; -9 a bad image, a
// rotated size below 1 or beyond the rotation's fixed point, or a rescaled
// size too large; toolkit codes as they come.
EngineStatus CSkwCorr_CorrectImage(const SkwCorrSettings* settings,
                                   const PageDetectResults* results, EngineImage source,
                                   EngineImage* out);
