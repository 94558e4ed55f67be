// BitonalRows.h: pixels of 1-bit rows and levels, as the binarisation passes
// read and write them (bit 1 white, the leftmost pixel in the most
// significant bit).
//
//   BitonalRows_White, BitonalRows_Put, BitonalRows_ReversedBits, BitonalRows_Pack16,
//   BitonalRows_PackRun, Binarize_IsFixedLevel
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/RowConverterAvx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// True when column x of the row is white.
inline bool BitonalRows_White(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Sets column x of the row white or black.
inline void BitonalRows_Put(uint8_t* row, int32_t x, bool white) {
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    if (white)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= uint8_t(~m);
}

// A byte's bits in reverse order: packed compares give one mask bit per pixel
// counting from the left pixel up, 1-bit rows hold the left pixel in the
// most significant bit.
inline const std::array<uint8_t, 256>& BitonalRows_ReversedBits() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b)) t[v] |= uint8_t(0x80 >> b);
        return t;
    }();
    return table;
}

#if defined(__SSE2__)
// Sixteen bytes of pixels packed into the two 1-bit bytes at out: a zero
// byte gives a black (0) bit, any other a white one.
inline void BitonalRows_Pack16(const uint8_t* bytes, uint8_t* out) {
    const std::array<uint8_t, 256>& reversed = BitonalRows_ReversedBits();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const int32_t black = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
    out[0] = uint8_t(~reversed[black & 0xFF]);
    out[1] = uint8_t(~reversed[(black >> 8) & 0xFF]);
}
#endif

// Packs the whole groups of sixteen of the n bytes of pixels into the row as
// BitonalRows_Pack16 does and returns the first byte left (a multiple of 8),
// which the caller packs bit by bit: the packed and wide forms take every
// whole group, the plain form none.
using BitonalRowsPackFn = int32_t (*)(const uint8_t* bytes, int32_t n, uint8_t* row);
inline int32_t BitonalRows_PackNone(const uint8_t*, int32_t, uint8_t*) { return 0; }
#if defined(__SSE2__)
inline int32_t BitonalRows_PackGroups(const uint8_t* bytes, int32_t n, uint8_t* row) {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) BitonalRows_Pack16(bytes + x, row + (x >> 3));
    return x;
}
#endif
#if defined(CPU_WIDE_FORMS)
// Groups of 32 in the wide form (RowConverterAvx2.cpp), a last 16 packed.
inline int32_t BitonalRows_PackWide(const uint8_t* bytes, int32_t n, uint8_t* row) {
    int32_t x = BitonalRows_PackAvx2(bytes, n, row);
    for (; x + 16 <= n; x += 16) BitonalRows_Pack16(bytes + x, row + (x >> 3));
    return x;
}
#endif
inline BitonalRowsPackFn BitonalRows_PickPack([[maybe_unused]] CpuForms forms) {
#if defined(CPU_WIDE_FORMS)
    if (forms >= CPU_FORMS_AVX2) return BitonalRows_PackWide;
#endif
#if defined(__SSE2__)
    if (forms >= CPU_FORMS_SSE2) return BitonalRows_PackGroups;
#endif
    return BitonalRows_PackNone;
}
inline CpuKernel<BitonalRowsPackFn> BitonalRows_PackRun{BitonalRows_PickPack};

// A brightness or contrast level of 0..255 is fixed; any other asks for the
// automatic one.
inline bool Binarize_IsFixedLevel(int32_t level) { return level >= 0 && level <= 255; }
