// Image transfers: getting images out of an enabled source into bitmaps.
//
//   Public:     TWAIN_Acquire, TWAIN_SetLazyWriting (INI keyword only)
//   Steps:      PreAcquire, WaitForXfer, WaitForNativeXfer, DoOneTransfer,
//               PostAcquire
//   Memory:     MemoryXferHandler, SetMemoryXferHandler
//   Checks:     PostProcessDib, LastPageWasBlank
//   Geometry:   DeferPageGeometry, TakePendingGeometry, FinishPageGeometry
//
// One acquisition runs PreAcquire (state 4), WaitForXfer (5, then 6),
// DoOneTransfer (7, then 6 or 5) and PostAcquire. The last acquired image
// belongs to the library until WaitForNativeXfer hands it to the caller.
//
// Every figure a source reports about a memory strip is checked in 64-bit
// arithmetic against the strip buffer and the bitmap before a byte is
// copied, and a bitmap that fails PostProcessDib's checks is freed and
// reported as a failure, never handed on.
#pragma once

#include <windows.h>

#include <twain.h>

#include "scanlib/dib/dib.h"

constexpr double kBlankPageThreshold = 0.018;

// One image: PreAcquire, WaitForNativeXfer and PostAcquire. The caller owns
// the bitmap (DIB_Free); null when no image came, with the error recorded.
HDIB TWAIN_Acquire(HWND window);

// Readies an acquisition: opens the manager and the default source when they
// are not open and negotiates the pending settings in state 4 (one transfer
// unless several were asked for). 1 when a source is open, 0 with the error
// recorded.
int PreAcquire(HWND window);
// Enables the source and waits, pumping messages, until its state changes;
// a wait that is given up records error 27 when nothing else was recorded.
void WaitForXfer(HWND window);
// The image the last transfer left, else WaitForXfer and, in state 6, one
// DoOneTransfer. The caller owns the image; null when none came.
HDIB WaitForNativeXfer(HWND window);
// One transfer by the negotiated mechanism and its end (MSG_ENDXFER); the
// image stays with the library as the last image. A cancel asked for
// meanwhile records error 19, resets the pending transfers and frees it.
void DoOneTransfer();
// Ends an acquisition: closes the source unless several transfers were asked
// for (then pumps the waiting messages) and goes back to the folder the
// acquisition began in.
void PostAcquire();

// The memory-transfer handler: the default one, and a replacement that is
// used once (for the next memory transfer) and then reset to the default
// (null: the default at once).
typedef int (*MemoryXferHandlerProc)(int);
// Receives one image in strips (compressed strips decoded on receipt) and
// leaves it, through PostProcessDib, as the library's last image. 1 when an
// image is kept; 0 with the partial bitmap freed and the cause recorded
// where the library knows it (kErrMemory, kErrCancelled, kErrTwainOperation,
// kErrBadDib), a refused setup or image-information call recording nothing.
int MemoryXferHandler(int unused);
void SetMemoryXferHandler(MemoryXferHandlerProc handler);

// Checks and repairs a received bitmap and applies the automatic options;
// answers the bitmap to keep (possibly a new one) or null when it was
// discarded or failed its checks (then freed, error 31 or a cancel).
HDIB PostProcessDib(HDIB hdib, const TW_IMAGEINFO* info);
// Whether the blank-page check (kBlankPageThreshold, blank-page mode on)
// found the last bitmap PostProcessDib kept blank; false after shutdown.
bool LastPageWasBlank();

// The automatic straightening and crop a kept page is due.
struct PageGeometry {
  bool deskew = false;
  bool crop = false;
  bool searched = false;  // the skew angle was searched already (on the page's gray)
  double angle = 0;
};
// While on, PostProcessDib leaves a kept page's straightening and crop to the
// caller (the page's checks, gray copy, blank verdict and the skew search on
// the gray are made as always): the page callback takes what the page is due with
// TakePendingGeometry and makes it with FinishPageGeometry, on whichever
// thread it likes, while the next page is transferred. Turned off after the
// batch (the last page's record can still be taken); shutdown turns it off.
void DeferPageGeometry(bool on);
// What PostProcessDib left undone on page, the page it kept last; nothing
// for any other page. Asked once: the record goes with the answer.
PageGeometry TakePendingGeometry(HDIB page);
// Straightens and crops *page as PostProcessDib does with the automatic
// options on: each step takes its measure from *gray (the page's gray copy,
// or null) and keeps it the page's gray; *page is replaced (the old bitmap
// freed) when a step makes a new one. A step that fails leaves the page as
// it was, as PostProcessDib does.
void FinishPageGeometry(HDIB* page, HDIB* gray, PageGeometry geometry);
