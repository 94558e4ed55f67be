// Histogram.cpp: tetragon histograms and the column analysis of a test area.
//
// Column analysis. A scanned test target with dark and bright areas is read
// column by column: for each colour byte a column's typical dark level is the
// mean of its dark pixels between the 10th and the 60th percentile (so dust
// and the transition to bright are left out), and likewise from the bright
// end. A streak is a column that differs from its neighbour two columns away
// by more than the typical column-to-column variation allows (three times the
// median difference for dark levels, twice for bright, plus a fixed margin
// that grows a little with the level). The bright levels smoothed over a
// quarter inch give the target's uniformity (their minimum and maximum).
#include "engine/core/toolkit/Histogram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/Units.h"

namespace {

// Margin in pixels kept from the bottom and right edges of the tetragon.
constexpr int32_t EDGE_MARGIN = 3;
// Percentile window of the typical level of a column: from 10 % to 60 % of
// the column's dark (or bright) pixels.
constexpr int32_t LEVEL_FROM_PERCENT = 10;
constexpr int32_t LEVEL_TO_PERCENT = 60;
// Fixed streak margins per colour byte (blue, green, red); gray uses blue's.
constexpr int32_t DARK_MARGIN[3] = {24, 16, 24};
constexpr int32_t BRIGHT_MARGIN[3] = {8, 6, 8};

// Calls g(y, first, last) for the sampled rows inside the tetragon, with
// the row's range clipped to the image; its sampled pixels are x = first,
// first + step, ... while x - first < last - first - EDGE_MARGIN.
template <typename G>
void ForTetragonRows(const EngineImage& img, const Tetragon& t, int32_t step, G g) {
    int32_t y0 = static_cast<int32_t>(std::max(0.0, std::min(t.tlY, t.trY)));
    int32_t y1 = static_cast<int32_t>(std::min(static_cast<double>(img.height),
                                               std::max(t.blY, t.brY))) - EDGE_MARGIN;
    for (int32_t y = y0; y < y1; y += step) {
        if (y < 0 || y >= img.height) continue;
        int32_t first, last;
        Tetra_RowRange(y, t, &first, &last);
        if (first > img.width || last < 0) continue;
        first = std::clamp(first, 0, img.width - 1);
        last = std::clamp(last, 0, img.width - 1);
        g(y, first, last);
    }
}

// Calls f(x, y) for the sampled pixels inside the tetragon.
template <typename F>
void ForTetragonSamples(const EngineImage& img, const Tetragon& t, int32_t step, F f) {
    if (step < 1) step = 1;
    ForTetragonRows(img, t, step, [&](int32_t y, int32_t first, int32_t last) {
        for (int32_t x = first; x - first < last - first - EDGE_MARGIN; x += step) f(x, y);
    });
}

// One row of an optional 1-bit mask: no mask passes every pixel, a row past
// the mask's end or a byte past its stride none.
struct MaskRow {
    const uint8_t* row = nullptr;
    int32_t stride = 0;
    bool none = false;
    MaskRow(const EngineImage* mask, int32_t y) {
        if (!mask || !mask->rows) return;
        none = y >= mask->height;
        if (!none) row = mask->rows[y], stride = mask->stride;
    }
    bool Is(int32_t x, uint8_t want) const { return !row || ((x >> 3) < stride && row[x >> 3] == want); }
};

// Rounded mean of the levels whose running count lies in the percentile
// window; levels are walked upward (fromTop false) or downward.
bool TypicalLevel(const int32_t* h, int32_t count, bool fromTop, uint8_t* out) {
    // No pixel of the kind: the column takes the end of the scale (the caller's
    // default), not the level of the other kind's pixels.
    if (count <= 0) return false;
    const int32_t from = count * LEVEL_FROM_PERCENT / 100;
    const int32_t to = count * LEVEL_TO_PERCENT / 100;
    int64_t cum = 0, sum = 0, n = 0;
    bool started = false;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t level = fromTop ? 255 - i : i;
        cum += h[level];
        if (!started && cum >= from) started = true;
        if (started) {
            sum += static_cast<int64_t>(level) * h[level];
            n += h[level];
        }
        if (cum > to) break;
    }
    if (n == 0) return false;
    *out = static_cast<uint8_t>((sum + n / 2) / n);
    return true;
}

