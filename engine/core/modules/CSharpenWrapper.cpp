// CSharpenWrapper.cpp: the wrapper of sharpening, one side in place.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Sharpens the stored page through a view, so the result needs no separate store step, and then
// marks the side as done.
EngineStatus SharpenRun(void*, GxnSide* side) {
    int32_t slider = 1;
    WRAP_STORE(CSharpen_LoadSettings(side->dataStore, &slider));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // One-bit pages are left alone and end as success without the done mark, which is set only
    // after sharpening has run.
    if (!found || view.bits <= 1) return ENGINE_OK;
    WRAP_ENTRY(CSharpen_SharpenImage(&view, slider));
    WRAP_STORE(SetInt(side->dataStore, "CSharpen.Done.Bool", 1));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSharpen_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CSharpen.gxn", GXN_PlainEnable<CSharpen_Enable>, SharpenRun};
    return GXN_RunOneSide(store, m, nullptr);
}
