// CDetectColorObjectsAvx2.h: the wide (AVX2) form of the colour-object
// detector's cells' column sums (CDetectColorObjectsAvx2.cpp, built only
// where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// Adds the whole groups of 32 of a row's n bytes to their column sums;
// returns the first byte not added.
int32_t ColorObjects_AddColumnSumsAvx2(const uint8_t* row, int32_t n, uint32_t* sums);
