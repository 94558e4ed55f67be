// The virtual scanner data source: one library, one listed source per profile
// file ("*.profile", see Profiles below).
//
// Each open source keeps the TWAIN states 4 to 7 and answers DAT_IDENTITY,
// DAT_ENTRYPOINT, DAT_USERINTERFACE, DAT_EVENT/MSG_PROCESSEVENT, DAT_STATUS,
// DAT_PENDINGXFERS, DAT_DEVICEEVENT, DAT_CAPABILITY and DAT_IMAGELAYOUT (the
// capability engine), DAT_EXTIMAGEINFO, DAT_IMAGEINFO and a native transfer of
// a plain page. A simulated user acts at every enable (scan, cancel, OK, a
// device event or nothing), after DelayMs when the profile asks. An enable
// signals the profile's pages up to the transfer count (CAP_XFERCOUNT) the
// application set; an empty feeder stays silent, fails the enable or fails
// its one transfer, as the profile says.
// Events (transfer ready, close request, close with OK) reach the
// application the way the profile says: by default as DAT_NULL through the
// manager's entry point from the source's own thread when the manager gave
// one (DAT_ENTRYPOINT), else as a window message posted to the parent window
// and handed back through MSG_PROCESSEVENT (TWAIN 1); or through the
// application's TWAIN 2 callback, called from inside MSG_PROCESSEVENT, from
// the source's own thread or inline.
// Handles (containers, bitmaps, extended information) are the manager's
// memory once DAT_ENTRYPOINT gave it, else global memory (handle_memory.h).
//
// Every call is written to the trace file (the profile's [trace] File, else
// the setting TESSIVANE_VSCAN_TRACE), one line each:
//   "<origin>" -> "<destination>" DG_x DAT_x MSG_x [fields] => TWRC_x TWCC_x
// Faults from the profile fail the k-th call of a triplet, crash inside it,
// or call the reentry hook (VSCAN_SetReenterHook) from inside it.
#include <windows.h>

#include <dlfcn.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <twain.h>

#include "capability_engine.h"
#include "handle_memory.h"
#include "profile.h"

#define VSCAN_EXPORT extern "C" __attribute__((visibility("default")))

VSCAN_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// The index-th source this library serves, one per profile file (index 0
// reads the profiles afresh); TWRC_ENDOFLIST past the last. Our manager lists
// through it; a standard manager asks DAT_IDENTITY/MSG_GET for one source.
VSCAN_EXPORT TW_UINT16 VSCAN_ListedIdentity(TW_UINT32 index, pTW_IDENTITY identity);
// Sets the function a "reenter" fault calls from inside a triplet.
VSCAN_EXPORT void VSCAN_SetReenterHook(void (*hook)(void* user), void* user);

#include "source_session.h"
#include "vscan_transfer.h"

namespace vscan {
namespace {

// Identities are packed records: their Id is read by value, never bound to a
// reference.
TW_UINT32 IdOf(const TW_IDENTITY* identity) { return identity->Id; }

struct Instance : SourceSession {
  Profile profile;
  HWND parent = nullptr;
  bool showUI = false;
  bool uiOnly = false;
  int pending = 0;  // transfers pending
  int pageIndex = 0;
  int enables = 0;  // MSG_ENABLEDS calls so far
  CapabilityEngine caps;
  std::map<uint64_t, int> calls;  // per triplet
  std::thread worker;
  std::atomic<bool> stopWorker{false};

  ~Instance() { StopWorker(); }

