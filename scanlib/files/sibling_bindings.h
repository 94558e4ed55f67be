// Bindings of the sibling codec libraries: the common loader, the JPEG, TIFF,
// PNG, GIF and DCX bindings with the entry points fetched by name, and the two
// codec settings the library keeps itself (JPEG quality, TIFF compression per
// pixel type).
//
//   Loading:   LoadSiblingDll, LoadWYXJpeg, LoadWYXTiff, LoadWYXPng,
//              LoadWYXGif, LoadWYXDcx, LogLoadedSiblings
//   Settings:  TWAIN_SetJpegQuality, TWAIN_JpegQuality,
//              TWAIN_SetTiffCompression, TWAIN_TiffCompression
//   JPEG:      LoadJpeg, LoadJpegFromBuffer, BmiWriteToJpeg, WriteToJpeg,
//              WriteDibToJpegBuffer
//   TIFF:      TiffLoadPage, TiffLoadPageFromBuffer, TiffPageCountOfFile,
//              TiffPageCountOfBuffer, WriteToTiff, WriteDibToTiffBuffer,
//              WriteDibArrayToTiffBuffer, TiffBeginMultipageFile,
//              TiffWritePage, TiffEndMultipageFile
//   PNG, GIF, DCX: loaders by name and from memory, writers to files and
//              memory, DCX page counts and multipage calls
//   Tests:     SetSiblingLoaderSeam, ForgetSiblings
//
// Every bitmap a sibling returns is counted as a bitmap in use before it is
// handed on. Files and memory whose sibling offers no memory entry go through
// a temporary file made exclusively in a private folder and removed at once.
#pragma once

#include "scanlib/dib/dib.h"

#include <cstddef>
#include <cstdint>

// ---- loading --------------------------------------------------------------------

// Module folder + "/" + name, else the bare name through the normal search.
HMODULE LoadSiblingDll(const char* fileName);
// An entry point of a sibling loaded by LoadSiblingDll, and its release
// (both through the test seam when one is set).
FARPROC GetSiblingProc(HMODULE module, const char* name);
void FreeSiblingDll(HMODULE module);
bool LoadWYXJpeg();
// With recordErrors clear (as the file dialogs ask), failures are only logged.
bool LoadWYXTiff(bool recordErrors = true);
bool LoadWYXPng();
bool LoadWYXGif();
bool LoadWYXDcx();
// Availability for the file dialogs: loads and clears the thread's error.
bool SiblingAvailable(int format);
// The log header's "Loaded Libraries" lines.
void LogLoadedSiblings();

// ---- settings ---------------------------------------------------------------------

void TWAIN_SetJpegQuality(int quality);
int TWAIN_JpegQuality();
int TWAIN_SetTiffCompression(int pixelType, int compression);
int TWAIN_TiffCompression(int pixelType);
// The output page count handed to the next TIFF file (-1 when unset); the
// multipage writer sets it. Each TIFF write takes it and resets it to -1.
void SetTiffOutputPageCount(int count);

// ---- per format ----------------------------------------------------------------------

HDIB LoadJpeg(const char* path);
HDIB LoadJpegFromBuffer(const void* data, size_t length);
int BmiWriteToJpeg(const BITMAPINFOHEADER* bmi, const char* path);
int WriteToJpeg(HDIB hdib, const char* path);
int WriteDibToJpegBuffer(HDIB hdib, void* buffer, size_t size);

HDIB TiffLoadPage(const char* path, int page);
HDIB TiffLoadPageFromBuffer(const void* data, size_t length, int page);
int TiffPageCountOfFile(const char* path);
int TiffPageCountOfBuffer(const void* data, size_t length);
int WriteToTiff(HDIB hdib, const char* path);
int WriteDibToTiffBuffer(HDIB hdib, void* buffer, size_t size);
// Several pages as one TIFF file image in memory: the full size, 0 on failure.
int WriteDibArrayToTiffBuffer(const HDIB* pages, int count, void* buffer, size_t size);
int TiffBeginMultipageFile(const char* path);
int TiffWritePage(HDIB hdib, int compression);
int TiffEndMultipageFile();

HDIB PngLoad(const char* path);
HDIB PngLoadFromBuffer(const void* data, size_t length);
int WriteToPng(HDIB hdib, const char* path);
int WriteDibToPngBuffer(HDIB hdib, void* buffer, size_t size);

HDIB GifLoad(const char* path);
HDIB GifLoadFromBuffer(const void* data, size_t length);
int WriteToGif(HDIB hdib, const char* path);
// 0 when the GIF sibling has no memory writer (the caller uses a file).
int WriteDibToGifBuffer(HDIB hdib, void* buffer, size_t size, bool* supported);

HDIB DcxLoadPage(const char* path, int page);
HDIB DcxLoadPageFromBuffer(const void* data, size_t length, int page);
int DcxPageCountOfFile(const char* path);
int DcxPageCountOfBuffer(const void* data, size_t length);
int WriteToDcx(HDIB hdib, const char* path);
int WriteDibToDcxBuffer(HDIB hdib, void* buffer, size_t size, bool* supported);
int DcxBeginMultipageFile(const char* path);
int DcxWritePage(HDIB hdib);
int DcxEndMultipageFile();

// ---- temporary files ----------------------------------------------------------------

// A new empty file named prefix, a unique part and the extension, in a fresh
// private (0700) folder of the temporary folder, made exclusively; the path
// goes to `path` (`size` bytes). RemoveTempImage removes file and folder.
bool MakeTempImage(const char* prefix, const char* extension, char* path, size_t size);
void RemoveTempImage(const char* path);

// ---- test seam ------------------------------------------------------------------------

// Replaces the system loader (LoadLibrary, GetProcAddress, FreeLibrary), so
// tests can offer function tables of their own; null restores the system.
struct SiblingLoaderSeam {
  HMODULE (*load)(const char* path);
  FARPROC (*getProc)(HMODULE module, const char* name);
  BOOL (*unload)(HMODULE module);
};
void SetSiblingLoaderSeam(const SiblingLoaderSeam* seam);
// Unloads every sibling so the next use loads anew.
void ForgetSiblings();
