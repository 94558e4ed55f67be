// CColorCorrWrapper.cpp: the wrapper of colour correction, one side in place.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Corrects the colours of one side's page through a view into the stored image, so the result
// needs no write-back. Settings are loaded before the image is looked up, so a settings error is
// reported even for a side without one.
EngineStatus ColorCorrRun(void*, GxnSide* side) {
    ColorCorrSettings s{};
    WRAP_STORE(CColorCorr_LoadSettings(side->dataStore, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    WRAP_ENTRY(CColorCorr_CorrectColors(&view, &s));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CColorCorr_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CColorCorr.gxn", GXN_PlainEnable<CColorCorr_Enable>, ColorCorrRun};
    return GXN_RunOneSide(store, m, nullptr);
}
