// TIFF through the TIFF sibling: files written by the library checked with
// libtiff's tools, files made by tiffcp and ImageMagick read back pixel for
// pixel, pages and page counts in files and memory, and damaged or crafted
// files refused.
#include "dispatch_test_util.h"

using namespace dispatchtest;
using testsupport::RunTool;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

namespace {

// Writes, reads, counts and refuses TIFF files, with outside tools as the judge of what was
// written and as the source of files to read. Pages come from DibOfType, go out through the file,
// buffer or multipage calls, and return through the load calls for comparison. The compression
// table set by TWAIN_SetTiffCompression outlives a single call, so TearDown restores its defaults
// for the next test. Bitmaps must be freed before a test ends, because the base fixture compares
// the number in use.
class Tiff : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    TWAIN_SetAppTitle("Tessivane Tests");
  }
  void TearDown() override {
    TWAIN_SetTiffCompression(-1, -1);
    ClearThreadError();
    FilesTest::TearDown();
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Tiff, WrittenFilesHaveCompressionPhotometricResolutionAndSoftware) {
  struct Case {
    int pixelType;
    int compression;  // set for all pixel types (-1: the defaults)
    const char* tiffinfo;
    const char* photometric;
  } cases[] = {
      {TWPT_BW, -1, "CCITT Group 4", "min-is-black"},
      {TWPT_GRAY, -1, "None", "min-is-black"},
      {TWPT_RGB, -1, "None", "RGB color"},
      {TWPT_PALETTE, -1, "None", "palette color"},
      {TWPT_GRAY, 5, "LZW", "min-is-black"},
      {TWPT_RGB, 7, "JPEG", "YCbCr"},
      {TWPT_GRAY, 7, "JPEG", "min-is-black"},
      {TWPT_PALETTE, 7, "None", "palette color"},  // JPEG cannot hold a palette
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixelType) + " / " + std::to_string(c.compression));
    // Rows that pass -1 as the pixel type change several table entries at once, so the defaults
    // are restored before each row to keep it independent of the last.
    TWAIN_SetTiffCompression(-1, -1);
    if (c.compression != -1) {
      ASSERT_TRUE(TWAIN_SetTiffCompression(-1, c.compression));
    }
    Dib page(DibOfType(c.pixelType));
    std::string path = ScratchPath("w" + std::to_string(c.pixelType) + "_" + std::to_string(c.compression) + ".tif");
    ASSERT_EQ(WriteToFilename(page.h, path.c_str()), 0) << TWAIN_LastErrorText();
    std::string info = ToolOutput("tiffinfo '" + path + "' 2>&1");
    EXPECT_TRUE(Has(info, std::string("Compression Scheme: ") + c.tiffinfo)) << info;
    EXPECT_TRUE(Has(info, std::string("Photometric Interpretation: ") + c.photometric)) << info;
    EXPECT_TRUE(Has(info, "Resolution: 300, 300 pixels/inch")) << info;
    EXPECT_TRUE(Has(info, "Software: Tessivane Tests")) << info;
    EXPECT_TRUE(Has(info, "Image Width: 160 Image Length: 120")) << info;
    // Lossless pages come back pixel for pixel as ImageMagick reads the file.
    if (c.compression != 7) {
      std::string ours = path + ".bmp";
      ASSERT_EQ(WriteToFilename(page.h, ours.c_str()), 0);
      EXPECT_EQ(DifferingPixels(path, ours), 0);
    }
  }
  Dib bw(DibOfType(TWPT_BW));
  std::string path = ScratchPath("bw.tif");
  ASSERT_EQ(WriteToFilename(bw.h, path.c_str()), 0);
  std::string dump = ToolOutput("tiffdump '" + path + "'");
  EXPECT_TRUE(Has(dump, "Compression (259) SHORT (3) 1<4>")) << dump;
  EXPECT_TRUE(Has(dump, "XResolution (282) RATIONAL (5) 1<300>")) << dump;
  // The count of 16 is the 15 characters of the title plus the terminating zero.
  EXPECT_TRUE(Has(dump, "Software (305) ASCII (2) 16<Tessivane Tests\\0>")) << dump;
}

