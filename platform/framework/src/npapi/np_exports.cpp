// The module's NPAPI exports and the NPP_ functions the browser calls.
//
// NP_GetEntryPoints / NP_Initialize (Unix form: the browser's table and,
// when given, ours to fill) / NP_Shutdown / NP_GetMIMEDescription /
// NP_GetValue; NPP_New creates the page's host and plug-in object, NPP_Destroy
// shuts both down (queued events are dropped, wrappers the page still holds
// answer with an error), NPP_GetValue hands out the root scripting object.
#include <cstring>
#include <memory>
#include <string>

#include "FB/FactoryBase.h"
#include "NpapiGlue.h"

// Connects the browser to the plug-in through two function tables: NP_Initialize copies the
// browser's into g_funcs, and fillPluginFuncs() hands ours back. The NPN_ helpers go through
// g_funcs, so they need NP_Initialize to have run. NPP_New ties an Instance to npp->pdata, later
// calls find it with instanceOf(), and NPP_Destroy detaches and dismantles it. The entries that
// run plug-in setup or shutdown code turn its exceptions into error codes or drop them.
#define FB_EXPORT extern "C" __attribute__((visibility("default")))

namespace FB::Npapi {

namespace {

NPNetscapeFuncs g_funcs;
// Tells NPP_New whether the table may be used. NP_Shutdown clears only this flag and leaves the
// pointers in g_funcs.
bool g_haveFuncs = false;

// Owned by the browser's instance through npp->pdata, from NPP_New until NPP_Destroy takes it
// back.
struct Instance {
  PluginCorePtr plugin;
  std::shared_ptr<NpapiBrowserHost> host;
  std::unique_ptr<PluginWindowWin> window;
};

Instance* instanceOf(NPP npp) { return npp ? static_cast<Instance*>(npp->pdata) : nullptr; }

// NPP_GetValue and NP_GetValue share the identity strings; they must outlive
// the call, so they are kept for the process.
const char* identityString(NPPVariable variable) {
  static std::string name, description;
  if (variable == NPPVpluginNameString) {
    name = GetPluginFactory()->getPluginName();
    return name.c_str();
  }
  // Everything but the name variable gets the description, so callers check the variable first.
  // The returned pointer is good until the next call for the same string, which assigns it anew.
  description = GetPluginFactory()->getPluginDescription();
  return description.c_str();
}

NPError NPP_New(NPMIMEType pluginType, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  if (!g_haveFuncs) return NPERR_GENERIC_ERROR;
  try {
    // Until release() below, the unique_ptr owns the instance, so an early return or an exception
    // destroys it and leaves pdata untouched.
    auto inst = std::make_unique<Instance>();
    inst->host = NpapiBrowserHost::create(npp);
    inst->plugin = GetPluginFactory()->createPlugin(pluginType ? pluginType : "");
    if (!inst->plugin) return NPERR_GENERIC_ERROR;
    VariantMap params;
    // An attribute without a name is skipped, and one without a value becomes empty text. If a
    // name occurs twice, the later value replaces the earlier one.
    for (int16_t i = 0; i < argc; ++i)
      if (argn && argn[i]) params[argn[i]] = variant(std::string(argv && argv[i] ? argv[i] : ""));
    inst->plugin->SetHost(inst->host);
    inst->plugin->setParams(params);
    // pdata is set before onPluginReady(), so calls the browser makes back into the plug-in during
    // it already find the instance.
    npp->pdata = inst.release();
    instanceOf(npp)->plugin->onPluginReady();
    return NPERR_NO_ERROR;
  } catch (const std::bad_alloc&) {
    return NPERR_OUT_OF_MEMORY_ERROR;
  } catch (...) {
    return NPERR_GENERIC_ERROR;
  }
}

NPError NPP_Destroy(NPP npp, NPSavedData** save) {
  if (save) *save = nullptr;
  Instance* inst = instanceOf(npp);
  if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
  // Cleared first, so that a call arriving while the instance is taken down gets an
  // invalid-instance error instead of a half-dismantled object.
  npp->pdata = nullptr;
  std::unique_ptr<Instance> owned(inst);
  try {
    inst->plugin->shutdown();
  } catch (...) {
  }
  // The plug-in lets go of its window and the host shuts down while all three objects still exist.
  // The plug-in's reference is then dropped before owned destroys the host reference and the
  // window.
  inst->plugin->ClearWindow();
  inst->host->shutdown();
  inst->plugin.reset();
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP npp, NPWindow* window) {
  Instance* inst = instanceOf(npp);
  if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
  HWND handle = window ? static_cast<HWND>(window->window) : nullptr;
  if (inst->window && inst->window->getHWND() == handle) return NPERR_NO_ERROR;  // a resize
  // The plug-in was given a raw pointer to the window, so it must let go before the window is
  // destroyed. A null handle stops after this step and leaves the instance without a window.
  inst->plugin->ClearWindow();
  inst->window.reset();
  if (handle) {
    inst->window = std::make_unique<PluginWindowWin>(handle);
    inst->plugin->SetWindow(inst->window.get());
  }
  return NPERR_NO_ERROR;
}

NPError NPP_GetValue(NPP npp, NPPVariable variable, void* value) {
  if (!value) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPPVpluginNameString:
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = identityString(variable);
      return NPERR_NO_ERROR;
    case NPPVpluginNeedsXEmbed:
      *static_cast<NPBool*>(value) = 0;
      return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
      Instance* inst = instanceOf(npp);
      if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
      try {
        // The wrapper comes back retained, and that reference passes to the browser. A plug-in
        // without a root object gives an error and leaves the output untouched.
        JSAPIPtr api = inst->plugin->getRootJSAPI();
        if (!api) return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = inst->host->getWrapper(api);
        return NPERR_NO_ERROR;
      } catch (...) {
        return NPERR_GENERIC_ERROR;
      }
    }
    default: return NPERR_INVALID_PARAM;
  }
}

