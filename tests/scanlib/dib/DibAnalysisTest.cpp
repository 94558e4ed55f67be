// Bitmap analysis: histograms and thresholds, averages and projections, the
// blank measure, the skew search against pages turned by ImageMagick, the
// contrast stretch and the YUV conversions.
#include <algorithm>
#include <cmath>

#include "dib_test_util.h"

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_read.h"

using namespace dibtest;
using testsupport::Page;

namespace {

class DibAnalysis : public DibsBalanced {};

void Fill(Dib& d, uint8_t level) {
  std::vector<uint8_t> row(DibUsedRowBytes(d.get()), level);
  for (int y = 0; y < DibHeight(d.get()); y++) d.SetRow(y, row);
}

TEST_F(DibAnalysis, HistogramOfChannelsAndRectangles) {
  Dib d(24, 4, 3, TWPT_RGB);
  for (int y = 0; y < 3; y++) d.SetRow(y, {0, 0, 255, 0, 255, 0, 255, 0, 0, 50, 100, 200});
  LONG h[256];
  ASSERT_TRUE(DibHistogram(d.get(), 0, h));
  EXPECT_EQ(h[53], 3);
  EXPECT_EQ(h[183], 3);
  EXPECT_EQ(h[17], 3);
  EXPECT_EQ(h[117], 3);
  ASSERT_TRUE(DibHistogram(d.get(), 1, h));
  EXPECT_EQ(h[255], 3);
  EXPECT_EQ(h[0], 6);
  EXPECT_EQ(h[200], 3);
  DibRect r{-5, 1, 2, 99};  // clipped to columns 0-1, rows 1-2
  ASSERT_TRUE(DibHistogram(d.get(), 0, h, &r));
  EXPECT_EQ(h[53], 2);
  EXPECT_EQ(h[183], 2);
  EXPECT_EQ(h[117], 0);
  d->biCompression = 0x0500;
  EXPECT_FALSE(DibHistogram(d.get(), 0, h));
  d->biCompression = BI_RGB;
}

// Random pages of every kind of row reader (rows counted in place and rows
// read through the reader) against a pixel-by-pixel count, on random
// rectangles.
TEST_F(DibAnalysis, HistogramMatchesAPixelByPixelCount) {
  uint32_t state = 7;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  struct Kind {
    int depth, type;
    bool invertTable;
  };
  for (Kind k : {Kind{8, TWPT_GRAY, false}, Kind{8, TWPT_GRAY, true}, Kind{24, TWPT_RGB, false},
                 Kind{32, TWPT_RGB, false}, Kind{1, TWPT_BW, false}}) {
    for (int round = 0; round < 6; round++) {
      int w = 1 + (int)next(97), h = 1 + (int)next(41);
      Dib d(k.depth, w, h, k.type);
      if (k.invertTable)
        for (int i = 0; i < 256; i++) DibColorTable(d.get())[i] = RGBQUAD{(BYTE)(255 - i), (BYTE)(255 - i), (BYTE)(255 - i), 0};
      std::vector<uint8_t> row(DibUsedRowBytes(d.get()));
      // Runs of one level as on paper, and noise between them.
      for (int y = 0; y < h; y++) {
        for (auto& b : row) b = next(3) ? (uint8_t)(240 + next(2)) : (uint8_t)next(256);
        d.SetRow(y, row);
      }
      int channel = k.depth >= 24 ? (int)next(4) : 0;
      DibRect r{(int)next(w + 4) - 2, (int)next(h + 4) - 2, 0, 0};
      r.x1 = r.x0 + (int)next(w + 2), r.y1 = r.y0 + (int)next(h + 2);
      bool whole = round == 0;
      LONG counts[256];
      ASSERT_TRUE(DibHistogram(d.get(), channel, counts, whole ? nullptr : &r));
      LONG expected[256] = {};
      for (int y = whole ? 0 : std::max(r.y0, 0); y < (whole ? h : std::min(r.y1, h)); y++)
        for (int x = whole ? 0 : std::max(r.x0, 0); x < (whole ? w : std::min(r.x1, w)); x++) {
          BYTE v = 0;
          DibReadPixelChannel(d.get(), x, y, channel, &v);
          expected[v]++;
        }
      for (int i = 0; i < 256; i++) ASSERT_EQ(counts[i], expected[i]) << "level " << i << " depth " << k.depth;
    }
  }
}

TEST_F(DibAnalysis, AutomaticThreshold) {
  LONG h[256] = {};
  h[10] = 500;
  EXPECT_EQ(DibAutoThreshold(h), 128);  // nothing at or above 128
  h[10] = 0, h[240] = 500;
  EXPECT_EQ(DibAutoThreshold(h), 128);  // nothing below
  h[50] = 500, h[200] = 500, h[240] = 0;
  EXPECT_EQ(DibAutoThreshold(h), 125);
  h[50] = 900, h[200] = 100;
  EXPECT_EQ(DibAutoThreshold(h), 125);  // means 50 and 200 on either side
  LONG empty[256] = {};
  EXPECT_EQ(DibAutoThreshold(empty), 128);
}

TEST_F(DibAnalysis, AveragesSumInSixtyFourBits) {
  // A white A4 page at 300 dpi sums to 2,218,459,200: past 32 bits.
  Dib page(8, 2480, 3508, TWPT_GRAY);
  Fill(page, 255);
  EXPECT_DOUBLE_EQ(DibAvgRegion(page.get(), 0, 0, 2480, 3508, 0), 255.0);
  Dib d(8, 4, 2, TWPT_GRAY);
  d.SetRow(0, {10, 20, 30, 40});
  d.SetRow(1, {50, 60, 70, 80});
  EXPECT_DOUBLE_EQ(DibAvgRegion(d.get(), 1, 0, 2, 2, 0), 45.0);
  EXPECT_DOUBLE_EQ(DibAvgRegion(d.get(), 3, -1, 1, 5, 0), 60.0);  // one column, pixel by pixel
  EXPECT_DOUBLE_EQ(DibAvgRegion(d.get(), 2, 1, 100, 100, 0), 75.0);
  EXPECT_DOUBLE_EQ(DibAvgRegion(d.get(), 4, 0, 2, 2, 0), 0.0);  // empty after clipping
  EXPECT_DOUBLE_EQ(DibAvgRegion(d.get(), 0, 0, 0, 2, 0), 0.0);
}

TEST_F(DibAnalysis, ColumnProjection) {
  Dib d(8, 4, 3, TWPT_GRAY);
  d.SetRow(0, {10, 20, 30, 41});
  d.SetRow(1, {10, 20, 30, 40});
  d.SetRow(2, {11, 20, 30, 40});
  uint8_t out[6];
  ASSERT_TRUE(DibProjectColumns(d.get(), 1, 0, 6, 3, 0, out));
  // Columns past the right edge read 0; (41 + 40 + 40 + 1) div 3 = 40.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{20, 30, 40, 0, 0, 0}));
  ASSERT_TRUE(DibProjectColumns(d.get(), -2, 1, 4, 5, 0, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 11, 20}));
}

