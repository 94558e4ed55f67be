// CodecRowsAvx2.cpp: the wide (AVX2) row conversions of the image files (see
// CodecRowsAvx2.h). Built with the wide forms' flags.
#include "engine/files/codecs/CodecRowsAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace codec {

namespace {

// Ten pixels from s to d.
inline void SwapTen(const uint8_t* s, uint8_t* d, __m256i order) {
    const __m256i v =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 15), reinterpret_cast<const __m128i*>(s));
    const __m256i t = _mm256_shuffle_epi8(v, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 15), _mm256_extracti128_si256(t, 1));
}

}  // namespace

size_t SwapRedBlueAvx2(const uint8_t* src, uint8_t* dst, size_t pixels) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15,   //
                                           2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    // Bytes 3x to 3x + 30 are read and written in a step of ten pixels.
    for (; 3 * x + 121 <= 3 * pixels; x += 40) {
        const uint8_t* s = src + 3 * x;
        uint8_t* d = dst + 3 * x;
        SwapTen(s, d, order);
        SwapTen(s + 30, d + 30, order);
        SwapTen(s + 60, d + 60, order);
        SwapTen(s + 90, d + 90, order);
    }
    for (; 3 * x + 31 <= 3 * pixels; x += 10) SwapTen(src + 3 * x, dst + 3 * x, order);
    return x;
}

size_t InvertBytesAvx2(const uint8_t* src, uint8_t* dst, size_t bytes) {
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(v, ones));
    }
    return i;
}

}  // namespace codec

#endif  // CPU_WIDE_FORMS
