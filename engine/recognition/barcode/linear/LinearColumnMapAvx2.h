// LinearColumnMapAvx2.h: the wide (AVX2) form of the column map's transposes
// (LinearColumnMapAvx2.cpp, built only where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// Transposes the eight 64 x 64 bit matrices of a band: bit j of rows[i][b]
// becomes bit i of out[j * 8 + b]; four matrices at a time, one in each
// 64-bit lane.
void LinearColumnMap_TransposeBandAvx2(const uint64_t (*rows)[8], uint64_t* out);
