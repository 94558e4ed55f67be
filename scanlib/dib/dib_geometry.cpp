// Bit-block transfers, region copies, flips, mirrors, quarter and half turns,
// and the column and row shifts the straightening is made of.
//
// Every pixel move goes through one run copier: a run of pixels of one row
// combined into a run of another (or the same) row by a raster operation.
// 1-bit runs are first gathered into a scratch buffer aligned to the
// destination's bit offset, so that any pair of offsets, and runs that
// overlap in one row buffer, combine correctly with whole-byte operations;
// 4-bit runs go nibble by nibble unless both offsets and the width are even;
// deeper runs are byte runs.

#include "scanlib/dib/dib_geometry.h"

#include "scanlib/dib/dib_owner.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Operations that leave the destination as it is.
bool RopDoesNothing(int rop) { return rop < 0 || (rop >= 4 && rop <= 17) || rop > kRopMin; }

inline BYTE RopByte(BYTE d, BYTE s, int rop) {
  switch (rop) {
    case kRopCopy: return s;
    case kRopOr: return d | s;
    case kRopAnd: return d & s;
    case kRopXor: return d ^ s;
    case kRopAndNot: return d & (BYTE)~s;
    case kRopMin: return d < s ? d : s;
    default: return d;
  }
}

// Eight bits of src from bit p on (bits before bit 0 read 0). lastByte is the
// last byte the run may read.
inline BYTE Bits8(const BYTE* src, int64_t p, int64_t lastByte) {
  if (p < 0) return (BYTE)(src[0] >> (-p));
  int64_t i = p >> 3;
  int o = (int)(p & 7);
  BYTE v = (BYTE)(src[i] << o);
  if (o && i + 1 <= lastByte) v |= (BYTE)(src[i + 1] >> (8 - o));
  return v;
}

void RunBits(BYTE* dst, int64_t dx, const BYTE* src, int64_t sx, int64_t w, int rop, std::vector<BYTE>& scratch) {
  // On 1-bit rows the smaller of two pixels is their AND.
  if (rop == kRopMin) rop = kRopAnd;
  int dOff = (int)(dx & 7);
  size_t n = (size_t)((dOff + w + 7) / 8);
  if (scratch.size() < n) scratch.resize(n);
  int64_t lastByte = (sx + w - 1) >> 3;
  for (size_t j = 0; j < n; j++) scratch[j] = Bits8(src, sx - dOff + 8 * (int64_t)j, lastByte);
  BYTE* d = dst + (dx >> 3);
  int endBits = (int)((dOff + w) & 7);
  for (size_t j = 0; j < n; j++) {
    BYTE mask = 0xFF;
    if (j == 0) mask = (BYTE)(0xFF >> dOff);
    if (j == n - 1 && endBits) mask &= (BYTE)(0xFF << (8 - endBits));
    BYTE r = RopByte(d[j], scratch[j], rop);
    d[j] = (BYTE)((r & mask) | (d[j] & ~mask));
  }
}

inline int Nibble(const BYTE* p, int64_t x) { return (x & 1) ? (p[x >> 1] & 15) : (p[x >> 1] >> 4); }
inline void SetNibble(BYTE* p, int64_t x, int v) {
  BYTE& b = p[x >> 1];
  b = (x & 1) ? (BYTE)((b & 0xF0) | v) : (BYTE)((b & 0x0F) | (v << 4));
}

void RunNibbles(BYTE* dst, int64_t dx, const BYTE* src, int64_t sx, int64_t w, int rop, std::vector<BYTE>& scratch) {
  if (!(dx & 1) && !(sx & 1) && !(w & 1) && rop != kRopMin) {
    if (rop == kRopCopy) {
      memmove(dst + dx / 2, src + sx / 2, (size_t)w / 2);
    } else {
      if (scratch.size() < (size_t)w / 2) scratch.resize((size_t)w / 2);
      memcpy(scratch.data(), src + sx / 2, (size_t)w / 2);
      DibRasterOpRow(dst + dx / 2, scratch.data(), (size_t)w / 2, rop);
    }
    return;
  }
  if (scratch.size() < (size_t)w) scratch.resize((size_t)w);
  for (int64_t i = 0; i < w; i++) scratch[i] = (BYTE)Nibble(src, sx + i);
  for (int64_t i = 0; i < w; i++) {
    int d = Nibble(dst, dx + i);
    SetNibble(dst, dx + i, RopByte((BYTE)d, scratch[i], rop) & 15);
  }
}

