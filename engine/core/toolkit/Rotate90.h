// Quarter-turn rotation of engine images into a new record.
//
//   Rotate_QuarterTurns   dispatcher: 0 copy, 1 anticlockwise, 2 half, 3 clockwise
//   Rotate_90, Rotate_180, Rotate_270
//   Rotate_90Bitonal, Rotate_180Bitonal, Rotate_270Bitonal
//   Bits_ShiftRowLeft
//
// Pixel mapping with W, H the source width and height:
//   type 1 (anticlockwise): out(r, c) = in(c, W - 1 - r)
//   type 2 (half turn):     out(r, c) = in(H - 1 - r, W - 1 - c)
//   type 3 (clockwise):     out(r, c) = in(H - 1 - c, r)
// Quarter turns swap width and height and the two resolutions.
//
// 8- and colour images are moved in square tiles so that reads and writes both
// stay within a few cache lines; 1-bit images are moved as 8 x 8 blocks of bits
// transposed through a lookup table, skipping all-white blocks.
#pragma once

#include "engine/core/base/EngineImage.h"

// Every routine takes the source by value and fills an empty output record
// (-9 when it is not empty, or for an unknown type).
EngineStatus Rotate_QuarterTurns(EngineImage src, EngineImage* out, int type);
EngineStatus Rotate_90(EngineImage src, EngineImage* out);
EngineStatus Rotate_180(EngineImage src, EngineImage* out);
EngineStatus Rotate_270(EngineImage src, EngineImage* out);
EngineStatus Rotate_90Bitonal(EngineImage src, EngineImage* out);
EngineStatus Rotate_180Bitonal(EngineImage src, EngineImage* out);
EngineStatus Rotate_270Bitonal(EngineImage src, EngineImage* out);

// Shifts the pixel bytes of a 1-bit row left by n bits (0 to 7); -2 above 7.
EngineStatus Bits_ShiftRowLeft(EngineImage* image, int row, int n);
