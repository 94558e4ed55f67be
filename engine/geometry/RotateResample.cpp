// RotateResample.cpp: rotation resampling and the fill outside the page (see
// RotateResample.h for the arithmetic).
//
// A plane is rotated in two passes. The first finds, row by row, the span of
// output columns whose positions fall inside the source window
// (CSkwCorr_ClipSpan), writes the fill outside it and copies spans too short
// to interpolate. The second interpolates the spans in strips of 256 output
// columns: at deskew angles a strip's output row reads only a few source
// rows, which the next output rows read again, so they stay in the
// first-level cache; the source rows that later output rows enter are
// prefetched. With a tone table the kernels read a copy of the source mapped
// once, row by row.
//
// The packed kernels (SSE2) take eight pixels at a time. When the eight
// positions lie on consecutive source columns and over one row pair or two
// neighbouring ones (the common case of a deskew, whose angle is small) the
// taps are whole 8-byte loads, the two row pairs blended lane by lane; any
// other group is computed pixel by pixel with the plain form. Colour pages
// are read three bytes a pixel by byte shuffles (SSSE3, on every processor
// that has them) instead of being split into planes. Either way each pixel
// gets the same 16-bit integer arithmetic as the plain form. The wide forms
// (AVX2, RotateResampleAvx2.cpp) take the bilinear spans 16 pixels at a time
// under the same conditions, colour pages in their own byte order.
#include "engine/geometry/RotateResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/geometry/RotateResampleAvx2.h"

namespace {

constexpr int32_t kFracBits = 14;
constexpr int64_t kOne = int64_t(1) << kFracBits;   // one pixel in fixed point
constexpr int32_t kPhaseShift = 6;                  // 14 fraction bits to an 8-bit phase
constexpr double kDegToRad = 0.017453292519943295;
// Start positions are clamped to this many pixels before they become
// integers, so that a far-off page corner cannot overflow the conversion.
constexpr double kFarPosition = 1e9;
// A span shorter than this copies the source pixel at each position's
// integer part instead of interpolating.
constexpr int32_t kShortestInterpolated = 4;
// The longest step between neighbouring output pixels: 1024 source pixels
// (a scale of 1/1024), far beyond any deskew.
constexpr int64_t kLongestStep = int64_t(1024) << kFracBits;
// Output columns a strip of the second pass covers: its source rows (a few
// at deskew angles) stay in the first-level cache between output rows.
constexpr int32_t kStripColumns = 256;
// Output rows ahead of the current one whose new source row is prefetched.
constexpr int64_t kPrefetchRows = 16;
// Packed kernels take this many pixels at a time.
constexpr int32_t kLanes = 8;

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

int64_t TruncFixed(double v) {
    const double limit = kFarPosition * double(kOne);
    return int64_t(std::clamp(v, -limit, limit));
}

// Position k steps from p. Steps wrap rather than overflow: a position is
// only used inside the source window, where it is below 2^31.
inline int32_t At(uint32_t p, int32_t d, int32_t k) { return int32_t(p + uint32_t(d) * uint32_t(k)); }
inline int32_t Int(uint32_t p) { return int32_t(p); }

inline int32_t Phase(int32_t p) { return (p >> kPhaseShift) & 255; }

inline uint8_t Saturate(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int32_t AddSat16(int32_t a, int32_t b) {
    const int32_t s = a + b;
    return s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
}

// ---- Plain forms ---------------------------------------------------------------

inline uint8_t BilinearPixel(const uint8_t* const* rows, int32_t x, int32_t y) {
    const int32_t ix = x >> kFracBits, iy = y >> kFracBits;
    const int32_t fx = Phase(x), fy2 = Phase(y) >> 1;
    const uint8_t* t = rows[iy] + ix;
    const uint8_t* b = rows[iy + 1] + ix;
    const int32_t left = 64 * t[0] + (((b[0] - t[0]) * fy2) >> 1);
    const int32_t right = 64 * t[1] + (((b[1] - t[1]) * fy2) >> 1);
    const int32_t v = (left >> 2) + (((right - left) * (64 * fx)) >> 16);
    return Saturate((v + 8) >> 4);
}

// Four taps of one row with the weights w (16-bit sums with saturation).
inline int32_t BicubicRow(const uint8_t* p, const int16_t* w) {
    int32_t s = AddSat16(w[0] * p[0], w[1] * p[1]);
    s = AddSat16(s, w[2] * p[2]);
    s = AddSat16(s, w[3] * p[3]);
    return AddSat16(s, 32) >> 6;
}

inline uint8_t BicubicPixel(const uint8_t* const* rows, int32_t x, int32_t y, const int16_t* table4) {
    const int32_t ix = x >> kFracBits, iy = y >> kFracBits;
    const int16_t* wx = table4 + 4 * Phase(x);
    const int16_t* wy = table4 + 4 * Phase(y);
    int32_t r[4];
    for (int m = 0; m < 4; ++m) r[m] = BicubicRow(rows[iy - 1 + m] + ix - 1, wx);
    int32_t s = AddSat16(wy[0] * r[0], wy[1] * r[1]);
    s = AddSat16(s, wy[2] * r[2]);
    s = AddSat16(s, wy[3] * r[3]);
    return Saturate(AddSat16(s, 32) >> 6);
}

// ---- Packed forms --------------------------------------------------------------

#if defined(__SSE2__)

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The 14-bit fractions of the eight positions p + k d as 16-bit lanes.
inline __m128i Fractions(uint32_t p, int32_t d) {
    const uint32_t m = uint32_t(kOne - 1);
    auto f = [&](uint32_t k) { return int16_t((p + k * uint32_t(d)) & m); };
    return _mm_setr_epi16(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7));
}

inline __m128i NextFractions(__m128i f, __m128i step) {
    return _mm_and_si128(_mm_add_epi16(f, step), _mm_set1_epi16(int16_t(kOne - 1)));
}

// How the eight positions from (x, y) fall on the source: on consecutive
// columns (each tap one 8-byte load), over one row pair or two neighbouring
// ones. *row is the upper row; *lower the lanes on the row below it (all
// zero when the eight share one row).
inline bool Packable(uint32_t x, int32_t dx, uint32_t y, int32_t dy, int32_t* row, __m128i* lower) {
    if (dx <= 0 || dx > kOne) return false;
    const uint32_t x7 = x + (kLanes - 1) * uint32_t(dx), y7 = y + (kLanes - 1) * uint32_t(dy);
    if ((Int(x7) >> kFracBits) - (Int(x) >> kFracBits) != kLanes - 1) return false;
    const int32_t r0 = Int(y) >> kFracBits, r7 = Int(y7) >> kFracBits;
    if (r0 == r7) {
        *row = r0;
        *lower = _mm_setzero_si128();
        return true;
    }
    if (r7 - r0 != 1 && r0 - r7 != 1) return false;
    *row = std::min(r0, r7);
    const __m128i a = _mm_setr_epi32(At(y, dy, 0), At(y, dy, 1), At(y, dy, 2), At(y, dy, 3));
    const __m128i b = _mm_setr_epi32(At(y, dy, 4), At(y, dy, 5), At(y, dy, 6), At(y, dy, 7));
    const __m128i top = _mm_set1_epi32(*row);
    *lower = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_srai_epi32(a, kFracBits), top),
                             _mm_cmpgt_epi32(_mm_srai_epi32(b, kFracBits), top));
    return true;
}

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// Bilinear values of eight consecutive positions between rows t and b.
inline __m128i BilinearGroup(const uint8_t* t, const uint8_t* b, __m128i fx64, __m128i fy2) {
    const __m128i tl = Load8(t), tr = Load8(t + 1), bl = Load8(b), br = Load8(b + 1);
    const __m128i left = _mm_add_epi16(_mm_slli_epi16(tl, 6), _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(bl, tl), fy2), 1));
    const __m128i right = _mm_add_epi16(_mm_slli_epi16(tr, 6), _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(br, tr), fy2), 1));
    const __m128i v = _mm_add_epi16(_mm_srai_epi16(left, 2), _mm_mulhi_epi16(_mm_sub_epi16(right, left), fx64));
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(8)), 4);
}

