// CHealthWrapper.cpp: the wrapper of scanner health analysis of a target page,
// both sides in one call.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Runs the target analysis on one or two sides and stores the scores. Settings come from each
// side's data store, results are set to their initial state before the single analysis call, and
// Save then spreads the result fields over the store call for each side's settings store. The
// analysis fills the results in place, so saving must follow it.
EngineStatus Save(int32_t store, const HealthResults& r) {
    return CHealth_SaveResults(store, r.RollersMaxLineDist, r.RollersAngleSpread, r.RollersStretchSpread,
                               r.RollersVertStretch, r.Rollers, r.Uniformity, r.Clarity, r.FoundHealthTarget,
                               r.AnalysisStatus, r.DataValidStatus);
}

EngineStatus HealthOne(void*, GxnSide* side) {
    HealthSettings s{};
    HealthResults r{};
    WRAP_STORE(CHealth_LoadSettings(side->dataStore, &s));
    CHealth_InitResults(&r);
    WRAP_ENTRY(CHealth_AnalyzeTarget(MODULE_ONE_SIDE, &s, side->image, &r, nullptr, EngineImage{}, nullptr));
    WRAP_STORE(Save(side->settingsStore, r));
    return ENGINE_OK;
}

EngineStatus HealthBoth(void*, GxnSide* first, GxnSide* second) {
    HealthSettings a{}, b{};
    HealthResults ra{}, rb{};
    WRAP_STORE(CHealth_LoadSettings(first->dataStore, &a));
    CHealth_InitResults(&ra);
    WRAP_STORE(CHealth_LoadSettings(second->dataStore, &b));
    CHealth_InitResults(&rb);
    // One call takes both images, and saving waits until it has succeeded, so a failed analysis
    // writes no results for either side.
    WRAP_ENTRY(CHealth_AnalyzeTarget(MODULE_BOTH_SIDES, &a, first->image, &ra, &b, second->image, &rb));
    WRAP_STORE(Save(first->settingsStore, ra));
    WRAP_STORE(Save(second->settingsStore, rb));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CHealth_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CHealth.gxn", "CHealth.Processing_Done.Bool",
                                       GXN_PlainEnable<CHealth_Enable>, HealthBoth, HealthOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}