int32_t MedianDifference(const uint8_t* v, int32_t x0, int32_t x1) {
    int32_t h[256] = {0};
    for (int32_t c = x0 + 1; c <= x1; ++c) ++h[std::abs(v[c] - v[c - 1])];
    return Hist_MedianFromBottom(256, h, x1 - x0);
}

// Median over a sliding window of w columns, centred at start + w / 2; the
// columns outside the first and last centre take the nearest value. With no
// window at all every column keeps its own level.
void SmoothLevels(const uint8_t* v, int32_t x0, int32_t x1, int32_t w, bool fromTop,
                  uint8_t* out) {
    for (int32_t c = x0; c <= x1; ++c) out[c] = v[c];
    if (w < 1 || x0 >= x1 - w) return;
    int32_t h[256] = {0};
    for (int32_t c = x0; c < x0 + w; ++c) ++h[v[c]];
    int32_t firstCentre = -1, lastCentre = -1;
    for (int32_t start = x0; start < x1 - w; ++start) {
        if (start > x0) {
            --h[v[start - 1]];
            ++h[v[start + w - 1]];
        }
        int32_t centre = start + w / 2;
        out[centre] = static_cast<uint8_t>(fromTop ? Hist_MedianFromTop(256, h, w)
                                                   : Hist_MedianFromBottom(256, h, w));
        if (firstCentre < 0) firstCentre = centre;
        lastCentre = centre;
    }
    for (int32_t c = x0; c < firstCentre; ++c) out[c] = out[firstCentre];
    for (int32_t c = lastCentre + 1; c <= x1; ++c) out[c] = out[lastCentre];
}

}  // namespace

void Hist_InTetragon(EngineImage img, Tetragon t, const EngineImage* mask1,
                     const EngineImage* mask2, int32_t step, int32_t histogram[256],
                     uint8_t* highest, uint8_t* lowest, uint8_t* mode) {
    std::memset(histogram, 0, 256 * sizeof(int32_t));
    if (img.rows && img.bits == 8) {
        if (step < 1) step = 1;
        const int32_t channels = img.channels;
        ForTetragonRows(img, t, step, [&](int32_t y, int32_t first, int32_t last) {
            const MaskRow pictures(mask1, y), background(mask2, y);
            if (pictures.none || background.none) return;
            const uint8_t* row = img.rows[y];
            const int32_t end = last - EDGE_MARGIN;   // the samples x with x - first < last - first - EDGE_MARGIN
            if (pictures.row == nullptr && background.row == nullptr) {
                for (int32_t x = first; x < end; x += step) ++histogram[row[x * channels]];
                return;
            }
            for (int32_t x = first; x < end; x += step)
                if (pictures.Is(x, 0xFF) && background.Is(x, 0x00)) ++histogram[row[x * channels]];
        });
    }
    int32_t best = 0;
    *mode = 0;
    for (int32_t v = 0; v < 256; ++v) {
        if (histogram[v] > best) {
            best = histogram[v];
            *mode = static_cast<uint8_t>(v);
        }
    }
    for (int32_t v = 0; v < 256; ++v)
        if (histogram[v]) {
            *lowest = static_cast<uint8_t>(v);
            break;
        }
    for (int32_t v = 255; v >= 0; --v)
        if (histogram[v]) {
            *highest = static_cast<uint8_t>(v);
            break;
        }
}

