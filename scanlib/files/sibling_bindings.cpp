// Sibling codec bindings. Each sibling is a table of entry points fetched by
// name from its library; it counts as loaded only when every required entry
// was found and its version passed, otherwise it is unloaded and the next use
// tries anew. See sibling_bindings.h for the functions by group.
#include "scanlib/files/sibling_bindings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/siblings/wyx_jpeg.h"
#include "platform/siblings/wyx_png_gif_dcx.h"
#include "platform/siblings/wyx_tiff.h"
#include "scanlib/attach.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/pdf_binding.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {


// TWAIN's JPEG compression code, as kept in the second byte of biCompression.
constexpr DWORD kTransferJpeg = 6;

// ---- loader --------------------------------------------------------------------

const SiblingLoaderSeam* g_seam = nullptr;
// Loading and unloading may happen on the caller's thread and on the
// multipage writer's thread at once; the TIFF loader loads the JPEG one.
// The PDF binding's lock is always taken before this one (the PDF loader
// loads the JPEG sibling under it), never while this one is held.
std::recursive_mutex g_loadLock;

// These wrappers let the platform's calls sit in the same kind of table as a replacement loader,
// so users of Loader() need not know which one is active.
HMODULE SystemLoad(const char* path) { return LoadLibraryA(path); }
FARPROC SystemGetProc(HMODULE m, const char* name) { return GetProcAddress(m, name); }
BOOL SystemUnload(HMODULE m) { return FreeLibrary(m); }
const SiblingLoaderSeam kSystemLoader{SystemLoad, SystemGetProc, SystemUnload};
// Evaluated at each use, so a new g_seam takes effect at once, for unloading too.
const SiblingLoaderSeam& Loader() { return g_seam ? *g_seam : kSystemLoader; }

// One row of a sibling's table. A missing required entry rejects the library; a missing optional
// one leaves its pointer null, so code must test that pointer before calling through it.
struct EntrySlot {
  const char* name;
  void* slot;  // address of a function pointer
  bool required;
};

// Outside a loader, a non-null module means that every check of that loader passed. The loaders
// set it first and take it back through Unload when a check fails, all under g_loadLock.
struct Sibling {
  const char* file;
  HMODULE module = nullptr;
};

// Fetches every entry; false when a required one is missing (optional ones
// are left null).
bool FetchEntries(HMODULE module, const EntrySlot* entries, size_t n) {
  // The search goes on after a miss, so the log names each missing required entry and every slot
  // is overwritten.
  bool complete = true;
  for (size_t i = 0; i < n; i++) {
    FARPROC f = Loader().getProc(module, entries[i].name);
    // Each slot is a function pointer of its own type, so the address is copied as bytes; this
    // relies on those types having the size of FARPROC.
    memcpy(entries[i].slot, &f, sizeof f);
    if (!f && entries[i].required) {
      LogPrintf("**missing entry point %s\n", entries[i].name);
      complete = false;
    }
  }
  return complete;
}

void ClearEntries(const EntrySlot* entries, size_t n) {
  for (size_t i = 0; i < n; i++) memset(entries[i].slot, 0, sizeof(FARPROC));
}

// With no module loaded this only clears the table. The null handle lets the next load start
// afresh. It releases through Loader(), so the seam must still be the one that loaded the module.
void Unload(Sibling& s, const EntrySlot* entries, size_t n) {
  if (s.module) Loader().unload(s.module);
  s.module = nullptr;
  ClearEntries(entries, n);
}

// The field name doubles as the export name looked up, so both must be spelled alike.
#define ENTRY(api, name, required) {#name, &api.name, required}

// ---- the tables -----------------------------------------------------------------

struct JpegApi {
  WYXJPEG_DibFromFile_t WYXJPEG_DibFromFile;
  WYXJPEG_DibFromBuffer_t WYXJPEG_DibFromBuffer;
  WYXJPEG_BmiWriteToFile_t WYXJPEG_BmiWriteToFile;
  WYXJPEG_SetQuality_t WYXJPEG_SetQuality;
  WYXJPEG_GetQuality_t WYXJPEG_GetQuality;
  WYXJPEG_Version_t WYXJPEG_Version;
  WYXJPEG_LastErrorCode_t WYXJPEG_LastErrorCode;
  WYXJPEG_DibForwardDCT_t WYXJPEG_DibForwardDCT;
  WYXJPEG_BmiWriteToMemory_t WYXJPEG_BmiWriteToMemory;
  WYXJPEG_LastErrorText_t WYXJPEG_LastErrorText;
} g_jpeg;
Sibling g_jpegLib{"WYXJpeg.dll"};
// Two entries are optional: DibFromBuffer, which LoadJpegFromBuffer tests before use, and
// DibForwardDCT, which is not called from here.
const EntrySlot kJpegEntries[] = {
    ENTRY(g_jpeg, WYXJPEG_DibFromFile, true),       ENTRY(g_jpeg, WYXJPEG_DibFromBuffer, false),
    ENTRY(g_jpeg, WYXJPEG_BmiWriteToFile, true),    ENTRY(g_jpeg, WYXJPEG_SetQuality, true),
    ENTRY(g_jpeg, WYXJPEG_GetQuality, true),        ENTRY(g_jpeg, WYXJPEG_Version, true),
    ENTRY(g_jpeg, WYXJPEG_LastErrorCode, true),     ENTRY(g_jpeg, WYXJPEG_DibForwardDCT, false),
    ENTRY(g_jpeg, WYXJPEG_BmiWriteToMemory, true),  ENTRY(g_jpeg, WYXJPEG_LastErrorText, true),
};

