// CHoleDetWrapper.cpp: the wrapper of punch-hole detection: both sides in one
// detector call, each side's holes saved into its settings store.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Finds punch holes with the help of what page detection has stored. PrepareHoles fills a HoleSide
// with the hole settings and the page results, the detector reads these and writes the holes
// member, and the holes go to the side's settings store. The one-side and two-side runs differ in
// how many of these bundles they prepare before the one detector call.
struct HoleSide {
    HoleDetSettings settings;
    PageDetectResults page;
    HolesInfo holes;
};

EngineStatus PrepareHoles(GxnSide* side, HoleSide* h) {
    WRAP_STORE(CHoleDet_LoadSettings(side->dataStore, &h->settings));
    // The page shape and scanner background that the detector takes are read here, so page
    // detection belongs before this step.
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &h->page, side->image));
    return ENGINE_OK;
}

EngineStatus HoleDetOne(void*, GxnSide* side) {
    HoleSide h{};
    WRAP_ENTRY(PrepareHoles(side, &h));
    WRAP_ENTRY(CHoleDet_FindHoles(MODULE_ONE_SIDE, &h.settings, h.page.page, h.page.scannerBkg, &side->image,
                                  &h.holes, nullptr, Tetragon{}, ScannerBkgInfo{}, nullptr, nullptr));
    WRAP_STORE(CHoleDet_SaveResults(side->settingsStore, &h.holes));
    return ENGINE_OK;
}

EngineStatus HoleDetBoth(void*, GxnSide* first, GxnSide* second) {
    HoleSide a{}, b{};
    WRAP_ENTRY(PrepareHoles(first, &a));
    // Both bundles must be ready before the detector starts, since one call takes them together.
    WRAP_ENTRY(PrepareHoles(second, &b));
    WRAP_ENTRY(CHoleDet_FindHoles(MODULE_BOTH_SIDES, &a.settings, a.page.page, a.page.scannerBkg, &first->image,
                                  &a.holes, &b.settings, b.page.page, b.page.scannerBkg, &second->image,
                                  &b.holes));
    WRAP_STORE(CHoleDet_SaveResults(first->settingsStore, &a.holes));
    WRAP_STORE(CHoleDet_SaveResults(second->settingsStore, &b.holes));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CHoleDet_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CHoleDet.gxn", "CHoleDet.Processing_Done.Bool",
                                       GXN_PlainEnable<CHoleDet_Enable>, HoleDetBoth, HoleDetOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}
