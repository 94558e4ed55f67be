// Stand-in for the barcode reader's driver until its own source lands: never
// enabled and finds nothing. The settings and results records are the
// module's own (engine/recognition/barcode/CBarcodeSettings.cpp).
#include "engine/core/module_defaults/DefaultsCommon.h"

MODULE_DEFAULT_OFF(CBarcode)

EngineStatus CBarcode_ReadBarcodes(const CBarcodeSettings*, EngineImage, Tetragon,
                                   BarcodeResults* results) {
    results->count = 0;
    return ENGINE_OK;
}
