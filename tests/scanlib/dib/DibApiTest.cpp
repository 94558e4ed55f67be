// The public bitmap functions: errors and empty values on bad handles, the
// worked examples of scaling, resampling, thresholds and projections, the
// colour count, creation and release.
#include <functional>

#include "dib_test_util.h"

#include "scanlib/dib/dib_api.h"
#include "scanlib/errors.h"

using namespace dibtest;

namespace {

// Every test starts and ends with an empty error record for its thread, so a code read through
// TWAIN_LastErrorCode was set by the test itself and none is carried into the next one. The base
// class is set up first and torn down last, which keeps the clearing inside its bracket.
class DibApi : public DibsBalanced {
 protected:
  void SetUp() override {
    DibsBalanced::SetUp();
    ClearThreadError();
  }
  void TearDown() override {
    ClearThreadError();
    DibsBalanced::TearDown();
  }
};

// Frees a result and tells whether it was null.
bool Null(HDIB h) {
  // The result is released here because a call that wrongly succeeds on a bad handle would
  // otherwise leave its bitmap allocated, adding a second failure to the one reported.
  if (!h) return true;
  DibFree(h);
  return false;
}

// One call and what it must do with each bad handle. The name is searched for in the recorded
// error text, so it is the name the library reports, not necessarily the function called:
// DIB_ConvertToPixelType must report DIB_ConvertToFormat, and DIB_AvgRow must report
// DIB_AvgRegion. An error of 0 means that nothing may be recorded.
struct BadHandleCase {
  const char* name;
  std::function<bool(HDIB)> empty;  // true when the call returned its empty value
  int onStale;                      // error for null and freed handles
  int onCompressed;                 // error for a block of compressed data; -1: the call works
};

TEST_F(DibApi, BadHandlesRecordTheirErrorAndReturnTheEmptyValue) {
  // Stays valid throughout, as the healthy partner in the two DIB_Paste rows, where the bad handle
  // is once the destination and once the source.
  HDIB good = DibCreate(8, 8, 8, TWPT_GRAY);
  HDIB freed = DibCreate(8, 8, 8, TWPT_GRAY);
  // The variable keeps its value after the release, which gives the table a stale handle that is
  // not null.
  DibFree(freed);
  Dib compressed(8, 64, 64, TWPT_GRAY);
  compressed->biCompression = 0x0600;  // JPEG bytes kept from a transfer
  // 11811 pixels per metre is 300 dpi. With a resolution present, DIB_Resample has to fail on the
  // compression with 52; a page without resolution gives 57 instead.
  compressed->biXPelsPerMeter = compressed->biYPelsPerMeter = 11811;
  // 64 bytes hold one full 8-bit row of the widest bitmap used here.
  BYTE row[64] = {};
  LONG counts[256];
  // Not every empty value is zero. DIB_AutoThreshold gives 128 for null and freed handles but 0
  // for compressed data, and DIB_AutoContrast returns true for the first two and false for the
  // third; both rows tell the cases apart by a width of 0. Calls without a return value end in ",
  // true", so only their error is checked.
  const BadHandleCase cases[] = {
      {"DIB_Copy", [](HDIB h) { return Null(DIB_Copy(h)); }, 57, -1},
      {"DIB_ConvertToFormat", [](HDIB h) { return Null(DIB_ConvertToFormat(h, TWPT_BW, 1)); }, 57, 52},
      {"DIB_ConvertToFormat", [](HDIB h) { return Null(DIB_ConvertToPixelType(h, TWPT_RGB)); }, 57, 52},
      {"DIB_ThresholdToBW", [](HDIB h) { return Null(DIB_ThresholdToBW(h, 100)); }, 57, 52},
      {"DIB_AutoThresholdToBW", [](HDIB h) { return Null(DIB_AutoThresholdToBW(h)); }, 57, 52},
      {"DIB_ScaledCopy", [](HDIB h) { return Null(DIB_ScaledCopy(h, 5, 5)); }, 57, 52},
      {"DIB_Resample", [](HDIB h) { return Null(DIB_Resample(h, 100, 100)); }, 57, 52},
      {"DIB_ScaledCopyToFit", [](HDIB h) { return Null(DIB_ScaledCopyToFit(h, 5, 5)); }, 57, 52},
      {"DIB_RegionCopy", [](HDIB h) { return Null(DIB_RegionCopy(h, 1, 1, 4, 4, 255)); }, 57, 52},
      {"DIB_Rotate", [](HDIB h) { return Null(DIB_Rotate(h, 1)); }, 57, 52},
      {"DIB_DeskewedCopy", [](HDIB h) { return Null(DIB_DeskewedCopy(h, 0)); }, 57, 52},
      {"DIB_AutoCrop", [](HDIB h) { return Null(DIB_AutoCrop(h, 0)); }, 57, 52},
      {"DIB_ProjectRows", [](HDIB h) { return Null(DIB_ProjectRows(h, 0)); }, 57, 52},
      {"DIB_ProjectColumns", [](HDIB h) { return Null(DIB_ProjectColumns(h, 0, 0, 4, 4, 0)); }, 57, 52},
      {"DIB_Histogram", [&](HDIB h) { return !DIB_Histogram(h, 0, counts) && counts[0] == 0; }, 57, 52},
      {"DIB_AvgRegion", [](HDIB h) { return DIB_AvgRegion(h, 0, 0, 0, 4, 4) == 0; }, 57, 52},
      {"DIB_AvgRegion", [](HDIB h) { return DIB_AvgRow(h, 0, 0) == 0; }, 57, 52},
      {"DIB_DarkFraction", [](HDIB h) { return DIB_DarkFraction(h) == 0; }, 57, 52},
      {"DIB_IsBlank", [](HDIB h) { return !DIB_IsBlank(h, 0.5); }, 57, 52},
      {"DIB_AutoThreshold", [](HDIB h) { return DIB_AutoThreshold(h) == (h == nullptr || DIB_Width(h) == 0 ? 128 : 0); }, 57, 52},
      {"DIB_ReadRowGray", [&](HDIB h) { return !DIB_ReadRowGray(h, 0, row); }, 57, 52},
      {"DIB_WriteRow", [&](HDIB h) { return !DIB_WriteRow(h, 0, row); }, 57, 52},
      {"DIB_Paste", [&](HDIB h) { return !DIB_Paste(h, 0, 0, good, 0, 0, -1, -1, 0); }, 57, 52},
      {"DIB_Paste", [&](HDIB h) { return !DIB_Paste(good, 0, 0, h, 0, 0, -1, -1, 0); }, 57, 52},
      {"DIB_AutoContrast", [](HDIB h) { return DIB_AutoContrast(h) == (DIB_Width(h) == 0); }, 0, 52},
      {"DIB_SetColorCount", [](HDIB h) { return !DIB_SetColorCount(h, 16); }, 57, 52},
      {"DIB_SwapRedBlue", [](HDIB h) { return DIB_SwapRedBlue(h), true; }, 57, 52},
      {"DIB_Negate", [](HDIB h) { return DIB_Negate(h), true; }, 57, 52},
      {"DIB_SetResolution", [](HDIB h) { return DIB_SetResolution(h, 200, 200), true; }, 57, -1},
      {"DIB_SetGrayColorTable", [](HDIB h) { return DIB_SetGrayColorTable(h), true; }, 57, -1},
      {"DIB_SetCompression", [](HDIB h) { return DIB_SetCompression(h, 0), true; }, 57, -1},
      {"DIB_SetColorTableEntry", [](HDIB h) { return DIB_SetColorTableEntry(h, 0, 1, 2, 3), true; }, 57, -1},
      {"DIB_FromBitmap", [](HDIB) { return Null(DIB_FromBitmap(nullptr, nullptr)); }, 58, 58},
      // Header reads tolerate any handle and record nothing.
      {"DIB_Width", [](HDIB h) { return DIB_Width(h) == 0; }, 0, -1},
      {"DIB_Height", [](HDIB h) { return DIB_Height(h) == 0; }, 0, -1},
      {"DIB_Depth", [](HDIB h) { return DIB_Depth(h) == 0 && DIB_BitsPerPixel(h) == 0 && DIB_BitsPerSample(h) == 0; }, 0, -1},
      {"DIB_PixelType", [](HDIB h) { return DIB_PixelType(h) == TWPT_RGB; }, 0, -1},
      {"DIB_IsValid", [](HDIB h) { return !DIB_IsValid(h); }, 0, -1},
      {"DIB_XResolution", [](HDIB h) { return DIB_XResolution(h) == 0 && DIB_YResolution(h) == 0; }, 0, -1},
      {"DIB_FirstColorIsWhite", [](HDIB h) { return !DIB_FirstColorIsWhite(h) && !DIB_FirstColorIsBlack(h); }, 0, -1},
      {"DIB_ColorTableGreen", [](HDIB h) { return DIB_ColorTableGreen(h, 3) == 0; }, 0, -1},
  };
  struct Handle {
    const char* what;
    HDIB h;
  } handles[] = {{"null", nullptr}, {"freed", freed}, {"compressed", compressed.handle()}};
  for (const BadHandleCase& c : cases) {
    for (const Handle& h : handles) {
      bool isCompressed = h.h == compressed.handle();
      int want = isCompressed ? c.onCompressed : c.onStale;
      // Skipped before the call is made, since an operation that works on compressed data has
      // neither an empty value nor an error to compare.
      if (want < 0) continue;
      SCOPED_TRACE(testing::Message() << c.name << " on a " << h.what << " handle");
      // Needed for each pair of call and handle: a 57 left by the previous pair would satisfy the
      // next one, and a row expecting 0 would fail for no reason of its own.
      ClearThreadError();
      EXPECT_TRUE(c.empty(h.h));
      EXPECT_EQ(TWAIN_LastErrorCode(), want);
      if (want) {
        EXPECT_NE(std::string(TWAIN_LastErrorText()).find(c.name), std::string::npos) << TWAIN_LastErrorText();
      }
    }
  }
  // Released only now because the paste rows use it on every pass through the handles. The
  // compressed bitmap belongs to its wrapper.
  DibFree(good);
}

TEST_F(DibApi, ScalingResamplingThresholdsAndProjections) {
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"fit of 2000 x 1000 at 200 x 100 dpi into 100 x 100: square pixels, then the box",
       [] {
         HDIB page = DIB_Create(TWPT_GRAY, 2000, 1000, 8);
         // At 200 x 100 dpi the page measures 10 x 10 inches, so square pixels make it 2000 x 2000
         // and the box gives 100 x 100. Scaling by pixel counts alone would give 100 x 50.
         DIB_SetResolution(page, 200, 100);
         Dib fit(DIB_ScaledCopyToFit(page, 100, 100));
         ASSERT_TRUE(fit);
         EXPECT_EQ(DibWidth(fit.get()), 100);
         EXPECT_EQ(DibHeight(fit.get()), 100);
         EXPECT_EQ(DIB_XResolution(fit.handle()), 0);
         EXPECT_EQ(DIB_YResolution(fit.handle()), 0);
         // 2000 x 2000 reduced to a height of 150 is 150 wide; without the squaring step it would
         // be 300.
         Dib wide(DIB_ScaledCopyToFit(page, 3000, 150));  // only too high once square: 150 x 150
         EXPECT_EQ(DibWidth(wide.get()), 150);
         // A box larger than the page does not enlarge it; only the height grows from 1000 to
         // 2000.
         Dib same(DIB_ScaledCopyToFit(page, 4000, 4000));  // square pixels alone: 2000 x 2000
         EXPECT_EQ(DibHeight(same.get()), 2000);
         DIB_Free(page);
       }},
      {"resample of a 1-bit page is the wrong type; of a page without resolution invalid",
       [] {
         HDIB bw = DIB_Create(TWPT_BW, 100, 100, 0);
         // The resolution is set so that the depth is the only reason left to refuse, giving 52
         // and not 57.
         DIB_SetResolution(bw, 300, 300);
         EXPECT_EQ(DIB_Resample(bw, 100, 100), nullptr);
         EXPECT_EQ(TWAIN_LastErrorCode(), 52);
         ClearThreadError();
         HDIB gray = DIB_Create(TWPT_GRAY, 100, 100, 0);
         EXPECT_EQ(DIB_Resample(gray, 100, 100), nullptr);
         EXPECT_EQ(TWAIN_LastErrorCode(), 57);
         ClearThreadError();
         DIB_SetResolution(gray, 300, 150);
         // The page now has a resolution, so this 57 comes from the requested 0 dpi.
         EXPECT_EQ(DIB_Resample(gray, 0, 100), nullptr);
         EXPECT_EQ(TWAIN_LastErrorCode(), 57);
         Dib r(DIB_Resample(gray, 100, 100));
         ASSERT_TRUE(r);
         // Each axis uses its own resolution and rounds to nearest: 100 * 100 / 300 = 33.3 gives
         // 33, and 100 * 100 / 150 = 66.7 gives 67.
         EXPECT_EQ(DibWidth(r.get()), 33);
         EXPECT_EQ(DibHeight(r.get()), 67);
         EXPECT_EQ(DIB_XResolution(r.handle()), 100);
         Dib tiny(DIB_Resample(gray, 1, 1));  // rounds to 0: at least one pixel
         EXPECT_EQ(DibWidth(tiny.get()), 1);
         DIB_Free(bw);
         DIB_Free(gray);
       }},
      {"threshold levels above 255 clamp, 0 means 128",
       [] {
         Dib g(DIB_Create(TWPT_GRAY, 4, 1, 8));
         // The levels sit just below and on the two thresholds, 128 and 255, which shows that a
         // level equal to the threshold turns white.
         g.SetRow(0, {127, 128, 254, 255});
         Dib at300(DIB_ThresholdToBW(g.handle(), 300));
         EXPECT_EQ(at300.Row(0)[0], 0x10);  // only 255 is white
         Dib at0(DIB_ThresholdToBW(g.handle(), 0));
         // The leftmost pixel is the top bit and a set bit is white: 127 stays black while 128,
         // 254 and 255 turn white, giving 0111 0000.
         EXPECT_EQ(at0.Row(0)[0], 0x70);
         EXPECT_EQ(DIB_PixelType(at0.handle()), TWPT_BW);
       }},
      {"column projection past the right edge reads 0; row projection rounds down",
       [] {
         Dib g(DIB_Create(TWPT_GRAY, 4, 2, 8));
         g.SetRow(0, {10, 20, 30, 41});
         g.SetRow(1, {11, 20, 30, 40});
         // Unequal resolutions reveal which axis a projection carries over. The column result
         // keeps the horizontal 300, while the row result, which lays the rows out side by side,
         // takes the vertical 200 as its X resolution.
         DIB_SetResolution(g.handle(), 300, 200);
         Dib cols(DIB_ProjectColumns(g.handle(), 2, 0, 5, 2, 0));
         ASSERT_TRUE(cols);
         // Column averages round to nearest, unlike row averages: (41 + 40 + 1) div 2 = 41.
         EXPECT_EQ(cols.Row(0), (std::vector<uint8_t>{30, 41, 0, 0, 0}));
         EXPECT_EQ(DIB_XResolution(cols.handle()), 300);
         EXPECT_EQ(cols->biYPelsPerMeter, 0);
         Dib rows(DIB_ProjectRows(g.handle(), 0));
         EXPECT_EQ(rows.Row(0), (std::vector<uint8_t>{25, 25}));  // 101 / 4, 101 / 4
         EXPECT_EQ(DIB_XResolution(rows.handle()), 200);
       }},
      {"averages of clipped rectangles",
       [] {
         Dib g(DIB_Create(TWPT_GRAY, 4, 2, 8));
         g.SetRow(0, {10, 20, 30, 40});
         g.SetRow(1, {50, 60, 70, 80});
         EXPECT_DOUBLE_EQ(DIB_AvgRegion(g.handle(), 0, -2, -1, 4, 2), 15.0);  // columns 0-1 of row 0
         EXPECT_DOUBLE_EQ(DIB_AvgRow(g.handle(), 0, 1), 65.0);
         // The 9 x 9 rectangle is cut down to the single pixel in the bottom right corner.
         EXPECT_DOUBLE_EQ(DIB_AvgRegion(g.handle(), 0, 3, 1, 9, 9), 80.0);
         // Starts at column 5 of a 4-column image, so nothing is left to average and the result is
         // 0, with no division by a zero count.
         EXPECT_DOUBLE_EQ(DIB_AvgRegion(g.handle(), 0, 5, 0, 2, 2), 0.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearThreadError();
    // A failed ASSERT inside a check returns from that lambda only, so the remaining cases still
    // run.
    c.check();
  }
}

TEST_F(DibApi, CreationNormalisesDepthsAndLogs) {
  // Has to exist before the bitmaps are created, because the depth message is looked up in it
  // further down.
  LogCapture log;
  Dib cmyk(DIB_Create(TWPT_CMYK, 10, 10, 0));
  EXPECT_EQ(cmyk->biBitCount, 32);
  // TWPT_CMYK is 5 in TWAIN: the low byte of biCompression holds the pixel type, which is how a
  // 32-bit bitmap can be told to be CMYK.
  EXPECT_EQ(cmyk->biCompression & 0xFF, 5u);
  EXPECT_EQ(DIB_PixelType(cmyk.handle()), TWPT_CMYK);
  Dib gray(DIB_Create(TWPT_GRAY, 10, 10, 0));
  EXPECT_EQ(gray->biBitCount, 8);
  EXPECT_EQ(DIB_ColorTableGreen(gray.handle(), 200), 200);
  EXPECT_TRUE(DIB_FirstColorIsBlack(gray.handle()));
  Dib sixteen(DIB_Allocate(15, 4, 4));
  EXPECT_EQ(sixteen->biBitCount, 16);
  EXPECT_EQ(DIB_PixelType(sixteen.handle()), TWPT_RGB);  // 15 bits: 5-5-5 colour
  EXPECT_EQ(DIB_BitsPerSample(sixteen.handle()), 5);
  EXPECT_TRUE(DIB_FirstColorIsBlack(sixteen.handle()));  // no colours
  EXPECT_TRUE(DIB_IsValid(sixteen.handle()));
  EXPECT_NE(log.text().find(" (using depth=16)\n"), std::string::npos);
  // Too large: refused before allocating, error 35.
  ClearThreadError();
  EXPECT_EQ(DIB_Create(TWPT_RGB, 100000, 100000, 24), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 35);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find("DIB_Create"), std::string::npos);
  ClearThreadError();
  // A row of 2^27 bytes times 2^20 rows is 2^47 bytes. That is a multiple of 2^32, so a size
  // computed in 32 bits would wrap to 0 and pass any upper limit.
  EXPECT_EQ(DIB_Allocate(1, 1 << 30, 1 << 20), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 35);
}

TEST_F(DibApi, FreeAndFreeArray) {
  LONG start = DibsInUse();
  // The null between the two bitmaps checks that the release skips empty slots and goes on instead
  // of stopping at the first one.
  HDIB a[4] = {DIB_Create(TWPT_GRAY, 2, 2, 8), nullptr, DIB_Create(TWPT_BW, 2, 2, 1), nullptr};
  EXPECT_EQ(DibsInUse(), start + 2);
  DIB_FreeArray(a, 4);
  EXPECT_EQ(DibsInUse(), start);
  DIB_FreeArray(nullptr, 3);
  DIB_Free(nullptr);
}

TEST_F(DibApi, ColorCountGrowsAndShrinksTheTableAndKeepsTheRows) {
  HDIB h = DIB_Create(TWPT_PALETTE, 5, 3, 8);
  {
    // A view that does not own the handle, kept in a short scope. Changing the colour count can
    // resize the block, so no pointer into it may be held across the call; each later check opens
    // a new view.
    Dib d(h, false);
    // The first and last bytes differ from row to row, so rows that are shifted, swapped or cut
    // short show up in the comparisons below.
    for (int y = 0; y < 3; y++) d.SetRow(y, {(uint8_t)y, 1, 2, 3, (uint8_t)(9 - y)});
  }
  ASSERT_TRUE(DIB_SetColorCount(h, 10));  // shrink: rows move down behind 10 entries
  {
    Dib d(h, false);
    EXPECT_EQ(d->biClrUsed, 10u);
    // 40 bytes of header and 10 table entries of 4 bytes each.
    EXPECT_EQ(DibBitsOffset(d.get()), 40u + 40u);
    EXPECT_EQ(d.Row(2), (std::vector<uint8_t>{2, 1, 2, 3, 7}));
    EXPECT_GE(GlobalSize(h), (SIZE_T)(80 + DibImageBytes(d.get())));
    // 1064 is the header with a full table of 256 entries. The block must end up smaller than that
    // layout needs, so shrinking gives memory back and does not just move the rows.
    EXPECT_LT(GlobalSize(h), (SIZE_T)(1064 + DibImageBytes(d.get())));
  }
  ASSERT_TRUE(DIB_SetColorCount(h, 200));  // grow: the block grows and the rows move up
  DIB_SetColorTableEntry(h, 150, 10, 20, 30);
  {
    // Read after entry 150 was written, which also proves that the enlarged table no longer
    // overlaps the rows.
    Dib d(h, false);
    EXPECT_EQ(DibBitsOffset(d.get()), 40u + 800u);
    EXPECT_GE(GlobalSize(h), (SIZE_T)(840 + DibImageBytes(d.get())));
    EXPECT_EQ(d.Row(0), (std::vector<uint8_t>{0, 1, 2, 3, 9}));
    EXPECT_EQ(d.Row(2), (std::vector<uint8_t>{2, 1, 2, 3, 7}));
  }
  EXPECT_EQ(DIB_ColorTableGreen(h, 150), 20);
  // Index 200 is one past the last of 200 entries; written without a check it would land on the
  // first pixels, at offset 840.
  DIB_SetColorTableEntry(h, 200, 1, 1, 1);  // beyond the colours: nothing
  EXPECT_EQ(DIB_ColorTableGreen(h, 200), 0);
  // An 8-bit pixel can address no more than 256 colours.
  EXPECT_FALSE(DIB_SetColorCount(h, 257));
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  DIB_Free(h);
}

TEST_F(DibApi, PasteConvertsTheSourceAndLeavesItUnchanged) {
  Dib dst(DIB_Create(TWPT_GRAY, 8, 2, 8));
  dst.SetRow(0, std::vector<uint8_t>(8, 100));
  dst.SetRow(1, std::vector<uint8_t>(8, 100));
  Dib src(DIB_Create(TWPT_RGB, 2, 1, 24));
  src.SetRow(0, {255, 255, 255, 0, 0, 0});
  // The -1 sizes take the whole source, so both pixels land, at columns 3 and 4. Under mode 19 the
  // white pixel leaves the 100 beneath it and the black one gives 0.
  ASSERT_TRUE(DIB_Paste(dst.handle(), 3, 1, src.handle(), 0, 0, -1, -1, 19));
  EXPECT_EQ(dst.Row(1), (std::vector<uint8_t>{100, 100, 100, 100, 0, 100, 100, 100}));
  // The source has to become gray to match the destination, and that must happen on a copy: the
  // caller's bitmap keeps its bytes and its type.
  EXPECT_EQ(src.Row(0), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(DIB_PixelType(src.handle()), TWPT_RGB);
}

TEST_F(DibApi, NegateAndSwapRedBlue) {
  Dib c(DIB_Create(TWPT_RGB, 2, 1, 24));
  c.SetRow(0, {1, 2, 3, 4, 5, 6});
  DIB_SwapRedBlue(c.handle());
  EXPECT_EQ(c.Row(0), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  DIB_Negate(c.handle());
  // Negating works on the row as already swapped, each byte becoming 255 minus itself: 3, 2, 1
  // turns into 252, 253, 254.
  EXPECT_EQ(c.Row(0), (std::vector<uint8_t>{252, 253, 254, 249, 250, 251}));
  Dib g(DIB_Create(TWPT_GRAY, 2, 1, 8));
  g.SetRow(0, {1, 2});
  DIB_SwapRedBlue(g.handle());  // not RGB: unchanged
  EXPECT_EQ(g.Row(0), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
