// DefaultsCommon.h: small store helpers of the module stand-ins.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/AttributeStore.h"
#include "engine/core/ModuleInterface.h"

namespace module_defaults {

// Reads an integer key with its default; a negative store result is returned.
inline EngineStatus ReadInt(int32_t store, const char* key, int32_t fallback, int32_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetInt(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

inline EngineStatus ReadDouble(int32_t store, const char* key, double fallback, double* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetDouble(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

// A module that is not built yet: never enabled.
inline EngineStatus Off(int32_t* enabled) {
    if (enabled != nullptr) *enabled = 0;
    return ENGINE_OK;
}

}  // namespace module_defaults

// Defines Module_Enable as "off".
#define MODULE_DEFAULT_OFF(Module)                                   \
    EngineStatus Module##_Enable(int32_t, int32_t* enabled) {        \
        return module_defaults::Off(enabled);                        \
    }
