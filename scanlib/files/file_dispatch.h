// The library's single door to image files: format codes, recognition by the
// first bytes, file-name mapping, loading one page or several, page counts,
// writing to files by extension and encoding into a caller's buffer.
//
//   Formats:    FormatFromMagic, TWAIN_FormatFromExtension, ExtensionOfFormat,
//               DIB_FormatOfBuffer, FormatOfFileA, FormatOfFileW,
//               TWAIN_FormatOfFileW
//   Loading:    DIB_LoadPageA, DibFromFilenameA, DIB_LoadPageW,
//               DibFromFilenameW, DIB_LoadPageFromBuffer, DibFromBuffer,
//               DIB_LoadArrayFromBuffer
//   Counting:   FilePageCountA, FilePageCountW, TWAIN_FilePageCountW,
//               BufferPageCount
//   Writing:    WriteToFilename, DIB_WriteToBuffer, DIB_WriteToBufferKeepingWhole,
//               WriteToBuffer,
//               DIB_WriteArrayToBuffer, LastOutputFileName
//   Support:    GenerateTempImageName, CreateFolderOfFile, PromptForSaveName,
//               PromptForOpenFilename, PromptForMultipageName,
//               BuildOpenFileFilter, BuildSaveFileFilter
//
// Writers answer 0 on success, -1 (dialog cancelled), -2 (folder or file
// cannot be made), -3 (library missing, image not lockable, format not
// writable), -4 (write failed), -5 (conversion or memory failure). Buffer
// writers answer the full encoded size, which may exceed the buffer: then
// nothing is copied and the caller grows the buffer and calls again.
#pragma once

#include "scanlib/dib/dib.h"

#include <cstddef>
#include <string>
#include <vector>

// ImageFileFormat codes (TWAIN's file-format numbering, extended).
constexpr int kFormatUnknown = -1;
constexpr int kFormatTiff = 0;
constexpr int kFormatPict = 1;
constexpr int kFormatBmp = 2;
constexpr int kFormatXbm = 3;
constexpr int kFormatJpeg = 4;
constexpr int kFormatFpx = 5;
constexpr int kFormatTiffMulti = 6;
constexpr int kFormatPng = 7;
constexpr int kFormatSpiff = 8;
constexpr int kFormatExif = 9;
constexpr int kFormatTwainPdf = 10;
constexpr int kFormatJp2 = 11;
constexpr int kFormatJpx = 13;
constexpr int kFormatDjvu = 14;
constexpr int kFormatDcx = 97;
constexpr int kFormatGif = 98;
constexpr int kFormatPdf = 99;

// ---- formats ------------------------------------------------------------------

// The format of the first four bytes (a shorter input counts as padded with
// zeros); -1 when not recognised.
int FormatFromMagic(const void* data, size_t length);
// The format of a file name's extension (or of a bare extension, without
// regard to case); defaultFormat for none or an unknown one.
int TWAIN_FormatFromExtension(const char* nameOrExtension, int defaultFormat);
// The extension with its dot (".tif"); defaultExtension for an unknown format.
const char* ExtensionOfFormat(int format, const char* defaultExtension);
// FormatFromMagic with the API entry line; -1 for null data.
int DIB_FormatOfBuffer(const void* data, size_t length);
// The format of a file's first bytes; -1 when not recognised or not readable
// (errors 33, 34 or 45 recorded). The W forms take a wide name (UTF-8 to the
// system); TWAIN_FormatOfFileW adds the API entry line.
int FormatOfFileA(const char* path);
int FormatOfFileW(const WCHAR* path);
int TWAIN_FormatOfFileW(const WCHAR* path);

// ---- loading --------------------------------------------------------------------

// Page `page` (from 0; single-page formats ignore it) of a file, chosen by
// its first bytes, or of an http, https or ftp address, as a bitmap the
// caller owns (DIB_Free). A null or empty path asks the open dialog. Null
// with the reader's error recorded (51 for an unknown format). The DIB_
// forms add the API entry line; the W forms take a wide name, a non-ASCII
// one read whole from memory.
HDIB DIB_LoadPageA(const char* path, int page);
HDIB DibFromFilenameA(const char* path, int page);
HDIB DIB_LoadPageW(const WCHAR* path, int page);
HDIB DibFromFilenameW(const WCHAR* path, int page);
// The same for a file image in memory; the caller keeps the data.
HDIB DIB_LoadPageFromBuffer(const void* data, size_t length, int page);
HDIB DibFromBuffer(const void* data, size_t length, int page);
// Up to `slots` pages into the array: the number loaded, or -1 with every
// page freed and the array all null.
int DIB_LoadArrayFromBuffer(HDIB* array, int slots, const void* data, size_t length);

// ---- counting ---------------------------------------------------------------------

// Pages in a file or file image: the reader's count for TIFF, DCX and PDF,
// 1 for every other known format, -1 with error 51 (or the open error) for
// one not recognised.
int FilePageCountA(const char* path);
int FilePageCountW(const WCHAR* path);
int TWAIN_FilePageCountW(const WCHAR* path);
int BufferPageCount(const void* data, size_t length);

// ---- writing ----------------------------------------------------------------------

// Writes the bitmap (the caller keeps it) in the format of the path's
// extension, adding the default format's extension to a name without one; a
// null or empty path asks the save dialog. 0, or a writer's code above.
int WriteToFilename(HDIB hdib, const char* path);
// Encodes the bitmap in the format into the buffer: the full encoded size
// (which may exceed size, as the note above says), 0 or a negative code on
// failure.
// Formats without a buffer writer go through a temporary file.
int DIB_WriteToBuffer(HDIB hdib, int format, void* buffer, size_t size);
// As DIB_WriteToBuffer; where the encoding is larger than the buffer, the
// PDF and JPEG writers leave it entire in *whole as well (else it is empty),
// so a caller that grows its buffer need not encode the page again.
int DIB_WriteToBufferKeepingWhole(HDIB hdib, int format, void* buffer, size_t size, std::vector<BYTE>* whole);
int WriteToBuffer(HDIB hdib, int format, void* buffer, size_t size, std::vector<BYTE>* whole = nullptr);
// Several pages into one document (TIFF and PDF directly, others through a
// temporary file): the full size as above, 0 on failure (error 57 for no
// pages).
int DIB_WriteArrayToBuffer(const HDIB* array, int count, int format, void* buffer, size_t size);
// The last output file name (1024 characters at most, cut beyond), in a
// buffer of the library's, process-wide; empty until set. WriteToFilename
// sets it to the path it is given; null sets it empty.
const char* LastOutputFileName();
void SetLastOutputFileName(const char* name);

// ---- support ---------------------------------------------------------------------------

// Makes a new empty file for the format in a private temporary folder (the
// name goes to out, 260 characters); the caller removes it with
// RemoveTempImage. False when none can be made.
bool GenerateTempImageName(const char* prefix, int format, char* out);
// True when the folder of the file exists or was made (error 67 otherwise).
bool CreateFolderOfFile(const char* path);
// The file dialogs; this platform has no dialog, so each reports cancel.
bool PromptForSaveName(char* name, int* format, HDIB hdib);
bool PromptForOpenFilename(char* name);
bool PromptForMultipageName(char* name, int* kind);
// The dialogs' filter lists: description, NUL, pattern, NUL, ..., NUL.
std::string BuildOpenFileFilter();
std::string BuildSaveFileFilter(HDIB hdib);
