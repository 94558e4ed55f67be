// Batches of A4 300 dpi colour pages scanned through the scan object with the
// example page's settings: the real source manager and virtual scanner, the
// background thread, deskew, crop, blank-page discard and Code 39 / Code 128
// reading; the page takes every image as it arrives as a PDF file image
// (AsBase64String), on the browser thread while the next page is processed.
// The pages are the example batch (examples/render-pages.sh), one back in six
// blank; the arguments are the number of sides fed (duplex from 2 on) and
// the memory budget in MB (0: the default budget, a quarter of physical
// memory) and, where a third is given, 1 for the image engine's road
// (ApplyZMT: the engine deskews, crops and drops blank pages in place of the
// scanning library).
//
// Counters: pages/s (sides fed a second), delivered (images the page got),
// peak MB (the process's peak resident memory during the scan, the page
// renderer's setup excluded), pdf MB (the PDF text the page received) and
// file-backed (blocks held in file-backed memory at the end of the batch) and
// cpu ms/side (the process's processor time, every thread, per side fed: on a
// loaded machine the wall time says more of the other loads than of the road)
// and faults/side (page faults per side fed), and threadN ms/side (the
// processor time a side of the process's busiest, second busiest, ...
// thread: the scan thread, the page worker's stages and the page's own
// thread, which encodes the PDF).
// Every image stays in the image list, as the scripting layer keeps it; with
// a budget of 256 MB (TESSIVANE_MEMORY_BUDGET_MB) a batch of 10 pages already
// holds more than it, so the figures show what a long batch does beyond its
// budget; beside the default budget the same batch shows what that costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/resident_memory.h"
#include "FB/BrowserHost.h"
#include "plugin/ImageAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/attach.h"
#include "win32_platform.h"

namespace {


// The process's user and system time so far, every thread, in milliseconds.
double ProcessCpuMs() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// The process's page faults so far (each a fresh 4 KB page the system
// clears, or a page read back).
double ProcessFaults() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (double)r.ru_minflt + (double)r.ru_majflt;
}

