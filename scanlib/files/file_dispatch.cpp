// Image file dispatch: every load, count and write of an image file goes
// through here and on to the BMP code, the sibling bindings, the PDF binding,
// the URL download or the multipage writer. See file_dispatch.h.
#include "scanlib/files/file_dispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scanlib/bounded_text.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/errors.h"
#include "scanlib/download.h"
#include "scanlib/files/bmp.h"
#include "scanlib/files/multipage.h"
#include "scanlib/files/pdf_binding.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"

namespace {


// The name buffer gets one byte beyond this for the terminator, so up to 1024 bytes of a path fit.
constexpr size_t kLastNameSize = 1024;
// Both the path buffer in WriteThroughTempFile and the limit GenerateTempImageName passes on; the
// two must stay equal, because the latter gets a bare pointer and cannot check the room behind it.
constexpr size_t kTempNameSize = 260;
// One copy for the whole process, not one per thread: the latest call of SetLastOutputFileName
// wins, and LastOutputFileName hands out a pointer to this very buffer, so its text changes with
// the next write.
char g_lastOutputName[kLastNameSize + 1] = "";
// The format WriteToFilename starts from; it stands when the name has no extension or one that the
// extension table does not know.
constexpr int kDefaultSaveFormat = kFormatBmp;

// Unsigned subtraction keeps the result right when the tick counter wraps: a start of 0xFFFFFFF0
// and a present count of 0x10 give 32 ms.
int Elapsed(DWORD start) { return (int)(GetTickCount() - start); }

// A string shorter than the prefix is no danger: the comparison ends at its terminator, which
// differs from the prefix character there.
bool StartsWithNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, strlen(prefix)) == 0; }

bool IsAddress(const char* s) {
  return StartsWithNoCase(s, "http:") || StartsWithNoCase(s, "https:") || StartsWithNoCase(s, "ftp:");
}

// The first address page, through the URL download.
HDIB LoadAddress(const char* url) {
  DibOwner page;
  // Start 0 and count 1 ask for a single page, and just a return of exactly 1 counts as success.
  // DibOwner holds the handle until release passes it to the caller.
  if (DibArrayFromURL(url, page.inout(), 0, 1) == 1) return page.release();
  // Freed through DibFree even when no page came: its "**DibFree(NULL)"
  // line marks the failed download in the log.
  DibFree(page.release());
  return nullptr;
}

// The part after the last "\", "/" or ":".
const char* FilePart(const char* name) {
  // Without a separator the whole name is the result; a name ending in one gives an empty string.
  // "C:\scans\a.tif" gives "a.tif". The result points into name, so it lives no longer than name
  // does.
  const char* part = name;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
  return part;
}

// Takes errno as a parameter, so callers must read it right after the failed open, before another
// call can change it. ENOTDIR counts as not found because a part of the path that should be a
// folder is not one.
int ErrorForOpen(int err) {
  if (err == ENOENT || err == ENOTDIR) return kErrNotFound;
  if (err == EACCES || err == EPERM) return kErrFileAccess;
  return kErrRead;
}

// Converts in two passes, the first just measuring. The length of -1 makes the terminator part of
// the count: a name of one "é" gives n = 3, two bytes of text and the zero. A failed conversion
// gives an empty string.
std::string Utf8Of(const WCHAR* path) {
  int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, -1, out.data(), n, nullptr, nullptr);
  // Drops the terminator that the conversion wrote, so that size() counts text alone and later
  // appends do not land behind a zero byte.
  out.resize((size_t)n - 1);
  return out;
}

