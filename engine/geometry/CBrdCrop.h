// CBrdCrop.h: border crop: its records and entry points as the frame and its wrapper
// (engine/core/modules/CBrdCropWrapper.cpp) use them; entries answer 0 or a negative
// module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Filled by CBrdCrop_LoadSettings (cleared first).
struct BrdCropSettings {
    int32_t edgeCrop;     // 1: an edge cleanup is due and cropDist > 0
    int32_t prorate;      // "CBrdCrop.Crop_Dist_Prorate_for_DPI.BOOL": cropDist in 1/200 inch
    int32_t cropDist;     // "CBrdCrop.Crop_Dist.Int": border width, pixels or 1/200 inch
    int32_t manualClip;   // "ZMT.ManualClip.Enable" of the ui settings bag
    int32_t clipLeft;     // the manual clip rectangle, right and bottom exclusive
    int32_t clipRight;
    int32_t clipTop;
    int32_t clipBottom;
};

// enabled: a manual clip is on or an edge cleanup is due.
EngineStatus CBrdCrop_Enable(int32_t store, int32_t* enabled);

// due 1 when the side (its data store) asked for deskew, crop and edge cleanup
// that the scanner has not done, the ui store's "auto_deskew_edges" is on, and
// the page is not an 8-bit page of a scanner in use without colour control.
EngineStatus CBrdCrop_CheckEdgeCleanup(int32_t dataStore, int32_t uiStore, int32_t* due);

// 0, 2 when a manual-clip key is missing (that bound and the later ones stay
// 0), or the first negative store result.
EngineStatus CBrdCrop_LoadSettings(int32_t store, BrdCropSettings* settings);

// 1 when the image is more than an inch plus both borders in each direction.
int32_t CBrdCrop_CropFits(const BrdCropSettings* settings, EngineImage image);

// The border or clip rectangle cut out of image into out (an empty record),
// with its origin in the image. Nothing to crop: 0, no result, origins 0.
// -3 resolution below 1, -4 size below 1, -5 stride too small, -9 a
// rectangle outside the image's inner area, -1 no memory.
EngineStatus CBrdCrop_CropImage(const BrdCropSettings* settings, EngineImage image,
                                EngineImage* out, int32_t* left, int32_t* top);
