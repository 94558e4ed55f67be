// ToolkitServices.h: the names under which the page modules call a few
// toolkit routines.
//
//   Colour tests   Tone_IsLightNeutral, Color_IsNearWhite (the light-and-neutral test)
//   Block maps     BlockMap_BestSplit (the content split of an 8-bit map)
//   Geometry       Tetra_RotateQuarter (the quarter turn of a tetragon)
//   1-bit          Bits_CleanupWithMasks (the line-like component cleanup)
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// 1 when the colour is light and neutral for the white and light-gray levels
// and the margin (Tone_LevelStretch).
int32_t Tone_IsLightNeutral(int32_t red, int32_t green, int32_t blue, int32_t white,
                            int32_t lightGray, int32_t margin);
int32_t Color_IsNearWhite(int32_t red, int32_t green, int32_t blue, int32_t white,
                          int32_t lightGray, int32_t spread);

// The value of a used cell of a block map.
constexpr uint8_t BLOCKMAP_USED = 255;

// The straight cut through the area (cells, inclusive) that frees the most
// area when its two parts are boxed apart; when that exceeds the limit, *split
// is 1 and the two boxes (left, top, right, bottom) are given (Page_ContentBounds).
EngineStatus BlockMap_BestSplit(EngineImage map, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t limit, int32_t firstBox[4],
                                int32_t secondBox[4], int32_t* split);

// The tetragon turned by 90, 180 or 270 degrees inside an image of that width
// and height, as the quarter-turn rotation turns the image; other angles copy it.
void Tetra_RotateQuarter(int32_t width, int32_t height, int32_t angle, Tetragon t, Tetragon* out);

// Whitens the black components smaller than minSize both ways, and the
// line-like ones (box area below minSlantArea, moment ratio below aspectLimit,
// orientation within 20 degrees of angle or angle + 90); nothing for size 0.
EngineStatus Bits_CleanupWithMasks(EngineImage* image, int32_t minSize, int32_t minSlantArea,
                                   double aspectLimit, double angle);
