// CSkwDetBkgWindowAvx2.cpp: the wide (AVX2) form of the background windows'
// batches (see CSkwDetBkgWindowAvx2.h). Windows w and w + 5 share a vector,
// one in each 16-byte half, laid out as the packed form lays out five: lane
// 3 w + ch. Each half's pixels come from two loads of the window's row (its
// bytes 0 - 15 and 5 - 20) spread to the lanes by byte shuffles, so no pixel
// goes through memory; the column choice and the rank network then run on
// all 32 lanes (CSkwDetBkgRank.h).
#include "engine/geometry/pagedetect/CSkwDetBkgWindowAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

#include <cstring>

#include "engine/geometry/pagedetect/CSkwDetBkgRank.h"

namespace {

typedef uint8_t WideBytes __attribute__((vector_size(32)));

constexpr int kHalfWindows = BKG_WIDE_COLOUR_WINDOWS / 2;   // windows a 16-byte half holds
constexpr int kFirstLoadColumns = 5;   // columns 0 - 4 from bytes 0 - 15, 5 - 6 from bytes 5 - 20
constexpr int kSecondLoadOffset = 5;

// The shuffle that takes column c of a window's row (from the load that
// holds it) to the lanes of window slot w in both halves; 0x80 clears.
struct SpreadMasks {
    alignas(32) uint8_t mask[kHalfWindows][kWindowColumns][32] = {};
    constexpr SpreadMasks() {
        for (int w = 0; w < kHalfWindows; ++w)
            for (int c = 0; c < kWindowColumns; ++c)
                for (int j = 0; j < 32; ++j) {
                    const int lane = j % 16, ch = lane - 3 * w;
                    const int from = 3 * c + ch - (c < kFirstLoadColumns ? 0 : kSecondLoadOffset);
                    mask[w][c][j] = ch >= 0 && ch < 3 ? static_cast<uint8_t>(from) : 0x80;
                }
    }
};
constexpr SpreadMasks kSpread{};

// Fifteen lanes kept, then sixteen cleared.
constexpr uint8_t kKeptLanes[3 * kHalfWindows + 16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline __m256i LoadHalves(const uint8_t* low, const uint8_t* high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}

}  // namespace

void CSkwDet_BatchLanesAvx2(const BkgWindowRows* windows, int32_t n, uint8_t* low, uint8_t* median,
                            uint8_t* high) {
    WideBytes px[kWindowRows][kWindowColumns] = {};
    for (int w = 0; w < kHalfWindows && w < n; ++w) {
        // A slot with no window in its upper half reads its lower window
        // again; those lanes are cleared below.
        const BkgWindowRows& a = windows[w];
        const BkgWindowRows& b = windows[w + kHalfWindows < n ? w + kHalfWindows : w];
#pragma GCC unroll 3
        for (int r = 0; r < kWindowRows; ++r) {
            const __m256i first = LoadHalves(a.row[r], b.row[r]);
            const __m256i second = LoadHalves(a.row[r] + kSecondLoadOffset, b.row[r] + kSecondLoadOffset);
#pragma GCC unroll 7
            for (int c = 0; c < kWindowColumns; ++c) {
                const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread.mask[w][c]));
                const __m256i spread = _mm256_shuffle_epi8(c < kFirstLoadColumns ? first : second, mask);
                px[r][c] |= reinterpret_cast<WideBytes>(spread);
            }
        }
    }
    // Lanes of windows that do not exist: a half's first 3 k lanes are kept
    // by a load of kKeptLanes at 15 - 3 k.
    const int lowWindows = n < kHalfWindows ? n : kHalfWindows, highWindows = n - lowWindows;
    const WideBytes used = reinterpret_cast<WideBytes>(
        LoadHalves(kKeptLanes + 3 * (kHalfWindows - lowWindows), kKeptLanes + 3 * (kHalfWindows - highWindows)));
#pragma GCC unroll 7
    for (int c = 0; c < kWindowColumns; ++c)
#pragma GCC unroll 3
        for (int r = 0; r < kWindowRows; ++r) px[r][c] &= used;
    WideBytes lo, mid, hi;
    RankLanes(px, &lo, &mid, &hi);
    // The upper half's windows follow the lower half's 15 lanes.
    uint8_t* const out[3] = {low, median, high};
    const WideBytes* const from[3] = {&lo, &mid, &hi};
    for (int k = 0; k < 3; ++k) {
        alignas(32) uint8_t bytes[32];
        std::memcpy(bytes, from[k], sizeof bytes);
        std::memcpy(out[k], bytes, 3 * kHalfWindows);
        std::memcpy(out[k] + 3 * kHalfWindows, bytes + 16, 3 * kHalfWindows);
    }
}

void CSkwDet_AreaRangesAvx2(const uint8_t* const* rows, int64_t y0, int64_t y1, int64_t x0, int64_t batches,
                            BkgCornerStats* stats) {
    if (y0 > y1 || batches <= 0) return;
    // Ten neighbours: a column's lower half straight from the row at the
    // first window, its upper half 15 bytes on (lanes 15 and 31 ride along).
    const WideBytes used = reinterpret_cast<WideBytes>(LoadHalves(kKeptLanes, kKeptLanes));
    WideBytes lowest[4], highest[4];
    for (int f = 0; f < 4; ++f) {
        lowest[f] = WideBytes{} + 255;
        highest[f] = WideBytes{};
    }
    for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* const r3[kWindowRows] = {rows[y - 1], rows[y], rows[y + 1]};
        for (int64_t b = 0; b < batches; ++b) {
            const size_t first = static_cast<size_t>(x0 + 10 * b - kWindowHalfWidth) * 3;
            WideBytes px[kWindowRows][kWindowColumns];
#pragma GCC unroll 7
            for (int c = 0; c < kWindowColumns; ++c)
#pragma GCC unroll 3
                for (int r = 0; r < kWindowRows; ++r) {
                    const uint8_t* p = r3[r] + first + 3 * c;
                    px[r][c] = reinterpret_cast<WideBytes>(LoadHalves(p, p + 3 * kHalfWindows));
                }
            WideBytes lo, mid, hi;
            RankLanes(px, &lo, &mid, &hi);
            const WideBytes values[4] = {mid, lo, hi, hi - lo};
            for (int f = 0; f < 4; ++f) {
                lowest[f] = lowest[f] < (values[f] | ~used) ? lowest[f] : (values[f] | ~used);
                highest[f] = highest[f] < (values[f] & used) ? (values[f] & used) : highest[f];
            }
        }
    }
    const int fields[4][2] = {{BKG_MEDIAN_LOW, BKG_MEDIAN_HIGH},
                              {BKG_LOW_LOW, BKG_LOW_HIGH},
                              {BKG_HIGH_LOW, BKG_HIGH_HIGH},
                              {BKG_RANGE_LOW, BKG_RANGE_HIGH}};
    for (int half = 0; half < 2; ++half)
        for (int lane = 0; lane < 3 * kHalfWindows; ++lane) {
            int32_t* m = stats->channel[lane % 3];
            for (int f = 0; f < 4; ++f) {
                const int32_t low = lowest[f][16 * half + lane], high = highest[f][16 * half + lane];
                if (low < m[fields[f][0]]) m[fields[f][0]] = low;
                if (high > m[fields[f][1]]) m[fields[f][1]] = high;
            }
        }
}

#endif  // CPU_WIDE_FORMS
