// The native engine on symbols made by zint and rendered at 200, 300 and 600
// dpi (cross-checked with zbarimg), on drawn patch codes, and on the lines
// and pages it must refuse.
#include "scanlib/barcode/native_barcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/dib/dib_read.h"
#include "scanlib/files/file_dispatch.h"
#include "support/page_render.h"
#include "support/render_cache.h"

namespace {

using testsupport::RunTool;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// The box of the dark pixels of a gray bitmap (rows from the top).
Box DarkBox(HDIB h) {
  Box b;
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  std::vector<BYTE> row((size_t)DibWidth(bmi));
  for (int y = 0; y < DibHeight(bmi); ++y) {
    DibReadRowGray(bmi, y, row.data());
    for (int x = 0; x < DibWidth(bmi); ++x)
      if (row[x] < 128) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  }
  GlobalUnlock(h);
  return b;
}

// How a zint symbol is put on its page.
struct SymbolPage {
  int top = 150;         // the row of the symbol's top left corner (x is 100)
  bool bitonal = false;  // a 1-bit page instead of 8-bit gray
  bool softEdges = false;  // the bars' top and bottom ramp over 9 rows, as on a blurred scan
  bool png = true;       // also written as PNG, for zbarimg
};

// zint's symbol with `module` pixels per module and no text, as 8-bit gray
// rows; drawn once per program for each symbol asked.
const testsupport::Page* ZintSymbol(int type, const std::string& data, int module, int heightModules) {
  char scale[16];
  snprintf(scale, sizeof scale, "%g", module / 2.0);
  return testsupport::RenderedPnm("zint -b " + std::to_string(type) + " --notext --scale=" + scale + " --height=" +
                                  std::to_string(heightModules) + " -d '" + data +
                                  "' --direct --filetype=png | /usr/bin/convert png:- -colorspace gray -depth 8 "
                                  "pgm:{out}");
}

// A zint symbol with `module` pixels per module on a white page of the given
// resolution, with an inch of paper below it. The symbol is placed in
// memory, as ImageMagick composes it on white (its pixels are black and
// white, so the gray page and its 50% threshold are the same pixels); the
// soft edges are ImageMagick's vertical mean over the composed page.
HDIB ZintPage(int type, const std::string& data, int module, int dpi, const std::string& name,
              const SymbolPage& how = {}) {
  constexpr int kHeightModules = 60;
  const testsupport::Page* symbol = ZintSymbol(type, data, module, kHeightModules);
  if (symbol == nullptr || symbol->channels != 1) return nullptr;
  testsupport::Page page;
  page.width = dpi * 5;
  page.height = std::max(dpi * 2, how.top + kHeightModules * module + dpi);
  page.pixels.assign(size_t(page.width) * page.height, 255);
  for (int y = 0; y < symbol->height && how.top + y < page.height; ++y)
    for (int x = 0; x < symbol->width && 100 + x < page.width; ++x) page.Row(how.top + y)[100 + x] = symbol->Row(y)[x];
  if (how.softEdges) {
    const std::string flat = ScratchPath(name + "_flat.pgm"), soft = ScratchPath(name + "_soft.pgm");
    const std::string kSoftEdge = "0.111,0.111,0.111,0.111,0.111,0.111,0.111,0.111,0.111";  // a vertical 9-row mean
    if (!testsupport::WritePnm(flat, page) ||
        RunTool("/usr/bin/convert '" + flat + "' -morphology Convolve '1x9:" + kSoftEdge +
                "' -colorspace gray -depth 8 'pgm:" + soft + "'") != 0 ||
        !testsupport::ReadPnm(soft, &page) || page.channels != 1)
      return nullptr;
  }
  if (how.png && !testsupport::WritePng(ScratchPath(name + ".png"), page)) return nullptr;
  // The bitmap as ImageMagick's BMP3 writer gave it: a gray page in 24 bits
  // (each pixel's three bytes its gray level), a 1-bit page with a table of
  // two colours, black first.
  HDIB dib = DIB_Create(how.bitonal ? TWPT_BW : TWPT_RGB, page.width, page.height, how.bitonal ? 1 : 24);
  if (dib == nullptr) return nullptr;
  DIB_SetResolution(dib, dpi, dpi);
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(dib);
  if (how.bitonal) bmi->biClrUsed = bmi->biClrImportant = 2;
  for (int y = 0; y < page.height; ++y) {
    BYTE* row = DibRowPointer(bmi, y);
    const uint8_t* gray = page.Row(y);
    if (!how.bitonal) {
      for (int x = 0; x < page.width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = gray[x];
      continue;
    }
    // The threshold at 50%.
    std::memset(row, 0, size_t(page.width + 7) / 8);
    for (int x = 0; x < page.width; ++x)
      if (gray[x] >= 128) row[x >> 3] |= BYTE(0x80 >> (x & 7));
  }
  GlobalUnlock(dib);
  return dib;
}

class NativeBarcode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LibraryEverAttached()) NIMBREL_Attach();
  }
  CQuorinBarcode engine;
};

