// LayerSeparation.h: a binarised colour page split into colour layers for the
// layered PDF.
//
//   Entry         ColorLayer_SeparateLayers
//   Layer images  ColorLayer_SharpenColours, ColorLayer_FillFromMask,
//                 ColorLayer_LayerRate
//   Rectangles    ColorLayer_TrimToFactor, ColorLayer_GrowRects,
//                 ColorLayer_SeparateRects, ColorLayer_NonPictureMask
//   Bit tests     ColorLayer_HasClearBit, ColorLayer_HasSetBit
//
// A scanned page compresses far better as layers than as one photograph: the
// paper as a smooth colour image at a fraction of the resolution, the ink as
// a 1-bit mask filled with a low-resolution colour image of the ink, and the
// pictures cut out of the page image. Before the split every pixel takes the
// colour of its brightest (paper) or darkest (ink) 3 x 3 neighbour, so that
// the anti-aliased rims of strokes do not bleed into either layer. A layer's
// colour image averages only the pixels of its own mask; blocks without any
// take the colour of the nearest coarser level of a pyramid that does have
// them, so the layer stays smooth under the other layer's pixels and its
// JPEG 2000 stays small. The rate of a layer grows with its detail (dark
// pixels of its binarised image).
//
// JPEG 2000 layers with image masks take the two image layers; JPEG layers
// take the block layers (BlockLayers.h) and stencil masks (mask mode 0) the
// palette layers (PaletteLayers.h).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"

// ColorLayer_SeparateLayers: the paper layer had no pixel to take its colour
// from (every pixel outside the pictures is ink). The layers are freed and
// the page is to be written as one picture; not a failure.
constexpr EngineStatus COLOR_LAYER_ALL_INK = 1;

// Reduction factors of the layers' colour images by the bitonal image's
// resolution (JPEG layers); JPEG 2000 layers always take 2.
int32_t ColorLayer_FactorFor(int32_t xDpi, int32_t jpeg2000Layers);

// Splits the page into layers. work: the 24-bit work image (its size alone is
// read); page: the colour page image, trimmed in place to a multiple of the
// factor and painted in its picture rectangles where they hold no picture;
// bitonal: the page's 1-bit image (set = paper, already inverted on a
// negative page); pictureMask: 1-bit, clear = picture pixel, or empty;
// objects: picture rectangles (kinds 4 to 6), adjusted in place (clamped,
// grown, overlaps removed, nested ones set to kind 8); background: blue,
// green, red; layers: COLOR_LAYER_SLOTS initialised entries. A single whole-
// page picture returns 0 with factor 1 and no layers. Returns 0,
// COLOR_LAYER_ALL_INK, -9 bad arguments, -1 no memory; layers built so far
// stay in the entries for the caller's ColorLayer_FreeLayers. The block
// path sets background to the paper's colour.
EngineStatus ColorLayer_SeparateLayers(const OutputBinarizeParams& params, EngineImage work,
                                       EngineImage* page, EngineImage bitonal,
                                       EngineImage pictureMask, ColorObjectRecord* objects,
                                       int32_t objectCount, int32_t negative, uint8_t background[3],
                                       ColorLayer* layers, int32_t* layerCount, int32_t* factor);

// out (empty on entry) := the colour image with every inner pixel replaced by
// its 3 x 3 neighbour (centre first, then row by row) of highest gray value
// (a paper pixel of a normal page, an ink pixel of a negative one) or lowest.
EngineStatus ColorLayer_SharpenColours(EngineImage bitonal, EngineImage color, EngineImage* out,
                                       int32_t negative);
// out (empty on entry) := the mean colour of the mask's set pixels in blocks
// of factor x factor, blocks without any filled from coarser levels, then
// smoothed 1-2-1. A mask without set pixels leaves out empty and returns 0.
EngineStatus ColorLayer_FillFromMask(EngineImage color, EngineImage mask, EngineImage* out,
                                     int32_t factor);
// JPEG 2000 rate of layer `index` whose h x w colour image binarises with
// darkCount black pixels (at most 0.01; layer 0 of little detail down to
// 0.0015). An empty image gives the base rate.
double ColorLayer_LayerRate(double baseRate, int32_t index, EngineImage color, int64_t darkCount);

// Rounds the page's and the bitonal view's height and width down to
// multiples of factor and clamps every rectangle to the trimmed page.
void ColorLayer_TrimToFactor(EngineImage* page, EngineImage* bitonal, ColorObjectRecord* objects,
                             int32_t count, int32_t factor);
// Picture rectangles grow by 2 pixels a side, clamped to the bitonal image.
void ColorLayer_GrowRects(EngineImage bitonal, ColorObjectRecord* objects, int32_t count);
// Removes overlaps between picture rectangles; one inside another becomes kind 8.
void ColorLayer_SeparateRects(ColorObjectRecord* objects, int32_t count);
// out (empty on entry) := 1-bit image of the bitonal size, set except in the
// picture rectangles.
EngineStatus ColorLayer_NonPictureMask(EngineImage bitonal, const ColorObjectRecord* objects,
                                       int32_t count, EngineImage* out);

// 1 when a pixel of the 1-bit image (within its width) is clear / set, else 0.
int32_t ColorLayer_HasClearBit(EngineImage image);
int32_t ColorLayer_HasSetBit(EngineImage image);
