// BMP reader and writer.
//
// A file is checked in this order before any pixel is copied: the file header
// ("BM", reserved fields 0, offset of the bits at least 54, a file size at
// least that offset and no larger than the file), the bitmap header (at least
// 40 bytes and inside the file, one plane, a stored depth, a positive width
// and a non-zero height), the compression (plain pixels, or channel masks the
// library decodes), the colour count (at most 2 to the depth), then the colour
// table and the rows (stride x height, in 64 bits) inside the file. Run-length
// files (RLE8, RLE4) must have codes enough for their pixels (255 pixels a
// code at most) and are decoded with every run cut at the bitmap's edges. Rows are
// copied from the file's offset of the bits, so files with a gap before the
// pixels (V4 and V5 headers, other writers' padding) read correctly, and
// top-down files are turned into the library's bottom-up order.

#include "scanlib/files/bmp.h"

#include "platform/little_endian.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {


constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kMinBitsOffset = 54;
// The most pixels one run-length code (two bytes) gives: a run of 255.
constexpr uint64_t kRlePixelsPerCode = 255;


struct FileHeader {
  uint16_t type, reserved1, reserved2;
  uint32_t size, bitsOffset;
};

FileHeader ReadFileHeader(const BYTE* p) {
  return FileHeader{ReadLe16(p), ReadLe16(p + 6), ReadLe16(p + 8), ReadLe32(p + 2), ReadLe32(p + 10)};
}

bool FileHeaderOk(const FileHeader& h) {
  return h.type == 0x4D42 && h.reserved1 == 0 && h.reserved2 == 0 && h.bitsOffset >= kMinBitsOffset &&
         h.size >= h.bitsOffset;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const BYTE* p = (const BYTE*)data;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

size_t ReadAll(int fd, void* data, size_t n) {
  BYTE* p = (BYTE*)data;
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  return got;
}

// Creates the folders of path that are missing.
bool MakeFolderOf(const char* path) {
  std::string dir(path);
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  dir.resize(slash);
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MasksAre(const BYTE* m, uint32_t r, uint32_t g, uint32_t b) {
  return ReadLe32(m) == r && ReadLe32(m + 4) == g && ReadLe32(m + 8) == b;
}

// The BMP file image of a locked bitmap, CMY and CMYK converted to RGB first:
// the bitmap itself, or a converted copy the form owns and keeps locked; null
// when the copy could not be made.
class WritableForm {
 public:
  explicit WritableForm(const BITMAPINFOHEADER* bmi)
      : rgb_(DibPixelType(bmi) < TWPT_CMY ? nullptr : DibConvertToNew(bmi, TWPT_RGB, 24, nullptr)),
        view_(rgb_.get()),
        bmi_(DibPixelType(bmi) < TWPT_CMY ? bmi : view_.get()) {}
  const BITMAPINFOHEADER* get() const { return bmi_; }

 private:
  DibOwner rgb_;  // declared first: the view unlocks before the copy is freed
  DibView view_;
  const BITMAPINFOHEADER* bmi_;
};

// True when the block of hdib holds everything its header says it holds.
bool BlockHoldsImage(HDIB hdib, const BITMAPINFOHEADER* bmi) {
  if (bmi->biSize < sizeof(BITMAPINFOHEADER)) return false;
  uint64_t need = (uint64_t)DibBitsOffset(bmi);
  if (bmi->biCompression == BI_RGB || bmi->biCompression == BI_BITFIELDS) need += DibImageBytes(bmi);
  else need += bmi->biSizeImage;
  return need <= GlobalSize(hdib);
}

// Run-length rows (RLE8, RLE4) into bottom-up rows of stride bytes. Runs
// that reach past the row or the bitmap are cut; pixels the stream skips
// stay index 0. False when the stream ends before its end-of-bitmap mark
// would be read from past the data.
bool DecodeRle(const BYTE* src, size_t n, int depth, uint32_t width, uint32_t height, BYTE* out, uint64_t stride) {
  uint32_t x = 0, y = 0;
  size_t i = 0;
  auto put = [&](uint32_t px, BYTE v) {
    if (px >= width || y >= height) return;
    BYTE* row = out + (size_t)y * stride;
    if (depth == 8) row[px] = v;
    else row[px >> 1] |= (BYTE)((px & 1) ? (v & 15) : (v & 15) << 4);
  };
  while (i + 1 < n) {
    BYTE count = src[i], value = src[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; k++, x++) put(x, depth == 8 ? value : (k & 1) ? (value & 15) : (value >> 4));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      y++;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (i + 1 >= n) return false;
      x += src[i];
      y += src[i + 1];
      i += 2;
    } else {  // absolute run of value pixels, padded to 16 bits
      size_t bytes = depth == 8 ? value : ((size_t)value + 1) / 2;
      if (i + bytes > n) return false;
      for (int k = 0; k < value; k++, x++) {
        BYTE b = depth == 8 ? src[i + k] : src[i + k / 2];
        put(x, depth == 8 ? b : (k & 1) ? (b & 15) : (b >> 4));
      }
      i += (bytes + 1) & ~(size_t)1;
    }
    if (y > height) return true;
  }
  return y >= height;
}

}  // namespace

