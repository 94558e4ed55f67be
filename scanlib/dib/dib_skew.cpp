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

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_read.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr double kFirstPassHalfRange = 0.06981317007977318;   // 4 degrees
constexpr double kSecondPassInner = 0.06481317007977318;
constexpr double kSecondPassOuter = 0.23934609527920614;
constexpr double kCoarseStep = 0.005;
constexpr double kFineStep = 0.001;
constexpr double kFirstPassRatio = 1.8;
constexpr double kSecondPassRatio = 2.0;
constexpr double kFineRatio = 1.2;

struct SkewSampler {
  int width = 0, height = 0;
  int columns = 0;  // sampled columns
  std::vector<int> centred;   // column position minus width / 2, per sampled column
  std::vector<BYTE> pixels;   // column-major: pixels[k * height + y]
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
      pixels.resize((size_t)columns * height);
      sums.resize(height);
      counts.resize(height);
      bins.resize(height);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int k = 0; k < columns; k++) centred[k] = first + k * step - width / 2;
    bool raw8 = bmi->biBitCount == 8 && DibPixelType(bmi) == TWPT_GRAY;
    DibRowReader reader;
    if (!raw8 && !DibRowReaderFor(bmi, 0, &reader)) return false;
    std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[(size_t)width + 1]);
    if (!row) return false;
    for (int y = 0; y < height; y++) {
      const BYTE* p;
      if (raw8) {
        p = DibRowPointer(bmi, y);
      } else {
        DibReadRow(reader, y, row.get());
        p = row.get();
      }
      for (int k = 0; k < columns; k++) pixels[(size_t)k * height + y] = p[first + k * step];
    }
    return true;
  }

  double Signal(double angle) {
    auto t0 = std::chrono::steady_clock::now();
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
    profileSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return signal / 65025.0;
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

}  // namespace

double FindSkewAngle(const BITMAPINFOHEADER* bmi) {
  if (!DibHasPixelData(bmi)) return kDibNoSkew;
  std::unique_ptr<SkewSampler> sampler(new (std::nothrow) SkewSampler);
  if (!sampler || !sampler->Load(bmi)) return kDibNoSkew;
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
