// Bitmap dumps in the log. Each block is allocated at its exact size, so a
// read past its end is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scanlib/log.h"
#include "tests/scanlib/log_file_test.h"

namespace {

using LogDib = LogFileTest;

// A packed bitmap block of exactly `bytes` bytes.
struct Block {
  // The trailing parentheses zero the array, so any header field a test leaves unset reads as 0 in
  // the dump.
  explicit Block(size_t bytes) : data(new BYTE[bytes]()), size(bytes) {}
  BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(data.get()); }
  std::unique_ptr<BYTE[]> data;
  size_t size;
};

// Lays out a 40-byte header, the colour table, the rows and then any spare bytes. Rows are padded
// to whole 4-byte units: 8 pixels of 24 bits are 192 bits, so the stride is 24, while 2 pixels of
// 1 bit still take 4 bytes. An 8 by 4 image of 24 bits therefore needs 40 + 4 * 24 = 136 bytes.
Block MakeBitmap(int width, int height, int bits, DWORD colors, size_t extraBytes = 0) {
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  Block b(40 + 4 * colors + stride * height + extraBytes);
  BITMAPINFOHEADER* h = b.header();
  h->biSize = 40;
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<WORD>(bits);
  h->biClrUsed = colors;
  h->biXPelsPerMeter = 11811;
  h->biYPelsPerMeter = 11811;
  // Each byte after the header holds the low byte of its own offset, so a test can work out what a
  // dump must show from the position alone.
  for (size_t i = 40; i < b.size; ++i) b.data[i] = static_cast<BYTE>(i);
  return b;
}

TEST_F(LogDib, HeaderAndMiddleRowsOfA24BitImage) {
  Block b = MakeBitmap(8, 4, 24, 0);
  // Logged() flushes first, so the mark lies after everything written before the dump.
  size_t mark = Logged().size();
  LogDibHeaderInfo(b.header(), b.size);
  std::string rows;
  for (int row = 1; row <= 3; ++row) {
    rows += "row[" + std::to_string(row) + "]+3: ";
    for (int at = 3; at < 9; ++at) {
      char hex[8];
      // Row 1 starts at 40 + 24, so its byte 3 is at offset 67 and must be shown as 43.
      std::snprintf(hex, sizeof hex, "%02X ", (40 + row * 24 + at) & 0xFF);
      rows += hex;
    }
    rows += "\n";
  }
  // 11811 pixels per metre times 0.0254 is 299.9994, hence 299.999 DPI and not a round 300.
  EXPECT_EQ(LoggedSince(mark),
            "Size=40  Planes=1\nWidth=8  Height=4  BitCount=24\nComp=0x0000  SizeImage=0\n"
            "XPPM=11811 (299.999 DPI) YPPM=11811 (299.999 DPI)\nClrUsed=0 ClrImp=0\n" +
                rows);
}

// With 20 colours the dump leaves out entries 8 to 11 and puts an ellipsis line in their place.
TEST_F(LogDib, LongColourTablesShowTheirEnds) {
  Block b = MakeBitmap(4, 2, 8, 20);
  size_t mark = Logged().size();
  LogDibHeaderInfo(b.header(), b.size);
  std::string log = LoggedSince(mark);
  EXPECT_NE(log.find("CT[007] = "), std::string::npos);
  EXPECT_NE(log.find("  ...\nCT[012] = "), std::string::npos);
  EXPECT_NE(log.find("CT[019] = "), std::string::npos);
  EXPECT_EQ(log.find("CT[008]"), std::string::npos);
}

TEST_F(LogDib, ClaimsBeyondTheBlockAreNeverRead) {
  // 256 colours and rows claimed, room for two colours only.
  Block small(40 + 8);
  BITMAPINFOHEADER* h = small.header();
  h->biSize = 40;
  h->biWidth = 100;
  h->biHeight = 100;
  h->biBitCount = 8;
  h->biClrUsed = 256;
  size_t mark = Logged().size();
  LogDibHeaderInfo(h, small.size);
  std::string log = LoggedSince(mark);
  EXPECT_NE(log.find("CT[001] = "), std::string::npos);
  EXPECT_EQ(log.find("CT[002]"), std::string::npos);
  // Row 49 would start thousands of bytes past the 48 that exist, so the dump must print a
  // placeholder instead of reading it.
  EXPECT_NE(log.find("row[49]+47: <bad addr>\n"), std::string::npos) << log;

  const struct {
    DWORD biSize;
    size_t block;
    const char* text;
  } invalid[] = {{12, 48, "Size=12 ??invalid\n"}, {400, 48, "Size=400 ??invalid\n"}};
  // A header size of 12 is too small for the structure and 400 is larger than the 48-byte block.
  // Both must stop the dump after its first line.
  for (const auto& c : invalid) {
    h->biSize = c.biSize;
    mark = Logged().size();
    LogDibHeaderInfo(h, c.block);
    EXPECT_EQ(LoggedSince(mark), c.text);
  }
  // Two bytes cannot hold even the 4-byte biSize, so the size is reported as a question mark.
  Block tiny(2);
  mark = Logged().size();
  LogDibHeaderInfo(reinterpret_cast<const BITMAPINFOHEADER*>(tiny.data.get()), tiny.size);
  EXPECT_EQ(LoggedSince(mark), "Size=? ??invalid\n");
}

TEST_F(LogDib, MasksWordsAndCompressedData) {
  // The 12 extra bytes make room for three colour masks between the header and the rows.
  Block fields = MakeBitmap(8, 2, 16, 0, 12);
  fields.header()->biCompression = BI_BITFIELDS;
  DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  std::memcpy(fields.data.get() + 40, masks, sizeof masks);
  size_t mark = Logged().size();
  LogDibHeaderInfo(fields.header(), fields.size);
  std::string log = LoggedSince(mark);
  EXPECT_NE(log.find("Masks: 0x0000f800 0x000007e0 0x0000001f\n"), std::string::npos) << log;
  EXPECT_NE(log.find("row[0]+2: "), std::string::npos);
  EXPECT_EQ(log.find("row[0]+2:  "), std::string::npos);

  Block packed = MakeBitmap(8, 2, 8, 256);
  // Any rows printed here would be misleading, so the dump must say that the data is compressed
  // and stop.
  packed.header()->biCompression = 0x0100;
  mark = Logged().size();
  LogDibHeaderInfo(packed.header(), packed.size);
  log = LoggedSince(mark);
  EXPECT_NE(log.find("[data is compressed]\n"), std::string::npos);
  EXPECT_EQ(log.find("row["), std::string::npos);
}

TEST_F(LogDib, HandleDumps) {
  Block b = MakeBitmap(2, 2, 1, 2);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size);
  std::memcpy(GlobalLock(h), b.data.get(), b.size);
  GlobalUnlock(h);
  // Ten bytes are fewer than a header needs. Its contents are left unset, as only the size may
  // decide the outcome.
  HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 10);
  size_t mark = Logged().size();
  LogDibHeader(h);
  LogDibHeader(small);
  std::string log = LoggedSince(mark);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "hdib=%p Size=40", h);
  EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
  EXPECT_NE(log.find(".  Width=2  Height=2  BitCount=1\n"), std::string::npos);
  std::snprintf(prefix, sizeof prefix, "hdib=%p  invalid: size=10\n", small);
  EXPECT_NE(log.find(prefix), std::string::npos) << log;
  // The flags include the lock count, so 0 shows that the dump released its lock on the handle.
  EXPECT_EQ(GlobalFlags(h), 0u);
  GlobalFree(h);
  GlobalFree(small);
}

}  // namespace
