// The browser side of the scan service: the plug-in module loaded through
// its NPAPI entry points; the browser functions it calls are the shared ones
// of tools/npapi-browser, with the service's hooks.
//
//   LoadModule, UnloadModule          dlopen, NP_GetEntryPoints, NP_Initialize;
//                                     NP_Shutdown, dlclose
//   SetAsyncPoster                    how NPN_PluginThreadAsyncCall reaches
//                                     the browser thread (any thread)
//   InstanceStarted, InstanceEnded    instances whose async calls still run
//
// Each page is one plug-in instance whose NPP carries the page (ndata) for
// the window object and the document origin. Every browser call but the
// async call and the memory functions must come from the browser thread: a
// call from elsewhere is counted and refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "npapi/npapi_types.h"
#include "tools/npapi-browser/npapi_browser.h"

namespace scansvc {

class Page;

struct Module {
  void* lib = nullptr;
  NPPluginFuncs funcs{};
  std::string mime;
  NP_ShutdownFunc shutdown = nullptr;
};

// Loads the module at path and initialises it for the MIME type (empty: the
// first the module lists). False with a reason when it is no plug-in module
// or refuses to start.
bool LoadModule(const std::string& path, const std::string& mime, Module& m, std::string& error);
void UnloadModule(Module& m);

using AsyncPoster = std::function<void(std::function<void()>)>;
void SetAsyncPoster(AsyncPoster poster);

// Instances whose async calls still run: a call for an instance that has
// gone is dropped. Browser thread.
void InstanceStarted(NPP npp);
void InstanceEnded(NPP npp);

using npbrowser::CopyVariant;
using npbrowser::CreateObject;
using npbrowser::IdentifierInt;
using npbrowser::IdentifierIsString;
using npbrowser::IdentifierString;
using npbrowser::IntIdentifier;
using npbrowser::LiveObjectCount;
using npbrowser::MemAlloc;
using npbrowser::OnBrowserThread;
using npbrowser::ReleaseObject;
using npbrowser::ReleaseVariant;
using npbrowser::RetainObject;
using npbrowser::SetBrowserThread;
using npbrowser::StringIdentifier;
using npbrowser::TakeException;
using npbrowser::ThreadViolations;

}  // namespace scansvc
