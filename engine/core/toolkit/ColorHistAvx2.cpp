// ColorHistAvx2.cpp: the wide (AVX2) form of the colour cube's bins of a row
// (see ColorHistAvx2.h). Built with the wide forms' flags.
//
// Each pixel's bytes blue, green, red go into a 32-bit lane; shifted right
// by 3 within 16-bit words and masked to 5 bits a byte they are the bin's
// three digits, which one byte multiply-add (blue + 32 green, red) and one
// word multiply-add (+ 1024 red) put together.
#include "engine/core/toolkit/ColorHistAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

inline __m256i BinsOfLanes(__m256i lanes) {
    const __m256i digits = _mm256_and_si256(_mm256_srli_epi16(lanes, 3), _mm256_set1_epi8(0x1F));
    const __m256i words = _mm256_maddubs_epi16(digits, _mm256_set1_epi32(0x00012001));
    return _mm256_madd_epi16(words, _mm256_set1_epi32(0x04000001));
}

}  // namespace

int32_t ColorHist_RowBinsAvx2(const uint8_t* p, int32_t count, int32_t pixelBytes, int32_t* bins) {
    int32_t i = 0;
    if (pixelBytes == 4) {
        // The fourth byte is weighted 0.
        const __m256i keep = _mm256_set1_epi32(0x00FFFFFF);
        for (; i + 8 <= count; i += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + i), BinsOfLanes(_mm256_and_si256(v, keep)));
        }
        return i;
    }
    if (pixelBytes != 3) return 0;
    // Four pixels (12 bytes) from each 16-byte half; the last half reads 4
    // bytes past its group, so a group needs two more pixels after it.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    for (; i + 10 <= count; i += 8) {
        const uint8_t* q = p + 3 * i;
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 12),
                                              reinterpret_cast<const __m128i*>(q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + i), BinsOfLanes(_mm256_shuffle_epi8(v, spread)));
    }
    return i;
}

#endif  // CPU_WIDE_FORMS