// Writes through a private temporary file and reads the file image back:
// the full size, 0 or less on failure.
template <class WriteByName>
int WriteThroughTempFile(int format, void* buffer, size_t size, const char* apiName, WriteByName write) {
  // The format reaches the writer through the extension of this name alone: write gets the path
  // and nothing else, and the file writers choose their format from it.
  char path[kTempNameSize];
  if (!GenerateTempImageName("WYXTDWB", format, path)) {
    RecordError(kErrFailure, apiName);
    return -2;
  }
  int result = 0;
  // When the writer fails, result stays 0 and nothing is read back; the writer's own code is not
  // passed on.
  if (write(path) == 0) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The order matters: fstat needs a valid descriptor, and st_size is meaningful once fstat has
    // succeeded. Sizes above 0x7FFFFFFF are refused because the size is returned as an int.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > 0x7FFFFFFF) {
      LogPrintf("CreateFile GLE(%d) ", errno);
      RecordError(kErrFailure, "DIB_WriteToBuffer");
      result = -2;
    } else {
      result = (int)st.st_size;
      // A null buffer asks for the size alone. A small one is filled as far as it goes while the
      // full size is still returned: with 100 bytes of room and a 500-byte file, 100 bytes are
      // copied and 500 is the result, so the caller must compare.
      size_t want = buffer ? std::min<size_t>(size, (size_t)st.st_size) : 0;
      size_t got = 0;
      // read may deliver less than asked for, so the loop goes on from got. An interrupted call is
      // repeated; another error or an early end of the file leaves got below want, which turns the
      // result into 0.
      while (got < want) {
        ssize_t r = read(fd, (char*)buffer + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
      }
      if (got < want) {
        LogPrintf("ReadFile GLE(%d) ", errno);
        RecordError(kErrFailure, "DIB_WriteToBuffer");
        result = 0;
      }
    }
    if (fd >= 0) close(fd);
  }
  // Reached after failed writes and reads too, and after the descriptor is closed, so the
  // temporary file does not outlive the call.
  RemoveTempImage(path);
  return result;
}

}  // namespace

// ---- formats ------------------------------------------------------------------

int FormatFromMagic(const void* data, size_t length) {
  // Short input is padded with zeros, so the comparisons can look at four bytes whatever the
  // length. Two bytes "BM" are still recognised as BMP, while "%PD" is not PDF. Null or empty
  // input matches nothing and is unknown.
  BYTE b[4] = {0, 0, 0, 0};
  if (data) memcpy(b, data, length < 4 ? length : 4);
  if (memcmp(b, "%PDF", 4) == 0) return kFormatPdf;
  if (b[0] == 'B' && b[1] == 'M') return kFormatBmp;
  if (memcmp(b, "GIF", 3) == 0) return kFormatGif;
  // Just the byte-order mark is checked, not the number that follows it in a TIFF header; the TIFF
  // loader has to judge the rest.
  if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) return kFormatTiff;
  if (b[0] == 0x89 && memcmp(b + 1, "PNG", 3) == 0) return kFormatPng;
  if (b[0] == 0xB1 && b[1] == 0x68 && b[2] == 0xDE && b[3] == 0x3A) return kFormatDcx;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return kFormatJpeg;
  return kFormatUnknown;
}

int TWAIN_FormatFromExtension(const char* name, int defaultFormat) {
  if (!name || !*name) return defaultFormat;
  // The dot is searched in the file part, so a dot in a folder name is not taken for an extension:
  // "scans.v2/page" has none.
  const char* part = FilePart(name);
  const char* dot = strrchr(part, '.');
  // Without a dot the whole name is compared, so a bare "png" is accepted as an extension by
  // itself, while "scans/png" matches nothing and gives the default.
  const char* ext = dot ? dot + 1 : name;
  // Matched without regard to case. "mpt" comes back as plain TIFF, so it does not return the
  // multipage format for which ExtensionOfFormat produces ".mpt".
  static const struct {
    const char* ext;
    int format;
  } kMap[] = {{"bmp", kFormatBmp}, {"jpg", kFormatJpeg}, {"jpeg", kFormatJpeg}, {"tif", kFormatTiff},
              {"tiff", kFormatTiff}, {"mpt", kFormatTiff}, {"png", kFormatPng}, {"pdf", kFormatPdf},
              {"gif", kFormatGif}, {"dcx", kFormatDcx}};
  for (const auto& m : kMap)
    if (strcasecmp(ext, m.ext) == 0) return m.format;
  return defaultFormat;
}