typedef void (*TiffSetTextFn)(const char*);
typedef void (*TiffSetIntFn)(int);
typedef void (*AnyFn)();
// AnyFn marks entries that are looked up but not called here; give one its proper signature before
// calling it. They are still required, so a library without them is refused.
struct TiffApi {
  WYXTIFF_DibFromFile_t WYXTIFF_DibFromFile;
  WYXTIFF_DibFromBuffer_t WYXTIFF_DibFromBuffer;
  WYXTIFF_BmiWriteToFile_t WYXTIFF_BmiWriteToFile;
  WYXTIFF_BeginMultipageFile_t WYXTIFF_BeginMultipageFile;
  WYXTIFF_DibWritePage_t WYXTIFF_DibWritePage;
  WYXTIFF_EndMultipageFile_t WYXTIFF_EndMultipageFile;
  TiffSetTextFn WYXTIFF_SetSoftwareName;
  AnyFn WYXTIFF_SetScannerModel;
  TiffSetIntFn WYXTIFF_SetJpegQuality;
  WYXTIFF_Version_t WYXTIFF_Version;
  WYXTIFF_SetHandler_t WYXTIFF_SetErrorHandler;
  WYXTIFF_SetHandler_t WYXTIFF_SetLogHandler;
  AnyFn WYXTIFF_GetStripSize;
  AnyFn WYXTIFF_SetStripSize;
  WYXTIFF_SetCompression_t WYXTIFF_SetCompression;
  AnyFn WYXTIFF_GetCompression;
  WYXTIFF_CountPagesInFile_t WYXTIFF_CountPagesInFile;
  TiffSetIntFn WYXTIFF_SetAppendFlag;
  AnyFn WYXTIFF_SetImageDescription;
  AnyFn WYXTIFF_SetDocumentName;
  AnyFn WYXTIFF_SetTagLong;
  AnyFn WYXTIFF_SetTagBytes;
  AnyFn WYXTIFF_SetTagUndefined;
  AnyFn WYXTIFF_SetTagDouble;
  AnyFn WYXTIFF_SetTagRational;
  AnyFn WYXTIFF_SetTagRationalArray;
  AnyFn WYXTIFF_ResetTags;
  AnyFn WYXTIFF_DefineCustomTag;
  AnyFn WYXTIFF_SetTagAscii;
  AnyFn WYXTIFF_SetTagShort;
  AnyFn WYXTIFF_GetTagAscii;
  TiffSetIntFn WYXTIFF_SetPageCount;
  WYXTIFF_CountPagesInMemory_t WYXTIFF_CountPagesInMemory;
  WYXTIFF_BmiWriteToMemory_t WYXTIFF_BmiWriteToMemory;
  WYXTIFF_WriteArrayToMemory_t WYXTIFF_WriteArrayToMemory;  // optional
} g_tiff;
Sibling g_tiffLib{"WYXTiff.dll"};
// Only WriteArrayToMemory is optional. Without it WriteDibArrayToTiffBuffer fails with a recorded
// error, while the other TIFF functions go on working.
const EntrySlot kTiffEntries[] = {
    ENTRY(g_tiff, WYXTIFF_DibFromFile, true),         ENTRY(g_tiff, WYXTIFF_DibFromBuffer, true),
    ENTRY(g_tiff, WYXTIFF_BmiWriteToFile, true),      ENTRY(g_tiff, WYXTIFF_BeginMultipageFile, true),
    ENTRY(g_tiff, WYXTIFF_DibWritePage, true),        ENTRY(g_tiff, WYXTIFF_EndMultipageFile, true),
    ENTRY(g_tiff, WYXTIFF_SetSoftwareName, true),     ENTRY(g_tiff, WYXTIFF_SetScannerModel, true),
    ENTRY(g_tiff, WYXTIFF_SetJpegQuality, true),      ENTRY(g_tiff, WYXTIFF_Version, true),
    ENTRY(g_tiff, WYXTIFF_SetErrorHandler, true),     ENTRY(g_tiff, WYXTIFF_SetLogHandler, true),
    ENTRY(g_tiff, WYXTIFF_GetStripSize, true),        ENTRY(g_tiff, WYXTIFF_SetStripSize, true),
    ENTRY(g_tiff, WYXTIFF_SetCompression, true),      ENTRY(g_tiff, WYXTIFF_GetCompression, true),
    ENTRY(g_tiff, WYXTIFF_CountPagesInFile, true),    ENTRY(g_tiff, WYXTIFF_SetAppendFlag, true),
    ENTRY(g_tiff, WYXTIFF_SetImageDescription, true), ENTRY(g_tiff, WYXTIFF_SetDocumentName, true),
    ENTRY(g_tiff, WYXTIFF_SetTagLong, true),          ENTRY(g_tiff, WYXTIFF_SetTagBytes, true),
    ENTRY(g_tiff, WYXTIFF_SetTagUndefined, true),     ENTRY(g_tiff, WYXTIFF_SetTagDouble, true),
    ENTRY(g_tiff, WYXTIFF_SetTagRational, true),      ENTRY(g_tiff, WYXTIFF_SetTagRationalArray, true),
    ENTRY(g_tiff, WYXTIFF_ResetTags, true),           ENTRY(g_tiff, WYXTIFF_DefineCustomTag, true),
    ENTRY(g_tiff, WYXTIFF_SetTagAscii, true),         ENTRY(g_tiff, WYXTIFF_SetTagShort, true),
    ENTRY(g_tiff, WYXTIFF_GetTagAscii, true),         ENTRY(g_tiff, WYXTIFF_SetPageCount, true),
    ENTRY(g_tiff, WYXTIFF_CountPagesInMemory, true),  ENTRY(g_tiff, WYXTIFF_BmiWriteToMemory, true),
    ENTRY(g_tiff, WYXTIFF_WriteArrayToMemory, false),
};

struct PngApi {
  WYXPNG_DibFromFile_t WYXPNG_DibFromFile;
  WYXPNG_BmiWriteToFile_t WYXPNG_BmiWriteToFile;
  WYXPNG_Version_t WYXPNG_Version;
  WYXPNG_BmiWriteToBuffer_t WYXPNG_BmiWriteToBuffer;
  WYXPNG_DibFromBuffer_t WYXPNG_DibFromBuffer;
} g_png;
Sibling g_pngLib{"WYXPng.dll"};
// Without the optional DibFromBuffer, PngLoadFromBuffer reads by way of a temporary file.
const EntrySlot kPngEntries[] = {
    ENTRY(g_png, WYXPNG_DibFromFile, true),      ENTRY(g_png, WYXPNG_BmiWriteToFile, true),
    ENTRY(g_png, WYXPNG_Version, true),          ENTRY(g_png, WYXPNG_BmiWriteToBuffer, true),
    ENTRY(g_png, WYXPNG_DibFromBuffer, false),
};

struct GifApi {
  WYXGIF_DibFromFile_t WYXGIF_DibFromFile;
  WYXGIF_BmiWriteToFile_t WYXGIF_BmiWriteToFile;
  WYXGIF_Version_t WYXGIF_Version;
  WYXGIF_DibFromBuffer_t WYXGIF_DibFromBuffer;
  WYXGIF_BmiWriteToBuffer_t WYXGIF_BmiWriteToBuffer;
} g_gif;
Sibling g_gifLib{"WYXGif.dll"};
// Both optional entries have a way round: a missing reader is replaced by a temporary file, and a
// missing writer is answered to the caller as not supported.
const EntrySlot kGifEntries[] = {
    ENTRY(g_gif, WYXGIF_DibFromFile, true),     ENTRY(g_gif, WYXGIF_BmiWriteToFile, true),
    ENTRY(g_gif, WYXGIF_Version, true),         ENTRY(g_gif, WYXGIF_DibFromBuffer, false),
    ENTRY(g_gif, WYXGIF_BmiWriteToBuffer, false),
};

struct DcxApi {
  WYXDCX_DibFromFile_t WYXDCX_DibFromFile;
  WYXDCX_BmiWriteToFile_t WYXDCX_BmiWriteToFile;
  WYXDCX_BeginMultipageFile_t WYXDCX_BeginMultipageFile;
  WYXDCX_DibWritePage_t WYXDCX_DibWritePage;
  WYXDCX_EndMultipageFile_t WYXDCX_EndMultipageFile;
  WYXDCX_Version_t WYXDCX_Version;
  WYXDCX_CountPagesInFile_t WYXDCX_CountPagesInFile;
  WYXDCX_SelectPageToRead_t WYXDCX_SelectPageToRead;
  WYXDCX_SetAppendFlag_t WYXDCX_SetAppendFlag;
  WYXDCX_SetLogHandler_t WYXDCX_SetLogHandler;
  WYXDCX_CountPagesInBuffer_t WYXDCX_CountPagesInBuffer;
  WYXDCX_DibFromBuffer_t WYXDCX_DibFromBuffer;
  WYXDCX_BmiWriteToBuffer_t WYXDCX_BmiWriteToBuffer;
} g_dcx;
Sibling g_dcxLib{"WYXDcx.dll"};
// Reading and writing a page in memory are optional, as for GIF; counting pages in memory is
// required, so DcxPageCountOfBuffer calls it without a test.
const EntrySlot kDcxEntries[] = {
    ENTRY(g_dcx, WYXDCX_DibFromFile, true),         ENTRY(g_dcx, WYXDCX_BmiWriteToFile, true),
    ENTRY(g_dcx, WYXDCX_BeginMultipageFile, true),  ENTRY(g_dcx, WYXDCX_DibWritePage, true),
    ENTRY(g_dcx, WYXDCX_EndMultipageFile, true),    ENTRY(g_dcx, WYXDCX_Version, true),
    ENTRY(g_dcx, WYXDCX_CountPagesInFile, true),    ENTRY(g_dcx, WYXDCX_SelectPageToRead, true),
    ENTRY(g_dcx, WYXDCX_SetAppendFlag, true),       ENTRY(g_dcx, WYXDCX_SetLogHandler, true),
    ENTRY(g_dcx, WYXDCX_CountPagesInBuffer, true),  ENTRY(g_dcx, WYXDCX_DibFromBuffer, false),
    ENTRY(g_dcx, WYXDCX_BmiWriteToBuffer, false),
};