HDIB BmpFromFileImage(const BYTE* file, size_t length, char* why, size_t whySize) {
  auto refuse = [&](const char* reason) -> HDIB {
    snprintf(why, whySize, "%s", reason);
    return nullptr;
  };
  if (length < kFileHeaderBytes + sizeof(BITMAPINFOHEADER)) return refuse("file too short");
  FileHeader fh = ReadFileHeader(file);
  if (!FileHeaderOk(fh)) return refuse("bad file header");
  if (fh.size < length) length = fh.size;  // bytes past the stated file size are not the image's
  if (fh.size > length) return refuse("file shorter than its header says");

  const BYTE* h = file + kFileHeaderBytes;
  uint32_t headerSize = ReadLe32(h);
  if (headerSize < sizeof(BITMAPINFOHEADER) || (uint64_t)kFileHeaderBytes + headerSize > length)
    return refuse("unsupported bitmap header size");
  int32_t width = (int32_t)ReadLe32(h + 4), height = (int32_t)ReadLe32(h + 8);
  uint16_t planes = ReadLe16(h + 12), depth = ReadLe16(h + 14);
  uint32_t compression = ReadLe32(h + 16);
  uint32_t clrUsed = ReadLe32(h + 32), clrImportant = ReadLe32(h + 36);
  if (width <= 0 || height == 0 || height == INT32_MIN) return refuse("bad width or height");
  if (planes != 1) return refuse("bad plane count");
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32 && depth != 48)
    return refuse("unsupported depth");
  uint32_t rows = (uint32_t)(height < 0 ? -height : height);

  // Channel masks: inside V2 and longer headers, else right after the header.
  uint64_t tableStart = (uint64_t)kFileHeaderBytes + headerSize;
  DWORD masks[3] = {0x7C00, 0x03E0, 0x001F};
  DWORD outCompression = BI_RGB;
  if (compression == BI_BITFIELDS) {
    const BYTE* m;
    if (headerSize >= 52) {
      m = h + 40;
    } else {
      if (tableStart + 12 > length) return refuse("masks past the end of the file");
      m = file + tableStart;
      tableStart += 12;
    }
    if (depth == 16) {
      if (!MasksAre(m, 0x7C00, 0x03E0, 0x001F) && !MasksAre(m, 0xF800, 0x07E0, 0x001F) &&
          !MasksAre(m, 0xFFFF, 0xFFFF, 0xFFFF))
        return refuse("unsupported channel masks");
      for (int i = 0; i < 3; i++) masks[i] = ReadLe32(m + 4 * i);
    } else if (depth == 32) {
      if (!MasksAre(m, 0x00FF0000, 0x0000FF00, 0x000000FF)) return refuse("unsupported channel masks");
    } else {
      return refuse("unsupported compression");
    }
  } else if (compression == BI_RLE8 || compression == BI_RLE4) {
    if (depth != (compression == BI_RLE8 ? 8 : 4) || height < 0) return refuse("unsupported compression");
  } else if (compression != BI_RGB) {
    return refuse("unsupported compression");
  }
  bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  if (depth == 16) outCompression = BI_BITFIELDS;  // 16-bit bitmaps always carry their masks

  // Colour table: at most 2^depth entries; other depths skip theirs.
  uint32_t entries = 0;
  if (depth <= 8) {
    if (clrUsed > (1u << depth)) return refuse("bad colour count");
    entries = clrUsed ? clrUsed : (1u << depth);
    if (tableStart + (uint64_t)entries * 4 > length) return refuse("colour table past the end of the file");
  }

  uint64_t stride = DibStrideFor(depth, width);
  uint64_t image = stride * rows;
  uint64_t tableBytes = depth <= 8 ? (uint64_t)entries * 4 : depth == 16 ? 12 : 0;
  uint64_t blockBytes = sizeof(BITMAPINFOHEADER) + tableBytes + image;
  if (blockBytes > kDibMaxBlockBytes) return refuse("image too large");
  if (fh.bitsOffset < tableStart + (uint64_t)entries * 4 || fh.bitsOffset >= length ||
      (!rle && (uint64_t)fh.bitsOffset + image > length))
    return refuse("pixel data past the end of the file");

  // A run-length image can hold no more pixels than its codes can give: each
  // two-byte code yields at most 255 pixels. Line ends and deltas skip pixels
  // without giving any (they stay background, as after an early end of
  // bitmap), so a header claiming more pixels than 255 a code, which a few
  // bytes of line ends could otherwise make gigabytes, is refused before its
  // block is allocated.
  size_t codeBytes = 0;
  if (rle) {
    codeBytes = length - fh.bitsOffset;
    uint32_t stated = ReadLe32(h + 20);
    if (stated && stated < codeBytes) codeBytes = stated;
    if ((uint64_t)width * rows > (uint64_t)(codeBytes / 2) * kRlePixelsPerCode)
      return refuse("run-length image larger than its codes can fill");
  }

  HDIB hdib = DibAlloc(blockBytes);
  if (!hdib) return refuse("out of memory");
  DibView view(hdib);
  BITMAPINFOHEADER* bmi = view.get();
  if (!bmi) {
    DibBlockFree(hdib);
    return refuse("out of memory");
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = width;
  bmi->biHeight = (LONG)rows;
  bmi->biPlanes = 1;
  bmi->biBitCount = depth;
  bmi->biCompression = outCompression;
  bmi->biSizeImage = (DWORD)image;
  bmi->biXPelsPerMeter = (LONG)ReadLe32(h + 24);
  bmi->biYPelsPerMeter = (LONG)ReadLe32(h + 28);
  bmi->biClrUsed = depth <= 8 ? clrUsed : 0;
  bmi->biClrImportant = depth <= 8 && clrImportant <= entries ? clrImportant : 0;
  BYTE* table = (BYTE*)(bmi + 1);
  if (depth <= 8) {
    memcpy(table, file + tableStart, (size_t)entries * 4);
  } else if (depth == 16) {
    memcpy(table, masks, 12);
  }
  const BYTE* bits = file + fh.bitsOffset;
  BYTE* out = table + tableBytes;
  if (rle) {
    if (!DecodeRle(bits, codeBytes, depth, (uint32_t)width, rows, out, stride)) {
      view.Unlock();
      DibBlockFree(hdib);
      return refuse("run-length data past the end of the file");
    }
  } else if (height > 0) {
    memcpy(out, bits, (size_t)image);
  } else {
    for (uint32_t r = 0; r < rows; r++) memcpy(out + (size_t)(rows - 1 - r) * stride, bits + (size_t)r * stride, (size_t)stride);
  }
  view.Unlock();
  return hdib;
}

