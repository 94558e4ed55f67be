// CDetectColorObjects.h: colour-object (picture) detection settings: its records and
// entry points as the frame and its wrapper (engine/core/modules/CBinarizeWrapper.cpp)
// use them. The module adds fields of its own after the listed ones; entries answer 0 or
// a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct ColorObjectSettings { int32_t words[8]; };

EngineStatus CDetectColorObjects_LoadSettings(int32_t store, ColorObjectSettings* settings);
