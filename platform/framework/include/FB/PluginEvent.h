// Plug-in events and windows.
//
//   PluginEvent          base of every event; MouseDownEvent, MouseUpEvent,
//                        MouseMoveEvent (position and button), AttachedEvent and
//                        DetachedEvent (the window came and went)
//   PluginEventSource    something that sends events to sinks
//   PluginEventSink      receives them: HandleEvent answers whether it took it
//   PluginWindow         the plug-in's window as an event source;
//   PluginWindowWin      the window given by the browser, with its handle
#pragma once

#include <vector>

#include <windows.h>

namespace FB {

class PluginEventSource;

class PluginEvent {
 public:
  virtual ~PluginEvent() = default;
  template <class T>
  bool validType() const { return dynamic_cast<const T*>(this) != nullptr; }
  template <class T>
  T* get() { return dynamic_cast<T*>(this); }
};

struct MouseEvent : PluginEvent {
  MouseEvent(int x_, int y_, int button_) : x(x_), y(y_), button(button_) {}
  int x, y, button;
};
struct MouseDownEvent : MouseEvent { using MouseEvent::MouseEvent; };
struct MouseUpEvent : MouseEvent { using MouseEvent::MouseEvent; };
struct MouseMoveEvent : MouseEvent { using MouseEvent::MouseEvent; };
struct AttachedEvent : PluginEvent {};
struct DetachedEvent : PluginEvent {};

class PluginEventSink {
 public:
  virtual ~PluginEventSink() = default;
  virtual bool HandleEvent(PluginEvent* evt, PluginEventSource* source) = 0;
};

class PluginEventSource {
 public:
  virtual ~PluginEventSource() = default;
  void AttachObserver(PluginEventSink* sink);
  void DetachObserver(PluginEventSink* sink);
  // Offers the event to each sink until one handles it; answers whether one did.
  bool SendEvent(PluginEvent* evt);

 private:
  std::vector<PluginEventSink*> m_sinks;
};

class PluginWindow : public PluginEventSource {};

// The plug-in window the browser gave, by its window handle.
class PluginWindowWin : public PluginWindow {
 public:
  explicit PluginWindowWin(HWND hwnd) : m_hwnd(hwnd) {}
  HWND getHWND() const { return m_hwnd; }
  void setHWND(HWND hwnd) { m_hwnd = hwnd; }

 private:
  HWND m_hwnd;
};

}  // namespace FB
