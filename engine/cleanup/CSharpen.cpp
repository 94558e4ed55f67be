// CSharpen.cpp: sharpening of gray and colour pages: the toolkit's 3 x 3
// sharpening filter at the strength of the slider (1, 2 or 4), in place.
#include "engine/cleanup/CSharpen.h"

#include "engine/core/frame/AttributeStore.h"
#include "engine/core/frame/EngineImage.h"
#include "engine/core/modules/ModuleStore.h"
#include "engine/core/toolkit/Color.h"

namespace {
constexpr int32_t kDefaultStrength = 1;
}  // namespace

EngineStatus CSharpen_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CSharpen.Enable", 0, enabled);
}

EngineStatus CSharpen_LoadSettings(int32_t store, int32_t* slider) {
    if (slider == nullptr) return ENGINE_BAD_ARGUMENT;
    *slider = kDefaultStrength;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CSharpen.Slider_Pos.Int", kDefaultStrength, slider);
}

EngineStatus CSharpen_SharpenImage(EngineImage* image, int32_t slider) {
    if (image == nullptr || !Image_IsValid(*image) || image->bits < 2) return ENGINE_BAD_ARGUMENT;
    // The filter reads the neighbours of the original pixels: it works from a copy.
    ImageOwner copy;
    EngineStatus rc = Image_Duplicate(*image, copy.get());
    if (rc < 0) return rc;
    return Filter_Sharpen3x3(*copy, image, slider);
}
