// CColrDet.h: colour detection: its records and entry points as the frame and its
// wrapper (engine/core/modules/CColrDetWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct ColrDetSettings { int32_t words[8]; };

struct ColrDetResult {
    int32_t decision;            // 0, 1, 2; anything else is stored as 3
    int32_t words[7];
};

EngineStatus CColrDet_Enable(int32_t store, int32_t* enabled);

EngineStatus CColrDet_LoadSettings(int32_t store, ColrDetSettings* settings, int32_t flag);

EngineStatus CColrDet_DetectColor(EngineImage image, const PageDetectResults* results,
                                  const ColrDetSettings* settings, ColrDetResult* result);

EngineStatus CColrDet_SaveResults(int32_t store, const ColrDetResult* result);