TEST_F(Tiff, CompressionTable) {
  TWAIN_SetTiffCompression(-1, -1);
  // The rows run in order on one table, and refused calls leave it unchanged. With pixel type -1 a
  // compression goes only to the types that can take it: 7 leaves type 0 at 4, the following 4
  // changes only type 0, and 5 reaches all six. Compression -1 puts back a type's default, so {0,
  // -1} returns type 0 from 5 to 4 and {2, -1} returns type 2 from 5 to 1.
  struct Case {
    int pixelType, compression;
    int answer;
    int error;
    std::vector<int> table;  // types 0 to 5 afterwards
  } cases[] = {
      {0, 7, 0, 41, {4, 1, 1, 1, 1, 1}},
      {1, 4, 0, 41, {4, 1, 1, 1, 1, 1}},
      {-1, 7, 1, 0, {4, 7, 7, 7, 7, 7}},
      {-1, 4, 1, 0, {4, 7, 7, 7, 7, 7}},
      {-1, 5, 1, 0, {5, 5, 5, 5, 5, 5}},
      {0, -1, 1, 0, {4, 5, 5, 5, 5, 5}},
      {2, -1, 1, 0, {4, 5, 1, 5, 5, 5}},
      {6, 1, 0, 41, {4, 5, 1, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixelType) + ", " + std::to_string(c.compression));
    ClearThreadError();
    EXPECT_EQ(TWAIN_SetTiffCompression(c.pixelType, c.compression), c.answer);
    EXPECT_EQ(TWAIN_LastErrorCode(), c.error);
    for (int t = 0; t < 6; t++) EXPECT_EQ(TWAIN_TiffCompression(t), c.table[t]) << "type " << t;
  }
  ClearThreadError();
  TWAIN_SetTiffCompression(0, 7);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find("TIFF compression 7 with pixel type 0."), std::string::npos)
      << TWAIN_LastErrorText();
  ClearThreadError();
  TWAIN_SetTiffCompression(7, 1);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find("SetTiffCompression, pixel type: 7"), std::string::npos);
  // Only types 0 to 5 have an entry; on either side of that range the answer is -1, not a
  // compression.
  EXPECT_EQ(TWAIN_TiffCompression(6), -1);
  EXPECT_EQ(TWAIN_TiffCompression(-1), -1);
}

// Three pages of different kinds as one file image in memory.
Bytes ThreePages(HDIB pages[3]) {
  // The bitmaps belong to the caller, which has to free all three. Their sizes differ so that a
  // page loaded from the wrong position shows up.
  pages[0] = DibOfType(TWPT_BW, 160, 120, 1);
  pages[1] = DibOfType(TWPT_GRAY, 170, 110, 2);
  pages[2] = DibOfType(TWPT_RGB, 150, 100, 3);
  // The first call has no buffer and only asks for the size; the second must then report exactly
  // that number.
  int need = DIB_WriteArrayToBuffer(pages, 3, kFormatTiff, nullptr, 0);
  if (need <= 0) return {};
  Bytes b((size_t)need);
  if (DIB_WriteArrayToBuffer(pages, 3, kFormatTiff, b.data(), b.size()) != need) return {};
  return b;
}

