// page-host: a small browser stand-in that loads a plug-in module through its
// NPAPI entry points and runs a page script in Duktape.
//
//   npn.cpp     the browser's function table: identifiers, objects (counted,
//               so leaks show at exit), memory, exceptions, the plug-in thread
//               async call; every call but the async call and the memory
//               functions must come from the browser thread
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

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pagehost {

// Browser functions (npn.cpp).
NPNetscapeFuncs makeBrowserFuncs();
void setBrowserThread();
bool onBrowserThread();
int threadViolations();
int liveObjectCount();
std::string describeLiveObjects();
void* browserMemAlloc(uint32_t size);
NPObject* createObject(NPP npp, NPClass* cls);
NPObject* retainObject(NPObject* o);
void releaseObject(NPObject* o);
void releaseVariant(NPVariant* v);
NPIdentifier stringIdentifier(const std::string& s);
bool identifierIsString(NPIdentifier id);
std::string identifierString(NPIdentifier id);
int32_t identifierInt(NPIdentifier id);
// The message the plug-in set with NPN_SetException since the last take.
bool takeException(std::string& message);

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
