// Memory of the handles the library exchanges with sources: capability
// containers, native bitmaps, memory-transfer blocks and the handle items of
// extended image information.
//
//   Choice:  TwainMemoryUseManager, TwainMemoryUseGlobal, TwainMemoryIsManagers
//   Blocks:  TwainAlloc, TwainFree, TwainLock, TwainUnlock, TwainBlockSize
//   Bitmaps: TwainBitmapToGlobal
//
// A TWAIN 2 manager hands out memory entry points (DAT_ENTRYPOINT/MSG_GET),
// and a TWAIN 2 source allocates, locks and frees every handle it exchanges
// through them; on Linux they need not be the platform's global memory. After
// MSG_OPENDSM with a DF_DSM2 manager the session hands the entry points here
// and every block goes through them; with a TWAIN 1 manager (or none) the
// blocks are the platform's global memory.
//
// The entry points have no size query. The size of a block this library
// allocated is kept; a received block's size is known when it is global
// memory (GlobalSize checks every handle against the live blocks and answers
// 0 for anything else); otherwise it is kTwainSizeUnknown and the reader
// goes by the layout the block declares, as every TWAIN application must.
#pragma once

#include <windows.h>

#include <cstdint>

#include <twain.h>

// A block whose size nobody can tell.
constexpr uint64_t kTwainSizeUnknown = UINT64_MAX;

// Takes the manager's memory entry points; false (global memory kept) when
// any of the four functions is missing.
bool TwainMemoryUseManager(const TW_ENTRYPOINT& entry);
// Back to the platform's global memory (the manager closed or unloaded).
void TwainMemoryUseGlobal();
// Whether blocks go through the manager's entry points now.
bool TwainMemoryIsManagers();

// A zero-filled block of bytes that the caller frees with TwainFree; null
// when memory is short or above 4 GB (the entry points take 32-bit sizes).
TW_HANDLE TwainAlloc(uint64_t bytes);
// Frees a block; a null handle is ignored.
void TwainFree(TW_HANDLE handle);
// The block's bytes, or null when it cannot be locked; each lock is paired
// with a TwainUnlock (a null handle is ignored).
void* TwainLock(TW_HANDLE handle);
void TwainUnlock(TW_HANDLE handle);
// The block's size: what this library allocated, GlobalSize for global
// memory, else kTwainSizeUnknown. 0 for a null handle.
uint64_t TwainBlockSize(TW_HANDLE handle);

// A native transfer's bitmap as a global-memory block the bitmap functions
// take. A global block is returned as it is; a block of the manager's is
// copied (header, colour table and rows as its header gives them, at most
// kDibMaxBlockBytes) and freed. Null, with the block freed, when it cannot be
// locked, its header is no bitmap header or memory is short.
HGLOBAL TwainBitmapToGlobal(TW_HANDLE handle);