TEST_F(Tiff, MultipageInMemoryCountsPagesAndLoadsIntoSlots) {
  HDIB pages[3];
  Bytes b = ThreePages(pages);
  ASSERT_FALSE(b.empty()) << TWAIN_LastErrorText();
  std::string path = ScratchPath("three.tif");
  ASSERT_TRUE(WriteBytes(path, b));
  EXPECT_EQ(FilePageCountA(path.c_str()), 3);
  EXPECT_EQ(BufferPageCount(b.data(), b.size()), 3);
  std::string info = ToolOutput("tiffinfo '" + path + "' 2>&1");
  // Page numbers start at 0 and are followed by the total, so the last of three pages reads 2-3.
  EXPECT_TRUE(Has(info, "Page Number: 0-3")) << info;
  EXPECT_TRUE(Has(info, "Page Number: 2-3")) << info;
  EXPECT_EQ(ToolOutput("/usr/bin/identify -format '%p:%wx%h ' '" + path + "'"), "0:160x120 1:170x110 2:150x100 ");

  // Fewer slots than pages: the load fills the two it was given and answers 2, not the 3 pages in
  // the file.
  HDIB slots[2];
  EXPECT_EQ(DIB_LoadArrayFromBuffer(slots, 2, b.data(), b.size()), 2);
  for (int i = 0; i < 2; i++) {
    Dib page(slots[i]);
    // A Dib frees its bitmap when it goes out of scope, so it gets a copy; pages[i] itself is
    // freed at the end of the test.
    Dib want(DibCopy(pages[i]));
    ASSERT_TRUE(page);
    EXPECT_EQ(page.bmi->biBitCount, want.bmi->biBitCount);
    EXPECT_EQ(DibWidth(page.bmi), DibWidth(want.bmi));
    for (int y = 0; y < DibHeight(want.bmi); y++)
      ASSERT_EQ(memcmp(DibRowPointer(page.bmi, y), DibRowPointer(want.bmi, y), DibUsedRowBytes(want.bmi)), 0)
          << "page " << i << " row " << y;
  }
  Dib third(DIB_LoadPageA(path.c_str(), 2));
  ASSERT_TRUE(third);
  EXPECT_EQ(third.bmi->biBitCount, 24);
  // Pages count from 0, so index 3 is the first one past the end.
  EXPECT_EQ(DIB_LoadPageA(path.c_str(), 3), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 41);
  for (HDIB p : pages) DibFree(p);
}

// The multipage calls the multipage writer makes, each page with the
// compression queued for it.
TEST_F(Tiff, MultipageFile) {
  std::string path = ScratchPath("multi-out.tif");
  // Announced before the file is opened; the total in the "Page Number: 1-3" checked below has to
  // agree with it.
  SetTiffOutputPageCount(3);
  ASSERT_EQ(TiffBeginMultipageFile(path.c_str()), 0) << TWAIN_LastErrorText();
  // The refused second call must leave the first file open, since the pages below are still
  // written to it.
  EXPECT_EQ(TiffBeginMultipageFile(path.c_str()), -6) << "one multipage file at a time";
  const int types[3] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
  const int compression[3] = {4, 5, 7};
  for (int i = 0; i < 3; i++) {
    HDIB page = DibOfType(types[i], 160, 120, (uint32_t)i);
    EXPECT_EQ(TiffWritePage(page, compression[i]), 0) << TWAIN_LastErrorText();
    // TiffWritePage does not take over the bitmap, so it is freed here after each page.
    DibFree(page);
  }
  EXPECT_EQ(TiffEndMultipageFile(), 0);
  EXPECT_EQ(TiffEndMultipageFile(), -6);
  EXPECT_EQ(FilePageCountA(path.c_str()), 3);
  std::string info = ToolOutput("tiffinfo '" + path + "' 2>&1");
  // Comparing the positions of the three names in tiffinfo's output shows that each page kept its
  // own compression and that the pages are in writing order.
  size_t g4 = info.find("CCITT Group 4"), lzw = info.find("LZW"), jpeg = info.find("Compression Scheme: JPEG");
  EXPECT_TRUE(g4 != std::string::npos && lzw != std::string::npos && jpeg != std::string::npos && g4 < lzw && lzw < jpeg)
      << info;
  EXPECT_TRUE(Has(info, "Page Number: 1-3")) << info;
}