void BilinearPacked(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                    uint8_t* target) {
    __m128i fracX = Fractions(x, dx), fracY = Fractions(y, dy);
    const __m128i stepX = _mm_set1_epi16(int16_t((uint32_t(dx) * kLanes) & uint32_t(kOne - 1)));
    const __m128i stepY = _mm_set1_epi16(int16_t((uint32_t(dy) * kLanes) & uint32_t(kOne - 1)));
    const __m128i phaseBits = _mm_set1_epi16(0x3FC0);   // the phase times 64
    int32_t i = 0;
    for (; i + kLanes <= count; i += kLanes, x += kLanes * uint32_t(dx), y += kLanes * uint32_t(dy),
                                fracX = NextFractions(fracX, stepX), fracY = NextFractions(fracY, stepY)) {
        int32_t row = 0;
        __m128i lower;
        if (!Packable(x, dx, y, dy, &row, &lower)) {
            for (int32_t k = 0; k < kLanes; ++k)
                target[i + k] = BilinearPixel(rows, At(x, dx, k), At(y, dy, k));
            continue;
        }
        const int32_t ix = Int(x) >> kFracBits;
        const __m128i fx64 = _mm_and_si128(fracX, phaseBits), fy2 = _mm_srli_epi16(fracY, 7);
        __m128i value = BilinearGroup(rows[row] + ix, rows[row + 1] + ix, fx64, fy2);
        if (_mm_movemask_epi8(lower) != 0)
            value = Select(lower, BilinearGroup(rows[row + 1] + ix, rows[row + 2] + ix, fx64, fy2), value);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(value, value));
    }
    for (; i < count; ++i) target[i] = BilinearPixel(rows, At(x, dx, i % kLanes), At(y, dy, i % kLanes));
}

// The weights of eight phases as four vectors, tap -1, 0, +1, +2.
inline void Weights8(const int16_t* table4, const int32_t phase[kLanes], __m128i w[4]) {
    __m128i q[kLanes];
    for (int k = 0; k < kLanes; ++k) q[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table4 + 4 * phase[k]));
    const __m128i a = _mm_unpacklo_epi16(q[0], q[1]), b = _mm_unpacklo_epi16(q[2], q[3]);
    const __m128i c = _mm_unpacklo_epi16(q[4], q[5]), d = _mm_unpacklo_epi16(q[6], q[7]);
    const __m128i abLo = _mm_unpacklo_epi32(a, b), abHi = _mm_unpackhi_epi32(a, b);
    const __m128i cdLo = _mm_unpacklo_epi32(c, d), cdHi = _mm_unpackhi_epi32(c, d);
    w[0] = _mm_unpacklo_epi64(abLo, cdLo);
    w[1] = _mm_unpackhi_epi64(abLo, cdLo);
    w[2] = _mm_unpacklo_epi64(abHi, cdHi);
    w[3] = _mm_unpackhi_epi64(abHi, cdHi);
}

inline __m128i BicubicRow8(const uint8_t* p, const __m128i w[4]) {
    __m128i s = _mm_adds_epi16(_mm_mullo_epi16(w[0], Load8(p)), _mm_mullo_epi16(w[1], Load8(p + 1)));
    s = _mm_adds_epi16(s, _mm_mullo_epi16(w[2], Load8(p + 2)));
    s = _mm_adds_epi16(s, _mm_mullo_epi16(w[3], Load8(p + 3)));
    return _mm_srai_epi16(_mm_adds_epi16(s, _mm_set1_epi16(32)), 6);
}

void BicubicPacked(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                   uint8_t* target, const int16_t* table4) {
    int32_t i = 0;
    for (; i + kLanes <= count; i += kLanes, x += kLanes * uint32_t(dx), y += kLanes * uint32_t(dy)) {
        int32_t row = 0;
        __m128i lower;
        if (!Packable(x, dx, y, dy, &row, &lower)) {
            for (int32_t k = 0; k < kLanes; ++k)
                target[i + k] = BicubicPixel(rows, At(x, dx, k), At(y, dy, k), table4);
            continue;
        }
        int32_t px[kLanes], py[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            px[k] = Phase(At(x, dx, k));
            py[k] = Phase(At(y, dy, k));
        }
        __m128i wx[4], wy[4];
        Weights8(table4, px, wx);
        Weights8(table4, py, wy);
        const int32_t ix = (Int(x) >> kFracBits) - 1, iy = row - 1;
        const bool twoRows = _mm_movemask_epi8(lower) != 0;
        __m128i r[5];
        for (int m = 0; m < (twoRows ? 5 : 4); ++m) r[m] = BicubicRow8(rows[iy + m] + ix, wx);
        auto vertical = [&](const __m128i* rr) {
            __m128i s = _mm_adds_epi16(_mm_mullo_epi16(wy[0], rr[0]), _mm_mullo_epi16(wy[1], rr[1]));
            s = _mm_adds_epi16(s, _mm_mullo_epi16(wy[2], rr[2]));
            s = _mm_adds_epi16(s, _mm_mullo_epi16(wy[3], rr[3]));
            return _mm_srai_epi16(_mm_adds_epi16(s, _mm_set1_epi16(32)), 6);
        };
        __m128i value = vertical(r);
        if (twoRows) value = Select(lower, vertical(r + 1), value);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(value, value));
    }
    for (; i < count; ++i) target[i] = BicubicPixel(rows, At(x, dx, i % kLanes), At(y, dy, i % kLanes), table4);
}


