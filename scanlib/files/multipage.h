// Multipage output: several pages into one multi-page TIFF, DCX or PDF file,
// or stacked top to bottom into one merged BMP, JPEG, PNG or GIF image. One
// such file is open in the process at a time (the multipage lock). Pages are
// written at once or handed to a background writer thread (lazy writing, the
// default), which writes them in order.
//
//   Files:     BeginMultipageFile, DibWritePage, EndMultipageFile,
//              WriteArrayToFilename
//   Settings:  SetOutputPageCount, TWAIN_SetLazyWriting, MultipageKindOfFormat
//   Life:      CloseMultipageLock, MultipageFileOpen
//   Internal:  DibWritePageNow, StartBgWriter, FinishBgWriter,
//              WaitForBgWriter, AppendToMergedImage
//
// The background writer keeps the result of its first failed page and
// discards the pages after it; EndMultipageFile answers that failure, so a
// file that lost pages is never reported as written.
#pragma once

#include "scanlib/dib/dib.h"

// MultipageKind codes.
constexpr int kMultipageTiff = 0;
constexpr int kMultipagePdf = 1;
constexpr int kMultipageDcx = 2;
constexpr int kMultipageJpeg = 4;
constexpr int kMultipageBmp = 5;
constexpr int kMultipagePng = 7;
constexpr int kMultipageGif = 98;

// Page dispositions of DibWritePage.
constexpr int kPageCopy = 0;       // write a copy, the caller keeps its page
constexpr int kPageHandOver = 1;   // handed over when written or queued
constexpr int kPageAlwaysOwn = 2;  // handed over in every case

// Largest merged canvas, in bytes (the largest bitmap block).
constexpr uint64_t kMaxMergedBytes = kDibMaxBlockBytes;

// Opens the process's multipage file (a null or empty path asks the dialog;
// the kind follows the extension, else the default kind's extension is
// added) and holds the multipage lock until EndMultipageFile. 0; -1 when the
// dialog was cancelled, -6 when one is open already (error 61), -2 when the
// file cannot be made (error 34), else the writer's failure.
int BeginMultipageFile(const char* path);
// Adds one page, at once or through the background writer, taking the page
// as the disposition says. 0 when written or queued; -2 for a null page, a
// bad disposition or short memory, -6 when no file is open, else the
// writer's failure.
int DibWritePage(HDIB hdib, int disposition);
// Waits for the background writer, ends the file and releases the lock: 0,
// -6 when none was open, else the writer's failure or that of the first page
// the background writer lost.
int EndMultipageFile();
// Writes the pages into one file at path (one page: WriteToFilename); the
// caller keeps the pages. 0, -5 for no pages, else the failing step's code.
int WriteArrayToFilename(const HDIB* array, int count, const char* path);

// The page count the next TIFF file declares (-1: not declared).
void SetOutputPageCount(int count);
// Background writing on or off for the next file; 0 (reported) while a file
// is open, else 1.
int TWAIN_SetLazyWriting(int on);
// The kind for an ImageFileFormat code (TIFF for any other code).
int MultipageKindOfFormat(int format);

// Closes the multipage lock at detach: false, changing nothing, while a
// multipage file is open.
bool CloseMultipageLock();
// True from a successful BeginMultipageFile until EndMultipageFile.
bool MultipageFileOpen();

// Writes one page into the open file now (the caller keeps it): 0 or the
// writer's failure.
int DibWritePageNow(HDIB hdib, int tiffCompression);
// Waits until the background writer has no page pending; false when it
// ended with pages left.
bool WaitForBgWriter();
