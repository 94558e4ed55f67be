// NpapiBrowserHost: task queue over NPN_PluginThreadAsyncCall, value
// conversions, object wrappers and retained browser objects of one instance.
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "NpapiGlue.h"

namespace FB::Npapi {

namespace {

// Script objects are copied to this depth at most; deeper nesting is refused
// (a cycle is refused as such, before the limit).
constexpr int kMaxCopyDepth = 32;
// Lists longer than this are refused rather than copied element by element.
constexpr double kMaxListLength = 1 << 20;

// Live hosts by id: the async call carries the id, not a pointer, so a call
// that arrives after the instance is gone finds nothing and does nothing.
std::mutex g_registryMutex;
// The weak pointers keep the registry from prolonging a host's life; drainThunk has to lock one
// before using it.
std::unordered_map<uintptr_t, std::weak_ptr<NpapiBrowserHost>> g_registry;
uintptr_t g_nextId = 1;

// Owns one NPVariant and releases it on every way out, including exceptions. It starts void, so it
// may be destroyed before anything was stored. Copying is forbidden because two guards would
// release the same value twice.
struct VariantGuard {
  NPVariant v;
  VariantGuard() { VOID_TO_NPVARIANT(v); }
  VariantGuard(const VariantGuard&) = delete;
  VariantGuard& operator=(const VariantGuard&) = delete;
  ~VariantGuard() { NPN_ReleaseVariantValue(&v); }
};

}  // namespace

std::shared_ptr<NpapiBrowserHost> NpapiBrowserHost::create(NPP npp) {
  std::shared_ptr<NpapiBrowserHost> host(new NpapiBrowserHost(npp));
  // The lock is declared after host, so it is released first if the insertion throws. The host's
  // destructor takes the same non-recursive mutex and would otherwise deadlock.
  std::lock_guard<std::mutex> lock(g_registryMutex);
  // Ids start at 1 and are counted up rather than reused, so a late async call does not reach a
  // newer host. An m_id of 0 means not registered.
  host->m_id = g_nextId++;
  g_registry[host->m_id] = host;
  return host;
}

NpapiBrowserHost::NpapiBrowserHost(NPP npp) : m_npp(npp) {}

NpapiBrowserHost::~NpapiBrowserHost() {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry.erase(m_id);
}

void NpapiBrowserHost::scheduleDrain() {
  browserFuncs().pluginthreadasynccall(m_npp, &NpapiBrowserHost::drainThunk, reinterpret_cast<void*>(m_id));
}

// Runs when the browser delivers the call requested by scheduleDrain(). The host pointer is
// declared outside the locked block so that the queue is drained, and a last reference dropped,
// only after the mutex is free; the destructor locks it too.
void NpapiBrowserHost::drainThunk(void* id) {
  std::shared_ptr<NpapiBrowserHost> host;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_registry.find(reinterpret_cast<uintptr_t>(id));
    if (it != g_registry.end()) host = it->second.lock();
  }
  if (host) host->drainQueue();
}

void NpapiBrowserHost::shutdown() {
  BrowserHost::shutdown();
  {
    // Once the id is gone from the registry, async calls still under way find no host and drain
    // nothing.
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_registry.erase(m_id);
  }
  // The page may still hold wrappers; they now answer with an error and no
  // longer keep our objects alive.
  std::vector<JSAPIPtr> apis;
  // The owning references are moved out first and dropped only after the loop. Destroying an
  // object can run plug-in code that changes m_wrappers, which would upset the iteration.
  for (auto& [key, w] : m_wrappers) {
    apis.push_back(std::move(w->api));
    w->api.reset();
  }
  apis.clear();
  // This comes before the sweep and before m_released is set, so the window object can still give
  // back its reference through releaseBrowserObject().
  m_window.reset();
  for (auto& [o, count] : m_retained)
    for (int i = 0; i < count; ++i) NPN_ReleaseObject(o);
  m_retained.clear();
  // From here on releaseBrowserObject() does nothing. An NPObjectAPI that outlives the page would
  // otherwise release a reference the loop above has already given back.
  m_released = true;
}

