// ColorAvx2.h: the wide (AVX2) form of the colour-to-gray rows (ColorAvx2.cpp,
// built only where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

#include "engine/core/toolkit/ColorGrayRows.h"

// GrayRows (ColorGrayRows.h) compiled for AVX2.
void Color_GrayRowsAvx2(const GrayWeights& w, int32_t channels, const uint8_t* const* src, uint8_t* const* dest,
                        int32_t height, int32_t width);
