// Multipage output and the background writer. See multipage.h.
//
// The background writer is a thread fed through a bounded queue of page
// records (the page's handle, which passes to the writer, and the TIFF
// compression noted when the page was queued). A full queue makes the caller
// wait, as a full pipe would. The writer writes the pages in order; after a
// failed page it only discards the rest, and its failure is the answer of
// EndMultipageFile.
//
// Merged kinds keep a copy of every page and its place; the canvas is made
// once at the end (as wide as the widest page, as tall as all of them), so
// building it costs one copy per page rather than one per page and canvas.
// The canvas's pixel format follows the pages: it moves to a page's pixel
// type and depth whenever it has a lower type or a lower depth. Its size is
// checked in 64 bits on every page, and a canvas beyond the largest bitmap
// block fails the page with error 35.
#include "scanlib/files/multipage.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "scanlib/bounded_text.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/pdf_binding.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"


namespace {


// Records the queue holds before the caller waits (a 2,048-byte pipe of
// 8-byte records held 256).
constexpr size_t kQueueRecords = 256;
constexpr int kMemoryLoadLimit = 90;        // percent
constexpr DWORD kThrottleStepMs = 2000;
constexpr DWORD kThrottleLimitMs = 30000;
constexpr DWORD kFinishStepMs = 3000;
constexpr DWORD kDrainStepMs = 20;

int Elapsed(DWORD start) { return (int)(GetTickCount() - start); }

// ---- the lock and the file's state ------------------------------------------------

struct PagePlace {
  DibOwner copy;
  int x;  // left edge on the canvas
  int y;  // top edge
};

struct MultipageState {
  HANDLE lock = nullptr;
  bool open = false;
  int kind = kMultipageTiff;
  char name[MAX_PATH + 1] = "";
  int pages = 0;
  int defaultKind = kMultipageTiff;
  bool lazy = true;
  // Merged kinds.
  std::vector<PagePlace> merged;
  int mergedWidth = 0;
  int64_t mergedHeight = 0;
  int mergedType = -1;
  int mergedDepth = 0;
};
MultipageState g_mp;
std::once_flag g_lockOnce;

void CloseLockAtDetach() { CloseMultipageLock(); }

HANDLE MultipageLock() {
  std::call_once(g_lockOnce, [] {
    g_mp.lock = CreateMutexA(nullptr, FALSE, nullptr);
    Links().closeMultipageLock = CloseLockAtDetach;
  });
  if (!g_mp.lock) g_mp.lock = CreateMutexA(nullptr, FALSE, nullptr);
  return g_mp.lock;
}

void ReleaseLock() {
  LogPrintf("Releasing multipage lock\n");
  if (g_mp.lock) ReleaseMutex(g_mp.lock);
}

// ---- the background writer ------------------------------------------------------------

struct PageRecord {
  DibOwner page;        // the writer's from the moment it is queued
  int compression = 1;  // TIFF compression for the page's pixel type
};

class PageQueue {
 public:
  // Takes the page; false when the queue is closed, and the page then stays
  // the caller's.
  bool Push(DibOwner& page, int compression) {
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait(hold, [this] { return closed_ || items_.size() < kQueueRecords; });
    if (closed_) return false;
    items_.push_back(PageRecord{std::move(page), compression});
    ready_.notify_one();
    return true;
  }
  // False when the queue is closed and empty.
  bool Pop(PageRecord* r) {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    *r = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = false;
    items_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_, room_;
  std::deque<PageRecord> items_;
  bool closed_ = false;
};

struct BackgroundWriter {
  PageQueue queue;
  HANDLE thread = nullptr;
  // Pages queued and not yet written: raised by the caller's thread, lowered
  // by the writer's, read by both.
  std::atomic<LONG> pending{0};
  std::mutex resultLock;
  int result = 0;  // the first failed page's result, 0 while all went well
};
BackgroundWriter g_bg;

int BgResult() {
  std::lock_guard<std::mutex> hold(g_bg.resultLock);
  return g_bg.result;
}

DWORD BgWriterThread(LPVOID) {
  LogPrintf("Background Writer started\n");
  PageRecord r;
  while (g_bg.queue.Pop(&r)) {
    if (BgResult() != 0) {
      LogPrintf("Background flushing DIB(0x%p)\n", r.page.get());
    } else {
      LogPrintf("Background - Writing DIB(0x%p)\n", r.page.get());
      int result = DibWritePageNow(r.page.get(), r.compression);
      if (result != 0) {
        std::lock_guard<std::mutex> hold(g_bg.resultLock);
        g_bg.result = result;
      }
    }
    r.page.reset();
    g_bg.pending.fetch_sub(1);
  }
  LogPrintf("Background Writer exiting\n");
  return 0;
}

void StartBgWriter() {
  LogPrintf("StartBgWriter ");
  {
    std::lock_guard<std::mutex> hold(g_bg.resultLock);
    g_bg.result = 0;
  }
  g_bg.pending.store(0);
  g_bg.queue.Reset();
  g_bg.thread = CreateThread(nullptr, 0, BgWriterThread, nullptr, 0, nullptr);
  if (!g_bg.thread) {
    LogPrintf("CreateThread GLE(%d)\n", (int)GetLastError());
    RecordError(kErrFailure, "StartBgWriter");
    return;  // pages are written directly
  }
  SetThreadPriority(g_bg.thread, THREAD_PRIORITY_BELOW_NORMAL);
}

void FinishBgWriter() {
  if (!g_bg.thread) return;
  DWORD start = GetTickCount();
  LogPrintf("FinishBgWriter ");
  g_bg.queue.Close();
  do {
    LogPrintf("Waiting for Background writer...\n");
  } while (WaitForSingleObject(g_bg.thread, kFinishStepMs) == WAIT_TIMEOUT);
  if (g_bg.pending.load() != 0) LogPrintf("**nPendingWrites=%d!\n", (int)g_bg.pending.load());
  CloseHandle(g_bg.thread);
  g_bg.thread = nullptr;
  LogPrintf("FinishBgWriter took [%dms]", Elapsed(start));
}

// The system's memory load in percent (0 when it cannot be told).
int MemoryLoad() {
  FILE* f = fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[128];
  long long total = 0, available = -1;
  while (fgets(line, sizeof line, f)) {
    sscanf(line, "MemTotal: %lld", &total);
    sscanf(line, "MemAvailable: %lld", &available);
  }
  fclose(f);
  if (total <= 0 || available < 0) return 0;
  return (int)(100 - available * 100 / total);
}

// Waits while memory is short and pages are pending, 30 seconds at most.
void ThrottleOnMemory() {
  DWORD start = GetTickCount();
  int load = MemoryLoad();
  LogPrintf("PendingWrites=%d, Memory Load %d%%\n", (int)g_bg.pending.load(), load);
  while (load >= kMemoryLoadLimit && g_bg.pending.load() > 0 && GetTickCount() - start < kThrottleLimitMs) {
    Sleep(kThrottleStepMs);
    load = MemoryLoad();
  }
}

// ---- merged images ---------------------------------------------------------------------

void FreeMerged() {
  g_mp.merged.clear();
  g_mp.mergedWidth = 0;
  g_mp.mergedHeight = 0;
  g_mp.mergedType = -1;
  g_mp.mergedDepth = 0;
}

uint64_t CanvasBytes(int depth, int width, int64_t height) {
  return sizeof(BITMAPINFOHEADER) + 256 * 4 + DibStrideFor(depth, width) * (uint64_t)height;
}

int AppendToMergedImage(HDIB page) {
  int type, depth, width, height;
  {
    DibView bmi(page);
    if (!bmi) {
      RecordError(kErrMemory, "AppendToMergedImage");
      return -2;
    }
    if (!DibHasPixelData(bmi.get())) {
      bmi.Unlock();
      RecordError(kErrWrongType, "AppendToMergedImage");
      return -2;
    }
    type = DibPixelType(bmi.get());
    depth = bmi->biBitCount;
    width = DibWidth(bmi.get());
    height = DibHeight(bmi.get());
  }
  int newType = g_mp.mergedType, newDepth = g_mp.mergedDepth;
  if (g_mp.merged.empty() || newType < type || newDepth < depth) newType = type, newDepth = depth;
  int newWidth = width > g_mp.mergedWidth ? width : g_mp.mergedWidth;
  int64_t newHeight = g_mp.mergedHeight + height;
  int canvasDepth = newType == TWPT_PALETTE ? 24 : newDepth;  // palettes are made at the end
  if (newHeight > INT_MAX || CanvasBytes(canvasDepth, newWidth, newHeight) > kMaxMergedBytes) {
    RecordErrorF(kErrMemory, "merged image of %dx%lld too large", newWidth, (long long)newHeight);
    return -2;
  }
  DibOwner copy(DibCopy(page));
  if (!copy) {
    RecordError(kErrMemory, "AppendToMergedImage");
    return -2;
  }
  // A wider page moves everything above it to the middle.
  if (width > g_mp.mergedWidth) {
    int shift = (width - g_mp.mergedWidth) / 2;
    for (PagePlace& p : g_mp.merged) p.x += shift;
  }
  g_mp.merged.push_back(PagePlace{std::move(copy), (newWidth - width) / 2, (int)g_mp.mergedHeight});
  g_mp.mergedWidth = newWidth;
  g_mp.mergedHeight = newHeight;
  g_mp.mergedType = newType;
  g_mp.mergedDepth = newDepth;
  return 0;
}

int PixelIndex(const BYTE* row, int x, int depth) {
  int perByte = 8 / depth;
  return (row[x / perByte] >> (8 - depth * (x % perByte + 1))) & ((1 << depth) - 1);
}

void SetPixelIndex(BYTE* row, int x, int depth, int value) {
  int perByte = 8 / depth, shift = 8 - depth * (x % perByte + 1);
  BYTE mask = (BYTE)(((1 << depth) - 1) << shift);
  row[x / perByte] = (BYTE)((row[x / perByte] & ~mask) | ((value << shift) & mask));
}

// The canvas filled with white.
void FillWhite(BITMAPINFOHEADER* canvas, int pixelType) {
  int depth = canvas->biBitCount, width = DibWidth(canvas), height = DibHeight(canvas);
  BYTE* bits = (BYTE*)canvas + DibBitsOffset(canvas);
  if (depth > 8) {
    // CMY and CMYK hold no ink for white.
    memset(bits, pixelType == TWPT_CMY || pixelType == TWPT_CMYK ? 0 : 0xFF, (size_t)DibImageBytes(canvas));
    return;
  }
  int white = DibNearestColor(DibColorTable(canvas), DibColorCount(canvas), 255, 255, 255);
  for (int y = 0; y < height; y++) {
    BYTE* row = DibRowPointer(canvas, y);
    if (depth == 8) {
      memset(row, white, (size_t)width);
    } else {
      for (int x = 0; x < width; x++) SetPixelIndex(row, x, depth, white);
    }
  }
}

// Pastes a page of the canvas's depth at (x, y), its colours mapped to the
// canvas's table.
void Paste(BITMAPINFOHEADER* canvas, const BITMAPINFOHEADER* page, int x0, int y0) {
  int depth = canvas->biBitCount, width = DibWidth(page), height = DibHeight(page);
  int map[256];
  if (depth <= 8) {
    const RGBQUAD* from = DibColorTable(page);
    int n = DibColorCount(page);
    for (int i = 0; i < 256; i++) {
      RGBQUAD q = i < n ? from[i] : RGBQUAD{0, 0, 0, 0};
      map[i] = DibNearestColor(DibColorTable(canvas), DibColorCount(canvas), q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  }
  for (int y = 0; y < height; y++) {
    const BYTE* src = DibRowPointer(page, y);
    BYTE* dst = DibRowPointer(canvas, y0 + y);
    if (depth > 8) {
      memcpy(dst + (size_t)x0 * (depth / 8), src, (size_t)width * (depth / 8));
    } else if (depth == 8) {
      for (int x = 0; x < width; x++) dst[x0 + x] = (BYTE)map[src[x]];
    } else {
      for (int x = 0; x < width; x++) SetPixelIndex(dst, x0 + x, depth, map[PixelIndex(src, x, depth)]);
    }
  }
}

// The stacked canvas of every merged page; null with the error recorded.
HDIB ComposeMerged() {
  int type = g_mp.mergedType, depth = g_mp.mergedDepth;
  // Pages of different palettes meet on a colour canvas, reduced at the end.
  int canvasType = type == TWPT_PALETTE ? TWPT_RGB : type, canvasDepth = type == TWPT_PALETTE ? 24 : depth;
  DibOwner canvas(DibCreate(canvasDepth, g_mp.mergedWidth, (int)g_mp.mergedHeight, canvasType));
  DibView cbmi(canvas.get());
  if (!cbmi) {
    // Freed through DibFree even when the allocation failed: its
    // "**DibFree(NULL)" line marks the failure in the log.
    DibFree(canvas.release());
    RecordError(kErrMemory, "merged image");
    return nullptr;
  }
  FillWhite(cbmi.get(), canvasType);
  for (size_t i = 0; i < g_mp.merged.size(); i++) {
    const PagePlace& p = g_mp.merged[i];
    DibView pb(p.copy.get());
    if (i == 0) {
      cbmi->biXPelsPerMeter = pb->biXPelsPerMeter;
      cbmi->biYPelsPerMeter = pb->biYPelsPerMeter;
    }
    bool same = DibPixelType(pb.get()) == canvasType && pb->biBitCount == canvasDepth;
    DibOwner converted(same ? nullptr : DibConvertToNew(pb.get(), canvasType, canvasDepth, nullptr));
    DibView cv(converted.get());
    const BITMAPINFOHEADER* src = same ? pb.get() : cv.get();
    if (!src || src->biBitCount != canvasDepth) {
      RecordError(kErrMemory, "merged image");
      return nullptr;
    }
    Paste(cbmi.get(), src, p.x, p.y);
  }
  if (type != TWPT_PALETTE) {
    cbmi.Unlock();
    return canvas.release();
  }
  HDIB reduced = DibConvertToNew(cbmi.get(), TWPT_PALETTE, depth, nullptr);
  if (!reduced) RecordError(kErrMemory, "merged image");
  return reduced;
}

// JPEG takes 8-bit gray or 24-bit colour: the canvas, or its conversion
// (empty when that failed; the canvas is freed either way).
DibOwner ForJpeg(DibOwner canvas) {
  DibView bmi(canvas.get());
  int type = DibPixelType(bmi.get()), depth = bmi->biBitCount;
  if (type == TWPT_PALETTE || type == TWPT_CMY || type == TWPT_CMYK || depth > 24)
    return DibOwner(DibConvertToNew(bmi.get(), TWPT_RGB, 24, nullptr));
  if ((type == TWPT_BW || type == TWPT_GRAY) && depth != 8)
    return DibOwner(DibConvertToNew(bmi.get(), TWPT_GRAY, 8, nullptr));
  bmi.Unlock();
  return canvas;
}

int EndMerged() {
  if (g_mp.merged.empty()) return -3;
  DibOwner canvas(ComposeMerged());
  if (!canvas) return -5;
  if (g_mp.kind == kMultipageJpeg) {
    canvas = ForJpeg(std::move(canvas));
    if (!canvas) {
      RecordError(kErrMemory, g_mp.name);
      return -3;
    }
  }
  int r = WriteToFilename(canvas.get(), g_mp.name);
  canvas.reset();
  if (r == 0) return 0;
  return r >= -4 && r <= -2 ? -4 : -5;
}

const char* KindExtension(int kind) {
  switch (kind) {
    case kMultipagePdf: return ".pdf";
    case kMultipageDcx: return ".dcx";
    case kMultipageJpeg: return ".jpg";
    case kMultipageBmp: return ".bmp";
    case kMultipagePng: return ".png";
    case kMultipageGif: return ".gif";
    default: return ".tif";
  }
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------

int MultipageKindOfFormat(int format) {
  switch (format) {
    case kFormatBmp: return kMultipageBmp;
    case kFormatJpeg: return kMultipageJpeg;
    case kFormatPng: return kMultipagePng;
    case kFormatDcx: return kMultipageDcx;
    case kFormatGif: return kMultipageGif;
    case kFormatPdf: return kMultipagePdf;
    default: return kMultipageTiff;
  }
}

void SetOutputPageCount(int count) {
  LogPrintf("SetOutputPageCount(%d)\n", count);
  SetTiffOutputPageCount(count);
}

int TWAIN_SetLazyWriting(int on) {
  LogTwainEntry("SetLazyWriting(%d)\n", on);
  if (g_mp.open) {
    RecordError(kErrFailure, "SetLazyWriting: Multipage file open!");
    ReportLastError("");
    return 0;
  }
  g_mp.lazy = on != 0;
  return 1;
}

bool MultipageFileOpen() { return g_mp.open; }

bool CloseMultipageLock() {
  if (g_mp.open) return false;
  if (g_mp.lock) CloseHandle(g_mp.lock);
  g_mp.lock = nullptr;
  return true;
}

// ---- files ------------------------------------------------------------------------------

int BeginMultipageFile(const char* path) {
  LogPrintf("BeginMultipageFile(%s) def form=%d\n", path ? path : "(null)", g_mp.defaultKind);
  int kind = g_mp.defaultKind;
  char chosen[256] = "";
  if (!path || !*path) {
    if (!PromptForMultipageName(chosen, &kind) || !chosen[0]) return -1;
    path = chosen;
  }
  WaitForSingleObject(MultipageLock(), INFINITE);
  LogPrintf("Claimed multipage lock\n");
  int result = 0;
  if (g_mp.open) {
    RecordError(kErrStillOpen, g_mp.name);
    result = -6;
  } else {
    g_mp.kind = kind;
    ClearThreadError();
    g_mp.pages = 0;
    if (!CreateFolderOfFile(path)) {
      RecordError(kErrFileAccess, path);
      result = -2;
    }
  }
  if (result == 0) {
    CopyBounded(g_mp.name, sizeof g_mp.name, path);
    size_t n = strlen(g_mp.name);
    const char* dot = strrchr(n > 5 ? g_mp.name + n - 5 : g_mp.name, '.');
    if (dot) {
      int format = TWAIN_FormatFromExtension(dot, -1);
      g_mp.kind = format < 0 ? g_mp.defaultKind : MultipageKindOfFormat(format);
    } else {
      strncat(g_mp.name, KindExtension(g_mp.kind), sizeof g_mp.name - strlen(g_mp.name) - 1);
    }
    FreeMerged();
    switch (g_mp.kind) {
      case kMultipageTiff: result = TiffBeginMultipageFile(g_mp.name); break;
      case kMultipagePdf:
        result = PdfBeginMultipageFile(g_mp.name, 0);
        break;
      case kMultipageDcx: result = DcxBeginMultipageFile(g_mp.name); break;
      default: break;  // merged kinds begin with their first page
    }
    if (result == -2) RecordError(kErrFileAccess, g_mp.name);
    if (result == 0) {
      SetLastOutputFileName(g_mp.name);
      if (g_mp.lazy) StartBgWriter();
    }
  }
  LogPrintf("BeginMultipageFile => %d\n", result);
  if (result != 0)
    ReleaseLock();
  else
    g_mp.open = true;
  return result;
}

int DibWritePageNow(HDIB hdib, int tiffCompression) {
  DWORD start = GetTickCount();
  int result;
  switch (g_mp.kind) {
    case kMultipageTiff: result = TiffWritePage(hdib, tiffCompression); break;
    case kMultipagePdf:
      result = PdfWritePage(hdib);
      break;
    case kMultipageDcx: result = DcxWritePage(hdib); break;
    default: result = AppendToMergedImage(hdib); break;
  }
  LogPrintf("DibWritePageNow => %d [%dms]\n", result, Elapsed(start));
  return result;
}

bool WaitForBgWriter() {
  if (!g_bg.thread || g_bg.pending.load() == 0) return true;
  LogPrintf("Wait for BgWriter, nPendingWrites=%d\n", (int)g_bg.pending.load());
  while (g_bg.pending.load() > 0)
    if (WaitForSingleObject(g_bg.thread, kDrainStepMs) != WAIT_TIMEOUT) break;
  return g_bg.pending.load() == 0;
}

int DibWritePage(HDIB hdib, int disposition) {
  LogPrintf("DibWritePage(0x%p, disp=%d)\n", hdib, disposition);
  if (!hdib || disposition < kPageCopy || disposition > kPageAlwaysOwn) {
    RecordError(kErrMemory, "Queuing page for output");
    return -2;
  }
  if (!g_mp.open) {
    DibOwner(disposition == kPageAlwaysOwn ? hdib : nullptr).reset();  // an always-owned page is freed
    RecordError(kErrFailure, "DibWritePage: No multipage file open.");
    return -6;
  }
  // A copy is the writer's own page; the caller's stays untouched.
  DibOwner page(disposition == kPageCopy ? DibCopy(hdib) : hdib);
  if (!page) {
    RecordError(kErrMemory, "Queuing page for output");
    return -2;
  }
  bool ownedOnFailure = disposition != kPageHandOver;
  int compression = 1;
  if (DibView bmi{page.get()})
    compression = TWAIN_TiffCompression(DibHasPixelData(bmi.get()) ? DibPixelType(bmi.get()) : TWPT_BW);
  if (g_bg.thread) {
    if (g_bg.pending.load() > 0) ThrottleOnMemory();
    g_bg.pending.fetch_add(1);
    HDIB queued = page.get();
    if (g_bg.queue.Push(page, compression)) {
      LogPrintf("Queued to Bg: 0x%p\n", queued);
      g_mp.pages++;
      return 0;
    }
    LogPrintf("WriteFile GLE(%d) ", 0);
    RecordError(kErrFailure, "WriteFile to Bg queue");
    g_bg.pending.fetch_sub(1);
  }
  int result;
  if (!WaitForBgWriter()) {
    result = -2;
  } else {
    result = DibWritePageNow(page.get(), compression);
  }
  if (result == 0) {
    page.reset();
    g_mp.pages++;
  } else if (!ownedOnFailure) {
    page.release();  // a handed-over page that was not written stays the caller's
  }
  return result;
}

int EndMultipageFile() {
  DWORD start = GetTickCount();
  LogPrintf("EndMultipageFile\n");
  FinishBgWriter();
  SetTiffOutputPageCount(-1);
  if (!g_mp.open) {
    LogPrintf("No multipage file open\n");
    return -6;
  }
  int result;
  switch (g_mp.kind) {
    case kMultipageTiff: result = TiffEndMultipageFile(); break;
    case kMultipageDcx: result = DcxEndMultipageFile(); break;
    case kMultipagePdf:
      result = PDF_EndMultipageFile();
      break;
    default: result = EndMerged(); break;
  }
  // A page the background writer lost makes the file incomplete.
  int background = BgResult();
  if (background != 0) {
    LogPrintf("**Background writer failed: %d\n", background);
    RecordError(kErrFailure, "Background page write failed");
    if (result == 0) result = background;
  }
  {
    std::lock_guard<std::mutex> hold(g_bg.resultLock);
    g_bg.result = 0;
  }
  SetLastOutputFileName(g_mp.name);
  g_mp.open = false;
  g_mp.name[0] = 0;
  ReleaseLock();
  FreeMerged();
  LogPrintf("DIBs in use: %ld\n", (long)DibsInUse());
  LogPrintf("EndMultipageFile => %d [%dms]\n", result, Elapsed(start));
  return result;
}

int WriteArrayToFilename(const HDIB* array, int count, const char* path) {
  LogPrintf("WriteArrayToFilename(0x%p, %d, '%s')\n", (const void*)array, count, path ? path : "");
  if (!array || count < 1) {
    RecordError(kErrParameter, "WriteArrayToFilename");
    return -5;
  }
  if (count == 1) return WriteToFilename(array[0], path);
  SetOutputPageCount(count);
  int result = BeginMultipageFile(path);
  if (result != 0) {
    SetTiffOutputPageCount(-1);
    return result;
  }
  for (int i = 0; i < count; i++) {
    result = DibWritePage(array[i], kPageCopy);
    if (result != 0) {
      EndMultipageFile();
      return result;
    }
  }
  return EndMultipageFile();
}
