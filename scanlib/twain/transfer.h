// Image transfers: getting images out of an enabled source into bitmaps.
//
//   Public:     TWAIN_Acquire, TWAIN_SetLazyWriting (INI keyword only)
//   Steps:      PreAcquire, WaitForXfer, WaitForNativeXfer, DoOneTransfer,
//               PostAcquire
//   Memory:     MemoryXferHandler, SetMemoryXferHandler
//   Checks:     PostProcessDib, LastPageWasBlank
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

HDIB TWAIN_Acquire(HWND window);

int PreAcquire(HWND window);
void WaitForXfer(HWND window);
HDIB WaitForNativeXfer(HWND window);
void DoOneTransfer();
void PostAcquire();

// The memory-transfer handler: the default one, and a replacement that is
// used once (for the next memory transfer) and then reset to the default.
typedef int (*MemoryXferHandlerProc)(int);
int MemoryXferHandler(int unused);
void SetMemoryXferHandler(MemoryXferHandlerProc handler);

// Checks and repairs a received bitmap and applies the automatic options;
// answers the bitmap to keep (possibly a new one) or null when it was
// discarded or failed its checks (then freed, error 31 or a cancel).
HDIB PostProcessDib(HDIB hdib, const TW_IMAGEINFO* info);
bool LastPageWasBlank();
