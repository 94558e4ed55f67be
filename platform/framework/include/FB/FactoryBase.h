// FB::FactoryBase: the one factory of the process, which the module gives the
// framework through GetPluginFactory() (defined by the module, created on first
// use). Both hostings reach it: NP_Initialize runs the global initialisation
// once, createPlugin makes the plug-in object of each page, and the global
// de-initialisation runs once when the module is about to be unloaded (NPAPI
// shutdown, or a COM host asking whether it may unload when no plug-in object
// is alive).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FB/PluginCore.h"

namespace FB {

class FactoryBase {
 public:
  virtual ~FactoryBase() = default;

  virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
  virtual void globalPluginInitialize() {}
  virtual void globalPluginDeinitialize() {}

  // The identity reported to the browser. The MIME description is
  // "type:extensions:description" entries separated by ';'.
  virtual std::string getPluginName() const { return "Tessivane"; }
  virtual std::string getMIMEDescription() const {
    return "application/x-tessivane::Document scanning browser plugin;";
  }
  // The description field of the first MIME entry.
  virtual std::string getPluginDescription() const;

  // ActiveX registration: the scripts DllRegisterServer runs in order (and
  // DllUnregisterServer in reverse), in the syntax of FB/Registrar.h. The
  // framework fills %MODULE% (the module's path) and %THREADING%
  // ("Apartment"); getRegistrationPlaceholders adds the module's own, by
  // default %APPID% and %LIBID%.
  virtual std::vector<std::string> getRegistrationScripts() const { return {}; }
  virtual std::map<std::string, std::string> getRegistrationPlaceholders() const {
    return {{"APPID", "{A3C461DD-4AB7-4B50-B7A5-A526CAB6C6C1}"}, {"LIBID", "{EF57B829-4BB8-4BB2-A286-52B68C3EF62C}"}};
  }

  // Runs the global initialisation once per load, the de-initialisation once
  // after it; both called by the framework's entry points.
  void initializeOnce();
  void deinitializeOnce();

 private:
  bool m_initialized = false;
};

using FactoryBasePtr = std::shared_ptr<FactoryBase>;

}  // namespace FB

// Defined by the plug-in module: the process's factory, created on first call.
FB::FactoryBasePtr GetPluginFactory();