  void StopWorker() {
    stopWorker = true;
    if (worker.joinable()) worker.join();
    stopWorker = false;
  }
};

struct State {
  std::recursive_mutex lock;
  std::mutex traceLock;
  std::map<TW_UINT32, std::unique_ptr<Instance>> instances;  // by application Id
  std::vector<Profile> listing;  // read by VSCAN_ListedIdentity(0)
  std::map<std::string, int> openCalls;  // MSG_OPENDS calls per profile file
  // From DAT_ENTRYPOINT before MSG_OPENDS, for the source that opens next.
  PendingEntry pendingEntry;
  void (*hook)(void*) = nullptr;
  void* hookUser = nullptr;
};

State& S() {
  static State state;  // destroyed when the library is unloaded, which stops every worker
  return state;
}

UINT EventMessage() {
  static UINT id = RegisterWindowMessageA("TessivaneVirtualScannerEvent");
  return id;
}

std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&DS_Entry), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Profiles sit in the folder the setting TESSIVANE_VSCAN_PROFILES names, else
// in the manager's sources folder, else beside this library.
std::vector<Profile> Profiles() {
  for (const char* setting : {"TESSIVANE_VSCAN_PROFILES", "TESSIVANE_TWAIN_SOURCES"}) {
    const char* folder = std::getenv(setting);
    if (folder && *folder) return ReadProfiles(folder);
  }
  return ReadProfiles(OwnFolder());
}

uint64_t TripletKey(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return (static_cast<uint64_t>(dg) << 32) | (static_cast<uint64_t>(dat) << 16) | msg;
}

std::string Name(const char* group, TW_UINT32 value) {
  if (const char* n = ConstantName(group, value)) return n;
  char text[32];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

std::string TripletText(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return Name("DG", dg) + " " + Name("DAT", dat) + " " + Name("MSG", msg);
}

void Trace(const Profile* profile, const std::string& line) {
  std::string path = profile && !profile->trace.empty() ? profile->trace : "";
  if (path.empty()) {
    const char* env = std::getenv("TESSIVANE_VSCAN_TRACE");
    if (!env || !*env) return;
    path = env;
  }
  std::lock_guard<std::mutex> hold(S().traceLock);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Quoted(const char* name) { return std::string("\"") + (name ? name : "") + "\""; }

// The key fields of a call's record, for the trace.
std::string Fields(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  char text[160] = "";
  if (!data) return "";
  switch (dat) {
    case DAT_USERINTERFACE: {
      auto* ui = static_cast<pTW_USERINTERFACE>(data);
      std::snprintf(text, sizeof text, " ShowUI=%d ModalUI=%d", ui->ShowUI, ui->ModalUI);
      break;
    }
    case DAT_IDENTITY: std::snprintf(text, sizeof text, " ProductName=\"%s\"", static_cast<pTW_IDENTITY>(data)->ProductName); break;
    case DAT_PENDINGXFERS: std::snprintf(text, sizeof text, " Count=%d", static_cast<pTW_PENDINGXFERS>(data)->Count); break;
    case DAT_EVENT: {
      auto* e = static_cast<pTW_EVENT>(data);
      const MSG* m = static_cast<const MSG*>(e->pEvent);
      std::snprintf(text, sizeof text, " message=0x%04x TWMessage=%s", m ? m->message : 0,
                    Name("MSG", e->TWMessage).c_str());
      break;
    }
    case DAT_CAPABILITY: {
      auto* c = static_cast<pTW_CAPABILITY>(data);
      std::snprintf(text, sizeof text, " Cap=%s ConType=%u", Name("CAP", c->Cap).c_str(), c->ConType);
      if (msg == MSG_SET) return text + (" Value=" + CapabilityEngine::SetText(c));
      break;
    }
    case DAT_IMAGELAYOUT: {
      if (msg != MSG_SET) break;
      const TW_FRAME& f = static_cast<pTW_IMAGELAYOUT>(data)->Frame;
      auto d = [](TW_FIX32 x) { return x.Whole + x.Frac / 65536.0; };
      std::snprintf(text, sizeof text, " Frame={%g, %g, %g, %g}", d(f.Left), d(f.Top), d(f.Right), d(f.Bottom));
      break;
    }
    case DAT_STATUS: std::snprintf(text, sizeof text, " ConditionCode=%s", Name("TWCC", static_cast<pTW_STATUS>(data)->ConditionCode).c_str()); break;
  }
  return text;
}

void TraceCall(Instance* in, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
               TW_UINT16 rc, TW_UINT16 cc, const char* note = "") {
  std::string line = Quoted(origin ? origin->ProductName : "") + " -> " +
                     Quoted(in ? in->self.ProductName : "Virtual Scanner") + " " + TripletText(dg, dat, msg) +
                     Fields(dat, msg, data) + " => " + Name("TWRC", rc) + " " + Name("TWCC", cc) + note;
  Trace(in ? &in->profile : nullptr, line);
}

// Writes to an address that is never mapped, so the fault is a real one.
[[noreturn]] void Crash() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  std::abort();
}

// --- Events -------------------------------------------------------------------

void PostEvent(Instance& in, TW_UINT16 msg) {
  BOOL posted = PostMessageA(in.parent, EventMessage(), msg, static_cast<LPARAM>(in.self.Id));
  Trace(&in.profile, Quoted(in.self.ProductName) + " -> " + Quoted(in.app.ProductName) + " " +
                         TripletText(DG_CONTROL, DAT_NULL, msg) + " via=message => " + (posted ? "posted" : "lost"));
}

// Calls the application's callback through the manager; true when it took it.
bool CallBack(Instance& in, TW_UINT16 msg, const char* via) {
  if (!in.dsm) return false;
  TW_IDENTITY self = in.self, app = in.app;
  TW_UINT16 rc = in.dsm(&self, &app, DG_CONTROL, DAT_NULL, msg, nullptr);
  Trace(&in.profile, Quoted(self.ProductName) + " -> " + Quoted(app.ProductName) + " " +
                         TripletText(DG_CONTROL, DAT_NULL, msg) + " via=" + via + " => " + Name("TWRC", rc));
  return rc == TWRC_SUCCESS;
}

void Become(Instance& in, TW_UINT16 msg) {
  if (msg == MSG_XFERREADY) in.state = 6;
}

// Raises an event the way the profile asks; with a delay the simulated user
// acts from the source's own thread after that many milliseconds.
void Signal(Instance& in, TW_UINT16 msg) {
  if (in.profile.delivery == Delivery::Inline) {
    // Before the call that raised it (MSG_ENABLEDS, MSG_ENDXFER) returns.
    Become(in, msg);
    CallBack(in, msg, "inline");
    return;
  }
  bool only = in.profile.delivery == Delivery::CallbackOnly;
  // By default a TWAIN 2 source that has the manager's entry point sends its
  // events as DAT_NULL through it, from its own thread, as standard sources
  // do; the window message is left for TWAIN 1.
  bool automatic = in.profile.delivery == Delivery::Automatic;
  bool thread = (in.profile.delivery == Delivery::Thread || only || automatic) && in.dsm;
  if (thread || only || in.profile.delayMs > 0) {
    in.StopWorker();
    Instance* target = &in;
    int delay = in.profile.delayMs;
    in.worker = std::thread([target, msg, delay, thread, only] {
      for (int waited = 0; waited < delay && !target->stopWorker; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (target->stopWorker) return;
      if (thread) {
        Become(*target, msg);
        if (CallBack(*target, msg, "thread")) return;
      }
      if (!only) PostEvent(*target, msg);
    });
    return;
  }
  PostEvent(in, msg);
}

// What the simulated user does at this enable.
UserAction ActionAt(const Profile& p, int enable) {
  if (!p.userActions.empty())
    return p.userActions[std::min(static_cast<size_t>(enable), p.userActions.size() - 1)];
  if (p.onEnable == Request::CloseRequest) return UserAction::Cancel;
  if (p.onEnable == Request::CloseOk) return UserAction::Ok;
  return UserAction::Scan;
}

// MSG_PROCESSEVENT: the source's own messages are its events.
TW_UINT16 ProcessEvent(Instance& in, pTW_EVENT event) {
  TW_UINT16 msg = MSG_NULL;
  if (!OwnEvent(in, EventMessage(), event, &msg)) return TWRC_NOTDSEVENT;
  Become(in, msg);
  bool viaCallback = in.profile.delivery == Delivery::Callback || in.profile.delivery == Delivery::Automatic;
  if (!(viaCallback && CallBack(in, msg, "callback"))) event->TWMessage = msg;
  return TWRC_DSEVENT;
}

// --- Pages -----------------------------------------------------------------------

bool FeederSelected(const Instance& in) { return in.profile.feeder && in.caps.Current(CAP_FEEDERENABLED, 0) != 0; }

// An empty feeder is one with Pages = 0 that the profile makes answer.
bool FeederEmpty(const Instance& in) {
  return in.profile.pages == 0 && in.profile.emptyFeeder != EmptyFeeder::Silent && FeederSelected(in);
}

PageSpec CurrentPage(const Instance& in) {
  PageSpec page;
  if (in.pageIndex < static_cast<int>(in.profile.pageSpecs.size())) page = in.profile.pageSpecs[in.pageIndex];
  if (FeederEmpty(in)) page.condition = in.profile.emptyFeederCc;
  return page;
}

// The transfers pending after an enable: the profile's pages, no more than
// the transfer count the application set (-1: all), as drivers stop after
// the count; an empty feeder that fails its transfer signals one.
int PagesAtEnable(const Instance& in) {
  if (FeederEmpty(in)) return in.profile.emptyFeeder == EmptyFeeder::Transfer ? 1 : 0;
  int count = static_cast<int>(in.caps.Current(CAP_XFERCOUNT, -1));
  return count > 0 ? std::min(count, in.profile.pages) : in.profile.pages;
}

void FillImageInfo(const PageSpec& page, pTW_IMAGEINFO info) {
  *info = TW_IMAGEINFO{};
  int whole = static_cast<int>(page.dpi);
  info->XResolution.Whole = info->YResolution.Whole = static_cast<TW_INT16>(whole);
  info->ImageWidth = page.width;
  info->ImageLength = page.height;
  info->SamplesPerPixel = page.bits == 24 ? 3 : 1;
  for (int i = 0; i < info->SamplesPerPixel; ++i) info->BitsPerSample[i] = static_cast<TW_INT16>(page.bits == 24 ? 8 : page.bits);
  info->BitsPerPixel = static_cast<TW_INT16>(page.bits);
  info->PixelType = page.bits == 1 ? TWPT_BW : page.bits == 8 ? TWPT_GRAY : TWPT_RGB;
  info->Compression = TWCP_NONE;
}

// A white page as a packed bitmap in global memory.
HGLOBAL WhitePage(const PageSpec& page) {
  int bits = page.bits == 1 || page.bits == 8 ? page.bits : 24;
  int colors = bits <= 8 ? 1 << bits : 0;
  uint64_t stride = ((static_cast<uint64_t>(page.width) * bits + 31) / 32) * 4;
  uint64_t size = sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD) + stride * page.height;
  if (page.width <= 0 || page.height <= 0 || size > (1ull << 31)) return nullptr;
  HGLOBAL h = MemAlloc(static_cast<SIZE_T>(size));
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) return nullptr;
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(p);
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = page.width;
  header->biHeight = page.height;
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(bits);
  header->biSizeImage = static_cast<DWORD>(stride * page.height);
  header->biXPelsPerMeter = header->biYPelsPerMeter = static_cast<LONG>(page.dpi / 0.0254 + 0.5);
  header->biClrUsed = static_cast<DWORD>(colors);
  auto* table = reinterpret_cast<RGBQUAD*>(p + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < colors; ++i) {
    BYTE level = static_cast<BYTE>(colors == 2 ? i * 255 : i);
    table[i] = RGBQUAD{level, level, level, 0};
  }
  std::memset(p + sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD), 0xFF, static_cast<size_t>(stride * page.height));
  MemUnlock(h);
  return h;
}