TEST_F(NativeBarcode, ZintSymbolsAtThreeResolutions) {
  struct Case {
    int zintType, symbology;
    const char* data;
    int module, dpi;
  } cases[] = {
      {8, kSymCode39, "ABC-123", 2, 200},   {8, kSymCode39, "TESSIVANE 42", 3, 300},
      {8, kSymCode39, "$/+%.", 6, 600},     {3, kSymI2of5, "12345678", 2, 200},
      {3, kSymI2of5, "0098765432", 3, 300}, {3, kSymI2of5, "12345678", 6, 600},
  };
  for (const Case& c : cases) {
    std::string name = "sym" + std::to_string(c.zintType) + "_" + std::to_string(c.dpi);
    HDIB page = ZintPage(c.zintType, c.data, c.module, c.dpi, name);
    ASSERT_NE(page, nullptr) << name;
    // The fixture is a real symbol of that text.
    std::string zbar = ToolOutput("zbarimg -q --raw " + ScratchPath(name + ".png"));
    EXPECT_EQ(zbar, std::string(c.data) + "\n") << name;

    ASSERT_EQ(engine.DibAnalyze(page, 10, kSymCode39 | kSymI2of5 | kSymPatchCode, 1), 1) << name;
    EXPECT_STREQ(engine.Text(0), c.data) << name;
    EXPECT_EQ(engine.Type(0), c.symbology) << name;
    EXPECT_EQ(engine.Orientation(0), 0);
    Box want = DarkBox(page);
    int l, t, r, b;
    ASSERT_TRUE(engine.GetRect(0, &l, &t, &r, &b));
    int f = c.dpi >= 400 ? c.dpi / 200 : 1;
    int tol = 2 * f + 1, vtol = 8 * f;
    EXPECT_NEAR(l, want.left, tol) << name;
    EXPECT_NEAR(r, want.right, tol + f) << name;
    EXPECT_NEAR(t, want.top, vtol) << name;
    EXPECT_NEAR(b, want.bottom, vtol) << name;
    DibFree(page);
  }
}

// Wherever the bars begin against the search's four-row lines, a symbol is
// one result spanning its bars: a line that catches only the top row of the
// bars reads it before the rows below read it again.
TEST_F(NativeBarcode, ASymbolIsOneResultWhateverRowItStartsOn) {
  for (int top = 148; top < 152; ++top) {
    std::string name = "top" + std::to_string(top);
    HDIB page = ZintPage(8, "TESSIVANE 42", 3, 300, name, {.top = top, .png = false});
    ASSERT_NE(page, nullptr) << name;
    ASSERT_EQ(engine.DibAnalyze(page, 10, kSymCode39, 1), 1) << name;
    Box want = DarkBox(page);
    int l, t, r, b;
    ASSERT_TRUE(engine.GetRect(0, &l, &t, &r, &b));
    EXPECT_NEAR(t, want.top, 8) << name;
    EXPECT_NEAR(b, want.bottom, 8) << name;
    DibFree(page);
  }
}

