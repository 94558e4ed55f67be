// Helpers of the file-dispatch tests: bitmaps made from rendered pages, file
// bytes, and a fixture that attaches the library and checks that every
// bitmap made during a test was freed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/sibling_bindings.h"
#include "support/locked_dib.h"
#include "support/page_render.h"

namespace dispatchtest {

typedef std::vector<uint8_t> Bytes;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LibraryEverAttached()) NIMBREL_Attach();
    start_ = DibsInUse();
    ClearThreadError();
  }
  void TearDown() override { EXPECT_EQ(DibsInUse(), start_) << "bitmaps left in use"; }
  LONG start_ = 0;
};

// An owned, locked bitmap.
using Dib = testsupport::LockedDib;

inline testsupport::Page TestPage(int width, int height, int channels, uint32_t seed = 3) {
  testsupport::TextPageLayout layout;
  layout.width = width;
  layout.height = height;
  layout.channels = channels;
  layout.margin = 10;
  layout.lineHeight = 8;
  layout.linePitch = 16;
  layout.seed = seed;
  if (channels == 3) {
    layout.paper[0] = 250, layout.paper[1] = 240, layout.paper[2] = 200;
    layout.ink[0] = 20, layout.ink[1] = 40, layout.ink[2] = 160;
  }
  return testsupport::RenderTextPage(layout);
}

// A bitmap of the page: 8-bit gray or 24-bit colour at `dpi`.
inline HDIB DibOfPage(const testsupport::Page& page, double dpi = 300) {
  HDIB h = DibCreate(page.channels == 3 ? 24 : 8, page.width, page.height, page.channels == 3 ? TWPT_RGB : TWPT_GRAY);
  DibView bmi(h);
  std::vector<uint8_t> row((size_t)page.width * page.channels);
  for (int y = 0; y < page.height; y++) {
    const uint8_t* src = page.Row(y);
    for (int x = 0; x < page.width; x++) {
      if (page.channels == 3) {
        row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
      } else {
        row[x] = src[x];
      }
    }
    DibPutRow(bmi.get(), y, row.data());
  }
  bmi->biXPelsPerMeter = bmi->biYPelsPerMeter = DibDpiToPpm(dpi);
  return h;
}

// A bitmap of the given pixel type (0 BW, 1 gray, 2 RGB, 3 palette) made
// from a rendered page.
inline HDIB DibOfType(int pixelType, int width = 160, int height = 120, uint32_t seed = 3) {
  HDIB base = DibOfPage(TestPage(width, height, pixelType >= 2 ? 3 : 1, seed));
  if (pixelType == TWPT_GRAY || pixelType == TWPT_RGB) return base;
  Dib page(base);
  return pixelType == TWPT_BW ? DibConvertToNew(page.bmi, TWPT_BW, 1, nullptr)
                              : DibConvertToNew(page.bmi, TWPT_PALETTE, 8, nullptr);
}

inline Bytes FileBytes(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
  fclose(f);
  return b;
}

inline bool WriteBytes(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// Pixels that differ between two image files, by ImageMagick ("-1" when the
// comparison could not run).
inline long DifferingPixels(const std::string& a, const std::string& b) {
  std::string out = testsupport::ToolOutput("/usr/bin/compare -metric AE '" + a + "' '" + b + "' null: 2>&1");
  char* end = nullptr;
  double v = strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : (long)v;
}

// Encodes a bitmap into memory with the buffer protocol (asks the size, then
// encodes into a buffer of that size).
inline Bytes Encode(HDIB h, int format) {
  int need = DIB_WriteToBuffer(h, format, nullptr, 0);
  if (need <= 0) return {};
  Bytes b((size_t)need);
  int got = DIB_WriteToBuffer(h, format, b.data(), b.size());
  if (got != need) return {};
  return b;
}

}  // namespace dispatchtest