// Expands to two arguments, the array and its length. It needs a true array; a pointer would give
// a wrong count.
#define TABLE(t) t, sizeof t / sizeof t[0]

// ---- settings ---------------------------------------------------------------------

int g_jpegQuality = 75;
// Indexed by pixel type, 0 to 5. The same values are what a compression of -1 restores: 4 for type
// 0 and 1 for the others.
int g_tiffCompression[6] = {4, 1, 1, 1, 1, 1};
// -1 means that no count is declared. A count set here serves one write, because TakeTiffPageCount
// resets it.
int g_tiffOutputPageCount = -1;
constexpr int kAppendSwitch = 0;  // never appends in this system
// Keeps LoadWYXDcx from installing the handler twice in one loaded library; ForgetSiblings clears
// it so that a freshly loaded one gets the handler again.
bool g_dcxLogHandlerSet = false;

// ---- handlers -----------------------------------------------------------------------

void TiffLogHandler(const char* text) { LogPrintf("[WYXTiff] %s\n", text ? text : ""); }
// TIFF errors arrive here during the sibling's call, whereas the JPEG sibling is asked for its
// error afterwards. The TIFF readers therefore look for a recorded error before adding a general
// one.
void TiffErrorHandler(const char* text) { RecordError(kErrTiff, text ? text : ""); }
void DcxLogHandler(const char* text) { LogPrintf("[WYXDcx] %s\n", text ? text : ""); }

// The module test is needed because the function pointers are null while nothing is loaded.
void ClearTiffHandlers() {
  if (!g_tiffLib.module) return;
  g_tiff.WYXTIFF_SetErrorHandler(nullptr);
  g_tiff.WYXTIFF_SetLogHandler(nullptr);
}

// Removes the TIFF handlers when the operation's scope ends.
struct TiffScope {
  // Undoes the handler setup of LoadWYXTiff, on early returns as well. Operations declare the
  // scope after a successful load, so objects declared later, such as a converted copy, are
  // destroyed while the handlers are still set.
  ~TiffScope() { ClearTiffHandlers(); }
};

// ---- bitmaps ----------------------------------------------------------------------

// Takes a block a sibling returned: counted as a bitmap in use.
HDIB Receive(HGLOBAL h) { return h ? DibCountBlock(h) : nullptr; }


// A bitmap in a form the JPEG and TIFF siblings take: CMY, CMYK, 16- and
// 48-bit bitmaps become 24-bit RGB copies (owned by the object), every other
// one is used as it is.
bool NeedsRgbCopy(const BITMAPINFOHEADER* bmi) {
  int depth = bmi->biBitCount;
  // Data that is not plain pixels cannot be converted, so it answers false and the writers decide
  // for themselves whether to refuse it. Among plain bitmaps, 32-bit ones pass as they are unless
  // marked CMY.
  if (!DibHasPixelData(bmi)) return false;
  return DibIsCmyMarked(bmi) || !(depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32);
}

// Either borrows the source header or points into a converted copy it owns. A failed conversion
// leaves get() null, which callers must test. The source has to stay locked as long as the object
// is in use.
class SiblingForm {
 public:
  explicit SiblingForm(const BITMAPINFOHEADER* bmi) : bmi_(bmi) {
    if (!NeedsRgbCopy(bmi)) return;
    copy_.reset(DibConvertToNew(bmi, TWPT_RGB, 24, nullptr));
    view_.emplace(copy_.get());
    bmi_ = view_->get();
  }
  // Copying is barred because bmi_ may point into the block that this object's own view keeps
  // locked.
  SiblingForm(const SiblingForm&) = delete;
  SiblingForm& operator=(const SiblingForm&) = delete;
  const BITMAPINFOHEADER* get() const { return bmi_; }

 private:
  const BITMAPINFOHEADER* bmi_;
  DibOwner copy_;
  std::optional<DibView> view_;  // goes before the copy it locks
};

// The sibling's error with a detail: "%s, in %s".
void RecordJpegError(const char* detail) {
  // Read right after the failing call, before another JPEG call can replace the text and code. A
  // code of 0 is recorded as kErrJpeg.
  const char* text = g_jpeg.WYXJPEG_LastErrorText ? g_jpeg.WYXJPEG_LastErrorText() : "";
  int code = g_jpeg.WYXJPEG_LastErrorCode ? g_jpeg.WYXJPEG_LastErrorCode() : 0;
  RecordErrorF(code ? code : kErrJpeg, "%s, in %s", text ? text : "", detail);
}

void SetTiffCompressionFor(const BITMAPINFOHEADER* bmi) {
  int type = DibPixelType(bmi);
  // Anything outside 0 to 5 is treated as type 2, which keeps the table index in range.
  if (type < 0 || type > 5) type = 2;
  g_tiff.WYXTIFF_SetCompression(type, g_tiffCompression[type]);
}

// Reads and resets in one step, so a count declared for one file does not label the next.
int TakeTiffPageCount() {
  int n = g_tiffOutputPageCount;
  g_tiffOutputPageCount = -1;
  return n;
}

// Folder of a file: made when missing; false (error 67 recorded) on failure.
bool FolderReady(const char* path) { return CreateFolderOfFile(path); }

}  // namespace

// ---- loading ---------------------------------------------------------------------

HMODULE LoadSiblingDll(const char* fileName) {
  // The library's own folder is tried first, then the bare name through the system's search. With
  // an empty folder both attempts use the bare name.
  std::string path = LibraryModuleFolder();
  if (!path.empty()) path += "/";
  path += fileName;
  LogPrintf("LoadLibraryEx(%s)...\n", path.c_str());
  HMODULE module = Loader().load(path.c_str());
  if (!module) {
    LogPrintf("no luck (GLE %d) - trying LoadLibrary(%s)...\n", (int)GetLastError(), fileName);
    module = Loader().load(fileName);
  }
  if (!module) {
    // Saved at once, since it is used twice and the calls that follow may change the thread's last
    // error.
    DWORD gle = GetLastError();
    LogPrintf("**failure, GLE %d:%s\n", (int)gle, GetSystemErrorText(gle));
    return nullptr;
  }
  char loaded[MAX_PATH] = "";
  // A seam's handle need not be a real module, so the system is not asked about it; the log then
  // shows the path that was tried first.
  if (!g_seam) GetModuleFileNameA(module, loaded, sizeof loaded);
  LogPrintf("Loaded DLL:      %s\n", loaded[0] ? loaded : path.c_str());
  return module;
}

FARPROC GetSiblingProc(HMODULE module, const char* name) { return Loader().getProc(module, name); }

void FreeSiblingDll(HMODULE module) {
  if (module) Loader().unload(module);
}

// The TIFF and PDF loaders also depend on this one. A failure is only logged here; callers record
// the error with their own detail.
bool LoadWYXJpeg() {
  std::lock_guard<std::recursive_mutex> hold(g_loadLock);
  if (g_jpegLib.module) return true;
  g_jpegLib.module = LoadSiblingDll(g_jpegLib.file);
  if (!g_jpegLib.module) return false;
  if (!FetchEntries(g_jpegLib.module, TABLE(kJpegEntries))) {
    LogPrintf("Entry point missing!\n");
    Unload(g_jpegLib, TABLE(kJpegEntries));
    return false;
  }
  int v = g_jpeg.WYXJPEG_Version();
  LogPrintf("OK. Loaded %s %d.%02d\n", g_jpegLib.file, v / 100, v % 100);
  // Passes on a quality chosen before the library was loaded, when TWAIN_SetJpegQuality could only
  // store it.
  g_jpeg.WYXJPEG_SetQuality(g_jpegQuality);
  return true;
}

