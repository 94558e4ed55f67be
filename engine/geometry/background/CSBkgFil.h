// CSBkgFil.h: scanner-background fill: its records and entry points as the frame and its
// wrapper (engine/core/modules/CSBkgFilWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct SBkgFilSettings {
    int32_t fillType;
    ColorBGR fillColor;
    ColorBGR pageColor;
};

EngineStatus CSBkgFil_Enable(int32_t store, int32_t* enabled);

EngineStatus CSBkgFil_LoadSettings(int32_t store, SBkgFilSettings* settings);

EngineStatus CSBkgFil_FillScannerBkg(const SBkgFilSettings* settings, EngineImage mask,
                                     EngineImage* image);
