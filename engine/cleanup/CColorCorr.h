// CColorCorr.h: colour correction: its records and entry points as the frame and its
// wrapper (engine/core/modules/CColorCorrWrapper.cpp) use them. The module adds fields
// of its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct ColorCorrSettings { int32_t words[4]; };

EngineStatus CColorCorr_Enable(int32_t store, int32_t* enabled);

EngineStatus CColorCorr_LoadSettings(int32_t store, ColorCorrSettings* settings);

EngineStatus CColorCorr_CorrectColors(EngineImage* image, const ColorCorrSettings* settings);
