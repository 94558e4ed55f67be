// ColorHistAvx2.h: the wide (AVX2) forms of the colour cube's bins of a row
// (ColorHistAvx2.cpp, built only where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// ColorCube_Bin of the first pixels of a row of count pixels of pixelBytes
// (3 or 4) bytes each, eight at a time, into bins; reads no byte beyond the
// count pixels. Returns the pixels done, which the plain loop continues from
// (0 for another pixel size).
int32_t ColorHist_RowBinsAvx2(const uint8_t* p, int32_t count, int32_t pixelBytes, int32_t* bins);

// The same sixteen at a time into 16-bit bins.
int32_t ColorHist_RowBins16Avx2(const uint8_t* p, int32_t count, int32_t pixelBytes, uint16_t* bins);

// The words of ColorCube_BinsInSet for the whole groups of 32 of n bins;
// returns the bins done.
int32_t ColorHist_BinsInSetAvx2(const uint16_t* bins, int32_t n, const uint32_t* set, uint32_t* words);
