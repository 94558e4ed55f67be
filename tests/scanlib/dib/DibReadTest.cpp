// Row and pixel readers: gray levels, channels and RGB of every depth, with
// expected values from the gray weights (6882 R + 23593 G + 2293 B) >> 15.
#include "dib_test_util.h"

#include "scanlib/dib/dib_read.h"

using namespace dibtest;

namespace {

class DibRead : public DibsBalanced {};

// Reads row 0 through a chosen reader, through the one-off reader and pixel
// by pixel, and checks that all three agree.
std::vector<uint8_t> ReadChannel(const Dib& d, int channel) {
  int w = DibWidth(d.get());
  std::vector<uint8_t> row(w, 0xEE), once(w, 0xEE);
  DibRowReader r;
  EXPECT_TRUE(DibRowReaderFor(d.get(), channel, &r));
  DibReadRow(r, 0, row.data());
  DibReadRowChannel(d.get(), 0, once.data(), channel);
  EXPECT_EQ(row, once) << "channel " << channel;
  return row;
}

std::vector<uint8_t> ReadRGB(const Dib& d) {
  std::vector<uint8_t> rgb((size_t)DibWidth(d.get()) * 3, 0xEE);
  DibReadRowRGB(d.get(), 0, rgb.data());
  return rgb;
}

TEST_F(DibRead, GrayOfEveryDepth) {
  struct Case {
    const char* name;
    int depth, type;
    std::function<void(Dib&)> fill;
    std::vector<uint8_t> gray;
  } cases[] = {
      {"24 RGB", 24, TWPT_RGB, [](Dib& d) { d.SetRow(0, {0, 0, 255, 0, 255, 0, 255, 0, 0, 50, 100, 200}); },
       {53, 183, 17, 117}},
      // Byte 0 is cyan: (55, 155, 205) is red 200, green 100, blue 50.
      {"24 CMY", 24, TWPT_CMY, [](Dib& d) { d.SetRow(0, {55, 155, 205, 255, 255, 255, 0, 0, 0, 0, 255, 255}); },
       {117, 0, 255, 53}},
      {"32 RGB", 32, TWPT_RGB, [](Dib& d) { d.SetRow(0, {50, 100, 200, 9, 255, 255, 255, 0}); }, {117, 255}},
      {"32 CMYK", 32, TWPT_CMYK, [](Dib& d) { d.SetRow(0, {0, 0, 0, 255, 200, 0, 0, 100, 0, 0, 0, 0}); },
       {0, (6882 * 0 + 23593 * 155 + 2293 * 155) >> 15, 255}},
      {"16 RGB 5-5-5", 16, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({0x7C00, 0x03E0, 0x7FFF, 0x0421})); },
       {53, 183, 255, (32768 * 8) >> 15}},  // 1 widens to (255 + 15) div 31 = 8
      {"16 gray", 16, TWPT_GRAY, [](Dib& d) { d.SetRow(0, Samples16({0x0000, 0x12FF, 0xFFFF})); }, {0, 0x12, 0xFF}},
      {"48 RGB", 48, TWPT_RGB, [](Dib& d) { d.SetRow(0, Samples16({0, 0, 65535, 65535, 65535, 65535, 0x3232, 0x6464, 0xC8C8})); },
       {(uint8_t)((uint32_t)((6882ull * 65535) >> 15) * 255 / 65535), 255,
        (uint8_t)((uint32_t)((6882ull * 0xC8C8 + 23593ull * 0x6464 + 2293ull * 0x3232) >> 15) * 255 / 65535)}},
      {"48 CMY", 48, TWPT_CMY, [](Dib& d) { d.SetRow(0, Samples16({0, 65535, 65535, 65535, 65535, 65535})); },
       {(uint8_t)((uint32_t)((6882ull * 65535) >> 15) * 255 / 65535), 0}},
      {"8 palette", 8, TWPT_PALETTE, [](Dib& d) { d.SetRow(0, {0, 9, 249, 255}); }, {0, (6882 * 0xA6 + 23593 * 0xCA + 2293 * 0xF0) >> 15, 53, 255}},
      {"8 inverted ramp", 8, TWPT_GRAY,
       [](Dib& d) {
         for (int i = 0; i < 256; i++) d.SetEntry(i, 255 - i, 255 - i, 255 - i);
         d.SetRow(0, {0, 10, 255});
       },
       {255, 245, 0}},
      {"4 gray", 4, TWPT_GRAY, [](Dib& d) { d.SetRow(0, {0x0F, 0x93}); }, {0, 255, 153, 51}},
      {"4 inverted ramp", 4, TWPT_GRAY,
       [](Dib& d) {
         for (int i = 0; i < 16; i++) d.SetEntry(i, 255 - 17 * i, 255 - 17 * i, 255 - 17 * i);
         d.SetRow(0, {0x0F});
       },
       {255, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dib d(c.depth, (int)c.gray.size(), 2, c.type);
    c.fill(d);
    EXPECT_EQ(ReadChannel(d, 0), c.gray);
    for (int x = 0; x < (int)c.gray.size(); x++) {
      BYTE g = 0xEE;
      DibReadPixelGray(d.get(), x, 0, &g);
      EXPECT_EQ(g, c.gray[x]) << "pixel " << x;
    }
  }
}

TEST_F(DibRead, OneBitWholeBytesAndTheLastPartialByte) {
  // 12 pixels: the first byte goes through the fast path, the last 4 pixels
  // read their own entries.
  Dib black(1, 12, 1, TWPT_BW), white(1, 12, 1, TWPT_BW);
  white.SetEntry(0, 255, 255, 255), white.SetEntry(1, 0, 0, 0);
  black.SetRow(0, {0xA5, 0xA0});
  white.SetRow(0, {0xA5, 0xA0});
  std::vector<uint8_t> b = {255, 0, 255, 0, 0, 255, 0, 255, 255, 0, 255, 0};
  std::vector<uint8_t> w;
  for (uint8_t v : b) w.push_back(255 - v);
  EXPECT_EQ(ReadChannel(black, 0), b);
  EXPECT_EQ(ReadChannel(white, 0), w);
  EXPECT_EQ(ReadChannel(white, 2), w);  // gray images read their level on colour channels
  EXPECT_EQ(ReadChannel(white, 4), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(ReadChannel(white, 5), std::vector<uint8_t>(12, 0));
  BYTE v;
  DibReadPixelGray(white.get(), 0, 0, &v);
  EXPECT_EQ(v, 0);
  DibReadPixelGray(white.get(), 11, 0, &v);
  EXPECT_EQ(v, 255);
}

TEST_F(DibRead, ChannelsOfColourImages) {
  Dib d(24, 5, 1, TWPT_RGB);
  // blue, green, red bytes: red, green, blue, (200, 100, 50), gray 128
  d.SetRow(0, {0, 0, 255, 0, 255, 0, 255, 0, 0, 50, 100, 200, 128, 128, 128});
  EXPECT_EQ(ReadChannel(d, 1), (std::vector<uint8_t>{255, 0, 0, 200, 128}));
  EXPECT_EQ(ReadChannel(d, 2), (std::vector<uint8_t>{0, 255, 0, 100, 128}));
  EXPECT_EQ(ReadChannel(d, 3), (std::vector<uint8_t>{0, 0, 255, 50, 128}));
  EXPECT_EQ(ReadChannel(d, 4), (std::vector<uint8_t>{255, 255, 255, 150, 0}));
  // Hue 60, 120 and 240 before scaling by 255 / 360; (200, 100, 50):
  // (100 - 50) x 60 div 150 + 60 = 80.
  EXPECT_EQ(ReadChannel(d, 5), (std::vector<uint8_t>{42, 85, 170, 80 * 255 / 360, 0}));
  EXPECT_EQ(DibHueOf(200, 50, 100), (-50 * 60 / 150 + 60) * 255 / 360);  // truncates toward zero
  for (int c = 0; c <= 5; c++) {
    BYTE v;
    DibReadPixelChannel(d.get(), 3, 0, c, &v);
    EXPECT_EQ(v, ReadChannel(d, c)[3]) << "channel " << c;
  }

  Dib cmy(24, 1, 1, TWPT_CMY), cmyk(32, 1, 1, TWPT_CMYK), p(8, 1, 1, TWPT_PALETTE), w(16, 1, 1, TWPT_RGB);
  cmy.SetRow(0, {55, 155, 205});
  cmyk.SetRow(0, {200, 0, 50, 100});
  p.SetRow(0, {22});  // FF7C80
  w.SetRow(0, Samples16({(31 << 10) | (16 << 5) | 1}));
  EXPECT_EQ(ReadChannel(cmy, 1), (std::vector<uint8_t>{200}));
  EXPECT_EQ(ReadChannel(cmy, 3), (std::vector<uint8_t>{50}));
  EXPECT_EQ(ReadChannel(cmyk, 1), (std::vector<uint8_t>{0}));  // 200 + 100 capped at 255
  EXPECT_EQ(ReadChannel(cmyk, 2), (std::vector<uint8_t>{155}));
  EXPECT_EQ(ReadChannel(cmyk, 3), (std::vector<uint8_t>{105}));
  EXPECT_EQ(ReadChannel(p, 1), (std::vector<uint8_t>{0xFF}));
  EXPECT_EQ(ReadChannel(p, 3), (std::vector<uint8_t>{0x80}));
  EXPECT_EQ(ReadChannel(w, 1), (std::vector<uint8_t>{255}));
  EXPECT_EQ(ReadChannel(w, 2), (std::vector<uint8_t>{(16 * 255 + 15) / 31}));
  EXPECT_EQ(ReadChannel(w, 3), (std::vector<uint8_t>{8}));
  EXPECT_EQ(ReadChannel(w, 4), (std::vector<uint8_t>{247}));
}

TEST_F(DibRead, SixteenBitSamplesCarryAlongTheRow) {
  // 0x0180 is 1.5 in 8-bit steps: the carry alternates 1 and 2.
  Dib g(16, 4, 1, TWPT_GRAY), rgb(48, 2, 1, TWPT_RGB);
  g.SetRow(0, Samples16({0x0180, 0x0180, 0x0180, 0x0180}));
  EXPECT_EQ(ReadRGB(g), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2}));
  rgb.SetRow(0, Samples16({0x0180, 0, 0xFFFF, 0x0180, 0, 0xFFFF}));
  EXPECT_EQ(ReadRGB(rgb), (std::vector<uint8_t>{255, 0, 1, 255, 0, 2}));
  EXPECT_EQ(ReadChannel(rgb, 3), (std::vector<uint8_t>{1, 2}));
  BYTE px[3];
  DibReadPixelRGB(rgb.get(), 1, 0, px);  // one pixel starts without carry
  EXPECT_EQ(px[2], 1);
}

