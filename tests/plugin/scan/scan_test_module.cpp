// The plug-in module with a test control for scan page scripts:
//   testSetReceivedTimeout(ms)   the image hand-shake's limit (0 restores it)
//   testPendingEvents()          the scan object's count of images not taken
//   testTraceCount(text)         the lines of the virtual scanner's call trace
//                                that hold the text
//   testMemory()                 {dibs, globalBlocks, residentKB, sanitized}:
//                                the bitmaps in use, the live global-memory
//                                blocks, the process's resident memory, and
//                                whether a sanitizer's shadow memory is in it
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "win32_platform.h"

#include "plugin/PluginFactory.h"
#include "plugin/ScanAPI.h"
#include "plugin/Tessivane.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class ScanTestTessivane : public Tessivane {
 protected:
  FB::JSAPIPtr CreateRootObject() override {
    FB::JSAPIPtr api = Tessivane::CreateRootObject();
    auto root = std::dynamic_pointer_cast<TessivaneAPI>(api);
    if (!root) return api;
    TessivaneAPI* r = root.get();
    root->registerMethod("testSetReceivedTimeout", [](const FB::VariantList& a) {
      ScanAPI::SetImageReceivedTimeout(a.empty() ? 0 : a[0].convert_cast<int>());
      return FB::variant();
    });
    root->registerMethod("testPendingEvents", [r](const FB::VariantList&) {
      return FB::variant(static_cast<int>(r->GetScan()->PendingAcquiredEvents()));
    });
    root->registerMethod("testTraceCount", [](const FB::VariantList& a) {
      const char* path = getenv("TESSIVANE_VSCAN_TRACE");
      std::string text = a.empty() ? std::string() : a[0].convert_cast<std::string>();
      std::ifstream in(path ? path : "");
      int n = 0;
      for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
      return FB::variant(n);
    });
    root->registerMethod("testMemory", [](const FB::VariantList&) {
      long pages = 0, resident = 0;
      std::ifstream("/proc/self/statm") >> pages >> resident;
      return FB::variant(FB::VariantMap{{"dibs", static_cast<int>(DibsInUse())},
                                        {"globalBlocks", static_cast<int>(Win32_GlobalLiveBlocks())},
                                        {"residentKB", static_cast<int>(resident * (sysconf(_SC_PAGESIZE) / 1024))},
                                        {"sanitized", kSanitized}});
    });
    return api;
  }
};

class ScanTestFactory : public PluginFactory {
 public:
  FB::PluginCorePtr CreatePluginObject(const std::string&) override { return std::make_shared<ScanTestTessivane>(); }
};

struct ModuleLoad {
  ModuleLoad() { AttachLibraryForModule(); }
};
ModuleLoad g_moduleLoad;

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static std::shared_ptr<PluginFactory> factory = std::make_shared<ScanTestFactory>();
  return factory;
}
