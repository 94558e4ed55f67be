// LayeredPrepare.h: one page prepared for the layered PDF: binarised with
// picture detection, tested for a negative page, white-balanced, and split
// into colour layers.
//
//   Entry        PrepareLayeredOutput
//   Binarising   ColorLayer_BinarizeForLayers
//   Pictures     ColorLayer_WholePagePicture, ColorLayer_ClearPictureRects,
//                ColorLayer_PictureShare
//   Page tests   ColorLayer_DetectNegative, ColorLayer_WhiteBalance
//
// The page is binarised through the binarisation module's public entries
// (settings of store 0, slider positions from the binariser level), which
// also finds the picture regions. A page written as one picture after all:
// below 140 dpi (too coarse for layers to pay), when pictures cover more than
// 80 percent of it, and when nothing outside its pictures is paper. A page of
// light text on dark paper (more than half of its non-picture area black) is
// handled with its bitonal image inverted, so that the ink layer stays the
// text. White balance maps the page's brightest light-neutral colour of at
// least a square inch to white.
//
// Pixel counts of the whole page are 64-bit: at 600 dpi an A4 page holds 35
// million pixels, and a count times 100 leaves 32 bits.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"

// Prepares one page. work: the page as 24-bit colour (a gray page converted
// by the caller) or the 1-bit page; callerPage: the page as it came (read
// for a gray page, may be empty). outPage (empty on entry) receives the page
// image to write (not for a 1-bit page, whose page image is the caller's
// copy); bitonalCopy (optional, empty or of the page's 1-bit geometry)
// receives the bitonal image; objects receives the picture regions;
// *singleImage 1 when the page is written as one picture; background: blue,
// green, red; layers: COLOR_LAYER_SLOTS initialised entries with *layerCount
// of them in use; *factor the reduction factor of the page size. 0 or the
// first failing step's status, outPage then empty; the layers and objects
// are the caller's to free in every case.
EngineStatus PrepareLayeredOutput(OutputBinarizeParams params, EngineImage work,
                                  EngineImage callerPage, EngineImage* outPage,
                                  EngineImage* bitonalCopy, ColorObjectList* objects,
                                  int32_t* singleImage, uint8_t background[3], ColorLayer* layers,
                                  int32_t* layerCount, int32_t* factor);

// Binarises the page with picture detection: the binariser's, the
// orientation module's (nets of the installation's net folder), the colour-
// object detector's and the text-line module's settings from store 0, the
// cleanup and contrast sliders at level, pictures switch from ignorePictures,
// no halftone, colour analysis and dither detection on; enhance and
// ignoreTextLines override their settings. threshold (empty on entry): the
// image the levels were taken from (a copy of the page when the binariser
// gives none); levels: brightness and contrast, in (-1 automatic) and out;
// pictureMask (empty on entry) 1-bit, clear = picture; bitonal (empty on
// entry) 1-bit, set = paper. The first failing status.
EngineStatus ColorLayer_BinarizeForLayers(EngineImage image, int32_t level, int32_t ignorePictures,
                                          int32_t enhance, int32_t ignoreTextLines,
                                          EngineImage* threshold, int32_t levels[2],
                                          ColorObjectList* objects, EngineImage* pictureMask,
                                          EngineImage* bitonal);

// Replaces the list by one kind-4 record over the whole image; done and
// count 1, *flag 1. 0, or -1 (list emptied) when the record cannot be had.
EngineStatus ColorLayer_WholePagePicture(EngineImage image, ColorObjectList* objects, int32_t* flag);
// Clears the pixels of every picture rectangle (kinds 4 to 6, inclusive).
void ColorLayer_ClearPictureRects(EngineImage* image, const ColorObjectRecord* records, int32_t count);
// Black pixels in the whole bytes of every row of a 1-bit image, 64-bit.
int64_t ColorLayer_CountBlack(EngineImage image);
// The picture rectangles' mask (set, rectangles cleared) of the image's
// size and its percentage of cleared pixels (64-bit arithmetic). mask may be
// null when only the share is wanted. 0 or the allocation's status.
EngineStatus ColorLayer_PictureShare(EngineImage image, const ColorObjectList* objects,
                                     EngineImage* mask, int64_t* pictureCount, int64_t* percent);
// Inverts the bitonal image and sets *flag when more than half of the area
// outside the pictures (whole bytes where the rectangle mask is white) is
// black; *flag 0 otherwise.
void ColorLayer_DetectNegative(EngineImage rectMask, int64_t pictureCount, EngineImage* bitonal,
                               int32_t* flag);
// White balance of an 8-bit or 24-bit image in place (others untouched);
// returns 0, also when no reference colour is found (image unchanged).
EngineStatus ColorLayer_WhiteBalance(EngineImage* image);
