// The automatic crop of acquired pages as post-processing runs it (after the
// automatic deskew, crop options 1): A4 text pages at 300 dpi turned by
// ImageMagick and laid on white, mid-gray and dark noisy backgrounds. The
// crop never removes a pixel of the page's ink, finds the page on dark and
// gray backgrounds, and leaves a page straight wherever an angle was found;
// left to the caller, the same straightening and crop give the same page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_crop.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/twain/transfer.h"
#include "support/page_render.h"

namespace {

constexpr int kDpi = 300;
constexpr int kPageWidth = 2480, kPageHeight = 3508;  // A4
constexpr int kBorder = kDpi;                         // background around the page, pixels
constexpr int kScanWidth = kPageWidth + 2 * kBorder, kScanHeight = kPageHeight + 2 * kBorder;
// Ink is black; every background level with its noise stays above this.
constexpr int kInk = 24;
constexpr int kNoise = 8;  // background noise, +- gray levels
constexpr double kTolerance = 20;  // pixels between a found edge and the page's

struct CropCase {
  const char* background;
  int level;
  bool pageFound;  // the crop finds the page's rectangle
  double degrees;
};

class PostProcessCrop : public ::testing::TestWithParam<CropCase> {
 protected:
  void SetUp() override {
    NIMBREL_Attach();
    live_ = DibsInUse();
    TWAIN_SetAutoDeskew(1);
  }
  void TearDown() override {
    TWAIN_SetAutoCrop(0);
    TWAIN_SetAutoDeskew(0);
    EXPECT_EQ(DibsInUse(), live_);
    NIMBREL_Detach();
    for (const std::string& f : scratch_) std::remove(f.c_str());
  }

 public:
  std::string Scratch(const std::string& name) {
    scratch_.push_back(testsupport::ScratchPath(name));
    return scratch_.back();
  }