// ---- Colour rows: three channels of each pixel at once ---------------------------
//
// The plain form is BilinearPixel on each channel; the packed form reads the
// interleaved rows with byte shuffles (SSSE3) and runs the same 16-bit steps.

inline uint8_t BilinearChannel(const uint8_t* const* rows, int32_t x, int32_t y, int32_t c) {
    const int32_t ix = x >> kFracBits, iy = y >> kFracBits;
    const int32_t fx = Phase(x), fy2 = Phase(y) >> 1;
    const uint8_t* t = rows[iy] + 3 * ix + c;
    const uint8_t* b = rows[iy + 1] + 3 * ix + c;
    const int32_t left = 64 * t[0] + (((b[0] - t[0]) * fy2) >> 1);
    const int32_t right = 64 * t[3] + (((b[3] - t[3]) * fy2) >> 1);
    const int32_t v = (left >> 2) + (((right - left) * (64 * fx)) >> 16);
    return Saturate((v + 8) >> 4);
}

void BilinearColorPlain(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                        uint8_t* target) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t c = 0; c < 3; ++c) target[3 * i + c] = BilinearChannel(rows, At(x, dx, i), At(y, dy, i), c);
}

// Shuffle masks: lane k of channel c (tap 0 or the tap to its right) from the
// 27 bytes of eight pixels and the one after, loaded as bytes 0..15 (A) and
// 11..26 (B); and the 24 output bytes from the three channels' 8 bytes.
struct ColorMasks {
    alignas(16) uint8_t fromA[2][3][16];
    alignas(16) uint8_t fromB[2][3][16];
    alignas(16) uint8_t outLo[3][16];
    alignas(16) uint8_t outHi[3][16];
    ColorMasks() {
        std::memset(this, 0x80, sizeof *this);
        for (int tap = 0; tap < 2; ++tap)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 8; ++k) {
                    const int i = 3 * (k + tap) + c;
                    if (i <= 15) fromA[tap][c][2 * k] = uint8_t(i);
                    else fromB[tap][c][2 * k] = uint8_t(i - 11);
                }
        for (int j = 0; j < 24; ++j) (j < 16 ? outLo[j % 3][j] : outHi[j % 3][j - 16]) = uint8_t(j / 3);
    }
};

const ColorMasks& Masks() {
    static const ColorMasks masks;
    return masks;
}

__attribute__((target("ssse3"), always_inline)) inline __m128i Tap(__m128i a, __m128i b, const uint8_t* ma, const uint8_t* mb) {
    return _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(ma))),
                        _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(mb))));
}

// Bilinear values of the three channels of eight consecutive pixels between
// the colour rows t and b.
__attribute__((target("ssse3"), always_inline)) inline void ColorGroup(const ColorMasks& m, const uint8_t* t,
                                                                      const uint8_t* b, __m128i fx64, __m128i fy2,
                                                                      __m128i out[3]) {
    const __m128i ta = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i tb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 11));
    const __m128i ba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 11));
    for (int c = 0; c < 3; ++c) {
        const __m128i tl = Tap(ta, tb, m.fromA[0][c], m.fromB[0][c]), tr = Tap(ta, tb, m.fromA[1][c], m.fromB[1][c]);
        const __m128i bl = Tap(ba, bb, m.fromA[0][c], m.fromB[0][c]), br = Tap(ba, bb, m.fromA[1][c], m.fromB[1][c]);
        const __m128i left = _mm_add_epi16(_mm_slli_epi16(tl, 6), _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(bl, tl), fy2), 1));
        const __m128i right = _mm_add_epi16(_mm_slli_epi16(tr, 6), _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(br, tr), fy2), 1));
        const __m128i v = _mm_add_epi16(_mm_srai_epi16(left, 2), _mm_mulhi_epi16(_mm_sub_epi16(right, left), fx64));
        out[c] = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(8)), 4);
    }
}

__attribute__((target("ssse3"))) void BilinearColorPacked(int32_t count, const uint8_t* const* rows, uint32_t x,
                                                      int32_t dx, uint32_t y, int32_t dy, uint8_t* target) {
    const ColorMasks& m = Masks();
    __m128i fracX = Fractions(x, dx), fracY = Fractions(y, dy);
    const __m128i stepX = _mm_set1_epi16(int16_t((uint32_t(dx) * kLanes) & uint32_t(kOne - 1)));
    const __m128i stepY = _mm_set1_epi16(int16_t((uint32_t(dy) * kLanes) & uint32_t(kOne - 1)));
    const __m128i phaseBits = _mm_set1_epi16(0x3FC0);
    int32_t i = 0;
    for (; i + kLanes <= count; i += kLanes, x += kLanes * uint32_t(dx), y += kLanes * uint32_t(dy),
                            fracX = NextFractions(fracX, stepX), fracY = NextFractions(fracY, stepY)) {
    int32_t row = 0;
    __m128i lower;
    if (!Packable(x, dx, y, dy, &row, &lower)) {
        BilinearColorPlain(kLanes, rows, x, dx, y, dy, target + 3 * i);
        continue;
    }
    const int32_t at = 3 * (Int(x) >> kFracBits);
    const __m128i fx64 = _mm_and_si128(fracX, phaseBits), fy2 = _mm_srli_epi16(fracY, 7);
    __m128i v[3];
    ColorGroup(m, rows[row] + at, rows[row + 1] + at, fx64, fy2, v);
    if (_mm_movemask_epi8(lower) != 0) {
        __m128i w[3];
        ColorGroup(m, rows[row + 1] + at, rows[row + 2] + at, fx64, fy2, w);
        for (int c = 0; c < 3; ++c) v[c] = Select(lower, w[c], v[c]);
    }
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
        const __m128i bytes = _mm_packus_epi16(v[c], v[c]);
        lo = _mm_or_si128(lo, _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(m.outLo[c]))));
        hi = _mm_or_si128(hi, _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(m.outHi[c]))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 3 * i + 16), hi);
    }
    BilinearColorPlain(count - i, rows, x, dx, y, dy, target + 3 * i);
}

