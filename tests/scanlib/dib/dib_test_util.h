// Helpers of the bitmap tests: locked views of HDIBs, bitmaps made from raw
// rows, and a capture of the bitmap layer's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "scanlib/dib/dib.h"
#include "scanlib/dib/dib_owner.h"

namespace dibtest {

// An HDIB locked for the life of the view; frees it on destruction when owned.
class Dib {
 public:
  explicit Dib(HDIB h, bool own = true) : owner_(own ? h : nullptr), view_(h), h_(h) {}
  Dib(int depth, int width, int height, int type) : Dib(DibCreate(depth, width, height, type)) {}

  BITMAPINFOHEADER* operator->() const { return view_.get(); }
  BITMAPINFOHEADER* get() const { return view_.get(); }
  HDIB handle() const { return h_; }
  explicit operator bool() const { return static_cast<bool>(view_); }

  std::vector<uint8_t> Row(int y) const {
    std::vector<uint8_t> r(DibUsedRowBytes(get()));
    DibGetRow(get(), y, r.data());
    return r;
  }
  void SetRow(int y, const std::vector<uint8_t>& bytes) { DibPutRow(get(), y, bytes.data()); }
  void SetEntry(int i, int r, int g, int b) { DibColorTable(get())[i] = RGBQUAD{(BYTE)b, (BYTE)g, (BYTE)r, 0}; }

 private:
  DibOwner owner_;  // declared first: the view unlocks before the owner frees
  DibView view_;
  HDIB h_;
};

// Collects what the bitmap layer logs while alive.
class LogCapture {
 public:
  LogCapture() {
    text().clear();
    SetDibLogCallback(&LogCapture::Sink);
  }
  ~LogCapture() { SetDibLogCallback(nullptr); }
  static std::string& text() {
    static std::string t;
    return t;
  }

 private:
  static int Sink(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    text() += buf;
    return 1;
  }
};

// Little-endian 16-bit samples as bytes.
inline std::vector<uint8_t> Samples16(const std::vector<unsigned>& v) {
  std::vector<uint8_t> out;
  for (unsigned s : v) out.push_back((uint8_t)s), out.push_back((uint8_t)(s >> 8));
  return out;
}

// Every test of the bitmap suites ends with no bitmap in use.
class DibsBalanced : public ::testing::Test {
 protected:
  void SetUp() override { start_ = DibsInUse(); }
  void TearDown() override { EXPECT_EQ(DibsInUse(), start_) << "bitmaps left in use"; }

 private:
  LONG start_ = 0;
};

}  // namespace dibtest

#include "support/page_render.h"

namespace dibtest {

// An 8-bit gray or 24-bit RGB bitmap holding a rendered or read page.
inline HDIB DibFromPage(const testsupport::Page& page) {
  HDIB h = DibCreate(page.channels == 3 ? 24 : 8, page.width, page.height, page.channels == 3 ? TWPT_RGB : TWPT_GRAY);
  if (!h) return nullptr;
  DibView bmi(h);
  std::vector<uint8_t> row((size_t)page.width * page.channels);
  for (int y = 0; y < page.height; y++) {
    const uint8_t* p = page.Row(y);
    for (int x = 0; x < page.width; x++) {
      if (page.channels == 3) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
      else row[x] = p[x];
    }
    DibPutRow(bmi.get(), y, row.data());
  }
  return h;
}

}  // namespace dibtest
