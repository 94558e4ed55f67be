// PixelAvx2.h: the wide (AVX2) forms of the mask thresholding of
// Stats_MaskedTetraValues (PixelAvx2.cpp, built only where CPU_WIDE_FORMS is
// defined); they give the plain form's bits.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// flags[i] = 1 where pixel i of the n from p (step bytes each: 1, 3 or 4)
// lies below th (colour weighed as 2 B + 11 G + 3 R over 16), else 0.
void Pixel_BelowFlagsAvx2(int32_t step, const uint8_t* p, uint8_t* flags, int32_t n, int th);

// Colour pixels 32 at a time: clears in mask bytes m[0 ..) the pixels below
// th of the whole groups of 32 three-byte pixels from p; returns the pixels done.
int32_t Pixel_MaskColourGroupsAvx2(const uint8_t* p, uint8_t* m, int32_t n, int th);
