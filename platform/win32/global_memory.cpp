// Global memory: movable and fixed blocks with lock counts.
//
// A movable block's handle is an opaque value that never changes while the
// block lives, even when GlobalReAlloc moves the bytes; a fixed block's handle
// is its address, as on Windows. Every handle is checked against the table of
// live blocks, so a stale, forged or twice-freed handle fails with
// ERROR_INVALID_HANDLE instead of touching memory.
//
// Memory budget. A long batch keeps every page's bitmap alive (25 MB an A4
// colour page at 300 dpi), which would outgrow the machine's memory. Above
// the budget (the setting TESSIVANE_MEMORY_BUDGET_MB, by default a quarter of
// physical memory) the oldest unlocked movable blocks of a megabyte or more
// move, as Windows may move an unlocked movable block, into file-backed
// memory: a file in the private per-user folder $XDG_CACHE_HOME/tessivane
// (else ~/.cache/tessivane; 0700, owned by the user and closed to others),
// created 0600 and unlinked at once, mapped shared. Whenever such a block is
// unlocked its pages leave the process's memory for the page cache, from
// which the system writes them back to the file and drops them as it needs;
// the next lock reads them in again. Nothing of a block is lost, and when no
// private folder or file can be had the block simply stays where it is.
#include <windows.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  unsigned locks = 0;
  bool movable = false;
  SIZE_T mappedBytes = 0;  // non-zero: data is a shared file mapping this long
  uint64_t serial = 0;     // allocation order, oldest first to move out
  SIZE_T capacity = 0;     // heap bytes behind data (at least size)
};

// A freed heap block kept for the next allocation of about its size.
struct Spare {
  void* data;
  SIZE_T capacity;
};

// Movable handles lie outside the address space and are never reused.
constexpr uintptr_t kMovableBase = 0xA000000000000000ull;
constexpr uintptr_t kMovableStep = 16;
// Above this a request fails as it would in a 32-bit process.
constexpr SIZE_T kMaxBlockBytes = 0xFFFFFFFFull;

// Blocks smaller than this stay in the heap whatever the budget: moving them
// gains little and costs a file each.
constexpr SIZE_T kMinFileBackedBytes = SIZE_T(1) << 20;
constexpr uint64_t kBytesPerMb = uint64_t(1) << 20;
// The default budget is this fraction of physical memory.
constexpr uint64_t kDefaultBudgetDivisor = 4;
// Page-sized blocks come and go several times a page (the transfer, the
// straightened and cropped copies, gray copies); fresh memory for each costs
// the system a fault and a cleared page every 4 KB. Freed heap blocks of a
// megabyte or more are kept, a few and a bounded total, for the next request
// they hold with at most a quarter to spare.
constexpr SIZE_T kMinSpareBytes = SIZE_T(1) << 20;
constexpr size_t kMaxSpares = 4;
constexpr uint64_t kMaxSpareBytes = uint64_t(96) << 20;

struct GlobalHeap {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t nextMovable = 1;
  uint64_t nextSerial = 1;
  uint64_t heapBytes = 0;   // bytes of the blocks held in the heap
  uint64_t budget = 0;      // 0 until read from the setting
  std::vector<Spare> spares;  // oldest first
  uint64_t spareBytes = 0;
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

// A kept block holding bytes (the best fit), or null.
void* TakeSpare(GlobalHeap& heap, SIZE_T bytes, SIZE_T* capacity) {
  size_t best = heap.spares.size();
  for (size_t i = 0; i < heap.spares.size(); i++) {
    SIZE_T c = heap.spares[i].capacity;
    if (c >= bytes && c - bytes <= bytes / 4 && (best == heap.spares.size() || c < heap.spares[best].capacity))
      best = i;
  }
  if (best == heap.spares.size()) return nullptr;
  Spare spare = heap.spares[best];
  heap.spares.erase(heap.spares.begin() + (ptrdiff_t)best);
  heap.spareBytes -= spare.capacity;
  *capacity = spare.capacity;
  return spare.data;
}

// Keeps a freed heap block; returns the blocks to give back to the system
// (the block itself when it is not kept, else the oldest ones over the bounds).
std::vector<void*> KeepSpare(GlobalHeap& heap, void* data, SIZE_T capacity) {
  std::vector<void*> release;
  if (capacity < kMinSpareBytes || capacity > kMaxSpareBytes) {
    release.push_back(data);
    return release;
  }
  heap.spares.push_back(Spare{data, capacity});
  heap.spareBytes += capacity;
  while (heap.spares.size() > kMaxSpares || heap.spareBytes > kMaxSpareBytes) {
    release.push_back(heap.spares.front().data);
    heap.spareBytes -= heap.spares.front().capacity;
    heap.spares.erase(heap.spares.begin());
  }
  return release;
}

uint64_t BudgetSetting() {
  if (const char* text = std::getenv("TESSIVANE_MEMORY_BUDGET_MB"); text && *text) {
    char* end = nullptr;
    unsigned long long mb = std::strtoull(text, &end, 10);
    if (end && *end == 0 && mb > 0 && mb < (UINT64_MAX / kBytesPerMb)) return mb * kBytesPerMb;
  }
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return (uint64_t)pages * (uint64_t)pageSize / kDefaultBudgetDivisor;
}

// A folder that is a real folder of this user's, closed to everyone else.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The private folder of the file-backed blocks, made when missing (it is
// looked up for every move, so a folder removed meanwhile is made again);
// empty when none can be had.
std::string PageFolder() {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') base = cache;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') base = std::string(home) + "/.cache";
  if (base.empty()) return {};
  ::mkdir(base.c_str(), 0700);  // the parent may exist with its own mode
  std::string folder = base + "/tessivane";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(folder) ? folder : std::string();
}

