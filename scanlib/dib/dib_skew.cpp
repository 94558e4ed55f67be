// Skew detection by projection profiles over a range of shear angles.
//
// For a trial angle a, every sampled column j is shifted vertically by
// sin(a) x (j - width / 2) and the pixels are summed along the sheared rows
// into one profile bin per row. When a matches the tilt of the text lines,
// each line falls into few bins and the gaps between lines into others, so the
// profile alternates sharply; the signal is the sum of squared differences of
// neighbouring bins. The angle with the strongest signal wins when it stands
// out from the mean of its range by a given ratio.
//
// A first pass covers +-4 degrees in steps of 0.005 rad; a best angle at
// either end of that range is searched again up to +-13.7 degrees; the result
// is refined in steps of 0.001 rad (about 0.06 degree), which bounds the
// accuracy. Columns are sampled every (width / 800) pixels over 90 percent of
// the width, so a row costs at most about 1440 additions whatever the width.
// The sampled pixels are read once into a column-major buffer and shared by
// every trial angle. Offsets round halves up on both sides of the centre: a
// rounding toward zero would shift the left half by one pixel against the
// right, which biases the angle by about 1.5 / width radians.
//
// The fast search gives the same profile in a fraction of the work. Sampled
// columns are few next to the rows and a small angle shifts long runs of
// neighbouring columns by the same offset, so the buffer also holds running
// sums across the columns: a run of equal offset adds as one difference of
// two running-sum columns, a whole-column add that the compiler vectorises.
// The count of each bin is the number of runs covering it, taken from the
// offsets through a difference array instead of one increment per pixel.
// Sums stay below 255 x 1440, so 32 bits hold them, and the signal is a sum
// of integer squares, exact in any order: the angle is the plain search's to
// the bit. FindSkewAnglePlain keeps the plain per-column loop as the
// reference the tests and benches hold the fast one against.

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_read.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kFirstPassHalfRange = 0.06981317007977318;   // 4 degrees
constexpr double kSecondPassInner = 0.06481317007977318;
constexpr double kSecondPassOuter = 0.23934609527920614;
constexpr double kCoarseStep = 0.005;
constexpr double kFineStep = 0.001;
constexpr double kFirstPassRatio = 1.8;
constexpr double kSecondPassRatio = 2.0;
constexpr double kFineRatio = 1.2;
// Rows sampled at a time before they are spread over the columns, so that
// each column is written a cache line at a time.
constexpr int kTileRows = 64;
// Squared level difference of a white bin next to a black one.
constexpr double kFullStepSquared = 65025.0;

// sum[i] += high[i] - low[i] for i < n, four lanes at a time where SSE2 is.
void AddDifference(int32_t* __restrict sum, const int32_t* __restrict high, const int32_t* __restrict low, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128i d = _mm_sub_epi32(_mm_loadu_si128((const __m128i*)(high + i)), _mm_loadu_si128((const __m128i*)(low + i)));
    _mm_storeu_si128((__m128i*)(sum + i), _mm_add_epi32(_mm_loadu_si128((const __m128i*)(sum + i)), d));
  }
#endif
  for (; i < n; i++) sum[i] += high[i] - low[i];
}

struct SkewSampler {
  bool plain = false;
  int width = 0, height = 0;
  int columns = 0;  // sampled columns
  std::vector<int> centred;   // column position minus width / 2, per sampled column
  std::vector<BYTE> tile;     // kTileRows sampled rows, row-major, while loading
  std::vector<BYTE> pixels;   // plain search, column-major: pixels[k * height + y]
  // Fast search: running[k * height + y] = sum of pixels of columns 0 .. k - 1
  // at row y; offset per column, bin sums and the bins' count steps.
  std::vector<int32_t> running;
  std::vector<int> offsets;
  std::vector<int32_t> sums32;
  std::vector<int> countSteps;
  // Plain search.
  std::vector<int64_t> sums;
  std::vector<int> counts;
  std::vector<int> bins;
  double profileSeconds = 0;

