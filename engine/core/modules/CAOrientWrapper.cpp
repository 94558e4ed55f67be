// CAOrientWrapper.cpp: the wrapper of automatic orientation, both sides in one
// call with the current side first, on the bitonal alternative image where there
// is one.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// The image orientation works on: the bitonal alternative when there is one.
EngineStatus OrientImage(GxnSide* side, EngineImage* image) {
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, "CBinarize.Alt_Image.Image", image, &found));
    if (!found) *image = side->image;
    return ENGINE_OK;
}

struct OrientSide {
    OrientSettings settings;
    PageDetectResults page;
    EngineImage image;
    OrientResult result;
};

EngineStatus PrepareOrient(GxnSide* side, OrientSide* o) {
    WRAP_ENTRY(OrientImage(side, &o->image));
    WRAP_STORE(CAOrient_LoadSettings(side->dataStore, &o->settings, ""));
    WRAP_STORE(CSkwDet_LoadResults(side->dataStore, &o->page, o->image));
    return ENGINE_OK;
}

EngineStatus OrientOne(void*, GxnSide* side) {
    OrientSide o{};
    WRAP_ENTRY(PrepareOrient(side, &o));
    WRAP_ENTRY(CAOrient_DetectOrientation(MODULE_ONE_SIDE, &o.settings, o.page.page, o.image, &o.result, &o.settings,
                                          o.page.page, o.image, nullptr));
    WRAP_STORE(CAOrient_SaveResults(ATTR_STORE_PAGE, o.result.orientation, o.result.confidence, side->front));
    return ENGINE_OK;
}

EngineStatus OrientBoth(void*, GxnSide* self, GxnSide* other) {
    OrientSide a{}, b{};
    WRAP_ENTRY(PrepareOrient(self, &a));
    WRAP_ENTRY(PrepareOrient(other, &b));
    WRAP_ENTRY(CAOrient_DetectOrientation(MODULE_BOTH_SIDES, &a.settings, a.page.page, a.image, &a.result, &b.settings,
                                          b.page.page, b.image, &b.result));
    WRAP_STORE(CAOrient_SaveResults(ATTR_STORE_PAGE, a.result.orientation, a.result.confidence, self->front));
    WRAP_STORE(CAOrient_SaveResults(ATTR_STORE_PAGE, b.result.orientation, b.result.confidence, other->front));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CAOrient_ProcessProc(int32_t store) {
    // This side first, whichever side is current.
    static const GxnTwoSideModule m = {"CAOrient.gxn", "CAOrient.Processing_Done.Bool",
                                       GXN_PlainEnable<CAOrient_Enable>, OrientBoth, OrientOne, 1, 0};
    return GXN_RunBothSides(store, m, nullptr);
}
