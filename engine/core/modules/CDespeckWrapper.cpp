// CDespeckWrapper.cpp: the wrapper of despeckling, one side in place, sparing
// the pictures.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Removes specks from the stored page itself: the despeckler works through a view of the store, so
// no image is put back afterwards, and a side without a page ends as success.
EngineStatus DespeckRun(void*, GxnSide* side) {
    int32_t size = 1;
    WRAP_STORE(CDespeck_LoadSettings(side->dataStore, &size));
    EngineImage view, mask;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // Passing no found flag lets the run go on without knowing whether a mask is stored.
    WRAP_STORE(GetView(side->dataStore, "CDetectColorObjects.Picture_Mask.Image", &mask, nullptr));
    if (!found) return ENGINE_OK;
    WRAP_ENTRY(CDespeck_DespeckleImage(size, mask, &view));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CDespeck_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CDespeck.gxn", GXN_PlainEnable<CDespeck_Enable>, DespeckRun};
    return GXN_RunOneSide(store, m, nullptr);
}
