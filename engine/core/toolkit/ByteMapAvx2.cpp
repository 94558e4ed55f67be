// ByteMapAvx2.cpp: the wide (AVX2) form of ByteMap_Row (see ByteMap.h and
// ByteMapAvx2.h). Built with the wide forms' flags.
#include "engine/core/toolkit/ByteMapAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

size_t ByteMap_RowAvx2(const uint8_t map[256], uint8_t* bytes, size_t n) {
    __m256i rows[16];
    for (int k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map + 16 * k)));
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const __m256i low = _mm256_and_si256(v, low4);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
        __m256i out = _mm256_shuffle_epi8(rows[0], low);
        for (int k = 1; k < 16; ++k)
            out = _mm256_blendv_epi8(out, _mm256_shuffle_epi8(rows[k], low),
                                     _mm256_cmpeq_epi8(high, _mm256_set1_epi8(char(k))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), out);
    }
    return i;
}

#endif  // CPU_WIDE_FORMS
