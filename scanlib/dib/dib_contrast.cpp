// Automatic contrast: the gray histogram's dark peak (ink) and light peak
// (paper) are found on a smoothed copy, and the levels between them are
// stretched to 0..255.
//
// Smoothing: a running median of 3, a pass that fills single-level dips and
// averages the rest over three levels, then running medians of 5, 7, 5 and 5.
// Peaks are searched from level 0 up: the top of a rise (a plateau), with
// flanks that run while the counts keep falling and stay above a tenth (right)
// or a twentieth (left) of the top; peaks below 1/600 of all counts are
// skipped. Small peaks next to the dominant dark and light peaks are dropped;
// the black point is then the dark peak's centre, the white point where the
// counts from the threshold towards the light peak add up to the dark side's
// pixels. Without a clear pair, the points are the levels that cut off one
// percent of the pixels on either side of the threshold.
//
// 24-bit colour is stretched on its luminance: each pixel goes to Y, U, V,
// Y through the tone map, and back. U and V stay unclamped in between and
// pixels whose luminance the map keeps are left as they are, so colours the
// stretch does not touch come back unchanged.

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct Peak {
  int from, centre, to, height, volume;
};

constexpr int kMaxPeaks = 8;

void RunningMedian(int* h, int n) {
  int copy[256];
  memcpy(copy, h, sizeof copy);
  int half = n / 2;
  int window[16];
  for (int i = half; i < 256 - half; i++) {
    for (int k = 0; k < n; k++) window[k] = copy[i - half + k];
    std::nth_element(window, window + half, window + n);
    h[i] = window[half];
  }
}

void Smooth(int* h) {
  RunningMedian(h, 3);
  int copy[256];
  memcpy(copy, h, sizeof copy);
  for (int i = 1; i < 255; i++) {
    if (copy[i] < copy[i - 1] && copy[i] < copy[i + 1]) h[i] = (copy[i - 1] + copy[i + 1]) / 2;
    else h[i] = (copy[i - 1] + copy[i] + copy[i + 1]) / 3;
  }
  RunningMedian(h, 5);
  RunningMedian(h, 7);
  RunningMedian(h, 5);
  RunningMedian(h, 5);
}

// Climbs from i while the counts rise.
int Climb(const int* h, int i) {
  while (i < 255 && h[i + 1] > h[i]) i++;
  return i;
}

// The next peak at or after start with a volume of at least minVolume.
bool FindPeak(const int* h, int start, int minVolume, Peak* peak) {
  int i = start;
  while (i <= 255) {
    // The plateau top: skip equal levels, climb rises and start again.
    int s = i;
    while (i < 255 && h[i] == h[i + 1]) i++;
    if (i < 255 && h[i + 1] > h[i]) {
      i = Climb(h, i);
      continue;
    }
    int centre = (s + i) / 2;
    int height = h[centre];
    int to = i;
    while (to < 255 && h[to + 1] <= h[to] && height < 10 * h[to]) to++;
    int from = centre;
    while (from > 0 && 20 * h[from] >= height && h[from - 1] < h[from] && (h[from] - h[from - 1]) * 30 >= h[from])
      from--;
    int64_t volume = 0;
    for (int k = from; k <= to; k++) volume += h[k];
    if (volume >= minVolume) {
      *peak = Peak{from, centre, to, height, (int)std::min<int64_t>(volume, INT32_MAX)};
      return true;
    }
    if (to > 254) return false;
    // Past the falling flank to the next rise.
    i = to;
    while (i < 255 && h[i + 1] <= h[i]) i++;
    if (i >= 255) return false;
  }
  return false;
}

