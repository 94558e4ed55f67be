// The browser functions the plug-in module calls, and its loading.
#include "browser.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "page.h"

namespace scansvc {

namespace {

std::thread::id g_browserThread;
std::atomic<int> g_violations{0};
std::atomic<long> g_liveObjects{0};
std::unordered_set<NPObject*> g_live;  // browser thread
std::set<NPP> g_instances;             // browser thread
std::string g_exception;
bool g_haveException = false;
std::mutex g_posterMutex;
AsyncPoster g_poster;

struct Identifier {
  bool isString;
  std::string name;
  int32_t value;
};
// A hostile page could otherwise grow the table without end with names it
// makes up; the plug-in's own names are a few hundred. Integer identifiers
// are list indices, bounded by the longest list a message may hold.
constexpr size_t kMaxIdentifiers = 1 << 16;
std::map<std::string, std::unique_ptr<Identifier>> g_stringIds;
std::map<int32_t, std::unique_ptr<Identifier>> g_intIds;

bool browserThread(const char* fn) {
  if (std::this_thread::get_id() == g_browserThread) return true;
  ++g_violations;
  std::fprintf(stderr, "scan-service: %s called off the browser thread\n", fn);
  return false;
}
#define BROWSER_THREAD_ONLY(fail) \
  if (!browserThread(__func__)) return fail

Page* pageOf(NPP npp) { return npp ? static_cast<Page*>(npp->ndata) : nullptr; }

NPError NPN_GetURL(NPP, const char*, const char*) { return NPERR_GENERIC_ERROR; }
NPError NPN_PostURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) { return NPERR_GENERIC_ERROR; }
NPError NPN_GetURLNotify(NPP, const char*, const char*, void*) { return NPERR_GENERIC_ERROR; }
NPError NPN_PostURLNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
  return NPERR_GENERIC_ERROR;
}
void NPN_Status(NPP, const char*) {}
const char* NPN_UserAgent(NPP) { return "Mozilla/5.0 (X11; Linux x86_64) tessivane-scan-service/1.0"; }
void* NPN_MemAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void NPN_MemFree(void* p) { std::free(p); }
uint32_t NPN_MemFlush(uint32_t) { return 0; }

NPError NPN_GetValue(NPP npp, NPNVariable variable, void* value) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  if (!value) return NPERR_INVALID_PARAM;
  Page* page = pageOf(npp);
  switch (variable) {
    case NPNVWindowNPObject:
      *static_cast<NPObject**>(value) = page ? page->WindowObject() : nullptr;
      return page ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    case NPNVdocumentOrigin: {
      if (!page || page->Origin().empty()) return NPERR_GENERIC_ERROR;
      const std::string& origin = page->Origin();
      auto* text = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(origin.size() + 1)));
      std::memcpy(text, origin.c_str(), origin.size() + 1);
      *static_cast<char**>(value) = text;  // the plug-in frees it with NPN_MemFree
      return NPERR_NO_ERROR;
    }
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsWindowless:
      *static_cast<NPBool*>(value) = 1;
      return NPERR_NO_ERROR;
    case NPNVSupportsXEmbedBool:
    case NPNVprivateModeBool:
    case NPNVisOfflineBool:
      *static_cast<NPBool*>(value) = 0;
      return NPERR_NO_ERROR;
    default: return NPERR_GENERIC_ERROR;  // no browser window, no plug-in element
  }
}
NPError NPN_SetValue(NPP, NPPVariable, void*) { return NPERR_NO_ERROR; }
void NPN_InvalidateRect(NPP, NPRect*) {}
void NPN_ForceRedraw(NPP) {}

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  BROWSER_THREAD_ONLY(nullptr);
  return name ? StringIdentifier(name) : nullptr;
}
void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t n, NPIdentifier* ids) {
  BROWSER_THREAD_ONLY();
  for (int32_t i = 0; i < n; ++i) ids[i] = names[i] ? StringIdentifier(names[i]) : nullptr;
}
NPIdentifier NPN_GetIntIdentifier(int32_t i) {
  BROWSER_THREAD_ONLY(nullptr);
  return IntIdentifier(i);
}
bool NPN_IdentifierIsString(NPIdentifier id) {
  BROWSER_THREAD_ONLY(false);
  return IdentifierIsString(id);
}
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier id) {
  BROWSER_THREAD_ONLY(nullptr);
  if (!IdentifierIsString(id)) return nullptr;
  std::string s = IdentifierString(id);
  auto* out = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(s.size() + 1)));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
int32_t NPN_IntFromIdentifier(NPIdentifier id) {
  BROWSER_THREAD_ONLY(0);
  return IdentifierInt(id);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* cls) {
  BROWSER_THREAD_ONLY(nullptr);
  return CreateObject(npp, cls);
}
NPObject* NPN_RetainObject(NPObject* o) {
  BROWSER_THREAD_ONLY(o);
  return RetainObject(o);
}
void NPN_ReleaseObject(NPObject* o) {
  BROWSER_THREAD_ONLY();
  ReleaseObject(o);
}

