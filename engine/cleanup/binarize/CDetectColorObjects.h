// CDetectColorObjects.h: colour-object (picture) detection: its settings record
// and entry points as binarisation, its wrapper
// (engine/core/modules/CBinarizeWrapper.cpp) and the colour-layer writer use them.
//
//   CDetectColorObjects_LoadSettings, CDetectColorObjects_DetectObjects
//
// Entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Fields marked "kept" are read and carried, but no decision depends on them.
struct ColorObjectSettings {
    int32_t minPictGap;                 // kept
    int32_t minPictCountArea;           // kept
    int32_t badGapPictPercThr;          // kept
    int32_t scaleSize;                  // cells per inch
    int32_t ignoreTextLines;            // kept
    int32_t blackValue;                 // no channel above it: black
    int32_t darkGrayValue;              // kept
    int32_t lightGrayValue;             // kept
    int32_t whiteValue;                 // no channel below it: white
    int32_t localBkgThreshold;          // percent of a region side that makes a surrounding colour
    int32_t colorNeighborSteps;         // kept
    double minBackgroundPerc;           // percent of the page a background colour holds
    double minPictureBackgroundPerc;    // local background share inside a large region
    int32_t maxBkgColors;               // most background colours
    int32_t maxPossBkgColors;           // length of the possible-background list
    int32_t possBkgPerc;                // share of a cell row or column a colour must dominate
    double maxMonochromeDist;           // monochrome-page test
    double maxRegionMonochromeDist;     // kept
    int32_t maxGrayDiff;                // channel spread of a gray colour
    int32_t maxLightGrayDiff;           // kept
    int32_t maxDarkGrayDiff;            // kept
    int32_t scaleArea;                  // scale size squared / 2: empty-area floor of the cross split
    int32_t thrWhiteSplitGain;          // split threshold gain x 64 / V / V cells
    int32_t thrWhiteCombineGain;        // merge and hole threshold
    int32_t pictureBlockDist;           // cells this far apart join one region
    int32_t minPictureBlockSize;        // least region width and height, cells
    int32_t minPictureBlockArea;        // least region cells: size squared / 2
    int32_t pictureNonBkgPerc;          // share of non-background pixels of a picture cell
    int32_t numBlocksThrLocalBkgCleaning;   // larger regions get local background cleaning
    int32_t prunePictImagePerc;         // share of picture cells above which they are pruned
    int32_t minBlockCountPass0;         // kept
    int32_t minBlockCountPass1;         // kept
    int32_t minBrightRegionSize;        // kept
    int32_t minRegionSize;              // kept
    int32_t minSmallRegionBlockCount;   // kept
    int32_t maxCloseColorDist;          // kept
    double pictureOverlapReq1;          // kept
    double pictureOverlapReq2;          // kept
    int32_t minSparseRegionBlockCount;  // kept
    int32_t minSparseDarkRegionBlockCount;   // kept
    double minMergeRegionOverlap;       // kept
    int32_t minRegionPictureOverlapPerc;    // kept
    int32_t colorPictureBaseColors;     // distinct colours a colour picture needs
    int32_t grayPictureBaseColors;      // distinct colours a gray picture needs
    int32_t minEdgeRegionBlockCount;    // kept
    int32_t colorRegionDist;            // kept
    int32_t minColorRegionSize;         // kept
    int32_t minColorRegionBlocks;       // kept
    int32_t smallToLargePictureFillRange;   // kept
    double smallPictureFillPerc;        // kept
    double largePictureFillPerc;        // kept
    int32_t goodMergeDistance;          // kept
    double goodMergeRatio;              // kept
    int32_t minRun;                     // kept
    int32_t minTotalRunRegion;          // kept
    int32_t firstColorPerc;             // share of a cell that makes its top colour dominant
    int32_t secondColorPerc;            // share of a cell that makes a second colour count
};

// Object types of ColorObjectRecord::type.
enum ColorObjectType : int32_t {
    COLOR_OBJECT_COLOUR = 4,
    COLOR_OBJECT_GRAY = 5,
    COLOR_OBJECT_COLOUR_ON_MONOCHROME = 6,
    COLOR_OBJECT_MONOCHROME_PAGE = 7,
};

// Reads the settings from the store given (its fallback applies) and
// computes the two derived fields. The first store error ends it.
EngineStatus CDetectColorObjects_LoadSettings(int32_t store, ColorObjectSettings* settings);

// Finds the picture areas of an 8-bit gray or colour page inside the page
// tetragon. protect (optional, 1-bit, the page's size): the pixels the cell
// statistics may use (set bits). exclusion (optional, 1-bit): set pixels may
// not become picture. pictureMask must be empty; it receives a new 1-bit
// image of the page, 0 on picture pixels. objects: done cleared at the start
// and set to 1 on success; count and records (Mem_ block, 48 bytes each,
// freed with CBinarize_FreeColorObjects) written only when objects exist.
// 0 (also for an image below 8 bits: nothing found, no mask); -6 for a
// channel count other than 1, 3 or 4; -5 for a stride below width x
// channels; -9 for a bad argument; -1 without memory (everything freed).
EngineStatus CDetectColorObjects_DetectObjects(const ColorObjectSettings* settings, Tetragon page,
                                               EngineImage image, const EngineImage* protect,
                                               EngineImage* pictureMask, const EngineImage* exclusion,
                                               ColorObjectList* objects);
