// ColorEdgesAvx2.h: the wide (AVX2) forms of the colour-edge map's row steps
// (ColorEdgesAvx2.cpp, built only where CPU_WIDE_FORMS is defined). Each does
// the whole groups of its row and returns where it stopped; the packed form
// finishes the row.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// Pixels of three or four bytes (blue, green, red, any) as four bytes each,
// the fourth 0, eight at a time: out[x] for x below the returned count;
// reads no byte of the row past its w pixels.
int32_t ColorEdges_PackRowAvx2(const uint8_t* row, int32_t w, int32_t pixelBytes, uint32_t* out);

// 0xFF at out[x] where a channel of a[x] and b[x] lies more than step apart,
// else 0, thirty-two pixels at a time.
int32_t ColorEdges_DiffersRowAvx2(const uint32_t* a, const uint32_t* b, int32_t n, uint8_t step, uint8_t* out);

// The counting pairs' mask (see ColorEdges.cpp, CountingPairs), thirty-two
// bytes at a time.
int32_t ColorEdges_CountingPairsAvx2(const uint8_t* ct, const uint8_t* cb, int32_t w, bool paperMode,
                                     uint8_t* right, uint8_t* down, uint8_t* downRight, uint8_t* downLeft);

// Both ends of the counting pairs (ColorEdges.cpp, MarkEnds), thirty-two
// bytes at a time.
int32_t ColorEdges_MarkEndsAvx2(const uint8_t* right, const uint8_t* down, const uint8_t* downRight,
                                const uint8_t* downLeft, int32_t w, uint8_t* top, uint8_t* bottom);
