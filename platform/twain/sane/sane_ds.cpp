// The data source over SANE ("sane.ds"): every scanner SANE drives (its
// backends, sane-airscan's driverless network scanners among them) as a
// TWAIN data source.
//
// Listing: one source per SANE device (sane_device.h). A standard manager
// asks DAT_IDENTITY/MSG_GET and hears of one device: the one the setting
// TESSIVANE_SANE_DEVICE names, else the first. Our manager lists every
// device through the export SANEDS_ListedIdentity.
//
// Each open source (MSG_OPENDS opens the device by its SANE name, MSG_CLOSEDS
// closes it) keeps the TWAIN states 4 to 7 and answers DAT_IDENTITY,
// DAT_ENTRYPOINT, DAT_USERINTERFACE (enable, disable; the source has no
// dialog of its own), DAT_EVENT, DAT_STATUS, DAT_PENDINGXFERS,
// DAT_CAPABILITY and DAT_IMAGELAYOUT (sane_capabilities.h), DAT_IMAGEINFO,
// DAT_SETUPMEMXFER and the native and memory transfers.
//
// An enable starts the scanner's thread (sane_scanner.h), which starts the
// first page and signals MSG_XFERREADY as DAT_NULL through the manager's
// entry point (without one, as a window message to the parent that
// MSG_PROCESSEVENT hands back). The native transfer hands the page over as a
// packed bitmap once it has been read whole; the memory transfer sends rows
// in strips as they arrive, so a page of unknown length is carried by it
// with ImageLength -1. A feeder goes on page after page: MSG_ENDXFER starts
// the next page and answers the pending count once SANE has answered; an
// empty feeder (SANE_STATUS_NO_DOCS) ends the batch with a count of 0. A page
// the device fails (a jam, an open cover, an I/O error, a failed read) fails
// its transfer with the condition of that fault (sane_device.h) after every
// earlier page was delivered, and ends the batch. Ending a batch, a reset, a
// disable or a close cancel what is being read and call sane_cancel.
//
// Handles (containers, the bitmap) are the manager's memory once
// DAT_ENTRYPOINT gave it, else global memory (vscan/handle_memory.h).
// Every SANE call goes through one lock, so listing, options and reads of
// several sources never overlap inside SANE.
#include <windows.h>

#include <sane/sane.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <twain.h>

#include "handle_memory.h"
#include "source_session.h"
#include "sane_capabilities.h"
#include "sane_device.h"
#include "sane_scanner.h"

#define SANEDS_EXPORT extern "C" __attribute__((visibility("default")))

SANEDS_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// The index-th device SANE lists (index 0 asks SANE afresh); TWRC_ENDOFLIST
// past the last. Our manager lists through it; a standard manager asks
// DAT_IDENTITY/MSG_GET for one source.
SANEDS_EXPORT TW_UINT16 SANEDS_ListedIdentity(TW_UINT32 index, pTW_IDENTITY identity);

namespace saneds {
namespace {

using vscan::AnswerCommonControl;
using vscan::AnswerStatus;
using vscan::CallMemory;
using vscan::Fail;
using vscan::MemAlloc;
using vscan::MemLock;
using vscan::MemUnlock;
using vscan::OwnEvent;
using vscan::PendingEntry;
using vscan::SourceSession;

// Identities are packed records: their Id is read by value.
TW_UINT32 IdOf(const TW_IDENTITY* identity) { return identity->Id; }

// The one lock around every SANE call.
std::mutex& SaneLock() {
  static std::mutex lock;
  return lock;
}

// What a memory transfer hands over at most per strip, and prefers.
constexpr TW_UINT32 kPreferredStrip = 64 * 1024;
constexpr TW_UINT32 kLargestStrip = 1024 * 1024;

struct Instance : SourceSession {
  SaneLibrary library;  // keeps SANE initialised while the source is open
  SANE_Handle handle = nullptr;
  std::unique_ptr<DeviceOptions> options;
  std::unique_ptr<Capabilities> caps;
  std::unique_ptr<Scanner> scanner;
  HWND parent = nullptr;
  // The batch of the current enable.
  std::atomic<int> pending{0};  // TWAIN's count: -1 while the feeder has an unknown number
  int delivered = 0;            // pages ended so far
  bool feeder = false;
  bool stopFeeder = false;
  int xferCount = -1;
  double xdpi = 0, ydpi = 0;
  int nextRow = 0;  // of the memory transfer