  bool Load(const BITMAPINFOHEADER* bmi) {
    width = DibWidth(bmi);
    height = DibHeight(bmi);
    int step = width / 800 > 1 ? width / 800 : 1;
    int first = width / 20;
    columns = (int)(0.9 * (width / step));
    if (columns < 1 || height < 2) return false;
    try {
      centred.resize(columns);
      tile.resize((size_t)kTileRows * columns);
      bins.resize(height);
      if (plain) {
        pixels.resize((size_t)columns * height);
        sums.resize(height);
        counts.resize(height);
      } else {
        running.resize((size_t)(columns + 1) * height);
        offsets.resize(columns);
        sums32.resize(height);
        countSteps.resize((size_t)height + 1);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int k = 0; k < columns; k++) centred[k] = first + k * step - width / 2;
    return Sample(bmi, first, step);
  }

  // The sampled pixels' gray levels, a tile of rows at a time, into the
  // column-major buffer (plain) or the running sums (fast). 8-bit gray rows
  // and, for the fast search, 24-bit RGB rows are read at the sampled columns
  // only; other rows go through the row reader.
  bool Sample(const BITMAPINFOHEADER* bmi, int first, int step) {
    bool raw8 = bmi->biBitCount == 8 && DibPixelType(bmi) == TWPT_GRAY;
    bool rgb24 = !plain && bmi->biBitCount == 24 && !DibIsCmyMarked(bmi);
    DibRowReader reader;
    if (!raw8 && !rgb24 && !DibRowReaderFor(bmi, 0, &reader)) return false;
    std::unique_ptr<BYTE[]> row;
    if (!raw8 && !rgb24) {
      row.reset(new (std::nothrow) BYTE[(size_t)width + 1]);
      if (!row) return false;
    }
    if (!plain) std::fill(running.begin(), running.begin() + height, 0);
    for (int y0 = 0; y0 < height; y0 += kTileRows) {
      int rows = std::min(kTileRows, height - y0);
      for (int t = 0; t < rows; t++) {
        BYTE* out = &tile[(size_t)t * columns];
        const BYTE* p;
        if (rgb24) {
          p = DibRowPointer(bmi, y0 + t) + 3 * first;
          for (int k = 0; k < columns; k++, p += 3 * step) out[k] = (BYTE)DibGrayOf(p[2], p[1], p[0]);
          continue;
        }
        if (raw8) {
          p = DibRowPointer(bmi, y0 + t);
        } else {
          DibReadRow(reader, y0 + t, row.get());
          p = row.get();
        }
        for (int k = 0; k < columns; k++) out[k] = p[first + k * step];
      }
      for (int k = 0; k < columns; k++) {
        const BYTE* in = &tile[k];
        if (plain) {
          BYTE* col = &pixels[(size_t)k * height + y0];
          for (int t = 0; t < rows; t++) col[t] = in[(size_t)t * columns];
        } else {
          const int32_t* before = &running[(size_t)k * height + y0];
          int32_t* after = &running[(size_t)(k + 1) * height + y0];
          for (int t = 0; t < rows; t++) after[t] = before[t] + in[(size_t)t * columns];
        }
      }
    }
    return true;
  }

  double Signal(double angle) {
    auto t0 = std::chrono::steady_clock::now();
    double signal = plain ? PlainProfile(angle) : FastProfile(angle);
    profileSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return signal / kFullStepSquared;
  }

  // The sum of squared neighbour differences of the bins.
  double PlainProfile(double angle) {
    double s = std::sin(angle);
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    for (int k = 0; k < columns; k++) {
      int offset = (int)std::floor(s * centred[k] + 0.5);
      // bin = y - offset must lie in 0 .. height - 1
      int y0 = offset > 0 ? offset : 0;
      int y1 = offset < 0 ? height + offset : height;
      const BYTE* col = &pixels[(size_t)k * height];
      for (int y = y0; y < y1; y++) {
        sums[y - offset] += col[y];
        counts[y - offset]++;
      }
    }
    for (int i = 0; i < height; i++) bins[i] = counts[i] ? (int)(sums[i] / counts[i]) : 0;
    double signal = 0;
    for (int i = 0; i + 1 < height; i++) {
      double d = bins[i + 1] - bins[i];
      signal += d * d;
    }
    return signal;
  }

  // The same sum through runs of columns of equal offset.
  double FastProfile(double angle) {
    double s = std::sin(angle);
    for (int k = 0; k < columns; k++) offsets[k] = (int)std::floor(s * centred[k] + 0.5);
    std::fill(sums32.begin(), sums32.end(), 0);
    std::fill(countSteps.begin(), countSteps.end(), 0);
    const int32_t* r = running.data();
    for (int k = 0; k < columns;) {
      int offset = offsets[k], end = k + 1;
      while (end < columns && offsets[end] == offset) end++;
      int y0 = offset > 0 ? offset : 0;
      int y1 = offset < 0 ? height + offset : height;
      if (y0 < y1) {
        const int32_t* __restrict low = r + (size_t)k * height;
        const int32_t* __restrict high = r + (size_t)end * height;
        AddDifference(sums32.data() + (y0 - offset), high + y0, low + y0, y1 - y0);
        countSteps[y0 - offset] += end - k;
        countSteps[y1 - offset] -= end - k;
      }
      k = end;
    }
    int count = 0;
    for (int i = 0; i < height; i++) {
      count += countSteps[i];
      bins[i] = count ? sums32[i] / count : 0;
    }
    int64_t signal = 0;
    for (int i = 0; i + 1 < height; i++) {
      int d = bins[i + 1] - bins[i];
      signal += d * d;
    }
    return (double)signal;
  }

  // Best angle of the range, or kDibNoSkew when it does not stand out by ratio.
  // bestIndex and lastIndex tell where the best angle lies in the range.
  double Search(double first, double last, double step, double ratio, int* bestIndex, int* lastIndex) {
    int n = (int)((last - first) / step) + 1;
    double best = -1, total = 0;
    int iMax = 0;
    profileSeconds = 0;
    for (int i = 0; i < n; i++) {
      double sig = Signal(first + step * i);
      total += sig;
      if (sig > best) best = sig, iMax = i;
    }
    double mean = total / n;
    double peak = mean > 0 ? best / mean : 0;
    if (bestIndex) *bestIndex = iMax;
    if (lastIndex) *lastIndex = n - 1;
    double angle = first + step * iMax;
    bool found = mean > 0.00001 && peak > ratio;
    if (found)
      DibLog("estimated skew angle: %0.3f\npeak ratio: %0.1f\n", angle * 180 / M_PI, peak);
    else
      DibLog("No skew found\npeak ratio: %0.1f\ndSigAvg=%0.3f\niMax=%d\n", peak, mean, iMax);
    DibLog("SHS time: %0.3f\n", profileSeconds);
    return found ? angle : kDibNoSkew;
  }
};

double FindSkew(const BITMAPINFOHEADER* bmi, bool plain) {
  if (!DibHasPixelData(bmi)) return kDibNoSkew;
  std::unique_ptr<SkewSampler> sampler(new (std::nothrow) SkewSampler);
  if (!sampler) return kDibNoSkew;
  sampler->plain = plain;
  if (!sampler->Load(bmi)) return kDibNoSkew;
  int bestIndex = 0, lastIndex = 0;
  double result = sampler->Search(-kFirstPassHalfRange, kFirstPassHalfRange, kCoarseStep, kFirstPassRatio,
                                  &bestIndex, &lastIndex);
  if (bestIndex == 0)
    result = sampler->Search(-kSecondPassOuter, -kSecondPassInner, kCoarseStep, kSecondPassRatio, nullptr, nullptr);
  else if (bestIndex == lastIndex)
    result = sampler->Search(kSecondPassInner, kSecondPassOuter, kCoarseStep, kSecondPassRatio, nullptr, nullptr);
  if (result > -9) {
    double fine = sampler->Search(result - 0.005, result + 0.005, kFineStep, kFineRatio, nullptr, nullptr);
    if (fine >= -7) result = fine;
  }
  return result;
}

}  // namespace

double FindSkewAngle(const BITMAPINFOHEADER* bmi) { return FindSkew(bmi, false); }

double FindSkewAnglePlain(const BITMAPINFOHEADER* bmi) { return FindSkew(bmi, true); }

double FindSkewSignal(const BITMAPINFOHEADER* bmi, double angle, bool plain) {
  if (!DibHasPixelData(bmi)) return -1;
  std::unique_ptr<SkewSampler> sampler(new (std::nothrow) SkewSampler);
  if (!sampler) return -1;
  sampler->plain = plain;
  if (!sampler->Load(bmi)) return -1;
  return sampler->Signal(angle);
}
