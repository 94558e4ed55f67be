// CHoleFil.h: punch-hole fill: its records and entry points as the frame and its wrapper
// (engine/core/modules/CHoleFilWrapper.cpp) use them. The module adds fields of its own
// after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct HoleFilSettings { int32_t words[8]; };

EngineStatus CHoleFil_Enable(int32_t store, int32_t* enabled);

EngineStatus CHoleFil_LoadSettings(int32_t store, HoleFilSettings* settings);

EngineStatus CHoleFil_FillHoles(const HoleFilSettings* settings, Tetragon page,
                                const HolesInfo* holes, EngineImage* image);
