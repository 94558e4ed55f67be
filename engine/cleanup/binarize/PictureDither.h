// PictureDither.h: the pictures of a page as an error-diffused dot pattern.
//
//   CBinarize_DitherPictures   the picture areas of a page, dithered, in a new 1-bit page
//   CBinarize_ErrorDiffuse     Floyd-Steinberg error diffusion of a rectangle
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"

// Dot scales: quality 1 dithers at a quarter of the resolution, 2 a third,
// 3 half, 4 with rows twice as tall, 5 at full resolution.
constexpr int32_t DITHER_QUALITY_COARSEST = 1;
constexpr int32_t DITHER_QUALITY_TALL_ROWS = 4;
constexpr int32_t DITHER_QUALITY_FULL = 5;

// The quality the settings' Dither_Pictures_Quality gives: 0 or less is 1,
// more than 4 is 5.
int32_t CBinarize_DitherQuality(int32_t setting);

// Dithers the picture areas of page (8-bit gray or 24-bit colour) that the
// picture mask (1-bit, the page's size, 0 marks picture pixels) marks. output
// must be an empty record: it gets a 1-bit image of the page's size, white
// except for the dithered picture pixels (the caller frees it). rect gets the
// pictures' box (left, top, right, bottom, inclusive) in whole mask bytes,
// all -1 when the mask holds no picture (only whole bytes of a row are
// looked at). The tone is adjusted first by the halftone density against the
// neutral position. Returns 0, -9 for a page or mask of the wrong kind or
// size, -1 without memory.
EngineStatus CBinarize_DitherPictures(const BinarizeSettings* settings, EngineImage page,
                                      EngineImage pictureMask, EngineImage* output, int32_t rect[4]);

// Floyd-Steinberg error diffusion in sixteenths of the 8-bit gray image into
// output (1-bit, at least the input's size): the first input-height rows of
// output become white, then the rectangle (left, top, right, bottom,
// inclusive) grown by one pixel and clipped to the input is diffused row by
// row, left to right; a pixel is black below half of the level it carries.
// Returns 0, -9 when the input is not 8-bit, the output not 1-bit or smaller
// than the input, -1 without memory.
EngineStatus CBinarize_ErrorDiffuse(EngineImage gray, EngineImage* output, const int32_t rect[4]);