// With recordErrors false, as SiblingAvailable uses it, failures are logged but not recorded. The
// JPEG sibling is checked at every call, even when TIFF is already loaded.
bool LoadWYXTiff(bool recordErrors) {
  std::lock_guard<std::recursive_mutex> hold(g_loadLock);
  if (!LoadWYXJpeg()) {
    if (recordErrors)
      RecordError(kErrJpegMissing, "WYXTiff.dll requires WYXJpeg.dll");
    else
      LogPrintf("**WYXTiff.dll requires WYXJpeg.dll\n");
    return false;
  }
  if (!g_tiffLib.module) {
    g_tiffLib.module = LoadSiblingDll(g_tiffLib.file);
    if (!g_tiffLib.module) {
      if (recordErrors) RecordError(kErrTiffMissing, g_tiffLib.file);
      return false;
    }
    bool complete = FetchEntries(g_tiffLib.module, TABLE(kTiffEntries));
    // The pointer may be null here, because the version is logged before completeness is judged.
    // Versions count in hundredths: 164 is 1.64.
    int v = g_tiff.WYXTIFF_Version ? g_tiff.WYXTIFF_Version() : 0;
    LogPrintf("WYXTIFF Version = %d.%02d ", v / 100, v % 100);
    const char* failure = nullptr;
    if (!complete) {
      failure = "missing";
      if (recordErrors)
        RecordError(kErrWrongVersion, "WYXTiff.dll");
      else
        LogPrintf("**WYXTiff.dll missing an entry point\n");
    } else if (v < 164) {
      failure = "old";
      if (recordErrors)
        RecordError(kErrWrongVersion, "WYXTiff.dll needs to be updated to 1.64 or newer.");
      else
        LogPrintf("**WYXTiff.dll needs to be updated to 1.64 or newer.\n");
    }
    // A refused library is unloaded at once, so the next call finds no module and tries from the
    // start.
    if (failure) {
      Unload(g_tiffLib, TABLE(kTiffEntries));
      return false;
    }
    LogPrintf("OK. Loaded WYXTiff.dll %d.%02d\n", v / 100, v % 100);
  }
  // Set at each call, because TiffScope removes the handlers after every operation and the title
  // or quality may have changed since. Each successful load must therefore be followed by a
  // TiffScope or by ClearTiffHandlers.
  g_tiff.WYXTIFF_SetLogHandler(TiffLogHandler);
  g_tiff.WYXTIFF_SetErrorHandler(TiffErrorHandler);
  g_tiff.WYXTIFF_SetSoftwareName(GetAppTitle());
  g_tiff.WYXTIFF_SetJpegQuality(g_jpegQuality);
  g_tiff.WYXTIFF_SetAppendFlag(kAppendSwitch);
  return true;
}

bool LoadWYXPng() {
  std::lock_guard<std::recursive_mutex> hold(g_loadLock);
  if (g_pngLib.module) return true;
  g_pngLib.module = LoadSiblingDll(g_pngLib.file);
  if (!g_pngLib.module) return false;
  if (!FetchEntries(g_pngLib.module, TABLE(kPngEntries))) {
    LogPrintf("WYXPng.dll entry point missing.\n");
    Unload(g_pngLib, TABLE(kPngEntries));
    return false;
  }
  int v = g_png.WYXPNG_Version();
  // A complete table is not enough: a version below 108, that is 1.08, is refused as well. This
  // case records an error, while a missing entry above is only logged.
  if (v < 108) {
    RecordError(kErrWrongVersion, "WYXPng.dll needs to be updated to 1.08 or newer.");
    Unload(g_pngLib, TABLE(kPngEntries));
    return false;
  }
  LogPrintf("OK. Loaded WYXPng.dll %d.%02d\n", v / 100, v % 100);
  return true;
}

bool LoadWYXGif() {
  std::lock_guard<std::recursive_mutex> hold(g_loadLock);
  if (g_gifLib.module) return true;
  g_gifLib.module = LoadSiblingDll(g_gifLib.file);
  if (!g_gifLib.module) return false;
  if (!FetchEntries(g_gifLib.module, TABLE(kGifEntries))) {
    LogPrintf("WYXGif.dll entry point missing.\n");
    Unload(g_gifLib, TABLE(kGifEntries));
    return false;
  }
  // The GIF version is logged but sets no lower limit; the entry points alone decide.
  int v = g_gif.WYXGIF_Version();
  LogPrintf("OK. Loaded WYXGif.dll %d.%02d\n", v / 100, v % 100);
  return true;
}

bool LoadWYXDcx() {
  std::lock_guard<std::recursive_mutex> hold(g_loadLock);
  if (!g_dcxLib.module) {
    g_dcxLib.module = LoadSiblingDll(g_dcxLib.file);
    if (!g_dcxLib.module) return false;
    if (!FetchEntries(g_dcxLib.module, TABLE(kDcxEntries))) {
      LogPrintf("WYXDcx.dll entry point missing.\n");
      Unload(g_dcxLib, TABLE(kDcxEntries));
      return false;
    }
    int v = g_dcx.WYXDCX_Version();
    LogPrintf("OK. Loaded WYXDcx.dll %d.%02d\n", v / 100, v % 100);
    if (!g_dcxLogHandlerSet) {
      g_dcx.WYXDCX_SetLogHandler(DcxLogHandler);
      g_dcxLogHandlerSet = true;
    }
  }
  g_dcx.WYXDCX_SetAppendFlag(kAppendSwitch);
  return true;
}


// Answers by really loading, and what loads stays loaded. The TIFF handlers are taken off by hand,
// as no TiffScope runs here. The thread's error is cleared whatever the answer, including one from
// before the call. An unknown format answers false.
bool SiblingAvailable(int format) {
  bool ok = false;
  switch (format) {
    case kFormatJpeg: ok = LoadWYXJpeg(); break;
    case kFormatTiff: ok = LoadWYXTiff(false); ClearTiffHandlers(); break;
    case kFormatPng: ok = LoadWYXPng(); break;
    case kFormatGif: ok = LoadWYXGif(); break;
    case kFormatDcx: ok = LoadWYXDcx(); break;
    case kFormatPdf: ok = PdfAvailable(); break;
    default: break;
  }
  ClearThreadError();
  return ok;
}

// Reports what is loaded at the moment and loads nothing itself; a version function is passed only
// for a loaded module, since its pointer is null otherwise.
void LogLoadedSiblings() {
  LogModuleVersion("WYXDcx.dll", g_dcxLib.module, g_dcxLib.module ? g_dcx.WYXDCX_Version : nullptr);
  LogModuleVersion("WYXGif.dll", g_gifLib.module, g_gifLib.module ? g_gif.WYXGIF_Version : nullptr);
  LogModuleVersion("WYXJpeg.dll", g_jpegLib.module, g_jpegLib.module ? g_jpeg.WYXJPEG_Version : nullptr);
  LogPdfSiblingLine();
  LogModuleVersion("WYXPng.dll", g_pngLib.module, g_pngLib.module ? g_png.WYXPNG_Version : nullptr);
  LogModuleVersion("WYXTiff.dll", g_tiffLib.module, g_tiffLib.module ? g_tiff.WYXTIFF_Version : nullptr);
}

namespace {
// The log header asks for the siblings' lines through the library's links.
const bool kLinked = [] {
  // Set during static initialization, so the link does not depend on a sibling having been used.
  Links().logLoadedLibraries = LogLoadedSiblings;
  return true;
}();
}  // namespace

void SetSiblingLoaderSeam(const SiblingLoaderSeam* seam) {
  // Unloading comes before the switch, so each module is released by the loader that opened it. A
  // null seam brings back the system loader. Only the pointer is kept, so the seam must live as
  // long as it is set.
  ForgetSiblings();
  g_seam = seam;
}

