// CFindText.h: text-line finding: its records and entry points as the frame and its
// wrapper (engine/core/modules/CFindTextWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct TextLineSettings { int32_t slider; };

EngineStatus CFindText_Enable(int32_t store, int32_t* enabled);

EngineStatus CFindText_LoadSettings(int32_t store, int32_t* slider);

EngineStatus CFindText_FindTextLines(EngineImage image, int32_t slider, TextLineResults* results,
                                     EngineImage* lineImage);

void CFindText_InitResults(TextLineResults* results);

void CFindText_FreeResults(TextLineResults* results);

EngineStatus CFindText_SaveResults(int32_t store, const TextLineResults* results);

EngineStatus CFindText_LoadResults(int32_t store, TextLineResults* results);