void Hist_InTetragonRGB(EngineImage img, Tetragon t, int32_t step, double lowPercent,
                        double highPercent, uint8_t* high, uint8_t* low, uint8_t* mode) {
    if (!img.rows || img.bits < 8) return;
    const int32_t bytes = img.bits / 8;
    const int32_t pixelBytes = img.bits == 8 ? 1 : img.channels;
    int32_t h[3][256];
    std::memset(h, 0, sizeof(h));
    int64_t total = 0;
    ForTetragonSamples(img, t, step, [&](int32_t x, int32_t y) {
        const uint8_t* p = img.rows[y] + static_cast<size_t>(x) * pixelBytes;
        for (int32_t k = 0; k < bytes; ++k) ++h[k][p[k]];
        total += bytes;
    });
    const int64_t L = static_cast<int64_t>(total * lowPercent / 100.0);
    const int64_t H = static_cast<int64_t>(total * highPercent / 100.0);
    int64_t cum = 0;
    for (int32_t v = 0; v < 256; ++v) {
        for (int32_t k = 0; k < bytes; ++k) cum += h[k][v];
        if (cum > L) {
            *low = static_cast<uint8_t>(v);
            break;
        }
    }
    cum = 0;
    for (int32_t v = 255; v >= 0; --v) {
        for (int32_t k = 0; k < bytes; ++k) cum += h[k][v];
        if (cum > H) {
            *high = static_cast<uint8_t>(v);
            break;
        }
    }
    int32_t best = 0;
    for (int32_t v = 0; v < 256; ++v)
        for (int32_t k = 0; k < bytes; ++k)
            if (h[k][v] > best) {
                best = h[k][v];
                *mode = static_cast<uint8_t>(v);
            }
}

int32_t Hist_MedianFromBottom(int32_t n, const int32_t* histogram, int32_t total) {
    const int32_t half = total / 2;
    int64_t cum = 0;
    for (int32_t v = 0; v < n; ++v) {
        cum += histogram[v];
        if (cum >= half) return v;
    }
    return n - 1;
}

int32_t Hist_MedianFromTop(int32_t n, const int32_t* histogram, int32_t total) {
    const int32_t half = total / 2;
    int64_t cum = 0;
    for (int32_t v = n - 1; v >= 0; --v) {
        cum += histogram[v];
        if (cum >= half) return v;
    }
    return 0;
}

