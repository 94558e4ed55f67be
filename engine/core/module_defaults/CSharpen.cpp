// Stand-in for sharpening until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CSharpen)

EngineStatus CSharpen_LoadSettings(int32_t store, int32_t* slider) {
    return ReadInt(store, "CSharpen.Slider_Pos.Int", 1, slider);
}

EngineStatus CSharpen_SharpenImage(EngineImage* image, int32_t) {
    return image->bits == 1 ? ENGINE_BAD_ARGUMENT : ENGINE_OK;
}
