// CSkwDetInkScan.cpp: the first and the last ink pixel of a stretch of a
// deep row.
//
//   CSkwDet_FirstInk, CSkwDet_LastInk
//
// The packed form compares 16 bytes at once with each byte's channel level
// (a pattern of the pixel's bytes, repeating every 3 or 4 bytes; bytes past
// the channels compared have level 0 and are never ink): the first or last
// ink byte of a step belongs to the first or last ink pixel. The bytes left
// over at the far end of the stretch are tested one by one.
#include "engine/geometry/pagedetect/CSkwDetInkScan.h"

#include <algorithm>
#include <cstddef>

#include "engine/core/toolkit/CpuFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using InkFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, const int32_t*);

bool InkPixel(const uint8_t* p, int32_t channels, const int32_t* below) {
    for (int32_t c = 0; c < channels; ++c)
        if (p[c] < below[c]) return true;
    return false;
}

int32_t FirstPlain(const uint8_t* row, int32_t x0, int32_t x1, int32_t bpp, int32_t channels, const int32_t* below) {
    for (int32_t x = x0; x < x1; ++x)
        if (InkPixel(row + static_cast<size_t>(x) * bpp, channels, below)) return x;
    return -1;
}

int32_t LastPlain(const uint8_t* row, int32_t x0, int32_t x1, int32_t bpp, int32_t channels, const int32_t* below) {
    for (int32_t x = x1 - 1; x >= x0; --x)
        if (InkPixel(row + static_cast<size_t>(x) * bpp, channels, below)) return x;
    return -1;
}

#if defined(__SSE2__)

// The level of each byte of a row, from byte 0 on: levels[j] for byte j
// modulo the pattern's length (3 x 16 bytes, so that a step starts at any
// byte); false when a level does not fit a byte's test.
struct BytePattern {
    alignas(16) uint8_t levels[48 + 16];
    int32_t period;
    bool Build(int32_t bpp, int32_t channels, const int32_t* below) {
        period = bpp;
        for (int32_t j = 0; j < 48 + 16; ++j) {
            const int32_t c = j % bpp;
            const int32_t level = c < channels ? below[c] : 0;
            if (level > 255) return false;
            levels[j] = static_cast<uint8_t>(std::max(level, 0));
        }
        return true;
    }
    // The levels of the 16 bytes from row byte j on.
    __m128i At(size_t j) const {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j % static_cast<size_t>(48)));
    }
};

// Bit i set when byte i of p lies below its level.
inline uint32_t InkBytes(const uint8_t* p, __m128i levels) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i none = _mm_cmpeq_epi8(_mm_subs_epu8(levels, v), _mm_setzero_si128());
    return ~static_cast<uint32_t>(_mm_movemask_epi8(none)) & 0xffffu;
}

int32_t FirstPacked(const uint8_t* row, int32_t x0, int32_t x1, int32_t bpp, int32_t channels, const int32_t* below) {
    BytePattern pattern;
    if (x1 <= x0 || 48 % bpp != 0 || !pattern.Build(bpp, channels, below)) return FirstPlain(row, x0, x1, bpp, channels, below);
    size_t j = static_cast<size_t>(x0) * bpp;
    const size_t end = static_cast<size_t>(x1) * bpp;
    for (; j + 16 <= end; j += 16) {
        const uint32_t ink = InkBytes(row + j, pattern.At(j));
        if (ink != 0) return static_cast<int32_t>((j + __builtin_ctz(ink)) / bpp);
    }
    for (; j < end; ++j)
        if (row[j] < pattern.levels[j % 48]) return static_cast<int32_t>(j / bpp);
    return -1;
}

int32_t LastPacked(const uint8_t* row, int32_t x0, int32_t x1, int32_t bpp, int32_t channels, const int32_t* below) {
    BytePattern pattern;
    if (x1 <= x0 || 48 % bpp != 0 || !pattern.Build(bpp, channels, below)) return LastPlain(row, x0, x1, bpp, channels, below);
    const size_t start = static_cast<size_t>(x0) * bpp;
    size_t e = static_cast<size_t>(x1) * bpp;
    for (; e >= start + 16; e -= 16) {
        const uint32_t ink = InkBytes(row + e - 16, pattern.At(e - 16));
        if (ink != 0) return static_cast<int32_t>((e - 16 + (31 - __builtin_clz(ink))) / bpp);
    }
    for (; e > start; --e)
        if (row[e - 1] < pattern.levels[(e - 1) % 48]) return static_cast<int32_t>((e - 1) / bpp);
    return -1;
}

CpuKernel<InkFn> g_first{[](CpuForms f) -> InkFn { return f >= CPU_FORMS_SSE2 ? FirstPacked : FirstPlain; }};
CpuKernel<InkFn> g_last{[](CpuForms f) -> InkFn { return f >= CPU_FORMS_SSE2 ? LastPacked : LastPlain; }};

#else

CpuKernel<InkFn> g_first{[](CpuForms) -> InkFn { return FirstPlain; }};
CpuKernel<InkFn> g_last{[](CpuForms) -> InkFn { return LastPlain; }};

#endif

}  // namespace

int32_t CSkwDet_FirstInk(const uint8_t* row, int32_t x0, int32_t x1, int32_t bytesPerPixel, int32_t channels,
                         const int32_t below[3]) {
    return g_first()(row, x0, x1, bytesPerPixel, channels, below);
}

int32_t CSkwDet_LastInk(const uint8_t* row, int32_t x0, int32_t x1, int32_t bytesPerPixel, int32_t channels,
                        const int32_t below[3]) {
    return g_last()(row, x0, x1, bytesPerPixel, channels, below);
}
