// CSkwDetBkgWindow.cpp: statistics of small windows of the scanner
// background, and the test whether a window still looks like it.
//
//   Window        CSkwDet_LocalWindowStats
//   Model         CSkwDet_SetBitonalBkgStats, CSkwDet_SetPresetBkgStats,
//                 CSkwDet_ResetBkgRanges, CSkwDet_UpdateBkgRanges,
//                 CSkwDet_HistMedianSpread, CSkwDet_AccumulateSample
//   Test          CSkwDet_WindowMatchesBkg, CSkwDet_BkgTolerance,
//                 CSkwDet_BkgThresholds
//
// A scanner background is flat or finely textured; a page edge, print or a
// shadow is not. A 3 x 7 window describes its neighbourhood by four robust
// numbers per channel: the column with the darkest maximum and the column
// with the brightest minimum are dropped (a thin line or a single bright
// column crossing the window then leaves no trace), and of the 15 pixels
// left the 3rd, 8th and 13th smallest give the low value L, the median M and
// the high value H, with the range R = H - L. The background model holds,
// per channel, the lowest and highest of each statistic over windows known
// to be background; a window matches when the sum of its four distances
// outside those ranges stays within a tolerance chosen by the background's
// brightness. Near white a flat window is suspect (burnt-out paper looks
// like a white background), so a bright window must show at least half the
// background's least texture.

#include <utility>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

constexpr int kWindowColumns = 7;
constexpr int kWindowRows = 3;
constexpr int kWindowHalfWidth = 3;
// Ranks (1-based) of L, M and H among the 15 pixels kept.
constexpr int kLowRank = 3;
constexpr int kMedianRank = 8;
constexpr int kHighRank = 13;
constexpr int kKeptPixels = (kWindowColumns - 2) * kWindowRows;
static_assert(kKeptPixels == 15);

// Batcher's odd-even merge sort of 16 values as a list of compare-exchange
// pairs (63 of them), built at compile time.
constexpr int kSortedCount = 16;
struct SortingNetwork {
    int pairs[63][2] = {};
    int count = 0;
    constexpr SortingNetwork() {
        for (int p = 1; p < kSortedCount; p <<= 1)
            for (int k = p; k >= 1; k >>= 1)
                for (int j = k % p; j + k < kSortedCount; j += 2 * k)
                    for (int i = 0; i < k && i + j + k < kSortedCount; ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                            pairs[count][0] = i + j;
                            pairs[count][1] = i + j + k;
                            ++count;
                        }
    }
};
constexpr SortingNetwork kSortingNetwork{};
constexpr size_t kNetworkSize = 63;
static_assert(kSortingNetwork.count == kNetworkSize);
static_assert(kKeptPixels < kSortedCount);

// The same network cut down to the comparators that reach the three ranks
// read (positions 2, 7 and 12): the rest only order positions never read, so
// those three come out as the whole network leaves them.
struct RankNetwork {
    int pairs[kNetworkSize][2] = {};
    int count = 0;
    constexpr RankNetwork() {
        bool needed[kSortedCount] = {};
        needed[kLowRank - 1] = needed[kMedianRank - 1] = needed[kHighRank - 1] = true;
        bool keep[kNetworkSize] = {};
        for (int i = static_cast<int>(kNetworkSize) - 1; i >= 0; --i) {
            const int x = kSortingNetwork.pairs[i][0], y = kSortingNetwork.pairs[i][1];
            if (needed[x] || needed[y]) {
                keep[i] = true;
                needed[x] = needed[y] = true;
            }
        }
        for (size_t i = 0; i < kNetworkSize; ++i)
            if (keep[i]) {
                pairs[count][0] = kSortingNetwork.pairs[i][0];
                pairs[count][1] = kSortingNetwork.pairs[i][1];
                ++count;
            }
    }
};
constexpr RankNetwork kRankNetwork{};
constexpr size_t kRankNetworkSize = kRankNetwork.count;

