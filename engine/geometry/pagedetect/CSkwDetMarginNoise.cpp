// CSkwDetMarginNoise.cpp: the noise of the image margins, measured before the
// page edges are scanned.
//
//   CSkwDet_MarginNoiseStats, CSkwDet_HistPercentiles
//
// Along a strip at one image border, pixels 16 apart in the strip's running
// direction are compared; on a clean scanner background the differences are
// near 0, on a noisy or textured one (a camera picture of a desk) they are
// wide. The differences of each channel are histogrammed and turned into
// percentile tables, of which the caller uses the median difference (to
// scale the colour thresholds of the edge scanners) and the spread between
// the 76th and 98th percentiles (whether a second background check is worth
// doing). The 16-pixel distance reaches past pixel-level correlation of the
// scanner noise but stays short of the background's own large-scale shading.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetMarginNoise.h"

namespace {

// Distance of the compared pixels along the strip.
constexpr int32_t kGap = 16;
constexpr int32_t kPercentiles = 100;
constexpr int32_t kSpreadHigh = 98;   // p[98]
constexpr int32_t kSpreadLow = 75;    // r[75]: the 76 % bin

// Differences near 0 dominate, so consecutive pixels are counted into four
// sets of bins in turn (an increment then need not wait on the one before
// to the same bin), summed into the first at the end.
constexpr int32_t kBinSets = 4;

struct Histograms {
    uint32_t bins[kBinSets][3][256];
    int64_t count;

    void Sum() {
        for (int32_t k = 1; k < kBinSets; ++k)
            for (int32_t ch = 0; ch < 3; ++ch)
                for (int32_t i = 0; i < 256; ++i) bins[0][ch][i] += bins[k][ch][i];
    }
};

// Adds |a - b| per channel for pixel pointers a and b to bin set k.
inline void AddPixel(const uint8_t* a, const uint8_t* b, int32_t channels, int32_t k, Histograms* h) {
    for (int32_t ch = 0; ch < channels; ++ch) ++h->bins[k][ch][std::abs(a[ch] - b[ch])];
}

// Pixels [x0, x1) of row a against the same of row b, at step bytes a pixel.
void AddRun(const uint8_t* a, const uint8_t* b, int32_t x0, int32_t x1, size_t step, int32_t channels,
            Histograms* h) {
    int32_t x = x0;
    for (; x + kBinSets <= x1; x += kBinSets)
        for (int32_t k = 0; k < kBinSets; ++k) AddPixel(a + (x + k) * step, b + (x + k) * step, channels, k, h);
    for (; x < x1; ++x) AddPixel(a + x * step, b + x * step, channels, 0, h);
}

// Columns [x0, x1) of rows 0 .. height - 17 against the rows 16 below.
void SideStrip(const EngineImage& image, int32_t x0, int32_t x1, int32_t channels,
               Histograms* h) {
    if (image.height < kGap + 1 || x1 <= x0) return;
    const size_t step = static_cast<size_t>(image.channels);
    for (int32_t y = 0; y + kGap < image.height; ++y) {
        AddRun(image.rows[y + kGap], image.rows[y], x0, x1, step, channels, h);
        h->count += x1 - x0;
    }
}

// Rows [y0, y1), every column against the one 16 to its right.
void EdgeStrip(const EngineImage& image, int32_t y0, int32_t y1, int32_t channels,
               Histograms* h) {
    const int32_t n = image.width - kGap;
    if (n <= 0) return;
    const size_t step = static_cast<size_t>(image.channels);
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = image.rows[y];
        AddRun(row + kGap * step, row, 0, n, step, channels, h);
        h->count += n;
    }
}

}  // namespace

void CSkwDet_HistPercentiles(int64_t count, const uint32_t hist[256], MarginNoiseRecord* record) {
    if (count <= 0 || hist == nullptr || record == nullptr) return;
    int64_t s = 0;
    for (int32_t i = 0; i < 256; ++i) {
        s += hist[i];
        for (int32_t j = 0; j < kPercentiles; ++j) {
            const int64_t t1 = (2 * j) * count / 200;
            const int64_t t2 = (2 * j + 1) * count / 200;
            const int64_t t3 = (2 * j + 2) * count / 200;
            if (s > t1 && record->p[j] == 255) record->p[j] = static_cast<uint8_t>(i);
            if (s >= t2 && record->q[j] == 255) record->q[j] = static_cast<uint8_t>(i);
            if (s >= t3 && record->r[j] == 0) record->r[j] = static_cast<uint8_t>(i);
        }
        if (s >= count) break;
    }
}

EngineStatus CSkwDet_MarginNoiseStats(int32_t strip, int32_t margin, EngineImage image,
                                      MarginNoiseRecord* result) {
    if (result == nullptr || strip < MARGIN_STRIP_LEFT || strip > MARGIN_STRIP_BOTTOM)
        return ENGINE_BAD_ARGUMENT;
    if (!Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    if (image.bits == 1) return ENGINE_OK;
    const int32_t channels = image.bits == 24 ? 3 : 1;
    if (image.channels < channels) return ENGINE_BAD_ARGUMENT;

    Histograms h;
    std::memset(&h, 0, sizeof h);
    // A strip wider than the image would read past its rows.
    const bool side = strip == MARGIN_STRIP_LEFT || strip == MARGIN_STRIP_RIGHT;
    const int32_t m = std::clamp(margin, 0, side ? image.width : image.height);
    switch (strip) {
        case MARGIN_STRIP_LEFT: SideStrip(image, 0, m, channels, &h); break;
        case MARGIN_STRIP_RIGHT: SideStrip(image, image.width - m, image.width, channels, &h); break;
        case MARGIN_STRIP_TOP: EdgeStrip(image, 0, m, channels, &h); break;
        default: EdgeStrip(image, image.height - m, image.height, channels, &h); break;
    }
    h.Sum();
    for (int32_t ch = 0; ch < channels; ++ch) {
        MarginNoiseRecord& rec = result[ch];
        std::memset(rec.p, 255, sizeof rec.p);
        std::memset(rec.q, 255, sizeof rec.q);
        std::memset(rec.r, 0, sizeof rec.r);
        CSkwDet_HistPercentiles(h.count, h.bins[0][ch], &rec);
        rec.spread = static_cast<uint8_t>(std::max(0, rec.p[kSpreadHigh] - rec.r[kSpreadLow]));
    }
    return ENGINE_OK;
}
