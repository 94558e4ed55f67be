// The shared gray copy of an acquired page: the blank check, the deskew and
// the crop give the page's own results from it, byte for byte (the crop in
// the page's own block), and the copy follows the page through both; this
// thread's page gray belongs to one page.
#include "dib_test_util.h"

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/dib/dib_read.h"

using namespace dibtest;

namespace {

class DibPageGray : public DibsBalanced {};

// The whole block of each, header, table and rows.
void ExpectSameBlock(HDIB a, HDIB b) {
  ASSERT_TRUE(a && b);
  ASSERT_EQ(GlobalSize(a), GlobalSize(b));
  Dib va(a, false), vb(b, false);
  EXPECT_EQ(memcmp(va.get(), vb.get(), GlobalSize(a)), 0);
}

// A tinted colour text page turned by degrees on a dark blue scanner background,
// at 24 bits (optionally marked CMY) or 32 bits.
HDIB Scan(double degrees, int depth, bool cmy) {
  testsupport::TextPageLayout layout;
  layout.width = 900, layout.height = 1200, layout.channels = 3, layout.seed = 11;
  layout.paper[0] = 248, layout.paper[1] = 236, layout.paper[2] = 200;
  layout.ink[0] = 40, layout.ink[1] = 20, layout.ink[2] = 120;
  Dib page(DibFromPage(testsupport::RenderSkewedPage(layout, degrees)));
  HDIB scan = DIB_RegionCopy(page.handle(), -45, -60, 990, 1330, 0);
  if (!scan) return nullptr;
  DIB_SetResolution(scan, 150, 150);
  {
    // A dark blue background: against the paper neither colour is the darker
    // in every channel, so the deskew's margin fill (the smaller byte of each
    // channel) gives a gray unlike the smaller of the two grays.
    Dib v(scan, false);
    for (int y = 0; y < DibHeight(v.get()); y++) {
      BYTE* p = DibRowPointer(v.get(), y);
      for (int x = 0; x < DibWidth(v.get()); x++, p += 3)
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) p[0] = 230, p[1] = 30, p[2] = 30;
    }
  }
  if (depth == 32) {
    HDIB wide = DIB_ConvertToFormat(scan, TWPT_RGB, 32);
    DIB_Free(scan);
    scan = wide;
  }
  if (scan && cmy) {
    Dib v(scan, false);
    v->biCompression = kDibCompressionCmy;
  }
  return scan;
}

TEST_F(DibPageGray, BlankDeskewAndCropFromTheGrayEqualThePagesOwn) {
  struct Case {
    double degrees;
    int depth;
    bool cmy;
  };
  for (const Case& c : {Case{2.0, 24, false}, Case{-3.5, 24, false}, Case{0.0, 24, false}, Case{1.2, 24, true},
                        Case{-2.4, 32, false}}) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.depth << " bits" << (c.cmy ? " CMY" : ""));
    HDIB scan = Scan(c.degrees, c.depth, c.cmy);
    ASSERT_TRUE(scan);
    HDIB gray = DibGrayCopy(scan);
    ASSERT_TRUE(gray);
    {
      Dib g(gray, false), s(scan, false);
      std::vector<uint8_t> row(DibWidth(s.get()));
      for (int y : {0, 333, DibHeight(s.get()) - 1}) {
        DibReadRowGray(s.get(), y, row.data());
        EXPECT_EQ(g.Row(y), row);
      }
      EXPECT_EQ(DibDarkFraction(g.get()), DibDarkFraction(s.get()));
    }
    EXPECT_EQ(DIB_IsBlank(gray, 0.002), DIB_IsBlank(scan, 0.002));

    HDIB straight = DIB_DeskewedCopy(scan, 0);
    HDIB straightToo = DibDeskewedCopyWithGray(scan, &gray);
    if (!straightToo) {
      // No angle stood out: the page is already what the copy holds.
      ExpectSameBlock(straight, scan);
      straightToo = DibCopy(scan);
    }
    ExpectSameBlock(straight, straightToo);
    ASSERT_TRUE(gray);
    HDIB expectedGray = DibGrayCopy(straight);
    ExpectSameBlock(gray, expectedGray);
    DIB_Free(expectedGray);

    HDIB cropped = DIB_AutoCrop(straight, 1);
    HDIB croppedToo = DibAutoCropWithGray(straightToo, &gray, 1);
    if (c.cmy) {
      // Read as CMY the blue background is lighter than the page: no band
      // is a dark background, so neither crop cuts anything.
      EXPECT_EQ(cropped, nullptr);
      EXPECT_EQ(croppedToo, nullptr);
      for (HDIB h : {scan, gray, straight, straightToo}) DIB_Free(h);
      continue;
    }
    ASSERT_TRUE(cropped);
    EXPECT_EQ(croppedToo, straightToo);  // cropped in its own block
    ExpectSameBlock(cropped, croppedToo);
    ASSERT_TRUE(gray);
    expectedGray = DibGrayCopy(cropped);
    ExpectSameBlock(gray, expectedGray);
    for (HDIB h : {scan, gray, straight, straightToo, expectedGray, cropped}) DIB_Free(h);
    if (croppedToo != straightToo) DIB_Free(croppedToo);
  }
}

TEST_F(DibPageGray, ThePageGrayBelongsToItsPageUntilThePageIsFreed) {
  HDIB page = DibCreate(24, 40, 30, TWPT_RGB), other = DibCreate(24, 40, 30, TWPT_RGB);
  HDIB gray = DibGrayCopy(page);
  DibSetPageGray(page, gray);
  EXPECT_EQ(DibPageGrayFor(page), gray);
  EXPECT_EQ(DibPageGrayFor(other), nullptr);
  EXPECT_EQ(DibPageGrayFor(nullptr), nullptr);
  DibFree(other);
  EXPECT_EQ(DibPageGrayFor(page), gray);
  DibFree(page);  // takes its gray along
  DibSetPageGray(other, DibGrayCopy(other));  // a stale handle's gray is never found
  EXPECT_EQ(DibPageGrayFor(other), nullptr);
  DibClearPageGray();
}

}  // namespace
