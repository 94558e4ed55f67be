// CSkwDetBkgWindowAvx2.h: the wide (AVX2) form of the background windows'
// batches (CSkwDetBkgWindowAvx2.cpp, built only where CPU_WIDE_FORMS is
// defined): ten colour windows of three bytes a pixel at once, one byte lane
// per window and channel.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS
#include "engine/geometry/pagedetect/CSkwDet.h"

// The colour windows one wide batch takes.
constexpr int32_t BKG_WIDE_COLOUR_WINDOWS = 10;

// L, M and H of windows[0 .. n - 1] (n from 1 to 10, 3 bytes a pixel) into
// low, median and high at index w * 3 + ch, as the single window form gives
// them; the 30 bytes from n * 3 on are left as they come.
void CSkwDet_BatchLanesAvx2(const BkgWindowRows* windows, int32_t n, uint8_t* low, uint8_t* median,
                            uint8_t* high);

// The lowest and highest L, M, H and R (H - L) over the colour windows (3
// bytes a pixel) centred at rows y0 .. y1 and columns x0 + 10 b + w (b below
// batches, w below 10), widening stats' entries as CSkwDet_UpdateBkgRanges
// does window after window. rows is the image's row table; every window lies
// inside the image, and a batch starting at column x reads its rows up to
// byte 3 x + 39, which must lie in them.
void CSkwDet_AreaRangesAvx2(const uint8_t* const* rows, int64_t y0, int64_t y1, int64_t x0, int64_t batches,
                            BkgCornerStats* stats);
