// RowConverterAvx2.cpp: the wide (AVX2) forms of the row converter's steps
// (see RowConverterAvx2.h): the packed steps on twice the lanes. Built with
// the wide forms' flags; includes nothing that other files share code with.
#include "engine/core/toolkit/RowConverterAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

inline __m256i Load16u(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i LoadWide16(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256i EvenAt(const uint8_t* p, __m256i even) { return _mm256_and_si256(Load16u(p), even); }

}  // namespace

int32_t RowConverter_GradientRowAvx2(const uint8_t* t, const uint8_t* m, const uint8_t* b, int32_t w, uint16_t* out) {
    const __m256i even = _mm256_set1_epi16(0xFE);
    int32_t x = 1;
    for (; x + 16 <= w - 1; x += 16) {
        const __m256i tl = EvenAt(t + x - 1, even), tc = EvenAt(t + x, even), tr = EvenAt(t + x + 1, even);
        const __m256i ml = EvenAt(m + x - 1, even), mr = EvenAt(m + x + 1, even);
        const __m256i bl = EvenAt(b + x - 1, even), bc = EvenAt(b + x, even), br = EvenAt(b + x + 1, even);
        const __m256i gy = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(tl, tr), _mm256_slli_epi16(tc, 1)),
                                            _mm256_add_epi16(_mm256_add_epi16(bl, br), _mm256_slli_epi16(bc, 1)));
        const __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(tl, bl), _mm256_slli_epi16(ml, 1)),
                                            _mm256_add_epi16(_mm256_add_epi16(tr, br), _mm256_slli_epi16(mr, 1)));
        const __m256i g = _mm256_srli_epi16(_mm256_add_epi16(_mm256_abs_epi16(gx), _mm256_abs_epi16(gy)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), g);
    }
    return x;
}

