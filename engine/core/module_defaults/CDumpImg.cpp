// Stand-in for the debug image dump until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Reports the image dump as disabled but keeps its entry points callable: loading clears the
// settings and records two arguments, dumping touches neither image, and saving still marks the
// store as dumped.
MODULE_DEFAULT_OFF(CDumpImg)

EngineStatus CDumpImg_LoadSettings(int32_t, int32_t bytesPerPixel, int32_t current,
                                   DumpImgSettings* s) {
    std::memset(s, 0, sizeof *s);
    // Set after the clear, which would otherwise wipe both values.
    s->bytesPerPixel = bytesPerPixel;
    s->current = current;
    return ENGINE_OK;
}

EngineStatus CDumpImg_DumpImage(int32_t, int32_t, const DumpImgSettings*, EngineImage,
                                const DumpImgSettings*, EngineImage) {
    return ENGINE_OK;
}

EngineStatus CDumpImg_SaveResults(int32_t store, const DumpImgSettings*) {
    return Attr_SetInt(store, "CDumpImg.dumped_image", ATTR_PROPERTY, 1);
}
