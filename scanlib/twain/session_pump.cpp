// The proxy window, the message pump, the wait for a state change, the
// routing of TWAIN events and the TWAIN 2 callback.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/session_internal.h"
#include "scanlib/twain/twain_names.h"

namespace {

// Pump mode 1 stops after this many messages.
constexpr int kShortPumpMessages = 40;
// Each wait for input lasts at most this long, so flags set by other threads
// are seen within one step.
constexpr DWORD kWaitStepMs = 200;

// A TWAIN 2 callback, noted on the source's thread and logged on the owner's.
struct CallbackNote {
  std::string origin;
  TW_UINT16 msg;
  TW_MEMREF data;
  enum { kUnrecognized, kMoved, kNotInState5, kDuringEnable, kCloseRequest } outcome;
};

struct Notes {
  std::mutex lock;
  std::deque<CallbackNote> queue;
};

// Made when the library loads, before any source thread can post a note: a
// first use on a source's thread would leave the owner's thread reading an
// object it never saw built.
Notes* const gCallbackNotes = new Notes;

Notes& CallbackNotes() { return *gCallbackNotes; }

UINT NoticeMessage() {
  static UINT id = RegisterWindowMessageA("TessivaneTwainSessionNotice");
  return id;
}

// One proxy window per thread, so that a source enabled on a thread always
// gets a parent of that thread.
std::map<DWORD, HWND>& Proxies() {
  static std::map<DWORD, HWND>* proxies = new std::map<DWORD, HWND>;
  return *proxies;
}

HWND ProxyWindow() {
  DWORD self = GetCurrentThreadId();
  auto it = Proxies().find(self);
  if (it != Proxies().end() && IsWindow(it->second)) return it->second;
  HWND proxy = CreateWindowExA(0, "STATIC", GetAppTitle(), WS_POPUP | WS_BORDER | WS_SYSMENU | WS_DISABLED,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               reinterpret_cast<HINSTANCE>(LibraryModule()), nullptr);
  if (!proxy) {
    LogPrintf("CreateProxyWindow internal failure. GetLastError()=0x%08x\n", static_cast<unsigned>(GetLastError()));
    RecordError(kErrProxyWindow, "");
    ReportLastError("Internal error.");
    return nullptr;
  }
  Proxies()[self] = proxy;
  return proxy;
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// A close request from the source (MSG_CLOSEDSREQ, or MSG_CLOSEDSOK after its
// settings dialog), by event or by TWAIN 2 callback: the first one the pump
// mode accepts disables the source.
void HandleCloseRequest(TW_UINT16 message, int mode) {
  TwainSession& s = Session();
  if (message == MSG_CLOSEDSOK) s.settingsAccepted = true;
  if (mode == kPumpNoCloseRequest) {
    LogPrintf("Ignoring: not accepting these now.\n");
  } else if (s.state <= SOURCE_OPEN) {
    LogPrintf("Ignoring, state=%d.\n", s.state.load());
  } else if (s.closeRequestSeen) {
    LogPrintf("Ignoring: Already saw one.\n");
  } else {
    s.closeRequestSeen = true;
    DisableSource();
  }
}

// Event processing for one message; true when the message was the source's.
// *twainMessage tells whether it carried a TWAIN message.
bool ProcessTwainMessage(MSG* msg, int mode, bool* twainMessage) {
  TwainSession& s = Session();
  *twainMessage = false;
  if (s.state < SOURCE_ENABLED) return false;
  TW_EVENT event{msg, MSG_NULL};
  if (!CallSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event)) return false;
  *twainMessage = event.TWMessage != MSG_NULL;
  const char* product = s.sourceIdentity.ProductName;
  switch (event.TWMessage) {
    case MSG_XFERREADY:
      if (s.state != SOURCE_ENABLED) {
        LogPrintf("Ignored %s in State %d\n", MsgName(event.TWMessage), s.state.load());
      } else if (mode == kPumpWaitForSource) {
        SetTwainState(TRANSFER_READY);
      } else if (Contains(product, "Visioneer") || Contains(product, "EPSON")) {
        LogPrintf("#Hack[%s] XFERREADY override\n", Contains(product, "EPSON") ? "EPSON" : "Visioneer");
        SetTwainState(TRANSFER_READY);
      } else {
        LogPrintf("Ignored %s - not accepting these now.\n", MsgName(event.TWMessage));
      }
      break;
    case MSG_CLOSEDSOK:
    case MSG_CLOSEDSREQ: HandleCloseRequest(event.TWMessage, mode); break;
    case MSG_NULL: break;
    default: LogPrintf("Ignored %s\n", MsgName(event.TWMessage)); break;
  }
  return true;
}

}  // namespace

void DestroyProxyWindows() {
  SessionHold hold;
  for (auto& [thread, window] : Proxies()) {
    if (!IsWindow(window)) continue;
    LogPrintf("Destroying proxy window\n");
    DestroyWindow(window);
  }
  Proxies().clear();
}

void WakeOwner() {
  DWORD owner = Session().ownerThread;
  if (owner) PostThreadMessageA(owner, NoticeMessage(), 0, 0);
}

bool IsSessionNotice(const MSG& msg) { return msg.hwnd == nullptr && msg.message == NoticeMessage(); }

