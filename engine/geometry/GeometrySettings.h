// GeometrySettings.h: the store readers the geometry modules share beyond
// module_store: bytes with a default, and the tone table "Gamma.lut".
#pragma once

#include <cstdint>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/ModuleStore.h"

namespace geometry_settings {

constexpr int32_t GAMMA_TABLE_SIZE = 256;

// The key's byte, or the default when it is absent; 0 or the store's
// negative code.
inline EngineStatus ReadByte(int32_t store, const char* key, uint8_t fallback, uint8_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetByte(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

// "Gamma.lut" into table when it holds exactly 256 bytes (*has 1); any other
// size is no table. 0 or the store's negative code.
inline EngineStatus ReadGamma(int32_t store, uint8_t table[GAMMA_TABLE_SIZE], int32_t* has) {
    EngineStatus rc = module_store::ReadExactBuffer(store, "Gamma.lut", table, GAMMA_TABLE_SIZE);
    *has = rc == ENGINE_OK;
    return rc < 0 ? rc : ENGINE_OK;
}

}  // namespace geometry_settings
