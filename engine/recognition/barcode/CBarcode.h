// CBarcode.h: barcode reading: its records and entry points as the frame and its wrapper
// (engine/core/modules/CBarcodeWrapper.cpp) use them. The module adds fields of its own
// after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct BarcodeSettings {
    int32_t safeGuardBarcodeDithering;        // "CBinarize.SafeGuard_Barcode_Dithering.Bool"
    int32_t safeGuardBarcodesAdaptive;        // "CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool"
    int32_t safeGuardPatchcodeDithering;      // "CBinarize.SafeGuard_Patchcode_Dithering.Bool"
    int32_t safeGuardPatchcodesAdaptive;      // "CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool"
    uint32_t symbologyMask;                   // enabled symbologies
    int32_t sharpenEnable;                    // "CBarcode.Sharpen_Enable.Bool" (0)
    int32_t maxDpiSharpen;                    // "CBarcode.Max_DPI_Sharpen.Int" (500)
};

EngineStatus CBarcode_Enable(int32_t store, int32_t* enabled);

EngineStatus CBarcode_LoadSettings(int32_t store, BarcodeSettings* settings);

EngineStatus CBarcode_ReadBarcodes(const BarcodeSettings* settings, EngineImage image,
                                   Tetragon page, BarcodeResults* results);

EngineStatus CBarcode_SaveResults(int32_t store, const BarcodeResults* results);

EngineStatus CBarcode_LoadResults(int32_t store, BarcodeResults* results);
