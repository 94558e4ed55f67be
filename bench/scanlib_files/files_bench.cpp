// JPEG (24-bit colour and 8-bit gray, quality 75) and TIFF CCITT group 4
// (1-bit) encoding into memory and decoding from memory of an A4 page scanned
// at 300 dpi (2480 x 3508 pixels), through DIB_WriteToBuffer and
// DIB_LoadPageFromBuffer: the path every page takes when the page script asks
// for it as a file image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/files/file_dispatch.h"
#include "support/page_render.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

// A text page in dark blue on cream paper, turned by 2 degrees; 1, 8 or 24 bits.
HDIB MakePage(int depth) {
  int channels = depth == 24 ? 3 : 1;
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
  bmi->biXPelsPerMeter = bmi->biYPelsPerMeter = DibDpiToPpm(300);
  if (depth == 1) {
    HDIB bw = DibConvertToNew(bmi, TWPT_BW, 1, nullptr);
    GlobalUnlock(h);
    DibFree(h);
    return bw;
  }
  GlobalUnlock(h);
  return h;
}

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
  HDIB page = MakePage(depth);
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
  HDIB page = MakePage(depth);
  std::vector<uint8_t> bytes = Encode(page, format);
  DibFree(page);
  for (auto _ : state) {
    HDIB back = DIB_LoadPageFromBuffer(bytes.data(), bytes.size(), 0);
    if (!back) std::abort();
    DibFree(back);
  }
}

BENCHMARK_CAPTURE(BM_Encode, jpeg_colour, 24, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, jpeg_colour, 24, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, jpeg_gray, 8, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, jpeg_gray, 8, kFormatJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, tiff_g4, 1, kFormatTiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, tiff_g4, 1, kFormatTiff)->Unit(benchmark::kMillisecond);

}  // namespace
