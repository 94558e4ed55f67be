// ToolkitServices.h: small shared routines of the engine's modules.
//
//   Colour tests   Tone_IsLightNeutral, Color_IsNearWhite
//   Block maps     BlockMap_BestSplit
//   Geometry       Tetra_RotateQuarter
#pragma once

#include <cstdint>

#include "engine/core/EngineRecords.h"

// 1 when the colour is a light neutral: with t = (white - lightGray) /
// (256 - margin - lightGray) and u = white - 256 t, every pair of channels has
// its smaller value at least u + t x its larger one (when lightGray < white
// and lightGray + margin < 256); otherwise when every channel is at least
// lightGray.
int32_t Tone_IsLightNeutral(int32_t red, int32_t green, int32_t blue, int32_t white,
                            int32_t lightGray, int32_t margin);
// The same pair test; with lightGray + spread >= 256 every channel must reach
// white, and with lightGray >= white every channel must reach lightGray.
int32_t Color_IsNearWhite(int32_t red, int32_t green, int32_t blue, int32_t white,
                          int32_t lightGray, int32_t spread);

// The value of a used cell of a block map.
constexpr uint8_t BLOCKMAP_USED = 255;

// Finds the straight cut between columns (or rows) of the area, along a run of
// columns (rows) without used cells, that saves the most area when the two
// parts are boxed separately. When the saving exceeds the limit, *split is 1
// and the parts' boxes (left, top, right, bottom in cells) are given. 0, -1
// without memory, -9 for a map that is not 8-bit.
EngineStatus BlockMap_BestSplit(EngineImage map, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t limit, int32_t firstBox[4],
                                int32_t secondBox[4], int32_t* split);

// The tetragon turned by 90, 180 or 270 degrees inside an image of that width
// and height (as the quarter-turn rotation of the image turns it; corners
// re-labelled); other angles copy it.
void Tetra_RotateQuarter(int32_t width, int32_t height, int32_t angle, Tetragon t, Tetragon* out);
