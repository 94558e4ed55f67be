// PDF through the PDF sibling: documents checked with qpdf, pdfinfo,
// pdfimages and pdftoppm, the memory sink's size rule, reading back our own
// pages, refusing other producers' documents and damaged ones, and the
// binding's version rule and error mapping.
#include <cstring>
#include <sstream>

#include "scanlib/files/dispatch/dispatch_test_util.h"
#include "scanlib/files/multipage.h"
#include "scanlib/files/pdf_binding.h"

using namespace dispatchtest;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value of a "Name:   value" line of pdfinfo.
std::string Field(const std::string& info, const std::string& name) {
  std::string text = "\n" + info;
  size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  size_t start = text.find_first_not_of(' ', at + 1 + name.size() + 1);
  size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class Pdf : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    TWAIN_SetAppTitle("Tessivane Tests");
  }
  void TearDown() override {
    ClearThreadError();
    FilesTest::TearDown();
  }
};

// Pages of the four kinds at 300 dpi: black and white, gray, colour, palette.
struct FourPages {
  FourPages() {
    for (int type : {TWPT_BW, TWPT_GRAY, TWPT_RGB, TWPT_PALETTE}) list.push_back(DibOfType(type, 300, 150, 5 + type));
  }
  ~FourPages() {
    for (HDIB h : list) DibFree(h);
  }
  std::vector<HDIB> list;
};

Bytes EncodeAll(const std::vector<HDIB>& pages) {
  int need = DIB_WriteArrayToBuffer(pages.data(), (int)pages.size(), kFormatPdf, nullptr, 0);
  if (need <= 0) return {};
  Bytes b((size_t)need);
  if (DIB_WriteArrayToBuffer(pages.data(), (int)pages.size(), kFormatPdf, b.data(), b.size()) != need) return {};
  return b;
}

TEST_F(Pdf, DocumentsPassQpdfAndPopplerAndRenderAsTheirPages) {
  FourPages pages;
  Bytes bytes = EncodeAll(pages.list);
  ASSERT_FALSE(bytes.empty()) << TWAIN_LastErrorText();
  std::string path = ScratchPath("four.pdf");
  ASSERT_TRUE(WriteBytes(path, bytes));
  EXPECT_TRUE(Has(ToolOutput("qpdf --check '" + path + "' 2>&1"), "No syntax or stream encoding errors")) << path;
  std::string info = ToolOutput("pdfinfo '" + path + "' 2>&1");
  EXPECT_EQ(Field(info, "Pages"), "4") << info;
  EXPECT_EQ(Field(info, "Creator"), "Tessivane Tests") << info;
  EXPECT_TRUE(Has(Field(info, "Producer"), "3.98b27 using WYXPdf 1.62")) << info;
  EXPECT_EQ(Field(info, "PDF version"), "1.4") << info;
  // 300 x 150 pixels at 300 dpi are 72 x 36 points.
  EXPECT_EQ(Field(info, "Page size"), "72 x 36 pts") << info;
  std::string images = ToolOutput("pdfimages -list '" + path + "' 2>&1");
  const char* rows[] = {"ccitt", "jpeg", "jpeg", "image"};
  const char* colours[] = {"gray", "gray", "rgb", "index"};
  std::istringstream lines(images);
  std::string line;
  std::getline(lines, line), std::getline(lines, line);
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(std::getline(lines, line)) << images;
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id, xppi, yppi;
    f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi >> yppi;
    EXPECT_EQ(enc, rows[i]) << line;
    EXPECT_EQ(color, colours[i]) << line;
    EXPECT_EQ(width + "x" + height, "300x150") << line;
    EXPECT_EQ(xppi, "300") << line;
    EXPECT_EQ(yppi, "300") << line;
  }
  // The images hold the pages' pixels: exactly for group 4 and Flate.
  ToolOutput("pdfimages -png '" + path + "' '" + ScratchPath("image") + "'");
  for (int i = 0; i < 4; i++) {
    std::string reference = ScratchPath("reference" + std::to_string(i) + ".bmp");
    ASSERT_EQ(WriteToFilename(pages.list[i], reference.c_str()), 0);
    std::string image = ScratchPath("image-00" + std::to_string(i) + ".png");
    if (i == 0 || i == 3) {
      EXPECT_EQ(DifferingPixels(image, reference), 0) << "page " << i + 1;
    }
    // Rendered at 300 dpi each page shows its pixels (poppler smooths the
    // edges of images drawn at their own size, and DCT loses a little; a
    // blank or shifted page is far beyond the bound).
    std::string prefix = ScratchPath("render" + std::to_string(i));
    ToolOutput("pdftoppm -r 300 -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) + " -singlefile '" +
               path + "' '" + prefix + "'");
    EXPECT_EQ(ToolOutput("/usr/bin/identify -format '%w %h' '" + prefix + ".ppm'"), "300 150");
    std::string out = ToolOutput("/usr/bin/compare -metric RMSE '" + prefix + ".ppm' '" + reference + "' null: 2>&1");
    size_t paren = out.find('(');
    ASSERT_NE(paren, std::string::npos) << out;
    EXPECT_LT(atof(out.c_str() + paren + 1), 0.25) << "page " << i + 1 << ": " << out;
  }
}

