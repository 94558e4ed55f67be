// RowConverter.h: the gray-to-bitonal row converter.
//
//   CBinarize_GradientThreshold   gradient level of a contrast level
//   CBinarize_ConvertToBitonal    8-bit gray to 1 bit, with the optional decision map
//   CBinarize_GrayToBitonal       one step from a gray or colour page
//
// Where a pixel's 5 x 5 neighbourhood has enough local contrast (the sum of
// its Sobel gradients exceeds twice the gradient level) it is an edge pixel
// and is compared with a threshold between the darkest (lo) and brightest
// (hi) value of its 7 x 7 window, T = lo + (lo - lo a / 128 + a)(hi - lo) / 256
// with a the edge aggressiveness; elsewhere it is compared with the global
// brightness level b. A pixel at or below its threshold is black (bit 0).
// The three rows and columns at each border have no full window and are
// decided by b alone, in the same sense as every other pixel.
//
// The plain form computes row by row in integers; the packed form (SSE2)
// does the same integer steps on 8 or 16 pixels at once, and where the
// processor has AVX2 the gradient, column-sum, column-range and decision
// steps take 16 or 32 at once (RowConverterAvx2.cpp); that form decides a
// group of 32 pixels without an edge pixel by b alone and takes the window
// ranges only for the groups that have one. Every form gives the same bytes
// (Cpu_LimitForms in CpuFeatures.h chooses the form).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// Edge aggressiveness is held to this range: beyond it the threshold's
// factor leaves the 16 bits every form computes it in.
constexpr int32_t ROWCONV_MAX_AGGRESSIVENESS = 255;
// Pages smaller than a 7 x 8 window are decided by the brightness level alone.
constexpr int32_t ROWCONV_MIN_ROWS = 7;
constexpr int32_t ROWCONV_MIN_COLUMNS = 8;

// The gradient level of a contrast level: 4095 below 0, falling to 0 at 255
// (0 gives 4095, 20 gives 900, 128 gives 550, 255 gives 0).
int32_t CBinarize_GradientThreshold(int32_t contrast);

// Converts an 8-bit one-channel input into the caller's 1-bit output (at
// least as many rows as the input; min(input, output) width pixels a row,
// the bits after them set). decisions, when not null, is an 8-bit image of
// the input's size whose rows 3 to height - 4 get 255 for edge pixels and 0
// elsewhere. gradientLevel as CBinarize_GradientThreshold gives it,
// brightness 0..255, aggressiveness clamped to 0..255. 0; -9 for bad images
// or when working memory is missing (nothing written then).
EngineStatus CBinarize_ConvertToBitonal(EngineImage input, EngineImage* output, EngineImage* decisions,
                                        int32_t gradientLevel, uint8_t brightness, int32_t aggressiveness);

// As CBinarize_ConvertToBitonal, with the decision map's edge pixels that
// come out black given blackEdge instead of 255, so that the map tells the
// black and the white edge pixels apart.
EngineStatus CBinarize_ConvertToBitonalMarked(EngineImage input, EngineImage* output, EngineImage* decisions,
                                              int32_t gradientLevel, uint8_t brightness, int32_t aggressiveness,
                                              uint8_t blackEdge);

// A gray or colour page to 1 bit in one step: colour through
// (blue wB + green wG + red wR) / (wB + wG + wR), then the converter with the
// gradient level of the contrast level and no decision map. output is the
// caller's 1-bit image of the input's size. The first failing status.
EngineStatus CBinarize_GrayToBitonal(EngineImage input, int32_t aggressiveness, int32_t redWeight,
                                     int32_t greenWeight, int32_t blueWeight, int32_t contrast,
                                     uint8_t brightness, EngineImage* output);