  ~Instance() {
    if (scanner) scanner->Stop();
    scanner.reset();
    caps.reset();
    options.reset();
    if (handle) {
      std::lock_guard<std::mutex> hold(SaneLock());
      sane_close(handle);
    }
  }
};

struct State {
  std::recursive_mutex lock;
  std::map<TW_UINT32, std::unique_ptr<Instance>> instances;  // by application Id
  std::vector<ListedDevice> listing;  // read by SANEDS_ListedIdentity(0)
  PendingEntry pendingEntry;          // from DAT_ENTRYPOINT before MSG_OPENDS
  TW_UINT16 openCondition = TWCC_SUCCESS;  // why the last MSG_OPENDS failed
};

State& S() {
  static State state;  // destroyed when the library is unloaded, closing every device
  return state;
}

UINT EventMessage() {
  static UINT id = RegisterWindowMessageA("TessivaneSaneSourceEvent");
  return id;
}

std::vector<ListedDevice> ListNow() {
  SaneLibrary library;
  if (!library.ok()) return {};
  std::lock_guard<std::mutex> hold(SaneLock());
  return ListDevices();
}

// --- Events --------------------------------------------------------------------

// Tells the application from the scanner's thread that a page is ready:
// DAT_NULL through the manager, else a window message to the parent.
void Signal(Instance& in, TW_UINT16 msg) {
  if (in.dsm) {
    TW_IDENTITY self = in.self, app = in.app;
    if (in.dsm(&self, &app, DG_CONTROL, DAT_NULL, msg, nullptr) == TWRC_SUCCESS) return;
  }
  if (in.parent) PostMessageA(in.parent, EventMessage(), msg, static_cast<LPARAM>(IdOf(&in.self)));
}

TW_UINT16 ProcessEvent(Instance& in, pTW_EVENT event) {
  TW_UINT16 msg = MSG_NULL;
  if (!OwnEvent(in, EventMessage(), event, &msg)) return TWRC_NOTDSEVENT;
  event->TWMessage = msg;
  return TWRC_DSEVENT;
}

// --- The batch -----------------------------------------------------------------

int CountAfter(const Instance& in) { return in.xferCount > 0 ? in.xferCount - in.delivered : -1; }

TW_UINT16 Enable(Instance& in, TW_UINT16 msg, pTW_USERINTERFACE ui) {
  if (msg == MSG_ENABLEDSUIONLY) return Fail(in, TWCC_BADPROTOCOL);  // no settings dialog
  if (in.state != 4) return Fail(in, TWCC_SEQERROR);
  in.parent = static_cast<HWND>(ui->hParent);
  {
    std::lock_guard<std::mutex> hold(SaneLock());
    in.xdpi = in.caps->XResolution();
    in.ydpi = in.caps->YResolution();
    in.feeder = in.caps->FeederSelected();
  }
  in.xferCount = in.caps->XferCount();
  in.delivered = 0;
  in.stopFeeder = false;
  in.nextRow = 0;
  in.pending = 0;
  in.state = 5;
  if (!in.scanner) in.scanner = std::make_unique<Scanner>(in.handle, &SaneLock());
  Instance* target = &in;
  // Whatever sane_start answered, a transfer is ready: a failed start fails
  // it with its condition.
  in.scanner->Begin([target] {
    target->pending = target->feeder ? CountAfter(*target) : 1;
    target->state = 6;
    Signal(*target, MSG_XFERREADY);
  });
  return TWRC_SUCCESS;
}

void EndBatch(Instance& in) {
  if (in.scanner) in.scanner->Stop();
  in.pending = 0;
  in.state = 5;
}

// Whether the page just ended lets the batch go on.
bool PageEndedWell(const std::shared_ptr<Page>& page) {
  if (!page) return false;
  std::lock_guard<std::mutex> hold(page->lock);
  return page->startStatus == SANE_STATUS_GOOD && page->finished && !page->condition && !page->cancelled;
}

TW_UINT16 PendingTransfers(Instance& in, TW_UINT16 msg, pTW_PENDINGXFERS pending) {
  switch (msg) {
    case MSG_GET:
      pending->Count = static_cast<TW_UINT16>(in.state >= 6 ? in.pending.load() : 0);
      pending->EOJ = 0;
      return TWRC_SUCCESS;
    case MSG_ENDXFER: {
      if (in.state != 6 && in.state != 7) return Fail(in, TWCC_SEQERROR);
      ++in.delivered;
      in.nextRow = 0;
      std::shared_ptr<Page> page = in.scanner->Current();
      bool more = in.feeder && !in.stopFeeder && (in.xferCount <= 0 || in.delivered < in.xferCount);
      if (more && in.state == 6) {
        // Ended without a transfer: the page is read to its end and dropped.
        std::unique_lock<std::mutex> hold(page->lock);
        page->changed.wait(hold, [&] { return page->finished; });
      }
      if (more) more = PageEndedWell(page);
      // The next page's start tells whether the feeder had one; a fault at
      // the start is that page's, and fails its transfer.
      if (more) more = in.scanner->Next() != SANE_STATUS_NO_DOCS;
      if (more) {
        in.pending = CountAfter(in);
        in.state = 6;
      } else {
        EndBatch(in);
      }
      pending->Count = static_cast<TW_UINT16>(in.pending.load());
      pending->EOJ = in.pending == 0 ? 1 : 0;
      return TWRC_SUCCESS;
    }
    case MSG_RESET:
      if (in.state != 6 && in.state != 7) return Fail(in, TWCC_SEQERROR);
      EndBatch(in);
      pending->Count = 0;
      pending->EOJ = 1;
      return TWRC_SUCCESS;
    case MSG_STOPFEEDER:
      if (in.state != 6 && in.state != 7) return Fail(in, TWCC_SEQERROR);
      in.stopFeeder = true;
      in.pending = 1;
      pending->Count = 1;
      pending->EOJ = 0;
      return TWRC_SUCCESS;
  }
  return Fail(in, TWCC_BADPROTOCOL);
}

// --- Transfers -----------------------------------------------------------------

// The current page once its start answered; null (with a condition) when
// its start failed.
std::shared_ptr<Page> StartedPage(Instance& in, TW_UINT16* cc) {
  std::shared_ptr<Page> page = in.scanner ? in.scanner->Current() : nullptr;
  if (!page) {
    *cc = TWCC_SEQERROR;
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(page->lock);
  page->changed.wait(hold, [&] { return page->started; });
  if (page->startStatus != SANE_STATUS_GOOD) {
    *cc = ConditionFor(page->startStatus);
    return nullptr;
  }
  return page;
}

TW_FIX32 Fix32(double v) {
  long n = std::lround(v * 65536.0);
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(n >> 16);
  f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
  return f;
}

TW_UINT16 ImageInfo(Instance& in, pTW_IMAGEINFO info) {
  if (in.state != 6 && in.state != 7) return Fail(in, TWCC_SEQERROR);
  TW_UINT16 cc = TWCC_SUCCESS;
  std::shared_ptr<Page> page = StartedPage(in, &cc);
  if (!page) return Fail(in, cc);
  std::unique_lock<std::mutex> hold(page->lock);
  // A memory transfer carries a page of unknown length as such; a native
  // transfer takes it only once it ended.
  bool native = in.caps->XferMech() == TWSX_NATIVE;
  if (page->unknownLength && native) page->changed.wait(hold, [&] { return page->finished; });
  *info = TW_IMAGEINFO{};
  info->XResolution = Fix32(in.xdpi);
  info->YResolution = Fix32(in.ydpi);
  info->ImageWidth = page->width;
  info->ImageLength = page->unknownLength && !native ? -1 : page->lines;
  bool rgb = page->kind == PageKind::Rgb;
  info->SamplesPerPixel = rgb ? 3 : 1;
  for (int i = 0; i < info->SamplesPerPixel; ++i)
    info->BitsPerSample[i] = static_cast<TW_INT16>(page->kind == PageKind::BlackWhite ? 1 : 8);
  info->BitsPerPixel = static_cast<TW_INT16>(rgb ? 24 : page->kind == PageKind::BlackWhite ? 1 : 8);
  info->Planar = 0;
  info->PixelType = static_cast<TW_INT16>(rgb ? TWPT_RGB : page->kind == PageKind::BlackWhite ? TWPT_BW : TWPT_GRAY);
  info->Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

// Waits for a page's end; the fault that ended it, or success.
TW_UINT16 WholePage(const std::shared_ptr<Page>& page, bool* cancelled) {
  std::unique_lock<std::mutex> hold(page->lock);
  page->changed.wait(hold, [&] { return page->finished; });
  *cancelled = page->cancelled;
  return page->condition;
}

// The page as a packed bitmap: header, table, bottom-up rows padded to 4 bytes.
HGLOBAL Bitmap(const Page& page, double xdpi, double ydpi) {
  int bits = page.kind == PageKind::BlackWhite ? 1 : page.kind == PageKind::Gray ? 8 : 24;
  int colors = bits == 24 ? 0 : 1 << bits;
  uint64_t stride = (static_cast<uint64_t>(page.width) * bits + 31) / 32 * 4;
  uint64_t height = page.lines > 0 ? static_cast<uint64_t>(page.lines) : 0;
  uint64_t size = sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD) + stride * height;
  if (height == 0 || page.width <= 0 || stride * height > UINT32_MAX || size > (1ull << 31)) return nullptr;
  HGLOBAL h = MemAlloc(static_cast<size_t>(size));
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) {
    if (h) vscan::MemFree(h);
    return nullptr;
  }
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(p);
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = page.width;
  header->biHeight = static_cast<LONG>(height);
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(bits);
  header->biSizeImage = static_cast<DWORD>(stride * height);
  header->biXPelsPerMeter = static_cast<LONG>(xdpi / 0.0254 + 0.5);
  header->biYPelsPerMeter = static_cast<LONG>(ydpi / 0.0254 + 0.5);
  header->biClrUsed = static_cast<DWORD>(colors);
  auto* table = reinterpret_cast<RGBQUAD*>(p + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < colors; ++i) {
    BYTE level = static_cast<BYTE>(colors == 2 ? i * 255 : i);
    table[i] = RGBQUAD{level, level, level, 0};
  }
  uint8_t* bitsAt = p + sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = page.rows.data() + y * page.rowBytes;
    uint8_t* dst = bitsAt + (height - 1 - y) * stride;
    if (bits == 24) {
      for (int x = 0; x < page.width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    } else {
      std::memcpy(dst, src, page.rowBytes);
    }
  }
  MemUnlock(h);
  return h;
}

TW_UINT16 NativeTransfer(Instance& in, TW_HANDLE* out) {
  if (in.state != 6) return Fail(in, TWCC_SEQERROR);
  TW_UINT16 cc = TWCC_SUCCESS;
  std::shared_ptr<Page> page = StartedPage(in, &cc);
  if (!page) return Fail(in, cc);
  bool cancelled = false;
  if (TW_UINT16 fault = WholePage(page, &cancelled)) return Fail(in, fault);
  if (cancelled) {
    in.state = 7;
    return TWRC_CANCEL;
  }
  std::lock_guard<std::mutex> hold(page->lock);
  HGLOBAL dib = Bitmap(*page, in.xdpi, in.ydpi);
  if (!dib) return Fail(in, TWCC_LOWMEMORY);
  *out = dib;
  in.state = 7;
  return TWRC_XFERDONE;
}

TW_UINT16 MemoryTransfer(Instance& in, pTW_IMAGEMEMXFER mx) {
  if (in.state != 6 && in.state != 7) return Fail(in, TWCC_SEQERROR);
  TW_UINT16 cc = TWCC_SUCCESS;
  std::shared_ptr<Page> page = StartedPage(in, &cc);
  if (!page) return Fail(in, cc);
  if (in.state == 6) in.nextRow = 0;
  uint32_t rowBytes;
  {
    std::lock_guard<std::mutex> hold(page->lock);
    rowBytes = page->rowBytes;
  }
  if (!mx->Memory.TheMem || rowBytes == 0 || mx->Memory.Length < rowBytes) return Fail(in, TWCC_BADVALUE);
  bool handle = (mx->Memory.Flags & TWMF_HANDLE) != 0 && (mx->Memory.Flags & TWMF_POINTER) == 0;
  uint32_t wanted = mx->Memory.Length / rowBytes;
  std::unique_lock<std::mutex> hold(page->lock);
  page->changed.wait(hold, [&] { return page->finished || page->rowsDone - in.nextRow >= static_cast<int>(wanted); });
  if (page->condition) return Fail(in, page->condition);
  if (page->cancelled) {
    in.state = 7;
    return TWRC_CANCEL;
  }
  uint32_t rows = std::min<uint32_t>(wanted, static_cast<uint32_t>(page->rowsDone - in.nextRow));
  auto* dst = static_cast<uint8_t*>(handle ? MemLock(static_cast<HGLOBAL>(mx->Memory.TheMem)) : mx->Memory.TheMem);
  if (!dst) return Fail(in, TWCC_LOWMEMORY);
  std::memcpy(dst, page->rows.data() + static_cast<size_t>(in.nextRow) * rowBytes, static_cast<size_t>(rows) * rowBytes);
  if (handle) MemUnlock(static_cast<HGLOBAL>(mx->Memory.TheMem));
  mx->Compression = TWCP_NONE;
  mx->BytesPerRow = rowBytes;
  mx->Columns = static_cast<TW_UINT32>(page->width);
  mx->Rows = rows;
  mx->XOffset = 0;
  mx->YOffset = static_cast<TW_UINT32>(in.nextRow);
  mx->BytesWritten = rows * rowBytes;
  in.nextRow += static_cast<int>(rows);
  in.state = 7;
  return page->finished && in.nextRow >= page->rowsDone ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// --- Triplets ------------------------------------------------------------------

TW_UINT16 Dispatch(Instance& in, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg == DG_CONTROL) {
    if (TW_UINT16 rc; AnswerCommonControl(in, dat, msg, data, &rc)) return rc;
    switch (dat) {
      case DAT_USERINTERFACE: {
        auto* ui = static_cast<pTW_USERINTERFACE>(data);
        if (!ui) return Fail(in, TWCC_BADVALUE);
        if (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY) return Enable(in, msg, ui);
        if (msg == MSG_DISABLEDS) {
          if (in.state != 5) return Fail(in, TWCC_SEQERROR);
          if (in.scanner) in.scanner->Stop();
          in.state = 4;
          return TWRC_SUCCESS;
        }
        break;
      }
      case DAT_EVENT:
        if (msg == MSG_PROCESSEVENT && data) {
          if (in.state < 5) return Fail(in, TWCC_SEQERROR);
          return ProcessEvent(in, static_cast<pTW_EVENT>(data));
        }
        break;
      case DAT_PENDINGXFERS:
        if (!data) return Fail(in, TWCC_BADVALUE);
        return PendingTransfers(in, msg, static_cast<pTW_PENDINGXFERS>(data));
      case DAT_CAPABILITY: {
        std::lock_guard<std::mutex> hold(SaneLock());
        TW_UINT16 cc = TWCC_SUCCESS;
        TW_UINT16 rc = in.caps->Handle(msg, static_cast<pTW_CAPABILITY>(data), in.state == 4, &cc);
        in.condition = cc;
        return rc;
      }
      case DAT_SETUPMEMXFER:
        if (msg == MSG_GET && data) {
          auto* setup = static_cast<pTW_SETUPMEMXFER>(data);
          setup->MinBufSize = 1;
          setup->MaxBufSize = kLargestStrip;
          setup->Preferred = kPreferredStrip;
          if (in.state >= 6) {
            TW_UINT16 cc = TWCC_SUCCESS;
            if (std::shared_ptr<Page> page = StartedPage(in, &cc)) {
              std::lock_guard<std::mutex> hold(page->lock);
              setup->MinBufSize = std::max<TW_UINT32>(1, page->rowBytes);
              setup->Preferred = std::max(setup->Preferred, setup->MinBufSize);
              setup->MaxBufSize = std::max(setup->MaxBufSize, setup->MinBufSize);
            }
          }
          return TWRC_SUCCESS;
        }
        break;
    }
    return Fail(in, TWCC_BADPROTOCOL);
  }
  if (dg != DG_IMAGE) return Fail(in, TWCC_BADPROTOCOL);
  switch (dat) {
    case DAT_IMAGELAYOUT: {
      std::lock_guard<std::mutex> hold(SaneLock());
      TW_UINT16 cc = TWCC_SUCCESS;
      TW_UINT16 rc = in.caps->Layout(msg, static_cast<pTW_IMAGELAYOUT>(data), in.state == 4, &cc);
      in.condition = cc;
      return rc;
    }
    case DAT_IMAGEINFO:
      if (msg == MSG_GET && data) return ImageInfo(in, static_cast<pTW_IMAGEINFO>(data));
      break;
    case DAT_IMAGENATIVEXFER:
      if (msg == MSG_GET && data) {
        if (in.caps->XferMech() != TWSX_NATIVE) return Fail(in, TWCC_SEQERROR);
        return NativeTransfer(in, static_cast<TW_HANDLE*>(data));
      }
      break;
    case DAT_IMAGEMEMXFER:
      if (msg == MSG_GET && data) {
        if (in.caps->XferMech() != TWSX_MEMORY) return Fail(in, TWCC_SEQERROR);
        return MemoryTransfer(in, static_cast<pTW_IMAGEMEMXFER>(data));
      }
      break;
  }
  return Fail(in, TWCC_BADPROTOCOL);
}

// MSG_OPENDS: opens the device the identity names.
TW_UINT16 Open(pTW_IDENTITY origin, pTW_IDENTITY id) {
  State& s = S();
  auto in = std::make_unique<Instance>();
  s.openCondition = TWCC_NODS;
  if (!in->library.ok()) return TWRC_FAILURE;
  std::vector<ListedDevice> devices = ListNow();
  int index = DeviceFor(devices, *id);
  if (index < 0) return TWRC_FAILURE;
  const ListedDevice& device = devices[static_cast<size_t>(index)];
  SANE_Status status;
  {
    std::lock_guard<std::mutex> hold(SaneLock());
    status = sane_open(device.name.c_str(), &in->handle);
  }
  if (status != SANE_STATUS_GOOD || !in->handle) {
    in->handle = nullptr;
    s.openCondition = status == SANE_STATUS_DEVICE_BUSY ? static_cast<TW_UINT16>(TWCC_MAXCONNECTIONS) : ConditionFor(status);
    return TWRC_FAILURE;
  }
  in->options = std::make_unique<DeviceOptions>(in->handle);
  in->caps = std::make_unique<Capabilities>(*in->options);
  {
    std::lock_guard<std::mutex> hold(SaneLock());
    in->caps->TakeDefaults();
  }
  in->app = *origin;
  in->self = device.identity;
  in->self.Id = id->Id;
  s.pendingEntry.HandTo(*in);
  s.openCondition = TWCC_SUCCESS;
  *id = in->self;
  s.instances[IdOf(origin)] = std::move(in);
  return TWRC_SUCCESS;
}

// Calls that come before a source is open: listing and opening.
TW_UINT16 Unopened(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  State& s = S();
  if (dg != DG_CONTROL || !data) return TWRC_FAILURE;
  if (dat == DAT_ENTRYPOINT && msg == MSG_SET) {
    s.pendingEntry.Keep(*static_cast<pTW_ENTRYPOINT>(data));
    return TWRC_SUCCESS;
  }
  if (dat == DAT_STATUS && msg == MSG_GET) return AnswerStatus(&s.openCondition, static_cast<pTW_STATUS>(data));
  if (dat != DAT_IDENTITY) return TWRC_FAILURE;
  auto* id = static_cast<pTW_IDENTITY>(data);
  if (msg == MSG_GET) {
    // A standard manager asks each library once for the one source it serves.
    std::vector<ListedDevice> devices = ListNow();
    int index = AnnouncedDevice(devices);
    if (index < 0) return TWRC_FAILURE;
    *id = devices[static_cast<size_t>(index)].identity;
    return TWRC_SUCCESS;
  }
  if (msg == MSG_OPENDS && origin) return Open(origin, id);
  return TWRC_FAILURE;
}

}  // namespace
}  // namespace saneds

