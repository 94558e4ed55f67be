// CDumpImg.h: the debug image dump: its records and entry points as the frame and its
// wrapper (engine/core/modules/CDumpImgWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct DumpImgSettings {
    int32_t dump;
    int32_t bytesPerPixel;
    int32_t current;
};

EngineStatus CDumpImg_Enable(int32_t store, int32_t* enabled);

EngineStatus CDumpImg_LoadSettings(int32_t store, int32_t bytesPerPixel, int32_t current,
                                   DumpImgSettings* settings);

EngineStatus CDumpImg_DumpImage(int32_t mode, int32_t front, const DumpImgSettings* s1,
                                EngineImage image1, const DumpImgSettings* s2,
                                EngineImage image2);

EngineStatus CDumpImg_SaveResults(int32_t store, const DumpImgSettings* settings);