TEST_F(Tiff, ShortBufferAnswersFullSize) {
  Dib page(DibOfType(TWPT_BW));
  Bytes small(8, 0);
  int need = DIB_WriteToBuffer(page.h, kFormatTiff, small.data(), small.size());
  EXPECT_GT(need, 8);
  // A buffer that is too small must stay untouched, with no partial file left in it.
  EXPECT_EQ(small, Bytes(8, 0));
  Bytes b = Encode(page.h, kFormatTiff);
  EXPECT_EQ((int)b.size(), need);
  Dib back(DIB_LoadPageFromBuffer(b.data(), b.size(), 0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back.bmi->biBitCount, 1);
}

// Files made by libtiff's tools and by ImageMagick from one page read back
// with the same pixels.
TEST_F(Tiff, ToolMadeFilesReadBackExactly) {
  std::string gray = ScratchPath("page.pgm"), colour = ScratchPath("page.ppm");
  ASSERT_TRUE(testsupport::WritePnm(gray, TestPage(200, 160, 1)));
  ASSERT_TRUE(testsupport::WritePnm(colour, TestPage(200, 160, 3)));
  std::string bilevel = ScratchPath("page.pbm");
  // Thresholding happens once, here, so that the bilevel files and their reference share the same
  // pixels.
  ASSERT_EQ(RunTool("/usr/bin/convert '" + gray + "' -threshold 50% '" + bilevel + "'"), 0);
  std::string base = ScratchPath("base");
  ASSERT_EQ(RunTool("/usr/bin/convert '" + bilevel + "' -compress None '" + base + "-bw.tif'"), 0);
  ASSERT_EQ(RunTool("/usr/bin/convert '" + gray + "' -compress None '" + base + "-gray.tif'"), 0);
  ASSERT_EQ(RunTool("/usr/bin/convert '" + colour + "' -compress None '" + base + "-rgb.tif'"), 0);
  // The make command lacks its output name, which the loop appends in quotes. The page index picks
  // the page to compare: multi.tif joins bilevel, gray and colour files, so page 2 is compared
  // with the colour reference.
  struct Case {
    std::string file;
    std::string make;
    std::string reference;
    int page;
    bool lossless;
  } cases[] = {
      {"g4.tif", "tiffcp -c g4 '" + base + "-bw.tif'", bilevel, 0, true},
      {"lzw.tif", "tiffcp -c lzw '" + base + "-gray.tif'", gray, 0, true},
      {"lzwrgb.tif", "tiffcp -c lzw:2 '" + base + "-rgb.tif'", colour, 0, true},
      {"jpeg.tif", "tiffcp -c jpeg -r 16 '" + base + "-rgb.tif'", colour, 0, false},
      {"multi.tif", "tiffcp -c g4 '" + base + "-bw.tif' -c lzw '" + base + "-gray.tif' '" + base + "-rgb.tif'", colour, 2, true},
      {"tiled.tif", "tiffcp -t -w 64 -l 64 '" + base + "-gray.tif'", gray, 0, true},
      {"im-zip.tif", "/usr/bin/convert '" + colour + "' -compress Zip", colour, 0, true},
      {"im-g4.tif", "/usr/bin/convert '" + bilevel + "' -compress Group4", bilevel, 0, true},
      {"im-16.tif", "/usr/bin/convert '" + colour + "' -depth 16", colour, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = ScratchPath(c.file);
    ASSERT_EQ(RunTool(c.make + " '" + path + "'"), 0);
    Dib page(DIB_LoadPageA(path.c_str(), c.page));
    ASSERT_TRUE(page) << TWAIN_LastErrorText();
    std::string back = path + ".bmp";
    ASSERT_EQ(WriteToFilename(page.h, back.c_str()), 0);
    if (c.lossless) {
      EXPECT_EQ(DifferingPixels(c.reference, back), 0);
    } else {
      // Against the file as ImageMagick decodes it, within rounding.
      std::string decoded = path + ".ppm";
      ASSERT_EQ(RunTool("/usr/bin/convert '" + path + "' '" + decoded + "'"), 0);
      std::string rmse = ToolOutput("/usr/bin/compare -metric RMSE '" + decoded + "' '" + back + "' null: 2>&1");
      // Starts at 1, above the limit, so that output sscanf cannot parse fails the check instead
      // of passing it.
      double normalised = 1;
      // The tool prints the absolute error and then the normalised one in brackets; the first is
      // skipped.
      sscanf(rmse.c_str(), "%*f (%lf)", &normalised);
      EXPECT_LT(normalised, 0.01) << rmse;
    }
  }
  EXPECT_EQ(FilePageCountA(ScratchPath("multi.tif").c_str()), 3);
}

// Little-endian TIFF of one 1-bit uncompressed strip, with fields to spoil.
struct CraftedTiff {
  // The pixels follow the 8-byte header, the 2-byte entry count, ten 12-byte entries and the
  // 4-byte link to the next directory: 8 + 2 + 120 + 4 = 134. A row of 16 one-bit pixels takes 2
  // bytes, so 4 rows make the 8 strip bytes.
  uint32_t width = 16, height = 4, stripOffset = 8 + 2 + 10 * 12 + 4, stripBytes = 8;
  uint16_t compression = 1, bps = 1;
  uint8_t fill = 0xA5;
  Bytes Make() const {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back((v >> (8 * i)) & 0xFF); };
    // Writes one 12-byte entry with a count of 1. A 16-bit value (type 3) sits in the first two of
    // the four value bytes and is padded with zeros; other types fill all four.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      u16(tag), u16(type), u32(1);
      if (type == 3) u16((uint16_t)value), u16(0); else u32(value);
    };
    // Must equal the number of entry calls below, which TIFF wants in ascending tag order. Adding
    // one also moves the pixels, so the default stripOffset has to follow.
    u16(10);
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, bps);
    entry(259, 3, compression);
    entry(262, 3, 1);
    entry(273, 4, stripOffset);
    entry(277, 3, 1);
    entry(278, 4, height);
    entry(279, 4, stripBytes);
    entry(284, 3, 1);
    u32(0);
    // Writes 8 bytes whatever stripBytes says, so a spoiled field contradicts the file instead of
    // changing its length.
    for (int i = 0; i < 8; i++) b.push_back(fill);
    return b;
  }
};

