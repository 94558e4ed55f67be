// Straightening, thumbnail scaling and quarter turns of an A4 page scanned at
// 300 dpi (2480 x 3508 pixels), bitonal and in colour. Acquired pages go
// through the deskew when automatic deskew is on, every page the page asks
// for gets a thumbnail, and turned pages take a quarter turn.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_geometry.h"
#include "support/page_render.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

// A text page turned by 2 degrees: 24-bit dark blue on cream, or 1-bit.
HDIB MakePage(int depth) {
  testsupport::TextPageLayout layout;
  layout.width = kWidth, layout.height = kHeight, layout.channels = 3;
  layout.margin = 200, layout.lineHeight = 30, layout.linePitch = 70;
  layout.paper[0] = 250, layout.paper[1] = 245, layout.paper[2] = 225;
  layout.ink[0] = 20, layout.ink[1] = 30, layout.ink[2] = 90;
  testsupport::Page page = testsupport::RenderSkewedPage(layout, 2.0);
  HDIB h = DibCreate(24, kWidth, kHeight, TWPT_RGB);
  if (!h) std::abort();
  BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  std::vector<uint8_t> row((size_t)kWidth * 3);
  for (int y = 0; y < kHeight; y++) {
    const uint8_t* p = page.Row(y);
    for (int x = 0; x < kWidth; x++) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
    DibPutRow(bmi, y, row.data());
  }
  bmi->biXPelsPerMeter = bmi->biYPelsPerMeter = 11811;
  HDIB out = h;
  if (depth == 1) {
    out = DibConvertToNew(bmi, TWPT_BW, 1, nullptr);
    GlobalUnlock(h);
    DibFree(h);
    if (!out) std::abort();
  } else {
    GlobalUnlock(h);
  }
  return out;
}

void BM_Deskew(benchmark::State& state) {
  SetDibLogCallback(nullptr);
  HDIB page = MakePage((int)state.range(0));
  for (auto _ : state) DibFree(DIB_DeskewedCopy(page, 0));
  DibFree(page);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Deskew)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state) {
  HDIB page = MakePage((int)state.range(0));
  for (auto _ : state) DibFree(DIB_ScaledCopyToFit(page, 150, 150));
  DibFree(page);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Thumbnail)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_QuarterTurn(benchmark::State& state) {
  HDIB page = MakePage((int)state.range(0));
  for (auto _ : state) DibFree(DIB_Rotate(page, 1));
  DibFree(page);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_QuarterTurn)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
