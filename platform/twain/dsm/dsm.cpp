// The TWAIN source manager, exported as DSM_Entry from "TWAIN_32.DLL".
//
// It serves the manager triplets itself: DAT_PARENT open and close (answering
// DF_DSM2 to a TWAIN 2 application), DAT_IDENTITY GETFIRST, GETNEXT,
// GETDEFAULT, USERSELECT, OPENDS and CLOSEDS, DAT_STATUS for its own
// condition, DAT_CALLBACK registration and DAT_ENTRYPOINT. Every other
// triplet addressed to an open source goes to that source's DS_Entry. Calls
// from a source to an application (DAT_NULL with MSG_XFERREADY,
// MSG_CLOSEDSREQ, MSG_CLOSEDSOK or MSG_DEVICEEVENT) go as below.
//
// Sources are the data-source libraries ("*.ds") in the sources folder: the
// setting TESSIVANE_TWAIN_SOURCES, else the folder "twain_32" beside this
// library. Each library is asked DAT_IDENTITY/MSG_GET with the application's
// identity as origin, as a TWAIN 2 manager does; a library that exports
// VSCAN_ListedIdentity (the virtual scanner) or SANEDS_ListedIdentity (the
// data source over SANE) lists several sources through it. The default source is the one named by the setting
// TESSIVANE_TWAIN_DEFAULT_SOURCE, else the first listed; MSG_USERSELECT
// answers the source named by TESSIVANE_TWAIN_USERSELECT (an empty value is
// the user's cancel), else the default.
//
// A source's DAT_NULL goes to the application's callback; without one it is
// kept, a message is posted to the application's parent window, and the
// application's MSG_PROCESSEVENT of that message answers the event.
//
// The manager's lock is never held while a source or a callback runs: a
// source may call back from inside DS_Entry or from its own thread.
#include <windows.h>

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <twain.h>

#include "dsm_memory.h"

#define DSM_EXPORT extern "C" __attribute__((visibility("default")))

DSM_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF pData);

namespace {

// Identities are packed records: their Id is read by value, never bound to a
// reference.
TW_UINT32 IdOf(const TW_IDENTITY* identity) { return identity->Id; }

struct ListedSource {
  std::string path;  // the library
  TW_IDENTITY identity;
};

struct OpenSource {
  TW_IDENTITY identity;
  HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
  TWAINCALLBACKPROC callback = nullptr;
  TW_UINT32 refCon = 0;
  std::deque<TW_UINT16> kept;  // events for an application without a callback
};

struct Application {
  TW_IDENTITY identity;
  HWND parent = nullptr;
  bool twain2 = false;
  TW_UINT16 condition = TWCC_SUCCESS;
  std::vector<ListedSource> list;
  size_t next = 0;
  std::map<TW_UINT32, OpenSource> open;  // by source Id
};

struct Manager {
  // Unloading the manager lets go of the sources it still holds open.
  ~Manager() {
    for (auto& [appId, app] : apps)
      for (auto& [sourceId, open] : app.open) FreeLibrary(open.module);
  }
  std::mutex lock;
  std::map<TW_UINT32, Application> apps;  // by application Id
  std::map<std::string, TW_UINT32> sourceIds;  // "path|ProductName" -> Id, stable for the process
  TW_UINT32 nextId = 1;
};

Manager& M() {
  static Manager m;  // destroyed when the library is unloaded
  return m;
}

bool SameName(const char* a, const char* b) { return strncasecmp(a, b, 32) == 0; }

std::string Setting(const char* name, bool* present = nullptr) {
  const char* v = std::getenv(name);
  if (present) *present = v != nullptr;
  return v ? v : "";
}

std::string OwnFolder() {
  HMODULE self = nullptr;
  char path[MAX_PATH] = "";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&DSM_Entry), &self))
    GetModuleFileNameA(self, path, sizeof path);
  std::string p = path;
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string SourcesFolder() {
  std::string folder = Setting("TESSIVANE_TWAIN_SOURCES");
  return folder.empty() ? OwnFolder() + "/twain_32" : folder;
}

