// ColorDistance.h: colour distances and the dominant colours of a page, for
// the colour layers of layered documents.
//
//   L*u*v*       ColorLayer_RgbToLuv, ColorLayer_LinearLuv
//   Distances    ColorLayer_LuvDistance, ColorLayer_WeightedDistance,
//                ColorLayer_PixelDistance, ColorLayer_RgbDistance
//   Sorting      ColorLayer_CompareByCount, ColorLayer_CompareBytes
//   Histogram    ColorLayer_HistCell, ColorLayer_HistGrayCell
//   Clusters     ColorLayer_FindDominantColors
//   Palettes     ColorLayer_RegionColors, ColorLayer_BuildPalette
//
// Colours are compared in CIE L*u*v*, which spaces colours roughly as the eye
// tells them apart. The weighted distance also raises the distance of two
// colours whose linear brightness differs: ink and paper of similar hue stay
// apart however close their chroma is (black against white: 255 times).
//
// Dominant colours come from a 32 x 32 x 32 histogram of 5 bits a channel
// (red slowest). Clusters grow from peaks: the unlabelled cell whose 3 x 3 x 3
// neighbourhood holds the most samples claims the 5 x 5 x 5 cube round it and,
// one step further, each unlabelled neighbour of a claimed cell that holds
// fewer samples than that cell. A page printed in a few inks gives a few hills
// in the histogram, one cluster each; clusters of fewer than 10 samples are
// noise and dropped. The palette then merges the clusters by complete linkage
// of their weighted distances until at most the wanted number are left or the
// closest two are farther apart than the merge distance.
//
// The histogram and label volumes are work areas of the heap (a padded label
// volume is 220 KB), never arrays on the caller's stack: the conversion also
// runs on worker threads with small stacks.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Histogram and label volumes: 32 cells a side, index red5 x 1024 + green5 x
// 32 + blue5.
constexpr int32_t COLOR_LAYER_HIST_SIDE = 32;
constexpr int32_t COLOR_LAYER_HIST_CELLS =
    COLOR_LAYER_HIST_SIDE * COLOR_LAYER_HIST_SIDE * COLOR_LAYER_HIST_SIDE;
// Dominant colours of a region asked for by the palette.
constexpr int32_t COLOR_LAYER_PALETTE_COLORS = 100;
// A cluster with fewer samples is noise.
constexpr int32_t COLOR_LAYER_MIN_COLOR_COUNT = 10;
// Largest linear brightness (7 + 2 + 1) x 254.
constexpr int32_t COLOR_LAYER_MAX_LINEAR = 2540;

// One dominant colour; arrays hold the colours asked for plus one record.
struct PaletteColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t brightness;         // (7 green + 2 red + blue) / 10
    int32_t linearBrightness;   // 7 g' + 2 r' + b' of the squared values (x x / 256)
    double L, u, v;             // L*u*v* of the squared values
    int32_t count;              // histogram samples
    int32_t label;              // cluster label, its position after sorting
};

// The histogram cell of a colour pixel (bytes blue, green, red) and of a gray value.
inline int32_t ColorLayer_HistCell(const uint8_t* bgr) {
    return (bgr[2] >> 3) * 1024 + (bgr[1] >> 3) * 32 + (bgr[0] >> 3);
}
inline int32_t ColorLayer_HistGrayCell(uint8_t v) { return (v >> 3) * 1057; }

// CIE L*u*v* of three 8-bit values (D65 white of 255, 255, 255 gives L 100).
void ColorLayer_RgbToLuv(int32_t red, int32_t green, int32_t blue, double* L, double* u, double* v);
double ColorLayer_LuvDistance(double L1, double u1, double v1, double L2, double u2, double v2);
// Squares each value (x x / 256), gives the squared values' linear
// brightness and L*u*v*.
void ColorLayer_LinearLuv(int32_t red, int32_t green, int32_t blue, int32_t* linear, double* L,
                          double* u, double* v);
// The L*u*v* distance D, times 2550 / (2550 - b) for a brightness difference
// b of at most 2540 (D itself above it).
double ColorLayer_WeightedDistance(double L1, double u1, double v1, int32_t linear1, double L2,
                                   double u2, double v2, int32_t linear2);
// The weighted distance of a pixel (after ColorLayer_LinearLuv) to a
// reference colour given by its L*u*v* and linear brightness.
double ColorLayer_PixelDistance(int32_t red, int32_t green, int32_t blue, double L, double u,
                                double v, int32_t linear);
// The L*u*v* distance of two colours, unsquared.
double ColorLayer_RgbDistance(int32_t red1, int32_t green1, int32_t blue1, int32_t red2,
                              int32_t green2, int32_t blue2);

// qsort orders: PaletteColor by count, largest first; records by their first
// byte, smallest first.
int ColorLayer_CompareByCount(const void* a, const void* b);
int ColorLayer_CompareBytes(const void* a, const void* b);

// Clusters the histogram (COLOR_LAYER_HIST_CELLS counts) into at most n
// clusters (1..255) and writes the label of every cell into labels (the
// same order); n marks a cell of no cluster. Ties between peaks go to the
// first in scan order (lower red, then green, then blue). 0; -9 for a null
// array or n outside 1..255; -1 when the work volumes cannot be had.
EngineStatus ColorLayer_FindDominantColors(const uint32_t* histogram, int32_t* labels, int32_t n);

// The dominant colours of the ink (clear bits of the 1-bit mask, the colour
// image's size) of a 24-bit image, sampled 10 pixels in from the borders,
// less the one-pixel rim of the strokes. colors: n + 1 records (the last gets
// the sentinel 0, 0, 255, brightness 25); sorted by count, largest first;
// *kept: the colours of at least 10 samples, which take labels 0 .. kept - 1
// in the label volume, the rest n. remap: n + 1 ints of work room. 0; -9 for
// bad arguments; -1 when memory runs out.
EngineStatus ColorLayer_RegionColors(EngineImage color, EngineImage ink, PaletteColor* colors,
                                     int32_t* kept, int32_t n, int32_t* remap, int32_t* labels);

// The page palette: the region colours (n = 100) merged down to at most
// maxColors, colours closer than mergeDistance (weighted distance x 1000)
// first; then the cells of no colour that touch labelled ones take the most
// frequent neighbouring label (32 passes, lowest label on ties). colors: 101
// records, sorted by count; *kept: the colours in use. 0; -9 bad arguments;
// -1 when memory runs out.
EngineStatus ColorLayer_BuildPalette(int32_t maxColors, int32_t mergeDistance, EngineImage color,
                                     EngineImage ink, int32_t* kept, PaletteColor* colors,
                                     int32_t* labels);