// n pixels of three planes' bytes into three-byte pixels, eight at a time.
__attribute__((target("ssse3"))) void Interleave3Packed(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                                        int32_t n, uint8_t* out) {
    const ColorMasks& m = Masks();
    const uint8_t* planes[3] = {p0, p1, p2};
    int32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int c = 0; c < 3; ++c) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[c] + i));
            lo = _mm_or_si128(lo, _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(m.outLo[c]))));
            hi = _mm_or_si128(hi, _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(m.outHi[c]))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i + 16), hi);
    }
    for (; i < n; ++i) {
        out[3 * i] = p0[i];
        out[3 * i + 1] = p1[i];
        out[3 * i + 2] = p2[i];
    }
}

#endif  // __SSE2__

// n pixels of three planes' bytes into three-byte pixels.
void Interleave3Plain(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t n, uint8_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        out[3 * i] = p0[i];
        out[3 * i + 1] = p1[i];
        out[3 * i + 2] = p2[i];
    }
}

// The forms of the spans, the interleaving and the colour rows, chosen once
// (CpuFeatures.h). The colour rows' form is the packed one or none: without
// the byte shuffles a colour page is split into planes.
using SpanFn = void (*)(int32_t, const uint8_t* const*, int32_t, int32_t, int32_t, int32_t, uint8_t*);
using CubicSpanFn = void (*)(int32_t, const uint8_t* const*, int32_t, int32_t, int32_t, int32_t, uint8_t*,
                             const int16_t*);
using Interleave3Fn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, uint8_t*);
using ColorRowsFn = void (*)(int32_t, const uint8_t* const*, uint32_t, int32_t, uint32_t, int32_t, uint8_t*);

void BilinearSpanPlain(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y, int32_t dy,
                       uint8_t* target) {
    for (int32_t i = 0; i < count; ++i) target[i] = BilinearPixel(rows, At(x, dx, i), At(y, dy, i));
}
void BicubicSpanPlain(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y, int32_t dy,
                      uint8_t* target, const int16_t* weights) {
    for (int32_t i = 0; i < count; ++i) target[i] = BicubicPixel(rows, At(x, dx, i), At(y, dy, i), weights);
}

#if defined(__SSE2__)
void BilinearSpanPacked(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y, int32_t dy,
                        uint8_t* target) {
    BilinearPacked(count, rows, uint32_t(x), dx, uint32_t(y), dy, target);
}
void BicubicSpanPacked(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y, int32_t dy,
                       uint8_t* target, const int16_t* weights) {
    BicubicPacked(count, rows, uint32_t(x), dx, uint32_t(y), dy, target, weights);
}
#endif

#if defined(CPU_WIDE_FORMS)
// 16 pixels a group by the wide forms; a group they do not take by their
// form for a column taken twice or else, like the tail, by the packed forms.
void BilinearSpanWide(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y, int32_t dy,
                      uint8_t* target) {
    const uint32_t px = uint32_t(x), py = uint32_t(y);
    int32_t i = 0;
    for (;;) {
        i += CSkwCorr_BilinearPlaneAvx2(count - i, rows, uint32_t(At(px, dx, i)), dx, uint32_t(At(py, dy, i)), dy,
                                        target + i);
        if (count - i < 2 * kLanes) break;
        if (!CSkwCorr_BilinearPlaneBehindAvx2(rows, uint32_t(At(px, dx, i)), dx, uint32_t(At(py, dy, i)), dy, target + i))
            BilinearPacked(2 * kLanes, rows, uint32_t(At(px, dx, i)), dx, uint32_t(At(py, dy, i)), dy, target + i);
        i += 2 * kLanes;
    }
    BilinearPacked(count - i, rows, uint32_t(At(px, dx, i)), dx, uint32_t(At(py, dy, i)), dy, target + i);
}

void BilinearColorWide(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                       uint8_t* target) {
    int32_t i = 0;
    for (;;) {
        i += CSkwCorr_BilinearColorAvx2(count - i, rows, uint32_t(At(x, dx, i)), dx, uint32_t(At(y, dy, i)), dy,
                                        target + 3 * i);
        if (count - i < 2 * kLanes) break;
        if (!CSkwCorr_BilinearColorBehindAvx2(rows, uint32_t(At(x, dx, i)), dx, uint32_t(At(y, dy, i)), dy,
                                              target + 3 * i))
            BilinearColorPacked(2 * kLanes, rows, uint32_t(At(x, dx, i)), dx, uint32_t(At(y, dy, i)), dy,
                                target + 3 * i);
        i += 2 * kLanes;
    }
    BilinearColorPacked(count - i, rows, uint32_t(At(x, dx, i)), dx, uint32_t(At(y, dy, i)), dy, target + 3 * i);
}
#endif

CpuKernel<SpanFn> g_bilinearSpan{[]([[maybe_unused]] CpuForms f) -> SpanFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return BilinearSpanWide;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return BilinearSpanPacked;
#endif
    return BilinearSpanPlain;
}};
CpuKernel<CubicSpanFn> g_bicubicSpan{[]([[maybe_unused]] CpuForms f) -> CubicSpanFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return BicubicSpanPacked;
#endif
    return BicubicSpanPlain;
}};
CpuKernel<Interleave3Fn> g_interleave3{[]([[maybe_unused]] CpuForms f) -> Interleave3Fn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSSE3) return Interleave3Packed;
#endif
    return Interleave3Plain;
}};
CpuKernel<ColorRowsFn> g_colorRows{[]([[maybe_unused]] CpuForms f) -> ColorRowsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return BilinearColorWide;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSSE3) return BilinearColorPacked;
#endif
    return nullptr;
}};

