// File import: the user picks image files in the open-file dialog and each
// page reaches the page as an image object, as a scanned page would.
//
//   Dialog     DialogManager::OpenFiles, TheDialogManager, ImportDialogTitle
//   Import     ScanAPI::BackgroundImportFiles, ScanAPI::ImportFile,
//              ScanAPI::ImportPDF, ScanAPI::ImportPage, GetThumbnailImage
//   Files      IsImportableFile, FileBaseName
//
// A PDF file becomes one file-backed image (its bytes are the file's own);
// every other format is loaded page by page and each page runs through the
// page post-processing. Imported images reach the page only through
// "onimageacquired": they never join the root's image list.
//
// The page learns a file only by its base name: in the warning about a file
// of another kind, in the image's file name and in the error of a file that
// fails to load, whose recorded text the loaders write with the full path.
#include "plugin/ScanImport.h"

#include <commdlg.h>
#include <shell_thumbnails.h>

#include <cstring>

#include "plugin/CodePages.h"
#include "plugin/ImageAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/log.h"

const char kImportFilter[] =
    "Importable Files|*.bmp;*.gif;*.jpeg;*.jpg;*.pdf;*.png;*.tif;*.tiff|BMP Files (*.bmp)|*.bmp|GIF Files "
    "(*.gif)|*.gif|JPEG Files (*.jpeg,*.jpg)|*.jpeg;*.jpg|PDF Files (*.pdf)|*.pdf|PNG Files (*.png)|*.png|TIFF "
    "Files (*.tiff,*.tif)|*.tiff;*.tif||";

namespace {

constexpr char kTitlePrefix[] = "Tessivane";
// Error codes of the import.
// The shell thumbnail asked for: 256 x 256 at 32 bits, the picture's own
// aspect, quality over speed.
constexpr LONG kThumbnailSize = 256;
constexpr DWORD kThumbnailDepth = 32;

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The recorded error of a file that failed to load names the file by its
// base name: the loaders record the full path as the error's detail.
void ConcealPathInError(const std::wstring& path) {
  std::string full = WideToUtf8(path);
  std::string text = TWAIN_LastErrorText();
  int code = TWAIN_LastErrorCode();
  if (code == 0 || text.find(full) == std::string::npos) return;
  // Take the detail back out of the message it was formatted into.
  std::string format = ErrorMessageFormat(code);
  size_t slot = format.find("%s");
  std::string detail;
  if (slot != std::string::npos) {
    std::string before = format.substr(0, slot), after = format.substr(slot + 2);
    if (text.size() >= before.size() + after.size() && text.compare(0, before.size(), before) == 0 &&
        text.compare(text.size() - after.size(), after.size(), after) == 0)
      detail = text.substr(before.size(), text.size() - before.size() - after.size());
  }
  if (detail.empty()) detail = full;
  ReplaceAll(detail, full, FileBaseName(path));
  TWAIN_ClearError();
  TWAIN_RecordError(code, detail.c_str());
}

// The shell's thumbnail of the file as a new bitmap, or null.
HDIB GetThumbnailImage(const std::wstring& path) {
  HANDLE bitmap = nullptr;
  HDIB hdib = nullptr;
  HRESULT hr = Shell_ExtractThumbnail(path.c_str(), SIZE{kThumbnailSize, kThumbnailSize}, kThumbnailDepth,
                                      IEIFLAG_ORIGSIZE | IEIFLAG_QUALITY, &bitmap);
  if (hr == S_OK && bitmap) hdib = DIB_FromBitmap(bitmap, nullptr);
  LogPrintf("GetThumbnailImage(%s) => 0x%p\n", WideToUtf8(path).c_str(), static_cast<void*>(hdib));
  return hdib;
}

}  // namespace

// ---- the dialog ---------------------------------------------------------------

std::vector<std::wstring> DialogManager::OpenFiles(HWND owner, const std::wstring& title, const std::string& filter) {
  std::vector<WCHAR> selection(kSelectionChars, 0);
  std::wstring filters = Utf8ToWide(filter);
  for (WCHAR& c : filters)
    if (c == L'|') c = 0;
  std::wstring initialDir, defaultExt = L"*.*";

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = FilterIndex();
  ofn.lpstrFile = selection.data();
  ofn.nMaxFile = kSelectionChars;
  ofn.lpstrInitialDir = initialDir.c_str();
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = defaultExt.c_str();
  ofn.Flags = kImportDialogFlags;

  std::vector<std::wstring> paths;
  if (GetOpenFileNameW(&ofn)) {
    LogPrintf("GetOpenFileName => TRUE\n");
    // Terminated strings up to an empty one; the buffer's last character
    // stays a terminator, so no string runs past it.
    selection.back() = 0;
    std::vector<std::wstring> parts;
    for (size_t at = 0; at < selection.size() && selection[at];) {
      std::wstring part(&selection[at]);
      // As UTF-8: a wide string formatted in the C locale ends at its first
      // character beyond ASCII, and the log line with it.
      LogPrintf("  file: %s\n", WideToUtf8(part).c_str());
      at += part.size() + 1;
      parts.push_back(std::move(part));
    }
    if (parts.size() == 1) {
      paths = std::move(parts);
    } else {
      for (size_t i = 1; i < parts.size(); ++i) paths.push_back(JoinPath(parts[0], parts[i]));
    }
  } else {
    LogPrintf("GetOpenFileName => FALSE, CommDlgExtendedError=>0x%04x\n", CommDlgExtendedError());
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  m_filterIndex = ofn.nFilterIndex;
  return paths;
}

DWORD DialogManager::FilterIndex() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_filterIndex;
}

