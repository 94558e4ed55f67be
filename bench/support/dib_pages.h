// The page the scanning-library benchmarks run on: an A4 sheet scanned at
// 300 dpi (2480 x 3508 pixels) holding lines of text, as a bitmap.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

constexpr int kBenchPageWidth = 2480, kBenchPageHeight = 3508;

#include "scanlib/dib/dib.h"
#include "scanlib/dib/dib_convert.h"
#include "support/page_render.h"

// A text page in dark blue on cream paper, turned by the given angle, at
// 300 dpi: 24-bit colour, 8-bit gray or 1-bit. Aborts when it cannot be made.
inline HDIB BenchTextPageDib(int depth, double skewDegrees = 2.0, uint32_t seed = 1) {
  const int channels = depth == 24 ? 3 : 1;
  testsupport::TextPageLayout layout;
  layout.width = kBenchPageWidth, layout.height = kBenchPageHeight, layout.channels = channels;
  layout.margin = 200, layout.lineHeight = 30, layout.linePitch = 70, layout.seed = seed;
  layout.paper[0] = 250, layout.paper[1] = 245, layout.paper[2] = 225;
  layout.ink[0] = 20, layout.ink[1] = 30, layout.ink[2] = 90;
  testsupport::Page page = testsupport::RenderSkewedPage(layout, skewDegrees);
  HDIB h = DibCreate(channels == 3 ? 24 : 8, kBenchPageWidth, kBenchPageHeight, channels == 3 ? TWPT_RGB : TWPT_GRAY);
  if (!h) std::abort();
  BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  std::vector<uint8_t> row((size_t)kBenchPageWidth * channels);
  for (int y = 0; y < kBenchPageHeight; y++) {
    const uint8_t* p = page.Row(y);
    for (int x = 0; x < kBenchPageWidth; x++) {
      if (channels == 3) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
      else row[x] = p[x];
    }
    DibPutRow(bmi, y, row.data());
  }
  bmi->biXPelsPerMeter = bmi->biYPelsPerMeter = DibDpiToPpm(300);
  HDIB out = h;
  if (depth == 1) out = DibConvertToNew(bmi, TWPT_BW, 1, nullptr);
  GlobalUnlock(h);
  if (out != h) DibFree(h);
  if (!out) std::abort();
  return out;
}