// Code 39 whatever the width of its bars, on gray and 1-bit pages, with its
// bars beginning an inch down the page (the line that first meets them may
// catch only their top rows, which are soft on a blurred scan): read as
// zbarimg reads it and bounded by its bars to 2 pixels of the searched image.
TEST_F(NativeBarcode, Code39OfEveryBarWidthOnGrayAndBitonalPages) {
  struct Case {
    int module, dpi;
    bool softEdges;
  } cases[] = {{2, 200, false}, {3, 200, false}, {4, 200, false}, {2, 300, false}, {3, 300, false},
               {4, 300, false}, {5, 300, false}, {6, 300, false}, {6, 600, false}, {9, 600, false},
               {12, 600, false}, {6, 600, true}};
  const char* data = "TSV-1001";
  for (const Case& c : cases) {
    for (bool bitonal : {false, true}) {
      if (c.softEdges && bitonal) continue;
      for (int top : {c.dpi, c.dpi + 3}) {
        std::string name = "c39_" + std::to_string(c.module) + "px_" + std::to_string(c.dpi) + "dpi_" +
                           (bitonal ? "bw_" : "gray_") + (c.softEdges ? "soft_" : "") + std::to_string(top);
        bool zbar = top == c.dpi;  // the fixture is a real symbol of that text
        HDIB page = ZintPage(8, data, c.module, c.dpi, name,
                             {.top = top, .bitonal = bitonal, .softEdges = c.softEdges, .png = zbar});
        ASSERT_NE(page, nullptr) << name;
        if (zbar) {
          EXPECT_EQ(ToolOutput("zbarimg -q --raw " + ScratchPath(name + ".png")), std::string(data) + "\n") << name;
        }
        int found = engine.DibAnalyze(page, 10, kSymCode39, 1);
        if (found != 1) {
          ADD_FAILURE() << name << ": " << found << " symbols";
          DibFree(page);
          continue;
        }
        EXPECT_STREQ(engine.Text(0), data) << name;
        Box want = DarkBox(page);
        int l, t, r, b;
        ASSERT_TRUE(engine.GetRect(0, &l, &t, &r, &b));
        int f = c.dpi >= 400 ? c.dpi / 200 : 1;
        int tol = 2 * f;
        EXPECT_NEAR(l, want.left, tol) << name;
        EXPECT_NEAR(r, want.right, tol) << name;
        EXPECT_NEAR(t, want.top, tol) << name;
        EXPECT_NEAR(b, want.bottom, tol) << name;
        DibFree(page);
      }
    }
  }
}

// A colour page reads the same symbols from its shared gray copy as from its
// own rows, and a gray copy set for another page is not used.
TEST_F(NativeBarcode, AColourPageReadsTheSameFromItsGrayCopy) {
  HDIB gray = ZintPage(8, "TESSIVANE 42", 3, 300, "colour");
  ASSERT_NE(gray, nullptr);
  HDIB page = DIB_ConvertToFormat(gray, TWPT_RGB, 24);
  DibFree(gray);
  ASSERT_NE(page, nullptr);
  {
    // Tinted: paper cream, bars dark blue.
    auto* bmi = (BITMAPINFOHEADER*)GlobalLock(page);
    for (int y = 0; y < DibHeight(bmi); ++y) {
      BYTE* p = DibRowPointer(bmi, y);
      for (int x = 0; x < DibWidth(bmi); ++x, p += 3) p[0] = (BYTE)(p[0] * 3 / 4 + 40), p[2] = (BYTE)(p[2] * 9 / 10);
    }
    GlobalUnlock(page);
  }
  struct Result {
    int count = 0, l = 0, t = 0, r = 0, b = 0;
    std::string text;
  };
  auto read = [&] {
    Result out;
    out.count = engine.DibAnalyze(page, 10, kSymCode39, 1);
    if (out.count > 0) {
      engine.GetRect(0, &out.l, &out.t, &out.r, &out.b);
      out.text = engine.Text(0);
    }
    return out;
  };
  Result own = read();
  ASSERT_EQ(own.count, 1);
  EXPECT_EQ(own.text, "TESSIVANE 42");
  DibSetPageGray(page, DibGrayCopy(page));
  ASSERT_NE(DibPageGrayFor(page), nullptr);
  Result shared = read();
  EXPECT_EQ(shared.count, own.count);
  EXPECT_EQ(shared.text, own.text);
  EXPECT_EQ(std::vector<int>({shared.l, shared.t, shared.r, shared.b}), std::vector<int>({own.l, own.t, own.r, own.b}));
  // A blank gray set for another page leaves this page to its own rows.
  HDIB other = DibCreate(8, DibWidth((BITMAPINFOHEADER*)GlobalLock(page)), 600, TWPT_GRAY);
  GlobalUnlock(page);
  DibSetPageGray(other, DibGrayCopy(other));
  EXPECT_EQ(read().count, 1);
  DibClearPageGray();
  DibFree(other);
  DibFree(page);
}

