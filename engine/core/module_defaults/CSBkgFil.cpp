// Stand-in for scanner-background filling until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CSBkgFil)

EngineStatus CSBkgFil_LoadSettings(int32_t, SBkgFilSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CSBkgFil_FillScannerBkg(const SBkgFilSettings*, EngineImage, EngineImage*) {
    return ENGINE_OK;
}
