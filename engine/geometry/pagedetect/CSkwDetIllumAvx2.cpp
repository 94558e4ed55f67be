// CSkwDetIllumAvx2.cpp: the wide (AVX2) forms of the illumination
// correction's steps (see CSkwDetIllumAvx2.h). Built with the wide forms'
// flags and, like the plain forms, without contracted multiply-adds: FMA is
// not enabled either, since a fused multiply-add rounds once less.
#include "engine/geometry/pagedetect/CSkwDetIllumAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

// Row bytes plus their offsets, held to 0..255, thirty-two at a time.
size_t CSkwDet_AddOffsetsAvx2(const int16_t* offsets, size_t count, uint8_t* row) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i* in = reinterpret_cast<const __m128i*>(row + i);
        const __m256i lo = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(in)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + i)));
        const __m256i hi = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(in + 1)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + i + 16)));
        // The pack works within 128-bit halves: put the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), packed);
    }
    return i;
}


int32_t CSkwDet_SpreadOffsets3Avx2(int16_t* const blockOff[3], int32_t blocks, int16_t* off) {
    // Entry e of the 36 of four blocks is channel e % 3 of block e / 9; from
    // the words blue 0-3, green 0-3 (one source) and red 0-3 (the other).
    alignas(16) static constexpr int8_t kFromBlueGreen[5][16] = {
        {0, 1, 8, 9, -1, -1, 0, 1, 8, 9, -1, -1, 0, 1, 8, 9},
        {-1, -1, 2, 3, 10, 11, -1, -1, 2, 3, 10, 11, -1, -1, 2, 3},
        {10, 11, -1, -1, 4, 5, 12, 13, -1, -1, 4, 5, 12, 13, -1, -1},
        {4, 5, 12, 13, -1, -1, 6, 7, 14, 15, -1, -1, 6, 7, 14, 15},
        {-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
    alignas(16) static constexpr int8_t kFromRed[5][16] = {
        {-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 0, 1, -1, -1, -1, -1},
        {0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 2, 3, -1, -1},
        {-1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, 4, 5},
        {-1, -1, -1, -1, 4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1},
        {6, 7, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1}};
    int32_t b = 0;
    for (; b + 4 <= blocks; b += 4) {
        const __m128i blueGreen = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockOff[0] + b)),
                                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockOff[1] + b)));
        const __m128i red = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockOff[2] + b));
        int16_t* out = off + static_cast<size_t>(9) * b;
        for (int32_t v = 0; v < 5; ++v) {
            const __m128i words =
                _mm_or_si128(_mm_shuffle_epi8(blueGreen, _mm_load_si128(reinterpret_cast<const __m128i*>(kFromBlueGreen[v]))),
                             _mm_shuffle_epi8(red, _mm_load_si128(reinterpret_cast<const __m128i*>(kFromRed[v]))));
            if (v < 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), words);
            else _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 32), words);
        }
    }
    return b;
}

// The block offsets four blocks at a time: the plain form's double
// operations lane by lane, looked up in the table.
int32_t CSkwDet_BlockOffsetsAvx2(const int16_t* tableMid, int32_t tableReach, double k0, double linear,
                                 double constant, int32_t from, int32_t blocks, int16_t* out) {
    const __m256d k0v = _mm256_set1_pd(k0), lv = _mm256_set1_pd(linear), cv = _mm256_set1_pd(constant);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d tableEdge = _mm256_set1_pd(tableReach + 1.0);
    __m128i x = _mm_add_epi32(_mm_setr_epi32(0, 3, 6, 9), _mm_set1_epi32(3 * from));
    int32_t b = from;
    for (; b + 4 <= blocks; b += 4, x = _mm_add_epi32(x, _mm_set1_epi32(12))) {
        const __m256d xd = _mm256_cvtepi32_pd(x);
        const __m256d dev = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(k0v, xd), lv), xd), cv);
        // Below tableReach + 1 in size (not a number fails): finite, and its
        // truncation lies within the table.
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(dev, magnitude), tableEdge, _CMP_LT_OQ)) != 0xf) break;
        alignas(16) int32_t e[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(e), _mm256_cvttpd_epi32(dev));
        for (int32_t k = 0; k < 4; ++k) out[b + k] = tableMid[e[k]];
    }
    return b;
}

#endif  // CPU_WIDE_FORMS
