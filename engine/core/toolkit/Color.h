// Colour and gray conversion, 3 x 3 filters and colour planes.
//
//   Conversions: Convert_Invert, Convert_BitonalToDeep, Convert_ToBitonal,
//                Convert_GrayToRGB, Convert_ColorToGray, Convert_RGBToRGBX
//   Filters:     Filter_Smooth3x3 (dispatch), Filter_Smooth3x3Mmx, Filter_Smooth3x3Plain,
//                Filter_Sharpen3x3, Filter_Gradient3x3
//   Planes:      Planes_Split, Planes_Merge, Planes_MergeHalfRes
//
// Colour pixels hold blue, green, red; a four-byte pixel's fourth byte is
// padding that no routine here computes. Destinations are allocated by the
// caller with the geometry stated, except for Convert_ToBitonal and
// Filter_Gradient3x3, which allocate their output.
//
// The 3 x 3 smoothing exists in two variants whose results differ. The MMX
// variant (8-bit images wider than 15 pixels on a processor with MMX, which is
// every x86-64 processor) smooths vertically and then horizontally with a
// 1-2-1 kernel, truncating after each pass, and copies one border row; the
// plain variant accumulates the 3 x 3 kernel at once and copies two border
// rows and columns. Which one runs is part of the engine's behaviour.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// Every byte of every row (stride bytes) becomes 255 - v.
void Convert_Invert(EngineImage src, EngineImage* dest);
// 1 bits become 255, 0 bits 0 (all three colour bytes of a colour destination).
EngineStatus Convert_BitonalToDeep(EngineImage src, EngineImage* dest);
// A new 1-bit image: 8-bit pixels below the threshold and colour pixels with
// B + 7 G + 2 R below 10 x threshold become black; a 1-bit source is copied.
EngineStatus Convert_ToBitonal(EngineImage src, EngineImage* out, int threshold);
EngineStatus Convert_GrayToRGB(EngineImage src, EngineImage* dest);
// gray = (a B + b G + c R) / (a + b + c), integer division.
EngineStatus Convert_ColorToGray(int a, int b, int c, EngineImage src, EngineImage* dest);
void Convert_RGBToRGBX(EngineImage src, EngineImage* dest);

EngineStatus Filter_Smooth3x3(EngineImage src, EngineImage* dest);
EngineStatus Filter_Smooth3x3Mmx(EngineImage src, EngineImage* dest);
EngineStatus Filter_Smooth3x3Plain(EngineImage src, EngineImage* dest);
// Strength k of 1, 2 or 4.
EngineStatus Filter_Sharpen3x3(EngineImage src, EngineImage* dest, int k);
// 255 minus the largest difference to the four neighbours and to the bounds.
EngineStatus Filter_Gradient3x3(EngineImage src, const uint8_t* lower, const uint8_t* upper,
                                EngineImage* out);

// Plane i receives byte i of every pixel (8-bit planes of the source's size).
void Planes_Split(EngineImage src, EngineImage* plane0, EngineImage* plane1, EngineImage* plane2);
// Byte i of every pixel from plane i (row tables of full-size planes).
void Planes_Merge(uint8_t* const* plane0, uint8_t* const* plane1, uint8_t* const* plane2,
                  EngineImage* dest);
// Pixel (r, c) = (plane0[r/2][c/2], plane1[r][c], plane2[r/2][c/2]).
void Planes_MergeHalfRes(uint8_t* const* plane0, uint8_t* const* plane1, uint8_t* const* plane2,
                         EngineImage* dest);
