// Device-independent bitmaps (HDIB): the block layout, pixel types and the
// low-level accessors every bitmap operation builds on.
//
//   Blocks:      DibAlloc, DibAllocUncleared, DibBlockFree, DibCountBlock, DibsInUse, DibCompact
//   Bitmaps:     DibCreate, DibCreateUncleared, DibFree, DibCopy, DibHeaderInit
//   Header:      DibPixelType, DibSamplesPerPixel, DibStride, DibWidth,
//                DibHeight, DibColorCount, DibTableBytes, DibHasPixelData
//   Rows:        DibRowPointer, DibGetRow, DibPutRow, DibPutStrip, DibPutPlane,
//                DibInvertBytes, DibSwapRedBlue
//   Colours:     DibGrayRamp, DibDefaultColorTable, DibCopyColorTable,
//                DibFindColor, DibNearestColor
//   Files:       DibToBmpImage
//   Resolution:  DibPpmToDpi, DibDpiToPpm, DibSnapDpi, DibConvertUnits
//   Transfers:   DibSetTransferCompression, DibHasTransferCompression
//   Logging:     SetDibLogCallback, DibLog
//
// An HDIB is a movable global-memory block holding a packed bitmap: a 40-byte
// BITMAPINFOHEADER, the colour table (or three channel masks for 16-bit
// bitmaps), then the pixel rows, each padded to 4 bytes and stored bottom-up.
// Nothing keeps a block locked between calls. The pixel type is never stored;
// it follows from depth, colour table, masks and the compression marker.
//
// Sizes computed from widths and heights are 64-bit and checked against
// kDibMaxBlockBytes before anything is allocated; new blocks are zero-filled,
// so a producer that stops half-way never hands out old heap contents.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "scanlib/dib/dib_types.h"
#include "scanlib/log.h"

typedef HGLOBAL HDIB;

// The largest block the library makes: every offset inside a bitmap then fits
// a signed 32-bit integer, and biSizeImage can always hold the image size.
constexpr uint64_t kDibMaxBlockBytes = 0x7FFFFFFFu;

// Low byte of biCompression: 5 marks CMY (24 and 48 bit) and CMYK (32 bit).
constexpr DWORD kDibCompressionCmy = 5;

// ---- blocks -----------------------------------------------------------------

// A zero-filled movable block, counted as a bitmap in use; null when the size
// is above kDibMaxBlockBytes or memory is short.
HDIB DibAlloc(uint64_t bytes);
// The same block left as the allocator gives it, for a caller that writes
// every byte.
HDIB DibAllocUncleared(uint64_t bytes);
// 1 when freed (or null given), 0 when the free fails; uncounts on success.
int DibBlockFree(HDIB hdib);
// Counts a block that another library allocated and hands over.
HDIB DibCountBlock(HDIB hdib);
LONG DibsInUse();
// Shrinks the block to header, table and image, rounded up to 4 bytes.
HDIB DibCompact(HDIB hdib);

// ---- bitmaps ----------------------------------------------------------------

// New bitmap; depth and pixel type are normalised (see dib_core.cpp).
HDIB DibCreate(int depth, int width, int height, int pixelType);
// The same bitmap with header, table and row padding set but the pixels left
// unwritten, for a caller that writes every row (DibPutRow or whole rows).
HDIB DibCreateUncleared(int depth, int width, int height, int pixelType);
// Validates and frees; null and stale handles are logged, never fatal.
void DibFree(HDIB hdib);
// Byte-for-byte copy of the whole block.
HDIB DibCopy(HDIB hdib);
void DibHeaderInit(BITMAPINFOHEADER* bmi, int width, int height, int depth);

// ---- header arithmetic --------------------------------------------------------

