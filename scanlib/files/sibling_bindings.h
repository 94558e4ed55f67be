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
#include <vector>

// ---- loading --------------------------------------------------------------------
//
// Loaders take one loading lock (the PDF binding's lock, when both are
// needed, is taken first). A sibling stays loaded until ForgetSiblings; a
// failed load leaves it unloaded and the next use tries anew.

// Module folder + "/" + name, else the bare name through the normal search.
// The caller owns the module (FreeSiblingDll); null with log lines only,
// nothing recorded.
HMODULE LoadSiblingDll(const char* fileName);
// An entry point of a sibling loaded by LoadSiblingDll (null when absent),
// and its release; a null module is ignored. Both go through the test seam
// when one is set.
FARPROC GetSiblingProc(HMODULE module, const char* name);
void FreeSiblingDll(HMODULE module);
// Each loader answers true when its sibling is loaded with every required
// entry point and a version it accepts. Only logged, nothing recorded, for
// a missing library or entry point: the per-format calls below record it.
// The JPEG loader passes the library's JPEG quality on loading.
bool LoadWYXJpeg();
// Loads the JPEG sibling first, then TIFF (1.64 or newer); on every
// successful call installs the log and error handlers and passes the
// application title, the JPEG quality and the append switch (off). False
// with kErrJpegMissing, kErrTiffMissing or kErrWrongVersion (an entry point
// missing, or too old) recorded; with recordErrors clear (as the file
// dialogs ask) failures are only logged.
bool LoadWYXTiff(bool recordErrors = true);
// 1.08 or newer, else false with kErrWrongVersion recorded.
bool LoadWYXPng();
bool LoadWYXGif();
// On every successful call passes the append switch (off); the log handler is
// installed once per load.
bool LoadWYXDcx();
// Whether the sibling of a format (kFormatJpeg, kFormatTiff, kFormatPng,
// kFormatGif, kFormatDcx, kFormatPdf) can be loaded, for the file dialogs:
// false for any other format. Clears the thread's error record whatever the
// answer, also an error recorded before the call.
bool SiblingAvailable(int format);
// The log header's "Loaded Libraries" lines: DCX, GIF, JPEG, PDF, PNG, TIFF,
// each loaded or not with its version.
void LogLoadedSiblings();

// ---- settings ---------------------------------------------------------------------
//
// Process-wide, for the life of the process.

// The JPEG quality, 1 to 100 (default 75), for every JPEG file and strip the
// library writes. A value outside the range records kErrJpegQuality (shown
// unless error messages are suppressed) and is still stored and passed on.
void TWAIN_SetJpegQuality(int quality);
int TWAIN_JpegQuality();
// The TIFF compression code (1 none, 2 to 4 CCITT, 5 LZW, 7 JPEG) for a pixel
// type 0 to 5; compression -1 restores the type's default (4 for black and
// white, 1 for the others). Pixel type -1 sets every type that takes the
// code (black and white takes all but JPEG, the others all but CCITT) and
// answers 1. 0 with kErrTiff for a pixel type outside -1 to 5 or a code the
// type does not take.
int TWAIN_SetTiffCompression(int pixelType, int compression);
// The code for a pixel type 0 to 5, -1 for any other.
int TWAIN_TiffCompression(int pixelType);
// The output page count handed to the next TIFF file (-1 when unset); the
// multipage writer sets it. Each TIFF write takes it and resets it to -1.
void SetTiffOutputPageCount(int count);

// ---- per format ----------------------------------------------------------------------
//
// Loaders answer a new bitmap the caller owns (DIB_Free), already counted as
// in use; null with an error recorded. File writers answer 0 or the family's
// negative codes (file_dispatch.h): -2 when the folder cannot be made
// (kErrCreateFolder), -3 for a missing sibling or a bitmap that cannot be
// locked (kErrBadDib), -5 for a failed conversion, else the sibling's own
// negative result. The caller keeps every bitmap it passes. Buffer writers
// answer the full encoded size, copying only when `size` holds it all; 0 or
// a negative code on failure. Bitmaps a sibling cannot take as they are
// (16- and 48-bit and CMY(K) for JPEG and TIFF, above 8 bits for GIF, above
// 1 bit for DCX) go in as converted copies, freed after the call.

// A JPEG file, or a JPEG file image in memory (the caller keeps the data).
// Null with kErrJpegMissing (no sibling, or no memory reader), else the
// sibling's own code (kErrJpeg when it has none) with "text, in path".
HDIB LoadJpeg(const char* path);
HDIB LoadJpegFromBuffer(const void* data, size_t length);
// Writes a locked bitmap (the caller keeps it locked) to a JPEG file at the
// library's quality, trying once more after 2 s when the sibling fails.
// -3 with kErrJpegMissing, or kErrWrongType for a bitmap compressed other
// than as JPEG; -5 with kErrMemory when no copy could be made; else the
// last call's result, a failure recorded with the sibling's code (else
// kErrWrite). WriteToJpeg locks an HDIB for it.
int BmiWriteToJpeg(const BITMAPINFOHEADER* bmi, const char* path);
int WriteToJpeg(HDIB hdib, const char* path);
// The JPEG encoding in memory: -3 (kErrBadDib, kErrJpegMissing, kErrWrongType);
// 0 with the sibling's code, kErrMemory or kErrFailure recorded otherwise.
// With whole, an encoding larger than the buffer is also left there entire
// (empty otherwise), so the caller need not encode it a second time.
int WriteDibToJpegBuffer(HDIB hdib, void* buffer, size_t size, std::vector<BYTE>* whole = nullptr);

