// page-host: loads a plug-in module the way a browser does and runs a page
// script against it.
//
//   page-host --module <lib.so> [--mime <type>] [--id <element id>]
//             [--instances <n>] [--window] [--timeout <seconds>]
//             [--url <address>] [--head <script.js>] [--param name=value]...
//             <script.js>
//
// --instances embeds the plug-in n times (ids "<id>", "<id>2", ...), each its
// own instance; --window makes a top window for the browser (NPNVnetscapeWindow,
// host.browserWindow()) and gives each instance a child window of it through
// NPP_SetWindow (host.windowHandle(id)); the windows belong to the browser
// thread. --url sets the page's window.location and the document origin the
// browser reports (NPNVdocumentOrigin: scheme, host and port of the address).
// --head runs a script before the plug-in is embedded, as a page's script
// above its <embed> element.
//
// Steps: dlopen; NP_GetEntryPoints; NP_Initialize (Unix form); NPP_New with
// the MIME type and the element's parameters (after the --head script);
// NPP_GetValue for the scriptable
// object; the script runs; then the browser thread's event loop runs the
// plug-in's async calls and the timers until the script calls host.done() or
// the timeout passes; then NPP_Destroy, the page's objects are released, and
// NP_Shutdown.
//
// An uncaught script error is reported with its script position and the page
// goes on (timers, async calls and events still run), as in a browser.
//
// Exit status: the script's (host.done(n)); 1 for an uncaught script error
// (when the script's own status is 0);
// 2 for the timeout; 3 when a browser call came from another thread or an
// object was released too often; 4 when NPObjects are still alive at the end;
// 5 when the module cannot be loaded or refuses the page.
#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "page_host.h"

namespace pagehost {

namespace {

struct AsyncCall {
  NPP npp;
  void (*func)(void*);
  void* data;
};
std::mutex g_asyncMutex;
std::condition_variable g_asyncReady;
std::deque<AsyncCall> g_asyncCalls;

void runAsyncCalls() {
  std::deque<AsyncCall> calls;
  {
    std::lock_guard<std::mutex> lock(g_asyncMutex);
    calls.swap(g_asyncCalls);
  }
  for (const auto& c : calls) {
    if (page().isLive(c.npp)) c.func(c.data);  // calls for a destroyed instance are dropped
    if (page().finished) break;
  }
  if (page().finished) {
    // Keep what was not run; it is dropped with the instance.
    std::lock_guard<std::mutex> lock(g_asyncMutex);
    g_asyncCalls.clear();
  }
}

Page g_page;

int usage() {
  std::fprintf(stderr,
               "usage: page-host --module <lib.so> [--mime <type>] [--id <element id>] "
               "[--instances <n>] [--window] [--timeout <seconds>] [--url <address>] [--head <script.js>] "
               "[--param name=value]... <script.js>\n");
  return 5;
}

// The origin of an address as a browser reports it: "scheme://host[:port]",
// lower case, "file://" for local files; empty for an address without "://".
std::string OriginOf(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return {};
  std::string scheme = url.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "file") return "file://";
  size_t end = url.find_first_of("/?#", sep + 3);
  std::string authority = url.substr(sep + 3, end == std::string::npos ? std::string::npos : end - sep - 3);
  authority.erase(0, authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + authority;
}

template <class F>
F symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

Page& page() { return g_page; }

void postAsyncCall(NPP npp, void (*func)(void*), void* data) {
  std::lock_guard<std::mutex> lock(g_asyncMutex);
  g_asyncCalls.push_back({npp, func, data});
  g_asyncReady.notify_all();
}

}  // namespace pagehost

using namespace pagehost;

int main(int argc, char** argv) {
  std::string module, mime = "application/x-tessivane", script, elementId = "plugin", url, head;
  int instances = 1;
  bool withWindow = false;
  double timeoutSeconds = 10;
  std::vector<std::pair<std::string, std::string>> params;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--module") module = value();
    else if (a == "--mime") mime = value();
    else if (a == "--id") elementId = value();
    else if (a == "--instances") instances = std::max(1, std::atoi(value().c_str()));
    else if (a == "--window") withWindow = true;
    else if (a == "--timeout") timeoutSeconds = std::atof(value().c_str());
    else if (a == "--url") url = value();
    else if (a == "--head") head = value();
    else if (a == "--param") {
      std::string p = value();
      auto eq = p.find('=');
      params.emplace_back(p.substr(0, eq), eq == std::string::npos ? "" : p.substr(eq + 1));
    } else if (!a.empty() && a[0] != '-' && script.empty()) script = a;
    else return usage();
  }
  if (module.empty() || script.empty()) return usage();
  for (const std::string& file : {head, script}) {
    if (!file.empty() && !std::ifstream(file)) {
      std::fprintf(stderr, "page-host: cannot read %s\n", file.c_str());
      return 1;
    }
  }
  SetBrowserThread();