// --- Extended image information -------------------------------------------------

// Item types of the codes the source knows; other codes take a number as
// TWTY_UINT32 and anything else as TWTY_STR255.
TW_UINT16 ExtInfoType(TW_UINT16 code, const std::string& value) {
  switch (code) {
    case TWEI_PAGESIDE: return TWTY_UINT16;
    case TWEI_CAMERA:
    case TWEI_BOOKNAME:
    case TWEI_ENDORSEDTEXT:
    case TWEI_BARCODETEXT:
    case TWEI_PRINTERTEXT:
    case 0x8015: return TWTY_STR255;
    case TWEI_PAGENUMBER:
    case TWEI_PAPERCOUNT:
    case TWEI_DOCUMENTNUMBER:
    case TWEI_CHAPTERNUMBER:
    case TWEI_FRAMENUMBER: return TWTY_UINT32;
  }
  char* end = nullptr;
  std::strtol(value.c_str(), &end, 0);
  return !value.empty() && end && *end == 0 ? static_cast<TW_UINT16>(TWTY_UINT32) : static_cast<TW_UINT16>(TWTY_STR255);
}

// Answers every requested entry: its items inline when they have at most 4
// bytes, else in a block the application frees; TWRC_INFONOTSUPPORTED for
// codes the profile does not know, TWRC_DATANOTAVAILABLE for an empty value.
// A layout from the profile claims another item count, gives the block
// another size (the items written as far as they fit) or fills it with text
// without a terminator.
void FillExtImageInfo(Instance& in, pTW_EXTIMAGEINFO info) {
  PageSpec page = CurrentPage(in);
  for (TW_UINT32 i = 0; i < info->NumInfos && i < 4096; ++i) {
    TW_INFO& e = info->Info[i];
    TW_UINT16 code = e.InfoID;
    if (code == 0) continue;
    auto it = page.extInfo.find(code);
    bool known = it != page.extInfo.end();
    if (!known) {
      it = in.profile.extInfo.find(code);
      known = it != in.profile.extInfo.end();
    }
    e.NumItems = 0;
    e.Item = 0;
    if (!known) {
      e.ItemType = TWTY_UINT32;
      e.ReturnCode = TWRC_INFONOTSUPPORTED;
      continue;
    }
    const std::string& value = it->second;
    e.ItemType = ExtInfoType(code, value);
    if (value.empty()) {
      e.ReturnCode = TWRC_DATANOTAVAILABLE;
      continue;
    }
    ExtInfoShape shape;
    if (auto own = page.extShape.find(code); own != page.extShape.end()) shape = own->second;
    else if (auto all = in.profile.extShape.find(code); all != in.profile.extShape.end()) shape = all->second;
    e.ReturnCode = TWRC_SUCCESS;
    e.NumItems = static_cast<TW_UINT16>(shape.items >= 0 ? shape.items : 1);
    size_t itemBytes = static_cast<size_t>(TwainItemSize(e.ItemType));
    size_t bytes = e.NumItems * itemBytes;
    std::vector<uint8_t> item(itemBytes, 0);
    if (e.ItemType == TWTY_STR255) {
      std::memcpy(item.data(), value.data(), std::min(value.size(), itemBytes - 1));
    } else {
      uint32_t n = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
      uint16_t n16 = static_cast<uint16_t>(n);
      std::memcpy(item.data(), e.ItemType == TWTY_UINT16 ? static_cast<void*>(&n16) : static_cast<void*>(&n), itemBytes);
    }
    if (bytes <= 4) {
      TW_UINTPTR inline_ = 0;
      for (size_t k = 0; k < e.NumItems; ++k) std::memcpy(reinterpret_cast<uint8_t*>(&inline_) + k * itemBytes, item.data(), itemBytes);
      e.Item = inline_;
      continue;
    }
    size_t block = shape.block >= 0 ? static_cast<size_t>(shape.block) : bytes;
    HGLOBAL h = MemAlloc(block);
    if (auto* p = static_cast<uint8_t*>(MemLock(h))) {
      if (shape.unterminated && e.ItemType == TWTY_STR255) {
        for (size_t k = 0; k < block; ++k) p[k] = static_cast<uint8_t>(value[k % value.size()]);
      } else {
        for (size_t at = 0; at < block; at += itemBytes) std::memcpy(p + at, item.data(), std::min(itemBytes, block - at));
      }
      MemUnlock(h);
    }
    e.Item = reinterpret_cast<TW_UINTPTR>(h);
  }
}