// The default is returned untouched, so callers include the dot in it: WriteToFilename passes
// ".bmp", GenerateTempImageName ".tmp". The known extensions are string constants, which callers
// need not free.
const char* ExtensionOfFormat(int format, const char* defaultExtension) {
  switch (format) {
    case kFormatTiff: return ".tif";
    case kFormatPict: return ".pict";
    case kFormatBmp: return ".bmp";
    case kFormatXbm: return ".xbm";
    case kFormatJpeg: return ".jpg";
    case kFormatFpx: return ".fpx";
    case kFormatTiffMulti: return ".mpt";
    case kFormatPng: return ".png";
    case kFormatSpiff: return ".spiff";
    case kFormatExif: return ".exif";
    case kFormatTwainPdf: return ".pdf";
    case kFormatJp2: return ".jp2";
    case kFormatJpx: return ".jpx";
    case kFormatDjvu: return ".djvu";
    case kFormatDcx: return ".dcx";
    case kFormatGif: return ".gif";
    case kFormatPdf: return ".pdf";
    default: return defaultExtension;
  }
}

int DIB_FormatOfBuffer(const void* data, size_t length) {
  LogDibEntry("FormatOfBuffer(%zu)\n", length);
  return data ? FormatFromMagic(data, length) : kFormatUnknown;
}

// Two kinds of unknown come back from here: a file that cannot be opened or read also records an
// error, while one that was read but not recognised records none. DibFromFilenameA tells them
// apart by the error code.
int FormatOfFileA(const char* path) {
  if (!path) return kFormatUnknown;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RecordError(ErrorForOpen(errno), path);
    return kFormatUnknown;
  }
  BYTE head[4];
  // A file shorter than four bytes is no error; the count read is passed on, so the unfilled part
  // of head is not looked at.
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n < 0) {
    RecordError(kErrRead, path);
    return kFormatUnknown;
  }
  return FormatFromMagic(head, (size_t)n);
}

int FormatOfFileW(const WCHAR* path) {
  if (!path) return kFormatUnknown;
  // An unconvertible name becomes an empty string here, and opening that fails as not found, so
  // the caller still gets a recorded error.
  std::string narrow = Utf8Of(path);
  return FormatOfFileA(narrow.c_str());
}

int TWAIN_FormatOfFileW(const WCHAR* path) {
  LogTwainEntry("FormatOfFileW(%ls)\n", path ? path : L"(null)");
  return FormatOfFileW(path);
}

// ---- loading --------------------------------------------------------------------

HDIB DibFromFilenameA(const char* path, int page) {
  DWORD start = GetTickCount();
  // Declared outside the block below because path may point into it for the rest of the function.
  char chosen[256] = "";
  if (!path || !*path) {
    if (!PromptForOpenFilename(chosen)) return nullptr;
    path = chosen;
  }
  while (*path == ' ' || *path == '\t') path++;
  HDIB h = nullptr;
  // Addresses must be sorted out before FormatOfFileA, which would try to open the address as a
  // local file. Leading blanks are skipped first, so " http:" is still seen as an address.
  if (IsAddress(path)) {
    h = LoadAddress(path);
  } else {
    int format = FormatOfFileA(path);
    if (format == kFormatUnknown && TWAIN_LastErrorCode()) {
      // Unreadable: the open failure is recorded.
    } else {
      // The page number goes to the TIFF, DCX and PDF loaders alone; for the other formats it is
      // ignored, and asking for page 3 of a PNG gives its one image.
      switch (format) {
        case kFormatTiff: h = TiffLoadPage(path, page); break;
        case kFormatBmp: {
          // LoadBmp takes no size for this buffer and counts on 1024 bytes. It reports its reason
          // as text, which is recorded here as a read error.
          char why[kBmpErrorTextSize] = "";
          h = LoadBmp(path, why);
          if (!h) RecordError(kErrRead, why);
          break;
        }
        case kFormatJpeg: h = LoadJpeg(path); break;
        case kFormatPng: h = PngLoad(path); break;
        case kFormatGif: h = GifLoad(path); break;
        case kFormatDcx: h = DcxLoadPage(path, page); break;
        case kFormatPdf:
          h = PdfLoadPage(path, page);
          break;
        default: RecordError(kErrUnknownFormat, path); break;
      }
    }
  }
  if (h) LogDibHeader(h);
  LogPrintf("DibFromFilenameA => 0x%p [%dms]\n", h, Elapsed(start));
  return h;
}