 private:
  LONG live_ = 0;
  std::vector<std::string> scratch_;
};

// A 24-bit scan of the text page turned clockwise by degrees about its centre
// and laid in the middle of a background of the given level.
HDIB MakeScan(PostProcessCrop* t, int background, double degrees, testsupport::Page* scan) {
  testsupport::TextPageLayout layout;
  layout.width = kPageWidth, layout.height = kPageHeight;
  layout.margin = 210, layout.lineHeight = 30, layout.linePitch = 54, layout.seed = 7;
  testsupport::Page canvas;
  canvas.width = kScanWidth, canvas.height = kScanHeight;
  canvas.pixels.resize((size_t)kScanWidth * kScanHeight);
  uint32_t state = 12345;
  for (uint8_t& p : canvas.pixels) {
    state = state * 1103515245u + 12345u;
    p = (uint8_t)std::clamp(background + (int)((state >> 16) % (2 * kNoise + 1)) - kNoise, 0, 255);
  }
  std::string page = t->Scratch("page.pgm"), back = t->Scratch("back.pgm"), out = t->Scratch("scan.ppm");
  EXPECT_TRUE(testsupport::WritePnm(page, testsupport::RenderTextPage(layout)));
  EXPECT_TRUE(testsupport::WritePnm(back, canvas));
  char cmd[1024];
  snprintf(cmd, sizeof cmd,
           "/usr/bin/convert '%s' \\( '%s' -alpha set -background none -rotate %g \\) -gravity center -composite "
           "-alpha off -colorspace sRGB -type truecolor -depth 8 ppm:'%s'",
           back.c_str(), page.c_str(), degrees, out.c_str());
  EXPECT_EQ(testsupport::RunTool(cmd), 0) << cmd;
  EXPECT_TRUE(testsupport::ReadPnm(out, scan));
  EXPECT_EQ(scan->channels, 3);
  HDIB h = DIB_Create(TWPT_RGB, scan->width, scan->height, 24);
  std::vector<BYTE> row((size_t)scan->width * 3);
  for (int y = 0; y < scan->height; y++) {
    const uint8_t* p = scan->Row(y);
    for (int x = 0; x < scan->width; x++) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
    DIB_WriteRow(h, y, row.data());
  }
  DIB_SetResolution(h, kDpi, kDpi);
  return h;
}

HDIB Copy(HDIB h) { return DIB_RegionCopy(h, 0, 0, DIB_Width(h), DIB_Height(h), 0); }

// Pixels darker than the backgrounds: the page's ink.
long InkPixels(HDIB h) {
  std::vector<BYTE> gray((size_t)DIB_Width(h) + 1);
  long n = 0;
  for (int y = 0; y < DIB_Height(h); y++) {
    DIB_ReadRowGray(h, y, gray.data());
    for (int x = 0; x < DIB_Width(h); x++) n += gray[x] < kInk;
  }
  return n;
}

// The angle ImageMagick's deskew finds on the page, degrees.
double ResidualSkew(PostProcessCrop* t, HDIB h) {
  testsupport::Page page;
  page.width = DIB_Width(h), page.height = DIB_Height(h);
  page.pixels.resize((size_t)page.width * page.height);
  for (int y = 0; y < page.height; y++) DIB_ReadRowGray(h, y, page.Row(y));
  std::string path = t->Scratch("result.pgm");
  EXPECT_TRUE(testsupport::WritePnm(path, page));
  std::string text = testsupport::ToolOutput("/usr/bin/convert '" + path + "' -deskew 40% -format '%[deskew:angle]' info:");
  return std::strtod(text.c_str(), nullptr);
}

// Beyond 5.5 degrees the skew search finds no angle and the page stays as
// it lies; the crop then finds the box around it.
TEST_P(PostProcessCrop, KeepsEveryInkPixelAndFindsThePageOnDarkBackgrounds) {
  const CropCase& c = GetParam();
  testsupport::Page rendered;
  HDIB scan = MakeScan(this, c.level, c.degrees, &rendered);
  ASSERT_NE(scan, nullptr);
  HDIB straightOnly = Copy(scan);
  HDIB deferred = Copy(scan);
  TWAIN_SetAutoCrop(0);
  HDIB straight = PostProcessDib(straightOnly, nullptr);
  TWAIN_SetAutoCrop(1);
  HDIB cropped = PostProcessDib(scan, nullptr);
  ASSERT_NE(straight, nullptr);
  ASSERT_NE(cropped, nullptr);
  {
    // Left to the caller, the straightening and crop made on another thread
    // give the same page, byte for byte, and its gray.
    DeferPageGeometry(true);
    deferred = PostProcessDib(deferred, nullptr);
    DeferPageGeometry(false);
    ASSERT_NE(deferred, nullptr);
    PageGeometry geometry = TakePendingGeometry(deferred);
    EXPECT_TRUE(geometry.deskew && geometry.crop);
    EXPECT_FALSE(TakePendingGeometry(deferred).deskew);  // taken once
    HDIB gray = DibTakePageGray(deferred);
    std::thread([&] { FinishPageGeometry(&deferred, &gray, geometry); }).join();
    ASSERT_EQ(GlobalSize(deferred), GlobalSize(cropped));
    {
      DibView a(deferred), b(cropped);
      EXPECT_EQ(memcmp(a.get(), b.get(), GlobalSize(cropped)), 0);
    }
    HDIB expectedGray = DibGrayCopy(cropped);
    ASSERT_TRUE(gray && expectedGray);
    ASSERT_EQ(GlobalSize(gray), GlobalSize(expectedGray));
    {
      DibView a(gray), b(expectedGray);
      EXPECT_EQ(memcmp(a.get(), b.get(), GlobalSize(gray)), 0);
    }
    for (HDIB h : {deferred, gray, expectedGray}) DIB_Free(h);
  }
  // The crop is a region of the straightened page holding all its ink.
  EXPECT_EQ(InkPixels(cropped), InkPixels(straight));
  int x = 0, y = 0, w = DIB_Width(straight), h = DIB_Height(straight);
  GetCropRect(straight, 1, &x, &y, &w, &h);
  EXPECT_EQ(DIB_Width(cropped), w);
  EXPECT_EQ(DIB_Height(cropped), h);
  double residual = ResidualSkew(this, cropped);
  bool angleFound = std::fabs(residual) < 1;
  if (std::fabs(c.degrees) < 5) {
    EXPECT_TRUE(angleFound) << residual;
  }
  if (angleFound) {
    EXPECT_LT(std::fabs(residual), 0.1);
  }
  if (c.pageFound) {
    // The page's rectangle: straightened, or the box around it as it lies.
    // A page left askew has no sharp edge to find, and its crop keeps the
    // edge margin of 0.3 inch around the box.
    double a = angleFound ? 0 : c.degrees * M_PI / 180;
    double pw = kPageWidth * std::cos(a) + kPageHeight * std::fabs(std::sin(a));
    double ph = kPageWidth * std::fabs(std::sin(a)) + kPageHeight * std::cos(a);
    double px = (kScanWidth - pw) / 2, py = (kScanHeight - ph) / 2;
    double outward = kTolerance + (angleFound ? 0 : 0.3 * kDpi);
    auto expectSide = [&](const char* side, double found, double page, double outside) {
      EXPECT_TRUE(found * outside <= page * outside + outward && found * outside >= page * outside - kTolerance)
          << side << " at " << found << ", the page's at " << page;
    };
    expectSide("left", x, px, -1);
    expectSide("top", y, py, -1);
    expectSide("right", x + w, px + pw, 1);
    expectSide("bottom", y + h, py + ph, 1);
  }
  DIB_Free(straight);
  DIB_Free(cropped);
}

// White backgrounds give no page edge to find: the page comes back whole.
INSTANTIATE_TEST_SUITE_P(Pages, PostProcessCrop,
                         ::testing::Values(CropCase{"white", 255 - kNoise, false, -3.2},
                                           CropCase{"white", 255 - kNoise, false, 4.5},
                                           CropCase{"gray", 110, true, -6.5}, CropCase{"gray", 110, true, 2.3},
                                           CropCase{"dark", 40, true, -3.2}, CropCase{"dark", 40, true, -1.4},
                                           CropCase{"dark", 40, true, 6.8}),
                         [](const testing::TestParamInfo<CropCase>& info) {
                           char name[64];
                           snprintf(name, sizeof name, "%sAt%s%d", info.param.background,
                                    info.param.degrees < 0 ? "Minus" : "", (int)std::lround(std::fabs(info.param.degrees) * 10));
                           return std::string(name);
                         });

}  // namespace
