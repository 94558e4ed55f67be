// FB::JSObject: the asynchronous call, queued on the page's browser thread.
#include "FB/JSObject.h"

#include "FB/BrowserHost.h"

namespace FB {

bool JSObject::InvokeAsync(const std::string& method, const VariantList& args) {
  BrowserHostPtr host = getHost();
  if (!host) return false;
  auto self = shared_from_this();
  return host->ScheduleOnMainThread([self, method, args] { self->Invoke(method, args); });
}

}  // namespace FB
