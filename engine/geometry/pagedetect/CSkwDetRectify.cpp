// CSkwDetRectify.cpp: rectification of a distorted page (see CSkwDetRectify.h
// for the method). The output is built in an image of the input's stride, so
// that it can be copied back row for row, and the side image changes only
// once every point has been mapped.
//
// The work runs in two passes. First every exact point of the area is mapped,
// row by row from the left, each point the guess of the next, so a failing
// point is found before a pixel is written. Then the area is sampled row by
// row. On processors with AVX2 the sampling runs four pixels (gray) or one
// pixel's channels (colour) per vector with the plain form's double
// operations in its order, so that both forms give the same bytes; the plain
// form stays for other processors and the test hook.
#include "engine/geometry/pagedetect/CSkwDetRectify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define RECTIFY_WIDE_FORMS 1
#endif

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

namespace {

// A source coordinate this far out lies outside every image.
constexpr double kFarOutside = 1.0e9;

uint8_t ClampByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// The fill of one image: its bytes per pixel, and whether every byte of a
// filled pixel (a fourth byte and the row padding too) takes the fill value,
// as for black and white; for any other colour only the colour bytes do and
// the rest keeps the input's bytes.
struct FillColour {
    uint8_t bytes[3];
    bool uniform;
};

FillColour FillOf(ColorBGR fill) {
    const bool uniform = (fill.blue == 0 && fill.green == 0 && fill.red == 0) ||
                         (fill.blue == 255 && fill.green == 255 && fill.red == 255);
    return FillColour{{fill.blue, fill.green, fill.red}, uniform};
}

// Pixels [first, width) of an output row get the fill, and the padding of the
// row its bytes (uniform fill) or the input's.
template <int PB>
void FillTail(const uint8_t* srcRow, int32_t first, int32_t width, int32_t stride, const FillColour& f,
              uint8_t* row) {
    constexpr int CB = PB == 1 ? 1 : 3;
    const size_t start = static_cast<size_t>(first) * PB, end = static_cast<size_t>(width) * PB;
    if (f.uniform) {
        std::memset(row + start, f.bytes[0], static_cast<size_t>(stride) - start);
        return;
    }
    if (PB == 4) std::memcpy(row + start, srcRow + start, end - start);
    for (size_t i = start; i < end; i += PB)
        for (int k = 0; k < CB; ++k) row[i + k] = f.bytes[k];
    std::memcpy(row + end, srcRow + end, static_cast<size_t>(stride) - end);
}

// Output pixel out (of the row whose input row is srcRow, at the same
// column) from source point (sx, sy), or the fill when the point lies outside
// (see CSkwDet_SampleBilinear).
// Bytes as doubles: a table load costs less than a conversion.
struct ByteDoubles {
    double v[256];
    constexpr ByteDoubles() : v() {
        for (int i = 0; i < 256; ++i) v[i] = i;
    }
};
constexpr ByteDoubles kByte;

template <int PB>
[[gnu::always_inline]] inline void SampleOrFill(double sx, double sy, const EngineImage& src, const FillColour& f,
                         const uint8_t* srcPixel, uint8_t* out) {
    constexpr int CB = PB == 1 ? 1 : 3;
    if (PB == 4) out[3] = f.uniform ? f.bytes[0] : srcPixel[3];
    // Far outside (or not a number): no pixel, and no integer to truncate to.
    const bool far = !(std::fabs(sx) < kFarOutside) || !(std::fabs(sy) < kFarOutside);
    const int32_t ix = far ? -1 : static_cast<int32_t>(sx);   // truncation toward zero
    const int32_t iy = far ? -1 : static_cast<int32_t>(sy);
    if (ix < 0 || ix >= src.width - 1 || iy < 0 || iy >= src.height - 1) {
        for (int k = 0; k < CB; ++k) out[k] = f.bytes[k];
        return;
    }
    const double fx = sx - ix, fy = sy - iy;
    const double w00 = (1.0 - fy) * (1.0 - fx), w01 = (1.0 - fy) * fx;
    const double w10 = fy * (1.0 - fx), w11 = fy * fx;
    const uint8_t* p0 = src.rows[iy] + static_cast<size_t>(ix) * PB;
    const uint8_t* p1 = src.rows[iy + 1] + static_cast<size_t>(ix) * PB;
    // A point less than a pixel left of or above the image truncates to 0
    // and blends with a negative fraction: only then can the blend leave
    // the byte range.
    const bool inRange = sx >= 0.0 && sy >= 0.0;
    for (int k = 0; k < CB; ++k) {
        const double v = w00 * kByte.v[p0[k]] + w01 * kByte.v[p0[k + PB]] + w10 * kByte.v[p1[k]] +
                         w11 * kByte.v[p1[k + PB]] + 0.5;
        out[k] = inRange ? static_cast<uint8_t>(v) : ClampByte(v);
    }
}

#if defined(RECTIFY_WIDE_FORMS)
// The wide (AVX2) forms of a row's sampling: the plain form's double
// operations, in its order, on four pixels or four channels at once, so every
// byte comes out the same. FMA is not enabled for them (nor may the build
// contract the plain form), since a fused multiply-add rounds once less.
#define RECTIFY_WIDE __attribute__((target("avx2")))

// Four source points: their truncated coordinates, which of them can be
// sampled (bit k for point k: within the image less its last column and row)
// and the four bilinear weights. A point not a number or beyond the 32-bit
// range truncates to INT32_MIN, outside every image; the plain form's test
// for far points is thus implied while the image is no more than
// kFarOutside pixels wide and high (the wide forms' condition).
struct WideLanes {
    alignas(16) int32_t ix[4];
    alignas(16) int32_t iy[4];
    alignas(32) double w00[4], w01[4], w10[4], w11[4];
    __m256d v00, v01, v10, v11;
    int32_t usable;
    int32_t roomy;   // bit k: point k lies left of the last two columns
};

RECTIFY_WIDE inline void Locate4(__m256d sx, __m256d sy, int32_t width, int32_t height, WideLanes* l) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m128i ix = _mm256_cvttpd_epi32(sx), iy = _mm256_cvttpd_epi32(sy);
    const __m128i none = _mm_set1_epi32(-1);
    const __m128i inside = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(ix, none), _mm_cmpgt_epi32(_mm_set1_epi32(width - 1), ix)),
        _mm_and_si128(_mm_cmpgt_epi32(iy, none), _mm_cmpgt_epi32(_mm_set1_epi32(height - 1), iy)));
    l->usable = _mm_movemask_ps(_mm_castsi128_ps(inside));
    l->roomy = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(width - 2), ix)));
    _mm_store_si128(reinterpret_cast<__m128i*>(l->ix), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(l->iy), iy);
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
RECTIFY_WIDE inline __m128i BlendLanes(__m256d w00, __m256d a, __m256d w01, __m256d b, __m256d w10,
                                       __m256d c, __m256d w11, __m256d d) {
    __m256d v = _mm256_mul_pd(w00, a);
    v = _mm256_add_pd(v, _mm256_mul_pd(w01, b));
    v = _mm256_add_pd(v, _mm256_mul_pd(w10, c));
    v = _mm256_add_pd(v, _mm256_mul_pd(w11, d));
    v = _mm256_add_pd(v, _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(v);
}

// The low bytes of the four lanes of BlendLanes, held to 0..255.
RECTIFY_WIDE inline uint32_t Blend4(__m256d w00, __m256d a, __m256d w01, __m256d b, __m256d w10,
                                    __m256d c, __m256d w11, __m256d d) {
    __m128i t = BlendLanes(w00, a, w01, b, w10, c, w11, d);
    t = _mm_packs_epi32(t, t);
    t = _mm_packus_epi16(t, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(t));
}

// Four bytes as four doubles.
RECTIFY_WIDE inline __m256d Doubles4(uint32_t bytes) {
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(bytes))));
}

