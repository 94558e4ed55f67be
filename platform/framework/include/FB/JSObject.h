// FB::JSObject: a script object of the browser (a page function, the window)
// held by the plug-in.
//
// Invoke, GetProperty, SetProperty and the queries run on the browser thread
// only (they throw script_error elsewhere). InvokeAsync may be called from any
// thread: the call is queued and made later on the browser thread, in order
// with the events of the same page. The object is retained and released only
// on the browser thread; dropping the last reference on another thread queues
// the release.
#pragma once

#include <memory>
#include <string>

#include "FB/variant.h"

namespace FB {

class BrowserHost;
using BrowserHostPtr = std::shared_ptr<BrowserHost>;

class JSObject : public std::enable_shared_from_this<JSObject> {
 public:
  virtual ~JSObject() = default;

  // Calls a method of the object, or the object itself (a function) when the
  // name is empty.
  virtual variant Invoke(const std::string& method, const VariantList& args) = 0;
  virtual variant GetProperty(const std::string& name) = 0;
  virtual void SetProperty(const std::string& name, const variant& value) = 0;
  virtual bool HasProperty(const std::string& name) = 0;
  virtual bool HasMethod(const std::string& name) = 0;

  // Queues a call of the method (or of the function itself, name empty) on the
  // browser thread. False when the page is gone; the call is then dropped.
  bool InvokeAsync(const std::string& method, const VariantList& args);

  // The same script object, whichever wrapper holds it.
  virtual bool isSameObject(const JSObject& other) const = 0;
  virtual BrowserHostPtr getHost() const = 0;
};

}  // namespace FB
