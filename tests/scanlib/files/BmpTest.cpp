// BMP files: round trips, files checked by ImageMagick, files written by
// ImageMagick, and crafted files that must be refused without reading past
// their end.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_read.h"
#include "scanlib/errors.h"
#include "scanlib/files/bmp.h"
#include "support/heap_limit.h"
#include "support/locked_dib.h"
#include "support/page_render.h"

using testsupport::Page;
using testsupport::RunTool;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

namespace {

typedef std::vector<uint8_t> Bytes;

class Bmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LibraryEverAttached()) NIMBREL_Attach();
    start_ = DibsInUse();
    ClearThreadError();
  }
  void TearDown() override { EXPECT_EQ(DibsInUse(), start_) << "bitmaps left in use"; }
  LONG start_ = 0;
};

using Locked = testsupport::LockedDib;

Bytes BlockBytes(HDIB h) {
  const uint8_t* p = (const uint8_t*)GlobalLock(h);
  Bytes b(p, p + GlobalSize(h));
  GlobalUnlock(h);
  return b;
}

Bytes FileBytes(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
  fclose(f);
  return b;
}

void PutFile(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// The pixels of a bitmap as an RGB page, through the RGB reader.
Page PageOf(const BITMAPINFOHEADER* bmi) {
  Page p;
  p.width = DibWidth(bmi), p.height = DibHeight(bmi), p.channels = 3;
  p.pixels.resize((size_t)p.width * p.height * 3);
  for (int y = 0; y < p.height; y++) DibReadRowRGB(bmi, y, p.Row(y));
  return p;
}

// The pixels of an image file as ImageMagick decodes them.
Page DecodedByImageMagick(const std::string& path) {
  std::string ppm = path + ".ppm";
  Page p;
  EXPECT_EQ(RunTool("/usr/bin/convert '" + path + "' -depth 8 ppm:'" + ppm + "'"), 0);
  EXPECT_TRUE(testsupport::ReadPnm(ppm, &p));
  return p;
}

// A small colourful page: bands of distinct colours, n colours in all.
Page ColourPage(int width, int height, int colours) {
  Page p;
  p.width = width, p.height = height, p.channels = 3;
  p.pixels.resize((size_t)width * height * 3);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      int k = (x * 7 + y * 3) % colours;
      uint8_t* px = p.Row(y) + 3 * x;
      px[0] = (uint8_t)(k * 97 % 256), px[1] = (uint8_t)(255 - k * 41 % 256), px[2] = (uint8_t)(k * 13 % 256);
    }
  return p;
}

HDIB DibOfPage(const Page& page) {
  HDIB h = DibCreate(24, page.width, page.height, TWPT_RGB);
  BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  Bytes row((size_t)page.width * 3);
  for (int y = 0; y < page.height; y++) {
    const uint8_t* p = page.Row(y);
    for (int x = 0; x < page.width; x++) row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
    DibPutRow(bmi, y, row.data());
  }
  bmi->biXPelsPerMeter = 11811, bmi->biYPelsPerMeter = 11811;
  GlobalUnlock(h);
  return h;
}

// Bitmaps of every stored kind made from one colour page.
std::vector<std::pair<std::string, HDIB>> EveryKind() {
  Page page = ColourPage(37, 23, 12);
  HDIB rgb = DibOfPage(page);
  Locked src(DibCopy(rgb));
  DibConvertOptions diffuse;
  diffuse.flags = kDibConvertDiffuse;
  std::vector<std::pair<std::string, HDIB>> out = {
      {"24 RGB", rgb},
      {"1 BW", DibConvertToNew(src.bmi, TWPT_BW, 1, nullptr)},
      {"4 palette", DibConvertToNew(src.bmi, TWPT_PALETTE, 4, &diffuse)},
      {"4 gray", DibConvertToNew(src.bmi, TWPT_GRAY, 4, nullptr)},
      {"8 gray", DibConvertToNew(src.bmi, TWPT_GRAY, 8, nullptr)},
      {"8 palette", DibConvertToNew(src.bmi, TWPT_PALETTE, 8, nullptr)},
      {"16 RGB", DibConvertToNew(src.bmi, TWPT_RGB, 16, nullptr)},
      {"32 RGB", DibConvertToNew(src.bmi, TWPT_RGB, 32, nullptr)},
      {"48 RGB", DibConvertToNew(src.bmi, TWPT_RGB, 48, nullptr)},
      {"16 gray", DibConvertToNew(src.bmi, TWPT_GRAY, 16, nullptr)},
  };
  HDIB white = DibCopy(out[1].second);
  {
    // A white-first bitonal image: entries swapped, bits inverted.
    BITMAPINFOHEADER* b = (BITMAPINFOHEADER*)GlobalLock(white);
    std::swap(DibColorTable(b)[0], DibColorTable(b)[1]);
    for (int y = 0; y < DibHeight(b); y++) DibInvertBytes(DibRowPointer(b, y), DibUsedRowBytes(b));
    GlobalUnlock(white);
  }
  out.push_back({"1 white-first", white});
  return out;
}

