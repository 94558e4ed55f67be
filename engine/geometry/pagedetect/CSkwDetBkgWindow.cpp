// CSkwDetBkgWindow.cpp: statistics of small windows of the scanner
// background, and the test whether a window still looks like it.
//
//   Window        CSkwDet_LocalWindowStats
//   Model         CSkwDet_SetBitonalBkgStats, CSkwDet_SetPresetBkgStats,
//                 CSkwDet_ResetBkgRanges, CSkwDet_UpdateBkgRanges,
//                 CSkwDet_UpdateBkgRangesArea, CSkwDet_WidenBkgRanges,
//                 CSkwDet_HistMedianSpread,
//                 CSkwDet_AccumulateSample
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

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetBkgRank.h"
#include "engine/geometry/pagedetect/CSkwDetBkgWindowAvx2.h"

namespace {

// The three channels of a colour window sorted side by side: one lane each.
typedef int16_t ChannelLanes __attribute__((vector_size(16)));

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

// ---- Batches of windows --------------------------------------------------
//
// A walk along a row or a column asks for window after window. The packed
// batch takes several at once, one byte lane per window and channel (16
// gray windows or 5 colour windows of three lanes): the pixels are gathered
// lane by lane, then the column choice, the kept values and the rank network
// run on all lanes together, exactly as ColourStatsFast runs them on three.

typedef uint8_t LaneBytes __attribute__((vector_size(16)));
typedef int8_t LaneMask __attribute__((vector_size(16)));
constexpr int kBatchLanes = 16;
static_assert(2 * kBatchLanes == BKG_RUN_LANES);

inline LaneBytes ByteSplat(int v) { return LaneBytes{} + static_cast<uint8_t>(v); }
inline LaneBytes ByteMin(LaneBytes x, LaneBytes y) { return x < y ? x : y; }
inline LaneBytes ByteMax(LaneBytes x, LaneBytes y) { return x < y ? y : x; }
// All ones in lanes 0 .. count - 1, zeros past them.
inline LaneBytes UsedLanes(int count) {
    const LaneBytes lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return reinterpret_cast<LaneBytes>(lane < ByteSplat(count));
}

int BatchChannels(int bytesPerPixel) { return bytesPerPixel == 1 ? 1 : 3; }
int BatchStride(int bytesPerPixel) { return bytesPerPixel == 1 ? 1 : (bytesPerPixel == 3 ? 3 : 4); }


// L, M and H of windows[0 .. n - 1] (n at most kBatchLanes / channels) in
// lane w * channels + ch; the lanes past the last window hold zeros'.
template <int channels, int stride>
void BatchLanesOf(const BkgWindowRows* windows, int n, LaneBytes* low, LaneBytes* median, LaneBytes* high) {
    // Lanes no window writes are cleared once the pixels are in vectors.
    alignas(16) uint8_t gathered[kWindowRows][kWindowColumns][kBatchLanes];
    for (int w = 0; w < n; ++w) {
#pragma GCC unroll 3
        for (int r = 0; r < kWindowRows; ++r) {
            const uint8_t* p = windows[w].row[r];
#pragma GCC unroll 7
            for (int c = 0; c < kWindowColumns; ++c) {
                uint8_t* to = &gathered[r][c][w * channels];
                if (channels == 3 && (stride == 4 || c + 1 < kWindowColumns)) {
                    // Four bytes at once: the fourth (the next pixel's first,
                    // or the pixel's fourth) lands in the next window's lane,
                    // which that window overwrites, or in a lane left unused.
                    __builtin_memcpy(to, p + c * stride, 4);
                } else {
#pragma GCC unroll 3
                    for (int ch = 0; ch < channels; ++ch) to[ch] = p[c * stride + ch];
                }
            }
        }
    }
    const LaneBytes used = UsedLanes(n * channels);
    LaneBytes px[kWindowRows][kWindowColumns];
#pragma GCC unroll 16
    for (int c = 0; c < kWindowColumns; ++c) {
#pragma GCC unroll 16
        for (int r = 0; r < kWindowRows; ++r) {
            __builtin_memcpy(&px[r][c], gathered[r][c], sizeof(LaneBytes));
            px[r][c] &= used;
        }
    }
    RankLanes(px, low, median, high);
}

// The windows centred at (y, x), (y, x + 1), ... of rows (rows y - 1, y and
// y + 1 of the image, `width` pixels), n of them (n at most kBatchLanes /
// channels): a column's lanes are the bytes of one load straight from the
// row, where that load stays in the row; false when it would not.
template <int channels>
bool NeighbourLanesOf(const uint8_t* const rows[kWindowRows], int32_t x, int32_t width, int n, LaneBytes* low,
                      LaneBytes* median, LaneBytes* high) {
    const int64_t last = (int64_t{x} + kWindowHalfWidth) * channels + kBatchLanes;
    if (last > int64_t{width} * channels) return false;
    const LaneBytes used = UsedLanes(n * channels);
    LaneBytes px[kWindowRows][kWindowColumns];
#pragma GCC unroll 16
    for (int c = 0; c < kWindowColumns; ++c)
#pragma GCC unroll 16
        for (int r = 0; r < kWindowRows; ++r) {
            __builtin_memcpy(&px[r][c], rows[r] + static_cast<size_t>(x - kWindowHalfWidth + c) * channels,
                             sizeof(LaneBytes));
            px[r][c] &= used;
        }
    RankLanes(px, low, median, high);
    return true;
}

void BatchLanes(const BkgWindowRows* windows, int n, int channels, int stride, LaneBytes* low, LaneBytes* median,
                LaneBytes* high) {
    if (channels == 1)
        BatchLanesOf<1, 1>(windows, n, low, median, high);
    else if (stride == 3)
        BatchLanesOf<3, 3>(windows, n, low, median, high);
    else
        BatchLanesOf<3, 4>(windows, n, low, median, high);
}

// A batch's form: the packed one takes 16 gray or 5 colour windows, the wide
// one 10 colour windows of three bytes a pixel (the others as the packed).
// Both write L, M and H of window w, channel ch at index w * channels + ch.
using FillFn = void (*)(const BkgWindowRows*, int, int, int, uint8_t*, uint8_t*, uint8_t*);

void FillPacked(const BkgWindowRows* windows, int n, int channels, int stride, uint8_t* low, uint8_t* median,
                uint8_t* high) {
    LaneBytes l, m, h;
    BatchLanes(windows, n, channels, stride, &l, &m, &h);
    __builtin_memcpy(low, &l, sizeof l);
    __builtin_memcpy(median, &m, sizeof m);
    __builtin_memcpy(high, &h, sizeof h);
}

#if defined(CPU_WIDE_FORMS)
void FillWide(const BkgWindowRows* windows, int n, int channels, int stride, uint8_t* low, uint8_t* median,
              uint8_t* high) {
    if (channels == 3 && stride == 3)
        CSkwDet_BatchLanesAvx2(windows, n, low, median, high);
    else
        FillPacked(windows, n, channels, stride, low, median, high);
}
#endif

CpuKernel<FillFn> g_fill{[](CpuForms f) -> FillFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return FillWide;
#endif
    (void)f;
    return FillPacked;
}};

