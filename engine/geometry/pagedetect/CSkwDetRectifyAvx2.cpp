// CSkwDetRectifyAvx2.cpp: the wide (AVX2) forms of the rectification's
// sampling (see CSkwDetRectifyAvx2.h). Built with the wide forms' flags and,
// like the plain form, without contracted multiply-adds.
#include "engine/geometry/pagedetect/CSkwDetRectifyAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

// The wide (AVX2) forms of a row's sampling: the plain form's double
// operations, in its order, on four pixels or four channels at once, so every
// byte comes out the same. FMA is not enabled for them (nor may the build
// contract the plain form), since a fused multiply-add rounds once less.

// Four source points: their truncated coordinates, which of them can be
// sampled (bit k for point k: within the image less its last column and row)
// and the four bilinear weights. A point not a number or beyond the 32-bit
// range truncates to INT32_MIN, outside every image; the plain form's test
// for far points is thus implied while the image is no more than
// kFarOutside pixels wide and high (the wide forms' condition).
struct WideLanes {
    __m128i ix, iy;
    __m256d v00, v01, v10, v11;
    int32_t usable;
    int32_t roomy;   // bit k: point k lies left of the last two columns
};

// The first point ahead that a block asks the cache for (see PrefetchAhead):
// a block's source points lie along a slanted line across many rows, which
// the hardware does not foresee.
constexpr int kAheadFirst = 32 + 4;

// The source's bounds and layout as the wide forms use them, taken once a
// block (the stores to the output could alias the source record).
struct WideSource {
    __m128i lastColumn, lastRow, roomColumn;   // width - 1, height - 1, width - 2
    const uint8_t* base;
    int32_t stride;
    explicit WideSource(const RectifySource& src)
        : lastColumn(_mm_set1_epi32(src.width - 1)),
          lastRow(_mm_set1_epi32(src.height - 1)),
          roomColumn(_mm_set1_epi32(src.width - 2)),
          base(src.base),
          stride(src.stride) {}
};

[[gnu::always_inline]] inline void Locate4(__m256d sx, __m256d sy, const WideSource& w, WideLanes* l) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m128i ix = _mm256_cvttpd_epi32(sx), iy = _mm256_cvttpd_epi32(sy);
    const __m128i none = _mm_set1_epi32(-1);
    const __m128i inside =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ix, none), _mm_cmpgt_epi32(w.lastColumn, ix)),
                      _mm_and_si128(_mm_cmpgt_epi32(iy, none), _mm_cmpgt_epi32(w.lastRow, iy)));
    l->usable = _mm_movemask_ps(_mm_castsi128_ps(inside));
    l->roomy = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(w.roomColumn, ix)));
    l->ix = ix;
    l->iy = iy;
    const __m256d fx = _mm256_sub_pd(sx, _mm256_cvtepi32_pd(ix));
    const __m256d fy = _mm256_sub_pd(sy, _mm256_cvtepi32_pd(iy));
    const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
    l->v00 = _mm256_mul_pd(gy, gx);
    l->v01 = _mm256_mul_pd(gy, fx);
    l->v10 = _mm256_mul_pd(fy, gx);
    l->v11 = _mm256_mul_pd(fy, fx);
}

// w00 a + w01 b + w10 c + w11 d + 0.5 lane by lane, truncated to integers.
// Held to 0..255 by the saturating packs afterwards, this is what the plain
// form's truncation gives in range and its clamp outside.
inline __m128i BlendLanes(__m256d w00, __m256d a, __m256d w01, __m256d b, __m256d w10,
                                       __m256d c, __m256d w11, __m256d d) {
    __m256d v = _mm256_mul_pd(w00, a);
    v = _mm256_add_pd(v, _mm256_mul_pd(w01, b));
    v = _mm256_add_pd(v, _mm256_mul_pd(w10, c));
    v = _mm256_add_pd(v, _mm256_mul_pd(w11, d));
    v = _mm256_add_pd(v, _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(v);
}

// The low bytes of the four lanes of BlendLanes, held to 0..255.
inline uint32_t Blend4(__m256d w00, __m256d a, __m256d w01, __m256d b, __m256d w10,
                                    __m256d c, __m256d w11, __m256d d) {
    __m128i t = BlendLanes(w00, a, w01, b, w10, c, w11, d);
    t = _mm_packs_epi32(t, t);
    t = _mm_packus_epi16(t, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(t));
}

// Four bytes as four doubles.
inline __m256d Doubles4(uint32_t bytes) {
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(bytes))));
}

