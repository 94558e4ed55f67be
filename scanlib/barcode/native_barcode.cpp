// The native barcode engine. See native_barcode.h.
//
// Tables are read with the first element of a character as the most
// significant bit and a wide element as 1.
#include "scanlib/barcode/native_barcode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "scanlib/dib/dib_geometry.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/dib/dib_read.h"
#include "scanlib/log.h"

namespace {

// Patch codes: seven elements, bar first.
struct PatchEntry {
  int bits;
  char character;
};
constexpr PatchEntry kPatchTable[] = {{80, '1'}, {65, '2'}, {68, '3'}, {20, '4'}, {17, 'T'}, {5, '6'}};
constexpr int kPatchElements = 7;
// Element widths in inches, with their tolerances.
constexpr double kPatchNarrow = 0.08, kPatchNarrowTolerance = 0.02;
constexpr double kPatchWide = 0.18, kPatchWideTolerance = 0.03;

// Code 39: nine elements (bar, space, ..., bar) per character.
struct Code39Entry {
  const char* pattern;
  char character;
};
constexpr Code39Entry kCode39Table[] = {
    {"000110100", '0'}, {"100100001", '1'}, {"001100001", '2'}, {"101100000", '3'}, {"000110001", '4'},
    {"100110000", '5'}, {"001110000", '6'}, {"000100101", '7'}, {"100100100", '8'}, {"001100100", '9'},
    {"100001001", 'A'}, {"001001001", 'B'}, {"101001000", 'C'}, {"000011001", 'D'}, {"100011000", 'E'},
    {"001011000", 'F'}, {"000001101", 'G'}, {"100001100", 'H'}, {"001001100", 'I'}, {"000011100", 'J'},
    {"100000011", 'K'}, {"001000011", 'L'}, {"101000010", 'M'}, {"000010011", 'N'}, {"100010010", 'O'},
    {"001010010", 'P'}, {"000000111", 'Q'}, {"100000110", 'R'}, {"001000110", 'S'}, {"000010110", 'T'},
    {"110000001", 'U'}, {"011000001", 'V'}, {"111000000", 'W'}, {"010010001", 'X'}, {"110010000", 'Y'},
    {"011010000", 'Z'}, {"010000101", '-'}, {"110000100", '.'}, {"011000100", ' '}, {"010010100", '*'},
    {"010101000", '$'}, {"010100010", '/'}, {"010001010", '+'}, {"000101010", '%'},
};
static_assert(sizeof kCode39Table / sizeof kCode39Table[0] == 44, "Code 39 has 43 characters and the start/stop");
constexpr int kCode39Star = 148;

// Interleaved 2 of 5 digits: five elements each.
constexpr int kI2of5Digits[10] = {6, 17, 9, 24, 5, 20, 12, 3, 18, 10};

// The 512-entry Code 39 lookup, built once.
const char* Code39Lookup() {
  static const char* table = [] {
    static char t[512];
    for (const Code39Entry& e : kCode39Table) {
      int bits = 0;
      for (int i = 0; i < 9; ++i) bits = bits * 2 + (e.pattern[i] == '1');
      t[bits] = e.character;
    }
    return t;
  }();
  return table;
}

char I2of5Digit(int bits) {
  for (int d = 0; d < 10; ++d)
    if (kI2of5Digits[d] == bits) return (char)('0' + d);
  return 0;
}

int Position(const BarcodeRuns& r, int element, int lineLength) {
  return element < r.count ? r.start[element] : lineLength;
}

// Nine elements from j as a Code 39 pattern; false when they do not classify.
bool Classify9(const BarcodeRuns& r, int j, int left, int* pattern, float* barRef, float* spaceRef) {
  if (left <= 8) return false;
  const float* w = r.width + j;
  float bar = std::max({w[0], w[2], w[4], w[6], w[8]});
  float space = std::max({w[1], w[3], w[5], w[7]});
  if (space < 0.7f * bar) {
    if (space < 0.2f * bar) return false;
    space = bar;  // every space narrow
  }
  if (bar < 0.7f * space) {
    if (bar < 0.25f * space) return false;
    bar = space;  // every bar narrow
  }
  float ratio[9];
  for (int k = 0; k < 9; ++k) ratio[k] = w[k] / ((k & 1) ? space : bar);
  float sorted[9];
  std::copy(ratio, ratio + 9, sorted);
  std::sort(sorted, sorted + 9, [](float a, float b) { return a > b; });
  float threshold = (sorted[2] + sorted[3]) / 2;
  if (threshold < 0.4f || threshold >= 0.9f || sorted[0] > 11 * sorted[8]) return false;
  int bits = 0;
  for (int k = 0; k < 9; ++k) bits = bits * 2 + (ratio[k] >= threshold);
  *pattern = bits;
  *barRef = bar;
  *spaceRef = space;
  return true;
}

// Code 39 from element i: the elements consumed (each character and its gap)
// and the text, or 0.
int ReadCode39(const BarcodeRuns& r, int i, std::string* text) {
  int left = r.count - i;
  int pattern;
  float bar0, space0;
  if (!Classify9(r, i, left, &pattern, &bar0, &space0) || pattern != kCode39Star) return 0;
  int consumed = 10;
  const char* lookup = Code39Lookup();
  text->clear();
  for (;;) {
    float bar, space;
    if (!Classify9(r, i + consumed, left - consumed, &pattern, &bar, &space)) return 0;
    if (std::fabs(bar - bar0) > std::max(0.3f * bar0, 2.0f)) return 0;
    if (std::fabs(space - space0) > std::max(0.46f * space0, 2.0f)) return 0;
    consumed += 10;
    if (pattern == kCode39Star && consumed > 20) return consumed;
    char c = lookup[pattern];
    if (!c) {
      *text += '?';
      return 0;
    }
    *text += c;
  }
}

// Thirteen elements from j as bits (element 0 most significant).
bool Classify13(const BarcodeRuns& r, int j, int left, int* pattern) {
  if (left <= 12) return false;
  const float* w = r.width + j;
  float bar = 0, space = 0;
  for (int k = 0; k <= 12; k += 2) bar = std::max(bar, w[k]);
  for (int k = 1; k <= 11; k += 2) space = std::max(space, w[k]);
  float ratio[13];
  for (int k = 0; k < 13; ++k) ratio[k] = w[k] / ((k & 1) ? space : bar);
  float lo = *std::min_element(ratio, ratio + 10), hi = *std::max_element(ratio, ratio + 10);
  float threshold = (lo + hi) / 2;
  if (threshold < 0.25f || threshold >= 0.83f || hi > 9 * lo) return false;
  int bits = 0;
  for (int k = 0; k < 13; ++k) bits = bits * 2 + (ratio[k] >= threshold);
  *pattern = bits;
  return true;
}

// Interleaved 2 of 5 from the bar at element j: the elements consumed, or 0.
int ReadI2of5(const BarcodeRuns& r, int j, std::string* text) {
  int left = r.count - j;
  int pattern;
  if (!Classify13(r, j, left, &pattern) || (pattern >> 9) != 0) return 0;  // start: four narrow
  int consumed = 4;
  text->clear();
  while (Classify13(r, j + consumed, left - consumed, &pattern)) {
    int bars = 0, spaces = 0;
    for (int k = 0; k < 10; ++k) {
      int bit = (pattern >> (12 - k)) & 1;
      if (k & 1)
        spaces = spaces * 2 + bit;
      else
        bars = bars * 2 + bit;
    }
    char first = I2of5Digit(bars), second = I2of5Digit(spaces);
    if (!first || !second) {
      *text += '?';
      return 0;
    }
    *text += first;
    *text += second;
    consumed += 10;
  }
  if (left - consumed <= 3) return 0;
  const float* w = r.width + j + consumed;
  bool stop = w[3] > 4 * w[2] && w[0] > 1.4f * w[2] && w[0] > 1.3f * w[1] && w[0] < 5.5f * w[1] &&
              w[0] < 4 * w[2] && w[2] > 0.4f * w[1] && w[1] > 0.3f * w[2];
  if (!stop || text->size() < 4) return 0;
  return consumed + 4;
}

bool ReadPatch(const BarcodeRuns& r, double dpi, int n, LineSymbol* symbol) {
  if (r.count < 2) return false;
  int s = r.kind[1] == 0 ? 1 : 2;
  if (s + kPatchElements > r.count) return false;
  int bits = 0;
  for (int k = 0; k < kPatchElements; ++k) {
    double inches = r.width[s + k] / dpi;
    if (std::fabs(inches - kPatchNarrow) <= kPatchNarrowTolerance)
      bits = bits * 2;
    else if (std::fabs(inches - kPatchWide) <= kPatchWideTolerance)
      bits = bits * 2 + 1;
    else
      return false;
  }
  for (const PatchEntry& e : kPatchTable) {
    if (e.bits != bits) continue;
    symbol->type = kSymPatchCode;
    symbol->text = std::string(1, e.character);
    symbol->start = r.start[s];
    symbol->end = Position(r, s + kPatchElements, n);
    return true;
  }
  return false;
}

// sum[x] += row[x] for x < n, sixteen at a time where SSE2 is.
void AddRow(const unsigned char* __restrict row, int n, uint16_t* __restrict sum) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    __m128i v = _mm_loadu_si128((const __m128i*)(row + x));
    __m128i low = _mm_loadu_si128((const __m128i*)(sum + x)), high = _mm_loadu_si128((const __m128i*)(sum + x + 8));
    _mm_storeu_si128((__m128i*)(sum + x), _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero)));
    _mm_storeu_si128((__m128i*)(sum + x + 8), _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero)));
  }
