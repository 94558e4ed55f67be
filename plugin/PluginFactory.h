// PluginFactory: the process's one factory. It makes a Tessivane for every
// embedding page, re-attaches the scanning library when a host initialises
// the module again after shutting it down, detaches it at the module's
// de-initialisation, and gives the registration scripts.
#pragma once

#include <memory>

#include "FB/FactoryBase.h"

class PluginFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override { return CreatePluginObject(mimetype); }
  virtual FB::PluginCorePtr CreatePluginObject(const std::string& mimetype);
  void globalPluginInitialize() override;
  void globalPluginDeinitialize() override;

  std::string getPluginName() const override;
  std::vector<std::string> getRegistrationScripts() const override;
  std::map<std::string, std::string> getRegistrationPlaceholders() const override;
};

std::shared_ptr<PluginFactory> MakePluginFactory();

// The module's identity as the version resource carries it.
struct VersionResource {
  const char* fileVersion;
  const char* productVersion;
  int versionWords[4];
  const char* fileDescription;
  const char* mimeType;
  const char* fileOpenName;
  const char* companyName;
  const char* productName;
  const char* legalCopyright;
  const char* internalName;
  const char* originalFilename;
};
const VersionResource& ModuleVersionResource();

// The class, application and type-library identifiers of the control.
extern const char kControlClassId[];
extern const char kApplicationId[];
extern const char kTypeLibraryId[];

// Gives the scanning library the module's identity and attaches it; the
// module's static initialiser calls this once at load.
void AttachLibraryForModule();