using namespace saneds;

SANEDS_EXPORT TW_UINT16 SANEDS_ListedIdentity(TW_UINT32 index, pTW_IDENTITY identity) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!identity) return TWRC_FAILURE;
  if (index == 0) s.listing = ListNow();
  if (index >= s.listing.size()) return TWRC_ENDOFLIST;
  *identity = s.listing[index].identity;
  return TWRC_SUCCESS;
}

SANEDS_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  Instance* in = nullptr;
  if (pOrigin) {
    auto it = s.instances.find(IdOf(pOrigin));
    if (it != s.instances.end()) in = it->second.get();
  }
  if (!in || (DG == DG_CONTROL && DAT == DAT_IDENTITY && MSG == MSG_OPENDS)) {
    // An instance left from a manager that was unloaded gives way.
    if (in) s.instances.erase(IdOf(pOrigin));
    return Unopened(pOrigin, DG, DAT, MSG, pData);
  }
  CallMemory memory(&in->memory);
  if (DG == DG_CONTROL && DAT == DAT_STATUS && MSG == MSG_GET && pData)
    return AnswerStatus(&in->condition, static_cast<pTW_STATUS>(pData));
  in->condition = TWCC_SUCCESS;
  TW_UINT16 rc = Dispatch(*in, DG, DAT, MSG, pData);
  if (DG == DG_CONTROL && DAT == DAT_IDENTITY && MSG == MSG_CLOSEDS && rc == TWRC_SUCCESS)
    s.instances.erase(IdOf(pOrigin));
  return rc;
}