// The weight table, built once (the kernels only read it).
const int16_t* BicubicWeights() {
    struct Table {
        alignas(8) uint8_t bytes[ROTATE_BICUBIC_TABLE_BYTES];
        const int16_t* start;
        Table() : start(CSkwCorr_BuildBicubicTable(bytes)) {}
    };
    static const Table table;
    return table.start + 4 * 1024;   // array 4: the four weights of each phase
}

bool ReadablePlane(const EngineImage& im) {
    return Image_IsValid(im) && im.bits == 8 && im.channels == 1 && im.width < ROTATE_MAX_SIDE &&
           im.height < ROTATE_MAX_SIDE;
}

}  // namespace

int16_t* CSkwCorr_BuildBicubicTable(void* buffer) {
    auto address = reinterpret_cast<uintptr_t>(buffer);
    auto* table = reinterpret_cast<int16_t*>((address + 7) & ~uintptr_t(7));
    for (int64_t b = 0; b < 256; ++b) {
        // Floor divisions by 2^18 as arithmetic shifts.
        const int32_t c = int32_t((b * b * (512 - b) - 65536 * b) >> 18);
        const int32_t e = int32_t((b * (b * (256 - b) + 65536)) >> 18);
        const int32_t f = int32_t((b * b * b - 256 * b * b) >> 18);
        const int32_t g = 64 - c - e - f;
        const int32_t taps[4] = {c, g, e, f};
        for (int t = 0; t < 4; ++t) {
            for (int lane = 0; lane < 4; ++lane) table[t * 1024 + 4 * b + lane] = int16_t(taps[t]);
            table[4 * 1024 + 4 * b + t] = int16_t(taps[t]);
        }
    }
    return table;
}

bool CSkwCorr_ClipSpan(int64_t x0, int64_t dx, int64_t y0, int64_t dy, int64_t xLo, int64_t xHi, int64_t yLo,
                       int64_t yHi, int32_t count, int32_t* first, int32_t* last) {
    int64_t lo = 0, hi = int64_t(count) - 1;
    auto axis = [&](int64_t p0, int64_t d, int64_t a, int64_t b) {
        if (a > b) {
            hi = -1;
        } else if (d == 0) {
            if (p0 < a || p0 > b) hi = -1;
        } else if (d > 0) {
            lo = std::max(lo, CeilDiv(a - p0, d));
            hi = std::min(hi, FloorDiv(b - p0, d));
        } else {
            lo = std::max(lo, CeilDiv(b - p0, d));
            hi = std::min(hi, FloorDiv(a - p0, d));
        }
    };
    axis(x0, dx, xLo, xHi);
    axis(y0, dy, yLo, yHi);
    if (lo > hi) return false;
    *first = int32_t(lo);
    *last = int32_t(hi);
    return true;
}

void CSkwCorr_PrepareRow(int32_t count, const uint8_t* source, const uint8_t* table, uint8_t* target) {
    if (table == nullptr) {
        std::memcpy(target, source, size_t(count));
        return;
    }
    for (int32_t i = 0; i < count; ++i) target[i] = table[source[i]];
}

void CSkwCorr_BilinearSpan(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y,
                           int32_t dy, uint8_t* target) {
    g_bilinearSpan()(count, rows, x, dx, y, dy, target);
}

void CSkwCorr_BicubicSpan(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y,
                          int32_t dy, uint8_t* target, const int16_t* weights) {
    g_bicubicSpan()(count, rows, x, dx, y, dy, target, weights);
}

