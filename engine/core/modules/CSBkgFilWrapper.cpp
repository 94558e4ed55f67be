// CSBkgFilWrapper.cpp: the wrapper of scanner-background fill: one side, in
// place, under the mask the detection left.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

EngineStatus BkgFilRun(void*, GxnSide* side) {
    EngineImage mask;
    Image_Clear(&mask);
    // An absent mask, or any failure to fetch it, means nothing to fill.
    if (GXN_GetInputImage(side->dataStore, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image", &mask) != ENGINE_OK)
        return ENGINE_OK;
    SBkgFilSettings s{};
    WRAP_STORE(CSBkgFil_LoadSettings(side->dataStore, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    WRAP_ENTRY(CSBkgFil_FillScannerBkg(&s, mask, &view));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSBkgFil_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CSBkgFil.gxn", GXN_PlainEnable<CSBkgFil_Enable>, BkgFilRun};
    return GXN_RunOneSide(store, m, nullptr);
}
