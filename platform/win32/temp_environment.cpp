// Temporary folder and files, environment variables.
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32_strings.h"

namespace {

// $TMPDIR when it names a folder, else /tmp; always with a trailing slash.
std::string TempFolder() {
  // An unset and an empty TMPDIR are treated alike, so folder is never empty and back() is valid
  // below. Whether the folder exists is not checked.
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Windows' rule: the length without the terminator when it fits, else the
// size needed including it.
template <class Char>
DWORD CopyOrNeed(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // A null buffer is a request for the size. For "/tmp/", size 5 returns 6 and writes nothing,
  // while size 6 writes the text and returns 5; a result below size therefore means success.
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  return static_cast<DWORD>(text.size());
}

// Builds "<folder>/<first three of prefix><hex>.tmp"; with unique 0 it picks
// a free number and creates the file (0600) so that nobody else takes it.
UINT TempFileName(std::string folder, const std::string& prefix, UINT unique, std::string& out) {
  // An empty folder means the current one; it also keeps back() below valid.
  if (folder.empty()) folder = ".";
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.back() != '/') folder += '/';
  std::string stem = folder + prefix.substr(0, 3);
  char number[16];
  // With a number from the caller no file is created or looked for. The name carries only the low
  // 16 bits, but the full number is returned: 0x12345 with prefix "abc" gives abc2345.tmp and
  // returns 0x12345.
  if (unique != 0) {
    std::snprintf(number, sizeof number, "%X", unique & 0xFFFF);
    out = stem + number + ".tmp";
    return unique;
  }
  // The start depends on the process and the time, so separate processes tend to try different
  // numbers. The counter is atomic because threads share it.
  static std::atomic<unsigned> counter{static_cast<unsigned>(getpid()) * 7919u + GetTickCount()};
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    UINT n = (counter.fetch_add(1) & 0xFFFF);
    // 0 is the failure result, so it cannot serve as a file number.
    if (n == 0) continue;
    std::snprintf(number, sizeof number, "%X", n);
    std::string name = stem + number + ".tmp";
    // O_EXCL makes the test for an existing file and its creation one step, so two callers cannot
    // both get the same name.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      out = name;
      return n;
    }
    // Only a name already in use is worth another number; other errors end the search.
    if (errno != EEXIST) break;
  }
  SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS);
  return 0;
}

}  // namespace

extern "C" {

DWORD GetTempPathA(DWORD size, LPSTR buffer) { return CopyOrNeed(TempFolder(), buffer, size); }

DWORD GetTempPathW(DWORD size, LPWSTR buffer) { return CopyOrNeed(win32::Utf8ToWide(TempFolder()), buffer, size); }

// The output has no size parameter, so the caller must provide room for MAX_PATH characters,
// terminator included.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!folder || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  UINT n = TempFileName(folder, prefix ? prefix : "", unique, name);
  if (!n) return 0;
  if (name.size() >= MAX_PATH) {
    // Only a file made by this call is removed; with a number from the caller none was created.
    if (unique == 0) unlink(name.c_str());
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(tempFileName, name.c_str(), name.size() + 1);
  return n;
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!folder || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  UINT n = TempFileName(win32::WideToUtf8(folder), prefix ? win32::WideToUtf8(prefix) : "", unique, name);
  if (!n) return 0;
  std::wstring wide = win32::Utf8ToWide(name);
  // The limit applies to the wide text, while the file itself is removed under its UTF-8 name.
  if (wide.size() >= MAX_PATH) {
    if (unique == 0) unlink(name.c_str());
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(tempFileName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return n;
}

// An empty value also returns 0 when the buffer has room for its terminator; only a missing
// variable sets ERROR_ENVVAR_NOT_FOUND.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOrNeed(std::string(value), buffer, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(win32::WideToUtf8(name).c_str()) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOrNeed(win32::Utf8ToWide(value), buffer, size);
}

// A null value deletes the variable, while an empty string sets it to empty. An equals sign is
// refused because it separates name and value in the environment.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !*name || std::strchr(name, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int rc = value ? setenv(name, value, 1) : unsetenv(name);
  if (rc != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string v = value ? win32::WideToUtf8(value) : std::string();
  // Null is passed on as null rather than as the empty v, because the A version deletes on null.
  // Empty names and names with an equals sign are refused there too.
  return SetEnvironmentVariableA(win32::WideToUtf8(name).c_str(), value ? v.c_str() : nullptr);
}

}  // extern "C"
