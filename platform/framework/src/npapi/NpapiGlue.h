// The NPAPI side of the framework (internal to platform/framework).
//
//   browser calls     NPN_* wrappers over the table the browser gave at
//                     NP_Initialize
//   NpapiBrowserHost  one per plug-in instance: the task queue drained through
//                     NPN_PluginThreadAsyncCall, the conversions between
//                     FB::variant and NPVariant, one NPObject wrapper per
//                     scripting object, and the browser objects it retains
//   NPJavascriptObject  the NPObject the page holds for one of our objects
//   NPObjectAPI       an FB::JSObject over a browser NPObject
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "FB/BrowserHost.h"
#include "FB/JSAPI.h"
#include "npapi/npapi_types.h"

namespace FB::Npapi {

// The browser's function table, copied by NP_Initialize.
NPNetscapeFuncs& browserFuncs();

NPIdentifier NPN_GetStringIdentifier(const char* name);
NPIdentifier NPN_GetIntIdentifier(int32_t i);
std::string identifierName(NPIdentifier id);  // int identifiers as decimal text
NPObject* NPN_RetainObject(NPObject* o);
void NPN_ReleaseObject(NPObject* o);
void NPN_ReleaseVariantValue(NPVariant* v);
void NPN_SetException(NPObject* o, const char* message);
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* p);

class NpapiBrowserHost;

struct NPJavascriptObject : NPObject {
  std::shared_ptr<NpapiBrowserHost> host;
  JSAPIPtr api;       // keeps the object alive while the page holds it
  JSAPIWeakPtr weak;  // still set after the page is gone, for the error
  JSAPI* key = nullptr;
  static NPClass npClass;
};

class NpapiBrowserHost : public BrowserHost {
 public:
  static std::shared_ptr<NpapiBrowserHost> create(NPP npp);
  ~NpapiBrowserHost() override;

  NPP getNPP() const { return m_npp; }

  // Conversions; browser thread. fromNPVariant copies script objects into
  // maps and lists (refusing cycles and deep nesting), keeps functions as
  // JSObjects and recognises our own objects.
  variant fromNPVariant(const NPVariant& v);
  void toNPVariant(const variant& v, NPVariant& out);

  // The page's NPObject for one of our objects, retained for the caller.
  NPObject* getWrapper(const JSAPIPtr& api);
  void wrapperGone(NPJavascriptObject* w);

  // Browser objects held by the plug-in: retained here, released by the last
  // NPObjectAPI on the browser thread, or all at once at shutdown.
  JSObjectPtr wrapBrowserObject(NPObject* o);
  void releaseBrowserObject(NPObject* o);

  JSObjectPtr getDOMWindow() override;
  HWND getBrowserWindow() override;
  std::string getDocumentOrigin() override;
  void shutdown() override;

 protected:
  void scheduleDrain() override;

 private:
  explicit NpapiBrowserHost(NPP npp);
  static void drainThunk(void* id);
  enum class ScriptKind { Array, Function, Object };
  ScriptKind kindOf(NPObject* o);
  variant fromObject(NPObject* o, std::set<NPObject*>& path);
  variant fromNPVariant(const NPVariant& v, std::set<NPObject*>& path);
  NPObject* windowObject();

  uintptr_t m_id = 0;
  NPP m_npp;
  std::unordered_map<JSAPI*, NPJavascriptObject*> m_wrappers;
  std::unordered_map<NPObject*, int> m_retained;
  JSObjectPtr m_window;
  bool m_released = false;
};

class NPObjectAPI : public JSObject {
 public:
  NPObjectAPI(NPObject* o, const std::shared_ptr<NpapiBrowserHost>& host) : m_obj(o), m_host(host) {}
  ~NPObjectAPI() override;

  variant Invoke(const std::string& method, const VariantList& args) override;
  variant GetProperty(const std::string& name) override;
  void SetProperty(const std::string& name, const variant& value) override;
  bool HasProperty(const std::string& name) override;
  bool HasMethod(const std::string& name) override;
  bool isSameObject(const JSObject& other) const override;
  BrowserHostPtr getHost() const override { return m_host.lock(); }
  NPObject* getNPObject() const { return m_obj; }

 private:
  std::shared_ptr<NpapiBrowserHost> liveHost() const;
  NPObject* m_obj;
  std::weak_ptr<NpapiBrowserHost> m_host;
};

}  // namespace FB::Npapi
