// A small TWAIN 2 data source written to the standard alone, for tests of
// the scanning library against a source that is not ours ("standard.ds").
//
// It announces one identity by DAT_IDENTITY/MSG_GET, opens only after the
// manager gave it its entry points (DAT_ENTRYPOINT/MSG_SET), allocates every
// handle it hands out with DSM_MemAllocate and locks every handle it receives
// with DSM_MemLock: a handle that does not lock is counted (STD_BadHandles)
// and the call fails with TWCC_BADVALUE. It sends its events as DAT_NULL
// through DSM_Entry from a thread of its own. It scans kPages gray pages of
// kWidth x kHeight, each pixel (x + 2y + 16 page) mod 256, by native transfer
// only; capabilities it does not know fail with TWCC_CAPUNSUPPORTED.
//
// One answer breaks the standard on purpose, as a faulty driver's would: the
// current value of ICAP_FRAMES comes as a range whose item type is
// TWTY_FRAME, a 22-byte block whose 4-byte fields cannot hold a frame.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <twain.h>

#define STD_EXPORT extern "C" __attribute__((visibility("default")))

STD_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);

namespace {

constexpr int kPages = 2;
constexpr int kWidth = 40, kHeight = 30;
constexpr int kStride = 40;          // rows of 8-bit pixels padded to 4 bytes
constexpr int kHeaderBytes = 40;     // the bitmap header
constexpr int kTableBytes = 256 * 4;  // a gray table
constexpr int kDpi = 100;

struct Source {
  std::mutex lock;
  TW_ENTRYPOINT entry{};
  bool haveEntry = false;
  bool open = false;
  TW_IDENTITY app{}, self{};
  int state = 3;
  int pending = 0;
  int page = 0;
  TW_UINT16 condition = TWCC_SUCCESS;
  TW_INT16 xferCount = -1;
  long badHandles = 0;
  std::thread events;

  ~Source() {
    if (events.joinable()) events.join();
  }
};

Source& S() {
  static Source source;
  return source;
}

TW_IDENTITY Identity() {
  TW_IDENTITY id{};
  id.Version.MajorNum = 1;
  id.ProtocolMajor = 2;
  id.ProtocolMinor = 4;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  std::strcpy(id.Manufacturer, "Standard Maker");
  std::strcpy(id.ProductFamily, "Standard");
  std::strcpy(id.ProductName, "Standard Source");
  return id;
}

TW_UINT16 Fail(TW_UINT16 cc) {
  S().condition = cc;
  return TWRC_FAILURE;
}

// A one-value container of the manager's memory.
TW_HANDLE OneValue(TW_UINT16 type, TW_UINT32 item) {
  TW_HANDLE h = S().entry.DSM_MemAllocate(sizeof(TW_ONEVALUE));
  if (auto* v = h ? static_cast<pTW_ONEVALUE>(S().entry.DSM_MemLock(h)) : nullptr) {
    std::memset(v, 0, sizeof *v);
    v->ItemType = type;
    v->Item = item;
    S().entry.DSM_MemUnlock(h);
  }
  return h;
}

// The capabilities it knows: type and current value.
bool Known(TW_UINT16 cap, TW_UINT16* type, TW_UINT32* value) {
  switch (cap) {
    case CAP_XFERCOUNT: *type = TWTY_INT16; *value = static_cast<TW_UINT16>(S().xferCount); return true;
    case ICAP_XFERMECH: *type = TWTY_UINT16; *value = TWSX_NATIVE; return true;
    case ICAP_PIXELTYPE: *type = TWTY_UINT16; *value = TWPT_GRAY; return true;
    case ICAP_BITDEPTH: *type = TWTY_UINT16; *value = 8; return true;
    case ICAP_UNITS: *type = TWTY_UINT16; *value = TWUN_INCHES; return true;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: *type = TWTY_FIX32; *value = static_cast<TW_UINT32>(kDpi); return true;
  }
  return false;
}

// The faulty answer: a range of frames, in the manager's memory.
TW_UINT16 FramesAsRange(TW_UINT16 msg, pTW_CAPABILITY cap) {
  if (msg != MSG_GETCURRENT) return Fail(TWCC_CAPUNSUPPORTED);
  TW_HANDLE h = S().entry.DSM_MemAllocate(sizeof(TW_RANGE));
  auto* r = h ? static_cast<pTW_RANGE>(S().entry.DSM_MemLock(h)) : nullptr;
  if (!r) return Fail(TWCC_LOWMEMORY);
  std::memset(r, 0, sizeof *r);
  r->ItemType = TWTY_FRAME;
  r->MaxValue = r->StepSize = r->CurrentValue = 1;
  S().entry.DSM_MemUnlock(h);
  cap->ConType = TWON_RANGE;
  cap->hContainer = h;
  return TWRC_SUCCESS;
}

TW_UINT16 Capability(TW_UINT16 msg, pTW_CAPABILITY cap) {
  if (!cap) return Fail(TWCC_BADVALUE);
  if (cap->Cap == ICAP_FRAMES) return FramesAsRange(msg, cap);
  TW_UINT16 type = 0;
  TW_UINT32 value = 0;
  if (!Known(cap->Cap, &type, &value)) return Fail(TWCC_CAPUNSUPPORTED);
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_RESET:
      if (msg == MSG_RESET && cap->Cap == CAP_XFERCOUNT) S().xferCount = -1;
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = OneValue(type, value);
      return cap->hContainer ? static_cast<TW_UINT16>(TWRC_SUCCESS) : Fail(TWCC_LOWMEMORY);
    case MSG_QUERYSUPPORT:
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = OneValue(TWTY_INT32, TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET);
      return TWRC_SUCCESS;
    case MSG_SET: {
      if (S().state != 4) return Fail(TWCC_SEQERROR);
      auto* v = cap->hContainer ? static_cast<pTW_ONEVALUE>(S().entry.DSM_MemLock(cap->hContainer)) : nullptr;
      if (!v) {
        ++S().badHandles;
        return Fail(TWCC_BADVALUE);
      }
      TW_UINT16 rc = TWRC_SUCCESS;
      if (cap->ConType != TWON_ONEVALUE) rc = Fail(TWCC_BADVALUE);
      else if (cap->Cap == CAP_XFERCOUNT) S().xferCount = static_cast<TW_INT16>(v->Item);
      else if ((v->Item & (type == TWTY_FIX32 ? 0xFFFFu : 0xFFFFFFFFu)) != value) rc = Fail(TWCC_BADVALUE);
      S().entry.DSM_MemUnlock(cap->hContainer);
      return rc;
    }
  }
  return Fail(TWCC_CAPBADOPERATION);
}