TEST_F(Pdf, OwnDocumentsReadBackPageByPage) {
  FourPages pages;
  Bytes bytes = EncodeAll(pages.list);
  ASSERT_FALSE(bytes.empty());
  HDIB slots[5] = {};
  ASSERT_EQ(DIB_LoadArrayFromBuffer(slots, 5, bytes.data(), bytes.size()), 4) << TWAIN_LastErrorText();
  const int depths[] = {1, 8, 24, 8};
  for (int i = 0; i < 4; i++) {
    Dib back(slots[i]);
    const BITMAPINFOHEADER* src = (const BITMAPINFOHEADER*)GlobalLock(pages.list[i]);
    EXPECT_EQ(DibWidth(back.bmi), DibWidth(src));
    EXPECT_EQ(DibHeight(back.bmi), DibHeight(src));
    EXPECT_EQ(back.bmi->biBitCount, depths[i]) << i;
    EXPECT_NEAR(DibPpmToDpi(back.bmi->biXPelsPerMeter), 300, 0.5);
    if (i == 0 || i == 3) {
      // Lossless pages: the same rows (black and white as a gray ramp).
      int bits = DibWidth(src) * src->biBitCount, full = bits / 8;
      BYTE mask = (BYTE)(0xFF00 >> (bits % 8));
      for (int y = 0; y < DibHeight(src); y++) {
        const BYTE *p = DibRowPointer(back.bmi, y), *q = DibRowPointer(src, y);
        ASSERT_EQ(memcmp(p, q, (size_t)full), 0) << i << " row " << y;
        if (bits % 8) {
          ASSERT_EQ(p[full] & mask, q[full] & mask) << i << " row " << y;
        }
      }
    }
    GlobalUnlock(pages.list[i]);
  }
  // From a file, one page at a time.
  std::string path = ScratchPath("own.pdf");
  ASSERT_TRUE(WriteBytes(path, bytes));
  EXPECT_EQ(FilePageCountA(path.c_str()), 4);
  Dib third(DIB_LoadPageA(path.c_str(), 2));
  ASSERT_TRUE(third);
  EXPECT_EQ(third.bmi->biBitCount, 24);
  ClearThreadError();
  Dib none(DIB_LoadPageA(path.c_str(), 4));
  EXPECT_FALSE(none);
  EXPECT_EQ(TWAIN_LastErrorCode(), 72);
}

TEST_F(Pdf, OtherProducersAndDamagedDocumentsAreRefused) {
  FourPages pages;
  Bytes ours = EncodeAll({pages.list[0], pages.list[1]});
  std::string mine = ScratchPath("mine.pdf"), cairo = ScratchPath("cairo.pdf"), streams = ScratchPath("streams.pdf");
  ASSERT_TRUE(WriteBytes(mine, ours));
  ToolOutput("pdftocairo -pdf '" + mine + "' '" + cairo + "'");
  ToolOutput("qpdf --object-streams=generate '" + mine + "' '" + streams + "'");
  for (const std::string& other : {cairo, streams}) {
    ASSERT_EQ(FormatOfFileA(other.c_str()), kFormatPdf) << other;
    ClearThreadError();
    Dib page(DIB_LoadPageA(other.c_str(), 0));
    EXPECT_FALSE(page) << other;
    EXPECT_EQ(TWAIN_LastErrorCode(), 71) << other;
    EXPECT_EQ(FilePageCountA(other.c_str()), -1);
  }
  // Damaged copies of our own: cut short, garbled, with lying sizes.
  std::vector<Bytes> damaged;
  damaged.push_back(Bytes(ours.begin(), ours.begin() + ours.size() / 2));
  damaged.push_back(Bytes(ours.begin(), ours.end() - 40));
  Bytes garbled = ours;
  for (size_t i = 40; i < garbled.size(); i += 11) garbled[i] ^= 0x33;
  damaged.push_back(garbled);
  std::string text(ours.begin(), ours.end());
  for (const char* key : {"/Width 300", "/Length ", "/Columns 300"}) {
    std::string lie = text;
    size_t at = lie.find(key);
    ASSERT_NE(at, std::string::npos);
    lie.replace(at + strlen(key), 0, "99999");
    damaged.push_back(Bytes(lie.begin(), lie.end()));
  }
  // A cross-reference offset so large that adding to it wraps round to a
  // small number (found by fuzzing: read before the document under ASan),
  // and one beyond 64 bits.
  for (const char* offset : {"18446744073709551615", "99999999999999999999999"}) {
    std::string lie = text;
    size_t at = lie.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    size_t digits = lie.find_first_of("0123456789", at);
    lie.replace(digits, lie.find_first_not_of("0123456789", digits) - digits, offset);
    damaged.push_back(Bytes(lie.begin(), lie.end()));
  }
  for (size_t i = 0; i < damaged.size(); i++) {
    ClearThreadError();
    HDIB h0 = DIB_LoadPageFromBuffer(damaged[i].data(), damaged[i].size(), 0);
    HDIB h1 = DIB_LoadPageFromBuffer(damaged[i].data(), damaged[i].size(), 1);
    EXPECT_TRUE(!h0 || !h1) << "case " << i;
    if (h0) {
      DibFree(h0);
    }
    if (h1) {
      DibFree(h1);
    }
  }
}