NPError NPP_SetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

int16_t NPP_HandleEvent(NPP npp, void*) {
  // Events from a windowless page go to the plug-in's window sinks, which
  // answer whether they took them; nothing here is drawn.
  Instance* inst = instanceOf(npp);
  // Without a window there are no sinks to ask, so the event is reported as not handled.
  if (!inst || !inst->window) return 0;
  PluginEvent evt;
  return inst->window->SendEvent(&evt) ? 1 : 0;
}

// Streams and printing: the plug-in takes no data from the browser.
NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
  if (stype) *stype = NP_NORMAL;
  return NPERR_NO_ERROR;
}
NPError NPP_DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
int32_t NPP_WriteReady(NPP, NPStream*) { return 0x0fffffff; }
// Claims the whole block as taken, so that the browser finishes the stream instead of offering the
// data again.
int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void NPP_Print(NPP, NPPrint*) {}
void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

void fillPluginFuncs(NPPluginFuncs* p) {
  // A size of 0 or at least ours gets the full table. A smaller one gets only the leading entries
  // that fit, so nothing is written past the end of the browser's structure.
  uint16_t size = p->size >= sizeof(NPPluginFuncs) || p->size == 0 ? sizeof(NPPluginFuncs) : p->size;
  // Zeroed first, so entries not assigned below reach the browser as null.
  NPPluginFuncs f{};
  f.size = sizeof(NPPluginFuncs);
  f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  f.newp = NPP_New;
  f.destroy = NPP_Destroy;
  f.setwindow = NPP_SetWindow;
  f.newstream = NPP_NewStream;
  f.destroystream = NPP_DestroyStream;
  f.asfile = NPP_StreamAsFile;
  f.writeready = NPP_WriteReady;
  f.write = NPP_Write;
  f.print = NPP_Print;
  f.event = NPP_HandleEvent;
  f.urlnotify = NPP_URLNotify;
  f.getvalue = NPP_GetValue;
  f.setvalue = NPP_SetValue;
  std::memcpy(p, &f, size);
  p->size = size;
}

}  // namespace

