// Pixel-format conversion: one table over the converter's source and
// destination kinds with expected bytes worked out from the formulas, then
// error diffusion, palettes built from colour images and the failures.
#include <map>
#include <set>

#include "dib_test_util.h"

#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_read.h"

using namespace dibtest;

namespace {

// Adds nothing to the fixture it derives from; the separate type gives these tests their own suite
// name.
class DibConvertSuite : public DibsBalanced {};

typedef std::vector<uint8_t> Bytes;

// Seven test colours as 24-bit pixels (blue, green, red): black, white, red,
// green, blue, gray 128, (200, 100, 50). Their gray levels by the weights:
// 0, 255, 53, 183, 17, 128, 117.
const Bytes kRgb7 = {0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 128, 128, 50, 100, 200};
// The weights are 6882 red, 23593 green and 2293 blue, which add up to 32768, so the sum is
// shifted right by 15 and the fraction dropped. Pure red gives 6882 * 255 >> 15 = 53 (from 53.6),
// and (200, 100, 50) gives 3850350 >> 15 = 117 (from 117.5). Gray inputs come out unchanged.
const Bytes kGray7 = {0, 255, 53, 183, 17, 128, 117};

// Widens 8-bit samples to 16 bits by repeating the byte, which equals v * 257: 128 becomes 0x8080
// and 255 becomes 0xFFFF. Both bytes are equal, so the result does not depend on byte order.
Bytes Times257(const Bytes& b) {
  Bytes out;
  for (uint8_t v : b) out.push_back(v), out.push_back(v);
  return out;
}

// Must stay an aggregate, since the table below fills it with brace lists. The last three members
// have defaults, so a row names them just when it needs them.
struct ConvCase {
  const char* name;
  int srcDepth, srcType;
  // Runs once the source bitmap exists and before the snapshot that the final comparison uses.
  std::function<void(Dib&)> fill;  // writes row 0 (and sets up the table)
  int dstDepth, dstType;
  Bytes want;                      // row 0 of the destination
  DWORD flags = 0;
  // Zero is not a cut at level 0, which would set all seven pixels (0xFE). The case named for 128
  // leaves this at 0 and expects 0x54.
  BYTE threshold = 0;
  int width = 0;                   // 0: from the size of want
};

// CMY and CMYK samples are stored cyan first, while RGB pixels are stored blue first. For (200,
// 100, 50), black is 255 - 200 = 55 and the other inks are the distances from the largest channel:
// 0, 100, 150. Going back, 255 - 100 - 200 is negative for red and is cut to 0. Reducing 16 bits
// to 8 carries the remainder to the next pixel: 0x0180 is one and a half steps, so four of them
// become 1, 2, 1, 2.
TEST_F(DibConvertSuite, EveryKindOfSourceToEveryKindOfDestination) {
  auto rgb7 = [](Dib& d) { d.SetRow(0, kRgb7); };
  auto gray7 = [](Dib& d) { d.SetRow(0, kGray7); };
  // Entry 0 is white here, so the same bits mean the opposite of blackFirst. A converter that took
  // the bits as levels without looking at the table would give inverted output for one of the two.
  auto whiteFirst = [](Dib& d) {
    d.SetEntry(0, 255, 255, 255), d.SetEntry(1, 0, 0, 0);
    d.SetRow(0, {0xA0});  // pixels 1 0 1 0 0 0 0: black, white, black, white...
  };
  // Relies on the table a new 1-bit bitmap gets, with entry 0 black and entry 1 white.
  auto blackFirst = [](Dib& d) { d.SetRow(0, {0xA0}); };
  auto palette7 = [](Dib& d) {
    // With 16 entries in use each index fits a nibble, which lets the palette4 case expect the
    // indexes packed unchanged: 9, 10 become 0x9A and 12, 7 become 0xC7.
    d->biClrUsed = 16;
    d.SetRow(0, {9, 10, 12, 7, 0, 8, 15});
  };
  // The 16 entries of an 8-bit bitmap with biClrUsed 16 are the first of the
  // fixed 256-colour table: 9 A6CAF0, 10 040404, 12 0C0C0C, 7 C0C0C0,
  // 0 black, 8 C0DCC0, 15 1C1C1C.
  ConvCase cases[] = {
      // RGB sources
      {"RGB24 to gray8", 24, TWPT_RGB, rgb7, 8, TWPT_GRAY, kGray7},
      {"RGB24 to BW at 128", 24, TWPT_RGB, rgb7, 1, TWPT_BW, {0x54}},  // 0 1 0 1 0 1 0
      {"RGB24 to BW at 118", 24, TWPT_RGB, rgb7, 1, TWPT_BW, {0x54}, 0, 118},
      {"RGB24 to BW at 117", 24, TWPT_RGB, rgb7, 1, TWPT_BW, {0x56}, 0, 117},  // the level equal to the threshold is set
      {"RGB24 to gray16", 24, TWPT_RGB, rgb7, 16, TWPT_GRAY, Times257(kGray7)},
      {"RGB24 to RGB48", 24, TWPT_RGB, rgb7, 48, TWPT_RGB, Times257(kRgb7)},
      {"RGB24 to RGB32", 24, TWPT_RGB, rgb7, 32, TWPT_RGB,
       {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 128, 128, 128, 0, 50, 100, 200, 0}},
      {"RGB24 to RGB16", 24, TWPT_RGB, rgb7, 16, TWPT_RGB,
       Samples16({0, 0x7FFF, 0x7C00, 0x03E0, 0x001F, (16 << 10) | (16 << 5) | 16, (25 << 10) | (12 << 5) | 6})},
      {"RGB24 to CMY24", 24, TWPT_RGB, rgb7, 24, TWPT_CMY,
       {255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 127, 127, 127, 55, 155, 205}},
      {"RGB24 to CMYK32", 24, TWPT_RGB, rgb7, 32, TWPT_CMYK,
       {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 0, 0, 0, 127, 0, 100, 150, 55}},
      {"CMY24 to RGB24", 24, TWPT_CMY, [](Dib& d) { d.SetRow(0, {55, 155, 205, 0, 255, 255}); }, 24, TWPT_RGB,
       {50, 100, 200, 0, 0, 255}},
      {"CMYK32 to RGB24", 32, TWPT_CMYK, [](Dib& d) { d.SetRow(0, {0, 0, 0, 255, 200, 0, 0, 100, 0, 100, 150, 55}); },
       24, TWPT_RGB, {0, 0, 0, 155, 155, 0, 50, 100, 200}},
      {"CMYK32 to gray8", 32, TWPT_CMYK, [](Dib& d) { d.SetRow(0, {0, 0, 0, 255, 0, 100, 150, 55}); }, 8, TWPT_GRAY,
       {0, 117}},
      {"RGB32 to RGB24", 32, TWPT_RGB, [](Dib& d) { d.SetRow(0, {1, 2, 3, 99, 4, 5, 6, 99}); }, 24, TWPT_RGB,
       {1, 2, 3, 4, 5, 6}},
      {"RGB565 to RGB24", 16, TWPT_RGB,
       [](Dib& d) {
         // A new 16-bit RGB bitmap carries 5-5-5 masks, so the 5-6-5 ones have to be written
         // before the pixels mean anything. Read as 5-5-5, the sample 0x0020 would be green 1 of
         // 31 and widen to 8 instead of 4.
         DWORD* m = DibMasks(d.get());
         m[0] = 0xF800, m[1] = 0x07E0, m[2] = 0x001F;
         d.SetRow(0, Samples16({0xFFFF, 0xF800, 0x0020}));
       },
       24, TWPT_RGB, {255, 255, 255, 0, 0, 255, 0, 4, 0}},  // green 1 of 63 widens to 4
      {"RGB555 to RGB24", 16, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({0x7C00, 0x0021})); }, 24, TWPT_RGB,
       {0, 0, 255, 8, 8, 0}},  // 1 of 31 widens to 8
      {"RGB48 to RGB24", 48, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({0x0180, 0, 0xFFFF, 0x0180, 0, 0xFFFF})); },
       24, TWPT_RGB, {1, 0, 255, 2, 0, 255}},
      {"RGB48 to RGB48", 48, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({1, 2, 3})); }, 48, TWPT_RGB,
       Samples16({1, 2, 3})},
      {"RGB48 to CMY48", 48, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({1, 2, 3})); }, 48, TWPT_CMY,
       Samples16({65532, 65533, 65534})},
      {"RGB48 to gray16", 48, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({0, 0, 65535})); }, 16, TWPT_GRAY,
       Samples16({(6882u * 65535) >> 15})},
      // Gray sources
      {"gray8 to RGB24", 8, TWPT_GRAY, gray7, 24, TWPT_RGB,
       {0, 0, 0, 255, 255, 255, 53, 53, 53, 183, 183, 183, 17, 17, 17, 128, 128, 128, 117, 117, 117}},
      {"gray8 to BW", 8, TWPT_GRAY, gray7, 1, TWPT_BW, {0x54}, 0, 128},  // 128 itself is set
      {"gray8 to gray16", 8, TWPT_GRAY, gray7, 16, TWPT_GRAY, Times257(kGray7)},
      {"gray8 to CMY24", 8, TWPT_GRAY, [](Dib& d) { d.SetRow(0, {200}); }, 24, TWPT_CMY, {55, 55, 55}},
      {"gray8 inverted table to gray8 4-bit levels", 8, TWPT_GRAY,
       [](Dib& d) {
         // The level is 255 minus the index, so a converter that used the index as the level would
         // fail. Level 255 gives (255 + 7) >> 4 = 16, one more than a nibble holds, and is
         // expected as 15; level 128 gives 135 >> 4 = 8.
         for (int i = 0; i < 256; i++) d.SetEntry(i, 255 - i, 255 - i, 255 - i);
         d.SetRow(0, {0, 255, 127});
       },
       4, TWPT_GRAY, {0xF0, 0x80}, 0, 0, 3},  // levels 255, 0, 128 to (v + 7) >> 4
      {"gray8 to palette8", 8, TWPT_GRAY, gray7, 8, TWPT_PALETTE, kGray7},
      {"gray16 to gray16 copies", 16, TWPT_GRAY, [](Dib& d) { d.SetRow(0, Samples16({0x1234, 0xFEDC, 1})); }, 16,
       TWPT_GRAY, Samples16({0x1234, 0xFEDC, 1})},
      {"gray16 to gray8 with carry", 16, TWPT_GRAY,
       [](Dib& d) { d.SetRow(0, Samples16({0x0180, 0x0180, 0x0180, 0x0180})); }, 8, TWPT_GRAY, {1, 2, 1, 2}},
      {"gray16 to RGB48 repeats samples", 16, TWPT_GRAY, [](Dib& d) { d.SetRow(0, Samples16({0x1234})); }, 48,
       TWPT_RGB, Samples16({0x1234, 0x1234, 0x1234})},
      {"gray4 to gray8", 4, TWPT_GRAY, [](Dib& d) { d.SetRow(0, {0x0F, 0x90}); }, 8, TWPT_GRAY, {0, 255, 153}},
      {"gray4 to gray4 copies", 4, TWPT_GRAY, [](Dib& d) { d.SetRow(0, {0x9A, 0x30}); }, 4, TWPT_GRAY, {0x9A, 0x30}, 0, 0, 3},
      // Bitonal sources
      {"white-first to gray8", 1, TWPT_BW, whiteFirst, 8, TWPT_GRAY, {0, 255, 0, 255, 255, 255, 255}},
      {"black-first to gray8", 1, TWPT_BW, blackFirst, 8, TWPT_GRAY, {255, 0, 255, 0, 0, 0, 0}},
      {"white-first to RGB24", 1, TWPT_BW, whiteFirst, 24, TWPT_RGB,
       {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"white-first to BW copies the bits", 1, TWPT_BW, whiteFirst, 1, TWPT_BW, {0xA0}},
      {"black-first to gray4", 1, TWPT_BW, blackFirst, 4, TWPT_GRAY, {0xF0, 0xF0, 0x00, 0x00}},
      {"black-first to palette8", 1, TWPT_BW, blackFirst, 8, TWPT_PALETTE, {255, 0, 255, 0, 0, 0, 0}},
      // Palette sources
      {"palette8 to RGB24", 8, TWPT_PALETTE, palette7, 24, TWPT_RGB,
       {0xF0, 0xCA, 0xA6, 4, 4, 4, 0x0C, 0x0C, 0x0C, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0xC0, 0xDC, 0xC0, 0x1C, 0x1C, 0x1C}},
      {"palette8 to gray8", 8, TWPT_PALETTE, palette7, 8, TWPT_GRAY,
       {(6882 * 0xA6 + 23593 * 0xCA + 2293 * 0xF0) >> 15, 4, 0x0C, 0xC0, 0, (6882 * 0xC0 + 23593 * 0xDC + 2293 * 0xC0) >> 15, 0x1C}},
      {"palette8 to BW", 8, TWPT_PALETTE, palette7, 1, TWPT_BW, {0x94}},  // levels 197 4 12 192 0 212 28
      {"palette8 to palette4 packs high nibble first", 8, TWPT_PALETTE, palette7, 4, TWPT_PALETTE,
       {0x9A, 0xC7, 0x08, 0xF0}},
      {"palette4 to RGB24", 4, TWPT_PALETTE, [](Dib& d) { d.SetRow(0, {0x9F}); }, 24, TWPT_RGB, {0, 0, 255, 255, 255, 255}},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    // From 8 bits up the expected bytes give the width: 21 bytes at 24 bits are 7 pixels. Below
    // that the last byte may hold padding, so the width cannot be derived; 7 is assumed and cases
    // with another width state it.
    int width = c.width ? c.width : c.dstDepth >= 8 ? (int)(c.want.size() * 8 / c.dstDepth) : 7;
    Dib src(c.srcDepth, width, 2, c.srcType);
    ASSERT_TRUE(src);
    c.fill(src);
    // The two axes get different values, 300 and 72 dpi in pixels per metre, so a swap of them
    // would show.
    src->biXPelsPerMeter = 11811, src->biYPelsPerMeter = 2835;
    // Copies the whole memory block, header and colour table included, so a changed header field
    // is noticed as well as a changed pixel. It has to come after all set-up of the source.
    Bytes before((const uint8_t*)src.get(), (const uint8_t*)src.get() + GlobalSize(src.handle()));
    DibConvertOptions opt;
    opt.flags = c.flags;
    opt.threshold = c.threshold;
    Dib dst(DibConvertToNew(src.get(), c.dstType, c.dstDepth, &opt));
    ASSERT_TRUE(dst);
    EXPECT_EQ(dst.Row(0), c.want);
    EXPECT_EQ(dst->biXPelsPerMeter, 11811);
    EXPECT_EQ(dst->biYPelsPerMeter, 2835);
    Bytes after((const uint8_t*)src.get(), (const uint8_t*)src.get() + GlobalSize(src.handle()));
    EXPECT_EQ(before, after) << "the source is never changed";
  }
}

