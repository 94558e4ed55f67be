// CSkwDetMarginNoise.h: how noisy the margins of a work image are
// (CSkwDetMarginNoise.cpp).
//
//   MarginNoiseRecord, CSkwDet_MarginNoiseStats, CSkwDet_HistPercentiles
//
// Entries answer 0 or a negative engine status.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// The strips along the image borders.
enum MarginStrip : int32_t {
    MARGIN_STRIP_LEFT = 0,
    MARGIN_STRIP_RIGHT = 1,
    MARGIN_STRIP_TOP = 2,
    MARGIN_STRIP_BOTTOM = 3,
};

// Percentile tables of one channel's histogram of pixel differences
// (values are histogram bins, 0 .. 255).
struct MarginNoiseRecord {
    uint8_t p[100];   // p[j]: first bin where the running count exceeds j %
    uint8_t q[100];   // q[j]: first bin where it reaches (j + 0.5) %
    uint8_t r[100];   // r[j]: first bin where it reaches (j + 1) %; a bin-0
                      // answer reads 1 when any sample lies above bin 0
    uint8_t spread;   // p[98] - r[75], at least 0
};

static_assert(sizeof(MarginNoiseRecord) == 301);

// The median difference of a record (q[50]).
constexpr int32_t MARGIN_NOISE_MEDIAN = 50;

// Differences of pixels 16 apart along one strip of the image, margin pixels
// wide (strip a MarginStrip; the margin is held within 0 .. the image width
// for the left and right strips, 0 .. the height for the top and bottom
// ones), histogrammed per channel into result[0 .. channels - 1] (three
// records for 24-bit images, one for 8-bit). A strip without samples (an
// image lower than 17 rows for a side strip, not wider than 16 pixels for a
// top or bottom strip, a margin of 0) leaves the presets: median and spread
// read 255. A 1-bit image returns 0 without writing result. Returns 0; -9
// for an unknown strip, a missing result or an invalid image.
EngineStatus CSkwDet_MarginNoiseStats(int32_t strip, int32_t margin, EngineImage image,
                                      MarginNoiseRecord* result);

// Fills p, q and r of *record from a histogram of count samples; the caller
// presets p and q to 255 and r to 0. A count of 0 or less leaves the presets.
void CSkwDet_HistPercentiles(int64_t count, const uint32_t hist[256], MarginNoiseRecord* record);
