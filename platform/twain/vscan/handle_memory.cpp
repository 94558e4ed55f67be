// Memory of the virtual scanner's handles: the manager's entry points of the
// calling instance, else global memory.
#include "handle_memory.h"

#include <cstring>

namespace vscan {
namespace {

thread_local const HandleMemory* t_memory = nullptr;

const HandleMemory* Managers() { return t_memory && t_memory->Managers() ? t_memory : nullptr; }

}  // namespace

void HandleMemory::Take(const TW_ENTRYPOINT& entry) {
  // The record is packed: each function is read by value.
  global.store(-1, std::memory_order_relaxed);
  allocate = entry.DSM_MemAllocate;
  release = entry.DSM_MemFree;
  lock = entry.DSM_MemLock;
  unlock = entry.DSM_MemUnlock;
}

CallMemory::CallMemory(const HandleMemory* memory) : previous_(t_memory) { t_memory = memory; }

CallMemory::~CallMemory() { t_memory = previous_; }

HGLOBAL MemAlloc(size_t bytes) {
  const HandleMemory* m = Managers();
  if (!m) return GlobalAlloc(GHND, bytes);
  if (bytes > UINT32_MAX) return nullptr;
  HGLOBAL h = m->allocate(static_cast<TW_UINT32>(bytes));
  // A manager need not clear what it hands out; the source's blocks start
  // zeroed either way.
  if (void* p = h ? m->lock(h) : nullptr) {
    std::memset(p, 0, bytes);
    m->unlock(h);
  }
  return h;
}

HGLOBAL MemAllocUncleared(size_t bytes) {
  const HandleMemory* m = Managers();
  if (!m || m->GlobalBlocks()) return GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (bytes > UINT32_MAX) return nullptr;
  return m->allocate(static_cast<TW_UINT32>(bytes));
}

bool HandleMemory::GlobalBlocks() const {
  // Asked once: a block of the manager's that answers GlobalSize is a block
  // of the process's global memory, which the manager locks and frees as
  // global memory whoever allocated it.
  int known = global.load(std::memory_order_relaxed);
  if (known >= 0) return known == 1;
  HGLOBAL probe = allocate(1);
  bool blocks = probe && GlobalSize(probe) == 1;
  if (probe) release(probe);
  global.store(blocks ? 1 : 0, std::memory_order_relaxed);
  return blocks;
}

void MemFree(HGLOBAL handle) {
  if (!handle) return;
  if (const HandleMemory* m = Managers()) m->release(handle);
  else
    GlobalFree(handle);
}

void* MemLock(HGLOBAL handle) {
  if (!handle) return nullptr;
  const HandleMemory* m = Managers();
  return m ? m->lock(handle) : GlobalLock(handle);
}

void MemUnlock(HGLOBAL handle) {
  if (!handle) return;
  if (const HandleMemory* m = Managers()) m->unlock(handle);
  else
    GlobalUnlock(handle);
}

bool MemHolds(HGLOBAL handle, size_t bytes) {
  if (!handle) return false;
  SIZE_T size = GlobalSize(handle);  // 0 for anything but a live global block
  if (size > 0 || !Managers()) return size >= bytes;
  return true;
}

}  // namespace vscan