TEST_F(DibConvertSuite, FourBitErrorDiffusion) {
  // A flat level 8 between the 16 levels 0 and 17: the error runs right and
  // down, so the two rows alternate in opposite phase.
  Dib src(8, 7, 2, TWPT_GRAY);
  // The parentheses matter: Bytes(7, 8) is seven bytes of value 8, while braces would make two
  // bytes, 7 and 8.
  src.SetRow(0, Bytes(7, 8));
  src.SetRow(1, Bytes(7, 8));
  DibConvertOptions opt;
  opt.flags = kDibConvertDiffuse;
  Dib dst(DibConvertToNew(src.get(), TWPT_GRAY, 4, &opt));
  ASSERT_TRUE(dst);
  // One nibble per pixel, high nibble first: levels 0 1 0 1 0 1 0, and the eighth nibble is
  // padding. About half the pixels are raised because 8 is close to half of 17.
  EXPECT_EQ(dst.Row(0), (Bytes{0x01, 0x01, 0x01, 0x00}));
  EXPECT_EQ(dst.Row(1), (Bytes{0x10, 0x10, 0x10, 0x10}));
  Dib flat(DibConvertToNew(src.get(), TWPT_GRAY, 4, nullptr));
  EXPECT_EQ(flat.Row(0), (Bytes{0, 0, 0, 0}));  // without diffusion: (8 + 7) >> 4 = 0
}

