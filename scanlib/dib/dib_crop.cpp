// Crop-rectangle detection.
//
// Pages: the scan is cut into 25 horizontal strips; each strip's column
// profile (the mean of 4 of its rows) is searched from either end for the
// steps a page edge makes: a dark background giving way to a lighter page, a
// white background giving way to a slightly darker page, or a weak step
// between light levels. Each step casts votes at its column; a strip's map
// row also inherits a share of the votes of the row above at the same and
// neighbouring columns, so edges that run down the page build up and lone
// steps fade. The column means of the map then rise sharply at the page's
// left and right edges. Top and bottom come from the same search on the scan
// turned a quarter counter-clockwise, whose strips are read from the scan's
// columns in place rather than from a turned copy. Where no sharp rise is found, the edge
// is placed a margin of 0.3 inch outside the first columns that hold any
// votes at all.
//
// Votes also fall on a page's own content: the strokes of a text line give
// dark-to-light steps like a dark background's edge does. So a crop never
// cuts a side in on the votes alone: a side moves in from the border only
// when the band it removes is the scanner's background by the measure the
// votes use (for DARK, a band darker than 128 with the page beside the edge
// more than 38 levels lighter; for LIGHT, a band lighter than 240 with the
// page more than 5 levels darker), else it stays at the border. The band's
// level is the median of its lines' means (a line that crosses a corner of
// the page does not count); the page's level beside the edge is taken from
// its brightest (DARK) or darkest (LIGHT) lines, so that a page still
// lying askew, which fills only part of the lines beside its outermost
// corner, is seen. Weak edges (EDGE) are steps between light levels that
// tell nothing about a background: with EDGE set a side is kept as found.
//
// Cheques: the scan is brought to 50 dpi, turned into a gradient image whose
// contrast is stretched, and brought to 16 dpi; the cheque is the window of
// cheque size (5.71 to 9 by 2.21 to 4.5 inches) along each axis's profile
// that holds the most gradient, the weaker axis being searched again inside
// the stronger one's window. The window's end is exclusive, so the crop is
// exactly the window; a band cut out of the scan first is added back.

#include "scanlib/dib/dib_crop.h"

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_read.h"
#include "scanlib/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {


// Each edge vote adds this much to a map pixel (255 at most).
constexpr int kVoteLevel = 24;
// Rows of a strip averaged into its profile.
constexpr int kStripSampleRows = 4;
// Margin outside the first voting columns, in inches.
constexpr double kEdgeMarginInches = 0.3;

// Cheque sizes in inches; the search runs on work images at these resolutions.
constexpr double kCheckMinWidth = 5.71, kCheckMaxWidth = 9.0;
constexpr double kCheckMinHeight = 2.21, kCheckMaxHeight = 4.5;
constexpr double kGradientDpi = 50.0, kSearchDpi = 16.0;
constexpr int kGradientLowCut = 30;
// Rows darker than this on average are scanner background above or below a cheque.
constexpr double kCheckDarkRow = 20.0;

// The levels of the vote rules (gray levels): a dark background is below
// kDarkBackground with the page more than kDarkStep lighter; a light one
// above kLightBackground with the page more than kLightStep darker.
constexpr int kDarkBackground = 128, kDarkStep = 38;
constexpr int kLightBackground = 240, kLightStep = 5;
// Lines sampled across a band when its background is checked: enough for a
// steady median, few enough that the check costs a small share of the search.
constexpr int kBandSamples = 96;
// Rows sampled down a band above or below the page: each is read whole, and
// each column's mean over this many rows is steady enough.
constexpr int kBandRowSamples = 32;
// The page beside an edge is read over this many edge margins inward.
constexpr int kBesideMargins = 2;
// Share of the lines beside an edge whose level stands for the page there:
// the page's level is read at this quantile from the page's side.
constexpr double kPageQuantile = 0.05;