// The three channels of a colour window sorted side by side: one lane each.
typedef int16_t ChannelLanes __attribute__((vector_size(16)));

template <typename T>
inline void CompareExchange(T& x, T& y) {
    const T lo = x < y ? x : y, hi = x < y ? y : x;
    x = lo;
    y = hi;
}

// The network unrolled at compile time, so that the values stay in registers.
template <typename T, size_t... I>
inline void SortKept(T* v, std::index_sequence<I...>) {
    (CompareExchange(v[kSortingNetwork.pairs[I][0]], v[kSortingNetwork.pairs[I][1]]), ...);
}

template <typename T, size_t... I>
inline void RankKept(T* v, std::index_sequence<I...>) {
    (CompareExchange(v[kRankNetwork.pairs[I][0]], v[kRankNetwork.pairs[I][1]]), ...);
}

// Percentiles of the spread.
constexpr int kSpreadLowPercent = 2;
constexpr int kSpreadHighPercent = 98;

int Max(int a, int b) { return a > b ? a : b; }
int Abs(int a) { return a < 0 ? -a : a; }

// The 15 pixels of one channel that the window statistics use: the column
// with the smallest maximum and, of the others, the column with the largest
// minimum are dropped (the first such each). Then the largest level pads
// kept to 16 values.
void KeptValues(const uint8_t* rows[kWindowRows], int step, int kept[kSortedCount]) {
    int colMax[kWindowColumns], colMin[kWindowColumns];
    for (int c = 0; c < kWindowColumns; ++c) {
        int hi = 0, lo = 255;
        for (int r = 0; r < kWindowRows; ++r) {
            int v = rows[r][c * step];
            hi = v > hi ? v : hi;
            lo = v < lo ? v : lo;
        }
        colMax[c] = hi;
        colMin[c] = lo;
    }
    int a = 0;
    for (int c = 1; c < kWindowColumns; ++c)
        if (colMax[c] < colMax[a]) a = c;
    int b = -1;
    for (int c = 0; c < kWindowColumns; ++c)
        if (c != a && (b < 0 || colMin[c] > colMin[b])) b = c;
    int n = 0;
    for (int c = 0; c < kWindowColumns; ++c) {
        if (c == a || c == b) continue;
        for (int r = 0; r < kWindowRows; ++r) kept[n++] = rows[r][c * step];
    }
    kept[n] = 255;
}

void WriteStats(int low, int median, int high, int32_t* record) {
    record[BKG_LEVEL] = median;
    record[BKG_LOW] = low;
    record[BKG_HIGH] = high;
    record[BKG_RANGE] = high - low;
}

// The kept values are put in order by a fixed sorting network (no
// data-dependent branches: the windows of a scan are many and their pixels
// noisy); L, M and H are the 3rd, 8th and 13th smallest. Colour windows sort
// their three channels at once, one lane each.
void ChannelStats(const uint8_t* rows[kWindowRows], int step, int32_t* record) {
    int kept[kSortedCount];
    KeptValues(rows, step, kept);
    SortKept(kept, std::make_index_sequence<kNetworkSize>{});
    WriteStats(kept[kLowRank - 1], kept[kMedianRank - 1], kept[kHighRank - 1], record);
}

void ColourStats(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int step, BkgCornerStats* out) {
    int kept[3][kSortedCount];
    for (int ch = 0; ch < 3; ++ch) {
        const uint8_t* rows[kWindowRows] = {row0 + ch, row1 + ch, row2 + ch};
        KeptValues(rows, step, kept[ch]);
    }
    ChannelLanes lanes[kSortedCount];
    for (int i = 0; i < kSortedCount; ++i)
        lanes[i] = ChannelLanes{static_cast<int16_t>(kept[0][i]), static_cast<int16_t>(kept[1][i]),
                                static_cast<int16_t>(kept[2][i]), 0, 0, 0, 0, 0};
    SortKept(lanes, std::make_index_sequence<kNetworkSize>{});
    for (int ch = 0; ch < 3; ++ch)
        WriteStats(lanes[kLowRank - 1][ch], lanes[kMedianRank - 1][ch], lanes[kHighRank - 1][ch], out->channel[ch]);
}