bool NPN_Invoke(NPP, NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->invoke && o->_class->invoke(o, id, args, n, result);
}
bool NPN_InvokeDefault(NPP, NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->invokeDefault && o->_class->invokeDefault(o, args, n, result);
}
// The page's script runs in the browser, out of reach: nothing is evaluated.
bool NPN_Evaluate(NPP, NPObject*, NPString*, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  return false;
}
bool NPN_GetProperty(NPP, NPObject* o, NPIdentifier id, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->getProperty && o->_class->getProperty(o, id, result);
}
bool NPN_SetProperty(NPP, NPObject* o, NPIdentifier id, const NPVariant* value) {
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->setProperty && o->_class->setProperty(o, id, value);
}
bool NPN_RemoveProperty(NPP, NPObject* o, NPIdentifier id) {
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->removeProperty && o->_class->removeProperty(o, id);
}
bool NPN_HasProperty(NPP, NPObject* o, NPIdentifier id) {
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->hasProperty && o->_class->hasProperty(o, id);
}
bool NPN_HasMethod(NPP, NPObject* o, NPIdentifier id) {
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->hasMethod && o->_class->hasMethod(o, id);
}
bool NPN_Enumerate(NPP, NPObject* o, NPIdentifier** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && o->_class->enumerate &&
         o->_class->enumerate(o, ids, count);
}
bool NPN_Construct(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  return false;
}
void NPN_ReleaseVariantValue(NPVariant* v) {
  BROWSER_THREAD_ONLY();
  ReleaseVariant(*v);
}
void NPN_SetException(NPObject*, const NPUTF8* message) {
  BROWSER_THREAD_ONLY();
  g_exception = message ? message : "";
  g_haveException = true;
}
void NPN_PushPopupsEnabledState(NPP, NPBool) {}
void NPN_PopPopupsEnabledState(NPP) {}

// Any thread: the call runs later on the browser thread, and only while the
// instance lives.
void NPN_PluginThreadAsyncCall(NPP npp, void (*func)(void*), void* data) {
  std::lock_guard<std::mutex> lock(g_posterMutex);
  if (!g_poster) return;
  g_poster([npp, func, data] {
    if (g_instances.count(npp)) func(data);
  });
}

NPNetscapeFuncs makeBrowserFuncs() {
  NPNetscapeFuncs f{};
  f.size = sizeof f;
  f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  f.geturl = NPN_GetURL;
  f.posturl = NPN_PostURL;
  f.status = NPN_Status;
  f.uagent = NPN_UserAgent;
  f.memalloc = NPN_MemAlloc;
  f.memfree = NPN_MemFree;
  f.memflush = NPN_MemFlush;
  f.geturlnotify = NPN_GetURLNotify;
  f.posturlnotify = NPN_PostURLNotify;
  f.getvalue = NPN_GetValue;
  f.setvalue = NPN_SetValue;
  f.invalidaterect = NPN_InvalidateRect;
  f.forceredraw = NPN_ForceRedraw;
  f.getstringidentifier = NPN_GetStringIdentifier;
  f.getstringidentifiers = NPN_GetStringIdentifiers;
  f.getintidentifier = NPN_GetIntIdentifier;
  f.identifierisstring = NPN_IdentifierIsString;
  f.utf8fromidentifier = NPN_UTF8FromIdentifier;
  f.intfromidentifier = NPN_IntFromIdentifier;
  f.createobject = NPN_CreateObject;
  f.retainobject = NPN_RetainObject;
  f.releaseobject = NPN_ReleaseObject;
  f.invoke = NPN_Invoke;
  f.invokeDefault = NPN_InvokeDefault;
  f.evaluate = NPN_Evaluate;
  f.getproperty = NPN_GetProperty;
  f.setproperty = NPN_SetProperty;
  f.removeproperty = NPN_RemoveProperty;
  f.hasproperty = NPN_HasProperty;
  f.hasmethod = NPN_HasMethod;
  f.releasevariantvalue = NPN_ReleaseVariantValue;
  f.setexception = NPN_SetException;
  f.pushpopupsenabledstate = NPN_PushPopupsEnabledState;
  f.poppopupsenabledstate = NPN_PopPopupsEnabledState;
  f.enumerate = NPN_Enumerate;
  f.pluginthreadasynccall = NPN_PluginThreadAsyncCall;
  f.construct = NPN_Construct;
  return f;
}

template <class F>
F symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