inline uint32_t Load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t Load2(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// One group of four output pixels (o the first, srcPixels the input's
// pixels there) from four source points; a point that cannot be sampled
// sends the whole group to the plain form. Gray: the four lanes are the
// four pixels. Colour: the lanes are one pixel's channels (a fourth lane
// rides along), and the four pixels are packed and stored together; with
// roomAfter three-byte pixels are stored as sixteen bytes, the last four
// landing on the two pixels after the group, which are written later.
template <int PB>
[[gnu::always_inline]] RECTIFY_WIDE inline void SampleGroupWide(__m256d sx, __m256d sy, const EngineImage& src,
                                         const FillColour& f, const uint8_t* srcPixels, uint8_t* o,
                                         bool roomAfter) {
    WideLanes l;
    Locate4(sx, sy, src.width, src.height, &l);
    if (l.usable != 0xf) {
        alignas(32) double px[4], py[4];
        _mm256_store_pd(px, sx);
        _mm256_store_pd(py, sy);
        for (int32_t k = 0; k < 4; ++k) SampleOrFill<PB>(px[k], py[k], src, f, srcPixels + k * PB, o + k * PB);
        return;
    }
    if constexpr (PB == 1) {
        const __m128i low = _mm_set1_epi32(0xff);
        uint32_t top[4], bottom[4];
        for (int32_t k = 0; k < 4; ++k) {
            top[k] = Load2(src.rows[l.iy[k]] + l.ix[k]);
            bottom[k] = Load2(src.rows[l.iy[k] + 1] + l.ix[k]);
        }
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
        const uint32_t out = Blend4(l.v00, _mm256_cvtepi32_pd(_mm_and_si128(t, low)), l.v01,
                                    _mm256_cvtepi32_pd(_mm_srli_epi32(t, 8)), l.v10,
                                    _mm256_cvtepi32_pd(_mm_and_si128(b, low)), l.v11,
                                    _mm256_cvtepi32_pd(_mm_srli_epi32(b, 8)));
        std::memcpy(o, &out, 4);
    } else {
        _mm256_store_pd(l.w00, l.v00);
        _mm256_store_pd(l.w01, l.v01);
        _mm256_store_pd(l.w10, l.v10);
        _mm256_store_pd(l.w11, l.v11);
        // A three-byte pixel's right neighbour is read as the four bytes from
        // its first one where a third pixel follows in the row, else from
        // its second byte back, so that no read leaves the row.
        const bool roomy = PB == 4 || l.roomy == 0xf;
        __m128i t[4];
#pragma GCC unroll 4
        for (int32_t k = 0; k < 4; ++k) {
            const uint8_t* p0 = src.rows[l.iy[k]] + static_cast<size_t>(l.ix[k]) * PB;
            const uint8_t* p1 = src.rows[l.iy[k] + 1] + static_cast<size_t>(l.ix[k]) * PB;
            const uint32_t right0 = roomy ? Load4(p0 + PB) : Load4(p0 + 2) >> 8;
            const uint32_t right1 = roomy ? Load4(p1 + PB) : Load4(p1 + 2) >> 8;
            t[k] = BlendLanes(_mm256_broadcast_sd(&l.w00[k]), Doubles4(Load4(p0)),
                              _mm256_broadcast_sd(&l.w01[k]), Doubles4(right0),
                              _mm256_broadcast_sd(&l.w10[k]), Doubles4(Load4(p1)),
                              _mm256_broadcast_sd(&l.w11[k]), Doubles4(right1));
        }
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(t[0], t[1]), _mm_packs_epi32(t[2], t[3]));
        if constexpr (PB == 4) {
            const __m128i fourthBytes = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
            const __m128i fourth =
                f.uniform ? _mm_set1_epi32(static_cast<int32_t>(uint32_t{f.bytes[0]} << 24))
                          : _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcPixels));
            bytes = _mm_or_si128(_mm_andnot_si128(fourthBytes, bytes), _mm_and_si128(fourthBytes, fourth));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
        } else {
            // Bytes 0-2, 4-6, 8-10, 12-14 of the four packed pixels, then zeros.
            bytes = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
            if (roomAfter) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
                const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(bytes, 2));
                std::memcpy(o + 8, &last, 4);
            }
        }
    }
}