// Sends MSG_XFERREADY to the application through the manager, from a thread
// of its own as a scanner's driver does.
void SignalReady() {
  if (S().events.joinable()) S().events.join();
  TW_IDENTITY self = S().self, app = S().app;
  auto dsm = reinterpret_cast<DSMENTRYPROC>(S().entry.DSM_Entry);
  S().events = std::thread([self, app, dsm]() mutable { dsm(&self, &app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr); });
}

TW_HANDLE Page(int page) {
  TW_HANDLE h = S().entry.DSM_MemAllocate(kHeaderBytes + kTableBytes + kStride * kHeight);
  auto* p = h ? static_cast<uint8_t*>(S().entry.DSM_MemLock(h)) : nullptr;
  if (!p) return h;
  std::memset(p, 0, kHeaderBytes + kTableBytes + kStride * kHeight);
  auto put = [&](int at, uint32_t v, int bytes) { std::memcpy(p + at, &v, bytes); };
  put(0, kHeaderBytes, 4);
  put(4, kWidth, 4);
  put(8, kHeight, 4);
  put(12, 1, 2);
  put(14, 8, 2);
  put(20, kStride * kHeight, 4);
  put(24, static_cast<uint32_t>(kDpi / 0.0254 + 0.5), 4);
  put(28, static_cast<uint32_t>(kDpi / 0.0254 + 0.5), 4);
  put(32, 256, 4);
  for (int i = 0; i < 256; ++i) put(kHeaderBytes + 4 * i, static_cast<uint32_t>(i * 0x010101), 4);
  uint8_t* rows = p + kHeaderBytes + kTableBytes;
  for (int y = 0; y < kHeight; ++y)  // bottom-up
    for (int x = 0; x < kWidth; ++x) rows[(kHeight - 1 - y) * kStride + x] = static_cast<uint8_t>(x + 2 * y + 16 * page);
  S().entry.DSM_MemUnlock(h);
  return h;
}

