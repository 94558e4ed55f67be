// The scan object: construction and shutdown, its script members with their
// checks, the request queue, abort, the source list, and what the scan
// objects of one process share.
#include "plugin/ScanAPI.h"
#include "plugin/ScanPageWorker.h"

#include <strings.h>

#include <cstdio>
#include <thread>

#include "plugin/CodePages.h"
#include "plugin/ImageAPI.h"
#include "plugin/ScanShared.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/barcode/barcode_engine.h"
#include "scanlib/engine_bindings.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/sources.h"

namespace {

// Every symbology bit that has a name of its own; other bits are never
// matched against the page's names.
constexpr uint32_t kNamedSymbologies = 0x3ffff | kSymPatchCode | kSymChecksums;
// What {} and a Barcodes object without "symbology" ask for: every symbology.
constexpr uint32_t kAllSymbologies = 0x3ffff;

// Atomic because it can be set on one thread while another reads it. SetImageReceivedTimeout turns
// zero or less into the default.
std::atomic<int> g_receivedTimeoutMs{kImageReceivedTimeoutMs};

// Gives CreateThread the shape of a ThreadStarter, with the default stack size and a thread that
// runs at once.
HANDLE StartWithCreateThread(LPTHREAD_START_ROUTINE start, void* arg, DWORD* id) {
  return CreateThread(nullptr, 0, start, arg, 0, id);
}
// Read once in each constructor, so a change affects scan objects made later and not those already
// running.
std::atomic<ScanAPI::ThreadStarter> g_threadStarter{&StartWithCreateThread};

// The scan objects alive: the first starts the engine, the last shuts the
// TWAIN side and the engine down, so one page closing never stops them under
// another page's scan.
std::mutex g_liveMutex;
// Guarded by g_liveMutex. It goes up in the constructor and down in the destructor, and the change
// and the test for first or last happen under one lock.
int g_liveScanObjects = 0;

// Does not let a failed conversion out: a value with no text form gives its kind in angle
// brackets, which can be shown in an error message.
std::string MapValueText(const FB::variant& v) {
  try {
    return v.convert_cast<std::string>();
  } catch (const FB::bad_variant_cast&) {
    return std::string("<") + v.kind_name() + ">";
  }
}

}  // namespace

// ---- shared ------------------------------------------------------------------

std::mutex& ScannerLock() {
  // One lock for the whole process, made on first use, which C++ guarantees to happen once even
  // with several threads.
  static std::mutex lock;
  return lock;
}

// True means the caller now holds ScannerLock() and must unlock it. It polls because a blocking
// lock could not notice giveUp; with a pause of 20 ms the flag is seen soon after it is set.
bool LockScanner(const std::atomic<bool>& giveUp, int limitMs) {
  DWORD start = GetTickCount();
  bool logged = false;
  while (!giveUp) {
    if (ScannerLock().try_lock()) return true;
    // Tested after the attempt, so a limit of 0 still makes one try. A negative limit waits until
    // the lock is free or giveUp is set.
    if (limitMs >= 0 && static_cast<int>(GetTickCount() - start) >= limitMs) break;
    if (!logged) LogPrintf("waiting for another scan object's request...\n");
    logged = true;
    Sleep(20);
  }
  return false;
}

int ImageReceivedTimeoutMs() { return g_receivedTimeoutMs.load(); }

void ScanAPI::SetImageReceivedTimeout(int milliseconds) {
  g_receivedTimeoutMs = milliseconds > 0 ? milliseconds : kImageReceivedTimeoutMs;
}

void ScanAPI::SetThreadStarter(ThreadStarter starter) {
  g_threadStarter = starter ? starter : &StartWithCreateThread;
}

// ---- construction and shutdown ----------------------------------------------

