// The public bitmap functions of the scanning library. Every caller outside
// the bitmap code works on HDIB handles through these.
//
//   Creation:    DIB_Create, DIB_Allocate, DIB_Copy, DIB_FromBitmap, DIB_Free,
//                DIB_FreeArray
//   Header:      DIB_IsValid, DIB_Width, DIB_Height, DIB_Depth,
//                DIB_BitsPerPixel, DIB_BitsPerSample, DIB_PixelType,
//                DIB_XResolution, DIB_YResolution, DIB_FirstColorIsWhite,
//                DIB_FirstColorIsBlack, DIB_ColorTableGreen
//   Writes:      DIB_SetResolution, DIB_SetColorCount, DIB_SetColorTableEntry,
//                DIB_SetGrayColorTable, DIB_SetCompression, DIB_SwapRedBlue,
//                DIB_Negate
//   Rows, stats: DIB_ReadRowGray, DIB_WriteRow, DIB_Histogram, DIB_AvgRegion,
//                DIB_AvgRow, DIB_DarkFraction, DIB_IsBlank, DIB_AutoThreshold,
//                DIB_ProjectRows, DIB_ProjectColumns
//   New bitmaps: DIB_ConvertToFormat, DIB_ConvertToPixelType, DIB_ThresholdToBW,
//                DIB_AutoThresholdToBW, DIB_ScaledCopy, DIB_Resample,
//                DIB_ScaledCopyToFit, DIB_RegionCopy, DIB_Rotate,
//                DIB_DeskewedCopy, DIB_AutoCrop
//   In place:    DIB_Paste, DIB_AutoContrast
//
// Each function locks the block, runs its worker and unlocks. A failure
// records a library error with the function's name as the detail (35 out of
// memory or too large, 52 wrong image type, 57 invalid parameter, 58 failure)
// and returns null, 0 or false. A null or stale handle is an invalid
// parameter (57); a block holding compressed transfer data instead of pixel
// rows is the wrong image type (52). Header reads tolerate null and stale
// handles without recording anything and read 0 (DIB_PixelType: TWPT_RGB).
// Nothing changes its source bitmap unless it works in place.
#pragma once

#include "scanlib/dib/dib.h"
#include "scanlib/dib/dib_owner.h"

// Crop options of DIB_AutoCrop: 0 means DARK | LIGHT | EDGE.
enum DibCropOptions {
  kCropDark = 1,       // content on a dark background
  kCropLight = 2,      // content on a light background
  kCropEdge = 4,       // weak edges
  kCropCheck = 8,      // a cheque
  kCropCheckBack = 0x10,  // cheque front and back
};

// ---- creation, copy, release ----------------------------------------------------

HDIB DIB_Create(int pixelType, int width, int height, int depth);
HDIB DIB_Allocate(int depth, int width, int height);
HDIB DIB_Copy(HDIB hdib);
// Needs the Windows graphics interface, which this platform lacks: records
// 58 and returns null.
HDIB DIB_FromBitmap(HANDLE bitmap, HANDLE deviceContext);
void DIB_Free(HDIB hdib);
void DIB_FreeArray(HDIB* array, int n);
// An owner of a bitmap handed out by these functions: frees it through
// DIB_Free, so its release is logged ("DIB_Free(...) in use: n").
using DibApiOwner = BasicDibOwner<DIB_Free>;

// ---- header reads ------------------------------------------------------------------

bool DIB_IsValid(HDIB hdib);
int DIB_Width(HDIB hdib);
int DIB_Height(HDIB hdib);
int DIB_Depth(HDIB hdib);
int DIB_BitsPerPixel(HDIB hdib);
int DIB_BitsPerSample(HDIB hdib);
int DIB_PixelType(HDIB hdib);
double DIB_XResolution(HDIB hdib);
double DIB_YResolution(HDIB hdib);
bool DIB_FirstColorIsWhite(HDIB hdib);
bool DIB_FirstColorIsBlack(HDIB hdib);
int DIB_ColorTableGreen(HDIB hdib, int index);

// ---- header and colour-table writes ------------------------------------------------

void DIB_SetResolution(HDIB hdib, double xDpi, double yDpi);
// Sets the number of colours of a bitmap of up to 8 bits (1 .. 2^depth; 0
// means 2^depth), growing or shrinking the table and moving the rows behind
// it. False (57) for counts out of range or bitmaps without a table, 35 when
// the block cannot grow.
bool DIB_SetColorCount(HDIB hdib, int n);
void DIB_SetColorTableEntry(HDIB hdib, int index, int red, int green, int blue);
void DIB_SetGrayColorTable(HDIB hdib);
void DIB_SetCompression(HDIB hdib, int code);
void DIB_SwapRedBlue(HDIB hdib);
void DIB_Negate(HDIB hdib);

// ---- rows and statistics ---------------------------------------------------------

// buffer holds width bytes.
bool DIB_ReadRowGray(HDIB hdib, int row, BYTE* buffer);
bool DIB_WriteRow(HDIB hdib, int row, const BYTE* bytes);
bool DIB_Histogram(HDIB hdib, int channel, LONG counts[256]);
double DIB_AvgRegion(HDIB hdib, int channel, int x, int y, int width, int height);
double DIB_AvgRow(HDIB hdib, int channel, int row);
double DIB_DarkFraction(HDIB hdib);
// False also when the page cannot be measured: a page is never dropped as
// blank for want of a measure.
bool DIB_IsBlank(HDIB hdib, double threshold);
int DIB_AutoThreshold(HDIB hdib);
// One-row 8-bit gray bitmaps: pixel i the mean of source row i (rounded
// down), or of column x + i over the rectangle's rows (rounded).
HDIB DIB_ProjectRows(HDIB hdib, int channel);
HDIB DIB_ProjectColumns(HDIB hdib, int x, int y, int width, int height, int channel);

// ---- new bitmaps ------------------------------------------------------------------

HDIB DIB_ConvertToFormat(HDIB hdib, int pixelType, int depth);
HDIB DIB_ConvertToPixelType(HDIB hdib, int pixelType);
HDIB DIB_ThresholdToBW(HDIB hdib, int level);
HDIB DIB_AutoThresholdToBW(HDIB hdib);
HDIB DIB_ScaledCopy(HDIB hdib, int width, int height);
HDIB DIB_Resample(HDIB hdib, double xDpi, double yDpi);
HDIB DIB_ScaledCopyToFit(HDIB hdib, int maxWidth, int maxHeight);
HDIB DIB_RegionCopy(HDIB hdib, int x, int y, int width, int height, int fill);
HDIB DIB_Rotate(HDIB hdib, int quarterTurns);
HDIB DIB_DeskewedCopy(HDIB hdib, int unused);
HDIB DIB_AutoCrop(HDIB hdib, int options);

// ---- in place -----------------------------------------------------------------------

// Transfers the source rectangle into dst by a raster operation, converting
// the source to dst's pixel type and depth first when they differ.
bool DIB_Paste(HDIB dst, int x, int y, HDIB src, int sx, int sy, int width, int height, int rop);
bool DIB_AutoContrast(HDIB hdib);
