// HDIB core: blocks, creation, copies, header arithmetic, rows, colour tables,
// resolution and the BMP file image.
//
// Creation normalises its arguments the way callers of the library expect:
// a negative pixel type follows from the depth (1 bitonal; 4, 8, 16 gray;
// anything else RGB); a depth of 0 or less is the pixel type's default; other
// depths round to the nearest one stored (15 to 16, 9 and up to 24, 5..8 to 8,
// 2..4 to 4); negative sizes become 0. Every 16-bit bitmap carries three
// channel masks: gray ones 0xFFFF each, RGB ones 5-5-5, so that readers and
// converters always find the layout they decode.

#include "scanlib/dib/dib.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_page_gray.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Count of live blocks: AllocBlock and DibCountBlock raise it, a successful DibBlockFree lowers
// it. DibCompact leaves it alone, since a resized block is still one block. It is atomic, so
// threads may create and free bitmaps at the same time.
std::atomic<LONG> g_dibsInUse{0};
std::atomic<DibLogCallback> g_logCallback{nullptr};

// Channel masks are in the order red, green, blue. New RGB bitmaps get 5-5-5; the 5-6-5 set serves
// only to recognise such bitmaps in DibIs565.
constexpr DWORD kMask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr DWORD kMask565[3] = {0xF800, 0x07E0, 0x001F};

// Used only when the caller gives no positive depth. A negative pixel type has been resolved by
// then, so the default branch means RGB, CMY or an unknown type.
int DefaultDepth(int pixelType) {
  switch (pixelType) {
    case TWPT_BW: return 1;
    case TWPT_GRAY: return 8;
    case TWPT_PALETTE: return 8;
    case TWPT_CMYK: return 32;
    default: return 24;
  }
}

// Table bytes a new bitmap of this depth gets.
uint32_t CreationTableBytes(int depth) {
  // Gives 8, 64 or 1024 bytes for 1, 4 or 8 bits. This must agree with what DibTableBytes reports
  // for a header with biClrUsed 0, because the pixels begin right after the table.
  if (depth <= 8) return (1u << depth) * 4;
  if (depth == 16) return 12;
  return 0;
}

}  // namespace

