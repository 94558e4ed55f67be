// File import: the open-file dialog of the import and what decides which
// files it takes.
//
//   Dialog     DialogManager::OpenFiles, TheDialogManager, ImportDialogTitle
//   Files      IsImportableFile, FileBaseName
//
// The import itself (BackgroundImportFiles, ImportFile, ImportPDF,
// ImportPage) is a part of the scan object (ScanAPI.h).
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

// The import dialog's filter; each '|' separates two entries of the list and
// the final "||" ends it.
extern const char kImportFilter[];
// Characters of the buffer that receives the dialog's selection.
constexpr DWORD kSelectionChars = 26000;
// Explorer style, file and path must exist, multiple selection.
constexpr DWORD kImportDialogFlags = 0x81a00u;

// Shows the open-file dialog for the import. One instance serves every scan
// object of the process; it remembers the filter the user chose last.
class DialogManager {
 public:
  virtual ~DialogManager() = default;
  // The full paths the user chose, in the dialog's order; empty when the
  // user cancelled or the dialog failed.
  virtual std::vector<std::wstring> OpenFiles(HWND owner, const std::wstring& title, const std::string& filter);
  DWORD FilterIndex();

 private:
  std::mutex m_mutex;
  DWORD m_filterIndex = 1;  // 1-based, the dialog's own numbering
};

DialogManager& TheDialogManager();

// The dialog's title: the product's name, then the page's prompt (UTF-8), so
// a page cannot make the dialog look like another program's. Control
// characters of the prompt become blanks.
std::string ImportDialogTitle(const std::string& prompt);

// Whether the file's extension names a format the import takes (TIFF, BMP,
// JPEG, PNG, GIF, PDF).
bool IsImportableFile(const std::wstring& path);

// The last component of a path, as UTF-8: what the page may learn of a file.
std::string FileBaseName(const std::wstring& path);