// The fast forms: the same kept values and ranks, the colour window's column
// choice made for the three channels at once (one lane each) and only the
// comparators that reach the ranks read.
void ChannelStatsFast(const uint8_t* rows[kWindowRows], int32_t* record) {
    int kept[kSortedCount];
    KeptValues(rows, 1, kept);
    RankKept(kept, std::make_index_sequence<kRankNetworkSize>{});
    WriteStats(kept[kLowRank - 1], kept[kMedianRank - 1], kept[kHighRank - 1], record);
}

inline ChannelLanes Splat(int v) {
    const int16_t x = static_cast<int16_t>(v);
    return ChannelLanes{x, x, x, x, x, x, x, x};
}
inline ChannelLanes LaneMin(ChannelLanes x, ChannelLanes y) { return x < y ? x : y; }
inline ChannelLanes LaneMax(ChannelLanes x, ChannelLanes y) { return x < y ? y : x; }

void ColourStatsFast(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int step, BkgCornerStats* out) {
    const uint8_t* rows[kWindowRows] = {row0, row1, row2};
    ChannelLanes px[kWindowRows][kWindowColumns], colMax[kWindowColumns], colMin[kWindowColumns];
    for (int c = 0; c < kWindowColumns; ++c) {
        for (int r = 0; r < kWindowRows; ++r) {
            const uint8_t* p = rows[r] + c * step;
            px[r][c] = ChannelLanes{p[0], p[1], p[2], 0, 0, 0, 0, 0};
        }
        colMax[c] = LaneMax(LaneMax(px[0][c], px[1][c]), px[2][c]);
        colMin[c] = LaneMin(LaneMin(px[0][c], px[1][c]), px[2][c]);
    }
    // a: the first column with the smallest maximum; b: of the others, the
    // first with the largest minimum (every minimum beats -1).
    ChannelLanes best = colMax[0], a = Splat(0);
    for (int c = 1; c < kWindowColumns; ++c) {
        const ChannelLanes m = colMax[c] < best;
        best = m ? colMax[c] : best;
        a = m ? Splat(c) : a;
    }
    ChannelLanes bestMin = Splat(-1), b = Splat(-1);
    for (int c = 0; c < kWindowColumns; ++c) {
        const ChannelLanes m = (a != Splat(c)) & (colMin[c] > bestMin);
        bestMin = m ? colMin[c] : bestMin;
        b = m ? Splat(c) : b;
    }
    // Kept column j is j, j + 1 or j + 2: one more past each dropped column.
    const ChannelLanes lo = LaneMin(a, b), hiLess = LaneMax(a, b) - Splat(1);
    ChannelLanes lanes[kSortedCount];
    for (int j = 0; j < kWindowColumns - 2; ++j) {
        const ChannelLanes skip = -((Splat(j) >= lo) + (Splat(j) >= hiLess));
        for (int r = 0; r < kWindowRows; ++r)
            lanes[j * kWindowRows + r] = skip == Splat(0) ? px[r][j] : (skip == Splat(1) ? px[r][j + 1] : px[r][j + 2]);
    }
    lanes[kKeptPixels] = Splat(255);
    RankKept(lanes, std::make_index_sequence<kRankNetworkSize>{});
    for (int ch = 0; ch < 3; ++ch)
        WriteStats(lanes[kLowRank - 1][ch], lanes[kMedianRank - 1][ch], lanes[kHighRank - 1][ch], out->channel[ch]);
}

// True when the 3 x 7 window at (r, c) lies inside an 8- or 24-bit image.
bool WindowInside(const EngineImage& image, int32_t r, int32_t c) {
    if (image.rows == nullptr || (image.bits != 8 && image.bits != 24)) return false;
    return r >= 1 && r + 1 < image.height && c >= kWindowHalfWidth && c + kWindowHalfWidth < image.width;
}

