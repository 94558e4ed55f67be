// ColorHistAvx2.cpp: the wide (AVX2) forms of the colour cube's bins of a row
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

// The bins of eight pixels from p, one a 32-bit lane. Three-byte pixels:
// the first four from the 16 bytes at p, the other four from the 16 bytes
// at p + 8 (their bytes 4 to 15), so no byte past the eight pixels is read.
inline __m256i EightBins(const uint8_t* p, int32_t pixelBytes) {
    if (pixelBytes == 4)
        return BinsOfLanes(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                            _mm256_set1_epi32(0x00FFFFFF)));   // the fourth byte weighs 0
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8), reinterpret_cast<const __m128i*>(p));
    return BinsOfLanes(_mm256_shuffle_epi8(v, spread));
}

}  // namespace

int32_t ColorHist_RowBinsAvx2(const uint8_t* p, int32_t count, int32_t pixelBytes, int32_t* bins) {
    if (pixelBytes != 3 && pixelBytes != 4) return 0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + i), EightBins(p + size_t(i) * pixelBytes, pixelBytes));
    return i;
}

int32_t ColorHist_RowBins16Avx2(const uint8_t* p, int32_t count, int32_t pixelBytes, uint16_t* bins) {
    if (pixelBytes != 3 && pixelBytes != 4) return 0;
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t* q = p + size_t(i) * pixelBytes;
        // Bins fit 15 bits: the pack keeps them; it works within 128-bit
        // halves, so the quarters are put back in order.
        const __m256i packed = _mm256_packus_epi32(EightBins(q, pixelBytes), EightBins(q + 8 * pixelBytes, pixelBytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + i), _mm256_permute4x64_epi64(packed, 0xd8));
    }
    return i;
}

int32_t ColorHist_BinsInSetAvx2(const uint16_t* bins, int32_t n, const uint32_t* set, uint32_t* words) {
    const __m256i low = _mm256_set1_epi32(31);
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        uint32_t word = 0;
        for (int32_t k = 0; k < 4; ++k) {
            const __m256i bin = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bins + x + 8 * k)));
            const __m256i setWord = _mm256_i32gather_epi32(reinterpret_cast<const int*>(set), _mm256_srli_epi32(bin, 5), 4);
            // The bin's bit moved to the lane's top, which the mask gathers.
            const __m256i top = _mm256_sllv_epi32(setWord, _mm256_sub_epi32(low, _mm256_and_si256(bin, low)));
            word |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(top))) << (8 * k);
        }
        words[x >> 5] = word;
    }
    return x;
}

#endif  // CPU_WIDE_FORMS