inline uint32_t Load4(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

inline uint32_t Load2(const uint8_t* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}

inline int64_t Load8(const uint8_t* p) {
    int64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}

// Stores four colour pixels given as four bytes each (blue, green, red and
// a byte that four-byte pixels replace by the fill's or the input's fourth
// byte); with roomAfter three-byte pixels are stored as sixteen bytes, the
// last four landing on the two pixels after the group, which are written
// later.
template <int PB>
[[gnu::always_inline]] inline void StoreColour4(__m128i bytes, const FillColour& f, const uint8_t* srcPixels,
                                                uint8_t* o, bool roomAfter) {
    if constexpr (PB == 4) {
        const __m128i fourthBytes = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
        const __m128i fourth = f.uniform ? _mm_set1_epi32(static_cast<int32_t>(uint32_t{f.bytes[0]} << 24))
                                         : _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcPixels));
        bytes = _mm_or_si128(_mm_andnot_si128(fourthBytes, bytes), _mm_and_si128(fourthBytes, fourth));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    } else {
        // Bytes 0-2, 4-6, 8-10, 12-14 of the four pixels, then zeros.
        bytes = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        if (roomAfter) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
            const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(bytes, 2));
            __builtin_memcpy(o + 8, &last, 4);
        }
    }
}

// The byte at offset I of four pixels' eight bytes (pixels 0 and 1 in the
// low half of v, 2 and 3 in the high one) as four doubles: each byte is put
// under the exponent of 2^52 and 2^52 taken off, which is exact.
template <int I>
[[gnu::always_inline]] inline __m256d ByteToDoubles(__m256i v) {
    const __m256i pick = _mm256_setr_epi8(I, -1, -1, -1, -1, -1, -1, -1, I + 8, -1, -1, -1, -1, -1, -1, -1,
                                          I, -1, -1, -1, -1, -1, -1, -1, I + 8, -1, -1, -1, -1, -1, -1, -1);
    const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000LL);
    const __m256i biased = _mm256_or_si256(_mm256_shuffle_epi8(v, pick), twoTo52);
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_castsi256_pd(twoTo52));
}

// Where the four points' top-left source pixels lie: as places from the
// first row where the rows have a common stride (*rowOf null), else as
// columns and rows to look up.
struct GroupPlaces {
    alignas(16) int32_t at[4];   // byte offsets from base, or columns
    alignas(16) int32_t row[4];  // rows, when looked up
};

template <int PB>
[[gnu::always_inline]] inline void PlacesOf(const WideLanes& l, const WideSource& w, GroupPlaces* p) {
    if (w.base != nullptr) {
        const __m128i columnBytes =
            PB == 1 ? l.ix
                    : PB == 4 ? _mm_slli_epi32(l.ix, 2) : _mm_add_epi32(l.ix, _mm_add_epi32(l.ix, l.ix));
        _mm_store_si128(reinterpret_cast<__m128i*>(p->at),
                        _mm_add_epi32(_mm_mullo_epi32(l.iy, _mm_set1_epi32(w.stride)), columnBytes));
    } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(p->at), l.ix);
        _mm_store_si128(reinterpret_cast<__m128i*>(p->row), l.iy);
    }
}