// The fixed 256-colour palette, as 0xRRGGBB, eight entries a line from entry 0.
const uint32_t kDibPalette256[256] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0xC0DCC0, 0xA6CAF0, 0x040404, 0x080808, 0x0C0C0C, 0x111111, 0x161616, 0x1C1C1C,
    0x222222, 0x292929, 0x555555, 0x4D4D4D, 0x424242, 0x393939, 0xFF7C80, 0xFF5050,
    0xD60093, 0xCCECFF, 0xEFD6C6, 0xE7E7D6, 0xADA990, 0x330000, 0x660000, 0x990000,
    0xCC0000, 0x003300, 0x333300, 0x663300, 0x993300, 0xCC3300, 0xFF3300, 0x006600,
    0x336600, 0x666600, 0x996600, 0xCC6600, 0xFF6600, 0x009900, 0x339900, 0x669900,
    0x999900, 0xCC9900, 0xFF9900, 0x00CC00, 0x33CC00, 0x66CC00, 0x99CC00, 0xCCCC00,
    0xFFCC00, 0x66FF00, 0x99FF00, 0xCCFF00, 0x000033, 0x330033, 0x660033, 0x990033,
    0xCC0033, 0xFF0033, 0x003333, 0x333333, 0x663333, 0x993333, 0xCC3333, 0xFF3333,
    0x006633, 0x336633, 0x666633, 0x996633, 0xCC6633, 0xFF6633, 0x009933, 0x339933,
    0x669933, 0x999933, 0xCC9933, 0xFF9933, 0x00CC33, 0x33CC33, 0x66CC33, 0x99CC33,
    0xCCCC33, 0xFFCC33, 0x33FF33, 0x66FF33, 0x99FF33, 0xCCFF33, 0xFFFF33, 0x000066,
    0x330066, 0x660066, 0x990066, 0xCC0066, 0xFF0066, 0x003366, 0x333366, 0x663366,
    0x993366, 0xCC3366, 0xFF3366, 0x006666, 0x336666, 0x666666, 0x996666, 0xCC6666,
    0x009966, 0x339966, 0x669966, 0x999966, 0xCC9966, 0xFF9966, 0x00CC66, 0x33CC66,
    0x99CC66, 0xCCCC66, 0xFFCC66, 0x00FF66, 0x33FF66, 0x99FF66, 0xCCFF66, 0xFF00CC,
    0xCC00FF, 0x009999, 0x993399, 0x990099, 0xCC0099, 0x000099, 0x333399, 0x660099,
    0xCC3399, 0xFF0099, 0x006699, 0x336699, 0x663399, 0x996699, 0xCC6699, 0xFF3399,
    0x339999, 0x669999, 0x999999, 0xCC9999, 0xFF9999, 0x00CC99, 0x33CC99, 0x66CC66,
    0x99CC99, 0xCCCC99, 0xFFCC99, 0x00FF99, 0x33FF99, 0x66CC99, 0x99FF99, 0xCCFF99,
    0xFFFF99, 0x0000CC, 0x330099, 0x6600CC, 0x9900CC, 0xCC00CC, 0x003399, 0x3333CC,
    0x6633CC, 0x9933CC, 0xCC33CC, 0xFF33CC, 0x0066CC, 0x3366CC, 0x666699, 0x9966CC,
    0xCC66CC, 0xFF6699, 0x0099CC, 0x3399CC, 0x6699CC, 0x9999CC, 0xCC99CC, 0xFF99CC,
    0x00CCCC, 0x33CCCC, 0x66CCCC, 0x99CCCC, 0xCCCCCC, 0xFFCCCC, 0x00FFCC, 0x33FFCC,
    0x66FF99, 0x99FFCC, 0xCCFFCC, 0xFFFFCC, 0x3300CC, 0x6600FF, 0x9900FF, 0x0033CC,
    0x3333FF, 0x6633FF, 0x9933FF, 0xCC33FF, 0xFF33FF, 0x0066FF, 0x3366FF, 0x6666CC,
    0x9966FF, 0xCC66FF, 0xFF66CC, 0x0099FF, 0x3399FF, 0x6699FF, 0x9999FF, 0xCC99FF,
    0xFF99FF, 0x00CCFF, 0x33CCFF, 0x66CCFF, 0x99CCFF, 0xCCCCFF, 0xFFCCFF, 0x33FFFF,
    0x66FFCC, 0x99FFFF, 0xCCFFFF, 0xFF6666, 0x66FF66, 0xFFFF66, 0x6666FF, 0xFF66FF,
    0x66FFFF, 0xA50021, 0x5F5F5F, 0x777777, 0x868686, 0x969696, 0xCBCBCB, 0xB2B2B2,
    0xD7D7D7, 0xDDDDDD, 0xE3E3E3, 0xEAEAEA, 0xF1F1F1, 0xF8F8F8, 0xFFFBF0, 0xA0A0A4,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
static_assert(sizeof(kDibPalette256) / sizeof(kDibPalette256[0]) == 256);

// ---- logging -------------------------------------------------------------------

void SetDibLogCallback(DibLogCallback callback) { g_logCallback.store(callback); }

// Formats into a fixed buffer, so text beyond 1023 characters is cut off. Without a callback it
// returns before any formatting is done.
void DibLog(const char* format, ...) {
  // The pointer is read once, so a callback cleared by another thread between the test and the
  // call cannot turn into a call through null.
  DibLogCallback cb = g_logCallback.load();
  if (!cb) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign inside it is not taken for a format
  // directive again.
  cb("%s", text);
}

// ---- blocks -----------------------------------------------------------------

namespace {

// Common path of both allocators; null means that nothing was allocated or counted.
HDIB AllocBlock(uint64_t bytes, UINT flags) {
  // The test is made on the 64-bit size, before the cast to SIZE_T, which in a 32-bit process
  // would silently drop the high bits.
  if (bytes > kDibMaxBlockBytes) {
    DibLog("**DibAlloc(%llu) - too large\n", (unsigned long long)bytes);
    return nullptr;
  }
  HGLOBAL h = GlobalAlloc(flags, (SIZE_T)bytes);
  if (!h) return nullptr;
  g_dibsInUse.fetch_add(1);
  return h;
}

}  // namespace

