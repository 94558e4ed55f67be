// CBlkPage.h: blank-page detection: its records and entry points as the frame and its
// wrapper (engine/core/modules/CBlkPageWrapper.cpp) use them. Entries answer 0 or a
// negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// The settings of one side. Distances and sizes are pixels at 300 dpi, scaled by the
// image's horizontal resolution where they are used; thresholds are levels of 0..255
// (colourEdge in levels of 0..31).
struct BlkPageSettings {
    int32_t scannerBkgDetect;          // 0/1, only with a black scanner background
    int32_t scannerBkgDiff;
    int32_t scannerBkgFillDist;
    int32_t scannerBkgPictureReject;
    int32_t bleedThrough;              // 0/1
    int32_t ignoreHoles;               // 0/1: punch holes painted out first
    int32_t ignoreCorners;             // 0/1: marks within an inch of a corner ignored
    int32_t despeckSize;
    int32_t despeckThickness;
    int32_t despeckLength;
    int32_t minCountEdge;              // content runs a one-inch cell may hold
    int32_t minCountBlack;             // content pixels a one-inch cell may hold
    int32_t stepIn;                    // margin inside the page outline
    int32_t run;                       // shortest content run
    int32_t colorEdge;
    int32_t scannerBkgThr;
    int32_t pageBkgThr;
    int32_t pageColorEdgeThr;
    int32_t lookDist1;
    int32_t lookDist2;
    int32_t matchBlockWidth;
    int32_t matchBlockHeight;
    int32_t minBlockCount;
    int32_t maxSpeckSize;
    double maxStretchFactor;
    int32_t brightThr;
    int32_t btEdgeThr;
    int32_t btGrayThr;
    int32_t btRadius;
    // Set by the wrapper from the side's scanner-background statistics.
    ColorBGR scannerMedian;
};

using BlankPageSettings = BlkPageSettings;

// enabled 1 when blank-page deletion is on and the page is not yet decided (or the
// sensitivity or hole option changed, or hardware is present). 0 or a store error.
EngineStatus CBlkPage_Enable(int32_t store, int32_t* enabled);

// Every setting from the current side's data store (with its fall-backs), scaled by the
// content sensitivity. 0 or the first store error (the record then partly filled).
EngineStatus CBlkPage_LoadSettings(int32_t store, int32_t scannerBkgBlack,
                                   BlkPageSettings* settings);

// The working entry: blank1 (and with mode MODULE_BOTH_SIDES blank2) 1 for a blank side,
// 0 otherwise. The images are not changed. 0, -3 (resolution), -4 (size), -9 (tetragon or
// argument), -1 (memory) or a toolkit error.
EngineStatus CBlkPage_DetectBlankPage(int32_t mode, const BlkPageSettings* s1, Tetragon page1,
                                      EngineImage image1, const HolesInfo* holes1,
                                      int32_t* blank1, const BlkPageSettings* s2,
                                      Tetragon page2, EngineImage image2,
                                      const HolesInfo* holes2, int32_t* blank2);

// Writes blank as "ZMT.Blank.Page.Is.Blank" into the store. 0 or the store error.
EngineStatus CBlkPage_SaveResults(int32_t store, int32_t blank);

// The side test on an image the caller owns (it may be changed: holes painted out,
// specks removed, scanner background filled). blank 1 or 0.
EngineStatus CBlkPage_TestSide(const BlkPageSettings* s, Tetragon page, EngineImage* image,
                               const HolesInfo* holes, int32_t* blank);