// --- Triplets ------------------------------------------------------------------

// CAP_FEEDERLOADED of a feeder: whether sheets are left for this enable.
TW_UINT16 FeederLoaded(Instance& in, TW_UINT16 msg, pTW_CAPABILITY cap) {
  if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) return Fail(in, TWCC_CAPBADOPERATION);
  bool loaded = in.pageIndex < in.profile.pages;
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = OneValueBlock(TWTY_BOOL, loaded ? 1 : 0);
  return TWRC_SUCCESS;
}

TW_UINT16 UserInterface(Instance& in, TW_UINT16 msg, pTW_USERINTERFACE ui) {
  if (!ui) return Fail(in, TWCC_BADVALUE);
  switch (msg) {
    case MSG_ENABLEDS:
    case MSG_ENABLEDSUIONLY:
      if (in.state != 4) return Fail(in, TWCC_SEQERROR);
      in.pageIndex = 0;
      if (msg == MSG_ENABLEDS && FeederEmpty(in) && in.profile.emptyFeeder == EmptyFeeder::Enable)
        return Fail(in, in.profile.emptyFeederCc);
      in.parent = static_cast<HWND>(ui->hParent);
      in.showUI = ui->ShowUI != 0;
      in.uiOnly = msg == MSG_ENABLEDSUIONLY;
      in.state = 5;
      if (in.uiOnly) {
        Signal(in, in.profile.uiOnlyResult == Request::CloseOk ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
      }
      switch (ActionAt(in.profile, in.enables++)) {
        case UserAction::Cancel: Signal(in, MSG_CLOSEDSREQ); break;
        case UserAction::Ok: Signal(in, MSG_CLOSEDSOK); break;
        case UserAction::DeviceEvent: Signal(in, MSG_DEVICEEVENT); break;
        case UserAction::Nothing: break;
        case UserAction::LostReady:
          if (int pages = PagesAtEnable(in)) {
            in.pending = pages;
            in.state = 6;
          }
          break;
        case UserAction::Scan:
          if (int pages = PagesAtEnable(in)) {
            in.pending = pages;
            Signal(in, MSG_XFERREADY);
          }
          break;
      }
      return TWRC_SUCCESS;
    case MSG_DISABLEDS:
      if (in.state != 5) return Fail(in, TWCC_SEQERROR);
      in.StopWorker();
      in.state = 4;
      return TWRC_SUCCESS;
  }
  return Fail(in, TWCC_BADPROTOCOL);
}

TW_UINT16 PendingTransfers(Instance& in, TW_UINT16 msg, pTW_PENDINGXFERS pending) {
  if (!pending) return Fail(in, TWCC_BADVALUE);
  switch (msg) {
    case MSG_GET:
      pending->Count = static_cast<TW_UINT16>(in.state >= 6 ? in.pending : 0);
      pending->EOJ = 0;
      return TWRC_SUCCESS;
    case MSG_ENDXFER:
    case MSG_RESET:
    case MSG_STOPFEEDER:
      if (in.state != 6 && in.state != 7) return Fail(in, TWCC_SEQERROR);
      if (msg == MSG_ENDXFER) {
        in.pending = in.pending > 0 ? in.pending - 1 : 0;
        ++in.pageIndex;
      } else if (msg == MSG_RESET) {
        in.pending = 0;
      } else if (in.pending > 1) {
        in.pending = 1;
      }
      if (msg != MSG_STOPFEEDER) in.state = in.pending > 0 ? 6 : 5;
      pending->Count = static_cast<TW_UINT16>(in.pending);
      pending->EOJ = in.pending == 0 ? 1 : 0;
      if (in.state == 5 && in.profile.afterLastPage != Request::None)
        Signal(in, in.profile.afterLastPage == Request::CloseOk ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ);
      return TWRC_SUCCESS;
  }
  return Fail(in, TWCC_BADPROTOCOL);
}

TW_UINT16 Dispatch(Instance& in, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (TW_UINT16 rc; TransferTriplet(in.profile, CurrentPage(in), in.self.Id, in.state, dg, dat, msg, data, rc, in.condition))
    return rc;
  if (dg == DG_CONTROL) {
    if (TW_UINT16 rc; AnswerCommonControl(in, dat, msg, data, &rc)) return rc;
    switch (dat) {
      case DAT_USERINTERFACE: return UserInterface(in, msg, static_cast<pTW_USERINTERFACE>(data));
      case DAT_EVENT:
        if (msg == MSG_PROCESSEVENT && data) {
          if (in.state < 5) return Fail(in, TWCC_SEQERROR);
          return ProcessEvent(in, static_cast<pTW_EVENT>(data));
        }
        break;
      case DAT_PENDINGXFERS: return PendingTransfers(in, msg, static_cast<pTW_PENDINGXFERS>(data));
      case DAT_CAPABILITY: {
        auto* cap = static_cast<pTW_CAPABILITY>(data);
        if (cap && cap->Cap == CAP_FEEDERLOADED && in.profile.feeder) return FeederLoaded(in, msg, cap);
        TW_UINT16 cc = TWCC_SUCCESS;
        TW_UINT16 rc = in.caps.Handle(msg, static_cast<pTW_CAPABILITY>(data), &cc);
        in.condition = cc;
        return rc;
      }
      case DAT_DEVICEEVENT:
        if (msg == MSG_GET && data) {
          auto* e = static_cast<pTW_DEVICEEVENT>(data);
          *e = TW_DEVICEEVENT{};
          e->Event = in.profile.deviceEvent;
          std::strncpy(e->DeviceName, in.self.ProductName, sizeof e->DeviceName - 1);
          return TWRC_SUCCESS;
        }
        break;
    }
    return Fail(in, TWCC_BADPROTOCOL);
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) {
    if (in.state != 4 && msg != MSG_GET && msg != MSG_GETDEFAULT && msg != MSG_GETCURRENT) return Fail(in, TWCC_SEQERROR);
    TW_UINT16 cc = TWCC_SUCCESS;
    TW_UINT16 rc = in.caps.Layout(msg, static_cast<pTW_IMAGELAYOUT>(data), &cc);
    in.condition = cc;
    return rc;
  }
  if (dg == DG_IMAGE && dat == DAT_EXTIMAGEINFO && msg == MSG_GET && data) {
    if (!in.caps.Supported(ICAP_EXTIMAGEINFO)) return Fail(in, TWCC_BADPROTOCOL);
    if (in.state < 6) return Fail(in, TWCC_SEQERROR);
    FillExtImageInfo(in, static_cast<pTW_EXTIMAGEINFO>(data));
    return TWRC_SUCCESS;
  }
  if (dg == DG_IMAGE && msg == MSG_GET && data) {
    if (dat == DAT_IMAGEINFO) {
      if (in.state != 6) return Fail(in, TWCC_SEQERROR);
      FillImageInfo(CurrentPage(in), static_cast<pTW_IMAGEINFO>(data));
      return TWRC_SUCCESS;
    }
    if (dat == DAT_IMAGENATIVEXFER) {
      if (in.state != 6) return Fail(in, TWCC_SEQERROR);
      PageSpec page = CurrentPage(in);
      if (page.condition) return Fail(in, page.condition);
      HGLOBAL dib = WhitePage(page);
      if (!dib) return Fail(in, TWCC_LOWMEMORY);
      *static_cast<TW_HANDLE*>(data) = dib;
      in.state = 7;
      return TWRC_XFERDONE;
    }
  }
  return Fail(in, TWCC_BADPROTOCOL);
}

// Applies a "crash" or "reenter" fault, or answers a "fail" fault's return
// code; TWRC_SUCCESS means the call goes on.
TW_UINT16 ApplyFault(const Fault& f, Instance* in, const Profile& profile, pTW_IDENTITY origin, TW_UINT32 dg,
                     TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::unique_lock<std::recursive_mutex>& hold);

// Calls that come before a source is open: listing and opening.
TW_UINT16 Unopened(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                   std::unique_lock<std::recursive_mutex>& hold) {
  State& s = S();
  if (dat == DAT_ENTRYPOINT && msg == MSG_SET && data) {
    s.pendingEntry.Keep(*static_cast<pTW_ENTRYPOINT>(data));
    return TWRC_SUCCESS;
  }
  if (dat != DAT_IDENTITY || !data) return TWRC_FAILURE;
  auto* id = static_cast<pTW_IDENTITY>(data);
  if (msg == MSG_GET) {
    // A standard manager asks each library once for the one source it serves,
    // whatever the origin: the profile the setting names, else the first.
    const char* chosen = std::getenv("TESSIVANE_VSCAN_SOURCE");
    for (const Profile& p : Profiles()) {
      if (chosen && *chosen && strncasecmp(p.identity.ProductName, chosen, sizeof p.identity.ProductName) != 0)
        continue;
      *id = p.identity;
      if (!p.changeDirectory.empty() && chdir(p.changeDirectory.c_str()) != 0) return TWRC_FAILURE;
      return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
  }
  if (msg != MSG_OPENDS || !origin) return TWRC_FAILURE;
  for (Profile& p : Profiles()) {
    if (strncasecmp(p.identity.ProductName, id->ProductName, 32) != 0) continue;
    int n = ++s.openCalls[p.file];
    for (const Fault& f : p.faults) {
      if (f.dg != DG_CONTROL || f.dat != DAT_IDENTITY || f.msg != MSG_OPENDS || (f.call != 0 && f.call != n)) continue;
      TW_UINT16 rc = ApplyFault(f, nullptr, p, origin, DG_CONTROL, dat, msg, data, hold);
      if (rc != TWRC_SUCCESS) return rc;
    }
    if (!p.changeDirectory.empty() && chdir(p.changeDirectory.c_str()) != 0) return TWRC_FAILURE;
    auto in = std::make_unique<Instance>();
    in->profile = p;
    in->caps.Load(p);
    in->app = *origin;
    in->self = p.identity;
    in->self.Id = id->Id;
    ForgetTransfers(in->self.Id);  // each opening reads its [transfer] section afresh
    s.pendingEntry.HandTo(*in);
    *id = in->self;
    s.instances[IdOf(origin)] = std::move(in);
    return TWRC_SUCCESS;
  }
  return TWRC_FAILURE;
}

TW_UINT16 ApplyFault(const Fault& f, Instance* in, const Profile& profile, pTW_IDENTITY origin, TW_UINT32 dg,
                     TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::unique_lock<std::recursive_mutex>& hold) {
  auto trace = [&](TW_UINT16 rc, TW_UINT16 cc, const char* note) {
    if (in) {
      TraceCall(in, origin, dg, dat, msg, data, rc, cc, note);
      return;
    }
    Trace(&profile, Quoted(origin ? origin->ProductName : "") + " -> " + Quoted(profile.identity.ProductName) + " " +
                        TripletText(dg, dat, msg) + " => " + Name("TWRC", rc) + " " + Name("TWCC", cc) + note);
  };
  switch (f.action) {
    case FaultAction::Fail:
      if (in) in->condition = f.cc;
      trace(f.rc, f.cc, " fault");
      return f.rc;
    case FaultAction::Crash:
      trace(TWRC_FAILURE, TWCC_BUMMER, " crash");
      hold.unlock();
      Crash();
    case FaultAction::Reenter: {
      trace(TWRC_SUCCESS, TWCC_SUCCESS, " reenter");
      auto hook = S().hook;
      void* user = S().hookUser;
      hold.unlock();
      if (hook) hook(user);
      hold.lock();
      return TWRC_SUCCESS;
    }
  }
  return TWRC_SUCCESS;
}

// The fault the profile sets for this call, or null.
const Fault* FaultFor(Instance& in, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  int n = ++in.calls[TripletKey(dg, dat, msg)];
  for (const Fault& f : in.profile.faults)
    if (f.dg == dg && f.dat == dat && f.msg == msg && (f.call == 0 || f.call == n)) return &f;
  return nullptr;
}

}  // namespace
}  // namespace vscan

