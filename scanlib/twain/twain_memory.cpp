// Memory of the handles exchanged with sources: the manager's entry points
// when a TWAIN 2 manager gave them, else the platform's global memory.
//
// The choice is process-wide, as the session is: it is made when the manager
// opens and undone when it closes. Sizes of the blocks allocated through the
// manager are kept in a table until they are freed, since the manager cannot
// be asked.
#include "scanlib/twain/twain_memory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "scanlib/dib/dib.h"

namespace {

struct ManagerMemory {
  std::mutex lock;
  bool active = false;
  DSM_MEMALLOCATE allocate = nullptr;
  DSM_MEMFREE release = nullptr;
  DSM_MEMLOCK lockBlock = nullptr;
  DSM_MEMUNLOCK unlockBlock = nullptr;
  std::unordered_map<TW_HANDLE, uint64_t> sizes;  // blocks this library allocated
};

ManagerMemory& M() {
  static ManagerMemory* memory = new ManagerMemory;  // outlives every static destructor
  return *memory;
}

// The largest bitmap header there is (BITMAPV5HEADER); a larger biSize in a
// block of unknown size is no header.
constexpr uint32_t kMaxBitmapHeaderBytes = 124;

struct Functions {
  bool manager;
  DSM_MEMALLOCATE allocate;
  DSM_MEMFREE release;
  DSM_MEMLOCK lock;
  DSM_MEMUNLOCK unlock;
};

Functions Current() {
  ManagerMemory& m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  return Functions{m.active, m.allocate, m.release, m.lockBlock, m.unlockBlock};
}

}  // namespace

bool TwainMemoryUseManager(const TW_ENTRYPOINT& entry) {
  // The record is packed: each function is read by value.
  DSM_MEMALLOCATE allocate = entry.DSM_MemAllocate;
  DSM_MEMFREE release = entry.DSM_MemFree;
  DSM_MEMLOCK lock = entry.DSM_MemLock;
  DSM_MEMUNLOCK unlock = entry.DSM_MemUnlock;
  if (!allocate || !release || !lock || !unlock) return false;
  ManagerMemory& m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  m.active = true;
  m.allocate = allocate;
  m.release = release;
  m.lockBlock = lock;
  m.unlockBlock = unlock;
  return true;
}

void TwainMemoryUseGlobal() {
  ManagerMemory& m = M();
  std::lock_guard<std::mutex> hold(m.lock);
  m.active = false;
  m.sizes.clear();
}

bool TwainMemoryIsManagers() { return Current().manager; }

TW_HANDLE TwainAlloc(uint64_t bytes) {
  if (bytes > UINT32_MAX) return nullptr;
  Functions f = Current();
  if (!f.manager) return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
  TW_HANDLE h = f.allocate(static_cast<TW_UINT32>(bytes));
  if (!h) return nullptr;
  // The standard asks the manager for zeroed memory; clearing costs little
  // and keeps a manager that does not from handing out old bytes.
  if (void* p = f.lock(h)) {
    std::memset(p, 0, static_cast<size_t>(bytes));
    f.unlock(h);
  }
  std::lock_guard<std::mutex> hold(M().lock);
  M().sizes[h] = bytes;
  return h;
}

void TwainFree(TW_HANDLE handle) {
  if (!handle) return;
  Functions f = Current();
  if (!f.manager) {
    GlobalFree(handle);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(M().lock);
    M().sizes.erase(handle);
  }
  f.release(handle);
}

void* TwainLock(TW_HANDLE handle) {
  if (!handle) return nullptr;
  Functions f = Current();
  return f.manager ? f.lock(handle) : GlobalLock(handle);
}

void TwainUnlock(TW_HANDLE handle) {
  if (!handle) return;
  Functions f = Current();
  if (f.manager) f.unlock(handle);
  else
    GlobalUnlock(handle);
}

uint64_t TwainBlockSize(TW_HANDLE handle) {
  if (!handle) return 0;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    if (M().active) {
      auto it = M().sizes.find(handle);
      if (it != M().sizes.end()) return it->second;
    }
  }
  SIZE_T size = GlobalSize(handle);
  if (size > 0 || !TwainMemoryIsManagers()) return size;
  return kTwainSizeUnknown;
}

HGLOBAL TwainBitmapToGlobal(TW_HANDLE handle) {
  if (!handle) return nullptr;
  if (!TwainMemoryIsManagers() || GlobalSize(handle) > 0) return handle;
  auto* bmi = static_cast<const BITMAPINFOHEADER*>(TwainLock(handle));
  if (!bmi) {
    TwainFree(handle);
    return nullptr;
  }
  uint64_t known = TwainBlockSize(handle);
  HGLOBAL copy = nullptr;
  bool header = bmi->biSize >= sizeof(BITMAPINFOHEADER) &&
                (known != kTwainSizeUnknown ? bmi->biSize <= known : bmi->biSize <= kMaxBitmapHeaderBytes);
  if (header) {
    uint64_t image = DibHasPixelData(bmi) ? std::max<uint64_t>(bmi->biSizeImage, DibImageBytes(bmi)) : bmi->biSizeImage;
    uint64_t bytes = static_cast<uint64_t>(DibBitsOffset(bmi)) + image;
    if (known != kTwainSizeUnknown) bytes = std::min(bytes, known);
    if (bytes <= kDibMaxBlockBytes) copy = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    if (void* to = copy ? GlobalLock(copy) : nullptr) {
      std::memcpy(to, bmi, static_cast<size_t>(bytes));
      GlobalUnlock(copy);
    } else if (copy) {
      GlobalFree(copy);
      copy = nullptr;
    }
  }
  TwainUnlock(handle);
  TwainFree(handle);
  return copy;
}
