// AutoBrightness.h: the global brightness level of the pixels that local
// contrast left undecided.
//
//   CBinarize_AutoBrightness
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"

// The brightness levels of the text area and (with a picture mask) the
// picture area of a page: the cheapest cut through the gray values of the
// undecided pixels, where few flat pixels should lie at the cut and the
// undecided neighbours of decided edges should fall on the edges' side.
// plane is the smoothed 8-bit plane, decisions its map (0 undecided, 128
// decided black, 255 decided white), both of one size; pictureMask (0 marks
// pictures) and bkgMask (1 marks scanner background) are 1-bit and optional
// (null or without rows). A pixel below the level is black. *textLevel is
// written, *pictureLevel only with a picture mask. Returns 0, -9 for planes
// of different sizes or no resolution, or the mask allocation's status (no
// level written then).
EngineStatus CBinarize_AutoBrightness(const BinarizeSettings* settings, Tetragon t,
                                      EngineImage plane, EngineImage decisions,
                                      const EngineImage* pictureMask, const EngineImage* bkgMask,
                                      int32_t* textLevel, int32_t* pictureLevel);