#endif
  for (; x < n; ++x) sum[x] = (uint16_t)(sum[x] + row[x]);
}

// out[x] = (sum[x] + 2) / 4, the rounded mean of four levels.
void RoundedQuarters(const uint16_t* __restrict sum, int n, unsigned char* __restrict out) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i two = _mm_set1_epi16(2);
  for (; x + 16 <= n; x += 16) {
    __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128((const __m128i*)(sum + x)), two), 2);
    __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128((const __m128i*)(sum + x + 8)), two), 2);
    _mm_storeu_si128((__m128i*)(out + x), _mm_packus_epi16(low, high));
  }
#endif
  for (; x < n; ++x) out[x] = (unsigned char)((sum[x] + 2) >> 2);
}

// The mean gray of the rows [first, first + rows) between the columns.
struct GrayRows {
  DibRowReader reader;
  int width = 0, height = 0;
  std::vector<unsigned char> row;
  double Mean(int first, int rows, int left, int right) {
    right = std::min(right, width - 1);
    left = std::max(left, 0);
    if (right < left) return 0;
    double sum = 0;
    for (int y = first; y < first + rows; ++y) {
      DibReadRow(reader, y, row.data());
      for (int x = left; x <= right; ++x) sum += row[(size_t)x];
    }
    return sum / ((double)rows * (right - left + 1));
  }
};

