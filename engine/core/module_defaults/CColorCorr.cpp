// Stand-in for the colour correction until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CColorCorr)

EngineStatus CColorCorr_LoadSettings(int32_t, ColorCorrSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CColorCorr_CorrectColors(EngineImage*, const ColorCorrSettings*) { return ENGINE_OK; }
