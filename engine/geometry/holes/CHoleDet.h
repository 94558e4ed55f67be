// CHoleDet.h: punch-hole detection: its records and entry points as the frame and its
// wrapper (engine/core/modules/CHoleDetWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"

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

// enabled 1 when detection is not done yet for the side (or hardware is
// present) and holes are to be filled, or to be ignored by a blank-page test
// that is on. 0 or a store error.
EngineStatus CHoleDet_Enable(int32_t store, int32_t* enabled);

// Every key with its default; the first negative store result ends the load.
EngineStatus CHoleDet_LoadSettings(int32_t store, HoleDetSettings* settings);

// The holes of side 1 and, with mode MODULE_BOTH_SIDES, of side 2: each side's
// image (not changed), its page outline and its scanner-background statistics
// in, its holes out (cleared first; at most HOLES_MAX records, rejected ones
// with a negative kind). 0, -3 for a resolution below 1, -9 for a bad image
// or argument, -1 when memory runs out (that side's count is then 0).
EngineStatus CHoleDet_FindHoles(int32_t mode, const HoleDetSettings* s1, Tetragon page1, ScannerBkgInfo bkg1,
                                EngineImage* image1, HolesInfo* holes1, const HoleDetSettings* s2,
                                Tetragon page2, ScannerBkgInfo bkg2, EngineImage* image2, HolesInfo* holes2);

// The count (held to 0..100), the threshold byte and, with holes, count x 64 bytes of
// records. 0 or the store error.
EngineStatus CHoleDet_SaveResults(int32_t store, const HolesInfo* holes);

// Cleared first; the stored count held to 0..100, the records taken only when the
// buffer holds exactly that many. 0 or the store error.
EngineStatus CHoleDet_LoadResults(int32_t store, HolesInfo* holes);

// ---- The detector's own declarations: the hole mask and the shape fits ------
//
// The fits work on a 1-bit hole mask: a 0 bit is background (what shows
// through a hole), a 1 bit paper or content; the leftmost pixel is the most
// significant bit of its byte.

// Columns a candidate's measurement passed over inside the hole (-1 empty).
constexpr int32_t HOLE_MAX_BRIDGED = 6;
// Rays cast from a candidate's centre; at most one outline point each.
constexpr int32_t HOLE_RAYS = 64;

struct HoleOutlinePoint {
    int32_t x;
    int32_t y;
    int32_t active;   // 1 in use, 0 dropped by the round fit
};

// Bounds the candidate in the box (inclusive) by its row and then its column
// profile of background pixels. rowCounts and columnCounts are work arrays of
// at least the mask's height and width entries. Returns 1 with the box
// narrowed to the hole and bridged[HOLE_MAX_BRIDGED] holding the low columns
// the walk passed over; 0 when the profile is no hole's (a floor too close to
// its peak, a height or width outside 1/10 to 1/2 inch, or one side more than
// twice the other).
int32_t CHoleDet_MeasureCandidate(EngineImage mask, int32_t goodHolePercent, int32_t minToMaxPerc,
                                  int32_t skip, int32_t* rowCounts, int32_t* columnCounts,
                                  int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                                  int32_t* bridged);

// Casts HOLE_RAYS rays from (cx, cy), each from start / 2 outwards in half-pixel
// steps while within reach of the centre in x and in y, and keeps the last
// background pixel before the first non-background one (bridged columns are
// passed over). points has room for HOLE_RAYS; *count gets the points found.
void CHoleDet_CastRays(EngineImage mask, int32_t cx, int32_t cy, int32_t start, int32_t reach,
                       const int32_t* bridged, HoleOutlinePoint* points, int32_t* count);

// Fits an axis-aligned ellipse to the hole's outline: the record gets the
// radii (halfWidth, halfHeight), the centre, size and the round confidence.
// With fewer than 16 outline points the radii stay -1 and nothing else changes.
void CHoleDet_FitRound(EngineImage mask, const HoleDetSettings* s, HoleRecord* record,
                       const int32_t* bridged);

// Fits a rectangle along the record's slope. *coreFill gets the percent of
// background in the rectangle's core (0 when below coreThreshold, and then the
// record keeps its box); the record gets extent, and with a full core the box,
// centre, half sides, size and confidence (also in *confidence). factor is the
// mask's normalisation factor (1, 2 or 4), the inner margin of the counts.
// 0, or -1 when the pixel lists cannot be allocated.
EngineStatus CHoleDet_FitRect(EngineImage mask, int32_t factor, HoleRecord* record,
                              const int32_t* bridged, int32_t coreThreshold, int32_t* coreFill,
                              int32_t* confidence);
