// Statistics of an image inside a tetragon, and the debugging BMP dump.
//
//   Hist_ColorCubeInTetragon   the most frequent colour (a cube of n^3 bins)
//   Hist_InOffsetTetragon      low and high percentile levels and the mode
//   Image_WriteBmpFile, File_WriteBytes
//
// Both histograms sample every step-th row and column of the tetragon after
// moving it inwards (by a margin scaled with the resolution, or by a given
// distance), so that the page edge and its shadow stay out of the figures.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/core/base/EngineImage.h"

// The centre of the fullest colour bin inside the tetragon (bins per channel
// n, 1..256; the bin of all-zero indices never wins). 0; -1 when the bin table
// cannot be allocated or the image is neither 8- nor 24-bit; -9 for a bad bin
// count or a margin factor below 0 (or no number). A 1-bit image gives 0 and
// no colour. Only pixels of the image are read, whatever the tetragon.
EngineStatus Hist_ColorCubeInTetragon(EngineImage image, Tetragon tetragon, double marginFactor, int32_t step,
                                      int32_t bins, uint8_t* colourOut);

// 256-level histogram inside the tetragon moved inwards by the distance; the
// low level is the first from 0 up at which the running count exceeds
// N x lowPercent / 100, the high level the first from 255 down past
// N x highPercent / 100, the mode the most frequent level (lowest of equals).
// Gray values of colour pixels are (11 G + 3 R + 2 B) / 16; 1-bit images count
// black at level 0 and white at 255. Without samples the levels are 0, 255, 0.
EngineStatus Hist_InOffsetTetragon(EngineImage image, Tetragon tetragon, double distance, int32_t step,
                                   int32_t lowPercent, int32_t highPercent, int32_t* lowOut,
                                   int32_t* highOut, int32_t* modeOut);

// Writes the image as an uncompressed bottom-up BMP file. 0, -2 when the file
// cannot be created, -11 on a short write, -9 for an unreadable image.
EngineStatus Image_WriteBmpFile(const char* path, EngineImage image);
// 0 when all size bytes were written, else -11.
EngineStatus File_WriteBytes(const void* data, size_t size, FILE* file);
