// Pixel-format conversion (24-bit colour to 8-bit gray to 1-bit, and to an
// 8-bit octree palette), the gray histogram and the skew search on an A4 page
// scanned at 300 dpi (2480 x 3508 pixels). Every acquired page goes through
// the histogram and, with automatic deskew on, the skew search; conversions
// run whenever a page is reduced to the pixel type the page asked for.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_convert.h"
#include "support/page_render.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

// A text page in dark blue on cream paper, turned by 2 degrees.
HDIB MakePage(int channels) {
  testsupport::TextPageLayout layout;
  layout.width = kWidth, layout.height = kHeight, layout.channels = channels;
  layout.margin = 200, layout.lineHeight = 30, layout.linePitch = 70;
  layout.paper[0] = 250, layout.paper[1] = 245, layout.paper[2] = 225;
  layout.ink[0] = 20, layout.ink[1] = 30, layout.ink[2] = 90;
  testsupport::Page page = testsupport::RenderSkewedPage(layout, 2.0);
  HDIB h = DibCreate(channels == 3 ? 24 : 8, kWidth, kHeight, channels == 3 ? TWPT_RGB : TWPT_GRAY);
  if (!h) std::abort();
  BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  std::vector<uint8_t> row((size_t)kWidth * channels);
  for (int y = 0; y < kHeight; y++) {
    const uint8_t* p = page.Row(y);
    for (int x = 0; x < kWidth; x++) {
      if (channels == 3) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
      else row[x] = p[x];
    }
    DibPutRow(bmi, y, row.data());
  }
  GlobalUnlock(h);
  return h;
}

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