using namespace vscan;

VSCAN_EXPORT TW_UINT16 VSCAN_ListedIdentity(TW_UINT32 index, pTW_IDENTITY identity) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!identity) return TWRC_FAILURE;
  if (index == 0) s.listing = Profiles();
  if (index >= s.listing.size()) return TWRC_ENDOFLIST;
  const Profile& listed = s.listing[index];
  *identity = listed.identity;
  // Some drivers change the current directory when they are asked.
  if (!listed.changeDirectory.empty() && chdir(listed.changeDirectory.c_str()) != 0) return TWRC_FAILURE;
  return TWRC_SUCCESS;
}

VSCAN_EXPORT void VSCAN_SetReenterHook(void (*hook)(void* user), void* user) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().hook = hook;
  S().hookUser = user;
}

VSCAN_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  State& s = S();
  std::unique_lock<std::recursive_mutex> hold(s.lock);
  Instance* in = nullptr;
  if (pOrigin) {
    auto it = s.instances.find(IdOf(pOrigin));
    if (it != s.instances.end()) in = it->second.get();
  }
  if (!in || (DG == DG_CONTROL && DAT == DAT_IDENTITY && MSG == MSG_OPENDS)) {
    // The manager opens one source of this library per application; an
    // instance left from a manager that was unloaded gives way.
    if (in) s.instances.erase(IdOf(pOrigin));
    TW_UINT16 rc = Unopened(pOrigin, DAT, MSG, pData, hold);
    if (pOrigin) {
      auto it = s.instances.find(IdOf(pOrigin));
      Instance* opened = it == s.instances.end() ? nullptr : it->second.get();
      if (opened && MSG == MSG_OPENDS) TraceCall(opened, pOrigin, DG, DAT, MSG, pData, rc, TWCC_SUCCESS);
    }
    return rc;
  }
  // Every handle of this call goes through the instance's memory.
  CallMemory memory(&in->memory);
  if (const Fault* f = FaultFor(*in, DG, DAT, MSG)) {
    Fault fault = *f;
    Profile profile = in->profile;
    TW_UINT16 rc = ApplyFault(fault, in, profile, pOrigin, DG, DAT, MSG, pData, hold);
    if (rc != TWRC_SUCCESS) return rc;
    auto it = s.instances.find(IdOf(pOrigin));
    if (it == s.instances.end()) return TWRC_FAILURE;
    in = it->second.get();
  }
  if (DG == DG_CONTROL && DAT == DAT_STATUS && MSG == MSG_GET && pData) {
    AnswerStatus(&in->condition, static_cast<pTW_STATUS>(pData));
    TraceCall(in, pOrigin, DG, DAT, MSG, pData, TWRC_SUCCESS, TWCC_SUCCESS);
    return TWRC_SUCCESS;
  }
  in->condition = TWCC_SUCCESS;
  TW_UINT16 rc = Dispatch(*in, DG, DAT, MSG, pData);
  TraceCall(in, pOrigin, DG, DAT, MSG, pData, rc, in->condition);
  if (DG == DG_CONTROL && DAT == DAT_IDENTITY && MSG == MSG_CLOSEDS && rc == TWRC_SUCCESS)
    s.instances.erase(IdOf(pOrigin));
  return rc;
}