bool EndsWithDs(const std::string& name) {
  return name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".ds") == 0;
}

DSENTRYPROC EntryOf(HMODULE module) { return reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry")); }

// The exports through which one of our libraries lists several sources: the
// virtual scanner one per profile file, the data source over SANE one per
// device. Built with DSM_ONE_SOURCE_PER_LIBRARY the manager asks none of them
// and lists one source per library, as a standard manager does.
constexpr const char* kListingExports[] = {"VSCAN_ListedIdentity", "SANEDS_ListedIdentity"};
#ifdef DSM_ONE_SOURCE_PER_LIBRARY
constexpr bool kListsSeveral = false;
#else
constexpr bool kListsSeveral = true;
#endif

// Asks one library for the sources it serves: DAT_IDENTITY/MSG_GET with the
// application's identity as origin, the one question every TWAIN 2 source
// answers before it is opened. A library that serves several sources tells
// so by exporting one of kListingExports, which is then asked for each of
// them, so no source ever gets a triplet outside the standard's.
void ListLibrary(const std::string& path, const TW_IDENTITY& app, std::vector<ListedSource>& out) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return;
  using ListedProc = TW_UINT16 (*)(TW_UINT32 index, pTW_IDENTITY identity);
  ListedProc listed = nullptr;
  for (const char* name : kListingExports)
    if (kListsSeveral && !listed) listed = reinterpret_cast<ListedProc>(GetProcAddress(module, name));
  if (listed) {
    TW_IDENTITY id{};
    for (TW_UINT32 i = 0; listed(i, &id) == TWRC_SUCCESS; ++i) {
      out.push_back({path, id});
      id = TW_IDENTITY{};
    }
  } else if (DSENTRYPROC entry = EntryOf(module)) {
    TW_IDENTITY origin = app, id{};
    if (entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) == TWRC_SUCCESS) out.push_back({path, id});
  }
  FreeLibrary(module);
}

// Every source in the sources folder, in the order of the library names,
// each with its Id for this process.
std::vector<ListedSource> ListSources(const TW_IDENTITY& app) {
  std::vector<std::string> files;
  std::string folder = SourcesFolder();
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (EndsWithDs(e->d_name)) files.push_back(folder + "/" + e->d_name);
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  std::vector<ListedSource> sources;
  for (const std::string& f : files) ListLibrary(f, app, sources);
  std::lock_guard<std::mutex> hold(M().lock);
  for (ListedSource& s : sources) {
    std::string key = s.path + "|" + s.identity.ProductName;
    auto it = M().sourceIds.find(key);
    if (it == M().sourceIds.end()) it = M().sourceIds.emplace(key, M().nextId++).first;
    s.identity.Id = it->second;
  }
  return sources;
}

// The identity of an application that opened the manager; false otherwise.
bool AppIdentity(pTW_IDENTITY origin, TW_IDENTITY* identity) {
  std::lock_guard<std::mutex> hold(M().lock);
  auto it = origin ? M().apps.find(IdOf(origin)) : M().apps.end();
  if (it == M().apps.end()) return false;
  *identity = it->second.identity;
  return true;
}

// The index of the default source in a list, or -1 when the list is empty.
int DefaultIndex(const std::vector<ListedSource>& list) {
  if (list.empty()) return -1;
  std::string wanted = Setting("TESSIVANE_TWAIN_DEFAULT_SOURCE");
  for (size_t i = 0; i < list.size() && !wanted.empty(); ++i)
    if (SameName(list[i].identity.ProductName, wanted.c_str())) return static_cast<int>(i);
  return 0;
}