// Ten colours fit the table, so they are stored exactly, behind the fixed entries 0 to 14.
TEST_F(DibConvertSuite, PaletteOfTenColoursHasFifteenFixedEntriesFirst) {
  Dib src(24, 10, 3, TWPT_RGB);
  Bytes row;
  std::vector<RGBQUAD> colours;
  for (int i = 0; i < 10; i++) {
    // RGBQUAD lists blue, green, red. The last red value, 31 * 9 + 3 = 282, wraps to 26 in a byte;
    // the ten colours still differ because blue and green never repeat.
    RGBQUAD q{(BYTE)(20 * i + 7), (BYTE)(250 - 13 * i), (BYTE)(31 * i + 3), 0};
    colours.push_back(q);
    row.insert(row.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
  }
  for (int y = 0; y < 3; y++) src.SetRow(y, row);
  // Both modes must give the same result, since an exact match leaves no error to spread.
  for (DWORD flags : {0u, kDibConvertDiffuse}) {
    DibConvertOptions opt;
    opt.flags = flags;
    Dib dst(DibConvertToNew(src.get(), TWPT_PALETTE, 8, &opt));
    ASSERT_TRUE(dst);
    // 15 fixed entries plus the 10 colours of the image.
    EXPECT_EQ(dst->biClrUsed, 25u);
    const RGBQUAD* t = DibColorTable(dst.get());
    // Samples of the fixed part at its start, middle and end: entry 1 is red, and entry 14 is the
    // last before the image's own colours.
    EXPECT_EQ(t[1].rgbRed, 255);
    EXPECT_EQ(t[1].rgbGreen, 0);
    EXPECT_EQ(t[8].rgbRed, 128);
    EXPECT_EQ(t[14].rgbBlue, 255);
    EXPECT_EQ(t[14].rgbRed, 128);
    // Each pixel maps to an entry of exactly its colour (no error to diffuse).
    for (int y = 0; y < 3; y++) {
      Bytes idx = dst.Row(y);
      for (int x = 0; x < 10; x++) {
        const RGBQUAD& e = t[idx[x]];
        EXPECT_EQ(e.rgbRed, colours[x].rgbRed);
        EXPECT_EQ(e.rgbGreen, colours[x].rgbGreen);
        EXPECT_EQ(e.rgbBlue, colours[x].rgbBlue);
        // The match must come from the image's own entries, not from the fixed ones in front of
        // them.
        EXPECT_GE(idx[x], 15);
      }
    }
  }
}

TEST_F(DibConvertSuite, ManyColoursReduceToTheTableSize) {
  // Blue follows x and green follows y, so all 4096 pixels have different colours, far more than
  // either table size can hold.
  Dib src(24, 64, 64, TWPT_RGB);
  for (int y = 0; y < 64; y++) {
    Bytes row;
    for (int x = 0; x < 64; x++) row.insert(row.end(), {(uint8_t)(x * 4), (uint8_t)(y * 4), (uint8_t)((x ^ y) * 4)});
    src.SetRow(y, row);
  }
  for (int depth : {8, 4}) {
    DibConvertOptions opt;
    opt.flags = kDibConvertDiffuse;
    Dib dst(DibConvertToNew(src.get(), TWPT_PALETTE, depth, &opt));
    ASSERT_TRUE(dst);
    int n = DibColorCount(dst.get());
    EXPECT_LE(n, 1 << depth);
    // A lower bound as well, because a reduction to a handful of colours would also pass the upper
    // one.
    EXPECT_GT(n, depth == 8 ? 100 : 8);
    // The mean colour of the page survives quantisation and diffusion.
    double sum[3] = {}, want[3] = {};
    for (int y = 0; y < 64; y++) {
      Bytes rgb(64 * 3);
      // Reads colours through the table rather than indexes, so source and result can be summed
      // alike.
      DibReadRowRGB(dst.get(), y, rgb.data());
      Bytes raw(64 * 3);
      DibReadRowRGB(src.get(), y, raw.data());
      for (int i = 0; i < 64 * 3; i++) sum[i % 3] += rgb[i], want[i % 3] += raw[i];
    }
    // The sums run over 64 * 64 = 4096 pixels, and each channel's mean may move by at most 4 of
    // 255 levels. Single pixels may be further off, which diffusion evens out over the page.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(sum[c] / 4096, want[c] / 4096, 4.0) << "depth " << depth << " channel " << c;
  }
}

TEST_F(DibConvertSuite, InverseMapCells) {
  // Blue comes first in RGBQUAD, so the third entry is red 200, not blue.
  RGBQUAD t[] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 200, 0}};
  auto map = DibInverseColorMap(t, 3);
  ASSERT_TRUE(map);
  EXPECT_EQ(map[DibInverseMapIndex(0, 0, 0)], 0);
  EXPECT_EQ(map[DibInverseMapIndex(255, 255, 255)], 1);  // the last cells are evaluated at 255
  // The cells are 8 levels wide, so this colour falls in the one with corner (184, 8, 8), which is
  // 16 away from 200 in red and far from black and white.
  EXPECT_EQ(map[DibInverseMapIndex(190, 10, 10)], 2);
  // Cells take the entry nearest their corner: 100 lies in the cell of 96
  // (96 from black, 104 from red 200), 107 in the cell of 104.
  EXPECT_EQ(map[DibInverseMapIndex(100, 0, 0)], 0);
  EXPECT_EQ(map[DibInverseMapIndex(107, 0, 0)], 2);
}

