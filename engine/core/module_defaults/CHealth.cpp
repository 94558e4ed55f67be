// Stand-in for the scanner-health analysis until its own source lands: never
// enabled; the figures round-trip through the side's settings store.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Reports the health analysis as disabled and leaves the results untouched when called, yet can
// write a full HealthResults to a store and read it back. Saving writes the done flag and then all
// ten values, whereas loading starts from a cleared record and stops at the first status that
// rules out the rest. Both directions share the two key tables, so the tables and the local arrays
// must stay in step.
MODULE_DEFAULT_OFF(CHealth)

namespace {
// Entry i belongs to element i of the array d in both CHealth_SaveResults and CHealth_LoadResults;
// reorder all three together.
constexpr const char* kDoubleKeys[4] = {
    "CHealth.Rollers_Max_Line_Dist.Double", "CHealth.Rollers_Angle_Spread.Double",
    "CHealth.Rollers_Stretch_Spread.Double", "CHealth.Rollers_Vert_Stretch.Double"};
// Entries 0 to 2 are figures, 3 is the target flag, and 4 and 5 are the status values. Loading
// picks 3, 4 and 5 by index and loops over 0 to 2 only, so a new key in between would shift its
// reads.
constexpr const char* kIntKeys[6] = {
    "CHealth.Rollers.Int", "CHealth.Uniformity.Int", "CHealth.Clarity.Int",
    "CHealth.Found_Health_Target.Bool", "CHealth.Analysis_Status.Int",
    "CHealth.Data_Valid_Status.Int"};
}  // namespace

EngineStatus CHealth_LoadSettings(int32_t, HealthSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

void CHealth_InitResults(HealthResults* r) { std::memset(r, 0, sizeof *r); }

EngineStatus CHealth_AnalyzeTarget(int32_t, const HealthSettings*, EngineImage, HealthResults*,
                                   const HealthSettings*, EngineImage, HealthResults*) {
    return ENGINE_OK;
}

EngineStatus CHealth_SaveResults(int32_t store, const HealthResults* r) {
    const double d[4] = {r->RollersMaxLineDist, r->RollersAngleSpread, r->RollersStretchSpread,
                         r->RollersVertStretch};
    const int32_t n[6] = {r->Rollers, r->Uniformity, r->Clarity, r->FoundHealthTarget,
                          r->AnalysisStatus, r->DataValidStatus};
    EngineStatus rc = Attr_SetInt(store, "CHealth.Analysis_Done.Bool", ATTR_PROPERTY, 1);
    // The rc test in both loop conditions stops at the first failed write, and that error is what
    // the caller gets.
    for (int i = 0; rc >= 0 && i < 4; ++i) rc = Attr_SetDouble(store, kDoubleKeys[i], ATTR_PROPERTY, d[i]);
    for (int i = 0; rc >= 0 && i < 6; ++i) rc = Attr_SetInt(store, kIntKeys[i], ATTR_PROPERTY, n[i]);
    return rc < 0 ? rc : ENGINE_OK;
}

// Figures are read only as far as the status fields allow: the target flag,
// then (target found) the analysis status, then (status 0) the data-valid
// status, then (status 0) the figures.
EngineStatus CHealth_LoadResults(int32_t store, HealthResults* r) {
    CHealth_InitResults(r);
    int32_t done = 0;
    EngineStatus rc = ReadInt(store, "CHealth.Analysis_Done.Bool", 0, &done);
    if (rc < 0 || done != 1) return rc < 0 ? rc : ENGINE_OK;
    if ((rc = ReadInt(store, kIntKeys[3], 0, &r->FoundHealthTarget)) < 0) return rc;
    if (r->FoundHealthTarget != 1) return ENGINE_OK;
    if ((rc = ReadInt(store, kIntKeys[4], 0, &r->AnalysisStatus)) < 0) return rc;
    // With target flag 1 and analysis status 2, loading ends here as a success: the caller sees
    // the 2, and the figures are still 0 from the initial clear.
    if (r->AnalysisStatus != 0) return ENGINE_OK;
    if ((rc = ReadInt(store, kIntKeys[5], 0, &r->DataValidStatus)) < 0) return rc;
    if (r->DataValidStatus != 0) return ENGINE_OK;
    double* d[4] = {&r->RollersMaxLineDist, &r->RollersAngleSpread, &r->RollersStretchSpread,
                    &r->RollersVertStretch};
    int32_t* n[3] = {&r->Rollers, &r->Uniformity, &r->Clarity};
    for (int i = 0; i < 4; ++i)
        if ((rc = ReadDouble(store, kDoubleKeys[i], 0.0, d[i])) < 0) return rc;
    for (int i = 0; i < 3; ++i)
        if ((rc = ReadInt(store, kIntKeys[i], 0, n[i])) < 0) return rc;
    return ENGINE_OK;
}
