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
typedef void (*WYX_TextHandler)(const char* text);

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
typedef int (*WYXDCX_BeginMultipageFile_t)(const char* path);
typedef int (*WYXDCX_DibWritePage_t)(HGLOBAL dib);
typedef int (*WYXDCX_EndMultipageFile_t)();
typedef int (*WYXDCX_Version_t)();
typedef int (*WYXDCX_CountPagesInFile_t)(const char* path);
typedef void (*WYXDCX_SelectPageToRead_t)(int page);
typedef void (*WYXDCX_SetAppendFlag_t)(int on);
typedef void (*WYXDCX_SetLogHandler_t)(WYX_TextHandler handler);
typedef int (*WYXDCX_CountPagesInBuffer_t)(const void* data, size_t length);
typedef HGLOBAL (*WYXDCX_DibFromBuffer_t)(const void* data, size_t length, int page);  // optional
typedef intptr_t (*WYXDCX_BmiWriteToBuffer_t)(const BITMAPINFOHEADER* bmi, void* buffer,
                                              size_t size);  // optional
}
