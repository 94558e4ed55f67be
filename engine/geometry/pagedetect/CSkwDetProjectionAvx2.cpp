// CSkwDetProjectionAvx2.cpp: the wide (AVX2) forms of the content skew
// estimate's steps (see CSkwDetProjectionAvx2.h): twice the packed forms'
// width, the same integer arithmetic.
#include "engine/geometry/pagedetect/CSkwDetProjectionAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

}  // namespace

// Groups of 16 are finished in whole and the tail index is handed back, so a caller with n = 40
// gets 32 and still owes eight bins. The difference may wrap below zero in 16 bits; adding it
// wraps back, so a bin is right whenever its true count fits 16 bits.
int32_t CSkwDet_RunAddAvx2(uint16_t* bins, const uint16_t* hi, const uint16_t* lo, int32_t n) {
    int32_t v = 0;
    for (; v + 16 <= n; v += 16)
        Store(bins + v, _mm256_add_epi16(Load(bins + v), _mm256_sub_epi16(Load(hi + v), Load(lo + v))));
    return v;
}

size_t CSkwDet_FourRowSumsAvx2(const uint8_t* const* rows, size_t from, size_t to, uint16_t* scratch) {
    size_t j = from;
    for (; j + 32 <= to; j += 32) {
        // Widening 16 bytes at a time keeps the sums in column order, lo for j to j + 15 and hi
        // for j + 16 to j + 31. Four bytes add up to at most 1020, far inside 16 bits.
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int32_t y = 0; y < 4; ++y) {
            const __m128i* p = reinterpret_cast<const __m128i*>(rows[y] + j);
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(p)));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(p + 1)));
        }
        Store(scratch + j, lo);
        Store(scratch + j + 16, hi);
    }
    return j;
}

size_t CSkwDet_ShiftedSums3Avx2(uint16_t* scratch, size_t from, size_t to) {
    size_t j = from;
    for (; j + 16 <= to; j += 16) {
        // The four loads come before the store because offsets 3, 6 and 9 overlap the group being
        // replaced.
        const __m256i q = _mm256_add_epi16(_mm256_add_epi16(Load(scratch + j), Load(scratch + j + 3)),
                                           _mm256_add_epi16(Load(scratch + j + 6), Load(scratch + j + 9)));
        Store(scratch + j, q);
    }
    return j;
}

int32_t CSkwDet_TransitionsAvx2(const int32_t* const* cur, int32_t* const* above, int32_t* aboveRow, int32_t cellRow,
                                int32_t n, int32_t channels, int32_t limit, uint64_t* vertical, uint64_t* horizontal) {
    const __m256i lim = _mm256_set1_epi32(limit), previous = _mm256_set1_epi32(cellRow - 1),
                  current = _mm256_set1_epi32(cellRow);
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i up = _mm256_setzero_si256(), left = _mm256_setzero_si256();
        // The cells above are replaced for three channels even when fewer are compared, so cur and
        // above need three valid pointers whatever channels says.
        for (int32_t c = 0; c < 3; ++c) {
            const __m256i v = Load(cur[c] + j);
            if (c < channels) {
                up = _mm256_or_si256(up, _mm256_cmpgt_epi32(_mm256_sub_epi32(v, Load(above[c] + j)), lim));
                // This reads one entry to the left, so at j = 0 cur[c][-1] must be readable, and
                // its value decides the horizontal bit of cell 0.
                left = _mm256_or_si256(left, _mm256_cmpgt_epi32(_mm256_sub_epi32(v, Load(cur[c] + j - 1)), lim));
            }
            Store(above[c] + j, v);
        }
        // A vertical transition counts only where the stored cell came from the cell row directly
        // before this one; values left from an older row are masked out. The row marks must be
        // read before the store below overwrites them.
        up = _mm256_and_si256(up, _mm256_cmpeq_epi32(Load(aboveRow + j), previous));
        Store(aboveRow + j, current);
        // j is a multiple of 8, so the eight bits stay within one 64-bit word: j = 72 goes to word
        // 1, bits 8 to 15.
        vertical[j >> 6] |= uint64_t(uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(up)))) << (j & 63);
        horizontal[j >> 6] |= uint64_t(uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(left)))) << (j & 63);
    }
    return j;
}

#endif