HDIB DibAlloc(uint64_t bytes) { return AllocBlock(bytes, GMEM_MOVEABLE | GMEM_ZEROINIT); }

HDIB DibAllocUncleared(uint64_t bytes) { return AllocBlock(bytes, GMEM_MOVEABLE); }

// Returns 1 on success and 0 on failure. Null counts as success and does not touch the counter, so
// clean-up paths can pass it unchecked.
int DibBlockFree(HDIB hdib) {
  if (!hdib) return 1;
  // GlobalFree returns null when it succeeds and the handle itself when it fails; a block that
  // could not be freed stays counted.
  if (GlobalFree(hdib) != nullptr) return 0;
  g_dibsInUse.fetch_sub(1);
  return 1;
}

// Takes a block allocated elsewhere into the count, so that its later DibBlockFree balances. Call
// it once per block; null passes through uncounted.
HDIB DibCountBlock(HDIB hdib) {
  if (hdib) g_dibsInUse.fetch_add(1);
  return hdib;
}

LONG DibsInUse() { return g_dibsInUse.load(); }

// Trims a block to its header, table and pixels. The handle returned may differ from the one
// passed in, so callers must go on with the result.
HDIB DibCompact(HDIB hdib) {
  uint64_t size;
  {
    // The view lives in its own scope so that its lock is gone before GlobalReAlloc, which may
    // have to move the block.
    DibView bmi(hdib);
    if (!bmi) return hdib;
    uint64_t image = bmi->biSizeImage ? bmi->biSizeImage : DibImageBytes(bmi.get());
    // Rounds up to a multiple of 4: an offset of 1064 plus 10 image bytes is 1074, and (1074 + 3)
    // & ~3 gives 1076.
    size = ((uint64_t)DibBitsOffset(bmi.get()) + image + 3) & ~(uint64_t)3;
  }
  // Only ever shrinks: a block already at or below the needed size is returned as it is.
  if (size > kDibMaxBlockBytes || size >= GlobalSize(hdib)) return hdib;
  HGLOBAL h = GlobalReAlloc(hdib, (SIZE_T)size, GMEM_MOVEABLE);
  // A failed GlobalReAlloc leaves the old block valid, so the untrimmed bitmap is returned instead
  // of null.
  return h ? h : hdib;
}

// ---- bitmaps ----------------------------------------------------------------

void DibHeaderInit(BITMAPINFOHEADER* bmi, int width, int height, int depth) {
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = width;
  bmi->biHeight = height;
  bmi->biPlanes = 1;
  bmi->biBitCount = (WORD)depth;
  bmi->biCompression = depth == 16 ? BI_BITFIELDS : BI_RGB;
  // Computed from the header itself, so the width, height and depth above must be stored first.
  bmi->biSizeImage = (DWORD)DibImageBytes(bmi);
  bmi->biXPelsPerMeter = 0;
  bmi->biYPelsPerMeter = 0;
  bmi->biClrUsed = 0;
  bmi->biClrImportant = 0;
}

namespace {

// Both creation functions end here; clear decides whether the pixels are zeroed or left for the
// caller to fill.
HDIB CreateBitmap(int depth, int width, int height, int pixelType, bool clear) {
  // The type is settled before the depth is rounded. Depth 15 with type -1 therefore becomes RGB
  // and then 16 bits with 5-5-5 masks, while depth 16 with type -1 becomes gray; depth 0 with type
  // -1 becomes RGB and so 24 bits.
  if (pixelType < 0) {
    if (depth == 1) pixelType = TWPT_BW;
    else if (depth == 4 || depth == 8 || depth == 16) pixelType = TWPT_GRAY;
    else pixelType = TWPT_RGB;
  }
  if (depth <= 0) {
    depth = DefaultDepth(pixelType);
  } else if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32 &&
             depth != 48) {
    if (depth == 15) depth = 16;
    else if (depth >= 9) depth = 24;
    else if (depth >= 5) depth = 8;
    else depth = 4;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // Height is widened to 64 bits so that a huge bitmap reaches the size limit in AllocBlock with
  // its true size, not a wrapped one.
  uint64_t bytes = sizeof(BITMAPINFOHEADER) + CreationTableBytes(depth) +
                   DibStrideFor(depth, width) * (uint64_t)height;
  HDIB hdib = clear ? DibAlloc(bytes) : DibAllocUncleared(bytes);
  if (!hdib) return nullptr;
  DibView view(hdib);
  BITMAPINFOHEADER* bmi = view.get();
  if (!bmi) {
    DibBlockFree(hdib);  // a block that cannot be locked is no bitmap yet
    return nullptr;
  }
  // An uncleared block holds arbitrary bytes, and DibDefaultColorTable writes no entries for some
  // types, RGB at 8 bits for one. Zeroing the table first keeps those entries defined.
  if (!clear) memset(bmi, 0, sizeof(BITMAPINFOHEADER) + CreationTableBytes(depth));
  DibHeaderInit(bmi, width, height, depth);
  // Must follow DibHeaderInit: it reads the depth and compression to choose between masks and
  // colour entries, and for CMY and CMYK it changes the compression field.
  DibDefaultColorTable(bmi, pixelType);
  if (!clear) {
    // The pixels are the caller's to write; the row padding stays zero.
    uint32_t used = DibUsedRowBytes(bmi), stride = DibStride(bmi);
    if (used < stride)
      for (int y = 0; y < height; y++) memset(DibRowPointer(bmi, y) + used, 0, stride - used);
  }
  view.Unlock();
  return hdib;
}

}  // namespace

