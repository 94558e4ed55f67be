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
#include "support/page_render.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kPages = 20;

HDIB MakePage(bool colour, uint32_t seed) {
  testsupport::TextPageLayout layout;
  layout.width = kWidth, layout.height = kHeight, layout.channels = 3;
  layout.margin = 200, layout.lineHeight = 30, layout.linePitch = 70, layout.seed = seed;
  layout.paper[0] = 250, layout.paper[1] = 245, layout.paper[2] = 225;
  layout.ink[0] = 20, layout.ink[1] = 30, layout.ink[2] = 90;
  testsupport::Page page = testsupport::RenderSkewedPage(layout, 1.5);
  HDIB h = DibCreate(24, kWidth, kHeight, TWPT_RGB);
  if (!h) std::abort();
  BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  std::vector<uint8_t> row((size_t)kWidth * 3);
  for (int y = 0; y < kHeight; y++) {
    const uint8_t* p = page.Row(y);
    for (int x = 0; x < kWidth; x++) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
    DibPutRow(bmi, y, row.data());
  }
  bmi->biXPelsPerMeter = bmi->biYPelsPerMeter = DibDpiToPpm(300);
  HDIB out = colour ? h : DibConvertToNew(bmi, TWPT_BW, 1, nullptr);
  GlobalUnlock(h);
  if (out != h) DibFree(h);
  return out;
}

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
