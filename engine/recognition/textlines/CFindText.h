// CFindText.h: text-line finding: its records and entry points as the frame and its
// wrapper (engine/core/modules/CFindTextWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct ComponentList;

struct TextLineSettings { int32_t slider; };

EngineStatus CFindText_Enable(int32_t store, int32_t* enabled);

EngineStatus CFindText_LoadSettings(int32_t store, int32_t* slider);

EngineStatus CFindText_FindTextLines(EngineImage image, int32_t slider, TextLineResults* results,
                                     EngineImage* lineImage);

void CFindText_InitResults(TextLineResults* results);

void CFindText_FreeResults(TextLineResults* results);

EngineStatus CFindText_SaveResults(int32_t store, const TextLineResults* results);

EngineStatus CFindText_LoadResults(int32_t store, TextLineResults* results);

// Groups the black components of the 1-bit page that are at least minSize
// pixels into text lines in the four quarter-turn directions; fills the mask
// (1-bit, the page's size, allocated by the caller) white and clears to black
// the runs of the components of the lines found. 0; -9 for a mask that is
// not 1-bit of the page's size; -1 when memory runs out.
EngineStatus CFindText_FindLinesFromComponents(EngineImage page, const ComponentList* components,
                                               int32_t minSize, EngineImage* mask);
