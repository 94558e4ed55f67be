// The DCX sibling library: black-and-white pages in DCX files (a table of
// page offsets in front of PCX images), read by page from files and memory,
// written as single pages, multipage files and file images in memory.
//
//   Reading:    WYXDCX_SelectPageToRead, WYXDCX_DibFromFile,
//               WYXDCX_DibFromBuffer, WYXDCX_CountPagesInFile,
//               WYXDCX_CountPagesInBuffer
//   Writing:    WYXDCX_BmiWriteToFile, WYXDCX_BmiWriteToBuffer,
//               WYXDCX_BeginMultipageFile, WYXDCX_DibWritePage,
//               WYXDCX_EndMultipageFile
//   Settings:   WYXDCX_Version, WYXDCX_SetAppendFlag, WYXDCX_SetLogHandler
//
// A DCX file starts with the magic number 987654321 (little-endian), then up
// to 1023 32-bit page offsets ending with a zero entry; each page is a PCX
// image: a 128-byte header and run-length coded rows (a byte with its two top
// bits set is a count in its low six bits, repeating the next byte). Pages are
// written as 1 bit per pixel in one plane, a set bit black, each row coded on
// its own; pages of 8 bits in one plane (with their 256 colours) or three (red, green,
// blue) are read too.
// The reader bounds every offset, size and run by the data it has, so damaged
// files are refused rather than read beyond their end.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/little_endian.h"
#include "platform/siblings/common/sibling_common.h"
#include "platform/siblings/wyx_png_gif_dcx.h"

using namespace sibling;

namespace {

constexpr int kVersion = 110;  // 1.10
constexpr uint32_t kDcxMagic = 987654321u;  // B1 68 DE 3A
constexpr int kMaxPages = 1023;
constexpr size_t kTableBytes = 4 + 4 * (kMaxPages + 1);
constexpr size_t kPcxHeaderBytes = 128;
// A DCX file read from disk is held in memory; larger ones are refused.
constexpr uint64_t kMaxFileBytes = 1u << 30;

thread_local int t_pageToRead = 0;
std::mutex g_settingsLock;
WYX_TextHandler g_logHandler = nullptr;
bool g_append = false;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  WYX_TextHandler handler;
  {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    handler = g_logHandler;
  }
  va_list args;
  va_start(args, format);
  LogToHandler(handler, format, args);
  va_end(args);
}

void Put16(BYTE* p, unsigned v) { p[0] = (BYTE)v, p[1] = (BYTE)(v >> 8); }
void Put32(BYTE* p, uint32_t v) { p[0] = (BYTE)v, p[1] = (BYTE)(v >> 8), p[2] = (BYTE)(v >> 16), p[3] = (BYTE)(v >> 24); }

// ---- reading ------------------------------------------------------------------

// The page offsets of a DCX file image; -1 with the error recorded when the
// table is damaged.
int PageOffsets(const BYTE* data, size_t size, std::vector<uint32_t>* offsets) {
  if (!data || size < 8 || ReadLe32(data) != kDcxMagic) {
    SetError(kErrRead, "not a DCX file");
    return -1;
  }
  for (size_t i = 0; i <= (size_t)kMaxPages; i++) {
    size_t at = 4 + 4 * i;
    if (at + 4 > size) {
      SetError(kErrRead, "DCX page table ends early");
      return -1;
    }
    uint32_t offset = ReadLe32(data + at);
    if (offset == 0) return (int)offsets->size();
    if (offset < 8 || (uint64_t)offset + kPcxHeaderBytes > size) {
      SetError(kErrRead, "DCX page %zu lies outside the file", i);
      return -1;
    }
    offsets->push_back(offset);
  }
  SetError(kErrRead, "DCX page table without an end");
  return -1;
}

