// ByteMapAvx2.h: the wide (AVX2) forms of ByteMap_Row and ByteMap_KneeRow (ByteMapAvx2.cpp, built
// only where CPU_WIDE_FORMS is defined).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// The whole groups of 32 of the n bytes through map; returns the first byte
// left, which the plain form finishes.
size_t ByteMap_RowAvx2(const uint8_t map[256], uint8_t* bytes, size_t n);

// The whole groups of 32 of the n bytes through the knee map of the three
// values (see ByteMapKnee); returns the first byte left.
size_t ByteMap_KneeRowAvx2(int32_t knee, int32_t kneeValue, int32_t white, uint8_t* bytes, size_t n);