// Rows the reference gray is looked for on each side of the reading line:
// a line that catches only the soft top or bottom of the bars has the bars'
// full gray within this many rows.
constexpr int kReferenceReach = 4;
// The most rows the row-by-row refinement moves an edge: about the width of
// a soft edge of the bars (their gray ramp) at the worked resolution.
constexpr int kRefineReach = 6;
// The least gray difference between paper and symbol that makes an edge worth
// placing row by row.
constexpr double kMinEdgeContrast = 38;

// Moves one edge row by row to where the rows cross the gray halfway between
// the symbol's reference and the paper beyond it. `edge` is the symbol's
// outermost row and `out` the step away from the symbol (-1 up, +1 down).
void RefineEdge(GrayRows& g, double reference, int out, int other, int* edge, const BarcodeBounds& b) {
  double paper = -1;
  for (int k = 1; k <= kRefineReach; ++k) {
    int y = *edge + out * k;
    if (y < 0 || y >= g.height) break;
    paper = std::max(paper, g.Mean(y, 1, b.left, b.right));
  }
  if (paper - reference < kMinEdgeContrast) return;  // no paper beyond: keep the edge
  double mid = (paper + reference) / 2;
  for (int k = 0; k < kRefineReach; ++k) {
    int y = *edge + out;
    if (y < 0 || y >= g.height || g.Mean(y, 1, b.left, b.right) >= mid) break;
    *edge = y;
  }
  for (int k = 0; k < kRefineReach && *edge != other; ++k) {
    if (g.Mean(*edge, 1, b.left, b.right) < mid) break;
    *edge -= out;
  }
}

