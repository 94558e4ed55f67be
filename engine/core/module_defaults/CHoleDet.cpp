// Stand-in for punch-hole detection until its own source lands: never
// enabled, finds no holes. The settings and the stored hole list are real
// (engine/geometry/holes/HoleRecords.cpp).
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CHoleDet)

EngineStatus CHoleDet_FindHoles(int32_t, const HoleDetSettings*, Tetragon, EngineImage*,
                                HolesInfo* h1, const HoleDetSettings*, Tetragon, EngineImage*,
                                HolesInfo* h2) {
    if (h1 != nullptr) std::memset(h1, 0, sizeof *h1);
    if (h2 != nullptr) std::memset(h2, 0, sizeof *h2);
    return ENGINE_OK;
}
