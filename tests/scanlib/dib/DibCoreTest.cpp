// The HDIB core: creation rules, pixel types, counting and freeing, rows,
// colour tables, resolution and the BMP file image.
#include <cstring>

#include "dib_test_util.h"

using namespace dibtest;

namespace {

class DibCore : public DibsBalanced {};

// An unsupported depth goes up to the next supported one: 3 to 4, 6 to 8, 12 to 24, 15 to 16.
// Depth 0 lets the type choose: 8 for gray, 32 for CMYK, otherwise 24 in these cases. Type -1 lets
// the depth choose: gray up to 8 bits, RGB above. Negative sizes become 0.
TEST_F(DibCore, CreateNormalisesDepthTypeAndSize) {
  struct Case {
    int depth, width, height, type;
    int wantDepth, wantType, wantWidth, wantHeight;
    DWORD wantCompression;
    // Bytes between header and pixels: 4 per colour entry (2, 16 or 256 of them), or three 4-byte
    // masks at 16 bits.
    uint32_t wantTable;
  } cases[] = {
      {1, 9, 2, TWPT_BW, 1, TWPT_BW, 9, 2, BI_RGB, 8},
      {4, 3, 2, -1, 4, TWPT_GRAY, 3, 2, BI_RGB, 64},
      {8, 3, 2, TWPT_PALETTE, 8, TWPT_PALETTE, 3, 2, BI_RGB, 1024},
      {15, 3, 2, TWPT_GRAY, 16, TWPT_GRAY, 3, 2, BI_BITFIELDS, 12},
      {16, 3, 2, TWPT_RGB, 16, TWPT_RGB, 3, 2, BI_BITFIELDS, 12},
      {12, 3, 2, -1, 24, TWPT_RGB, 3, 2, BI_RGB, 0},
      {3, 3, 2, -1, 4, TWPT_GRAY, 3, 2, BI_RGB, 64},
      {6, 3, 2, TWPT_GRAY, 8, TWPT_GRAY, 3, 2, BI_RGB, 1024},
      {0, 3, 2, -1, 24, TWPT_RGB, 3, 2, BI_RGB, 0},
      {0, 3, 2, TWPT_GRAY, 8, TWPT_GRAY, 3, 2, BI_RGB, 1024},
      {0, 3, 2, TWPT_CMYK, 32, TWPT_CMYK, 3, 2, 5, 0},
      {24, 3, 2, TWPT_CMY, 24, TWPT_CMY, 3, 2, 5, 0},
      {48, 3, 2, TWPT_CMY, 48, TWPT_CMY, 3, 2, 5, 0},
      {16, 3, 2, TWPT_CMY, 16, TWPT_RGB, 3, 2, BI_BITFIELDS, 12},  // no CMY marker at 16 bits
      {32, 3, 2, TWPT_RGB, 32, TWPT_RGB, 3, 2, BI_RGB, 0},
      {48, 3, 2, -1, 48, TWPT_RGB, 3, 2, BI_RGB, 0},
      {8, -5, 4, TWPT_GRAY, 8, TWPT_GRAY, 0, 4, BI_RGB, 1024},
      {8, 4, -5, TWPT_GRAY, 8, TWPT_GRAY, 4, 0, BI_RGB, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " type " << c.type);
    Dib d(c.depth, c.width, c.height, c.type);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->biSize, 40u);
    EXPECT_EQ(d->biPlanes, 1);
    EXPECT_EQ(d->biBitCount, c.wantDepth);
    EXPECT_EQ(DibPixelType(d.get()), c.wantType);
    EXPECT_EQ(d->biWidth, c.wantWidth);
    EXPECT_EQ(d->biHeight, c.wantHeight);
    EXPECT_EQ(d->biCompression, c.wantCompression);
    EXPECT_EQ(DibTableBytes(d.get()), c.wantTable);
    // Rows are padded to whole 4-byte units: 9 pixels at 1 bit take 4 bytes, 3 pixels at 48 bits
    // are 18 bytes and take 20. Width 0 gives a stride of 0 and so no pixel bytes at all.
    uint32_t stride = (uint32_t)((c.wantDepth * c.wantWidth + 31) / 32 * 4);
    EXPECT_EQ(d->biSizeImage, stride * (uint32_t)c.wantHeight);
    EXPECT_EQ(GlobalSize(d.handle()), 40 + c.wantTable + d->biSizeImage);
    // Zero stands for the full table of the depth, so the table sizes checked above do not depend
    // on this field.
    EXPECT_EQ(d->biClrUsed, 0u);
    EXPECT_EQ(d->biXPelsPerMeter, 0);
  }
}

