// The browser functions of page-host: the shared NPAPI browser side with the
// page's hooks (its window object, native window and origin, script
// evaluation, and the browser thread's queue for async calls). A call off
// the browser thread is counted and reported, and still carried out, so a
// test sees every such call.
#include "page_host.h"

namespace pagehost {

namespace {

NPObject* pageWindow(NPP) { return windowObject(); }
void* browserWindow(NPP) { return page().browserWindow; }
std::string documentOrigin(NPP) { return page().documentOrigin; }

}  // namespace

const NPNetscapeFuncs* browserFuncs() {
  npbrowser::Host host;
  host.name = "page-host";
  host.userAgent = "Mozilla/5.0 (X11; Linux x86_64) page-host/1.0";
  host.windowObject = pageWindow;
  host.browserWindow = browserWindow;
  host.documentOrigin = documentOrigin;
  host.evaluate = evaluate;
  host.construct = true;
  host.asyncCall = postAsyncCall;
  return npbrowser::Configure(host);
}

}  // namespace pagehost
