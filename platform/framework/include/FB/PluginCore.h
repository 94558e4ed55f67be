// FB::PluginCore: one plug-in object per embedding page.
//
// The framework gives it the browser host (SetHost) and the page's parameters,
// calls onPluginReady once the instance is set up, sets and clears its window,
// creates the root scripting object on the first getRootJSAPI() (createJSAPI
// runs once; the result is kept for the plug-in's life), calls shutdown() when
// the page goes away and then destroys the object. All on the browser thread.
#pragma once

#include <atomic>
#include <memory>

#include "FB/BrowserHost.h"
#include "FB/JSAPI.h"
#include "FB/PluginEvent.h"

namespace FB {

class PluginCore : public std::enable_shared_from_this<PluginCore> {
 public:
  PluginCore();
  virtual ~PluginCore();

  virtual void SetHost(const BrowserHostPtr& host) { m_host = host; }
  const BrowserHostPtr& getHost() const { return m_host; }
  virtual void setParams(const VariantMap& params) { m_params = params; }
  const VariantMap& getParams() const { return m_params; }

  JSAPIPtr getRootJSAPI();
  virtual void onPluginReady() {}
  virtual void shutdown() {}

  // The window: the framework attaches the plug-in as an observer of the window
  // when it is an event sink, then sends AttachedEvent; ClearWindow sends
  // DetachedEvent first.
  virtual void SetWindow(PluginWindow* win);
  virtual void ClearWindow();
  PluginWindow* GetWindow() const { return m_window; }

  static int getActivePluginCount();

 protected:
  virtual JSAPIPtr createJSAPI() = 0;
  // Drops the root object reference (the destructor of a plug-in may do this
  // first, before its own members go).
  void releaseRootJSAPI() { m_api.reset(); }

  BrowserHostPtr m_host;
  VariantMap m_params;

 private:
  JSAPIPtr m_api;
  PluginWindow* m_window = nullptr;
  static std::atomic<int> s_activeCount;
};

using PluginCorePtr = std::shared_ptr<PluginCore>;

}  // namespace FB
