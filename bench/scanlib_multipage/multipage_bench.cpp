// A 20-page PDF of A4 pages scanned at 300 dpi (2480 x 3508 pixels), written
// to a file through BeginMultipageFile, DibWritePage and EndMultipageFile:
// ten black-and-white pages (CCITT group 4) and ten colour pages (JPEG,
// quality 75), alternating, each handed over as a copy. "Lazy" queues the
// pages to the background writer, "Direct" writes them on the caller's
// thread. Reported: the whole document's time and the caller's time until the
// last page is queued (for Lazy, what a scan loop waits).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/files/multipage.h"
#include "bench/support/dib_pages.h"

namespace {

constexpr int kPages = 20;

HDIB MakePage(bool colour, uint32_t seed) { return BenchTextPageDib(colour ? 24 : 1, 1.5, seed); }

const std::vector<HDIB>& Pages() {
  static std::vector<HDIB> pages = [] {
    NIMBREL_Attach();
    std::vector<HDIB> p;
    for (int i = 0; i < kPages; i++) p.push_back(MakePage(i % 2 == 1, 7 + i));
    return p;
  }();
  return pages;
}

void WriteDocument(benchmark::State& state, bool lazy) {
  const std::vector<HDIB>& pages = Pages();
  std::string path = "/tmp/bench_multipage_" + std::to_string(getpid()) + ".pdf";
  TWAIN_SetLazyWriting(lazy ? 1 : 0);
  double queued = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (BeginMultipageFile(path.c_str()) != 0) state.SkipWithError("BeginMultipageFile failed");
    for (HDIB page : pages)
      if (DibWritePage(page, kPageCopy) != 0) state.SkipWithError("DibWritePage failed");
    queued += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (EndMultipageFile() != 0) state.SkipWithError("EndMultipageFile failed");
  }
  state.counters["caller_s"] = benchmark::Counter(queued, benchmark::Counter::kAvgIterations);
  state.counters["pages"] = kPages;
  unlink(path.c_str());
  TWAIN_SetLazyWriting(1);
}

void BM_Pdf20PagesLazy(benchmark::State& state) { WriteDocument(state, true); }
void BM_Pdf20PagesDirect(benchmark::State& state) { WriteDocument(state, false); }
BENCHMARK(BM_Pdf20PagesLazy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pdf20PagesDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
