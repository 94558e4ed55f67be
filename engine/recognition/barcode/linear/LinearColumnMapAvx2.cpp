// LinearColumnMapAvx2.cpp: the wide (AVX2) form of the column map's
// transposes (see LinearColumnMapAvx2.h): the plain form's six swap steps,
// each on the words of four matrices at once.
#include "engine/recognition/barcode/linear/LinearColumnMapAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

// One swap step: words k and k + j exchange the bits under mask (shifted by j).
template <int J>
void SwapStep(__m256i* a, uint64_t mask) {
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(mask));
    for (int k = 0; k < 64; k = ((k | J) + 1) & ~J) {
        const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(a[k], J), a[k | J]), m);
        a[k] = _mm256_xor_si256(a[k], _mm256_slli_epi64(t, J));
        a[k | J] = _mm256_xor_si256(a[k | J], t);
    }
}

void TransposeFour(__m256i* a) {
    SwapStep<32>(a, 0x00000000FFFFFFFFull);
    SwapStep<16>(a, 0x0000FFFF0000FFFFull);
    SwapStep<8>(a, 0x00FF00FF00FF00FFull);
    SwapStep<4>(a, 0x0F0F0F0F0F0F0F0Full);
    SwapStep<2>(a, 0x3333333333333333ull);
    SwapStep<1>(a, 0x5555555555555555ull);
}

}  // namespace

void LinearColumnMap_TransposeBandAvx2(const uint64_t (*rows)[8], uint64_t* out) {
    for (int half = 0; half < 2; ++half) {
        __m256i a[64];
        for (int i = 0; i < 64; ++i) a[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&rows[i][4 * half]));
        TransposeFour(a);
        for (int j = 0; j < 64; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 8 + 4 * half), a[j]);
    }
}

#endif