// Moves an unlocked movable heap block into a new shared file mapping; false
// (the block unchanged) when no file can be had.
bool MoveToFile(GlobalHeap& heap, Block& block) {
  std::string folder = PageFolder();
  if (folder.empty()) return false;
  std::string name = folder + "/block-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return false;
  ::unlink(name.c_str());
  void* map = MAP_FAILED;
  if (::ftruncate(fd, (off_t)block.size) == 0)
    map = ::mmap(nullptr, block.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (map == MAP_FAILED) return false;
  std::memcpy(map, block.data, block.size);
  ::madvise(map, block.size, MADV_DONTNEED);  // to the page cache; the block is unlocked
  std::free(block.data);
  block.data = map;
  block.mappedBytes = block.size;
  heap.heapBytes -= block.size;
  return true;
}

// Moves the oldest unlocked movable heap blocks to files until the heap is
// within the budget or none is left to move.
void KeepWithinBudget(GlobalHeap& heap) {
  if (heap.budget == 0) heap.budget = BudgetSetting();
  if (heap.heapBytes <= heap.budget) return;
  std::vector<Block*> candidates;
  for (auto& entry : heap.blocks) {
    Block& b = entry.second;
    if (b.movable && b.locks == 0 && !b.mappedBytes && b.size >= kMinFileBackedBytes) candidates.push_back(&b);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Block* a, const Block* b) { return a->serial < b->serial; });
  for (Block* b : candidates) {
    if (heap.heapBytes <= heap.budget) break;
    if (!MoveToFile(heap, *b)) break;
  }
}

// Bytes of a block back to the system.
void ReleaseBytes(const Block& block) {
  if (block.mappedBytes) ::munmap(block.data, block.mappedBytes);
  else std::free(block.data);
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

long Win32_GlobalFileBackedBlocks() {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  return static_cast<long>(std::count_if(heap.blocks.begin(), heap.blocks.end(),
                                         [](const auto& entry) { return entry.second.mappedBytes != 0; }));
}

void Win32_SetGlobalMemoryBudget(uint64_t bytes) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  heap.budget = bytes ? bytes : BudgetSetting();
  KeepWithinBudget(heap);
}

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > kMaxBlockBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalHeap& heap = Heap();
  bool zero = (flags & GMEM_ZEROINIT) != 0;
  void* data = nullptr;
  SIZE_T capacity = bytes;
  if (bytes >= kMinSpareBytes) {
    std::lock_guard<std::mutex> hold(heap.lock);
    data = TakeSpare(heap, bytes, &capacity);
  }
  if (data && zero) std::memset(data, 0, bytes);
  if (!data) {
    capacity = bytes;
    data = AllocateBytes(bytes, zero);
  }
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(heap.lock);
  Block block{data, bytes, 0, (flags & GMEM_MOVEABLE) != 0, 0, heap.nextSerial++, capacity};
  uintptr_t key = block.movable ? kMovableBase + kMovableStep * heap.nextMovable++
                                : reinterpret_cast<uintptr_t>(data);
  heap.blocks.emplace(key, block);
  heap.heapBytes += bytes;
  KeepWithinBudget(heap);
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
    if (block->mappedBytes) ::madvise(block->data, block->mappedBytes, MADV_DONTNEED);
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
  if (block->mappedBytes && bytes > block->size) {
    // A file-backed block grows back in the heap.
    void* data = std::malloc(bytes);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::memcpy(data, block->data, block->size);
    ::munmap(block->data, block->mappedBytes);
    block->data = data;
    block->mappedBytes = 0;
    block->capacity = bytes;
    heap.heapBytes += block->size;
  } else if (!block->mappedBytes && (bytes > block->capacity || (mayMove && bytes < block->size))) {
    void* data = std::realloc(block->data, bytes ? bytes : 1);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    block->data = data;
    block->capacity = bytes;
  }
  if ((flags & GMEM_ZEROINIT) && bytes > block->size)
    std::memset(static_cast<char*>(block->data) + block->size, 0, bytes - block->size);
  if (!block->mappedBytes) heap.heapBytes += bytes - block->size;  // unsigned wrap adds a shrink
  block->size = bytes;
  if (block->movable) {
    KeepWithinBudget(heap);
    return h;
  }
  // A fixed block's handle is its address: re-key it.
  Block moved = *block;
  heap.blocks.erase(reinterpret_cast<uintptr_t>(h));
  heap.blocks.emplace(reinterpret_cast<uintptr_t>(moved.data), moved);
  return reinterpret_cast<HGLOBAL>(moved.data);
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  Block released;
  std::vector<void*> spare;
  {
    GlobalHeap& heap = Heap();
    std::lock_guard<std::mutex> hold(heap.lock);
    Block* block = Find(heap, h);
    if (!block) return h;
    released = *block;
    if (!block->mappedBytes) heap.heapBytes -= block->size;
    heap.blocks.erase(reinterpret_cast<uintptr_t>(h));
    if (!released.mappedBytes) spare = KeepSpare(heap, released.data, released.capacity);
  }
  if (released.mappedBytes) ReleaseBytes(released);
  for (void* data : spare) std::free(data);
  return nullptr;
}

HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }

}  // extern "C"
