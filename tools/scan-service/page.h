// One page of the scan service: one connection's plug-in instance, the
// plug-in objects the page holds, and the page's own values as the plug-in
// sees them.
//
// The plug-in's objects reach the page as numbers: the page's table holds a
// reference to each object it was given (one number per object, however
// often it comes back) until the page releases it or the page ends. Page
// values sent with a request become objects of the service's own class for
// the plug-in: objects and arrays are copies, a page function {"$fn": n} is
// one object per number whose calls (events, callbacks) go to the page as
// "invoke" messages; the plug-in gets no return value from them.
//
// The window object answers what the framework asks of a page's window:
// Object() and Array() make new values, Object.prototype.toString.call(v)
// names a value's kind, location.href is the page's origin. Nothing of one
// page is reachable from another: numbers index this page's tables only.
//
// Browser thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser.h"
#include "protocol.h"

namespace scansvc {

struct PageObject;

class Page {
 public:
  // send queues one message to the page; it is not called once the page
  // has begun to close.
  using Send = std::function<void(std::string)>;
  static constexpr size_t kMaxObjects = 1 << 16;    // plug-in objects the page may hold at once
  static constexpr size_t kMaxFunctions = 1 << 12;  // page functions the plug-in may know

  Page(const Module& module, std::string origin, Send send);
  ~Page();  // destroys the instance and lets go of everything
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Runs one request and gives the answer to send. False when the page
  // went past a bound (objects or functions held): the connection closes.
  bool Handle(const Request& request, std::string& answer);

  const std::string& Origin() const { return m_origin; }
  NPObject* WindowObject();  // retained for the caller
  bool Created() const { return m_created; }

  // Called by the page's function objects.
  void InvokeFunction(uint32_t fn, const NPVariant* args, uint32_t count);
  void ObjectGone(PageObject* o) { m_values.erase(o); }
  // A new value of the page (one reference, the caller's), and the window's
  // helpers (retained for the caller).
  PageObject* NewValue(int kind);
  NPObject* Helper(int kind);

 private:
  Json Create(const Request& r);
  Json ToJson(const NPVariant& v, int depth);
  void FromJson(const Json& j, NPVariant& out, int depth);
  NPObject* Lookup(uint32_t id);
  std::string Answer(uint64_t id, const Json* result, const std::string* error);

  const Module& m_module;
  std::string m_origin;
  Send m_send;
  NPP_t m_npp{};
  bool m_created = false;
  bool m_closing = false;
  bool m_overLimit = false;
  uint32_t m_nextId = 1;
  std::unordered_map<uint32_t, NPObject*> m_objects;  // held for the page, one reference each
  std::unordered_map<NPObject*, uint32_t> m_idOf;
  std::unordered_map<uint32_t, PageObject*> m_functions;  // one reference each
  std::unordered_set<PageObject*> m_values;  // every live value of this page
  std::vector<NPObject*> m_helpers;          // window and friends, by kind
};

}  // namespace scansvc
