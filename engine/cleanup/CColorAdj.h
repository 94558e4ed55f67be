// CColorAdj.h: colour adjustment: its records and entry points as the frame and its
// wrapper (engine/core/modules/CColorAdjWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus CColorAdj_Enable(int32_t store, int32_t* enabled);

EngineStatus CColorAdj_LoadSettings(int32_t store, int32_t* neutral, int32_t* position);

void CColorAdj_AdjustImage(EngineImage* image, int32_t neutral, int32_t position);
