// ByteMap.h: every byte of a row through a table of 256 values.
//
//   ByteMap_Row        the richest form the processor runs (CpuFeatures.h)
//   ByteMap_RowPlain   a byte at a time
//
// The wide form (ByteMapAvx2.cpp) splits each byte into its high and low four
// bits: the table is sixteen rows of sixteen values, each row a byte shuffle
// away, and the row a byte's high bits name is blended in. Every form gives
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

void ByteMap_Row(const uint8_t map[256], uint8_t* bytes, size_t n);
void ByteMap_RowPlain(const uint8_t map[256], uint8_t* bytes, size_t n);
