// Handle table, CloseHandle and the waits over kernel objects.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <unordered_map>
#include <vector>

#include "win32_objects.h"

namespace win32 {
namespace {

// One condition variable serves waits on every object. WaitForObjects sleeps on it, giving up
// KernelLock() meanwhile, and a wake-up says only that something may have changed, so each waiter
// tests its own objects again.
std::condition_variable& WaitersCondition() {
  static std::condition_variable cv;
  return cv;
}

// Handles are values well outside the address space, never reused, so a
// stale or forged handle is always found invalid and never dereferences.
constexpr uintptr_t kHandleBase = 0xB000000000000000ull;
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Counts up under KernelLock() and does not go back when a handle closes. The first handle is
  // kHandleBase + 4, the second kHandleBase + 8.
  uintptr_t next = 1;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

std::mutex& KernelLock() {
  static std::mutex lock;
  return lock;
}

// Takes KernelLock() itself. That mutex is not recursive, so a thread already holding it must call
// NotifyWaitersLocked() instead.
void NotifyWaiters() {
  std::lock_guard<std::mutex> hold(KernelLock());
  WaitersCondition().notify_all();
}

void NotifyWaitersLocked() { WaitersCondition().notify_all(); }

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> hold(KernelLock());
  HandleTable& table = Table();
  uintptr_t value = kHandleBase + kHandleStep * table.next++;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// The caller must hold KernelLock(). The result shares ownership, so the object stays alive even
// if its handle is closed right afterwards.
std::shared_ptr<KernelObject> FindHandleLocked(HANDLE handle) {
  auto& objects = Table().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  std::lock_guard<std::mutex> hold(KernelLock());
  return FindHandleLocked(handle);
}

DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                     const std::function<bool()>& extra) {
  // A wait without handles is accepted only when there is an extra condition to wait for.
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !extra)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> hold(KernelLock());
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = FindHandleLocked(handles[i]);
    // FindHandleLocked has already set the last error, and nothing has been acquired yet, so there
    // is nothing to undo.
    if (!object) return WAIT_FAILED;
    objects.push_back(std::move(object));
  }
  const DWORD self = GetCurrentThreadId();
  // Returns the wait result once the wait is satisfied, else WAIT_TIMEOUT.
  auto check = [&]() -> DWORD {
    if (waitAll && count > 0) {
      bool all = true;
      // Every object is tested before the first Acquire, so a wait for all takes none of them
      // while one is still unsignaled.
      for (auto& o : objects) all = all && o->IsSignaled(self);
      if (all) {
        for (auto& o : objects) o->Acquire(self);
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signaled index wins, and only that object is acquired.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled(self)) {
          objects[i]->Acquire(self);
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    // Called with KernelLock() held, so the callback must not take that lock. With two handles its
    // success is reported as WAIT_OBJECT_0 + 2.
    if (extra && extra()) return WAIT_OBJECT_0 + count;
    return WAIT_TIMEOUT;
  };
  DWORD result = check();
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  // Fixed once before the loop, so wake-ups caused by other objects do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (milliseconds == INFINITE) {
      WaitersCondition().wait(hold);
    } else if (WaitersCondition().wait_until(hold, deadline) == std::cv_status::timeout) {
      // One last test, so a signal that arrives together with the deadline still counts.
      return check();
    }
    result = check();
    if (result != WAIT_TIMEOUT) return result;
  }
}

}  // namespace win32

extern "C" {

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<win32::KernelObject> released;  // destroyed after the lock is let go
  {
    std::lock_guard<std::mutex> hold(win32::KernelLock());
    auto& objects = win32::Table().objects;
    auto it = objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moving the reference out first leaves erase() an empty pointer to destroy under the lock. A
    // wait in progress holds its own reference and keeps the object alive.
    released = std::move(it->second);
    objects.erase(it);
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return win32::WaitForObjects(1, &h, FALSE, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return win32::WaitForObjects(count, handles, waitAll, milliseconds, nullptr);
}

}  // extern "C"