TEST_F(DibCore, SixteenBitMasks) {
  Dib gray(16, 2, 2, TWPT_GRAY), rgb(16, 2, 2, TWPT_RGB);
  // Each mask covers the whole 16-bit sample, as gray has one channel and no bit fields to
  // separate.
  for (int i = 0; i < 3; i++) EXPECT_EQ(DibMasks(gray.get())[i], 0xFFFFu);
  // RGB bitmaps carry the 5-5-5 layout their pixels are decoded with.
  EXPECT_EQ(DibMasks(rgb.get())[0], 0x7C00u);
  EXPECT_EQ(DibMasks(rgb.get())[1], 0x03E0u);
  EXPECT_EQ(DibMasks(rgb.get())[2], 0x001Fu);
  EXPECT_FALSE(DibIs565(rgb.get()));
}

TEST_F(DibCore, NewBlocksAreZeroFilled) {
  // Dirty the heap with a block of the same size first.
  HGLOBAL dirty = GlobalAlloc(GMEM_MOVEABLE, 40 + 300 * 4 * 20);
  // If the allocator hands the same memory out again, a block that was not cleared would show
  // 0xA5. The size matches the bitmap below: a 40-byte header, no table, and 20 rows of 300 * 4
  // bytes.
  memset(GlobalLock(dirty), 0xA5, GlobalSize(dirty));
  GlobalUnlock(dirty);
  GlobalFree(dirty);
  Dib d(32, 300, 20, TWPT_RGB);
  // Storage is bottom-up, so row 19 of 20 is the first in memory and its pointer is the start of
  // all the pixel bytes. Starting from row 0, the loop would run past the block.
  const BYTE* bits = DibRowPointer(d.get(), 19);
  for (size_t i = 0; i < (size_t)d->biSizeImage; i++) ASSERT_EQ(bits[i], 0) << "byte " << i;
}

TEST_F(DibCore, TooLargeRequestsAllocateNothing) {
  LONG before = DibsInUse();
  // 100000 x 100000 x 3 bytes overflows 32 bits; 70000 x 70000 at 8 bits fits
  // 64 bits but exceeds the block cap.
  EXPECT_EQ(DibCreate(24, 100000, 100000, TWPT_RGB), nullptr);
  EXPECT_EQ(DibCreate(8, 70000, 70000, TWPT_GRAY), nullptr);
  // The width times 48 bits already exceeds 32 bits before the height comes in, so the row size
  // itself must be worked out in a wider type.
  EXPECT_EQ(DibCreate(48, 0x7FFFFFFF, 2, TWPT_RGB), nullptr);
  EXPECT_EQ(DibAlloc(kDibMaxBlockBytes + 1), nullptr);
  // Refused requests must leave the count alone, because there is no handle to free later.
  EXPECT_EQ(DibsInUse(), before);
}

// Types that do not exist at a depth, such as CMYK at 8 bits, must still yield a bitmap, since
// creation adjusts the request instead of failing.
TEST_F(DibCore, EveryDepthCreatedCopiedAndFreedBalancesTheCount) {
  LONG before = DibsInUse();
  int depths[] = {1, 4, 8, 15, 16, 24, 32, 48};
  int types[] = {TWPT_BW, TWPT_GRAY, TWPT_RGB, TWPT_PALETTE, TWPT_CMY, TWPT_CMYK};
  std::vector<HDIB> made;
  for (int depth : depths)
    for (int type : types) {
      HDIB h = DibCreate(depth, 5, 3, type);
      ASSERT_NE(h, nullptr);
      HDIB c = DibCopy(h);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(GlobalSize(c), GlobalSize(h));
      // The blocks are movable, so they have to be locked to get an address; the line below
      // releases both locks.
      EXPECT_EQ(memcmp(GlobalLock(c), GlobalLock(h), GlobalSize(h)), 0);
      GlobalUnlock(c), GlobalUnlock(h);
      made.push_back(h), made.push_back(c);
    }
  // Copies count as well as originals: 8 depths by 6 types, two handles each, make 96.
  EXPECT_EQ(DibsInUse(), before + (LONG)made.size());
  for (HDIB h : made) DibFree(h);
  EXPECT_EQ(DibsInUse(), before);
}