  void* lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "page-host: %s\n", dlerror());
    return 5;
  }
  auto getEntryPoints = symbol<NP_GetEntryPointsFunc>(lib, "NP_GetEntryPoints");
  auto initialize = symbol<NP_InitializeFunc>(lib, "NP_Initialize");
  auto shutdown = symbol<NP_ShutdownFunc>(lib, "NP_Shutdown");
  auto mimeDescription = symbol<NP_GetMIMEDescriptionFunc>(lib, "NP_GetMIMEDescription");
  if (!getEntryPoints || !initialize || !shutdown) {
    std::fprintf(stderr, "page-host: %s lacks the NPAPI entry points\n", module.c_str());
    return 5;
  }
  if (mimeDescription) {
    const char* d = mimeDescription();
    if (!d || std::string(d).find(mime + ":") == std::string::npos)
      std::fprintf(stderr, "page-host: the module does not list %s (it lists '%s')\n", mime.c_str(), d ? d : "");
  }
  NPPluginFuncs plugin{};
  plugin.size = sizeof plugin;
  NPNetscapeFuncs browser = *browserFuncs();
  if (getEntryPoints(&plugin) != NPERR_NO_ERROR || initialize(&browser, &plugin) != NPERR_NO_ERROR || !plugin.newp) {
    std::fprintf(stderr, "page-host: the module refused to initialise\n");
    return 5;
  }

  // The browser's top window, owned by the browser thread; each plug-in window
  // is a child of it.
  HWND browserWindow = nullptr;
  if (withWindow) {
    browserWindow = CreateWindowExW(0, L"STATIC", L"page-host", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 768, nullptr,
                                    nullptr, nullptr, nullptr);
    page().browserWindow = browserWindow;
  }
  startScript();  // before NPP_GetValue: the plug-in may ask for the window object
  if (!url.empty()) {
    std::string quoted = "\"";
    for (char c : url) {
      if (c == '"' || c == '\\') quoted += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
    }
    quoted += "\"";
    NPVariant ignored;
    if (evaluate("window.location = {href: " + quoted + "}; undefined", &ignored)) ReleaseVariant(ignored);
    page().documentOrigin = OriginOf(url);
  }
  // A script error reported while loading a script does not end the page: as
  // in a browser, its timers and events go on, and the error makes the exit
  // status non-zero.
  if (!head.empty()) runScriptFile(head);
  page().destroyPlugin = [&](Element& e) {
    if (!e.alive) return;
    e.alive = false;
    NPSavedData* saved = nullptr;
    if (plugin.destroy) plugin.destroy(&e.npp, &saved);
  };
  // Each <embed> element: its id, its type and the page's parameters.
  for (int n = 1; n <= instances; ++n) {
    auto e = std::make_unique<Element>();
    e->id = n == 1 ? elementId : elementId + std::to_string(n);
    std::vector<std::string> names{"id", "type"}, values{e->id, mime};
    for (auto& [k, v] : params) {
      names.push_back(k);
      values.push_back(v);
    }
    std::vector<char*> argn, argv2;
    for (size_t i = 0; i < names.size(); ++i) {
      argn.push_back(names[i].data());
      argv2.push_back(values[i].data());
    }
    std::string mimeCopy = mime;
    Element& el = *e;
    page().elements.push_back(std::move(e));
    NPError err = plugin.newp(mimeCopy.data(), &el.npp, NP_EMBED, static_cast<int16_t>(names.size()), argn.data(),
                              argv2.data(), nullptr);
    if (err != NPERR_NO_ERROR) {
      std::fprintf(stderr, "page-host: NPP_New failed with %d\n", err);
      page().elements.pop_back();
      for (auto& other : page().elements) page().destroyPlugin(*other);
      endScript();
      shutdown();
      return 5;
    }
    el.alive = true;
    if (browserWindow && plugin.setwindow) {
      el.window.window = CreateWindowExW(0, L"STATIC", L"plugin", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480,
                                         browserWindow, nullptr, nullptr, nullptr);
      el.window.width = 640;
      el.window.height = 480;
      el.window.type = NPWindowTypeWindow;
      plugin.setwindow(&el.npp, &el.window);
    }
    NPObject* scriptable = nullptr;
    if (plugin.getvalue && plugin.getvalue(&el.npp, NPPVpluginScriptableNPObject, &scriptable) == NPERR_NO_ERROR)
      el.scriptable = scriptable;
  }
  publishPluginElements();
  if (!page().finished) runScriptFile(script);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  bool timedOut = false;
  while (!page().finished) {
    runAsyncCalls();
    if (page().finished) break;
    long nextTimer = runDueTimers();
    if (page().finished) break;
    if (Clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    long waitMs = nextTimer < 0 ? 50 : std::min(nextTimer, 50L);
    std::unique_lock<std::mutex> lock(g_asyncMutex);
    g_asyncReady.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return !g_asyncCalls.empty(); });
  }
  if (timedOut) std::fprintf(stderr, "page-host: %s timed out after %g s\n", script.c_str(), timeoutSeconds);

  for (auto& e : page().elements) page().destroyPlugin(*e);
  for (auto& e : page().elements)
    if (e->window.window) DestroyWindow(static_cast<HWND>(e->window.window));
  if (browserWindow) DestroyWindow(browserWindow);
  endScript();
  shutdown();

  int status = page().status;
  if (status == 0 && page().uncaughtErrors) status = 1;
  if (timedOut) status = 2;
  if (ThreadViolations()) {
    std::fprintf(stderr, "page-host: %d browser call(s) from the wrong thread or on dead objects\n",
                 ThreadViolations());
    status = 3;
  }
  if (LiveObjectCount()) {
    std::fprintf(stderr, "page-host: %ld NPObject(s) leaked\n%s", LiveObjectCount(), DescribeLiveObjects().c_str());
    if (status == 0) status = 4;
  }
  return status;
}
