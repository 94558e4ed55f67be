// RotateResampleAvx2.h: the wide (AVX2) forms of the rotation's bilinear
// spans (RotateResampleAvx2.cpp, built only where CPU_WIDE_FORMS is
// defined). Each takes whole groups of 16 output pixels from the start of
// the span while a group's positions lie on 16 consecutive source columns
// and over one row pair or two neighbouring ones (a deskew's common case),
// and returns the pixels it wrote; the group it stopped at goes to the
// forms for a column taken twice or to the packed forms, the tail to the
// packed forms, giving the same bytes.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// Three-byte pixels from the colour rows; positions as RotateResample.h
// gives them (x, y and their steps in 1/16384 pixel).
int32_t CSkwCorr_BilinearColorAvx2(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y,
                                   int32_t dy, uint8_t* target);

// One 8-bit plane.
int32_t CSkwCorr_BilinearPlaneAvx2(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y,
                                   int32_t dy, uint8_t* target);

// One group of 16 that the forms above refuse because a column is taken
// twice (a step just below one pixel), over at most two row pairs, the
// first column not the source's first; false (nothing written) for any
// other group.
bool CSkwCorr_BilinearColorBehindAvx2(const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                                      uint8_t* target);
bool CSkwCorr_BilinearPlaneBehindAvx2(const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                                      uint8_t* target);
