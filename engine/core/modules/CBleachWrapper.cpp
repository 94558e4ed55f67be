// CBleachWrapper.cpp: the wrapper of background bleach, one side in place inside
// the page.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Bleaches the background of one side's page directly in the pixels of the stored image, so
// nothing is written back afterwards. The page-detection results supply the page outline, and a
// side without an image is skipped as a success.
EngineStatus BleachRun(void*, GxnSide* side) {
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    BleachSettings s{};
    // The last argument is 1 above 8 bits per pixel: 24 gives 1, while 8 and 1 give 0.
    WRAP_STORE(CBleach_LoadSettings(side->dataStore, &s, view.bits > 8 ? 1 : 0));
    PageDetectResults page{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    WRAP_ENTRY(CBleach_BleachImage(&s, page.page, &view));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBleach_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBleach.gxn", GXN_PlainEnable<CBleach_Enable>, BleachRun};
    return GXN_RunOneSide(store, m, nullptr);
}
