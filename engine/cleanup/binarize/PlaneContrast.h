// PlaneContrast.h: the contrast level of a plane's binarisation.
//
//   Level        CBinarize_MapContrastLevel
//   Measuring    CBinarize_ContrastHistogram, CBinarize_AutoContrast
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"

constexpr int32_t CONTRAST_HISTOGRAM_SIZE = 256;

// The converter's contrast value of a slider contrast level: below 0 gives
// 255, above 254 counts as 255; falls steeply up to 64 and slowly above, so
// 0 -> 255, 20 -> 185, 64 -> 31, 128 -> 15, 255 -> 0.
int32_t CBinarize_MapContrastLevel(int32_t level);

// Histogram of absolute neighbour differences of an 8-bit plane: on every
// step-th row and column inside tetragon t (clipped to the image), the
// differences to the three next pixels to the right and the three below.
// Pixels are taken only where the picture mask's byte is 0xFF and the
// background mask's byte is 0 (each mask only when it has rows). histogram
// gets CONTRAST_HISTOGRAM_SIZE counts (cleared first).
void CBinarize_ContrastHistogram(EngineImage plane, Tetragon t, const EngineImage* pictureMask,
                                 const EngineImage* bkgMask, int32_t step,
                                 int32_t histogram[CONTRAST_HISTOGRAM_SIZE]);

// The automatic contrast level of a difference histogram: the nine deciles
// of its distribution weighed by the settings' coefficients, plus the
// constant, scaled by the background suppression (percent), clamped to
// [smallest, largest] (largest wins when smallest is not below it). A
// histogram of at most one count gives smallest (or largest).
int32_t CBinarize_AutoContrast(const BinarizeSettings* settings, int32_t smallest, int32_t largest,
                               const int32_t histogram[CONTRAST_HISTOGRAM_SIZE]);
