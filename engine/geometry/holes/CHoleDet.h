// CHoleDet.h: punch-hole detection: its records and entry points as the frame and its
// wrapper (engine/core/modules/CHoleDetWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct HoleDetSettings { int32_t words[8]; };

EngineStatus CHoleDet_Enable(int32_t store, int32_t* enabled);

EngineStatus CHoleDet_LoadSettings(int32_t store, HoleDetSettings* settings);

EngineStatus CHoleDet_FindHoles(int32_t mode, const HoleDetSettings* s1, Tetragon page1,
                                EngineImage* image1, HolesInfo* holes1, const HoleDetSettings* s2,
                                Tetragon page2, EngineImage* image2, HolesInfo* holes2);

EngineStatus CHoleDet_SaveResults(int32_t store, const HolesInfo* holes);

EngineStatus CHoleDet_LoadResults(int32_t store, HolesInfo* holes);
