// CHoleDet.h: punch-hole detection: its records and entry points as the frame and its
// wrapper (engine/core/modules/CHoleDetWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

// The detector's settings, in this order; lengths in 1/300 inch unless said otherwise.
struct HoleDetSettings {
    int32_t findRound;              // search individual round holes
    int32_t findRect;               // search individual rectangular holes
    int32_t findColumns;            // search columns of holes
    int32_t stepIn;                 // page edge to the round-hole band
    int32_t stepInRect;             // the same for rectangular holes
    int32_t stepInColumn;           // the same for columns
    uint8_t scannerBkgThr1;         // lower limit of the background threshold
    uint8_t scannerBkgThr2;         // upper limit; both bytes share one 32-bit field
    uint8_t spare[2];
    int32_t goodHolePercent;        // profile level (floor to peak) that bounds a hole
    int32_t minToMaxPerc;           // a profile whose floor exceeds this percent of its peak is no hole
    int32_t maskFillPercent;        // background percent that makes an 8 x 8 block dark
    int32_t margin;                 // pixels of the normalised image
    int32_t marginCoe;              // weight (percent) of the ring term of a round hole's confidence
    int32_t minHoleConf;
    int32_t minSingleHoleConf;      // a hole alone on its side
    int32_t minHoleDiameter;
    int32_t smallHoleDiameterThr;
    int32_t maxHoleDiameter;
    int32_t maxMarginCount;         // dark blocks tolerated in the ring, per 300 dpi
    int32_t minSmallHoles;
    int32_t minSmallRectHoles;
    int32_t maskWidth;              // width of the round-hole band
    int32_t maskWidthRect;
    int32_t maskWidthColumn;
    int32_t holeMaskAspectRatio;    // short/long side percent of a round candidate
    int32_t holeMaskAspectRatioRect;
    int32_t coreThresholdRound;
    int32_t coreThresholdRect;
    int32_t compHolePerc;
    int32_t compHolePercRect;       // minimum confidence of a rectangular hole
    int32_t skip;                   // rows or columns below the hole level tolerated, per 300 dpi
};

static_assert(offsetof(HoleDetSettings, scannerBkgThr1) == 24);
static_assert(offsetof(HoleDetSettings, scannerBkgThr2) == 25);
static_assert(offsetof(HoleDetSettings, goodHolePercent) == 28);
static_assert(offsetof(HoleDetSettings, skip) == 29 * 4);
static_assert(sizeof(HoleDetSettings) == 30 * 4);

using HoleDetectSettings = HoleDetSettings;

EngineStatus CHoleDet_Enable(int32_t store, int32_t* enabled);

// Every key with its default; the first negative store result ends the load.
EngineStatus CHoleDet_LoadSettings(int32_t store, HoleDetSettings* settings);

EngineStatus CHoleDet_FindHoles(int32_t mode, const HoleDetSettings* s1, Tetragon page1,
                                EngineImage* image1, HolesInfo* holes1, const HoleDetSettings* s2,
                                Tetragon page2, EngineImage* image2, HolesInfo* holes2);

// The count (held to 0..100), the threshold byte and, with holes, count x 64 bytes of
// records. 0 or the store error.
EngineStatus CHoleDet_SaveResults(int32_t store, const HolesInfo* holes);

// Cleared first; the stored count held to 0..100, the records taken only when the
// buffer holds exactly that many. 0 or the store error.
EngineStatus CHoleDet_LoadResults(int32_t store, HolesInfo* holes);
