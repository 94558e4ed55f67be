// CBlkPage.h: blank-page detection: its records and entry points as the frame and its
// wrapper (engine/core/modules/CBlkPageWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct BlkPageSettings { int32_t scannerBkgDetect; int32_t words[8]; };

EngineStatus CBlkPage_Enable(int32_t store, int32_t* enabled);

EngineStatus CBlkPage_LoadSettings(int32_t store, int32_t scannerBkgBlack,
                                   BlkPageSettings* settings);

EngineStatus CBlkPage_DetectBlankPage(int32_t mode, const BlkPageSettings* s1, Tetragon page1,
                                      EngineImage image1, const HolesInfo* holes1,
                                      int32_t* blank1, const BlkPageSettings* s2,
                                      Tetragon page2, EngineImage image2,
                                      const HolesInfo* holes2, int32_t* blank2);

EngineStatus CBlkPage_SaveResults(int32_t store, int32_t blank);
