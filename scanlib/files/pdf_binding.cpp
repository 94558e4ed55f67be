// PDF sibling binding. See pdf_binding.h.
#include "scanlib/files/pdf_binding.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/siblings/wyx_pdf.h"
#include "scanlib/attach.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/multipage.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {

// Loads the PDF sibling on demand into one table of function pointers and routes PDF writing,
// reading and page counting through it. These operations first call LoadWYXPdf, which loads the
// library once but renews the JPEG quality and callbacks at each call, so changed settings reach
// the sibling without a separate step. Sibling errors arrive through a callback that records them
// on the thread. Multipage output runs begin, pages, end in that order, with the open document
// held inside the sibling between calls. The table and the module handle change only under
// g_pdfLock.
constexpr int kRequiredVersion = 162;  // exactly 1.62
constexpr size_t kProducerSize = 128;

typedef void (*AnyFn)();
// Filled by name through kPdfEntries. Each member must be a single function pointer, because the
// static_assert below counts members by dividing the struct's size by a pointer's. Entries typed
// AnyFn are not called from here, yet a library lacking one of them is refused at load.
struct PdfApi {
  WYXPDF_BmiWriteToFile_t WYXPDF_BmiWriteToFile;
  WYXPDF_BeginMultipageFile_t WYXPDF_BeginMultipageFile;
  WYXPDF_DibWritePage_t WYXPDF_DibWritePage;
  WYXPDF_EndMultipageFile_t WYXPDF_EndMultipageFile;
  WYXPDF_SetInt_t WYXPDF_SetJpegQuality;
  WYXPDF_Version_t WYXPDF_Version;
  WYXPDF_SetText_t WYXPDF_SetTitle;
  WYXPDF_SetText_t WYXPDF_SetAuthor;
  WYXPDF_SetText_t WYXPDF_SetSubject;
  WYXPDF_SetText_t WYXPDF_SetKeywords;
  WYXPDF_SetText_t WYXPDF_SetCreator;
  WYXPDF_SetText_t WYXPDF_SetProducer;
  WYXPDF_CountPagesInFile_t WYXPDF_CountPagesInFile;
  WYXPDF_SetErrorHandler_t WYXPDF_SetErrorHandler;
  WYXPDF_SetLogHandler_t WYXPDF_SetLogHandler;
  WYXPDF_DibFromFile_t WYXPDF_DibFromFile;
  WYXPDF_BeginMultipage_t WYXPDF_BeginMultipage;
  WYXPDF_EndMultipage_t WYXPDF_EndMultipage;
  AnyFn WYXPDF_DrawText;
  AnyFn WYXPDF_SetTextSize;
  AnyFn WYXPDF_SetTextHorizontalScaling;
  AnyFn WYXPDF_SetTextRenderMode;
  AnyFn WYXPDF_GetTextRenderMode;
  AnyFn WYXPDF_SetMediaBox;
  AnyFn WYXPDF_SetCompression;
  AnyFn WYXPDF_GetCompression;
  AnyFn WYXPDF_AnsiTextWidth;
  AnyFn WYXPDF_SetUserPassword;
  AnyFn WYXPDF_SetOwnerPassword;
  AnyFn WYXPDF_SetPermissions;
  AnyFn WYXPDF_GetPermissions;
  AnyFn WYXPDF_SetPDFACompliance;
  AnyFn WYXPDF_GetPDFACompliance;
  WYXPDF_DibFromBuffer_t WYXPDF_DibFromBuffer;
  WYXPDF_CountPagesInBuffer_t WYXPDF_CountPagesInBuffer;
  WYXPDF_SetText_t WYXPDF_SetOpenPassword;
  WYXPDF_IsEncrypted_t WYXPDF_IsEncrypted;
  WYXPDF_IsOneOfOurs_t WYXPDF_IsOneOfOurs;
  AnyFn WYXPDF_LoadDibsFromFile;
  AnyFn WYXPDF_ReadDocumentProperty;
} g_pdf;

