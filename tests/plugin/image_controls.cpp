// The image and local-file pages' test controls.
#include "image_controls.h"

#include "plugin/CodePages.h"
#include "plugin/ImageAPI.h"
#include "plugin/LocalFileAPI.h"
#include "plugin/TessivaneAPI.h"
#include "ramp_page.h"

#include <mutex>
#include <thread>
#include <vector>

namespace {

// The workers, joined when the module is unloaded at the latest.
struct Workers {
  // Destroying a std::thread that is still joinable ends the program, so the workers are joined
  // first.
  ~Workers() { JoinAll(); }
  void Start(std::thread t) {
    std::lock_guard<std::mutex> hold(mutex);
    threads.push_back(std::move(t));
  }
  // Takes the list under the lock and joins outside it, so Start is not blocked while a worker
  // finishes. A second call finds an empty list and does nothing.
  void JoinAll() {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> hold(mutex);
      done.swap(threads);
    }
    for (auto& t : done) t.join();
  }
  std::mutex mutex;
  std::vector<std::thread> threads;
};
Workers g_workers;

}  // namespace

void RegisterImageControls(TessivaneAPI* root) {
  root->registerMethod("testMakeImage", [root](const FB::VariantList& a) {
    int width = a.at(0).convert_cast<int>(), height = a.at(1).convert_cast<int>();
    int depth = a.size() > 2 ? a[2].convert_cast<int>() : 24;
    return FB::variant(MakeImageFromDib(root, plugintest::MakeRampPage(width, height, depth)));
  });
  root->registerMethod("testMakeFileImage", [root](const FB::VariantList& a) {
    return FB::variant(MakeImageFromFile(root, Utf8ToWide(a.at(0).convert_cast<std::string>()), nullptr));
  });
  root->registerMethod("testDeliverFromThread", [root](const FB::VariantList& a) {
    ImageAPIPtr image = a.at(0).convert_cast<ImageAPIPtr>();
    std::string format = a.at(1).convert_cast<std::string>();
    int n = a.at(2).convert_cast<int>();
    // Held by the worker as well, so the root object outlives the script's call for as long as the
    // thread runs.
    std::shared_ptr<TessivaneAPI> owner = image->Owner();
    g_workers.Start(std::thread([owner, image, format, n] {
      for (int i = 0; i < n; ++i) {
        std::string id = image->LocalFileId();
        // Without the removal the save would find its earlier file and return the same id instead
        // of writing a new one.
        if (!id.empty()) owner->GetLocalFile()->Remove(id);
        image->SaveEncryptedLocalFile(format, std::nullopt);
        image->precomputeThumbnail(40 + i, 40 + i);
      }
      // Comes after the last round, so a page that hears of it knows the worker has no more files
      // to write.
      owner->AcquireDone();
    }));
    return FB::variant();
  });
  root->registerMethod("testPersistentFolder", [](const FB::VariantList&) {
    std::string folder;
    GetPersistentFolder(folder);
    return FB::variant(folder);
  });
}