// Mean of up to 9 values without their smallest and largest; fewer than 3
// values give the middle one (the upper for 2).
int RobustMean(const BYTE* p, int count) {
  BYTE v[9];
  if (count > 9) count = 9;
  for (int i = 0; i < count; i++) {  // insertion sort of at most 9 values
    int j = i;
    for (; j > 0 && v[j - 1] > p[i]; j--) v[j] = v[j - 1];
    v[j] = p[i];
  }
  if (count < 3) return v[count / 2];
  int sum = 0;
  for (int i = 1; i + 1 < count; i++) sum += v[i];
  return sum / (count - 2);
}

// The profile bytes of a one-row bitmap.
std::vector<BYTE> ProfileOf(HDIB row) {
  std::vector<BYTE> out;
  DibView bmi(row);
  if (!bmi) return out;
  out.resize((size_t)DibWidth(bmi.get()));
  if (!out.empty()) memcpy(out.data(), DibRowPointer(bmi.get(), 0), out.size());
  return out;
}

struct Size {
  int width = 0, height = 0;
  double xDpi = 0, yDpi = 0;
};

Size SizeOf(HDIB h) { return Size{DIB_Width(h), DIB_Height(h), DIB_XResolution(h), DIB_YResolution(h)}; }

// Left and right edges of the image's edge map; the image borders when no
// map can be made.
void EdgesOf(HDIB image, int options, int* left, int* right) {
  *left = 0;
  *right = DIB_Width(image) - 1;
  DibOwner map(CreateEdgeMap(image, options));
  if (map) FindCropEdges(map.get(), left, right);
}

std::string OptionNames(int options) {
  std::string s;
  if (options & kCropDark) s += " DARK";
  if (options & kCropLight) s += " LIGHT";
  if (options & kCropEdge) s += " EDGE";
  if (options & kCropCheck) s += " CHECK";
  if (options & kCropCheckBack) s += " CHECK_BACK";
  return s;
}

// Window of the profile of one axis of the work image.
struct Window {
  int start = 0, end = 0;
  double score = 0;
};

Window SearchColumns(HDIB work, double minIn, double maxIn) {
  Window w;
  DibOwner profile(DIB_ProjectColumns(work, 0, 0, DIB_Width(work), DIB_Height(work), kChanGray));
  std::vector<BYTE> p = ProfileOf(profile.get());
  w.score = DibBestWindow(p.data(), (int)p.size(), kSearchDpi, minIn, maxIn, &w.start, &w.end);
  return w;
}

Window SearchRows(HDIB work, double minIn, double maxIn) {
  Window w;
  DibOwner profile(DIB_ProjectRows(work, kChanGray));
  std::vector<BYTE> p = ProfileOf(profile.get());
  w.score = DibBestWindow(p.data(), (int)p.size(), kSearchDpi, minIn, maxIn, &w.start, &w.end);
  return w;
}

// The cheque's rectangle inside image (x, y inclusive corners); false when a
// work image cannot be made.
bool CheckWindow(HDIB image, int* x0, int* y0, int* x1, int* y1) {
  DibOwner gray;
  HDIB source = image;
  int depth = DIB_Depth(image);
  if (depth != 8 && depth != 24) {
    // The resampler takes 8 and 24-bit pages only.
    gray.reset(DIB_ConvertToFormat(image, TWPT_GRAY, 8));
    if (!gray) return false;
    source = gray.get();
  }
  DibOwner at50(DIB_Resample(source, kGradientDpi, kGradientDpi));
  if (!at50) return false;
  DibOwner gradient(DibGradientImage(at50.get(), 0, kGradientLowCut));
  if (!gradient) return false;
  DIB_SetResolution(gradient.get(), kGradientDpi, kGradientDpi);
  DIB_AutoContrast(gradient.get());
  DibOwner work(DIB_Resample(gradient.get(), kSearchDpi, kSearchDpi));
  if (!work) return false;
  Window cols = SearchColumns(work.get(), kCheckMinWidth, kCheckMaxWidth);
  Window rows = SearchRows(work.get(), kCheckMinHeight, kCheckMaxHeight);
  int ww = DIB_Width(work.get()), wh = DIB_Height(work.get());
  if (cols.score < rows.score) {
    DibOwner cut(DIB_RegionCopy(work.get(), 0, rows.start, ww, rows.end - rows.start, 255));
    if (cut) cols = SearchColumns(cut.get(), kCheckMinWidth, kCheckMaxWidth);
  } else {
    DibOwner cut(DIB_RegionCopy(work.get(), cols.start, 0, cols.end - cols.start, wh, 255));
    if (cut) rows = SearchRows(cut.get(), kCheckMinHeight, kCheckMaxHeight);
  }
  int64_t w = DIB_Width(image), h = DIB_Height(image);
  if (ww <= 0 || wh <= 0) return false;
  *x0 = (int)(w * cols.start / ww);
  *x1 = (int)((double)w * cols.end / ww + 0.5) - 1;
  *y0 = (int)(h * rows.start / wh);
  *y1 = (int)((double)h * rows.end / wh + 0.5) - 1;
  *x1 = std::min<int>(*x1, (int)w - 1);
  *y1 = std::min<int>(*y1, (int)h - 1);
  return true;
}

}  // namespace