void DrainCallbackNotes(int mode) {
  for (;;) {
    CallbackNote note;
    {
      std::lock_guard<std::mutex> hold(CallbackNotes().lock);
      if (CallbackNotes().queue.empty()) return;
      note = CallbackNotes().queue.front();
      CallbackNotes().queue.pop_front();
    }
    LogPrintf("TwainEventCallback('%s', %s, 0x%s", note.origin.c_str(), MsgName(note.msg),
              PointerText(note.data).c_str());
    switch (note.outcome) {
      case CallbackNote::kUnrecognized: LogPrintf("unrecognized message, ignored.\n"); break;
      case CallbackNote::kNotInState5: LogPrintf("Not in State 5, ignored.\n"); break;
      case CallbackNote::kDuringEnable: LogPrintf("during MSG_ENABLEDS, kept.\n"); break;
      case CallbackNote::kMoved: AnnounceStateChange(SOURCE_ENABLED, TRANSFER_READY); break;
      case CallbackNote::kCloseRequest:
        LogPrintf("close request.\n");
        HandleCloseRequest(note.msg, mode);
        break;
    }
  }
}

TW_UINT16 TwainEventCallback(pTW_IDENTITY origin, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg,
                             TW_MEMREF data) {
  TwainSession& s = Session();
  CallbackNote note{origin ? std::string(origin->ProductName, strnlen(origin->ProductName, 33)) : "", msg, data,
                    CallbackNote::kUnrecognized};
  if (msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK) {
    // Handled on the owner's thread, like the same message by event.
    note.outcome = CallbackNote::kCloseRequest;
  } else if (msg == MSG_XFERREADY) {
    if (s.enabling) s.earlyXferReady = true;
    int expected = SOURCE_ENABLED;
    if (s.state.compare_exchange_strong(expected, TRANSFER_READY)) {
      s.earlyXferReady = false;
      s.previousState = SOURCE_ENABLED;
      note.outcome = CallbackNote::kMoved;
    } else {
      note.outcome = s.enabling ? CallbackNote::kDuringEnable : CallbackNote::kNotInState5;
    }
  }
  {
    std::lock_guard<std::mutex> hold(CallbackNotes().lock);
    CallbackNotes().queue.push_back(note);
  }
  WakeOwner();
  return TWRC_SUCCESS;
}

HWND ResolveParentWindow(HWND window) {
  SessionHold hold;
  if (window && IsWindow(window)) return window;
  if (window) {
    RecordError(kErrInvalidWindow, "");
    ReportLastError("");
  }
  return ProxyWindow();
}

void PumpMessages(int mode) {
  SessionHold hold;
  TwainSession& s = Session();
  bool traffic = (LogGetLevel() & kLogPumpEvents) != 0;
  int before = s.state;
  if (traffic) {
    LogPrintf("PPM<\n");
    LogFlush();
  }
  LogScope logScope;
  DrainCallbackNotes(mode);
  for (int count = 1;; ++count) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (traffic) LogPrintf("Message queue empty.\n");
      break;
    }
    if (msg.message == WM_QUIT) {
      LogPrintf("message=WM_QUIT\n");
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    bool twainMessage = false;
    if (IsSessionNotice(msg)) {
      DrainCallbackNotes(mode);
    } else if (!ProcessTwainMessage(&msg, mode, &twainMessage)) {
      if (!(s.dialogWindow && IsDialogMessageA(s.dialogWindow, &msg))) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    if (s.state != before) {
      LogPrintf("State change.\n");
      break;
    }
    if (twainMessage) {
      LogPrintf("TWAIN message rcvd.\n");
      break;
    }
    if (mode == kPumpShort && count >= kShortPumpMessages) {
      LogPrintf("count=%d, breaking\n", kShortPumpMessages);
      break;
    }
  }
  DrainCallbackNotes(mode);
}

int PumpMessagesUntilStateChange() {
  // The state the caller waits to leave is read before the session lock: a
  // TWAIN 2 callback may move it while another thread holds the lock.
  return PumpMessagesUntilStateChange(Session().state);
}

int PumpMessagesUntilStateChange(int start) {
  SessionHold hold;
  TwainSession& s = Session();
  s.breakRequest = false;
  if (s.state < SOURCE_ENABLED) {
    LogPrintf("OOPS: PMUSC in state<5!");
    return 0;
  }
  if (GetLibraryOptions().hideUI && s.state == SOURCE_ENABLED && s.previousState != SOURCE_OPEN) {
    RecordErrorF(kErrFailure, "NoUI Wait in State 5 after State %d", s.previousState.load());
    ReportErrorUnconditionally();
    return 3;
  }
  LogPrintf("PMUSC<");
  LogFlush();
  LogScope scope;
  int result;
  for (;;) {
    PumpMessages(kPumpWaitForSource);
    if (s.state != start) {
      result = 1;
      break;
    }
    if (s.cancelRequest) {
      LogPrintf(" cancelled!\n");
      RecordError(kErrCancelled, "");
      result = 3;
      break;
    }
    if (s.breakRequest) {
      LogPrintf(" break!");
      result = 2;
      break;
    }
    // Other threads may use the session while this one waits.
    SessionUnlock unlock;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitStepMs, QS_ALLINPUT);
  }
  scope.Leave();
  LogPrintf(">PMUSC\n");
  LogFlush();
  s.breakRequest = false;
  return result;
}

void FlushMessageQueue() {
  SessionHold hold;
  LogPrintf("FlushMsgQ<");
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    LogPrintf("-");
    if (IsSessionNotice(msg)) {
      DrainCallbackNotes(kPumpNoCloseRequest);  // a flush takes no close request, by event or callback
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  LogPrintf(">\n");
}
