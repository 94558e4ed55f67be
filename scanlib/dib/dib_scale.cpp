// Scaling by area averaging, and reduction by an integer factor.
//
// Scaling is separable: each source row is first scaled horizontally, then
// the scaled rows are accumulated vertically, each weighted by how much of
// the destination row's span it covers. Positions are measured in units of
// 1 / destination size, so every overlap is an exact integer and each output
// is the overlap-weighted sum divided by the source span. One-sample rows
// whose width shrinks by a whole factor k take a fixed-point path (sum times
// ceil(65536 / k), shifted by 16); shrinks between 5 and 53 times sum whole
// pixels only, which is within a level of the exact mean at those factors.
// Fixed-point results are clamped: for large k the rounded-up reciprocal
// would carry a white sum past 255.

#include "scanlib/dib/dib_geometry.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

inline BYTE Clamp255(int64_t v) { return (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint32_t Reciprocal16(int64_t n) { return (uint32_t)((65536 + n - 1) / n); }

struct HorizontalScaler {
  int sw = 0, dw = 0, samples = 1;

  // Overlap-weighted mean of the source pixels under each output pixel.
  void Weighted(const BYTE* in, BYTE* out) const {
    for (int i = 0; i < dw; i++) {
      int64_t start = (int64_t)i * sw, end = start + sw;  // in 1 / dw pixels
      int64_t j0 = start / dw, j1 = (end + dw - 1) / dw;
      for (int c = 0; c < samples; c++) {
        int64_t sum = 0;
        for (int64_t j = j0; j < j1 && j < sw; j++) {
          int64_t ov = std::min((j + 1) * dw, end) - std::max(j * dw, start);
          sum += ov * in[j * samples + c];
        }
        out[(size_t)i * samples + c] = Clamp255((int64_t)((double)sum / sw + 0.5));
      }
    }
  }

  void Row(const BYTE* in, BYTE* out) const {
    if (sw == dw) {
      memcpy(out, in, (size_t)sw * samples);
      return;
    }
    if (samples == 1) {
      if (sw % dw == 0) {
        int k = sw / dw;
        uint32_t r = Reciprocal16(k);
        for (int i = 0; i < dw; i++) {
          uint64_t sum = 0;
          for (int j = 0; j < k; j++) sum += in[(size_t)i * k + j];
          out[i] = Clamp255((int64_t)((sum * r) >> 16));
        }
        return;
      }
      if (5LL * dw >= sw || sw >= 53LL * dw) return Weighted(in, out);
      for (int i = 0; i < dw; i++) {
        int64_t j0 = (int64_t)i * sw / dw, j1 = (int64_t)(i + 1) * sw / dw;
        uint64_t sum = 0;
        for (int64_t j = j0; j < j1; j++) sum += in[j];
        out[i] = Clamp255((int64_t)((sum * Reciprocal16(j1 - j0)) >> 16));
      }
      return;
    }
    if (samples == 3 && dw == 2 * sw) {
      for (int i = 0; i < sw; i++) {
        const BYTE* a = in + (size_t)i * 3;
        const BYTE* b = i + 1 < sw ? a + 3 : a;
        BYTE* o = out + (size_t)i * 6;
        for (int c = 0; c < 3; c++) o[c] = a[c], o[3 + c] = (BYTE)((a[c] + b[c]) >> 1);
      }
      return;
    }
    Weighted(in, out);
  }
};

// Reads source row y as the destination's samples: gray levels, blue, green,
// red triples, or raw 32-bit pixels.
struct SampleReader {
  const BITMAPINFOHEADER* src = nullptr;
  int samples = 1;
  DibRowReader gray;
  std::unique_ptr<BYTE[]> rgb;

  bool Init(const BITMAPINFOHEADER* bmi, int n) {
    src = bmi;
    samples = n;
    if (n == 1) return DibRowReaderFor(bmi, kChanGray, &gray);
    if (n == 3) {
      rgb.reset(new (std::nothrow) BYTE[(size_t)DibWidth(bmi) * 3 + 3]);
      return rgb != nullptr;
    }
    return true;
  }
  void Read(int y, BYTE* out) {
    int w = DibWidth(src);
    if (samples == 1) return DibReadRow(gray, y, out);
    if (samples == 4) return (void)memcpy(out, DibRowPointer(src, y), (size_t)w * 4);
    DibReadRowRGB(src, y, rgb.get());
    for (int x = 0; x < w; x++) {
      out[3 * x] = rgb[3 * x + 2];
      out[3 * x + 1] = rgb[3 * x + 1];
      out[3 * x + 2] = rgb[3 * x];
    }
  }
};

// Samples per pixel the scaler writes into dst, 0 when it cannot write dst
// from src.
int ScaleSamples(const BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src) {
  int type = DibPixelType(dst);
  if (dst->biBitCount == 8 && type == TWPT_GRAY) return 1;
  if (dst->biBitCount == 24 && type == TWPT_RGB) return 3;
  if (dst->biBitCount == 32 && type == TWPT_RGB && src->biBitCount == 32 && DibPixelType(src) == TWPT_RGB) return 4;
  return 0;
}

}  // namespace

bool BmiScaleCopy(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src) {
  dst->biXPelsPerMeter = src->biXPelsPerMeter;
  dst->biYPelsPerMeter = src->biYPelsPerMeter;
  if (!DibHasPixelData(src) || !DibHasPixelData(dst)) return false;
  int sw = DibWidth(src), sh = DibHeight(src), dw = DibWidth(dst), dh = DibHeight(dst);
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return true;
  if (sw == dw && sh == dh && src->biBitCount == dst->biBitCount && DibPixelType(src) == DibPixelType(dst)) {
    uint32_t used = DibUsedRowBytes(src);
    for (int y = 0; y < sh; y++) memcpy(DibRowPointer(dst, y), DibRowPointer(src, y), used);
    return true;
  }
  int samples = ScaleSamples(dst, src);
  if (!samples) return false;
  SampleReader reader;
  if (!reader.Init(src, samples)) return false;
  HorizontalScaler hs{sw, dw, samples};
  size_t srcRow = (size_t)sw * samples, dstRow = (size_t)dw * samples;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[srcRow + 4]);
  std::unique_ptr<BYTE[]> scaled(new (std::nothrow) BYTE[dstRow]);
  std::unique_ptr<float[]> acc(new (std::nothrow) float[dstRow]);
  std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[dstRow]);
  if (!in || !scaled || !acc || !out) return false;
  int64_t cached = -1;
  for (int i = 0; i < dh; i++) {
    int64_t start = (int64_t)i * sh, end = start + sh;  // in 1 / dh rows
    int64_t j0 = start / dh, j1 = (end + dh - 1) / dh;
    std::fill(acc.get(), acc.get() + dstRow, 0.0f);
    for (int64_t j = j0; j < j1 && j < sh; j++) {
      if (j != cached) {
        reader.Read((int)j, in.get());
        hs.Row(in.get(), scaled.get());
        cached = j;
      }
      float ov = (float)(std::min((j + 1) * dh, end) - std::max(j * dh, start));
      for (size_t c = 0; c < dstRow; c++) acc[c] += ov * scaled[c];
    }
    float span = (float)sh, half = sh == dh ? 0.0f : 0.5f;
    for (size_t c = 0; c < dstRow; c++) {
      float v = acc[c] / span + half;
      out[c] = v <= 0 ? 0 : v >= 255 ? 255 : (BYTE)v;
    }
    DibPutRow(dst, i, out.get());
  }
  return true;
}

