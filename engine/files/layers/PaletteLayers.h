// PaletteLayers.h: a colour page split into one solid-colour mask layer per
// ink colour of its palette, over one paper image layer (stencil-mask PDFs).
//
//   Entry      ColorLayer_PaletteLayers
//   Palette    ColorLayer_CapPalette
//   Labels     ColorLayer_LabelInkPixels, ColorLayer_RelabelFromNeighbours,
//              ColorLayer_GrowLabels
//
// The ink outside the pictures is reduced to the page palette; every ink
// pixel takes the palette index of its colour's histogram cell. Pixels whose
// cell has no colour take the nearest colour among their labelled
// neighbours (first where four or more are, then where one is), and the rest
// the nearest palette colour. Then every colour, darkest first, grows one
// pixel into the neighbouring ink of other colours, so that a dark stroke
// keeps its anti-aliased rim rather than a ring of a lighter colour.
//
// The layer array holds the paper and at most 99 colours: a palette of 100
// is merged on, its last colour into its nearest, until it fits. The pixel
// lists of the growing step are one list sorted by colour, each colour's
// share sized by its count: memory grows with the ink pixels, not with the
// palette size times them.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/layers/ColorDistance.h"

// Colours of one page: the array holds the paper layer besides.
constexpr int32_t COLOR_LAYER_MAX_PALETTE = COLOR_LAYER_SLOTS - 1;
// Label image values: an ink pixel of no palette colour, and no ink.
constexpr uint8_t COLOR_LAYER_NO_COLOR = 100;
constexpr uint8_t COLOR_LAYER_NOT_INK = 255;

// One pixel of a list.
struct LabelPixel {
    int32_t x, y;
};

// The palette path. sharpened: the sharpened 24-bit page; bitonal: 1-bit,
// set = paper, the page's size; pictureMask: 1-bit, clear = picture, or
// empty; nonPicture: 1-bit, clear in the picture rectangles; objects: the
// picture rectangles; page: the page image, painted in the picture
// rectangles where they hold no picture; layers: COLOR_LAYER_SLOTS
// initialised entries. 0, COLOR_LAYER_ALL_INK (nothing outside the
// pictures is paper; the layers are freed), or the first failing step's
// status with what was built left in the entries.
EngineStatus ColorLayer_PaletteLayers(const OutputBinarizeParams& params, EngineImage sharpened,
                                      EngineImage bitonal, EngineImage pictureMask,
                                      EngineImage nonPicture, const ColorObjectRecord* objects,
                                      int32_t objectCount, int32_t negative, EngineImage* page,
                                      ColorLayer* layers, int32_t* layerCount);

// Merges palette colours from the last on (the fewest samples), each into
// its nearest kept colour by weighted distance, until at most maxColors are
// left; labels (the label volume) follows. *count in and out.
void ColorLayer_CapPalette(PaletteColor* palette, int32_t* count, int32_t maxColors, int32_t* labels);

// labels (empty on entry) := 8-bit image of the colour image's size: 255
// where the ink mask is set, else the pixel's palette index, 100 for border
// pixels whose cell has no colour. *paletteCount in: the palette's colours;
// out: 1 + the highest index in use. palette[i].count := its pixels.
// labelVolume: COLOR_LAYER_HIST_CELLS entries. 0, -9, -1 no memory.
EngineStatus ColorLayer_LabelInkPixels(EngineImage color, EngineImage inkMask, EngineImage* labels,
                                       int32_t* paletteCount, PaletteColor* palette,
                                       const int32_t* labelVolume);
// Open pixels (never on the border) with at least minimum labelled
// neighbours take the one nearest in colour and leave the list, in passes
// until one changes nothing.
void ColorLayer_RelabelFromNeighbours(EngineImage color, EngineImage* labels,
                                      const PaletteColor* palette, LabelPixel* open,
                                      int64_t* openCount, int32_t minimum);
// Each of the n colours, darkest first, gives its label to the neighbours of
// its inner pixels that hold another colour. 0 or -1 no memory.
EngineStatus ColorLayer_GrowLabels(int32_t n, EngineImage* labels, const PaletteColor* palette);
