// CBlkPageWrapper.cpp: the wrapper of blank-page detection, both sides in one
// call, each side's verdict saved into its settings store.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Decides for each side whether its page is blank and saves the verdict in that side's settings
// store. PrepareBlank fills a BlankSide with the page, settings and holes, BlankOne or BlankBoth
// passes one or two of them to the detector, and the runner chooses between the two. The detector
// writes its verdict into the blank field.
struct BlankSide {
    PageDetectResults page;
    BlkPageSettings settings;
    HolesInfo holes;
    int32_t blank;
};

EngineStatus PrepareBlank(GxnSide* side, BlankSide* b) {
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &b->page, side->image));
    // The page results have to be loaded first, because the black-background flag passed here
    // comes from them.
    WRAP_STORE(CBlkPage_LoadSettings(side->dataStore, b->page.scannerBkg.Scanner_Bkg_Is_Black,
                                     &b->settings));
    // Assigned after the settings are loaded, so the measured median is the value the detector
    // sees.
    b->settings.scannerMedian = b->page.scannerBkg.Median;
    WRAP_STORE(CHoleDet_LoadResults(side->settingsStore, &b->holes));
    return ENGINE_OK;
}

EngineStatus BlankOne(void*, GxnSide* side) {
    BlankSide b{};
    WRAP_ENTRY(PrepareBlank(side, &b));
    // In one-side mode the second side's arguments are only empty placeholders and null pointers.
    WRAP_ENTRY(CBlkPage_DetectBlankPage(MODULE_ONE_SIDE, &b.settings, b.page.page, side->image, &b.holes, &b.blank,
                                        nullptr, Tetragon{}, EngineImage{}, nullptr, nullptr));
    WRAP_STORE(CBlkPage_SaveResults(side->settingsStore, b.blank));
    return ENGINE_OK;
}

EngineStatus BlankBoth(void*, GxnSide* first, GxnSide* second) {
    BlankSide a{}, b{};
    WRAP_ENTRY(PrepareBlank(first, &a));
    // Both sides are prepared before the single detector call, so if either preparation fails,
    // neither side gets a verdict.
    WRAP_ENTRY(PrepareBlank(second, &b));
    WRAP_ENTRY(CBlkPage_DetectBlankPage(MODULE_BOTH_SIDES, &a.settings, a.page.page, first->image, &a.holes, &a.blank,
                                        &b.settings, b.page.page, second->image, &b.holes, &b.blank));
    WRAP_STORE(CBlkPage_SaveResults(first->settingsStore, a.blank));
    WRAP_STORE(CBlkPage_SaveResults(second->settingsStore, b.blank));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBlkPage_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CBlkPage.gxn", "CBlkPage.Processing_Done.Bool",
                                       GXN_PlainEnable<CBlkPage_Enable>, BlankBoth, BlankOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}