NPNetscapeFuncs& browserFuncs() { return g_funcs; }

NPIdentifier NPN_GetStringIdentifier(const char* name) { return g_funcs.getstringidentifier(name); }
NPIdentifier NPN_GetIntIdentifier(int32_t i) { return g_funcs.getintidentifier(i); }
// An int identifier such as 3 becomes "3", so list indexes and names can share one kind of map
// key. The browser allocates the text, so it is freed with the browser's memfree after copying.
std::string identifierName(NPIdentifier id) {
  if (!g_funcs.identifierisstring(id)) return std::to_string(g_funcs.intfromidentifier(id));
  NPUTF8* s = g_funcs.utf8fromidentifier(id);
  std::string out = s ? s : "";
  if (s) g_funcs.memfree(s);
  return out;
}
NPObject* NPN_RetainObject(NPObject* o) { return g_funcs.retainobject(o); }
void NPN_ReleaseObject(NPObject* o) { g_funcs.releaseobject(o); }
void NPN_ReleaseVariantValue(NPVariant* v) {
  // Only strings and objects own anything. Resetting to void afterwards makes a second release of
  // the same variant do nothing.
  if (v->type == NPVariantType_String || v->type == NPVariantType_Object) g_funcs.releasevariantvalue(v);
  VOID_TO_NPVARIANT(*v);
}
void NPN_SetException(NPObject* o, const char* message) { g_funcs.setexception(o, message); }
void* NPN_MemAlloc(uint32_t size) { return g_funcs.memalloc(size); }
void NPN_MemFree(void* p) { g_funcs.memfree(p); }

}  // namespace FB::Npapi

using namespace FB::Npapi;

FB_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs) {
  if (!pFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
  fillPluginFuncs(pFuncs);
  return NPERR_NO_ERROR;
}

FB_EXPORT NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs) {
  if (!bFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The high byte holds the major version. A newer major may arrange the table differently, while
  // a newer minor version is accepted.
  if ((bFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // The table must reach the async call; the scripting entries come before it.
  if (bFuncs->size < offsetof(NPNetscapeFuncs, pluginthreadasynccall) + sizeof(void*) ||
      !bFuncs->pluginthreadasynccall || !bFuncs->createobject || !bFuncs->getstringidentifier)
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // A shorter browser table leaves the remaining entries null, and a longer one is cut to the part
  // known here. Copying also means the browser's own table need not stay in place.
  std::memset(&g_funcs, 0, sizeof g_funcs);
  std::memcpy(&g_funcs, bFuncs, std::min<size_t>(bFuncs->size, sizeof g_funcs));
  g_haveFuncs = true;
  if (pFuncs) fillPluginFuncs(pFuncs);
  try {
    GetPluginFactory()->initializeOnce();
  } catch (...) {
    return NPERR_MODULE_LOAD_FAILED_ERROR;
  }
  return NPERR_NO_ERROR;
}

FB_EXPORT NPError NP_Shutdown(void) {
  // A failing cleanup is ignored, so that the flag is cleared and the browser gets a normal answer
  // either way.
  try {
    GetPluginFactory()->deinitializeOnce();
  } catch (...) {
  }
  g_haveFuncs = false;
  return NPERR_NO_ERROR;
}

FB_EXPORT const char* NP_GetMIMEDescription(void) {
  // Static so that the returned pointer outlives the call; the next call may replace the text.
  // Only the factory is used, so this does not depend on NP_Initialize having filled g_funcs.
  static std::string mime;
  mime = GetPluginFactory()->getMIMEDescription();
  return mime.c_str();
}

FB_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
  if (!value) return NPERR_INVALID_PARAM;
  // identityString() would answer any other variable with the description, so the rest are turned
  // away here.
  if (variable != NPPVpluginNameString && variable != NPPVpluginDescriptionString) return NPERR_INVALID_PARAM;
  *static_cast<const char**>(value) = identityString(variable);
  return NPERR_NO_ERROR;
}