NPObject* NpapiBrowserHost::getWrapper(const JSAPIPtr& api) {
  auto it = m_wrappers.find(api.get());
  // The address alone does not prove identity, since a new object may be allocated where a dead
  // one was. In that case the old wrapper's weak pointer no longer locks to api, and a fresh
  // wrapper replaces the entry.
  if (it != m_wrappers.end() && it->second->weak.lock() == api) return NPN_RetainObject(it->second);
  NPObject* o = browserFuncs().createobject(m_npp, &NPJavascriptObject::npClass);
  if (!o) throw script_error("The browser could not create an object");
  auto* w = static_cast<NPJavascriptObject*>(o);
  w->host = std::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
  w->weak = api;
  w->key = api.get();
  // After shutdown nothing would clear an owning reference until the page lets go of the wrapper,
  // so only the weak one is set then.
  if (!isShutDown()) w->api = api;
  m_wrappers[api.get()] = w;
  return o;
}

void NpapiBrowserHost::wrapperGone(NPJavascriptObject* w) {
  auto it = m_wrappers.find(w->key);
  // The entry may already belong to a newer wrapper for a new object at the same address, so it is
  // erased only if it still points to w.
  if (it != m_wrappers.end() && it->second == w) m_wrappers.erase(it);
}

JSObjectPtr NpapiBrowserHost::wrapBrowserObject(NPObject* o) {
  if (m_released) throw script_error("The page is gone");
  NPN_RetainObject(o);
  // The count matches the number of NPObjectAPI objects made for o. Wrapping one browser object
  // twice gives 2, and each destructor takes back one.
  ++m_retained[o];
  return std::make_shared<NPObjectAPI>(o, std::static_pointer_cast<NpapiBrowserHost>(shared_from_this()));
}

void NpapiBrowserHost::releaseBrowserObject(NPObject* o) {
  if (m_released) return;
  auto it = m_retained.find(o);
  if (it == m_retained.end()) return;
  // The bookkeeping is finished before the release, because releasing may destroy the object and
  // run other code that comes back to this map.
  if (--it->second == 0) m_retained.erase(it);
  NPN_ReleaseObject(o);
}

// Fetches the window on first use and keeps it in m_window. The returned pointer is borrowed: it
// stays valid while m_window is held, and the caller must not release it.
NPObject* NpapiBrowserHost::windowObject() {
  if (!m_window) {
    NPObject* w = nullptr;
    if (browserFuncs().getvalue(m_npp, NPNVWindowNPObject, &w) != NPERR_NO_ERROR || !w)
      throw script_error("The browser gave no window object");
    m_window = wrapBrowserObject(w);
    NPN_ReleaseObject(w);  // NPN_GetValue returned it retained
  }
  return static_cast<NPObjectAPI&>(*m_window).getNPObject();
}

JSObjectPtr NpapiBrowserHost::getDOMWindow() {
  // Gives null once the page is gone, where windowObject() would throw. A browser that supplies no
  // window still causes an exception.
  if (m_released) return nullptr;
  windowObject();
  return m_window;
}

HWND NpapiBrowserHost::getBrowserWindow() {
  if (m_released || !isMainThread()) return nullptr;
  void* window = nullptr;
  if (browserFuncs().getvalue(m_npp, NPNVnetscapeWindow, &window) != NPERR_NO_ERROR) return nullptr;
  return static_cast<HWND>(window);
}

std::string NpapiBrowserHost::getDocumentOrigin() {
  // Empty text stands for every failure: page gone, wrong thread, or no answer from the browser.
  if (m_released || !isMainThread()) return {};
  char* origin = nullptr;
  if (browserFuncs().getvalue(m_npp, NPNVdocumentOrigin, &origin) != NPERR_NO_ERROR || !origin) return {};
  std::string text(origin);
  NPN_MemFree(origin);  // the browser's copy, ours to free
  return text;
}

variant NpapiBrowserHost::fromNPVariant(const NPVariant& v) {
  // Holds the objects being copied at the moment, from the outermost down to the current one. Each
  // top-level conversion has its own set, so one abandoned by an exception leaves nothing behind.
  std::set<NPObject*> path;
  return fromNPVariant(v, path);
}