TW_UINT16 Fail(Application* app, TW_UINT16 condition) {
  if (app) app->condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 Succeed(Application* app) {
  if (app) app->condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

Application* FindApp(pTW_IDENTITY origin) {
  if (!origin) return nullptr;
  auto it = M().apps.find(IdOf(origin));
  return it == M().apps.end() ? nullptr : &it->second;
}

TW_UINT16 OpenManager(pTW_IDENTITY origin, TW_MEMREF data) {
  std::lock_guard<std::mutex> hold(M().lock);
  if (!origin) return TWRC_FAILURE;
  if (FindApp(origin)) return Fail(FindApp(origin), TWCC_SEQERROR);
  origin->Id = M().nextId++;
  Application& app = M().apps[IdOf(origin)];
  app.parent = data ? *static_cast<HWND*>(data) : nullptr;
  app.twain2 = (origin->SupportedGroups & DF_APP2) != 0;
  if (app.twain2) origin->SupportedGroups |= DF_DSM2;
  app.identity = *origin;
  return Succeed(&app);
}

TW_UINT16 CloseManager(pTW_IDENTITY origin) {
  std::lock_guard<std::mutex> hold(M().lock);
  Application* app = FindApp(origin);
  if (!app) return TWRC_FAILURE;
  if (!app->open.empty()) return Fail(app, TWCC_SEQERROR);
  M().apps.erase(IdOf(origin));
  return TWRC_SUCCESS;
}

TW_UINT16 Enumerate(pTW_IDENTITY origin, TW_UINT16 msg, pTW_IDENTITY out) {
  std::vector<ListedSource> list;
  bool fresh = msg != MSG_GETNEXT;
  TW_IDENTITY appIdentity{};
  if (fresh && AppIdentity(origin, &appIdentity)) list = ListSources(appIdentity);
  std::lock_guard<std::mutex> hold(M().lock);
  Application* app = FindApp(origin);
  if (!app) return TWRC_FAILURE;
  if (!out) return Fail(app, TWCC_BADVALUE);
  if (fresh) {
    app->list = std::move(list);
    app->next = 0;
  }
  switch (msg) {
    case MSG_GETFIRST:
    case MSG_GETNEXT:
      if (app->next >= app->list.size()) {
        app->condition = TWCC_SUCCESS;
        return TWRC_ENDOFLIST;
      }
      *out = app->list[app->next++].identity;
      return Succeed(app);
    case MSG_GETDEFAULT: {
      int i = DefaultIndex(app->list);
      if (i < 0) return Fail(app, TWCC_NODS);
      *out = app->list[i].identity;
      return Succeed(app);
    }
    case MSG_USERSELECT: {
      bool present = false;
      std::string choice = Setting("TESSIVANE_TWAIN_USERSELECT", &present);
      if (present && choice.empty()) {
        app->condition = TWCC_SUCCESS;
        return TWRC_CANCEL;
      }
      int i = DefaultIndex(app->list);
      for (size_t k = 0; k < app->list.size() && !choice.empty(); ++k)
        if (SameName(app->list[k].identity.ProductName, choice.c_str())) i = static_cast<int>(k);
      if (i < 0) return Fail(app, TWCC_NODS);
      *out = app->list[i].identity;
      return Succeed(app);
    }
  }
  return Fail(app, TWCC_BADPROTOCOL);
}

// The entry points handed to applications and sources (dsm_memory.h).
void FillEntryPoint(pTW_ENTRYPOINT ep) {
  ep->Size = sizeof(TW_ENTRYPOINT);
  ep->DSM_Entry = reinterpret_cast<TW_MEMREF>(&DSM_Entry);
  ep->DSM_MemAllocate = dsm::MemAllocate;
  ep->DSM_MemFree = dsm::MemFree;
  ep->DSM_MemLock = dsm::MemLock;
  ep->DSM_MemUnlock = dsm::MemUnlock;
}

TW_UINT16 OpenSourceFor(pTW_IDENTITY origin, pTW_IDENTITY wanted) {
  TW_IDENTITY appIdentity{};
  std::vector<ListedSource> list;
  if (AppIdentity(origin, &appIdentity)) list = ListSources(appIdentity);
  ListedSource chosen;
  bool twain2;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Application* app = FindApp(origin);
    if (!app) return TWRC_FAILURE;
    if (!wanted) return Fail(app, TWCC_BADVALUE);
    int index = -1;
    bool anyone = wanted->Id == 0 && wanted->ProductName[0] == 0;
    if (anyone) index = DefaultIndex(list);
    for (size_t i = 0; i < list.size() && index < 0; ++i)
      if (wanted->Id != 0 && list[i].identity.Id == wanted->Id) index = static_cast<int>(i);
    for (size_t i = 0; i < list.size() && index < 0 && wanted->ProductName[0]; ++i)
      if (SameName(list[i].identity.ProductName, wanted->ProductName)) index = static_cast<int>(i);
    if (index < 0) return Fail(app, TWCC_NODS);
    chosen = list[index];
    for (auto& [id, open] : app->open) {
      if (id == chosen.identity.Id) return Fail(app, TWCC_SEQERROR);
    }
    twain2 = app->twain2;
  }
  HMODULE module = LoadLibraryA(chosen.path.c_str());
  DSENTRYPROC entry = module ? EntryOf(module) : nullptr;
  if (!entry) {
    if (module) FreeLibrary(module);
    std::lock_guard<std::mutex> hold(M().lock);
    return Fail(FindApp(origin), TWCC_NODS);
  }
  if (twain2 && (chosen.identity.SupportedGroups & DF_DS2)) {
    TW_ENTRYPOINT ep{};
    FillEntryPoint(&ep);
    entry(origin, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep);
  }
  TW_IDENTITY identity = chosen.identity;
  TW_UINT16 rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
  if (rc != TWRC_SUCCESS) {
    TW_STATUS status{};
    entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    FreeLibrary(module);
    std::lock_guard<std::mutex> hold(M().lock);
    Application* app = FindApp(origin);
    if (app) app->condition = status.ConditionCode ? status.ConditionCode : static_cast<TW_UINT16>(TWCC_OPERATIONERROR);
    return rc;
  }
  identity.Id = chosen.identity.Id;
  *wanted = identity;
  std::lock_guard<std::mutex> hold(M().lock);
  Application* app = FindApp(origin);
  if (!app) return TWRC_FAILURE;
  OpenSource& open = app->open[IdOf(&identity)];
  open.identity = identity;
  open.module = module;
  open.entry = entry;
  return Succeed(app);
}

TW_UINT16 CloseSourceFor(pTW_IDENTITY origin, pTW_IDENTITY source) {
  OpenSource open;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Application* app = FindApp(origin);
    if (!app) return TWRC_FAILURE;
    if (!source || !app->open.count(IdOf(source))) return Fail(app, TWCC_NODS);
    open = app->open[IdOf(source)];
  }
  TW_UINT16 rc = open.entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, source);
  std::lock_guard<std::mutex> hold(M().lock);
  Application* app = FindApp(origin);
  if (!app) return rc;
  if (rc != TWRC_SUCCESS) {
    app->condition = TWCC_SEQERROR;
    return rc;
  }
  app->open.erase(IdOf(source));
  FreeLibrary(open.module);
  return Succeed(app);
}

