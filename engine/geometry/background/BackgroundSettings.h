// BackgroundSettings.h: what the two scanner-background modules read alike:
// bytes with a default and the tone table "Gamma.lut".
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/frame/AttributeStore.h"

namespace background {

inline EngineStatus ReadByte(int32_t store, const char* key, uint8_t fallback, uint8_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetByte(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

// "Gamma.lut" into table when it holds exactly 256 bytes (*has 1); any other
// size is no table.
inline EngineStatus ReadGamma(int32_t store, uint8_t table[256], int32_t* has) {
    *has = 0;
    uint8_t lut[257];
    int32_t size = int32_t(sizeof lut);
    EngineStatus rc = Attr_GetBuffer(store, "Gamma.lut", ATTR_PROPERTY, lut, &size);
    if (rc < 0) return rc;
    if (rc == ENGINE_OK && size == 256) {
        std::memcpy(table, lut, 256);
        *has = 1;
    }
    return ENGINE_OK;
}

}  // namespace background
