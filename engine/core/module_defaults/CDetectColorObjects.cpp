// Stand-in for colour-object (picture) detection until its own source lands:
// settings all zero (no picture detection).
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

MODULE_STAND_IN(CDetectColorObjects)

EngineStatus CDetectColorObjects_LoadSettings(int32_t, ColorObjectSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}
