// Straightening by two shears.
//
// A small turn by angle a is close to a vertical shear (column j moves up by
// sin a x (j - width / 2)) followed by a horizontal shear (row k moves right
// by sin a x (k - height / 2)). The vertical shear alone makes lines that
// fell by tan a per pixel level again, up to tan a - sin a (about a^3 / 2,
// 0.00002 degree at 2 degrees), so text lines come out straight to the
// accuracy of the skew search. Neighbouring columns (rows) of equal shift move
// together as one block, so a turn costs a few block moves per row instead of
// a resampling of every pixel. Shifts round halves up on both sides of the
// centre, as the skew search does, so both halves of the page move alike.
//
// The copy of a page of whole-byte pixels makes both shears in one pass: each
// output row is put together from runs of source rows, each output byte
// written once.
//
// The shears leave stale pixels along the borders; those margins are then
// combined (the smaller level wins) with the margins of the middle row and
// column, which the shears hardly moved, so a dark scanner background runs
// on along the edges.

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_geometry.h"
#include "scanlib/dib/dib_owner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

inline int Shift(double s, int index, int centre) { return (int)std::floor(s * (index - centre) + 0.5); }

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

namespace {

// The horizontal shear and the margin fill of BmiSkew, after its vertical
// shear (firstCol and lastCol: the shifts of the first and last column).
void ShearRowsAndFill(BITMAPINFOHEADER* bmi, double s, int firstCol, int lastCol) {
  int h = DibHeight(bmi);
  int firstRow = Shift(s, 0, h / 2), lastRow = Shift(s, h - 1, h / 2);
  if (firstRow != 0) {
    for (int j = 0; j < h;) {
      int shift = Shift(s, j, h / 2), k = j + 1;
      while (k < h && Shift(s, k, h / 2) == shift) k++;
      DibShiftRows(bmi, j, k - j, shift);
      j = k;
    }
  }
  BmiFillSkewEdges(bmi, std::max(std::abs(firstRow), std::abs(lastRow)), std::max(std::abs(firstCol), std::abs(lastCol)));
}

}  // namespace

void BmiSkew(BITMAPINFOHEADER* bmi, double angle) {
  if (!DibHasPixelData(bmi)) return;
  int w = DibWidth(bmi), h = DibHeight(bmi);
  if (w < 1 || h < 1) return;
  double s = std::sin(angle);
  int firstCol = Shift(s, 0, w / 2), lastCol = Shift(s, w - 1, w / 2);
  if (firstCol != 0) {
    for (int j = 0; j < w;) {
      int shift = Shift(s, j, w / 2), k = j + 1;
      while (k < w && Shift(s, k, w / 2) == shift) k++;
      DibShiftColumns(bmi, j, k - j, -shift);
      j = k;
    }
  }
  ShearRowsAndFill(bmi, s, firstCol, lastCol);
}

HDIB DibSkewedCopy(HDIB hdib, double angle) {
  SIZE_T size = GlobalSize(hdib);
  DibView source(size ? hdib : nullptr);
  const BITMAPINFOHEADER* src = source.get();
  if (!src) return nullptr;
  HDIB copy = DibAllocUncleared(size);
  DibView made(copy);
  BITMAPINFOHEADER* dst = made.get();
  if (!dst) {
    if (copy) DibBlockFree(copy);  // a block that cannot be locked is no bitmap yet
    return nullptr;
  }
  int w = DibWidth(src), h = DibHeight(src), depth = src->biBitCount;
  uint64_t bits = DibBitsOffset(src), image = DibImageBytes(src);
  bool rows = DibHasPixelData(src) && depth >= 8 && depth % 8 == 0 && w >= 1 && h >= 1 && bits + image <= size;
  double s = std::sin(angle);
  int firstCol = rows ? Shift(s, 0, w / 2) : 0, lastCol = rows ? Shift(s, w - 1, w / 2) : 0;
  if (!rows) {
    memcpy(dst, src, size);
    source.Unlock();
    BmiSkew(dst, angle);
    made.Unlock();
    return copy;
  }
  // Both shears as the copy is made, each output byte written once. The
  // vertical shear gives sheared row y: column x from row y + shift(x) where
  // that lies inside, else row y's own (as the shift in place leaves the rows
  // it vacates); the horizontal shear then moves that row by the row's shift,
  // the columns it vacates keeping the sheared row's own pixels. A shear whose
  // first shift rounds to 0 is left out, as BmiSkew leaves it out.
  memcpy(dst, src, (size_t)bits);
  memcpy((BYTE*)dst + bits + image, (const BYTE*)src + bits + image, (size_t)(size - bits - image));
  int bytes = depth / 8;
  size_t stride = DibStride(src);
  struct Run {
    int first, count, shift;
  };
  std::vector<Run> runs;
  std::vector<int> runOf((size_t)w);  // the run holding each column
  for (int j = 0; j < w;) {
    int shift = firstCol != 0 ? Shift(s, j, w / 2) : 0, k = j + 1;
    while (k < w && (firstCol != 0 ? Shift(s, k, w / 2) : 0) == shift) k++;
    for (int c = j; c < k; c++) runOf[(size_t)c] = (int)runs.size();
    runs.push_back(Run{j, k - j, shift});
    j = k;
  }
  // Columns [c0, c1) of sheared row y to out, starting at column d0.
  auto sheared = [&](BYTE* out, int y, int c0, int c1, int d0) {
    for (size_t i = (size_t)runOf[(size_t)c0]; i < runs.size() && runs[i].first < c1; i++) {
      const Run& r = runs[i];
      int a = std::max(c0, r.first), b = std::min(c1, r.first + r.count);
      int from = y + r.shift;
      if (from < 0 || from >= h) from = y;
      memcpy(out + (size_t)(d0 + a - c0) * bytes, DibRowPointer(src, from) + (size_t)a * bytes, (size_t)(b - a) * bytes);
    }
  };
  int firstRow = Shift(s, 0, h / 2), lastRow = Shift(s, h - 1, h / 2);
  size_t used = (size_t)w * bytes;
  for (int y = 0; y < h; y++) {
    BYTE* out = DibRowPointer(dst, y);
    int shift = firstRow != 0 ? Shift(s, y, h / 2) : 0, a = std::abs(shift);
    if (a == 0 || a >= w) {
      sheared(out, y, 0, w, 0);
    } else if (shift > 0) {
      sheared(out, y, 0, w - a, a);
      sheared(out, y, 0, a, 0);
    } else {
      sheared(out, y, a, w, 0);
      sheared(out, y, w - a, w, w - a);
    }
    if (stride > used) memcpy(out + used, DibRowPointer(src, y) + used, stride - used);
  }
  source.Unlock();
  BmiFillSkewEdges(dst, std::max(std::abs(firstRow), std::abs(lastRow)), std::max(std::abs(firstCol), std::abs(lastCol)));
  made.Unlock();
  return copy;
}

