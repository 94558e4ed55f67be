// Windows as records: classes, creation and destruction, the enabled state,
// the owner thread, the active window, titles and window fields; the
// process-wide clipboard; the Windows folder setting.
#include <windows.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui_state.h"
#include "win32_strings.h"

namespace win32ui {

// Keeps windows as records in one table, found by handle. Creation looks up the class, stores the
// record and sends WM_CREATE; destruction takes the children first, sends WM_DESTROY and then
// removes the record with its posted messages. Windows, classes and queues share the lock of Ui(),
// which is released before a window procedure runs through CallProc. The clipboard is a separate
// store with its own lock, and a thread must open it before reading or changing its contents. The
// shared state is created on first use and never destroyed, so it remains usable during exit.
State& Ui() {
  static State* state = new State;
  return *state;
}

// Window handles are values outside the address space and never reused, so a
// stale handle is always found invalid.
constexpr uintptr_t kWindowBase = 0xA000000000000000ull;
// Numbering starts at 1, so the first handle is 0xA000000000000008 and none is ever null.
constexpr uintptr_t kWindowStep = 8;

// The returned reference keeps the record alive even after the window leaves the table, so holding
// one does not prove that the window still exists.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd) {
  auto it = Ui().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == Ui().windows.end() ? nullptr : it->second;
}

// Takes the lock itself; code that already holds it must use FindWindowLocked, or it would block
// on its own lock.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  return FindWindowLocked(hwnd);
}

