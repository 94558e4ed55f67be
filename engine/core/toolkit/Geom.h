// Geom.h: the engine's shared geometry and small scalar helpers.
//
//   Scalars     Geom_TruncInt, Geom_Round, Math_SquareInt, Math_SquareDouble, Math_SwapInt,
//               Math_SwapDouble, Math_SwapByte, Math_PercentOf, Math_PercentOfDouble,
//               Int_AddRounded, Math_CompareDoubles, Array_ArgMax,
//               Bytes_ReverseBits, Bytes_SwapOrder (Str_CompareNoCase: engine/core/base/Text.h)
//   Points      Geom_Interpolate, Geom_InterpolateRounded, Geom_RotatePoint,
//               Geom_RotatePointRounded, Geom_RotateAbout, Geom_ShearPointA,
//               Geom_ShearPointB, Geom_QuarterTurnPoint
//   Tetragons   Tetra_ScalePercent, Tetra_Translate, Tetra_QuarterTurn,
//               Tetra_RotateCorners, Tetra_DeskewCorners, Tetra_Offset,
//               Tetra_ShrinkByPercent, Quad_SubCell, Tetra_RowRange,
//               Tetra_ColumnRange, RowRange_FromTetra, Tetra_ContainsPoint,
//               Tetra_PointBetween
//
// Coordinates are image coordinates: x is the column, y the row, the origin
// the top-left pixel. A tetragon's corners are TL, TR, BL, BR. After a
// rotation the corners are re-labelled from their positions, so that TL
// stays the corner at the top left whatever the turn. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/base/Text.h"

// Row range ends of a row that misses the tetragon.
constexpr int32_t TETRA_NO_FIRST = 9999;
constexpr int32_t TETRA_NO_LAST = -9999;

// ---- Scalars ---------------------------------------------------------------
// A double as a 32-bit integer, truncated toward zero; beyond the range of
// int32_t it is held at the nearer end, and no number gives 0 (coordinates
// and sizes may come from settings or planted records).
int32_t Geom_TruncInt(double x);
// Nearest integer, halves away from zero (held as by Geom_TruncInt).
int32_t Geom_Round(double x);
int32_t Math_SquareInt(int32_t v);
double Math_SquareDouble(double v);
void Math_SwapInt(int32_t* a, int32_t* b);
void Math_SwapDouble(double* a, double* b);
void Math_SwapByte(uint8_t* a, uint8_t* b);
// value = percent x value / 100, integer division.
void Math_PercentOf(int32_t percent, int32_t* value);
void Math_PercentOfDouble(double percent, double* value);
// value = trunc(value + shift + 0.5) (held as by Geom_TruncInt).
void Int_AddRounded(int32_t* value, double shift);
// Ordering for sorting doubles ascending (qsort style): 1, -1 or 0.
int Math_CompareDoubles(const void* a, const void* b);
// Scans first to last (upwards or downwards as they lie); only a strictly
// greater value replaces the running maximum, so the first maximum in scan
// order wins.
void Array_ArgMax(const int32_t* array, int32_t first, int32_t last, int32_t initialMax,
                  int32_t initialIndex, int32_t* maxOut, int32_t* indexOut);
void Bytes_ReverseBits(uint8_t* buffer, size_t length);
// Reverses a 4-byte (type 4) or 2-byte (type 2) value in place.
void Bytes_SwapOrder(void* value, int32_t type);

// ---- Points ----------------------------------------------------------------
// x at y on the line through (x0, y0) and (x1, y1); x0 when y1 equals y0.
double Geom_Interpolate(double x0, double y0, double x1, double y1, double y);
int32_t Geom_InterpolateRounded(double x0, double y0, double x1, double y1, int32_t y);
// x' = c x + s y + dx, y' = c y - s x + dy.
void Geom_RotatePoint(double c, double s, double dx, double dy, double x, double y, double* xo,
                      double* yo);
void Geom_RotatePointRounded(double c, double s, double dx, double dy, int32_t* x, int32_t* y);
// The offset from the centre turned, without the centre added back.
void Geom_RotateAbout(double c, double s, double cx, double cy, double x, double y, double* xo,
                      double* yo);
void Geom_ShearPointA(double t, double g, double cx, double cy, double x, double y, double* xo,
                      double* yo);
void Geom_ShearPointB(double t, double g, double cy, double rx, double ry, double x, double y,
                      double* xo, double* yo);
// 90, 180, 270: the point in the turned image; other angles leave it.
void Geom_QuarterTurnPoint(int32_t width, int32_t height, int32_t angle, int32_t* x, int32_t* y);

// ---- Tetragons ---------------------------------------------------------------
void Tetra_ScalePercent(double percent, Tetragon* t);
void Tetra_Translate(double dx, double dy, Tetragon* t);
void Tetra_QuarterTurn(int32_t width, int32_t height, int32_t angle, Tetragon t, Tetragon* out);
// Rotates every corner by the angle (degrees) with the offset, unless keep is
// 1, then re-labels the corners by position.
void Tetra_RotateCorners(double angle, double dx, double dy, int32_t keep, Tetragon t,
                         Tetragon* out);
// Deskew type 1 shears the corners by the angle with the shift; other types
// rotate them; then re-labels as Tetra_RotateCorners.
void Tetra_DeskewCorners(double angle, double dx, double dy, int32_t shift, int32_t deskewType,
                         Tetragon t, Tetragon* out);
// Moves every side parallel to itself by distance pixels (positive inwards)
// and intersects neighbouring sides. 0, or 1 with t unchanged when sides are
// parallel, new corners come within 16 pixels or change their order.
int32_t Tetra_Offset(double distance, Tetragon* t);
int32_t Tetra_ShrinkByPercent(double percent, Tetragon t, int32_t size, Tetragon* out);
// Cell (i, j) of the n x m grid spanned by the quadrilateral; bad arguments
// copy the quadrilateral.
void Quad_SubCell(Tetragon t, int32_t columns, int32_t rows, int32_t i, int32_t j, Tetragon* out);
// First and last column of the tetragon on row y (9999 / -9999 when missed).
void Tetra_RowRange(int32_t y, Tetragon t, int32_t* first, int32_t* last);
// First and last row of the tetragon on column x.
void Tetra_ColumnRange(int32_t x, Tetragon t, int32_t* first, int32_t* last);
// Per row the row range widened by one pixel and clamped to 0..width;
// without a tetragon every row is 0 to width.
void RowRange_FromTetra(const Tetragon* t, int32_t width, int32_t rowCount, int32_t* first,
                        int32_t* last);
// 1 when the point lies in both the row range and the column range (the
// outline counts as inside), else 0.
int32_t Tetra_ContainsPoint(Tetragon t, int32_t x, int32_t y);
int32_t Tetra_PointBetween(Tetragon outer, Tetragon inner, int32_t x, int32_t y);

// The deskew record of page detection for an image with no detection: no
// angle or shift, the image's size, confidences 100, deskew type 2; the
// tetragon becomes the whole image.
void PageResult_Init(EngineImage image, SkewGeometry* geometry, Tetragon* page);
