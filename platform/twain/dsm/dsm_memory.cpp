// The manager's memory entry points over the process's global memory.
#include "dsm_memory.h"

#include <windows.h>

namespace dsm {

TW_HANDLE MemAllocate(TW_UINT32 size) { return GlobalAlloc(GHND, size); }
void MemFree(TW_HANDLE handle) { GlobalFree(handle); }
TW_MEMREF MemLock(TW_HANDLE handle) { return GlobalLock(handle); }
void MemUnlock(TW_HANDLE handle) { GlobalUnlock(handle); }

}  // namespace dsm
