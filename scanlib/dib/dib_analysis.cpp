// Histograms, the automatic threshold, region averages, column projections
// and the blank-page measure.
//
// The automatic threshold is the iterative intersection of means: start at
// 128, split the histogram there, and move to the midpoint of the two sides'
// mean levels until it stays put. Integer rounding can make it alternate
// between two neighbouring levels, so the rounds are bounded.
//
// The blank measure is the fraction of dark pixels in the page without a
// border of 1/25 of its width and height (where scanner edges and punch
// holes live): level 0 of a bitonal page, levels below the region's automatic
// threshold otherwise.

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Enough rounds for any histogram to settle; a pair of levels that alternate
// stops here instead of looping.
constexpr int kMaxThresholdRounds = 256;

// The rectangle clipped to the bitmap; false when nothing is left.
bool Clip(const BITMAPINFOHEADER* bmi, DibRect* r) {
  if (r->x0 < 0) r->x0 = 0;
  if (r->y0 < 0) r->y0 = 0;
  if (r->x1 > DibWidth(bmi)) r->x1 = DibWidth(bmi);
  if (r->y1 > DibHeight(bmi)) r->y1 = DibHeight(bmi);
  return r->x0 < r->x1 && r->y0 < r->y1;
}

// x + width without overflow, as the exclusive end of a rectangle.
int EndOf(int start, int length) {
  int64_t end = (int64_t)start + length;
  return end > INT32_MAX ? INT32_MAX : end < INT32_MIN ? INT32_MIN : (int)end;
}

}  // namespace

bool DibHistogram(const BITMAPINFOHEADER* bmi, int channel, LONG counts[256], const DibRect* rect) {
  memset(counts, 0, 256 * sizeof(LONG));
  if (!DibHasPixelData(bmi)) return false;
  DibRect r = rect ? *rect : DibRect{0, 0, DibWidth(bmi), DibHeight(bmi)};
  if (!Clip(bmi, &r)) return true;
  DibRowReader reader;
  if (!DibRowReaderFor(bmi, channel, &reader)) return false;
  std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[(size_t)DibWidth(bmi) + 1]);
  if (!row) return false;
  // Counted in 64 bits: a large 1-bit page holds more pixels than a LONG.
  // Rows count into four 32-bit tables in turn, so that runs of equal
  // levels do not wait on one counter; the tables are added to the totals
  // before any of them could overflow (and at the end). Rows a reader
  // would only copy are counted in place.
  uint64_t wide[256] = {};
  uint32_t part[4][256] = {};
  const int64_t span = r.x1 - r.x0;
  const int64_t rowsPerFlush = std::max<int64_t>(1, (int64_t)INT32_MAX / span);
  auto flush = [&] {
    for (int i = 0; i < 256; i++) wide[i] += (uint64_t)part[0][i] + part[1][i] + part[2][i] + part[3][i];
    memset(part, 0, sizeof part);
  };
  int64_t pending = 0;
  for (int y = r.y0; y < r.y1; y++) {
    const BYTE* p = DibRowInPlace(reader, y);
    if (!p) {
      DibReadRow(reader, y, row.get());
      p = row.get();
    }
    int x = r.x0;
    for (; x + 4 <= r.x1; x += 4) part[0][p[x]]++, part[1][p[x + 1]]++, part[2][p[x + 2]]++, part[3][p[x + 3]]++;
    for (; x < r.x1; x++) part[0][p[x]]++;
    if (++pending == rowsPerFlush) {
      flush();
      pending = 0;
    }
  }
  flush();
  for (int i = 0; i < 256; i++) counts[i] = wide[i] > INT32_MAX ? INT32_MAX : (LONG)wide[i];
  return true;
}

int DibAutoThreshold(const LONG counts[256]) {
  int t = 128;
  for (int round = 0; round < kMaxThresholdRounds; round++) {
    double n1 = 0, s1 = 0, n2 = 0, s2 = 0;
    for (int i = 0; i < t; i++) n1 += counts[i], s1 += (double)i * counts[i];
    for (int i = t; i < 256; i++) n2 += counts[i], s2 += (double)i * counts[i];
    if (n1 <= 0 || n2 <= 0) return t;
    int next = (int)((s1 / n1 + s2 / n2) / 2 + 0.5);
    if (next == t) return t;
    t = next;
  }
  return t;
}

double DibAvgRegion(const BITMAPINFOHEADER* bmi, int x, int y, int width, int height, int channel) {
  if (!DibHasPixelData(bmi)) return -1;
  DibRect r{x, y, EndOf(x, width), EndOf(y, height)};
  if (!Clip(bmi, &r)) return 0;
  uint64_t sum = 0;
  if (r.x1 - r.x0 == 1) {
    for (int row = r.y0; row < r.y1; row++) {
      BYTE v;
      DibReadPixelChannel(bmi, r.x0, row, channel, &v);
      sum += v;
    }
  } else {
    DibRowReader reader;
    if (!DibRowReaderFor(bmi, channel, &reader)) return -1;
    std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[(size_t)DibWidth(bmi) + 1]);
    if (!buf) return -1;
    for (int row = r.y0; row < r.y1; row++) {
      DibReadRow(reader, row, buf.get());
      for (int i = r.x0; i < r.x1; i++) sum += buf[i];
    }
  }
  return (double)sum / ((double)(r.x1 - r.x0) * (double)(r.y1 - r.y0));
}

bool DibProjectColumns(const BITMAPINFOHEADER* bmi, int x, int y, int width, int height, int channel, BYTE* out) {
  if (width > 0) memset(out, 0, (size_t)width);
  if (!DibHasPixelData(bmi)) return false;
  DibRect r{x, y, EndOf(x, width), EndOf(y, height)};
  if (!Clip(bmi, &r)) return true;
  DibRowReader reader;
  if (!DibRowReaderFor(bmi, channel, &reader)) return false;
  std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[(size_t)DibWidth(bmi) + 1]);
  std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[(size_t)(r.x1 - r.x0)]());
  if (!buf || !sums) return false;
  for (int row = r.y0; row < r.y1; row++) {
    DibReadRow(reader, row, buf.get());
    for (int i = r.x0; i < r.x1; i++) sums[i - r.x0] += buf[i];
  }
  uint64_t rows = (uint64_t)(r.y1 - r.y0);
  for (int i = r.x0; i < r.x1; i++) out[i - x] = (BYTE)((sums[i - r.x0] + rows / 2) / rows);
  return true;
}

double DibDarkFraction(const BITMAPINFOHEADER* bmi) {
  if (!DibHasPixelData(bmi)) return -1;
  int w = DibWidth(bmi), h = DibHeight(bmi);
  DibRect r{w / 25, h / 25, w - w / 25, h - h / 25};
  if (bmi->biBitCount < 8) {
    r.x0 &= ~7;
    r.x1 = (r.x1 + 7) & ~7;
    if (r.x1 > w) r.x1 = w;
  }
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return 0;
  LONG counts[256];
  if (!DibHistogram(bmi, 0, counts, &r)) return -1;
  double dark = 0;
  if (bmi->biBitCount == 1) {
    dark = counts[0];
  } else {
    int t = DibAutoThreshold(counts);
    for (int i = 0; i < t; i++) dark += counts[i];
  }
  return dark / ((double)(r.x1 - r.x0) * (double)(r.y1 - r.y0));
}
