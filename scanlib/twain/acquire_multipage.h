// Multipage acquisition: every page a feeder delivers, or with the user's
// consent after each page, every page from a flatbed.
//
//   Public:   TWAIN_SetScanAnotherPagePrompt, TWAIN_TrackLastImageInfo,
//             TWAIN_LastPageSide, TWAIN_LastSheetNumber, TWAIN_EndorsedText
//   Batch:    AcquireMultipage, ScanAnotherPagePrompt
//
// Callbacks run on the scanning thread; 0 means go on, any other value
// stops the batch and becomes its result. The page callback owns the bitmap
// it receives.
#pragma once

#include <windows.h>

#include "scanlib/dib/dib.h"

typedef int (*FirstPageCallback)(void* user);
typedef int (*PageCallback)(HDIB hdib, void* user);
typedef int (*BatchDoneCallback)(void* user);

// 0 when the batch ended normally, -1 on failure or when an error was
// recorded, -10 when the source could not be enabled because the user
// cancelled, or the non-zero answer of a callback.
int AcquireMultipage(HWND window, FirstPageCallback first, PageCallback page, BatchDoneCallback done, void* user);

// 1 to scan another page: only an explicit "Yes" continues.
int ScanAnotherPagePrompt(HWND window);

// The question ScanAnotherPagePrompt asks (copied, at most 127 characters);
// null or empty: the localized default.
void TWAIN_SetScanAnotherPagePrompt(const char* text);
// Tracking of the pages' side, sheet and endorser text from the extended
// image information the batch asks for; each call resets what was tracked.
void TWAIN_TrackLastImageInfo(int on);
// The last page's side (1 front, 0 back) and its sheet number from 0; -1
// when it is not known (not tracked, not from a feeder).
int TWAIN_LastPageSide();
int TWAIN_LastSheetNumber();
// The endorser's text of the last page, in a buffer of the library's kept
// until the next page; null when not tracked or none was printed.
const char* TWAIN_EndorsedText();
