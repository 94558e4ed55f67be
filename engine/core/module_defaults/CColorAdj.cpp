// Stand-in for the colour adjustment until its own source lands: never
// enabled; neutral 36 and position 45 as the module's defaults.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CColorAdj)

EngineStatus CColorAdj_LoadSettings(int32_t store, int32_t* neutral, int32_t* position) {
    EngineStatus rc = ReadInt(store, "CColorAdj.Slider_Pos_Neutral.Int", 36, neutral);
    if (rc < 0) return rc;
    return ReadInt(store, "CColorAdj.Slider_Pos.Int", 45, position);
}

void CColorAdj_AdjustImage(EngineImage*, int32_t, int32_t) {}