HDIB DibScaleCopy(HDIB hdib, int width, int height) {
  DibView src(hdib);
  if (!src) return nullptr;
  if (width == DibWidth(src.get()) && height == DibHeight(src.get())) {
    src.Unlock();
    return DibCopy(hdib);
  }
  int type = DibPixelType(src.get());
  bool gray = type == TWPT_BW || type == TWPT_GRAY;
  DibOwner out(DibCreate(gray ? 8 : 24, width, height, gray ? TWPT_GRAY : TWPT_RGB));
  DibView dst(out.get());
  if (!dst || !BmiScaleCopy(dst.get(), src.get())) {
    DibLog("**BmiScaleCopy failed\n");
    return nullptr;
  }
  return out.release();
}

HDIB DibReduce(HDIB hdib, int k) {
  DibView view(hdib);
  const BITMAPINFOHEADER* src = view.get();
  if (!src) return nullptr;
  int w = DibWidth(src), h = DibHeight(src);
  if (k < 1 || !DibHasPixelData(src)) return nullptr;
  int dw = std::max(1, (int)(((int64_t)w + k - 1) / k)), dh = std::max(1, (int)(((int64_t)h + k - 1) / k));
  DibOwner out(DibCreate(8, dw, dh, TWPT_GRAY));
  DibView dst(out.get());
  DibRowReader reader;
  std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[(size_t)w + 1]);
  std::unique_ptr<uint32_t[]> acc(new (std::nothrow) uint32_t[(size_t)dw]());
  std::unique_ptr<BYTE[]> line(new (std::nothrow) BYTE[(size_t)dw]);
  if (!dst || !row || !acc || !line || !DibRowReaderFor(src, kChanGray, &reader)) return nullptr;
  int rows = 0, outRow = 0;
  for (int y = 0; y < h && w > 0; y++) {
    DibReadRow(reader, y, row.get());
    for (int g = 0; g < dw; g++) {
      int x0 = g * k, n = std::min(k, w - x0);
      uint32_t sum = 0;
      for (int i = 0; i < n; i++) sum += row[x0 + i];
      acc[g] += sum / (uint32_t)n;
    }
    if (++rows == k || y == h - 1) {
      for (int g = 0; g < dw; g++) line[g] = (BYTE)(acc[g] / (uint32_t)rows), acc[g] = 0;
      DibPutRow(dst.get(), outRow++, line.get());
      rows = 0;
    }
  }
  dst->biXPelsPerMeter = src->biXPelsPerMeter / k;
  dst->biYPelsPerMeter = src->biYPelsPerMeter / k;
  dst.Unlock();
  return out.release();
}