// The member name is also the export name looked up, so a misspelled member compiles and then
// fails at load as a missing entry point.
#define PDF_ENTRY(name) {#name, &g_pdf.name}
struct PdfEntry {
  const char* name;
  void* slot;
};
const PdfEntry kPdfEntries[] = {
    PDF_ENTRY(WYXPDF_BmiWriteToFile),     PDF_ENTRY(WYXPDF_BeginMultipageFile),
    PDF_ENTRY(WYXPDF_DibWritePage),       PDF_ENTRY(WYXPDF_EndMultipageFile),
    PDF_ENTRY(WYXPDF_SetJpegQuality),     PDF_ENTRY(WYXPDF_Version),
    PDF_ENTRY(WYXPDF_SetTitle),           PDF_ENTRY(WYXPDF_SetAuthor),
    PDF_ENTRY(WYXPDF_SetSubject),         PDF_ENTRY(WYXPDF_SetKeywords),
    PDF_ENTRY(WYXPDF_SetCreator),         PDF_ENTRY(WYXPDF_SetProducer),
    PDF_ENTRY(WYXPDF_CountPagesInFile),   PDF_ENTRY(WYXPDF_SetErrorHandler),
    PDF_ENTRY(WYXPDF_SetLogHandler),      PDF_ENTRY(WYXPDF_DibFromFile),
    PDF_ENTRY(WYXPDF_BeginMultipage),     PDF_ENTRY(WYXPDF_EndMultipage),
    PDF_ENTRY(WYXPDF_DrawText),           PDF_ENTRY(WYXPDF_SetTextSize),
    PDF_ENTRY(WYXPDF_SetTextHorizontalScaling), PDF_ENTRY(WYXPDF_SetTextRenderMode),
    PDF_ENTRY(WYXPDF_GetTextRenderMode),  PDF_ENTRY(WYXPDF_SetMediaBox),
    PDF_ENTRY(WYXPDF_SetCompression),     PDF_ENTRY(WYXPDF_GetCompression),
    PDF_ENTRY(WYXPDF_AnsiTextWidth),      PDF_ENTRY(WYXPDF_SetUserPassword),
    PDF_ENTRY(WYXPDF_SetOwnerPassword),   PDF_ENTRY(WYXPDF_SetPermissions),
    PDF_ENTRY(WYXPDF_GetPermissions),     PDF_ENTRY(WYXPDF_SetPDFACompliance),
    PDF_ENTRY(WYXPDF_GetPDFACompliance),  PDF_ENTRY(WYXPDF_DibFromBuffer),
    PDF_ENTRY(WYXPDF_CountPagesInBuffer), PDF_ENTRY(WYXPDF_SetOpenPassword),
    PDF_ENTRY(WYXPDF_IsEncrypted),        PDF_ENTRY(WYXPDF_IsOneOfOurs),
    PDF_ENTRY(WYXPDF_LoadDibsFromFile),   PDF_ENTRY(WYXPDF_ReadDocumentProperty),
};
// Catches a member added to PdfApi without a table row; its pointer would stay null and crash at
// the first call.
static_assert(sizeof kPdfEntries / sizeof kPdfEntries[0] == sizeof(PdfApi) / sizeof(void*),
              "every entry point has a slot");

// Taken before the sibling-loading lock (LoadWYXPdf loads the JPEG sibling
// under it); nothing takes it while holding that lock.
std::recursive_mutex g_pdfLock;
HMODULE g_pdfModule = nullptr;
const char kOpenPassword[] = "";
constexpr int kAppendSwitch = 0;

// Clears the table along with the handle, so no pointer into the freed library remains. The null
// handle is what makes the next LoadWYXPdf load again. Callers hold g_pdfLock.
void UnloadPdf() {
  FreeSiblingDll(g_pdfModule);
  g_pdfModule = nullptr;
  memset(&g_pdf, 0, sizeof g_pdf);
}

// Called by the sibling while one of its functions runs. A code that maps to 0 is logged but not
// recorded.
void PdfErrorCallback(int code, const char* text) {
  LogPrintf("[WYXPdf] PdfError(%d)\n", code);
  int mapped = PdfErrorForCode(code);
  if (mapped) RecordError(mapped, text ? text : "");
}

void PdfLogCallback(const char* text) { LogPrintf("[WYXPdf] %s\n", text ? text : ""); }

