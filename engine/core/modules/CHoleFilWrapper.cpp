// CHoleFilWrapper.cpp: the wrapper of punch-hole fill: one side, in place, from
// the side's saved holes and page.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Fills the detected holes in the stored page through a view, using the page and hole results kept
// in the side's settings store, so both detections belong before it and no image is put back.
EngineStatus HoleFilRun(void*, GxnSide* side) {
    HoleFilSettings s{};
    WRAP_STORE(CHoleFil_LoadSettings(side->dataStore, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    PageDetectResults page{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    HolesInfo holes{};
    WRAP_STORE(CHoleDet_LoadResults(side->settingsStore, &holes));
    // This test comes after the loads, so a failing load is still reported for a side without a
    // page.
    if (!found) return ENGINE_OK;
    WRAP_ENTRY(CHoleFil_FillHoles(&s, page.page, &holes, &view));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CHoleFil_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CHoleFil.gxn", GXN_PlainEnable<CHoleFil_Enable>, HoleFilRun};
    return GXN_RunOneSide(store, m, nullptr);
}