HGLOBAL DecodePcx(const BYTE* data, size_t size) {
  const BYTE* h = data;
  if (h[0] != 10 || h[2] != 1) {
    SetError(kErrRead, "DCX page is not a run-length coded PCX image");
    return nullptr;
  }
  int bits = h[3], planes = h[65];
  if (!((bits == 1 || bits == 8) && planes == 1) && !(bits == 8 && planes == 3)) {
    SetError(kErrWrongType, "DCX page of %d bits in %d planes not supported", bits, planes);
    return nullptr;
  }
  int xmin = ReadLe16(h + 4), ymin = ReadLe16(h + 6), xmax = ReadLe16(h + 8), ymax = ReadLe16(h + 10);
  int width = xmax - xmin + 1, height = ymax - ymin + 1, lineBytes = ReadLe16(h + 66);
  int rowBytes = (width * bits + 7) / 8;
  if (width <= 0 || height <= 0 || lineBytes < rowBytes || lineBytes > rowBytes + 16) {
    SetError(kErrRead, "DCX page size %dx%d (%d bytes a row) not valid", width, height, lineBytes);
    return nullptr;
  }
  BITMAPINFOHEADER* bmi;
  HGLOBAL dib = NewBitmap(width, height, bits * planes, planes == 3 ? 0 : 1 << bits, &bmi);
  if (!dib) return nullptr;
  RGBQUAD* t = ColorTable(bmi);
  if (planes == 3) {
    // Colour: a row holds the red, green and blue planes one after another.
  } else if (bits == 1) {
    // Monochrome PCX as ImageMagick reads and writes it: a set bit black, a
    // clear bit white (the header palette is not used for one bit).
    t[0] = RGBQUAD{255, 255, 255, 0};
    t[1] = RGBQUAD{0, 0, 0, 0};
  } else if (size >= kPcxHeaderBytes + 769 && data[size - 769] == 0x0C) {
    // 8-bit pages end with a marker and 256 colours.
    const BYTE* pal = data + size - 768;
    for (int i = 0; i < 256; i++) t[i] = RGBQUAD{pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0};
  } else {
    SetGrayRamp(bmi, false);
  }
  int hdpi = ReadLe16(h + 12), vdpi = ReadLe16(h + 14);
  if (hdpi > 0 && vdpi > 0) {
    bmi->biXPelsPerMeter = DpiToPpm(hdpi);
    bmi->biYPelsPerMeter = DpiToPpm(vdpi);
  }
  // Runs may cross row ends; the stream is read until every row is full.
  size_t pos = kPcxHeaderBytes, filled = 0;
  size_t totalBytes = (size_t)lineBytes * (size_t)planes;
  std::vector<BYTE> line(totalBytes);
  int y = 0;
  while (y < height) {
    if (pos >= size) break;
    BYTE b = data[pos++];
    int count = 1;
    if ((b & 0xC0) == 0xC0) {
      count = b & 0x3F;
      if (pos >= size) break;
      b = data[pos++];
    }
    while (count-- > 0 && y < height) {
      line[filled++] = b;
      if (filled == totalBytes) {
        BYTE* row = RowFromTop(bmi, y++);
        if (planes == 1) {
          memcpy(row, line.data(), (size_t)rowBytes);
        } else {
          for (int x = 0; x < width; x++) {
            row[3 * x] = line[2 * (size_t)lineBytes + x];
            row[3 * x + 1] = line[(size_t)lineBytes + x];
            row[3 * x + 2] = line[(size_t)x];
          }
        }
        filled = 0;
      }
    }
  }
  if (y < height) {
    DiscardBitmap(dib);
    SetError(kErrRead, "DCX page data ends at row %d", y);
    return nullptr;
  }
  GlobalUnlock(dib);
  return dib;
}

HGLOBAL DecodePage(const BYTE* data, size_t size, int page) {
  std::vector<uint32_t> offsets;
  int count = PageOffsets(data, size, &offsets);
  if (count < 0) return nullptr;
  if (page < 0 || page >= count) {
    SetError(kErrRead, "DCX page %d not found (%d pages)", page, count);
    return nullptr;
  }
  // A page ends where the next one starts (or at the end of the file).
  uint64_t start = offsets[(size_t)page], end = size;
  for (uint32_t o : offsets)
    if (o > start && o < end) end = o;
  return DecodePcx(data + start, (size_t)(end - start));
}