TEST_F(DibAnalysis, DarkFraction) {
  Dib white(8, 500, 400, TWPT_GRAY), black(1, 1000, 100, TWPT_BW), gray(8, 500, 500, TWPT_GRAY);
  Fill(white, 255);
  EXPECT_DOUBLE_EQ(DibDarkFraction(white.get()), 0.0);
  Fill(black, 0);
  EXPECT_DOUBLE_EQ(DibDarkFraction(black.get()), 1.0);
  // A dark square of 100 x 100 inside the 460 x 460 region; the border is
  // ignored even when dark.
  Fill(gray, 230);
  for (int y = 200; y < 300; y++) {
    std::vector<uint8_t> row = gray.Row(y);
    for (int x = 200; x < 300; x++) row[x] = 20;
    gray.SetRow(y, row);
  }
  std::vector<uint8_t> edge(500, 0);
  gray.SetRow(0, edge);
  gray.SetRow(499, edge);
  EXPECT_NEAR(DibDarkFraction(gray.get()), 10000.0 / (460 * 460), 1e-12);
}

// The skew search on pages turned by ImageMagick (clockwise for positive
// angles: content falling to the right). +-5 degrees lie outside the first
// pass and are found by the second.
class DibSkew : public DibAnalysis, public testing::WithParamInterface<double> {};