TEST_F(DibConvertSuite, PaletteToGrayGrowsShortTables) {
  Dib src(24, 4, 1, TWPT_RGB);
  // Pure red, green and blue, then (200, 100, 50): four colours, so the palette made from them
  // stays short.
  src.SetRow(0, {0, 0, 255, 0, 255, 0, 255, 0, 0, 50, 100, 200});
  HDIB h = DibConvertToNew(src.get(), TWPT_PALETTE, 8, nullptr);
  ASSERT_NE(h, nullptr);
  {
    // h is used again after this block, so the wrapper is told not to own it, and the scope ends
    // its use of the block before the table grows.
    Dib pal(h, false);
    // A table that was already full would leave nothing to grow, and the test would prove nothing.
    EXPECT_LT(pal->biClrUsed, 256u);
  }
  ASSERT_TRUE(DibPaletteToGray(h));
  Dib gray(h);
  EXPECT_EQ(DibPixelType(gray.get()), TWPT_GRAY);
  EXPECT_EQ(DibColorCount(gray.get()), 256);
  // The table is now a plain ramp in which entry i has level i, so the pixels have to be rewritten
  // from palette indexes to gray levels, as the next check expects.
  EXPECT_EQ(DibColorTable(gray.get())[200].rgbGreen, 200);
  EXPECT_EQ(gray.Row(0), (Bytes{53, 183, 17, 117}));
  // Header, 256 entries of 4 bytes and one row of 4 pixels. This is a lower bound, as GlobalSize
  // may report more than was asked for.
  EXPECT_GE(GlobalSize(h), 40u + 1024 + 4);
}

