// The plug-in module with a test control for the SANE scan pages:
//   testDibsInUse()       the scanning library's count of bitmaps in use
//   testGlobalBlocks()    the platform's count of live global memory blocks
#include <windows.h>

#include "plugin/PluginFactory.h"
#include "plugin/Tessivane.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib.h"

namespace {

class SanePageTessivane : public Tessivane {
 protected:
  FB::JSAPIPtr CreateRootObject() override {
    FB::JSAPIPtr api = Tessivane::CreateRootObject();
    auto root = std::dynamic_pointer_cast<TessivaneAPI>(api);
    if (!root) return api;
    root->registerMethod("testDibsInUse", [](const FB::VariantList&) { return FB::variant(static_cast<int>(DibsInUse())); });
    root->registerMethod("testGlobalBlocks",
                         [](const FB::VariantList&) { return FB::variant(static_cast<int>(Win32_GlobalLiveBlocks())); });
    return api;
  }
};

class SanePageFactory : public PluginFactory {
 public:
  FB::PluginCorePtr CreatePluginObject(const std::string&) override { return std::make_shared<SanePageTessivane>(); }
};

struct ModuleLoad {
  ModuleLoad() { AttachLibraryForModule(); }
};
ModuleLoad g_moduleLoad;

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static std::shared_ptr<PluginFactory> factory = std::make_shared<SanePageFactory>();
  return factory;
}
