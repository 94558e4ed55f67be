// Filters of 1-bit images: speckle removal, box-size classes and the removal
// of small and line-like fragments, which whiten whole connected components of
// black pixels (labelled from the image's runs of 0 pixels and set to 1 run by
// run), and the closing of a rectangle.
//
//   Bits_RemoveSpeckles, Bits_FilterComponents, Bits_CleanupComponents, Bits_CloseInRect
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// type 1: single-pixel speckle pass, type 2: small-speck pass (the third
// argument as their flag); any other type t: components whose box is at most
// t x t pixels, labelled with the third argument as connectivity (1: eight
// neighbours, 0: four).
EngineStatus Bits_RemoveSpeckles(EngineImage* image, int32_t type, int32_t third);

// Whitens the components whose box width w and height h satisfy
// (w <= w1 and h <= h1) or (w <= w2 and h <= h2) or (w <= w3 and h <= h3).
EngineStatus Bits_FilterComponents(EngineImage* image, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                                   int32_t w3, int32_t h3, int32_t connectivity);

// Nothing when size is 0; otherwise whitens the components (eight-connected)
// whose box is narrower and lower than size, and those whose box area is below
// area and that are line-like: moment ratio below ratioLimit and orientation
// within 20 degrees of angle or of angle + 90.
EngineStatus Bits_CleanupComponents(EngineImage* image, int32_t size, int32_t area, double ratioLimit,
                                    double angle);

// Closing inside the rectangle (clipped to the image): white grown over the
// window of the two sizes (absolute values), optionally the two-row speckle
// pass, then black grown back; the result is copied into dest, which must have
// the image's geometry.
EngineStatus Bits_CloseInRect(EngineImage image, EngineImage* dest, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t thinning, int32_t xSize, int32_t ySize);
