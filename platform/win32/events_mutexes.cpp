// Events (manual- and auto-reset) and mutexes with Windows' recursive owner
// semantics: the owning thread may wait again without blocking and must
// release as often as it acquired.
#include <windows.h>

#include "win32_objects.h"

namespace {

// Implements events and mutexes as kernel objects reached through handles. IsSignaled tells
// whether a thread could take the object, and Acquire records that it did. The objects have no
// lock of their own: setting, resetting and releasing run under the kernel lock, which is held
// from the handle lookup until waiters are notified.
class Event : public win32::KernelObject {
 public:
  Event(bool manualReset, bool initialState) : manualReset_(manualReset), signaled_(initialState) {}
  bool IsSignaled(DWORD) const override { return signaled_; }
  void Acquire(DWORD) override {
    // An auto-reset event is used up by the thread that acquires it; a manual-reset event stays
    // signaled until ResetEvent.
    if (!manualReset_) signaled_ = false;
  }
  void Set(bool on) { signaled_ = on; }

 private:
  bool manualReset_;
  bool signaled_;
};

class Mutex : public win32::KernelObject {
 public:
  // Owner 0 means free, so a thread id must never be 0.
  bool IsSignaled(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
  void Acquire(DWORD threadId) override {
    owner_ = threadId;
    ++count_;
  }
  // Returns false when the caller does not own the mutex.
  bool Release(DWORD threadId) {
    if (owner_ != threadId || count_ == 0) return false;
    // Ownership ends only at count zero: after two acquisitions the first release leaves the mutex
    // owned.
    if (--count_ == 0) owner_ = 0;
    return true;
  }

 private:
  DWORD owner_ = 0;
  unsigned count_ = 0;
};

HANDLE NewEvent(BOOL manualReset, BOOL initialState) {
  return win32::AddHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

HANDLE NewMutex(BOOL initialOwner) {
  auto mutex = std::make_shared<Mutex>();
  // Acquired before the handle exists, so no other thread can take it first and no lock is needed.
  if (initialOwner) mutex->Acquire(GetCurrentThreadId());
  return win32::AddHandle(mutex);
}

BOOL ChangeEvent(HANDLE h, bool on) {
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  // A handle to another kind of object casts to null and fails as invalid.
  auto event = std::dynamic_pointer_cast<Event>(win32::FindHandleLocked(h));
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(on);
  // Clearing an event cannot let a waiter through, so only setting it notifies.
  if (on) win32::NotifyWaitersLocked();
  return TRUE;
}

}  // namespace

extern "C" {

// The name is ignored, so two calls with the same name create two separate events.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return NewEvent(manualReset, initialState);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return NewEvent(manualReset, initialState);
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR) { return NewMutex(initialOwner); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR) { return NewMutex(initialOwner); }

BOOL ReleaseMutex(HANDLE h) {
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  auto mutex = std::dynamic_pointer_cast<Mutex>(win32::FindHandleLocked(h));
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  win32::NotifyWaitersLocked();
  return TRUE;
}

}  // extern "C"
