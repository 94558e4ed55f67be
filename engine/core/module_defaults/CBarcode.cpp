// Stand-in for the barcode reader until its own source lands: never enabled
// and finds nothing; the results round-trip through "CBarcode.NumFound.Int"
// and "CBarcode.BarInfo.Buffer".
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CBarcode)

EngineStatus CBarcode_LoadSettings(int32_t store, BarcodeSettings* s) {
    std::memset(s, 0, sizeof *s);
    EngineStatus rc;
    if ((rc = ReadInt(store, "CBinarize.SafeGuard_Barcode_Dithering.Bool", 0, &s->safeGuardBarcodeDithering)) < 0) return rc;
    if ((rc = ReadInt(store, "CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool", 0, &s->safeGuardBarcodesAdaptive)) < 0) return rc;
    if ((rc = ReadInt(store, "CBinarize.SafeGuard_Patchcode_Dithering.Bool", 0, &s->safeGuardPatchcodeDithering)) < 0) return rc;
    if ((rc = ReadInt(store, "CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool", 0, &s->safeGuardPatchcodesAdaptive)) < 0) return rc;
    if ((rc = ReadInt(store, "CBarcode.Sharpen_Enable.Bool", 0, &s->sharpenEnable)) < 0) return rc;
    return ReadInt(store, "CBarcode.Max_DPI_Sharpen.Int", 500, &s->maxDpiSharpen);
}

EngineStatus CBarcode_ReadBarcodes(const BarcodeSettings*, EngineImage, Tetragon,
                                   BarcodeResults* results) {
    results->count = 0;
    return ENGINE_OK;
}

EngineStatus CBarcode_SaveResults(int32_t store, const BarcodeResults* r) {
    int32_t n = r->count < 0 ? 0 : (r->count > BARCODE_RESULTS_MAX ? BARCODE_RESULTS_MAX : r->count);
    EngineStatus rc = Attr_SetInt(store, "CBarcode.NumFound.Int", ATTR_PROPERTY, n);
    if (rc < 0 || n == 0) return rc < 0 ? rc : ENGINE_OK;
    return Attr_SetBuffer(store, "CBarcode.BarInfo.Buffer", ATTR_PROPERTY, r->results,
                          n * static_cast<int32_t>(sizeof(BarcodeResult)));
}

EngineStatus CBarcode_LoadResults(int32_t store, BarcodeResults* r) {
    std::memset(r, 0, sizeof *r);
    int32_t n = 0;
    EngineStatus rc = ReadInt(store, "CBarcode.NumFound.Int", 0, &n);
    if (rc < 0) return rc;
    n = n < 0 ? 0 : (n > BARCODE_RESULTS_MAX ? BARCODE_RESULTS_MAX : n);
    if (n == 0) return ENGINE_OK;
    const int32_t want = n * static_cast<int32_t>(sizeof(BarcodeResult));
    // Only a buffer of exactly the counted records is taken.
    rc = module_store::ReadExactBuffer(store, "CBarcode.BarInfo.Buffer", r->results, want);
    if (rc < 0) return rc;
    if (rc == ENGINE_OK) r->count = n;
    return ENGINE_OK;
}