ScanAPI::ScanAPI(TessivaneAPI* root) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_pRoot(root) {
  LogPrintf("ScanAPI::ScanAPI()\n");
  LogScope logScope;
  m_lPendingAcquiredEvents = 0;
  // Both events reset themselves and start unset. A set event stays set until a wait takes it, so
  // a request queued before the background thread waits is not lost.
  m_hReceivedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_hQueueEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  RegisterMembers();
  bool first;
  {
    std::lock_guard<std::mutex> hold(g_liveMutex);
    // The old count is what is compared: 0 before the addition means that this object is the
    // first.
    first = g_liveScanObjects++ == 0;
  }
  if (first) {
    LogPrintf("Initializing ZMT...");
    // A failed start is logged and no more; the object is still built and still accepts requests.
    if (!ZMT_StartEngine(nullptr)) LogPrintf("ZMT_Init failed... Inconceivable!\n");
  }
  DWORD id = 0;
  // Started after the events and script members are in place, because the thread receives this
  // object and can run before the constructor returns.
  m_hThread = g_threadStarter.load()(&ScanAPI::ScanThreadProc, this, &id);
  if (m_hThread) {
    m_threadId = id;
    SetThreadPriority(m_hThread, THREAD_PRIORITY_BELOW_NORMAL);
  } else {
    // With no thread m_hThread stays null: EnqueueWithCallback then refuses every request and
    // shutdown has nothing to wait for.
    LogPrintf("CreateThread GLE(%d)\n", static_cast<int>(GetLastError()));
    if (m_pRoot) m_pRoot->ScanError(kErrFailure, "CreateThread failed");
  }
}

ScanAPI::~ScanAPI() {
  LogPrintf("ScanAPI::~ScanAPI()\n");
  LogScope logScope;
  // Must come first: it waits for the background thread to end, and that thread works with the
  // events and members released below.
  shutdown();
  bool last;
  {
    std::lock_guard<std::mutex> hold(g_liveMutex);
    last = --g_liveScanObjects == 0;
  }
  if (last) {
    // Waits for any holder of the scanner, so the TWAIN side is not shut down in the middle of a
    // request.
    std::lock_guard<std::mutex> scanner(ScannerLock());
    TWAIN_Shutdown();
  }
  if (m_hReceivedEvent) CloseHandle(m_hReceivedEvent);
  if (m_hQueueEvent) CloseHandle(m_hQueueEvent);
  if (last) {
    LogPrintf("ZMT_Shutdown\n");
    ZMT_StopEngine();
  }
}

// self is the ScanAPI given to the thread starter. It stays valid for the whole run because the
// destructor waits for this thread.
DWORD ScanAPI::ScanThreadProc(void* self) {
  static_cast<ScanAPI*>(self)->BackgroundThread();
  return 0;
}

// May be called more than once: after the first full run the handle is null and it returns at
// once, so the destructor can follow an explicit call.
void ScanAPI::shutdown() {
  if (!m_hThread) return;
  LogPrintf("ScanAPI::shutdown\n");
  LogScope logScope;
  DWORD start = GetTickCount();
  // Set before the event, so a thread woken by the event already sees the stop flag.
  m_bStop = true;
  if (m_hQueueEvent) SetEvent(m_hQueueEvent);
  LogPrintf("waiting for scan thread to terminate...\n");
  for (;;) {
    // Checked again every 100 ms, since a queued request may begin after the first look. Once
    // m_bAbort is set Abort is not repeated unless the flag has been cleared.
    if (IsBusy() && !m_bAbort) Abort();
    // Any answer but a timeout ends the loop, a failed wait included, so a bad handle cannot keep
    // it running forever.
    if (WaitForSingleObject(m_hThread, 100) != WAIT_TIMEOUT) break;
  }
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  LogPrintf("...done waiting. [%dms]\n", static_cast<int>(GetTickCount() - start));
}

// ---- script members -----------------------------------------------------------

template <class T>
void ScanAPI::RegisterSetting(const char* name, T ScanSettings::*field, const char* logFormat) {
  // One getter and setter pair serves every plain setting. Both take m_settingsMutex because the
  // background thread copies the same structure through Settings().
  registerProperty(
      name,
      [this, field] {
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        return FB::variant(m_settings.*field);
      },
      [this, field, logFormat](const FB::variant& v) {
        // Converted before the lock is taken and before anything is stored, so a value of the
        // wrong kind raises a script error and leaves the old setting in place.
        T value;
        try {
          value = v.convert_cast<T>();
        } catch (const FB::bad_variant_cast& e) {
          throw FB::script_error(std::string("Invalid value: ") + e.what());
        }
        // A bool is passed as 1 or 0 for a %d. The format given at registration must suit the
        // field's type: %d for int and bool, %g for a floating-point one.
        if constexpr (std::is_same_v<T, bool>) LogPrintf(logFormat, value ? 1 : 0);
        else LogPrintf(logFormat, value);
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        m_settings.*field = value;
      });
}

