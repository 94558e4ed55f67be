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
// Each reader and writer first clears the calling thread's error.

// A JPEG file, or a JPEG file image in memory (the caller keeps the data), as
// a new bitmap block the caller owns (GlobalFree, or the library's count and
// DIB_Free); null with the thread's error set (kErrParameter for no path or
// data, the open error, kErrJpeg for the codec's refusal, kErrMemory).
typedef HGLOBAL (*WYXJPEG_DibFromFile_t)(const char* path);
typedef HGLOBAL (*WYXJPEG_DibFromBuffer_t)(const void* data, size_t length);
// Writes the locked bitmap (the caller keeps it) as a JPEG file at the set
// quality; a bitmap that already holds JPEG transfer bytes is written as it
// is. 0 on success; -1 with the thread's error set and no file left behind.
typedef int (*WYXJPEG_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path);
// The byte count of the encoding, the bytes in *out (a movable block the
// caller frees); negative on failure, with *out null and the thread's error
// set.
typedef intptr_t (*WYXJPEG_BmiWriteToMemory_t)(const BITMAPINFOHEADER* bmi, HGLOBAL* out);
// The process-wide quality, stored as given and taken into 1 to 100 when
// encoding; GetQuality answers what was stored.
typedef void (*WYXJPEG_SetQuality_t)(int quality);
typedef int (*WYXJPEG_GetQuality_t)();
// The version times 100 (1.64 is 164).
typedef int (*WYXJPEG_Version_t)();
// The calling thread's last error: a library error code (0: none) and its
// text, in a buffer of the sibling's kept until that thread's next call.
typedef int (*WYXJPEG_LastErrorCode_t)();
typedef const char* (*WYXJPEG_LastErrorText_t)();
// Not supported by this sibling: answers null with an error.
typedef HGLOBAL (*WYXJPEG_DibForwardDCT_t)(const BITMAPINFOHEADER* bmi);
}
