// Threads with Windows handles, ids and priorities; the last error; the
// current thread and process.
#include <windows.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <unordered_map>

#include "win32_objects.h"

namespace {

// Runs each created thread as a detached std::thread whose state lives in a kernel object shared
// with its handle. CreateThread starts it and waits until it has published its id; a suspended
// thread then waits for ResumeThread before calling its procedure. At the end it stores the exit
// code and marks itself finished, which signals waits on the handle. Once the object is shared,
// its state changes under the kernel lock, as does the priority table, and waiters are notified of
// state changes. The last error is separate for each thread.
thread_local DWORD t_lastError = 0;

// Priorities are kept as Windows values; threads here all run at the
// scheduler's normal priority.
std::unordered_map<DWORD, int>& Priorities() {
  // Hold the kernel lock while using the map. Its keys are thread ids, and an id without an entry
  // counts as normal priority.
  static std::unordered_map<DWORD, int> priorities;
  return priorities;
}

class Thread : public win32::KernelObject {
 public:
  // finished never returns to false, so a thread that has ended satisfies any number of waits.
  bool IsSignaled(DWORD) const override { return finished; }
  DWORD id = 0;
  bool started = false;    // id is known
  bool suspended = false;  // waits for ResumeThread before it runs
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

// This pseudo handle means whichever thread uses it, so its meaning changes when it is passed to
// another thread. ThreadIdOf compares against it before any lookup.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The thread id a handle names (the pseudo handle names the caller), or 0.
DWORD ThreadIdOf(HANDLE h) {
  if (h == kCurrentThread) return GetCurrentThreadId();
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  // The cast gives null for handles to other kinds of objects as well, so those are also reported
  // as invalid.
  auto thread = std::dynamic_pointer_cast<Thread>(win32::FindHandleLocked(h));
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return thread->id;
}

}  // namespace

extern "C" {

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

// This is the kernel's thread id; on the main thread it equals the process id.
DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

HANDLE GetCurrentThread(void) { return kCurrentThread; }

HANDLE GetCurrentProcess(void) { return kCurrentProcess; }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>();
  thread->suspended = (creationFlags & CREATE_SUSPENDED) != 0;
  try {
    // The lambda holds its own reference to the object, which keeps it alive while the detached
    // thread runs, whatever happens to the handle.
    std::thread([thread, start, parameter] {
      std::unique_lock<std::mutex> hold(win32::KernelLock());
      thread->id = GetCurrentThreadId();
      thread->started = true;
      Priorities()[thread->id] = THREAD_PRIORITY_NORMAL;
      win32::NotifyWaitersLocked();
      // The flag is tested again under the lock after each wait. The lock is released around
      // WaitForObjects, whose test itself runs with the kernel lock held.
      while (thread->suspended) {
        hold.unlock();
        win32::WaitForObjects(0, nullptr, FALSE, INFINITE, [&] { return !thread->suspended; });
        hold.lock();
      }
      hold.unlock();
      // The procedure runs without the lock, so it can use handles and waits itself.
      DWORD code = start(parameter);
      hold.lock();
      // The system may reuse thread ids, and a leftover entry would pass to an unrelated thread.
      Priorities().erase(thread->id);
      thread->exitCode = code;
      thread->finished = true;
      win32::NotifyWaitersLocked();
    }).detach();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Without this wait the id could still be 0 below. A suspended thread sets started before it
  // pauses, so this returns for it too.
  win32::WaitForObjects(0, nullptr, FALSE, INFINITE, [&] { return thread->started; });
  if (threadId) *threadId = thread->id;
  return win32::AddHandle(thread);
}

// Suspension is a flag and not a count: the result is 1 or 0, one call is enough to release the
// thread, and -1 means a bad handle.
DWORD ResumeThread(HANDLE h) {
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  auto thread = std::dynamic_pointer_cast<Thread>(win32::FindHandleLocked(h));
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous = thread->suspended ? 1 : 0;
  thread->suspended = false;
  win32::NotifyWaitersLocked();
  return previous;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  static const int kValid[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                               THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                               THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                               THREAD_PRIORITY_TIME_CRITICAL};
  bool valid = false;
  for (int v : kValid) valid = valid || v == priority;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // ThreadIdOf takes the kernel lock itself, so it must run before the lock is taken here.
  DWORD id = ThreadIdOf(h);
  if (!id) return FALSE;
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  Priorities()[id] = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  DWORD id = ThreadIdOf(h);
  if (!id) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  auto it = Priorities().find(id);
  return it == Priorities().end() ? THREAD_PRIORITY_NORMAL : it->second;
}

// The code reads STILL_ACTIVE until the procedure has returned.
BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode) {
  std::lock_guard<std::mutex> hold(win32::KernelLock());
  auto thread = std::dynamic_pointer_cast<Thread>(win32::FindHandleLocked(h));
  if (!thread || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = thread->exitCode;
  return TRUE;
}

DWORD GetThreadId(HANDLE h) { return ThreadIdOf(h); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // extern "C"
