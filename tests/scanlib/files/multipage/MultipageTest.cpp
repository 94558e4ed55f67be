// Multipage output: multi-page TIFF and DCX files checked with tiffinfo and
// ImageMagick, merged images stacked and centred, the one-file-at-a-time
// lock, and the background writer's order and failures.
#include "scanlib/files/dispatch/dispatch_test_util.h"
#include "scanlib/files/multipage.h"

#include <thread>

using namespace dispatchtest;
using testsupport::ScratchPath;
using testsupport::ToolOutput;

namespace {

// Resumes one character past each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Tests below switch lazy writing off or leave an error behind. Both are put back here, before the
// base class cleans up, so that the next test starts with the background writer on.
class Multipage : public FilesTest {
 protected:
  void TearDown() override {
    TWAIN_SetLazyWriting(1);
    ClearThreadError();
    FilesTest::TearDown();
  }
};

// Pages of the given widths, filled black so that their places show.
struct Pages {
  // The handles stay owned by this object and are freed by its destructor. Tests must therefore
  // pass them on with kPageCopy; giving one away with an owning disposition would free it twice.
  explicit Pages(std::initializer_list<int> widths, int pixelType = TWPT_GRAY, int height = 40) {
    for (int w : widths) {
      HDIB h = DibOfType(pixelType, w, height, (uint32_t)w);
      BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
      // The index of black depends on the page's colour table, so it is looked up instead of taken
      // as 0.
      int black = DibNearestColor(DibColorTable(bmi), DibColorCount(bmi), 0, 0, 0);
      for (int y = 0; y < height; y++) {
        BYTE* row = DibRowPointer(bmi, y);
        // A 1-bit row packs eight pixels to a byte, so index 1 needs 0xFF. In an 8-bit row the
        // index is the byte itself, and without a palette zero bytes are black. Whole strides are
        // filled, padding included.
        if (bmi->biBitCount == 1)
          memset(row, black ? 0xFF : 0x00, DibStride(bmi));
        else if (bmi->biBitCount == 8)
          memset(row, black, DibStride(bmi));
        else
          memset(row, 0, DibStride(bmi));
      }
      GlobalUnlock(h);
      list.push_back(h);
    }
  }
  ~Pages() {
    for (HDIB h : list) DibFree(h);
  }
  std::vector<HDIB> list;
};

// Three different widths identify the pages, so a lost, repeated or swapped page shows up both in
// the outside tool's list and in the library's own reading.
TEST_F(Multipage, ArraysBecomeMultipageTiffAndDcxFiles) {
  Pages pages({120, 90, 150}, TWPT_BW);
  for (int format : {kFormatTiff, kFormatDcx}) {
    SCOPED_TRACE(format);
    // A null buffer of size 0 only asks for the size. The second call, with a buffer of exactly
    // that size, must return the same number.
    int need = DIB_WriteArrayToBuffer(pages.list.data(), 3, format, nullptr, 0);
    ASSERT_GT(need, 0) << TWAIN_LastErrorText();
    Bytes bytes((size_t)need);
    ASSERT_EQ(DIB_WriteArrayToBuffer(pages.list.data(), 3, format, bytes.data(), bytes.size()), need);
    std::string path = ScratchPath(std::string("three") + ExtensionOfFormat(format, ""));
    ASSERT_TRUE(WriteBytes(path, bytes));
    if (format == kFormatTiff) {
      std::string info = ToolOutput("tiffinfo '" + path + "' 2>&1");
      EXPECT_EQ(CountOf(info, "TIFF Directory"), 3u) << info;
      // The tag counts pages from 0, so 2-3 is the last of three.
      EXPECT_TRUE(info.find("Page Number: 2-3") != std::string::npos) << info;
    }
    std::string frames = ToolOutput("/usr/bin/identify -format '%w\\n' '" + path + "' 2>&1");
    EXPECT_EQ(frames, "120\n90\n150\n");
    // One slot more than there are pages, so the 3 returned is the document's page count and not
    // the limit of the array.
    HDIB slots[4] = {};
    ASSERT_EQ(DIB_LoadArrayFromBuffer(slots, 4, bytes.data(), bytes.size()), 3) << TWAIN_LastErrorText();
    for (int i = 0; i < 3; i++) {
      Dib back(slots[i]);
      EXPECT_EQ(DibWidth(back.bmi), DibWidth((BITMAPINFOHEADER*)GlobalLock(pages.list[i])));
      GlobalUnlock(pages.list[i]);
      EXPECT_EQ(back.bmi->biBitCount, 1);
    }
  }
}

// The widest page sets the width of 200 and the heights add up to 3 x 40 = 120. A page starts at
// half the spare width: (200 - 100) / 2 = 50 for the first and (200 - 150) / 2 = 25 for the third.
// Rows 5, 50 and 100 each fall in a different page.
TEST_F(Multipage, MergedPagesStackCentredOnTheWidestPage) {
  Pages pages({100, 200, 150});
  // Both writing modes must give the same picture. Each has its own file name, so the second pass
  // cannot succeed on the first one's output.
  for (int lazy : {1, 0}) {
    TWAIN_SetLazyWriting(lazy);
    std::string path = ScratchPath("merged" + std::to_string(lazy) + ".bmp");
    ASSERT_EQ(WriteArrayToFilename(pages.list.data(), 3, path.c_str()), 0) << TWAIN_LastErrorText();
    Dib merged(DIB_LoadPageA(path.c_str(), 0));
    ASSERT_TRUE(merged);
    EXPECT_EQ(DibWidth(merged.bmi), 200);
    EXPECT_EQ(DibHeight(merged.bmi), 120);
    // Black where each page lies, white beside it.
    struct Span {
      int row, left, right;
    } spans[] = {{5, 50, 150}, {50, 0, 200}, {100, 25, 175}};
    for (const Span& s : spans) {
      const BYTE* row = DibRowPointer(merged.bmi, s.row);
      // Comparing the two conditions for equality catches white inside a page as well as black
      // beside it.
      for (int x = 0; x < 200; x++)
        EXPECT_EQ(row[x] == 0, x >= s.left && x < s.right) << "row " << s.row << " x " << x;
    }
  }
}

// The expected text is matched as a prefix of what identify prints, so the GIF case fixes only the
// size and leaves type and depth open.
TEST_F(Multipage, MergedKindsWriteTheirFormats) {
  Pages bw({100, 200, 150}, TWPT_BW);
  struct Case {
    const char* name;
    const char* identify;
  } cases[] = {
      {"m.jpg", "200 120 Grayscale 8"},  // black-and-white pages as 8-bit gray
      {"m.png", "200 120 Bilevel"},
      {"m.gif", "200 120"},
  };
  for (const Case& c : cases) {
    std::string path = ScratchPath(c.name);
    ASSERT_EQ(WriteArrayToFilename(bw.list.data(), 3, path.c_str()), 0) << c.name << TWAIN_LastErrorText();
    std::string out = ToolOutput("/usr/bin/identify -format '%w %h %[type] %[depth]' '" + path + "' 2>&1");
    EXPECT_EQ(out.rfind(c.identify, 0), 0u) << c.name << ": " << out;
    if (std::string(c.name) == "m.png") {
      EXPECT_NE(ToolOutput("pngcheck '" + path + "' 2>&1").find("OK"), std::string::npos);
    }
  }
  // A JPEG cannot be taller than 65,500 rows: a failure, never a clipped file.
  Pages tall({16, 16}, TWPT_GRAY, 33000);
  // Two pages of 33,000 rows stack to 66,000, just over the limit, though either page alone would
  // fit.
  std::string path = ScratchPath("tall.jpg");
  int r = WriteArrayToFilename(tall.list.data(), 2, path.c_str());
  EXPECT_TRUE(r == -4 || r == -5) << r;
}

// Follows the lock through one file's life. Calls that don't fit the current state return -6: a
// second begin while a file is open, and an end or a page write when none is.
TEST_F(Multipage, OneFileAtATime) {
  std::string first = ScratchPath("first.tif"), second = ScratchPath("second.tif");
  Pages pages({64, 64});
  ASSERT_EQ(BeginMultipageFile(first.c_str()), 0);
  EXPECT_TRUE(MultipageFileOpen());
  ClearThreadError();
  EXPECT_EQ(BeginMultipageFile(second.c_str()), -6);
  EXPECT_EQ(TWAIN_LastErrorCode(), 61);
  // The error text must name the file that holds the lock, not the one that was asked for.
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find(first), std::string::npos);
  EXPECT_TRUE(MultipageFileOpen());
  // The refused begin must leave the first file open, and the lock cannot be closed under it. The
  // two pages written further down prove that the file is still usable.
  EXPECT_FALSE(CloseMultipageLock());
  ClearThreadError();
  EXPECT_EQ(TWAIN_SetLazyWriting(0), 0);  // refused while open (and shown)
  EXPECT_EQ(DibWritePage(pages.list[0], kPageCopy), 0);
  EXPECT_EQ(DibWritePage(pages.list[1], kPageCopy), 0);
  EXPECT_EQ(EndMultipageFile(), 0);
  EXPECT_FALSE(MultipageFileOpen());
  EXPECT_STREQ(LastOutputFileName(), first.c_str());
  EXPECT_EQ(FilePageCountA(first.c_str()), 2);
  EXPECT_EQ(EndMultipageFile(), -6);
  ClearThreadError();
  EXPECT_EQ(DibWritePage(pages.list[0], kPageCopy), -6);
}

