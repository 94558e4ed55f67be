// Pixel-format conversion (24-bit colour to 8-bit gray to 1-bit, and to an
// 8-bit octree palette), the gray histogram, the blank check, the skew search
// and the crop-rectangle search on an A4 page scanned at 300 dpi (2480 x 3508
// pixels). Every acquired page goes through the blank check and, with
// automatic deskew and crop on, the two searches; conversions run whenever a
// page is reduced to the pixel type the page asked for. ImageMagick's
// "-deskew 40%" on the same page is timed beside the skew search as one whole
// process (reading and writing a PPM file included).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_crop.h"
#include "bench/support/dib_pages.h"
#include "bench/support/tool_pages.h"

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

// The page as the scanner delivers it: 24-bit colour.
void BM_FindSkewAngle24(benchmark::State& state) {
  SetDibLogCallback(nullptr);
  Locked page(MakePage(3));
  for (auto _ : state) benchmark::DoNotOptimize(FindSkewAngle(page.bmi));
}
BENCHMARK(BM_FindSkewAngle24)->Unit(benchmark::kMillisecond);

// The plain search the fast one is held against, on the same page.
void BM_FindSkewAnglePlain24(benchmark::State& state) {
  SetDibLogCallback(nullptr);
  Locked page(MakePage(3));
  for (auto _ : state) benchmark::DoNotOptimize(FindSkewAnglePlain(page.bmi));
}
BENCHMARK(BM_FindSkewAnglePlain24)->Unit(benchmark::kMillisecond);

void BM_ImageMagickDeskew24(benchmark::State& state) {
  const char* convert = "/usr/bin/convert";
  BenchScratch scratch;
  HDIB page = MakePage(3);
  bool ready = BenchHasTool(convert) && !scratch.path().empty() && BenchWriteNetpbm(page, scratch.File("page.ppm"));
  DibFree(page);
  if (!ready) {
    state.SkipWithError("ImageMagick or the page file is missing");
    return;
  }
  std::string command = std::string(convert) + " '" + scratch.File("page.ppm") + "' -deskew 40% '" +
                        scratch.File("out.ppm") + "'";
  for (auto _ : state)
    if (!BenchRun(command)) state.SkipWithError("convert failed");
}
BENCHMARK(BM_ImageMagickDeskew24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_IsBlank24(benchmark::State& state) {
  SetDibLogCallback(nullptr);
  HDIB page = MakePage(3);
  for (auto _ : state) benchmark::DoNotOptimize(DIB_IsBlank(page, 0.002));
  DibFree(page);
}
BENCHMARK(BM_IsBlank24)->Unit(benchmark::kMillisecond);

// The crop rectangle, as the scan road asks for it (dark background), of the
// colour page lying on a black scanner background 60 pixels wide.
void BM_GetCropRect24(benchmark::State& state) {
  constexpr int kBackground = 60;
  SetDibLogCallback(nullptr);
  HDIB page = MakePage(3);
  HDIB scan = DIB_RegionCopy(page, -kBackground, -kBackground, kWidth + 2 * kBackground, kHeight + 2 * kBackground, 0);
  DibFree(page);
  if (!scan) {
    state.SkipWithError("the scan could not be made");
    return;
  }
  int x, y, w, h;
  for (auto _ : state) benchmark::DoNotOptimize(GetCropRect(scan, kCropDark, &x, &y, &w, &h));
  DibFree(scan);
}
BENCHMARK(BM_GetCropRect24)->Unit(benchmark::kMillisecond);

}  // namespace
