// The browser side of the scan service: the plug-in module loaded through
// its NPAPI entry points and the browser functions it calls.
//
//   LoadModule, UnloadModule          dlopen, NP_GetEntryPoints, NP_Initialize;
//                                     NP_Shutdown, dlclose
//   SetBrowserThread, OnBrowserThread the thread that runs every page; every
//                                     browser call but the async call and the
//                                     memory functions must come from it (a
//                                     call from elsewhere is counted and
//                                     refused)
//   SetAsyncPoster                    how NPN_PluginThreadAsyncCall reaches
//                                     the browser thread (any thread)
//   CreateObject, RetainObject, ReleaseObject, ReleaseVariant
//                                     objects, counted from creation to their
//                                     last release
//   StringIdentifier, IdentifierIsString, IdentifierString, IdentifierInt
//   TakeException                     the text the plug-in set with
//                                     NPN_SetException since the last take
//
// Each page is one plug-in instance whose NPP carries the page (ndata) for
// the window object and the document origin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "npapi/npapi_types.h"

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

void SetBrowserThread();
bool OnBrowserThread();
int ThreadViolations();
long LiveObjectCount();

using AsyncPoster = std::function<void(std::function<void()>)>;
void SetAsyncPoster(AsyncPoster poster);

// Instances whose async calls still run: a call for an instance that has
// gone is dropped. Browser thread.
void InstanceStarted(NPP npp);
void InstanceEnded(NPP npp);

void* MemAlloc(size_t size);
NPObject* CreateObject(NPP npp, NPClass* cls);
NPObject* RetainObject(NPObject* o);
void ReleaseObject(NPObject* o);
void ReleaseVariant(NPVariant& v);
// A copy that the caller owns (strings duplicated, objects retained).
NPVariant CopyVariant(const NPVariant& v);

// Identifiers are kept for the life of the process, as in a browser; past a
// bound no new name is taken (null) and the page's call fails.
NPIdentifier StringIdentifier(const std::string& s);
NPIdentifier IntIdentifier(int32_t i);
bool IdentifierIsString(NPIdentifier id);
std::string IdentifierString(NPIdentifier id);
int32_t IdentifierInt(NPIdentifier id);

bool TakeException(std::string& message);

}  // namespace scansvc
