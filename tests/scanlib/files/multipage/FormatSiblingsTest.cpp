// PNG, GIF and DCX through their siblings: files written by the library
// checked with pngcheck and ImageMagick, read back pixel for pixel where the
// format keeps every pixel, and damaged files refused with an error.
#include "scanlib/files/dispatch/dispatch_test_util.h"
#include "support/heap_limit.h"

using namespace dispatchtest;
using testsupport::RunWithHeapLimit;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether two bitmaps show the same colours at every pixel.
bool SamePixels(const BITMAPINFOHEADER* a, const BITMAPINFOHEADER* b) {
  if (DibWidth(a) != DibWidth(b) || DibHeight(a) != DibHeight(b)) return false;
  auto colour = [](const BITMAPINFOHEADER* bmi, int x, int y) -> uint32_t {
    const BYTE* row = DibRowPointer(bmi, y);
    int d = bmi->biBitCount;
    if (d >= 24) return row[x * d / 8] | row[x * d / 8 + 1] << 8 | row[x * d / 8 + 2] << 16;
    int perByte = 8 / d;
    int i = (row[x / perByte] >> (8 - d * (x % perByte + 1))) & ((1 << d) - 1);
    RGBQUAD q = DibColorTable(bmi)[i];
    return q.rgbBlue | q.rgbGreen << 8 | q.rgbRed << 16;
  };
  for (int y = 0; y < DibHeight(a); y++)
    for (int x = 0; x < DibWidth(a); x++)
      if (colour(a, x, y) != colour(b, x, y)) return false;
  return true;
}

class FormatSiblings : public FilesTest {};

TEST_F(FormatSiblings, WrittenFilesPassRealReadersAndReadBack) {
  struct Case {
    int format;
    int pixelType;
    int depthBack;    // depth of the page read back
    bool lossless;    // every pixel comes back
    const char* kind;  // pngcheck's kind of a PNG, ImageMagick's type of others
  } cases[] = {
      {kFormatPng, TWPT_BW, 1, true, "1-bit grayscale"},
      {kFormatPng, TWPT_GRAY, 8, true, "8-bit grayscale"},
      {kFormatPng, TWPT_RGB, 24, true, "24-bit RGB"},
      {kFormatPng, TWPT_PALETTE, 8, true, "8-bit palette"},
      {kFormatGif, TWPT_BW, 8, true, ""},
      {kFormatGif, TWPT_PALETTE, 8, true, ""},
      {kFormatGif, TWPT_RGB, 8, false, ""},  // reduced to a palette first
      {kFormatDcx, TWPT_BW, 1, true, "Bilevel"},
      {kFormatDcx, TWPT_GRAY, 1, false, "Bilevel"},  // made black and white first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " type " << c.pixelType);
    Dib page(DibOfType(c.pixelType, 161, 97));
    ASSERT_TRUE(page);
    std::string path = ScratchPath(std::string("page") + ExtensionOfFormat(c.format, ".x"));
    ASSERT_EQ(WriteToFilename(page.h, path.c_str()), 0) << TWAIN_LastErrorText();
    std::string type = ToolOutput("/usr/bin/identify -format '%w %h %[type]\\n' '" + path + "' 2>&1");
    EXPECT_TRUE(Has(type, "161 97")) << type;
    if (c.format == kFormatPng) {
      std::string check = ToolOutput("pngcheck '" + path + "' 2>&1");
      EXPECT_TRUE(Has(check, "OK") && Has(check, c.kind)) << check;
    } else if (*c.kind) {
      EXPECT_TRUE(Has(type, c.kind)) << type;
    }
    // Back from the file and from memory.
    Dib back(DIB_LoadPageA(path.c_str(), 0));
    ASSERT_TRUE(back) << TWAIN_LastErrorText();
    EXPECT_EQ(back.bmi->biBitCount, c.depthBack);
    if (c.lossless) {
      EXPECT_TRUE(SamePixels(page.bmi, back.bmi));
      // ImageMagick sees the same pixels.
      std::string reference = ScratchPath("reference.bmp");
      ASSERT_EQ(WriteToFilename(page.h, reference.c_str()), 0);
      EXPECT_EQ(DifferingPixels(path, reference), 0);
    }
    Bytes bytes = Encode(page.h, c.format);
    ASSERT_FALSE(bytes.empty()) << TWAIN_LastErrorText();
    EXPECT_EQ(bytes, FileBytes(path));
    Dib fromMemory(DIB_LoadPageFromBuffer(bytes.data(), bytes.size(), 0));
    ASSERT_TRUE(fromMemory) << TWAIN_LastErrorText();
    EXPECT_TRUE(SamePixels(back.bmi, fromMemory.bmi));
  }
}

TEST_F(FormatSiblings, ResolutionTravelsThroughPngAndDcx) {
  for (int format : {kFormatPng, kFormatDcx}) {
    Dib page(DibOfType(TWPT_BW, 64, 40));
    BITMAPINFOHEADER* bmi = page.bmi;
    bmi->biXPelsPerMeter = DibDpiToPpm(200);
    bmi->biYPelsPerMeter = DibDpiToPpm(100);
    Bytes bytes = Encode(page.h, format);
    Dib back(DIB_LoadPageFromBuffer(bytes.data(), bytes.size(), 0));
    ASSERT_TRUE(back);
    EXPECT_NEAR(DibPpmToDpi(back.bmi->biXPelsPerMeter), 200, 0.5) << format;
    EXPECT_NEAR(DibPpmToDpi(back.bmi->biYPelsPerMeter), 100, 0.5) << format;
  }
}