// The windows one batch of fill takes.
int BatchWindows(FillFn fill, int channels, int stride) {
#if defined(CPU_WIDE_FORMS)
    if (fill == FillWide && channels == 3 && stride == 3) return BKG_WIDE_COLOUR_WINDOWS;
#endif
    (void)fill;
    (void)stride;
    return kBatchLanes / channels;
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

// The window test of CSkwDet_WindowMatchesBkg on the statistics of window k
// of a run.
int32_t RunWindowMatches(const BkgWindowRun& run, int k, int32_t bits, uint8_t brightWindow, int32_t tolerance,
                         const BkgCornerStats& model) {
    if (bits == 8) {
        const int low = run.low[k], median = run.median[k], high = run.high[k], range = high - low;
        const int32_t* m = model.channel[0];
        const int dM = Outside(median, m[BKG_MEDIAN_LOW], m[BKG_MEDIAN_HIGH]);
        const bool bright = median > brightWindow;
        if (bright && 2 * range < m[BKG_RANGE_LOW]) return 0;
        if (bright && dM > range) return 0;
        const int sum = dM + Outside(low, m[BKG_LOW_LOW], m[BKG_LOW_HIGH]) +
                        Outside(high, m[BKG_HIGH_LOW], m[BKG_HIGH_HIGH]) +
                        Outside(range, m[BKG_RANGE_LOW], m[BKG_RANGE_HIGH]);
        return sum <= tolerance ? 1 : 0;
    }
    bool allBright = true, anyFlat = false;
    for (int ch = 0; ch < 3; ++ch) {
        const int lane = k * 3 + ch;
        const int low = run.low[lane], median = run.median[lane], high = run.high[lane], range = high - low;
        const int32_t* m = model.channel[ch];
        const int dM = Outside(median, m[BKG_MEDIAN_LOW], m[BKG_MEDIAN_HIGH]);
        const bool bright = median > brightWindow;
        if (bright && range < dM) return 0;
        const int sum = dM + Outside(low, m[BKG_LOW_LOW], m[BKG_LOW_HIGH]) +
                        Outside(high, m[BKG_HIGH_LOW], m[BKG_HIGH_HIGH]) +
                        Outside(range, m[BKG_RANGE_LOW], m[BKG_RANGE_HIGH]);
        if (sum > tolerance) return 0;
        allBright = allBright && bright;
        anyFlat = anyFlat || 2 * range < m[BKG_RANGE_LOW];
    }
    return allBright && anyFlat ? 0 : 1;
}

typedef int16_t Lane16 __attribute__((vector_size(16)));

// The model fields of the window test, in the order of the run's lanes.
constexpr int kModelFields[BKG_RUN_MODEL_FIELDS] = {BKG_MEDIAN_LOW, BKG_MEDIAN_HIGH, BKG_LOW_LOW,   BKG_LOW_HIGH,
                                                    BKG_HIGH_LOW,   BKG_HIGH_HIGH,   BKG_RANGE_LOW, BKG_RANGE_HIGH};
enum { F_MEDIAN_LOW, F_MEDIAN_HIGH, F_LOW_LOW, F_LOW_HIGH, F_HIGH_LOW, F_HIGH_HIGH, F_RANGE_LOW, F_RANGE_HIGH };

bool SameModel(const BkgWindowRun& run, int32_t bits, uint8_t brightWindow, int32_t tolerance,
               const BkgCornerStats& model) {
    return run.prepared && run.bits == bits && run.bright == brightWindow && run.tolerance == tolerance &&
           __builtin_memcmp(run.model, model.channel, sizeof run.model) == 0;
}

// Lays the model out in the run's lanes: lane i takes channel i % 3 of a
// colour model (channel 0 of a gray one). Ranges outside 0..255 (never
// learnt from pixels) leave the answers to the scalar test.
void PrepareModel(BkgWindowRun* run, int32_t bits, uint8_t brightWindow, int32_t tolerance,
                  const BkgCornerStats& model) {
    __builtin_memcpy(run->model, model.channel, sizeof run->model);
    run->bits = bits;
    run->bright = brightWindow;
    run->tolerance = tolerance;
    run->prepared = true;
    run->inLanes = true;
    const int channels = bits == 8 ? 1 : 3;
    for (int f = 0; f < BKG_RUN_MODEL_FIELDS; ++f) {
        int16_t v[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t m = model.channel[ch < channels ? ch : 0][kModelFields[f]];
            if (m < 0 || m > 255) run->inLanes = false;
            v[ch] = static_cast<int16_t>(m);
        }
        // Lanes of eight: the channel pattern starts again every 24 lanes.
        const int16_t a = v[0], b = channels == 1 ? a : v[1], c = channels == 1 ? a : v[2];
        const Lane16 third[3] = {{a, b, c, a, b, c, a, b}, {c, a, b, c, a, b, c, a}, {b, c, a, b, c, a, b, c}};
        for (int i = 0; i < BKG_RUN_LANES / 8; ++i) __builtin_memcpy(run->lanes[f] + 8 * i, &third[i % 3], sizeof(Lane16));
    }
}


inline Lane16 Wider(LaneBytes v, int half) {
#if defined(__SSE2__)
    const __m128i b = reinterpret_cast<__m128i>(v);
    return reinterpret_cast<Lane16>(half == 0 ? _mm_unpacklo_epi8(b, _mm_setzero_si128())
                                              : _mm_unpackhi_epi8(b, _mm_setzero_si128()));
#else
    Lane16 w;
    for (int i = 0; i < 8; ++i) w[i] = v[half * 8 + i];
    return w;
#endif
}
inline Lane16 Load16(const int16_t* p) {
    Lane16 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline Lane16 OutsideLanes(Lane16 v, Lane16 low, Lane16 high) {
    const Lane16 above = v - high, below = low - v;
    const Lane16 m = above > below ? above : below;
    return m > 0 ? m : Lane16{};
}
// One bit a lane (lanes 0 - 7 from lo, 8 - 15 from hi) of two lane masks.
inline uint32_t MaskBits(Lane16 lo, Lane16 hi) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(reinterpret_cast<__m128i>(lo), reinterpret_cast<__m128i>(hi))));
#else
    uint32_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint32_t>(lo[i] != 0) << i | static_cast<uint32_t>(hi[i] != 0) << (i + 8);
    return bits;
