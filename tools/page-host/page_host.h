// page-host: a small browser stand-in that loads a plug-in module through its
// NPAPI entry points and runs a page script in Duktape.
//
//   npn.cpp     the browser's function table: the shared NPAPI browser side
//               (tools/npapi-browser: identifiers, objects counted so leaks
//               show at exit, memory, exceptions) with the page's hooks; every
//               call but the async call and the memory functions must come
//               from the browser thread
//   script.cpp  the page: Duktape globals (document, console, timers, host),
//               plug-in objects as script proxies, script values as NPObjects
//   main.cpp    command line, module loading, the browser thread's event loop
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "npapi/npapi_types.h"
#include "tools/npapi-browser/npapi_browser.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pagehost {

// Browser functions (npn.cpp): the shared browser side with the page's hooks.
const NPNetscapeFuncs* browserFuncs();
using npbrowser::CreateObject;
using npbrowser::DescribeLiveObjects;
using npbrowser::IdentifierInt;
using npbrowser::IdentifierIsString;
using npbrowser::IdentifierString;
using npbrowser::LiveObjectCount;
using npbrowser::MemAlloc;
using npbrowser::OnBrowserThread;
using npbrowser::ReleaseObject;
using npbrowser::ReleaseVariant;
using npbrowser::RetainObject;
using npbrowser::SetBrowserThread;
using npbrowser::StringIdentifier;
using npbrowser::TakeException;
using npbrowser::ThreadViolations;

// The browser thread's queue of plug-in async calls (main.cpp).
void postAsyncCall(NPP npp, void (*func)(void*), void* data);

// The page (script.cpp): one plug-in element or more, each its own instance.
struct Element {
  std::string id;
  NPP_t npp{};
  NPObject* scriptable = nullptr;  // the scriptable object, owned by the page
  bool alive = false;
  NPWindow window{};  // what NPP_SetWindow was given (window null: none)
};
struct Page {
  std::vector<std::unique_ptr<Element>> elements;
  std::function<void(Element&)> destroyPlugin;
  void* browserWindow = nullptr;  // what NPNVnetscapeWindow answers (--window)
  std::string documentOrigin;     // what NPNVdocumentOrigin answers (from --url; empty: none)
  bool finished = false;
  int status = 0;
  int uncaughtErrors = 0;
  Element* find(const std::string& id) {
    for (auto& e : elements)
      if (e->id == id) return e.get();
    return nullptr;
  }
  bool isLive(NPP npp) const {
    for (auto& e : elements)
      if (&e->npp == npp) return e->alive;
    return false;
  }
};
Page& page();
duk_context* scriptContext();
bool startScript();  // creates the heap and the globals
void publishPluginElements();  // a global named by each element id
bool runScriptFile(const std::string& path);
// Runs the timers that are due; answers the milliseconds to the next one
// (-1 when none).
long runDueTimers();
void reportScriptError(duk_context* ctx, const char* where);
void endScript();  // releases the plug-in objects the page holds, destroys the heap
NPObject* windowObject();  // retained for the caller
bool evaluate(const std::string& code, NPVariant* result);

}  // namespace pagehost
