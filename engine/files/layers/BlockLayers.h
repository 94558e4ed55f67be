// BlockLayers.h: a colour page split into block-local colour layers (the
// JPEG layers of the layered PDF).
//
//   Entry        ColorLayer_BlockLayers
//   Blocks       ColorLayer_SplitBlocks, ColorLayer_WidestChannel,
//                ColorLayer_HistogramSpan, ColorLayer_PictureEdgeBlocks
//   Bleeding     ColorLayer_BleedPaperMask, ColorLayer_BleedMask,
//                ColorLayer_MarkBledBlocks, ColorLayer_AbsorbNeighbours
//   Background   ColorLayer_BackgroundColour
//   Layer boxes  ColorLayer_BoundLayer, ColorLayer_CropLayer,
//                ColorLayer_DropEmptyLayers, ColorLayer_SplitLayers
//   Colour       ColorLayer_LayerColourImage, ColorLayer_SmoothInBlocks
//
// The page is looked at in square blocks of 8 x factor pixels. A block whose
// ink (or paper) colours spread over 73 values or more on their widest
// channel is split at the midpoint of that channel: the lighter ink goes to a
// second ink layer (2), the paper to two paper layers (3 darker, 4 lighter on
// a normal page). Each layer then keeps a block map (255 used, 128 only bled
// into, 64 plain background, 0 unused), is cropped to the box of its used
// blocks and, where its used blocks fall apart into separate groups, split
// into one layer per group, so that each layer's colour image covers little
// more than its own pixels. Paper blocks that hold nothing but the page's
// background colour are left to the background fill. A layer's edge lines
// are bled one line into the neighbouring blocks so that the JPEG of a layer
// does not fringe at block borders.
//
// Layers never exceed the array: a split that finds the array full is not
// made, and the layer keeps both parts.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"

// Layers the path starts from: paper, ink, split ink, two split papers.
constexpr int32_t COLOR_LAYER_BLOCK_START = 5;
// Block map values.
constexpr uint8_t COLOR_LAYER_BLOCK_USED = 255;
constexpr uint8_t COLOR_LAYER_BLOCK_BLED = 128;
constexpr uint8_t COLOR_LAYER_BLOCK_PLAIN = 64;

// The block path. sharpened: the sharpened 24-bit page; bitonal: 1-bit, set
// = paper (inverted on a negative page); nonPicture: 1-bit, clear in the
// picture rectangles; objects: the picture rectangles (kinds 4 to 6);
// background (in/out, blue, green, red): the paper's most frequent colour;
// layers: COLOR_LAYER_SLOTS initialised entries, *layerCount set. rate: the
// JPEG 2000 rate given to entries freed on the way. 0 or the first failing
// step's status; what was built stays in the entries for the caller's
// ColorLayer_FreeLayers.
EngineStatus ColorLayer_BlockLayers(EngineImage sharpened, EngineImage bitonal,
                                    EngineImage nonPicture, int32_t factor, int32_t negative,
                                    const ColorObjectRecord* objects, int32_t objectCount,
                                    double rate, uint8_t background[3], ColorLayer* layers,
                                    int32_t* layerCount);

// The five starting layers' masks (set = the layer's pixels, within the
// non-picture mask) and block maps. layers: five empty entries.
EngineStatus ColorLayer_SplitBlocks(EngineImage sharpened, EngineImage bitonal,
                                    EngineImage nonPicture, int32_t factor, int32_t negative,
                                    ColorLayer* layers);

// The value range of a 256-bin histogram: low is the first value at which the
// count from below reaches n, high the first at which the count from above
// reaches n (each 0 when the count never does).
void ColorLayer_HistogramSpan(const int32_t* histogram, int32_t n, int32_t* low, int32_t* high);
// Of channels histograms (256 bins each), the one of widest span high - low
// + 1 (the first on equal spans), its span and midpoint (low + high) / 2.
void ColorLayer_WidestChannel(const int32_t* const* histograms, int32_t channels, int32_t n,
                              int32_t* width, int32_t* channel, int32_t* midpoint);

// out (empty on entry): 8-bit block grid of the bitonal image, 255 on the
// blocks that picture rectangles' edges pass through and on the ring just
// inside them; an edge lying on a block border leaves its blocks 0.
EngineStatus ColorLayer_PictureEdgeBlocks(EngineImage* out, EngineImage bitonal, int32_t factor,
                                          const ColorObjectRecord* objects, int32_t count);

// Layer 0's second mask := its mask, with the edge lines of its used blocks
// copied into the facing lines of unused neighbours that are no picture-edge
// blocks (a whole line set where the edge line has no paper).
EngineStatus ColorLayer_BleedPaperMask(ColorLayer* layer, EngineImage edgeBlocks);
// The second mask (a copy of the mask unless first) with every used block's
// edge lines ORed into its neighbours' facing lines; then the unused blocks
// so reached are marked (255 for the first layer, else 128).
EngineStatus ColorLayer_BleedMask(ColorLayer* layer, int32_t first);
// Blocks 0 in the block map with a set pixel of the second mask get value.
EngineStatus ColorLayer_MarkBledBlocks(ColorLayer* layer, uint8_t value);
// Pixels of b's mask within the 3 x 3 neighbourhood of a's inner pixels are
// set in a's mask too.
EngineStatus ColorLayer_AbsorbNeighbours(ColorLayer* a, const ColorLayer& b);

// The most frequent colour (per channel, the lowest on ties) of layer 0's
// colour under its used blocks but those of the last block row and column;
// used blocks holding only that colour become 64. *found 1 when a colour was
// taken, else 0 and background untouched. 0 or an allocation's status.
EngineStatus ColorLayer_BackgroundColour(EngineImage sharpened, ColorLayer* layer0,
                                         uint8_t background[3], int32_t* found);

// Crops the layer in place to the box of its used (255) blocks and records
// the box; a layer without one gets a zero-sized mask and block map.
EngineStatus ColorLayer_BoundLayer(ColorLayer* layer);
// target := source's mask, second mask (pixel rows top x S .. (bottom + 1) x
// S, columns from left x S, clipped) and block map (blocks left..right,
// top..bottom). allocate 0: target is source and is cropped in place.
EngineStatus ColorLayer_CropLayer(ColorLayer* target, const ColorLayer& source, int32_t left,
                                  int32_t top, int32_t right, int32_t bottom, int32_t allocate);
// Frees the layers with a block map of width 0 and closes the gaps; the
// freed places at the end are initialised with rate.
void ColorLayer_DropEmptyLayers(ColorLayer* layers, double rate, int32_t* count);
// Splits layers whose used blocks fall into separable groups, appending the
// second group as a new layer, until no split pays or the array
// (COLOR_LAYER_SLOTS) is full.
EngineStatus ColorLayer_SplitLayers(ColorLayer* layers, int32_t* count);

// The layer's colour image: the sharpened page under its box reduced by its
// factor with its second mask; gaps inside 8 x 8 blocks filled by inverse-
// square-distance weights, empty blocks white; then smoothed within blocks.
EngineStatus ColorLayer_LayerColourImage(EngineImage sharpened, ColorLayer* layer);
// out (same geometry as image) := image smoothed 1-2-1 within blocks of
// blockSize, leaving blocks that reach the last two rows or columns.
void ColorLayer_SmoothInBlocks(EngineImage image, EngineImage* out, int32_t blockSize);
