// The browser functions of page-host. Identifiers are interned for the life of
// the process; objects are counted from creation to their last release, and a
// retain or release of an object that is already gone is reported.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "page_host.h"

namespace pagehost {

namespace {

std::thread::id g_browserThread;
std::atomic<int> g_violations{0};
std::set<NPObject*> g_live;
std::string g_exception;
bool g_haveException = false;

struct Identifier {
  bool isString;
  std::string name;
  int32_t value;
};
std::map<std::string, std::unique_ptr<Identifier>> g_stringIds;
std::map<int32_t, std::unique_ptr<Identifier>> g_intIds;

// Every browser call but the async call and the memory functions.
#define BROWSER_THREAD_ONLY() checkThread(__func__)
void checkThread(const char* fn) {
  if (std::this_thread::get_id() == g_browserThread) return;
  ++g_violations;
  std::fprintf(stderr, "page-host: %s called off the browser thread\n", fn);
}

NPError NPN_GetURL(NPP, const char*, const char*) { BROWSER_THREAD_ONLY(); return NPERR_GENERIC_ERROR; }
NPError NPN_PostURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
  BROWSER_THREAD_ONLY();
  return NPERR_GENERIC_ERROR;
}
NPError NPN_GetURLNotify(NPP, const char*, const char*, void*) { BROWSER_THREAD_ONLY(); return NPERR_GENERIC_ERROR; }
NPError NPN_PostURLNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
  BROWSER_THREAD_ONLY();
  return NPERR_GENERIC_ERROR;
}
void NPN_Status(NPP, const char*) { BROWSER_THREAD_ONLY(); }
const char* NPN_UserAgent(NPP) {
  BROWSER_THREAD_ONLY();
  return "Mozilla/5.0 (X11; Linux x86_64) page-host/1.0";
}
void* NPN_MemAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void NPN_MemFree(void* p) { std::free(p); }
uint32_t NPN_MemFlush(uint32_t) { return 0; }

NPError NPN_GetValue(NPP, NPNVariable variable, void* value) {
  BROWSER_THREAD_ONLY();
  if (!value) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPNVWindowNPObject:
      *static_cast<NPObject**>(value) = windowObject();
      return NPERR_NO_ERROR;
    case NPNVnetscapeWindow:
      *static_cast<void**>(value) = page().browserWindow;
      return page().browserWindow ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    case NPNVdocumentOrigin: {
      const std::string& origin = page().documentOrigin;
      if (origin.empty()) return NPERR_GENERIC_ERROR;
      auto* text = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(origin.size() + 1)));
      std::memcpy(text, origin.c_str(), origin.size() + 1);
      *static_cast<char**>(value) = text;  // the plug-in frees it with NPN_MemFree
      return NPERR_NO_ERROR;
    }
    case NPNVPluginElementNPObject:
      *static_cast<NPObject**>(value) = nullptr;
      return NPERR_GENERIC_ERROR;
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsWindowless:
      *static_cast<NPBool*>(value) = 1;
      return NPERR_NO_ERROR;
    case NPNVSupportsXEmbedBool:
    case NPNVprivateModeBool:
    case NPNVisOfflineBool:
      *static_cast<NPBool*>(value) = 0;
      return NPERR_NO_ERROR;
    default: return NPERR_GENERIC_ERROR;
  }
}
NPError NPN_SetValue(NPP, NPPVariable, void*) { BROWSER_THREAD_ONLY(); return NPERR_NO_ERROR; }
void NPN_InvalidateRect(NPP, NPRect*) { BROWSER_THREAD_ONLY(); }
void NPN_ForceRedraw(NPP) { BROWSER_THREAD_ONLY(); }

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  BROWSER_THREAD_ONLY();
  return name ? stringIdentifier(name) : nullptr;
}
void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t n, NPIdentifier* ids) {
  BROWSER_THREAD_ONLY();
  for (int32_t i = 0; i < n; ++i) ids[i] = names[i] ? stringIdentifier(names[i]) : nullptr;
}
NPIdentifier NPN_GetIntIdentifier(int32_t i) {
  BROWSER_THREAD_ONLY();
  auto& slot = g_intIds[i];
  if (!slot) slot.reset(new Identifier{false, {}, i});
  return slot.get();
}
bool NPN_IdentifierIsString(NPIdentifier id) { BROWSER_THREAD_ONLY(); return identifierIsString(id); }
NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier id) {
  BROWSER_THREAD_ONLY();
  auto* ident = static_cast<Identifier*>(id);
  if (!ident || !ident->isString) return nullptr;
  auto* s = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(ident->name.size() + 1)));
  std::memcpy(s, ident->name.c_str(), ident->name.size() + 1);
  return s;
}
int32_t NPN_IntFromIdentifier(NPIdentifier id) { BROWSER_THREAD_ONLY(); return identifierInt(id); }

NPObject* NPN_CreateObject(NPP npp, NPClass* cls) { BROWSER_THREAD_ONLY(); return createObject(npp, cls); }
NPObject* NPN_RetainObject(NPObject* o) { BROWSER_THREAD_ONLY(); return retainObject(o); }
void NPN_ReleaseObject(NPObject* o) { BROWSER_THREAD_ONLY(); releaseObject(o); }