// Processor time so far of each of the process's threads, in milliseconds,
// by thread id (from /proc: 10 ms steps).
std::map<int, double> ThreadCpuMs() {
  std::map<int, double> times;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return times;
  double tick = 1000.0 / (double)sysconf(_SC_CLK_TCK);
  while (dirent* e = readdir(tasks)) {
    int tid = atoi(e->d_name);
    if (tid <= 0) continue;
    std::ifstream stat("/proc/self/task/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');  // the name may hold spaces
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    // After the name: state (3rd field) ... utime (14th), stime (15th).
    for (int n = 3; n <= 15 && fields >> field; n++) {
      if (n == 14) user = atof(field.c_str());
      if (n == 15) system = atof(field.c_str());
    }
    times[tid] = (user + system) * tick;
  }
  closedir(tasks);
  return times;
}

// The busiest threads' processor time between two readings, largest first.
std::vector<double> BusiestThreads(const std::map<int, double>& before, const std::map<int, double>& after) {
  std::vector<double> spent;
  for (const auto& [tid, ms] : after) {
    auto was = before.find(tid);
    spent.push_back(ms - (was == before.end() ? 0 : was->second));
  }
  std::sort(spent.rbegin(), spent.rend());
  return spent;
}

// A browser whose queue the benchmark drains on its own thread.
class Host : public FB::BrowserHost {
 public:
  void scheduleDrain() override {}
  void drain() { drainQueue(); }
};

// A page function that takes every page (its size, then the page as PDF)
// and notes the end.
class Page : public FB::JSObject {
 public:
  explicit Page(std::shared_ptr<Host> h) : host(std::move(h)) {}
  FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
    if (args.size() == 2) {
      auto image = std::dynamic_pointer_cast<ImageAPI>(args[1].cast<FB::JSAPIPtr>());
      image->get_Width();
      pdfBytes += (double)image->AsBase64String("pdf", std::nullopt).size();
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
  double pdfBytes = 0;
  bool ended = false;
};

// The scanner folder: the example's pages at 300 dpi under a profile of
// that many sides.
std::string MakeScanner(int sides, int budgetMb) {
  char pattern[] = "/tmp/scan-bench-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  std::string root = pattern;
  auto fail = [&root] {
    std::system(("rm -rf '" + root + "'").c_str());  // nothing is left behind (a full disk, a missing tool)
    return std::string();
  };
  std::string pages = root + "/scanner", sources = root + "/sources";
  std::string render = std::string(TESSIVANE_SOURCE_DIR) + "/examples/render-pages.sh '" + pages + "' 300";
  if (std::system(render.c_str()) != 0) return fail();
  mkdir(sources.c_str(), 0700);
  std::string lib = std::string(TESSIVANE_BINARY_DIR) + "/lib";
  if (symlink((lib + "/vscan.ds").c_str(), (sources + "/vscan.ds").c_str()) != 0) return fail();
  std::ofstream profile(pages + "/batch.profile");
  profile << "[identity]\nProductName = Bench Batch\n[device]\nFeeder = 1\nDuplex = " << (sides > 1 ? 1 : 0)
          << "\n[capability ICAP_AUTOMATICDESKEW]\nUnsupported = 1\n";
  for (int n = 0; n < sides; ++n) {
    const char* side = n % 2 ? "back" : "front";
    profile << "[page " << n + 1 << "]\nSide = " << side << "\nImage = " << pages << "/sheet" << (n / 2) % 3 + 1 << "-"
            << side << ".bmp\n";
  }
  unlink((pages + "/example.profile").c_str());
  setenv("TESSIVANE_WINDOWS_DIR", lib.c_str(), 1);
  setenv("TESSIVANE_TWAIN_SOURCES", sources.c_str(), 1);
  setenv("TESSIVANE_VSCAN_PROFILES", pages.c_str(), 1);
  unsetenv("TESSIVANE_VSCAN_TRACE");
  if (budgetMb > 0)
    setenv("TESSIVANE_MEMORY_BUDGET_MB", std::to_string(budgetMb).c_str(), 1);
  else
    unsetenv("TESSIVANE_MEMORY_BUDGET_MB");
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  Win32_SetGlobalMemoryBudget(0);  // read the setting again
  return root;
}

void BM_BatchA4Colour300Dpi(benchmark::State& state) {
  const int sides = (int)state.range(0);
  std::string root = MakeScanner(sides, (int)state.range(1));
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
    scan.SetProperty("Duplex", sides > 1 ? 1 : 0);
    scan.SetProperty("DPI", 300);
    scan.SetProperty("PixelType", 2);
    scan.SetProperty("ResultPixelType", 2);
    scan.SetProperty("Deskew", true);
    scan.SetProperty("AutoCrop", true);
    scan.SetProperty("DiscardBlankPages", true);
    scan.SetProperty("ApplyZMT", state.range(2) != 0);
    scan.set_Barcodes(FB::VariantMap{{"symbology", FB::VariantList{"Code 39", "Code 128"}}, {"count", 4}});
    int delivered = 0;
    double peak = 0, pdf = 0, fileBacked = 0, cpu = 0, faults = 0;
    std::vector<double> busiest(4, 0.0);
    for (auto _ : state) {
      double cpuStart = ProcessCpuMs(), faultsStart = ProcessFaults();
      std::map<int, double> threadsStart = ThreadCpuMs();
      page->pages = 0;
      page->pdfBytes = 0;
      page->ended = false;
      ResetPeakResident();
      scan.Start();
      while (!page->ended) {
        host->drain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      cpu += ProcessCpuMs() - cpuStart;
      faults += ProcessFaults() - faultsStart;
      std::vector<double> spent = BusiestThreads(threadsStart, ThreadCpuMs());
      for (size_t i = 0; i < busiest.size() && i < spent.size(); i++) busiest[i] += spent[i];
      delivered += page->pages;
      pdf += page->pdfBytes;
      peak = std::max(peak, PeakResidentMb());
      fileBacked = (double)Win32_GlobalFileBackedBlocks();
      if (page->pages > 0 && page->pdfBytes == 0) {
        // A page without its PDF measures no encoding: the PDF sibling is missing.
        state.SkipWithError("the page got no PDF (is the PDF sibling library built?)");
        break;
      }
    }
    state.counters["pages/s"] = benchmark::Counter((double)sides * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["delivered"] = benchmark::Counter(static_cast<double>(delivered) / state.iterations());
    state.counters["peak MB"] = peak;
    state.counters["pdf MB"] = pdf / state.iterations() / 1e6;
    state.counters["file-backed"] = fileBacked;
    state.counters["cpu ms/side"] = cpu / ((double)sides * state.iterations());
    state.counters["faults/side"] = faults / ((double)sides * state.iterations());
    // The road's stages run on threads of their own: the busiest one's time
    // a side bounds the sides a second an unloaded machine could reach.
    for (size_t i = 0; i < busiest.size(); i++)
      state.counters["thread" + std::to_string(i + 1) + " ms/side"] = busiest[i] / ((double)sides * state.iterations());
    scan.shutdown();
  }
  host->shutdown();
  NIMBREL_Detach();
  std::system(("rm -rf '" + root + "'").c_str());
}

BENCHMARK(BM_BatchA4Colour300Dpi)->Args({1, 256, 0})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchA4Colour300Dpi)->Args({10, 256, 0})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchA4Colour300Dpi)->Args({50, 256, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// 50 duplex sheets, with the default budget and beyond 256 MB, then the same
// through the image engine.
BENCHMARK(BM_BatchA4Colour300Dpi)->Args({100, 0, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchA4Colour300Dpi)->Args({100, 256, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchA4Colour300Dpi)->Args({100, 0, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
