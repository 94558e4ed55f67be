// Straightening, thumbnail scaling and quarter turns of an A4 page scanned at
// 300 dpi (2480 x 3508 pixels), bitonal and in colour. Acquired pages go
// through the deskew when automatic deskew is on, every page the page asks
// for gets a thumbnail, and turned pages take a quarter turn.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_geometry.h"
#include "bench/support/dib_pages.h"

namespace {

constexpr int kWidth = kBenchPageWidth, kHeight = kBenchPageHeight;

void BM_Deskew(benchmark::State& state) {
  SetDibLogCallback(nullptr);
  HDIB page = BenchTextPageDib((int)state.range(0));
  for (auto _ : state) DibFree(DIB_DeskewedCopy(page, 0));
  DibFree(page);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Deskew)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state) {
  HDIB page = BenchTextPageDib((int)state.range(0));
  for (auto _ : state) DibFree(DIB_ScaledCopyToFit(page, 150, 150));
  DibFree(page);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Thumbnail)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_QuarterTurn(benchmark::State& state) {
  HDIB page = BenchTextPageDib((int)state.range(0));
  for (auto _ : state) DibFree(DIB_Rotate(page, 1));
  DibFree(page);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_QuarterTurn)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
