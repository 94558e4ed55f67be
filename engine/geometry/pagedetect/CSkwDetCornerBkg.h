// CSkwDetCornerBkg.h: the scanner background learnt from the four image
// corners (CSkwDetCornerBkg.cpp).
//
//   CSkwDet_CornerWindowSize, CSkwDet_CornerBkgStats, CSkwDet_SampleCorners
#pragma once

#include <cstdint>

#include "engine/geometry/pagedetect/CSkwDet.h"

// Corners in the order of the flags: top-left, top-right, bottom-left,
// bottom-right.
constexpr int32_t BKG_CORNER_COUNT = 4;

// The summed samples of the used corners.
struct BkgCornerSums {
    int32_t countA;
    int32_t countB;
    int32_t histA[3][256];
    int32_t histB[3][256];
};

// Side n of the square corner window for "CSkewDetect.stats_bkg_corner_samples":
// 8 for 12 samples or fewer, else the least n of 9 or more whose inset window
// ((n - 6) x (n - 2) pixels) holds the samples. Capped at 4096.
int32_t CSkwDet_CornerWindowSize(int32_t samples);

// The background model of the work image (gradient 1: a gradient image) from
// its four corner windows inside the settings' offsets (1/200 inch, scaled
// by the image's resolution). Windows larger than the area inside the
// offsets shrink to it. With no usable corner the model is the preset or a
// bitonal one. *stats is cleared first; an unusable image or a null record
// leaves the model bitonal 255.
void CSkwDet_CornerBkgStats(EngineImage image, int32_t gradient, PageDetectSettings settings,
                            BkgCornerStats* stats);

// A mottled backing (CSkwDetBkgRing.cpp): the windows of a ring just inside
// the offsets (s's, in pixels) whose medians continue the corners' median
// range without a gap, up to half way to the paper level, and whose ranges
// are small beside the paper's contrast widen the ranges of *stats. Nothing
// changes when the ring shows no level 4 or more beyond the corners' range,
// when the paper lies within 48 levels of the backing in some channel, or
// for an image that is not 8- or 24-bit. Returns the windows used.
int32_t CSkwDet_WidenBkgToRing(EngineImage image, const PageDetectSettings& s, BkgCornerStats* stats);

// Samples the four corner windows of side n, drops the corners that are not
// uniform or that disagree with the others (with a vote when they disagree),
// and sums the samples of the rest into *sums. flags[k] ends 1 (used) or -1
// (dropped). n is held within the area inside the offsets; with no room
// every corner is dropped.
void CSkwDet_SampleCorners(EngineImage image, const PageDetectSettings& settings, int32_t n,
                           BkgCornerSums* sums, int32_t flags[BKG_CORNER_COUNT]);