// The message that wakes an application's message loop for a kept event.
UINT WakeMessage() {
  static UINT id = RegisterWindowMessageA("TessivaneTwainManagerEvent");
  return id;
}

// A source's call to an application (DAT_NULL): through the registered
// callback, else kept for the application's next MSG_PROCESSEVENT, which a
// message posted to its parent window asks for.
TW_UINT16 SourceToApplication(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                              TW_UINT16 msg, TW_MEMREF data, bool* handled) {
  TWAINCALLBACKPROC callback = nullptr;
  TW_IDENTITY app{}, source{};
  HWND parent = nullptr;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Application* a = FindApp(dest);
    if (!a || !origin) return TWRC_FAILURE;
    auto it = a->open.find(IdOf(origin));
    if (it == a->open.end()) return TWRC_FAILURE;
    *handled = true;
    callback = it->second.callback;
    app = a->identity;
    source = it->second.identity;
    if (!callback) {
      it->second.kept.push_back(msg);
      parent = a->parent;
    }
  }
  if (!callback) {
    if (parent) PostMessageA(parent, WakeMessage(), 0, static_cast<LPARAM>(IdOf(&source)));
    return TWRC_SUCCESS;
  }
  return callback(&source, &app, dg, dat, msg, data);
}

// MSG_PROCESSEVENT of the manager's own wake-up message: the oldest kept
// event of that source, or none. Any other message goes on to the source.
bool KeptEvent(OpenSource& open, TW_MEMREF data, TW_UINT16* rc) {
  auto* event = static_cast<pTW_EVENT>(data);
  const MSG* m = event ? static_cast<const MSG*>(event->pEvent) : nullptr;
  if (!m || m->message != WakeMessage()) return false;
  event->TWMessage = MSG_NULL;
  if (!open.kept.empty()) {
    event->TWMessage = open.kept.front();
    open.kept.pop_front();
  }
  *rc = TWRC_DSEVENT;
  return true;
}

