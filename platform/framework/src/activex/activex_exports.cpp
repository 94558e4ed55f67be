// The ActiveX (COM) exports of the module, answering as a host without COM
// would: no class objects are handed out, registration writes the module's
// registration scripts into the registry store, and the module may unload
// when no plug-in object is alive (the factory's global de-initialisation
// runs then, once).
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "FB/FactoryBase.h"
#include "FB/Registrar.h"
#include <windows.h>

#define FB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr HRESULT kOk = 0;                                           // S_OK
constexpr HRESULT kFalse = 1;                                        // S_FALSE
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);       // E_POINTER
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);          // E_FAIL
constexpr HRESULT kNoClass = static_cast<HRESULT>(0x80040111);       // CLASS_E_CLASSNOTAVAILABLE
constexpr HRESULT kRegisterClass = static_cast<HRESULT>(0x80040201);  // SELFREG_E_CLASS

std::string modulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

HRESULT runScripts(bool install) {
  try {
    FB::FactoryBasePtr factory = GetPluginFactory();
    auto placeholders = factory->getRegistrationPlaceholders();
    placeholders["MODULE"] = modulePath();
    placeholders["THREADING"] = "Apartment";
    auto scripts = factory->getRegistrationScripts();
    HRESULT result = kOk;
    if (install) {
      for (const auto& s : scripts)
        if (!FB::runRegistrationScript(s, placeholders, true)) return kRegisterClass;
    } else {
      for (auto it = scripts.rbegin(); it != scripts.rend(); ++it)
        if (!FB::runRegistrationScript(*it, placeholders, false)) result = kRegisterClass;
    }
    return result;
  } catch (...) {
    return kFail;
  }
}

}  // namespace

FB_EXPORT HRESULT DllCanUnloadNow(void) {
  if (FB::PluginCore::getActivePluginCount() > 0) return kFalse;
  try {
    GetPluginFactory()->deinitializeOnce();
  } catch (...) {
  }
  return kOk;
}

// (REFCLSID, REFIID, void**): no COM classes are served on this platform.
FB_EXPORT HRESULT DllGetClassObject(const void*, const void*, void** object) {
  if (!object) return kPointer;
  *object = nullptr;
  return kNoClass;
}

FB_EXPORT HRESULT DllRegisterServer(void) { return runScripts(true); }

FB_EXPORT HRESULT DllUnregisterServer(void) { return runScripts(false); }

FB_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR) { return install ? DllRegisterServer() : DllUnregisterServer(); }
