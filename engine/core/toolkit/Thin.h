// Thin.h: speckle removal, row-pair thinning and window growth of 1-bit images.
//
//   Single pixels  Speck_FillSingle, Speck_FillSingle8, Speck_FillSingle4
//   Small specks   Speck_FillSmall, Speck_FillTwoRow, Speck_FillThreeRow,
//                  Speck_FillTwoRowCounted, Speck_FillThreeRowCounted,
//                  Speck_CellAdd, Thin_Pass
//   Thinning       Thin_TablePass, Thin_Skeleton, Thin_RunPairPasses, Thin_CleanupPass
//   Window growth  Bits_DilateWindow, Bits_ErodeWindow
//
// 1-bit rows: leftmost pixel in the most significant bit, 1 white, 0 black.
// Every pass works in place on the rows of the image given and reads pixels
// that earlier steps of the same pass have changed (rows top to bottom, bytes
// left to right, columns left to right).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Where the counted speckle passes filled: a grid of cells, cellsPerRow wide.
struct SpeckleCell {
    int32_t count;
    int32_t minColumn;
    int32_t maxColumn;
    int32_t minRow;
    int32_t maxRow;
};

// Optional rectangles are four values left, top, right, bottom (inclusive), or null.

// flag 1: Speck_FillSingle8 (eight neighbours), 0: Speck_FillSingle4.
void Speck_FillSingle(EngineImage image, int32_t flag, const int32_t* rect);
void Speck_FillSingle8(EngineImage image, const int32_t* rect);
void Speck_FillSingle4(EngineImage image, const int32_t* rect);
// flag 1: Speck_FillTwoRow, 0: Speck_FillThreeRow.
void Speck_FillSmall(EngineImage image, int32_t flag, const int32_t* rect);
void Speck_FillTwoRow(EngineImage image, const int32_t* rect);
void Speck_FillThreeRow(EngineImage image, const int32_t* rect);
void Speck_FillTwoRowCounted(EngineImage image, int32_t* count, SpeckleCell* cells,
                             int32_t cellSize, int32_t cellsPerRow);
void Speck_FillThreeRowCounted(EngineImage image, int32_t* count, SpeckleCell* cells,
                               int32_t cellSize, int32_t cellsPerRow);
void Speck_CellAdd(SpeckleCell* cell, int32_t column, int32_t row);
// flag 1: the two-row counted pass, 0: the three-row one; count starts at 0.
void Thin_Pass(EngineImage image, int32_t flag, int32_t* count, SpeckleCell* cells,
               int32_t cellSize, int32_t cellsPerRow);

EngineStatus Thin_TablePass(EngineImage image);
EngineStatus Thin_Skeleton(EngineImage image);
// skeleton 0: the strict pass of Thin_TablePass, 1: that of Thin_Skeleton.
EngineStatus Thin_RunPairPasses(EngineImage image, int32_t skeleton);
void Thin_CleanupPass(EngineImage image);

// Grows the 1 pixels (dilate) or the 0 pixels (erode) over the window rows
// row-|g|..row+|h| and columns col-|g|..col+|h| (extents at most 7). src and
// out are 1-bit images of identical geometry (out may be src); -9 otherwise.
// With a mask, erosion clears only output pixels whose mask pixel is 0.
EngineStatus Bits_DilateWindow(EngineImage src, EngineImage* out, int32_t g, int32_t h,
                               const int32_t* rect);
EngineStatus Bits_ErodeWindow(const EngineImage* mask, EngineImage src, EngineImage* out,
                              int32_t g, int32_t h, const int32_t* rect);