// Extends the bounds up and down; false when a patch code is rejected.
bool ExtendVertically(GrayRows& g, int type, double dpi, BarcodeBounds* b) {
  // The reference gray is the darkest pair of rows within the reach of the
  // reading line: a line that straddles the top or the lower end of the bars
  // must not take the paper beyond them as the symbol's gray (the symbol
  // would grow to the page's edge).
  double reference = 255;
  for (int y = b->top - kReferenceReach; y <= b->top + 2 + kReferenceReach; y += 2)
    if (y >= 0 && y + 1 < g.height) reference = std::min(reference, g.Mean(y, 2, b->left, b->right));
  while (b->top > 2 && std::fabs(g.Mean(b->top - 2, 2, b->left, b->right) - reference) <= 38) b->top -= 2;
  while (b->bottom < g.height - 3) {
    if (std::fabs(g.Mean(b->bottom, 4, b->left, b->right) - reference) > 42) {
      b->bottom += 2;
      break;
    }
    b->bottom += 4;
  }
  b->bottom = std::min(b->bottom, g.height - 1);
  // The steps above place the edges to within a few rows; each is then set
  // on the row where the bars begin or end.
  RefineEdge(g, reference, -1, b->bottom, &b->top, *b);
  RefineEdge(g, reference, +1, b->top, &b->bottom, *b);
  if (type == kSymPatchCode && (b->bottom - b->top < dpi || b->left > g.width / 2)) return false;
  return true;
}

}  // namespace

bool BuildBarcodeRuns(const unsigned char* line, int n, BarcodeRuns* runs) {
  runs->count = 0;
  n = std::min(n, kMaxLinePixels);
  if (n <= 0) return false;
  // Prefix sums for the local threshold: the mean of the 40 pixels from
  // k - 20, kept inside the line (the whole line when it is shorter).
  std::vector<int> sum((size_t)n + 1, 0);
  for (int k = 0; k < n; ++k) sum[(size_t)k + 1] = sum[(size_t)k] + line[k];
  const int window = std::min(40, n);
  // The first run is a space when the line starts light (at or above its
  // local threshold), else a bar. The paper before a symbol is then one
  // space, measured from the line's start, and its width is the quiet zone's.
  const bool light = line[0] * window >= sum[(size_t)window];
  int level = light ? 255 : 0;
  runs->start[0] = 0;
  runs->width[0] = 0.5f;
  runs->kind[0] = light ? 1 : 0;
  runs->extreme[0] = line[0];
  runs->count = 1;
  for (int k = 1; k < n; ++k) {
    int s = std::clamp(k - 20, 0, n - window);
    int windowSum = sum[(size_t)(s + window)] - sum[(size_t)s];  // threshold = windowSum / window
    int pixel = line[k] * window, current = level * window;
    int kind = -1;
    if (windowSum < current && windowSum > pixel) kind = 0;       // a bar starts
    else if (windowSum > current && windowSum < pixel) kind = 1;  // a space starts
    if (kind < 0) {
      int e = runs->count - 1;
      runs->width[e] += 1;
      runs->extreme[e] = runs->kind[e] == 0 ? std::min(runs->extreme[e], line[k]) : std::max(runs->extreme[e], line[k]);
      continue;
    }
    if (runs->count >= kMaxLineElements) break;
    level = kind == 0 ? 0 : 255;
    runs->width[runs->count - 1] += 0.5f;
    int e = runs->count++;
    runs->start[e] = k;
    runs->width[e] = 0.5f;
    runs->kind[e] = (unsigned char)kind;
    runs->extreme[e] = line[k];
  }
  return runs->count > 0;
}

