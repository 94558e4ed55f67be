// CDumpImgWrapper.cpp: the wrapper of the debug image dump, both sides in one
// call with the current side first.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

EngineStatus DumpOne(void*, GxnSide* side) {
    int32_t current = 0;
    WRAP_STORE(Attr_SideDataStore(ATTR_STORE_PAGE, ATTR_SIDE_CURRENT, &current));
    DumpImgSettings s{};
    WRAP_STORE(CDumpImg_LoadSettings(side->dataStore, side->image.bits / 3,
                                     side->dataStore == current ? 1 : 0, &s));
    WRAP_ENTRY(CDumpImg_DumpImage(MODULE_ONE_SIDE, side->front, &s, side->image, nullptr, EngineImage{}));
    WRAP_STORE(CDumpImg_SaveResults(side->settingsStore, &s));
    return ENGINE_OK;
}

EngineStatus DumpBoth(void*, GxnSide* self, GxnSide* other) {
    DumpImgSettings a{}, b{};
    WRAP_STORE(CDumpImg_LoadSettings(self->dataStore, self->image.bits / 3, 1, &a));
    WRAP_STORE(CDumpImg_LoadSettings(other->dataStore, other->image.bits / 3, 0, &b));
    WRAP_ENTRY(CDumpImg_DumpImage(MODULE_BOTH_SIDES, self->front, &a, self->image, &b, other->image));
    WRAP_STORE(CDumpImg_SaveResults(self->settingsStore, &a));
    WRAP_STORE(CDumpImg_SaveResults(other->settingsStore, &b));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CDumpImg_ProcessProc(int32_t store) {
    // The current side's data goes first in a two-side dump; the first
    // module of the pipeline starts a new page block in the timing file.
    static const GxnTwoSideModule m = {"CDumpImg.gxn", "CDumpImg.Processing_Done.Bool",
                                       GXN_PlainEnable<CDumpImg_Enable>, DumpBoth, DumpOne, 1, 1};
    return GXN_RunBothSides(store, m, nullptr);
}
