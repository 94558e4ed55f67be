// CDetectColorObjectsAvx2.cpp: the wide (AVX2) column sums of the bands of
// colour-object cells (see CDetectColorObjectsAvx2.h). Built with the wide forms' flags.
#include "engine/cleanup/binarize/CDetectColorObjectsAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

int32_t ColorObjects_BandColumnSumsAvx2(const uint8_t* const* rows, int32_t count, int32_t n, uint32_t* sums) {
    // A column of up to 257 bytes sums to at most 65535.
    if (count > 257) return 0;
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        // Four accumulators written out, so that they stay in registers.
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t y = 0; y < count; ++y) {
            const __m128i* p = reinterpret_cast<const __m128i*>(rows[y] + i);
            a0 = _mm256_add_epi16(a0, _mm256_cvtepu8_epi16(_mm_loadu_si128(p)));
            a1 = _mm256_add_epi16(a1, _mm256_cvtepu8_epi16(_mm_loadu_si128(p + 1)));
            a2 = _mm256_add_epi16(a2, _mm256_cvtepu8_epi16(_mm_loadu_si128(p + 2)));
            a3 = _mm256_add_epi16(a3, _mm256_cvtepu8_epi16(_mm_loadu_si128(p + 3)));
        }
        const __m256i acc[4] = {a0, a1, a2, a3};
        for (int32_t k = 0; k < 4; ++k) {
            __m256i* out = reinterpret_cast<__m256i*>(sums + i + 16 * k);
            _mm256_storeu_si256(out, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(acc[k])));
            _mm256_storeu_si256(out + 1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(acc[k], 1)));
        }
    }
    return i;
}

#endif  // CPU_WIDE_FORMS