// Both limits are allowed values. PixelType has the range -1 to 3, so 4 fires the parameter error
// with the property's name and the earlier value stays.
void ScanAPI::SetChecked(int ScanSettings::*field, int value, int low, int high, const char* name,
                         const char* logFormat) {
  LogPrintf(logFormat, value);
  if (value < low || value > high) {
    if (m_pRoot) m_pRoot->ScanError(kErrParameter, name);
    return;
  }
  std::lock_guard<std::mutex> hold(m_settingsMutex);
  m_settings.*field = value;
}

void ScanAPI::RegisterMembers() {
  registerMethod("Start", FB::make_method(this, &ScanAPI::Start));
  registerMethod("Abort", FB::make_method(this, &ScanAPI::Abort));
  registerMethod("ShowSettingsDialog", FB::make_method(this, &ScanAPI::ShowSettingsDialog));
  registerMethod("GetSupportedValues", FB::make_method(this, &ScanAPI::GetSupportedValues));
  registerMethod("ImportFiles", FB::make_method(this, &ScanAPI::ImportFiles));
  registerProperty("Source", FB::make_property(this, &ScanAPI::get_Source, &ScanAPI::set_Source));
  RegisterSetting("UseUI", &ScanSettings::useUI, "Scan.UseUI=%d\n");
  RegisterSetting("ShowProgress", &ScanSettings::showProgress, "Scan.ShowProgress=%d\n");
  registerProperty(
      "PixelType",
      [this] {
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        return FB::variant(m_settings.pixelType);
      },
      [this](const FB::variant& v) {
        SetChecked(&ScanSettings::pixelType, v.convert_cast<int>(), -1, 3, "PixelType", "Scan.PixelType=%d\n");
      });
  RegisterSetting("Duplex", &ScanSettings::duplex, "Scan.Duplex=%d\n");
  RegisterSetting("DPI", &ScanSettings::dpi, "Scan.DPI=%g\n");
  RegisterSetting("Feeder", &ScanSettings::feeder, "Scan.Feeder=%d\n");
  RegisterSetting("PaperSize", &ScanSettings::paperSize, "Scan.PaperSize=%d\n");
  RegisterSetting("Orientation", &ScanSettings::orientation, "Scan.Orientation=%d\n");
  RegisterSetting("ApplyZMT", &ScanSettings::applyZMT, "Scan.ApplyZMT=%d\n");
  RegisterSetting("DisableZMTIfInstalledOnWorkstation", &ScanSettings::disableZMTIfInstalled,
                  "Scan.DisableZMTIfInstalledOnWorkstation=%d\n");
  RegisterSetting("Brightness", &ScanSettings::brightness, "Scan.Brightness=%g\n");
  RegisterSetting("Contrast", &ScanSettings::contrast, "Scan.Contrast=%g\n");
  RegisterSetting("Threshold", &ScanSettings::threshold, "Scan.Threshold=%d\n");
  registerProperty(
      "ResultPixelType",
      [this] {
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        return FB::variant(m_settings.resultPixelType);
      },
      [this](const FB::variant& v) {
        // The range starts at -2, one lower than that of PixelType.
        SetChecked(&ScanSettings::resultPixelType, v.convert_cast<int>(), -2, 3, "ResultPixelType",
                   "Scan.ResultPixelType=%d\n");
      });
  RegisterSetting("SuppressBackgroundColor", &ScanSettings::suppressBackgroundColor,
                  "Scan.SuppressBackgroundColor=%d\n");
  RegisterSetting("DiscardBlankPages", &ScanSettings::discardBlankPages, "Scan.DiscardBlankPages=%d\n");
  RegisterSetting("Deskew", &ScanSettings::deskew, "Scan.Deskew=%d\n");
  RegisterSetting("AutoRotate", &ScanSettings::autoRotate, "Scan.AutoRotate=%d\n");
  RegisterSetting("AutoCrop", &ScanSettings::autoCrop, "Scan.AutoCrop=%d\n");
  RegisterSetting("HoleFill", &ScanSettings::holeFill, "Scan.HoleFill=%d\n");
  RegisterSetting("Despeckle", &ScanSettings::despeckle, "Scan.Despeckle=%d\n");
  RegisterSetting("DetectPatchCodes", &ScanSettings::detectPatchCodes, "Scan.DetectPatchCodes=%d\n");
  RegisterSetting("MaxPages", &ScanSettings::maxPages, "Scan.MaxPages=%d\n");
  // Reading gives a fixed text and not the stored settings, so a page cannot get back what it has
  // set.
  registerProperty(
      "OzmtSettings", [] { return FB::variant("read-only"); },
      [this](const FB::variant& v) { set_OzmtSettings(v.convert_cast<std::string>()); });
  registerProperty(
      "Barcodes", [this] { return get_Barcodes(); },
      [this](const FB::variant& v) { set_Barcodes(v.convert_cast<FB::VariantMap>()); });
  // Reads as an empty map whatever was set; the effect of a write shows only in later scans and in
  // the log.
  registerProperty(
      "Deliverables", [] { return FB::variant(FB::VariantMap{}); },
      [this](const FB::variant& v) { set_Deliverables(v.convert_cast<FB::VariantMap>()); });
  registerProperty("DefaultSource", FB::make_property(this, &ScanAPI::get_DefaultSource));
}

