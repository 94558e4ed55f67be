// ModuleStore.h: the store-key helpers of the page modules and their
// wrappers.
//
//   Readers   module_store::ReadInt, module_store::ReadDouble, module_store::OutputFormat,
//             module_store::ReadExactBuffer
//   Writers   module_store::SetInt, module_store::SetDouble
//
// A reader gives the key's value, or the default when the key is absent from
// the store and its fallbacks; it answers 0, or the store's negative code
// (a bad store index), with the default in *out then. A value read is held
// within its key's range (SettingKeys.h): one outside is moved to the nearer
// end, and a double that is no number or infinite is refused (the default in
// *out). Every value lives under the property "Attribute.Value".
#pragma once

#include <cstdint>

#include <cstddef>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/SettingKeys.h"

namespace module_store {

inline EngineStatus ReadInt(int32_t store, const char* key, int32_t fallback, int32_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetInt(store, key, ATTR_PROPERTY, out);
    if (rc < 0) {
        *out = fallback;
        return rc;
    }
    return SettingKeys_HoldInt(key, fallback, rc == ENGINE_OK, out);
}

inline EngineStatus ReadDouble(int32_t store, const char* key, double fallback, double* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetDouble(store, key, ATTR_PROPERTY, out);
    if (rc < 0) {
        *out = fallback;
        return rc;
    }
    return SettingKeys_HoldDouble(key, fallback, rc == ENGINE_OK, out);
}

// One key of a settings table: read into field, or fallback when absent.
struct IntKey {
    const char* key;
    int32_t fallback;
    int32_t* field;
};

struct DoubleKey {
    const char* key;
    double fallback;
    double* field;
};

// Reads every key of a table in order; the first failing read is returned.
template <size_t N>
inline EngineStatus ReadInts(int32_t store, const IntKey (&keys)[N]) {
    for (const IntKey& k : keys) {
        EngineStatus rc = ReadInt(store, k.key, k.fallback, k.field);
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}

template <size_t N>
inline EngineStatus ReadDoubles(int32_t store, const DoubleKey (&keys)[N]) {
    for (const DoubleKey& k : keys) {
        EngineStatus rc = ReadDouble(store, k.key, k.fallback, k.field);
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}

// A buffer key read only when it holds exactly size bytes ("Gamma.lut": 256;
// results: the counted records): 0 copied into data; 2 absent or of another
// size (data untouched; a settings file may have stored any size under any
// key); the store's negative code.
inline EngineStatus ReadExactBuffer(int32_t store, const char* key, void* data, int32_t size) {
    int32_t stored = 0;
    EngineStatus rc = Attr_GetBufferSize(store, key, ATTR_PROPERTY, &stored);
    if (rc < 0) return rc;
    if (rc != ENGINE_OK || stored != size || size <= 0) return ENGINE_ABSENT;
    int32_t copied = size;
    rc = Attr_GetBuffer(store, key, ATTR_PROPERTY, data, &copied);
    if (rc < 0) return rc;
    return rc == ENGINE_OK && copied == size ? ENGINE_OK : ENGINE_ABSENT;
}

inline EngineStatus SetInt(int32_t store, const char* key, int32_t value) {
    return Attr_SetInt(store, key, ATTR_PROPERTY, value);
}

inline EngineStatus SetDouble(int32_t store, const char* key, double value) {
    return Attr_SetDouble(store, key, ATTR_PROPERTY, value);
}

// "output_image_color_format": the output type the page asks for (bitonal
// by default).
inline EngineStatus OutputFormat(int32_t store, int32_t* format) {
    return ReadInt(store, "output_image_color_format", ENGINE_FORMAT_BITONAL, format);
}

}  // namespace module_store
