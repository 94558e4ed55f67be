// Bitonal runs, spans and bit operations of 1-bit images.
//
//   Runs:        RunList_Init, RunList_Free, RunList_Build, Bits_ClearRuns, Bits_SetRuns
//   Spans:       Bits_SetSpan, Bits_ClearSpan, Bits_FillSpan, Bits_FillRect
//   Bit copies:  Bits_ByteAtShift, Bits_CopyShifted
//   Tables:      Bits_ClearMaskTable, Bits_SetMaskTable, Bits_BuildRotationTables,
//                Bits_TransposeBlock
//
// Bit b of a row (b from 0 at the left) is bit 7 - (b mod 8) of byte b / 8; a
// set bit is white. Runs are BitRun records (16-bit row and columns), so the
// run builder refuses images with more than 32,767 rows or columns.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

void RunList_Init(RunList* list);
void RunList_Free(RunList* list);
// The runs of 0 and of 1 pixels of every row, left to right, with the index of
// each row's first run of either kind (0 for a row without one). 0, -1 when
// memory runs out (nothing is left allocated), -9 for a bad or too large image.
EngineStatus RunList_Build(EngineImage image, RunList* list);

// Clear or set the pixels of every run, placed at columns first - colOffset to
// last - colOffset of row row - rowOffset (clipped to the image); -9 unless the
// image is 1-bit.
EngineStatus Bits_ClearRuns(int32_t count, const BitRun* runs, EngineImage* image, int32_t colOffset,
                            int32_t rowOffset);
EngineStatus Bits_SetRuns(int32_t count, const BitRun* runs, EngineImage* image, int32_t colOffset,
                          int32_t rowOffset);

// Set or clear bits first..last (inclusive, clipped to the row) of a row.
void Bits_SetSpan(EngineImage* image, int32_t row, int32_t first, int32_t last);
void Bits_ClearSpan(EngineImage* image, int32_t row, int32_t first, int32_t last);
void Bits_FillSpan(EngineImage* image, int32_t row, int32_t first, int32_t last, int32_t set);
// Fills the inclusive rectangle, each coordinate clamped to the image.
void Bits_FillRect(EngineImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t set);

// The eight bits starting s bits into a (continuing into b).
uint8_t Bits_ByteAtShift(uint8_t a, uint8_t b, int s);
// Copies n source bits from bit p onto destination bits p - s on, keeping the
// other destination bits. -9 when p > 15, s > 7, p < s, n <= 0, or s = 0 and p > 7.
EngineStatus Bits_CopyShifted(const uint8_t* src, uint8_t* dst, int p, int n, int s);

// Masks of bit positions i..j (0 <= i <= j <= 7 counted from the most
// significant bit), indexed by i x 8 + j: bits i..j clear and others set, or
// bits i..j set and others clear. Built on first use.
const uint8_t* Bits_ClearMaskTable();
const uint8_t* Bits_SetMaskTable();

// Builds the bit-block transposition table once.
void Bits_BuildRotationTables();
// Transposes an 8 x 8 block: block[i] is the byte of source row i; byte j of the
// result holds column j of the block, row i in bit 7 - i.
uint64_t Bits_TransposeBlock(const uint8_t block[8]);
