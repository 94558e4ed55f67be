// DocRecords.h: the records that cross from the document output drivers and
// the colour-layer conversion to the PDF and XPS writers.
//
//   OutputBinarizeParams, InitOutputBinarizeParams, OutputParams_BandFor
//   ColorLayer, ColorLayer_InitLayers, ColorLayer_FreeLayers
//
// Resolution bands follow the page's x resolution: band 0 below 140 dpi,
// band 1 from 140 to 199, band 2 from 200 to 299, band 3 from 300 up. Each
// band carries a JPEG quality and reduction factor and a JPEG 2000 rate and
// reduction factor; the writers copy the page's band into the active fields.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct JpegBand {
    int32_t quality;
    int32_t factor;
};

struct Jpeg2000Band {
    double rate;     // fraction of the uncompressed size
    int32_t factor;
};

struct OutputBinarizeParams {
    int32_t binarizerLevel;        // 1 to 5, handed to the binariser
    int32_t enhanceBinarization;
    int32_t ignoreTextLines;
    int32_t maxColors;             // palette merge stops at this many colours
    int32_t mergeDistance;         // colour distance x 1000 below which colours merge
    int32_t layerQuality;          // JPEG quality of the colour layers' images
    int32_t activeQuality;         // the page band's JPEG quality (writers fill it)
    int32_t activeFactor;          // the page band's reduction factor
    JpegBand bands[4];
    double layerRate;              // base JPEG 2000 rate of the colour layers
    int32_t paperFactor;
    int32_t inkFactor;
    double activeRate;             // the page band's JPEG 2000 rate
    int32_t activeRateFactor;      // the page band's JPEG 2000 reduction factor
    Jpeg2000Band rateBands[4];
    int32_t ignorePictures;
    int32_t whitePageUnderAll;     // draw a white page under everything
    int32_t maskMode;              // 2 soft masks, 1 gray image masks, 0 stencil masks
    int32_t jpeg2000Page;          // page image and picture regions as JPEG 2000
    int32_t jpeg2000Layers;        // colour layers' images as JPEG 2000
    int32_t pdfA;                  // PDF/A-1b document
    int32_t whiteBalance;
};

// Fills every field with the defaults.
void InitOutputBinarizeParams(OutputBinarizeParams* params);
// The band index (0 to 3) of an x resolution in dpi.
int32_t OutputParams_BandFor(int32_t xDpi);
// Copies the band of xDpi into the active fields.
void OutputParams_SelectBand(OutputBinarizeParams* params, int32_t xDpi);

constexpr int32_t COLOR_LAYER_SLOTS = 100;

struct ColorLayer {
    int32_t factor;        // scale of the colour image; -1 marks an unused entry
    double rate;           // JPEG 2000 rate
    int32_t kind;          // 0 image layer, 1 mask layer
    int32_t left, top, right, bottom;   // box in blocks of 8 x factor pixels; 0 = whole page
    EngineImage color;     // 1 x 1 stands for a solid colour (blue, green, red)
    EngineImage mask;      // 1-bit; in a mask layer its clear bits are painted
    EngineImage mask2;     // 1-bit, block path only
    EngineImage blockMap;  // 8-bit, one byte per block, block path only
    int32_t dark;          // the layer of the pixels dark in the scanned page
};

// Entries first .. first + count - 1: factor -1, the rate, box 0, dark 0,
// images cleared; the kind is left as it was.
void ColorLayer_InitLayers(ColorLayer* layers, double rate, int32_t first, int32_t count);
// Frees the four images of each entry and marks it unused.
void ColorLayer_FreeLayers(ColorLayer* layers, int32_t first, int32_t count);