bool DecodeBarcodeLine(const unsigned char* line, int n, int requested, double dpi, BarcodeRuns* runs,
                       LineSymbol* symbol) {
  n = std::min(n, kMaxLinePixels);
  if (!BuildBarcodeRuns(line, n, runs)) return false;
  const BarcodeRuns& r = *runs;
  if (requested & kSymPatchCode) {
    if (ReadPatch(r, dpi, n, symbol)) return true;
    if ((requested & ~kSymPatchCode & (kSymCode39 | kSymCode39Full | kSymI2of5)) == 0) return false;
  }
  if (r.count < 8) return false;
  std::string text;
  for (int i = 0; i <= r.count - 7; ++i) {
    if ((requested & (kSymCode39 | kSymCode39Full)) && i > 0 && r.kind[i] == 0 && r.kind[i - 1] == 1 &&
        r.width[i - 1] > 5 * r.width[i]) {
      int c = ReadCode39(r, i, &text);
      // The space after the stop character is the quiet zone; the line may
      // end before it.
      if (c > 0 && i + c - 1 < r.count && r.kind[i + c - 1] == 1 && r.width[i + c - 1] > 4 * r.width[i]) {
        symbol->type = kSymCode39;
        symbol->text = text;
        symbol->start = r.start[i];
        symbol->end = r.start[i + c - 1];
        return true;
      }
    }
    if ((requested & kSymI2of5) && r.kind[i] == 1) {
      int c = ReadI2of5(r, i + 1, &text);
      if (c > 0) {
        symbol->type = kSymI2of5;
        symbol->text = text;
        symbol->start = r.start[i + 1];
        symbol->end = Position(r, i + c, n);
        return true;
      }
    }
  }
  return false;
}

int CQuorinBarcode::SameSymbolAbove(int first, const LineSymbol& symbol, const BarcodeBounds& b) const {
  constexpr int kJoinRows = 8;  // two line steps
  for (int k = first; k < count_; ++k) {
    const BarcodeBounds& e = bounds_[k];
    if (types_[k] == symbol.type && symbol.text == StoredText(k) && b.left <= e.right && e.left <= b.right &&
        b.top <= e.bottom + kJoinRows)
      return k;
  }
  return -1;
}