#endif
}

// Bit k of the answer: window k of the run matches the prepared model, as
// RunWindowMatches answers. Every lane runs the test's integer steps; the
// colour windows then join their three lanes.
uint32_t RunAnswers(const BkgWindowRun& run) {
    if (!run.inLanes) {
        BkgCornerStats model;
        __builtin_memcpy(model.channel, run.model, sizeof run.model);
        uint32_t answers = 0;
        for (int k = 0; k < run.count; ++k)
            answers |= static_cast<uint32_t>(RunWindowMatches(run, k, run.bits, run.bright, run.tolerance, model)) << k;
        return answers;
    }
    // Error sums reach at most 4 x 510: a tolerance beyond that passes all.
    const int16_t tolerance = static_cast<int16_t>(std::clamp<int32_t>(run.tolerance, -1, 4 * 510 + 1));
    const int lanes = run.count * (run.bits == 8 ? 1 : 3);
    uint32_t failBits = 0, brightBits = 0, flatBits = 0;
    // Sixteen lanes at a time, eight of them a step.
    for (int q = 0; q * kBatchLanes < lanes; ++q) {
        LaneBytes lowBytes, medianBytes, highBytes;
        __builtin_memcpy(&lowBytes, run.low + q * kBatchLanes, sizeof lowBytes);
        __builtin_memcpy(&medianBytes, run.median + q * kBatchLanes, sizeof medianBytes);
        __builtin_memcpy(&highBytes, run.high + q * kBatchLanes, sizeof highBytes);
        Lane16 fail[2], bright[2], flat[2];
        for (int h = 0; h < 2; ++h) {
            const int at = q * kBatchLanes + h * 8;
            const Lane16 low = Wider(lowBytes, h), median = Wider(medianBytes, h), high = Wider(highBytes, h);
            const Lane16 range = high - low;
            const Lane16 dM = OutsideLanes(median, Load16(run.lanes[F_MEDIAN_LOW] + at), Load16(run.lanes[F_MEDIAN_HIGH] + at));
            const Lane16 sum = dM + OutsideLanes(low, Load16(run.lanes[F_LOW_LOW] + at), Load16(run.lanes[F_LOW_HIGH] + at)) +
                               OutsideLanes(high, Load16(run.lanes[F_HIGH_LOW] + at), Load16(run.lanes[F_HIGH_HIGH] + at)) +
                               OutsideLanes(range, Load16(run.lanes[F_RANGE_LOW] + at), Load16(run.lanes[F_RANGE_HIGH] + at));
            bright[h] = median > static_cast<int16_t>(run.bright);
            flat[h] = (range + range) < Load16(run.lanes[F_RANGE_LOW] + at);
            fail[h] = (bright[h] & (dM > range)) | (sum > tolerance);
        }
        failBits |= MaskBits(fail[0], fail[1]) << (kBatchLanes * q);
        brightBits |= MaskBits(bright[0], bright[1]) << (kBatchLanes * q);
        flatBits |= MaskBits(flat[0], flat[1]) << (kBatchLanes * q);
    }
    const uint32_t all = (1u << run.count) - 1;
    if (run.bits == 8) return ~(failBits | (brightBits & flatBits)) & all;
    // A colour window fails when a channel fails, or when all three are
    // bright and one is flat: its verdict lands on the bit of its first lane.
    const uint32_t anyFail = failBits | failBits >> 1 | failBits >> 2;
    const uint32_t allBright = brightBits & brightBits >> 1 & brightBits >> 2;
    const uint32_t anyFlat = flatBits | flatBits >> 1 | flatBits >> 2;
    const uint32_t bad = anyFail | (allBright & anyFlat);
    uint32_t answers = 0;
    for (int k = 0; k < run.count; ++k) answers |= ((bad >> (3 * k)) & 1u) << k;
    return ~answers & all;
}

