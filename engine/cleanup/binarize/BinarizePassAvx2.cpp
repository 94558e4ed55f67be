// BinarizePassAvx2.cpp: the wide (AVX2) form of the output rows' assembly
// (see BinarizePassAvx2.h). Built with the wide forms' flags.
#include "engine/cleanup/binarize/BinarizePassAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

int32_t Binarize_AssembleRowAvx2(const uint8_t* d, const uint8_t* v, const uint8_t* m, int32_t textLevel,
                                 int32_t pictureLevel, int32_t w, uint8_t* o) {
    const __m256i text = _mm256_set1_epi8(char(textLevel)), picture = _mm256_set1_epi8(char(pictureLevel));
    const __m256i decidedBlack = _mm256_set1_epi8(char(128)), zero = _mm256_setzero_si256();
    const __m256i allSet = _mm256_set1_epi8(char(0xFF));
    // Each mask byte spread over its eight pixels (a 128-bit lane holds the
    // two bytes of its 16 pixels), and each group of eight pixels reversed so
    // that the compare mask's bits come out leftmost pixel first.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                            3, 3, 3, 3, 3, 3, 3);
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i level = text;
        if (m != nullptr) {
            int32_t four;
            __builtin_memcpy(&four, m + (x >> 3), 4);
            const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
            level = _mm256_blendv_epi8(picture, text, _mm256_cmpeq_epi8(bytes, allSet));
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + x));
        const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
        const __m256i notBelow = _mm256_cmpeq_epi8(_mm256_max_epu8(vv, level), vv);
        const __m256i black = _mm256_or_si256(_mm256_cmpeq_epi8(dv, decidedBlack),
                                              _mm256_andnot_si256(notBelow, _mm256_cmpeq_epi8(dv, zero)));
        const uint32_t bits = ~uint32_t(_mm256_movemask_epi8(_mm256_shuffle_epi8(black, reverse)));
        __builtin_memcpy(o + (x >> 3), &bits, 4);
    }
    return x;
}

#endif  // CPU_WIDE_FORMS