EngineStatus Hist_AllocColumnArrays(int32_t width, HistColumnArrays* a) {
    std::memset(a, 0, sizeof(*a));
    if (width < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    a->width = width;
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
        a->dark[k] = static_cast<uint8_t*>(Mem_Calloc(width, 1));
        a->bright[k] = static_cast<uint8_t*>(Mem_Calloc(width, 1));
        a->smoothBright[k] = static_cast<uint8_t*>(Mem_Calloc(width, 1));
        a->smoothDark[k] = static_cast<uint8_t*>(Mem_Calloc(width, 1));
        ok = ok && a->dark[k] && a->bright[k] && a->smoothBright[k] && a->smoothDark[k];
    }
    a->flags = static_cast<int32_t*>(Mem_Calloc(width, sizeof(int32_t)));
    if (!ok || !a->flags) {
        Hist_FreeColumnArrays(a);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    return ENGINE_OK;
}

void Hist_FreeColumnArrays(HistColumnArrays* a) {
    if (!a) return;
    for (int k = 0; k < 3; ++k) {
        Mem_Free(&a->dark[k]);
        Mem_Free(&a->bright[k]);
        Mem_Free(&a->smoothBright[k]);
        Mem_Free(&a->smoothDark[k]);
    }
    Mem_Free(&a->flags);
    a->width = 0;
}

EngineStatus Hist_Analyze(EngineImage img, int32_t split, HealthAnalysisRecord* rec) {
    if (!img.rows || (img.bits != 8 && img.bits != 24)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t K = img.bits / 8;
    const int32_t pixelBytes = img.bits == 8 ? 1 : img.channels;
    const int32_t t = split & 0xFF;
    const int32_t lo = std::min(t, 128), hi = std::max(t, 128);
    // The ranges come from the caller's record: keep them inside the image.
    const int32_t x0 = std::max(0, rec->leftColumn);
    const int32_t x1 = std::min(img.width - 1, rec->rightColumn);
    const int32_t y0 = std::max(0, rec->topRow);
    const int32_t y1 = std::min(img.height - 1, rec->bottomRow);
    const int32_t w = Units_ToPixels(50, img.xDpi);

    HistColumnArrays a;
    EngineStatus st = Hist_AllocColumnArrays(img.width, &a);
    if (st != ENGINE_OK) return st;

    rec->imageWidth = img.width;
    rec->leftMargin = x0;
    rec->rightMargin = img.width - x1 - 1;
    rec->columnCount = std::max(0, x1 - x0 + 1);
    rec->flaggedColumns = 0;
    for (int k = 0; k < 3; ++k) rec->minBright[k] = rec->maxBright[k] = 0;
    if (x1 < x0 || y1 < y0) {
        Hist_FreeColumnArrays(&a);
        return ENGINE_OK;
    }

    int32_t h[3][256];
    for (int32_t c = x0; c <= x1; ++c) {
        std::memset(h, 0, sizeof(h));
        int32_t D = 0, Bc = 0;
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t* p = img.rows[y] + static_cast<size_t>(c) * pixelBytes;
            if (K == 1) {
                D += p[0] < lo;
                Bc += p[0] > hi;
                ++h[0][p[0]];
                continue;
            }
            bool dark = p[0] < lo && p[1] < lo && p[2] < lo;
            bool bright = p[0] > hi && p[1] > hi && p[2] > hi;
            if (!dark && !bright) continue;
            D += dark;
            Bc += bright;
            for (int k = 0; k < 3; ++k) ++h[k][p[k]];
        }
        for (int k = 0; k < K; ++k) {
            // A column without pixels of a kind reads as black (dark) and
            // white (bright), the ends of the scale.
            uint8_t v = 0;
            a.dark[k][c] = TypicalLevel(h[k], D, false, &v) ? v : 0;
            a.bright[k][c] = TypicalLevel(h[k], Bc, true, &v) ? v : 255;
        }
    }

    int32_t darkVar[3] = {0, 0, 0}, brightVar[3] = {0, 0, 0};
    uint8_t minB[3] = {255, 255, 255}, maxB[3] = {0, 0, 0};
    for (int k = 0; k < K; ++k) {
        darkVar[k] = MedianDifference(a.dark[k], x0, x1);
        brightVar[k] = MedianDifference(a.bright[k], x0, x1);
        SmoothLevels(a.bright[k], x0, x1, w, true, a.smoothBright[k]);
        SmoothLevels(a.dark[k], x0, x1, w, false, a.smoothDark[k]);
        for (int32_t c = x0; c <= x1; ++c) {
            minB[k] = std::min(minB[k], a.smoothBright[k][c]);
            maxB[k] = std::max(maxB[k], a.smoothBright[k][c]);
        }
    }

    for (int32_t c = x0 + 2; c <= x1; ++c) {
        for (int k = 0; k < K && !a.flags[c]; ++k) {
            int32_t d = a.dark[k][c], dp = a.dark[k][c - 2];
            int32_t b = a.bright[k][c], bp = a.bright[k][c - 2];
            bool darkStreak =
                std::abs(d - dp) > DARK_MARGIN[k] + 3 * darkVar[k] + std::min(d >> 4, DARK_MARGIN[k]);
            bool brightStreak = std::abs(b - bp) > BRIGHT_MARGIN[k] + 2 * brightVar[k] +
                                                      std::min((256 - b) >> 4, BRIGHT_MARGIN[k]);
            if (darkStreak || brightStreak) a.flags[c] = 1;
        }
        rec->flaggedColumns += a.flags[c];
    }
    for (int k = 0; k < 3; ++k) {
        rec->minBright[k] = k < K ? minB[k] : 0;
        rec->maxBright[k] = k < K ? maxB[k] : 0;
    }
    Hist_FreeColumnArrays(&a);
    return ENGINE_OK;
}
