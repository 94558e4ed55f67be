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

namespace {

// One line's constants in 16-bit lanes: v - start, times slope's numerator,
// divided by its denominator d through m = 65536 / d rounded down (the
// quotient it gives is the true one or one less), plus base.
struct KneeLine {
    __m256i start, factor, divisor, inverse, base;
};

KneeLine Line(int32_t start, int32_t numerator, int32_t denominator, int32_t base) {
    return KneeLine{_mm256_set1_epi16(int16_t(start)), _mm256_set1_epi16(int16_t(numerator)),
                    _mm256_set1_epi16(int16_t(denominator)),
                    _mm256_set1_epi16(int16_t(uint16_t(65536 / denominator))), _mm256_set1_epi16(int16_t(base))};
}

// Sixteen values (16-bit lanes, 0..255) through the lines: low where v is
// below the knee. Every product stays below 65,536.
inline __m256i KneeValues(__m256i v, __m256i kneeLane, const KneeLine& lower, const KneeLine& upper) {
    const __m256i low = _mm256_cmpgt_epi16(kneeLane, v);
    auto pick = [&](__m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, low); };
    const __m256i offset = _mm256_sub_epi16(v, pick(lower.start, upper.start));
    const __m256i num = _mm256_mullo_epi16(offset, pick(lower.factor, upper.factor));
    const __m256i d = pick(lower.divisor, upper.divisor);
    __m256i q = _mm256_mulhi_epu16(num, pick(lower.inverse, upper.inverse));
    const __m256i rest = _mm256_sub_epi16(num, _mm256_mullo_epi16(q, d));
    q = _mm256_sub_epi16(q, _mm256_cmpgt_epi16(rest, _mm256_sub_epi16(d, _mm256_set1_epi16(1))));
    return _mm256_add_epi16(q, pick(lower.base, upper.base));
}

}  // namespace

size_t ByteMap_KneeRowAvx2(int32_t knee, int32_t kneeValue, int32_t white, uint8_t* bytes, size_t n) {
    // A divisor of 1 has no 16-bit inverse: the plain form maps those.
    if (knee < 2 || white - knee < 2) return 0;
    const KneeLine lower = Line(0, kneeValue, knee, 0);
    const KneeLine upper = Line(knee, white - kneeValue, white - knee, kneeValue);
    const __m256i kneeLane = _mm256_set1_epi16(int16_t(knee)), zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        // The unpacks and the saturating pack (which holds values at 255)
        // keep the byte order within each 128-bit lane.
        const __m256i a = KneeValues(_mm256_unpacklo_epi8(v, zero), kneeLane, lower, upper);
        const __m256i b = KneeValues(_mm256_unpackhi_epi8(v, zero), kneeLane, lower, upper);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_packus_epi16(a, b));
    }
    return i;
}

#endif  // CPU_WIDE_FORMS
