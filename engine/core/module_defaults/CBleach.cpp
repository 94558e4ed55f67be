// Stand-in for the background bleach until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CBleach)

EngineStatus CBleach_LoadSettings(int32_t, BleachSettings* s, int32_t) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CBleach_BleachImage(const BleachSettings*, Tetragon, EngineImage*) { return ENGINE_OK; }
