// The shared browser side of NPAPI (see npapi_browser.h).
#include "npapi_browser.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

namespace npbrowser {

namespace {

// Implements the browser functions a plug-in calls and the object, variant and identifier helpers
// the host program uses itself. Configure stores the host's hooks and hands out the function
// table; SetBrowserThread then names the thread the table's calls belong to. Most NPN functions
// check that thread and pass on to the helpers below, to the target object's class or to a host
// hook. Objects are tracked in one live set, so a retain or release of a dead pointer is counted
// as a violation instead of being followed.
Host g_host;
std::thread::id g_browserThread;
// Atomic because calls from wrong threads, the very thing it counts, may arrive at the same time.
std::atomic<int> g_violations{0};
// Follows the size of g_live, so the count can be read without touching the set.
std::atomic<long> g_liveObjects{0};
std::unordered_set<NPObject*> g_live;  // browser thread
std::string g_exception;
bool g_haveException = false;

// An NPIdentifier is a pointer to one of these. Equal names or numbers share one entry, so a
// plug-in can compare identifiers by pointer.
struct Identifier {
  bool isString;
  std::string name;
  int32_t value;
};
// A hostile page could otherwise grow the table without end with names it
// makes up; the plug-in's own names are a few hundred. Integer identifiers
// are list indices, bounded by the longest list a message may hold.
constexpr size_t kMaxIdentifiers = 1 << 16;
// The entries sit behind unique_ptr and are not erased here, so an identifier handed out stays
// valid while the tables grow.
std::map<std::string, std::unique_ptr<Identifier>> g_stringIds;
std::map<int32_t, std::unique_ptr<Identifier>> g_intIds;

// A wrong thread is counted and reported here, but the caller decides whether to go on.
bool browserThread(const char* fn) {
  if (std::this_thread::get_id() == g_browserThread) return true;
  ++g_violations;
  std::fprintf(stderr, "%s: %s called off the browser thread\n", g_host.name, fn);
  return false;
}
// A macro, so that __func__ names the NPN function in the message and the return leaves that
// function. With refuseOffThread unset the violation is still counted but the call proceeds. Void
// functions pass an empty argument, which makes a plain return.
#define BROWSER_THREAD_ONLY(fail) \
  if (!browserThread(__func__) && g_host.refuseOffThread) return fail

// The copy comes from MemAlloc because the plug-in gives it back through NPN_MemFree, which calls
// free.
char* copyText(const std::string& s) {
  auto* out = static_cast<char*>(MemAlloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// URL loads are refused on every thread. The check changes nothing in the answer, but it records a
// call from the wrong thread.
NPError NPN_GetURL(NPP, const char*, const char*) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  return NPERR_GENERIC_ERROR;
}
NPError NPN_PostURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  return NPERR_GENERIC_ERROR;
}
NPError NPN_GetURLNotify(NPP, const char*, const char*, void*) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  return NPERR_GENERIC_ERROR;
}
NPError NPN_PostURLNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  return NPERR_GENERIC_ERROR;
}
void NPN_Status(NPP, const char*) { BROWSER_THREAD_ONLY(); }
const char* NPN_UserAgent(NPP) {
  BROWSER_THREAD_ONLY(g_host.userAgent);
  return g_host.userAgent;
}
// The memory functions have no thread check; malloc and free may be called from any thread.
void* NPN_MemAlloc(uint32_t size) { return MemAlloc(size); }
void NPN_MemFree(void* p) { std::free(p); }
uint32_t NPN_MemFlush(uint32_t) { return 0; }

