// CSkwDetProjectionAvx2.h: the wide (AVX2) forms of the content skew
// estimate's steps (CSkwDetProjectionAvx2.cpp, built only where
// CPU_WIDE_FORMS is defined). Each does whole groups and returns where it
// stopped; the packed or plain forms finish, giving the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// bins[v] += hi[v] - lo[v] (16 bits, wrapping) for whole groups of 16 of the
// n values; returns the first value left.
int32_t CSkwDet_RunAddAvx2(uint16_t* bins, const uint16_t* hi, const uint16_t* lo, int32_t n);

// scratch[j] = rows[0][j] + .. + rows[3][j] for j from `from` on, in whole
// groups of 32 before `to`; returns the first j left.
size_t CSkwDet_FourRowSumsAvx2(const uint8_t* const* rows, size_t from, size_t to, uint16_t* scratch);

// In place, upwards: scratch[j] += scratch[j + 3] + scratch[j + 6] +
// scratch[j + 9] for j from `from` on, in whole groups of 16 before `to`
// (entries up to j + 24 are read, none that an earlier group wrote); returns
// the first j left.
size_t CSkwDet_ShiftedSums3Avx2(uint16_t* scratch, size_t from, size_t to);

// The dark-to-light tests of cells j .. of a row group (see TransitionsFn in
// CSkwDetProjection.cpp) for whole groups of eight from j = 0: bits of
// vertical and horizontal set (never cleared), the cells above replaced.
// Returns the first cell left.
int32_t CSkwDet_TransitionsAvx2(const int32_t* const* cur, int32_t* const* above, int32_t* aboveRow, int32_t cellRow,
                                int32_t n, int32_t channels, int32_t limit, uint64_t* vertical, uint64_t* horizontal);
