// CDetectColorObjectsAvx2.cpp: the wide (AVX2) column sums of the
// colour-object cells (see CDetectColorObjectsAvx2.h). Built with the wide forms' flags.
#include "engine/cleanup/binarize/CDetectColorObjectsAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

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