NPError NPN_GetValue(NPP npp, NPNVariable variable, void* value) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  if (!value) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPNVWindowNPObject: {
      // The hook's pointer is passed on without a retain here, so any reference the plug-in is to
      // own must already be counted by the hook.
      NPObject* window = g_host.windowObject ? g_host.windowObject(npp) : nullptr;
      *static_cast<NPObject**>(value) = window;
      return window ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    case NPNVnetscapeWindow: {
      void* window = g_host.browserWindow ? g_host.browserWindow(npp) : nullptr;
      *static_cast<void**>(value) = window;
      return window ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    case NPNVdocumentOrigin: {
      std::string origin = g_host.documentOrigin ? g_host.documentOrigin(npp) : std::string();
      // An unknown origin is an error, not an empty text, so the plug-in cannot mistake it for a
      // real one.
      if (origin.empty()) return NPERR_GENERIC_ERROR;
      *static_cast<char**>(value) = copyText(origin);  // the plug-in frees it with NPN_MemFree
      return NPERR_NO_ERROR;
    }
    case NPNVPluginElementNPObject:  // no plug-in element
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
NPError NPN_SetValue(NPP, NPPVariable, void*) {
  BROWSER_THREAD_ONLY(NPERR_GENERIC_ERROR);
  return NPERR_NO_ERROR;
}
void NPN_InvalidateRect(NPP, NPRect*) { BROWSER_THREAD_ONLY(); }
void NPN_ForceRedraw(NPP) { BROWSER_THREAD_ONLY(); }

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
  // An integer identifier gives null here, although IdentifierString could write it as digits.
  return IdentifierIsString(id) ? copyText(IdentifierString(id)) : nullptr;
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
  // The result is made void before the thread check, so the caller can release it even after a
  // refused or failed call.
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  // The call goes straight to the object's own class, whether plug-in or host made the object. A
  // null object or a class without the function gives false.
  return o && o->_class->invoke && o->_class->invoke(o, id, args, n, result);
}
bool NPN_InvokeDefault(NPP, NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  return o && o->_class->invokeDefault && o->_class->invokeDefault(o, args, n, result);
}
bool NPN_Evaluate(NPP, NPObject*, NPString* script, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  if (!script || !g_host.evaluate) return false;
  // An NPString carries a length and need not end in a zero byte, so the text is built from both
  // fields.
  return g_host.evaluate(std::string(script->UTF8Characters, script->UTF8Length), result);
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
  // The version is tested before the pointer is read: a class built to an older layout ends before
  // the enumerate field, and reading it would go past the struct.
  return o && o->_class->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && o->_class->enumerate &&
         o->_class->enumerate(o, ids, count);
}
bool NPN_Construct(NPP, NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  BROWSER_THREAD_ONLY(false);
  return g_host.construct && o && o->_class->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR &&
         o->_class->construct && o->_class->construct(o, args, n, result);
}
void NPN_ReleaseVariantValue(NPVariant* v) {
  BROWSER_THREAD_ONLY();
  ReleaseVariant(*v);
}
void NPN_SetException(NPObject*, const NPUTF8* message) {
  BROWSER_THREAD_ONLY();
  // Only the latest message is kept; it waits here until TakeException fetches it.
  g_exception = message ? message : "";
  g_haveException = true;
}
void NPN_PushPopupsEnabledState(NPP, NPBool) { BROWSER_THREAD_ONLY(); }
void NPN_PopPopupsEnabledState(NPP) { BROWSER_THREAD_ONLY(); }
void NPN_PluginThreadAsyncCall(NPP npp, void (*func)(void*), void* data) {
  // No thread check here, because this call exists for worker threads to reach the browser thread.
  // Without a hook the function is dropped and does not run.
  if (g_host.asyncCall) g_host.asyncCall(npp, func, data);
}

NPNetscapeFuncs makeBrowserFuncs() {
  // The braces zero the table, so an entry not assigned below stays null.
  NPNetscapeFuncs f{};
  f.size = sizeof f;
  // The major version goes in the high byte: major 1 and minor 2 would give 258.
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

}  // namespace

// The table is built once and every call returns the same pointer, while the host is replaced each
// time. The functions read g_host when they run, so a table already handed out follows the new
// host.
const NPNetscapeFuncs* Configure(const Host& host) {
  g_host = host;
  static const NPNetscapeFuncs funcs = makeBrowserFuncs();
  return &funcs;
}

// Must run on the browser thread before the plug-in makes calls. Until then the stored id matches
// no running thread, and each checked call counts as a violation.
void SetBrowserThread() { g_browserThread = std::this_thread::get_id(); }
bool OnBrowserThread() { return std::this_thread::get_id() == g_browserThread; }
int ThreadViolations() { return g_violations; }

// malloc may answer null for size 0, which a caller would take for lack of memory, so at least one
// byte is asked for.
void* MemAlloc(size_t size) { return std::malloc(size ? size : 1); }

NPObject* CreateObject(NPP npp, NPClass* cls) {
  if (!cls) return nullptr;
  // A class with its own allocate normally brings the matching deallocate; without one, malloc
  // here pairs with the free in ReleaseObject.
  NPObject* o = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (!o) return nullptr;
  // Class and count are set after allocate, so they hold whatever it wrote there. The caller owns
  // the first reference.
  o->_class = cls;
  o->referenceCount = 1;
  g_live.insert(o);
  ++g_liveObjects;
  return o;
}

NPObject* RetainObject(NPObject* o) {
  if (!o) return o;
  // The set is searched by address alone; the object's memory is not read until it is known to be
  // live.
  if (!g_live.count(o)) {
    ++g_violations;
    std::fprintf(stderr, "%s: retain of an object that is already gone\n", g_host.name);
    return o;
  }
  ++o->referenceCount;
  return o;
}

void ReleaseObject(NPObject* o) {
  if (!o) return;
  if (!g_live.count(o)) {
    ++g_violations;
    std::fprintf(stderr, "%s: release of an object that is already gone\n", g_host.name);
    return;
  }
  // An object created and retained once has count 2: the first release leaves 1, the second ends
  // it, and a third no longer finds it in the set and is counted.
  if (--o->referenceCount > 0) return;
  // Removed from the set before its memory is freed. deallocate may release further objects or
  // create new ones, and the allocator may give this address out again.
  g_live.erase(o);
  --g_liveObjects;
  if (o->_class->deallocate) o->_class->deallocate(o);
  else std::free(o);
}

void ReleaseVariant(NPVariant& v) {
  if (v.type == NPVariantType_String) std::free(const_cast<NPUTF8*>(v.value.stringValue.UTF8Characters));
  else if (v.type == NPVariantType_Object) ReleaseObject(v.value.objectValue);
  // Left void, so releasing the same variant twice does nothing the second time.
  VOID_TO_NPVARIANT(v);
}

// The copy owns its own text or its own reference and needs its own ReleaseVariant; the other
// types are complete after the plain assignment.
NPVariant CopyVariant(const NPVariant& v) {
  NPVariant out = v;
  if (v.type == NPVariantType_String) {
    uint32_t n = v.value.stringValue.UTF8Length;
    auto* chars = static_cast<NPUTF8*>(MemAlloc(n + 1));
    // An empty string may come with a null pointer, which memcpy must not be given.
    if (n) std::memcpy(chars, v.value.stringValue.UTF8Characters, n);
    // The zero byte is not part of the length: for abc the length is 3 and the block has 4 bytes.
    chars[n] = 0;
    STRINGN_TO_NPVARIANT(chars, n, out);
  } else if (v.type == NPVariantType_Object) {
    RetainObject(v.value.objectValue);
  }
  return out;
}

long LiveObjectCount() { return g_liveObjects; }

// Groups what is left by class, one line each, because the class pointer is the only thing known
// about any object. Walks g_live, so it belongs on the browser thread.
std::string DescribeLiveObjects() {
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

NPIdentifier StringIdentifier(const std::string& s) {
  auto it = g_stringIds.find(s);
  if (it != g_stringIds.end()) return it->second.get();
  // Looked up with find first, so a refused name adds no entry. Names already in the table still
  // resolve when it is full; a new one gets null.
  if (g_stringIds.size() >= kMaxIdentifiers) return nullptr;
  auto& slot = g_stringIds[s];
  slot.reset(new Identifier{true, s, 0});
  return slot.get();
}

NPIdentifier IntIdentifier(int32_t i) {
  // The index creates an empty slot on first use, which the next line fills.
  auto& slot = g_intIds[i];
  if (!slot) slot.reset(new Identifier{false, {}, i});
  return slot.get();
}

bool IdentifierIsString(NPIdentifier id) { return id && static_cast<Identifier*>(id)->isString; }
std::string IdentifierString(NPIdentifier id) {
  auto* ident = static_cast<Identifier*>(id);
  if (!ident) return {};
  // An integer identifier is written in decimal, so 7 gives the text 7; null gives an empty
  // string.
  return ident->isString ? ident->name : std::to_string(ident->value);
}
int32_t IdentifierInt(NPIdentifier id) {
  auto* ident = static_cast<Identifier*>(id);
  // Null and string identifiers also give 0, so a caller that must tell them from the index 0 has
  // to ask IdentifierIsString as well.
  return ident && !ident->isString ? ident->value : 0;
}

// Hands over the pending message once: the flag is cleared, so the next call answers false until
// the plug-in sets another. The flag is separate from the text because an exception may have an
// empty message.
bool TakeException(std::string& message) {
  if (!g_haveException) return false;
  message = g_exception;
  g_haveException = false;
  return true;
}

}  // namespace npbrowser