// Pixels [0, n) of an output row segment from their source points (srcRow:
// the input's pixels at the same place).
template <int PB>
RECTIFY_WIDE void SampleRowWide(const double* xs, const double* ys, int32_t n, const EngineImage& src,
                                const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        SampleGroupWide<PB>(_mm256_loadu_pd(xs + x), _mm256_loadu_pd(ys + x), src, f,
                            srcRow + static_cast<size_t>(x) * PB, row + static_cast<size_t>(x) * PB,
                            x + 6 <= n);
    for (; x < n; ++x)
        SampleOrFill<PB>(xs[x], ys[x], src, f, srcRow + static_cast<size_t>(x) * PB,
                         row + static_cast<size_t>(x) * PB);
}

// The 32 columns of one block, 32 b + 1 .. 32 b + 32, from its first point
// p, its step d and its last point q: column 32 b + j takes p + d x j, the
// last one q. roomAfter: two more pixels of the row follow the block and are
// written later.
template <int PB>
RECTIFY_WIDE void SampleBlockWide(double px, double dx, double py, double dy, double qx, double qy,
                                  const EngineImage& src, const FillColour& f, const uint8_t* srcPixels,
                                  uint8_t* o, bool roomAfter) {
    static_assert(RECTIFY_MAP_STEP % 4 == 0);
    const __m256d pxv = _mm256_set1_pd(px), dxv = _mm256_set1_pd(dx);
    const __m256d pyv = _mm256_set1_pd(py), dyv = _mm256_set1_pd(dy);
    __m128i j = _mm_setr_epi32(1, 2, 3, 4);
    for (int32_t g = 0; g < RECTIFY_MAP_STEP / 4; ++g, j = _mm_add_epi32(j, _mm_set1_epi32(4))) {
        const __m256d jd = _mm256_cvtepi32_pd(j);
        __m256d sx = _mm256_add_pd(pxv, _mm256_mul_pd(dxv, jd));
        __m256d sy = _mm256_add_pd(pyv, _mm256_mul_pd(dyv, jd));
        const bool last = g == RECTIFY_MAP_STEP / 4 - 1;
        if (last) {
            sx = _mm256_blend_pd(sx, _mm256_set1_pd(qx), 0x8);
            sy = _mm256_blend_pd(sy, _mm256_set1_pd(qy), 0x8);
        }
        SampleGroupWide<PB>(sx, sy, src, f, srcPixels + static_cast<size_t>(4 * g) * PB,
                            o + static_cast<size_t>(4 * g) * PB, !last || roomAfter);
    }
}
#endif  // RECTIFY_WIDE_FORMS

