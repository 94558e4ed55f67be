// The TWAIN session record and lock, the state walk, the source manager's
// life (load, open, close, unload), the public session entries and the
// reset.
#include "scanlib/twain/session.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"
#include "scanlib/twain/session_internal.h"
#include "scanlib/twain/twain_memory.h"
#include "scanlib/twain/twain_names.h"

namespace {

const char kManagerFile[] = "TWAIN_32.DLL";
// The Windows folder is cut to this length before the file name is added.
constexpr UINT kWindowsFolderMax = 247;

// A recursive lock that a wait can let go of completely.
struct RecursiveLock {
  std::mutex m;
  std::condition_variable free;
  DWORD owner = 0;
  int depth = 0;

  void Lock(int levels = 1) {
    DWORD self = GetCurrentThreadId();
    std::unique_lock<std::mutex> hold(m);
    if (owner == self) {
      depth += levels;
      return;
    }
    free.wait(hold, [&] { return depth == 0; });
    owner = self;
    depth = levels;
  }

  // Lets go of every level the caller holds; returns how many.
  int UnlockAll() {
    std::lock_guard<std::mutex> hold(m);
    if (owner != GetCurrentThreadId()) return 0;
    int levels = depth;
    depth = 0;
    owner = 0;
    free.notify_all();
    return levels;
  }

  void Unlock() {
    std::lock_guard<std::mutex> hold(m);
    if (owner != GetCurrentThreadId() || depth == 0) return;
    if (--depth == 0) {
      owner = 0;
      free.notify_all();
    }
  }
};

RecursiveLock& Lock() {
  static RecursiveLock* lock = new RecursiveLock;
  return *lock;
}

void CopyText(char* field, size_t size, const char* text) {
  std::strncpy(field, text ? text : "", size - 1);
  field[size - 1] = 0;
}

void InitAppIdentity(TW_IDENTITY& id) {
  id = TW_IDENTITY{};
  id.Version.MajorNum = 1;
  id.Version.MinorNum = 0;
  id.Version.Language = TWLG_ENGLISH_USA;
  id.Version.Country = TWCY_USA;
  CopyText(id.Version.Info, sizeof id.Version.Info, "Unknown");
  id.ProtocolMajor = TWAIN_PROTOCOL_MAJOR;
  id.ProtocolMinor = TWAIN_PROTOCOL_MINOR;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyText(id.Manufacturer, sizeof id.Manufacturer, "Unknown");
  CopyText(id.ProductFamily, sizeof id.ProductFamily, "Unspecified");
  CopyText(id.ProductName, sizeof id.ProductName, AppIdentityProductName());
}

// Tells the library's frame how to read the session.
void FillLibraryLinks() {
  static std::once_flag once;
  std::call_once(once, [] {
    LibraryLinks& links = Links();
    links.twainState = TWAIN_State;
    links.logTwainState = [] {
      TwainSession& s = Session();
      int state = s.state;
      LogPrintf("Current State:   %d=%s\n", state, TwainStateName(state));
      if (state > DSM_LOADED) LogPrintf("Source Manager:  %s\n", s.dsmPath);
      if (state > DSM_OPEN) LogIdentity(&s.sourceIdentity);
    };
    links.lastTwrc = [] { return static_cast<unsigned>(LastTwrc()); };
    links.lastTwcc = [] { return static_cast<unsigned>(LastTwcc()); };
    links.twrcName = [](unsigned code) { return TwrcName(static_cast<int>(code)); };
    links.twccName = [](unsigned code) { return TwccName(static_cast<int>(code)); };
    links.openSourceProductName = [] { return static_cast<const char*>(Session().sourceIdentity.ProductName); };
  });
}

// Tries one path of the manager; logs the attempt.
HMODULE TryLoad(const std::string& path) {
  LogPrintf("  LoadLibrary('%s')...", path.c_str());
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) LogPrintf("failed GLE(%d)\n", static_cast<int>(GetLastError()));
  return module;
}

std::string JoinPath(const std::string& folder, const char* file) {
  if (folder.empty()) return "";
  return folder.back() == '/' || folder.back() == '\\' ? folder + file : folder + "/" + file;
}

