// Geometric bitmap operations: the operations that move pixels.
//
//   Transfers:  DibBlit, DibRasterOpRow, DibRegionCopy, DibCropInPlace
//   Flips:      DibFlipVertical, DibMirrorRow, DibRotate180, DibRotateCopy
//   Shifts:     DibShiftColumns, DibShiftRows
//   Straighten: BmiSkew, DibSkewedCopy, BmiFillSkewEdges, BmiDeskew,
//               DibTimedSkewAngle, DibStraightenedCopy
//   Scaling:    DibScaleCopy, BmiScaleCopy, DibReduce
//
// Coordinates are pixels with (0, 0) at the top-left; row r is row r from the
// top whatever the storage direction. Raster operations of the transfer
// (per byte, per 4-bit pixel for 4-bit bitmaps, per bit for 1-bit ones):
//   0 copy, 1 OR, 2 AND, 3 XOR, 4..17 destination unchanged,
//   18 destination AND NOT source, 19 the smaller of the two (1-bit: AND),
//   above 19 nothing is done.
#pragma once

#include "scanlib/dib/dib.h"

enum DibRasterOp {
  kRopCopy = 0,
  kRopOr = 1,
  kRopAnd = 2,
  kRopXor = 3,
  kRopAndNot = 18,
  kRopMin = 19,
};

// Transfers width x height pixels (-1: the source's) from (sx, sy) of src to
// (x, y) of dst, clipped to both bitmaps. 0, or -3 when the depths differ.
// dst and src may be the same bitmap, also with overlapping runs.
int DibBlit(BITMAPINFOHEADER* dst, int x, int y, const BITMAPINFOHEADER* src, int sx, int sy, int width,
            int height, int rop);
// dst[i] = op(dst[i], src[i]) for count bytes (19: the smaller byte).
void DibRasterOpRow(BYTE* dst, const BYTE* src, size_t count, int rop);

// dst is a new bitmap of src's depth; when the rectangle (x, y, dst's size)
// is not wholly inside src every pixel byte is first set to fill. Copies the
// rectangle to (0, 0) and src's resolution.
void DibRegionCopy(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src, int x, int y, int fill);
// Crops hdib to the rectangle (x, y, width, height) in its own block, which
// then holds what DIB_RegionCopy of that rectangle would hold, byte for byte,
// and shrinks to it: the rows move toward the start of the pixels, each row
// once, so nothing is allocated, cleared or copied twice. Only for
// rectangles wholly inside a bottom-up bitmap of 8, 24, 32 or 48 bits whose
// colour table has the size a new bitmap of its depth gets; false (the
// bitmap unchanged) for any other.
bool DibCropInPlace(HDIB hdib, int x, int y, int width, int height);

void DibFlipVertical(BITMAPINFOHEADER* bmi);
// Reverses the pixel order of one row in place.
void DibMirrorRow(BYTE* row, int width, int depth);
void DibRotate180(BITMAPINFOHEADER* bmi);
// New bitmap holding src turned by quarter turns clockwise (taken modulo 4);
// null when out of memory or for blocks without pixel rows.
HDIB DibRotateCopy(const BITMAPINFOHEADER* src, int quarterTurns);

// Moves columns first .. first + count - 1 vertically by shift rows
// (negative: up); the rows left behind keep their content.
void DibShiftColumns(BITMAPINFOHEADER* bmi, int first, int count, int shift);
// Moves rows first .. first + count - 1 horizontally by shift pixels
// (positive: right); the pixels left behind keep their content.
void DibShiftRows(BITMAPINFOHEADER* bmi, int first, int count, int shift);

// Straightens content skewed by angle radians (positive: falling to the
// right) by a vertical and a horizontal shear, in place.
void BmiSkew(BITMAPINFOHEADER* bmi, double angle);
// A new block holding what a whole-block copy of hdib straightened by BmiSkew
// would hold, byte for byte; pixels of whole bytes are written in one pass,
// both shears done as the rows are copied (BmiSkew on a copy stays the plain
// form the tests hold it against). Null when out of memory or for a stale
// handle.
HDIB DibSkewedCopy(HDIB hdib, double angle);
// Fills the margins the shears left behind from the middle row and column.
void BmiFillSkewEdges(BITMAPINFOHEADER* bmi, int hMargin, int vMargin);
// Finds the skew angle and straightens by it; false when no angle was found.
bool BmiDeskew(BITMAPINFOHEADER* bmi);
// FindSkewAngle with its time logged.
double DibTimedSkewAngle(const BITMAPINFOHEADER* bmi);
// The page straightened by angle as a new block (DibSkewedCopy, its time
// logged), or a plain copy when angle is no angle (-9 or below); null when
// out of memory.
HDIB DibStraightenedCopy(HDIB hdib, double angle);

// Area-averaged copy of width x height: 8-bit gray for bitonal and gray
// sources, 24-bit RGB for the others; the same size gives a copy. Null when
// out of memory (nothing is left allocated).
HDIB DibScaleCopy(HDIB hdib, int width, int height);
// Scales src into dst (both locked, any sizes); false when out of memory or
// for a destination layout it cannot write.
bool BmiScaleCopy(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src);
// 8-bit gray bitmap of ceil(width / k) x ceil(height / k), each pixel the
// mean of its k x k block; null when out of memory or k < 1.
HDIB DibReduce(HDIB hdib, int k);