struct PointMapper {
    Tetragon target;
    SideCurve left, right, top, bottom;
    int32_t width, height;
    double guessX, guessY;

    // The source point of output pixel (x, y); it becomes the next guess.
    EngineStatus Map(int32_t x, int32_t y, double* sx, double* sy) {
        double s, t;
        EngineStatus st = CSkwDet_SideCoordsInTetragon(target, x, y, &s, &t);
        if (st != ENGINE_OK) return st;
        st = CSkwDet_InterpolatedCurveIntersection(width, height, guessX, guessY, left, right, top,
                                                   bottom, s, t, sx, sy);
        if (st != ENGINE_OK) return st;
        guessX = *sx;
        guessY = *sy;
        return ENGINE_OK;
    }
};

}  // namespace

void CSkwDet_ProgressStep(const PageDetectSettings& settings) {
    if (settings.progress_callback == nullptr || settings.progress_counter == nullptr) return;
    ++*settings.progress_counter;
    // Without a total there is no percentage to report.
    if (settings.ProgressMaxCount <= 0) return;
    const int64_t done = static_cast<int64_t>(*settings.progress_counter) + settings.ProgressCount;
    settings.progress_callback(static_cast<int32_t>(done * 100 / settings.ProgressMaxCount),
                               settings.progress_user_data);
}

void CSkwDet_SampleBilinear(double sx, double sy, int32_t column, int32_t row,
                            const EngineImage& source, EngineImage* output) {
    if (output == nullptr || output->rows == nullptr || source.rows == nullptr) return;
    if (source.bits != 8 && source.bits != 24) return;
    if (column < 0 || column >= output->width || row < 0 || row >= output->height) return;
    // Outside the source the pixel keeps what it holds: its own bytes are the fill.
    const int32_t pb = source.bits == 8 ? 1 : source.channels == 4 ? 4 : 3;
    uint8_t* out = output->rows[row] + static_cast<size_t>(column) * pb;
    const FillColour keep{{out[0], pb > 1 ? out[1] : uint8_t(0), pb > 1 ? out[2] : uint8_t(0)}, false};
    if (pb == 1) SampleOrFill<1>(sx, sy, source, keep, out, out);
    else if (pb == 3) SampleOrFill<3>(sx, sy, source, keep, out, out);
    else SampleOrFill<4>(sx, sy, source, keep, out, out);
}

namespace {

// A row is sampled in segments of this many columns (whole blocks of 32),
// whose source points fit in small arrays. (Tiles of several rows were
// measured too: on a page at a slant of 8 degrees they were slower than
// rows, the prefetchers following a row's source rows well enough.)
constexpr int32_t kSegmentColumns = 128;

// The exactly mapped source points of the area, row after row: columns 0,
// 32, ..., 32 x blocks, then every column after the last whole block.
struct ExactPoints {
    int32_t blocks = 0;   // whole blocks of 32 columns in a row
    int32_t perRow = 0;   // points of a row
    PoolArray<double> xs, ys;