TEST_F(FormatSiblings, FilesOfImageMagickAreRead) {
  std::string png = ScratchPath("im.png"), gif = ScratchPath("im.gif"), dcx = ScratchPath("im.dcx");
  ToolOutput("/usr/bin/convert -size 50x30 gradient:red-blue -depth 8 '" + png + "'");
  ToolOutput("/usr/bin/convert -size 50x30 plasma:fractal -colors 16 -interlace GIF '" + gif + "'");
  ToolOutput("/usr/bin/convert -size 50x30 pattern:checkerboard pattern:gray50 -threshold 50% -type bilevel '" + dcx + "'");
  for (const std::string& path : {png, gif}) {
    Dib page(DIB_LoadPageA(path.c_str(), 0));
    ASSERT_TRUE(page) << path << ": " << TWAIN_LastErrorText();
    EXPECT_EQ(DibWidth(page.bmi), 50);
    EXPECT_EQ(DibHeight(page.bmi), 30);
    // The same pixels as ImageMagick decodes: compare as PNG files.
    std::string mine = path + ".mine.png";
    ASSERT_EQ(WriteToFilename(page.h, mine.c_str()), 0);
    EXPECT_EQ(DifferingPixels(path, mine), 0) << path;
  }
  EXPECT_EQ(FilePageCountA(dcx.c_str()), 2);
  for (int p = 0; p < 2; p++) {
    Dib page(DIB_LoadPageA(dcx.c_str(), p));
    ASSERT_TRUE(page) << TWAIN_LastErrorText();
    std::string mine = ScratchPath("im-page" + std::to_string(p) + ".png"), theirs = dcx + "[" + std::to_string(p) + "]";
    ASSERT_EQ(WriteToFilename(page.h, mine.c_str()), 0);
    EXPECT_EQ(DifferingPixels(theirs, mine), 0) << p;
  }
  Dib missing(DIB_LoadPageA(dcx.c_str(), 2));
  EXPECT_FALSE(missing);
  EXPECT_EQ(TWAIN_LastErrorCode(), 45);
}

TEST_F(FormatSiblings, DamagedFilesAreRefused) {
  Dib page(DibOfType(TWPT_PALETTE, 120, 80));
  for (int format : {kFormatPng, kFormatGif, kFormatDcx}) {
    Bytes good = Encode(page.h, format);
    ASSERT_GT(good.size(), 200u);
    std::vector<Bytes> damaged;
    damaged.push_back(Bytes(good.begin(), good.begin() + good.size() / 2));  // cut short
    damaged.push_back(Bytes(good.begin(), good.begin() + 8));
    Bytes garbled = good;
    for (size_t i = 12; i < garbled.size(); i += 7) garbled[i] ^= 0x5A;
    damaged.push_back(garbled);
    Bytes huge = good;  // an enormous size in the header
    if (format == kFormatPng) huge[16] = 0x7F;
    if (format == kFormatGif) huge[7] = 0xFF, huge[9] = 0xFF;
    if (format == kFormatDcx) huge[4100 + 10] = 0xFF, huge[4100 + 11] = 0xFF;
    damaged.push_back(huge);
    for (size_t i = 0; i < damaged.size(); i++) {
      ClearThreadError();
      HDIB h = DIB_LoadPageFromBuffer(damaged[i].data(), damaged[i].size(), 0);
      if (h && format == kFormatGif && i == 2) {
        DibFree(h);  // LZW data without a check may decode to other pixels
        continue;
      }
      EXPECT_EQ(h, nullptr) << "format " << format << " case " << i;
      if (h) DibFree(h);
      else EXPECT_NE(TWAIN_LastErrorCode(), 0);
    }
  }
}

// GIF files that claim a screen far beyond what they hold: each is refused,
// from a file and from memory, without asking for memory for the screen (in
// a child whose heap may grow by 64 MB, where such a request would fail and
// leave ERROR_NOT_ENOUGH_MEMORY). A screen the image does not fill, but that
// the file's bytes could, still reads with the background around the image.
TEST_F(FormatSiblings, GifScreensLargerThanTheFileAreRefusedInBoundedMemory) {
  const std::string fixtures = std::string(TESSIVANE_SOURCE_DIR) + "/tests/scanlib/files/fixtures/";
  Dib page(DibOfType(TWPT_PALETTE, 120, 80));
  Bytes real = Encode(page.h, kFormatGif);
  auto screen = [&](int width, int height) {
    Bytes b = real;
    b[6] = (BYTE)width, b[7] = (BYTE)(width >> 8), b[8] = (BYTE)height, b[9] = (BYTE)(height >> 8);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a 40000 x 40000 screen and no image", FileBytes(fixtures + "gif-screen-40000x40000.gif")},
      {"\"GIF\\0\" version, a 32768 x 55928 screen", FileBytes(fixtures + "gif-bad-version-huge-screen.gif")},
      {"a 120 x 80 image on a 40000 x 40000 screen", screen(40000, 40000)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    std::string path = ScratchPath("hostile.gif");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    std::string outcome = RunWithHeapLimit(64u << 20, [&] {
      ClearThreadError();
      SetLastError(0);
      if (DIB_LoadPageA(path.c_str(), 0)) return 1;
      if (TWAIN_LastErrorCode() != 45) return 2;
      ClearThreadError();
      if (DIB_LoadPageFromBuffer(c.bytes.data(), c.bytes.size(), 0)) return 3;
      if (TWAIN_LastErrorCode() != 45) return 4;
      return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? 5 : 0;
    });
    EXPECT_EQ(outcome, "") << c.what;
    remove(path.c_str());
  }
  Bytes wider = screen(200, 100);
  Dib read(DIB_LoadPageFromBuffer(wider.data(), wider.size(), 0));
  ASSERT_TRUE(read) << TWAIN_LastErrorText();
  EXPECT_EQ(read.bmi->biWidth, 200);
  EXPECT_EQ(read.bmi->biHeight, 100);
}

}  // namespace