// A name without an extension gets .tif added. An unknown extension is kept in the name, but the
// contents are TIFF.
TEST_F(Multipage, NamesChooseTheKind) {
  Pages pages({32, 48});
  struct Case {
    const char* name;
    const char* written;
    int format;
  } cases[] = {
      {"plain", "plain.tif", kFormatTiff},
      {"odd.xyz", "odd.xyz", kFormatTiff},
      {"pages.dcx", "pages.dcx", kFormatDcx},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(WriteArrayToFilename(pages.list.data(), 2, ScratchPath(c.name).c_str()), 0) << c.name;
    std::string written = ScratchPath(c.written);
    EXPECT_EQ(FormatOfFileA(written.c_str()), c.format) << c.name;
    EXPECT_EQ(FilePageCountA(written.c_str()), 2) << c.name;
  }
}

TEST_F(Multipage, DispositionsDecideWhoOwnsThePage) {
  std::string path = ScratchPath("own.tif");
  for (int lazy : {1, 0}) {
    TWAIN_SetLazyWriting(lazy);
    ASSERT_EQ(BeginMultipageFile(path.c_str()), 0);
    Pages kept({40});
    EXPECT_EQ(DibWritePage(kept.list[0], kPageCopy), 0);
    // No handle is kept for this page or the next, because these dispositions pass ownership to
    // the library. Freeing them here as well would be a double free.
    EXPECT_EQ(DibWritePage(DibOfType(TWPT_GRAY, 40, 30), kPageHandOver), 0);
    EXPECT_EQ(DibWritePage(DibOfType(TWPT_RGB, 40, 30), kPageAlwaysOwn), 0);
    ClearThreadError();
    // A disposition of 3 is refused with -2 and adds no page, which is why the file ends with
    // three pages and not four.
    EXPECT_EQ(DibWritePage(kept.list[0], 3), -2);
    EXPECT_EQ(TWAIN_LastErrorCode(), 35);
    EXPECT_EQ(EndMultipageFile(), 0);
    EXPECT_EQ(FilePageCountA(path.c_str()), 3);
    // The caller's page is still whole.
    EXPECT_EQ(DibWidth((BITMAPINFOHEADER*)GlobalLock(kept.list[0])), 40);
    GlobalUnlock(kept.list[0]);
  }
}