TEST_F(Pdf, MemorySinkAnswersTheFullSize) {
  FourPages pages;
  int full = PdfWriteArrayToBuffer(pages.list.data(), 2, nullptr, 0);
  ASSERT_GT(full, 100);
  Bytes small(10, 0xAA);
  EXPECT_EQ(PdfWriteArrayToBuffer(pages.list.data(), 2, small.data(), small.size()), full);
  // The header is the first write and does not fit: nothing was copied.
  EXPECT_EQ(small, Bytes(10, 0xAA));
  Bytes some(40, 0xAA);
  EXPECT_EQ(PdfWriteArrayToBuffer(pages.list.data(), 2, some.data(), some.size()), full);
  EXPECT_EQ(memcmp(some.data(), "%PDF-1.4\n", 9), 0);
  // A null array or a negative count: error 57 and nothing more.
  ClearThreadError();
  EXPECT_EQ(PdfWriteArrayToBuffer(nullptr, 2, some.data(), some.size()), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  ClearThreadError();
  EXPECT_EQ(PdfWriteArrayToBuffer(pages.list.data(), -1, some.data(), some.size()), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
}

TEST_F(Pdf, MultipageFilesThroughTheBackgroundWriter) {
  FourPages pages;
  std::string path = ScratchPath("pages.pdf");
  for (int lazy : {1, 0}) {
    TWAIN_SetLazyWriting(lazy);
    ASSERT_EQ(WriteArrayToFilename(pages.list.data(), 4, path.c_str()), 0) << TWAIN_LastErrorText();
    EXPECT_TRUE(Has(ToolOutput("qpdf --check '" + path + "' 2>&1"), "No syntax or stream encoding errors"));
    EXPECT_EQ(FilePageCountA(path.c_str()), 4);
  }
  // A single page goes through the plain writer.
  std::string one = ScratchPath("one.pdf");
  ASSERT_EQ(WriteToFilename(pages.list[2], one.c_str()), 0);
  EXPECT_EQ(Field(ToolOutput("pdfinfo '" + one + "' 2>&1"), "Pages"), "1");
  // A page the sibling cannot take fails the file.
  HDIB bad = DibOfType(TWPT_GRAY, 20, 20);
  DibSetTransferCompression(bad, 5);
  TWAIN_SetLazyWriting(1);
  ASSERT_EQ(BeginMultipageFile(path.c_str()), 0);
  EXPECT_EQ(DibWritePage(bad, kPageAlwaysOwn), 0);  // queued
  ClearThreadError();
  EXPECT_NE(EndMultipageFile(), 0);
}

TEST_F(Pdf, ErrorCodesMapToLibraryErrors) {
  struct Case {
    int sibling, library;
  } cases[] = {{0, 0}, {1, 35}, {2, 45}, {3, 42}, {4, 31}, {6, 58}, {7, 73}, {9, 73}, {11, 73},
               {12, 70}, {13, 71}, {14, 72}, {15, 69}, {16, 45}, {-1, 45}};
  for (const Case& c : cases) EXPECT_EQ(PdfErrorForCode(c.sibling), c.library) << c.sibling;
}

// The real sibling with a version of the scenario's choosing.
int g_pdfVersion = 0;
int FakePdfVersion() { return g_pdfVersion; }
HMODULE SeamLoad(const char* path) { return LoadLibraryA(path); }
FARPROC SeamGetProc(HMODULE module, const char* name) {
  if (strcmp(name, "WYXPDF_Version") == 0) return (FARPROC)FakePdfVersion;
  return GetProcAddress(module, name);
}
BOOL SeamUnload(HMODULE module) { return FreeLibrary(module); }
const SiblingLoaderSeam kSeam{SeamLoad, SeamGetProc, SeamUnload};

TEST_F(Pdf, OnlyVersion162IsTaken) {
  SetSiblingLoaderSeam(&kSeam);
  for (int v : {163, 161}) {
    g_pdfVersion = v;
    ClearThreadError();
    EXPECT_FALSE(LoadWYXPdf());
    EXPECT_EQ(TWAIN_LastErrorCode(), 43);
    char expected[64];
    snprintf(expected, sizeof expected, "Found V1.%02d, need V1.62", v % 100);
    EXPECT_TRUE(Has(TWAIN_LastErrorText(), expected)) << TWAIN_LastErrorText();
  }
  g_pdfVersion = 162;
  ClearThreadError();
  EXPECT_TRUE(LoadWYXPdf());
  SetSiblingLoaderSeam(nullptr);
}

}  // namespace
