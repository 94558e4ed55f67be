// CRotate.h: quarter-turn rotation: its records and entry points as the frame and its
// wrapper (engine/core/modules/CRotateWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus CRotate_Enable(int32_t store, int32_t* enabled);

EngineStatus CRotate_LoadSettings(int32_t store, int32_t* quarterTurns);

EngineStatus CRotate_RotateImage(int32_t quarterTurns, EngineImage image, EngineImage* out);
