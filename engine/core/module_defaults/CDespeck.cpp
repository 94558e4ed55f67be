// Stand-in for despeckling until its own source lands: never enabled; the
// size is the larger of the two speckle dimensions (each default 1).
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CDespeck)

EngineStatus CDespeck_LoadSettings(int32_t store, int32_t* size) {
    int32_t w = 1, h = 1;
    EngineStatus rc = ReadInt(store, "Despeckle.speckle_width", 1, &w);
    if (rc < 0) return rc;
    if ((rc = ReadInt(store, "Despeckle.speckle_height", 1, &h)) < 0) return rc;
    *size = w > h ? w : h;
    return ENGINE_OK;
}

EngineStatus CDespeck_DespeckleImage(int32_t, EngineImage, EngineImage*) { return ENGINE_OK; }
