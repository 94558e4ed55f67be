// CColorAdjWrapper.cpp: the wrapper of colour adjustment, one side in place.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Adjusts the colours of one side's page in the stored pixels and then sets a done flag. The flag
// is written only after an adjustment, so skipped sides do not get it from this run.
EngineStatus ColorAdjRun(void*, GxnSide* side) {
    int32_t neutral = 36, position = 45;
    WRAP_STORE(CColorAdj_LoadSettings(side->dataStore, &neutral, &position));
    // A slider at its neutral position means no change, so the image is not even fetched.
    if (neutral == position) return ENGINE_OK;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found || view.bits <= 1) return ENGINE_OK;
    CColorAdj_AdjustImage(&view, neutral, position);
    WRAP_STORE(SetInt(side->dataStore, "CColorAdj.Done.Bool", 1));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CColorAdj_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CColorAdj.gxn", GXN_PlainEnable<CColorAdj_Enable>, ColorAdjRun};
    return GXN_RunOneSide(store, m, nullptr);
}