// Combines w pixels of src from pixel sx into dst from pixel dx. The rows may
// be the same buffer.
void CopyRun(BYTE* dst, int64_t dx, const BYTE* src, int64_t sx, int64_t w, int depth, int rop,
             std::vector<BYTE>& scratch) {
  if (w <= 0 || RopDoesNothing(rop)) return;
  if (depth == 1) return RunBits(dst, dx, src, sx, w, rop, scratch);
  if (depth == 4) return RunNibbles(dst, dx, src, sx, w, rop, scratch);
  size_t bytes = (size_t)(w * depth / 8);
  BYTE* d = dst + dx * depth / 8;
  const BYTE* s = src + sx * depth / 8;
  if (rop == kRopCopy) {
    memmove(d, s, bytes);
    return;
  }
  if (scratch.size() < bytes) scratch.resize(bytes);
  memcpy(scratch.data(), s, bytes);
  DibRasterOpRow(d, scratch.data(), bytes, rop);
}

void SwapBytes(BYTE* a, BYTE* b, int n) {
  for (int i = 0; i < n; i++) std::swap(a[i], b[i]);
}

constexpr BYTE ReverseBits(BYTE b) {
  b = (BYTE)(((b & 0xF0) >> 4) | ((b & 0x0F) << 4));
  b = (BYTE)(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
  b = (BYTE)(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
  return b;
}

// Tile edge of the quarter turns: a tile of source rows and destination rows
// stays in the cache while its pixels move.
constexpr int kTurnTile = 64;

}  // namespace

void DibRasterOpRow(BYTE* dst, const BYTE* src, size_t count, int rop) {
  if (RopDoesNothing(rop)) return;
  switch (rop) {
    case kRopCopy: memmove(dst, src, count); return;
    case kRopOr: for (size_t i = 0; i < count; i++) dst[i] |= src[i]; return;
    case kRopAnd: for (size_t i = 0; i < count; i++) dst[i] &= src[i]; return;
    case kRopXor: for (size_t i = 0; i < count; i++) dst[i] ^= src[i]; return;
    case kRopAndNot: for (size_t i = 0; i < count; i++) dst[i] &= (BYTE)~src[i]; return;
    case kRopMin: for (size_t i = 0; i < count; i++) dst[i] = std::min(dst[i], src[i]); return;
  }
}

int DibBlit(BITMAPINFOHEADER* dst, int x, int y, const BITMAPINFOHEADER* src, int sx, int sy, int width,
            int height, int rop) {
  if (dst->biBitCount != src->biBitCount) return -3;
  if (!DibHasPixelData(dst) || !DibHasPixelData(src)) return -3;
  int64_t srcW = DibWidth(src), srcH = DibHeight(src), dstW = DibWidth(dst), dstH = DibHeight(dst);
  int64_t X = x, Y = y, SX = sx, SY = sy;
  int64_t w = width == -1 ? srcW : width, h = height == -1 ? srcH : height;
  if (SX < 0) X -= SX, w += SX, SX = 0;
  if (SY < 0) Y -= SY, h += SY, SY = 0;
  w = std::min(w, srcW - SX);
  h = std::min(h, srcH - SY);
  if (X < 0) SX -= X, w += X, X = 0;
  if (Y < 0) SY -= Y, h += Y, Y = 0;
  w = std::min(w, dstW - X);
  h = std::min(h, dstH - Y);
  if (w <= 0 || h <= 0 || RopDoesNothing(rop)) return 0;
  std::vector<BYTE> scratch;
  int depth = dst->biBitCount;
  // Within one bitmap, rows moving down are taken from the bottom up so that
  // no source row is overwritten before it is read.
  bool upward = dst == src && Y > SY;
  for (int64_t i = 0; i < h; i++) {
    int64_t r = upward ? h - 1 - i : i;
    CopyRun(DibRowPointer(dst, (int)(Y + r)), X, DibRowPointer(src, (int)(SY + r)), SX, w, depth, rop, scratch);
  }
  return 0;
}

void DibRegionCopy(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src, int x, int y, int fill) {
  int64_t w = DibWidth(dst), h = DibHeight(dst);
  bool inside = x >= 0 && y >= 0 && x + w <= DibWidth(src) && y + h <= DibHeight(src);
  if (!inside) memset((BYTE*)dst + DibBitsOffset(dst), fill & 0xFF, (size_t)DibImageBytes(dst));
  DibBlit(dst, 0, 0, src, x, y, (int)w, (int)h, kRopCopy);
  dst->biXPelsPerMeter = src->biXPelsPerMeter;
  dst->biYPelsPerMeter = src->biYPelsPerMeter;
}

bool DibCropInPlace(HDIB hdib, int x, int y, int width, int height) {
  uint64_t size;
  {
    DibView view(hdib);
    BITMAPINFOHEADER* bmi = view.get();
    if (!bmi || !DibHasPixelData(bmi)) return false;
    int depth = bmi->biBitCount, w = DibWidth(bmi), h = DibHeight(bmi);
    DWORD kind = bmi->biCompression & 0xFF;
    // The layout DIB_RegionCopy gives its copy: a 40-byte header, bottom-up
    // rows, no masks, and the table a new bitmap of this depth has.
    uint32_t table = depth == 8 ? 1024u : 0u;
    bool layout = bmi->biSize == sizeof(BITMAPINFOHEADER) && bmi->biHeight > 0 &&
                  (depth == 8 || depth == 24 || depth == 32 || depth == 48) &&
                  (kind == BI_RGB || kind == kDibCompressionCmy) && DibTableBytes(bmi) == table;
    bool inside = x >= 0 && y >= 0 && width >= 1 && height >= 1 && (int64_t)x + width <= w &&
                  (int64_t)y + height <= h;
    if (!layout || !inside || GlobalSize(hdib) < DibBitsOffset(bmi) + DibImageBytes(bmi)) return false;
    BYTE* bits = (BYTE*)bmi + DibBitsOffset(bmi);
    size_t from = DibStride(bmi), bytes = (size_t)(depth / 8);
    size_t to = (size_t)DibStrideFor(depth, width), used = (size_t)width * bytes;
    // Row r from the bottom of the rectangle is row (h - y - height) + r from
    // the bottom of the page; it only ever moves toward the start, and a
    // row is written after every row it overwrites has moved.
    size_t below = (size_t)(h - y - height);
    for (size_t r = 0; r < (size_t)height; r++) {
      BYTE* out = bits + r * to;
      const BYTE* in = bits + (below + r) * from + (size_t)x * bytes;
      if (out != in) memmove(out, in, used);
      if (to > used) memset(out + used, 0, to - used);
    }
    bmi->biWidth = width;
    bmi->biHeight = height;
    bmi->biSizeImage = (DWORD)DibImageBytes(bmi);
    bmi->biClrUsed = 0;
    bmi->biClrImportant = 0;
    bmi->biPlanes = 1;
    size = DibBitsOffset(bmi) + DibImageBytes(bmi);
  }
  // Shrinking keeps the bytes where they are.
  GlobalReAlloc(hdib, (SIZE_T)size, 0);
  return true;
}

void DibFlipVertical(BITMAPINFOHEADER* bmi) {
  int h = DibHeight(bmi);
  uint32_t stride = DibStride(bmi);
  for (int i = 0; i < h / 2; i++) SwapBytes(DibRowPointer(bmi, i), DibRowPointer(bmi, h - 1 - i), (int)stride);
}

void DibMirrorRow(BYTE* row, int width, int depth) {
  if (width <= 1) return;
  switch (depth) {
    case 1: {
      int n = (width + 7) / 8;
      std::reverse(row, row + n);
      for (int i = 0; i < n; i++) row[i] = ReverseBits(row[i]);
      int s = width % 8 ? 8 - width % 8 : 0;
      if (s) {
        for (int i = 0; i + 1 < n; i++) row[i] = (BYTE)((row[i] << s) | (row[i + 1] >> (8 - s)));
        row[n - 1] = (BYTE)(row[n - 1] << s);
      }
      return;
    }
    case 4:
      if (width % 2 == 0) {
        int n = width / 2;
        std::reverse(row, row + n);
        for (int i = 0; i < n; i++) row[i] = (BYTE)((row[i] << 4) | (row[i] >> 4));
      } else {
        for (int i = 0, j = width - 1; i < j; i++, j--) {
          int a = Nibble(row, i), b = Nibble(row, j);
          SetNibble(row, i, b);
          SetNibble(row, j, a);
        }
      }
      return;
    default: {
      int bytes = (depth + 7) / 8;
      for (int i = 0, j = width - 1; i < j; i++, j--) SwapBytes(row + (size_t)i * bytes, row + (size_t)j * bytes, bytes);
      return;
    }
  }
}

void DibRotate180(BITMAPINFOHEADER* bmi) {
  int w = DibWidth(bmi), h = DibHeight(bmi), depth = bmi->biBitCount;
  uint32_t used = DibUsedRowBytes(bmi);
  for (int i = 0, j = h - 1; i <= j; i++, j--) {
    BYTE* a = DibRowPointer(bmi, i);
    DibMirrorRow(a, w, depth);
    if (i == j) break;
    BYTE* b = DibRowPointer(bmi, j);
    DibMirrorRow(b, w, depth);
    SwapBytes(a, b, (int)used);
  }
}

HDIB DibRotateCopy(const BITMAPINFOHEADER* src, int quarterTurns) {
  if (!DibHasPixelData(src)) return nullptr;
  int n = ((quarterTurns % 4) + 4) % 4;
  int w = DibWidth(src), h = DibHeight(src), depth = src->biBitCount;
  bool odd = n & 1;
  DibOwner out(DibCreate(depth, odd ? h : w, odd ? w : h, DibPixelType(src)));
  if (!out) return nullptr;
  DibView view(out.get());
  BITMAPINFOHEADER* dst = view.get();
  if (!dst || dst->biBitCount != depth) return nullptr;
  DibCopyColorTable(dst, src);
  dst->biCompression = src->biCompression;
  if (!odd) {
    uint32_t used = DibUsedRowBytes(src);
    for (int y = 0; y < h; y++) memcpy(DibRowPointer(dst, y), DibRowPointer(src, y), used);
    dst->biXPelsPerMeter = src->biXPelsPerMeter;
    dst->biYPelsPerMeter = src->biYPelsPerMeter;
    if (n == 2) DibRotate180(dst);
    view.Unlock();
    return out.release();
  }
  memset((BYTE*)dst + DibBitsOffset(dst), 0, (size_t)DibImageBytes(dst));
  dst->biXPelsPerMeter = src->biYPelsPerMeter;
  dst->biYPelsPerMeter = src->biXPelsPerMeter;
  // Source pixel (x, y) goes to (h - 1 - y, x) for a clockwise turn and to
  // (y, w - 1 - x) for a counter-clockwise one.
  std::vector<BYTE*> rows(w);
  for (int x = 0; x < w; x++) rows[x] = DibRowPointer(dst, n == 1 ? x : w - 1 - x);
  int bytes = depth / 8;
  for (int y0 = 0; y0 < h; y0 += kTurnTile) {
    int y1 = std::min(h, y0 + kTurnTile);
    for (int x0 = 0; x0 < w; x0 += kTurnTile) {
      int x1 = std::min(w, x0 + kTurnTile);
      for (int y = y0; y < y1; y++) {
        const BYTE* s = DibRowPointer(src, y);
        int c = n == 1 ? h - 1 - y : y;
        switch (depth) {
          case 1:
            for (int x = x0; x < x1; x++)
              if ((s[x >> 3] >> (7 - (x & 7))) & 1) rows[x][c >> 3] |= (BYTE)(0x80 >> (c & 7));
            break;
          case 4:
            for (int x = x0; x < x1; x++) SetNibble(rows[x], c, Nibble(s, x));
            break;
          case 8:
            for (int x = x0; x < x1; x++) rows[x][c] = s[x];
            break;
          default:
            for (int x = x0; x < x1; x++) memcpy(rows[x] + (size_t)c * bytes, s + (size_t)x * bytes, bytes);
            break;
        }
      }
    }
  }
  view.Unlock();
  return out.release();
}

void DibShiftColumns(BITMAPINFOHEADER* bmi, int first, int count, int shift) {
  int w = DibWidth(bmi), h = DibHeight(bmi);
  if (first < 0) count += first, first = 0;
  if (count > w - first) count = w - first;
  int a = shift < 0 ? -shift : shift;
  if (count <= 0 || a == 0 || a >= h) return;
  std::vector<BYTE> scratch;
  int depth = bmi->biBitCount;
  if (shift < 0) {
    for (int r = 0; r < h - a; r++)
      CopyRun(DibRowPointer(bmi, r), first, DibRowPointer(bmi, r + a), first, count, depth, kRopCopy, scratch);
  } else {
    for (int r = h - 1; r >= a; r--)
      CopyRun(DibRowPointer(bmi, r), first, DibRowPointer(bmi, r - a), first, count, depth, kRopCopy, scratch);
  }
}

void DibShiftRows(BITMAPINFOHEADER* bmi, int first, int count, int shift) {
  int w = DibWidth(bmi), h = DibHeight(bmi);
  if (first < 0) count += first, first = 0;
  if (count > h - first) count = h - first;
  int a = shift < 0 ? -shift : shift;
  if (count <= 0 || a == 0 || a >= w) return;
  std::vector<BYTE> scratch;
  int depth = bmi->biBitCount;
  for (int r = first; r < first + count; r++) {
    BYTE* row = DibRowPointer(bmi, r);
    if (shift > 0) CopyRun(row, a, row, 0, w - a, depth, kRopCopy, scratch);
    else CopyRun(row, 0, row, a, w - a, depth, kRopCopy, scratch);
  }
}