HDIB DibCreate(int depth, int width, int height, int pixelType) {
  return CreateBitmap(depth, width, height, pixelType, true);
}

HDIB DibCreateUncleared(int depth, int width, int height, int pixelType) {
  return CreateBitmap(depth, width, height, pixelType, false);
}

void DibFree(HDIB hdib) {
  if (!hdib) {
    DibLog("**DibFree(NULL)\n");
    return;
  }
  // Locking serves as a test of the handle: one that cannot be locked is logged and left alone
  // rather than passed to GlobalFree.
  void* p = GlobalLock(hdib);
  if (!p) {
    DibLog("**DibFree(0x%p) - invalid handle\n", hdib);
    return;
  }
  GlobalUnlock(hdib);
  // Done while the handle still belongs to this bitmap; once it is freed, the system may give the
  // same value to a new block.
  DibForgetPageGray(hdib);
  if (!DibBlockFree(hdib)) DibLog("**DibFree(0x%p) - Error\n", hdib);
}

// Duplicates the whole global block byte for byte, including any slack behind the pixels, so
// transfer-compressed data is copied without being understood. Null on failure, with both locks
// released and the new block freed.
HDIB DibCopy(HDIB hdib) {
  if (!hdib) {
    DibLog("**DibCopy(NULL)\n");
    return nullptr;
  }
  SIZE_T size = GlobalSize(hdib);
  if (size == 0) {
    DibLog("**DibCopy hdib(%p) size=0 GLE=%d\n", hdib, (int)GetLastError());
    return nullptr;
  }
  void* src = GlobalLock(hdib);
  if (!src) {
    DibLog("**DibCopy GL(hdib(%p)) failed\n", hdib);
    return nullptr;
  }
  HDIB copy = DibAllocUncleared(size);  // every byte is copied
  if (!copy) {
    GlobalUnlock(hdib);
    DibLog("**DibCopy: GA(%zu) failed\n", (size_t)size);
    return nullptr;
  }
  void* dst = GlobalLock(copy);
  if (!dst) {
    GlobalUnlock(hdib);
    DibLog("**DibCopy GL(new(%p)) failed\n", copy);
    DibBlockFree(copy);
    return nullptr;
  }
  memcpy(dst, src, size);
  GlobalUnlock(copy);
  GlobalUnlock(hdib);
  DibLog("DibCopy(%p)=> %p\n", hdib, copy);
  return copy;
}

// ---- header arithmetic --------------------------------------------------------

int DibColorCount(const BITMAPINFOHEADER* bmi) {
  if (bmi->biClrUsed) return (int)bmi->biClrUsed;
  if (bmi->biBitCount <= 8) return 1 << bmi->biBitCount;
  return 0;
}

uint32_t DibTableBytes(const BITMAPINFOHEADER* bmi) {
  // The mask test comes first because three masks take the place of a colour table, whatever
  // biClrUsed says. Only the low byte is compared, as the second byte carries the transfer
  // compression code.
  if ((bmi->biCompression & 0xFF) == BI_BITFIELDS) return 12;
  if (bmi->biClrUsed) return bmi->biClrUsed * 4;
  if (bmi->biBitCount <= 8) return (1u << bmi->biBitCount) * 4;
  return 0;
}

