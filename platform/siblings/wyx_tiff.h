// Entry points of the TIFF sibling library "WYXTiff.dll" (libWYXTiff.so), as
// the scanning library fetches them by name. Bitmaps cross as locked packed
// bitmaps or HDIB blocks (in) and new global-memory blocks (out, not yet
// counted by the scanning library). The error and log handlers are kept per
// thread; every other setting is process-wide.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {
typedef void (*WYXTIFF_TextHandler)(const char* text);

typedef HGLOBAL (*WYXTIFF_DibFromFile_t)(const char* path, int page);
typedef HGLOBAL (*WYXTIFF_DibFromBuffer_t)(const void* data, size_t length, int page);
// 0 on success.
typedef int (*WYXTIFF_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
// The full size of the file image; the bytes go to buffer when it holds them
// all (nothing is copied otherwise). Negative on failure.
typedef intptr_t (*WYXTIFF_BmiWriteToMemory_t)(const BITMAPINFOHEADER* bmi, void* buffer, size_t size);
// Several bitmaps as one file image in memory, under the same size rule.
typedef intptr_t (*WYXTIFF_WriteArrayToMemory_t)(const HGLOBAL* pages, int count, void* buffer, size_t size);
typedef int (*WYXTIFF_BeginMultipageFile_t)(const char* path);
typedef int (*WYXTIFF_DibWritePage_t)(HGLOBAL dib);
typedef int (*WYXTIFF_EndMultipageFile_t)();
typedef int (*WYXTIFF_CountPagesInFile_t)(const char* path);
typedef int (*WYXTIFF_CountPagesInMemory_t)(const void* data, size_t length);
typedef void (*WYXTIFF_SetText_t)(const char* text);
typedef void (*WYXTIFF_SetInt_t)(int value);
typedef int (*WYXTIFF_GetInt_t)();
typedef int (*WYXTIFF_Version_t)();
typedef void (*WYXTIFF_SetHandler_t)(WYXTIFF_TextHandler handler);
// Compression code (1 none, 4 CCITT group 4, 5 LZW, 7 JPEG) for a pixel type
// (0 to 5); answers 0, or -1 for a pixel type out of range.
typedef int (*WYXTIFF_SetCompression_t)(int pixelType, int compression);
typedef int (*WYXTIFF_GetCompression_t)(int pixelType);
// Custom tag entries: not supported by this sibling, each answers -1.
typedef int (*WYXTIFF_SetTagLong_t)(int tag, long value);
typedef int (*WYXTIFF_SetTagBytes_t)(int tag, const void* data, int length);
typedef int (*WYXTIFF_SetTagDouble_t)(int tag, double value);
typedef int (*WYXTIFF_SetTagRationalArray_t)(int tag, const double* values, int count);
typedef int (*WYXTIFF_SetTagAscii_t)(int tag, const char* text);
typedef int (*WYXTIFF_DefineCustomTag_t)(int tag, int type, int count, const char* name);
typedef int (*WYXTIFF_GetTagAscii_t)(int tag, char* buffer, int size);
typedef void (*WYXTIFF_ResetTags_t)();
}
