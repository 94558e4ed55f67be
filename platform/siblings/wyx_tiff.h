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
// Receives the text of each error (and, as the log handler, each log line)
// on the thread that made it; the text lives only for the call.
typedef void (*WYXTIFF_TextHandler)(const char* text);

// Each reader and writer first clears the calling thread's error; a failure
// sets it and hands its text to the thread's error handler.

// Page `page` (from 0) of a TIFF file or file image (the caller keeps the
// data), as a new bitmap block the caller owns; null on failure.
typedef HGLOBAL (*WYXTIFF_DibFromFile_t)(const char* path, int page);
typedef HGLOBAL (*WYXTIFF_DibFromBuffer_t)(const void* data, size_t length, int page);
// Writes the locked bitmap (the caller keeps it) as a TIFF file at the
// compression set for its pixel type, labelled with the page count set (which
// each write takes and resets to -1). 0 on success; -1 for no bitmap or path,
// -2 when the file cannot be made, -4 when writing fails (a new file removed).
typedef int (*WYXTIFF_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
// The full size of the file image; the bytes go to buffer when it holds them
// all (nothing is copied otherwise). Negative on failure.
typedef intptr_t (*WYXTIFF_BmiWriteToMemory_t)(const BITMAPINFOHEADER* bmi, void* buffer, size_t size);
// Several bitmaps as one file image in memory, under the same size rule; the
// caller keeps the pages. -1 for no pages or a page that cannot be read.
typedef intptr_t (*WYXTIFF_WriteArrayToMemory_t)(const HGLOBAL* pages, int count, void* buffer, size_t size);
// One multipage file for the process at a time: begin (the page count taken),
// one page per call (the caller keeps the bitmap), end. 0 on success; -6 for
// a begin while one is open or a page or end without one, -2 when the file
// cannot be made, -3 for a page that cannot be locked, -4 for a page that is
// no usable bitmap or a failed write.
typedef int (*WYXTIFF_BeginMultipageFile_t)(const char* path);
typedef int (*WYXTIFF_DibWritePage_t)(HGLOBAL dib);
typedef int (*WYXTIFF_EndMultipageFile_t)();
// The page count of a file or file image; -1 when it cannot be read.
typedef int (*WYXTIFF_CountPagesInFile_t)(const char* path);
typedef int (*WYXTIFF_CountPagesInMemory_t)(const void* data, size_t length);
// Setters and getters of the process-wide settings (software name, JPEG
// quality, page count, append switch, strip rows and the like).
typedef void (*WYXTIFF_SetText_t)(const char* text);
typedef void (*WYXTIFF_SetInt_t)(int value);
typedef int (*WYXTIFF_GetInt_t)();
// The version times 100 (1.64 is 164).
typedef int (*WYXTIFF_Version_t)();
// Sets the calling thread's error or log handler; null removes it.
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
