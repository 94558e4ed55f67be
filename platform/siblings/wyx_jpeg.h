// Entry points of the JPEG sibling library "WYXJpeg.dll" (libWYXJpeg.so), as
// the scanning library fetches them by name. Bitmaps cross as locked packed
// bitmaps (in) or new global-memory blocks (out, not yet counted by the
// scanning library). Errors are kept per thread: LastErrorCode and
// LastErrorText read the calling thread's last failure.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {
typedef HGLOBAL (*WYXJPEG_DibFromFile_t)(const char* path);
typedef HGLOBAL (*WYXJPEG_DibFromBuffer_t)(const void* data, size_t length);
// 0 on success.
typedef int (*WYXJPEG_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
// The byte count of the encoding, the bytes in *out (a movable block the
// caller frees); negative on failure.
typedef intptr_t (*WYXJPEG_BmiWriteToMemory_t)(const BITMAPINFOHEADER* bmi, HGLOBAL* out);
typedef void (*WYXJPEG_SetQuality_t)(int quality);
typedef int (*WYXJPEG_GetQuality_t)();
typedef int (*WYXJPEG_Version_t)();
typedef int (*WYXJPEG_LastErrorCode_t)();
typedef const char* (*WYXJPEG_LastErrorText_t)();
// Not supported by this sibling: answers null with an error.
typedef HGLOBAL (*WYXJPEG_DibForwardDCT_t)(const BITMAPINFOHEADER* bmi);
}