namespace {

// The rotation of one or three planes of one size into result: with one
// plane result is an 8-bit plane; with three, byte p of every result pixel
// (3 or 4 bytes) takes plane p, each with its own fill.
EngineStatus RotateCore(const EngineImage* sources, int32_t planes, EngineImage* result, float theta, float sx,
                        float sy, float f, float g, float h, float l, const uint8_t* fills, const uint8_t* table,
                        int32_t mode, ColorRowsFn colorRows = nullptr) {
    // With colorRows the one source is sampled from its three-byte rows.
    const bool interleaved = colorRows != nullptr;
    const Interleave3Fn interleave3 = g_interleave3();
    const EngineImage& source = sources[0];
    const int32_t step = planes == 1 ? 1 : result->channels;
    // Interleaved: sources[0] is a colour page read three bytes a pixel.
    const int32_t sourceStep = interleaved ? 3 : 1;
    const int32_t rowPlanes = interleaved ? 1 : planes;
    if ((mode != ROTATE_BILINEAR && mode != ROTATE_BICUBIC) || !(sx != 0.0f) || !(sy != 0.0f) ||
        !std::isfinite(theta))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const double radians = double(theta) * kDegToRad;
    const float c = float(std::cos(radians)), s = float(std::sin(radians));
    const float cx = c / sx, sxs = s / sx, sys = s / sy, cys = c / sy;
    const float S = float(kOne);
    const int64_t dxc = TruncFixed(double(S * cx)), dyc = -TruncFixed(double(S * sxs));
    const int64_t dxr = TruncFixed(double(S * sys)), dyr = TruncFixed(double(S * cys));
    const int64_t x0 = TruncFixed(double(S * (f - h * cx - l * sys)));
    const int64_t y0 = TruncFixed(double(S * (g + h * sxs - l * cys)));
    if (std::llabs(dxc) > kLongestStep || std::llabs(dyc) > kLongestStep) return Engine_Error(ENGINE_BAD_ARGUMENT);

    // The source window: bilinear needs the pixel right and below, bicubic one
    // left and above and two right and below.
    const bool cubic = mode == ROTATE_BICUBIC;
    const int64_t margin = cubic ? 1 : 0, tail = cubic ? 2 : 1;
    const int64_t xLo = margin * kOne, xHi = (int64_t(source.width) - tail) * kOne - 1;
    const int64_t yLo = margin * kOne, yHi = (int64_t(source.height) - tail) * kOne - 1;
    const int32_t width = result->width, height = result->height;
    // With a tone table the kernels read mapped copies of the sources, each
    // source row mapped once.
    ImageOwner mapped[3];
    const uint8_t* const* rows[3] = {};
    for (int32_t p = 0; p < rowPlanes; ++p) {
        rows[p] = sources[p].rows;
        if (table == nullptr) continue;
        EngineStatus rc = Image_Alloc(mapped[p].get(), interleaved ? 24 : 8, sourceStep, -1, source.width,
                                      source.height, source.xDpi, source.yDpi, 0);
        if (rc < 0) return rc;
        for (int32_t r = 0; r < source.height; ++r)
            CSkwCorr_PrepareRow(source.width * sourceStep, sources[p].rows[r], table, mapped[p]->rows[r]);
        rows[p] = mapped[p]->rows;
    }
    const int16_t* weights = cubic ? BicubicWeights() : nullptr;
    auto fillColumns = [&](uint8_t* out, int32_t first, int32_t count) {
        if (planes == 1) {
            std::memset(out + first, fills[0], size_t(count));
            return;
        }
        for (int32_t x = first; x < first + count; ++x)
            for (int32_t p = 0; p < planes; ++p) out[int64_t(x) * step + p] = fills[p];
    };

    // First pass: each row's span inside the window, the fill outside it, and
    // spans too short to interpolate.
    std::vector<int32_t> spanFirst(size_t(height), 0), spanLast(size_t(height), -1);
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* out = result->rows[j];
        const int64_t xj = x0 + int64_t(j) * dxr, yj = y0 + int64_t(j) * dyr;
        int32_t a = 0, b = -1;
        if (!CSkwCorr_ClipSpan(xj, dxc, yj, dyc, xLo, xHi, yLo, yHi, width, &a, &b)) {
            fillColumns(out, 0, width);
            continue;
        }
        fillColumns(out, 0, a);
        fillColumns(out, b + 1, width - 1 - b);
        const int32_t n = b - a + 1;
        if (n < kShortestInterpolated) {
            // Inside the window every position fits 31 bits.
            const int32_t xa = int32_t(xj + a * dxc), ya = int32_t(yj + a * dyc);
            for (int32_t k = 0; k < n; ++k) {
                const int32_t sy0 = (ya + k * int32_t(dyc)) >> kFracBits, sx0 = (xa + k * int32_t(dxc)) >> kFracBits;
                for (int32_t p = 0; p < planes; ++p)
                    out[int64_t(a + k) * step + p] =
                        interleaved ? rows[0][sy0][3 * sx0 + p] : rows[p][sy0][sx0];
            }
            continue;
        }
        spanFirst[size_t(j)] = a;
        spanLast[size_t(j)] = b;
    }
    // Second pass in strips of columns, so that the source rows a strip
    // reads stay in the first-level cache from one output row to the next.
    uint8_t piece[3][kStripColumns];
    for (int32_t c0 = 0; c0 < width; c0 += kStripColumns) {
        const int32_t c1 = std::min(width, c0 + kStripColumns) - 1;
        for (int32_t j = 0; j < height; ++j) {
            const int32_t a = std::max(spanFirst[size_t(j)], c0), b = std::min(spanLast[size_t(j)], c1);
            if (a > b) continue;
            const int64_t xj = x0 + int64_t(j) * dxr, yj = y0 + int64_t(j) * dyr;
            const int32_t xa = int32_t(xj + a * dxc), ya = int32_t(yj + a * dyc);
#if defined(__SSE2__)
            // The source rows the strip's later output rows enter, ahead of need.
            if (j + kPrefetchRows < height) {
                const int64_t xp = xj + kPrefetchRows * dxr + a * dxc, yp = yj + kPrefetchRows * dyr + a * dyc;
                const int64_t px = std::clamp<int64_t>(xp >> kFracBits, 0, source.width - 1);
                const int64_t py = std::clamp<int64_t>((yp >> kFracBits) + tail, 0, source.height - 1);
                const int64_t bytes = std::min<int64_t>(int64_t(b - a + 1) + 64, source.width - px) * sourceStep;
                for (int32_t p = 0; p < rowPlanes; ++p)
                    for (int64_t k = 0; k < bytes; k += 64)
                        _mm_prefetch(reinterpret_cast<const char*>(rows[p][py] + px * sourceStep + k), _MM_HINT_T0);
            }
#endif
            const int32_t n = b - a + 1;
            if (colorRows != nullptr) {
                colorRows(n, rows[0], uint32_t(xa), int32_t(dxc), uint32_t(ya), int32_t(dyc),
                          result->rows[j] + int64_t(a) * 3);
                continue;
            }
            for (int32_t p = 0; p < planes; ++p) {
                uint8_t* out = planes == 1 ? result->rows[j] + a : piece[p];
                if (cubic) CSkwCorr_BicubicSpan(n, rows[p], xa, int32_t(dxc), ya, int32_t(dyc), out, weights);
                else CSkwCorr_BilinearSpan(n, rows[p], xa, int32_t(dxc), ya, int32_t(dyc), out);
            }
            if (planes == 1) continue;
            uint8_t* px = result->rows[j] + int64_t(a) * step;
            if (step == 3) {
                interleave3(piece[0], piece[1], piece[2], n, px);
                continue;
            }
            for (int32_t k = 0; k < n; ++k)
                for (int32_t p = 0; p < planes; ++p) px[int64_t(k) * step + p] = piece[p][k];
        }
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwCorr_RotatePlane(EngineImage source, EngineImage* result, float theta, float sx, float sy,
                                  float f, float g, float h, float l, uint8_t fill, const uint8_t* table,
                                  int32_t mode) {
    if (result == nullptr || !ReadablePlane(source) || !ReadablePlane(*result))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    return RotateCore(&source, 1, result, theta, sx, sy, f, g, h, l, &fill, table, mode);
}

namespace {

// Rotates plane into a new 8-bit plane of width x height.
EngineStatus RotateInto(const EngineImage& plane, ImageOwner* out, int32_t width, int32_t height, double angle,
                        float f, float g, uint8_t fill, const uint8_t* table, int32_t mode) {
    EngineStatus rc = Image_Alloc(out->get(), 8, 1, -1, width, height, plane.xDpi, plane.yDpi, 0);
    if (rc < 0) return rc;
    return CSkwCorr_RotatePlane(plane, out->get(), float(-angle), 1.0f, 1.0f, f, g, 0.0f, 0.0f, fill, table, mode);
}

EngineStatus NewPlane(const EngineImage& like, ImageOwner* plane) {
    return Image_Alloc(plane->get(), 8, 1, -1, like.width, like.height, like.xDpi, like.yDpi, 0);
}

}  // namespace

EngineStatus CSkwCorr_RotateResampled(EngineImage source, EngineImage* result, double angle, Tetragon usePage,
                                      int32_t width, int32_t height, const uint8_t fill[3], const uint8_t* table,
                                      int32_t mode, int32_t fast) {
    if (result == nullptr || Image_CheckEmpty(result) != ENGINE_OK || !Image_IsValid(source) || source.bits == 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (width <= 0 || height <= 0 || width >= ROTATE_MAX_SIDE || height >= ROTATE_MAX_SIDE)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    mode = mode == ROTATE_BICUBIC ? ROTATE_BICUBIC : ROTATE_BILINEAR;
    const float f = float(usePage.tlX), g = float(usePage.tlY);
    if (source.channels == 1) {
        ImageOwner out;
        EngineStatus rc = RotateInto(source, &out, width, height, angle, f, g, fill[0], table, mode);
        if (rc < 0) return rc;
        *result = out.release();
        return ENGINE_OK;
    }
    if (source.channels != 3 && source.channels != 4) return ENGINE_OK;

    ImageOwner planes[3], rotated[3], out;
    // Three-byte pixels straight from the colour rows where the processor
    // has the byte shuffles.
    const ColorRowsFn colorRows = g_colorRows();
    if (source.channels == 3 && fast != 1 && mode == ROTATE_BILINEAR && colorRows != nullptr) {
        EngineStatus rc = Image_Alloc(out.get(), 24, 3, -1, width, height, source.xDpi, source.yDpi, 0);
        if (rc >= 0)
            rc = RotateCore(&source, 3, out.get(), float(-angle), 1.0f, 1.0f, f, g, 0.0f, 0.0f, fill, table, mode,
                            colorRows);
        if (rc < 0) return rc;
        *result = out.release();
        return ENGINE_OK;
    }
    for (ImageOwner& p : planes) {
        EngineStatus rc = NewPlane(source, &p);
        if (rc < 0) return rc;
    }
    Planes_Split(source, planes[0].get(), planes[1].get(), planes[2].get());
    EngineStatus rc = Image_Alloc(out.get(), source.bits, source.channels, -1, width, height, source.xDpi,
                                  source.yDpi, source.channels == 4 ? 1 : 0);
    if (rc < 0) return rc;
    if (fast == 1) {
        // The outer planes at half resolution: half the work for two of three.
        for (int p : {0, 2}) {
            ImageOwner half;
            rc = Reduce_By2(*planes[p], half.get(), 1);
            if (rc < 0) return rc;
            rc = RotateInto(*half, &rotated[p], (width + 1) / 2, (height + 1) / 2, angle, f / 2, g / 2, fill[p],
                            table, mode);
            if (rc < 0) return rc;
        }
        rc = RotateInto(*planes[1], &rotated[1], width, height, angle, f, g, fill[1], table, mode);
        if (rc < 0) return rc;
        Planes_MergeHalfRes(rotated[0]->rows, rotated[1]->rows, rotated[2]->rows, out.get());
    } else {
        // The three planes straight into the colour rows.
        const EngineImage sources[3] = {*planes[0], *planes[1], *planes[2]};
        rc = RotateCore(sources, 3, out.get(), float(-angle), 1.0f, 1.0f, f, g, 0.0f, 0.0f, fill, table, mode);
        if (rc < 0) return rc;
    }
    *result = out.release();
    return ENGINE_OK;
}

namespace {

// Bits of a row from its 8-bit values: set (white) from 128 on, the leftmost
// pixel in the most significant bit; whole bytes of eight at once from the
// values' top bits.
void PackWhiteFrom128(const uint8_t* in, int32_t width, uint8_t* bits) {
    int32_t x = 0;
#if defined(__SSE2__)
    static const struct Reversed {
        uint8_t of[256];
        Reversed() {
            for (int b = 0; b < 256; ++b) {
                int r = 0;
                for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
                of[b] = uint8_t(r);
            }
        }
    } reversed;
    for (; x + 16 <= width; x += 16) {
        const int m = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
        bits[x >> 3] = reversed.of[m & 0xFF];
        bits[(x >> 3) + 1] = reversed.of[(m >> 8) & 0xFF];
    }
#endif
    constexpr uint8_t kWhiteFrom = 128;
    for (; x < width; ++x)
        if (in[x] >= kWhiteFrom) bits[x >> 3] |= uint8_t(0x80u >> (x & 7));
}

}  // namespace

EngineStatus CSkwCorr_RotateBitonalResampled(EngineImage source, EngineImage* result, double angle,
                                             Tetragon usePage, int32_t width, int32_t height,
                                             const uint8_t fill[3], const uint8_t* table, int32_t mode) {
    if (result == nullptr || Image_CheckEmpty(result) != ENGINE_OK || !Image_IsValid(source) || source.bits != 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    ImageOwner deep, rotated, out;
    EngineStatus rc = NewPlane(source, &deep);
    if (rc < 0) return rc;
    rc = Convert_BitonalToDeep(source, deep.get());
    if (rc < 0) return rc;
    rc = CSkwCorr_RotateResampled(*deep, rotated.get(), angle, usePage, width, height, fill, table, mode, 0);
    if (rc < 0) return rc;
    deep.reset();
    rc = Image_Alloc(out.get(), 1, 1, -1, width, height, source.xDpi, source.yDpi, 1);
    if (rc < 0) return rc;
    for (int32_t y = 0; y < height; ++y) PackWhiteFrom128(rotated->rows[y], width, out->rows[y]);
    *result = out.release();
    return ENGINE_OK;
}

// ---- Fill outside the page -----------------------------------------------------------

namespace {

// The x at which the line through (x0, y0) and (x1, y1) crosses row y,
// rounded half away from zero (x0 when the two rows are the same), kept
// within a range that no image reaches.
int32_t CrossX(double x0, double y0, double x1, double y1, int32_t y) {
    const double x = y1 == y0 ? x0 : x0 + (x1 - x0) * (double(y) - y0) / (y1 - y0);
    const double clamped = std::clamp(x, -kFarPosition, kFarPosition);
    return int32_t(clamped < 0 ? clamped - 0.5 : clamped + 0.5);
}

int32_t TruncRow(double y) { return int32_t(std::clamp(y, -kFarPosition, kFarPosition)); }

// The page's four side crossings of a row.
struct Crossings {
    Tetragon t;
    int32_t Left(int32_t y) const { return CrossX(t.tlX, t.tlY, t.blX, t.blY, y); }
    int32_t Right(int32_t y) const { return CrossX(t.trX, t.trY, t.brX, t.brY, y); }
    int32_t Top(int32_t y) const { return CrossX(t.tlX, t.tlY, t.trX, t.trY, y); }
    int32_t Bottom(int32_t y) const { return CrossX(t.blX, t.blY, t.brX, t.brY, y); }
};

// Columns first..last (inclusive, clipped to the row) of a deep row.
void FillColumns(EngineImage* im, int32_t y, int32_t first, int32_t last, const uint8_t fill[3]) {
    first = std::max(first, 0);
    last = std::min(last, im->width - 1);
    if (first > last) return;
    uint8_t* row = im->rows[y];
    if (im->channels == 1) {
        std::memset(row + first, fill[0], size_t(last - first + 1));
        return;
    }
    for (int32_t x = first; x <= last; ++x) {
        uint8_t* p = row + int64_t(x) * im->channels;
        p[0] = fill[0];
        p[1] = fill[1];
        p[2] = fill[2];
    }
}

// Pixels first..last of a 1-bit row (clipped to the row's bytes).
void FillBits(EngineImage* im, int32_t y, int32_t first, int32_t last, uint8_t byte) {
    first = std::max(first, 0);
    last = std::min(last, im->stride * 8 - 1);
    uint8_t* row = im->rows[y];
    for (int32_t x = first; x <= last; ++x) {
        const uint8_t m = uint8_t(0x80u >> (x & 7));
        row[x >> 3] = byte ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
    }
}

}  // namespace

void CSkwCorr_FillOutsidePage(const uint8_t fill[3], EngineImage* image, int32_t deskewType, Tetragon page) {
    if (deskewType == 0 || image == nullptr || !Image_IsValid(*image) || image->bits == 1) return;
    const int32_t W = image->width, H = image->height;
    const Crossings side{page};
    for (int32_t y = 0; y < H; ++y) {
        FillColumns(image, y, 0, std::min(side.Left(y) + 2, W) - 1, fill);
        const int32_t m = std::min(side.Right(y) - 2, W - 1);
        FillColumns(image, y, std::max(m + 1, 0), W - 1, fill);
    }
    const Tetragon& t = page;
    if (t.tlY < t.trY) {
        for (int32_t y = 0; y <= std::min(TruncRow(t.trY), H - 1); ++y)
            FillColumns(image, y, std::max(std::min(side.Top(y - 3) - 2, W - 1), 0) + 1, W - 1, fill);
    } else if (t.tlY > t.trY) {
        for (int32_t y = 0; y <= std::min(TruncRow(t.tlY), H - 1); ++y)
            FillColumns(image, y, 0, std::min(side.Top(y - 3) + 2, W - 1) - 1, fill);
    } else {
        for (int32_t y = 0; y <= std::min(TruncRow(t.tlY), H - 1); ++y) FillColumns(image, y, 0, W - 1, fill);
    }
    if (t.blY > t.brY) {
        for (int32_t y = std::max(TruncRow(t.brY), 0); y < H; ++y)
            FillColumns(image, y, std::max(std::min(side.Bottom(y + 3) - 2, W - 1), 0) + 1, W - 1, fill);
    } else if (t.blY < t.brY) {
        for (int32_t y = std::max(TruncRow(t.blY), 0); y < H; ++y)
            FillColumns(image, y, 0, std::min(side.Bottom(y + 3) + 2, W - 1) - 1, fill);
    } else {
        for (int32_t y = std::max(TruncRow(t.blY), 0); y < H; ++y) FillColumns(image, y, 0, W - 1, fill);
    }
}

void CSkwCorr_FillOutsidePageBitonal(const uint8_t fill[3], EngineImage* image, int32_t deskewType,
                                     Tetragon page) {
    if (deskewType == 0 || image == nullptr || !Image_IsValid(*image) || image->bits != 1) return;
    const uint8_t byte = fill[1] != 0 ? 0xFF : 0x00;
    const int32_t W = image->width, H = image->height, rowBytes = (W + 7) / 8;
    const Crossings side{page};
    for (int32_t y = 0; y < H; ++y) {
        FillBits(image, y, 0, std::max(side.Left(y) + 2, 0) - 1, byte);
        const int32_t n = std::min(side.Right(y) - 2, W - 1);
        if (n >= 0) FillBits(image, y, n, rowBytes * 8 - 1, byte);
        else FillBits(image, y, n / 8 < 0 ? 0 : (n / 8 + 1) * 8, rowBytes * 8 - 1, byte);
    }
    const Tetragon& t = page;
    // Whole bytes after the byte that holds column x.
    auto bytesAfter = [&](int32_t y, int32_t x) { FillBits(image, y, (x / 8 + 1) * 8, rowBytes * 8 - 1, byte); };
    if (t.tlY < t.trY) {
        for (int32_t y = 0; y <= std::min(TruncRow(t.trY), H - 1); ++y)
            bytesAfter(y, std::max(std::min(side.Top(y - 3) - 2, W - 1), 0));
    } else if (t.tlY > t.trY) {
        for (int32_t y = 0; y <= std::min(TruncRow(t.tlY), H - 1); ++y)
            FillBits(image, y, 0, (std::min(side.Top(y - 3) + 2, W - 1) / 8) * 8 - 1, byte);
    } else {
        // A level top side: whole rows above it, as on deep pages.
        for (int32_t y = 0; y <= std::min(TruncRow(t.tlY), H - 1); ++y) FillBits(image, y, 0, rowBytes * 8 - 1, byte);
    }
    if (t.blY > t.brY) {
        for (int32_t y = std::max(TruncRow(t.brY), 0); y < H; ++y)
            bytesAfter(y, std::max(std::min(side.Bottom(y + 3) - 2, W - 1), 0));
    } else if (t.blY < t.brY) {
        for (int32_t y = std::max(TruncRow(t.blY), 0); y < H; ++y) {
            int32_t n = std::min(side.Bottom(y + 3) + 2, W - 1);
            if (n < 1) n = 0;
            FillBits(image, y, 0, n - 1, byte);
        }
    } else {
        for (int32_t y = std::max(TruncRow(t.blY), 0); y < H; ++y) FillBits(image, y, 0, rowBytes * 8 - 1, byte);
    }
}
