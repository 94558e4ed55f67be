// Tessivane: the plug-in object of one embedding page. It makes the page's
// root object when the page first asks for it (after checking the page's
// origin against the allowed-domains setting), writes the log header when the
// framework reports it ready, and stops the scan object's background thread
// at shutdown.
#pragma once

#include <atomic>
#include <memory>

#include "FB/PluginCore.h"
#include "FB/PluginEvent.h"

class Tessivane : public FB::PluginCore, public FB::PluginEventSink {
 public:
  Tessivane();
  ~Tessivane() override;

  bool HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) override {
    return HandlePluginEvent(evt, source);
  }
  bool HandlePluginEvent(FB::PluginEvent* evt, FB::PluginEventSource* source);
  void SetWindow(FB::PluginWindow* win) override { OnWindowSet(win); }
  void ClearWindow() override;
  void OnWindowSet(FB::PluginWindow* win);
  void onPluginReady() override;
  void shutdown() override;

  // The root owner of the plug-in's window (the browser's top window), or
  // null; read from any thread.
  HWND BrowserRootWindow() const { return m_rootWindow.load(); }

 protected:
  FB::JSAPIPtr createJSAPI() override { return CreateRootObject(); }
  virtual FB::JSAPIPtr CreateRootObject();

 private:
  bool IgnoreEvent(FB::PluginEvent*, FB::PluginEventSource*) { return false; }
  std::atomic<HWND> m_rootWindow{nullptr};
};

using TessivanePtr = std::shared_ptr<Tessivane>;
TessivanePtr MakeTessivane();