bool Masked(const EngineImage& image, int64_t r, int64_t c, const uint8_t* const* rowMasks) {
    return rowMasks != nullptr && r >= 0 && r < image.height && c >= 0 && c < image.width && rowMasks[r] != nullptr &&
           rowMasks[r][c] == 255;
}

// How many of the places p, p + d, p + 2 d, ... lie within lo .. hi before
// the first that does not, at most `most`.
int StepsInside(int64_t p, int64_t d, int64_t lo, int64_t hi, int most) {
    if (p < lo || p > hi) return 0;
    if (d > 0) return static_cast<int>(std::min<int64_t>(most, (hi - p) / d + 1));
    if (d < 0) return static_cast<int>(std::min<int64_t>(most, (p - lo) / -d + 1));
    return most;
}

// Fills run with the statistics of (r, c) (inside, not masked) and of the
// next windows along (dr, dc) that lie inside and are not masked, at most
// `ahead` in all; masked places are passed over, looking no further than
// twice the batch.
void RefillRun(BkgWindowRun* run, const EngineImage& image, int32_t r, int32_t c, int32_t dr, int32_t dc,
               int32_t ahead, const uint8_t* const* rowMasks) {
    const int bpp = BytesPerPixel(image), channels = BatchChannels(bpp), stride = BatchStride(bpp);
    const FillFn fill = g_fill();
    const int perBatch = BatchWindows(fill, channels, stride);
    const int most = (dr == 0 && dc == 0) ? 1 : std::max(1, std::min<int32_t>(ahead, perBatch));
    BkgWindowRows windows[BKG_RUN_LANES];
    int n = 0;
    int64_t y = r, x = c;
    const int places = std::min(StepsInside(r, dr, 1, int64_t{image.height} - 2, 2 * perBatch),
                                StepsInside(c, dc, kWindowHalfWidth, int64_t{image.width} - 1 - kWindowHalfWidth,
                                            2 * perBatch));
    for (int i = 0; i < places && n < most; ++i, y += dr, x += dc) {
        if (rowMasks != nullptr && i > 0 && rowMasks[y] != nullptr && rowMasks[y][x] == 255) continue;
        const size_t offset = static_cast<size_t>(x - kWindowHalfWidth) * bpp;
        windows[n] = BkgWindowRows{{image.rows[y - 1] + offset, image.rows[y] + offset, image.rows[y + 1] + offset}};
        run->rows[n] = static_cast<int32_t>(y);
        run->columns[n] = static_cast<int32_t>(x);
        ++n;
    }
    fill(windows, n, channels, stride, run->low, run->median, run->high);
    run->image = image.rows;
    run->count = n;
    run->next = 0;
    run->answered = false;
}

