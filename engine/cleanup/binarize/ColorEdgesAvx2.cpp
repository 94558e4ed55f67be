// ColorEdgesAvx2.cpp: the wide (AVX2) forms of the colour-edge map's row
// steps (see ColorEdgesAvx2.h): the packed form's operations on 256-bit
// registers. Built with the wide forms' flags.
#include "engine/cleanup/binarize/ColorEdgesAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// All ones in the 32-bit lanes of pixels no channel of which lies more than
// step apart.
inline __m256i Same(const uint32_t* a, const uint32_t* b, __m256i step) {
    const __m256i va = Load(a), vb = Load(b);
    const __m256i spread = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
    return _mm256_cmpeq_epi32(_mm256_subs_epu8(spread, step), _mm256_setzero_si256());
}

}  // namespace

int32_t ColorEdges_PackRowAvx2(const uint8_t* row, int32_t w, int32_t pixelBytes, uint32_t* out) {
    int32_t x = 0;
    if (pixelBytes == 4) {
        const __m256i keep = _mm256_set1_epi32(0x00FFFFFF);
        for (; x + 8 <= w; x += 8) Store(out + x, _mm256_and_si256(Load(row + 4 * size_t(x)), keep));
        return x;
    }
    if (pixelBytes != 3) return 0;
    // Four pixels from each 16-byte half; the upper half reads 4 bytes past
    // the group, so two more pixels must follow it.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    for (; x + 10 <= w; x += 8) {
        const uint8_t* p = row + 3 * size_t(x);
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                              reinterpret_cast<const __m128i*>(p));
        Store(out + x, _mm256_shuffle_epi8(v, spread));
    }
    return x;
}

int32_t ColorEdges_DiffersRowAvx2(const uint32_t* a, const uint32_t* b, int32_t n, uint8_t step, uint8_t* out) {
    const __m256i s = _mm256_set1_epi8(static_cast<char>(step));
    const __m256i all = _mm256_set1_epi8(static_cast<char>(0xFF));
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        // The packs work within 128-bit halves and leave the groups of four
        // pixels in the order 0, 2, 4, 6, 1, 3, 5, 7: one permute puts them back.
        const __m256i lo = _mm256_packs_epi32(Same(a + x, b + x, s), Same(a + x + 8, b + x + 8, s));
        const __m256i hi = _mm256_packs_epi32(Same(a + x + 16, b + x + 16, s), Same(a + x + 24, b + x + 24, s));
        const __m256i same = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(lo, hi),
                                                         _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        Store(out + x, _mm256_andnot_si256(same, all));
    }
    return x;
}

int32_t ColorEdges_CountingPairsAvx2(const uint8_t* ct, const uint8_t* cb, int32_t w, bool paperMode,
                                     uint8_t* right, uint8_t* down, uint8_t* downRight, uint8_t* downLeft) {
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i c = Load(ct + x);
        __m256i r = c, d = c, dr = c, dl = c;
        if (paperMode) {
            r = _mm256_or_si256(c, Load(ct + x + 1));
            d = _mm256_or_si256(c, Load(cb + x));
            dr = _mm256_or_si256(c, Load(cb + x + 1));
            dl = _mm256_or_si256(c, Load(cb + x - 1));
        }
        Store(right + x, _mm256_and_si256(Load(right + x), r));
        Store(down + x, _mm256_and_si256(Load(down + x), d));
        Store(downRight + x, _mm256_and_si256(Load(downRight + x), dr));
        Store(downLeft + x, _mm256_and_si256(Load(downLeft + x), dl));
    }
    return x;
}

int32_t ColorEdges_MarkEndsAvx2(const uint8_t* right, const uint8_t* down, const uint8_t* downRight,
                                const uint8_t* downLeft, int32_t w, uint8_t* top, uint8_t* bottom) {
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i d = Load(down + x);
        const __m256i t = _mm256_or_si256(_mm256_or_si256(Load(right + x), Load(right + x - 1)),
                                          _mm256_or_si256(_mm256_or_si256(d, Load(downRight + x)), Load(downLeft + x)));
        const __m256i b = _mm256_or_si256(d, _mm256_or_si256(Load(downRight + x - 1), Load(downLeft + x + 1)));
        Store(top + x, _mm256_or_si256(Load(top + x), t));
        Store(bottom + x, _mm256_or_si256(Load(bottom + x), b));
    }
    return x;
}

#endif  // CPU_WIDE_FORMS
