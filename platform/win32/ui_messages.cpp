// Message queues, one per thread: posting, peeking, waiting, dispatching,
// messages sent across threads, WM_QUIT, registered messages and
// MsgWaitForMultipleObjects.
//
// A queue is made on the thread's first queue call or the first post to it.
// Posting wakes every wait of the kernel layer, and a wait for input tests the
// queue under the kernel lock, so a post between the test and the sleep is
// never missed.
#include <windows.h>

#include <strings.h>

#include <cstring>
#include <map>

#include "ui_state.h"
#include "win32_objects.h"
#include "win32_strings.h"

namespace win32ui {
namespace {

// Moves window messages through per-thread queues that hold posted messages, messages sent by
// other threads and a pending quit. Posting appends to the target's queue; GetMessageA repeats
// PeekMessageA, which first runs the sent messages and then takes a posted one, and
// DispatchMessageA hands it to the window's procedure. SendMessageA calls the procedure directly
// on the owner thread; from another thread it queues the message and waits for the result. The
// lock of Ui() guards the queues and is released before procedures run or waiters are woken.
bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// A null hwnd accepts every message, while HWND_MESSAGE_ONLY_THREAD accepts only those posted
// without a window. Messages for children of hwnd do not match.
bool MatchesWindow(const MSG& m, HWND hwnd) {
  if (!hwnd) return true;
  if (hwnd == HWND_MESSAGE_ONLY_THREAD) return m.hwnd == nullptr;
  return m.hwnd == hwnd;
}

BOOL Post(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    Ui().queues[threadId].posted.push_back(m);
  }
  // Waiters are woken after the queue lock is released, because the kernel lock must not be taken
  // inside it.
  win32::NotifyWaiters();
  return TRUE;
}

// Takes the first posted message that matches, or WM_QUIT when a quit is
// pending and nothing else matches.
bool Take(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  Queue& q = Ui().queues[GetCurrentThreadId()];
  // The oldest match wins, and messages skipped by the filters keep their place in the queue.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!MatchesWindow(*it, hwnd) || !InFilter(it->message, filterMin, filterMax)) continue;
    *msg = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // Quit is a flag and not a queue entry, so matching messages posted after PostQuitMessage still
  // come out before WM_QUIT. The window filter does not apply to it, only the message range does.
  if (q.quitPosted && InFilter(WM_QUIT, filterMin, filterMax)) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    msg->time = GetTickCount();
    // A look without removal leaves the quit pending for the next call.
    if (remove) q.quitPosted = false;
    return true;
  }
  return false;
}

// Whether the calling thread has a waiting message of the mask; called with
// the kernel lock held (lock order: kernel lock, then this area's lock).
bool HasInput(DWORD threadId, DWORD mask) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto it = Ui().queues.find(threadId);
  // The lookup uses find, so testing for input never creates a queue.
  if (it == Ui().queues.end()) return false;
  const Queue& q = it->second;
  if ((mask & QS_SENDMESSAGE) && !q.sent.empty()) return true;
  // Posted messages are not sorted by kind: any one of them, or a pending quit, satisfies each of
  // these bits. A posted WM_USER also ends a wait for QS_TIMER.
  if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_INPUT | QS_TIMER | QS_PAINT | QS_HOTKEY)) &&
      (!q.posted.empty() || q.quitPosted))
    return true;
  return false;
}

// This table has its own lock, separate from that of the windows and queues.
struct Registered {
  std::mutex lock;
  std::map<std::string, UINT> byName;  // upper-case names
};

Registered& RegisteredMessages() {
  static Registered* r = new Registered;
  return *r;
}

}  // namespace

void RunSentMessages() {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard<std::mutex> hold(Ui().lock);
      Queue& q = Ui().queues[GetCurrentThreadId()];
      if (q.sent.empty()) return;
      // The message leaves the queue before its procedure runs, so a nested call from that
      // procedure cannot run it a second time.
      sent = q.sent.front();
      q.sent.pop_front();
    }
    auto w = FindWindowRecord(sent->msg.hwnd);
    LRESULT result = 0;
    // If the window has been destroyed meanwhile, the result stays 0 and the message is still
    // marked done; otherwise its sender would wait forever.
    if (w) result = CallWindowProcA(w->proc, sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
    {
      std::lock_guard<std::mutex> hold(Ui().lock);
      // The result is stored before done and under the same lock, so a sender that sees done also
      // sees the result.
      sent->result = result;
      sent->done = true;
    }
    win32::NotifyWaiters();
  }
}

}  // namespace win32ui

using namespace win32ui;

