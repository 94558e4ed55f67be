// PixelAvx2.cpp: the wide (AVX2) forms of the mask thresholding (see
// PixelAvx2.h). Built with the wide forms' flags and -ftree-vectorize.
#include "engine/core/toolkit/PixelAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <cstddef>
#include <immintrin.h>

#include "engine/core/toolkit/PixelMaskedValue.h"

namespace {

// Vectorised by the compiler (the file is built with -ftree-vectorize).
template <int Step>
void BelowFlags(const uint8_t* __restrict p, uint8_t* __restrict flags, int32_t n, int th) {
    for (int32_t i = 0; i < n; ++i) flags[i] = uint8_t(MaskedValue<Step>(p + size_t(i) * Step) < th);
}

// One channel of 32 three-byte pixels, gathered from the three loaded
// vectors by byte shuffles (each lane holds 16 pixels).
inline __m256i GatherChannel(__m256i x0, __m256i x1, __m256i x2, __m256i s0, __m256i s1,
                                               __m256i s2) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x0, s0), _mm256_shuffle_epi8(x1, s1)),
                           _mm256_shuffle_epi8(x2, s2));
}

// 16-bit lanes where 2 blue + 11 green + 3 red lies below limit.
inline __m256i WeightedBelow(__m256i blue, __m256i green, __m256i red, __m256i limit) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(blue, _mm256_set1_epi16(2)),
                                                          _mm256_mullo_epi16(green, _mm256_set1_epi16(11))),
                                         _mm256_mullo_epi16(red, _mm256_set1_epi16(3)));
    return _mm256_cmpgt_epi16(limit, sum);
}

// Colour pixels 32 at a time: the three channels of 16 pixels gathered from
// their 48 bytes in each half of the register, 2 B + 11 G + 3 R in 16 bits
// compared with 16 times the threshold (the value, that sum over 16, is
// below the threshold exactly then), and the 32 answers, one bit a pixel,
// turned into four mask bytes (first pixel in the highest bit). Clears in
// mask bytes m[0 .. 4 groups) the pixels of groups of 32 from p; returns the
// pixels done.
}  // namespace

void Pixel_BelowFlagsAvx2(int32_t step, const uint8_t* p, uint8_t* flags, int32_t n, int th) {
    if (step == 1) BelowFlags<1>(p, flags, n, th);
    else if (step == 3) BelowFlags<3>(p, flags, n, th);
    else BelowFlags<4>(p, flags, n, th);
}

int32_t Pixel_MaskColourGroupsAvx2(const uint8_t* p, uint8_t* m, int32_t n, int th) {
    constexpr int kGroup = 32;
    const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m256i B0 = _mm256_set_m128i(b0, b0), B1 = _mm256_set_m128i(b1, b1), B2 = _mm256_set_m128i(b2, b2);
    const __m256i G0 = _mm256_set_m128i(g0, g0), G1 = _mm256_set_m128i(g1, g1), G2 = _mm256_set_m128i(g2, g2);
    const __m256i R0 = _mm256_set_m128i(r0, r0), R1 = _mm256_set_m128i(r1, r1), R2 = _mm256_set_m128i(r2, r2);
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(16 * th));
    const __m256i zero = _mm256_setzero_si256();
    int32_t done = 0;
    for (; done + kGroup <= n; done += kGroup, p += 3 * kGroup, m += kGroup / 8) {
        auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
        const __m256i x0 = _mm256_set_m128i(load(48), load(0));
        const __m256i x1 = _mm256_set_m128i(load(64), load(16));
        const __m256i x2 = _mm256_set_m128i(load(80), load(32));
        const __m256i bl = GatherChannel(x0, x1, x2, B0, B1, B2);
        const __m256i gr = GatherChannel(x0, x1, x2, G0, G1, G2);
        const __m256i rd = GatherChannel(x0, x1, x2, R0, R1, R2);
        const __m256i low = WeightedBelow(_mm256_unpacklo_epi8(bl, zero), _mm256_unpacklo_epi8(gr, zero),
                                          _mm256_unpacklo_epi8(rd, zero), limit);
        const __m256i high = WeightedBelow(_mm256_unpackhi_epi8(bl, zero), _mm256_unpackhi_epi8(gr, zero),
                                           _mm256_unpackhi_epi8(rd, zero), limit);
        const __m256i flags = _mm256_packs_epi16(low, high);
        uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(flags));   // bit i: pixel i below
        bits = ((bits >> 1) & 0x55555555u) | ((bits & 0x55555555u) << 1);
        bits = ((bits >> 2) & 0x33333333u) | ((bits & 0x33333333u) << 2);
        bits = ((bits >> 4) & 0x0F0F0F0Fu) | ((bits & 0x0F0F0F0Fu) << 4);
        uint32_t old;
        __builtin_memcpy(&old, m, sizeof old);
        old &= ~bits;
        __builtin_memcpy(m, &old, sizeof old);
    }
    return done;
}

#endif  // CPU_WIDE_FORMS