// The direct paths of a scan's reductions (24-bit RGB and CMY to 8-bit gray
// and 1 bit, 8 bits to 1 bit) give the general row steps' bytes and table,
// at widths around the 4-, 8- and 16-pixel rounds, for identity, reversed
// and colour tables and for thresholds at both ends.
TEST_F(DibConvertSuite, DirectPathsGiveTheRowStepsBytes) {
  uint32_t seed = 12345;
  // The fixed seed makes each run use the same data. The upper 16 bits are taken because the low
  // bits of such a generator repeat after short periods.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  struct Source {
    int depth, table;  // table: 0 identity gray, 1 reversed gray, 2 colour palette; 24-bit: 1 marks CMY
  };
  const Source sources[] = {{24, 0}, {24, 1}, {8, 0}, {8, 1}, {8, 2}};
  for (int width : {1, 5, 7, 8, 15, 16, 17, 33, 1001}) {
    for (const Source& source : sources) {
      Dib src(source.depth, width, 3, source.depth == 24 ? TWPT_RGB : TWPT_GRAY);
      ASSERT_TRUE(src);
      // RGB and CMY share the 24-bit layout, so changing the header field is enough to turn the
      // same kind of block into a CMY source.
      if (source.depth == 24 && source.table == 1) src->biCompression = kDibCompressionCmy;
      if (source.depth == 8 && source.table != 0) {
        RGBQUAD* t = DibColorTable(src.get());
        for (int i = 0; i < 256; i++) {
          BYTE v = (BYTE)(255 - i);
          // Both tables replace the identity ramp that a new gray bitmap starts with. Braces
          // evaluate their items from left to right, so the random colours come in a fixed order.
          t[i] = source.table == 1 ? RGBQUAD{v, v, v, 0} : RGBQUAD{(BYTE)next(), (BYTE)next(), (BYTE)next(), 0};
        }
      }
      for (int y = 0; y < 3; y++) {
        Bytes row(DibUsedRowBytes(src.get()));
        for (uint8_t& b : row) b = (uint8_t)next();
        src.SetRow(y, row);
      }
      // An 8-bit source is tested to 1 bit alone; 24-bit sources go to 8-bit gray as well.
      std::vector<std::pair<int, int>> targets = {{TWPT_BW, 1}};
      if (source.depth == 24) targets.push_back({TWPT_GRAY, 8});
      for (auto [type, depth] : targets) {
        for (int threshold : {0, 1, 77, 255}) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", depth " << source.depth << ", table "
                                          << source.table << " to " << depth << " bits, threshold " << threshold);
          DibConvertOptions direct, steps;
          direct.threshold = steps.threshold = (BYTE)threshold;
          // This flag forces the general row steps. The other options keep the default flags, so
          // the converter may take its direct path.
          steps.flags = kDibConvertRowSteps;
          Dib fast(DibConvertToNew(src.get(), type, depth, &direct));
          Dib plain(DibConvertToNew(src.get(), type, depth, &steps));
          ASSERT_TRUE(fast && plain);
          // Stops the test if the sizes differ, since memcmp below would otherwise read past the
          // shorter block.
          ASSERT_EQ(GlobalSize(fast.handle()), GlobalSize(plain.handle()));
          // Compares header, table and pixels, and also the padding at the row ends, which a path
          // that writes whole words could leave different.
          EXPECT_EQ(memcmp(fast.get(), plain.get(), GlobalSize(fast.handle())), 0);
        }
      }
    }
  }
}

TEST_F(DibConvertSuite, RefusedConversions) {
  // a and c have the same size, so the later refusals cannot come from the size check; b is one
  // pixel wider.
  Dib a(24, 4, 4, TWPT_RGB), b(8, 5, 4, TWPT_GRAY), c(8, 4, 4, TWPT_GRAY);
  EXPECT_FALSE(DibConvert(b.get(), a.get(), nullptr));  // sizes differ
  a->biCompression = 0x0600;  // G4 bytes of a transfer, not pixels
  EXPECT_FALSE(DibConvert(c.get(), a.get(), nullptr));
  EXPECT_EQ(DibConvertToNew(a.get(), TWPT_GRAY, 8, nullptr), nullptr);
  a->biCompression = BI_RGB;
  // The same pair converts once the field is restored, which shows that the compression value
  // alone caused the refusals.
  EXPECT_TRUE(DibConvert(c.get(), a.get(), nullptr));
  Dib odd(8, 4, 4, TWPT_GRAY);
  odd->biBitCount = 7;
  EXPECT_FALSE(DibConvert(c.get(), odd.get(), nullptr));
  // Puts the true depth back before the wrapper goes out of scope.
  odd->biBitCount = 8;
}

}  // namespace