// True says that the request is queued, not that a scan has begun or succeeded.
bool ScanAPI::Start() {
  LogPrintf("Scan.Start\n");
  // Drops the mark of an earlier Abort, which would otherwise carry over to this request.
  m_bAbort = false;
  return Enqueue(kScanOpScan);
}

bool ScanAPI::Abort() {
  LogPrintf("Scan.Abort\n");
  DWORD start = GetTickCount();
  LogScope scope;
  // With nothing running or queued the flag is left alone, and the answer is true all the same.
  if (IsBusy()) {
    LogPrintf("Aborting background operation...\n");
    m_bAbort = true;
    // The library's cancel request is process-wide: it is made only while
    // this object's request holds the scanner, never under another page's
    // scan. A request still waiting for the scanner sees the flag instead.
    if (m_ownsScanner) TWAIN_AsynchronousCancel(1);
    // Gives the background thread a moment to react. It is no guarantee: the request may still be
    // running when the call returns.
    Sleep(300);
  }
  scope.Leave();
  LogPrintf("Scan.Abort => true [%dms]\n", static_cast<int>(GetTickCount() - start));
  return true;
}

void ScanAPI::ShowSettingsDialog(const FB::JSObjectPtr& callback) {
  LogPrintf("Scan.ShowSettingsDialog()\n");
  m_bAbort = false;
  // On success the callback goes with the request. On failure the page gets both an error event
  // and a callback with complete false, so it is not left waiting for an answer.
  if (EnqueueWithCallback(kScanOpSettingsDialog, callback)) return;
  if (m_pRoot) m_pRoot->ScanError(kErrFailure, "ShowSettingsDialog failed.");
  if (callback) callback->InvokeAsync("", FB::VariantList{FB::VariantMap{{"complete", false}}});
}

void ScanAPI::GetSupportedValues(const FB::JSObjectPtr& callback) {
  LogPrintf("Scan.GetSupportedValues()\n");
  m_bAbort = false;
  if (EnqueueWithCallback(kScanOpSupportedValues, callback)) return;
  if (m_pRoot) m_pRoot->ScanError(kErrFailure, "GetSupportedValues failed.");
  // The failure answer here is the number 0, not a map as in ShowSettingsDialog.
  if (callback) callback->InvokeAsync("", FB::VariantList{0});
}

bool ScanAPI::ImportFiles() {
  LogPrintf("Scan.ImportFiles\n");
  m_bAbort = false;
  // A refused request fires an error as well as returning false, while Start just returns false.
  if (Enqueue(kScanOpImportFiles)) return true;
  if (m_pRoot) m_pRoot->ScanError(kErrFailure, "ImportFiles failed.");
  return false;
}