extern "C" {

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread's own queue, with a null hwnd.
  if (!hwnd) return Post(GetCurrentThreadId(), nullptr, message, wParam, lParam);
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Post(w->ownerThread, hwnd, message, wParam, lParam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(hwnd, message, wParam, lParam);
}

// DispatchMessageA ignores messages without a window, so the receiving loop has to handle these
// itself. The queue is created if the thread has none yet.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return Post(threadId, nullptr, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    Queue& q = Ui().queues[GetCurrentThreadId()];
    // A second quit before the first is taken only replaces the exit code; one WM_QUIT results.
    q.quitPosted = true;
    q.quitCode = exitCode;
  }
  win32::NotifyWaiters();
}

// A result of 0 can be the procedure's answer or mean an invalid window. From another thread the
// call has no timeout and returns only when the owner has served the message.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->ownerThread == GetCurrentThreadId()) return CallWindowProcA(w->proc, hwnd, message, wParam, lParam);
  // Sender and queue share this record, so it stays valid for whichever of them uses it last.
  auto sent = std::make_shared<SentMessage>();
  sent->msg.hwnd = hwnd;
  sent->msg.message = message;
  sent->msg.wParam = wParam;
  sent->msg.lParam = lParam;
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    Ui().queues[w->ownerThread].sent.push_back(sent);
  }
  win32::NotifyWaiters();
  // Messages sent to this thread meanwhile are served, so two threads sending
  // to each other do not lock up.
  for (;;) {
    RunSentMessages();
    DWORD self = GetCurrentThreadId();
    win32::WaitForObjects(0, nullptr, FALSE, INFINITE, [&] {
      // HasInput takes and releases the queue lock itself, so it must be called before the lock is
      // taken on the next line.
      if (HasInput(self, QS_SENDMESSAGE)) return true;
      std::lock_guard<std::mutex> hold(Ui().lock);
      return sent->done;
    });
    std::lock_guard<std::mutex> hold(Ui().lock);
    // The wait may have ended only because another thread sent a message here; the loop then
    // serves it and waits again.
    if (sent->done) return sent->result;
  }
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hwnd, message, wParam, lParam);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Sent messages run on every call, whatever the filters say and even when the result is FALSE.
  RunSentMessages();
  return Take(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  return PeekMessageA(msg, hwnd, filterMin, filterMax, removeFlags);
}

// The result is FALSE for WM_QUIT, -1 for a null msg and TRUE otherwise, so a loop that tests only
// for nonzero also continues on -1.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD self = GetCurrentThreadId();
  for (;;) {
    if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // QS_ALLINPUT includes sent messages, so the thread also wakes for those and runs them in the
    // next PeekMessageA.
    win32::WaitForObjects(0, nullptr, FALSE, INFINITE, [self] { return HasInput(self, QS_ALLINPUT); });
  }
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return GetMessageA(msg, hwnd, filterMin, filterMax);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto w = FindWindowRecord(msg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallWindowProcA(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) { return DispatchMessageA(msg); }

// TRUE means the message has already been dispatched, and the caller must not dispatch it again.
// The walk goes up the parents: for a button in a panel in the dialog, the third step finds the
// dialog.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (!dialog || !msg || !msg->hwnd || !IsWindow(dialog)) return FALSE;
  for (HWND h = msg->hwnd; h; h = GetParent(h)) {
    if (h == dialog) {
      DispatchMessageA(msg);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) { return IsDialogMessageA(dialog, msg); }

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = name;
  // Names are compared without case, so "MyMsg" and "MYMSG" share one id.
  for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  Registered& r = RegisteredMessages();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.byName.find(key);
  if (it != r.byName.end()) return it->second;
  // Ids run from 0xC000 to 0xFFFF, which leaves room for 0x4000 names. Names already registered
  // are still found when the range is full.
  if (r.byName.size() >= 0x4000) return 0;
  // Entries are never removed, so the count always gives a fresh id: the first name gets 0xC000,
  // the third 0xC002.
  UINT id = 0xC000 + static_cast<UINT>(r.byName.size());
  r.byName.emplace(key, id);
  return id;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  return name ? RegisterWindowMessageA(win32::WideToUtf8(name).c_str()) : 0;
}

DWORD GetQueueStatus(UINT flags) {
  DWORD bits = 0;
  std::lock_guard<std::mutex> hold(Ui().lock);
  Queue& q = Ui().queues[GetCurrentThreadId()];
  if (!q.posted.empty() || q.quitPosted) bits |= QS_POSTMESSAGE;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  bits &= flags;
  // Both halves carry the same bits, since no record is kept of what is new. One posted message
  // with QS_POSTMESSAGE (8) in flags gives 0x00080008.
  return bits | (bits << 16);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  DWORD self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    // Indexing the map is enough to create the thread's queue.
    Ui().queues[self];
  }
  return win32::WaitForObjects(count, handles, waitAll, milliseconds,
                               [self, wakeMask] { return HasInput(self, wakeMask); });
}

}  // extern "C"
