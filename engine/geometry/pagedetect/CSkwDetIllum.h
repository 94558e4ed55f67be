// CSkwDetIllum.h: the two tone corrections of a deep side image inside page
// detection: uneven illumination and the brightness stretch.
//
//   Illumination  IlluminationModel, CSkwDet_AnalyseIllumination,
//                 CSkwDet_BlockRanges, CSkwDet_CorrectIllumination,
//                 CSkwDet_BlendPercent
//   Stretch       CSkwDet_StretchBrightness
//
// Illumination: the page is cut into square blocks; in each block wholly
// inside the page the colours are clustered (ColorHist_FindClusters) and the
// large light clusters are taken as paper samples. The paper's typical tint
// (the medians of red / green and blue / green over all samples, or the
// median level of a gray page) then picks per block the sample that is paper
// and not a tinted picture or a coloured form area. A quadratic surface per
// channel fitted to those samples, with outliers rejected, is the light
// falling on the page; the correction subtracts its deviation from the mean
// paper colour, in 3 x 3 pixel blocks. A quadratic follows the fall-off of a
// lamp or the bulge of a book page well and cannot follow the page content.
//
// Stretch: the levels of 1 % and 97 % of the bytes sampled inside the page
// (kept at least 64 apart from black and white) are spread so that the light
// end comes halfway between the page's high level and white.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Block edge of the analysis at 100 % scale, pixels.
constexpr int32_t ILLUM_BLOCK_SIZE = 128;

// Per channel (blue or gray, green, red) the surface
// c0 x^2 + c1 x y + c2 y^2 + c3 x + c4 y + c5 over pixel coordinates (x the
// column, y the row), and the mean paper colour.
struct IlluminationModel {
    double surface[3][6];
    double mean[3];
};

// Results of the analysis besides a failure.
enum IlluminationResult : int32_t {
    ILLUM_MODELLED = 0,
    ILLUM_NOT_MODELLED = 1,   // too few paper samples: nothing is to be corrected
};

// Models the illumination of an 8- or 24-bit image inside page (blocks of
// blockSize pixels whose inner quarter points all lie in the tetragon).
// *model is cleared first. Returns ILLUM_MODELLED, ILLUM_NOT_MODELLED (fewer
// than 5 blocks across or down, fewer than 9 paper samples, or no block whose
// sample matches the paper's tint), -9 for a bad image, a missing model or a
// block size below 1, -1 without memory.
EngineStatus CSkwDet_AnalyseIllumination(EngineImage image, Tetragon page, int32_t blockSize,
                                         IlluminationModel* model);

// Ranges of one block for the entries of a range table: the entries
// size x major .. size x (major + 1) - 1 (those below count) get
// first = size x minor and last = min(size x minor + size - 1, limit - 1);
// every other entry of the count gets 0 and 0. With major the block row,
// minor the block column, limit the width and count the height this gives
// the first and last column of each row of block (column, row).
void CSkwDet_BlockRanges(int32_t size, int32_t limit, int32_t count, int32_t major, int32_t minor,
                         int32_t* first, int32_t* last);

// ((100 - percent) x value + percent x target) / 100, integer division.
int32_t CSkwDet_BlendPercent(int32_t percent, int32_t value, int32_t target);

// Evens out the light of an 8- or 24-bit image (four-byte pixels keep their
// fourth byte) by percent of the model's deviation: in 3 x 3 blocks with
// top-left corners below ((width - 2) / 3) x 3 and ((height - 2) / 3) x 3 (the
// last columns and rows stay), each channel's value v becomes
// BlendPercent(percent, v, v - e), held to 0..255, with
// e = trunc(surface(x, y) - mean - 0.5) at the block's top-left corner.
// Returns 0, or -9 for a bad image or a missing model.
EngineStatus CSkwDet_CorrectIllumination(int32_t percent, const IlluminationModel* model,
                                         EngineImage* image);

// Spreads the tonal range of the whole image from the levels found inside
// page moved 50 pixels inwards (every 8th row and column, the low level at
// 1 %, the high level at 3 % from the top): nothing when they lie 128 or
// less apart; else low = min(low, 64), high = max(high, 192) and every colour
// byte v becomes (high + 255) / 2 - 255 / (high - low) x (high - v) (the
// quotient in floating point), truncated and held to 0..255. A 1-bit image
// is left alone. Returns 0, or -9 for a missing image.
EngineStatus CSkwDet_StretchBrightness(Tetragon page, EngineImage* image);
