// JPEG (24-bit colour and 8-bit gray, quality 75) and TIFF CCITT group 4
// (1-bit) encoding into memory and decoding from memory of an A4 page scanned
// at 300 dpi (2480 x 3508 pixels), through DIB_WriteToBuffer and
// DIB_LoadPageFromBuffer: the path every page takes when the page script asks
// for it as a file image. libtiff's tiffcp turning the same 1-bit page from an
// uncompressed TIFF file into a group 4 one is timed beside it as one whole
// process (reading and writing the files included), and the engine's own
// group 4 writer on the same page's bits.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/files/file_dispatch.h"
#include "bench/support/dib_pages.h"
#include "bench/support/tool_pages.h"
#include "engine/core/base/EngineImage.h"
#include "engine/files/codecs/ImageFiles.h"

namespace {

std::vector<uint8_t> Encode(HDIB page, int format) {
  int need = DIB_WriteToBuffer(page, format, nullptr, 0);
  if (need <= 0) std::abort();
  std::vector<uint8_t> bytes((size_t)need);
  if (DIB_WriteToBuffer(page, format, bytes.data(), bytes.size()) != need) std::abort();
  return bytes;
}

void Setup() {
  if (!LibraryEverAttached()) NIMBREL_Attach();
}

void BM_Encode(benchmark::State& state, int depth, int format) {
  Setup();
  HDIB page = BenchTextPageDib(depth);
  std::vector<uint8_t> out = Encode(page, format);
  for (auto _ : state) {
    int n = DIB_WriteToBuffer(page, format, out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  state.counters["bytes"] = (double)out.size();
  DibFree(page);
}

void BM_Decode(benchmark::State& state, int depth, int format) {
  Setup();
  HDIB page = BenchTextPageDib(depth);
  std::vector<uint8_t> bytes = Encode(page, format);
  DibFree(page);
  for (auto _ : state) {
    HDIB back = DIB_LoadPageFromBuffer(bytes.data(), bytes.size(), 0);
    if (!back) std::abort();
    DibFree(back);
  }
}

void BM_TiffcpG4(benchmark::State& state) {
  const char* tiffcp = "/usr/bin/tiffcp";
  const char* convert = "/usr/bin/convert";
  BenchScratch scratch;
  HDIB page = BenchTextPageDib(1);
  bool ready = BenchHasTool(tiffcp) && BenchHasTool(convert) && !scratch.path().empty() &&
               BenchWriteNetpbm(page, scratch.File("page.pbm")) &&
               BenchRun(std::string(convert) + " '" + scratch.File("page.pbm") + "' -compress none '" +
                        scratch.File("page.tif") + "'");
  DibFree(page);
  if (!ready) {
    state.SkipWithError("tiffcp, ImageMagick or the page file is missing");
    return;
  }
  std::string command =
      std::string(tiffcp) + " -c g4 '" + scratch.File("page.tif") + "' '" + scratch.File("g4.tif") + "'";
  for (auto _ : state)
    if (!BenchRun(command)) state.SkipWithError("tiffcp failed");
}

// The engine's TIFF group 4 writer (type 3) on the same 1-bit page: both
// keep a set bit for white.
void BM_EngineG4SamePage(benchmark::State& state) {
  HDIB page = BenchTextPageDib(1);
  const BITMAPINFOHEADER* bmi = (const BITMAPINFOHEADER*)GlobalLock(page);
  EngineImage im{};
  Image_Clear(&im);
  if (Image_Alloc(&im, 1, 1, -1, kBenchPageWidth, kBenchPageHeight, 300, 300, 0) != 0) std::abort();
  for (int y = 0; y < kBenchPageHeight; y++) memcpy(im.rows[y], DibRowPointer(bmi, y), DibUsedRowBytes(bmi));
  GlobalUnlock(page);
  DibFree(page);
  std::vector<uint8_t> out(8u << 20);
  char message[2000] = "";
  int32_t size = 0;
  for (auto _ : state) {
    size = int32_t(out.size());
    if (WriteImageToBufferByType(out.data(), &size, 3, 0, im, nullptr, message, sizeof message) != ENGINE_OK)
      state.SkipWithError("the engine's writer failed");
  }
  state.counters["bytes"] = (double)size;
  Image_Free(&im);
}

BENCHMARK_CAPTURE(BM_Encode, jpeg_colour, 24, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, jpeg_colour, 24, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, jpeg_gray, 8, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, jpeg_gray, 8, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, tiff_g4, 1, kFormatTiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, tiff_g4, 1, kFormatTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineG4SamePage)->Unit(benchmark::kMillisecond);

}  // namespace
