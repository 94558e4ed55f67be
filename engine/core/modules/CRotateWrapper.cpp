// CRotateWrapper.cpp: the wrapper of quarter-turn rotation, with the results
// that hold page coordinates turned along. The picture mask of binarisation
// turns with the page, since despeckling (the next step) lays it over the
// page row by row.
#include <cstring>

#include "engine/core/toolkit/Propagate.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

constexpr const char* kPictureMaskKey = "CDetectColorObjects.Picture_Mask.Image";

// The side's picture mask, when it has one, turned like its page.
EngineStatus TurnPictureMask(int32_t dataStore, int32_t turns) {
    EngineImage mask;
    int32_t found = 0;
    WRAP_STORE(GetView(dataStore, kPictureMaskKey, &mask, &found));
    if (!found) return ENGINE_OK;
    ImageOwner turned;
    WRAP_ENTRY(CRotate_RotateImage(turns, mask, turned.get()));
    WRAP_STORE(GXN_PutOutputImage(dataStore, kPictureMaskKey, turned.get()));
    turned->rows = nullptr;   // a view of the store now
    return ENGINE_OK;
}

EngineStatus RotateRun(void*, GxnSide* side) {
    ResultsBlock block;
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    int32_t turns = 0;
    WRAP_STORE(CRotate_LoadSettings(ATTR_STORE_PAGE, &turns));
    if (turns == 0) return ENGINE_OK;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    SideResults r;
    WRAP_STORE(Results_LoadAll(side->settingsStore, side->dataStore, view, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    const int32_t width = view.width, height = view.height;
    ImageOwner out;
    WRAP_ENTRY(CRotate_RotateImage(turns, view, out.get()));
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, out.get()));
    WRAP_ENTRY(TurnPictureMask(side->dataStore, turns));
    Results_QuarterTurn(turns, width, height, &r.page, block.block, &r.objects, &r.holes, &r.lines);
    WRAP_STORE(Results_SaveAll(side->settingsStore, side->dataStore, *out, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    out->rows = nullptr;
    return ENGINE_OK;
}

}  // namespace

EngineStatus CRotate_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CRotate.gxn", GXN_PlainEnable<CRotate_Enable>, RotateRun};
    return GXN_RunOneSide(store, m, nullptr);
}