variant NpapiBrowserHost::fromNPVariant(const NPVariant& v, std::set<NPObject*>& path) {
  switch (v.type) {
    case NPVariantType_Void: return variant();
    case NPVariantType_Null: return variant(FBNull{});
    case NPVariantType_Bool: return variant(v.value.boolValue);
    case NPVariantType_Int32: return variant(v.value.intValue);
    case NPVariantType_Double: return variant(v.value.doubleValue);
    case NPVariantType_String:
      // NPAPI strings carry a length and need not end in a zero byte, so the length decides; zero
      // bytes inside the text are kept.
      return variant(std::string(v.value.stringValue.UTF8Characters ? v.value.stringValue.UTF8Characters : "",
                                 v.value.stringValue.UTF8Length));
    case NPVariantType_Object: return fromObject(v.value.objectValue, path);
  }
  return variant();
}

// What a script object is, by its class as the page's own
// Object.prototype.toString names it ("[object Array]", "[object Function]"),
// as a browser tells them apart: members the object has ("length", "call")
// say nothing, since any options map may carry them.
NpapiBrowserHost::ScriptKind NpapiBrowserHost::kindOf(NPObject* o) {
  const NPNetscapeFuncs& f = browserFuncs();
  // Each guard holds the reference for one step of window.Object.prototype.toString, so the
  // pointers member() returns stay valid until the call below is done.
  VariantGuard object, prototype, toString, name;
  auto member = [&](NPObject* from, const char* key, VariantGuard& into) {
    if (!f.getproperty(m_npp, from, NPN_GetStringIdentifier(key), &into.v) || into.v.type != NPVariantType_Object)
      throw script_error("The browser gave no Object.prototype.toString");
    return into.v.value.objectValue;
  };
  NPObject* classOf = member(member(member(windowObject(), "Object", object), "prototype", prototype), "toString",
                             toString);
  // A plain NPVariant, not a guard: the reference to o belongs to the caller and must not be
  // released here.
  NPVariant arg;
  OBJECT_TO_NPVARIANT(o, arg);
  // Calls toString.call(o), so that o becomes "this" and the answer describes o itself.
  if (!f.invoke(m_npp, classOf, NPN_GetStringIdentifier("call"), &arg, 1, &name.v) ||
      name.v.type != NPVariantType_String)
    throw script_error("Cannot tell what the script object is");
  std::string text(name.v.value.stringValue.UTF8Characters ? name.v.value.stringValue.UTF8Characters : "",
                   name.v.value.stringValue.UTF8Length);
  if (text == "[object Array]") return ScriptKind::Array;
  if (text == "[object Function]" || text == "[object AsyncFunction]" || text == "[object GeneratorFunction]")
    return ScriptKind::Function;
  // Everything else is copied as a map of its enumerable properties; a date, for example, answers
  // "[object Date]" and ends here.
  return ScriptKind::Object;
}

variant NpapiBrowserHost::fromObject(NPObject* o, std::set<NPObject*>& path) {
  if (!o) return variant(FBNull{});
  // One of our own wrappers is unwrapped to the object behind it instead of being copied, so an
  // object passed to the page and back keeps its identity.
  if (o->_class == &NPJavascriptObject::npClass) {
    JSAPIPtr api = static_cast<NPJavascriptObject*>(o)->weak.lock();
    if (!api) throw script_error("The object is no longer valid");
    return variant(api);
  }
  const NPNetscapeFuncs& f = browserFuncs();
  const ScriptKind kind = kindOf(o);
  // A function stays a script object, to be called later.
  if (kind == ScriptKind::Function) return variant(wrapBrowserObject(o));
  // Only ancestors are in path, so {a: s, b: s} copies s twice without complaint, while an s that
  // contains itself is refused. The outermost object sees a size of 0, so 32 nested levels pass
  // and the 33rd is refused.
  if (path.count(o)) throw script_error("Cyclic script object");
  if (static_cast<int>(path.size()) >= kMaxCopyDepth) throw script_error("Script object nested too deeply");
  path.insert(o);
  variant result;
  NPIdentifier lengthId = NPN_GetStringIdentifier("length");
  if (kind == ScriptKind::Array) {
    VariantGuard len;
    if (!f.getproperty(m_npp, o, lengthId, &len.v)) throw script_error("Cannot read the list's length");
    double n = len.v.type == NPVariantType_Int32    ? len.v.value.intValue
               : len.v.type == NPVariantType_Double ? len.v.value.doubleValue
                                                    : -1;
    // Written as a negated range so that NaN fails as well. A length of 1048576 passes, while
    // 1048577, 2.5 and the -1 set for a non-number are refused. The check must come before the
    // cast to int32_t.
    if (!(n >= 0 && n <= kMaxListLength) || n != std::floor(n)) throw script_error("Invalid list length");
    VariantList list;
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
      VariantGuard e;
      if (!f.getproperty(m_npp, o, NPN_GetIntIdentifier(i), &e.v)) throw script_error("Cannot read a list element");
      list.push_back(fromNPVariant(e.v, path));
    }
    result = std::move(list);
  } else {
    NPIdentifier* ids = nullptr;
    uint32_t count = 0;
    VariantMap map;
    // An object that cannot be enumerated gives an empty map rather than an error.
    if (f.enumerate && f.enumerate(m_npp, o, &ids, &count)) {
      // Frees the browser's identifier array even when reading or converting a property throws.
      struct Free {
        NPIdentifier* p;
        ~Free() { if (p) NPN_MemFree(p); }
      } freeIds{ids};
      for (uint32_t i = 0; i < count; ++i) {
        VariantGuard e;
        if (!f.getproperty(m_npp, o, ids[i], &e.v)) throw script_error("Cannot read an object property");
        map[identifierName(ids[i])] = fromNPVariant(e.v, path);
      }
    }
    result = std::move(map);
  }
  // Leaving the object takes it off the path, so that a sibling may refer to it again.
  path.erase(o);
  return result;
}

