// LinearImageAvx2.cpp: the wide (AVX2) form of a slanted comb's count (see
// LinearImageAvx2.h): eight points a step, each point's byte gathered as the
// low byte of a 32-bit lane, shifted to its pixel and added lane by lane; the
// points past n are masked off the gather.
#include "engine/recognition/barcode/linear/LinearImageAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

int32_t LinearImage_CountBlackAvx2(const uint8_t* image, const int32_t* rowOffset, const int32_t* column, int32_t n,
                                   int32_t moved, int32_t dx) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7);
    const __m256i shiftX = _mm256_set1_epi32(dx), shiftRows = _mm256_set1_epi32(moved);
    const int* base = reinterpret_cast<const int*>(image);
    __m256i sum = _mm256_setzero_si256();
    for (int32_t k = 0; k < n; k += 8) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - k), lanes);
        const __m256i x =
            _mm256_add_epi32(_mm256_maskload_epi32(reinterpret_cast<const int*>(column + k), live), shiftX);
        const __m256i at = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_maskload_epi32(reinterpret_cast<const int*>(rowOffset + k), live), shiftRows),
            _mm256_srli_epi32(x, 3));
        const __m256i bytes = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, at, live, 1);
        sum = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srlv_epi32(bytes, _mm256_and_si256(x, seven)), one));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

#endif
