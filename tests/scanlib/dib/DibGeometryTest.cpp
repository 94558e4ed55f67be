// Geometric operations: quarter turns, flips and mirrors against ImageMagick,
// transfers at every bit offset against a per-pixel model, region copies,
// shifts, the two-shear straightening, scaling and reduction.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "dib_test_util.h"

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_geometry.h"
#include "scanlib/dib/dib_read.h"

using namespace dibtest;
using testsupport::Page;

namespace {

class DibGeometry : public DibsBalanced {};

// A gray page of random levels, quantised so that depth keeps them exactly.
Page RandomPage(int width, int height, int depth, uint32_t seed) {
  Page page;
  page.width = width, page.height = height, page.channels = depth == 24 ? 3 : 1;
  page.pixels.resize((size_t)width * height * page.channels);
  std::mt19937 rng(seed);
  for (auto& p : page.pixels) {
    int v = (int)(rng() & 255);
    p = (uint8_t)(depth == 1 ? (v >= 128 ? 255 : 0) : depth == 4 ? v / 17 * 17 : v);
  }
  return page;
}

// The page as a bitmap of the depth (1: black-first bitonal, 4 and 8: gray
// ramp, 24: RGB).
HDIB DibOfDepth(const Page& page, int depth) {
  if (depth >= 8) return DibFromPage(page);
  HDIB h = DibCreate(depth, page.width, page.height, depth == 1 ? TWPT_BW : TWPT_GRAY);
  Dib d(h, false);
  for (int y = 0; y < page.height; y++) {
    std::vector<uint8_t> row(DibUsedRowBytes(d.get()), 0);
    for (int x = 0; x < page.width; x++) {
      int v = page.Row(y)[x];
      if (depth == 1) row[x / 8] |= v ? (0x80 >> (x % 8)) : 0;
      else row[x / 2] |= (uint8_t)((v / 17) << (x % 2 ? 0 : 4));
    }
    d.SetRow(y, row);
  }
  return h;
}

// The bitmap's pixels as a page of the same kind (gray or red-green-blue).
Page PageOf(const BITMAPINFOHEADER* bmi, int channels) {
  Page page;
  page.width = DibWidth(bmi), page.height = DibHeight(bmi), page.channels = channels;
  page.pixels.resize((size_t)page.width * page.height * channels);
  for (int y = 0; y < page.height; y++) {
    if (channels == 3) DibReadRowRGB(bmi, y, page.Row(y));
    else DibReadRowGray(bmi, y, page.Row(y));
  }
  return page;
}

Page Convert(const Page& in, const std::string& op) {
  std::string a = testsupport::ScratchPath("in.pnm"), b = testsupport::ScratchPath("out.pnm");
  EXPECT_TRUE(testsupport::WritePnm(a, in));
  std::string cmd = "/usr/bin/convert '" + a + "' " + op + " -depth 8 " + (in.channels == 3 ? "ppm:'" : "pgm:'") + b + "'";
  EXPECT_EQ(testsupport::RunTool(cmd), 0) << cmd;
  Page out;
  EXPECT_TRUE(testsupport::ReadPnm(b, &out));
  return out;
}

class DibTurnsAtDepth : public DibGeometry, public testing::WithParamInterface<int> {};

TEST_P(DibTurnsAtDepth, TurnsFlipsAndMirrorsEqualImageMagick) {
  int depth = GetParam();
  // Odd sizes end rows inside a byte at 1 and 4 bits; even ones take the
  // whole-byte paths.
  for (auto [width, height] : {std::pair{37, 23}, {40, 16}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    Page page = RandomPage(width, height, depth, 11 + depth + width);
    int channels = page.channels;
    Dib src(DibOfDepth(page, depth));
    ASSERT_TRUE(src);
    src->biXPelsPerMeter = 11811, src->biYPelsPerMeter = 5906;
    struct Case {
      const char* op;
      int turns;
    } cases[] = {{"-rotate 90", 1}, {"-rotate 180", 2}, {"-rotate 270", 3}, {"-rotate 270", -1}, {"-rotate 90", 5}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << depth << " bit, " << c.turns << " turns");
      Dib turned(DibRotateCopy(src.get(), c.turns));
      ASSERT_TRUE(turned);
      EXPECT_EQ(turned->biBitCount, depth);
      EXPECT_EQ(DibPixelType(turned.get()), DibPixelType(src.get()));
      EXPECT_EQ(PageOf(turned.get(), channels).pixels, Convert(page, c.op).pixels);
      EXPECT_EQ(turned->biXPelsPerMeter, c.turns % 2 ? 5906 : 11811);
  }
  Dib same(DibRotateCopy(src.get(), 4));
  EXPECT_EQ(PageOf(same.get(), channels).pixels, page.pixels);

  Dib flipped(DibCopy(src.handle()));
  DibFlipVertical(flipped.get());
  EXPECT_EQ(PageOf(flipped.get(), channels).pixels, Convert(page, "-flip").pixels);
  Dib mirrored(DibCopy(src.handle()));
  for (int y = 0; y < page.height; y++) DibMirrorRow(DibRowPointer(mirrored.get(), y), page.width, depth);
  EXPECT_EQ(PageOf(mirrored.get(), channels).pixels, Convert(page, "-flop").pixels);
  // Half a turn in place, on an odd number of rows.
  Dib half(DibCopy(src.handle()));
  DibRotate180(half.get());
  EXPECT_EQ(PageOf(half.get(), channels).pixels, Convert(page, "-rotate 180").pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, DibTurnsAtDepth, testing::Values(1, 4, 8, 24));

TEST_F(DibGeometry, QuarterTurnOfThreeByTwo) {
  Dib d(8, 3, 2, TWPT_GRAY);
  d.SetRow(0, {1, 2, 3});
  d.SetRow(1, {4, 5, 6});
  Dib t(DibRotateCopy(d.get(), 1));
  ASSERT_EQ(DibWidth(t.get()), 2);
  ASSERT_EQ(DibHeight(t.get()), 3);
  EXPECT_EQ(t.Row(0), (std::vector<uint8_t>{4, 1}));  // top-left source pixel at the top-right
  EXPECT_EQ(t.Row(2), (std::vector<uint8_t>{6, 3}));
}

TEST_F(DibGeometry, MirrorOfATenPixelBitonalRow) {
  BYTE row[2] = {0x80, 0x40};  // pixels 0 and 9 set
  DibMirrorRow(row, 10, 1);
  EXPECT_EQ(row[0], 0x80);  // pixel 9 -> bit 7 of byte 0
  EXPECT_EQ(row[1], 0x40);  // pixel 0 -> bit 6 of byte 1
  BYTE one[2] = {0x80, 0x00};
  DibMirrorRow(one, 10, 1);
  EXPECT_EQ(one[0], 0x00);
  EXPECT_EQ(one[1], 0x40);
}

// Per-pixel model of a transfer: pixel values of a 1-, 4- or 8-bit row.
int Get(const BITMAPINFOHEADER* bmi, int x, int y) {
  const BYTE* p = DibRowPointer(bmi, y);
  switch (bmi->biBitCount) {
    case 1: return (p[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? p[x >> 1] & 15 : p[x >> 1] >> 4;
    default: return p[x];
  }
}

int ModelOp(int d, int s, int rop, int depth) {
  int mask = depth == 1 ? 1 : depth == 4 ? 15 : 255;
  switch (rop) {
    case 0: return s;
    case 1: return d | s;
    case 2: return d & s;
    case 3: return d ^ s;
    case 18: return d & ~s & mask;
    case 19: return std::min(d, s);
    default: return d;
  }
}

TEST_F(DibGeometry, TransfersMatchAPerPixelModelAtAnyOffset) {
  std::mt19937 rng(5);
  for (int depth : {1, 4, 8}) {
    for (int trial = 0; trial < 150; trial++) {
      int rop = std::vector<int>{0, 1, 2, 3, 7, 18, 19, 20}[rng() % 8];
      bool same = trial % 3 == 0;  // one bitmap: overlapping runs
      Dib a(DibOfDepth(RandomPage(45, 9, depth, rng()), depth));
      Dib b(DibOfDepth(RandomPage(45, 9, depth, rng()), depth));
      const BITMAPINFOHEADER* src = same ? a.get() : b.get();
      Dib before(DibCopy(a.handle()));
      Dib srcCopy(DibCopy(same ? a.handle() : b.handle()));
      int x = (int)(rng() % 60) - 10, y = (int)(rng() % 14) - 3;
      int sx = (int)(rng() % 60) - 10, sy = same ? y : (int)(rng() % 14) - 3;
      int w = (int)(rng() % 50) - 1, h = (int)(rng() % 12) - 1;
      ASSERT_EQ(DibBlit(a.get(), x, y, src, sx, sy, w, h, rop), 0);
      // The model, clipped as the transfer clips.
      int64_t X = x, Y = y, SX = sx, SY = sy, W = w == -1 ? 45 : w, H = h == -1 ? 9 : h;
      if (SX < 0) X -= SX, W += SX, SX = 0;
      if (SY < 0) Y -= SY, H += SY, SY = 0;
      W = std::min<int64_t>(W, 45 - SX), H = std::min<int64_t>(H, 9 - SY);
      if (X < 0) SX -= X, W += X, X = 0;
      if (Y < 0) SY -= Y, H += Y, Y = 0;
      W = std::min<int64_t>(W, 45 - X), H = std::min<int64_t>(H, 9 - Y);
      for (int yy = 0; yy < 9; yy++)
        for (int xx = 0; xx < 45; xx++) {
          int want = Get(before.get(), xx, yy);
          if (xx >= X && xx < X + W && yy >= Y && yy < Y + H)
            want = ModelOp(want, Get(srcCopy.get(), (int)(SX + xx - X), (int)(SY + yy - Y)), rop, depth);
          ASSERT_EQ(Get(a.get(), xx, yy), want) << depth << " bit, op " << rop << ", trial " << trial << " at "
                                                << xx << "," << yy;
        }
    }
  }
}

TEST_F(DibGeometry, TransferClippingAndRefusals) {
  Dib src(8, 6, 6, TWPT_GRAY), dst(8, 4, 4, TWPT_GRAY);
  for (int y = 0; y < 6; y++) {
    std::vector<uint8_t> row(6);
    for (int x = 0; x < 6; x++) row[x] = (uint8_t)(10 * y + x);
    src.SetRow(y, row);
  }
  // A destination at (-2, -3) takes the source from (2, 3) on.
  ASSERT_EQ(DibBlit(dst.get(), -2, -3, src.get(), 0, 0, -1, -1, 0), 0);
  EXPECT_EQ(dst.Row(0), (std::vector<uint8_t>{32, 33, 34, 35}));
  EXPECT_EQ(dst.Row(2), (std::vector<uint8_t>{52, 53, 54, 55}));
  Dib bw(1, 8, 8, TWPT_BW);
  EXPECT_EQ(DibBlit(bw.get(), 0, 0, src.get(), 0, 0, -1, -1, 0), -3);
}

// A region copy writes every byte of its block: taken from memory another
// bitmap left dirty, it equals a copy into a cleared bitmap, inside the
// source and reaching outside it, at odd widths of every depth.
TEST_F(DibGeometry, RegionCopyWritesItsWholeBlock) {
  for (int depth : {24, 8, 32, 1, 4}) {
    Dib src(depth, 1001, 700, depth == 1 ? TWPT_BW : depth <= 8 ? TWPT_GRAY : TWPT_RGB);
    for (int y = 0; y < 700; y++) {
      std::vector<uint8_t> row(DibUsedRowBytes(src.get()));
      for (size_t i = 0; i < row.size(); i++) row[i] = (uint8_t)(i * 7 + y);
      src.SetRow(y, row);
    }
    for (int x : {3, -5}) {
      SCOPED_TRACE(testing::Message() << depth << " bits from x " << x);
      HGLOBAL dirty = GlobalAlloc(GMEM_MOVEABLE, 3 << 20);
      std::memset(GlobalLock(dirty), 0xA5, 3 << 20);
      GlobalUnlock(dirty);
      GlobalFree(dirty);
      Dib copy(DIB_RegionCopy(src.handle(), x, 2, 997, 690, 0x33));
      Dib expected(depth, 997, 690, DibPixelType(src.get()));
      ASSERT_TRUE(copy && expected);
      DibCopyColorTable(expected.get(), src.get());
      DibRegionCopy(expected.get(), src.get(), x, 2, 0x33);
      ASSERT_EQ(GlobalSize(copy.handle()), GlobalSize(expected.handle()));
      EXPECT_EQ(memcmp(copy.get(), expected.get(), GlobalSize(copy.handle())), 0);
    }
  }
}

TEST_F(DibGeometry, RegionCopyFillsWhatLiesOutside) {
  Dib src(8, 20, 4, TWPT_GRAY);
  for (int y = 0; y < 4; y++) src.SetRow(y, std::vector<uint8_t>(20, 7));
  src->biXPelsPerMeter = 11811;
  Dib out(8, 15, 4, TWPT_GRAY);
  DibRegionCopy(out.get(), src.get(), 15, 0, 255);  // reaches 10 columns past the edge
  std::vector<uint8_t> want(15, 255);
  for (int x = 0; x < 5; x++) want[x] = 7;
  for (int y = 0; y < 4; y++) EXPECT_EQ(out.Row(y), want);
  EXPECT_EQ(out->biXPelsPerMeter, 11811);
}

// A crop in the bitmap's own block leaves there, header, table, rows,
// padding and block size, what a region copy of the rectangle holds: random
// rectangles inside random pages of 8, 24, 32 and 48 bits, CMY-marked, with
// a stored image size, a used-colours count and a block longer than its
// bitmap. Bitmaps of other layouts and rectangles reaching outside are left
// as they are, for the copy to crop.
TEST_F(DibGeometry, CropInPlaceLeavesWhatARegionCopyHolds) {
  std::mt19937 random(17);
  for (int trial = 0; trial < 48; trial++) {
    int depth = std::array<int, 4>{8, 24, 32, 48}[trial % 4];
    int w = 1 + (int)(random() % 300), h = 1 + (int)(random() % 200);
    int cw = 1 + (int)(random() % w), ch = 1 + (int)(random() % h);
    int x = (int)(random() % (w - cw + 1)), y = (int)(random() % (h - ch + 1));
    if (trial == 1) x = y = 0, cw = w, ch = h;  // the whole page
    SCOPED_TRACE(testing::Message() << depth << " bits " << w << "x" << h << " to " << x << "," << y << " " << cw
                                    << "x" << ch);
    HDIB made = DibCreate(depth, w, h, depth == 8 ? TWPT_GRAY : TWPT_RGB);
    if (trial % 5 == 2) {
      ASSERT_EQ(GlobalReAlloc(made, GlobalSize(made) + 4099, GMEM_MOVEABLE), made);
    }
    Dib page(made);
    ASSERT_TRUE(page);
    for (int r = 0; r < h; r++) {
      std::vector<uint8_t> row(DibUsedRowBytes(page.get()));
      for (uint8_t& b : row) b = (uint8_t)random();
      page.SetRow(r, row);
    }
    page->biXPelsPerMeter = 4724, page->biYPelsPerMeter = 5906;
    if (trial % 4 == 1) page->biCompression = kDibCompressionCmy;
    if (trial % 6 == 3) page->biSizeImage = 0;
    if (trial % 7 == 4 && depth == 8) page->biClrUsed = 256, page->biClrImportant = 17;
    Dib expected(DIB_RegionCopy(page.handle(), x, y, cw, ch, 0));
    ASSERT_TRUE(expected);
    ASSERT_TRUE(DibCropInPlace(page.handle(), x, y, cw, ch));
    ASSERT_EQ(GlobalSize(page.handle()), GlobalSize(expected.handle()));
    EXPECT_EQ(memcmp(page.get(), expected.get(), GlobalSize(page.handle())), 0);
  }
  struct Left {
    const char* what;
    int depth, x, y, width, height;
    bool topDown;
  };
  for (const Left& c : {Left{"1 bit", 1, 3, 2, 20, 10, false}, Left{"4 bits", 4, 3, 2, 20, 10, false},
                        Left{"16 bits", 16, 3, 2, 20, 10, false}, Left{"past the right", 24, 30, 2, 20, 10, false},
                        Left{"above the top", 24, 3, -1, 20, 10, false}, Left{"empty", 24, 3, 2, 0, 10, false},
                        Left{"top-down rows", 24, 3, 2, 20, 10, true}}) {
    SCOPED_TRACE(c.what);
    Dib page(c.depth, 40, 30, c.depth == 1 ? TWPT_BW : c.depth <= 8 ? TWPT_GRAY : TWPT_RGB);
    ASSERT_TRUE(page);
    if (c.topDown) page->biHeight = -page->biHeight;
    std::vector<uint8_t> before((BYTE*)page.get(), (BYTE*)page.get() + GlobalSize(page.handle()));
    EXPECT_FALSE(DibCropInPlace(page.handle(), c.x, c.y, c.width, c.height));
    ASSERT_EQ(GlobalSize(page.handle()), before.size());
    EXPECT_EQ(memcmp(page.get(), before.data(), before.size()), 0);
  }
}

TEST_F(DibGeometry, ShiftsMoveColumnsAndRowsAndKeepWhatIsLeftBehind) {
  Dib d(1, 16, 4, TWPT_BW);
  for (int y = 0; y < 4; y++) d.SetRow(y, {(uint8_t)(0x11 * (y + 1)), 0x0F});
  DibShiftRows(d.get(), 1, 2, 3);  // rows 1 and 2 three pixels right
  EXPECT_EQ(d.Row(0), (std::vector<uint8_t>{0x11, 0x0F}));
  EXPECT_EQ(d.Row(1), (std::vector<uint8_t>{0x24, 0x41}));  // 001 + 00100010 00001...
  DibShiftRows(d.get(), 3, 1, -4);
  EXPECT_EQ(d.Row(3), (std::vector<uint8_t>{0x40, 0xFF}));
  Dib g(8, 3, 4, TWPT_GRAY);
  for (int y = 0; y < 4; y++) g.SetRow(y, {(uint8_t)y, (uint8_t)(10 + y), (uint8_t)(20 + y)});
  DibShiftColumns(g.get(), 1, 1, -2);  // column 1 two rows up
  EXPECT_EQ(g.Row(0), (std::vector<uint8_t>{0, 12, 20}));
  EXPECT_EQ(g.Row(1), (std::vector<uint8_t>{1, 13, 21}));
  EXPECT_EQ(g.Row(3), (std::vector<uint8_t>{3, 13, 23}));
}

TEST_F(DibGeometry, TinyAngleChangesNothing) {
  testsupport::TextPageLayout layout;
  layout.width = 300, layout.height = 200;
  Dib d(DibFromPage(testsupport::RenderTextPage(layout)));
  Dib before(DibCopy(d.handle()));
  BmiSkew(d.get(), 0.5 / 300);  // shifts of the first column and row round to 0
  for (int y = 0; y < 200; y++) ASSERT_EQ(d.Row(y), before.Row(y));
}

// Pages turned by ImageMagick, straightened, measured again by the skew search.
class DibDeskew : public DibGeometry, public testing::WithParamInterface<std::tuple<double, int>> {};

TEST_P(DibDeskew, StraightenedPageHasResidualSkewBelowATenthOfADegree) {
  auto [degrees, depth] = GetParam();
  testsupport::TextPageLayout layout;
  layout.width = 800, layout.height = 1000, layout.seed = 9;
  std::string in = testsupport::ScratchPath("upright.pgm"), out = testsupport::ScratchPath("turned.pgm");
  ASSERT_TRUE(testsupport::WritePnm(in, testsupport::RenderTextPage(layout)));
  char cmd[512];
  snprintf(cmd, sizeof cmd, "/usr/bin/convert '%s' -background white -rotate %g -depth 8 pgm:'%s'", in.c_str(),
           degrees, out.c_str());
  ASSERT_EQ(testsupport::RunTool(cmd), 0);
  Page turned;
  ASSERT_TRUE(testsupport::ReadPnm(out, &turned));
  if (depth == 1)
    for (auto& p : turned.pixels) p = p >= 128 ? 255 : 0;
  Dib d(DibOfDepth(turned, depth));
  LogCapture log;
  ASSERT_TRUE(BmiDeskew(d.get()));
  EXPECT_NE(log.text().find("FindSkewAngle: "), std::string::npos);
  EXPECT_NE(log.text().find("BmiSkew: "), std::string::npos);
  double residual = FindSkewAngle(d.get());
  ASSERT_GT(residual, -9);
  EXPECT_LT(std::fabs(residual * 180 / M_PI), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Turns, DibDeskew,
                         testing::Values(std::make_tuple(2.0, 8), std::make_tuple(-3.0, 8), std::make_tuple(2.5, 1)));

// The straightened copy made in one pass holds, byte for byte, a whole copy
// straightened in place, at every depth (those below 8 bits take the copy
// and the shears in place), for angles of both signs, angles too small to
// move the first column, and a page shorter than its shifts.
TEST_F(DibGeometry, SkewedCopyEqualsACopyStraightenedInPlace) {
  uint32_t seed = 99;
  auto next = [&seed] { return (BYTE)((seed = seed * 1103515245u + 12345u) >> 16); };
  struct Page {
    int depth, type, width, height;
  };
  for (const Page& p : {Page{24, TWPT_RGB, 301, 257}, Page{8, TWPT_GRAY, 300, 260}, Page{32, TWPT_RGB, 123, 99},
                        Page{16, TWPT_RGB, 130, 90}, Page{1, TWPT_BW, 203, 150}, Page{4, TWPT_GRAY, 77, 60},
                        Page{24, TWPT_RGB, 400, 5}}) {
    for (double degrees : {2.0, -3.3, 0.05, 9.0}) {
      SCOPED_TRACE(testing::Message() << p.depth << " bits " << p.width << "x" << p.height << " at " << degrees);
      Dib page(p.depth, p.width, p.height, p.type);
      ASSERT_TRUE(page);
      for (int y = 0; y < p.height; y++) {
        std::vector<uint8_t> row(DibUsedRowBytes(page.get()));
        for (uint8_t& b : row) b = next();
        page.SetRow(y, row);
      }
      page->biXPelsPerMeter = page->biYPelsPerMeter = DibDpiToPpm(200);
      double radians = degrees * M_PI / 180;
      Dib expected(DibCopy(page.handle()));
      BmiSkew(expected.get(), radians);
      Dib copy(DibSkewedCopy(page.handle(), radians));
      ASSERT_TRUE(copy);
      ASSERT_EQ(GlobalSize(copy.handle()), GlobalSize(expected.handle()));
      EXPECT_EQ(memcmp(copy.get(), expected.get(), GlobalSize(copy.handle())), 0);
    }
  }
  // Random sizes and angles of whole-byte pages, up to the second search's
  // range, and shears whose first shift sits exactly on a half.
  std::mt19937 random(5);
  for (int trial = 0; trial < 60; trial++) {
    int depth = std::array<int, 3>{8, 24, 32}[trial % 3];
    int w = 1 + (int)(random() % 400), h = 1 + (int)(random() % 300);
    double radians = std::uniform_real_distribution<double>(-0.24, 0.24)(random);
    if (trial % 10 == 9) radians = std::asin(0.5 / std::max(1, (trial % 20 == 9 ? w : h) / 2));
    SCOPED_TRACE(testing::Message() << depth << " bits " << w << "x" << h << " at " << radians);
    Dib page(depth, w, h, depth == 8 ? TWPT_GRAY : TWPT_RGB);
    ASSERT_TRUE(page);
    for (int y = 0; y < h; y++) {
      std::vector<uint8_t> row(DibUsedRowBytes(page.get()));
      for (uint8_t& b : row) b = next();
      page.SetRow(y, row);
    }
    Dib expected(DibCopy(page.handle()));
    BmiSkew(expected.get(), radians);
    Dib copy(DibSkewedCopy(page.handle(), radians));
    ASSERT_TRUE(copy);
    ASSERT_EQ(GlobalSize(copy.handle()), GlobalSize(expected.handle()));
    EXPECT_EQ(memcmp(copy.get(), expected.get(), GlobalSize(copy.handle())), 0);
  }
}

// The margin fill done column by column with one transfer each, as the
// reference for the row-by-row fill of byte-aligned pixels.
void FillSkewEdgesByColumns(BITMAPINFOHEADER* bmi, int hMargin, int vMargin) {
  int w = DibWidth(bmi), h = DibHeight(bmi);
  int hm = std::clamp(hMargin, 0, w), vm = std::clamp(vMargin, 0, h);
  double top = DibAvgRegion(bmi, w / 2 - 2, 0, 5, vm, 0);
  double bottom = DibAvgRegion(bmi, w / 2 - 2, h - vm, 5, vm, 0);
  double left = DibAvgRegion(bmi, 0, h / 2 - 2, hm, 5, 0);
  double right = DibAvgRegion(bmi, w - hm, h / 2 - 2, hm, 5, 0);
  for (int r = 0; hm > 0 && r < h; r++) {
    DibBlit(bmi, 0, r, bmi, 0, h / 2, hm, 1, kRopMin);
    DibBlit(bmi, w - hm, r, bmi, w - hm, h / 2, hm, 1, kRopMin);
  }
  if (vm <= 0) return;
  for (int x = 0; x < w; x++) {
    if (x >= w - hm && right < top) break;
    if (x < hm && top > left) continue;
    DibBlit(bmi, x, 0, bmi, w / 2, 0, 1, vm, kRopMin);
  }
  for (int x = 0; x < w; x++) {
    if (x >= w - hm && right < bottom) break;
    DibBlit(bmi, x, h - vm, bmi, w / 2, h - vm, 1, vm, kRopMin);
  }
}

// Every depth of whole bytes, margins small, wide (overlapping across the
// middle) and empty, and pages whose band averages order every way.
TEST_F(DibGeometry, SkewEdgeFillEqualsTheColumnByColumnFill) {
  std::mt19937 random(5);
  struct Page {
    int depth, type;
  };
  for (const Page& p : {Page{8, TWPT_GRAY}, Page{24, TWPT_RGB}, Page{32, TWPT_RGB}, Page{16, TWPT_RGB}}) {
    for (int round = 0; round < 12; round++) {
      int w = 20 + (int)(random() % 60), h = 20 + (int)(random() % 60);
      int hm = (int)(random() % (w + 4)), vm = (int)(random() % (h + 4));
      if (round == 0) hm = vm = 0;
      SCOPED_TRACE(testing::Message() << p.depth << " bits " << w << "x" << h << " margins " << hm << ", " << vm);
      Dib page(p.depth, w, h, p.type);
      ASSERT_TRUE(page);
      for (int y = 0; y < h; y++) {
        std::vector<uint8_t> row(DibUsedRowBytes(page.get()));
        int base = (int)(random() % 200);  // rows of differing levels
        for (uint8_t& b : row) b = (uint8_t)(base + random() % 56);
        page.SetRow(y, row);
      }
      Dib expected(DibCopy(page.handle()));
      FillSkewEdgesByColumns(expected.get(), hm, vm);
      BmiFillSkewEdges(page.get(), hm, vm);
      EXPECT_EQ(memcmp(page.get(), expected.get(), GlobalSize(page.handle())), 0);
    }
  }
}

TEST_F(DibGeometry, SkewEdgesTakeTheMiddleRowAndColumnMargins) {
  // A dark scanner background shows at the middle of the left, right and top
  // borders: every row's side margins and every column's top margin take it;
  // the bottom, lighter than the right margin, stops at the right margin.
  Dib d(8, 20, 20, TWPT_GRAY);
  for (int y = 0; y < 20; y++) {
    std::vector<uint8_t> row(20, 200);
    if (y == 10) row[0] = row[1] = row[2] = row[17] = row[18] = row[19] = 0;
    if (y < 2) row[10] = 0;
    d.SetRow(y, row);
  }
  BmiFillSkewEdges(d.get(), 3, 2);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      bool dark = y < 2 || x < 3 || x >= 17;
      ASSERT_EQ(d.Row(y)[x], dark ? 0 : 200) << x << "," << y;
    }
}

TEST_F(DibGeometry, ScaleTakesTheIntegerFactorPathAndClamps) {
  Dib d(8, 300, 1, TWPT_GRAY);
  std::vector<uint8_t> row(300);
  for (int x = 0; x < 300; x++) row[x] = (uint8_t)(x % 7 * 30);
  d.SetRow(0, row);
  Dib s(DibScaleCopy(d.handle(), 100, 1));
  ASSERT_TRUE(s);
  for (int i = 0; i < 100; i++) {
    int sum = row[3 * i] + row[3 * i + 1] + row[3 * i + 2];
    ASSERT_EQ(s.Row(0)[i], (sum * 21846) >> 16) << i;
  }
  // ceil(65536 / 1000) x 255 x 1000 >> 16 is 256: white must stay white.
  Dib white(8, 2000, 2, TWPT_GRAY);
  for (int y = 0; y < 2; y++) white.SetRow(y, std::vector<uint8_t>(2000, 255));
  Dib w2(DibScaleCopy(white.handle(), 2, 1));
  EXPECT_EQ(w2.Row(0), (std::vector<uint8_t>{255, 255}));
}

TEST_F(DibGeometry, ScaleOfColourAndOfEveryPath) {
  // A flat colour stays flat through every horizontal path and upscaling.
  Dib c(24, 90, 30, TWPT_RGB);
  for (int y = 0; y < 30; y++) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 90; x++) row.insert(row.end(), {30, 100, 220});
    c.SetRow(y, row);
  }
  c->biXPelsPerMeter = 7874;
  for (auto [w, h] : {std::pair{180, 60}, {45, 10}, {7, 3}, {1, 1}, {200, 31}}) {
    Dib s(DibScaleCopy(c.handle(), w, h));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->biBitCount, 24);
    EXPECT_EQ(s->biXPelsPerMeter, 7874);
    for (int y = 0; y < h; y++) {
      std::vector<uint8_t> r = s.Row(y);
      for (int x = 0; x < w; x++) ASSERT_EQ(std::vector<uint8_t>(r.begin() + 3 * x, r.begin() + 3 * x + 3),
                                            (std::vector<uint8_t>{30, 100, 220})) << w << "x" << h << " at " << x;
    }
  }
  // Gray: a left half black and a right half white averages to the middle.
  Dib g(1, 64, 8, TWPT_BW);
  for (int y = 0; y < 8; y++) g.SetRow(y, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  for (int w : {2, 3, 9, 20, 1}) {  // factor, integer spans, weighted, factor
    Dib s(DibScaleCopy(g.handle(), w, 2));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->biBitCount, 8);
    double sum = 0;
    for (int x = 0; x < w; x++) sum += s.Row(0)[x];
    EXPECT_NEAR(sum / w, 127.5, 4.0) << w;
  }
  // A failed scale hands out nothing: a block holding compressed data.
  Dib jpeg(8, 20, 20, TWPT_GRAY);
  jpeg->biCompression = 0x0600;
  EXPECT_EQ(DibScaleCopy(jpeg.handle(), 10, 10), nullptr);
}

TEST_F(DibGeometry, ReduceAveragesBlocksAndTheShorterLastGroup) {
  Dib d(8, 5, 3, TWPT_GRAY);
  d.SetRow(0, {10, 20, 30, 40, 50});
  d.SetRow(1, {30, 40, 50, 60, 70});
  d.SetRow(2, {1, 2, 3, 4, 9});
  d->biXPelsPerMeter = 11811;
  Dib r(DibReduce(d.handle(), 2));
  ASSERT_TRUE(r);
  ASSERT_EQ(DibWidth(r.get()), 3);
  ASSERT_EQ(DibHeight(r.get()), 2);
  EXPECT_EQ(r.Row(0), (std::vector<uint8_t>{25, 45, 60}));  // (15 + 35) / 2, ..., (50 + 70) / 2
  EXPECT_EQ(r.Row(1), (std::vector<uint8_t>{1, 3, 9}));
  EXPECT_EQ(r->biXPelsPerMeter, 5905);
  EXPECT_EQ(DibReduce(d.handle(), 0), nullptr);
}

}  // namespace
