// JPEG through the JPEG sibling: files written by the library read by
// ImageMagick (quality, density, colour space), files made by ImageMagick
// read back, the memory paths, and damaged or crafted files refused.
#include "dispatch_test_util.h"

using namespace dispatchtest;
using testsupport::RunTool;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

namespace {

class Jpeg : public FilesTest {
 protected:
  void TearDown() override {
    TWAIN_SetJpegQuality(75);
    ClearThreadError();
    FilesTest::TearDown();
  }
};

std::string Identify(const std::string& format, const std::string& path) {
  return ToolOutput("/usr/bin/identify -format '" + format + "' '" + path + "'");
}

TEST_F(Jpeg, WrittenFilesCarryQualityDensityAndColourSpace) {
  struct Case {
    int pixelType;
    int quality;
    const char* colorspace;
  } cases[] = {
      {TWPT_GRAY, 75, "Gray"}, {TWPT_RGB, 75, "sRGB"}, {TWPT_RGB, 40, "sRGB"},
      {TWPT_BW, 90, "Gray"},       // a 1-bit page goes out through its table, as gray
      {TWPT_PALETTE, 75, "sRGB"},  // a colour palette page as colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixelType);
    Dib page(DibOfType(c.pixelType));
    TWAIN_SetJpegQuality(c.quality);
    std::string path = ScratchPath("out" + std::to_string(c.pixelType) + "-" + std::to_string(c.quality) + ".jpg");
    ASSERT_EQ(WriteToFilename(page.h, path.c_str()), 0) << TWAIN_LastErrorText();
    EXPECT_EQ(Identify("%Q %x %y %U %[colorspace] %wx%h", path),
              std::to_string(c.quality) + " 300 300 PixelsPerInch " + c.colorspace + " 160x120");
  }
}

TEST_F(Jpeg, ImageMagickFilesReadBack) {
  std::string src = ScratchPath("src.ppm");
  ASSERT_TRUE(testsupport::WritePnm(src, TestPage(200, 150, 3)));
  struct Case {
    const char* name;
    const char* options;
    int depth;
  } cases[] = {
      {"gray.jpg", "-colorspace Gray -density 200 -units PixelsPerInch", 8},
      {"colour.jpg", "-density 150 -units PixelsPerInch", 24},
      {"exif.jpg", "-density 72 -units PixelsPerInch -set exif:Software tessivane", 24},
      {"cmyk.jpg", "-colorspace CMYK", 24},
      {"progressive.jpg", "-interlace Plane", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = ScratchPath(c.name);
    ASSERT_EQ(RunTool("/usr/bin/convert '" + src + "' " + c.options + " '" + path + "'"), 0);
    Dib page(DIB_LoadPageA(path.c_str(), 7));  // the page number is not used
    ASSERT_TRUE(page) << TWAIN_LastErrorText();
    EXPECT_EQ(page.bmi->biBitCount, c.depth);
    EXPECT_EQ(DibWidth(page.bmi), 200);
    EXPECT_EQ(DibHeight(page.bmi), 150);
    // Pixels as ImageMagick decodes them, within JPEG rounding.
    std::string back = ScratchPath(std::string(c.name) + ".bmp");
    ASSERT_EQ(WriteToFilename(page.h, back.c_str()), 0);
    std::string ref = ScratchPath(std::string(c.name) + ".ppm");
    ASSERT_EQ(RunTool("/usr/bin/convert '" + path + "' -colorspace sRGB -type TrueColor '" + ref + "'"), 0);
    std::string rmse = ToolOutput("/usr/bin/compare -metric RMSE '" + ref + "' '" + back + "' null: 2>&1");
    double normalised = 1;
    sscanf(rmse.c_str(), "%*f (%lf)", &normalised);
    EXPECT_LT(normalised, 0.02) << rmse;
  }
  Dib dense(DIB_LoadPageA(ScratchPath("gray.jpg").c_str(), 0));
  EXPECT_NEAR(DibPpmToDpi(dense.bmi->biXPelsPerMeter), 200, 0.1);
}

TEST_F(Jpeg, MemoryRoundTripAndShortBuffer) {
  Dib page(DibOfType(TWPT_RGB));
  int need = DIB_WriteToBuffer(page.h, kFormatJpeg, nullptr, 0);
  ASSERT_GT(need, 100);
  Bytes tiny(16, 0);
  EXPECT_EQ(DIB_WriteToBuffer(page.h, kFormatJpeg, tiny.data(), tiny.size()), need);
  EXPECT_EQ(tiny, Bytes(16, 0)) << "nothing is copied into a short buffer";
  Bytes b = Encode(page.h, kFormatJpeg);
  ASSERT_EQ((int)b.size(), need);
  std::string path = ScratchPath("mem.jpg");
  ASSERT_TRUE(WriteBytes(path, b));
  EXPECT_EQ(Identify("%Q %wx%h", path), "75 160x120");
  Dib back(DIB_LoadPageFromBuffer(b.data(), b.size(), 0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back.bmi->biBitCount, 24);
  EXPECT_NEAR(DibPpmToDpi(back.bmi->biXPelsPerMeter), 300, 0.1);
  EXPECT_EQ(BufferPageCount(b.data(), b.size()), 1);
}

TEST_F(Jpeg, QualitySettingAndOutOfRange) {
  int shown = TWAIN_SuppressErrorMessages(1);
  TWAIN_SetJpegQuality(0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 30);
  EXPECT_EQ(TWAIN_JpegQuality(), 0) << "an out-of-range quality is still stored";
  ClearThreadError();
  TWAIN_SetJpegQuality(100);
  EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  EXPECT_EQ(TWAIN_JpegQuality(), 100);
  TWAIN_SuppressErrorMessages(shown);
}

// Damaged and crafted streams: refused with the sibling's error, no bitmap.
TEST_F(Jpeg, DamagedAndCraftedFilesAreRefused) {
  Dib page(DibOfType(TWPT_GRAY, 300, 200));
  Bytes good = Encode(page.h, kFormatJpeg);
  ASSERT_GT(good.size(), 400u);
  // The frame header (SOF0): FF C0, length, precision, height, width.
  size_t sof = 0;
  for (size_t i = 2; i + 9 < good.size(); i++)
    if (good[i] == 0xFF && good[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  Bytes huge = good;
  huge[sof + 5] = 0xFF, huge[sof + 6] = 0xFF;  // 65535 rows
  huge[sof + 7] = 0xFF, huge[sof + 8] = 0xFF;  // 65535 columns: beyond the cap
  Bytes zero = good;
  zero[sof + 5] = 0, zero[sof + 6] = 0;
  // A progressive image keeps every coefficient: 30000 x 30000 gray would
  // make the decoder take 1.8 GB before the first row.
  std::string gray = ScratchPath("small.pgm"), progressive = ScratchPath("progressive.jpg");
  ASSERT_TRUE(testsupport::WritePnm(gray, TestPage(64, 48, 1)));
  ASSERT_EQ(RunTool("/usr/bin/convert '" + gray + "' -interlace Plane '" + progressive + "'"), 0);
  Bytes bomb = FileBytes(progressive);
  for (size_t i = 2; i + 9 < bomb.size(); i++)
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC2) {
      bomb[i + 5] = 0x75, bomb[i + 6] = 0x30, bomb[i + 7] = 0x75, bomb[i + 8] = 0x30;  // 30000 x 30000
      break;
    }
  // Padded past what its frame needs, it reaches the decoder's memory limit.
  Bytes padded = bomb;
  padded.resize(bomb.size() + (2u << 20), 0);
  // Every 8 x 8 block takes at least a bit: 20,000 x 20,000 cannot come from
  // a few kilobytes (found by fuzzing: 406 bytes decoded as 18206 x 20558,
  // 374 MB and 16 s, the decoder making up every block after a marker).
  auto sized = [&](int width, int height) {
    Bytes b = good;
    b[sof + 5] = (uint8_t)(height >> 8), b[sof + 6] = (uint8_t)height;
    b[sof + 7] = (uint8_t)(width >> 8), b[sof + 8] = (uint8_t)width;
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason = nullptr;  // part of the error text, where it matters
  } cases[] = {
      {"progressive with huge dimensions", bomb, "larger than its"},
      {"progressive with huge dimensions, padded", padded, "Backing store not supported"},
      {"a frame larger than its bytes can code", sized(20000, 20000), "larger than its"},
      {"coded data that ends at a marker before its blocks", sized(600, 400), "Premature end"},
      {"truncated in the data", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"truncated in the headers", Bytes(good.begin(), good.begin() + sof + 4)},
      {"huge dimensions", huge},
      {"zero height", zero},
      {"marker only", Bytes{0xFF, 0xD8, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearThreadError();
    EXPECT_EQ(DIB_LoadPageFromBuffer(c.bytes.data(), c.bytes.size(), 0), nullptr);
    EXPECT_NE(TWAIN_LastErrorCode(), 0);
    if (c.reason) {
      EXPECT_NE(std::string(TWAIN_LastErrorText()).find(c.reason), std::string::npos) << TWAIN_LastErrorText();
    }
    std::string path = ScratchPath("bad.jpg");
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    ClearThreadError();
    EXPECT_EQ(DIB_LoadPageA(path.c_str(), 0), nullptr);
    EXPECT_NE(TWAIN_LastErrorCode(), 0);
    EXPECT_NE(std::string(TWAIN_LastErrorText()).find(path), std::string::npos) << TWAIN_LastErrorText();
  }
}

}  // namespace
