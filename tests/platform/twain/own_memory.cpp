// The source manager's memory entry points as a standard manager on Linux
// has them: blocks of its own, not the process's global memory. Built into a
// second manager library (lib/own_memory_manager/libTWAIN_32.so) so that a
// test shows every handle an application or a source exchanges goes through
// the entry points: a handle these functions did not allocate is counted as
// foreign and cannot be locked, and blocks left at the end are counted too.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "dsm_memory.h"

#define OWN_MEMORY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A block's handle is the address of its record, never the address of its
// bytes, so a caller that takes a handle for a pointer does not get away
// with it.
struct Block {
  void* bytes;
  TW_UINT32 size;
  int locks;
};

struct Blocks {
  std::mutex lock;
  std::unordered_map<const void*, Block*> live;
  long foreign = 0;  // calls with a handle that is no live block
};

Blocks& B() {
  static Blocks* blocks = [] {
    auto* made = new Blocks;  // outlives every static destructor
#if defined(__SANITIZE_ADDRESS__)
    // Tests unload this manager, after which nothing points at the table
    // any more; it is meant to live as long as the process.
    __lsan_ignore_object(made);
#endif
    return made;
  }();
  return *blocks;
}

// The live block of a handle, else null with the handle counted as foreign.
Block* Find(TW_HANDLE handle) {
  auto it = B().live.find(handle);
  if (it != B().live.end()) return it->second;
  ++B().foreign;
  return nullptr;
}

}  // namespace

namespace dsm {

TW_HANDLE MemAllocate(TW_UINT32 size) {
  void* bytes = std::calloc(1, size ? size : 1);
  if (!bytes) return nullptr;
  auto* block = new Block{bytes, size, 0};
  std::lock_guard<std::mutex> hold(B().lock);
  B().live[block] = block;
  return block;
}

void MemFree(TW_HANDLE handle) {
  if (!handle) return;
  std::lock_guard<std::mutex> hold(B().lock);
  Block* block = Find(handle);
  if (!block) return;
  B().live.erase(handle);
  std::free(block->bytes);
  delete block;
}

TW_MEMREF MemLock(TW_HANDLE handle) {
  std::lock_guard<std::mutex> hold(B().lock);
  Block* block = handle ? Find(handle) : nullptr;
  if (!block) return nullptr;
  ++block->locks;
  return block->bytes;
}

void MemUnlock(TW_HANDLE handle) {
  std::lock_guard<std::mutex> hold(B().lock);
  if (Block* block = handle ? Find(handle) : nullptr) --block->locks;
}

}  // namespace dsm

// Blocks allocated and not yet freed.
OWN_MEMORY_EXPORT long OwnMemory_LiveBlocks() {
  std::lock_guard<std::mutex> hold(B().lock);
  return static_cast<long>(B().live.size());
}

// Calls that named a handle these functions never allocated (or freed).
OWN_MEMORY_EXPORT long OwnMemory_ForeignHandles() {
  std::lock_guard<std::mutex> hold(B().lock);
  return B().foreign;
}
