// The browser side of NPAPI that the browser stand-ins share (page-host and
// the scan service): the function table a plug-in module is given, with
// identifiers, counted objects, memory, exceptions and the browser-thread
// rule. What differs between the hosts (the window object, the document
// origin, script evaluation, how an async call reaches the browser thread)
// comes from the host's hooks.
//
//   Configure                       the host's hooks; answers the function
//                                   table (kept for the life of the process)
//   SetBrowserThread, OnBrowserThread, ThreadViolations
//                                   every browser call but the async call and
//                                   the memory functions must come from the
//                                   browser thread; a call from elsewhere is
//                                   counted, reported on stderr, and refused
//                                   where the host asks so
//   CreateObject, RetainObject, ReleaseObject, ReleaseVariant, CopyVariant
//                                   objects counted from creation to their
//                                   last release; a retain or release of an
//                                   object already gone is counted too
//   StringIdentifier, IntIdentifier, IdentifierIsString, IdentifierString,
//   IdentifierInt                   identifiers kept for the life of the
//                                   process, as in a browser; past a bound no
//                                   new name is taken (null)
//   TakeException                   the text the plug-in set with
//                                   NPN_SetException since the last take
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "npapi/npapi_types.h"

namespace npbrowser {

struct Host {
  const char* name = "browser";  // the start of its messages
  const char* userAgent = "Mozilla/5.0 (X11; Linux x86_64)";
  // A call off the browser thread is counted; with this it also fails.
  bool refuseOffThread = false;
  // NPN_GetValue's answers of the page: the window object (retained for the
  // caller), the native browser window and the document's origin (empty:
  // none). Null hooks answer none.
  NPObject* (*windowObject)(NPP) = nullptr;
  void* (*browserWindow)(NPP) = nullptr;
  std::string (*documentOrigin)(NPP) = nullptr;
  // NPN_Evaluate: the page's script; null evaluates nothing.
  bool (*evaluate)(const std::string& code, NPVariant* result) = nullptr;
  // NPN_Construct reaches the object's class.
  bool construct = false;
  // NPN_PluginThreadAsyncCall, from any thread: runs func(data) later on the
  // browser thread.
  void (*asyncCall)(NPP, void (*func)(void*), void* data) = nullptr;
};

const NPNetscapeFuncs* Configure(const Host& host);

void SetBrowserThread();
bool OnBrowserThread();
int ThreadViolations();

void* MemAlloc(size_t size);
NPObject* CreateObject(NPP npp, NPClass* cls);
NPObject* RetainObject(NPObject* o);
void ReleaseObject(NPObject* o);
void ReleaseVariant(NPVariant& v);
// A copy that the caller owns (strings duplicated, objects retained).
NPVariant CopyVariant(const NPVariant& v);
// Objects alive now (any thread), and a line per class (browser thread).
long LiveObjectCount();
std::string DescribeLiveObjects();

NPIdentifier StringIdentifier(const std::string& s);
NPIdentifier IntIdentifier(int32_t i);
bool IdentifierIsString(NPIdentifier id);
std::string IdentifierString(NPIdentifier id);
int32_t IdentifierInt(NPIdentifier id);

bool TakeException(std::string& message);

}  // namespace npbrowser
