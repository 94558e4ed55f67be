// Waitable kernel objects behind HANDLEs. Other areas of the platform layer
// (message queues, pipes) add their own kinds here and wait together with
// events, mutexes and threads.
//
// One process-wide kernel lock guards every object's state and the handle
// table; every change that can satisfy a wait is followed by a notify, so a
// waiter rechecks its objects and its extra condition.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "win32_kernel.h"

namespace win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Both are called with the kernel lock held.
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Takes what a satisfied wait consumes (an auto-reset event's signal, a
  // mutex's ownership).
  virtual void Acquire(DWORD threadId) { (void)threadId; }
};

std::mutex& KernelLock();
// Wakes every waiter; call without the kernel lock held.
void NotifyWaiters();
// The same with the kernel lock held by the caller.
void NotifyWaitersLocked();

// Enters an object in the handle table and returns its new handle.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object of a handle, or null (with ERROR_INVALID_HANDLE set) when the
// handle is not open. Takes the kernel lock.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// The same for a caller that holds the kernel lock.
std::shared_ptr<KernelObject> FindHandleLocked(HANDLE handle);

template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(FindHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Waits for the objects as WaitForMultipleObjects does. When `extra` is given
// it is tested under the kernel lock together with the objects, and its
// becoming true ends the wait with WAIT_OBJECT_0 + count (as input does for
// MsgWaitForMultipleObjects).
DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                     const std::function<bool()>& extra);

}  // namespace win32
