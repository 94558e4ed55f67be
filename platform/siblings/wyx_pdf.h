// Entry points of the PDF sibling library "WYXPdf.dll" (libWYXPdf.so), as the
// scanning library fetches them by name. Begin, page and end calls answer
// library error codes (0 for success); the error handler receives the
// sibling's own codes:
//
//   1 memory, 3 file cannot be made, 4 image not usable, 6 failure,
//   7 to 11 (de)compression, 12 unsupported feature, 13 format not supported,
//   14 invalid file, 15 password; any other code is a read error.
//
// Bitmaps cross as locked packed bitmaps or HDIB blocks (in) and new
// global-memory blocks (out, not yet counted by the scanning library).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "scanlib/error_codes.h"

extern "C" {

// A document written to memory: the library calls back through the record,
// strictly forward, and never reads what it wrote.
struct WYXPDF_Sink {
  int (*write)(WYXPDF_Sink* sink, const void* data, int count);  // answers count
  int (*close)(WYXPDF_Sink* sink);                                 // answers 0
  int (*tell)(WYXPDF_Sink* sink);                                  // bytes produced
  const char* name;
  int remaining;     // room left in the caller's buffer; may go negative
  BYTE* destination;  // next free byte of the caller's buffer
  int produced;      // bytes produced so far
};

// Sibling error codes.
enum {
  WYXPDF_OK = 0,
  WYXPDF_ERR_MEMORY = 1,
  WYXPDF_ERR_CREATE = 3,
  WYXPDF_ERR_IMAGE = 4,
  WYXPDF_ERR_FAILURE = 6,
  WYXPDF_ERR_COMPRESS = 7,
  WYXPDF_ERR_DECOMPRESS = 8,
  WYXPDF_ERR_UNSUPPORTED = 12,
  WYXPDF_ERR_NOT_OURS = 13,
  WYXPDF_ERR_INVALID = 14,
  WYXPDF_ERR_PASSWORD = 15,
  WYXPDF_ERR_READ = 16,
};

// The library error code a sibling code stands for, used by the sibling for
// its own error record and by the scanning library for the handler's codes.
constexpr int WyxPdfLibraryCode(int code) {
  switch (code) {
    case WYXPDF_OK: return kErrNone;
    case WYXPDF_ERR_MEMORY: return kErrMemory;
    case WYXPDF_ERR_CREATE: return kErrPlainText;
    case WYXPDF_ERR_IMAGE: return kErrBadDib;
    case WYXPDF_ERR_FAILURE: return kErrFailure;
    case WYXPDF_ERR_COMPRESS:
    case WYXPDF_ERR_DECOMPRESS:
    case 9:  // 9 to 11: the rest of the (de)compression range
    case 10:
    case 11: return kErrPdfCompression;
    case WYXPDF_ERR_UNSUPPORTED: return kErrPdfFeature;
    case WYXPDF_ERR_NOT_OURS: return kErrPdfFormat;
    case WYXPDF_ERR_INVALID: return kErrPdfInvalid;
    case WYXPDF_ERR_PASSWORD: return kErrPdfPassword;
  }
  return kErrRead;
}

// Each failure's sibling code and text, on the thread that failed (the text
// lives only for the call); and each log line.
typedef void (*WYXPDF_ErrorHandler)(int code, const char* text);
typedef void (*WYXPDF_LogHandler)(const char* text);

// Each reader and writer first clears the calling thread's error; a failure
// sets it (as the library code) and goes to the error handler.

// One document for the process at a time, to a file or a sink: begin, one
// page per call (the caller keeps the bitmap), end (the document finished and
// closed, also after a failed page). The append switch is not offered: a
// file is always written anew. BmiWriteToFile is the three steps for one
// locked bitmap. Each answers 0 or a library code: kErrFailure for a begin
// while a document is open or a page or end without one, kErrPlainText when
// the file cannot be made, kErrBadDib for a page that cannot be used,
// kErrPdfCompression when coding fails, kErrFailure when writing fails.
typedef int (*WYXPDF_BmiWriteToFile_t)(const BITMAPINFOHEADER* bmi, const char* path, int append);
typedef int (*WYXPDF_BeginMultipageFile_t)(const char* path, int append);
typedef int (*WYXPDF_DibWritePage_t)(HGLOBAL dib);
typedef int (*WYXPDF_EndMultipageFile_t)();
typedef int (*WYXPDF_BeginMultipage_t)(WYXPDF_Sink* sink);
typedef int (*WYXPDF_EndMultipage_t)();
// Setters and getters of the process-wide document settings (JPEG quality,
// title, author, creator, producer and the like).
typedef void (*WYXPDF_SetInt_t)(int value);
typedef int (*WYXPDF_GetInt_t)();
typedef void (*WYXPDF_SetText_t)(const char* text);
// The version times 100 (1.62 is 162).
typedef int (*WYXPDF_Version_t)();
// The page count of a document; -1 when it cannot be read or is not one this
// sibling wrote.
typedef int (*WYXPDF_CountPagesInFile_t)(const char* path);
typedef int (*WYXPDF_CountPagesInBuffer_t)(const void* data, size_t length);
// The handlers, process-wide; null removes one.
typedef void (*WYXPDF_SetErrorHandler_t)(WYXPDF_ErrorHandler handler);
typedef void (*WYXPDF_SetLogHandler_t)(WYXPDF_LogHandler handler);
// Page `page` (from 0) of a document this sibling wrote (the caller keeps the
// data), as a new bitmap block the caller owns; null on failure. The password
// is ignored: documents are never encrypted.
typedef HGLOBAL (*WYXPDF_DibFromFile_t)(const char* path, int page, const char* password);
typedef HGLOBAL (*WYXPDF_DibFromBuffer_t)(const void* data, size_t length, int page, const char* password);
// 1 when the data is a document this sibling wrote, else 0; no error set.
typedef int (*WYXPDF_IsOneOfOurs_t)(const void* data, size_t length);
// Always 0.
typedef int (*WYXPDF_IsEncrypted_t)(const char* path);
// Text drawing, media boxes, compression choices, passwords, permissions,
// PDF/A and document properties are not offered: these entries answer -1
// (or do nothing) and report error 12.
typedef int (*WYXPDF_DrawText_t)(double x, double y, const char* text);
typedef double (*WYXPDF_AnsiTextWidth_t)(const char* text);
typedef int (*WYXPDF_SetMediaBox_t)(double x0, double y0, double x1, double y1);
typedef int (*WYXPDF_LoadDibsFromFile_t)(const char* path, HGLOBAL* array, int count);
typedef int (*WYXPDF_ReadDocumentProperty_t)(const char* path, const char* key, char* buffer, int size);
}
