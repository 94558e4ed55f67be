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

bool LoadWYXPdf();
bool PdfAvailable();
void LogPdfSiblingLine();
void ForgetPdfSibling();

int WriteToPdf(HDIB hdib, const char* path);
// The full document size (which may exceed the buffer), 0 on failure.
int PdfWriteArrayToBuffer(const HDIB* array, int count, void* buffer, size_t size);
int PdfBeginMultipageFile(const char* path, int append);
int PdfWritePage(HDIB hdib);
int PDF_EndMultipageFile();

HDIB PdfLoadPage(const char* path, int page);
HDIB PdfLoadPageFromBuffer(const void* data, size_t length, int page);
int PdfPageCountOfFile(const char* path);
int PdfPageCountOfBuffer(const void* data, size_t length);

void ResetPdfDefaults();
void PdfClearCallbacks();
int PdfErrorForCode(int siblingCode);