void NpapiBrowserHost::toNPVariant(const variant& v, NPVariant& out) {
  // The old content of out is overwritten without being released, so callers pass a variant that
  // owns nothing. An undefined value matches no branch below and stays void.
  VOID_TO_NPVARIANT(out);
  const auto& s = v.storage();
  if (std::holds_alternative<FBNull>(s)) {
    NULL_TO_NPVARIANT(out);
  } else if (auto* b = std::get_if<bool>(&s)) {
    BOOLEAN_TO_NPVARIANT(*b, out);
  } else if (auto* i = std::get_if<int64_t>(&s)) {
    // NPAPI integers have 32 bits, so 3000000000 travels as a double. Beyond 2^53 a double cannot
    // hold every integer exactly.
    if (*i >= INT32_MIN && *i <= INT32_MAX) INT32_TO_NPVARIANT(static_cast<int32_t>(*i), out);
    else DOUBLE_TO_NPVARIANT(static_cast<double>(*i), out);
  } else if (auto* d = std::get_if<double>(&s)) {
    DOUBLE_TO_NPVARIANT(*d, out);
  } else if (auto* str = std::get_if<std::string>(&s)) {
    // The text is allocated with the browser's allocator because the browser frees it. The extra
    // byte holds a terminating zero that the length does not count.
    auto* chars = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(str->size() + 1)));
    if (!chars) throw script_error("Out of memory");
    std::memcpy(chars, str->data(), str->size());
    chars[str->size()] = 0;
    STRINGN_TO_NPVARIANT(chars, static_cast<uint32_t>(str->size()), out);
  } else if (std::holds_alternative<VariantMap>(s) || std::holds_alternative<VariantList>(s)) {
    // Maps and lists become new script objects and arrays of the page.
    const bool isList = std::holds_alternative<VariantList>(s);
    const NPNetscapeFuncs& f = browserFuncs();
    NPObject* window = windowObject();
    // Until the hand-over below, this guard owns the new object, so an element that fails to
    // convert does not leak it.
    VariantGuard made;
    if (!f.invoke(m_npp, window, NPN_GetStringIdentifier(isList ? "Array" : "Object"), nullptr, 0, &made.v) ||
        made.v.type != NPVariantType_Object)
      throw script_error("The browser could not create an object");
    NPObject* obj = made.v.value.objectValue;
    auto set = [&](NPIdentifier id, const variant& e) {
      // Releases our copy of the element once it has been set, or when its conversion throws.
      VariantGuard ev;
      toNPVariant(e, ev.v);
      f.setproperty(m_npp, obj, id, &ev.v);
    };
    if (isList) {
      const auto& list = std::get<VariantList>(s);
      for (size_t i = 0; i < list.size(); ++i) set(NPN_GetIntIdentifier(static_cast<int32_t>(i)), list[i]);
    } else {
      for (const auto& [k, e] : std::get<VariantMap>(s)) set(NPN_GetStringIdentifier(k.c_str()), e);
    }
    out = made.v;
    VOID_TO_NPVARIANT(made.v);  // ownership passes to out
  } else if (auto* jo = std::get_if<JSObjectPtr>(&s)) {
    // Only an NPObjectAPI has a browser object to pass on; any other JSObject becomes null. The
    // added reference belongs to out.
    auto* npo = dynamic_cast<NPObjectAPI*>(jo->get());
    if (npo) OBJECT_TO_NPVARIANT(NPN_RetainObject(npo->getNPObject()), out);
    else NULL_TO_NPVARIANT(out);
  } else if (auto* api = std::get_if<JSAPIPtr>(&s)) {
    // getWrapper returns the object already retained, so no further retain is needed.
    OBJECT_TO_NPVARIANT(getWrapper(*api), out);
  }
}

