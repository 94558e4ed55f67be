// CSkwDetRectifyAvx2.h: the wide (AVX2) forms of the rectification's
// sampling (CSkwDetRectifyAvx2.cpp, built only where CPU_WIDE_FORMS is
// defined). They give the plain form's bytes while the source is no more than
// kFarOutside pixels wide and high; pb is the bytes per pixel (1, 3 or 4).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

#include "engine/geometry/pagedetect/CSkwDetRectifySample.h"

// The columns of a block between two exactly mapped points (RECTIFY_MAP_STEP).
constexpr int32_t RECTIFY_WIDE_BLOCK = 32;

// Pixels [0, n) of an output row segment from their source points (srcRow:
// the input's pixels at the same place).
void CSkwDet_SampleRowAvx2(int32_t pb, const double* xs, const double* ys, int32_t n, const RectifySource& src,
                           const FillColour& f, const uint8_t* srcRow, uint8_t* row);

// The RECTIFY_WIDE_BLOCK columns of one block, 32 b + 1 .. 32 b + 32, from its first point
// p, its step d and its last point q: column 32 b + j takes p + d x j, the
// last one q. roomAfter: two more pixels of the row follow the block and are
// written later.
void CSkwDet_SampleBlockAvx2(int32_t pb, double px, double dx, double py, double dy, double qx, double qy,
                             const RectifySource& src, const FillColour& f, const uint8_t* srcPixels, uint8_t* o,
                             bool roomAfter);