// Frees every loaded data source library ("*.ds") until none is left or
// none can be freed any more.
void ForceUnloadSources() {
  for (int pass = 0; pass < 64; ++pass) {
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
          const char* name = info->dlpi_name;
          size_t n = name ? std::strlen(name) : 0;
          if (n > 3 && strcasecmp(name + n - 3, ".ds") == 0) static_cast<std::vector<std::string>*>(out)->push_back(name);
          return 0;
        },
        &paths);
    bool freed = false;
    for (const std::string& path : paths) {
      HMODULE module = GetModuleHandleA(path.c_str());
      if (!module) continue;
      bool once = false;
      while (FreeLibrary(module)) once = true;
      if (once) LogPrintf("Force unloading DS: %s\n", path.c_str());
      freed = freed || once;
    }
    if (!freed) return;
  }
}

}  // namespace

// --- Record, lock, accessors -------------------------------------------------

TwainSession& Session() {
  static TwainSession* session = [] {
    auto* s = new TwainSession;
    InitAppIdentity(s->appIdentity);
    return s;
  }();
  return *session;
}

TwainSessionLinks& SessionLinks() {
  static TwainSessionLinks links{};
  return links;
}

SessionHold::SessionHold() {
  FillLibraryLinks();
  Lock().Lock();
}

SessionHold::~SessionHold() { Lock().Unlock(); }

SessionUnlock::SessionUnlock() : depth_(Lock().UnlockAll()) {}

SessionUnlock::~SessionUnlock() {
  if (depth_ > 0) Lock().Lock(depth_);
}

const char* TwainStateName(int state) {
  static const char* const kNames[] = {"State 0?",       "PRESESSION",     "DSM_LOADED",     "DSM_OPEN",
                                       "SOURCE_OPEN",    "SOURCE_ENABLED", "TRANSFER_READY", "TRANSFERRING"};
  return state >= 0 && state <= TRANSFERRING ? kNames[state] : "State 0?";
}

unsigned LastTwrc() { return Session().lastTwrc; }
unsigned LastTwcc() { return Session().lastTwcc; }

void SetLastTwainCodes(unsigned twrc, unsigned twcc) {
  Session().lastTwrc = twrc;
  Session().lastTwcc = twcc;
}

bool CloseRequestSeen() { return Session().closeRequestSeen; }

// --- States ---------------------------------------------------------------------

namespace {

void LogStateChange(int from, int to) {
  LogEndLine();
  LogPrintf("State: %s -> %s\n", TwainStateName(from), TwainStateName(to));
  LogFlush();
}

void RunStateCallback() {
  TwainSession& s = Session();
  if (!s.stateCallback) return;
  LogPrintf("state-change callback...\n");
  LogFlush();
  s.stateCallback(s.stateCallbackData);
}

}  // namespace

void AnnounceStateChange(int from, int to) {
  LogStateChange(from, to);
  RunStateCallback();
}

void SetTwainState(int state) {
  TwainSession& s = Session();
  int current = s.state;
  if (state == current) return;
  LogStateChange(current, state);
  s.previousState = current;
  s.state = state;
  RunStateCallback();
}

int TWAIN_State() { return Session().state; }

void TWAIN_SetStateChangeCallback(TwainStateChangeCallback callback, void* user) {
  LogTwainEntry("SetStateChangeCallback(0x%s, 0x%s)\n", PointerText(reinterpret_cast<void*>(callback)).c_str(),
                PointerText(user).c_str());
  SessionHold hold;
  Session().stateCallback = callback;
  Session().stateCallbackData = user;
}

int DropToState(int target) {
  SessionHold hold;
  LogPrintf(" DropToState(%d)\n", target);
  if (target < Session().state) {
    switch (target) {
      case PRESESSION: UnloadSourceManager(); break;
      case DSM_LOADED: CloseDSM(nullptr); break;
      case DSM_OPEN: CloseSource(); break;
      case SOURCE_OPEN: DisableSource(); break;
      case SOURCE_ENABLED: AbortAllPendingXfers(); break;
      case TRANSFERRING: EndXfer(); break;
    }
  }
  return Session().state <= target ? 1 : 0;
}

