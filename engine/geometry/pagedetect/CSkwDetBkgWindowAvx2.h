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