TEST_F(Multipage, BackgroundWriterKeepsOrderAndReportsItsFailure) {
  // Many pages through the queue come out in order.
  std::string path = ScratchPath("order.tif");
  ASSERT_EQ(BeginMultipageFile(path.c_str()), 0);
  // The widths run from 16 to 55 without repeats, so each page carries its own position and any
  // swap changes the list read back.
  for (int i = 0; i < 40; i++) ASSERT_EQ(DibWritePage(DibOfType(TWPT_BW, 16 + i, 8), kPageAlwaysOwn), 0);
  ASSERT_EQ(EndMultipageFile(), 0);
  std::string widths = ToolOutput("/usr/bin/identify -format '%w ' '" + path + "' 2>&1");
  std::string expected;
  for (int i = 0; i < 40; i++) expected += std::to_string(16 + i) + " ";
  EXPECT_EQ(widths, expected);

  // A page that cannot be written (compressed transfer bytes, no pixels):
  // queueing succeeds, the writer fails, and the end reports it.
  ASSERT_EQ(BeginMultipageFile(path.c_str()), 0);
  EXPECT_EQ(DibWritePage(DibOfType(TWPT_BW, 32, 8), kPageAlwaysOwn), 0);
  HDIB bad = DibOfType(TWPT_BW, 32, 8);
  DibSetTransferCompression(bad, 5);
  // Returns 0 because the page is only queued at this point. This relies on lazy writing being on,
  // as TearDown leaves it after every test.
  EXPECT_EQ(DibWritePage(bad, kPageAlwaysOwn), 0);
  EXPECT_EQ(DibWritePage(DibOfType(TWPT_BW, 32, 8), kPageAlwaysOwn), 0);
  // Cleared so that the code checked after the end can't be left over from an earlier call.
  ClearThreadError();
  EXPECT_NE(EndMultipageFile(), 0);
  EXPECT_NE(TWAIN_LastErrorCode(), 0);
  // The next file starts clean.
  Pages pages({20, 20});
  EXPECT_EQ(WriteArrayToFilename(pages.list.data(), 2, path.c_str()), 0);
}

// An array of one page skips the multipage file altogether, so it must succeed even while another
// thread has one open.
TEST_F(Multipage, SinglePageIsAPlainFileWithoutTheLock) {
  Pages pages({30});
  std::string first = ScratchPath("held.tif"), single = ScratchPath("single.dcx");
  ASSERT_EQ(BeginMultipageFile(first.c_str()), 0);
  // Another thread writes one page while this thread holds the lock.
  int result = 99;
  // The join comes before the result is read and before the page is used again here, so the two
  // threads never touch either at the same time. The 99 shows if the write never stored a result.
  std::thread other([&] { result = WriteArrayToFilename(pages.list.data(), 1, single.c_str()); });
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FilePageCountA(single.c_str()), 1);
  EXPECT_EQ(DibWritePage(pages.list[0], kPageCopy), 0);
  EXPECT_EQ(EndMultipageFile(), 0);
}

}  // namespace