// The index of (r, c) in run, or -1.
int FindInRun(const BkgWindowRun& run, const EngineImage& image, int32_t r, int32_t c) {
    if (run.image != image.rows) return -1;
    if (run.next < run.count && run.rows[run.next] == r && run.columns[run.next] == c) return run.next;
    for (int k = 0; k < run.count; ++k)
        if (run.rows[k] == r && run.columns[k] == c) return k;
    return -1;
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

// ---- Batch forms ------------------------------------------------------------

using BatchStatsFn = void (*)(const BkgWindowRows*, int32_t, int32_t, BkgCornerStats*);

void BatchStatsPlain(const BkgWindowRows* windows, int32_t count, int32_t bytesPerPixel, BkgCornerStats* out) {
    for (int32_t k = 0; k < count; ++k)
        WindowStatsPlain(windows[k].row[0], windows[k].row[1], windows[k].row[2], bytesPerPixel, &out[k]);
}

void BatchStatsPacked(const BkgWindowRows* windows, int32_t count, int32_t bytesPerPixel, BkgCornerStats* out) {
    const int channels = BatchChannels(bytesPerPixel), stride = BatchStride(bytesPerPixel);
    const FillFn fill = g_fill();
    const int perBatch = BatchWindows(fill, channels, stride);
    for (int32_t first = 0; first < count; first += perBatch) {
        const int n = std::min<int32_t>(perBatch, count - first);
        uint8_t low[BKG_RUN_LANES], median[BKG_RUN_LANES], high[BKG_RUN_LANES];
        fill(windows + first, n, channels, stride, low, median, high);
        for (int w = 0; w < n; ++w)
            for (int ch = 0; ch < channels; ++ch) {
                const int lane = w * channels + ch;
                WriteStats(low[lane], median[lane], high[lane], out[first + w].channel[ch]);
            }
    }
}

CpuKernel<BatchStatsFn> g_batchStats{
    [](CpuForms f) -> BatchStatsFn { return f >= CPU_FORMS_SSE2 ? BatchStatsPacked : BatchStatsPlain; }};

using WalkFn = int32_t (*)(BkgWindowRun*, const EngineImage&, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t,
                           int32_t, const BkgCornerStats*, const uint8_t* const*);

// The plain walk tests each window by itself.
int32_t WalkPlain(BkgWindowRun*, const EngineImage& image, int32_t r, int32_t c, int32_t, int32_t, int32_t,
                  uint8_t brightWindow, int32_t tolerance, const BkgCornerStats* model,
                  const uint8_t* const* rowMasks) {
    return CSkwDet_WindowMatchesBkg(image, r, c, brightWindow, tolerance, model, rowMasks);
}

int32_t WalkPacked(BkgWindowRun* run, const EngineImage& image, int32_t r, int32_t c, int32_t dr, int32_t dc,
                   int32_t ahead, uint8_t brightWindow, int32_t tolerance, const BkgCornerStats* model,
                   const uint8_t* const* rowMasks) {
    if (dr == 0 && dc == 0) {
        // The walk's step from the place it asked about last.
        constexpr int32_t kMostGuessedStep = 8;
        if (run->asked && std::abs(int64_t{r} - run->askedRow) <= kMostGuessedStep &&
            std::abs(int64_t{c} - run->askedColumn) <= kMostGuessedStep) {
            dr = r - run->askedRow;
            dc = c - run->askedColumn;
        }
        run->asked = true;
        run->askedRow = r;
        run->askedColumn = c;
    }
    if (Masked(image, r, c, rowMasks)) return 1;
    if (model == nullptr || !WindowInside(image, r, c)) return 0;
    int k = FindInRun(*run, image, r, c);
    if (k < 0) {
        RefillRun(run, image, r, c, dr, dc, ahead, rowMasks);
        k = 0;
    }
    run->next = k + 1;
    if (!SameModel(*run, image.bits, brightWindow, tolerance, *model)) {
        PrepareModel(run, image.bits, brightWindow, tolerance, *model);
        run->answered = false;
    }
    if (!run->answered) {
        run->answers = RunAnswers(*run);
        run->answered = true;
    }
    return static_cast<int32_t>((run->answers >> k) & 1);
}

CpuKernel<WalkFn> g_walk{[](CpuForms f) -> WalkFn { return f >= CPU_FORMS_SSE2 ? WalkPacked : WalkPlain; }};

using CountFn = int32_t (*)(const EngineImage&, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t, int32_t,
                            const BkgCornerStats*);

int32_t CountPlain(const EngineImage& image, int32_t r, int32_t c, int32_t dr, int32_t dc, int32_t count,
                   uint8_t brightWindow, int32_t tolerance, const BkgCornerStats* model) {
    int32_t k = 0;
    for (; k < count; ++k)
        if (CSkwDet_WindowMatchesBkg(image, static_cast<int32_t>(r + int64_t{k} * dr),
                                     static_cast<int32_t>(c + int64_t{k} * dc), brightWindow, tolerance, model,
                                     nullptr) != 1)
            break;
    return k;
}

int32_t CountPacked(const EngineImage& image, int32_t r, int32_t c, int32_t dr, int32_t dc, int32_t count,
                    uint8_t brightWindow, int32_t tolerance, const BkgCornerStats* model) {
    BkgWindowRun run;
    int32_t k = 0;
    while (k < count) {
        const int64_t y = r + int64_t{k} * dr, x = c + int64_t{k} * dc;
        if (y < INT32_MIN || y > INT32_MAX || x < INT32_MIN || x > INT32_MAX) return k;
        if (!WindowInside(image, static_cast<int32_t>(y), static_cast<int32_t>(x))) return k;
        RefillRun(&run, image, static_cast<int32_t>(y), static_cast<int32_t>(x), dr, dc, count - k, nullptr);
        if (!SameModel(run, image.bits, brightWindow, tolerance, *model))
            PrepareModel(&run, image.bits, brightWindow, tolerance, *model);
        const uint32_t answers = RunAnswers(run);
        const uint32_t all = (1u << run.count) - 1;
        if ((answers & all) != all) return k + __builtin_ctz(~answers & all);
        k += run.count;
    }
    return k;
}

CpuKernel<CountFn> g_count{[](CpuForms f) -> CountFn { return f >= CPU_FORMS_SSE2 ? CountPacked : CountPlain; }};

// ---- Ranges over an area ----------------------------------------------------

using AreaFn = void (*)(const EngineImage&, int32_t, int32_t, int32_t, int32_t, BkgCornerStats*);

void AreaRangesPlain(const EngineImage& image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                     BkgCornerStats* stats) {
    for (int64_t y = top; y <= bottom; ++y)
        for (int64_t x = left; x <= right; ++x)
            CSkwDet_UpdateBkgRanges(image, static_cast<int32_t>(y), static_cast<int32_t>(x), stats);
}

// The windows of each row a batch at a time (neighbours, so a column's lanes
// come from one load where it stays in the row); the lowest and highest of
// each statistic are kept per lane and joined per channel at the end, which
// gives what window after window gives (the order of minima and maxima does
// not matter).
void AreaRangesPacked(const EngineImage& image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                      BkgCornerStats* stats) {
    const int bpp = BytesPerPixel(image), channels = BatchChannels(bpp), stride = BatchStride(bpp);
    const int perBatch = kBatchLanes / channels;
    const int64_t y0 = std::max<int64_t>(top, 1), y1 = std::min<int64_t>(bottom, int64_t{image.height} - 2);
    const int64_t x0 = std::max<int64_t>(left, kWindowHalfWidth);
    const int64_t x1 = std::min<int64_t>(right, int64_t{image.width} - 1 - kWindowHalfWidth);
    if (y0 > y1 || x0 > x1) return;
    // The wide form takes whole batches of ten colour neighbours from the
    // left while their loads stay in the row; the rest is taken here.
    int64_t from = x0;
#if defined(CPU_WIDE_FORMS)
    if (g_fill() == FillWide && channels == 3 && stride == 3) {
        constexpr int64_t kWide = BKG_WIDE_COLOUR_WINDOWS;
        const int64_t lastStart = std::min(x1 - (kWide - 1), (3 * int64_t{image.width} - 40) / 3);
        const int64_t batches = lastStart >= x0 ? (lastStart - x0) / kWide + 1 : 0;
        CSkwDet_AreaRangesAvx2(image.rows, y0, y1, x0, batches, stats);
        from = x0 + kWide * batches;
    }
#endif
    // Lowest and highest L, M, H and R (H - L) of every lane.
    LaneBytes lowest[4], highest[4], seen = ByteSplat(0);
    for (int f = 0; f < 4; ++f) {
        lowest[f] = ByteSplat(255);
        highest[f] = ByteSplat(0);
    }
    for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* const rows[kWindowRows] = {image.rows[y - 1], image.rows[y], image.rows[y + 1]};
        for (int64_t x = from; x <= x1; x += perBatch) {
            const int n = static_cast<int>(std::min<int64_t>(perBatch, x1 - x + 1));
            LaneBytes low, median, high;
            const bool straight =
                stride == channels && (channels == 1 ? NeighbourLanesOf<1>(rows, int32_t(x), image.width, n, &low,
                                                                            &median, &high)
                                                     : NeighbourLanesOf<3>(rows, int32_t(x), image.width, n, &low,
                                                                           &median, &high));
            if (!straight) {
                BkgWindowRows windows[kBatchLanes];
                for (int w = 0; w < n; ++w) {
                    const size_t offset = static_cast<size_t>(x + w - kWindowHalfWidth) * bpp;
                    windows[w] = BkgWindowRows{{rows[0] + offset, rows[1] + offset, rows[2] + offset}};
                }
                BatchLanes(windows, n, channels, stride, &low, &median, &high);
            }
            const LaneBytes used = UsedLanes(n * channels);
            seen |= used;
            const LaneBytes values[4] = {median, low, high, high - low};
            for (int f = 0; f < 4; ++f) {
                lowest[f] = ByteMin(lowest[f], values[f] | ~used);
                highest[f] = ByteMax(highest[f], values[f] & used);
            }
        }
    }
    const int fields[4][2] = {{BKG_MEDIAN_LOW, BKG_MEDIAN_HIGH},
                              {BKG_LOW_LOW, BKG_LOW_HIGH},
                              {BKG_HIGH_LOW, BKG_HIGH_HIGH},
                              {BKG_RANGE_LOW, BKG_RANGE_HIGH}};
    for (int lane = 0; lane < perBatch * channels; ++lane) {
        if (seen[lane] == 0) continue;
        int32_t* m = stats->channel[lane % channels];
        for (int f = 0; f < 4; ++f) {
            m[fields[f][0]] = std::min<int32_t>(m[fields[f][0]], lowest[f][lane]);
            m[fields[f][1]] = std::max<int32_t>(m[fields[f][1]], highest[f][lane]);
        }
    }
}

