// CBleach.h: background bleach: its records and entry points as the frame and its
// wrapper (engine/core/modules/CBleachWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct BleachSettings { int32_t words[8]; };

EngineStatus CBleach_Enable(int32_t store, int32_t* enabled);

EngineStatus CBleach_LoadSettings(int32_t store, BleachSettings* settings, int32_t colour);

EngineStatus CBleach_BleachImage(const BleachSettings* settings, Tetragon page, EngineImage* image);