void ForgetSiblings() {
  // The PDF sibling first, outside the loading lock: its lock comes first.
  ForgetPdfSibling();
  std::lock_guard<std::recursive_mutex> hold(g_loadLock);
  Unload(g_jpegLib, TABLE(kJpegEntries));
  Unload(g_tiffLib, TABLE(kTiffEntries));
  Unload(g_pngLib, TABLE(kPngEntries));
  Unload(g_gifLib, TABLE(kGifEntries));
  Unload(g_dcxLib, TABLE(kDcxEntries));
  g_dcxLogHandlerSet = false;
}

// ---- settings ------------------------------------------------------------------------

void TWAIN_SetJpegQuality(int quality) {
  LogTwainEntry("SetJpegQuality(%d)\n", quality);
  if (quality < 1 || quality > 100) {
    RecordErrorF(kErrJpegQuality, "%d", quality);
    if (!ErrorMessagesSuppressed()) ReportLastError("Call to (TWAIN_)SetJpegQuality");
  }
  g_jpegQuality = quality;
  // While the library is not loaded the value is only stored. The JPEG writers pass it on before
  // each write, and the TIFF and PDF loaders at their next call.
  if (g_jpegLib.module) g_jpeg.WYXJPEG_SetQuality(quality);
}

int TWAIN_JpegQuality() { return g_jpegQuality; }

int TWAIN_SetTiffCompression(int pixelType, int compression) {
  LogTwainEntry("SetTiffCompression(%d, %d)\n", pixelType, compression);
  // Type -1 addresses all types, and each takes the value only where it fits: 7 is skipped for
  // type 0, and 2 to 4 for types 1 to 5. So (-1, 4) changes type 0 alone, (-1, 7) changes types 1
  // to 5, (-1, 5) changes all six, and (-1, -1) restores the defaults. The answer is 1 even when
  // some types were skipped.
  if (pixelType == -1) {
    if (compression != 7) g_tiffCompression[0] = compression == -1 ? 4 : compression;
    if (compression < 2 || compression > 4)
      for (int t = 1; t <= 5; t++) g_tiffCompression[t] = compression == -1 ? 1 : compression;
    return 1;
  }
  if (pixelType < 0 || pixelType > 5) {
    RecordErrorF(kErrTiff, "SetTiffCompression, pixel type: %d", pixelType);
    return 0;
  }
  if (compression == -1) compression = pixelType == 0 ? 4 : 1;
  // The limits are the same as for -1, but for a single type a misfit is an error: (0, 7) and (3,
  // 4) are refused and the table stays as it was.
  bool refused = pixelType == 0 ? compression == 7 : compression >= 2 && compression <= 4;
  if (refused) {
    RecordErrorF(kErrTiff, "TIFF compression %d with pixel type %d.", compression, pixelType);
    return 0;
  }
  g_tiffCompression[pixelType] = compression;
  return 1;
}

int TWAIN_TiffCompression(int pixelType) {
  if (pixelType < 0 || pixelType > 5) return -1;
  return g_tiffCompression[pixelType];
}

void SetTiffOutputPageCount(int count) { g_tiffOutputPageCount = count; }

// ---- JPEG --------------------------------------------------------------------------------

HDIB LoadJpeg(const char* path) {
  if (!LoadWYXJpeg()) {
    RecordError(kErrJpegMissing, path);
    return nullptr;
  }
  HDIB h = Receive(g_jpeg.WYXJPEG_DibFromFile(path));
  if (!h) RecordJpegError(path);
  LogPrintf("LoadJpeg => 0x%p\n", h);
  return h;
}

HDIB LoadJpegFromBuffer(const void* data, size_t length) {
  if (!LoadWYXJpeg()) {
    RecordError(kErrJpegMissing, "JPEG in memory");
    return nullptr;
  }
  // A JPEG sibling without a memory reader cannot read file images in memory.
  if (!g_jpeg.WYXJPEG_DibFromBuffer) {
    RecordError(kErrJpegMissing, "JPEG in memory");
    return nullptr;
  }
  HDIB h = Receive(g_jpeg.WYXJPEG_DibFromBuffer(data, length));
  if (!h) RecordJpegError("<in memory>");
  return h;
}

int BmiWriteToJpeg(const BITMAPINFOHEADER* bmi, const char* path) {
  if (!LoadWYXJpeg()) {
    RecordError(kErrJpegMissing, path);
    return -3;
  }
  if (!FolderReady(path)) return -2;
  // A bitmap without plain pixels passes only if the second byte of biCompression is 6: 0x0600
  // shifted right by 8 gives 6.
  if (!DibHasPixelData(bmi) && ((bmi->biCompression >> 8) & 0xFF) != kTransferJpeg) {
    RecordError(kErrWrongType, "Writing to JPEG, image is compressed but not JPEG: not supported.");
    return -3;
  }
  SiblingForm form(bmi);
  if (!form.get()) {
    RecordError(kErrMemory, path);
    return -5;
  }
  // Set again before each write, so the stored quality is in force whatever the sibling was last
  // given.
  g_jpeg.WYXJPEG_SetQuality(g_jpegQuality);
  int result = g_jpeg.WYXJPEG_BmiWriteToFile(form.get(), path);
  if (result != 0) {
    LogPrintf("GLE(%d)\n", (int)GetLastError());
    LogPrintf("WYXJPEG_BmiWriteToFile => %ld\n", (long)result);
    struct stat st;
    LogPrintf("GetFileAttributes=> %08x\n", stat(path, &st) == 0 ? (unsigned)st.st_mode : 0xFFFFFFFFu);
    LogPrintf("Auto re-try...\n");
    // A failed write is tried once more after 2000 ms, during which the calling thread is blocked.
    // Only a second failure is recorded, and the result returned is that of the second attempt.
    Sleep(2000);
    result = g_jpeg.WYXJPEG_BmiWriteToFile(form.get(), path);
    if (result != 0) {
      LogPrintf("...and that failed.\n");
      RecordError(g_jpeg.WYXJPEG_LastErrorCode() ? g_jpeg.WYXJPEG_LastErrorCode() : kErrWrite, path);
    }
  }
  return result;
}

int WriteToJpeg(HDIB hdib, const char* path) {
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteToJpeg)");
    return -3;
  }
  return BmiWriteToJpeg(dib.get(), path);
}

