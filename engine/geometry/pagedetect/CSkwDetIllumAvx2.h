// CSkwDetIllumAvx2.h: the wide (AVX2) forms of the illumination correction's
// steps (CSkwDetIllumAvx2.cpp, built only where CPU_WIDE_FORMS is defined).
// Each takes whole groups and returns where it stopped; the plain forms
// finish, giving the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// row[i] + offsets[i] held to 0..255 for whole groups of 32 of the count
// bytes; returns the first byte left.
size_t CSkwDet_AddOffsetsAvx2(const int16_t* offsets, size_t count, uint8_t* row);

// The offsets of three-byte pixels for whole groups of four blocks: block b's
// nine bytes take blue, green, red of that block three times. Returns the
// first block not spread.
int32_t CSkwDet_SpreadOffsets3Avx2(int16_t* const blockOff[3], int32_t blocks, int16_t* off);

// The offsets of blocks from..blocks - 1 (x = 3 b), four at a time, of the
// surface (k0 x + linear) x + constant: tableMid[e] for its truncation e, while
// every deviation of a group lies within +-tableReach (and is finite).
// Returns the first block of the first group that does not (or of the last
// partial group), which the caller computes plainly.
int32_t CSkwDet_BlockOffsetsAvx2(const int16_t* tableMid, int32_t tableReach, double k0, double linear,
                                 double constant, int32_t from, int32_t blocks, int16_t* out);
