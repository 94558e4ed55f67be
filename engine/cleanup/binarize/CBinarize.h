// CBinarize.h: binarisation (and the colour-object list it keeps): its records and entry
// points as the frame and its wrapper (engine/core/modules/CBinarizeWrapper.cpp) use
// them. The module adds fields of its own after the listed ones; entries answer 0 or a
// negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct OrientSettings;
struct ColorObjectSettings;
struct TextLineSettings;

struct BinarizeSettings {
    int32_t desharpen;           // "CBinarize.Desharpen.Bool"
    int32_t ignorePictures;      // "ZMT.Ignore.Pictures.Enable"
    int32_t halftone;            // "Halftone.Enable"
    int32_t analyzeColor;        // "ZMT.Analyze.Color.Enable"
    int32_t weightBlue;          // "CBinarize.Wei_Blue_To_Gray.Int"
    int32_t weightGreen;         // "CBinarize.Wei_Green_To_Gray.Int"
    int32_t weightRed;           // "CBinarize.Wei_Red_To_Gray.Int"
    char netFolder[256];         // folder of the orientation nets
};

EngineStatus CBinarize_Enable(int32_t store, int32_t* enabled);

// An override of -1 is read from the store.
EngineStatus CBinarize_LoadSettings(int32_t store, BinarizeSettings* settings, int32_t o1,
                                    int32_t o2, int32_t o3, int32_t o4, int32_t o5, int32_t o6);

EngineStatus CBinarize_BinarizeImage(const BinarizeSettings* settings,
                                     const OrientSettings* orient,
                                     const ColorObjectSettings* objectSettings,
                                     const TextLineSettings* lineSettings, Tetragon page,
                                     EngineImage image, TextLineResults* lines,
                                     const BarcodeResults* barcodes, ColorObjectList* objects,
                                     EngineImage* pictureMask, EngineImage scannerBkgMask,
                                     EngineImage* work, int32_t* threshold,
                                     EngineImage* bitonal);

EngineStatus CBinarize_LoadResults(int32_t store, ColorObjectList* objects);

EngineStatus CBinarize_SaveResults(int32_t store, const ColorObjectList* objects);

void CBinarize_ClearColorObjects(ColorObjectList* objects);

void CBinarize_FreeColorObjects(ColorObjectList* objects);