bool LoadModule(const std::string& path, const std::string& mime, Module& m, std::string& error) {
  m = Module{};
  m.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.lib) {
    error = dlerror();
    return false;
  }
  auto getEntryPoints = symbol<NP_GetEntryPointsFunc>(m.lib, "NP_GetEntryPoints");
  auto initialize = symbol<NP_InitializeFunc>(m.lib, "NP_Initialize");
  auto mimeDescription = symbol<NP_GetMIMEDescriptionFunc>(m.lib, "NP_GetMIMEDescription");
  m.shutdown = symbol<NP_ShutdownFunc>(m.lib, "NP_Shutdown");
  if (!getEntryPoints || !initialize || !m.shutdown) {
    error = path + " lacks the NPAPI entry points";
    dlclose(m.lib);
    m = Module{};
    return false;
  }
  // "type:suffixes:description;..." - the first type unless one was named.
  std::string listed = mimeDescription && mimeDescription() ? mimeDescription() : "";
  m.mime = mime.empty() ? listed.substr(0, listed.find(':')) : mime;
  if (m.mime.empty() || listed.find(m.mime + ":") == std::string::npos) {
    error = "the module does not list the type '" + m.mime + "' (it lists '" + listed + "')";
    dlclose(m.lib);
    m = Module{};
    return false;
  }
  m.funcs.size = sizeof m.funcs;
  static NPNetscapeFuncs browser = makeBrowserFuncs();
  if (getEntryPoints(&m.funcs) != NPERR_NO_ERROR || initialize(&browser, &m.funcs) != NPERR_NO_ERROR ||
      !m.funcs.newp || !m.funcs.destroy || !m.funcs.getvalue) {
    error = "the module refused to initialise";
    dlclose(m.lib);
    m = Module{};
    return false;
  }
  return true;
}

void UnloadModule(Module& m) {
  if (m.shutdown) m.shutdown();
  // The module stays mapped: its threads and static objects end with the
  // process, as a browser keeps a plug-in loaded to the end.
  m = Module{};
}

void SetBrowserThread() { g_browserThread = std::this_thread::get_id(); }
bool OnBrowserThread() { return std::this_thread::get_id() == g_browserThread; }
int ThreadViolations() { return g_violations; }
long LiveObjectCount() { return g_liveObjects; }

void SetAsyncPoster(AsyncPoster poster) {
  std::lock_guard<std::mutex> lock(g_posterMutex);
  g_poster = std::move(poster);
}

void InstanceStarted(NPP npp) { g_instances.insert(npp); }
void InstanceEnded(NPP npp) { g_instances.erase(npp); }

void* MemAlloc(size_t size) { return std::malloc(size ? size : 1); }

NPObject* CreateObject(NPP npp, NPClass* cls) {
  if (!cls) return nullptr;
  NPObject* o = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (!o) return nullptr;
  o->_class = cls;
  o->referenceCount = 1;
  g_live.insert(o);
  ++g_liveObjects;
  return o;
}

NPObject* RetainObject(NPObject* o) {
  if (!o) return o;
  if (!g_live.count(o)) {
    ++g_violations;
    std::fprintf(stderr, "scan-service: retain of an object that is already gone\n");
    return o;
  }
  ++o->referenceCount;
  return o;
}

void ReleaseObject(NPObject* o) {
  if (!o) return;
  if (!g_live.count(o)) {
    ++g_violations;
    std::fprintf(stderr, "scan-service: release of an object that is already gone\n");
    return;
  }
  if (--o->referenceCount > 0) return;
  g_live.erase(o);
  --g_liveObjects;
  if (o->_class->deallocate) o->_class->deallocate(o);
  else std::free(o);
}

void ReleaseVariant(NPVariant& v) {
  if (v.type == NPVariantType_String) std::free(const_cast<NPUTF8*>(v.value.stringValue.UTF8Characters));
  else if (v.type == NPVariantType_Object) ReleaseObject(v.value.objectValue);
  VOID_TO_NPVARIANT(v);
}

NPVariant CopyVariant(const NPVariant& v) {
  NPVariant out = v;
  if (v.type == NPVariantType_String) {
    uint32_t n = v.value.stringValue.UTF8Length;
    auto* chars = static_cast<NPUTF8*>(MemAlloc(n + 1));
    if (n) std::memcpy(chars, v.value.stringValue.UTF8Characters, n);
    chars[n] = 0;
    STRINGN_TO_NPVARIANT(chars, n, out);
  } else if (v.type == NPVariantType_Object) {
    RetainObject(v.value.objectValue);
  }
  return out;
}

NPIdentifier StringIdentifier(const std::string& s) {
  auto it = g_stringIds.find(s);
  if (it != g_stringIds.end()) return it->second.get();
  if (g_stringIds.size() >= kMaxIdentifiers) return nullptr;
  auto& slot = g_stringIds[s];
  slot.reset(new Identifier{true, s, 0});
  return slot.get();
}

NPIdentifier IntIdentifier(int32_t i) {
  auto it = g_intIds.find(i);
  if (it != g_intIds.end()) return it->second.get();
  auto& slot = g_intIds[i];
  slot.reset(new Identifier{false, {}, i});
  return slot.get();
}

bool IdentifierIsString(NPIdentifier id) { return id && static_cast<Identifier*>(id)->isString; }
std::string IdentifierString(NPIdentifier id) {
  auto* ident = static_cast<Identifier*>(id);
  if (!ident) return {};
  return ident->isString ? ident->name : std::to_string(ident->value);
}
int32_t IdentifierInt(NPIdentifier id) {
  auto* ident = static_cast<Identifier*>(id);
  return ident && !ident->isString ? ident->value : 0;
}

bool TakeException(std::string& message) {
  if (!g_haveException) return false;
  message = g_exception;
  g_haveException = false;
  return true;
}

}  // namespace scansvc