// The document sink over the caller's buffer; with `whole`, a document that
// outgrows the buffer is kept whole there as well (what the buffer took is
// copied over when the first write does not fit, every later write added).
struct DocumentSink {
  WYXPDF_Sink sink;  // first: the sibling calls back with its address
  std::vector<BYTE>* whole;
  bool keeping;
};

// Copies while the data fits and counts it in either case, so produced ends as the full document
// size. With a 1000-byte buffer, whole given, and writes of 600, 600 and 1300: the first is
// copied, leaving 400; the second does not fit, so the 600 bytes taken and the new 600 go to whole
// and remaining becomes -200; the third is appended, giving 2500 in both produced and whole.
int SinkWrite(WYXPDF_Sink* sink, const void* data, int count) {
  if (count <= 0) return 0;
  // Once something did not fit the room stays negative: nothing more is
  // copied, but counting goes on to the full size.
  auto* doc = reinterpret_cast<DocumentSink*>(sink);
  bool fits = sink->remaining >= count && sink->destination;
  if (fits) {
    memcpy(sink->destination, data, (size_t)count);
    sink->destination += count;
  } else if (doc->keeping) {
    try {
      // Not yet negative means this is the first write that did not fit. Only now does destination
      // minus produced lead back to the buffer's start, since destination stops moving from here
      // on. Without a buffer the range is null to null and whole starts empty.
      if (sink->remaining >= 0) {
        const BYTE* taken = sink->destination ? sink->destination - sink->produced : nullptr;
        doc->whole->assign(taken, taken ? taken + sink->produced : taken);
      }
      const BYTE* bytes = static_cast<const BYTE*>(data);
      doc->whole->insert(doc->whole->end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
      // The caller writes again into a buffer of the full size instead.
      doc->whole->clear();
      doc->whole->shrink_to_fit();
      doc->keeping = false;
    }
  }
  // Subtracted even when nothing was copied. Otherwise, with 400 bytes left, a skipped write of
  // 600 followed by one of 100 would put the 100 into the buffer after a gap.
  sink->remaining -= count;
  sink->produced += count;
  // Answers the full count even for data that did not fit, so the sibling sees no short write and
  // the document runs on to its whole size.
  return count;
}
int SinkClose(WYXPDF_Sink*) { return 0; }
int SinkTell(WYXPDF_Sink* sink) { return sink->produced; }

// Adds a read error only when the thread has none, so a more exact one recorded by
// PdfErrorCallback during the call is kept.
HDIB Receive(HGLOBAL h, const char* detail) {
  if (h) return DibCountBlock(h);
  if (!TWAIN_LastErrorCode()) RecordError(kErrRead, detail);
  return nullptr;
}

}  // namespace

int PdfErrorForCode(int code) { return WyxPdfLibraryCode(code); }

// ---- loading ------------------------------------------------------------------------

bool LoadWYXPdf() {
  // The lock must be recursive: ResetPdfDefaults takes it again further down, as PdfClearCallbacks
  // does inside ForgetPdfSibling.
  std::lock_guard<std::recursive_mutex> hold(g_pdfLock);
  bool ok = true;
  if (!LoadWYXJpeg()) {
    RecordError(kErrPdfSibling, "requires matching WYXJpeg.dll");
    ok = false;
  } else if (!g_pdfModule) {
    g_pdfModule = LoadSiblingDll("WYXPdf.dll");
    if (!g_pdfModule) {
      RecordError(kErrPdfSibling, "LoadLibrary failed");
      ok = false;
    } else {
      bool complete = true;
      for (const PdfEntry& e : kPdfEntries) {
        FARPROC f = GetSiblingProc(g_pdfModule, e.name);
        // Copied as bytes because slot is a void pointer to differently typed function pointers.
        // The loop runs on after a miss; UnloadPdf then clears whatever was filled.
        memcpy(e.slot, &f, sizeof f);
        complete = complete && f;
      }
      if (!complete) {
        UnloadPdf();
        RecordError(kErrPdfSibling, "missing entry point, probably wrong version.");
        ok = false;
      } else {
        // Kept in a local because UnloadPdf clears the table before the error text is made. 162
        // prints as 1.62, from 162 / 100 and 162 % 100. The test is for equality, so a newer
        // library is refused as well.
        int v = g_pdf.WYXPDF_Version();
        LogPrintf("Loaded %s %d.%02d\n", "WYXPdf.dll", v / 100, v % 100);
        if (v != kRequiredVersion) {
          UnloadPdf();
          RecordErrorF(kErrPdfSibling, "Found V%u.%02u, need V%u.%02u", (unsigned)v / 100, (unsigned)v % 100, 1u, 62u);
          ok = false;
        } else {
          ResetPdfDefaults();
        }
      }
    }
  }
  // Repeated at each call, so a new JPEG quality, a changed log level or callbacks removed by
  // PdfClearCallbacks are brought up to date before the next operation.
  if (ok) {
    g_pdf.WYXPDF_SetJpegQuality(TWAIN_JpegQuality());
    g_pdf.WYXPDF_SetErrorHandler(PdfErrorCallback);
    g_pdf.WYXPDF_SetLogHandler(LogGetLevel() & 4 ? PdfLogCallback : nullptr);
  }
  if (LogGetLevel() & 4) LogPrintf("BeginPdf => %d\n", ok ? 1 : 0);
  return ok;
}

