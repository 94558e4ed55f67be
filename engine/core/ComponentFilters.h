// Filters that whiten whole connected components of black pixels in 1-bit
// images: speckle removal by box size, box-size classes, and the removal of
// small and line-like fragments. The components are labelled from the image's
// runs of 0 pixels; a filtered component is set to 1 run by run.
//
//   Bits_RemoveSpeckles, Bits_FilterComponents, Bits_CleanupComponents
#pragma once

#include <cstdint>

#include "engine/core/EngineImage.h"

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