bool DibIs565(const BITMAPINFOHEADER* bmi) {
  if (bmi->biBitCount != 16 || (bmi->biCompression & 0xFF) != BI_BITFIELDS) return false;
  const DWORD* m = DibMasks(bmi);
  return m[0] == kMask565[0] && m[1] == kMask565[1] && m[2] == kMask565[2];
}

// Judges by table and masks, not by a stored type, so rewriting a colour table can change the
// answer. Depths not listed give -1.
int DibPixelType(const BITMAPINFOHEADER* bmi) {
  const RGBQUAD* ct = DibColorTable(bmi);
  int n = DibColorCount(bmi);
  switch (bmi->biBitCount) {
    case 1: {
      if (n < 2) return TWPT_PALETTE;
      auto is = [](const RGBQUAD& q, BYTE v) {
        return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v && q.rgbReserved == 0;
      };
      // Black and white may come in either order; both count as bitonal. Any other pair of colours
      // makes a palette bitmap.
      if ((is(ct[0], 0) && is(ct[1], 255)) || (is(ct[0], 255) && is(ct[1], 0))) return TWPT_BW;
      return TWPT_PALETTE;
    }
    case 4:
    case 8:
      // Each entry need only have equal red, green and blue. The table need not be an ascending
      // ramp: an inverted or shuffled gray table is still gray, so a pixel value is not
      // necessarily its gray level.
      for (int i = 0; i < n; i++)
        if (ct[i].rgbRed != ct[i].rgbGreen || ct[i].rgbGreen != ct[i].rgbBlue) return TWPT_PALETTE;
      return TWPT_GRAY;
    case 15:
    case 16:
      // Without masks the pixels are 5-5-5 RGB.
      if ((bmi->biCompression & 0xFF) != BI_BITFIELDS) return TWPT_RGB;
      // Gray bitmaps carry the same mask three times, whereas RGB channels occupy different bits,
      // so comparing two masks is enough.
      return DibMasks(bmi)[0] == DibMasks(bmi)[1] ? TWPT_GRAY : TWPT_RGB;
    case 24:
    case 48:
      return DibIsCmyMarked(bmi) ? TWPT_CMY : TWPT_RGB;
    case 32:
      return DibIsCmyMarked(bmi) ? TWPT_CMYK : TWPT_RGB;
    default:
      return -1;
  }
}

int DibSamplesPerPixel(const BITMAPINFOHEADER* bmi) {
  switch (DibPixelType(bmi)) {
    case TWPT_RGB:
    case TWPT_CMY:
      // A 32-bit RGB pixel counts its fourth byte as a sample.
      return (bmi->biBitCount == 32 || bmi->biBitCount == 64) ? 4 : 3;
    case TWPT_CMYK:
      return 4;
    default:
      return 1;
  }
}

// ---- rows ---------------------------------------------------------------------

const BYTE* DibRowPointer(const BITMAPINFOHEADER* bmi, int row) {
  const BYTE* bits = (const BYTE*)bmi + DibBitsOffset(bmi);
  // A positive height means rows stored bottom-up: with height 100, row 0 is memory row 99. A
  // negative height is top-down and row numbers are used directly. The row is not checked here;
  // callers keep it within 0 to DibHeight - 1.
  int64_t memRow = bmi->biHeight > 0 ? (int64_t)bmi->biHeight - 1 - row : row;
  return bits + memRow * (int64_t)DibStride(bmi);
}

BYTE* DibRowPointer(BITMAPINFOHEADER* bmi, int row) {
  return const_cast<BYTE*>(DibRowPointer((const BITMAPINFOHEADER*)bmi, row));
}

// Copies the used bytes without the padding, so the buffer must hold DibUsedRowBytes. A row
// outside the bitmap leaves the buffer untouched.
void DibGetRow(const BITMAPINFOHEADER* bmi, int row, void* buffer) {
  if (row < 0 || row >= DibHeight(bmi)) return;
  memcpy(buffer, DibRowPointer(bmi, row), DibUsedRowBytes(bmi));
}

