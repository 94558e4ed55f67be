// CDetectColorObjectsAvx2.h: the wide (AVX2) form of the colour-object
// detector's binning of three-byte rows and of its cells' column sums (CDetectColorObjectsAvx2.cpp, built
// only where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// The colour bins of the whole groups of sixteen of the row's n pixels;
// returns the first pixel not binned.
int32_t ColorObjects_BinRow3Avx2(const uint8_t* row, int32_t n, uint16_t* bin);

// Adds the whole groups of 32 of a row's n bytes to their column sums;
// returns the first byte not added.
int32_t ColorObjects_AddColumnSumsAvx2(const uint8_t* row, int32_t n, uint32_t* sums);