// The first byte of point k's top-left source pixel and of the pixel below it.
template <int PB>
[[gnu::always_inline]] inline void PixelsOf(const GroupPlaces& p, int32_t k, const WideSource& w,
                                            const RectifySource& src, const uint8_t** above, const uint8_t** below) {
    if (w.base != nullptr) {
        *above = w.base + p.at[k];
        *below = w.base + w.stride + p.at[k];
    } else {
        const size_t at = static_cast<size_t>(p.at[k]) * PB;
        *above = src.rows[p.row[k]] + at;
        *below = src.rows[p.row[k] + 1] + at;
    }
}

// A group of four colour pixels whose source points can all be sampled and
// lie left of the last two columns (or are four-byte pixels): the lanes are
// the four pixels, each channel blended on its own, so the weights are used
// as Locate4 gives them. Each pixel's eight bytes from its top-left source
// pixel hold it and its right neighbour. (A gather instruction was measured
// slower than the eight loads.)
template <int PB>
[[gnu::always_inline]] inline void SampleColourGroup(const WideLanes& l, const WideSource& w,
                                                     const RectifySource& src, const FillColour& f,
                                                     const uint8_t* srcPixels, uint8_t* o, bool roomAfter) {
    GroupPlaces p;
    PlacesOf<PB>(l, w, &p);
    int64_t top[4], bottom[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
        const uint8_t *above, *below;
        PixelsOf<PB>(p, k, w, src, &above, &below);
        top[k] = Load8(above);
        bottom[k] = Load8(below);
    }
    const __m256i t = _mm256_setr_epi64x(top[0], top[1], top[2], top[3]);
    const __m256i b = _mm256_setr_epi64x(bottom[0], bottom[1], bottom[2], bottom[3]);
    // Channel c of the left and right pixels above (bytes c, PB + c of t)
    // and below.
    const __m128i c0 = BlendLanes(l.v00, ByteToDoubles<0>(t), l.v01, ByteToDoubles<PB>(t), l.v10,
                                  ByteToDoubles<0>(b), l.v11, ByteToDoubles<PB>(b));
    const __m128i c1 = BlendLanes(l.v00, ByteToDoubles<1>(t), l.v01, ByteToDoubles<PB + 1>(t), l.v10,
                                  ByteToDoubles<1>(b), l.v11, ByteToDoubles<PB + 1>(b));
    const __m128i c2 = BlendLanes(l.v00, ByteToDoubles<2>(t), l.v01, ByteToDoubles<PB + 2>(t), l.v10,
                                  ByteToDoubles<2>(b), l.v11, ByteToDoubles<PB + 2>(b));
    // Channel after channel (held to 0..255), then pixel after pixel.
    const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c2));
    const __m128i pixels =
        _mm_shuffle_epi8(planes, _mm_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1));
    StoreColour4<PB>(pixels, f, srcPixels, o, roomAfter);
}

// A group of four three-byte pixels with a source point in the last two
// columns, whose right neighbour ends the row: the lanes are one pixel's
// channels (a fourth lane rides along), each pixel's right neighbour read as
// the four bytes from its second byte back, so that no read leaves the row.
template <int PB>
[[gnu::always_inline]] inline void SampleColourGroupAtEnd(const WideLanes& l, const WideSource& w,
                                                          const RectifySource& src, const FillColour& f,
                                                          const uint8_t* srcPixels, uint8_t* o, bool roomAfter) {
    GroupPlaces p;
    PlacesOf<PB>(l, w, &p);
    alignas(32) double w00[4], w01[4], w10[4], w11[4];
    _mm256_store_pd(w00, l.v00);
    _mm256_store_pd(w01, l.v01);
    _mm256_store_pd(w10, l.v10);
    _mm256_store_pd(w11, l.v11);
    __m128i t[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
        const uint8_t *p0, *p1;
        PixelsOf<PB>(p, k, w, src, &p0, &p1);
        t[k] = BlendLanes(_mm256_broadcast_sd(&w00[k]), Doubles4(Load4(p0)), _mm256_broadcast_sd(&w01[k]),
                          Doubles4(Load4(p0 + 2) >> 8), _mm256_broadcast_sd(&w10[k]), Doubles4(Load4(p1)),
                          _mm256_broadcast_sd(&w11[k]), Doubles4(Load4(p1 + 2) >> 8));
    }
    StoreColour4<PB>(_mm_packus_epi16(_mm_packs_epi32(t[0], t[1]), _mm_packs_epi32(t[2], t[3])), f, srcPixels, o,
                     roomAfter);
}