void DibPutRow(BITMAPINFOHEADER* bmi, int row, const void* bytes) {
  if (row < 0 || row >= DibHeight(bmi)) return;
  uint32_t n = DibUsedRowBytes(bmi);
  BYTE* dst = DibRowPointer(bmi, row);
  memcpy(dst, bytes, n);
  uint64_t bits = (uint64_t)bmi->biBitCount * DibWidth(bmi);
  // Clears the bits behind the last pixel. For 10 pixels at 1 bit, bits & 7 is 2 and 0xFF00 >> 2
  // ends in 0xC0, which keeps the top two bits of the last byte.
  if (bmi->biBitCount < 8 && (bits & 7) && n) dst[n - 1] &= (BYTE)(0xFF00 >> (bits & 7));
}

void DibPutStrip(BITMAPINFOHEADER* bmi, int x, int firstRow, int pixelCount, int rowCount,
                 const void* source, int sourceStride) {
  int width = DibWidth(bmi), height = DibHeight(bmi);
  if (x < 0 || x >= width || pixelCount <= 0) return;
  // Clips at the right border; source rows keep their own stride, so the pixels cut off are simply
  // passed over.
  if (pixelCount > width - x) pixelCount = width - x;
  int depth = bmi->biBitCount;
  // Positions are whole bytes. Below 8 bits x must therefore lie on a byte boundary, as x = 16 at
  // 1 bit does, giving byte 2.
  size_t offset = (size_t)x * depth / 8;
  size_t bytes = ((size_t)pixelCount * depth + 7) / 8;
  const BYTE* src = (const BYTE*)source;
  for (int r = 0; r < rowCount; r++, src += sourceStride) {
    int row = firstRow + r;
    // Rows above the top are skipped, but the loop still advances the source, so the remaining
    // rows land in their right place. Rows only increase, so the first one past the bottom ends
    // the loop.
    if (row < 0) continue;
    if (row >= height) break;
    memcpy(DibRowPointer(bmi, row) + offset, src, bytes);
  }
}

void DibPutPlane(BITMAPINFOHEADER* bmi, int plane, int x, int firstRow, int pixelCount, int rowCount,
                 const void* source, int sourceStride) {
  int depth = bmi->biBitCount;
  // At these depths a pixel is not split into byte-wide channels, so the data is stored as an
  // ordinary strip and plane is ignored.
  if (depth <= 23) {
    DibPutStrip(bmi, x, firstRow, pixelCount, rowCount, source, sourceStride);
    return;
  }
  int width = DibWidth(bmi), height = DibHeight(bmi);
  if (plane < 0 || plane > 2 || x < 0 || x >= width || pixelCount <= 0) return;
  if (pixelCount > width - x) pixelCount = width - x;
  // Planes come red, green, blue; pixels are stored blue, green, red.
  int sampleBytes = depth == 48 ? 2 : 1;
  int pixelBytes = depth / 8;
  const BYTE* src = (const BYTE*)source;
  for (int r = 0; r < rowCount; r++, src += sourceStride) {
    int row = firstRow + r;
    if (row < 0) continue;
    if (row >= height) break;
    // Plane 0 (red) goes to byte 2 of a 24-bit pixel and byte 4 of a 48-bit one. The fourth byte
    // of a 32-bit pixel is never written.
    BYTE* dst = DibRowPointer(bmi, row) + (size_t)x * pixelBytes + (2 - plane) * sampleBytes;
    const BYTE* s = src;
    for (int i = 0; i < pixelCount; i++, dst += pixelBytes, s += sampleBytes) memcpy(dst, s, sampleBytes);
  }
}

void DibInvertBytes(void* bytes, size_t count) {
  BYTE* p = (BYTE*)bytes;
  for (size_t i = 0; i < count; i++) p[i] = (BYTE)~p[i];
}