// A yes leaves the sibling loaded and ready. The clearing also drops an error the thread had
// before the call.
bool PdfAvailable() {
  bool ok = LoadWYXPdf();
  ClearThreadError();
  return ok;
}

void LogPdfSiblingLine() {
  std::lock_guard<std::recursive_mutex> hold(g_pdfLock);
  LogModuleVersion("WYXPdf.dll", g_pdfModule, g_pdfModule ? g_pdf.WYXPDF_Version : nullptr);
}

// The callbacks go first, while the sibling's functions can still be called; UnloadPdf leaves
// their pointers null.
void ForgetPdfSibling() {
  std::lock_guard<std::recursive_mutex> hold(g_pdfLock);
  PdfClearCallbacks();
  UnloadPdf();
}

void PdfClearCallbacks() {
  std::lock_guard<std::recursive_mutex> hold(g_pdfLock);
  if (!g_pdfModule) return;
  g_pdf.WYXPDF_SetErrorHandler(nullptr);
  g_pdf.WYXPDF_SetLogHandler(nullptr);
}

namespace {
// Detach and reset remove the callbacks.
const bool kLinked = [] {
  // Runs during static initialization, so the link is in place before any PDF operation; the bool
  // exists only to carry the initializer.
  Links().removePdfCallbacks = PdfClearCallbacks;
  return true;
}();
}  // namespace

void ResetPdfDefaults() {
  std::lock_guard<std::recursive_mutex> hold(g_pdfLock);
  LogPrintf("ResetPdfDefaults\n");
  if (!g_pdfModule) return;
  g_pdf.WYXPDF_SetCreator(GetAppTitle());
  int v = g_pdf.WYXPDF_Version();
  char producer[kProducerSize + 1];
  // For a sibling version of 162 the text ends in "using WYXPdf 1.62". A longer text than the
  // buffer holds is cut and still zero-terminated.
  snprintf(producer, sizeof producer, "%s %d.%02db%d using WYXPdf %d.%02d", LibraryProductName(),
           LibraryVersion() / 100, LibraryVersion() % 100, LibraryBuild(), v / 100, v % 100);
  g_pdf.WYXPDF_SetProducer(producer);
}

// ---- writing -------------------------------------------------------------------------

int WriteToPdf(HDIB hdib, const char* path) {
  LogPrintf("WriteToPdf(0x%p, \"%s\")\n", hdib, path ? path : "");
  ClearThreadError();
  if (!LoadWYXPdf()) return -3;
  int result;
  if (!CreateFolderOfFile(path)) {
    ReportLastError("Unable to write PDF file.");
    result = -2;
  } else if (DibView bmi{hdib}) {
    result = g_pdf.WYXPDF_BmiWriteToFile(bmi.get(), path, kAppendSwitch);
    // Unlocked before the error report, so the bitmap is not held locked during it.
    bmi.Unlock();
    if (result != 0) ReportLastError("Unable to write PDF file.");
  } else {
    RecordError(kErrBadDib, "(WriteToPdf)");
    ReportLastError("Unable to write PDF file.");
    result = -3;
  }
  ResetPdfDefaults();
  return result;
}

