// How the data source over SANE reads the backends' own names (modes,
// sources) and turns a SANE frame's rows into the rows it hands over.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/twain/sane/sane_capabilities.h"
#include "platform/twain/sane/sane_scanner.h"

namespace {

using saneds::ConvertRow;
using saneds::FeederKindOfSource;
using saneds::PageKind;
using saneds::PixelTypeOfMode;

TEST(SaneNames, ModesOfTheBackendsReadAsPixelTypes) {
  struct Case {
    const char* mode;
    int type;
  } cases[] = {{"Lineart", TWPT_BW},          {"Binary", TWPT_BW},      {"Halftone", TWPT_BW},
               {"Black & White", TWPT_BW},    {"Gray", TWPT_GRAY},      {"Grayscale", TWPT_GRAY},
               {"True Gray", TWPT_GRAY},      {"Gray16", TWPT_GRAY},    {"Grey", TWPT_GRAY},
               {"Color", TWPT_RGB},           {"Colour", TWPT_RGB},     {"24bit Color[Fast]", TWPT_RGB},
               {"RGB", TWPT_RGB},             {"Color48", TWPT_RGB},    {"Infrared", -1}};
  for (const Case& k : cases) EXPECT_EQ(PixelTypeOfMode(k.mode), k.type) << k.mode;
}

TEST(SaneNames, SourcesReadAsFlatbedOrFeeder) {
  struct Case {
    const char* source;
    int kind;  // 0 flatbed, 1 fronts, 2 both sides, -1 backs only
  } cases[] = {{"Flatbed", 0},      {"Normal", 0},          {"Transparency Adapter", 0},
               {"ADF", 1},          {"ADF Front", 1},       {"Automatic Document Feeder", 1},
               {"ADF Duplex", 2},   {"Duplex", 2},          {"ADF Back", -1}};
  for (const Case& k : cases) EXPECT_EQ(FeederKindOfSource(k.source), k.kind) << k.source;
}

// One row of each kind of frame, three pixels wide.
TEST(SaneNames, FrameRowsBecomeTheRowsHandedOver) {
  SANE_Parameters p{};
  p.pixels_per_line = 3;
  // Lineart: SANE's 1 is black, the row's 0 is.
  p.format = SANE_FRAME_GRAY;
  p.depth = 1;
  uint8_t bits[1] = {0xA0};  // black, white, black
  uint8_t bw[1] = {0};
  ConvertRow(p, -1, PageKind::BlackWhite, 3, bits, bw);
  EXPECT_EQ(bw[0] & 0xE0, 0x40);
  // 16-bit samples in the host's order keep their high byte.
  p.depth = 16;
  uint16_t wide[3] = {0x12FF, 0xAB00, 0xFFFF};
  uint8_t gray[3] = {};
  ConvertRow(p, -1, PageKind::Gray, 3, reinterpret_cast<const uint8_t*>(wide), gray);
  EXPECT_EQ(std::vector<uint8_t>(gray, gray + 3), (std::vector<uint8_t>{0x12, 0xAB, 0xFF}));
  // A three-pass frame lands in its channel and leaves the others.
  p.format = SANE_FRAME_GREEN;
  p.depth = 8;
  uint8_t green[3] = {10, 20, 30};
  uint8_t rgb[9] = {1, 0, 1, 1, 0, 1, 1, 0, 1};
  ConvertRow(p, 1, PageKind::Rgb, 3, green, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9), (std::vector<uint8_t>{1, 10, 1, 1, 20, 1, 1, 30, 1}));
}

}  // namespace