TEST_F(Bmp, WrittenFilesReadBackAsTheSameBlock) {
  for (auto& [name, h] : EveryKind()) {
    SCOPED_TRACE(name);
    ASSERT_NE(h, nullptr);
    std::string path = ScratchPath("made/in/folders/rt.bmp");
    ASSERT_EQ(WriteToBmp(h, path.c_str()), 0);
    char why[kBmpErrorTextSize];
    Locked back(LoadBmp(path.c_str(), why));
    ASSERT_NE(back.h, nullptr) << why;
    EXPECT_EQ(BlockBytes(back.h), BlockBytes(h));
    // The memory writer gives the same file image, and the memory reader the same block.
    DWORD n = WriteDibToBmpBuffer(h, nullptr, 0);
    Bytes image(n);
    ASSERT_EQ(WriteDibToBmpBuffer(h, image.data(), image.size()), n);
    EXPECT_EQ(image, FileBytes(path));
    Locked fromMemory(BMP_LoadFromBuffer(image.size(), image.data()));
    ASSERT_NE(fromMemory.h, nullptr);
    EXPECT_EQ(BlockBytes(fromMemory.h), BlockBytes(h));
    DibFree(h);
  }
}

TEST_F(Bmp, ImageMagickReadsOurFilesPixelForPixel) {
  for (auto& [name, h] : EveryKind()) {
    SCOPED_TRACE(name);
    Locked dib(h);
    // 16-bit files have no single widening of their 5-bit channels and the
    // 48-bit and 16-bit gray forms are this library's own: ImageMagick checks
    // the depths BMP readers share.
    if (name == "48 RGB" || name == "16 gray" || name == "16 RGB") continue;
    std::string path = ScratchPath("im.bmp");
    ASSERT_EQ(WriteToBmp(h, path.c_str()), 0);
    EXPECT_EQ(ToolOutput("/usr/bin/identify -format '%w %h' '" + path + "' 2>&1"), "37 23");
    std::string ref = ScratchPath("ref.ppm");
    ASSERT_TRUE(testsupport::WritePnm(ref, PageOf(dib.bmi)));
    EXPECT_EQ(ToolOutput("/usr/bin/compare -metric AE '" + path + "' '" + ref + "' null: 2>&1"), "0");
  }
}