int BytesPerPixel(const EngineImage& image) { return image.bits == 8 ? 1 : image.channels; }

// The window's statistics at (r, c) (inside the image) into *out.
void WindowAt(const EngineImage& image, int32_t r, int32_t c, BkgCornerStats* out) {
    const int bpp = BytesPerPixel(image);
    const size_t offset = static_cast<size_t>(c - kWindowHalfWidth) * bpp;
    CSkwDet_LocalWindowStats(image.rows[r - 1] + offset, image.rows[r] + offset, image.rows[r + 1] + offset, bpp,
                             out);
}

// Distance of v outside [low, high].
int Outside(int v, int low, int high) { return Max(0, Max(v - high, low - v)); }

int ErrorSum(const int32_t* window, const int32_t* model) {
    return Outside(window[BKG_LEVEL], model[BKG_MEDIAN_LOW], model[BKG_MEDIAN_HIGH]) +
           Outside(window[BKG_LOW], model[BKG_LOW_LOW], model[BKG_LOW_HIGH]) +
           Outside(window[BKG_HIGH], model[BKG_HIGH_LOW], model[BKG_HIGH_HIGH]) +
           Outside(window[BKG_RANGE], model[BKG_RANGE_LOW], model[BKG_RANGE_HIGH]);
}

using WindowStatsFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, BkgCornerStats*);

void WindowStatsFast(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int32_t bytesPerPixel,
                     BkgCornerStats* out) {
    if (bytesPerPixel == 1) {
        const uint8_t* rows[kWindowRows] = {row0, row1, row2};
        ChannelStatsFast(rows, out->channel[0]);
        return;
    }
    ColourStatsFast(row0, row1, row2, bytesPerPixel == 3 ? 3 : 4, out);
}

void WindowStatsPlain(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int32_t bytesPerPixel,
                      BkgCornerStats* out) {
    if (bytesPerPixel == 1) {
        const uint8_t* rows[kWindowRows] = {row0, row1, row2};
        ChannelStats(rows, 1, out->channel[0]);
        return;
    }
    ColourStats(row0, row1, row2, bytesPerPixel == 3 ? 3 : 4, out);
}

// The statistics' form, chosen once (CpuFeatures.h).
CpuKernel<WindowStatsFn> g_windowStats{
    [](CpuForms f) -> WindowStatsFn { return f >= CPU_FORMS_SSE2 ? WindowStatsFast : WindowStatsPlain; }};

}  // namespace

void CSkwDet_LocalWindowStats(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                              int32_t bytesPerPixel, BkgCornerStats* out) {
    g_windowStats()(row0, row1, row2, bytesPerPixel, out);
}

void CSkwDet_SetBitonalBkgStats(BkgCornerStats* stats, int32_t value) {
    for (auto& ch : stats->channel) {
        for (int i = BKG_MEDIAN_LOW; i <= BKG_HIGH_HIGH; ++i) ch[i] = value;
        for (int i = BKG_RANGE_LOW; i <= BKG_SPREAD; ++i) ch[i] = 0;
    }
}

void CSkwDet_SetPresetBkgStats(BkgCornerStats* stats, BkgThresholdGroup group) {
    const uint8_t dark[3] = {group.dark.blue, group.dark.green, group.dark.red};
    const uint8_t bright[3] = {group.bright.blue, group.bright.green, group.bright.red};
    for (int c = 0; c < 3; ++c) {
        int32_t* ch = stats->channel[c];
        const int d = dark[c], b = bright[c];
        ch[BKG_MEDIAN_LOW] = ch[BKG_LEVEL] = ch[BKG_MEDIAN_HIGH] = (d + b) / 2;
        ch[BKG_LOW_LOW] = ch[BKG_LOW] = ch[BKG_LOW_HIGH] = d;
        ch[BKG_HIGH_LOW] = ch[BKG_HIGH] = ch[BKG_HIGH_HIGH] = b;
        ch[BKG_RANGE_LOW] = ch[BKG_RANGE] = ch[BKG_RANGE_HIGH] = (b - d) / 2;
        ch[BKG_SPREAD] = (b - d) / 2 / 2;
    }
}

