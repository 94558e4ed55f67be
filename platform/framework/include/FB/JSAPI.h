// FB::JSAPI: one of our own scripting objects as the page sees it.
//
//   members     HasMethod, HasProperty, Invoke, GetProperty, SetProperty,
//               RemoveProperty, getMemberNames: implemented by JSAPIAuto
//   validity    invalidate() makes every later script call a script error;
//               shutdown() is the object's own shutdown hook (the plug-in calls
//               it on the objects it owns)
//   events      FireEvent(name, args) from any thread; listeners are page
//               functions attached with addEventListener ("imageacquired"),
//               attachEvent ("onimageacquired") or the "onimageacquired"
//               handler property; each listener call is queued and runs later
//               on the browser thread, in the order the events were fired
//
// script_error is the exception that the bridge hands to the page as a
// script exception with its text.
#pragma once

#include <memory>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "FB/JSObject.h"
#include "FB/variant.h"

namespace FB {

struct script_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct invalid_member : script_error {
  explicit invalid_member(const std::string& name) : script_error("No such member: " + name) {}
};

class JSAPI : public std::enable_shared_from_this<JSAPI> {
 public:
  JSAPI() = default;
  JSAPI(const JSAPI&) = delete;
  JSAPI& operator=(const JSAPI&) = delete;
  virtual ~JSAPI() = default;

  virtual bool HasMethod(const std::string& name) const = 0;
  virtual bool HasProperty(const std::string& name) const = 0;
  virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
  virtual variant GetProperty(const std::string& name) = 0;
  virtual void SetProperty(const std::string& name, const variant& value) = 0;
  virtual void RemoveProperty(const std::string& name);
  virtual std::vector<std::string> getMemberNames() const = 0;

  virtual void invalidate();
  bool isValid() const;
  virtual void shutdown() {}

  // Queues a call of every listener of the event (the name with its "on"
  // prefix, as "onimageacquired"). Any thread.
  void FireEvent(const std::string& eventName, const VariantList& args);

  // Listener registration, on the browser thread. Names carry the "on" prefix.
  void registerEventMethod(const std::string& eventName, const JSObjectPtr& fn);
  void unregisterEventMethod(const std::string& eventName, const JSObjectPtr& fn);
  void setEventHandler(const std::string& eventName, const JSObjectPtr& fn);  // null clears
  JSObjectPtr getEventHandler(const std::string& eventName) const;

 private:
  struct Listener {
    std::string event;
    JSObjectPtr fn;
    bool handlerProperty;
  };
  mutable std::mutex m_eventMutex;
  std::vector<Listener> m_listeners;
  std::atomic<bool> m_valid{true};
};

}  // namespace FB