int DibPixelType(const BITMAPINFOHEADER* bmi);
int DibSamplesPerPixel(const BITMAPINFOHEADER* bmi);
inline int DibWidth(const BITMAPINFOHEADER* bmi) { return bmi->biWidth < 0 ? -bmi->biWidth : bmi->biWidth; }
inline int DibHeight(const BITMAPINFOHEADER* bmi) { return bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight; }
inline int DibDepth(const BITMAPINFOHEADER* bmi) { return bmi->biBitCount; }
// ((depth x width + 31) div 32) x 4, in 64 bits.
inline uint64_t DibStrideFor(int depth, int width) {
  return ((uint64_t)(uint32_t)depth * (uint64_t)(uint32_t)width + 31) / 32 * 4;
}
inline uint32_t DibStride(const BITMAPINFOHEADER* bmi) { return (uint32_t)DibStrideFor(bmi->biBitCount, DibWidth(bmi)); }
// Bytes of a row that hold pixels: (depth x width + 7) div 8.
inline uint32_t DibUsedRowBytes(const BITMAPINFOHEADER* bmi) {
  return (uint32_t)(((uint64_t)bmi->biBitCount * (uint64_t)DibWidth(bmi) + 7) / 8);
}
// Entries in the colour table: biClrUsed, else 2^depth up to 8 bits, else 0.
int DibColorCount(const BITMAPINFOHEADER* bmi);
// Bytes between the header and the rows (colour table or the 12 mask bytes).
uint32_t DibTableBytes(const BITMAPINFOHEADER* bmi);
// Bytes of header plus table: where the rows start.
inline uint32_t DibBitsOffset(const BITMAPINFOHEADER* bmi) { return bmi->biSize + DibTableBytes(bmi); }
// Stride x height, 64-bit.
inline uint64_t DibImageBytes(const BITMAPINFOHEADER* bmi) { return (uint64_t)DibStride(bmi) * (uint64_t)DibHeight(bmi); }
inline RGBQUAD* DibColorTable(BITMAPINFOHEADER* bmi) { return (RGBQUAD*)((BYTE*)bmi + bmi->biSize); }
inline const RGBQUAD* DibColorTable(const BITMAPINFOHEADER* bmi) { return (const RGBQUAD*)((const BYTE*)bmi + bmi->biSize); }
// The three masks (red, green, blue) of a bit-field bitmap.
inline DWORD* DibMasks(BITMAPINFOHEADER* bmi) { return (DWORD*)((BYTE*)bmi + bmi->biSize); }
inline const DWORD* DibMasks(const BITMAPINFOHEADER* bmi) { return (const DWORD*)((const BYTE*)bmi + bmi->biSize); }
inline bool DibIsCmyMarked(const BITMAPINFOHEADER* bmi) { return (bmi->biCompression & 0xFF) == kDibCompressionCmy; }
// False for a block that holds compressed transfer data (JPEG or G4 bytes
// kept from a scanner) instead of pixel rows: no pixel code may touch it.
inline bool DibHasPixelData(const BITMAPINFOHEADER* bmi) { return (bmi->biCompression & 0xFF00) == 0; }
// True for a 16-bit bitmap whose masks say 5-6-5.
bool DibIs565(const BITMAPINFOHEADER* bmi);

// ---- rows ---------------------------------------------------------------------

// Row counted from the top, whatever the storage direction.
BYTE* DibRowPointer(BITMAPINFOHEADER* bmi, int row);
const BYTE* DibRowPointer(const BITMAPINFOHEADER* bmi, int row);
void DibGetRow(const BITMAPINFOHEADER* bmi, int row, void* buffer);
void DibPutRow(BITMAPINFOHEADER* bmi, int row, const void* bytes);
void DibPutStrip(BITMAPINFOHEADER* bmi, int x, int firstRow, int pixelCount, int rowCount,
                 const void* source, int sourceStride);
void DibPutPlane(BITMAPINFOHEADER* bmi, int plane, int x, int firstRow, int pixelCount, int rowCount,
                 const void* source, int sourceStride);
void DibInvertBytes(void* bytes, size_t count);
void DibSwapRedBlue(BITMAPINFOHEADER* bmi);

// ---- colour tables ------------------------------------------------------------

void DibGrayRamp(BITMAPINFOHEADER* bmi);
void DibDefaultColorTable(BITMAPINFOHEADER* bmi, int pixelType);
void DibCopyColorTable(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src);
int DibFindColor(const BITMAPINFOHEADER* bmi, int red, int green, int blue);
int DibNearestColor(const RGBQUAD* table, int count, int red, int green, int blue);
// The fixed 256-colour palette (entry i as 0xRRGGBB).
extern const uint32_t kDibPalette256[256];

// ---- BMP file image -------------------------------------------------------------

// Writes "BM" file header and block into buffer; returns the file size, also
// when the buffer is null or too small (then nothing is written).
DWORD DibToBmpImage(const BITMAPINFOHEADER* bmi, void* buffer, size_t size);
// The 14-byte file header of that image; returns the file size (0 when the
// size cannot be told or exceeds 32 bits).
DWORD DibBmpFileHeader(const BITMAPINFOHEADER* bmi, BYTE header[14]);

// ---- resolution and units ------------------------------------------------------

double DibPpmToDpi(LONG ppm);
LONG DibDpiToPpm(double dpi);
double DibSnapDpi(double dpi);
double DibConvertUnits(double value, int fromUnit, int toUnit);

// ---- transfer compression ----------------------------------------------------

void DibSetTransferCompression(HDIB hdib, int code);
bool DibHasTransferCompression(HDIB hdib);

// ---- logging -------------------------------------------------------------------

// The callback (LogPrintf once the library is attached; null for none).
void SetDibLogCallback(DibLogCallback callback);
// printf-style text to the installed callback (nothing when none).
void DibLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
