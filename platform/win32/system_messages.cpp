// System error texts (FormatMessage) and message boxes answered by a
// responder.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "win32_strings.h"

namespace {

// Looks up English texts for system error codes and answers message boxes through a replaceable
// responder. FormatMessageA and FormatMessageW search one fixed table, append a line break and
// deliver the text in the caller's buffer or in a newly allocated block. MessageBoxA and
// MessageBoxW convert their strings to UTF-8 and meet in ShowBox, which asks the installed
// responder or, without one, picks the box's default button and logs the box to stderr. The
// responder is shared by all threads and is read and replaced under one lock.
struct SystemMessage {
  DWORD code;
  const char* text;
};

// The texts of the error codes this layer sets, each ending as Windows'
// texts do.
constexpr SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NOT_LOCKED, "The segment is already unlocked."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// Searches the table from the top. A code that is not listed gives null, which the callers report
// as ERROR_MR_MID_NOT_FOUND.
const char* SystemMessageText(DWORD code) {
  for (const auto& m : kSystemMessages)
    if (m.code == code) return m.text;
  return nullptr;
}

std::mutex& ResponderLock() {
  static std::mutex lock;
  return lock;
}

// The object is allocated on first use and never destroyed, so it stays valid while static
// destructors run at exit. Hold ResponderLock() while using the reference.
MessageBoxResponder& Responder() {
  static MessageBoxResponder* responder = new MessageBoxResponder;
  return *responder;
}

int ShowBox(HWND owner, std::string text, std::string caption, UINT type) {
  MessageBoxResponder responder;
  {
    // The responder is copied under the lock and called after its release, so it may show another
    // box or install a new responder without blocking on this mutex.
    std::lock_guard<std::mutex> hold(ResponderLock());
    responder = Responder();
  }
  if (responder) return responder(MessageBoxRequest{owner, std::move(text), std::move(caption), type,
                                                    GetCurrentThreadId()});
  // The strings are moved from only on the responder path above, so they are still intact for the
  // log line here.
  int answer = Win32_DefaultMessageBoxButton(type);
  std::fprintf(stderr, "[message box \"%s\"] %s -> %d\n", caption.c_str(), text.c_str(), answer);
  return answer;
}

}  // namespace

// An empty responder brings back the default answers. A box that has already copied the earlier
// responder still finishes with it.
void Win32_SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard<std::mutex> hold(ResponderLock());
  Responder() = std::move(responder);
}

bool Win32_HasMessageBoxResponder() {
  std::lock_guard<std::mutex> hold(ResponderLock());
  return static_cast<bool>(Responder());
}

// Example: MB_YESNOCANCEL | MB_DEFBUTTON2 is 0x103, so set is 3, index is 1 and the answer is
// IDNO.
int Win32_DefaultMessageBoxButton(UINT type) {
  // Rows follow the numeric order of the MB_ button sets, 0 to 6, and columns follow the order of
  // the buttons. A 0 marks a button the set does not have.
  static const int kButtons[7][3] = {{IDOK, 0, 0},          {IDOK, IDCANCEL, 0},     {IDABORT, IDRETRY, IDIGNORE},
                                     {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},        {IDRETRY, IDCANCEL, 0},
                                     {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
  UINT set = type & MB_TYPEMASK;
  // The mask lets values up to 15 through, which would index past the seven rows; unknown sets
  // count as a plain OK box.
  if (set > 6) set = 0;
  UINT index = (type & MB_DEFMASK) >> 8;
  // A default button that the set lacks falls back to the first one. MB_OKCANCEL with
  // MB_DEFBUTTON3 finds 0 in column 2 and answers IDOK; MB_DEFBUTTON4 gives index 3, which is
  // outside the row.
  if (index > 2 || kButtons[set][index] == 0) index = 0;
  return kButtons[set][index];
}

extern "C" {

// The table is the only source of texts: module, language and insert arguments are ignored, so a
// %1 in a text stays as it is. The result counts characters without the terminator. "Access is
// denied." has 17 characters, so with the line break the call returns 19 and needs a buffer of 20.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
  const char* found = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? SystemMessageText(messageId) : nullptr;
  if (!found || !buffer) {
    // A known text with no buffer is a parameter error; an unlisted code, or a call without
    // FORMAT_MESSAGE_FROM_SYSTEM, counts as message not found.
    SetLastError(found ? ERROR_INVALID_PARAMETER : ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::string text = std::string(found) + "\r\n";
  // With this flag, buffer is really the address of a pointer that receives the new block, and
  // size is not consulted. The caller owns the block.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // GMEM_FIXED makes the returned handle the memory address itself, so the text is copied in
    // without locking the block.
    HGLOBAL mem = GlobalAlloc(GMEM_FIXED, text.size() + 1);
    if (!mem) return 0;
    std::memcpy(mem, text.c_str(), text.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = static_cast<LPSTR>(mem);
    return static_cast<DWORD>(text.size());
  }
  // Here size must also cover the terminator. A text that does not fit is not cut: nothing is
  // written and the call fails.
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Works as the A version does, but size and the result count wide characters; the table's texts
// are widened after the lookup.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
  const char* found = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? SystemMessageText(messageId) : nullptr;
  if (!found || !buffer) {
    SetLastError(found ? ERROR_INVALID_PARAMETER : ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::wstring text = win32::Utf8ToWide(std::string(found) + "\r\n");
  // The copy needs bytes, while the size test below compares characters.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    HGLOBAL mem = GlobalAlloc(GMEM_FIXED, bytes);
    if (!mem) return 0;
    std::memcpy(mem, text.c_str(), bytes);
    *reinterpret_cast<LPWSTR*>(buffer) = static_cast<LPWSTR>(mem);
    return static_cast<DWORD>(text.size());
  }
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), bytes);
  return static_cast<DWORD>(text.size());
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // Texts of the A functions are in the ANSI code page; the responder sees UTF-8.
  auto utf8 = [](LPCSTR s) {
    std::u32string points;
    // A null string leaves points empty and so becomes an empty UTF-8 string.
    if (s) win32::DecodeMultiByte(CP_ACP, s, std::strlen(s), false, points);
    return win32::EncodeMultiByte(CP_UTF8, points.data(), points.size(), '?', nullptr);
  };
  // A null caption becomes "Error", while an empty caption stays empty.
  return ShowBox(owner, utf8(text), caption ? utf8(caption) : "Error", type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return ShowBox(owner, win32::WideToUtf8(text), caption ? win32::WideToUtf8(caption) : "Error", type);
}

}  // extern "C"
