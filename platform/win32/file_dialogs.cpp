// The open-file dialog, answered by a pluggable responder.
//
// GetOpenFileNameW reads the caller's structure (title, filter list, filter
// index, flags), hands it to the responder as UTF-8, checks the answer as the
// dialog itself would (absolute paths, one folder for several files, files
// that exist when asked) and writes the selection into the caller's buffer in
// the dialog's form: one file as its full path; several as the folder, then
// each name, every string terminated and an empty string at the end.
#include <sys/stat.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "win32_strings.h"

namespace {

thread_local DWORD t_dialogError = 0;

std::mutex& ResponderLock() {
  static std::mutex lock;
  return lock;
}

FileDialogResponder& Responder() {
  static FileDialogResponder* responder = new FileDialogResponder;
  return *responder;
}

std::string Utf8(LPCWSTR text) { return text ? win32::WideToUtf8(text) : std::string(); }

// The filter list: terminated strings in pairs, ended by an empty string.
std::vector<std::pair<std::string, std::string>> ReadFilters(LPCWSTR filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!filter) return pairs;
  const wchar_t* p = filter;
  while (*p) {
    std::wstring description = p;
    p += description.size() + 1;
    if (!*p) break;  // a description without patterns ends the list
    std::wstring patterns = p;
    p += patterns.size() + 1;
    pairs.emplace_back(win32::WideToUtf8(description.c_str()), win32::WideToUtf8(patterns.c_str()));
  }
  return pairs;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the dialog would have let the user pick these paths.
bool AcceptablePaths(const std::vector<std::string>& paths, DWORD flags) {
  if (paths.size() > 1 && !(flags & OFN_ALLOWMULTISELECT)) return false;
  for (const std::string& p : paths) {
    if (p.size() < 2 || p[0] != '/' || p.back() == '/') return false;
    if (FolderOf(p) != FolderOf(paths[0])) return false;
    if ((flags & OFN_FILEMUSTEXIST) && !IsFile(p)) return false;
    if ((flags & OFN_PATHMUSTEXIST) && !IsFolder(FolderOf(p))) return false;
  }
  return true;
}

BOOL Fail(DWORD error) {
  t_dialogError = error;
  return FALSE;
}

}  // namespace

void Win32_SetFileDialogResponder(FileDialogResponder responder) {
  std::lock_guard<std::mutex> hold(ResponderLock());
  Responder() = std::move(responder);
}

extern "C" {

DWORD CommDlgExtendedError(void) { return t_dialogError; }

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  t_dialogError = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) return Fail(CDERR_STRUCTSIZE);
  if (!ofn->lpstrFile || ofn->nMaxFile < 2) return Fail(CDERR_INITIALIZATION);

  FileDialogRequest request{ofn->hwndOwner,
                            Utf8(ofn->lpstrTitle),
                            ReadFilters(ofn->lpstrFilter),
                            ofn->nFilterIndex,
                            Utf8(ofn->lpstrInitialDir),
                            Utf8(ofn->lpstrDefExt),
                            ofn->Flags,
                            GetCurrentThreadId()};
  FileDialogResponder responder;
  {
    std::lock_guard<std::mutex> hold(ResponderLock());
    responder = Responder();
  }
  if (!responder) {
    std::fprintf(stderr, "[open-file dialog \"%s\"] no responder: cancelled\n", request.title.c_str());
    return FALSE;
  }
  FileDialogAnswer answer = responder(request);
  if (answer.filterIndex) ofn->nFilterIndex = answer.filterIndex;
  if (answer.error) return Fail(answer.error);
  if (!answer.accepted || answer.paths.empty()) return FALSE;
  if (!AcceptablePaths(answer.paths, ofn->Flags)) return Fail(FNERR_INVALIDFILENAME);

  // The selection in the dialog's form.
  std::wstring out;
  const std::string& first = answer.paths[0];
  if (answer.paths.size() == 1) {
    out = win32::Utf8ToWide(first);
    out.push_back(L'\0');
  } else {
    out = win32::Utf8ToWide(FolderOf(first));
    out.push_back(L'\0');
    for (const std::string& p : answer.paths) {
      out += win32::Utf8ToWide(NameOf(p));
      out.push_back(L'\0');
    }
  }
  out.push_back(L'\0');
  if (out.size() > ofn->nMaxFile) {
    ofn->lpstrFile[0] = static_cast<WCHAR>(out.size());
    return Fail(FNERR_BUFFERTOOSMALL);
  }
  std::copy(out.begin(), out.end(), ofn->lpstrFile);
  std::wstring folder = win32::Utf8ToWide(FolderOf(first));
  size_t offset = answer.paths.size() == 1 ? folder.size() + (folder == L"/" ? 0 : 1) : folder.size() + 1;
  ofn->nFileOffset = static_cast<WORD>(offset);
  std::string firstName = NameOf(first);
  size_t dot = firstName.find_last_of('.');
  ofn->nFileExtension =
      answer.paths.size() == 1 && dot != std::string::npos
          ? static_cast<WORD>(offset + win32::Utf8ToWide(firstName.substr(0, dot + 1)).size())
          : 0;
  return TRUE;
}

}  // extern "C"