TEST_F(Tiff, DamagedAndCraftedFilesAreRefused) {
  // The unspoiled file has to load first; otherwise the refusals below could come from a mistake
  // in Make rather than from the damage.
  Bytes good = CraftedTiff{}.Make();
  {
    Dib ok(DIB_LoadPageFromBuffer(good.data(), good.size(), 0));
    ASSERT_TRUE(ok) << TWAIN_LastErrorText();
    EXPECT_EQ(DibWidth(ok.bmi), 16);
  }
  CraftedTiff huge, wide, offset, empty, g4, depth;
  // A row would be 25000 bytes and the whole page 5,000,000,000, more than 32 bits can count,
  // while the strip holds 8.
  huge.width = huge.height = 200000;
  wide.width = 0x7FFFFFFF;
  // Far past the end of a file that is 134 + 8 = 142 bytes long.
  offset.stripOffset = 0x7FFFFFF0;
  empty.stripBytes = 0;
  g4.compression = 4;  // zero bytes are no group 4 data
  g4.fill = 0;
  depth.bps = 3;
  HDIB real = DibOfType(TWPT_GRAY);
  Bytes written = Encode(real, kFormatTiff);
  DibFree(real);
  // The cuts land in different structures: 6 bytes end inside the 8-byte header, 40 bytes end
  // halfway through the third directory entry (8 + 2 + 2.5 * 12), and the last case halves a file
  // the library wrote itself.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"huge dimensions", huge.Make()},
      {"wide row", wide.Make()},
      {"strip beyond the end", offset.Make()},
      {"zero-length strip", empty.Make()},
      {"bad group 4 data", g4.Make()},
      {"odd bit depth", depth.Make()},
      {"truncated header", Bytes(good.begin(), good.begin() + 6)},
      {"truncated directory", Bytes(good.begin(), good.begin() + 40)},
      {"truncated file", Bytes(written.begin(), written.begin() + written.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each load, so that a nonzero code can only come from that load and not from
    // the one before.
    ClearThreadError();
    EXPECT_EQ(DIB_LoadPageFromBuffer(c.bytes.data(), c.bytes.size(), 0), nullptr);
    EXPECT_NE(TWAIN_LastErrorCode(), 0);
    std::string path = ScratchPath("bad.tif");
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    ClearThreadError();
    EXPECT_EQ(DIB_LoadPageA(path.c_str(), 0), nullptr);
    EXPECT_NE(TWAIN_LastErrorCode(), 0);
  }
}

}  // namespace
