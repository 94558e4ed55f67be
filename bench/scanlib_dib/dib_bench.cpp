// Pixel-format conversion (24-bit colour to 8-bit gray to 1-bit, and to an
// 8-bit octree palette), the gray histogram and the skew search on an A4 page
// scanned at 300 dpi (2480 x 3508 pixels). Every acquired page goes through
// the histogram and, with automatic deskew on, the skew search; conversions
// run whenever a page is reduced to the pixel type the page asked for.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_convert.h"
#include "bench/support/dib_pages.h"

namespace {

constexpr int kWidth = kBenchPageWidth, kHeight = kBenchPageHeight;

// The text page, 24-bit colour (3 channels) or 8-bit gray.
HDIB MakePage(int channels) { return BenchTextPageDib(channels == 3 ? 24 : 8); }

struct Locked {
  explicit Locked(HDIB h) : h(h), bmi((BITMAPINFOHEADER*)GlobalLock(h)) {}
  ~Locked() {
    GlobalUnlock(h);
    DibFree(h);
  }
  HDIB h;
  BITMAPINFOHEADER* bmi;
};

void BM_Convert24To8Gray(benchmark::State& state) {
  Locked page(MakePage(3));
  for (auto _ : state) DibFree(DibConvertToNew(page.bmi, TWPT_GRAY, 8, nullptr));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Convert24To8Gray)->Unit(benchmark::kMillisecond);

void BM_Convert8To1(benchmark::State& state) {
  Locked page(MakePage(1));
  for (auto _ : state) DibFree(DibConvertToNew(page.bmi, TWPT_BW, 1, nullptr));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Convert8To1)->Unit(benchmark::kMillisecond);

void BM_Convert24To8Palette(benchmark::State& state) {
  Locked page(MakePage(3));
  DibConvertOptions diffuse;
  diffuse.flags = kDibConvertDiffuse;
  for (auto _ : state) DibFree(DibConvertToNew(page.bmi, TWPT_PALETTE, 8, &diffuse));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Convert24To8Palette)->Unit(benchmark::kMillisecond);

void BM_GrayHistogram24(benchmark::State& state) {
  Locked page(MakePage(3));
  LONG counts[256];
  for (auto _ : state) {
    DibHistogram(page.bmi, 0, counts);
    benchmark::DoNotOptimize(counts);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GrayHistogram24)->Unit(benchmark::kMillisecond);

void BM_FindSkewAngle8(benchmark::State& state) {
  SetDibLogCallback(nullptr);
  Locked page(MakePage(1));
  for (auto _ : state) benchmark::DoNotOptimize(FindSkewAngle(page.bmi));
}
BENCHMARK(BM_FindSkewAngle8)->Unit(benchmark::kMillisecond);

}  // namespace
