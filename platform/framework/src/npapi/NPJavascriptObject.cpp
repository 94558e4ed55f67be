// NPJavascriptObject: the NPClass through which the page calls our scripting
// objects. Every entry converts its arguments, calls the object and reports a
// failure with NPN_SetException; an object whose page is gone answers every
// access with "The object is no longer valid".
#include <cstring>
#include <vector>

#include "NpapiGlue.h"

namespace FB::Npapi {

namespace {

// Answers the browser's calls on a scripting object by passing them to the JSAPI object behind the
// wrapper. Most entries run through guarded(), which asks liveApi() for the object, runs the
// entry's lambda and turns exceptions into script errors; hasMethod and hasProperty ask liveApi()
// directly and raise no error of their own. The browser creates wrappers through allocate(), and
// NpapiBrowserHost::getWrapper then fills in host, weak, key and api. The cast here is valid
// because allocate() makes every object of this class an NPJavascriptObject.
NPJavascriptObject* self(NPObject* o) { return static_cast<NPJavascriptObject*>(o); }

// The live object and its host, or null when the page or the object is gone.
JSAPIPtr liveApi(NPObject* o) {
  auto* w = self(o);
  // host is null between allocate() and the moment getWrapper sets it, so a wrapper in that state
  // counts as gone.
  if (!w->host || w->host->isShutDown()) return nullptr;
  JSAPIPtr api = w->weak.lock();
  if (!api || !api->isValid()) return nullptr;
  return api;
}

// Exceptions must not leave through the browser's calling code, so all of them end here as
// NPN_SetException and a false result. The local api reference keeps the object alive while f
// runs, even if the call makes the wrapper drop its own.
template <class F>
bool guarded(NPObject* o, F&& f) {
  JSAPIPtr api = liveApi(o);
  if (!api) {
    NPN_SetException(o, "The object is no longer valid");
    return false;
  }
  try {
    f(*self(o)->host, api);
    return true;
  } catch (const std::exception& e) {
    NPN_SetException(o, e.what());
  } catch (...) {
    NPN_SetException(o, "Unknown error in the plug-in");
  }
  return false;
}

VariantList convertArgs(NpapiBrowserHost& host, const NPVariant* args, uint32_t n) {
  VariantList out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(host.fromNPVariant(args[i]));
  return out;
}

NPObject* allocate(NPP, NPClass*) { return new NPJavascriptObject(); }

void deallocate(NPObject* o) {
  auto* w = self(o);
  // The host must forget the wrapper before it is deleted, or getWrapper could hand out a dangling
  // pointer. The wrapper's own reference keeps the host alive during this call.
  if (w->host) w->host->wrapperGone(w);
  delete w;
}

// Only the owning reference is dropped. The weak one stays, so an object still held elsewhere goes
// on answering through liveApi().
void invalidate(NPObject* o) { self(o)->api.reset(); }

bool hasMethod(NPObject* o, NPIdentifier name) {
  JSAPIPtr api = liveApi(o);
  return api && api->HasMethod(identifierName(name));
}

bool hasProperty(NPObject* o, NPIdentifier name) {
  JSAPIPtr api = liveApi(o);
  // A gone object claims every property, so that reading one raises the error.
  return !api || api->HasProperty(identifierName(name));
}

bool invoke(NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t n, NPVariant* result) {
  // The result is made void before anything can fail, so the browser finds a valid value there
  // even when the call returns false.
  VOID_TO_NPVARIANT(*result);
  return guarded(o, [&](NpapiBrowserHost& host, const JSAPIPtr& api) {
    variant r = api->Invoke(identifierName(name), convertArgs(host, args, n));
    host.toNPVariant(r, *result);
  });
}

bool invokeDefault(NPObject* o, const NPVariant*, uint32_t, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  return guarded(o, [](NpapiBrowserHost&, const JSAPIPtr&) { throw script_error("The object is not a function"); });
}

bool getProperty(NPObject* o, NPIdentifier name, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  return guarded(o, [&](NpapiBrowserHost& host, const JSAPIPtr& api) {
    host.toNPVariant(api->GetProperty(identifierName(name)), *result);
  });
}

bool setProperty(NPObject* o, NPIdentifier name, const NPVariant* value) {
  return guarded(o, [&](NpapiBrowserHost& host, const JSAPIPtr& api) {
    api->SetProperty(identifierName(name), host.fromNPVariant(*value));
  });
}

bool removeProperty(NPObject* o, NPIdentifier name) {
  return guarded(o, [&](NpapiBrowserHost&, const JSAPIPtr& api) { api->RemoveProperty(identifierName(name)); });
}

bool enumerate(NPObject* o, NPIdentifier** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  return guarded(o, [&](NpapiBrowserHost&, const JSAPIPtr& api) {
    std::vector<std::string> names = api->getMemberNames();
    if (names.empty()) return;
    // The array comes from the browser's allocator because the browser frees it. The outputs are
    // set only after it is filled, so a failure leaves them at null and zero.
    auto* out = static_cast<NPIdentifier*>(NPN_MemAlloc(static_cast<uint32_t>(names.size() * sizeof(NPIdentifier))));
    if (!out) throw script_error("Out of memory");
    for (size_t i = 0; i < names.size(); ++i) out[i] = NPN_GetStringIdentifier(names[i].c_str());
    *ids = out;
    *count = static_cast<uint32_t>(names.size());
  });
}

bool construct(NPObject* o, const NPVariant*, uint32_t, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  return guarded(o, [](NpapiBrowserHost&, const JSAPIPtr&) { throw script_error("The object is not a constructor"); });
}

}  // namespace

NPClass NPJavascriptObject::npClass = {NP_CLASS_STRUCT_VERSION, allocate,     deallocate,  invalidate, hasMethod,
                                       invoke,                  invokeDefault, hasProperty, getProperty, setProperty,
                                       removeProperty,          enumerate,    construct};

}  // namespace FB::Npapi