// Reads a whole file into memory within the cap.
bool ReadFile(const char* path, std::vector<BYTE>* out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(OpenErrorCode(errno), "cannot open %s", path);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && (uint64_t)st.st_size <= kMaxFileBytes;
  if (!ok) {
    SetError(kErrRead, "%s: not readable or too large", path);
  } else {
    try {
      out->resize((size_t)st.st_size);
    } catch (...) {
      ok = false;
      SetError(kErrMemory, "%s: no memory", path);
    }
    size_t got = 0;
    while (ok && got < out->size()) {
      ssize_t r = read(fd, out->data() + got, out->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += (size_t)r;
    }
    if (ok && got != out->size()) {
      ok = false;
      SetError(kErrRead, "%s: read failed", path);
    }
  }
  close(fd);
  return ok;
}

// ---- writing ------------------------------------------------------------------

// One page as a PCX image appended to `out`; false with the error recorded.
bool EncodePcx(const BITMAPINFOHEADER* bmi, std::vector<BYTE>* out) {
  if (!HeaderUsable(bmi, 0) || bmi->biBitCount != 1 || bmi->biCompression != BI_RGB) {
    SetError(kErrWrongType, "DCX pages are 1-bit bitmaps");
    return false;
  }
  int width = Width(bmi), height = Height(bmi);
  if (width > 65535 || height > 65535) {
    SetError(kErrParameter, "DCX page of %dx%d too large", width, height);
    return false;
  }
  // Bits go out with a set bit black: invert when entry 0 is the darker one.
  const RGBQUAD* t = ColorTable(bmi);
  auto light = [](const RGBQUAD& q) { return q.rgbRed * 2 + q.rgbGreen * 5 + q.rgbBlue; };
  bool invert = ColorCount(bmi) >= 2 && light(t[0]) < light(t[1]);
  int lineBytes = ((width + 7) / 8 + 1) & ~1;
  BYTE header[kPcxHeaderBytes] = {};
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = 1;
  Put16(header + 8, (unsigned)(width - 1));
  Put16(header + 10, (unsigned)(height - 1));
  double xdpi = PpmToDpi(bmi->biXPelsPerMeter), ydpi = PpmToDpi(bmi->biYPelsPerMeter);
  Put16(header + 12, xdpi > 0 && xdpi < 65536 ? (unsigned)(xdpi + 0.5) : 0);
  Put16(header + 14, ydpi > 0 && ydpi < 65536 ? (unsigned)(ydpi + 0.5) : 0);
  header[16] = header[16 + 1] = header[16 + 2] = 255;  // 0 white, 1 black
  header[65] = 1;
  Put16(header + 66, (unsigned)lineBytes);
  Put16(header + 68, 1);
  out->insert(out->end(), header, header + kPcxHeaderBytes);
  std::vector<BYTE> line((size_t)lineBytes);
  size_t rowBytes = (size_t)(width + 7) / 8;
  BYTE tailMask = (BYTE)(width % 8 ? 0xFF >> (width % 8) : 0);
  for (int y = 0; y < height; y++) {
    const BYTE* src = RowFromTop(bmi, y);
    for (size_t i = 0; i < rowBytes; i++) line[i] = invert ? (BYTE)~src[i] : src[i];
    if (tailMask) line[rowBytes - 1] &= (BYTE)~tailMask;  // padding bits white
    for (size_t i = rowBytes; i < (size_t)lineBytes; i++) line[i] = 0;
    for (size_t i = 0; i < (size_t)lineBytes;) {
      size_t run = 1;
      while (i + run < (size_t)lineBytes && line[i + run] == line[i] && run < 63) run++;
      if (run > 1 || (line[i] & 0xC0) == 0xC0) out->push_back((BYTE)(0xC0 | run));
      out->push_back(line[i]);
      i += run;
    }
    if (out->size() > kMaxBlockBytes) {
      SetError(kErrMemory, "DCX page too large");
      return false;
    }
  }
  return true;
}

// A complete DCX file image of the given pages.
bool EncodeFile(const BITMAPINFOHEADER* const* pages, int count, std::vector<BYTE>* out) {
  out->assign(kTableBytes, 0);
  Put32(out->data(), kDcxMagic);
  for (int i = 0; i < count; i++) {
    Put32(out->data() + 4 + 4 * i, (uint32_t)out->size());
    if (!EncodePcx(pages[i], out)) return false;
  }
  return true;
}

bool WriteAll(int fd, const BYTE* data, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= (size_t)r;
  }
  return true;
}

int CreateFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) SetError(CreateErrorCode(errno), "cannot create %s", path);
  return fd;
}

// The open multipage file: pages go out as they come, the table at the end.
struct Multipage {
  std::mutex lock;
  int fd = -1;
  std::vector<uint32_t> offsets;
  uint64_t size = 0;
  bool failed = false;
};
Multipage& Open() {
  static Multipage m;
  return m;
}

}  // namespace

// ---- reading entries ------------------------------------------------------------

WYX_EXPORT void WYXDCX_SelectPageToRead(int page) { t_pageToRead = page; }

WYX_EXPORT HGLOBAL WYXDCX_DibFromFile(const char* path) {
  ClearError();
  if (!path) {
    SetError(kErrParameter, "no file name");
    return nullptr;
  }
  std::vector<BYTE> bytes;
  if (!ReadFile(path, &bytes)) return nullptr;
  return DecodePage(bytes.data(), bytes.size(), t_pageToRead);
}

WYX_EXPORT HGLOBAL WYXDCX_DibFromBuffer(const void* data, size_t length, int page) {
  ClearError();
  return DecodePage((const BYTE*)data, length, page);
}

WYX_EXPORT int WYXDCX_CountPagesInFile(const char* path) {
  ClearError();
  if (!path) return -1;
  std::vector<BYTE> bytes;
  if (!ReadFile(path, &bytes)) return -1;
  std::vector<uint32_t> offsets;
  return PageOffsets(bytes.data(), bytes.size(), &offsets);
}

WYX_EXPORT int WYXDCX_CountPagesInBuffer(const void* data, size_t length) {
  ClearError();
  std::vector<uint32_t> offsets;
  return PageOffsets((const BYTE*)data, length, &offsets);
}

