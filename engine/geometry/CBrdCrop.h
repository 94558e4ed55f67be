// CBrdCrop.h: border crop: its records and entry points as the frame and its wrapper
// (engine/core/modules/CBrdCropWrapper.cpp) use them. The module adds fields of its own
// after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct BrdCropSettings {
    int32_t cropDistance;
    int32_t proration;
    int32_t clip[4];             // manual clip rectangle
    int32_t reserved[2];
};

EngineStatus CBrdCrop_Enable(int32_t store, int32_t* enabled);

EngineStatus CBrdCrop_LoadSettings(int32_t store, BrdCropSettings* settings);

EngineStatus CBrdCrop_CropImage(const BrdCropSettings* settings, EngineImage image,
                                EngineImage* out, int32_t* left, int32_t* top);