// --- Source manager -------------------------------------------------------------

int LoadDSM() {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("LoadDSM\n");
  LogScope logScope;
  if (s.state >= DSM_LOADED) {
    LogPrintf("Already loaded: %s\n", s.dsmPath);
  } else {
    LogPrintf("Searching for TWAIN Manager:\n");
    // The configured Windows folder first, then the library's own folder;
    // never a search of the current folder or the loader's paths.
    char windows[MAX_PATH] = "";
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    if (n >= sizeof windows) windows[0] = 0;
    windows[kWindowsFolderMax] = 0;
    HMODULE module = nullptr;
    std::string first = JoinPath(windows, kManagerFile);
    if (!first.empty()) module = TryLoad(first);
    std::string second = JoinPath(LibraryModuleFolder(), kManagerFile);
    if (!module && !second.empty() && second != first) module = TryLoad(second);
    if (!module) {
      s.dsmEntry = nullptr;
      RecordError(kErrManagerMissing, "");
    } else {
      GetModuleFileNameA(module, s.dsmPath, sizeof s.dsmPath);
      LogEndLine();
      LogPrintf("Loaded: %s\n", s.dsmPath);
      auto entry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module, "DSM_Entry"));
      if (!entry) {
        FreeLibrary(module);
        LogPrintf("**GetProcAddress failed!\n");
      } else {
        s.dsmModule = module;
        s.dsmEntry = entry;
        s.faulted = 0;
        s.availability = 1;
        SetTwainState(DSM_LOADED);
      }
    }
  }
  return s.state >= DSM_LOADED ? 1 : 0;
}

namespace {

// A TWAIN 2 manager's sources allocate, lock and free every handle through
// its memory entry points, so the library does too; a TWAIN 1 manager's
// handles are global memory.
void UseManagersMemory(bool twain2) {
  TW_ENTRYPOINT entry{};
  entry.Size = sizeof entry;
  if (twain2 && CallSourceManager(DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry) && TwainMemoryUseManager(entry)) {
    LogPrintf("Memory: the manager's entry points\n");
    return;
  }
  if (twain2) LogPrintf("**DAT_ENTRYPOINT/MSG_GET failed: global memory\n");
  TwainMemoryUseGlobal();
}

}  // namespace

int OpenSourceManager(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("OpenSourceManager(0x%s)\n", PointerText(window).c_str());
  LogFlush();
  LogScope logScope;
  if (s.state < DSM_OPEN && LoadDSM()) {
    HWND parent = ResolveParentWindow(window);
    CopyText(s.appIdentity.ProductName, sizeof s.appIdentity.ProductName, AppIdentityProductName());
    s.appIdentity.SupportedGroups |= DF_APP2;
    if (parent && CallSourceManager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent)) {
      s.twain2Mode = (s.appIdentity.SupportedGroups & DF_DSM2) != 0;
      LogPrintf("bTwain2Mode = %s\n", s.twain2Mode ? "TRUE" : "FALSE");
      UseManagersMemory(s.twain2Mode);
    }
  }
  return s.state >= DSM_OPEN ? 1 : 0;
}

int CloseDSM(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("CloseDSM\n");
  s.lastTwrc = TWRC_SUCCESS;
  if (s.state > DSM_LOADED) {
    FlushMessageQueue();
    CloseSource();
    if (s.state == DSM_OPEN) {
      HWND parent = ResolveParentWindow(window);
      CallSourceManager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    }
  }
  s.cancelRequest = false;
  s.breakRequest = false;
  s.twain2Mode = false;
  return s.state < DSM_OPEN ? 1 : 0;
}

namespace {

// Lets go of the manager and every data source it loaded without another
// call into them: after a fault nothing of theirs can be trusted, and a
// source that refuses to be disabled or closed would keep the manager, and
// so every later scan, tied to it. The sources go first, while the manager
// is still mapped: a source's own thread may be inside a call to the
// manager until the source's unloading stops it, and a source the manager
// lets go of from its own unloading is unloaded only after the manager's
// code is gone.
void UnloadWithoutCalls() {
  TwainSession& s = Session();
  ForceUnloadSources();
  if (s.dsmModule) {
    for (int i = 0; i < 64 && FreeLibrary(s.dsmModule); ++i) {
    }
    s.dsmModule = nullptr;
  }
  s.dsmEntry = nullptr;
  SetTwainState(PRESESSION);
  ForceUnloadSources();
}

}  // namespace