void CSkwDet_ResetBkgRanges(BkgCornerStats* stats) {
    for (auto& ch : stats->channel) {
        ch[BKG_MEDIAN_LOW] = ch[BKG_LOW_LOW] = ch[BKG_HIGH_LOW] = ch[BKG_RANGE_LOW] = 255;
        ch[BKG_MEDIAN_HIGH] = ch[BKG_LOW_HIGH] = ch[BKG_HIGH_HIGH] = ch[BKG_RANGE_HIGH] = 0;
    }
}

void CSkwDet_HistMedianSpread(int32_t count, const int32_t hist[256], int32_t* median, int32_t* spread) {
    const int64_t half = count / 2;
    const int64_t low = static_cast<int64_t>(count) * kSpreadLowPercent / 100;
    const int64_t high = static_cast<int64_t>(count) * kSpreadHighPercent / 100;
    int m = -1, l = -1, h = -1;
    int64_t running = 0;
    for (int v = 0; v < 256; ++v) {
        running += hist[v];
        if (m < 0 && running >= half) m = v;
        if (l < 0 && running > low) l = v;
        if (h < 0 && running >= high) h = v;
    }
    // An empty histogram: level 0, no spread.
    *median = m < 0 ? 0 : m;
    *spread = (l < 0 || h < 0) ? 0 : (h - l) / 2;
}

void CSkwDet_AccumulateSample(EngineImage image, int32_t neutrality, int32_t row, int32_t column,
                              BkgCornerSamples* samples) {
    if (samples == nullptr || image.rows == nullptr || row < 0 || row >= image.height || column < 0 ||
        column >= image.width)
        return;
    const uint8_t* p = image.rows[row];
    if (image.bits == 1) {
        const bool white = (p[column >> 3] & (0x80 >> (column & 7))) != 0;
        if (white) {
            ++samples->countA;
            ++samples->histA[0][255];
        } else {
            ++samples->countB;
            ++samples->histB[0][0];
        }
    } else if (image.bits == 8) {
        ++samples->countA;
        ++samples->histA[0][p[column]];
    } else if (image.bits == 24) {
        const uint8_t* px = p + static_cast<size_t>(column) * image.channels;
        const int b = px[0], g = px[1], r = px[2];
        if (Abs(b - g) < neutrality && Abs(b - r) < 2 * neutrality && Abs(g - r) < 2 * neutrality) {
            ++samples->countA;
            for (int c = 0; c < 3; ++c) ++samples->histA[c][px[c]];
        }
    }
}

void CSkwDet_UpdateBkgRanges(EngineImage image, int32_t row, int32_t column, BkgCornerStats* stats) {
    if (stats == nullptr || !WindowInside(image, row, column)) return;
    BkgCornerStats w;
    WindowAt(image, row, column, &w);
    const int channels = image.bits == 8 ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
        int32_t* m = stats->channel[c];
        const int32_t* s = w.channel[c];
        const struct {
            int value, low, high;
        } pairs[4] = {{s[BKG_LEVEL], BKG_MEDIAN_LOW, BKG_MEDIAN_HIGH},
                      {s[BKG_LOW], BKG_LOW_LOW, BKG_LOW_HIGH},
                      {s[BKG_HIGH], BKG_HIGH_LOW, BKG_HIGH_HIGH},
                      {s[BKG_RANGE], BKG_RANGE_LOW, BKG_RANGE_HIGH}};
        for (const auto& p : pairs) {
            if (p.value < m[p.low]) m[p.low] = p.value;
            if (p.value > m[p.high]) m[p.high] = p.value;
        }
    }
}

