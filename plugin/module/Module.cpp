// The plug-in module: its one factory and the static initialiser that
// attaches the scanning library when the module is loaded.
#include "plugin/PluginFactory.h"

namespace {

struct ModuleLoad {
  ModuleLoad() { AttachLibraryForModule(); }
};
ModuleLoad g_moduleLoad;

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static std::shared_ptr<PluginFactory> factory = MakePluginFactory();
  return factory;
}
