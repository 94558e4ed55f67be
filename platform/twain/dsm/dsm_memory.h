// The manager's memory entry points (DAT_ENTRYPOINT): the blocks TWAIN 2
// applications and sources allocate, lock, unlock and free for every handle
// they exchange.
//
// The manager's own memory is the process's global memory (GlobalAlloc with
// GHND), so a handle from a TWAIN 1 source and one from the entry points are
// the same kind of block, as on Windows. The functions sit in a file of their
// own so that a manager with other memory can be built from the same code.
#pragma once

#include <twain.h>

namespace dsm {

// A zero-filled block of size bytes, or null.
TW_HANDLE MemAllocate(TW_UINT32 size);
void MemFree(TW_HANDLE handle);
// The block's bytes, or null for a handle that is no live block.
TW_MEMREF MemLock(TW_HANDLE handle);
void MemUnlock(TW_HANDLE handle);

}  // namespace dsm
