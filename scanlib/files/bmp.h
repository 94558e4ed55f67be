// BMP files: an HDIB block behind a 14-byte file header.
//
//   Reading:  LoadBmp (file), BMP_LoadFromBuffer (file image in memory),
//             BmpFromFileImage (the checks both share)
//   Writing:  WriteToBmp (path), DIB_WriteToBmpFile (open descriptor),
//             WriteBmpFileImage (locked bitmap), WriteDibToBmpBuffer (memory)
//
// The readers accept 40-byte and longer headers (V4, V5), depths 1, 4, 8, 16,
// 24, 32 and 48, plain or bit-field pixels, top-down or bottom-up rows at the
// file's offset of the bits, and return the library's own form: a 40-byte
// header, the colour table or masks, bottom-up rows. Every size is checked
// against the file before anything is read from it.
#pragma once

#include "scanlib/dib/dib.h"

#include <cstddef>

constexpr size_t kBmpErrorTextSize = 1024;

// The bitmap of a BMP file, or null with the reason in errorText (1024 bytes).
HDIB LoadBmp(const char* path, char* errorText);
// The bitmap of a BMP file image; null with error 45 ("BMP in memory") for a
// bad image, 35 when out of memory.
HDIB BMP_LoadFromBuffer(size_t length, const void* data);
// Checks a whole file image (from "BM" on) and makes the bitmap; null with the
// reason in why (whySize bytes) when the image is refused.
HDIB BmpFromFileImage(const BYTE* file, size_t length, char* why, size_t whySize);

// 0, -2 when the folder or file cannot be made, -3 or -4 as DIB_WriteToBmpFile;
// on failure the thread's error carries the path.
int WriteToBmp(HDIB hdib, const char* path);
// 0; -3 when the bitmap cannot be locked or holds no pixel rows; -4 when the
// write fails. fd is an open file descriptor.
int DIB_WriteToBmpFile(HDIB hdib, int fd);
// Writes the file header and the block; CMY and CMYK go out as 24-bit RGB.
bool WriteBmpFileImage(const BITMAPINFOHEADER* bmi, int fd);
// The size of the BMP file image (also when buffer is null or too small, then
// nothing is written); 0 on failure.
DWORD WriteDibToBmpBuffer(HDIB hdib, void* buffer, size_t size);
