// Binding of the PDF sibling library "WYXPdf.dll": loading with its exact
// version, the document defaults, the error and log callbacks, single-page
// files, multipage files for the multipage writer, whole documents written
// into a caller's buffer, and reading pages and page counts.
//
//   Loading:   LoadWYXPdf, PdfAvailable, LogPdfSiblingLine, ForgetPdfSibling
//   Writing:   WriteToPdf, PdfWriteArrayToBuffer, PdfBeginMultipageFile,
//              PdfWritePage, PDF_EndMultipageFile
//   Reading:   PdfLoadPage, PdfLoadPageFromBuffer, PdfPageCountOfFile,
//              PdfPageCountOfBuffer
//   Defaults:  ResetPdfDefaults, PdfClearCallbacks, PdfErrorForCode
//
// The sibling's error codes become library error codes (PdfErrorForCode),
// recorded on the calling thread with the sibling's text.
#pragma once

#include "scanlib/dib/dib.h"

#include <cstddef>
#include <vector>

// Loads "WYXPdf.dll" (and the JPEG sibling it needs) once, checks its entry
// points and version 1.62, and sets the JPEG quality and the callbacks; false
// with error 43 saying what failed. PdfAvailable is the same with no error
// left recorded.
bool LoadWYXPdf();
bool PdfAvailable();
// The sibling's line of the version dump ("Not loaded." when absent).
void LogPdfSiblingLine();
// Removes the callbacks and unloads the sibling.
void ForgetPdfSibling();

// Writes one page to a PDF file at path (its folder made when missing): 0, -2
// when the folder cannot be made, -3 when the sibling is missing or the bitmap
// cannot be locked (error 31), else the sibling's failure; every failure is
// reported. The document defaults are reset after.
int WriteToPdf(HDIB hdib, const char* path);
// The full document size (which may exceed the buffer), 0 on failure. With
// whole, a document larger than the buffer is also left there entire (empty
// otherwise, or when memory for it ran short), so the caller need not write
// it a second time.
int PdfWriteArrayToBuffer(const HDIB* array, int count, void* buffer, size_t size, std::vector<BYTE>* whole = nullptr);
// The multipage writer's PDF steps: begin (append non-zero: add to the file),
// one page (the caller keeps the bitmap), end (defaults reset after).
// Each answers the sibling's result, -3 when the sibling is missing.
int PdfBeginMultipageFile(const char* path, int append);
int PdfWritePage(HDIB hdib);
int PDF_EndMultipageFile();

// Page `page` of a PDF file or file image as a bitmap the caller owns; null
// with the sibling's error, else error 45, recorded (or 43 when missing).
HDIB PdfLoadPage(const char* path, int page);
HDIB PdfLoadPageFromBuffer(const void* data, size_t length, int page);
// The document's page count as the sibling answers it; -1 when the sibling
// is missing.
int PdfPageCountOfFile(const char* path);
int PdfPageCountOfBuffer(const void* data, size_t length);

// Sets the document's creator (the application title) and producer (library
// and sibling versions) on the loaded sibling.
void ResetPdfDefaults();
// Removes the error and log callbacks from the loaded sibling.
void PdfClearCallbacks();
// The library error code for a sibling error code.
int PdfErrorForCode(int siblingCode);
