// LinearImageAvx2.h: the wide (AVX2) form of counting a slanted comb's black
// points (LinearImageAvx2.cpp, built only where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// The black points of n comb points whose bytes and the three after each lie
// inside the image: point k's pixel is bit (column[k] + dx) % 8 of byte
// rowOffset[k] + moved + (column[k] + dx) / 8 of image (every sum at least 0
// and below 2^31), eight points at a time.
int32_t LinearImage_CountBlackAvx2(const uint8_t* image, const int32_t* rowOffset, const int32_t* column, int32_t n,
                                   int32_t moved, int32_t dx);
