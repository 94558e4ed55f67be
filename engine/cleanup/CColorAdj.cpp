// CColorAdj.cpp: colour adjustment: the toolkit's tone curve from the
// neutral slider position to the chosen one, on the whole gray or colour page.
#include "engine/cleanup/CColorAdj.h"

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Pixel.h"

namespace {
constexpr int32_t kDefaultNeutral = 36;   // slider position that leaves the page as it is
constexpr int32_t kDefaultPosition = 45;
}  // namespace

EngineStatus CColorAdj_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CColorAdj.Enable", 0, enabled);
}

EngineStatus CColorAdj_LoadSettings(int32_t store, int32_t* neutral, int32_t* position) {
    if (neutral == nullptr || position == nullptr) return ENGINE_BAD_ARGUMENT;
    *neutral = kDefaultNeutral;
    *position = kDefaultPosition;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    rc = module_store::ReadInt(data, "CColorAdj.Slider_Pos_Neutral.Int", kDefaultNeutral, neutral);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CColorAdj.Slider_Pos.Int", kDefaultPosition, position);
}

void CColorAdj_AdjustImage(EngineImage* image, int32_t neutral, int32_t position) {
    if (image == nullptr || image->rows == nullptr || image->bits < 8 || neutral == position) return;
    Tone_ColorAdjust(position, neutral, image, nullptr);
}