TEST_P(DibSkew, PagesTurnedByImageMagickAreFoundWithinATenthOfADegree) {
  double degrees = GetParam();
  testsupport::TextPageLayout layout;
  layout.width = 800, layout.height = 1000, layout.seed = 7;
  std::string in = testsupport::ScratchPath("upright.pgm");
  ASSERT_TRUE(testsupport::WritePnm(in, testsupport::RenderTextPage(layout)));
  std::string out = testsupport::ScratchPath("turned.pgm");
  char cmd[512];
  snprintf(cmd, sizeof cmd, "/usr/bin/convert '%s' -background white -rotate %g -depth 8 pgm:'%s'", in.c_str(),
           degrees, out.c_str());
  ASSERT_EQ(testsupport::RunTool(cmd), 0);
  Page turned;
  ASSERT_TRUE(testsupport::ReadPnm(out, &turned));
  Dib d(DibFromPage(turned));
  double found = FindSkewAngle(d.get());
  ASSERT_GT(found, -9);
  EXPECT_NEAR(found * 180 / M_PI, degrees, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Turns, DibSkew, testing::Values(1.0, -1.0, 3.0, -3.0, 5.0, -5.0));

TEST_F(DibAnalysis, SkewOfOtherDepthsAndFlatPages) {
  testsupport::TextPageLayout layout;
  layout.width = 600, layout.height = 700, layout.seed = 3;
  Dib gray(DibFromPage(testsupport::RenderSkewedPage(layout, 2.0)));
  DibConvertOptions opt;
  Dib bw(DibConvertToNew(gray.get(), TWPT_BW, 1, &opt));
  EXPECT_NEAR(FindSkewAngle(bw.get()) * 180 / M_PI, 2.0, 0.15);
  LogCapture log;
  Dib flat(8, 600, 700, TWPT_GRAY);
  Fill(flat, 255);
  EXPECT_EQ(FindSkewAngle(flat.get()), kDibNoSkew);
  EXPECT_NE(log.text().find("No skew found\n"), std::string::npos);
}

// The fast skew search against the plain one on rendered pages: the same
// angle and the same signals to the bit (or the same "no skew") for every depth, width class
// (fewer columns than 800, a step of 3, an odd width) and every pass (small
// turns, the second pass beyond 4 degrees, flat pages).
TEST_F(DibAnalysis, FastSkewSearchGivesThePlainSearchsAngle) {
  struct Case {
    int width, height, depth;
    double degrees;
    uint32_t seed;
  };
  const Case cases[] = {
      {2480, 3508, 24, 2.0, 1},  {2480, 3508, 8, -0.3, 2}, {2480, 3508, 1, 0.0, 3},  {1701, 2339, 24, -3.7, 4},
      {800, 1000, 8, 5.0, 5},    {800, 1000, 24, -5.0, 6}, {799, 1001, 8, 0.05, 7}, {800, 600, 24, -4.2, 8},
      {333, 2500, 1, 1.3, 9},    {2481, 900, 24, 0.9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth << " at " << c.degrees);
    testsupport::TextPageLayout layout;
    layout.width = c.width, layout.height = c.height, layout.seed = c.seed;
    layout.channels = c.depth == 24 ? 3 : 1;
    const uint8_t paper[3] = {250, 238, 205}, ink[3] = {35, 30, 110};  // tinted: the gray weights matter
    for (int i = 0; i < 3; i++) layout.paper[i] = paper[i], layout.ink[i] = ink[i];
    if (c.width > 1000) layout.margin = c.width / 12, layout.lineHeight = c.height / 120, layout.linePitch = c.height / 50;
    Dib page(DibFromPage(testsupport::RenderSkewedPage(layout, c.degrees)));
    ASSERT_TRUE(page);
    DibConvertOptions opt;
    Dib bw(c.depth == 1 ? DibConvertToNew(page.get(), TWPT_BW, 1, &opt) : nullptr);
    const BITMAPINFOHEADER* bmi = c.depth == 1 ? bw.get() : page.get();
    double fast = FindSkewAngle(bmi);
    EXPECT_EQ(fast, FindSkewAnglePlain(bmi));
    if (c.depth != 1 && c.degrees != 0) {
      EXPECT_NEAR(fast * 180 / M_PI, c.degrees, 0.15);
    }
    // The signals themselves, at the page's angle and off it.
    for (double radians : {c.degrees * M_PI / 180, 0.0, -0.0731, 0.2})
      EXPECT_EQ(FindSkewSignal(bmi, radians, false), FindSkewSignal(bmi, radians, true)) << radians;
  }
  Dib flat(8, 900, 700, TWPT_GRAY);
  Fill(flat, 200);
  EXPECT_EQ(FindSkewAngle(flat.get()), FindSkewAnglePlain(flat.get()));
}

// A histogram of two bell-shaped peaks: ink around 40, paper around 200.
void TwoPeaks(LONG h[256]) {
  for (int i = 0; i < 256; i++)
    h[i] = (LONG)(2000 * std::exp(-(i - 40) * (i - 40) / 50.0) + 12000 * std::exp(-(i - 200) * (i - 200) / 128.0));
}

TEST_F(DibAnalysis, ToneMapFromDarkAndLightPeaks) {
  LONG h[256];
  TwoPeaks(h);
  LogCapture log;
  BYTE map[256];
  ASSERT_TRUE(DibToneMapFromHistogram(h, map));
  EXPECT_NE(log.text().find("net peaks: 2\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("center 40 "), std::string::npos);
  // Black point: the ink peak's centre. White point: between the threshold
  // and the paper peak's centre.
  EXPECT_EQ(map[40], 0);
  EXPECT_GT(map[41], 0);
  EXPECT_EQ(map[200], 255);
  int w = 0;
  while (map[w] < 255) w++;
  EXPECT_GT(w, DibAutoThreshold(h));
  EXPECT_LE(w, 200);
  for (int i = 41; i < w; i++) EXPECT_EQ(map[i], (i - 40) * 255 / (w - 40));

  // No pair: one flat run of levels; the points cut 1% off either side.
  LONG flat[256] = {};
  for (int i = 60; i <= 190; i++) flat[i] = 100;
  ASSERT_TRUE(DibToneMapFromHistogram(flat, map));
  EXPECT_EQ(map[60], 0);
  EXPECT_EQ(map[190], 255);
  EXPECT_EQ(map[125], (125 - 60) * 255 / 130);
}

TEST_F(DibAnalysis, AutoContrastOfEachKind) {
  LONG h[256];
  TwoPeaks(h);
  // An 8-bit page whose level histogram is the two peaks.
  std::vector<uint8_t> levels;
  for (int i = 0; i < 256; i++) levels.insert(levels.end(), (size_t)h[i] / 20, (uint8_t)i);
  int w = 200, hgt = (int)(levels.size() / 200);
  Dib gray(8, w, hgt, TWPT_GRAY);
  for (int y = 0; y < hgt; y++) gray.SetRow(y, std::vector<uint8_t>(levels.begin() + y * w, levels.begin() + (y + 1) * w));
  LONG counts[256];
  ASSERT_TRUE(DibHistogram(gray.get(), 0, counts));
  BYTE map[256];
  ASSERT_TRUE(DibToneMapFromHistogram(counts, map));
  Dib before(DibCopy(gray.handle()));
  ASSERT_TRUE(DibAutoContrast(gray.get()));
  for (int y = 0; y < hgt; y += 7) {
    std::vector<uint8_t> a = before.Row(y), b = gray.Row(y);
    for (int x = 0; x < w; x++) ASSERT_EQ(b[x], map[a[x]]);
  }

  // 24-bit: luminance through the map, U and V kept unclamped. A saturated
  // red (V = 285) follows its luminance; with V clamped to 255 it would lose
  // 34 levels of red. A colour whose luminance the map keeps stays as it is,
  // even where V leaves the 0..255 range.
  int fixed = -1, green = -1;
  for (int l = 60; l < 250 && green < 0; l++) {
    if (map[l] != l) continue;
    for (int g = 0; g < 256; g++) {
      int yy, u, v;
      DibRgbToYuv(255, g, 0, &yy, &u, &v);
      if (yy == l && v == 255) {
        fixed = l, green = g;
        break;
      }
    }
  }
  ASSERT_GE(green, 0) << "no fixed level of the map with a saturated colour";
  Dib rgb(DibConvertToNew(before.get(), TWPT_RGB, 24, nullptr));
  std::vector<uint8_t> row = rgb.Row(0);
  row[0] = 0, row[1] = 0, row[2] = 255;            // pure red, Y 76
  row[3] = 0, row[4] = (uint8_t)green, row[5] = 255;  // Y at a fixed level
  rgb.SetRow(0, row);
  ASSERT_TRUE(DibAutoContrast(rgb.get()));
  std::vector<uint8_t> got = rgb.Row(0);
  int y76 = map[76];
  int red = (int)(y76 + 0.5 + 1.14 * (285 - 128));
  EXPECT_EQ(got[2], red > 255 ? 255 : red);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[4], green) << "level " << fixed;
  EXPECT_EQ(got[5], 255);
  EXPECT_EQ(got[8], map[row[8]]);  // gray pixels follow the map

  // Palette images are left alone and the call succeeds.
  Dib pal(8, 4, 4, TWPT_PALETTE);
  Fill(pal, 9);
  Dib palBefore(DibCopy(pal.handle()));
  EXPECT_TRUE(DibAutoContrast(pal.get()));
  EXPECT_EQ(memcmp(pal.get(), palBefore.get(), GlobalSize(pal.handle())), 0);

  // 16-bit gray and 4-bit gray follow the same map.
  Dib g16(DibConvertToNew(before.get(), TWPT_GRAY, 16, nullptr));
  ASSERT_TRUE(DibAutoContrast(g16.get()));
  std::vector<uint8_t> s = g16.Row(0), a = before.Row(0);
  for (int x = 0; x < w; x++) EXPECT_NEAR(s[2 * x + 1], map[a[x]], 1) << x;
}

TEST_F(DibAnalysis, YuvConversions) {
  int y, u, v, r, g, b;
  DibRgbToYuv(200, 100, 50, &y, &u, &v);
  EXPECT_EQ(y, 124); EXPECT_EQ(u, 92); EXPECT_EQ(v, 195);
  DibYuvToRgb(y, u, v, &r, &g, &b);
  EXPECT_EQ(r, 200); EXPECT_EQ(g, 99); EXPECT_EQ(b, 51);
  // Saturated red: V is clamped from 285 and the colour comes back shifted,
  // which is why the contrast stretch keeps U and V unclamped.
  DibRgbToYuv(255, 0, 0, &y, &u, &v);
  EXPECT_EQ(y, 76); EXPECT_EQ(u, 91); EXPECT_EQ(v, 255);
  DibYuvToRgb(y, u, v, &r, &g, &b);
  EXPECT_EQ(r, 221); EXPECT_EQ(g, 17); EXPECT_EQ(b, 1);
  DibRgbToYuv16(51400, 25700, 12850, &y, &u, &v);
  EXPECT_NEAR(y, 124 * 257, 257);
  DibYuvToRgb16(y, u, v, &r, &g, &b);
  EXPECT_NEAR(r, 51400, 8); EXPECT_NEAR(g, 25700, 8); EXPECT_NEAR(b, 12850, 8);
  DibYuvToRgb16(65535, 0x8000, 65535, &r, &g, &b);
  EXPECT_EQ(r, 65535);
}

}  // namespace
