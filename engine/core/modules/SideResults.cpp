// SideResults.cpp: every coordinate-bearing result of one side, loaded and
// saved in one call for the wrappers that move the page (Results_LoadAll,
// Results_SaveAll), and the wrappers' results block.
#include "engine/core/base/Mem.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

// The early returns inside WRAP_STORE and WRAP_ENTRY run this destructor too, so a wrapper needs
// no release call before them.
wrappers::ResultsBlock::~ResultsBlock() { Mem_Free(&block); }

// Stops at the first negative code: records loaded before it stay filled and later ones are
// untouched, so the caller releases the arrays after a failure as well. Positive codes count as
// success and are not passed on.
EngineStatus Results_LoadAll(int32_t settingsStore, int32_t dataStore, EngineImage image,
                             PageDetectResults* page, BarcodeResults* barcodes,
                             ColorObjectList* objects, HolesInfo* holes, TextLineResults* lines) {
    EngineStatus rc;
    // The null test short-circuits, so rc is assigned and read only when the loader runs.
    if (page != nullptr && (rc = CSkwDet_LoadResults(settingsStore, page, image)) < 0) return rc;
    if (barcodes != nullptr && (rc = CBarcode_LoadResults(dataStore, barcodes)) < 0) return rc;
    if (objects != nullptr && (rc = CBinarize_LoadResults(dataStore, objects)) < 0) return rc;
    if (holes != nullptr && (rc = CHoleDet_LoadResults(dataStore, holes)) < 0) return rc;
    if (lines != nullptr && (rc = CFindText_LoadResults(dataStore, lines)) < 0) return rc;
    return ENGINE_OK;
}

// Saves in a fixed order without rollback: when a later save fails, the earlier records are
// already in their stores.
EngineStatus Results_SaveAll(int32_t settingsStore, int32_t dataStore, EngineImage image,
                             const PageDetectResults* page, const BarcodeResults* barcodes,
                             const ColorObjectList* objects, const HolesInfo* holes,
                             const TextLineResults* lines) {
    EngineStatus rc;
    if (page != nullptr &&
        (rc = CSkwDet_SavePageDetectResults(settingsStore, page, image.xDpi, image.yDpi)) < 0)
        return rc;
    if (barcodes != nullptr && (rc = CBarcode_SaveResults(dataStore, barcodes)) < 0) return rc;
    if (objects != nullptr && (rc = CBinarize_SaveResults(dataStore, objects)) < 0) return rc;
    if (holes != nullptr && (rc = CHoleDet_SaveResults(dataStore, holes)) < 0) return rc;
    // Lines whose done is not 1 are skipped without an error, and this call then leaves the data
    // store's text lines as they were.
    if (lines != nullptr && lines->done == 1 && (rc = CFindText_SaveResults(dataStore, lines)) < 0)
        return rc;
    return ENGINE_OK;
}
