// The plug-in module with one test control on the root object, for the
// scan-service tests that check what a closed page leaves behind:
//   testCounts()   {dibs, images, globalBlocks}: the bitmaps, the image
//                  objects and the global memory blocks of the process
#include <win32_platform.h>

#include "plugin/ImageAPI.h"
#include "plugin/PluginFactory.h"
#include "plugin/Tessivane.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib.h"

namespace {

class CountsTessivane : public Tessivane {
 protected:
  FB::JSAPIPtr CreateRootObject() override {
    FB::JSAPIPtr api = Tessivane::CreateRootObject();
    if (auto root = std::dynamic_pointer_cast<TessivaneAPI>(api)) {
      root->registerMethod("testCounts", [](const FB::VariantList&) {
        return FB::variant(FB::VariantMap{{"dibs", static_cast<int>(DibsInUse())},
                                          {"images", ImageAPI::LiveCount()},
                                          {"globalBlocks", static_cast<int>(Win32_GlobalLiveBlocks())}});
      });
    }
    return api;
  }
};

class CountsFactory : public PluginFactory {
 public:
  FB::PluginCorePtr CreatePluginObject(const std::string&) override { return std::make_shared<CountsTessivane>(); }
};

struct ModuleLoad {
  ModuleLoad() { AttachLibraryForModule(); }
};
ModuleLoad g_moduleLoad;

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static std::shared_ptr<PluginFactory> factory = std::make_shared<CountsFactory>();
  return factory;
}
