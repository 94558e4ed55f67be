// Global memory: movable and fixed blocks with lock counts.
//
// A movable block's handle is an opaque value that never changes while the
// block lives, even when GlobalReAlloc moves the bytes; a fixed block's handle
// is its address, as on Windows. Every handle is checked against the table of
// live blocks, so a stale, forged or twice-freed handle fails with
// ERROR_INVALID_HANDLE instead of touching memory.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  unsigned locks = 0;
  bool movable = false;
};

// Movable handles lie outside the address space and are never reused.
constexpr uintptr_t kMovableBase = 0xA000000000000000ull;
constexpr uintptr_t kMovableStep = 16;
// Above this a request fails as it would in a 32-bit process.
constexpr SIZE_T kMaxBlockBytes = 0xFFFFFFFFull;

struct GlobalHeap {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t nextMovable = 1;
};

GlobalHeap& Heap() {
  static GlobalHeap* heap = new GlobalHeap;  // outlives every static destructor
  return *heap;
}

// The bytes behind a block: at least one, so that a zero-size block still has
// an address of its own.
void* AllocateBytes(SIZE_T bytes, bool zero) {
  SIZE_T n = bytes ? bytes : 1;
  return zero ? std::calloc(1, n) : std::malloc(n);
}

Block* Find(GlobalHeap& heap, HGLOBAL h) {
  auto it = heap.blocks.find(reinterpret_cast<uintptr_t>(h));
  if (it == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

long Win32_GlobalLiveBlocks() {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  return static_cast<long>(heap.blocks.size());
}

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > kMaxBlockBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = AllocateBytes(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  Block block{data, bytes, 0, (flags & GMEM_MOVEABLE) != 0};
  uintptr_t key = block.movable ? kMovableBase + kMovableStep * heap.nextMovable++
                                : reinterpret_cast<uintptr_t>(data);
  heap.blocks.emplace(key, block);
  return reinterpret_cast<HGLOBAL>(key);
}

LPVOID GlobalLock(HGLOBAL h) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  Block* block = Find(heap, h);
  if (!block) return nullptr;
  if (block->movable && block->locks < GMEM_LOCKCOUNT) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  Block* block = Find(heap, h);
  if (!block) return FALSE;
  if (!block->movable) return TRUE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

SIZE_T GlobalSize(HGLOBAL h) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  Block* block = Find(heap, h);
  return block ? block->size : 0;
}

UINT GlobalFlags(HGLOBAL h) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  Block* block = Find(heap, h);
  return block ? block->locks : GMEM_INVALID_HANDLE;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  Block* block = Find(heap, h);
  if (!block) return nullptr;
  if (flags & GMEM_MODIFY) return h;
  if (bytes > kMaxBlockBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A locked movable block or a fixed block may only move when the caller
  // allows it with GMEM_MOVEABLE; otherwise it can shrink in place only.
  bool mayMove = (block->movable && block->locks == 0) || (flags & GMEM_MOVEABLE);
  if (!mayMove && bytes > block->size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bytes > block->size || (mayMove && bytes < block->size)) {
    void* data = std::realloc(block->data, bytes ? bytes : 1);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    block->data = data;
  }
  if ((flags & GMEM_ZEROINIT) && bytes > block->size)
    std::memset(static_cast<char*>(block->data) + block->size, 0, bytes - block->size);
  block->size = bytes;
  if (block->movable) return h;
  // A fixed block's handle is its address: re-key it.
  Block moved = *block;
  heap.blocks.erase(reinterpret_cast<uintptr_t>(h));
  heap.blocks.emplace(reinterpret_cast<uintptr_t>(moved.data), moved);
  return reinterpret_cast<HGLOBAL>(moved.data);
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  void* data = nullptr;
  {
    GlobalHeap& heap = Heap();
    std::lock_guard<std::mutex> hold(heap.lock);
    Block* block = Find(heap, h);
    if (!block) return h;
    data = block->data;
    heap.blocks.erase(reinterpret_cast<uintptr_t>(h));
  }
  std::free(data);
  return nullptr;
}

HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }

}  // extern "C"