// Page `page` (from 0) of a TIFF file or file image. Null with the loader's
// error, the sibling's text as kErrTiff, or kErrTiff alone when the sibling
// failed silently and nothing was recorded before.
HDIB TiffLoadPage(const char* path, int page);
HDIB TiffLoadPageFromBuffer(const void* data, size_t length, int page);
// The sibling's page count; -1 when it cannot read the data, or with the
// loader's error when it is missing.
int TiffPageCountOfFile(const char* path);
int TiffPageCountOfBuffer(const void* data, size_t length);
// One page at the compression the table gives its pixel type, labelled with
// the output page count. Both clear the thread's error first. WriteToTiff: -3
// with kErrBadDib, kErrTiffMissing or kErrWrongType (no pixel data); -5 with
// kErrMemory; a non-zero sibling result with kErrTiff. The buffer writer:
// -3 for the same, 0 with kErrTiff or kErrMemory.
int WriteToTiff(HDIB hdib, const char* path);
int WriteDibToTiffBuffer(HDIB hdib, void* buffer, size_t size);
// Several pages (count of at least 1, the caller checks) as one TIFF file
// image in memory: the full size, 0 on failure (kErrTiffMissing, kErrTiff
// also for a sibling without the array writer, kErrBadDib or kErrWrongType
// naming a page, kErrMemory).
int WriteDibArrayToTiffBuffer(const HDIB* pages, int count, void* buffer, size_t size);
// The multipage writer's TIFF steps: begin (the output page count taken),
// one page at the given compression code, end. Each answers the sibling's
// result (0 success). Begin and end answer -3 with the sibling missing, the
// page step -5 (the loader's error), -3 with kErrBadDib, -5 with
// kErrWrongType or kErrMemory.
int TiffBeginMultipageFile(const char* path);
int TiffWritePage(HDIB hdib, int compression);
int TiffEndMultipageFile();

// PNG: load by name or from memory (through a temporary file when the
// sibling has no memory reader); null with kErrDllMissing or kErrRead. The
// file writer answers the sibling's result with nothing recorded for its
// failure; the buffer writer 0 with kErrFailure when the sibling fails.
HDIB PngLoad(const char* path);
HDIB PngLoadFromBuffer(const void* data, size_t length);
int WriteToPng(HDIB hdib, const char* path);
int WriteDibToPngBuffer(HDIB hdib, void* buffer, size_t size);

// GIF, as PNG; deeper bitmaps are written as 8-bit palette copies (-5 with
// kErrGifConvert or kErrMemory when that fails).
HDIB GifLoad(const char* path);
HDIB GifLoadFromBuffer(const void* data, size_t length);
int WriteToGif(HDIB hdib, const char* path);
// *supported (required) is false, the answer 0 and the thread's error
// cleared when the GIF sibling is missing or has no memory writer: the
// caller then goes through a file.
int WriteDibToGifBuffer(HDIB hdib, void* buffer, size_t size, bool* supported);

// DCX, as PNG (a missing sibling records kErrDcxMissing); pages from 0;
// deeper bitmaps are written as 1-bit copies (-5 with kErrDcxConvert or
// kErrMemory). Page counts answer the sibling's count, -1 when it is missing
// or cannot read the data. WriteDibToDcxBuffer reports *supported as the GIF
// buffer writer does.
HDIB DcxLoadPage(const char* path, int page);
HDIB DcxLoadPageFromBuffer(const void* data, size_t length, int page);
int DcxPageCountOfFile(const char* path);
int DcxPageCountOfBuffer(const void* data, size_t length);
int WriteToDcx(HDIB hdib, const char* path);
int WriteDibToDcxBuffer(HDIB hdib, void* buffer, size_t size, bool* supported);
// The multipage writer's DCX steps, each the sibling's result: begin (-3 with
// kErrDcxMissing), one page (-5 with the sibling missing, -3 with kErrBadDib,
// -5 with kErrDcxConvert), end (-3 with the sibling missing, nothing
// recorded).
int DcxBeginMultipageFile(const char* path);
int DcxWritePage(HDIB hdib);
int DcxEndMultipageFile();

// ---- temporary files ----------------------------------------------------------------

// A new empty file named prefix (null: "WYXT"), a unique part and the
// extension (null: ".tmp"), in a fresh private (0700) folder of the temporary
// folder, made exclusively; the path goes to `path` (`size` bytes). False,
// with nothing left behind, when folder or file cannot be made or the path
// does not fit. The caller removes file and folder with RemoveTempImage
// (null or empty: nothing).
bool MakeTempImage(const char* prefix, const char* extension, char* path, size_t size);
void RemoveTempImage(const char* path);

// ---- test seam ------------------------------------------------------------------------

// Replaces the system loader (LoadLibrary, GetProcAddress, FreeLibrary), so
// tests can offer function tables of their own; null restores the system.
// Every sibling is unloaded first; the seam must outlive its use.
struct SiblingLoaderSeam {
  HMODULE (*load)(const char* path);
  FARPROC (*getProc)(HMODULE module, const char* name);
  BOOL (*unload)(HMODULE module);
};
void SetSiblingLoaderSeam(const SiblingLoaderSeam* seam);
// Unloads every sibling (the PDF one first) so the next use loads anew.
void ForgetSiblings();
