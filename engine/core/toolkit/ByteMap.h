// ByteMap.h: every byte of a row through a table of 256 values.
//
//   ByteMap_Row        the richest form the processor runs (CpuFeatures.h)
//   ByteMap_RowPlain   a byte at a time
//   ByteMap_MakeKnee, ByteMap_KneeRow   a map of two straight lines
//
// The wide form (ByteMapAvx2.cpp) splits each byte into its high and low four
// bits: the table is sixteen rows of sixteen values, each row a byte shuffle
// away, and the row a byte's high bits name is blended in. Every form gives
// the same bytes.
//
// A knee map is two straight lines, through (0, 0) and (knee, kneeValue) and
// on to (white, white), each value rounded down and held at 255. Its plain
// form reads the table; the wide form computes the lines on 16 bytes a lane
// group (a division by multiplication and one correction step), which costs
// about a sixth of the table lookup above.
#pragma once

#include <cstddef>
#include <cstdint>

void ByteMap_Row(const uint8_t map[256], uint8_t* bytes, size_t n);
void ByteMap_RowPlain(const uint8_t map[256], uint8_t* bytes, size_t n);

// v < knee maps to v kneeValue / knee, the rest to
// (v - knee)(white - kneeValue) / (white - knee) + kneeValue, at most 255.
struct ByteMapKnee {
    int32_t knee, kneeValue, white;
    uint8_t table[256];
};

// The map of 0 < kneeValue < knee < white <= 255; false (nothing written)
// for any other values.
bool ByteMap_MakeKnee(int32_t knee, int32_t kneeValue, int32_t white, ByteMapKnee* map);

// The n bytes through the map, in the richest form the processor runs.
void ByteMap_KneeRow(const ByteMapKnee& map, uint8_t* bytes, size_t n);
