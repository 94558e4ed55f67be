// Pipeline.cpp: the step table and its driver.
#include "engine/core/frame/Pipeline.h"

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/ModuleRunner.h"
#include "engine/core/modules/Wrappers.h"

namespace {

struct Step {
    const char* name;
    EngineStatus (*wrapper)(int32_t store);
    int32_t progress;   // counter increments after the step (page detection: see below)
};

// This is the index of the CSkwDet_ProcessProc row in kSteps. Pipeline_Run compares against it, so
// inserting or moving a row above that entry means changing this number too.
constexpr int32_t kPageDetectionStep = 4;

// Row order is execution order. Row 4 carries progress 0 because Pipeline_Run adds that step's
// share itself. The other rows sum to 24, so a full run adds 24 + 9 = 33 on a one sided page and
// 24 + 16 = 40 on a duplex page.
const Step kSteps[] = {
    {"CDumpImg_ProcessProc", CDumpImg_ProcessProc, 1},
    {"CDPICorr_ProcessProc", CDPICorr_ProcessProc, 1},
    {"CHealth_ProcessProc", CHealth_ProcessProc, 1},
    {"CColorCorr_ProcessProc", CColorCorr_ProcessProc, 1},
    {"CSkwDet_ProcessProc", CSkwDet_ProcessProc, 0},
    {"CHoleDet_ProcessProc", CHoleDet_ProcessProc, 1},
    {"CHoleFil_ProcessProc", CHoleFil_ProcessProc, 1},
    {"CBlkPage_ProcessProc", CBlkPage_ProcessProc, 1},
    {"CColrDet_ProcessProc", CColrDet_ProcessProc, 2},
    {"CBarcode_ProcessProc", CBarcode_ProcessProc, 1},
    {"CSkwCorr_ProcessProc", CSkwCorr_ProcessProc, 1},
    {"CSBkgDet_ProcessProc", CSBkgDet_ProcessProc, 1},
    {"CBinarize_ProcessProc", CBinarize_ProcessProc, 1},
    {"CSBkgFil_ProcessProc", CSBkgFil_ProcessProc, 1},
    {"CAOrient_ProcessProc", CAOrient_ProcessProc, 1},
    {"CRotate_ProcessProc", CRotate_ProcessProc, 1},
    {"CDespeck_ProcessProc", CDespeck_ProcessProc, 2},
    {"CBrdCrop_ProcessProc", CBrdCrop_ProcessProc, 1},
    {"CFindText_ProcessProc", CFindText_ProcessProc, 1},
    {"CColorAdj_ProcessProc", CColorAdj_ProcessProc, 1},
    {"CBleach_ProcessProc", CBleach_ProcessProc, 1},
    {"CSharpen_ProcessProc", CSharpen_ProcessProc, 1},
    {"CMergeFB_ProcessProc", CMergeFB_ProcessProc, 1},
};
constexpr int32_t kStepCount = sizeof kSteps / sizeof kSteps[0];
static_assert(kStepCount == 23);

// The observer and its data stay in force for later runs until Pipeline_SetObserver replaces them;
// a null observer restores the direct wrapper calls.
PipelineObserver g_observer = nullptr;
void* g_observerData = nullptr;

// The side has to be selected before the wrapper runs, as the wrapper is not told the side. A
// failed selection is mapped through GXN_MapError, while the code of a wrapper or observer goes
// back unchanged.
EngineStatus RunWrapper(int32_t step, int32_t front) {
    EngineStatus rc = Attr_SetCurrentSide(ATTR_STORE_PAGE, front);
    if (rc < 0) return GXN_MapError(rc);
    if (g_observer != nullptr) return g_observer(step, front, kSteps[step].wrapper, g_observerData);
    return kSteps[step].wrapper(0);
}

// Multiplying before the integer division keeps the fraction: 5 of 33 gives 500 / 33 = 15. A total
// of zero or less skips the call and so the division.
void Report(ProgressCallback callback, void* userData, int32_t counter, int32_t total) {
    if (callback != nullptr && total > 0) callback(counter * 100 / total, userData);
}

}  // namespace

int32_t Pipeline_StepCount() { return kStepCount; }

const char* Pipeline_StepName(int32_t step) {
    return step >= 0 && step < kStepCount ? kSteps[step].name : "";
}

void Pipeline_SetObserver(PipelineObserver observer, void* user) {
    g_observer = observer;
    g_observerData = user;
}

// The counter is added to, not reset, so the caller chooses its start. After a failure it still
// holds the progress of the steps completed before.
EngineStatus Pipeline_Run(int32_t preview, int32_t total, int32_t duplex, int32_t* counter,
                          ProgressCallback callback, void* userData) {
    for (int32_t step = 0; step < kStepCount; ++step) {
        if (step == kPageDetectionStep) {
            // Page detection reports its inner progress against these keys.
            EngineStatus rc = Attr_SetInt(ATTR_STORE_PAGE, "CSkwDet.ProgressCount.Int", ATTR_PROPERTY, *counter);
            if (rc >= 0) rc = Attr_SetInt(ATTR_STORE_PAGE, "CSkwDet.ProgressMaxCount.Int", ATTR_PROPERTY, total);
            if (rc < 0) return GXN_MapError(rc);
        }
        EngineStatus rc = RunWrapper(step, 1);
        if (rc < 0) return rc;
        if (duplex) {
            rc = RunWrapper(step, 0);
            if (rc < 0) return rc;
        }
        // Starting from 0, the four earlier steps have added 4, so a one sided preview stops at 4
        // + 7 = 11 and a duplex preview at 4 + 12 = 16.
        if (step == kPageDetectionStep) {
            *counter += preview ? (duplex ? 12 : 7) : (duplex ? 16 : 9);
            Report(callback, userData, *counter, total);
            if (preview) return ENGINE_OK;
            continue;
        }
        for (int32_t i = 0; i < kSteps[step].progress; ++i) {
            ++*counter;
            Report(callback, userData, *counter, total);
        }
    }
    return ENGINE_OK;
}