// A white 8-bit page at the resolution with bars drawn column-wise.
HDIB BlankPage(int width, int height, int dpi) {
  HDIB h = DibCreate(8, width, height, 1);
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  bmi->biXPelsPerMeter = bmi->biYPelsPerMeter = DibDpiToPpm(dpi);
  for (int y = 0; y < height; ++y) memset(DibRowPointer(bmi, y), 255, width);
  GlobalUnlock(h);
  return h;
}

void FillRect(HDIB h, int x0, int y0, int x1, int y1, BYTE v) {
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  for (int y = std::max(y0, 0); y < std::min(y1, DibHeight(bmi)); ++y)
    memset(DibRowPointer(bmi, y) + x0, v, (size_t)(std::min(x1, DibWidth(bmi)) - x0));
  GlobalUnlock(h);
}

// Seven patch-code elements (bar first, "1" wide) from x; returns the end.
int DrawPatch(HDIB h, const char* pattern, int x, int y0, int y1, int dpi) {
  for (int k = 0; k < 7; ++k) {
    int w = (int)((pattern[k] == '1' ? 0.18 : 0.08) * dpi + 0.5);
    if (k % 2 == 0) FillRect(h, x, y0, x + w, y1, 0);
    x += w;
  }
  return x;
}

TEST_F(NativeBarcode, PatchCodes) {
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {{"1010000", "1"}, {"1000001", "2"}, {"1000100", "3"},
               {"0010100", "4"}, {"0010001", "T"}, {"0000101", "6"}};
  for (int dpi : {200, 300}) {
    for (const Case& c : cases) {
      HDIB page = BlankPage(dpi * 8, dpi * 3, dpi);
      int end = DrawPatch(page, c.pattern, dpi / 2, dpi / 2, dpi * 5 / 2, dpi);
      ASSERT_EQ(engine.DibAnalyze(page, 10, kSymPatchCode, 1), 1) << c.text << " " << dpi;
      EXPECT_STREQ(engine.Text(0), c.text);
      EXPECT_EQ(engine.Type(0), kSymPatchCode);
      int l, t, r, b;
      ASSERT_TRUE(engine.GetRect(0, &l, &t, &r, &b));
      EXPECT_NEAR(l, dpi / 2, 2);
      EXPECT_NEAR(r, end, 2);
      EXPECT_NEAR(t, dpi / 2, 8);
      EXPECT_NEAR(b, dpi * 5 / 2, 8);
      DibFree(page);
    }
  }
  const int dpi = 200;
  // Two patch codes on one page give one result.
  HDIB two = BlankPage(1600, 1200, dpi);
  DrawPatch(two, "1010000", 100, 100, 400, dpi);
  DrawPatch(two, "0010001", 100, 700, 1000, dpi);
  EXPECT_EQ(engine.DibAnalyze(two, 10, kSymPatchCode, 1), 1);
  DibFree(two);
  // Bars shorter than an inch, or a sheet in the right half: none.
  HDIB shortBars = BlankPage(1600, 600, dpi);
  DrawPatch(shortBars, "1010000", 100, 100, 100 + dpi * 3 / 4, dpi);
  EXPECT_EQ(engine.DibAnalyze(shortBars, 10, kSymPatchCode, 1), 0);
  DibFree(shortBars);
  HDIB right = BlankPage(1600, 600, dpi);
  DrawPatch(right, "1010000", 900, 50, 550, dpi);
  EXPECT_EQ(engine.DibAnalyze(right, 10, kSymPatchCode, 1), 0);
  DibFree(right);
}