void DibEdgeVotes(const BYTE* p, int n, int options, int* votes) {
  for (int i = 0; i < n; i++) votes[i] = 0;
  for (int i = 2; i < n - 4; i++) {
    int d = std::abs((p[i] + p[i + 1]) / 2 - (p[i - 2] + p[i - 1]) / 2);
    if (d <= 4) continue;
    int before = std::min(i, 9), after = std::min(n - i, 9);
    int L = RobustMean(p + i - before, before), R = RobustMean(p + i, after);
    int diff = std::abs(L - R);
    if ((options & kCropDark) && L < kDarkBackground && R > L + kDarkStep) {
      votes[i] = 4;
    } else if ((options & kCropLight) && L > kLightBackground && R < L - kLightStep) {
      votes[i] = diff > 20 ? 3 : diff > 10 ? 2 : 1;
    } else if ((options & kCropEdge) && diff <= 16 && L > 128 && d > 16) {
      votes[i] = 1;
    }
  }
}

namespace {

// The edge map of `rows` strip profiles of `width` columns each; profileOf(i,
// out) fills strip i's profile and returns false when it cannot.
template <typename ProfileFn>
HDIB EdgeMapOf(int width, int rows, double xDpi, double yDpi, int options, ProfileFn profileOf) {
  if (width <= 0 || rows <= 0) return nullptr;
  DibOwner map(DibCreate(8, width, rows, TWPT_GRAY));
  if (!map) return nullptr;
  DibView bmi(map.get());
  std::vector<int> left(width), right(width);
  std::vector<BYTE> p(width), mirrored(width), line(width), previous(width, 0);
  for (int i = 0; i < rows; i++) {
    if (!profileOf(i, p.data())) {
      bmi.Unlock();
      map.reset();
      RecordError(kErrFailure, "CreateEdgeMap");
      return nullptr;
    }
    DibEdgeVotes(p.data(), width, options, left.data());
    std::reverse_copy(p.begin(), p.end(), mirrored.begin());
    DibEdgeVotes(mirrored.data(), width, options, right.data());
    for (int x = 0; x < width; x++) {
      int m = 0;
      if (i > 0)
        for (int dx = -1; dx <= 1; dx++)
          if (x + dx >= 0 && x + dx < width) m = std::max<int>(m, previous[x + dx]);
      int v = std::min(255, (left[x] + right[width - 1 - x] + m / 48) * kVoteLevel);
      line[x] = (BYTE)(v >= 249 ? 255 : v);
    }
    DibPutRow(bmi.get(), i, line.data());
    previous = line;
  }
  bmi->biXPelsPerMeter = DibDpiToPpm(xDpi);
  bmi->biYPelsPerMeter = DibDpiToPpm(yDpi);
  bmi.Unlock();
  return map.release();
}

// Rows per strip of an axis `length` pixels long, and the strips that fit.
int StripRows(int length) { return std::max(length / 25, kStripSampleRows); }

}  // namespace

