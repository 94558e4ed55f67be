// Measurements of a page: histograms and the automatic black-and-white
// threshold, region averages and column projections, the blank-page measure,
// the skew angle, the automatic contrast stretch and the luminance-chrominance
// conversions it uses.
//
//   DibHistogram, DibAutoThreshold
//   DibAvgRegion, DibProjectColumns
//   DibDarkFraction
//   FindSkewAngle, FindSkewAnglePlain, FindSkewSignal
//   DibAutoContrast, DibToneMapFromHistogram
//   DibRgbToYuv, DibYuvToRgb, DibRgbToYuv16, DibYuvToRgb16
//
// All pixel access goes through the row readers; channels as there (0 gray,
// 1 red, 2 green, 3 blue, 4 colourfulness, 5 hue). Blocks that hold
// compressed transfer data are refused (false, -1 or -99).
#pragma once

#include "scanlib/dib/dib.h"

struct DibRect {
  int x0, y0, x1, y1;  // ends exclusive
};

// 256 counts of the channel's levels over the bitmap or the rectangle (clipped
// to the bitmap). False only when out of memory or for compressed data.
bool DibHistogram(const BITMAPINFOHEADER* bmi, int channel, LONG counts[256], const DibRect* rect = nullptr);
// Iterative intersection of means, starting at 128 and bounded in rounds.
int DibAutoThreshold(const LONG counts[256]);

// Mean level of the rectangle (clipped to the bitmap; empty gives 0), summed
// in 64 bits; -1 when out of memory or for compressed data.
double DibAvgRegion(const BITMAPINFOHEADER* bmi, int x, int y, int width, int height, int channel);
// out[i] = rounded mean of column x + i over the rows y .. y + height - 1 of
// the clipped rectangle; columns outside the bitmap read 0.
bool DibProjectColumns(const BITMAPINFOHEADER* bmi, int x, int y, int width, int height, int channel, BYTE* out);

// Fraction of dark pixels in the page without a border of 1/25 of each side;
// -1 when out of memory or for compressed data.
double DibDarkFraction(const BITMAPINFOHEADER* bmi);

// Skew of the content in radians (positive: falling to the right), or -99
// when no angle stands out.
constexpr double kDibNoSkew = -99.0;
double FindSkewAngle(const BITMAPINFOHEADER* bmi);
// The same search with one add per sampled pixel and trial angle: slow, kept
// as the reference the fast search must match exactly.
double FindSkewAnglePlain(const BITMAPINFOHEADER* bmi);
// The search's signal for one trial angle (radians), by the fast or the plain
// profile; -1 when the page cannot be sampled. For holding the two against
// each other.
double FindSkewSignal(const BITMAPINFOHEADER* bmi, double angle, bool plain);

// Stretches the levels between the page's dark and light histogram peaks to
// 0..255, in place. False only when the histogram fails.
bool DibAutoContrast(BITMAPINFOHEADER* bmi);
// The tone map of the stretch; false when the levels are to stay unchanged.
bool DibToneMapFromHistogram(const LONG counts[256], BYTE map[256]);

// Luminance and chrominance of one pixel, clamped to the sample range.
void DibRgbToYuv(int red, int green, int blue, int* y, int* u, int* v);
void DibYuvToRgb(int y, int u, int v, int* red, int* green, int* blue);
void DibRgbToYuv16(int red, int green, int blue, int* y, int* u, int* v);
void DibYuvToRgb16(int y, int u, int v, int* red, int* green, int* blue);
