// CSkwDetBkgSample.h: the scanner background measured in a ring round a found
// page (CSkwDetBkgSample.cpp).
//
//   BkgSampleStats, CSkwDet_SampleScannerBkg, CSkwDet_AddWindowStats,
//   CSkwDet_HistQuantiles
#pragma once

#include <cstdint>

#include "engine/geometry/pagedetect/CSkwDet.h"

// Entries of BkgSampleStats::v; each group of three holds one entry per
// channel (blue or gray, green, red); channels the image lacks stay 0.
enum BkgSampleIndex : int32_t {
    BKG_SAMPLE_COUNT = 0,
    BKG_SAMPLE_VALID = 1,         // always 1
    BKG_SAMPLE_MEDIAN = 2,
    BKG_SAMPLE_CELL_RANGE = 5,    // range of the one-inch cell medians; -999 none
    BKG_SAMPLE_SPREAD = 8,
    BKG_SAMPLE_EIGHTH = 11,       // level of one eighth of the samples
    BKG_SAMPLE_LOW_SPREAD = 14,   // that level minus the sixteenth's, at least 4
    BKG_SAMPLE_SEVEN_EIGHTHS = 17,
    BKG_SAMPLE_HIGH_SPREAD = 20,  // fifteen sixteenths' level minus it, at least 4
    BKG_SAMPLE_STAT_MEDIAN = 23,  // median and spread of the window median,
    BKG_SAMPLE_STAT_LOW = 29,     // low, high and range: median at the index,
    BKG_SAMPLE_STAT_HIGH = 35,    // spread three entries on
    BKG_SAMPLE_STAT_RANGE = 41,
    BKG_SAMPLE_ENTRIES = 47,
};

struct BkgSampleStats {
    int32_t v[BKG_SAMPLE_ENTRIES];
};

// Samples the ring between distance and 2 x distance (pixels) outside page
// on an 8- or 24-bit image, keeping distance away from the image borders.
// Returns 0; -9 for a depth other than 8 or 24, a resolution below 1 or a
// null output; -1 when the cell histograms cannot be had (a resolution far
// too low for the image). On failure *out is cleared but for entry 1.
EngineStatus CSkwDet_SampleScannerBkg(EngineImage image, Tetragon page, int32_t distance,
                                      BkgSampleStats* out);

// Adds the four window statistics of the 3 x 7 window at (row, column) to
// hists[statistic][channel]; a window not wholly inside the image adds
// nothing.
void CSkwDet_AddWindowStats(EngineImage image, int32_t row, int32_t column,
                            int32_t hists[4][3][256]);

// The levels where the running sum first reaches count / 8 and count x 7 / 8,
// with the distances to the count / 16 and count x 15 / 16 levels (at
// least 4).
void CSkwDet_HistQuantiles(int32_t count, const int32_t hist[256], int32_t* eighth,
                           int32_t* lowSpread, int32_t* sevenEighths, int32_t* highSpread);