TEST_F(Bmp, FilesWrittenByImageMagickReadBackEqual) {
  std::string ref = ScratchPath("colours.ppm");
  struct Case {
    const char* name;
    int colours;
    const char* options;
    int wantDepth;
    uint32_t wantHeader;  // header size in the file
  } cases[] = {
      {"BMP3 1 bit", 2, "-type Palette BMP3:", 1, 40},
      {"BMP3 4 bit", 12, "-type Palette BMP3:", 4, 40},
      {"BMP3 8 bit", 150, "-type Palette BMP3:", 8, 40},
      {"BMP3 24 bit", 150, "-type TrueColor BMP3:", 24, 40},
      {"V5 24 bit", 150, "-type TrueColor BMP:", 24, 124},
      {"V5 32 bit", 150, "-type TrueColorAlpha -alpha opaque BMP:", 32, 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testsupport::WritePnm(ref, ColourPage(41, 19, c.colours)));
    std::string path = ScratchPath("from-im.bmp");
    ASSERT_EQ(RunTool("/usr/bin/convert '" + ref + "' " + c.options + "'" + path + "'"), 0);
    Bytes file = FileBytes(path);
    ASSERT_GT(file.size(), 54u);
    EXPECT_EQ(file[14] | file[15] << 8, (int)c.wantHeader);
    char why[kBmpErrorTextSize];
    Locked dib(LoadBmp(path.c_str(), why));
    ASSERT_NE(dib.h, nullptr) << why;
    EXPECT_EQ(dib.bmi->biBitCount, c.wantDepth);
    EXPECT_EQ(dib.bmi->biSize, 40u);
    Page ours = PageOf(dib.bmi), theirs = DecodedByImageMagick(path);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.pixels, theirs.pixels);

    // The same file stored top-down (negative height, rows in reading order).
    if (c.wantHeader == 40 && c.wantDepth == 24) {
      uint32_t off = file[10] | file[11] << 8, stride = (41 * 3 + 3) & ~3u;
      Bytes top(file.begin(), file.begin() + off);
      for (int r = 18; r >= 0; r--) top.insert(top.end(), file.begin() + off + r * stride, file.begin() + off + (r + 1) * stride);
      int32_t neg = -19;
      memcpy(&top[22], &neg, 4);
      top.resize(file.size(), 0);
      Locked flipped(BMP_LoadFromBuffer(top.size(), top.data()));
      ASSERT_NE(flipped.h, nullptr);
      EXPECT_EQ(flipped.bmi->biHeight, 19);
      EXPECT_EQ(PageOf(flipped.bmi).pixels, ours.pixels);
    }
  }
}

TEST_F(Bmp, CmykAndCmyAreWrittenAsRgb) {
  Locked cmyk(DibCreate(32, 3, 2, TWPT_CMYK));
  const uint8_t row[] = {0, 0, 0, 255, 200, 0, 0, 100, 0, 100, 150, 55};
  DibPutRow(cmyk.bmi, 0, row);
  DibPutRow(cmyk.bmi, 1, row);
  std::string path = ScratchPath("cmyk.bmp");
  ASSERT_EQ(WriteToBmp(cmyk.h, path.c_str()), 0);
  char why[kBmpErrorTextSize];
  Locked back(LoadBmp(path.c_str(), why));
  ASSERT_NE(back.h, nullptr) << why;
  EXPECT_EQ(back.bmi->biBitCount, 24);
  EXPECT_EQ(back.bmi->biCompression, (DWORD)BI_RGB);
  EXPECT_EQ(Bytes(DibRowPointer(back.bmi, 0), DibRowPointer(back.bmi, 0) + 9),
            (Bytes{0, 0, 0, 155, 155, 0, 50, 100, 200}));
  DWORD n = WriteDibToBmpBuffer(cmyk.h, nullptr, 0);
  EXPECT_EQ(n, 14u + 40 + 12 * 2);
}

// A valid 8-bit file to break: 5 x 3 pixels, 4 colours.
Bytes GoodFile() {
  Locked d(DibCreate(8, 5, 3, TWPT_PALETTE));
  d.bmi->biClrUsed = 4;
  for (int y = 0; y < 3; y++) {
    const uint8_t row[5] = {0, 1, 2, 3, (uint8_t)y};
    DibPutRow(d.bmi, y, row);
  }
  Bytes image(WriteDibToBmpBuffer(d.h, nullptr, 0));
  WriteDibToBmpBuffer(d.h, image.data(), image.size());
  return image;
}

void Set32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void Set16(Bytes& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }

TEST_F(Bmp, CraftedFilesAreRefused) {
  Bytes good = GoodFile();
  ASSERT_EQ(good.size(), 14u + 40 + 16 + 8 * 3);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
  } cases[] = {
      {"offset of the bits 53", [](Bytes& b) { Set32(b, 10, 53); }},
      {"not BM", [](Bytes& b) { b[1] = 'A'; }},
      {"reserved field", [](Bytes& b) { b[6] = 1; }},
      {"file size below the offset", [](Bytes& b) { Set32(b, 2, 60); }},
      {"file size past the end", [](Bytes& b) { Set32(b, 2, (uint32_t)b.size() + 1); }},
      {"header of 12 bytes", [](Bytes& b) { Set32(b, 14, 12); }},
      {"header past the end", [](Bytes& b) { Set32(b, 14, 0x10000); }},
      {"huge width", [](Bytes& b) { Set32(b, 18, 0x7FFFFFFF); }},
      {"huge height", [](Bytes& b) { Set32(b, 22, 0x7FFFFFFF); }},
      {"most negative height", [](Bytes& b) { Set32(b, 22, 0x80000000u); }},
      {"zero width", [](Bytes& b) { Set32(b, 18, 0); }},
      {"negative width", [](Bytes& b) { Set32(b, 18, (uint32_t)-5); }},
      {"width past the rows", [](Bytes& b) { Set32(b, 18, 9); }},
      {"height past the rows", [](Bytes& b) { Set32(b, 22, 4); }},
      {"two planes", [](Bytes& b) { Set16(b, 26, 2); }},
      {"depth 7", [](Bytes& b) { Set16(b, 28, 7); }},
      {"depth 0", [](Bytes& b) { Set16(b, 28, 0); }},
      {"depth 64", [](Bytes& b) { Set16(b, 28, 64); }},
      {"depth 24 past the rows", [](Bytes& b) { Set16(b, 28, 24); }},
      {"run-length on 4-bit runs for 8 bits", [](Bytes& b) { Set32(b, 30, BI_RLE4); }},
      {"run-length on 24 bits", [](Bytes& b) { Set16(b, 28, 24), Set32(b, 30, BI_RLE8); }},
      {"run-length top-down", [](Bytes& b) { Set32(b, 30, BI_RLE8), Set32(b, 22, (uint32_t)-3); }},
      {"run-length stream cut short",
       [](Bytes& b) {
         Set32(b, 30, BI_RLE8);
         for (size_t i = 70; i + 2 < b.size(); i += 2) b[i] = 1, b[i + 1] = 7;  // runs without line ends
         b[b.size() - 2] = 0, b[b.size() - 1] = 200;  // an absolute run of 200 bytes, none left
       }},
      {"bit fields on 8 bits", [](Bytes& b) { Set32(b, 30, BI_BITFIELDS); }},
      {"JPEG transfer data", [](Bytes& b) { Set32(b, 30, 0x0500); }},
      {"257 colours", [](Bytes& b) { Set32(b, 46, 257); }},
      {"colour table past the end", [](Bytes& b) { Set32(b, 46, 256); }},
      {"bits offset past the end", [](Bytes& b) { Set32(b, 10, (uint32_t)b.size() - 4); }},
      {"bits offset inside the table", [](Bytes& b) { Set32(b, 10, 60); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.spoil(bad);
    // Exactly as long as the data, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bad.size()]);
    memcpy(exact.get(), bad.data(), bad.size());
    ClearThreadError();
    EXPECT_EQ(BMP_LoadFromBuffer(bad.size(), exact.get()), nullptr);
    EXPECT_EQ(TWAIN_LastErrorCode(), 45);
    std::string path = ScratchPath("bad.bmp");
    PutFile(path, bad);
    char why[kBmpErrorTextSize];
    EXPECT_EQ(LoadBmp(path.c_str(), why), nullptr);
    EXPECT_STRNE(why, "");
  }
  char why[kBmpErrorTextSize];
  Bytes bad = good;
  Set32(bad, 10, 53);
  PutFile(ScratchPath("53.bmp"), bad);
  EXPECT_EQ(LoadBmp(ScratchPath("53.bmp").c_str(), why), nullptr);
  EXPECT_STREQ(why, "LoadBmp:Bad header 4d42 0000005e 0000 0000 00000035\n");
  // A sparse file as large as its header claims (3 GB) is refused unread.
  bad = good;
  Set32(bad, 2, 0xC0000000u);
  std::string huge = ScratchPath("huge.bmp");
  PutFile(huge, bad);
  ASSERT_EQ(truncate(huge.c_str(), 0xC0000000LL), 0);
  EXPECT_EQ(LoadBmp(huge.c_str(), why), nullptr);
  EXPECT_STREQ(why, "LoadBmp:Bad bitmap (image too large)\n");
  unlink(huge.c_str());
  EXPECT_EQ(LoadBmp(ScratchPath("absent.bmp").c_str(), why), nullptr);
  EXPECT_EQ(std::string(why), "LoadBmp:_open(" + ScratchPath("absent.bmp") + ") failed\n");
}

TEST_F(Bmp, EveryTruncationIsRefused) {
  Bytes good = GoodFile();
  for (size_t n = 0; n < good.size(); n++) {
    std::unique_ptr<uint8_t[]> part(new uint8_t[n + 1]);
    memcpy(part.get(), good.data(), n);
    ClearThreadError();
    EXPECT_EQ(BMP_LoadFromBuffer(n, part.get()), nullptr) << n << " bytes";
    EXPECT_EQ(TWAIN_LastErrorCode(), 45) << n << " bytes";
    Bytes cut(good.begin(), good.begin() + n);
    PutFile(ScratchPath("cut.bmp"), cut);
    char why[kBmpErrorTextSize];
    EXPECT_EQ(LoadBmp(ScratchPath("cut.bmp").c_str(), why), nullptr) << n << " bytes";
  }
  Locked whole(BMP_LoadFromBuffer(good.size(), good.data()));
  EXPECT_NE(whole.h, nullptr);

  // A run-length file from ImageMagick: every cut either fails or, when only
  // the end-of-bitmap mark is lost, gives the whole image.
  std::string ref = ScratchPath("rle.ppm"), path = ScratchPath("rle.bmp");
  ASSERT_TRUE(testsupport::WritePnm(ref, ColourPage(23, 9, 60)));
  ASSERT_EQ(RunTool("/usr/bin/convert '" + ref + "' -type Palette -compress RLE BMP3:'" + path + "'"), 0);
  Bytes rle = FileBytes(path);
  ASSERT_EQ(rle[30], BI_RLE8);
  Locked full(BMP_LoadFromBuffer(rle.size(), rle.data()));
  ASSERT_NE(full.h, nullptr);
  for (size_t n = 54; n < rle.size(); n++) {
    Bytes cut(rle.begin(), rle.begin() + n);
    Set32(cut, 2, (uint32_t)n);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    memcpy(exact.get(), cut.data(), n);
    Locked got(BMP_LoadFromBuffer(n, exact.get()));
    if (got.h) {
      EXPECT_GE(n, rle.size() - 2) << n << " of " << rle.size() << " bytes";
      EXPECT_EQ(BlockBytes(got.h), BlockBytes(full.h));
    }
  }
}

// An 8-bit run-length file of the given size with two colours and the
// given codes.
Bytes RunLengthFile(int32_t width, int32_t height, const Bytes& codes) {
  constexpr size_t kBitsOffset = 62;
  Bytes b(kBitsOffset + codes.size(), 0);
  b[0] = 'B', b[1] = 'M';
  Set32(b, 10, 62);
  Set32(b, 14, 40);
  Set32(b, 18, (uint32_t)width);
  Set32(b, 22, (uint32_t)height);
  Set16(b, 26, 1);
  Set16(b, 28, 8);
  Set32(b, 30, BI_RLE8);
  Set32(b, 34, (uint32_t)codes.size());
  Set32(b, 46, 2);
  b[58] = b[59] = b[60] = 0xFF;  // colour 1 white
  std::copy(codes.begin(), codes.end(), b.begin() + kBitsOffset);
  Set32(b, 2, (uint32_t)b.size());
  return b;
}

// A run-length header can claim any size; the codes say how many pixels the
// file really holds (255 a code at most). Claims beyond that are refused
// before anything is allocated for them; an end of bitmap before the last
// row still leaves the rest as background.
TEST_F(Bmp, RunLengthImagesLargerThanTheirCodesAreRefused) {
  // 1,080 bytes declaring 40000 x 40000 pixels and only an end of bitmap.
  std::string fixture = std::string(TESSIVANE_SOURCE_DIR) + "/tests/scanlib/files/fixtures/bmp-rle8-40000x40000.bmp";
  std::string outcome = testsupport::RunWithHeapLimit(64u << 20, [&] {
    char why[kBmpErrorTextSize];
    if (LoadBmp(fixture.c_str(), why) || !strstr(why, "larger than its codes can fill")) return 1;
    Bytes file = FileBytes(fixture);
    ClearThreadError();
    if (BMP_LoadFromBuffer(file.size(), file.data()) || TWAIN_LastErrorCode() != 45) return 2;
    return 0;
  });
  EXPECT_EQ(outcome, "");

  // Sixteen pixels of colour 1 on the bottom row, then the end of the bitmap.
  Bytes codes = {16, 1, 0, 1};
  Bytes small = RunLengthFile(16, 4, codes);
  Locked early(BMP_LoadFromBuffer(small.size(), small.data()));
  ASSERT_NE(early.h, nullptr) << TWAIN_LastErrorText();
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(DibRowPointer(early.bmi, y)[x], y == 3 ? 1 : 0) << x << "," << y;
  // Two codes give 510 pixels at most: 510 are read, 511 are refused.
  Bytes exact = RunLengthFile(255, 2, codes);
  Locked most(BMP_LoadFromBuffer(exact.size(), exact.data()));
  EXPECT_NE(most.h, nullptr);
  ClearThreadError();
  Bytes over = RunLengthFile(511, 1, codes);
  EXPECT_EQ(BMP_LoadFromBuffer(over.size(), over.data()), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 45);
  // Line ends give no pixels: twelve of them do not make 12 rows of
  // 4,259,880 pixels (found by fuzzing: 51 MB and seconds of work for
  // 1.5 KB, gigabytes for a wider header).
  Bytes lines;
  for (int y = 0; y < 12; y++) lines.insert(lines.end(), {0, 0});
  lines.insert(lines.end(), {0, 1});
  Bytes wide = RunLengthFile(4259880, 12, lines);
  ClearThreadError();
  EXPECT_EQ(BMP_LoadFromBuffer(wide.size(), wide.data()), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 45);
}

TEST_F(Bmp, WriteFailures) {
  Locked d(DibCreate(8, 4, 4, TWPT_GRAY));
  // A folder that cannot be made: a file stands in its place.
  std::string blocker = ScratchPath("blocker");
  PutFile(blocker, {1});
  std::string path = blocker + "/x.bmp";
  EXPECT_EQ(WriteToBmp(d.h, path.c_str()), -2);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find(path), std::string::npos);
  // A block holding compressed transfer data is no BMP.
  DibSetTransferCompression(d.h, 5);
  EXPECT_EQ(WriteToBmp(d.h, ScratchPath("jpeg.bmp").c_str()), -3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 52);
  ClearThreadError();
  EXPECT_EQ(WriteDibToBmpBuffer(d.h, nullptr, 0), 0u);
  EXPECT_EQ(TWAIN_LastErrorCode(), 52);
  DibSetTransferCompression(d.h, 0);
  // A stale handle.
  HDIB gone = DibCreate(8, 2, 2, TWPT_GRAY);
  DibFree(gone);
  EXPECT_EQ(DIB_WriteToBmpFile(gone, 1), -3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 31);
  // A descriptor that cannot be written.
  int fd = open(ScratchPath("ro.bmp").c_str(), O_CREAT | O_RDONLY, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(DIB_WriteToBmpFile(d.h, fd), -4);
  EXPECT_EQ(TWAIN_LastErrorCode(), 47);
  close(fd);
  // A header that claims more than its block holds.
  d.bmi->biHeight = 400;
  ClearThreadError();
  EXPECT_EQ(WriteDibToBmpBuffer(d.h, nullptr, 0), 0u);
  EXPECT_EQ(TWAIN_LastErrorCode(), 31);
  d.bmi->biHeight = 4;
}

}  // namespace