HDIB DIB_LoadPageA(const char* path, int page) {
  LogDibEntry("LoadPageA(%s, %d)\n", path ? path : "(null)", page);
  LogScope logScope;
  HDIB h = DibFromFilenameA(path, page);
  return h;
}

HDIB DibFromFilenameW(const WCHAR* path, int page) {
  if (!path || !*path) return DibFromFilenameA(nullptr, page);
  size_t length = wcslen(path);
  // Plain ASCII names under 260 characters take the narrow route, which also handles addresses and
  // leading blanks. A longer name or one with another character, such as "é.tif", is treated
  // strictly as a local file.
  bool ascii = length < 260;
  for (size_t i = 0; ascii && i < length; i++) ascii = (unsigned)path[i] < 0x80;
  std::string narrow = Utf8Of(path);
  if (ascii) return DibFromFilenameA(narrow.c_str(), page);
  // Other names are mapped whole and read from memory.
  int fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RecordErrorW(ErrorForOpen(errno), path);
    return nullptr;
  }
  struct stat st;
  HDIB h = nullptr;
  if (fstat(fd, &st) != 0) {
    RecordErrorW(kErrRead, path);
  } else if ((uint64_t)st.st_size >> 32) {
    LogPrintf("File too big to map (%08x%08x)\n", (unsigned)((uint64_t)st.st_size >> 32), (unsigned)st.st_size);
    RecordErrorW(kErrRead, path);
  } else if (st.st_size == 0) {
    // An empty file is caught before mmap, which refuses a length of zero.
    RecordErrorW(kErrRead, path);
  } else {
    void* map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      RecordErrorW(kErrRead, path);
    } else {
      h = DibFromBuffer(map, (size_t)st.st_size, page);
      if (!h) {
        // The decoder's own error is dropped and replaced by a read error that carries the wide
        // path, since DibFromBuffer knows nothing of the file name.
        ClearThreadError();
        RecordErrorW(kErrRead, path);
      }
      // Unmapped after the decoder has returned, as it reads straight from the mapping; the
      // descriptor is closed on the common way out below.
      munmap(map, (size_t)st.st_size);
    }
  }
  close(fd);
  return h;
}

HDIB DIB_LoadPageW(const WCHAR* path, int page) {
  LogDibEntry("LoadPageW(%ls, %d)\n", path ? path : L"(null)", page);
  LogScope logScope;
  HDIB h = DibFromFilenameW(path, page);
  return h;
}

HDIB DibFromBuffer(const void* data, size_t length, int page) {
  DWORD start = GetTickCount();
  // Starts with a clean thread error, so a code found after the call belongs to this load. It also
  // wipes what a caller recorded before, which matters when pages are loaded in a loop.
  ClearThreadError();
  HDIB h = nullptr;
  switch (data ? FormatFromMagic(data, length) : kFormatUnknown) {
    case kFormatTiff: h = TiffLoadPageFromBuffer(data, length, page); break;
    case kFormatBmp: h = BMP_LoadFromBuffer(length, data); break;
    case kFormatJpeg: h = LoadJpegFromBuffer(data, length); break;
    case kFormatPng: h = PngLoadFromBuffer(data, length); break;
    case kFormatGif: h = GifLoadFromBuffer(data, length); break;
    case kFormatDcx: h = DcxLoadPageFromBuffer(data, length, page); break;
    case kFormatPdf:
      h = PdfLoadPageFromBuffer(data, length, page);
      break;
    default: RecordError(kErrUnknownFormat, "LoadFromBuffer"); break;
  }
  LogPrintf("DibFromBuffer [%dms]\n", Elapsed(start));
  return h;
}