// ---- writing entries ------------------------------------------------------------

WYX_EXPORT int WYXDCX_BmiWriteToFile(const BITMAPINFOHEADER* bmi, const char* path) {
  ClearError();
  if (!bmi || !path) {
    SetError(kErrParameter, "no image or no file name");
    return -1;
  }
  std::vector<BYTE> bytes;
  if (!EncodeFile(&bmi, 1, &bytes)) return -3;
  int fd = CreateFile(path);
  if (fd < 0) return -2;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  if (close(fd) != 0) ok = false;
  if (!ok) {
    SetError(kErrWrite, "%s: write failed", path);
    unlink(path);
    return -4;
  }
  return 0;
}

WYX_EXPORT intptr_t WYXDCX_BmiWriteToBuffer(const BITMAPINFOHEADER* bmi, void* buffer, size_t size) {
  ClearError();
  if (!bmi) {
    SetError(kErrParameter, "no image");
    return -1;
  }
  std::vector<BYTE> bytes;
  if (!EncodeFile(&bmi, 1, &bytes)) return -1;
  if (buffer && size >= bytes.size()) memcpy(buffer, bytes.data(), bytes.size());
  return (intptr_t)bytes.size();
}

WYX_EXPORT int WYXDCX_BeginMultipageFile(const char* path) {
  ClearError();
  Multipage& m = Open();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.fd >= 0) {
    SetError(kErrParameter, "a multipage DCX file is already open");
    return -6;
  }
  if (!path) {
    SetError(kErrParameter, "no file name");
    return -2;
  }
  m.fd = CreateFile(path);
  if (m.fd < 0) return -2;
  std::vector<BYTE> table(kTableBytes, 0);
  Put32(table.data(), kDcxMagic);
  m.offsets.clear();
  m.failed = !WriteAll(m.fd, table.data(), table.size());
  m.size = table.size();
  Log("Begin multipage DCX %s", path);
  if (m.failed) {
    SetError(kErrWrite, "%s: write failed", path);
    close(m.fd);
    m.fd = -1;
    return -4;
  }
  return 0;
}

WYX_EXPORT int WYXDCX_DibWritePage(HGLOBAL dib) {
  ClearError();
  Multipage& m = Open();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.fd < 0) {
    SetError(kErrParameter, "no multipage DCX file open");
    return -6;
  }
  if ((int)m.offsets.size() >= kMaxPages) {
    SetError(kErrParameter, "a DCX file holds at most %d pages", kMaxPages);
    return -4;
  }
  const BITMAPINFOHEADER* bmi = dib ? (const BITMAPINFOHEADER*)GlobalLock(dib) : nullptr;
  if (!bmi) {
    SetError(kErrParameter, "page cannot be locked");
    return -3;
  }
  std::vector<BYTE> bytes;
  bool ok = HeaderUsable(bmi, GlobalSize(dib)) ? EncodePcx(bmi, &bytes)
                                               : (SetError(kErrParameter, "page is not a usable bitmap"), false);
  GlobalUnlock(dib);
  if (!ok) return -3;
  if (m.size + bytes.size() > 0xFFFFFFFFu) {
    SetError(kErrWrite, "DCX file beyond 4 GB");
    return -4;
  }
  if (!WriteAll(m.fd, bytes.data(), bytes.size())) {
    m.failed = true;
    SetError(kErrWrite, "DCX page write failed");
    return -4;
  }
  m.offsets.push_back((uint32_t)m.size);
  m.size += bytes.size();
  Log("DCX page %zu written", m.offsets.size());
  return 0;
}

WYX_EXPORT int WYXDCX_EndMultipageFile() {
  ClearError();
  Multipage& m = Open();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.fd < 0) {
    SetError(kErrParameter, "no multipage DCX file open");
    return -6;
  }
  std::vector<BYTE> table(4 * m.offsets.size());
  for (size_t i = 0; i < m.offsets.size(); i++) Put32(table.data() + 4 * i, m.offsets[i]);
  bool ok = !m.failed && lseek(m.fd, 4, SEEK_SET) == 4 && WriteAll(m.fd, table.data(), table.size());
  if (close(m.fd) != 0) ok = false;
  m.fd = -1;
  Log("End multipage DCX, %zu pages", m.offsets.size());
  if (!ok) {
    SetError(kErrWrite, "multipage DCX file: write failed");
    return -4;
  }
  return 0;
}

// ---- settings ---------------------------------------------------------------------

WYX_EXPORT int WYXDCX_Version() { return kVersion; }

// Appending to an existing DCX file is not offered: files are always new.
WYX_EXPORT void WYXDCX_SetAppendFlag(int on) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_append = on != 0;
}

WYX_EXPORT void WYXDCX_SetLogHandler(WYX_TextHandler handler) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_logHandler = handler;
}