// One group of four output pixels (o the first, srcPixels the input's
// pixels there) from four source points; a point that cannot be sampled
// sends the whole group to the plain form. Gray: the four lanes are the
// four pixels. Colour: see SampleColourGroup and SampleColourGroupAtEnd.
template <int PB>
[[gnu::always_inline]] inline void SampleGroupWide(__m256d sx, __m256d sy, const WideSource& w,
                                                   const RectifySource& src, const FillColour& f,
                                                   const uint8_t* srcPixels, uint8_t* o, bool roomAfter) {
    WideLanes l;
    Locate4(sx, sy, w, &l);
    if (l.usable != 0xf) {
        alignas(32) double px[4], py[4];
        _mm256_store_pd(px, sx);
        _mm256_store_pd(py, sy);
        for (int32_t k = 0; k < 4; ++k) SampleOrFill<PB>(px[k], py[k], src, f, srcPixels + k * PB, o + k * PB);
        return;
    }
    if constexpr (PB == 1) {
        GroupPlaces p;
        PlacesOf<PB>(l, w, &p);
        const __m128i low = _mm_set1_epi32(0xff);
        uint32_t top[4], bottom[4];
        for (int32_t k = 0; k < 4; ++k) {
            const uint8_t *above, *below;
            PixelsOf<PB>(p, k, w, src, &above, &below);
            top[k] = Load2(above);
            bottom[k] = Load2(below);
        }
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
        const uint32_t out = Blend4(l.v00, _mm256_cvtepi32_pd(_mm_and_si128(t, low)), l.v01,
                                    _mm256_cvtepi32_pd(_mm_srli_epi32(t, 8)), l.v10,
                                    _mm256_cvtepi32_pd(_mm_and_si128(b, low)), l.v11,
                                    _mm256_cvtepi32_pd(_mm_srli_epi32(b, 8)));
        __builtin_memcpy(o, &out, 4);
    } else if (PB == 4 || l.roomy == 0xf) {
        SampleColourGroup<PB>(l, w, src, f, srcPixels, o, roomAfter);
    } else {
        SampleColourGroupAtEnd<PB>(l, w, src, f, srcPixels, o, roomAfter);
    }
}

// Pixels [0, n) of an output row segment from their source points (srcRow:
// the input's pixels at the same place).
template <int PB>
void SampleRowWide(const double* xs, const double* ys, int32_t n, const RectifySource& src,
                                const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
    const WideSource w(src);
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        SampleGroupWide<PB>(_mm256_loadu_pd(xs + x), _mm256_loadu_pd(ys + x), w, src, f,
                            srcRow + static_cast<size_t>(x) * PB, row + static_cast<size_t>(x) * PB,
                            x + 6 <= n);
    for (; x < n; ++x)
        SampleOrFill<PB>(xs[x], ys[x], src, f, srcRow + static_cast<size_t>(x) * PB,
                         row + static_cast<size_t>(x) * PB);
}