TEST_F(DibRead, RgbOfEveryKind) {
  Dib cmy(24, 1, 1, TWPT_CMY), cmyk(32, 2, 1, TWPT_CMYK), c48(48, 1, 1, TWPT_CMY), pal(4, 2, 1, TWPT_PALETTE);
  cmy.SetRow(0, {55, 155, 205});
  cmyk.SetRow(0, {0, 0, 0, 255, 200, 0, 0, 100});
  c48.SetRow(0, Samples16({0, 0xFFFF, 0x8000}));
  pal.SetRow(0, {0x9F});
  EXPECT_EQ(ReadRGB(cmy), (std::vector<uint8_t>{200, 100, 50}));
  EXPECT_EQ(ReadRGB(cmyk), (std::vector<uint8_t>{0, 0, 0, 0, 155, 155}));
  EXPECT_EQ(ReadRGB(c48), (std::vector<uint8_t>{255, 0, 127}));
  EXPECT_EQ(ReadRGB(pal), (std::vector<uint8_t>{255, 0, 0, 255, 255, 255}));
  for (const Dib* d : {&cmy, &c48}) {
    BYTE px[3];
    DibReadPixelRGB(d->get(), 0, 0, px);
    std::vector<uint8_t> row = ReadRGB(*d);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 3), std::vector<uint8_t>(row.begin(), row.begin() + 3));
  }
}

TEST_F(DibRead, OutsideRowsAndCompressedDataReadZeros) {
  Dib d(8, 3, 2, TWPT_GRAY);
  d.SetRow(0, {1, 2, 3});
  std::vector<uint8_t> row(3, 0xEE);
  DibReadRowGray(d.get(), 2, row.data());
  EXPECT_EQ(row, std::vector<uint8_t>(3, 0));
  DibReadRowGray(d.get(), -1, row.data());
  EXPECT_EQ(row, std::vector<uint8_t>(3, 0));
  d->biCompression = 0x0500;  // JPEG bytes kept from a transfer
  row.assign(3, 0xEE);
  DibReadRowGray(d.get(), 0, row.data());
  EXPECT_EQ(row, std::vector<uint8_t>(3, 0));
  std::vector<uint8_t> rgb(9, 0xEE);
  DibReadRowRGB(d.get(), 0, rgb.data());
  EXPECT_EQ(rgb, std::vector<uint8_t>(9, 0));
  d->biCompression = BI_RGB;
}

}  // namespace