// Works in place, and a second call restores the original order. Other depths are left as they
// are, as is the fourth byte of 32-bit pixels.
void DibSwapRedBlue(BITMAPINFOHEADER* bmi) {
  int depth = bmi->biBitCount;
  if (depth != 24 && depth != 32 && depth != 48) return;
  int width = DibWidth(bmi), height = DibHeight(bmi);
  for (int y = 0; y < height; y++) {
    BYTE* p = DibRowPointer(bmi, y);
    for (int x = 0; x < width; x++) {
      if (depth == 48) {
        uint16_t* s = (uint16_t*)(p + (size_t)x * 6);
        uint16_t t = s[0]; s[0] = s[2]; s[2] = t;
      } else {
        BYTE* q = p + (size_t)x * (depth / 8);
        BYTE t = q[0]; q[0] = q[2]; q[2] = t;
      }
    }
  }
}

// ---- colour tables ------------------------------------------------------------

void DibGrayRamp(BITMAPINFOHEADER* bmi) {
  if (bmi->biBitCount == 16) {
    if ((bmi->biCompression & 0xFF) == BI_BITFIELDS)
      for (int i = 0; i < 3; i++) DibMasks(bmi)[i] = 0xFFFF;
    return;
  }
  // Masks fill the space of the table here; writing a ramp would overwrite them.
  if ((bmi->biCompression & 0xFF) == BI_BITFIELDS) return;
  int n = DibColorCount(bmi);
  RGBQUAD* ct = DibColorTable(bmi);
  for (int i = 0; i < n; i++) {
    // Spreads the entries evenly over 0 to 255: 16 entries step by 17, two give 0 and 255. A
    // single entry becomes black, which avoids dividing by zero.
    BYTE v = n > 1 ? (BYTE)(i * 255 / (n - 1)) : 0;
    ct[i] = RGBQUAD{v, v, v, 0};
  }
}

void DibDefaultColorTable(BITMAPINFOHEADER* bmi, int pixelType) {
  int depth = bmi->biBitCount;
  if (depth == 16) {
    // Without the bitfields mark no room is set aside for masks, and writing them would land in
    // the pixels.
    if ((bmi->biCompression & 0xFF) != BI_BITFIELDS) return;
    const DWORD* masks = nullptr;
    static constexpr DWORD kGray[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    masks = (pixelType == TWPT_BW || pixelType == TWPT_GRAY) ? kGray : kMask555;
    for (int i = 0; i < 3; i++) DibMasks(bmi)[i] = masks[i];
    return;
  }
  if (pixelType == TWPT_BW || pixelType == TWPT_GRAY) {
    DibGrayRamp(bmi);
  } else if (pixelType == TWPT_PALETTE && (depth == 8 || depth == 4)) {
    RGBQUAD* ct = DibColorTable(bmi);
    int n = DibColorCount(bmi);
    for (int i = 0; i < n && i < 256; i++) {
      // For 4 bits, entry 8 maps to 248 and entry 15 to 255, so the short palette takes both ends
      // of the long one.
      int src = (depth == 8 || i < 8) ? i : 240 + i;  // 4 bit: entries 0-7 and 248-255
      uint32_t c = kDibPalette256[src];
      ct[i] = RGBQUAD{(BYTE)c, (BYTE)(c >> 8), (BYTE)(c >> 16), 0};
    }
  } else if (pixelType == TWPT_CMY || pixelType == TWPT_CMYK) {
    // Only the low byte is replaced, so a transfer compression code in the second byte survives.
    bmi->biCompression = (bmi->biCompression & ~0xFFu) | kDibCompressionCmy;
  }
}

void DibCopyColorTable(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src) {
  uint32_t d = DibTableBytes(dst), s = DibTableBytes(src);
  BYTE* to = (BYTE*)DibColorTable(dst);
  // Entries beyond a shorter source become zero: a 64-byte table copied into a 1024-byte one
  // leaves 960 zero bytes. A longer source is cut to the destination's size, which protects its
  // pixels.
  if (s < d) memset(to, 0, d);
  memcpy(to, DibColorTable(src), s < d ? s : d);
}

// Exact match only, including a zero reserved byte; the first of several equal entries wins, and
// -1 means none. Bitfield bitmaps have masks rather than colours, so they never match.
int DibFindColor(const BITMAPINFOHEADER* bmi, int red, int green, int blue) {
  if ((bmi->biCompression & 0xFF) == BI_BITFIELDS) return -1;
  int n = DibColorCount(bmi);
  const RGBQUAD* ct = DibColorTable(bmi);
  for (int i = 0; i < n; i++)
    if (ct[i].rgbRed == red && ct[i].rgbGreen == green && ct[i].rgbBlue == blue && ct[i].rgbReserved == 0)
      return i;
  return -1;
}

// Distance is the sum of the three channel differences, at most 765 for byte values. On a tie the
// lowest index wins; an empty table also gives 0, so count should be at least 1.
int DibNearestColor(const RGBQUAD* table, int count, int red, int green, int blue) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < count; i++) {
    int d = std::abs(table[i].rgbRed - red) + std::abs(table[i].rgbGreen - green) +
            std::abs(table[i].rgbBlue - blue);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// ---- BMP file image -------------------------------------------------------------

DWORD DibBmpFileHeader(const BITMAPINFOHEADER* bmi, BYTE header[14]) {
  uint64_t offset = 14 + (uint64_t)bmi->biSize + DibTableBytes(bmi);
  uint64_t total;
  if (bmi->biCompression == BI_RGB || bmi->biCompression == BI_BITFIELDS) {
    total = offset + DibImageBytes(bmi);
  } else {
    // Other compressions have a size that the dimensions do not give, so biSizeImage is needed.
    if (bmi->biSizeImage == 0) return 0;
    total = offset + bmi->biSizeImage;
  }
  if (total > 0xFFFFFFFFu) return 0;
  // Writes the low byte first, as the BMP format requires, at offsets that need not be aligned.
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) header[at + i] = (BYTE)(v >> (8 * i));
  };
  header[0] = 'B';
  header[1] = 'M';
  put32(2, (uint32_t)total);
  put32(6, 0);
  put32(10, (uint32_t)offset);
  return (DWORD)total;
}

