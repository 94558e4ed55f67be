// CBrdCropWrapper.cpp: the wrapper of border crop, with the results that hold
// page coordinates shifted along.
#include <cstring>

#include "engine/core/toolkit/Propagate.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Crops the border from one side's page and moves the stored results that hold page coordinates,
// so that they still fit the smaller image. The order is crop, load the results against the old
// view, replace the page, shift, then save against the new image.
EngineStatus BrdCropRun(void*, GxnSide* side) {
    int32_t barcodes = 0;
    WRAP_STORE(ReadInt(side->dataStore, "CBarcode.NumFound.Int", 0, &barcodes));
    ResultsBlock block;
    // The block is allocated only when barcodes are stored; otherwise it is passed on unallocated.
    if (barcodes != 0 && !block.Allocate()) return ENGINE_NO_MEMORY;
    BrdCropSettings s{};
    WRAP_STORE(CBrdCrop_LoadSettings(ATTR_STORE_PAGE, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    ImageOwner out;
    int32_t left = 0, top = 0;
    WRAP_ENTRY(CBrdCrop_CropImage(&s, view, out.get(), &left, &top));
    if (left == 0 && top == 0) return ENGINE_OK;   // the module's image is released
    SideResults r;
    // This must come before the page is replaced, since the view points into the pixels that the
    // replacement frees.
    WRAP_STORE(Results_LoadAll(side->settingsStore, side->dataStore, view, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, out.get()));
    // The shift is negative because the origin moves inwards: with left 12 and top 8, a point at
    // (100, 50) becomes (88, 42).
    Results_ShiftAll(-left, -top, &r.page, block.block, &r.objects, &r.holes, &r.lines);
    WRAP_STORE(Results_SaveAll(side->settingsStore, side->dataStore, *out, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    out->rows = nullptr;
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBrdCrop_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBrdCrop.gxn", GXN_PlainEnable<CBrdCrop_Enable>, BrdCropRun};
    return GXN_RunOneSide(store, m, nullptr);
}
