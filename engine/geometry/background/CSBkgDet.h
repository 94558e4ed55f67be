// CSBkgDet.h: scanner-background detection (the fill mask): its records and entry points
// as the frame and its wrapper (engine/core/modules/CSBkgDetWrapper.cpp) use them; entries
// answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Filled by CSBkgDet_LoadSettings.
struct SBkgDetSettings {
    int32_t protectPictures;             // "CSBkgDet.Protect_Pictures.Bool"
    int32_t doContour;                   // "CSBkgDet.Do_Contour.Bool" and "EdgeCleanup.enable"
    int32_t backgroundDifference;        // "CSBkgDet.Scanner_Bkg_Diff.Int": widening of the range
    int32_t fillDistance;                // "CSBkgDet.Scanner_Bkg_Fill_Dist.Int", 1/200 inch
    double pictureRejectCoefficient;     // "CSBkgDet.Scanner_Bkg_Picture_Reject_Coe.Int"
    int32_t hasGamma;                    // 1: gammaTable holds "Gamma.lut"
    uint8_t gammaTable[256];             // tone table of the background statistics
};

EngineStatus CSBkgDet_LoadSettings(int32_t store, SBkgDetSettings* settings);

// The colour range of the scanner background on a page of the given depth
// (lower and upper bytes in pixel order): 1 when a mask is to be built, 0 for
// a 1-bit page or a light background (no mask).
int32_t CSBkgDet_BackgroundRange(const SBkgDetSettings* settings, const ScannerBkgInfo* background,
                                 int32_t pageBits, uint8_t lower[3], uint8_t upper[3]);

// The 1-bit mask (set: scanner background) of side 1 and, with mode
// MODULE_BOTH_SIDES, of side 2; a mask record stays empty when no mask is
// built. 0 or the mask builder's negative code.
EngineStatus CSBkgDet_DetectScannerBkg(int32_t mode, const SBkgDetSettings* s1,
                                       const PageDetectResults* r1, EngineImage image1,
                                       EngineImage* mask1, const SBkgDetSettings* s2,
                                       const PageDetectResults* r2, EngineImage image2,
                                       EngineImage* mask2);