HDIB DIB_LoadPageFromBuffer(const void* data, size_t length, int page) {
  LogDibEntry("LoadPageFromBuffer(%zu, %d)\n", length, page);
  LogScope logScope;
  HDIB h = DibFromBuffer(data, length, page);
  return h;
}

int DIB_LoadArrayFromBuffer(HDIB* array, int slots, const void* data, size_t length) {
  LogDibEntry("LoadArrayFromBuffer(%d, %zu)\n", slots, length);
  LogScope logScope;
  if (!array || slots < 0) {
    RecordError(kErrParameter, "DIB_LoadArrayFromBuffer");
    return -1;
  }
  // Cleared before anything can fail, so after an error, or when there are more slots than pages,
  // the caller finds null and not stale handles.
  for (int i = 0; i < slots; i++) array[i] = nullptr;
  ClearThreadError();
  int pages = BufferPageCount(data, length);
  // A document of 5 pages with 3 slots loads pages 0 to 2 and returns 3. An unknown format gives
  // pages = -1, so nothing is loaded and the check at the end returns -1.
  int want = pages < slots ? pages : slots;
  // The pages are held until every one has loaded, then handed over.
  std::unique_ptr<DibOwner[]> held(new (std::nothrow) DibOwner[want > 0 ? want : 0]);
  if (!held) {
    RecordError(kErrMemory, "DIB_LoadArrayFromBuffer");
    want = 0;
  }
  int loaded = 0;
  while (loaded < want) {
    held[loaded].reset(DibFromBuffer(data, length, loaded));
    if (!held[loaded]) break;
    ++loaded;
  }
  int result = loaded;
  // All or nothing: one failed page makes the result -1 and leaves the slots null. The error code
  // is needed as well as the counts, because after a failed allocation want is 0 and loaded equals
  // it.
  if (TWAIN_LastErrorCode() || loaded < want || pages < 0) {
    result = -1;
  } else {
    for (int i = 0; i < loaded; i++) array[i] = held[i].release();
  }
  // Frees the pages that were not handed over; after success the owners have been released and
  // there is nothing left to free.
  held.reset();
  LogPrintf("=> %d\n", result);
  return result;
}

// ---- counting ---------------------------------------------------------------------

int FilePageCountA(const char* path) {
  int format = FormatOfFileA(path);
  switch (format) {
    case kFormatTiff: return TiffPageCountOfFile(path);
    case kFormatDcx: return DcxPageCountOfFile(path);
    case kFormatPdf: return PdfPageCountOfFile(path);
    case kFormatUnknown: RecordError(kErrUnknownFormat, path ? path : "(null)"); return -1;
    // The single-image formats are counted without decoding, so a damaged JPEG with a good
    // signature still counts as 1. Success here does not promise that the page loads.
    default: return 1;
  }
}

int FilePageCountW(const WCHAR* path) {
  if (!path) return FilePageCountA(nullptr);
  std::string narrow = Utf8Of(path);
  return FilePageCountA(narrow.c_str());
}

int TWAIN_FilePageCountW(const WCHAR* path) {
  LogTwainEntry("FilePageCountW(%ls)\n", path ? path : L"(null)");
  return FilePageCountW(path);
}

// The counterpart of FilePageCountA for memory: -1 with a recorded error for null or unrecognised
// data, 1 for single-image formats.
int BufferPageCount(const void* data, size_t length) {
  switch (data ? FormatFromMagic(data, length) : kFormatUnknown) {
    case kFormatTiff: return TiffPageCountOfBuffer(data, length);
    case kFormatDcx: return DcxPageCountOfBuffer(data, length);
    case kFormatPdf: return PdfPageCountOfBuffer(data, length);
    case kFormatUnknown: RecordError(kErrUnknownFormat, "<in memory>"); return -1;
    default: return 1;
  }
}

