// CDetectColorObjectsAvx2.cpp: the wide (AVX2) binning of three-byte rows
// and column sums (see CDetectColorObjectsAvx2.h). Built with the wide forms' flags.
#include "engine/cleanup/binarize/CDetectColorObjectsAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

// The wide form for three-byte pixels: sixteen pixels' blue, green and red
// bytes gathered by byte shuffles (AVX2 processors have them), cut to five
// bits and combined in 16-bit lanes (ColorCube_Bin's 5-5-5 bins); returns
// the first pixel left, which the plain form finishes.
int32_t ColorObjects_BinRow3Avx2(const uint8_t* row, int32_t n, uint16_t* bin) {
    // Byte k of each channel's vector comes from byte 3k + channel of the 48:
    // the first, second and third block of 16 supply the positions they hold.
    static constexpr int8_t kZ = -1;
    alignas(16) static constexpr int8_t kPick[3][3][16] = {
        {{0, 3, 6, 9, 12, 15, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ},
         {kZ, kZ, kZ, kZ, kZ, kZ, 2, 5, 8, 11, 14, kZ, kZ, kZ, kZ, kZ},
         {kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, 1, 4, 7, 10, 13}},
        {{1, 4, 7, 10, 13, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ},
         {kZ, kZ, kZ, kZ, kZ, 0, 3, 6, 9, 12, 15, kZ, kZ, kZ, kZ, kZ},
         {kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, 2, 5, 8, 11, 14}},
        {{2, 5, 8, 11, 14, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ},
         {kZ, kZ, kZ, kZ, kZ, 1, 4, 7, 10, 13, kZ, kZ, kZ, kZ, kZ, kZ},
         {kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, 0, 3, 6, 9, 12, 15}},
    };
    const __m128i five = _mm_set1_epi8(0x1F);
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const uint8_t* p = row + size_t(x) * 3;
        const __m128i part[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
        __m128i channel[3];
        for (int c = 0; c < 3; ++c) {
            __m128i v = _mm_setzero_si128();
            for (int k = 0; k < 3; ++k)
                v = _mm_or_si128(v, _mm_shuffle_epi8(part[k], _mm_load_si128(reinterpret_cast<const __m128i*>(kPick[c][k]))));
            channel[c] = _mm_and_si128(_mm_srli_epi16(v, 3), five);   // v >> 3 per byte
        }
        const __m256i blue = _mm256_cvtepu8_epi16(channel[0]), green = _mm256_cvtepu8_epi16(channel[1]);
        const __m256i red = _mm256_cvtepu8_epi16(channel[2]);
        const __m256i b = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(red, 10), _mm256_slli_epi16(green, 5)), blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bin + x), b);
    }
    return x;
}

int32_t ColorObjects_AddColumnSumsAvx2(const uint8_t* row, int32_t n, uint32_t* sums) {
    int32_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int32_t k = 0; k < 32; k += 8) {
            const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i + k)));
            __m256i* s = reinterpret_cast<__m256i*>(sums + i + k);
            _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), v));
        }
    return i;
}

#endif  // CPU_WIDE_FORMS