void StretchMap(int b, int w, BYTE map[256]) {
  for (int i = 0; i < 256; i++) {
    int v = i <= b ? 0 : i >= w ? 255 : (i - b) * 255 / (w - b);
    map[i] = (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Y, U, V without the final clamp (U and V can leave 0..255 for saturated colours).
void RgbToYuvRaw(int r, int g, int b, int* y, int* u, int* v) {
  *y = (int)(0.299 * r + 0.5 + 0.587 * g + 0.114 * b);
  *u = (int)((b - *y) * 0.492 + 0.5 + 128);
  *v = (int)((r - *y) * 0.877 + 0.5 + 128);
}

void YuvToRgbRaw(int y, int u, int v, int mid, int* r, int* g, int* b) {
  *r = (int)(y + 0.5 + 1.14 * (v - mid));
  *g = (int)(y + 0.5 - 0.395 * (u - mid) - 0.581 * (v - mid));
  *b = (int)(y + 0.5 + 2.032 * (u - mid));
}

inline int Clamp(int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; }

}  // namespace

void DibRgbToYuv(int red, int green, int blue, int* y, int* u, int* v) {
  RgbToYuvRaw(red, green, blue, y, u, v);
  *y = Clamp(*y, 255), *u = Clamp(*u, 255), *v = Clamp(*v, 255);
}

void DibYuvToRgb(int y, int u, int v, int* red, int* green, int* blue) {
  YuvToRgbRaw(y, u, v, 128, red, green, blue);
  *red = Clamp(*red, 255), *green = Clamp(*green, 255), *blue = Clamp(*blue, 255);
}

void DibRgbToYuv16(int red, int green, int blue, int* y, int* u, int* v) {
  *y = (int)(0.299 * red + 0.5 + 0.587 * green + 0.114 * blue);
  *u = (int)((blue - *y) * 0.492 + 0.5 + 0x8000);
  *v = (int)((red - *y) * 0.877 + 0.5 + 0x8000);
  *y = Clamp(*y, 65535), *u = Clamp(*u, 65535), *v = Clamp(*v, 65535);
}

void DibYuvToRgb16(int y, int u, int v, int* red, int* green, int* blue) {
  YuvToRgbRaw(y, u, v, 0x8000, red, green, blue);
  *red = Clamp(*red, 65535), *green = Clamp(*green, 65535), *blue = Clamp(*blue, 65535);
}

bool DibToneMapFromHistogram(const LONG counts[256], BYTE map[256]) {
  for (int i = 0; i < 256; i++) map[i] = (BYTE)i;
  int t = DibAutoThreshold(counts);
  int h[256];
  int64_t total = 0;
  for (int i = 0; i < 256; i++) h[i] = (int)counts[i];
  Smooth(h);
  for (int i = 0; i < 256; i++) total += h[i];
  int minVolume = (int)std::min<int64_t>(total / 600, INT32_MAX);

  Peak peaks[kMaxPeaks];
  int orig[kMaxPeaks];
  int n = 0;
  for (int start = 0; n < kMaxPeaks && start <= 255;) {
    Peak p;
    if (!FindPeak(h, start, minVolume, &p)) break;
    DibLog("peak[%d]: from %d to %d center %d height %d vol=%d\n", n, p.from, p.to, p.centre, p.height, p.volume);
    orig[n] = n;
    peaks[n++] = p;
    start = p.to + 1;
  }

  // Dominant dark peak; peaks far smaller than it are noise.
  int dark = -1;
  for (int i = 0; i < n; i++)
    if (peaks[i].centre < t && (dark < 0 || peaks[i].volume > peaks[dark].volume)) dark = i;
  if (dark < 0) {
    DibLog("no dominant dark peak\n");
  } else {
    Peak d = peaks[dark];
    DibLog("dominant dark peak vol=%d\n", d.volume);
    int kept = 0;
    for (int i = 0; i < n; i++) {
      bool small = i != dark && ((int64_t)peaks[i].height * 8 < d.height || (int64_t)peaks[i].volume * 4 < d.volume);
      if (small) {
        DibLog("discard peak %d\n", orig[i]);
        continue;
      }
      orig[kept] = orig[i];
      peaks[kept++] = peaks[i];
    }
    n = kept;
  }
  int light = -1;
  for (int i = 0; i < n; i++)
    if (peaks[i].centre > t && (light < 0 || peaks[i].volume > peaks[light].volume)) light = i;
  if (light < 0) {
    DibLog("no dominant lite peak\n");
  } else {
    Peak l = peaks[light];
    DibLog("dominant lite peak vol=%d\n", l.volume);
    int kept = 0;
    for (int i = 0; i < n; i++) {
      if (i != light && peaks[i].centre > t && (int64_t)peaks[i].volume * 4 < l.volume) {
        DibLog("discard peak %d\n", orig[i]);
        continue;
      }
      orig[kept] = orig[i];
      peaks[kept++] = peaks[i];
    }
    n = kept;
  }
  DibLog("net peaks: %d\n", n);

  Peak darkPeak{}, lightPeak{};
  bool pair = true;
  if (n == 1 && peaks[0].centre > t) {
    lightPeak = peaks[0];
    int to = 0;
    int64_t vol = h[0];
    while (to < 255 && h[to + 1] < h[to]) vol += h[++to];
    darkPeak = Peak{0, 0, to, h[0], (int)std::min<int64_t>(vol, INT32_MAX)};
  } else if (n == 2) {
    darkPeak = peaks[0];
    lightPeak = peaks[1];
  } else if (n == 3 && peaks[0].centre < t) {
    if (peaks[1].centre < t) {
      lightPeak = peaks[2];
      darkPeak = (int64_t)peaks[1].volume <= 2 * (int64_t)peaks[0].volume ? peaks[0] : peaks[1];
    } else {
      darkPeak = peaks[0];
      bool small = (int64_t)peaks[1].height <= 4 * (int64_t)peaks[2].height &&
                   (int64_t)peaks[1].volume <= 4 * (int64_t)peaks[2].volume;
      lightPeak = small ? peaks[2] : peaks[1];
    }
  } else {
    pair = false;
  }

  int b, w;
  if (pair) {
    int64_t sum = 0;
    for (int i = 0; i <= darkPeak.to; i++) sum += counts[i];
    int level = (t + lightPeak.from) / 2;
    int64_t acc = 0;
    while (level < lightPeak.centre && acc + counts[level] < sum) acc += counts[level++];
    w = level;
    b = darkPeak.centre;
    if (w <= b) return false;
    StretchMap(b, w, map);
    return true;
  }
  int64_t below = 0, above = 0;
  for (int i = 0; i < t; i++) below += counts[i];
  for (int i = t; i < 256; i++) above += counts[i];
  b = 0;
  if (below / 100 > 0) {
    int64_t acc = 0;
    for (b = 0; b < 255; b++) {
      acc += counts[b];
      if (acc >= below / 100) break;
    }
  }
  w = 255;
  if (above / 100 > 0) {
    int64_t acc = 0;
    for (w = 255; w > 0; w--) {
      acc += counts[w];
      if (acc >= above / 100) break;
    }
  }
  if (b >= w || (b == 0 && w > 254)) return false;
  StretchMap(b, w, map);
  return true;
}

bool DibAutoContrast(BITMAPINFOHEADER* bmi) {
  LONG counts[256];
  if (!DibHistogram(bmi, 0, counts)) return false;
  int type = DibPixelType(bmi);
  int depth = bmi->biBitCount;
  bool applies = (type == TWPT_GRAY && (depth == 4 || depth == 8 || depth == 16)) || type == TWPT_BW ||
                 (type == TWPT_RGB && (depth == 24 || depth == 48));
  if (!applies) return true;
  BYTE map[256];
  if (!DibToneMapFromHistogram(counts, map)) return true;
  int width = DibWidth(bmi), height = DibHeight(bmi);

  if (depth == 8) {
    for (int y = 0; y < height; y++) {
      BYTE* p = DibRowPointer(bmi, y);
      for (int x = 0; x < width; x++) p[x] = map[p[x]];
    }
  } else if (depth == 4) {
    BYTE nib[16], pair[256];
    for (int n = 0; n < 16; n++) nib[n] = (BYTE)((map[n * 17] + 8) / 17);
    for (int v = 0; v < 256; v++) pair[v] = (BYTE)((nib[v >> 4] << 4) | nib[v & 15]);
    uint32_t used = DibUsedRowBytes(bmi);
    for (int y = 0; y < height; y++) {
      BYTE* p = DibRowPointer(bmi, y);
      for (uint32_t i = 0; i < used; i++) p[i] = pair[p[i]];
    }
    if (width & 1) {  // keep the padding nibble clear
      for (int y = 0; y < height; y++) DibRowPointer(bmi, y)[used - 1] &= 0xF0;
    }
  } else if (depth == 16 || depth == 48) {
    std::unique_ptr<uint16_t[]> wide(new (std::nothrow) uint16_t[65536]);
    if (!wide) return true;
    for (int v = 0; v < 65536; v++) {
      double x = v * 255.0 / 65535.0;
      int i = (int)x;
      double f = x - i;
      int next = i < 255 ? map[i + 1] : map[255];
      double m = map[i] + (next - map[i]) * f;
      wide[v] = (uint16_t)std::min(65535.0, m * 257.0 + 0.5);
    }
    size_t samples = (size_t)width * (depth / 16);
    for (int y = 0; y < height; y++) {
      BYTE* p = DibRowPointer(bmi, y);
      for (size_t i = 0; i < samples; i++) {
        uint16_t s = (uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
        s = wide[s];
        p[2 * i] = (BYTE)s, p[2 * i + 1] = (BYTE)(s >> 8);
      }
    }
  } else if (depth == 1) {
    const RGBQUAD* ct = DibColorTable(bmi);
    int n = DibColorCount(bmi) < 2 ? DibColorCount(bmi) : 2;
    if (n < 2) return true;
    int black = DibNearestColor(ct, n, 0, 0, 0), white = DibNearestColor(ct, n, 255, 255, 255);
    int to0 = DibNearestColor(ct, n, map[0], map[0], map[0]);
    int to255 = DibNearestColor(ct, n, map[255], map[255], map[255]);
    uint32_t used = DibUsedRowBytes(bmi);
    for (int y = 0; y < height; y++) {
      BYTE* p = DibRowPointer(bmi, y);
      if (to0 == to255) {
        memset(p, to0 ? 0xFF : 0x00, used);
      } else if (to0 == white && to255 == black) {
        DibInvertBytes(p, used);
      } else {
        break;
      }
      if (width & 7) p[used - 1] &= (BYTE)(0xFF00 >> (width & 7));
    }
  } else {  // 24-bit RGB
    for (int y = 0; y < height; y++) {
      BYTE* p = DibRowPointer(bmi, y);
      for (int x = 0; x < width; x++, p += 3) {
        int yy, u, v, r, g, b;
        RgbToYuvRaw(p[2], p[1], p[0], &yy, &u, &v);
        int mapped = map[Clamp(yy, 255)];
        if (mapped == yy) continue;
        YuvToRgbRaw(mapped, u, v, 128, &r, &g, &b);
        p[2] = (BYTE)Clamp(r, 255), p[1] = (BYTE)Clamp(g, 255), p[0] = (BYTE)Clamp(b, 255);
      }
    }
  }
  return true;
}
