// FB::PluginCore, FB::FactoryBase and the event sources.
#include "FB/PluginCore.h"

#include <algorithm>

#include "FB/FactoryBase.h"

namespace FB {

// Counts the living plug-in objects, which DllCanUnloadNow consults, and connects a plug-in to its
// window. SetWindow and ClearWindow attach and detach the plug-in as a sink, and SendEvent offers
// events to the sinks in order.
std::atomic<int> PluginCore::s_activeCount{0};

PluginCore::PluginCore() { ++s_activeCount; }

PluginCore::~PluginCore() { --s_activeCount; }

int PluginCore::getActivePluginCount() { return s_activeCount; }

JSAPIPtr PluginCore::getRootJSAPI() {
  if (!m_api) m_api = createJSAPI();
  return m_api;
}

void PluginCore::SetWindow(PluginWindow* win) {
  if (m_window == win) return;
  if (m_window) ClearWindow();
  m_window = win;
  if (!win) return;
  // Attached before the event is sent, so that the plug-in receives its own AttachedEvent.
  if (auto* sink = dynamic_cast<PluginEventSink*>(this)) win->AttachObserver(sink);
  AttachedEvent evt;
  win->SendEvent(&evt);
}

void PluginCore::ClearWindow() {
  PluginWindow* win = m_window;
  if (!win) return;
  DetachedEvent evt;
  // Sent while the sink is still attached and m_window still set, so the handler can use the
  // window one last time.
  win->SendEvent(&evt);
  if (auto* sink = dynamic_cast<PluginEventSink*>(this)) win->DetachObserver(sink);
  m_window = nullptr;
}

void PluginEventSource::AttachObserver(PluginEventSink* sink) {
  if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
}

void PluginEventSource::DetachObserver(PluginEventSink* sink) {
  m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

bool PluginEventSource::SendEvent(PluginEvent* evt) {
  auto sinks = m_sinks;  // a sink may detach itself while handling
  // The first sink that returns true ends the delivery.
  for (auto* s : sinks)
    if (s->HandleEvent(evt, this)) return true;
  return false;
}

std::string FactoryBase::getPluginDescription() const {
  // "type:extensions:description;..." -> the first description.
  std::string mime = getMIMEDescription();
  std::string first = mime.substr(0, mime.find(';'));
  // "a/b:ext:Some text;c/d" gives "Some text". Later colons stay in the description; fewer than
  // two give an empty string.
  size_t c1 = first.find(':');
  if (c1 == std::string::npos) return {};
  size_t c2 = first.find(':', c1 + 1);
  return c2 == std::string::npos ? std::string() : first.substr(c2 + 1);
}

void FactoryBase::initializeOnce() {
  if (m_initialized) return;
  // Set before the call, so a nested call returns at once.
  m_initialized = true;
  globalPluginInitialize();
}

void FactoryBase::deinitializeOnce() {
  if (!m_initialized) return;
  m_initialized = false;
  globalPluginDeinitialize();
}

}  // namespace FB
