// Memory of the handles the virtual scanner exchanges with an application:
// capability containers, the native bitmap, memory-transfer blocks and the
// handle items of extended image information.
//
// A TWAIN 2 source that got the manager's entry points (DAT_ENTRYPOINT/
// MSG_SET) allocates, locks, unlocks and frees every such handle through
// them; without them (a TWAIN 1 manager or application, or a source without
// DF_DS2) the handles are the platform's global memory. Each call into the
// source names the memory of its instance for the thread making the call
// (CallMemory), so the capability engine needs no session of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include <twain.h>

namespace vscan {

// The manager's memory functions of one open source; empty for global memory.
struct HandleMemory {
  DSM_MEMALLOCATE allocate = nullptr;
  DSM_MEMFREE release = nullptr;
  DSM_MEMLOCK lock = nullptr;
  DSM_MEMUNLOCK unlock = nullptr;

  // Whether the manager's blocks are the process's global memory (asked of
  // the manager once; -1 until then).
  mutable std::atomic<int> global{-1};

  // Takes the four functions of an entry-point record; any of them missing
  // leaves global memory.
  void Take(const TW_ENTRYPOINT& entry);
  bool GlobalBlocks() const;
  bool Managers() const { return allocate && release && lock && unlock; }
};

// Names the memory of the calls this thread makes while it lives (null:
// global memory), and gives the former one back at its end.
class CallMemory {
 public:
  explicit CallMemory(const HandleMemory* memory);
  ~CallMemory();
  CallMemory(const CallMemory&) = delete;
  CallMemory& operator=(const CallMemory&) = delete;

 private:
  const HandleMemory* previous_;
};

// A zero-filled block, or null.
HGLOBAL MemAlloc(size_t bytes);
// A block the caller fills whole (the native transfer's bitmap), not cleared
// by the source: from global memory when the manager's blocks are global
// memory (a manager clears what it hands out), else from the manager; null
// when out of memory.
HGLOBAL MemAllocUncleared(size_t bytes);
void MemFree(HGLOBAL handle);
void* MemLock(HGLOBAL handle);
void MemUnlock(HGLOBAL handle);
// Whether an application's block holds `bytes` bytes. Global memory answers
// its size; a block of the manager's cannot be asked and is taken at the
// word of its layout, as a standard source must.
bool MemHolds(HGLOBAL handle, size_t bytes);

}  // namespace vscan