HDIB LoadBmp(const char* path, char* errorText) {
  errorText[0] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:_open(%s) failed\n", path);
    return nullptr;
  }
  BYTE head[kFileHeaderBytes];
  if (ReadAll(fd, head, sizeof head) != sizeof head) {
    close(fd);
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:_read failed\n");
    return nullptr;
  }
  FileHeader fh = ReadFileHeader(head);
  if (!FileHeaderOk(fh)) {
    close(fd);
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:Bad header %04x %08x %04x %04x %08x\n", fh.type, fh.size,
             fh.reserved1, fh.reserved2, fh.bitsOffset);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (uint64_t)st.st_size < fh.size) {
    close(fd);
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:_read failed\n");
    return nullptr;
  }
  // A file larger than the largest bitmap plus its headers is refused unread.
  if ((uint64_t)fh.size > kDibMaxBlockBytes + kFileHeaderBytes + 0x10000) {
    close(fd);
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:Bad bitmap (image too large)\n");
    return nullptr;
  }
  std::unique_ptr<BYTE[]> file(new (std::nothrow) BYTE[fh.size]);
  if (!file) {
    close(fd);
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:Lock(%u) fail GLE=%d\n", fh.size - kFileHeaderBytes, ENOMEM);
    return nullptr;
  }
  memcpy(file.get(), head, sizeof head);
  size_t want = fh.size - kFileHeaderBytes;
  size_t got = ReadAll(fd, file.get() + kFileHeaderBytes, want);
  close(fd);
  if (got != want) {
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:_read failed\n");
    return nullptr;
  }
  char why[200];
  HDIB hdib = BmpFromFileImage(file.get(), fh.size, why, sizeof why);
  if (!hdib) {
    snprintf(errorText, kBmpErrorTextSize, "LoadBmp:Bad bitmap (%s)\n", why);
    return nullptr;
  }
  if (DibView bmi{hdib}) LogDibHeaderInfo(bmi.get(), GlobalSize(hdib));
  return hdib;
}