std::string ScanAPI::get_Source() {
  std::lock_guard<std::mutex> hold(m_settingsMutex);
  // The name is kept in the library's code page, ready for its calls, and turned into UTF-8 only
  // for the script.
  return CodePageToUtf8(m_settings.source, kLibraryCodePage);
}

void ScanAPI::set_Source(const std::string& utf8) {
  LogPrintf("Scan.Source='%s'\n", utf8.c_str());
  std::string name = Utf8ToCodePage(utf8, kLibraryCodePage);
  std::lock_guard<std::mutex> hold(m_settingsMutex);
  m_settings.source = std::move(name);
}

// Set by EnumerateSources, so it reflects the last listing and does not ask the library itself.
std::string ScanAPI::get_DefaultSource() { return CodePageToUtf8(m_defaultSource, kLibraryCodePage); }

void ScanAPI::set_OzmtSettings(const std::string& text) {
  LogPrintf("Scan.OzmtSettings='%s'\n", text.c_str());
  // The engine takes only processing tags and in-string tuning properties: a
  // text naming files, timing or dump output is refused here, and the
  // bindings check the stored text again before every page.
  if (const char* why = ZMT_SettingsRefusal(text.c_str())) {
    // A refused text leaves the earlier settings in force; it does not clear them.
    LogPrintf("**OzmtSettings refused: %s\n", why);
    if (m_pRoot) m_pRoot->ScanError(kErrParameter, "OzmtSettings");
    return;
  }
  std::lock_guard<std::mutex> hold(m_settingsMutex);
  m_settings.ozmtSettings = text;
}

FB::variant ScanAPI::get_Barcodes() {
  std::lock_guard<std::mutex> hold(m_settingsMutex);
  // Gives back the count alone. The chosen symbologies can be set but not read.
  return FB::VariantMap{{"count", m_settings.barcodeCount}};
}

void ScanAPI::set_Barcodes(const FB::VariantMap& given) {
  // Worked on as a copy, because take removes each key it knows; whatever is left at the end is a
  // property this code does not know.
  FB::VariantMap map = given;
  LogPrintf("Scan.Barcodes={\n");
  LogScope scope;
  // Each assignment starts from these defaults and not from the previous setting, so {} sets the
  // count back to -1 and selects every symbology.
  int count = -1;
  uint32_t types = kAllSymbologies;
  auto report = [this](const std::string& message) {
    LogPrintf("**%s\n", message.c_str());
    if (m_pRoot) m_pRoot->ScanError(kErrFailure, message);
  };
  auto take = [&](const char* key, auto apply) {
    auto it = map.find(key);
    if (it == map.end()) return;
    try {
      apply(it->second);
    } catch (const FB::bad_variant_cast&) {
      report(std::string("Scan.Barcodes.") + key + " - invalid");
    }
    // Removed even when its value was invalid, so one bad value is not reported a second time as
    // an unknown property.
    map.erase(it);
  };
  take("count", [&](const FB::variant& v) {
    count = v.convert_cast<int>();
    LogPrintf("count: %d\n", count);
  });
  // Has to run before "checksums", because it empties types first. In the other order a list of
  // symbologies would wipe out the checksum bit.
  take("symbology", [&](const FB::variant& v) {
    types = 0;  // a value that is no list selects nothing
    const FB::VariantList list = v.convert_cast<FB::VariantList>();
    LogPrintf("symbology: [\n");
    LogScope listScope;
    for (const FB::variant& entry : list) {
      std::string name = MapValueText(entry);
      uint32_t found = 0;
      // Tries one bit at a time from 1 up to 0x40000000 and stops at the first whose library name
      // matches, ignoring case. Bits outside kNamedSymbologies are skipped before their name is
      // asked for.
      for (uint32_t bit = 1; bit != 0x80000000u && !found; bit <<= 1)
        if ((kNamedSymbologies & bit) && strcasecmp(name.c_str(), BARCODE_TypeName(static_cast<int>(bit))) == 0)
          found = bit;
      if (found) {
        types |= found;
        LogPrintf("%s (0x%08x)\n", name.c_str(), found);
      } else {
        // An unknown name costs only itself: the other names in the list still count. If none is
        // known, types stays 0.
        report("Unrecognized barcode symbology '" + name + "'");
      }
    }
    listScope.Leave();
    LogPrintf("]\n");
  });
  take("checksums", [&](const FB::variant& v) {
    bool on = v.convert_cast<bool>();
    if (on) types |= kSymChecksums;
    LogPrintf("checksums: %s\n", on ? "true" : "false");
  });
  if (!map.empty()) report("unknown Scan.Barcodes property: " + map.begin()->first);
  {
    // Both values are stored under one lock, so a copy taken by Settings() never pairs a new count
    // with old types.
    std::lock_guard<std::mutex> hold(m_settingsMutex);
    m_settings.barcodeCount = count;
    m_settings.barcodeTypes = types;
  }
  scope.Leave();
  LogPrintf("}   m_nBarcodeCount=%d, m_uBarcodeTypes=0x%08x\n", count, types);
}