    EngineStatus Allocate(int32_t area, int32_t rows) {
        blocks = (area - 1) / RECTIFY_MAP_STEP;
        perRow = area - blocks * (RECTIFY_MAP_STEP - 1);
        const size_t n = size_t(perRow) * size_t(rows);
        xs = PoolArray<double>::Uninitialised(n);
        ys = PoolArray<double>::Uninitialised(n);
        return xs && ys ? ENGINE_OK : Engine_Error(ENGINE_NO_MEMORY);
    }
};

// Maps the exact points of rows [0, rows) in the order the guesses chain:
// row by row, along each row from the left.
EngineStatus MapExactPoints(PointMapper& mapper, int32_t area, int32_t rows, ExactPoints* e) {
    for (int32_t y = 0; y < rows; ++y) {
        double* xs = e->xs.get() + size_t(y) * e->perRow;
        double* ys = e->ys.get() + size_t(y) * e->perRow;
        int32_t k = 0;
        for (int32_t x = 0; x <= e->blocks * RECTIFY_MAP_STEP; x += RECTIFY_MAP_STEP, ++k) {
            const EngineStatus rc = mapper.Map(x, y, &xs[k], &ys[k]);
            if (rc != ENGINE_OK) return rc;
        }
        for (int32_t x = e->blocks * RECTIFY_MAP_STEP + 1; x < area; ++x, ++k) {
            const EngineStatus rc = mapper.Map(x, y, &xs[k], &ys[k]);
            if (rc != ENGINE_OK) return rc;
        }
    }
    return ENGINE_OK;
}

// Source points of columns [x0, x1) of a row from its exact points (ex, ey):
// an exact column takes its point, a column 32 b + j inside block b
// (0 < j < 32) p + d x j with p the block's first point and d a 32nd of the
// way to its last.
void SegmentPoints(const double* ex, const double* ey, int32_t blocks, int32_t x0, int32_t x1,
                   double* xs, double* ys) {
    const int32_t blockEnd = blocks * RECTIFY_MAP_STEP;
    int32_t x = x0;
    if (x == 0 && x < x1) {
        xs[0] = ex[0];
        ys[0] = ey[0];
        ++x;
    }
    while (x < x1 && x <= blockEnd) {
        const int32_t b = (x - 1) / RECTIFY_MAP_STEP, base = b * RECTIFY_MAP_STEP;
        const double px = ex[b], py = ey[b], qx = ex[b + 1], qy = ey[b + 1];
        const double dx = (qx - px) / RECTIFY_MAP_STEP, dy = (qy - py) / RECTIFY_MAP_STEP;
        const int32_t stop = std::min(x1, base + RECTIFY_MAP_STEP);
        for (; x < stop; ++x) {
            const int32_t j = x - base;
            xs[x - x0] = px + dx * j;
            ys[x - x0] = py + dy * j;
        }
        if (x == base + RECTIFY_MAP_STEP && x < x1) {
            xs[x - x0] = qx;
            ys[x - x0] = qy;
            ++x;
        }
    }
    for (; x < x1; ++x) {
        xs[x - x0] = ex[blocks + x - blockEnd];
        ys[x - x0] = ey[blocks + x - blockEnd];
    }
}

// Pixels [0, n) of an output row segment from their source points (srcRow:
// the input's pixels at the same place, for kept fourth bytes).
template <int PB>
void SampleRowPlain(const double* xs, const double* ys, int32_t n, const EngineImage& src,
                    const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
    for (int32_t x = 0; x < n; ++x)
        SampleOrFill<PB>(xs[x], ys[x], src, f, srcRow + static_cast<size_t>(x) * PB,
                         row + static_cast<size_t>(x) * PB);
}

template <int PB>
void SampleRow(const double* xs, const double* ys, int32_t n, bool wide, const EngineImage& src,
               const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
#if defined(RECTIFY_WIDE_FORMS)
    if (wide) {
        return SampleRowWide<PB>(xs, ys, n, src, f, srcRow, row);
    }
#endif
    SampleRowPlain<PB>(xs, ys, n, src, f, srcRow, row);
}

// Samples the area (w x h) from its exact points into out, row by row in
// segments, and fills the rest of every row. Segment k holds columns
// 1 + 128 k .. 128 (k + 1), the first one column 0 too, so that no segment
// cuts a block of 32 columns; the wide forms sample whole blocks from their
// end points.
template <int PB>
void SampleArea(const EngineImage& src, const ExactPoints& e, int32_t w, int32_t h, const FillColour& fill,
                EngineImage* out) {
    static_assert(kSegmentColumns % RECTIFY_MAP_STEP == 0);
#if defined(RECTIFY_WIDE_FORMS)
    const bool wide = Cpu_UseWideForms() && src.width <= kFarOutside && src.height <= kFarOutside;
#else
    const bool wide = false;
#endif
    const int32_t blockEnd = e.blocks * RECTIFY_MAP_STEP;
    double xs[kSegmentColumns + 1], ys[kSegmentColumns + 1];
    for (int32_t y = 0; y < h; ++y) {
        const double* ex = e.xs.get() + size_t(y) * e.perRow;
        const double* ey = e.ys.get() + size_t(y) * e.perRow;
        const uint8_t* srcRow = src.rows[y];
        uint8_t* row = out->rows[y];
        for (int32_t x0 = 0, x1 = 0; x0 < w; x0 = x1) {
            x1 = std::min(w, std::max(x0, 1) + kSegmentColumns);
            int32_t x = x0;
#if defined(RECTIFY_WIDE_FORMS)
            if (wide) {
                if (x == 0) SampleOrFill<PB>(ex[0], ey[0], src, fill, srcRow, row), x = 1;
                for (; x < x1 && x <= blockEnd; x += RECTIFY_MAP_STEP) {
                    const int32_t b = (x - 1) / RECTIFY_MAP_STEP;
                    const double px = ex[b], py = ey[b], qx = ex[b + 1], qy = ey[b + 1];
                    const double dx = (qx - px) / RECTIFY_MAP_STEP, dy = (qy - py) / RECTIFY_MAP_STEP;
                    const size_t at = static_cast<size_t>(x) * PB;
                    SampleBlockWide<PB>(px, dx, py, dy, qx, qy, src, fill, srcRow + at, row + at,
                                        x + RECTIFY_MAP_STEP + 2 <= w);
                }
            }
#endif
            if (x >= x1) continue;
            SegmentPoints(ex, ey, e.blocks, x, x1, xs, ys);
            const size_t at = static_cast<size_t>(x) * PB;
            SampleRow<PB>(xs, ys, x1 - x, wide, src, fill, srcRow + at, row + at);
        }
    }
    for (int32_t y = 0; y < out->height; ++y)
        FillTail<PB>(src.rows[y], y < h ? w : 0, out->width, out->stride, fill, out->rows[y]);
}

}  // namespace