TEST_F(DibCore, SecondFreeIsDetectedAndLoggedAndCountsOnce) {
  LogCapture log;
  HDIB h = DibCreate(8, 4, 4, TWPT_GRAY);
  // Taken while the bitmap exists, so the first free lowers the count by one and the second must
  // leave it there.
  LONG before = DibsInUse();
  DibFree(h);
  EXPECT_EQ(DibsInUse(), before - 1);
  DibFree(h);
  EXPECT_EQ(DibsInUse(), before - 1);
  char expect[64];
  // The stale handle is used here as a number to print; the block behind it is already gone.
  snprintf(expect, sizeof expect, "**DibFree(0x%p) - invalid handle\n", h);
  EXPECT_NE(log.text().find(expect), std::string::npos) << log.text();
  // Null has its own message, distinct from that of an invalid handle, and DibCopy reports it in
  // the same way.
  DibFree(nullptr);
  EXPECT_NE(log.text().find("**DibFree(NULL)\n"), std::string::npos);
  EXPECT_EQ(DibCopy(nullptr), nullptr);
  EXPECT_NE(log.text().find("**DibCopy(NULL)\n"), std::string::npos);
}

// A block from GlobalAlloc is not counted until DibCountBlock is told of it. The handle comes back
// unchanged, and null passes through without being counted.
TEST_F(DibCore, CountBlockCountsForeignBlocks) {
  LONG before = DibsInUse();
  HGLOBAL foreign = GlobalAlloc(GMEM_MOVEABLE, 64);
  EXPECT_EQ(DibCountBlock(foreign), foreign);
  EXPECT_EQ(DibCountBlock(nullptr), nullptr);
  EXPECT_EQ(DibsInUse(), before + 1);
  EXPECT_EQ(DibBlockFree(foreign), 1);
  // Freeing null also returns 1 but does not lower the count, which the next line would reveal.
  EXPECT_EQ(DibBlockFree(nullptr), 1);
  EXPECT_EQ(DibsInUse(), before);
}

// A 1-bit table counts as black and white in either order, but the two colours must be exactly 0
// and 255 with a clear reserved byte. Deeper tables count as gray in any order, and a single
// coloured entry makes the bitmap a palette one.
TEST_F(DibCore, PixelTypeFromTables) {
  struct Case {
    const char* name;
    int depth;
    std::function<void(Dib&)> setup;
    int want;
  } cases[] = {
      {"black-first", 1, [](Dib&) {}, TWPT_BW},
      {"white-first", 1, [](Dib& d) { d.SetEntry(0, 255, 255, 255), d.SetEntry(1, 0, 0, 0); }, TWPT_BW},
      {"near black", 1, [](Dib& d) { d.SetEntry(0, 0, 0, 0), d.SetEntry(1, 1, 1, 1); }, TWPT_PALETTE},
      {"reserved byte set", 1, [](Dib& d) { DibColorTable(d.get())[1].rgbReserved = 1; }, TWPT_PALETTE},
      {"4-bit gray shuffled", 4,
       [](Dib& d) {
         // 7 and 16 share no factor, so i * 7 % 16 visits each level once in mixed order: entry 3
         // gets 21 % 16 = 5, level 85. The table holds all 16 grays but is no ramp.
         for (int i = 0; i < 16; i++) d.SetEntry(i, (i * 7 % 16) * 17, (i * 7 % 16) * 17, (i * 7 % 16) * 17);
       },
       TWPT_GRAY},
      {"4-bit one colour", 4, [](Dib& d) { d.SetEntry(9, 10, 20, 10); }, TWPT_PALETTE},
      {"8-bit ramp", 8, [](Dib&) {}, TWPT_GRAY},
      {"8-bit one colour", 8, [](Dib& d) { d.SetEntry(255, 255, 254, 255); }, TWPT_PALETTE},
  };
  for (auto& c : cases) {
    Dib d(c.depth, 2, 2, c.depth == 1 ? TWPT_BW : TWPT_GRAY);
    c.setup(d);
    EXPECT_EQ(DibPixelType(d.get()), c.want) << c.name;
  }
  Dib cmyk(32, 1, 1, TWPT_CMYK), rgb48(48, 1, 1, TWPT_RGB);
  EXPECT_EQ(DibSamplesPerPixel(cmyk.get()), 4);
  EXPECT_EQ(DibSamplesPerPixel(rgb48.get()), 3);
  Dib rgb32(32, 1, 1, TWPT_RGB), bw(1, 1, 1, TWPT_BW);
  // The fourth byte of a 32-bit RGB pixel counts as a sample although it holds no colour.
  EXPECT_EQ(DibSamplesPerPixel(rgb32.get()), 4);
  EXPECT_EQ(DibSamplesPerPixel(bw.get()), 1);
}