// A line of Code 39 characters drawn from their published patterns, with a
// narrow element of n pixels, a wide one of 3n and the given quiet zones.
std::vector<unsigned char> Code39Line(const std::vector<const char*>& chars, int n, int quietBefore, int quietAfter) {
  std::vector<unsigned char> line((size_t)quietBefore, 255);
  for (size_t c = 0; c < chars.size(); ++c) {
    for (int k = 0; k < 9; ++k) line.insert(line.end(), (size_t)(chars[c][k] == '1' ? 3 * n : n), k % 2 ? 255 : 0);
    if (c + 1 < chars.size()) line.insert(line.end(), (size_t)n, 255);
  }
  line.insert(line.end(), (size_t)quietAfter, 255);
  return line;
}

TEST_F(NativeBarcode, Code39LineRules) {
  const char* star = "010010100";
  const char* a = "100001001";
  BarcodeRuns runs;
  LineSymbol s;
  struct Case {
    const char* what;
    std::vector<const char*> chars;
    int narrow, before, after;
    bool found;
    const char* text;
  } cases[] = {
      {"plain", {star, a, star}, 2, 40, 40, true, "A"},
      {"stop right after start is data", {star, star, a, star}, 2, 40, 40, true, "*A"},
      {"start and stop only", {star, star}, 2, 40, 40, false, ""},
      {"quiet zone of 4 narrow widths", {star, a, star}, 2, 8, 40, false, ""},
      {"stop at the end of the line", {star, a, star}, 2, 40, 0, false, ""},
      // The paper the line starts on is one space, however wide the bars.
      {"5 px bars after 30 px of paper", {star, a, star}, 5, 30, 30, true, "A"},
      {"5 px bars after 200 px of paper", {star, a, star}, 5, 200, 30, true, "A"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> line = Code39Line(c.chars, c.narrow, c.before, c.after);
    if (c.before < 20) line.insert(line.begin(), 30, 0);  // dark before the short quiet zone
    bool found = DecodeBarcodeLine(line.data(), (int)line.size(), kSymCode39, 200, &runs, &s);
    EXPECT_EQ(found, c.found) << c.what;
    if (found) {
      EXPECT_EQ(s.text, c.text) << c.what;
    }
  }
}

TEST_F(NativeBarcode, PagesTooSmallGiveNothing) {
  HDIB sym = ZintPage(8, "ABC", 2, 200, "small_src");
  ASSERT_NE(sym, nullptr);
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(sym);
  int top = DarkBox(sym).top;
  // 16 rows of the symbol: too few to search.
  HDIB flat = DibCreate(8, DibWidth(bmi), 16, 1);
  auto* fb = (BITMAPINFOHEADER*)GlobalLock(flat);
  for (int y = 0; y < 16; ++y) memcpy(DibRowPointer(fb, y), DibRowPointer(bmi, top + 10 + y), DibWidth(bmi));
  GlobalUnlock(flat);
  GlobalUnlock(sym);
  EXPECT_EQ(engine.DibAnalyze(flat, 10, kSymCode39, 1), 0);
  DibFree(flat);
  DibFree(sym);

  // Narrow pages of every small width, with stripes, never read past a line.
  for (int width = 1; width <= 45; ++width) {
    HDIB page = BlankPage(width, 60, 200);
    for (int x = 0; x < width; x += 3) FillRect(page, x, 0, x + 1, 60, 0);
    EXPECT_EQ(engine.DibAnalyze(page, 10, kSymCode39 | kSymI2of5 | kSymPatchCode, 1), 0) << width;
    DibFree(page);
  }
  BarcodeRuns runs;
  LineSymbol s;
  unsigned char tiny[3] = {0, 255, 0};
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(DecodeBarcodeLine(tiny, n, -1, 200, &runs, &s));
}

TEST_F(NativeBarcode, MaximumCountStopsTheSearch) {
  HDIB page = BlankPage(1200, 1400, 200);
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(page);
  for (int k = 0; k < 3; ++k) {
    std::vector<unsigned char> line = Code39Line({"010010100", "100001001", "010010100"}, 3, 40, 40);
    for (int y = 100 + k * 400; y < 300 + k * 400; ++y) memcpy(DibRowPointer(bmi, y) + 100, line.data(), line.size());
  }
  GlobalUnlock(page);
  EXPECT_EQ(engine.DibAnalyze(page, -1, kSymCode39, 1), 3);
  EXPECT_EQ(engine.DibAnalyze(page, 2, kSymCode39, 1), 2);
  DibFree(page);
}

}  // namespace
