// CDetectColorObjectsAvx2.h: the wide (AVX2) form of the colour-object
// detector's cells' column sums (CDetectColorObjectsAvx2.cpp, built only
// where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// The column sums over count rows of the whole groups of 64 of their n
// bytes (none for more than 257 rows); returns the first byte not summed.
int32_t ColorObjects_BandColumnSumsAvx2(const uint8_t* const* rows, int32_t count, int32_t n, uint32_t* sums);
