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

#endif  // CPU_WIDE_FORMS
