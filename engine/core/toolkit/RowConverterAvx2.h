// RowConverterAvx2.h: the wide (AVX2) forms of the row converter's steps
// (RowConverterAvx2.cpp, built only where CPU_WIDE_FORMS is defined). Each
// runs whole groups of 16 or 32 columns and returns the first column it left,
// which the packed or plain form finishes; every form gives the same values.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// Gradients of columns 1 .. w - 2 of the row between t and b.
int32_t RowConverter_GradientRowAvx2(const uint8_t* t, const uint8_t* m, const uint8_t* b, int32_t w, uint16_t* out);
// Column sums of the five gradient rows.
int32_t RowConverter_ColumnSumAvx2(uint16_t* const* g, int32_t w, uint16_t* out);
// The decisions from column `from` on, with the column minima and maxima
// (lo, hi) of the seven rows taken where a group of 32 needs them: the
// caller takes those of the columns it finishes (from three before the
// column returned).
int32_t RowConverter_DecideAvx2(const uint8_t* const* rows, const uint8_t* src, const uint16_t* sum, uint8_t* lo,
                                uint8_t* hi, int32_t from, int32_t w, int32_t twiceLevel, int32_t b, int32_t a,
                                uint8_t* white, uint8_t* edge);
// Packs the whole groups of 32 of the n bytes of pixels into the 1-bit row
// (a zero byte black, any other white, the leftmost in the top bit); returns
// the first byte left.
int32_t BitonalRows_PackAvx2(const uint8_t* bytes, int32_t n, uint8_t* row);