DWORD DibToBmpImage(const BITMAPINFOHEADER* bmi, void* buffer, size_t size) {
  BYTE header[14];
  DWORD total = DibBmpFileHeader(bmi, header);
  // With a null or too small buffer it only reports the size needed, so a caller can ask first,
  // allocate and call again.
  if (total == 0 || !buffer || size < total) return total;
  memcpy(buffer, header, 14);
  // Header, table and pixels lie one after another in the block, so a single copy serves for all
  // three.
  memcpy((BYTE*)buffer + 14, bmi, (size_t)total - 14);
  return total;
}

// ---- resolution and units ------------------------------------------------------

double DibPpmToDpi(LONG ppm) { return ppm * 0.0254; }

// Rounds to the nearest whole number for positive values: 300 dpi is 11811.02 and is stored as
// 11811.
LONG DibDpiToPpm(double dpi) { return (LONG)(dpi / 0.0254 + 0.5); }

double DibSnapDpi(double dpi) {
  double nearest = std::floor(dpi + 0.5);
  // Undoes the rounding to whole pixels per metre: 11811 reads back as 299.9994 and becomes 300,
  // since the tolerance there is 0.12. Values under 50 dpi and those farther from a whole number
  // stay as they are.
  if (dpi >= 50 && std::fabs(dpi - nearest) < 0.0004 * dpi) return nearest;
  return dpi;
}

double DibConvertUnits(double value, int fromUnit, int toUnit) {
  // Each factor is the number of units in one inch, so the value is converted through inches: 2.54
  // centimetres to points is 2.54 * 72 / 2.54 = 72.
  auto factor = [](int unit) {
    switch (unit) {
      case 1: return 2.54;   // centimetres
      case 2: return 6.0;    // picas
      case 3: return 72.0;   // points
      case 4: return 1440.0; // twips
      default: return 1.0;   // inches and anything unknown
    }
  };
  return value * factor(toUnit) / factor(fromUnit);
}

// ---- transfer compression ----------------------------------------------------

void DibSetTransferCompression(HDIB hdib, int code) {
  // The code occupies the second byte of biCompression, and 0 clears it. The low byte is kept, so
  // tests for masks or the CMY mark still work; a handle that cannot be locked is ignored.
  if (DibView bmi{hdib}) bmi->biCompression = (bmi->biCompression & ~0xFF00u) | ((DWORD)(code & 0xFF) << 8);
}

bool DibHasTransferCompression(HDIB hdib) {
  DibView bmi(hdib);
  // A handle that cannot be locked gives false, the same answer as a bitmap with plain pixels.
  return bmi && !DibHasPixelData(bmi.get());
}
