// Services of this platform layer that Windows does not have: the responders
// that answer message boxes and open-file dialogs, the live-block count of
// global memory, the tick source that tests replace, and UTF-16 conversions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win32_types.h"

struct MessageBoxRequest {
  HWND owner;
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT type;
  DWORD threadId;
};

// The responder answers each box with a button id (IDOK, IDYES, ...). An empty
// function removes it; then a box logs itself to stderr and returns its
// default button.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
void Win32_SetMessageBoxResponder(MessageBoxResponder responder);
// The button a box of this type returns when nobody answers it.
int Win32_DefaultMessageBoxButton(UINT type);
// Whether a responder answers boxes (false: nobody sees them).
bool Win32_HasMessageBoxResponder();

struct FileDialogRequest {
  HWND owner;
  std::string title;  // UTF-8; empty when the caller gave none
  // (description, patterns) pairs of the filter list, UTF-8.
  std::vector<std::pair<std::string, std::string>> filters;
  DWORD filterIndex;        // 1-based
  std::string initialDir;   // UTF-8, may be empty
  std::string defaultExt;   // UTF-8, may be empty
  DWORD flags;              // OFN_ flags
  DWORD threadId;
};

struct FileDialogAnswer {
  bool accepted = false;           // false: the user cancelled
  std::vector<std::string> paths;  // UTF-8 absolute paths in the user's order
  DWORD filterIndex = 0;           // the filter the user ended with; 0 keeps the request's
  DWORD error = 0;                 // a CDERR_/FNERR_ code: the dialog failed instead
};

// The responder answers each open-file dialog. Several paths must lie in one
// folder (as a dialog selects them) and exist when the flags ask for that;
// otherwise the dialog fails with FNERR_INVALIDFILENAME. An empty function
// removes it; then a dialog logs itself to stderr and reports cancel.
using FileDialogResponder = std::function<FileDialogAnswer(const FileDialogRequest&)>;
void Win32_SetFileDialogResponder(FileDialogResponder responder);

// Global memory blocks currently allocated (process-wide).
long Win32_GlobalLiveBlocks();
// Of those, the blocks held in file-backed memory (moved out above the budget).
long Win32_GlobalFileBackedBlocks();
// Sets the memory budget in bytes (0: the setting TESSIVANE_MEMORY_BUDGET_MB,
// else a quarter of physical memory) and moves blocks out at once when the
// heap holds more.
void Win32_SetGlobalMemoryBudget(uint64_t bytes);

// Replaces the source of GetTickCount and GetTickCount64 (milliseconds); null
// restores the monotonic clock.
using TickSource = ULONGLONG (*)();
void Win32_SetTickSource(TickSource source);

// UTF-16 conversions through the code pages (CP_ACP, 1252, CP_UTF8). Invalid
// sequences become U+FFFD on the way in and '?' on the way out to 1252.
std::u16string Win32_MultiByteToUtf16(UINT codePage, const std::string& text);
std::string Win32_Utf16ToMultiByte(UINT codePage, const std::u16string& text);
std::u16string Win32_WideToUtf16(const std::wstring& text);
std::wstring Win32_Utf16ToWide(const std::u16string& text);
