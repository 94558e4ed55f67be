// WrapperSupport.h: the small helpers the module wrappers share.
#pragma once

#include <cstdint>

#include "engine/core/AttributeStore.h"
#include "engine/core/EngineImage.h"
#include "engine/core/ModuleInterface.h"
#include "engine/core/ModuleRunner.h"

// A store or settings failure: returned mapped.
#define WRAP_STORE(expr)                                   \
    do {                                                   \
        EngineStatus rc_ = (expr);                         \
        if (rc_ < 0) return GXN_MapError(rc_);             \
    } while (0)
// A failure of a module's working entry or of the wrapper's own image work:
// returned as it is.
#define WRAP_ENTRY(expr)                                   \
    do {                                                   \
        EngineStatus rc_ = (expr);                         \
        if (rc_ < 0) return rc_;                           \
    } while (0)

namespace wrappers {

// An integer key with its default; a negative store result is returned.
inline EngineStatus ReadInt(int32_t store, const char* key, int32_t fallback, int32_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetInt(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

inline EngineStatus SetInt(int32_t store, const char* key, int32_t value) {
    return Attr_SetInt(store, key, ATTR_PROPERTY, value);
}

inline EngineStatus OutputFormat(int32_t store, int32_t* format) {
    return ReadInt(store, "output_image_color_format", 3, format);
}

// A view of a stored image; *found 0 when absent (no error).
inline EngineStatus GetView(int32_t store, const char* key, EngineImage* view, int32_t* found) {
    Image_Clear(view);
    EngineStatus rc = GXN_GetInputImage(store, key, view);
    if (rc < 0) return rc;
    if (found != nullptr) *found = rc == ENGINE_OK ? 1 : 0;
    return ENGINE_OK;
}

// An image owned by the wrapper, released on every way out.
struct LocalImage {
    EngineImage image;
    LocalImage() { Image_Clear(&image); }
    ~LocalImage() { Image_Free(&image); }
    LocalImage(const LocalImage&) = delete;
    LocalImage& operator=(const LocalImage&) = delete;
};

// The zeroed results block of the wrappers, released on every way out.
struct ResultsBlock {
    BarcodeResults* block = nullptr;
    bool Allocate() {
        block = static_cast<BarcodeResults*>(GXN_AllocResultsBlock());
        return block != nullptr;
    }
    ~ResultsBlock();
};

inline Tetragon PageOf(const PageDetectResults& r) { return r.page; }

}  // namespace wrappers
