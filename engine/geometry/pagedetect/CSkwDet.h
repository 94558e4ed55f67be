// CSkwDet.h: page detection (corners, skew, page colour, scanner background): its
// records and entry points as the frame and its wrapper
// (engine/core/modules/CSkwDetWrapper.cpp) use them. The module adds fields of its own
// after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct OrientSettings;
struct SBkgDetSettings;

struct SkwDetSettings {
    ProgressCallback progressFunc;
    void* progressData;
    int32_t progressCount;       // "CSkwDet.ProgressCount.Int"
    int32_t progressMaxCount;    // "CSkwDet.ProgressMaxCount.Int"
    int32_t doScaleToDpi;        // "CSkewDetect.do_scale_to_dpi.Bool" (0)
    int32_t scaledCgImageDpi;    // "CSkewDetect.scaled_cg_image_dpi.Int" (300)
    int32_t scaledBwImageDpi;    // "CSkewDetect.scaled_bw_image_dpi.Int" (300)
    int32_t targetDpi;           // set by the wrapper (0)
    int32_t useOrgDpiForBarcodes;// "CSkewDetect.use_org_dpi_for_barcodes.Bool" (1)
    int32_t scaleImageDown;      // "CSkewDetect.scale_image_down.Bool" (0)
    int32_t scaleDownFactor;     // "CSkewDetect.scale_down_factor.Int" (2)
    double rectangularizationAngleThr;   // "CSkewDetect.rectangularization_angle_thr.double" (0.25)
};

EngineStatus CSkwDet_Enable(int32_t store, int32_t* enabled);

EngineStatus CSkwDet_LoadSettings(int32_t store, int32_t bits, int32_t front,
                                  SkwDetSettings* settings, int32_t* progressCounter);

EngineStatus CSkwDet_LoadResults(int32_t store, PageDetectResults* results, EngineImage image);

// mode MODULE_ONE_SIDE: one side (second-side arguments null); MODULE_BOTH_SIDES:
// both sides, front first.
EngineStatus CSkwDet_DetectPage(int32_t mode, const OrientSettings* orient,
                                SkwDetSettings* s1, EngineImage* image1, PageDetectResults* r1,
                                SkwDetSettings* s2, EngineImage* image2, PageDetectResults* r2);

// 0 only when the scanner background is dark and uniform and the colour lies
// outside its widened range, else 1.
int32_t CSkwDet_MatchScannerBkg(const SBkgDetSettings* settings, ColorBGR colour,
                                const PageDetectResults* results);

EngineStatus CSkwDet_SavePageDetectResults(int32_t store, const PageDetectResults* results,
                                           int32_t xDpi, int32_t yDpi);