void BmiFillSkewEdges(BITMAPINFOHEADER* bmi, int hMargin, int vMargin) {
  int w = DibWidth(bmi), h = DibHeight(bmi);
  if (w < 1 || h < 1 || !DibHasPixelData(bmi)) return;
  int hm = std::clamp(hMargin, 0, w), vm = std::clamp(vMargin, 0, h);
  double top = DibAvgRegion(bmi, w / 2 - 2, 0, 5, vm, 0);
  double bottom = DibAvgRegion(bmi, w / 2 - 2, h - vm, 5, vm, 0);
  double left = DibAvgRegion(bmi, 0, h / 2 - 2, hm, 5, 0);
  double right = DibAvgRegion(bmi, w - hm, h / 2 - 2, hm, 5, 0);
  if (hm > 0) {
    for (int r = 0; r < h; r++) {
      DibBlit(bmi, 0, r, bmi, 0, h / 2, hm, 1, kRopMin);
      DibBlit(bmi, w - hm, r, bmi, w - hm, h / 2, hm, 1, kRopMin);
    }
  }
  if (vm <= 0) return;
  // The top band takes the middle column's pixel of each row in the columns
  // [topStart, topEnd), the bottom band in [0, bottomEnd).
  int topStart = top > left ? hm : 0, topEnd = right < top ? w - hm : w;
  int bottomEnd = right < bottom ? w - hm : w;
  int depth = bmi->biBitCount;
  if (depth >= 8 && depth % 8 == 0) {
    // Row by row: the middle column only ever meets itself, so each row's
    // pixel there is the one every column of the row takes the smaller of.
    int bytes = depth / 8;
    auto band = [&](int firstRow, int start, int end) {
      for (int r = firstRow; r < firstRow + vm; r++) {
        BYTE* row = DibRowPointer(bmi, r);
        BYTE middle[8];
        memcpy(middle, row + (size_t)(w / 2) * bytes, (size_t)bytes);
        for (int x = start; x < end; x++) {
          BYTE* p = row + (size_t)x * bytes;
          for (int c = 0; c < bytes; c++) p[c] = std::min(p[c], middle[c]);
        }
      }
    };
    band(0, topStart, topEnd);
    band(h - vm, 0, bottomEnd);
    return;
  }
  for (int x = topStart; x < topEnd; x++) DibBlit(bmi, x, 0, bmi, w / 2, 0, 1, vm, kRopMin);
  for (int x = 0; x < bottomEnd; x++) DibBlit(bmi, x, h - vm, bmi, w / 2, h - vm, 1, vm, kRopMin);
}

double DibTimedSkewAngle(const BITMAPINFOHEADER* bmi) {
  auto t0 = std::chrono::steady_clock::now();
  double angle = FindSkewAngle(bmi);
  DibLog("FindSkewAngle: %0.3fs\n", SecondsSince(t0));
  return angle;
}

HDIB DibStraightenedCopy(HDIB hdib, double angle) {
  if (angle <= -9) return DibCopy(hdib);
  auto t0 = std::chrono::steady_clock::now();
  HDIB copy = DibSkewedCopy(hdib, angle);
  DibLog("BmiSkew: %0.3fs\n", SecondsSince(t0));
  return copy;
}

bool BmiDeskew(BITMAPINFOHEADER* bmi) {
  double angle = DibTimedSkewAngle(bmi);
  if (angle <= -9) return false;
  auto t0 = std::chrono::steady_clock::now();
  BmiSkew(bmi, angle);
  DibLog("BmiSkew: %0.3fs\n", SecondsSince(t0));
  return true;
}