TW_UINT16 Forward(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                  TW_MEMREF data) {
  DSENTRYPROC entry = nullptr;
  {
    std::lock_guard<std::mutex> hold(M().lock);
    Application* app = FindApp(origin);
    if (!app) return TWRC_FAILURE;
    auto it = app->open.find(IdOf(dest));
    if (it == app->open.end()) return Fail(app, TWCC_BADDEST);
    if (dg == DG_CONTROL && dat == DAT_CALLBACK && msg == MSG_REGISTER_CALLBACK) {
      auto* cb = static_cast<pTW_CALLBACK>(data);
      if (!cb) return Fail(app, TWCC_BADVALUE);
      it->second.callback = reinterpret_cast<TWAINCALLBACKPROC>(cb->CallBackProc);
      it->second.refCon = cb->RefCon;
      return Succeed(app);
    }
    if (TW_UINT16 rc; dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT && KeptEvent(it->second, data, &rc))
      return rc;
    entry = it->second.entry;
  }
  return entry(origin, dg, dat, msg, data);
}

}  // namespace

DSM_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF pData) {
  if (!pOrigin) return TWRC_FAILURE;
  if (pDest && DG == DG_CONTROL && DAT == DAT_NULL) {
    bool handled = false;
    TW_UINT16 rc = SourceToApplication(pOrigin, pDest, DG, DAT, MSG, pData, &handled);
    if (handled) return rc;
  }
  if (pDest && !(DG == DG_CONTROL && DAT == DAT_IDENTITY)) return Forward(pOrigin, pDest, DG, DAT, MSG, pData);
  if (DG != DG_CONTROL) {
    std::lock_guard<std::mutex> hold(M().lock);
    return Fail(FindApp(pOrigin), TWCC_BADPROTOCOL);
  }
  switch (DAT) {
    case DAT_PARENT:
      if (MSG == MSG_OPENDSM) return OpenManager(pOrigin, pData);
      if (MSG == MSG_CLOSEDSM) return CloseManager(pOrigin);
      break;
    case DAT_IDENTITY:
      switch (MSG) {
        case MSG_GETFIRST:
        case MSG_GETNEXT:
        case MSG_GETDEFAULT:
        case MSG_USERSELECT: return Enumerate(pOrigin, MSG, static_cast<pTW_IDENTITY>(pData));
        case MSG_OPENDS: return OpenSourceFor(pOrigin, static_cast<pTW_IDENTITY>(pData));
        case MSG_CLOSEDS: return CloseSourceFor(pOrigin, static_cast<pTW_IDENTITY>(pData));
      }
      break;
    case DAT_STATUS:
      if (MSG == MSG_GET) {
        std::lock_guard<std::mutex> hold(M().lock);
        Application* app = FindApp(pOrigin);
        auto* status = static_cast<pTW_STATUS>(pData);
        if (!status) return TWRC_FAILURE;
        *status = TW_STATUS{};
        // An application that has not opened the manager hears of its error
        // as a bad sequence, as TWAIN asks.
        status->ConditionCode = app ? app->condition : static_cast<TW_UINT16>(TWCC_SEQERROR);
        if (app) app->condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
      }
      break;
    case DAT_ENTRYPOINT:
      if (MSG == MSG_GET && pData) {
        FillEntryPoint(static_cast<pTW_ENTRYPOINT>(pData));
        return TWRC_SUCCESS;
      }
      break;
  }
  std::lock_guard<std::mutex> hold(M().lock);
  return Fail(FindApp(pOrigin), TWCC_BADPROTOCOL);
}