HDIB BMP_LoadFromBuffer(size_t length, const void* data) {
  LogPrintf("BMP_LoadFromBuffer\n");
  const BYTE* file = (const BYTE*)data;
  if (!file || length <= kFileHeaderBytes || file[0] != 'B' || file[1] != 'M' || ReadLe32(file + 2) > length) {
    RecordError(kErrRead, "BMP in memory");
    return nullptr;
  }
  char why[200];
  HDIB hdib = BmpFromFileImage(file, length, why, sizeof why);
  if (!hdib) {
    LogPrintf("**BMP_LoadFromBuffer: %s\n", why);
    RecordError(strcmp(why, "out of memory") == 0 ? kErrMemory : kErrRead, "BMP in memory");
  }
  return hdib;
}

bool WriteBmpFileImage(const BITMAPINFOHEADER* bmi, int fd) {
  WritableForm form(bmi);
  const BITMAPINFOHEADER* img = form.get();
  if (!img) return false;
  BYTE head[kFileHeaderBytes];
  DWORD total = DibBmpFileHeader(img, head);
  return total > kFileHeaderBytes && WriteAll(fd, head, sizeof head) && WriteAll(fd, img, total - kFileHeaderBytes);
}

int DIB_WriteToBmpFile(HDIB hdib, int fd) {
  ClearThreadError();
  DibView view(hdib);
  const BITMAPINFOHEADER* bmi = view.get();
  if (!bmi) {
    LogPrintf("Lock(0x%p) failed!", hdib);
    RecordError(kErrBadDib, "(DIB_WriteToBmpFile)");
    return -3;
  }
  int result = 0;
  if (!DibHasPixelData(bmi)) {
    RecordError(kErrWrongType, "DIB_WriteToBmpFile");
    result = -3;
  } else if (!BlockHoldsImage(hdib, bmi)) {
    RecordError(kErrBadDib, "(DIB_WriteToBmpFile)");
    result = -3;
  } else if (!WriteBmpFileImage(bmi, fd)) {
    RecordError(kErrWrite, "(DIB_WriteToBmpFile)");
    result = -4;
  }
  return result;
}

int WriteToBmp(HDIB hdib, const char* path) {
  LogPrintf("WriteToBmp(0x%p, \"%s\")\n", hdib, path);
  ClearThreadError();
  int result;
  if (!MakeFolderOf(path)) {
    result = -2;
  } else {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      RecordError(kErrFileAccess, path);
      result = -2;
    } else {
      result = DIB_WriteToBmpFile(hdib, fd);
      if (close(fd) != 0 && result == 0) result = -4;
    }
  }
  if (result != 0) {
    int code = TWAIN_LastErrorCode();
    ClearThreadError();
    RecordError(code ? code : kErrWrite, path);
  }
  return result;
}

DWORD WriteDibToBmpBuffer(HDIB hdib, void* buffer, size_t size) {
  LogPrintf("WriteDibToBmpBuffer\n");
  DibView view(hdib);
  const BITMAPINFOHEADER* bmi = view.get();
  if (!bmi) {
    RecordError(kErrBadDib, "(WriteDibToBmpBuffer)");
    return 0;
  }
  DWORD n = 0;
  if (!DibHasPixelData(bmi)) {
    RecordError(kErrWrongType, "WriteDibToBmpBuffer");
  } else if (!BlockHoldsImage(hdib, bmi)) {
    RecordError(kErrBadDib, "(WriteDibToBmpBuffer)");
  } else {
    LogPrintf("biCompression=0x%04x ", bmi->biCompression);
    WritableForm form(bmi);
    if (form.get()) {
      n = DibToBmpImage(form.get(), buffer, size);
    } else {
      RecordError(kErrMemory, "WriteDibToBmpBuffer");
    }
    LogPrintf("%u bytes written", n);
    LogEndLine();
  }
  return n;
}