CpuKernel<AreaFn> g_area{
    [](CpuForms f) -> AreaFn { return f >= CPU_FORMS_SSE2 ? AreaRangesPacked : AreaRangesPlain; }};

}  // namespace

void CSkwDet_UpdateBkgRangesArea(EngineImage image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                                 BkgCornerStats* stats) {
    if (stats == nullptr || image.rows == nullptr || (image.bits != 8 && image.bits != 24)) return;
    g_area()(image, top, bottom, left, right, stats);
}

void CSkwDet_LocalWindowStats(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                              int32_t bytesPerPixel, BkgCornerStats* out) {
    g_windowStats()(row0, row1, row2, bytesPerPixel, out);
}

void CSkwDet_LocalWindowStatsBatch(const BkgWindowRows* windows, int32_t count, int32_t bytesPerPixel,
                                   BkgCornerStats* out) {
    if (windows == nullptr || out == nullptr || count <= 0) return;
    g_batchStats()(windows, count, bytesPerPixel, out);
}

int32_t CSkwDet_WalkMatchesBkg(BkgWindowRun* run, const EngineImage& image, int32_t r, int32_t c, int32_t dr,
                               int32_t dc, int32_t ahead, uint8_t brightWindow, int32_t tolerance,
                               const BkgCornerStats* model, const uint8_t* const* rowMasks) {
    if (run == nullptr) return CSkwDet_WindowMatchesBkg(image, r, c, brightWindow, tolerance, model, rowMasks);
    return g_walk()(run, image, r, c, dr, dc, ahead, brightWindow, tolerance, model, rowMasks);
}

int32_t CSkwDet_CountMatchingBkg(const EngineImage& image, int32_t r, int32_t c, int32_t dr, int32_t dc,
                                 int32_t count, uint8_t brightWindow, int32_t tolerance, const BkgCornerStats* model) {
    if (model == nullptr || count <= 0) return 0;
    return g_count()(image, r, c, dr, dc, count, brightWindow, tolerance, model);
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
    CSkwDet_WidenBkgRanges(image.bits, &w, stats);
}

void CSkwDet_WidenBkgRanges(int32_t bits, const BkgCornerStats* window, BkgCornerStats* stats) {
    if (window == nullptr || stats == nullptr) return;
    const BkgCornerStats& w = *window;
    const int channels = bits == 8 ? 1 : 3;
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
