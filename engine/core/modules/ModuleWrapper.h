// ModuleWrapper.h: what the module wrappers (engine/core/modules/C*Wrapper.cpp)
// share: the two ways a failure leaves a wrapper, views of stored images,
// owners of the wrapper's result records (its own images are ImageOwners),
// and the store-key helpers of ModuleStore.h.
#pragma once

#include <cstdint>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/ModuleRunner.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/base/ModuleStore.h"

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

using module_store::OutputFormat;
using module_store::ReadInt;
using module_store::SetInt;

// A view of a stored image; *found 0 when absent (no error).
inline EngineStatus GetView(int32_t store, const char* key, EngineImage* view, int32_t* found) {
    Image_Clear(view);
    EngineStatus rc = GXN_GetInputImage(store, key, view);
    if (rc < 0) return rc;
    if (found != nullptr) *found = rc == ENGINE_OK ? 1 : 0;
    return ENGINE_OK;
}

// The zeroed results block of the wrappers, released on every way out.
struct ResultsBlock {
    BarcodeResults* block = nullptr;
    bool Allocate() {
        block = static_cast<BarcodeResults*>(GXN_AllocResultsBlock());
        return block != nullptr;
    }
    ~ResultsBlock();
};

// The coordinate-bearing results of one side (Results_LoadAll), whose arrays
// are released on every way out.
struct SideResults {
    PageDetectResults page{};
    ColorObjectList objects{};
    HolesInfo holes{};
    TextLineResults lines{};
    SideResults() {
        CBinarize_ClearColorObjects(&objects);
        CFindText_InitResults(&lines);
    }
    ~SideResults() {
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
    }
    SideResults(const SideResults&) = delete;
    SideResults& operator=(const SideResults&) = delete;
};

// The gray value of a colour with the binarisation's weights; a zero weight
// sum (weights come from settings) keeps the colour.
inline ColorBGR GrayOf(const BinarizeSettings& b, ColorBGR c) {
    int32_t sum = b.weightBlue + b.weightGreen + b.weightRed;
    if (sum <= 0) return c;
    int32_t v = (b.weightBlue * c.blue + b.weightGreen * c.green + b.weightRed * c.red) / sum;
    auto g = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    return ColorBGR{g, g, g};
}

}  // namespace wrappers
