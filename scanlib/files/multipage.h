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

int BeginMultipageFile(const char* path);
int DibWritePage(HDIB hdib, int disposition);
int EndMultipageFile();
int WriteArrayToFilename(const HDIB* array, int count, const char* path);

void SetOutputPageCount(int count);
int TWAIN_SetLazyWriting(int on);
// The kind for an ImageFileFormat code (TIFF for any other code).
int MultipageKindOfFormat(int format);

// False while a multipage file is open.
bool CloseMultipageLock();
bool MultipageFileOpen();

int DibWritePageNow(HDIB hdib, int tiffCompression);
bool WaitForBgWriter();