TEST_F(DibCore, DefaultColourTables) {
  Dib p8(8, 1, 1, TWPT_PALETTE), p4(4, 1, 1, TWPT_PALETTE), g4(4, 1, 1, TWPT_GRAY);
  // Packs an entry as 0xRRGGBB, so the checks below can be read as ordinary colour codes.
  auto rgb = [](const RGBQUAD& q) { return (uint32_t)q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue; };
  const RGBQUAD* t8 = DibColorTable(p8.get());
  EXPECT_EQ(rgb(t8[0]), 0x000000u);
  EXPECT_EQ(rgb(t8[1]), 0x800000u);
  EXPECT_EQ(rgb(t8[8]), 0xC0DCC0u);
  EXPECT_EQ(rgb(t8[22]), 0xFF7C80u);
  EXPECT_EQ(rgb(t8[246]), 0xFFFBF0u);
  EXPECT_EQ(rgb(t8[248]), 0x808080u);
  EXPECT_EQ(rgb(t8[255]), 0xFFFFFFu);
  const uint32_t want4[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                              0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (int i = 0; i < 16; i++) EXPECT_EQ(rgb(DibColorTable(p4.get())[i]), want4[i]) << "entry " << i;
  // Steps of 17 spread 16 levels over the full range, as 15 * 17 = 255.
  for (int i = 0; i < 16; i++) EXPECT_EQ(DibColorTable(g4.get())[i].rgbGreen, i * 17);
  for (int i = 0; i < 256; i++) EXPECT_EQ(t8[i].rgbReserved, 0);
}

TEST_F(DibCore, RowsAreCountedFromTheTop) {
  Dib d(8, 3, 4, TWPT_GRAY);
  // Each byte tells both its row and its column, so a mixed-up row order can be recognised.
  for (int y = 0; y < 4; y++) d.SetRow(y, {(uint8_t)y, (uint8_t)(10 + y), (uint8_t)(20 + y)});
  // Bottom-up storage: the top row is the last in memory.
  const BYTE* bits = (const BYTE*)d.get() + 40 + 1024;
  EXPECT_EQ(bits[0], 3);
  // Three pixels are padded to 4 bytes, so the fourth row in memory, which is the top one, starts
  // at byte 12.
  EXPECT_EQ(bits[3 * 4], 0);
  EXPECT_EQ(d.Row(1), (std::vector<uint8_t>{1, 11, 21}));
  // The bytes stay where they are and the sign alone changes how rows are found: row 0 is now the
  // first in memory, which was written as row 3.
  d->biHeight = -4;  // top-down reads memory rows in order
  EXPECT_EQ(d.Row(0), (std::vector<uint8_t>{3, 13, 23}));
  d->biHeight = 4;
}

TEST_F(DibCore, PutRowClearsPaddingBitsOfShallowRows) {
  Dib one(1, 10, 1, TWPT_BW), four(4, 3, 1, TWPT_GRAY);
  // Ten pixels use two bits of the second byte; the other six are padding, so 0xFF is stored as
  // 0xC0.
  one.SetRow(0, {0xFF, 0xFF});
  EXPECT_EQ(one.Row(0), (std::vector<uint8_t>{0xFF, 0xC0}));
  // Three 4-bit pixels end in the high nibble of the second byte, so the D of 0xCD is dropped.
  four.SetRow(0, {0xAB, 0xCD});
  EXPECT_EQ(four.Row(0), (std::vector<uint8_t>{0xAB, 0xC0}));
}

TEST_F(DibCore, StripsAndPlanes) {
  Dib d(24, 4, 3, TWPT_RGB);
  // Two rows of two pixels: 6 bytes of data and 2 of padding each, which is why the calls pass a
  // source stride of 8.
  const uint8_t strip[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  DibPutStrip(d.get(), 1, 1, 2, 2, strip, 8);
  EXPECT_EQ(d.Row(1), (std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0}));
  EXPECT_EQ(d.Row(2), (std::vector<uint8_t>{0, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0, 0}));
  // A strip reaching past the bitmap is cut at its edges.
  DibPutStrip(d.get(), 3, 2, 4, 3, strip, 8);
  // At column 3, row 2 of a 4 by 3 bitmap one pixel of the strip fits, and the pixels to its left
  // keep their values.
  EXPECT_EQ(d.Row(2), (std::vector<uint8_t>{0, 0, 0, 7, 8, 9, 10, 11, 12, 1, 2, 3}));
  const uint8_t red[] = {200, 201, 202, 203};
  DibPutPlane(d.get(), 0, 0, 0, 4, 1, red, 4);  // red goes to byte 2 of each pixel
  EXPECT_EQ(d.Row(0), (std::vector<uint8_t>{0, 0, 200, 0, 0, 201, 0, 0, 202, 0, 0, 203}));
  const uint8_t blue[] = {9, 8};
  // Plane 2 is blue and goes to byte 0 of each pixel. Starting at column 2, it changes the last
  // two pixels and leaves the red values written before.
  DibPutPlane(d.get(), 2, 2, 0, 2, 1, blue, 2);
  EXPECT_EQ(d.Row(0), (std::vector<uint8_t>{0, 0, 200, 0, 0, 201, 9, 0, 202, 8, 0, 203}));
  DibSwapRedBlue(d.get());
  EXPECT_EQ(d.Row(0), (std::vector<uint8_t>{200, 0, 0, 201, 0, 0, 202, 0, 9, 203, 0, 8}));
  Dib w(48, 1, 1, TWPT_RGB);
  w.SetRow(0, Samples16({1, 2, 3}));
  // At 48 bits whole 16-bit samples change places, not single bytes.
  DibSwapRedBlue(w.get());
  EXPECT_EQ(w.Row(0), Samples16({3, 2, 1}));
}

TEST_F(DibCore, FindNearestAndCopyColours) {
  Dib p(8, 1, 1, TWPT_PALETTE);
  EXPECT_EQ(DibFindColor(p.get(), 0xFF, 0x7C, 0x80), 22);
  // The search wants an exact match; a close entry such as black is not accepted.
  EXPECT_EQ(DibFindColor(p.get(), 1, 2, 3), -1);
  Dib rgb(24, 1, 1, TWPT_RGB);
  EXPECT_EQ(DibFindColor(rgb.get(), 0, 0, 0), -1);  // no colours
  // The third member is red, so these are reds of 10, 20 and 30. The value 15 is 5 away from the
  // first two, while 26 is 4 from the last and 6 from the second.
  const RGBQUAD t[] = {{0, 0, 10, 0}, {0, 0, 20, 0}, {0, 0, 30, 0}};
  EXPECT_EQ(DibNearestColor(t, 3, 15, 0, 0), 0);  // tie: the first wins
  EXPECT_EQ(DibNearestColor(t, 3, 26, 0, 0), 2);
  Dib small(1, 1, 1, TWPT_BW);
  DibCopyColorTable(p.get(), small.get());  // the rest of the larger table is cleared
  EXPECT_EQ(DibColorTable(p.get())[1].rgbRed, 255);
  EXPECT_EQ(DibColorTable(p.get())[2].rgbRed, 0);
  EXPECT_EQ(DibColorTable(p.get())[255].rgbRed, 0);
  // Here the source has 256 entries and the destination room for 2; copying more would overwrite
  // the pixels behind the table.
  DibCopyColorTable(small.get(), p.get());  // never more than the destination holds
  EXPECT_EQ(DibColorTable(small.get())[0].rgbRed, 0);
  EXPECT_EQ(DibColorTable(small.get())[1].rgbRed, 255);
}

TEST_F(DibCore, ResolutionVectors) {
  struct Case {
    double dpi;
    LONG ppm;
    // Reading back restores certain resolutions, not the nearest whole number: 2835 gives 72.009
    // and becomes 72, while 1929 gives 48.9966 and stays, although it is closer to 49.
    double readBack;
  } cases[] = {{300, 11811, 300}, {72.01, 2835, 72}, {49, 1929, 1929 * 0.0254}, {600, 23622, 600}};
  for (const Case& c : cases) {
    EXPECT_EQ(DibDpiToPpm(c.dpi), c.ppm) << c.dpi;
    EXPECT_DOUBLE_EQ(DibSnapDpi(DibPpmToDpi(c.ppm)), c.readBack) << c.dpi;
  }
  EXPECT_NEAR(DibSnapDpi(DibPpmToDpi(1929)), 48.9966, 1e-4);
  // The unit codes are those of TWAIN: 0 inches, 1 centimetres, 2 picas, 3 points, 4 twips.
  EXPECT_DOUBLE_EQ(DibConvertUnits(1, 0, 1), 2.54);
  EXPECT_DOUBLE_EQ(DibConvertUnits(144, 3, 0), 2);
  // A pica is a sixth of an inch and an inch has 1440 twips, so one pica is 240.
  EXPECT_DOUBLE_EQ(DibConvertUnits(1, 2, 4), 240);
  EXPECT_DOUBLE_EQ(DibConvertUnits(5, 9, 0), 5);  // unknown units count as inches
}

TEST_F(DibCore, BmpFileImageSizeProtocol) {
  Dib d(8, 5, 3, TWPT_GRAY);
  // With no buffer the call just returns the size needed, so a caller asks first, allocates and
  // calls again.
  DWORD total = DibToBmpImage(d.get(), nullptr, 0);
  // File header, bitmap header, 256 colour entries and three rows of 5 pixels padded to 8 bytes.
  EXPECT_EQ(total, 14u + 40 + 1024 + 8 * 3);
  std::vector<uint8_t> buf(total, 0xEE);
  // One byte too few still returns the full size, so the caller must compare it with its buffer to
  // learn that nothing was written.
  EXPECT_EQ(DibToBmpImage(d.get(), buf.data(), total - 1), total);
  for (uint8_t b : buf) ASSERT_EQ(b, 0xEE) << "a short buffer is left untouched";
  EXPECT_EQ(DibToBmpImage(d.get(), buf.data(), total), total);
  EXPECT_EQ(buf[0], 'B');
  EXPECT_EQ(buf[1], 'M');
  // Little-endian; the total is 1102, so the two low bytes hold all of it.
  EXPECT_EQ(buf[2] | buf[3] << 8, (int)total);
  EXPECT_EQ(buf[10] | buf[11] << 8, 14 + 40 + 1024);
  // After the 14-byte file header comes the memory block as it stands.
  EXPECT_EQ(memcmp(buf.data() + 14, d.get(), total - 14), 0);
  // Compressed data: the header's image size, and nothing without one.
  d->biCompression = 0x0500;
  // The length of compressed data cannot be worked out from width and height, so the header field
  // is the single source for it.
  d->biSizeImage = 7;
  EXPECT_EQ(DibToBmpImage(d.get(), nullptr, 0), 14u + 40 + 1024 + 7);
  d->biSizeImage = 0;
  EXPECT_EQ(DibToBmpImage(d.get(), nullptr, 0), 0u);
}

TEST_F(DibCore, CompactAndTransferCompression) {
  HDIB h = DibCreate(8, 5, 3, TWPT_GRAY);
  // Adds slack behind the pixels, which DibCompact has to trim back to the size the header calls
  // for.
  ASSERT_NE(GlobalReAlloc(h, 5000, GMEM_MOVEABLE), nullptr);
  h = DibCompact(h);
  EXPECT_EQ(GlobalSize(h), 40u + 1024 + 24);
  EXPECT_FALSE(DibHasTransferCompression(h));
  DibSetTransferCompression(h, 5);
  EXPECT_TRUE(DibHasTransferCompression(h));
  {
    Dib d(h, false);
    // The code is kept in the high byte, 5 << 8, which sets it apart from the plain value 5 that
    // marks CMY and CMYK pixels.
    EXPECT_EQ(d->biCompression, 0x0500u);
    EXPECT_FALSE(DibHasPixelData(d.get()));
  }
  DibFree(h);
}

}  // namespace
