// FB::JSAPI: validity and the event listeners of a scripting object.
#include "FB/JSAPI.h"

#include <algorithm>

namespace FB {

// Keeps an object's validity flag and its event listeners. One list under m_eventMutex holds both
// the listeners added by registerEventMethod and the single handler per event set by
// setEventHandler, told apart by handlerProperty. FireEvent copies the matching functions under
// the lock and calls InvokeAsync after releasing it, in list order.
void JSAPI::RemoveProperty(const std::string& name) { throw script_error("Cannot remove property " + name); }

void JSAPI::invalidate() { m_valid = false; }

bool JSAPI::isValid() const { return m_valid; }

void JSAPI::FireEvent(const std::string& eventName, const VariantList& args) {
  std::vector<JSObjectPtr> targets;
  {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    for (const auto& l : m_listeners)
      if (l.event == eventName) targets.push_back(l.fn);
  }
  for (const auto& fn : targets) fn->InvokeAsync("", args);
}

void JSAPI::registerEventMethod(const std::string& eventName, const JSObjectPtr& fn) {
  if (!fn) return;
  std::lock_guard<std::mutex> lock(m_eventMutex);
  // A function listens to an event once, as in the DOM.
  for (const auto& l : m_listeners)
    if (!l.handlerProperty && l.event == eventName && l.fn->isSameObject(*fn)) return;
  m_listeners.push_back({eventName, fn, false});
}

void JSAPI::unregisterEventMethod(const std::string& eventName, const JSObjectPtr& fn) {
  if (!fn) return;
  // Declared before the guard because locals are destroyed in reverse order: the mutex is unlocked
  // first, then the function is released.
  std::vector<Listener> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(m_eventMutex);
  auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [&](const Listener& l) {
    return !l.handlerProperty && l.event == eventName && l.fn->isSameObject(*fn);
  });
  if (it != m_listeners.end()) {
    removed.push_back(std::move(*it));
    m_listeners.erase(it);
  }
}

void JSAPI::setEventHandler(const std::string& eventName, const JSObjectPtr& fn) {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  for (auto& l : m_listeners) {
    if (l.handlerProperty && l.event == eventName) {
      if (fn) {
        // Replacing in place keeps the handler's position in the firing order.
        l.fn = fn;
      } else {
        // The address difference gives the element's index. Erasing invalidates l and the loop's
        // iterators, hence the return right after.
        m_listeners.erase(m_listeners.begin() + (&l - m_listeners.data()));
      }
      return;
    }
  }
  if (fn) m_listeners.push_back({eventName, fn, true});
}

JSObjectPtr JSAPI::getEventHandler(const std::string& eventName) const {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  for (const auto& l : m_listeners)
    if (l.handlerProperty && l.event == eventName) return l.fn;
  return nullptr;
}

}  // namespace FB
