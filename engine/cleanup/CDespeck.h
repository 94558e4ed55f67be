// CDespeck.h: despeckling: its records and entry points as the frame and its wrapper
// (engine/core/modules/CDespeckWrapper.cpp) use them. The module adds fields of its own
// after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus CDespeck_Enable(int32_t store, int32_t* enabled);

EngineStatus CDespeck_LoadSettings(int32_t store, int32_t* size);

EngineStatus CDespeck_DespeckleImage(int32_t size, EngineImage pictureMask, EngineImage* image);