EngineStatus CSkwDet_RectifyPage(PageDetectSettings settings, SideCurve left, SideCurve right,
                                 SideCurve top, SideCurve bottom, RectGeometry rect,
                                 int32_t outWidth, int32_t outHeight, ColorBGR fill,
                                 EngineImage* image) {
    if (image == nullptr || !Image_IsValid(*image) || (image->bits != 8 && image->bits != 24))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage src = *image;
    const Tetragon& t = rect.target;
    PointMapper mapper{t, left, right, top, bottom, src.width, src.height,
                       (t.tlX + t.trX + t.blX + t.brX) / 4.0, (t.tlY + t.trY + t.blY + t.brY) / 4.0};
    const int32_t w = std::clamp(outWidth, 0, src.width);
    const int32_t h = std::clamp(outHeight, 0, src.height);
    const int32_t rows = w > 0 ? h : 0;
    // Every point is mapped before a pixel is written, so that a failing
    // point leaves the image as it was.
    ExactPoints exact;
    EngineStatus rc;
    if (rows > 0) {
        if ((rc = exact.Allocate(w, rows)) != ENGINE_OK) return rc;
        if ((rc = MapExactPoints(mapper, w, rows, &exact)) != ENGINE_OK) return rc;
    }
    ImageOwner out;
    rc = Image_Alloc(out.get(), src.bits, src.channels, src.stride, src.width, src.height, src.xDpi,
                     src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    const FillColour f = FillOf(fill);
    if (src.bits == 8) SampleArea<1>(src, exact, w, rows, f, out.get());
    else if (src.channels == 4) SampleArea<4>(src, exact, w, rows, f, out.get());
    else SampleArea<3>(src, exact, w, rows, f, out.get());
    CSkwDet_ProgressStep(settings);
    rc = Image_CopyPixelsInto(*out, image);
    if (rc != ENGINE_OK) return rc;
    CSkwDet_ProgressStep(settings);
    return ENGINE_OK;
}
