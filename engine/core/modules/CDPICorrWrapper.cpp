// CDPICorrWrapper.cpp: the wrapper of resolution correction: a page whose two
// resolutions differ is resampled to the same resolution both ways.
#include <cstring>

#include "engine/core/toolkit/PageRoutines.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

EngineStatus DpiRun(void*, GxnSide* side) {
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found || view.xDpi == view.yDpi) return ENGINE_OK;
    ImageOwner out;
    EngineStatus rc = Page_CorrectAspectDpi(view, out.get());
    if (rc < 0) return rc;
    if (rc != ENGINE_OK) return ENGINE_OK;
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, out.get()));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CDPICorr_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CDPICorr.gxn", GXN_PlainEnable<CDPICorr_Enable>, DpiRun};
    return GXN_RunOneSide(store, m, nullptr);
}
