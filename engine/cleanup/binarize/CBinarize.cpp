// CBinarize.cpp: the binarisation module's C entries.
//
//   Enable     CBinarize_Enable
//   Settings   CBinarize_LoadSettings
//   Results    CBinarize_LoadResults, CBinarize_SaveResults,
//              CBinarize_ClearColorObjects, CBinarize_FreeColorObjects
//
// The entries the frame, the wrappers and the document writers call; they
// answer through the module's own functions (BinarizeSettings.h). The page's
// binarisation itself, CBinarize_BinarizeImage, is in BinarizeDriver.cpp.
#include "engine/cleanup/binarize/CBinarize.h"

#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/core/base/Mem.h"

EngineStatus CBinarize_Enable(int32_t store, int32_t* enabled) { return binarize::Enable(store, enabled); }

EngineStatus CBinarize_LoadSettings(int32_t store, BinarizeSettings* settings, int32_t cleanupSlider,
                                    int32_t contrastSlider, int32_t ignorePictures, int32_t halftone,
                                    int32_t analyseColour, int32_t ditherDetection) {
    return binarize::LoadSettings(store, settings, cleanupSlider, contrastSlider, ignorePictures, halftone,
                                  analyseColour, ditherDetection);
}

EngineStatus CBinarize_LoadResults(int32_t store, ColorObjectList* objects) {
    return binarize::LoadResults(store, objects);
}

EngineStatus CBinarize_SaveResults(int32_t store, const ColorObjectList* objects) {
    return binarize::SaveResults(store, objects);
}

void CBinarize_ClearColorObjects(ColorObjectList* objects) {
    objects->done = 0;
    objects->count = 0;
    objects->records = nullptr;
}

void CBinarize_FreeColorObjects(ColorObjectList* objects) {
    Mem_Free(&objects->records);
    CBinarize_ClearColorObjects(objects);
}