// ---- writing ------------------------------------------------------------------------

const char* LastOutputFileName() { return g_lastOutputName; }

void SetLastOutputFileName(const char* name) { CopyBounded(g_lastOutputName, sizeof g_lastOutputName, name ? name : ""); }

// Returns the writer's own code, or one set here: -1 when no name was chosen, -2 when the folder
// cannot be made, -3 for a format without a writer, -5 after an exception.
int WriteToFilename(HDIB hdib, const char* path) {
  DWORD start = GetTickCount();
  SetLastOutputFileName(path);
  int format = kDefaultSaveFormat;
  std::string name;
  if (!path || !*path) {
    char chosen[256] = "";
    if (!PromptForSaveName(chosen, &format, hdib)) {
      LogPrintf("WriteToFilename => %d [%dms]\n", -1, Elapsed(start));
      return -1;
    }
    name = chosen;
  } else {
    name = path;
  }
  const char* part = FilePart(name.c_str());
  // An extension decides the format but is not changed: "page.xyz" stays so named and is written
  // as BMP. Without one it is added, so "scans.v2/page" becomes "scans.v2/page.bmp".
  if (strchr(part, '.')) {
    format = TWAIN_FormatFromExtension(part, format);
  } else {
    name += ExtensionOfFormat(format, ".bmp");
  }
  // Every writer needs the file's folder.
  if (!CreateFolderOfFile(name.c_str())) {
    LogPrintf("WriteToFilename => %d [%dms]\n", -2, Elapsed(start));
    return -2;
  }
  int result;
  try {
    switch (format) {
      case kFormatTiff: result = WriteToTiff(hdib, name.c_str()); break;
      case kFormatBmp: result = WriteToBmp(hdib, name.c_str()); break;
      case kFormatJpeg: result = WriteToJpeg(hdib, name.c_str()); break;
      case kFormatPng: result = WriteToPng(hdib, name.c_str()); break;
      case kFormatDcx: result = WriteToDcx(hdib, name.c_str()); break;
      case kFormatGif: result = WriteToGif(hdib, name.c_str()); break;
      case kFormatPdf:
        result = WriteToPdf(hdib, name.c_str());
        break;
      default:
        LogPrintf("Hey - nFF=%d?", format);
        result = -3;
        break;
    }
  } catch (...) {
    LogPrintf("\n**Exception (0x%08x) ", 0xE06D7363u);
    RecordError(kErrFailure, "WriteToFilename");
    result = -5;
  }
  LogPrintf("WriteToFilename => %d [%dms]\n", result, Elapsed(start));
  return result;
}

int WriteToBuffer(HDIB hdib, int format, void* buffer, size_t size, std::vector<BYTE>* whole) {
  // Emptied at once, since just the JPEG and PDF writers are given it; after other formats the
  // caller finds it empty.
  if (whole) whole->clear();
  DWORD start = GetTickCount();
  ClearThreadError();
  int result;
  // The GIF and DCX writers can clear this through the pointer they get. Their result is then
  // discarded and the image takes the detour through a temporary file, as do formats without a
  // case here.
  bool supported = true;
  switch (format) {
    case kFormatTiff: result = WriteDibToTiffBuffer(hdib, buffer, size); break;
    case kFormatJpeg: result = WriteDibToJpegBuffer(hdib, buffer, size, whole); break;
    case kFormatPng: result = WriteDibToPngBuffer(hdib, buffer, size); break;
    case kFormatBmp: result = (int)WriteDibToBmpBuffer(hdib, buffer, size); break;
    case kFormatPdf:
      result = PdfWriteArrayToBuffer(&hdib, 1, buffer, size, whole);
      break;
    case kFormatGif: result = WriteDibToGifBuffer(hdib, buffer, size, &supported); break;
    case kFormatDcx: result = WriteDibToDcxBuffer(hdib, buffer, size, &supported); break;
    default: supported = false; result = 0; break;
  }
  if (!supported)
    result = WriteThroughTempFile(format, buffer, size, "DIB_WriteToBuffer",
                                  [hdib](const char* path) { return WriteToFilename(hdib, path); });
  LogPrintf("WriteToBuffer => %d [%dms]\n", result, Elapsed(start));
  return result;
}

