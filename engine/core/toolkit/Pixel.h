// Pixel operations of the image toolkit.
//
//   Counting:      Bits_CountRows, Bits_CountBytes, Bits_CountRect
//   3 x 3 growth:  Bits_Erode3x3 (grows black), Bits_Dilate3x3 (grows white)
//   Masks:         Stats_MaskedTetraValues
//   Tone curves:   Tone_ColorAdjust, Tone_CompressHighlights, Tone_CurveTable
//   Arithmetic:    Math_BoxAverage, Math_Det3, Math_Solve3, Math_AwayFromZeroUnit
//   Distances:     Geom_Distance, Geom_DistanceToLine, Geom_SignedDistanceToLine
//   Tetragon rows: RowRange_ApplyMargin, Bits_WhiteOutsideTetra
//   Processor:     Cpu_HasMMX
//
// 1-bit rows hold the leftmost pixel in the most significant bit; a set bit is
// white and a clear bit black, so every count here counts 0 bits.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Geom.h"

// Zero bits of every byte value.
extern const uint8_t kZeroBitsOfByte[256];

int32_t Bits_CountRows(EngineImage image);
int32_t Bits_CountBytes(EngineImage image, int firstRow, int firstByte, int lastRow, int lastByte);
int32_t Bits_CountRect(EngineImage image, int x0, int y0, int x1, int y1);

// Grows the black (0) pixels by one pixel in all eight directions. With a
// destination that differs from the source the result goes there (starting from
// its current pixels); otherwise the source is changed. Returns 0 or -1.
int Bits_Erode3x3(EngineImage* image, EngineImage* dest);
// Grows the white (1) pixels by one pixel in all eight directions, likewise.
int Bits_Dilate3x3(EngineImage* image, EngineImage* dest);

// Clears, in mask j, every pixel inside the tetragon whose value is below
// thresholds[j]. -9 for a 1-bit image or a mask of another size or depth.
int Stats_MaskedTetraValues(EngineImage image, int maskCount, const uint8_t* thresholds,
                            Tetragon tetragon, EngineImage* masks);

// Curve k (0..100) of the tone table: 256 levels.
const uint8_t* Tone_CurveTable(int k);
// Applies the tone curve of (start, end) to an 8-bit or colour image; rect is
// left, top, right, bottom (inclusive) or null for the whole image.
void Tone_ColorAdjust(int startLevel, int endLevel, EngineImage* image, const int32_t* rect);
// Compresses the levels below the white level (low byte used) when it is above 64.
void Tone_CompressHighlights(EngineImage* image, int whiteLevel);

void Math_BoxAverage(const int32_t* src, int32_t* dst, int n, int radius);
double Math_Det3(double a, double b, double c, double d, double e, double f, double g, double h,
                 double i);
// Cramer's rule on coefficients m (row by row) and right-hand side r; -10 when
// the matrix is singular (|det| < 1e-6), with nothing written.
int Math_Solve3(const double* m, const double* r, double* x, double* y, double* z);
double Math_AwayFromZeroUnit(double v);

double Geom_Distance(double x1, double y1, double x2, double y2);
double Geom_DistanceToLine(double x1, double y1, double x2, double y2, double px, double py);
double Geom_SignedDistanceToLine(double x1, double y1, double x2, double y2, double px, double py);

void RowRange_ApplyMargin(int width, int height, int margin, int32_t* first, int32_t* last);
void Bits_WhiteOutsideTetra(EngineImage* image, Tetragon tetragon);

int Cpu_HasMMX();
