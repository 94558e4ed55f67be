// Stand-in for the border crop until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CBrdCrop)

EngineStatus CBrdCrop_LoadSettings(int32_t, BrdCropSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CBrdCrop_CropImage(const BrdCropSettings*, EngineImage, EngineImage*, int32_t* left,
                                int32_t* top) {
    *left = 0;
    *top = 0;
    return ENGINE_OK;
}