int DIB_WriteToBufferKeepingWhole(HDIB hdib, int format, void* buffer, size_t size, std::vector<BYTE>* whole) {
  LogDibEntry("WriteToBuffer(0x%p, %d, %zu)\n", hdib, format, size);
  LogScope logScope;
  int result = WriteToBuffer(hdib, format, buffer, size, whole);
  return result;
}

int DIB_WriteToBuffer(HDIB hdib, int format, void* buffer, size_t size) {
  return DIB_WriteToBufferKeepingWhole(hdib, format, buffer, size, nullptr);
}

int DIB_WriteArrayToBuffer(const HDIB* array, int count, int format, void* buffer, size_t size) {
  LogDibEntry("WriteArrayToBuffer(%d, %d, %zu)\n", count, format, size);
  LogScope scope;
  int result = 0;
  if (!array || count < 1) {
    RecordError(kErrParameter, "DIB_WriteArrayToBuffer");
  } else if (count == 1) {
    result = WriteToBuffer(array[0], format, buffer, size);
  } else if (format == kFormatPdf) {
    result = PdfWriteArrayToBuffer(array, count, buffer, size);
  } else if (format == kFormatTiff) {
    result = WriteDibArrayToTiffBuffer(array, count, buffer, size);
  } else {
    result = WriteThroughTempFile(format, buffer, size, "DIB_WriteArrayToBuffer", [=](const char* path) {
      return WriteArrayToFilename(array, count, path);
    });
  }
  // The callees use negative codes for failure, but this function reports failure as 0, so a
  // caller can treat the result as a size.
  if (result < 0) result = 0;
  LogPrintf("=> %d\n", result);
  return result;
}

// ---- support ---------------------------------------------------------------------------

bool GenerateTempImageName(const char* prefix, int format, char* out) {
  return MakeTempImage(prefix, ExtensionOfFormat(format, ".tmp"), out, kTempNameSize);
}

// Works from the inside out: for "/a/b/c.tif" with just "/a" present, stat of "/a/b" fails, the
// call for "/a/b" finds "/a", and then "/a/b" is made. Each level strips one part, which ends the
// recursion.
bool CreateFolderOfFile(const char* path) {
  if (!path) return false;
  std::string folder = path;
  size_t slash = folder.find_last_of("/\\");
  if (slash == std::string::npos) return true;  // the current folder
  folder.resize(slash);
  if (folder.empty()) return true;  // the root
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    RecordError(kErrCreateFolder, folder.c_str());
    return false;
  }
  // Just a missing folder is worth creating; other failures, such as denied access, are recorded
  // at once.
  if (errno != ENOENT) {
    RecordError(kErrCreateFolder, folder.c_str());
    return false;
  }
  if (!CreateFolderOfFile(folder.c_str())) return false;
  // EEXIST is accepted because another process or thread may make the folder between stat and
  // mkdir.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    RecordError(kErrCreateFolder, folder.c_str());
    return false;
  }
  return true;
}

namespace {
// Each description and pattern ends in a zero byte, added as a character because appending a
// string literal would stop before it. The list therefore holds zeros inside, and its length must
// come from size(), not strlen.
void AddFilter(std::string& list, const char* description, const char* pattern) {
  list += description;
  list += '\0';
  list += pattern;
  list += '\0';
}
}  // namespace