bool NPN_Invoke(NPP, NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t n, NPVariant* result) {
  BROWSER_THREAD_ONLY();
  VOID_TO_NPVARIANT(*result);
  return o && o->_class->invoke && o->_class->invoke(o, id, args, n, result);
}
bool NPN_InvokeDefault(NPP, NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  BROWSER_THREAD_ONLY();
  VOID_TO_NPVARIANT(*result);
  return o && o->_class->invokeDefault && o->_class->invokeDefault(o, args, n, result);
}
bool NPN_Evaluate(NPP, NPObject*, NPString* script, NPVariant* result) {
  BROWSER_THREAD_ONLY();
  VOID_TO_NPVARIANT(*result);
  if (!script) return false;
  return evaluate(std::string(script->UTF8Characters, script->UTF8Length), result);
}
bool NPN_GetProperty(NPP, NPObject* o, NPIdentifier id, NPVariant* result) {
  BROWSER_THREAD_ONLY();
  VOID_TO_NPVARIANT(*result);
  return o && o->_class->getProperty && o->_class->getProperty(o, id, result);
}
bool NPN_SetProperty(NPP, NPObject* o, NPIdentifier id, const NPVariant* value) {
  BROWSER_THREAD_ONLY();
  return o && o->_class->setProperty && o->_class->setProperty(o, id, value);
}
bool NPN_RemoveProperty(NPP, NPObject* o, NPIdentifier id) {
  BROWSER_THREAD_ONLY();
  return o && o->_class->removeProperty && o->_class->removeProperty(o, id);
}
bool NPN_HasProperty(NPP, NPObject* o, NPIdentifier id) {
  BROWSER_THREAD_ONLY();
  return o && o->_class->hasProperty && o->_class->hasProperty(o, id);
}
bool NPN_HasMethod(NPP, NPObject* o, NPIdentifier id) {
  BROWSER_THREAD_ONLY();
  return o && o->_class->hasMethod && o->_class->hasMethod(o, id);
}
bool NPN_Enumerate(NPP, NPObject* o, NPIdentifier** ids, uint32_t* count) {
  BROWSER_THREAD_ONLY();
  *ids = nullptr;
  *count = 0;
  return o && o->_class->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && o->_class->enumerate &&
         o->_class->enumerate(o, ids, count);
}
bool NPN_Construct(NPP, NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  BROWSER_THREAD_ONLY();
  VOID_TO_NPVARIANT(*result);
  return o && o->_class->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR && o->_class->construct &&
         o->_class->construct(o, args, n, result);
}
void NPN_ReleaseVariantValue(NPVariant* v) { BROWSER_THREAD_ONLY(); releaseVariant(v); }
void NPN_SetException(NPObject*, const NPUTF8* message) {
  BROWSER_THREAD_ONLY();
  g_exception = message ? message : "";
  g_haveException = true;
}
void NPN_PushPopupsEnabledState(NPP, NPBool) { BROWSER_THREAD_ONLY(); }
void NPN_PopPopupsEnabledState(NPP) { BROWSER_THREAD_ONLY(); }
void NPN_PluginThreadAsyncCall(NPP npp, void (*func)(void*), void* data) { postAsyncCall(npp, func, data); }

}  // namespace

void* browserMemAlloc(uint32_t size) { return NPN_MemAlloc(size); }

void setBrowserThread() { g_browserThread = std::this_thread::get_id(); }
bool onBrowserThread() { return std::this_thread::get_id() == g_browserThread; }
int threadViolations() { return g_violations; }
int liveObjectCount() { return static_cast<int>(g_live.size()); }

std::string describeLiveObjects() {
  std::map<NPClass*, int> byClass;
  for (NPObject* o : g_live) ++byClass[o->_class];
  std::string out;
  for (auto& [cls, n] : byClass) {
    char line[96];
    std::snprintf(line, sizeof line, "  %d object(s) of class %p\n", n, static_cast<void*>(cls));
    out += line;
  }
  return out;
}

NPObject* createObject(NPP npp, NPClass* cls) {
  if (!cls) return nullptr;
  NPObject* o = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (!o) return nullptr;
  o->_class = cls;
  o->referenceCount = 1;
  g_live.insert(o);
  return o;
}

NPObject* retainObject(NPObject* o) {
  if (!o) return o;
  if (!g_live.count(o)) {
    ++g_violations;
    std::fprintf(stderr, "page-host: retain of an object that is already gone\n");
    return o;
  }
  ++o->referenceCount;
  return o;
}

void releaseObject(NPObject* o) {
  if (!o) return;
  if (!g_live.count(o)) {
    ++g_violations;
    std::fprintf(stderr, "page-host: release of an object that is already gone\n");
    return;
  }
  if (--o->referenceCount > 0) return;
  g_live.erase(o);
  if (o->_class->deallocate) o->_class->deallocate(o);
  else std::free(o);
}

void releaseVariant(NPVariant* v) {
  if (v->type == NPVariantType_String) NPN_MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  else if (v->type == NPVariantType_Object) releaseObject(v->value.objectValue);
  VOID_TO_NPVARIANT(*v);
}

NPIdentifier stringIdentifier(const std::string& s) {
  auto& slot = g_stringIds[s];
  if (!slot) slot.reset(new Identifier{true, s, 0});
  return slot.get();
}
bool identifierIsString(NPIdentifier id) { return id && static_cast<Identifier*>(id)->isString; }
std::string identifierString(NPIdentifier id) {
  auto* ident = static_cast<Identifier*>(id);
  if (!ident) return {};
  return ident->isString ? ident->name : std::to_string(ident->value);
}
int32_t identifierInt(NPIdentifier id) {
  auto* ident = static_cast<Identifier*>(id);
  return ident && !ident->isString ? ident->value : 0;
}

bool takeException(std::string& message) {
  if (!g_haveException) return false;
  message = g_exception;
  g_haveException = false;
  return true;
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

}  // namespace pagehost
