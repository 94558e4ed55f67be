// Stand-in for punch-hole filling until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CHoleFil)

EngineStatus CHoleFil_LoadSettings(int32_t, HoleFilSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CHoleFil_FillHoles(const HoleFilSettings*, Tetragon, const HolesInfo*, EngineImage*) {
    return ENGINE_OK;
}