std::string BuildOpenFileFilter() {
  // Asked once per format, so that the combined first entry and the separate entries below agree
  // on what can be opened. BMP is handled by this library itself and needs no such question.
  bool jpeg = SiblingAvailable(kFormatJpeg), tiff = SiblingAvailable(kFormatTiff),
       pdf = SiblingAvailable(kFormatPdf), png = SiblingAvailable(kFormatPng),
       gif = SiblingAvailable(kFormatGif), dcx = SiblingAvailable(kFormatDcx);
  std::string text = "Image Files (.bmp";
  std::string pattern = "*.bmp";
  if (jpeg) text += ";.jpg;.jpeg", pattern += ";*.jpg;*.jpeg";
  if (tiff) text += ";.tif;.tiff", pattern += ";*.tif;*.tiff;*.mpt";
  if (pdf) text += ";.pdf", pattern += ";*.pdf";
  if (png) text += ";.png", pattern += ";*.png";
  if (gif) text += ";.gif", pattern += ";*.gif";
  if (dcx) text += ";.dcx", pattern += ";*.dcx";
  text += ")";
  std::string list;
  AddFilter(list, text.c_str(), pattern.c_str());
  AddFilter(list, "Windows Bitmaps (*.bmp)", "*.bmp");
  if (jpeg) AddFilter(list, "JPEG Files (*.jpg;*.jpeg)", "*.jpg;*.jpeg");
  if (tiff) AddFilter(list, "TIFF Files (*.tif;*.tiff;*.mpt)", "*.tif;*.tiff;*.mpt");
  if (pdf) AddFilter(list, "Nimbrel PDF Files (*.pdf)", "*.pdf");
  if (png) AddFilter(list, "PNG Files (*.png)", "*.png");
  if (gif) AddFilter(list, "GIF Files (*.gif)", "*.gif");
  if (dcx) AddFilter(list, "DCX Files (*.dcx)", "*.dcx");
  // The extra zero makes an empty string that ends the list, so a reader can walk the pairs
  // without knowing their number.
  list += '\0';
  return list;
}

std::string BuildSaveFileFilter(HDIB hdib) {
  // Stands when the bitmap cannot be viewed, so a null handle still gets the full choice of
  // formats. The view lives just for the if statement below.
  int depth = 24;
  if (DibView bmi{hdib}) depth = bmi->biBitCount;
  std::string list;
  AddFilter(list, "Windows Bitmap (*.bmp)", "*.bmp");
  // JPEG is left out for bitmaps of 1 or 4 bits, which have fewer than 8 bits per pixel; the other
  // formats depend just on their binding being available.
  if (depth >= 8 && SiblingAvailable(kFormatJpeg)) AddFilter(list, "JPEG/JFIF (*.jpg;*.jpeg)", "*.jpg;*.jpeg");
  if (SiblingAvailable(kFormatPng)) AddFilter(list, "PNG (*.png)", "*.png");
  if (SiblingAvailable(kFormatTiff)) AddFilter(list, "TIFF (*.tif;*.tiff)", "*.tif;*.tiff");
  if (SiblingAvailable(kFormatPdf)) AddFilter(list, "PDF (*.pdf)", "*.pdf");
  if (SiblingAvailable(kFormatGif)) AddFilter(list, "GIF (*.gif)", "*.gif");
  if (SiblingAvailable(kFormatDcx)) AddFilter(list, "DCX (*.dcx)", "*.dcx");
  list += '\0';
  return list;
}

bool PromptForSaveName(char* name, int* format, HDIB hdib) {
  (void)format;
  BuildSaveFileFilter(hdib);
  if (name) name[0] = 0;
  LogPrintf("User cancelled file save dialog.\n");
  return false;
}

bool PromptForOpenFilename(char* name) {
  BuildOpenFileFilter();
  if (name) name[0] = 0;
  LogPrintf("?CANCELLED*\n");
  return false;
}

bool PromptForMultipageName(char* name, int* kind) {
  (void)kind;
  if (name) name[0] = 0;
  return false;
}
