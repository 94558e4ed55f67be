// CBarcodeWrapper.cpp: the wrapper of barcode reading, on a sharpened copy where
// the settings ask for one.
#include <cstring>

#include "engine/core/toolkit/Color.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Reads the barcodes of one side's page image and saves the filled results block in that side's
// data store. CBarcode_ProcessProc passes BarcodeRun and the enable test to the one-side runner.
// The run first decides from the settings and output format whether reading is wanted, then uses
// the page-detection results to locate the page.
EngineStatus BarcodeRun(void*, GxnSide* side) {
    ResultsBlock block;
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    CBarcodeSettings s{};
    WRAP_STORE(CBarcode_LoadSettings(side->dataStore, &s));
    int32_t format = 3;
    WRAP_STORE(OutputFormat(side->dataStore, &format));
    // Without fullMask, reading goes ahead only for bitonal output with at least one of the four
    // guard flags at 1; otherwise the side succeeds with nothing saved.
    if (s.fullMask == 0) {
        bool guard = s.safeGuardBarcodeDithering == 1 || s.safeGuardBarcodesAdaptive == 1 ||
                     s.safeGuardPatchcodeDithering == 1 || s.safeGuardPatchcodesAdaptive == 1;
        if (format != ENGINE_FORMAT_BITONAL || !guard) return ENGINE_OK;
    }
    if (!found) return ENGINE_OK;
    PageDetectResults page{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    // With maxDpiSharpen at 200, a 200 dpi grey page is sharpened, while a 300 dpi page or a 1-bit
    // page is read as it is.
    if (s.sharpenEnable == 1 && view.xDpi <= s.maxDpiSharpen && view.bits > 1) {
        ImageOwner copy;
        // The filter reads from the view and writes to the copy, so the stored page keeps its
        // unsharpened pixels.
        WRAP_ENTRY(Image_Duplicate(view, copy.get()));
        WRAP_ENTRY(Filter_Sharpen3x3(view, copy.get(), 1));
        WRAP_ENTRY(CBarcode_ReadBarcodes(&s, *copy, page.page, block.block));
    } else {
        WRAP_ENTRY(CBarcode_ReadBarcodes(&s, view, page.page, block.block));
    }
    WRAP_STORE(CBarcode_SaveResults(side->dataStore, block.block));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBarcode_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBarcode.gxn", GXN_PlainEnable<CBarcode_Enable>, BarcodeRun};
    return GXN_RunOneSide(store, m, nullptr);
}
