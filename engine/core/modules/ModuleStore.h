// ModuleStore.h: the store-key helpers of the page modules, their wrappers
// and their stand-ins.
//
//   Readers   module_store::ReadInt, module_store::ReadDouble, module_store::OutputFormat
//   Writers   module_store::SetInt, module_store::SetDouble
//
// A reader gives the key's value, or the default when the key is absent from
// the store and its fallbacks; it answers 0, or the store's negative code
// (a bad store index), with the default in *out then. Every value lives under
// the property "Attribute.Value".
#pragma once

#include <cstdint>

#include "engine/core/frame/AttributeStore.h"

namespace module_store {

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