DialogManager& TheDialogManager() {
  static DialogManager manager;
  return manager;
}

std::string ImportDialogTitle(const std::string& prompt) {
  if (prompt.empty()) return kTitlePrefix;
  std::string title = std::string(kTitlePrefix) + " - " + prompt;
  for (char& c : title)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return title;
}

// ---- files --------------------------------------------------------------------

bool IsImportableFile(const std::wstring& path) {
  switch (TWAIN_FormatFromExtension(WideToUtf8(path).c_str(), kFormatUnknown)) {
    case kFormatTiff:
    case kFormatBmp:
    case kFormatJpeg:
    case kFormatPng:
    case kFormatGif:
    case kFormatPdf:
      return true;
    default:
      return false;
  }
}

std::string FileBaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// ---- the import ---------------------------------------------------------------

void ScanAPI::BackgroundImportFiles(HWND owner) {
  LogPrintf("BackgroundImportFiles starting\n");
  LogScope scope;
  BeginRun();
  bool ok = true;
  TWAIN_ClearError();
  std::wstring title = Utf8ToWide(ImportDialogTitle(m_pRoot->Localize("importFilesPrompt")));
  std::vector<std::wstring> paths = TheDialogManager().OpenFiles(owner, title, kImportFilter);
  if (paths.empty()) {
    TWAIN_RecordError(kErrCancelled, "");
    ok = false;
  } else {
    m_bAbort = false;
    bool warned = false;
    for (const std::wstring& path : paths) {
      if (!ImportFile(path)) {
        if (IsImportableFile(path)) {
          ConcealPathInError(path);
          ok = false;
          break;
        }
        TWAIN_ClearError();
        if (!warned) {
          warned = true;
          m_pRoot->ScanError(std::string("unsupportedFormatWarning"), FileBaseName(path));
        }
      }
      if (m_bAbort) {
        LogPrintf("Import process: Aborting1\n");
        TWAIN_ClearError();
        TWAIN_RecordError(kErrCancelled, "");
        ok = false;
        break;
      }
    }
  }
  if (!ok && TWAIN_LastErrorCode() != kErrCancelled) ReportLibraryError();
  FinishScan(ok);
  scope.Leave();
  LogPrintf("BackgroundImportFiles done\n");
}

bool ScanAPI::ImportFile(const std::wstring& path) {
  LogPrintf("ScanAPI::ImportFile(%s)\n", WideToUtf8(path).c_str());
  LogScope scope;
  DWORD start = GetTickCount();
  bool result;
  int format = TWAIN_FormatOfFileW(path.c_str());
  if (format == kFormatUnknown) {
    TWAIN_RecordError(kErrRead, FileBaseName(path).c_str());
    result = false;
  } else if (format == kFormatPdf) {
    result = ImportPDF(path);
  } else {
    int n = TWAIN_FilePageCountW(path.c_str());
    result = n >= 0;
    for (int i = 0; i < n && !m_bAbort && result; ++i) result = ImportPage(DIB_LoadPageW(path.c_str(), i));
  }
  // A failure always carries an error for the page.
  if (!result && TWAIN_LastErrorCode() == 0) TWAIN_RecordError(kErrRead, FileBaseName(path).c_str());
  scope.Leave();
  LogPrintf("ScanAPI::ImportFile => %s [%dms]\n", result ? "true" : "false",
            static_cast<int>(GetTickCount() - start));
  return result;
}

bool ScanAPI::ImportPDF(const std::wstring& path) {
  if (m_bAbort) {
    TWAIN_RecordError(kErrCancelled, "");
    return false;
  }
  DibApiOwner thumbnail(GetThumbnailImage(path));
  ImageAPIPtr image = MakeImageFromFile(m_pRoot, path, thumbnail.get());
  if (!image) {
    thumbnail.reset();
    TWAIN_RecordError(kErrMemory, "ImportPDF");
    return false;
  }
  thumbnail.release();  // the image owns it now
  DeliverImageToApp(image);
  return true;
}

bool ScanAPI::ImportPage(HDIB hdib) {
  DibApiOwner page(hdib);
  if (!page) return false;
  if (m_bAbort) {
    page.reset();
    TWAIN_RecordError(kErrCancelled, "");
    return false;
  }
  FB::VariantList barcodes;
  char patchCode = 0;
  if (!PostProcessImage(*page.inout(), barcodes, patchCode)) {
    page.reset();
    return false;
  }
  if (m_bAbort) {
    page.reset();
    TWAIN_RecordError(kErrCancelled, "");
    return false;
  }
  if (!page) return true;  // a blank page, discarded
  ImageAPIPtr image = MakeImageFromDib(m_pRoot, page.get());
  if (!image) {
    TWAIN_RecordError(kErrMemory, "ImportPage");
    page.reset();
    return false;
  }
  page.release();  // the image owns it now
  image->SetPatchCode(patchCode);
  image->SetBarcodes(barcodes);
  DeliverImageToApp(image);
  return true;
}