int WriteDibToJpegBuffer(HDIB hdib, void* buffer, size_t size, std::vector<BYTE>* whole) {
  // Emptied before the checks, so after a failure it holds nothing from an earlier call.
  if (whole) whole->clear();
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteDibToJpegBuffer)");
    return -3;
  }
  if (!LoadWYXJpeg()) {
    RecordError(kErrJpegMissing, "JPEG in memory");
    return -3;
  }
  if (!DibHasPixelData(dib.get()) && ((dib.get()->biCompression >> 8) & 0xFF) != kTransferJpeg) {
    RecordError(kErrWrongType, "Writing to JPEG, image is compressed but not JPEG: not supported.");
    return -3;
  }
  SiblingForm form(dib.get());
  if (!form.get()) {
    RecordError(kErrMemory, "JPEG compress-to-memory");
    return 0;
  }
  g_jpeg.WYXJPEG_SetQuality(g_jpegQuality);
  HGLOBAL block = nullptr;
  // The sibling encodes into a block of its own and answers the size. That is tested before it is
  // narrowed to int, so a size above 0x7FFFFFFF becomes an error and not a wrong number.
  intptr_t n = g_jpeg.WYXJPEG_BmiWriteToMemory(form.get(), &block);
  int result = 0;
  if (n < 0) {
    RecordError(g_jpeg.WYXJPEG_LastErrorCode() ? g_jpeg.WYXJPEG_LastErrorCode() : kErrJpeg, "JPEG compress-to-memory");
  } else if (n > 0x7FFFFFFF) {
    RecordError(kErrMemory, "JPEG compress-to-memory");
  } else {
    result = (int)n;
    // The answer is the encoded size even when the buffer is too small. With a 1000-byte buffer
    // and 2500 encoded bytes the answer is 2500, the buffer is untouched, and whole, when given,
    // receives all 2500.
    if (buffer && size >= (size_t)n) {
      const void* bytes = block ? GlobalLock(block) : nullptr;
      if (!bytes) {
        RecordError(kErrFailure, "WriteDibToJpegBuffer GL");
        result = 0;
      } else {
        memcpy(buffer, bytes, (size_t)n);
        GlobalUnlock(block);
      }
    } else if (whole && block) {
      // Too large for the buffer: kept whole so that it is not encoded again.
      const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(block));
      // If the lock or the allocation fails, whole stays empty but the size still stands. The
      // caller recognizes this by a size above its buffer together with an empty whole.
      if (bytes) {
        try {
          whole->assign(bytes, bytes + n);
        } catch (const std::bad_alloc&) {
          whole->clear();  // the caller writes again
        }
        GlobalUnlock(block);
      }
    }
  }
  // Reached from each outcome of the encode, so the sibling's block is freed whether it was
  // copied, too large or in error.
  if (block) GlobalFree(block);
  return result;
}

// ---- TIFF -----------------------------------------------------------------------------------

HDIB TiffLoadPage(const char* path, int page) {
  if (!LoadWYXTiff(true)) return nullptr;
  TiffScope scope;
  HDIB h = Receive(g_tiff.WYXTIFF_DibFromFile(path, page));
  // The general message is added only when the thread has no error, so TiffErrorHandler's text
  // from this call is kept.
  if (!h && !TWAIN_LastErrorCode()) RecordError(kErrTiff, "Exception reading from TIFF");
  return h;
}

HDIB TiffLoadPageFromBuffer(const void* data, size_t length, int page) {
  if (!LoadWYXTiff(true)) return nullptr;
  TiffScope scope;
  HDIB h = Receive(g_tiff.WYXTIFF_DibFromBuffer(data, length, page));
  if (!h && !TWAIN_LastErrorCode()) RecordError(kErrTiff, "<in memory>");
  return h;
}

int TiffPageCountOfFile(const char* path) {
  if (!LoadWYXTiff(true)) return -1;
  TiffScope scope;
  // The count is taken before scope is destroyed, so errors met while counting still reach the
  // handler.
  return g_tiff.WYXTIFF_CountPagesInFile(path);
}

int TiffPageCountOfBuffer(const void* data, size_t length) {
  if (!LoadWYXTiff(true)) return -1;
  TiffScope scope;
  return g_tiff.WYXTIFF_CountPagesInMemory(data, length);
}

int WriteToTiff(HDIB hdib, const char* path) {
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteToTiff)");
    return -3;
  }
  if (!LoadWYXTiff(true)) {
    RecordError(kErrTiffMissing, path);
    return -3;
  }
  TiffScope scope;
  if (!FolderReady(path)) return -2;
  ClearThreadError();
  if (!DibHasPixelData(dib.get())) {
    RecordError(kErrWrongType, "WriteToTiff");
    return -3;
  }
  SiblingForm form(dib.get());
  if (!form.get()) {
    RecordError(kErrMemory, path);
    return -5;
  }
  // The declared count is used up here even if the write then fails; the returns above leave it in
  // place for the next file.
  g_tiff.WYXTIFF_SetPageCount(TakeTiffPageCount());
  // Chosen from form and not from the source, because a converted page is written as RGB: a 48-bit
  // bitmap takes the compression set for its 24-bit copy.
  SetTiffCompressionFor(form.get());
  int result = g_tiff.WYXTIFF_BmiWriteToFile(form.get(), path);
  if (result != 0) RecordError(kErrTiff, path);
  return result;
}

int WriteDibToTiffBuffer(HDIB hdib, void* buffer, size_t size) {
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteDibToTiffBuffer)");
    return -3;
  }
  if (!LoadWYXTiff(true)) {
    RecordError(kErrTiffMissing, "(WriteDibToTiffBuffer)");
    return -3;
  }
  TiffScope scope;
  ClearThreadError();
  if (!DibHasPixelData(dib.get())) {
    RecordError(kErrWrongType, "WriteDibToTiffBuffer");
    return -3;
  }
  SiblingForm form(dib.get());
  if (!form.get()) {
    RecordError(kErrMemory, "(to memory)");
    return 0;
  }
  g_tiff.WYXTIFF_SetPageCount(TakeTiffPageCount());
  SetTiffCompressionFor(form.get());
  intptr_t n = g_tiff.WYXTIFF_BmiWriteToMemory(form.get(), buffer, size);
  // A size that does not fit an int gives 0 with an error, while a bad bitmap above gave -3.
  // Callers must take both 0 and negative answers as failure.
  if (n < 0 || n > 0x7FFFFFFF) {
    RecordError(kErrTiff, "(to memory)");
    return 0;
  }
  return (int)n;
}

int WriteDibArrayToTiffBuffer(const HDIB* pages, int count, void* buffer, size_t size) {
  if (!LoadWYXTiff(true)) {
    RecordError(kErrTiffMissing, "(WriteDibToTiffBuffer)");
    return 0;
  }
  TiffScope scope;
  if (!g_tiff.WYXTIFF_WriteArrayToMemory) {
    RecordError(kErrTiff, "(to memory)");
    return 0;
  }
  ClearThreadError();
  // Pages the sibling cannot take as they are go in as converted copies.
  std::vector<DibOwner> owned(static_cast<size_t>(count));
  // The list owns nothing: its handles are the caller's pages or copies held in owned, which lives
  // until the function returns and so outlasts the write.
  std::unique_ptr<HGLOBAL[]> list(new HGLOBAL[count]());
  int result = 0;
  bool ok = true;
  for (int i = 0; i < count && ok; i++) {
    // The view lasts for one pass of the loop, so its lock on the page is gone before the sibling
    // receives the handles. All pages are checked before the write, so one bad page means that
    // nothing is written.
    DibView dib(pages[i]);
    if (!dib || !DibHasPixelData(dib.get())) {
      RecordError(dib ? kErrWrongType : kErrBadDib, "WriteDibArrayToTiffBuffer");
      ok = false;
      break;
    }
    list[i] = pages[i];
    if (NeedsRgbCopy(dib.get())) {
      owned[i].reset(DibConvertToNew(dib.get(), TWPT_RGB, 24, nullptr));
      if (!owned[i]) {
        RecordError(kErrMemory, "(to memory)");
        ok = false;
        break;
      }
      list[i] = owned[i].get();
    }
  }
  if (ok) {
    // The pages may differ in pixel type, so the settings for all six types are passed on, not
    // just the one a single bitmap needs.
    for (int t = 0; t <= 5; t++) g_tiff.WYXTIFF_SetCompression(t, g_tiffCompression[t]);
    int label = TakeTiffPageCount();
    // An undeclared count becomes the number of pages given, unlike in the single-page writers.
    // Three pages with no declaration are labelled 3; after a declared 10 the label is 10.
    g_tiff.WYXTIFF_SetPageCount(label < 0 ? count : label);
    intptr_t n = g_tiff.WYXTIFF_WriteArrayToMemory(list.get(), count, buffer, size);
    if (n < 0 || n > 0x7FFFFFFF)
      RecordError(kErrTiff, "(to memory)");
    else
      result = (int)n;
  }
  return result;
}

