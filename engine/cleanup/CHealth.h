// CHealth.h: scanner health analysis: its records and entry points as the frame and its
// wrapper (engine/core/modules/CHealthWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct HealthSettings { int32_t words[8]; };

EngineStatus CHealth_Enable(int32_t store, int32_t* enabled);

EngineStatus CHealth_LoadSettings(int32_t store, HealthSettings* settings);

void CHealth_InitResults(HealthResults* results);

EngineStatus CHealth_AnalyzeTarget(int32_t mode, const HealthSettings* s1, EngineImage image1,
                                   HealthResults* r1, const HealthSettings* s2,
                                   EngineImage image2, HealthResults* r2);

EngineStatus CHealth_SaveResults(int32_t store, const HealthResults* results);

EngineStatus CHealth_LoadResults(int32_t store, HealthResults* results);