int32_t RowConverter_ColumnSumAvx2(uint16_t* const* g, int32_t w, uint16_t* out) {
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m256i s = _mm256_add_epi16(LoadWide16(g[0] + x), LoadWide16(g[1] + x));
        s = _mm256_add_epi16(s, _mm256_add_epi16(LoadWide16(g[2] + x), LoadWide16(g[3] + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_add_epi16(s, LoadWide16(g[4] + x)));
    }
    return x;
}

namespace {

inline __m256i LoadBytes(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// The 16 bytes of one half of v in 16-bit lanes.
inline __m256i Widen(__m256i v, int half) {
    return _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

// Column minima and maxima of the seven rows for the 32 columns from c.
inline void RangeAt(const uint8_t* const* rows, int32_t c, uint8_t* lo, uint8_t* hi) {
    __m256i a = LoadBytes(rows[0] + c), b = a;
    for (int k = 1; k < 7; ++k) {
        const __m256i v = LoadBytes(rows[k] + c);
        a = _mm256_min_epu8(a, v);
        b = _mm256_max_epu8(b, v);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo + c), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi + c), b);
}

}  // namespace

// The packed decisions on 32 pixels at a time, each half of 16 in 16-bit
// lanes; the packed form finishes the row. The column ranges are taken in
// pieces of 32 columns, the piece starting three columns before a group and
// the next, only for the groups that hold an edge pixel; a group needs
// columns x - 3 .. x + 34, and groups go left to right, so a piece was
// taken before exactly when the group before took it.
int32_t RowConverter_DecideAvx2(const uint8_t* const* rows, const uint8_t* src, const uint16_t* sum, uint8_t* lo,
                                uint8_t* hi, int32_t from, int32_t w, int32_t twiceLevel, int32_t b, int32_t a,
                                uint8_t* white, uint8_t* edge) {
    const __m256i level = _mm256_set1_epi16(int16_t(twiceLevel)), bright = _mm256_set1_epi16(int16_t(b));
    const __m256i aggr = _mm256_set1_epi16(int16_t(a)), one = _mm256_set1_epi16(1);
    const __m256i brightBytes = _mm256_set1_epi8(char(b)), zero = _mm256_setzero_si256();
    const __m256i oneBytes = _mm256_set1_epi8(1);
    int32_t x = from;
    int32_t taken = from - 3 - 32;   // the start of the last piece of ranges taken
    for (; x + 32 <= w - 3; x += 32) {
        __m256i edges[2];
        for (int half = 0; half < 2; ++half) {
            const uint16_t* s = sum + x + 16 * half;
            __m256i edgeSum = _mm256_add_epi16(LoadWide16(s - 2), LoadWide16(s - 1));
            edgeSum = _mm256_add_epi16(edgeSum, _mm256_add_epi16(LoadWide16(s), LoadWide16(s + 1)));
            edges[half] = _mm256_cmpgt_epi16(_mm256_add_epi16(edgeSum, LoadWide16(s + 2)), level);
        }
        const __m256i v32 = LoadBytes(src + x);
        // Paper and ink interiors: no edge pixel among the 32, so the
        // brightness level alone decides (v > b where v - b saturates above 0).
        if (_mm256_testz_si256(_mm256_or_si256(edges[0], edges[1]), _mm256_or_si256(edges[0], edges[1]))) {
            const __m256i above = _mm256_subs_epu8(v32, brightBytes);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(white + x),
                                _mm256_andnot_si256(_mm256_cmpeq_epi8(above, zero), oneBytes));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(edge + x), zero);
            continue;
        }
        if (taken < x - 3) RangeAt(rows, x - 3, lo, hi);
        // The next piece, moved back to end at the row's end (its values
        // are the same wherever it starts).
        RangeAt(rows, x + 29 + 32 <= w ? x + 29 : w - 32, lo, hi);
        taken = x + 29;
        __m256i l32 = LoadBytes(lo + x - 3), h32 = LoadBytes(hi + x - 3);
        for (int k = -2; k <= 3; ++k) {
            l32 = _mm256_min_epu8(l32, LoadBytes(lo + x + k));
            h32 = _mm256_max_epu8(h32, LoadBytes(hi + x + k));
        }
        __m256i whites[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i l = Widen(l32, half), h = Widen(h32, half), v = Widen(v32, half);
            const __m256i isEdge = edges[half];
            // factor = l - l a / 128 + a, in 0..255; factor (h - l) / 256 below 256.
            const __m256i factor =
                _mm256_add_epi16(_mm256_sub_epi16(l, _mm256_srli_epi16(_mm256_mullo_epi16(l, aggr), 7)), aggr);
            const __m256i t =
                _mm256_add_epi16(l, _mm256_srli_epi16(_mm256_mullo_epi16(factor, _mm256_sub_epi16(h, l)), 8));
            const __m256i whiteEdge = _mm256_cmpgt_epi16(v, t), whiteBright = _mm256_cmpgt_epi16(v, bright);
            whites[half] = _mm256_and_si256(_mm256_blendv_epi8(whiteBright, whiteEdge, isEdge), one);
        }
        // The packs work within 128-bit lanes: the 64-bit quarters go back in order.
        const __m256i whiteBytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(whites[0], whites[1]), 0xD8);
        const __m256i edgeBytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(edges[0], edges[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(white + x), whiteBytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(edge + x), edgeBytes);
    }
    return x;
}

int32_t BitonalRows_PackAvx2(const uint8_t* bytes, int32_t n, uint8_t* row) {
    // Each group of eight bytes reversed, so that the mask's bit order within
    // a byte runs from the right pixel up: the leftmost pixel lands in bit 7.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i black = _mm256_cmpeq_epi8(LoadBytes(bytes + x), zero);
        const uint32_t bits = ~uint32_t(_mm256_movemask_epi8(_mm256_shuffle_epi8(black, reverse)));
        __builtin_memcpy(row + (x >> 3), &bits, 4);
    }
    return x;
}

#endif  // CPU_WIDE_FORMS