int TiffBeginMultipageFile(const char* path) {
  if (!LoadWYXTiff(true)) {
    RecordError(kErrTiffMissing, path);
    return -3;
  }
  // The handlers come off between the steps of a multipage file too; each step's LoadWYXTiff puts
  // them back.
  TiffScope scope;
  g_tiff.WYXTIFF_SetPageCount(TakeTiffPageCount());
  return g_tiff.WYXTIFF_BeginMultipageFile(path);
}

int TiffWritePage(HDIB hdib, int compression) {
  if (!LoadWYXTiff(true)) return -5;
  TiffScope scope;
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(TiffWritePage)");
    return -3;
  }
  if (!DibHasPixelData(dib.get())) {
    RecordError(kErrWrongType, "(TiffWritePage)");
    return -5;
  }
  bool convert = NeedsRgbCopy(dib.get());
  int type = convert ? 2 : DibPixelType(dib.get());
  // The compression is the caller's argument, not the value in g_tiffCompression. A converted page
  // is RGB and so goes in as type 2; an unknown type does so as well.
  g_tiff.WYXTIFF_SetCompression(type < 0 || type > 5 ? 2 : type, compression);
  if (!convert) return g_tiff.WYXTIFF_DibWritePage(hdib);
  // A converted copy: the sibling takes a handle, so hand it one.
  DibOwner copy(DibConvertToNew(dib.get(), TWPT_RGB, 24, nullptr));
  if (!copy) {
    RecordError(kErrMemory, "(TiffWritePage)");
    return -5;
  }
  // The copy is freed when this returns, after the sibling's call has ended; the caller keeps its
  // own page in either case.
  return g_tiff.WYXTIFF_DibWritePage(copy.get());
}

int TiffEndMultipageFile() {
  if (!LoadWYXTiff(true)) return -3;
  TiffScope scope;
  return g_tiff.WYXTIFF_EndMultipageFile();
}

// ---- temporary files --------------------------------------------------------------------------

bool MakeTempImage(const char* prefix, const char* extension, char* path, size_t size) {
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(sizeof folder, folder);
  // GetTempPathA answers the length it needs when the buffer is too small, so a value of at least
  // the buffer's size is a failure too.
  if (n == 0 || n >= sizeof folder) return false;
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "WYXT-XXXXXX";
  std::string dirBuffer = dir;
  // mkdtemp replaces the X characters in place and creates the folder in the same step, so the
  // name cannot already be taken by another process.
  if (!mkdtemp(dirBuffer.data())) {  // made 0700
    LogPrintf("**mkdtemp(%s) failed, errno %d\n", dir.c_str(), errno);
    return false;
  }
  std::string ext = extension ? extension : ".tmp";
  std::string file = dirBuffer + "/" + (prefix ? prefix : "WYXT") + "-XXXXXX" + ext;
  // The suffix length tells mkstemps where the X characters end: for a name ending in
  // "-XXXXXX.png" it is 4. The file is created and opened together.
  int fd = mkstemps(file.data(), (int)ext.size());
  // A path too long for the caller's buffer is undone completely: first the file, then the folder,
  // since rmdir removes only an empty one.
  if (fd < 0 || file.size() + 1 > size) {
    if (fd >= 0) {
      close(fd);
      unlink(file.c_str());
    }
    rmdir(dirBuffer.c_str());
    return false;
  }
  // Closed but left in place: the caller opens it again by name and later removes it with
  // RemoveTempImage.
  close(fd);
  memcpy(path, file.c_str(), file.size() + 1);
  return true;
}

// Undoes MakeTempImage by removing the file and then the folder made for it. Pass only paths from
// there, because any other parent folder left empty would be removed too. A null or empty path
// does nothing.
void RemoveTempImage(const char* path) {
  if (!path || !*path) return;
  unlink(path);
  std::string dir = path;
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos) {
    dir.resize(slash);
    rmdir(dir.c_str());
  }
}

namespace {

// Loads a file image in memory by way of a private temporary file.
template <class LoadByName>
HDIB LoadThroughTempFile(const void* data, size_t length, const char* extension, LoadByName load) {
  char path[MAX_PATH];
  if (!MakeTempImage("WYXT", extension, path, sizeof path)) {
    RecordError(kErrFailure, "DibFromBuffer");
    return nullptr;
  }
  HDIB h = nullptr;
  FILE* f = fopen(path, "wbe");
  bool written = f && fwrite(data, 1, length, f) == length;
  // Buffered data may reach the disk only at the close, so a failing fclose counts as not written,
  // as a short fwrite does. The loader is then not given a file that was cut off.
  if (f && fclose(f) != 0) written = false;
  if (written)
    h = load(path);
  else
    RecordError(kErrFailure, "DibFromBuffer");
  // Removed only after load has returned, since the loader opens the file by name, and removed
  // after a failed write as well.
  RemoveTempImage(path);
  return h;
}

// Narrows a sibling's size to int. For example 3000000000 is above 2147483647, so the answer is 0
// with an error, not a negative number.
int BufferWriteResult(intptr_t n, int code, const char* detail) {
  if (n < 0 || n > 0x7FFFFFFF) {
    RecordError(code, detail);
    return 0;
  }
  return (int)n;
}

}  // namespace

// ---- PNG ---------------------------------------------------------------------------------------

HDIB PngLoad(const char* path) {
  if (!LoadWYXPng()) {
    RecordError(kErrDllMissing, "WYXPng.dll");
    return nullptr;
  }
  HDIB h = Receive(g_png.WYXPNG_DibFromFile(path));
  if (!h) RecordError(kErrRead, path);
  return h;
}

HDIB PngLoadFromBuffer(const void* data, size_t length) {
  if (!LoadWYXPng()) {
    RecordError(kErrDllMissing, "WYXPng.dll");
    return nullptr;
  }
  // PngLoad serves as the loader by name; it finds the library already loaded and records its own
  // error if the read fails.
  if (!g_png.WYXPNG_DibFromBuffer) return LoadThroughTempFile(data, length, ".png", PngLoad);
  HDIB h = Receive(g_png.WYXPNG_DibFromBuffer(data, length));
  if (!h) RecordError(kErrRead, "<in memory>");
  return h;
}

int WriteToPng(HDIB hdib, const char* path) {
  if (!LoadWYXPng()) {
    RecordError(kErrDllMissing, "WYXPng.dll");
    return -3;
  }
  if (!FolderReady(path)) return -2;
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "Writing to PNG");
    return -3;
  }
  return g_png.WYXPNG_BmiWriteToFile(dib.get(), path);
}

int WriteDibToPngBuffer(HDIB hdib, void* buffer, size_t size) {
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "Writing to PNG");
    return -3;
  }
  if (!LoadWYXPng()) {
    RecordError(kErrDllMissing, "WYXPng.dll");
    return -3;
  }
  ClearThreadError();
  return BufferWriteResult(g_png.WYXPNG_BmiWriteToBuffer(dib.get(), buffer, size), kErrFailure, "Writing to PNG");
}

// ---- GIF ---------------------------------------------------------------------------------------

namespace {
// A bitmap as it is when its depth is at most maxDepth, else a copy converted
// to the given pixel type and depth (owned, freed with a log line).
class ConvertedForm {
 public:
  // Stores the rule and touches no bitmap; the conversion waits for Make, which can answer a
  // failure code.
  ConvertedForm(int maxDepth, int pixelType, int depth, int conversionError, const char* freeingText)
      : maxDepth_(maxDepth), pixelType_(pixelType), depth_(depth), error_(conversionError), freeing_(freeingText) {}
  ~ConvertedForm() {
    if (!copy_) return;
    // The view goes before the copy, so the block is unlocked by the time it is freed.
    view_.reset();
    LogPrintf(freeing_, (unsigned)(uintptr_t)copy_.get());
    copy_.reset();
  }
  ConvertedForm(const ConvertedForm&) = delete;
  ConvertedForm& operator=(const ConvertedForm&) = delete;
  // 0, or -5 with the conversion error or 35 (memory) recorded.
  int Make(const BITMAPINFOHEADER* src, const char* detail) {
    // The source is used without a copy and must stay locked while get() is in use. For GIF,
    // depths of 1, 4 and 8 pass here, while 24 is converted to 8.
    if (src->biBitCount <= maxDepth_) {
      bmi_ = src;
      return 0;
    }
    copy_.reset(DibConvertToNew(src, pixelType_, depth_, nullptr));
    bmi_ = view_.emplace(copy_.get()).get();
    // A null header means either that the conversion gave no copy or that the copy could not be
    // locked. copy_ tells them apart and selects error_ or kErrMemory.
    if (!bmi_) {
      RecordError(copy_ ? kErrMemory : error_, detail);
      return -5;
    }
    return 0;
  }
  const BITMAPINFOHEADER* get() const { return bmi_; }