void ScanAPI::set_Deliverables(const FB::VariantMap& map) {
  LogPrintf("Scan.Deliverables={\n");
  LogScope scope;
  // Starts from nothing for each assignment: a deliverable that is missing or invalid in the new
  // map is switched off, even if an earlier one had set it.
  int width = 0, height = 0;
  std::string format;
  FB::VariantMap options;
  for (const auto& [key, value] : map) {
    LogPrintf("%s...\n", key.c_str());
    // Stays false for an unknown key, a missing part and a value of the wrong kind, so all three
    // end in the same report, and the loop goes on with the next key.
    bool valid = false;
    try {
      if (key == "localFile") {
        const FB::VariantMap file = value.convert_cast<FB::VariantMap>();
        auto f = file.find("format");
        if (f != file.end()) {
          format = f->second.convert_cast<std::string>();
          // Copied only after the format has converted. The options hold the whole localFile map,
          // its "format" entry included.
          for (const auto& entry : file) options[entry.first] = entry.second;
          valid = true;
        }
      } else if (key == "thumbnail") {
        const FB::VariantMap thumb = value.convert_cast<FB::VariantMap>();
        auto w = thumb.find("width"), h = thumb.find("height");
        if (w != thumb.end() && h != thumb.end()) {
          int tw = w->second.convert_cast<int>(), th = h->second.convert_cast<int>();
          // Both sides must be at least 1. A thumbnail of 200 by 0, or one with a width alone, is
          // reported and leaves the size at 0 by 0.
          if (tw >= 1 && th >= 1) {
            width = tw;
            height = th;
            valid = true;
          }
        }
      }
    } catch (const FB::bad_variant_cast&) {
      valid = false;
    }
    if (!valid) {
      std::string message = "Scan.Deliverables." + key + " - invalid";
      LogPrintf("**%s\n", message.c_str());
      if (m_pRoot) m_pRoot->ScanError(kErrFailure, message);
    }
  }
  {
    std::lock_guard<std::mutex> hold(m_settingsMutex);
    m_settings.thumbWidth = width;
    m_settings.thumbHeight = height;
    m_settings.localFileFormat = format;
    m_settings.localFileOptions = std::move(options);
  }
  scope.Leave();
  LogPrintf("} => Thumb(width=%d,height=%d) LocalFile(format='%s', ...)\n", width, height, format.c_str());
}

// Returns a copy, so the reader works with one consistent set while the page goes on changing
// properties.
ScanSettings ScanAPI::Settings() const {
  std::lock_guard<std::mutex> hold(m_settingsMutex);
  return m_settings;
}

// ---- requests -----------------------------------------------------------------

bool ScanAPI::Enqueue(int op) { return EnqueueWithCallback(op, nullptr); }

