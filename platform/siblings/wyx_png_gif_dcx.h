// Entry points of the PNG, GIF and DCX sibling libraries ("WYXPng.dll",
// "WYXGif.dll", "WYXDcx.dll"), as the scanning library fetches them by name.
// The memory readers and writers marked optional are used when a sibling
// exports them; without them the scanning library goes through a private
// temporary file. Buffer writers answer the full size of the file image and
// copy it only when the buffer holds it all; negative means failure.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {
// Receives each log line; the text lives only for the call.
typedef void (*WYX_TextHandler)(const char* text);

// Every sibling here keeps a per-thread error that each reader and writer
// clears first and sets on failure; the scanning library does not read it.
// Readers answer a new bitmap block the caller owns, or null; the caller
// keeps the data and every bitmap it passes. File writers answer 0, -1 for
// no bitmap or path, -2 when the file cannot be made, -3 for a bitmap the
// format cannot take (GIF, DCX), -4 when coding or writing fails (the file
// removed). Version entries answer the version times 100 (1.10 is 110).

typedef HGLOBAL (*WYXPNG_DibFromFile_t)(const char* path);
typedef int (*WYXPNG_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
typedef int (*WYXPNG_Version_t)();
typedef intptr_t (*WYXPNG_BmiWriteToBuffer_t)(const BITMAPINFOHEADER* bmi, void* buffer, size_t size);
typedef HGLOBAL (*WYXPNG_DibFromBuffer_t)(const void* data, size_t length);  // optional

typedef HGLOBAL (*WYXGIF_DibFromFile_t)(const char* path);
typedef int (*WYXGIF_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
typedef int (*WYXGIF_Version_t)();
typedef HGLOBAL (*WYXGIF_DibFromBuffer_t)(const void* data, size_t length);  // optional
typedef intptr_t (*WYXGIF_BmiWriteToBuffer_t)(const BITMAPINFOHEADER* bmi, void* buffer,
                                              size_t size);  // optional

typedef HGLOBAL (*WYXDCX_DibFromFile_t)(const char* path);
typedef int (*WYXDCX_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
// One multipage DCX file for the process at a time: begin, one page per call
// (written as it comes), end (the page table written). 0 on success; -6 for
// a begin while one is open or a page or end without one, -2 when the file
// cannot be made, -3 for a page that cannot be locked or coded, -4 for a
// failed write or a page past the format's table.
typedef int (*WYXDCX_BeginMultipageFile_t)(const char* path);
typedef int (*WYXDCX_DibWritePage_t)(HGLOBAL dib);
typedef int (*WYXDCX_EndMultipageFile_t)();
typedef int (*WYXDCX_Version_t)();
// The page count of a file or file image; -1 when it cannot be read.
typedef int (*WYXDCX_CountPagesInFile_t)(const char* path);
// The page (from 0) the calling thread's next WYXDCX_DibFromFile reads.
typedef void (*WYXDCX_SelectPageToRead_t)(int page);
// The append switch and the log handler, process-wide; files are always new
// whatever the switch says.
typedef void (*WYXDCX_SetAppendFlag_t)(int on);
typedef void (*WYXDCX_SetLogHandler_t)(WYX_TextHandler handler);
typedef int (*WYXDCX_CountPagesInBuffer_t)(const void* data, size_t length);
typedef HGLOBAL (*WYXDCX_DibFromBuffer_t)(const void* data, size_t length, int page);  // optional
typedef intptr_t (*WYXDCX_BmiWriteToBuffer_t)(const BITMAPINFOHEADER* bmi, void* buffer,
                                              size_t size);  // optional
}