int CQuorinBarcode::DibAnalyze(HDIB hdib, int maxCount, int requested, int /*search: rows left to right*/) {
  ClearResults();
  LogPrintf("QuorinBarcode:DibAnalyze\n");
  int maxResults = EffectiveMaxCount(maxCount);
  if (!maxResults || !hdib) return -3;
  double dpi;
  int width;
  {
    DibView bmi(hdib);
    if (!bmi) return -3;
    dpi = std::floor(DibSnapDpi(DibPpmToDpi(bmi->biXPelsPerMeter)) + 0.5);
    width = DibWidth(bmi.get());
  }
  int f = 1;
  if (dpi >= 400) f = (int)(dpi / 200);
  if (width > 5099 && width * 2 / 5100 >= f) f = width * 2 / 5100;
  DibOwner reduced;
  if (f >= 2) {
    reduced.reset(DibReduce(hdib, f));
    if (!reduced) return -4;
    dpi /= f;
  }
  if (dpi <= 0) dpi = 200;  // no resolution: take the usual scan resolution

  // Unreduced, the rows are read from the page's gray copy when the library's
  // post-processing left one: the same levels without turning colour to gray.
  HDIB pageGray = reduced ? nullptr : DibPageGrayFor(hdib);
  HDIB work = reduced ? reduced.get() : pageGray ? pageGray : hdib;
  DibView workView(work);
  const BITMAPINFOHEADER* wb = workView.get();
  GrayRows g;
  g.width = DibWidth(wb);
  g.height = DibHeight(wb);
  bool bitonal = DibDepth(wb) == 1;
  int result = 0;
  std::unique_ptr<BarcodeRuns> runs(new (std::nothrow) BarcodeRuns);
  std::vector<unsigned char> line, acc;
  std::vector<uint16_t> lineSum;
  try {
    g.row.resize((size_t)g.width);
    line.resize((size_t)g.width);
    lineSum.resize((size_t)g.width);
  } catch (const std::bad_alloc&) {
    result = -4;
  }
  if (!runs || !DibRowReaderFor(wb, kChanGray, &g.reader)) result = -4;
  int mask = requested;
  const int first = count_;
  std::vector<BarcodeBounds> read;  // per result from `first`: the rows blanked for it
  for (int r = 8; result == 0 && g.height > 16 && r < g.height - 8 && count_ < maxResults;) {
    // The line: the rounded mean of rows r .. r + 3 (sums of four levels fit
    // 16 bits).
    std::fill(lineSum.begin(), lineSum.end(), 0);
    for (int y = r; y < r + 4; ++y) {
      DibReadRow(g.reader, y, g.row.data());
      AddRow(g.row.data(), g.width, lineSum.data());
    }
    RoundedQuarters(lineSum.data(), g.width, line.data());
    if (bitonal && g.width >= 3) {
      std::vector<unsigned char> s(line);
      s[0] = (unsigned char)((3 * line[0] + line[1]) / 4);
      for (int x = 1; x < g.width - 1; ++x)
        s[(size_t)x] = (unsigned char)((line[(size_t)x - 1] + 2 * line[(size_t)x] + line[(size_t)x + 1]) / 4);
      s[(size_t)g.width - 1] = (unsigned char)((line[(size_t)g.width - 2] + 3 * line[(size_t)g.width - 1]) / 4);
      line.swap(s);
    }
    // Symbols already found on these rows are not read again.
    for (const BarcodeBounds& b : read) {
      if (b.top - 2 <= r && r <= b.bottom + 2)
        for (int x = std::max(b.left, 0); x <= std::min(b.right, g.width - 1); ++x) line[(size_t)x] = 255;
    }
    LineSymbol symbol;
    if (!DecodeBarcodeLine(line.data(), g.width, mask, dpi, runs.get(), &symbol)) {
      r += 4;
      continue;
    }
    BarcodeBounds b{symbol.start, r, symbol.end, r + 3};
    if (!ExtendVertically(g, symbol.type, dpi, &b)) {
      r += 4;
      continue;
    }
    // The rows blanked for this symbol: its bounds and the line that read it
    // (a line that caught only the soft top of the bars lies above them).
    BarcodeBounds band{b.left, std::min(b.top, r), b.right, std::max(b.bottom, r + 3)};
    // A symbol whose first line straddled the soft top edge of its bars gets
    // a short extension, and the rows just below it read the same symbol
    // again: that reading joins the earlier result instead of adding one.
    int same = SameSymbolAbove(first, symbol, b);
    if (same >= 0) {
      BarcodeBounds& e = bounds_[same];
      e.left = std::min(e.left, b.left), e.right = std::max(e.right, b.right);
      e.top = std::min(e.top, b.top), e.bottom = std::max(e.bottom, b.bottom);
      BarcodeBounds& f = read[(size_t)(same - first)];
      f.left = std::min(f.left, band.left), f.right = std::max(f.right, band.right);
      f.top = std::min(f.top, band.top), f.bottom = std::max(f.bottom, band.bottom);
      continue;  // the same row again, now whited out
    }
    char* text = strdup(symbol.text.c_str());
    if (!text) {
      result = -4;
      break;
    }
    if (LogBarcodeTexts())
      LogPrintf("Symbol type=%d, text=%s\n", symbol.type, text);
    else
      LogPrintf("Symbol type=%d, text=(%d bytes)\n", symbol.type, (int)symbol.text.size());
    StoreSymbol(symbol.type, (int)symbol.text.size(), text, b, 0);
    read.push_back(band);
    if (symbol.type == kSymPatchCode) mask &= ~kSymPatchCode;  // one patch code per page
    // The same row again: several symbols may share it.
  }
  workView.Unlock();
  reduced.reset();
  if (result < 0) return result;
  for (int k = 0; k < count_; ++k) {
    bounds_[k].left *= f;
    bounds_[k].top *= f;
    bounds_[k].right *= f;
    bounds_[k].bottom *= f;
  }
  return count_;
}