void DropWindowMessagesLocked(HWND hwnd, DWORD ownerThread) {
  auto it = Ui().queues.find(ownerThread);
  if (it == Ui().queues.end()) return;
  auto& posted = it->second.posted;
  // The remaining messages keep their order. Sent messages are left in place, because
  // RunSentMessages answers those for a missing window with 0.
  posted.erase(std::remove_if(posted.begin(), posted.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
               posted.end());
  if (it->second.activeWindow == hwnd) it->second.activeWindow = nullptr;
}

namespace {

std::string UpperName(const char* name) {
  std::string s = name ? name : "";
  // toupper is undefined for negative values, hence the cast for bytes above 127.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// These classes work without registration; their windows have no procedure of their own and so use
// DefWindowProcA.
bool IsPredefinedClass(const std::string& upper) {
  return upper == "STATIC" || upper == "BUTTON" || upper == "EDIT" || upper == "#32770";
}

// Calls a procedure outside the lock; windows without one use DefWindowProc.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND Create(DWORD exStyle, const char* className, const std::string& title, DWORD style, HWND parent,
            HINSTANCE instance, LPVOID param) {
  auto window = std::make_shared<Window>();
  window->className = UpperName(className);
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    auto cls = Ui().classes.find(window->className);
    // Registered classes are looked up first, so a program can register a predefined name and
    // supply its own procedure.
    if (cls != Ui().classes.end()) {
      window->proc = cls->second.lpfnWndProc;
    } else if (!IsPredefinedClass(window->className)) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // The parent is checked under the same lock that covers the insertion below, so it cannot
    // disappear in between.
    if (parent && !FindWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    window->hwnd = reinterpret_cast<HWND>(kWindowBase + kWindowStep * Ui().nextWindow++);
    window->title = title;
    window->style = style;
    window->exStyle = exStyle;
    window->ownerThread = GetCurrentThreadId();
    window->enabled = (style & WS_DISABLED) == 0;
    window->parent = parent;
    window->instance = instance;
    // The record is complete and in the table before WM_CREATE is sent, so the procedure can
    // already use the handle.
    Ui().windows.emplace(reinterpret_cast<uintptr_t>(window->hwnd), window);
    Ui().queues[window->ownerThread];  // the owner has a queue from now on
  }
  // A result of -1 refuses the window. DestroyWindow then removes it again, which also sends
  // WM_DESTROY to the same procedure.
  if (CallProc(window->proc, window->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(window->hwnd);
    return nullptr;
  }
  return window->hwnd;
}

// The clipboard: one block per format, owned by the clipboard.
struct Clipboard {
  std::mutex lock;
  bool open = false;
  // Meaningful only while open is true.
  DWORD openThread = 0;
  std::unordered_map<UINT, HANDLE> data;
};

Clipboard& Clip() {
  static Clipboard* clip = new Clipboard;
  return *clip;
}

// Call with the clipboard's lock held.
bool ClipboardOpenedByCaller() { return Clip().open && Clip().openThread == GetCurrentThreadId(); }

#ifndef TESSIVANE_WINDOWS_DIR_DEFAULT
#define TESSIVANE_WINDOWS_DIR_DEFAULT "/usr/local/lib/tessivane/windows"
#endif

// Follows the length rule of Windows: a path of 4 characters returns 5 and writes nothing at size
// 4, and is copied and returns 4 at size 5.
UINT CopyFolder(const char* value, LPSTR buffer, UINT size) {
  size_t n = std::strlen(value);
  if (!buffer || n + 1 > size) return static_cast<UINT>(n + 1);
  std::memcpy(buffer, value, n + 1);
  return static_cast<UINT>(n);
}

}  // namespace
}  // namespace win32ui

using namespace win32ui;

extern "C" {

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(Ui().lock);
  std::string name = UpperName(wc->lpszClassName);
  // A duplicate name is refused and the first registration stays; names that differ only in case
  // are duplicates.
  if (Ui().classes.count(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WNDCLASSA copy = *wc;
  copy.lpszClassName = nullptr;  // the key holds the name
  // The caller's string pointers are not kept, so its strings need not outlive the call.
  copy.lpszMenuName = nullptr;
  Ui().classes.emplace(name, copy);
  return static_cast<ATOM>(0xC000 + Ui().classes.size());
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = win32::WideToUtf8(wc->lpszClassName);
  WNDCLASSA a{};
  a.style = wc->style;
  a.lpfnWndProc = wc->lpfnWndProc;
  a.hInstance = wc->hInstance;
  // The local string is enough here, because RegisterClassA stores the name as its own key and
  // drops the pointer.
  a.lpszClassName = name.c_str();
  return RegisterClassA(&a);
}

// Windows that already exist keep working, since each took a copy of the procedure when it was
// created.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  return Ui().classes.erase(UpperName(className)) ? TRUE : FALSE;
}

// Position, size and menu are ignored; the records have no fields for them.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int, int, int, int,
                     HWND parent, HMENU, HINSTANCE instance, LPVOID param) {
  return Create(exStyle, className, windowName ? windowName : "", style, parent, instance, param);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int, int, int, int,
                     HWND parent, HMENU, HINSTANCE instance, LPVOID param) {
  std::string cls = className ? win32::WideToUtf8(className) : "";
  return Create(exStyle, cls.c_str(), windowName ? win32::WideToUtf8(windowName) : "", style, parent,
                instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  auto window = FindWindowRecord(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Children go first, as on Windows.
  std::vector<HWND> children;
  {
    // Only the handles are collected here. The children are destroyed after the lock is released,
    // because each DestroyWindow takes it again and runs procedures.
    std::lock_guard<std::mutex> hold(Ui().lock);
    for (auto& [key, w] : Ui().windows)
      if (w->parent == hwnd) children.push_back(w->hwnd);
  }
  for (HWND child : children) DestroyWindow(child);
  // The record is still in the table at this point, so the procedure can read the window's title
  // and fields for the last time.
  CallProc(window->proc, hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> hold(Ui().lock);
  Ui().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
  // Otherwise the owner's loop would still receive messages for a window that is gone.
  DropWindowMessagesLocked(hwnd, window->ownerThread);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return hwnd && FindWindowRecord(hwnd) ? TRUE : FALSE; }

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  return w && w->enabled ? TRUE : FALSE;
}

// The result tells whether the window was disabled before the call, not whether the call
// succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  std::shared_ptr<Window> w;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> hold(Ui().lock);
    w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
  }
  // WM_ENABLE is sent only on a real change. Disabling an enabled window compares false with false
  // and sends it; disabling it again compares true with false and does not.
  if (wasDisabled == (enable != FALSE)) CallProc(w->proc, hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The table holds only windows of this process, so the answer is the caller's own process id.
  if (processId) *processId = GetCurrentProcessId();
  return w->ownerThread;
}

HWND GetParent(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  return w ? w->parent : nullptr;
}

HWND GetActiveWindow(void) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto it = Ui().queues.find(GetCurrentThreadId());
  return it == Ui().queues.end() ? nullptr : it->second.activeWindow;
}

// The active window belongs to the queue of the window's owner thread, so this can change another
// thread's active window, and the previous one returned comes from that thread too.
HWND SetActiveWindow(HWND hwnd) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Queue& q = Ui().queues[w->ownerThread];
  HWND previous = q.activeWindow;
  q.activeWindow = hwnd;
  return previous;
}

HWND GetForegroundWindow(void) { return GetActiveWindow(); }