// Asks for the source pixels the next block will read, taking its points
// as this block's line carried on from q: every eighth one's rows.
template <int PB>
[[gnu::always_inline]] inline void PrefetchAhead(double qx, double dx, double qy, double dy, const WideSource& w) {
    const __m256d j = _mm256_setr_pd(kAheadFirst, kAheadFirst + 8, kAheadFirst + 16, kAheadFirst + 24);
    const __m256d sx = _mm256_add_pd(_mm256_set1_pd(qx), _mm256_mul_pd(_mm256_set1_pd(dx), j));
    const __m256d sy = _mm256_add_pd(_mm256_set1_pd(qy), _mm256_mul_pd(_mm256_set1_pd(dy), j));
    // Held to the image's columns and rows: a prefetch never faults, but one
    // far off would fetch for nothing.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ix = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(sx), zero), w.lastColumn);
    const __m128i iy = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(sy), zero), w.lastRow);
    const __m128i columnBytes =
        PB == 1 ? ix : PB == 4 ? _mm_slli_epi32(ix, 2) : _mm_add_epi32(ix, _mm_add_epi32(ix, ix));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at),
                    _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(w.stride)), columnBytes));
    for (int k = 0; k < 4; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(w.base + at[k]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(w.base + at[k] + w.stride), _MM_HINT_T0);
    }
}

// The 32 columns of one block, 32 b + 1 .. 32 b + 32, from its first point
// p, its step d and its last point q: column 32 b + j takes p + d x j, the
// last one q. roomAfter: two more pixels of the row follow the block and are
// written later.
template <int PB>
void SampleBlockWide(double px, double dx, double py, double dy, double qx, double qy,
                                  const RectifySource& src, const FillColour& f, const uint8_t* srcPixels,
                                  uint8_t* o, bool roomAfter) {
    static_assert(RECTIFY_WIDE_BLOCK % 4 == 0);
    const WideSource w(src);
    const __m256d pxv = _mm256_set1_pd(px), dxv = _mm256_set1_pd(dx);
    const __m256d pyv = _mm256_set1_pd(py), dyv = _mm256_set1_pd(dy);
    if (w.base != nullptr) PrefetchAhead<PB>(qx, dx, qy, dy, w);
    __m128i j = _mm_setr_epi32(1, 2, 3, 4);
    for (int32_t g = 0; g < RECTIFY_WIDE_BLOCK / 4; ++g, j = _mm_add_epi32(j, _mm_set1_epi32(4))) {
        const __m256d jd = _mm256_cvtepi32_pd(j);
        __m256d sx = _mm256_add_pd(pxv, _mm256_mul_pd(dxv, jd));
        __m256d sy = _mm256_add_pd(pyv, _mm256_mul_pd(dyv, jd));
        const bool last = g == RECTIFY_WIDE_BLOCK / 4 - 1;
        if (last) {
            sx = _mm256_blend_pd(sx, _mm256_set1_pd(qx), 0x8);
            sy = _mm256_blend_pd(sy, _mm256_set1_pd(qy), 0x8);
        }
        SampleGroupWide<PB>(sx, sy, w, src, f, srcPixels + static_cast<size_t>(4 * g) * PB,
                            o + static_cast<size_t>(4 * g) * PB, !last || roomAfter);
    }
}

}  // namespace

void CSkwDet_SampleRowAvx2(int32_t pb, const double* xs, const double* ys, int32_t n, const RectifySource& src,
                           const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
    if (pb == 1) SampleRowWide<1>(xs, ys, n, src, f, srcRow, row);
    else if (pb == 3) SampleRowWide<3>(xs, ys, n, src, f, srcRow, row);
    else SampleRowWide<4>(xs, ys, n, src, f, srcRow, row);
}

void CSkwDet_SampleBlockAvx2(int32_t pb, double px, double dx, double py, double dy, double qx, double qy,
                             const RectifySource& src, const FillColour& f, const uint8_t* srcPixels, uint8_t* o,
                             bool roomAfter) {
    if (pb == 1) SampleBlockWide<1>(px, dx, py, dy, qx, qy, src, f, srcPixels, o, roomAfter);
    else if (pb == 3) SampleBlockWide<3>(px, dx, py, dy, qx, qy, src, f, srcPixels, o, roomAfter);
    else SampleBlockWide<4>(px, dx, py, dy, qx, qy, src, f, srcPixels, o, roomAfter);
}

#endif  // CPU_WIDE_FORMS