HDIB CreateEdgeMap(HDIB hdib, int options) {
  if (options == 0) options = kCropDark | kCropLight | kCropEdge;
  Size s = SizeOf(hdib);
  int k = StripRows(s.height);
  return EdgeMapOf(s.width, s.height / k, s.xDpi, s.yDpi, options, [&](int i, BYTE* out) {
    DibOwner column(DIB_ProjectColumns(hdib, 0, i * k, s.width, kStripSampleRows, kChanGray));
    std::vector<BYTE> p = ProfileOf(column.get());
    if ((int)p.size() != s.width) return false;
    memcpy(out, p.data(), p.size());
    return true;
  });
}

HDIB CreateTurnedEdgeMap(HDIB hdib, int options) {
  if (options == 0) options = kCropDark | kCropLight | kCropEdge;
  Size s = SizeOf(hdib);
  if (s.width <= 0 || s.height <= 0) return nullptr;
  // The turned page is s.height wide and s.width high; its row v is the
  // page's column s.width - 1 - v read top down. Strip i of the turned page
  // averages the page's columns s.width - 1 - (i * k + t), t < 4, at each
  // row: all strips are read in one pass down the page's rows.
  int k = StripRows(s.width), rows = s.width / k;
  std::vector<BYTE> profiles;
  bool read = false;
  if (rows > 0) {
    DibView view(hdib);
    const BITMAPINFOHEADER* bmi = view.get();
    DibRowReader reader;
    std::vector<BYTE> gray;
    if (bmi && DibHasPixelData(bmi) && DibRowReaderFor(bmi, kChanGray, &reader)) {
      try {
        profiles.resize((size_t)rows * s.height);
        gray.resize((size_t)s.width + 1);
        read = true;
      } catch (const std::bad_alloc&) {
      }
    }
    for (int y = 0; read && y < s.height; y++) {
      DibReadRow(reader, y, gray.data());
      for (int i = 0; i < rows; i++) {
        const BYTE* columns = &gray[(size_t)(s.width - kStripSampleRows - i * k)];
        int sum = columns[0] + columns[1] + columns[2] + columns[3];
        profiles[(size_t)i * s.height + y] = (BYTE)((sum + kStripSampleRows / 2) / kStripSampleRows);
      }
    }
  }
  return EdgeMapOf(s.height, rows, s.yDpi, s.xDpi, options, [&](int i, BYTE* out) {
    if (!read) return false;
    memcpy(out, &profiles[(size_t)i * s.height], (size_t)s.height);
    return true;
  });
}

