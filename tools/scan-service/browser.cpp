// The scan service's browser side: the plug-in module's loading, and the
// hooks of the shared NPAPI browser functions (the page of an instance, the
// async call through the service's poster).
#include "browser.h"

#include <dlfcn.h>

#include <mutex>
#include <set>

#include "page.h"

namespace scansvc {

namespace {

std::set<NPP> g_instances;  // browser thread
std::mutex g_posterMutex;
AsyncPoster g_poster;

Page* pageOf(NPP npp) { return npp ? static_cast<Page*>(npp->ndata) : nullptr; }

NPObject* windowObject(NPP npp) {
  Page* page = pageOf(npp);
  return page ? page->WindowObject() : nullptr;
}
std::string documentOrigin(NPP npp) {
  Page* page = pageOf(npp);
  return page ? page->Origin() : std::string();
}

// Any thread: the call runs later on the browser thread, and only while the
// instance lives.
void asyncCall(NPP npp, void (*func)(void*), void* data) {
  std::lock_guard<std::mutex> lock(g_posterMutex);
  if (!g_poster) return;
  g_poster([npp, func, data] {
    if (g_instances.count(npp)) func(data);
  });
}

const NPNetscapeFuncs* browserFuncs() {
  npbrowser::Host host;
  host.name = "scan-service";
  host.userAgent = "Mozilla/5.0 (X11; Linux x86_64) tessivane-scan-service/1.0";
  host.refuseOffThread = true;
  host.windowObject = windowObject;
  host.documentOrigin = documentOrigin;
  // The page's script runs in the browser, out of reach: nothing is evaluated.
  host.asyncCall = asyncCall;
  return npbrowser::Configure(host);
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
  static NPNetscapeFuncs browser = *browserFuncs();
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

void SetAsyncPoster(AsyncPoster poster) {
  std::lock_guard<std::mutex> lock(g_posterMutex);
  g_poster = std::move(poster);
}

void InstanceStarted(NPP npp) { g_instances.insert(npp); }
void InstanceEnded(NPP npp) { g_instances.erase(npp); }

}  // namespace scansvc