int PdfWriteArrayToBuffer(const HDIB* array, int count, void* buffer, size_t size, std::vector<BYTE>* whole) {
  LogPrintf("PdfWriteArrayToBuffer(..., %d, ..., %d\n", count, (int)size);
  if (whole) whole->clear();
  if (!array || count < 0) {
    RecordError(kErrParameter, "PdfWriteArrayToBuffer: NULL array");
    return 0;
  }
  if (!LoadWYXPdf()) return 0;
  DocumentSink doc{};
  doc.whole = whole;
  doc.keeping = whole != nullptr;
  WYXPDF_Sink& sink = doc.sink;
  sink.write = SinkWrite;
  sink.close = SinkClose;
  sink.tell = SinkTell;
  sink.name = "PDF-in-memory";
  // The sink counts in int, so a larger buffer is offered as 0x7FFFFFFF bytes. Without a buffer
  // the room is 0, and the call only measures the document or fills whole.
  sink.remaining = buffer ? (int)(size > 0x7FFFFFFF ? 0x7FFFFFFF : size) : 0;
  sink.destination = (BYTE*)buffer;
  sink.produced = 0;
  SetOutputPageCount(count);
  int result = g_pdf.WYXPDF_BeginMultipage(&sink);
  if (result == 0) {
    for (int i = 0; i < count && result == 0; i++) result = PdfWritePage(array[i]);
    // Ended even after a failed page, because begin succeeded and the sibling still has the
    // document open. The page's failure takes precedence over the result of the end.
    int end = g_pdf.WYXPDF_EndMultipage();
    if (result == 0) result = end;
  }
  // The count is for this document only; the next TIFF file must not take it.
  SetTiffOutputPageCount(-1);
  int answer = 0;
  // A positive result serves as the error code itself; a negative one, such as -3 from
  // PdfWritePage, becomes kErrFailure.
  if (result != 0)
    RecordError(result > 0 ? result : kErrFailure, "PDF-in-memory");
  else
    answer = sink.produced;
  // Only a complete document that outgrew the buffer is handed back whole.
  if (whole && (answer <= 0 || !doc.keeping || whole->size() != (size_t)answer)) whole->clear();
  ResetPdfDefaults();
  LogPrintf("PdfWriteArrayToBuffer => %d\n", answer);
  return answer;
}

int PdfBeginMultipageFile(const char* path, int append) {
  ClearThreadError();
  if (!LoadWYXPdf()) return -3;
  return g_pdf.WYXPDF_BeginMultipageFile(path, append);
}

int PdfWritePage(HDIB hdib) {
  if (!LoadWYXPdf()) return -3;
  return g_pdf.WYXPDF_DibWritePage(hdib);
}

int PDF_EndMultipageFile() {
  LogPrintf("PDF_EndMultipageFile(...)\n");
  if (!LoadWYXPdf()) return -3;
  int result = g_pdf.WYXPDF_EndMultipageFile();
  ResetPdfDefaults();
  return result;
}

// ---- reading ------------------------------------------------------------------------

HDIB PdfLoadPage(const char* path, int page) {
  if (!LoadWYXPdf()) return nullptr;
  return Receive(g_pdf.WYXPDF_DibFromFile(path, page, kOpenPassword), path);
}

HDIB PdfLoadPageFromBuffer(const void* data, size_t length, int page) {
  if (!LoadWYXPdf()) return nullptr;
  return Receive(g_pdf.WYXPDF_DibFromBuffer(data, length, page, kOpenPassword), "<in memory>");
}

// -1 means the sibling could not be loaded, with LoadWYXPdf's error left recorded.
int PdfPageCountOfFile(const char* path) { return LoadWYXPdf() ? g_pdf.WYXPDF_CountPagesInFile(path) : -1; }

int PdfPageCountOfBuffer(const void* data, size_t length) {
  return LoadWYXPdf() ? g_pdf.WYXPDF_CountPagesInBuffer(data, length) : -1;
}
