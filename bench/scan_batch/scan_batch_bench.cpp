// A 20-page duplex batch (ten sheets) of A4 300 dpi colour pages scanned
// through the scan object: the real source manager and virtual scanner, the
// background thread, deskew, crop, blank-page discard and Code 39 reading,
// each page delivered as an image and taken at once by the page. The pages
// are the example batch (examples/render-pages.sh), one back in six blank.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "FB/BrowserHost.h"
#include "plugin/ImageAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/attach.h"

namespace {

constexpr int kSheets = 10;

// A browser whose queue the benchmark drains on its own thread.
class Host : public FB::BrowserHost {
 public:
  void scheduleDrain() override {}
  void drain() { drainQueue(); }
};

// A page function that takes every page (its size) and notes the end.
class Page : public FB::JSObject {
 public:
  explicit Page(std::shared_ptr<Host> h) : host(std::move(h)) {}
  FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
    if (args.size() == 2) {
      std::dynamic_pointer_cast<ImageAPI>(args[1].cast<FB::JSAPIPtr>())->get_Width();
      ++pages;
    } else {
      ended = true;
    }
    return {};
  }
  FB::variant GetProperty(const std::string&) override { return {}; }
  void SetProperty(const std::string&, const FB::variant&) override {}
  bool HasProperty(const std::string&) override { return false; }
  bool HasMethod(const std::string&) override { return false; }
  bool isSameObject(const FB::JSObject& o) const override { return &o == this; }
  FB::BrowserHostPtr getHost() const override { return host; }
  std::shared_ptr<Host> host;
  int pages = 0;
  bool ended = false;
};

// The scanner folder: the example's pages at 300 dpi under a profile of
// ten duplex sheets.
std::string MakeScanner() {
  char pattern[] = "/tmp/scan-bench-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::string pages = root + "/scanner", sources = root + "/sources";
  std::string render = std::string(TESSIVANE_SOURCE_DIR) + "/examples/render-pages.sh '" + pages + "' 300";
  if (std::system(render.c_str()) != 0) return {};
  mkdir(sources.c_str(), 0700);
  std::string lib = std::string(TESSIVANE_BINARY_DIR) + "/lib";
  if (symlink((lib + "/vscan.ds").c_str(), (sources + "/vscan.ds").c_str()) != 0) return {};
  std::ofstream profile(pages + "/batch.profile");
  profile << "[identity]\nProductName = Bench Batch\n[device]\nFeeder = 1\nDuplex = 1\n"
          << "[capability ICAP_AUTOMATICDESKEW]\nUnsupported = 1\n";
  for (int n = 0; n < 2 * kSheets; ++n) {
    const char* side = n % 2 ? "back" : "front";
    profile << "[page " << n + 1 << "]\nSide = " << side << "\nImage = " << pages << "/sheet" << (n / 2) % 3 + 1 << "-"
            << side << ".bmp\n";
  }
  unlink((pages + "/example.profile").c_str());
  setenv("TESSIVANE_WINDOWS_DIR", lib.c_str(), 1);
  setenv("TESSIVANE_TWAIN_SOURCES", sources.c_str(), 1);
  setenv("TESSIVANE_VSCAN_PROFILES", pages.c_str(), 1);
  unsetenv("TESSIVANE_VSCAN_TRACE");
  return root;
}

void BM_DuplexBatchA4Colour300Dpi(benchmark::State& state) {
  std::string root = MakeScanner();
  if (root.empty()) {
    state.SkipWithError("the scanner could not be made");
    return;
  }
  NIMBREL_Attach();
  auto host = std::make_shared<Host>();
  auto page = std::make_shared<Page>(host);
  {
    auto api = std::make_shared<TessivaneAPI>(std::weak_ptr<Tessivane>(), host);
    for (const char* e : {"onimageacquired", "onacquiredone", "onacquirefailed"}) api->registerEventMethod(e, page);
    ScanAPI& scan = *api->GetScan();
    scan.set_Source("Bench Batch");
    scan.SetProperty("UseUI", false);
    scan.SetProperty("ShowProgress", false);
    scan.SetProperty("Feeder", 1);
    scan.SetProperty("Duplex", 1);
    scan.SetProperty("DPI", 300);
    scan.SetProperty("PixelType", 2);
    scan.SetProperty("ResultPixelType", 2);
    scan.SetProperty("Deskew", true);
    scan.SetProperty("AutoCrop", true);
    scan.SetProperty("DiscardBlankPages", true);
    scan.set_Barcodes(FB::VariantMap{{"symbology", FB::VariantList{"Code 39"}}, {"count", 4}});
    int delivered = 0;
    for (auto _ : state) {
      page->pages = 0;
      page->ended = false;
      scan.Start();
      while (!page->ended) {
        host->drain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      delivered += page->pages;
    }
    state.counters["pages/s"] = benchmark::Counter(2.0 * kSheets * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["delivered"] = benchmark::Counter(static_cast<double>(delivered) / state.iterations());
    scan.shutdown();
  }
  host->shutdown();
  NIMBREL_Detach();
  std::system(("rm -rf '" + root + "'").c_str());
}

BENCHMARK(BM_DuplexBatchA4Colour300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