namespace {

// The edge margin of FindCropEdges for an axis of `length` pixels at `dpi`.
int EdgeMargin(double dpi, int length) {
  int m = (int)(kEdgeMarginInches * dpi);
  return m == 0 ? length / 16 : m;
}

// Up to kBandSamples positions spread evenly over [first, last].
std::vector<int> Samples(int first, int last) {
  std::vector<int> out;
  int64_t span = (int64_t)last - first + 1;
  if (span <= 0) return out;
  int n = (int)std::min<int64_t>(kBandSamples, span);
  for (int j = 0; j < n; j++) out.push_back(first + (int)(span * (2 * j + 1) / (2 * n)));
  return out;
}

// The value at quantile q (0 to 1) of values, which it reorders.
int Quantile(std::vector<int>& values, double q) {
  auto at = values.begin() + (ptrdiff_t)(q * (double)(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The gray rows of a locked page, read one at a time.
class GrayRows {
 public:
  explicit GrayRows(const BITMAPINFOHEADER* bmi) : width_(DibWidth(bmi)) {
    ok_ = DibRowReaderFor(bmi, kChanGray, &reader_);
    row_.resize((size_t)width_ + 1);
  }
  bool ok() const { return ok_; }
  const BYTE* Read(int y) {
    DibReadRow(reader_, y, row_.data());
    return row_.data();
  }

 private:
  int width_;
  bool ok_ = false;
  DibRowReader reader_;
  std::vector<BYTE> row_;
};

// Line means of the bands beside the left and right edges: for each row
// sampled in [t, b], the means of the columns [0, l) and [l, lIn) (the
// left edge) and [rIn, r] and (r, width) (the right), read in one pass.
struct SideBands {
  std::vector<int> leftOut, leftIn, rightIn, rightOut;
};

SideBands HorizontalSides(GrayRows& page, int width, int l, int lIn, int rIn, int r, int t, int b) {
  SideBands out;
  auto mean = [](const BYTE* row, int c0, int c1, std::vector<int>* to) {
    if (c1 <= c0) return;
    int64_t sum = 0;
    for (int x = c0; x < c1; x++) sum += row[x];
    to->push_back((int)(sum / (c1 - c0)));
  };
  for (int y : Samples(t, b)) {
    const BYTE* row = page.Read(y);
    mean(row, 0, l, &out.leftOut);
    mean(row, l, lIn, &out.leftIn);
    mean(row, rIn, r + 1, &out.rightIn);
    mean(row, r + 1, width, &out.rightOut);
  }
  return out;
}

// The mean over the rows sampled in [r0, r1) of each column in [c0, c1].
std::vector<int> ColumnMeans(GrayRows& page, int r0, int r1, int c0, int c1) {
  std::vector<int> out;
  std::vector<int> rows = Samples(r0, r1 - 1);
  if (rows.size() > (size_t)kBandRowSamples) {
    std::vector<int> fewer;
    for (size_t j = 0; j < (size_t)kBandRowSamples; j++) fewer.push_back(rows[j * rows.size() / kBandRowSamples]);
    rows.swap(fewer);
  }
  if (rows.empty() || c1 < c0) return out;
  std::vector<int64_t> sums((size_t)(c1 - c0 + 1), 0);
  for (int y : rows) {
    const BYTE* row = page.Read(y);
    for (int x = c0; x <= c1; x++) sums[(size_t)(x - c0)] += row[x];
  }
  for (int64_t sum : sums) out.push_back((int)(sum / (int64_t)rows.size()));
  return out;
}

// Whether a band a side would remove is the scanner's background: removed
// holds its lines' means, beside those of the page next to the edge.
bool IsBackground(std::vector<int> removed, std::vector<int> beside, int options) {
  if (options & kCropEdge) return true;
  if (removed.empty() || beside.empty()) return false;
  int band = Quantile(removed, 0.5);
  if ((options & kCropDark) && band < kDarkBackground && Quantile(beside, 1 - kPageQuantile) > band + kDarkStep)
    return true;
  return (options & kCropLight) && band > kLightBackground && Quantile(beside, kPageQuantile) < band - kLightStep;
}

// Puts back at the border each side of the found rectangle (inclusive
// corners) whose removed band is not background; all sides go back when the
// page cannot be read.
void KeepContent(const BITMAPINFOHEADER* bmi, const Size& s, int options, int* left, int* top, int* right,
                 int* bottom) {
  int l = *left, t = *top, r = *right, b = *bottom;
  bool keepLeft = false, keepTop = false, keepRight = false, keepBottom = false;
  try {
    GrayRows page(bmi);
    if (page.ok()) {
      int across = kBesideMargins * EdgeMargin(s.xDpi, s.width);
      int down = kBesideMargins * EdgeMargin(s.yDpi, s.height);
      SideBands sides = HorizontalSides(page, s.width, l, std::min(l + across, r + 1), std::max(r + 1 - across, l), r, t, b);
      keepLeft = l > 0 && IsBackground(sides.leftOut, sides.leftIn, options);
      keepRight = r < s.width - 1 && IsBackground(sides.rightOut, sides.rightIn, options);
      keepTop = t > 0 && IsBackground(ColumnMeans(page, 0, t, l, r),
                                      ColumnMeans(page, t, std::min(t + down, b + 1), l, r), options);
      keepBottom = b < s.height - 1 && IsBackground(ColumnMeans(page, b + 1, s.height, l, r),
                                                    ColumnMeans(page, std::max(b + 1 - down, t), b + 1, l, r), options);
    }
  } catch (const std::bad_alloc&) {
    keepLeft = keepTop = keepRight = keepBottom = false;
  }
  if (!keepLeft) *left = 0;
  if (!keepTop) *top = 0;
  if (!keepRight) *right = s.width - 1;
  if (!keepBottom) *bottom = s.height - 1;
}

}  // namespace

bool FindCropEdges(HDIB map, int* left, int* right) {
  Size s = SizeOf(map);
  DibOwner column(DIB_ProjectColumns(map, 0, 0, s.width, s.height, kChanGray));
  std::vector<BYTE> q = ProfileOf(column.get());
  if (!column || (int)q.size() != s.width || s.width <= 0) {
    RecordError(kErrFailure, "FindCropEdges");
    return false;
  }
  int n = s.width, last = n - 1;
  int m = EdgeMargin(s.xDpi, n);
  DibLog("FindCropEdges(...) image is %d x %d\n", s.width, s.height);
  int l = 0, sum = 0;
  for (int pos = 0; pos < n; pos++) {
    if (q[pos] > 16 || (pos + 1 < n && q[pos] + q[pos + 1] > 27)) {
      while (pos + 1 < n && q[pos + 1] > q[pos]) pos++;
      l = pos;
      break;
    }
    sum += q[pos];
    if (sum > 22) {
      l = std::max(0, pos - m);
      break;
    }
  }
  int r = last;
  sum = 0;
  for (int pos = last; pos >= l; pos--) {
    if (q[pos] > 16 || (pos > 0 && q[pos] + q[pos - 1] > 22)) {
      while (pos > l && q[pos - 1] > q[pos]) pos--;
      r = pos;
      break;
    }
    sum += q[pos];
    if (sum > 22) {
      r = std::min(last, pos + m);
      break;
    }
  }
  DibLog("Left edge:   %4d\n", l);
  DibLog("Right edge:  %4d\n", r);
  *left = l;
  *right = r;
  return true;
}

HDIB DibGradientImage(HDIB hdib, int kind, int lowCut) {
  if (kind != 0) return nullptr;
  DibView view(hdib);
  const BITMAPINFOHEADER* src = view.get();
  if (!src) return nullptr;
  int w = DibWidth(src), h = DibHeight(src);
  DibOwner out(DibHasPixelData(src) ? DibCreate(8, w, h, TWPT_GRAY) : nullptr);
  std::vector<BYTE> gray, level;
  DibRowReader reader;
  bool ok = out && DibRowReaderFor(src, kChanGray, &reader);
  if (ok) {
    try {
      gray.resize((size_t)w * h);
      level.resize((size_t)w * h);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) return nullptr;
  for (int y = 0; y < h; y++) DibReadRow(reader, y, &gray[(size_t)y * w]);
  auto g = [&](int x, int y) -> int {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return gray[(size_t)y * w + x];
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int gx = (g(x + 1, y - 1) + 2 * g(x + 1, y) + g(x + 1, y + 1) - g(x - 1, y - 1) - 2 * g(x - 1, y) -
                g(x - 1, y + 1)) / 4;
      int gy = (g(x - 1, y + 1) + 2 * g(x, y + 1) + g(x + 1, y + 1) - g(x - 1, y - 1) - 2 * g(x, y - 1) -
                g(x + 1, y - 1)) / 4;
      level[(size_t)y * w + x] = (BYTE)std::min(255, std::max(std::abs(gx) * 5 / 4, std::abs(gy) * 3 / 4));
    }
  DibView dst(out.get());
  std::vector<BYTE> row(w);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      auto at = [&](int xx, int yy) -> int { return level[(size_t)yy * w + std::clamp(xx, 0, w - 1)]; };
      int v = at(x, y);
      if (y > 0) v += std::max({at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1)}) / 8;
      v += std::max(at(x - 1, y), at(x + 1, y)) / 8;
      v = std::min(v, 255);
      row[x] = (BYTE)(v < lowCut ? 0 : v);
    }
    DibPutRow(dst.get(), y, row.data());
  }
  dst->biXPelsPerMeter = src->biXPelsPerMeter;
  dst->biYPelsPerMeter = src->biYPelsPerMeter;
  dst.Unlock();
  return out.release();
}

double DibBestWindow(const BYTE* profile, int n, double dpi, double minInches, double maxInches, int* start,
                     int* end, std::vector<int>* lengths) {
  *start = 0;
  *end = n;
  if (lengths) lengths->clear();
  if (n <= 0) return 0;
  std::vector<int64_t> prefix(n + 1, 0);
  for (int i = 0; i < n; i++) prefix[i + 1] = prefix[i] + profile[i];
  double total = (double)prefix[n], mean = total / n;
  double best = -1e300;
  // Sizes are counted in tenths so that the steps do not drift.
  for (int tenth = 0;; tenth++) {
    double size = maxInches - 0.1 * tenth;
    if (size < minInches - 1e-9) break;
    int length = std::min((int)(size * dpi + 0.5), n);
    if (lengths) lengths->push_back(length);
    if (length <= 0) continue;
    for (int s = 0; s + length <= n; s++) {
      double inside = (double)(prefix[s + length] - prefix[s]);
      double score = inside - (total - inside) - length * mean / 2.2;
      if (score > best) {
        best = score;
        *start = s;
        *end = s + length;
      }
    }
  }
  return best == -1e300 ? 0 : best;
}

int GetCropRect(HDIB hdib, int options, int* x, int* y, int* width, int* height) {
  if (options == 0) options = kCropDark | kCropLight | kCropEdge;
  LogDibEntry("GetCropRect(0x%llx,opts=%s, ...)\n", (unsigned long long)(uintptr_t)hdib, OptionNames(options).c_str());
  Size s = SizeOf(hdib);
  if (s.width <= 0 || s.height <= 0) return 0;
  bool check = (options & (kCropCheck | kCropCheckBack)) != 0;
  double minHeight = check ? kCheckMinHeight : 0;
  int minRows = (int)(minHeight * s.yDpi + 0.999999);
  DibView view(hdib);
  const BITMAPINFOHEADER* bmi = view.get();
  if (!bmi || !DibHasPixelData(bmi)) return 0;
  std::vector<double> averages(s.height, -1.0);
  auto rowAverage = [&](int row) {
    if (averages[row] < 0) averages[row] = DibAvgRegion(bmi, 0, row, s.width, 1, kChanGray);
    return averages[row];
  };
  int b = s.height - 1;
  while (b >= 0) {
    double a = rowAverage(b);
    if (a != 0 && a != 255) break;
    b--;
  }
  if (b < 0) return 0;
  if (b < minRows) b = std::min(minRows, s.height - 1);

  int left, right, top, bottom;
  if (!check) {
    EdgesOf(hdib, options, &left, &right);
    top = 0, bottom = s.height - 1;
    DibOwner turnedMap(CreateTurnedEdgeMap(hdib, options));
    if (turnedMap) FindCropEdges(turnedMap.get(), &top, &bottom);
    KeepContent(bmi, s, options, &left, &top, &right, &bottom);
  } else {
    while (b >= 0 && rowAverage(b) < kCheckDarkRow) b--;
    int t = 0;
    while (t <= b && rowAverage(t) < kCheckDarkRow) t++;
    if (t > b) return 0;
    DibOwner band;
    HDIB searched = hdib;
    int offset = 0;
    if ((t > 0 || b < s.height - 1) && b - t + 1 >= minRows) {
      band.reset(DIB_RegionCopy(hdib, 0, t, s.width, b - t + 1, 255));
      if (!band) return 0;
      searched = band.get();
      offset = t;
    }
    if (!CheckWindow(searched, &left, &top, &right, &bottom)) return 0;
    top += offset;
    bottom += offset;
  }
  *x = left;
  *y = top;
  *width = right - left + 1;
  *height = bottom - top + 1;
  DibLog("GetCropRect => x=%d, y=%d, w=%d, w=%d\n", *x, *y, *width, *height);
  return (*x == 0 && *y == 0 && *width == s.width && *height == s.height) ? 0 : 1;
}
