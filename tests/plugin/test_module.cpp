// The plug-in module with test controls on its root object, for page scripts
// that need pages in the image list or errors from the library without a
// scanner:
//   testAddImages(n)             n 24-bit bitmaps of widths 10, 20, ... appended
//   testAddImagesFromThread(n)   the same on a worker thread, then
//                                "onacquiredone"
//   testLibraryError(code, text) records the library error, fires it as a
//                                scan error; returns the library's text
// and the image pages' controls (image_controls.h).
#include <chrono>
#include <thread>

#include "image_controls.h"
#include "plugin/PluginFactory.h"
#include "plugin/Tessivane.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib.h"
#include "scanlib/errors.h"

namespace {

HDIB MakePage(int width) {
  HDIB h = DibCreate(24, width, 8, 2);
  return h;
}

class TestTessivane : public Tessivane {
 public:
  ~TestTessivane() override { JoinWorker(); }
  void shutdown() override {
    JoinWorker();
    Tessivane::shutdown();
  }

 protected:
  FB::JSAPIPtr CreateRootObject() override {
    FB::JSAPIPtr api = Tessivane::CreateRootObject();
    auto root = std::dynamic_pointer_cast<TessivaneAPI>(api);
    if (!root) return api;
    TessivaneAPI* r = root.get();
    RegisterImageControls(r);
    root->registerMethod("testAddImages", [r](const FB::VariantList& a) {
      int n = a.empty() ? 1 : a[0].convert_cast<int>();
      for (int i = 0; i < n; ++i) r->internalAppendDib(MakePage(10 * (r->get_ImageCount() + 1)));
      return FB::variant(r->get_ImageCount());
    });
    root->registerMethod("testAddImagesFromThread", [this, r](const FB::VariantList& a) {
      int n = a.empty() ? 1 : a[0].convert_cast<int>();
      JoinWorker();
      m_worker = std::thread([r, n] {
        for (int i = 0; i < n; ++i) {
          r->internalAppendDib(MakePage(10 * (i + 1)));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        r->AcquireDone();
      });
      return FB::variant();
    });
    root->registerMethod("testLibraryError", [r](const FB::VariantList& a) {
      int code = a.at(0).convert_cast<int>();
      std::string detail = a.size() > 1 ? a[1].convert_cast<std::string>() : std::string();
      TWAIN_ClearError();
      TWAIN_RecordError(code, detail.c_str());
      std::string text = TWAIN_LastErrorText();
      r->ScanErrorFromLibrary();
      TWAIN_ClearError();
      return FB::variant(text);
    });
    return api;
  }

 private:
  void JoinWorker() {
    if (m_worker.joinable()) m_worker.join();
  }
  std::thread m_worker;
};

class TestFactory : public PluginFactory {
 public:
  FB::PluginCorePtr CreatePluginObject(const std::string&) override { return std::make_shared<TestTessivane>(); }
};

struct ModuleLoad {
  ModuleLoad() { AttachLibraryForModule(); }
};
ModuleLoad g_moduleLoad;

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static std::shared_ptr<PluginFactory> factory = std::make_shared<TestFactory>();
  return factory;
}
