// Crop-rectangle detection on synthetic scans made by ImageMagick: pages on
// dark and on light backgrounds, pages already cropped, blank scans, and the
// cheque window search.
#include <cmath>

#include "dib_test_util.h"

#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_crop.h"
#include "scanlib/errors.h"

using namespace dibtest;
using testsupport::Page;

namespace {

class DibCrop : public DibsBalanced {};

struct Scan {
  int width, height;          // the scan
  int x, y, w, h;             // the page inside it
  const char* background;     // ImageMagick colours
  const char* paper;
  const char* ink = "black";
  bool frame = false;         // a printed border 4 pixels inside the edge
};

// A text page drawn into a scan of the given background by ImageMagick, at
// 100 dpi.
HDIB MakeScan(const Scan& s) {
  testsupport::TextPageLayout layout;
  layout.width = s.w, layout.height = s.h, layout.margin = 40, layout.seed = 4;
  std::string text = testsupport::ScratchPath("text.pgm"), scan = testsupport::ScratchPath("scan.pgm");
  EXPECT_TRUE(testsupport::WritePnm(text, testsupport::RenderTextPage(layout)));
  // The text page is darkened onto the paper colour, then placed on the background.
  char frame[160] = "";
  if (s.frame)
    snprintf(frame, sizeof frame, "-fill none -stroke black -strokewidth 2 -draw 'rectangle 4,4 %d,%d'", s.w - 5, s.h - 5);
  char cmd[1024];
  snprintf(cmd, sizeof cmd,
           "/usr/bin/convert -size %dx%d xc:'%s' \\( '%s' -fill '%s' -opaque black -fill '%s' -opaque white %s \\) "
           "-geometry +%d+%d -composite -colorspace gray -depth 8 pgm:'%s'",
           s.width, s.height, s.background, text.c_str(), s.ink, s.paper,
           frame, s.x, s.y,
           scan.c_str());
  EXPECT_EQ(testsupport::RunTool(cmd), 0) << cmd;
  Page page;
  EXPECT_TRUE(testsupport::ReadPnm(scan, &page));
  HDIB h = DibFromPage(page);
  DIB_SetResolution(h, 100, 100);
  return h;
}

void ExpectRect(HDIB scan, int options, const Scan& s, int tolerance) {
  int x = -1, y = -1, w = -1, h = -1;
  ASSERT_EQ(GetCropRect(scan, options, &x, &y, &w, &h), 1);
  EXPECT_NEAR(x, s.x, tolerance);
  EXPECT_NEAR(y, s.y, tolerance);
  EXPECT_NEAR(x + w, s.x + s.w, tolerance);
  EXPECT_NEAR(y + h, s.y + s.h, tolerance);
}

TEST_F(DibCrop, PageOnADarkBackgroundIsFoundWithinTwoPixels) {
  const Scan s{700, 900, 63, 41, 560, 780, "black", "white"};
  Dib scan(MakeScan(s));
  LogCapture log;
  ExpectRect(scan.handle(), kCropDark, s, 2);
  EXPECT_NE(log.text().find("Left edge:   "), std::string::npos);
  // Options 0 are DARK, LIGHT and EDGE.
  int a[4], b[4];
  ASSERT_EQ(GetCropRect(scan.handle(), 0, &a[0], &a[1], &a[2], &a[3]), 1);
  ASSERT_EQ(GetCropRect(scan.handle(), 7, &b[0], &b[1], &b[2], &b[3]), 1);
  EXPECT_EQ(std::vector<int>(a, a + 4), std::vector<int>(b, b + 4));
  ExpectRect(scan.handle(), 0, s, 2);
  // The crop itself, and a crop of the crop finds nothing more to cut.
  Dib cropped(DIB_AutoCrop(scan.handle(), kCropDark));
  ASSERT_TRUE(cropped);
  EXPECT_NEAR(DibWidth(cropped.get()), s.w, 4);
  EXPECT_NEAR(DibHeight(cropped.get()), s.h, 4);
  EXPECT_EQ(DIB_XResolution(cropped.handle()), 100);
}

TEST_F(DibCrop, LightGrayPageOnWhiteIsFoundWithinTheMargin) {
  const Scan s{640, 820, 50, 70, 500, 700, "white", "gray85"};
  Dib scan(MakeScan(s));
  ExpectRect(scan.handle(), kCropLight, s, 30);  // 0.3 inch at 100 dpi
}

TEST_F(DibCrop, NothingToCrop) {
  // A scan of the page alone, printed in gray: no dark background anywhere.
  const Scan alone{500, 600, 0, 0, 500, 600, "white", "white", "gray60"};
  Dib page(MakeScan(alone));
  int x, y, w, h;
  EXPECT_EQ(GetCropRect(page.handle(), kCropDark, &x, &y, &w, &h), 0) << x << "," << y << " " << w << "x" << h;
  ClearThreadError();
  EXPECT_EQ(DIB_AutoCrop(page.handle(), kCropDark), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  // Rows that are all white (or all black) leave nothing to measure.
  Dib white(DIB_Create(TWPT_GRAY, 300, 200, 8));
  for (int r = 0; r < 200; r++) white.SetRow(r, std::vector<uint8_t>(300, r < 50 ? 0 : 255));
  EXPECT_EQ(GetCropRect(white.handle(), 0, &x, &y, &w, &h), 0);
  EXPECT_EQ(DIB_AutoCrop(white.handle(), 0), nullptr);
}

// The top and bottom search reads the page's columns in place: its edge map
// is byte for byte the map of the page turned a quarter counter-clockwise,
// resolutions included, at every depth and with unequal resolutions.
TEST_F(DibCrop, TurnedEdgeMapEqualsTheMapOfTheTurnedPage) {
  Scan s{420, 530, 37, 51, 330, 410, "gray10", "white"};
  Dib gray(MakeScan(s));
  DIB_SetResolution(gray.handle(), 150, 100);
  Dib colour(DIB_ConvertToFormat(gray.handle(), TWPT_RGB, 24));
  Dib bw(DIB_ConvertToFormat(gray.handle(), TWPT_BW, 1));
  Dib nibbles(DIB_ConvertToFormat(gray.handle(), TWPT_GRAY, 4));
  Dib narrow(DIB_RegionCopy(gray.handle(), 0, 0, 3, 530, 0));  // no strip fits across
  for (HDIB page : {gray.handle(), colour.handle(), bw.handle(), nibbles.handle(), narrow.handle()}) {
    ASSERT_TRUE(page);
    SCOPED_TRACE(testing::Message() << "depth " << DIB_Depth(page) << ", width " << DIB_Width(page));
    for (int options : {(int)kCropDark, kCropDark | kCropLight | kCropEdge}) {
      Dib turned(DIB_Rotate(page, -1));
      Dib expected(CreateEdgeMap(turned.handle(), options));
      Dib map(CreateTurnedEdgeMap(page, options));
      ASSERT_EQ((bool)map, (bool)expected);
      if (!map) continue;
      ASSERT_EQ(DibWidth(map.get()), DibWidth(expected.get()));
      ASSERT_EQ(DibHeight(map.get()), DibHeight(expected.get()));
      EXPECT_EQ(map->biXPelsPerMeter, expected->biXPelsPerMeter);
      EXPECT_EQ(map->biYPelsPerMeter, expected->biYPelsPerMeter);
      for (int y = 0; y < DibHeight(map.get()); y++) ASSERT_EQ(map.Row(y), expected.Row(y)) << "row " << y;
    }
  }
}

TEST_F(DibCrop, EdgeVotes) {
  // Dark background, then the page: 4 votes at the step from the left.
  std::vector<BYTE> p(40, 0);
  for (int i = 20; i < 40; i++) p[i] = 230;
  std::vector<int> v(40);
  DibEdgeVotes(p.data(), 40, kCropDark, v.data());
  EXPECT_EQ(v[20], 4);
  EXPECT_EQ(v[10], 0);
  DibEdgeVotes(p.data(), 40, kCropLight, v.data());
  EXPECT_EQ(std::count(v.begin(), v.end(), 0), 40);
  // White background, then a light page 25 levels darker: 3 votes.
  std::fill(p.begin(), p.begin() + 20, 255);
  DibEdgeVotes(p.data(), 40, kCropLight, v.data());
  EXPECT_EQ(v[20], 3);
}

TEST_F(DibCrop, ChequeWindowsRunThroughTheSizeRange) {
  std::vector<BYTE> profile(300, 10);
  std::vector<int> lengths;
  int start, end;
  DibBestWindow(profile.data(), 300, 16, 5.71, 9, &start, &end, &lengths);
  ASSERT_EQ(lengths.size(), 33u);
  EXPECT_EQ(lengths.front(), 144);
  EXPECT_EQ(lengths.back(), 93);
  DibBestWindow(profile.data(), 300, 16, 2.21, 4.5, &start, &end, &lengths);
  ASSERT_EQ(lengths.size(), 23u);
  EXPECT_EQ(lengths.front(), 72);
  EXPECT_EQ(lengths.back(), 37);
  // A bright run of 110 is found exactly; the window's end is exclusive.
  for (int i = 100; i < 210; i++) profile[i] = 200;
  DibBestWindow(profile.data(), 300, 16, 5.71, 9, &start, &end);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(end, 210);
}

TEST_F(DibCrop, ChequeOnADarkBandIsCroppedToItsRectangle) {
  // A 7 x 3 inch cheque at 100 dpi on black, below 1 inch of black rows.
  const Scan s{900, 500, 80, 110, 700, 300, "black", "gray92", "black", true};
  Dib scan(MakeScan(s));
  int x, y, w, h;
  ASSERT_EQ(GetCropRect(scan.handle(), kCropCheck, &x, &y, &w, &h), 1);
  // The work image is at 16 dpi: one of its pixels is about 6 here.
  EXPECT_NEAR(x, s.x, 14);
  EXPECT_NEAR(y, s.y, 14);
  EXPECT_NEAR(x + w, s.x + s.w, 14);
  EXPECT_NEAR(y + h, s.y + s.h, 14);
}

}  // namespace
