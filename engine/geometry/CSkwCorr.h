// CSkwCorr.h: deskew and crop correction: its records and entry points as the frame and
// its wrapper (engine/core/modules/CSkwCorrWrapper.cpp) use them. The module adds fields
// of its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct SkwCorrSettings {
    int32_t resampleMethod;
    int32_t fastRotation;
    int32_t targetDpi;           // 0 or less: the image's xDpi
    ColorBGR fillColor;          // blue, green, red
};

EngineStatus CSkwCorr_Enable(int32_t store, int32_t* enabled);

EngineStatus CSkwCorr_LoadSettings(int32_t store, double angle, SkwCorrSettings* settings);

EngineStatus CSkwCorr_CorrectImage(const SkwCorrSettings* settings,
                                   const PageDetectResults* results, EngineImage source,
                                   EngineImage* out);