// SetActiveWindow also returns null when no window was active before, so the second test separates
// that case from an invalid handle.
BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) || IsWindow(hwnd); }

HWND GetDesktopWindow(void) { return nullptr; }

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  auto w = FindWindowRecord(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  std::string title;
  {
    // The title is copied under the lock because another thread may be changing it.
    std::lock_guard<std::mutex> hold(Ui().lock);
    title = w->title;
  }
  // Long titles are cut to leave room for the terminator: "Hello" with size 4 gives "Hel" and
  // returns 3.
  int n = std::min<int>(static_cast<int>(title.size()), size - 1);
  std::memcpy(buffer, title.data(), n);
  buffer[n] = 0;
  return n;
}

// The title is changed directly, without a message to the window's procedure.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  w->title = text ? text : "";
  return TRUE;
}

// 0 can also be a stored value, so the result alone does not prove a failure.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Returns the previous value. GWLP_HINSTANCE can be read above but not set here, so it ends in the
// parameter error.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // The old procedure may be null; CallWindowProcA accepts that and falls back to
      // DefWindowProcA, so a replacement procedure can pass messages on to it.
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      // The enabled flag follows the new style bit, without sending WM_ENABLE.
      w->enabled = (w->style & WS_DISABLED) == 0;
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetWindowLongPtrA(hwnd, index); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtrA(hwnd, index, value); }

// Any command except SW_HIDE makes the window visible. The result is the visibility before the
// call.
BOOL ShowWindow(HWND hwnd, int command) {
  std::lock_guard<std::mutex> hold(Ui().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  bool wasVisible = (w->style & WS_VISIBLE) != 0;
  if (command == SW_HIDE)
    w->style &= ~WS_VISIBLE;
  else
    w->style |= WS_VISIBLE;
  return wasVisible ? TRUE : FALSE;
}

// WM_CLOSE is the only message with an effect: a window whose procedure passes it on is destroyed.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// This is also how the message functions reach a window's procedure, including the fallback for
// windows without one.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallProc(proc, hwnd, message, wParam, lParam);
}

// --- Clipboard ---------------------------------------------------------------

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> hold(Clip().lock);
  // The thread that has the clipboard open may open it again. Openings are not counted, so a
  // single close ends them all.
  if (Clip().open && Clip().openThread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Clip().open = true;
  Clip().openThread = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard(void) {
  std::lock_guard<std::mutex> hold(Clip().lock);
  if (!ClipboardOpenedByCaller()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  Clip().open = false;
  Clip().openThread = 0;
  return TRUE;
}

BOOL EmptyClipboard(void) {
  std::lock_guard<std::mutex> hold(Clip().lock);
  if (!ClipboardOpenedByCaller()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  // Handles obtained earlier from GetClipboardData are no longer valid after this.
  for (auto& [format, block] : Clip().data) GlobalFree(block);
  Clip().data.clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  std::lock_guard<std::mutex> hold(Clip().lock);
  if (!ClipboardOpenedByCaller()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = Clip().data.find(format);
  // The old block of this format is freed unless it is the very block being set again, which would
  // otherwise be stored after being freed. On success the clipboard owns data; when the call
  // fails, it still belongs to the caller.
  if (it != Clip().data.end() && it->second != data) GlobalFree(it->second);
  Clip().data[format] = data;
  return data;
}

// Hands out the clipboard's own block and not a copy, so the caller must not free it.
HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> hold(Clip().lock);
  if (!ClipboardOpenedByCaller()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = Clip().data.find(format);
  return it == Clip().data.end() ? nullptr : it->second;
}

// Unlike the other data calls, this one does not need the clipboard to be open.
BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> hold(Clip().lock);
  return Clip().data.count(format) ? TRUE : FALSE;
}

// --- Folders -----------------------------------------------------------------

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  // The variable is read on every call, so a change takes effect at once; an empty value counts as
  // unset.
  const char* value = std::getenv("TESSIVANE_WINDOWS_DIR");
  return CopyFolder(value && *value ? value : TESSIVANE_WINDOWS_DIR_DEFAULT, buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  char folder[MAX_PATH];
  UINT n = GetWindowsDirectoryA(folder, sizeof folder);
  // A result this large is the size needed and not a length, which means folder was never filled
  // in.
  if (n >= sizeof folder) return 0;
  std::string system = std::string(folder) + "/system32";
  return CopyFolder(system.c_str(), buffer, size);
}

}  // extern "C"