TW_UINT16 Opened(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  Source& s = S();
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY) return Capability(msg, static_cast<pTW_CAPABILITY>(data));
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
    if (msg == MSG_ENABLEDS) {
      if (s.state != 4) return Fail(TWCC_SEQERROR);
      s.state = 5;
      s.page = 0;
      s.pending = s.xferCount > 0 && s.xferCount < kPages ? s.xferCount : kPages;
      s.state = 6;  // the source is ready as it says so
      SignalReady();
      return TWRC_SUCCESS;
    }
    if (msg == MSG_DISABLEDS) {
      if (s.state != 5) return Fail(TWCC_SEQERROR);
      if (s.events.joinable()) s.events.join();
      s.state = 4;
      return TWRC_SUCCESS;
    }
  }
  if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
    if (auto* e = static_cast<pTW_EVENT>(data)) e->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }
  if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS && data) {
    auto* p = static_cast<pTW_PENDINGXFERS>(data);
    if (msg == MSG_GET) {
      p->Count = static_cast<TW_UINT16>(s.state >= 6 ? s.pending : 0);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_ENDXFER || msg == MSG_RESET) {
      if (s.state != 6 && s.state != 7) return Fail(TWCC_SEQERROR);
      s.pending = msg == MSG_RESET ? 0 : s.pending - 1;
      ++s.page;
      p->Count = static_cast<TW_UINT16>(s.pending);
      s.state = s.pending > 0 ? 6 : 5;
      return TWRC_SUCCESS;
    }
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET && data) {
    if (s.state != 6) return Fail(TWCC_SEQERROR);
    auto* info = static_cast<pTW_IMAGEINFO>(data);
    std::memset(info, 0, sizeof *info);
    info->XResolution.Whole = info->YResolution.Whole = kDpi;
    info->ImageWidth = kWidth;
    info->ImageLength = kHeight;
    info->SamplesPerPixel = 1;
    info->BitsPerSample[0] = 8;
    info->BitsPerPixel = 8;
    info->PixelType = TWPT_GRAY;
    info->Compression = TWCP_NONE;
    return TWRC_SUCCESS;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET && data) {
    if (s.state != 6) return Fail(TWCC_SEQERROR);
    TW_HANDLE h = Page(s.page);
    if (!h) return Fail(TWCC_LOWMEMORY);
    *static_cast<TW_HANDLE*>(data) = h;
    s.state = 7;
    return TWRC_XFERDONE;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) return Fail(TWCC_BADPROTOCOL);
  return Fail(TWCC_BADPROTOCOL);
}

}  // namespace

STD_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  Source& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (DG == DG_CONTROL && DAT == DAT_STATUS && MSG == MSG_GET && pData) {
    auto* status = static_cast<pTW_STATUS>(pData);
    std::memset(status, 0, sizeof *status);
    status->ConditionCode = s.condition;
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  s.condition = TWCC_SUCCESS;
  if (DG == DG_CONTROL && DAT == DAT_ENTRYPOINT && MSG == MSG_SET && pData) {
    s.entry = *static_cast<pTW_ENTRYPOINT>(pData);
    s.haveEntry = s.entry.DSM_Entry && s.entry.DSM_MemAllocate && s.entry.DSM_MemFree && s.entry.DSM_MemLock &&
                  s.entry.DSM_MemUnlock;
    return TWRC_SUCCESS;
  }
  if (DG == DG_CONTROL && DAT == DAT_IDENTITY && pData) {
    auto* id = static_cast<pTW_IDENTITY>(pData);
    switch (MSG) {
      case MSG_GET:
        if (s.open) {
          *id = s.self;
        } else {
          TW_UINT32 given = id->Id;
          *id = Identity();
          id->Id = given;
        }
        return TWRC_SUCCESS;
      case MSG_OPENDS:
        // A TWAIN 2 source cannot work without the manager's entry points.
        if (s.open || !s.haveEntry || !pOrigin) return Fail(TWCC_BUMMER);
        s.app = *pOrigin;
        s.self = Identity();
        s.self.Id = id->Id;
        *id = s.self;
        s.open = true;
        s.state = 4;
        s.xferCount = -1;
        return TWRC_SUCCESS;
      case MSG_CLOSEDS:
        if (!s.open || s.state != 4) return Fail(TWCC_SEQERROR);
        if (s.events.joinable()) s.events.join();
        s.open = false;
        s.state = 3;
        return TWRC_SUCCESS;
    }
  }
  if (!s.open) return Fail(TWCC_SEQERROR);
  return Opened(DG, DAT, MSG, pData);
}

// Handles the source was given that DSM_MemLock would not lock.
STD_EXPORT long STD_BadHandles() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().badHandles;
}
