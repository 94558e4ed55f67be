// A plug-in module written straight on NPAPI, built only to show that the
// page host catches a plug-in that misbehaves. The "mode" parameter of the
// element picks the fault: "leak" keeps a reference it never gives back,
// "offthread" makes a browser call from a worker thread (and an async call,
// which is allowed there), "overrelease" releases an object it does not own,
// anything else behaves.
#include <cstring>
#include <string>
#include <thread>

#include "npapi/npapi_types.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

NPNetscapeFuncs g_browser;
std::string g_mode;
NPObject* g_object = nullptr;
NPClass g_class = {NP_CLASS_STRUCT_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr,                 nullptr, nullptr, nullptr, nullptr, nullptr};

void noop(void*) {}

NPError New(NPMIMEType, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  for (int16_t i = 0; i < argc; ++i)
    if (std::strcmp(argn[i], "mode") == 0) g_mode = argv[i];
  g_object = g_browser.createobject(npp, &g_class);
  if (g_mode == "leak") g_browser.retainobject(g_object);
  if (g_mode == "offthread") {
    std::thread([npp] {
      g_browser.pluginthreadasynccall(npp, noop, nullptr);
      g_browser.getstringidentifier("fromWorker");
    }).join();
  }
  return NPERR_NO_ERROR;
}

NPError Destroy(NPP, NPSavedData**) {
  if (g_mode == "overrelease") g_browser.releaseobject(g_object);
  g_browser.releaseobject(g_object);
  return NPERR_NO_ERROR;
}

NPError GetValue(NPP, NPPVariable variable, void* value) {
  if (variable != NPPVpluginScriptableNPObject) return NPERR_INVALID_PARAM;
  *static_cast<NPObject**>(value) = g_browser.retainobject(g_object);
  return NPERR_NO_ERROR;
}

}  // namespace

EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* f) {
  f->newp = New;
  f->destroy = Destroy;
  f->getvalue = GetValue;
  return NPERR_NO_ERROR;
}

EXPORT NPError NP_Initialize(NPNetscapeFuncs* b, NPPluginFuncs* f) {
  std::memcpy(&g_browser, b, sizeof g_browser);
  if (f) return NP_GetEntryPoints(f);
  return NPERR_NO_ERROR;
}

EXPORT NPError NP_Shutdown() { return NPERR_NO_ERROR; }