int32_t CSkwDet_WindowMatchesBkg(EngineImage image, int32_t r, int32_t c, uint8_t brightWindow,
                                 int32_t tolerance, const BkgCornerStats* model,
                                 const uint8_t* const* rowMasks) {
    if (rowMasks != nullptr && r >= 0 && r < image.height && c >= 0 && c < image.width && rowMasks[r] != nullptr &&
        rowMasks[r][c] == 255)
        return 1;
    if (model == nullptr || !WindowInside(image, r, c)) return 0;
    BkgCornerStats w;
    WindowAt(image, r, c, &w);
    if (image.bits == 8) {
        const int32_t* s = w.channel[0];
        const int32_t* m = model->channel[0];
        const int dM = Outside(s[BKG_LEVEL], m[BKG_MEDIAN_LOW], m[BKG_MEDIAN_HIGH]);
        const bool bright = s[BKG_LEVEL] > brightWindow;
        if (bright && 2 * s[BKG_RANGE] < m[BKG_RANGE_LOW]) return 0;
        if (bright && dM > s[BKG_RANGE]) return 0;
        return ErrorSum(s, m) <= tolerance ? 1 : 0;
    }
    bool allBright = true, anyFlat = false;
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t* s = w.channel[ch];
        const int32_t* m = model->channel[ch];
        const int dM = Outside(s[BKG_LEVEL], m[BKG_MEDIAN_LOW], m[BKG_MEDIAN_HIGH]);
        const bool bright = s[BKG_LEVEL] > brightWindow;
        if (bright && s[BKG_RANGE] < dM) return 0;
        if (ErrorSum(s, m) > tolerance) return 0;
        allBright = allBright && bright;
        anyFlat = anyFlat || 2 * s[BKG_RANGE] < m[BKG_RANGE_LOW];
    }
    return allBright && anyFlat ? 0 : 1;
}

EngineStatus CSkwDet_BkgTolerance(const PageDetectSettings* settings, int32_t bits, BkgThresholdGroup group,
                                  const BkgCornerStats* model, int32_t* tolerance) {
    if (settings == nullptr || model == nullptr || tolerance == nullptr) return ENGINE_BAD_ARGUMENT;
    const bool colour = bits == 24;
    int level = group.white;
    if (group.white == PAGE_BKG_UNDECIDED) {
        level = colour ? (7 * model->channel[1][BKG_LEVEL] + 2 * model->channel[2][BKG_LEVEL] +
                          model->channel[0][BKG_LEVEL]) / 10
                       : model->channel[1][BKG_LEVEL];
    }
    const int white = colour ? settings->color_stats_error_sum_thr_white_bkg : settings->gray_stats_error_sum_thr_white_bkg;
    const int black = colour ? settings->color_stats_error_sum_thr_black_bkg : settings->gray_stats_error_sum_thr_black_bkg;
    const int lo = settings->prorate_error_sum_thr_bkg_brightness_min;
    const int hi = settings->prorate_error_sum_thr_bkg_brightness_max;
    if (settings->prorate_error_sum_thr_bkg_brightness == 1 && 0 <= lo && lo < hi && hi < 256) {
        if (level >= hi)
            *tolerance = white;
        else if (level <= lo)
            *tolerance = black;
        else
            *tolerance = black + static_cast<int32_t>(static_cast<double>(level - lo) / (hi - lo) * (white - black));
        return ENGINE_OK;
    }
    *tolerance = level > PAGE_BKG_UNDECIDED ? white : black;
    return ENGINE_OK;
}

BkgThresholdGroup CSkwDet_BkgThresholds(const PageDetectSettings* settings, int32_t gradient) {
    if (gradient == 1)
        return BkgThresholdGroup{settings->white_bkg_threshold_diff_image, settings->dark_bkg_threshold,
                                 settings->bright_bkg_threshold};
    return BkgThresholdGroup{settings->white_bkg_threshold, settings->org_dark_bkg_threshold,
                             settings->org_bright_bkg_threshold};
}
