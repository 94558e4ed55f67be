// CSkwDetBkgRank.h: the ranks of the 3 x 7 background window (L, M and H of
// the 15 pixels its column choice keeps), shared by the window statistics'
// plain and packed forms (CSkwDetBkgWindow.cpp) and their wide form
// (CSkwDetBkgWindowAvx2.cpp); each file compiles its own copy with its own
// flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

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

// Inlined into each batch form, so that the kept values stay in registers
// (with two wide forms in one file the compiler would call it instead).
template <typename T, size_t... I>
[[gnu::always_inline]] inline void RankKept(T* v, std::index_sequence<I...>) {
    (CompareExchange(v[kRankNetwork.pairs[I][0]], v[kRankNetwork.pairs[I][1]]), ...);
}

// L, M and H of the lanes of px (the pixels of 3 rows and 7 columns, one
// lane per window and channel).
template <typename V>
[[gnu::always_inline]] inline void RankLanes(const V px[kWindowRows][kWindowColumns], V* low, V* median, V* high) {
    using Mask = decltype(px[0][0] < px[0][0]);
    auto splat = [](int v) { return V{} + static_cast<uint8_t>(v); };
    auto lanesMin = [](V x, V y) { return x < y ? x : y; };
    auto lanesMax = [](V x, V y) { return x < y ? y : x; };
    V colMax[kWindowColumns], colMin[kWindowColumns];
#pragma GCC unroll 16
    for (int c = 0; c < kWindowColumns; ++c) {
        colMax[c] = lanesMax(lanesMax(px[0][c], px[1][c]), px[2][c]);
        colMin[c] = lanesMin(lanesMin(px[0][c], px[1][c]), px[2][c]);
    }
    // a: the first column with the smallest maximum; b: of the others, the
    // first with the largest minimum.
    V best = colMax[0], a = splat(0);
#pragma GCC unroll 16
    for (int c = 1; c < kWindowColumns; ++c) {
        const Mask m = colMax[c] < best;
        best = m ? colMax[c] : best;
        a = m ? splat(c) : a;
    }
    V bestMin = splat(0), b = splat(0);
    Mask found = Mask{};
#pragma GCC unroll 16
    for (int c = 0; c < kWindowColumns; ++c) {
        const Mask other = a != splat(c);
        const Mask take = other & (~found | (colMin[c] > bestMin));
        bestMin = take ? colMin[c] : bestMin;
        b = take ? splat(c) : b;
        found = found | other;
    }
    // Kept column j is j, j + 1 or j + 2: one more past each dropped column.
    const V lo = lanesMin(a, b), hiLess = lanesMax(a, b) - splat(1);
    V kept[kSortedCount];
#pragma GCC unroll 16
    for (int j = 0; j < kWindowColumns - 2; ++j) {
        const Mask pastFirst = splat(j) >= lo, pastSecond = splat(j) >= hiLess;
#pragma GCC unroll 16
        for (int r = 0; r < kWindowRows; ++r)
            kept[j * kWindowRows + r] = pastSecond ? px[r][j + 2] : (pastFirst ? px[r][j + 1] : px[r][j]);
    }
    kept[kKeptPixels] = splat(255);
    RankKept(kept, std::make_index_sequence<kRankNetworkSize>{});
    *low = kept[kLowRank - 1];
    *median = kept[kMedianRank - 1];
    *high = kept[kHighRank - 1];
}

}  // namespace