int UnloadSourceManager() {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("UnloadSourceManager\n");
  if (s.state > DSM_LOADED && !s.faulted) CloseDSM(nullptr);
  if (s.faulted || s.state > DSM_LOADED) {
    LogPrintf("**%s: unloading without closing\n", s.faulted ? "after a fault" : "the source stays open");
    UnloadWithoutCalls();
  }
  DestroyProxyWindows();
  if (s.dsmModule) {
    LogPrintf("FreeLibrary(hDSMLib)\n");
    FreeLibrary(s.dsmModule);
    s.dsmModule = nullptr;
  }
  TwainMemoryUseGlobal();
  s.faulted = 0;
  s.dsmEntry = nullptr;
  SetTwainState(PRESESSION);
  return s.state == PRESESSION ? 1 : 0;
}

void ResetAll() {
  SessionHold hold;
  TwainSession& s = Session();
  LogTwainEntry("ResetAll\n");
  LogFlush();
  LogScope logScope;
  TWAIN_SetStateChangeCallback(nullptr, nullptr);
  if (SessionLinks().endMultipageOutput) SessionLinks().endMultipageOutput();
  if (Links().removePdfCallbacks) Links().removePdfCallbacks();
  // After a fault the unloading makes no call into the manager or a source.
  if (!s.faulted) CloseSource();
  UnloadSourceManager();
  s.previousState = PRESESSION;
  s.availability = 0;
  if (Links().clearEncryptionKey) Links().clearEncryptionKey();
  ClearThreadError();
  ClearSavedTwainCodes();
  if (SessionLinks().resetDeferredSettings) SessionLinks().resetDeferredSettings();
  s.sourceIdentity = TW_IDENTITY{};
  ResetLibraryOptions();
  if (SessionLinks().resetTransferSettings) SessionLinks().resetTransferSettings();
  s.cancelRequest = false;
  s.breakRequest = false;
  s.closeRequestSeen = false;
  s.stripCount = 0;
  s.lastTwrc = TWRC_SUCCESS;
  s.lastTwcc = TWCC_SUCCESS;
  DestroyProxyWindows();
  SuppressErrorMessages(0);
}

// --- Public entries -------------------------------------------------------------

int TWAIN_IsAvailable() {
  SessionHold hold;
  TwainSession& s = Session();
  if (s.dsmEntry) {
    LogTwainEntry("IsAvailable() => 1\n");
    return 1;
  }
  if (s.availability == 0) {
    LogTwainEntry("First call to TWAIN_IsAvailable()\n");
    s.availability = LoadDSM() ? 1 : -1;
  } else {
    LogTwainEntry("IsAvailable() => %d\n", s.availability == 1 ? 1 : 0);
  }
  return s.availability == 1 ? 1 : 0;
}

int TWAIN_OpenSourceManager(HWND window) {
  LogTwainEntry("%s", "");
  return OpenSourceManager(window);
}

int TWAIN_CloseDSM(HWND window) {
  LogTwainEntry("%s", "");
  return CloseDSM(window);
}

int TWAIN_UnloadSourceManager() {
  LogTwainEntry("%s", "");
  return UnloadSourceManager();
}

void TWAIN_AsynchronousCancel(int on) {
  LogTwainEntry("AsynchronousCancel(%d)\n", on);
  TwainSession& s = Session();
  if (on) {
    s.cancelRequest = true;
    if (s.state == SOURCE_ENABLED) BreakModalLoop();
  } else {
    s.cancelRequest = false;
  }
}

void BreakModalLoop() {
  LogTwainEntry("BreakModalLoop()\n");
  Session().breakRequest = true;
  WakeOwner();
}

void TWAIN_Shutdown() {
  LogTwainEntry("Shutdown\n");
  LogScope scope;
  ResetAll();
  scope.Leave();
  LogFlush();
}
