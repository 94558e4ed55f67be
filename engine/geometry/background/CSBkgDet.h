// CSBkgDet.h: scanner-background detection (the fill mask): its records and entry points
// as the frame and its wrapper (engine/core/modules/CSBkgDetWrapper.cpp) use them. The
// module adds fields of its own after the listed ones; entries answer 0 or a negative
// module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct SBkgDetSettings {
    int32_t protectPictures;
    int32_t doContour;           // "CSBkgDet.Do_Contour.Bool"
    int32_t backgroundDifference;
    int32_t fillDistance;
    double pictureRejectCoefficient;
};

EngineStatus CSBkgDet_LoadSettings(int32_t store, SBkgDetSettings* settings);

EngineStatus CSBkgDet_DetectScannerBkg(int32_t mode, const SBkgDetSettings* s1,
                                       const PageDetectResults* r1, EngineImage image1,
                                       EngineImage* mask1, const SBkgDetSettings* s2,
                                       const PageDetectResults* r2, EngineImage image2,
                                       EngineImage* mask2);
