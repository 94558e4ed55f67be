// CodecRows.cpp: the row conversions of the image files (see CodecRows.h).
//
// The pixel swap takes ten pixels at a time with AVX2 (CodecRowsAvx2.cpp),
// else five with one byte shuffle where the processor has SSSE3 (15 bytes of
// each 16 loaded; the sixteenth is stored back as it was read, and the next
// step starts on it). The inversion takes 32 bytes at a time with AVX2, the
// rest eight at a time in a 64-bit word.
#include "engine/files/codecs/CodecRows.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/files/codecs/CodecRowsAvx2.h"

namespace codec {

void SwapRedBluePlain(const uint8_t* src, uint8_t* dst, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x, src += 3, dst += 3) {
        const uint8_t first = src[0], second = src[1], third = src[2];
        dst[0] = third;
        dst[1] = second;
        dst[2] = first;
    }
}

namespace {

#if defined(__SSE2__)

// Pixels done by the shuffle; the caller does the rest plainly.
__attribute__((target("ssse3"))) size_t SwapRedBluePacked(const uint8_t* src, uint8_t* dst, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    // Sixteen bytes are read and written from pixel x: 3 * x + 16 <= 3 * pixels.
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

#endif

// A form that leaves the whole row to the plain one.
size_t NoRowForm(const uint8_t*, uint8_t*, size_t) { return 0; }

// The swap's form, chosen once (CpuFeatures.h).
using SwapRunFn = size_t (*)(const uint8_t*, uint8_t*, size_t);
CpuKernel<SwapRunFn> g_swapRun{[]([[maybe_unused]] CpuForms f) -> SwapRunFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return SwapRedBlueAvx2;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSSE3) return SwapRedBluePacked;
#endif
    return NoRowForm;
}};

// The inversion's wide form where it runs (the words finish the row).
using InvertRunFn = size_t (*)(const uint8_t*, uint8_t*, size_t);
CpuKernel<InvertRunFn> g_invertRun{[]([[maybe_unused]] CpuForms f) -> InvertRunFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return InvertBytesAvx2;
#endif
    return NoRowForm;
}};

}  // namespace

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels) {
    const size_t done = g_swapRun()(src, dst, pixels);
    SwapRedBluePlain(src + 3 * done, dst + 3 * done, pixels - done);
}

void InvertBytesPlain(const uint8_t* src, uint8_t* dst, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~src[i]);
}

void InvertBytes(const uint8_t* src, uint8_t* dst, size_t bytes) {
    size_t i = g_invertRun()(src, dst, bytes);
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, src + i, 8);
        word = ~word;
        std::memcpy(dst + i, &word, 8);
    }
    InvertBytesPlain(src + i, dst + i, bytes - i);
}

}  // namespace codec