 private:
  int maxDepth_, pixelType_, depth_, error_;
  const char* freeing_;
  DibOwner copy_;
  std::optional<DibView> view_;  // goes before the copy it locks
  const BITMAPINFOHEADER* bmi_ = nullptr;
};

// GIF takes 8-bit palettes; DCX takes black and white only.
struct GifForm : ConvertedForm {
  GifForm() : ConvertedForm(8, TWPT_PALETTE, 8, kErrGifConvert, "WriteToGif: freeing %08x\n") {}
};
struct DcxForm : ConvertedForm {
  DcxForm() : ConvertedForm(1, TWPT_BW, 1, kErrDcxConvert, "WriteToDcx: freeing %08x\n") {}
};
}  // namespace

HDIB GifLoad(const char* path) {
  if (!LoadWYXGif()) {
    RecordError(kErrDllMissing, "WYXGif.dll");
    return nullptr;
  }
  HDIB h = Receive(g_gif.WYXGIF_DibFromFile(path));
  if (!h) RecordError(kErrRead, path);
  return h;
}

HDIB GifLoadFromBuffer(const void* data, size_t length) {
  if (!LoadWYXGif()) {
    RecordError(kErrDllMissing, "WYXGif.dll");
    return nullptr;
  }
  if (!g_gif.WYXGIF_DibFromBuffer) return LoadThroughTempFile(data, length, ".gif", GifLoad);
  HDIB h = Receive(g_gif.WYXGIF_DibFromBuffer(data, length));
  if (!h) RecordError(kErrRead, "<in memory>");
  return h;
}

int WriteToGif(HDIB hdib, const char* path) {
  if (!LoadWYXGif()) {
    RecordError(kErrDllMissing, "WYXGif.dll");
    return -3;
  }
  if (!FolderReady(path)) return -2;
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteToGif)");
    return -3;
  }
  GifForm form;
  // Make has already recorded the error, so its code is passed on as it is.
  if (int r = form.Make(dib.get(), path)) return r;
  return g_gif.WYXGIF_BmiWriteToFile(form.get(), path);
}

int WriteDibToGifBuffer(HDIB hdib, void* buffer, size_t size, bool* supported) {
  *supported = LoadWYXGif() && g_gif.WYXGIF_BmiWriteToBuffer;
  // Lack of support is not treated as a failure: the answer is 0 with no error recorded, and the
  // flag tells the caller to look for another way. Read the flag before the result, as 0 is also
  // the answer for an unusable size.
  if (!*supported) {
    ClearThreadError();
    return 0;
  }
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteToGif)");
    return -3;
  }
  GifForm form;
  if (int r = form.Make(dib.get(), "GIF in memory")) return r;
  return BufferWriteResult(g_gif.WYXGIF_BmiWriteToBuffer(form.get(), buffer, size), kErrFailure, "GIF in memory");
}

// ---- DCX ---------------------------------------------------------------------------------------

HDIB DcxLoadPage(const char* path, int page) {
  if (!LoadWYXDcx()) {
    RecordError(kErrDcxMissing, "WYXDcx.dll");
    return nullptr;
  }
  // The file reader takes no page number; the page is selected beforehand inside the sibling, so
  // these two calls belong together.
  g_dcx.WYXDCX_SelectPageToRead(page);
  HDIB h = Receive(g_dcx.WYXDCX_DibFromFile(path));
  if (!h) RecordError(kErrRead, path);
  return h;
}

HDIB DcxLoadPageFromBuffer(const void* data, size_t length, int page) {
  if (!LoadWYXDcx()) {
    RecordError(kErrDcxMissing, "WYXDcx.dll");
    return nullptr;
  }
  // LoadThroughTempFile hands its loader just a path, so the lambda carries the page number along.
  if (!g_dcx.WYXDCX_DibFromBuffer)
    return LoadThroughTempFile(data, length, ".dcx", [page](const char* p) { return DcxLoadPage(p, page); });
  HDIB h = Receive(g_dcx.WYXDCX_DibFromBuffer(data, length, page));
  if (!h) RecordError(kErrRead, "<in memory>");
  return h;
}

int DcxPageCountOfFile(const char* path) { return LoadWYXDcx() ? g_dcx.WYXDCX_CountPagesInFile(path) : -1; }

int DcxPageCountOfBuffer(const void* data, size_t length) {
  return LoadWYXDcx() ? g_dcx.WYXDCX_CountPagesInBuffer(data, length) : -1;
}

int WriteToDcx(HDIB hdib, const char* path) {
  if (!LoadWYXDcx()) {
    RecordError(kErrDcxMissing, "WYXDcx.dll");
    return -3;
  }
  if (!FolderReady(path)) return -2;
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteToDcx)");
    return -3;
  }
  DcxForm form;
  if (int r = form.Make(dib.get(), path)) return r;
  return g_dcx.WYXDCX_BmiWriteToFile(form.get(), path);
}

int WriteDibToDcxBuffer(HDIB hdib, void* buffer, size_t size, bool* supported) {
  *supported = LoadWYXDcx() && g_dcx.WYXDCX_BmiWriteToBuffer;
  // The same agreement with the caller as in WriteDibToGifBuffer.
  if (!*supported) {
    ClearThreadError();
    return 0;
  }
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(WriteToDcx)");
    return -3;
  }
  DcxForm form;
  if (int r = form.Make(dib.get(), "DCX in memory")) return r;
  return BufferWriteResult(g_dcx.WYXDCX_BmiWriteToBuffer(form.get(), buffer, size), kErrFailure, "DCX in memory");
}

int DcxBeginMultipageFile(const char* path) {
  if (!LoadWYXDcx()) {
    RecordError(kErrDcxMissing, path);
    return -3;
  }
  // No handle is returned: the open file is held inside the sibling, so begin, DcxWritePage and
  // end must come in that order, one file at a time.
  return g_dcx.WYXDCX_BeginMultipageFile(path);
}

int DcxWritePage(HDIB hdib) {
  if (!LoadWYXDcx()) return -5;
  DibView dib(hdib);
  if (!dib) {
    RecordError(kErrBadDib, "(DcxWritePage)");
    return -3;
  }
  // Deeper pages become 1-bit as in a single-page file.
  if (dib.get()->biBitCount == 1) return g_dcx.WYXDCX_DibWritePage(hdib);
  DibOwner copy(DibConvertToNew(dib.get(), TWPT_BW, 1, nullptr));
  if (!copy) {
    RecordError(kErrDcxConvert, "(DcxWritePage)");
    return -5;
  }
  // The sibling takes a handle and not a header, hence a DibOwner here in place of DcxForm. The
  // copy is freed on return.
  return g_dcx.WYXDCX_DibWritePage(copy.get());
}

// -3 means the sibling could not be loaded; otherwise the answer is the sibling's own.
int DcxEndMultipageFile() { return LoadWYXDcx() ? g_dcx.WYXDCX_EndMultipageFile() : -3; }
