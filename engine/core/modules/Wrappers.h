// Wrappers.h: the module wrappers of the pipeline, one per engine module.
//
//   Preview steps     CDumpImg_ProcessProc, CDPICorr_ProcessProc, CHealth_ProcessProc,
//                     CColorCorr_ProcessProc, CSkwDet_ProcessProc
//   Geometry          CHoleDet_ProcessProc, CHoleFil_ProcessProc, CSkwCorr_ProcessProc,
//                     CSBkgDet_ProcessProc, CSBkgFil_ProcessProc, CRotate_ProcessProc,
//                     CBrdCrop_ProcessProc, CMergeFB_ProcessProc
//   Cleanup           CBlkPage_ProcessProc, CColrDet_ProcessProc, CBinarize_ProcessProc,
//                     CDespeck_ProcessProc, CColorAdj_ProcessProc, CBleach_ProcessProc,
//                     CSharpen_ProcessProc
//   Recognition       CBarcode_ProcessProc, CAOrient_ProcessProc, CFindText_ProcessProc
//   Helpers           GXN_ReduceForDetection, Results_LoadAll, Results_SaveAll
//
// Every wrapper takes the page-level store (0) and answers 0 or a negative
// code: store, settings and image-handling failures mapped through
// GXN_MapError, failures of the module's working entry (and of the wrapper's
// own copies and conversions) unchanged.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus CDumpImg_ProcessProc(int32_t store);
EngineStatus CDPICorr_ProcessProc(int32_t store);
EngineStatus CHealth_ProcessProc(int32_t store);
EngineStatus CColorCorr_ProcessProc(int32_t store);
EngineStatus CSkwDet_ProcessProc(int32_t store);
EngineStatus CHoleDet_ProcessProc(int32_t store);
EngineStatus CHoleFil_ProcessProc(int32_t store);
EngineStatus CBlkPage_ProcessProc(int32_t store);
EngineStatus CColrDet_ProcessProc(int32_t store);
EngineStatus CBarcode_ProcessProc(int32_t store);
EngineStatus CSkwCorr_ProcessProc(int32_t store);
EngineStatus CSBkgDet_ProcessProc(int32_t store);
EngineStatus CBinarize_ProcessProc(int32_t store);
EngineStatus CSBkgFil_ProcessProc(int32_t store);
EngineStatus CAOrient_ProcessProc(int32_t store);
EngineStatus CRotate_ProcessProc(int32_t store);
EngineStatus CDespeck_ProcessProc(int32_t store);
EngineStatus CBrdCrop_ProcessProc(int32_t store);
EngineStatus CFindText_ProcessProc(int32_t store);
EngineStatus CColorAdj_ProcessProc(int32_t store);
EngineStatus CBleach_ProcessProc(int32_t store);
EngineStatus CSharpen_ProcessProc(int32_t store);
EngineStatus CMergeFB_ProcessProc(int32_t store);

// With flag 1 and a factor above 1, replaces the image by its box reduction
// (partial border cells dropped); otherwise leaves it. -9 for a 1-bit image.
EngineStatus GXN_ReduceForDetection(int32_t flag, int32_t factor, EngineImage* image);

// Every coordinate-bearing result of one side: page detection from the
// settings store, the others from the data store (with its fallback). Any
// record pointer may be null. The text lines and colour objects own arrays
// that the caller releases (CFindText_FreeResults, CBinarize_FreeColorObjects).
EngineStatus Results_LoadAll(int32_t settingsStore, int32_t dataStore, EngineImage image,
                             PageDetectResults* page, BarcodeResults* barcodes,
                             ColorObjectList* objects, HolesInfo* holes, TextLineResults* lines);
// Saves them back: page detection (with the image's resolutions) into the
// settings store, the rest into the data store.
EngineStatus Results_SaveAll(int32_t settingsStore, int32_t dataStore, EngineImage image,
                             const PageDetectResults* page, const BarcodeResults* barcodes,
                             const ColorObjectList* objects, const HolesInfo* holes,
                             const TextLineResults* lines);