bool ScanAPI::EnqueueWithCallback(int op, const FB::JSObjectPtr& callback) {
  if (!m_hThread) return false;
  ScanRequest request;
  request.op = op;
  // The source is fixed at the moment of queuing: a later change of Source does not redirect this
  // request. The other settings are not stored in it.
  request.source = Settings().source;
  request.callback = callback;
  size_t size;
  {
    std::lock_guard<std::mutex> hold(m_queueMutex);
    m_queue.push_back(std::move(request));
    // Read under the lock, as the background thread may take the request the moment the lock is
    // free.
    size = m_queue.size();
  }
  LogPrintf("queue.size=%d\n", static_cast<int>(size));
  // Set after the request is in the queue, so the thread it wakes finds it there.
  if (m_hQueueEvent) SetEvent(m_hQueueEvent);
  return true;
}

bool ScanAPI::PopRequest(ScanRequest& request) {
  std::lock_guard<std::mutex> hold(m_queueMutex);
  // Empties the caller's request first, which also lets go of its hold on the previous callback
  // even when nothing is waiting.
  request = ScanRequest();
  if (m_queue.empty()) {
    // m_bBusy is cleared only when the queue is found empty, so the object stays busy from one
    // request to the next without a gap.
    m_bBusy = false;
    return false;
  }
  // Set under the same lock that removes the request. IsBusy therefore cannot see an empty queue
  // with the flag still clear while a request is being taken.
  m_bBusy = true;
  request = std::move(m_queue.front());
  m_queue.pop_front();
  LogPrintf("pop => op(%d) queue.size => %d\n", request.op, static_cast<int>(m_queue.size()));
  return true;
}

bool ScanAPI::IsBusy() {
  std::lock_guard<std::mutex> hold(m_queueMutex);
  return m_bBusy || !m_queue.empty();
}

// Says nothing of a request already taken and running; IsBusy covers that too.
bool ScanAPI::QueueEmpty() {
  std::lock_guard<std::mutex> hold(m_queueMutex);
  return m_queue.empty();
}

// ---- source list -----------------------------------------------------------------

FB::VariantList ScanAPI::EnumerateSources() {
  LogPrintf("ScanAPI::EnumerateSources()\n");
  LogScope logScope;
  FB::VariantList list;
  // A running request of any scan object owns the session, and its page
  // callback may hold the session lock while it waits for this very thread:
  // the browser thread then answers the list of its last listing instead of
  // touching the session.
  // A listing from the end event of this object's scan waits for the scan's
  // clean-up, which no longer needs this thread.
  std::unique_lock<std::mutex> scanner(ScannerLock(), std::try_to_lock);
  // A second try after WaitForIdle reports success. It is still a try and not a wait, since
  // another scan object may take the scanner in between.
  if (!scanner.owns_lock() && WaitForIdle()) scanner.try_lock();
  if (!scanner.owns_lock()) {
    // An empty answer would read as "no scanner": without an earlier
    // listing the page hears that the list cannot be made now.
    if (!m_listed) {
      LogPrintf("**a scan is running and no listing was made before it\n");
      throw FB::script_error("InstalledSources: a scan is running; list the sources before it starts or after it ends");
    }
    LogPrintf("a scan is running: the sources of the last listing\n");
    list = m_lastSources;
  } else {
    // A manager a fault blocked is loaded afresh, as a request does.
    if (TWAIN_State() == DSM_LOADED && !IsBusy()) TWAIN_UnloadSourceManager();
    // The state before the listing is kept because the listing may open the manager; the decision
    // to unload below needs to know how things stood.
    int before = TWAIN_State();
    if (TWAIN_GetSourceList()) {
      char name[kSourceNameChars + 1];
      while (TWAIN_GetNextSourceName(name, sizeof name)) list.emplace_back(CodePageToUtf8(name, kLibraryCodePage));
    }
    const char* d = TWAIN_DefaultSourceName();
    // A null answer becomes an empty name, since a std::string cannot be made from a null pointer.
    m_defaultSource = d ? d : "";
    // Kept for calls that come while a scan is running. An empty list is kept too and counts as a
    // listing, so such a call then answers it and does not throw.
    m_lastSources = list;
    m_listed = true;
    // The manager is unloaded only when the listing found it unopened, never
    // under a session a background thread keeps open between its requests.
    if (before < DSM_OPEN && TWAIN_State() < DSM_OPEN && !IsBusy()) TWAIN_UnloadSourceManager();
  }
  return list;
}