// NPObjectAPI

NPObjectAPI::~NPObjectAPI() {
  auto host = m_host.lock();
  if (!host) return;
  // The pointer is copied out because the scheduled task runs after this object is destroyed.
  // Browser objects may be released on the browser thread only, so other threads hand the release
  // over.
  NPObject* o = m_obj;
  if (host->isMainThread()) host->releaseBrowserObject(o);
  else host->ScheduleOnMainThread([host, o] { host->releaseBrowserObject(o); }, true);
}

// Every scripting call starts here. The returned pointer keeps the host alive for the whole call,
// even if the script closes the page meanwhile.
std::shared_ptr<NpapiBrowserHost> NPObjectAPI::liveHost() const {
  auto host = m_host.lock();
  if (!host || host->isShutDown()) throw script_error("The page is gone");
  if (!host->isMainThread()) throw script_error("Script objects are used on the browser thread only");
  return host;
}

variant NPObjectAPI::Invoke(const std::string& method, const VariantList& args) {
  auto host = liveHost();
  // The guards release the converted arguments on every way out, including when a later argument
  // fails to convert.
  std::vector<VariantGuard> npArgs(args.size());
  for (size_t i = 0; i < args.size(); ++i) host->toNPVariant(args[i], npArgs[i].v);
  // The guards are passed to the browser as a plain array of NPVariant, so a guard must add no
  // data of its own.
  static_assert(sizeof(VariantGuard) == sizeof(NPVariant));
  const NPVariant* argv = args.empty() ? nullptr : &npArgs[0].v;
  VariantGuard result;
  const NPNetscapeFuncs& f = browserFuncs();
  // An empty method name calls the object itself, as for a function kept by fromObject().
  bool ok = method.empty()
                ? f.invokeDefault(host->getNPP(), m_obj, argv, static_cast<uint32_t>(args.size()), &result.v)
                : f.invoke(host->getNPP(), m_obj, NPN_GetStringIdentifier(method.c_str()), argv,
                           static_cast<uint32_t>(args.size()), &result.v);
  if (!ok) throw script_error("Calling the script function failed");
  return host->fromNPVariant(result.v);
}

variant NPObjectAPI::GetProperty(const std::string& name) {
  auto host = liveHost();
  VariantGuard result;
  if (!browserFuncs().getproperty(host->getNPP(), m_obj, NPN_GetStringIdentifier(name.c_str()), &result.v))
    throw script_error("Cannot read property " + name);
  return host->fromNPVariant(result.v);
}

void NPObjectAPI::SetProperty(const std::string& name, const variant& value) {
  auto host = liveHost();
  VariantGuard v;
  host->toNPVariant(value, v.v);
  if (!browserFuncs().setproperty(host->getNPP(), m_obj, NPN_GetStringIdentifier(name.c_str()), &v.v))
    throw script_error("Cannot set property " + name);
}

bool NPObjectAPI::HasProperty(const std::string& name) {
  auto host = liveHost();
  return browserFuncs().hasproperty(host->getNPP(), m_obj, NPN_GetStringIdentifier(name.c_str()));
}

bool NPObjectAPI::HasMethod(const std::string& name) {
  auto host = liveHost();
  return browserFuncs().hasmethod(host->getNPP(), m_obj, NPN_GetStringIdentifier(name.c_str()));
}

bool NPObjectAPI::isSameObject(const JSObject& other) const {
  auto* o = dynamic_cast<const NPObjectAPI*>(&other);
  // Two wrappers are the same object when they hold the same browser pointer, however often it was
  // wrapped.
  return o && o->m_obj == m_obj;
}

}  // namespace FB::Npapi
