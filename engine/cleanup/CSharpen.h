// CSharpen.h: sharpening: its records and entry points as the frame and its wrapper
// (engine/core/modules/CSharpenWrapper.cpp) use them. The module adds fields of its own
// after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus CSharpen_Enable(int32_t store, int32_t* enabled);

EngineStatus CSharpen_LoadSettings(int32_t store, int32_t* slider);

// -9 for a 1-bit image.
EngineStatus CSharpen_SharpenImage(EngineImage* image, int32_t slider);
