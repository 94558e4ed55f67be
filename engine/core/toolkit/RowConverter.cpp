// RowConverter.cpp: the gray-to-bitonal row converter (see RowConverter.h).
//
// One pass over the rows keeps five rows of gradients, the per-column sum of
// those five, and the per-column darkest and brightest values of the seven
// source rows around the current one; every output row is decided from them
// and packed to bits. Gradients are at most 1016 and their 5 x 5 sums at most
// 25,400, so every step fits 16-bit lanes: the threshold's factor
// lo - lo a / 128 + a lies in 0..255 for a in 0..255, and its product with
// hi - lo stays below 65,536.
#include "engine/core/toolkit/RowConverter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "engine/core/toolkit/BitonalRows.h"
#include "engine/core/toolkit/RowConverterAvx2.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"

namespace {

// A pixel's decision uses gradients up to two pixels away, and each gradient reads one pixel
// further, so the full reach is 2 + 1 = 3 on every side.
constexpr int32_t kBorder = 3;          // rows and columns without a full 7 x 7 window
constexpr int32_t kGradientRows = 5;    // the edge sum's window height
// Upper clamp for the gradient level. Twice this value is 8190, which still fits the signed 16-bit
// comparison in the packed decision step.
constexpr int32_t kMaxGradientLevel = 4095;
constexpr uint8_t kEdgeByte = 255;        // an edge pixel in the decision row and map

// Working rows of one conversion, released on every way out.
struct WorkRows {
    // All pointers start as null, so when Allocate gives up partway the destructor sees either
    // null or a buffer this struct owns. Pass the struct by reference, because the destructor
    // releases what the pointers hold.
    uint16_t* gradient[kGradientRows] = {};
    uint16_t* columnSum = nullptr;
    uint8_t* columnMin = nullptr;
    uint8_t* columnMax = nullptr;
    uint8_t* white = nullptr;
    uint8_t* edge = nullptr;
    ~WorkRows() {
        for (uint16_t*& g : gradient) Mem_Free(&g);
        Mem_Free(&columnSum);
        Mem_Free(&columnMin);
        Mem_Free(&columnMax);
        Mem_Free(&white);
        Mem_Free(&edge);
    }
    // Returns false if any buffer is missing; the ones already obtained stay in the struct for the
    // destructor. A width of 100 gives 112 elements: 104 for whole groups and 8 spare. The buffers
    // start zeroed, which matters for gradient columns 0 and w - 1, since the gradient step does
    // not write them but the column sum reads them.
    bool Allocate(int32_t width) {
        // Rows rounded up to whole 8-lane groups plus one spare group.
        const size_t n = (size_t(width) + 15) & ~size_t(7);
        for (uint16_t*& g : gradient) g = static_cast<uint16_t*>(Mem_Calloc(n, sizeof(uint16_t)));
        columnSum = static_cast<uint16_t*>(Mem_Calloc(n, sizeof(uint16_t)));
        columnMin = static_cast<uint8_t*>(Mem_Calloc(n, 1));
        columnMax = static_cast<uint8_t*>(Mem_Calloc(n, 1));
        white = static_cast<uint8_t*>(Mem_Calloc(n, 1));
        edge = static_cast<uint8_t*>(Mem_Calloc(n, 1));
        for (uint16_t* g : gradient)
            if (g == nullptr) return false;
        return columnSum && columnMin && columnMax && white && edge;
    }
};

// ---- Plain forms -----------------------------------------------------------------

// Gradients of row r for columns from..w - 2 (the caller's rows r - 1, r, r + 1).
void GradientRowPlain(const uint8_t* t, const uint8_t* m, const uint8_t* b, int32_t from, int32_t w, uint16_t* out) {
    for (int32_t x = from; x <= w - 2; ++x) {
        // Clearing the lowest bit limits each sample to 254, so a weighted side of four samples is
        // at most 1016. The packed form applies the same mask, and both must keep it to agree.
        const int32_t tl = t[x - 1] & 0xFE, tc = t[x] & 0xFE, tr = t[x + 1] & 0xFE;
        const int32_t ml = m[x - 1] & 0xFE, mr = m[x + 1] & 0xFE;
        const int32_t bl = b[x - 1] & 0xFE, bc = b[x] & 0xFE, br = b[x + 1] & 0xFE;
        const int32_t gy = (tl + 2 * tc + tr) - (bl + 2 * bc + br);
        const int32_t gx = (tl + 2 * ml + bl) - (tr + 2 * mr + br);
        // With a left and centre column of 0 and a right column of 255, gx is -4 * 254 = -1016 and
        // gy is 0, so the stored value is 508. Halving keeps the largest result at 1016.
        out[x] = uint16_t((std::abs(gx) + std::abs(gy)) / 2);
    }
}

// The five rows are simply added, so their order in the ring of gradient rows does not matter.
void ColumnSumPlain(uint16_t* const* g, int32_t from, int32_t w, uint16_t* out) {
    for (int32_t x = from; x < w; ++x) out[x] = uint16_t(g[0][x] + g[1][x] + g[2][x] + g[3][x] + g[4][x]);
}

// Takes the minimum and maximum down seven rows for each column. The decision step then combines
// seven neighbouring columns, which gives the bounds of the 7 x 7 window without reading 49 pixels
// per output pixel.
void ColumnRangePlain(const uint8_t* const* rows, int32_t from, int32_t w, uint8_t* lo, uint8_t* hi) {
    for (int32_t x = from; x < w; ++x) {
        uint8_t a = rows[0][x], b = rows[0][x];
        for (int k = 1; k < 7; ++k) {
            a = std::min(a, rows[k][x]);
            b = std::max(b, rows[k][x]);
        }
        lo[x] = a;
        hi[x] = b;
    }
}

// Decides columns from..w - 4 of a row: white[x] 1 for white, edge[x] 255 for an
// edge pixel (the decision map's value) and 0 elsewhere.
void DecidePlain(const uint8_t* src, const uint16_t* sum, const uint8_t* lo, const uint8_t* hi, int32_t from,
                 int32_t w, int32_t twiceLevel, int32_t b, int32_t a, uint8_t* white, uint8_t* edge) {
    for (int32_t x = from; x <= w - 4; ++x) {
        // Adding five column sums completes the 5 x 5 gradient sum. At the outermost decided
        // columns, 3 and w - 4, this reads columns 1 and w - 2, the first and last that hold real
        // gradients.
        const int32_t s = sum[x - 2] + sum[x - 1] + sum[x] + sum[x + 1] + sum[x + 2];
        const int32_t v = src[x];
        // The comparison is strict, so a flat window with a sum of 0 is not an edge even when the
        // level is 0. Such pixels go to the fixed brightness test.
        if (s > twiceLevel) {
            int32_t l = lo[x - 3], h = hi[x - 3];
            for (int k = -2; k <= 3; ++k) {
                l = std::min<int32_t>(l, lo[x + k]);
                h = std::max<int32_t>(h, hi[x + k]);
            }
            // The threshold lies between the window's darkest value l and brightest value h. For l
            // = 40, h = 200, a = 0 it is 40 + 40 * 160 / 256 = 65; with a = 64 the factor becomes
            // 40 - 20 + 64 = 84 and the threshold 40 + 52 = 92. A larger a raises the threshold
            // where l is below 128 and lowers it where l is above. The divisions truncate, and the
            // packed form's shifts give the same values.
            const int32_t t = l + ((l - (l * a) / 128 + a) * (h - l)) / 256;
            white[x] = v > t;
            edge[x] = kEdgeByte;
        } else {
            white[x] = v > b;
            edge[x] = 0;
        }
    }
}

// ---- Packed forms (SSE2) -----------------------------------------------------------

#if defined(__SSE2__)

inline __m128i Load8u(const uint8_t* p) {
    // Reads exactly eight bytes and widens them to 16-bit lanes by interleaving with zeros.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Load16(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// SSE2 has no 16-bit absolute value, so this takes the larger of v and -v. It would fail for
// -32768, but the gradients passed in stay within -1016..1016.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Does eight columns at a time and hands the rest to the plain form. For w = 20 the groups start
// at columns 1 and 9, and the plain form does 17 and 18.
void GradientRowPacked(const uint8_t* t, const uint8_t* m, const uint8_t* b, int32_t w, uint16_t* out) {
    const __m128i even = _mm_set1_epi16(0xFE);
    int32_t x = 1;
    // The furthest load covers columns x + 1 to x + 8, so this bound keeps it inside the row.
    for (; x + 8 <= w - 1; x += 8) {
        auto at = [&](const uint8_t* row, int d) { return _mm_and_si128(Load8u(row + x + d), even); };
        const __m128i tl = at(t, -1), tc = at(t, 0), tr = at(t, 1);
        const __m128i ml = at(m, -1), mr = at(m, 1);
        const __m128i bl = at(b, -1), bc = at(b, 0), br = at(b, 1);
        const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(tl, tr), _mm_slli_epi16(tc, 1)),
                                         _mm_add_epi16(_mm_add_epi16(bl, br), _mm_slli_epi16(bc, 1)));
        const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(tl, bl), _mm_slli_epi16(ml, 1)),
                                         _mm_add_epi16(_mm_add_epi16(tr, br), _mm_slli_epi16(mr, 1)));
        Store16(out + x, _mm_srli_epi16(_mm_add_epi16(Abs16(gx), Abs16(gy)), 1));
    }
    GradientRowPlain(t, m, b, x, w, out);
}

void ColumnSumPacked(uint16_t* const* g, int32_t w, uint16_t* out) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m128i s = _mm_add_epi16(Load16(g[0] + x), Load16(g[1] + x));
        s = _mm_add_epi16(s, _mm_add_epi16(Load16(g[2] + x), Load16(g[3] + x)));
        Store16(out + x, _mm_add_epi16(s, Load16(g[4] + x)));
    }
    ColumnSumPlain(g, x, w, out);
}

// Starts at a given column so that the wide decision form can fill in just the ranges its
// remaining columns need. The bytes are compared unsigned, sixteen columns per step, and the plain
// form finishes the row.
void ColumnRangePackedFrom(const uint8_t* const* rows, int32_t x, int32_t w, uint8_t* lo, uint8_t* hi) {
    for (; x + 16 <= w; x += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x)), b = a;
        for (int k = 1; k < 7; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            a = _mm_min_epu8(a, v);
            b = _mm_max_epu8(b, v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + x), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + x), b);
    }
    ColumnRangePlain(rows, x, w, lo, hi);
}

void ColumnRangePacked(const uint8_t* const* rows, int32_t w, uint8_t* lo, uint8_t* hi) {
    ColumnRangePackedFrom(rows, 0, w, lo, hi);
}

// Gives the same results as DecidePlain with both outcomes computed for every lane and one picked
// by mask. It runs groups of sixteen, then of eight, then the plain form, and x carries the next
// undecided column between them.
void DecidePacked(const uint8_t* src, const uint16_t* sum, const uint8_t* lo, const uint8_t* hi, int32_t from,
                  int32_t w, int32_t twiceLevel, int32_t b, int32_t a, uint8_t* white, uint8_t* edge) {
    // Signed 16-bit comparison is enough here: the doubled level is at most 8190, the 5 x 5 sums
    // at most 25,400 and the pixels at most 255.
    const __m128i level = _mm_set1_epi16(int16_t(twiceLevel)), bright = _mm_set1_epi16(int16_t(b));
    const __m128i aggr = _mm_set1_epi16(int16_t(a)), one = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    // The 16-bit threshold steps of eight pixels whose window bounds are l and h.
    auto threshold = [&](__m128i l, __m128i h) {
        // The product l * a can exceed 32,767, so the shift has to be the logical one. For l =
        // 200, a = 200 the product 40,000 shifts to 312; 200 - 312 is briefly negative, and adding
        // a brings the factor back to 88.
        const __m128i factor = _mm_add_epi16(_mm_sub_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(l, aggr), 7)), aggr);
        return _mm_add_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(factor, _mm_sub_epi16(h, l)), 8));
    };
    auto edgeSum = [&](int32_t at) {
        __m128i s = _mm_add_epi16(Load16(sum + at - 2), Load16(sum + at - 1));
        s = _mm_add_epi16(s, _mm_add_epi16(Load16(sum + at), Load16(sum + at + 1)));
        return _mm_add_epi16(s, Load16(sum + at + 2));
    };
    int32_t x = from;
    // Sixteen pixels at a time: the 7-wide bounds once over byte lanes.
    for (; x + 16 <= w - 3; x += 16) {
        // The loads at x - 3 to x + 3 slide the window across sixteen pixels at once. The last one
        // ends at column x + 18, which the loop bound keeps at or below w - 1.
        __m128i l16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + x - 3));
        __m128i h16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + x - 3));
        for (int k = -2; k <= 3; ++k) {
            l16 = _mm_min_epu8(l16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + x + k)));
            h16 = _mm_max_epu8(h16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + x + k)));
        }
        const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i whites[2], edges[2];
        // The bounds fit in bytes, but the sums and products need 16 bits, so the sixteen pixels
        // are split into a lower and an upper half from here on.
        for (int half = 0; half < 2; ++half) {
            const __m128i l = half ? _mm_unpackhi_epi8(l16, zero) : _mm_unpacklo_epi8(l16, zero);
            const __m128i h = half ? _mm_unpackhi_epi8(h16, zero) : _mm_unpacklo_epi8(h16, zero);
            const __m128i v = half ? _mm_unpackhi_epi8(v16, zero) : _mm_unpacklo_epi8(v16, zero);
            const __m128i isEdge = _mm_cmpgt_epi16(edgeSum(x + 8 * half), level);
            const __m128i whiteEdge = _mm_cmpgt_epi16(v, threshold(l, h)), whiteBright = _mm_cmpgt_epi16(v, bright);
            // Edge lanes take the local threshold's answer and the others take the brightness
            // answer. Masking with one leaves 0 or 1, the form that PackRow and MarkRowPacked rely
            // on.
            whites[half] = _mm_and_si128(
                _mm_or_si128(_mm_and_si128(isEdge, whiteEdge), _mm_andnot_si128(isEdge, whiteBright)), one);
            edges[half] = isEdge;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(white + x), _mm_packus_epi16(whites[0], whites[1]));
        // The signed pack is required: it turns an all-ones lane, which is -1, into 0xFF, while
        // the unsigned pack used for the white bytes would saturate it to 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(edge + x), _mm_packs_epi16(edges[0], edges[1]));
    }
    // At most one group of eight remains after the loop of sixteen. It repeats the same steps with
    // half-width loads, so a change to the threshold has to be made here, in the lambda above and
    // in DecidePlain.
    for (; x + 8 <= w - 3; x += 8) {
        __m128i s = _mm_add_epi16(Load16(sum + x - 2), Load16(sum + x - 1));
        s = _mm_add_epi16(s, _mm_add_epi16(Load16(sum + x), Load16(sum + x + 1)));
        s = _mm_add_epi16(s, Load16(sum + x + 2));
        const __m128i isEdge = _mm_cmpgt_epi16(s, level);
        __m128i l8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + x - 3));
        __m128i h8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + x - 3));
        for (int k = -2; k <= 3; ++k) {
            l8 = _mm_min_epu8(l8, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + x + k)));
            h8 = _mm_max_epu8(h8, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + x + k)));
        }
        const __m128i l = _mm_unpacklo_epi8(l8, _mm_setzero_si128()), h = _mm_unpacklo_epi8(h8, _mm_setzero_si128());
        // factor = l - l a / 128 + a, in 0..255; factor (h - l) / 256 below 256.
        const __m128i factor = _mm_add_epi16(_mm_sub_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(l, aggr), 7)), aggr);
        const __m128i t = _mm_add_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(factor, _mm_sub_epi16(h, l)), 8));
        const __m128i v = Load8u(src + x);
        const __m128i whiteEdge = _mm_cmpgt_epi16(v, t), whiteBright = _mm_cmpgt_epi16(v, bright);
        const __m128i w16 = _mm_or_si128(_mm_and_si128(isEdge, whiteEdge), _mm_andnot_si128(isEdge, whiteBright));
        const __m128i wb = _mm_and_si128(w16, one);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(white + x), _mm_packus_epi16(wb, wb));
        // Lanes of all ones pack to 0xFF, of zeros to 0.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(edge + x), _mm_packs_epi16(isEdge, isEdge));
    }
    DecidePlain(src, sum, lo, hi, x, w, twiceLevel, b, a, white, edge);
}

#endif  // __SSE2__


// Each step's form, chosen once (CpuFeatures.h); the wide and packed forms
// leave the columns after their last whole group to the plain or packed form.
using GradientRowFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, uint16_t*);
using ColumnSumFn = void (*)(uint16_t* const*, int32_t, uint16_t*);
// A row's decisions with the column ranges of its seven rows, which the
// decision step takes first (the wide form only where it needs them).
using DecideFn = void (*)(const uint8_t* const*, const uint8_t*, const uint16_t*, uint8_t*, uint8_t*, int32_t,
                          int32_t, int32_t, int32_t, uint8_t*, uint8_t*);

#if defined(CPU_WIDE_FORMS)
// The AVX2 routine's return value is the column where the plain form takes over, so the two must
// meet without a gap.
void GradientRowWide(const uint8_t* t, const uint8_t* m, const uint8_t* b, int32_t w, uint16_t* out) {
    GradientRowPlain(t, m, b, RowConverter_GradientRowAvx2(t, m, b, w, out), w, out);
}
void ColumnSumWide(uint16_t* const* g, int32_t w, uint16_t* out) {
    ColumnSumPlain(g, RowConverter_ColumnSumAvx2(g, w, out), w, out);
}
void DecideWide(const uint8_t* const* rows, const uint8_t* src, const uint16_t* sum, uint8_t* lo, uint8_t* hi,
                int32_t w, int32_t twiceLevel, int32_t b, int32_t a, uint8_t* white, uint8_t* edge) {
    // The returned column is where the narrower forms continue. It must be at least kBorder,
    // because the next call starts three columns to its left.
    const int32_t x = RowConverter_DecideAvx2(rows, src, sum, lo, hi, kBorder, w, twiceLevel, b, a, white, edge);
    // Deciding column x reads the ranges from x - 3 onwards, so they are computed from there
    // before DecidePacked runs. Starting at x would leave the first three columns of its window
    // unset.
    ColumnRangePackedFrom(rows, x - kBorder, w, lo, hi);
    DecidePacked(src, sum, lo, hi, x, w, twiceLevel, b, a, white, edge);
}
#endif

void GradientRowAll(const uint8_t* t, const uint8_t* m, const uint8_t* b, int32_t w, uint16_t* out) {
    GradientRowPlain(t, m, b, 1, w, out);
}
void ColumnSumAll(uint16_t* const* g, int32_t w, uint16_t* out) { ColumnSumPlain(g, 0, w, out); }
void DecideAll(const uint8_t* const* rows, const uint8_t* src, const uint16_t* sum, uint8_t* lo, uint8_t* hi,
               int32_t w, int32_t twiceLevel, int32_t b, int32_t a, uint8_t* white, uint8_t* edge) {
    // The ranges have to be filled for the whole row first, because each decision looks three
    // columns ahead as well as behind.
    ColumnRangePlain(rows, 0, w, lo, hi);
    DecidePlain(src, sum, lo, hi, kBorder, w, twiceLevel, b, a, white, edge);
}
#if defined(__SSE2__)
void DecidePackedAll(const uint8_t* const* rows, const uint8_t* src, const uint16_t* sum, uint8_t* lo, uint8_t* hi,
                     int32_t w, int32_t twiceLevel, int32_t b, int32_t a, uint8_t* white, uint8_t* edge) {
    ColumnRangePacked(rows, w, lo, hi);
    DecidePacked(src, sum, lo, hi, kBorder, w, twiceLevel, b, a, white, edge);
}
#endif

// The selectors test from the widest form down and return the first one the processor level
// allows. The plain form has no condition, so there is always a result, and f goes unused when
// neither macro is defined.
CpuKernel<GradientRowFn> g_gradientRow{[]([[maybe_unused]] CpuForms f) -> GradientRowFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return GradientRowWide;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return GradientRowPacked;
#endif
    return GradientRowAll;
}};
CpuKernel<ColumnSumFn> g_columnSum{[]([[maybe_unused]] CpuForms f) -> ColumnSumFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ColumnSumWide;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return ColumnSumPacked;
#endif
    return ColumnSumAll;
}};
// The forms chosen here all take the seven source rows and fill lo and hi themselves as scratch,
// so the caller need not know which form is running.
CpuKernel<DecideFn> g_decide{[]([[maybe_unused]] CpuForms f) -> DecideFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return DecideWide;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return DecidePackedAll;
#endif
    return DecideAll;
}};

// A decision map row from the edge and white bytes of columns from..to - 1:
// 0 off the edges, 255 for a white edge pixel, blackEdge for a black one;
// sixteen at a time where the processor has the packed forms.
using MarkRowFn = void (*)(const uint8_t* edge, const uint8_t* white, int32_t from, int32_t to, uint8_t blackEdge,
                           uint8_t* d);
void MarkRowPlain(const uint8_t* edge, const uint8_t* white, int32_t from, int32_t to, uint8_t blackEdge, uint8_t* d) {
    // The edge byte is 0 or 255 and works as a mask. With blackEdge = 128, a black edge pixel
    // gives 255 & 128 = 128, a white one 255, and a pixel off the edges 0 whatever its colour. A
    // blackEdge of 0 would make black edge pixels look the same as pixels off the edges.
    for (int32_t x = from; x < to; ++x) d[x] = uint8_t(edge[x] & (white[x] ? 0xFF : blackEdge));
}
#if defined(__SSE2__)
void MarkRowPacked(const uint8_t* edge, const uint8_t* white, int32_t from, int32_t to, uint8_t blackEdge,
                   uint8_t* d) {
    const __m128i black = _mm_set1_epi8(static_cast<char>(blackEdge)), zero = _mm_setzero_si128();
    int32_t x = from;
    for (; x + 16 <= to; x += 16) {
        // White bytes are 0 or 1: 0 - 1 is all ones.
        const __m128i whiteAll = _mm_sub_epi8(zero, _mm_loadu_si128(reinterpret_cast<const __m128i*>(white + x)));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge + x));
        // OR-ing with blackEdge leaves 0xFF where the pixel is white and blackEdge where it is
        // black; the edge mask then clears everything else, as in the plain form.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_and_si128(e, _mm_or_si128(whiteAll, black)));
    }
    MarkRowPlain(edge, white, x, to, blackEdge, d);
}
#endif
CpuKernel<MarkRowFn> g_markRow{[]([[maybe_unused]] CpuForms f) -> MarkRowFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return MarkRowPacked;
#endif
    return MarkRowPlain;
}};

// Brightness alone for columns from..to - 1: white above b.
void Brightness(const uint8_t* src, int32_t from, int32_t to, int32_t b, uint8_t* white) {
    // A pixel equal to b is black, so b = 255 makes every pixel black.
    for (int32_t x = from; x < to; ++x) white[x] = src[x] > b;
}

// The first n pixels of white[] packed into row, every later bit of the row
// set; whole groups of sixteen packed by the form chosen.
void PackRow(BitonalRowsPackFn packRun, const uint8_t* white, int32_t n, int32_t stride, uint8_t* row) {
    // The packer returns how many pixels it has done. The code below uses x >> 3 as the next byte,
    // so that count must be a multiple of 8.
    int32_t x = packRun(white, n, row);
    for (; x + 8 <= n; x += 8) {
        const uint8_t* p = white + x;
        // The first pixel goes to the highest bit, and a set bit means white. The shifts need
        // white[] to hold exactly 0 or 1; any other value would spill into neighbouring bits.
        row[x >> 3] = uint8_t((p[0] << 7) | (p[1] << 6) | (p[2] << 5) | (p[3] << 4) | (p[4] << 3) | (p[5] << 2) |
                              (p[6] << 1) | p[7]);
    }
    // The last partial byte starts all white and black pixels clear their bits. For n = 21 the
    // five pixels left at x = 16 use bits 7 to 3 of byte 2, and bits 2 to 0 stay set. Moving x to
    // 24 makes the fill below start at byte 3.
    if (x < n) {
        uint8_t byte = 0xFF;
        for (int32_t k = 0; k < n - x; ++k)
            if (!white[x + k]) byte = uint8_t(byte & ~(0x80u >> k));
        row[x >> 3] = byte;
        x += 8;
    }
    if ((x >> 3) < stride) std::memset(row + (x >> 3), 0xFF, size_t(stride - (x >> 3)));
}

}  // namespace

// Maps a contrast setting to a gradient level through three falling straight lines, so a higher
// contrast accepts weaker edges. The pieces nearly meet at the joins: 20 gives 900 and 21 gives
// 897, 128 gives 550 and 129 gives 546. Contrast 0 gives 4095, the same as a negative one, and 255
// or more gives 0.
int32_t CBinarize_GradientThreshold(int32_t c) {
    if (c < 0) return kMaxGradientLevel;
    if (c > 254) c = 255;
    if (c <= 20) return (81910 - 3195 * c) / 20;
    if (c <= 128) return (104254 - 350 * c) / 108;
    return (140313 - 550 * c) / 127;
}

// Marks black and white edge pixels alike with 255, which lets the decision map be copied straight
// from the edge row.
EngineStatus CBinarize_ConvertToBitonal(EngineImage input, EngineImage* output, EngineImage* decisions,
                                        int32_t gradientLevel, uint8_t brightness, int32_t aggressiveness) {
    return CBinarize_ConvertToBitonalMarked(input, output, decisions, gradientLevel, brightness, aggressiveness,
                                            kEdgeByte);
}

// Pixels with a full window are decided by edge or brightness, and the three-pixel frame by
// brightness alone. The output may be narrower than the input, in which case columns are cut off,
// or wider, in which case the rest of each row is white. Output rows below the input's height are
// not touched. The map is optional, and its first and last three rows are not written.
EngineStatus CBinarize_ConvertToBitonalMarked(EngineImage input, EngineImage* output, EngineImage* decisions,
                                              int32_t gradientLevel, uint8_t brightness, int32_t aggressiveness,
                                              uint8_t blackEdge) {
    CBinarize_DetectCpuFeatures();
    // The map is indexed by input columns and rows, so it must be at least as large as the input,
    // whereas the output needs only enough rows.
    if (output == nullptr || !Image_IsValid(input) || input.bits != 8 || input.channels != 1 ||
        !Image_IsValid(*output) || output->bits != 1 || output->height < input.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = input.width, h = input.height;
    if (decisions != nullptr && (!Image_IsValid(*decisions) || decisions->bits != 8 || decisions->channels != 1 ||
                                 decisions->width < w || decisions->height < h))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t a = std::clamp(aggressiveness, 0, ROWCONV_MAX_AGGRESSIVENESS);
    const int32_t b = brightness;
    // The level is doubled once here because it is compared with a sum of halved gradients: a
    // level of 900 requires a 5 x 5 sum above 1800.
    const int32_t twiceLevel = 2 * std::clamp(gradientLevel, 0, kMaxGradientLevel);
    const int32_t n = std::min(w, output->width);
    WorkRows work;
    if (!work.Allocate(w)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The forms are fetched once per conversion, before the row loops, so every row of an image
    // goes through the same ones.
    const GradientRowFn gradientRow = g_gradientRow();
    const ColumnSumFn columnSum = g_columnSum();
    const DecideFn decide = g_decide();
    const BitonalRowsPackFn packRun = BitonalRows_PackRun();
    const MarkRowFn markRow = g_markRow();

    // The windowed path reads source rows 0 to 6 before its first decision and sets three columns
    // aside on each side, so it relies on both minimums being at least 7.
    const bool windowed = h >= ROWCONV_MIN_ROWS && w >= ROWCONV_MIN_COLUMNS;
    // Works on the full input width but packs only the n pixels the output can hold. It overwrites
    // work.white, which is free to reuse between rows.
    auto brightnessRow = [&](int32_t y) {
        Brightness(input.rows[y], 0, w, b, work.white);
        PackRow(packRun, work.white, n, output->stride, output->rows[y]);
    };
    if (!windowed) {
        for (int32_t y = 0; y < h; ++y) {
            brightnessRow(y);
            // Without windows there are no edges, so the map is cleared for the same rows that the
            // windowed path would write.
            if (decisions != nullptr && y >= kBorder && y < h - kBorder) std::memset(decisions->rows[y], 0, size_t(w));
        }
        return ENGINE_OK;
    }
    // The top and bottom rows are done in pairs, since they lack three neighbours above or below.
    for (int32_t y = 0; y < kBorder; ++y) {
        brightnessRow(y);
        brightnessRow(h - 1 - y);
    }
    // Gradient rows 1 to 5 before the first decided row; row r lives in ring slot r % 5.
    for (int32_t r = 1; r <= kGradientRows; ++r)
        gradientRow(input.rows[r - 1], input.rows[r], input.rows[r + 1], w, work.gradient[r % kGradientRows]);
    // The last decided row is h - 4, because its window and its newest gradient row both read
    // source row y + 3.
    for (int32_t y = kBorder; y <= h - 4; ++y) {
        if (y > kBorder) {
            // Only one new gradient row is needed per step. At y = 4 it is row 6, which goes into
            // slot 1 over row 1, leaving rows 2 to 6 in the ring.
            const int32_t r = y + 2;
            gradientRow(input.rows[r - 1], input.rows[r], input.rows[r + 1], w, work.gradient[r % kGradientRows]);
        }
        columnSum(work.gradient, w, work.columnSum);
        // These two calls fill columns 0 to 2 and w - 3 to w - 1, and decide fills those between.
        // All three must run before PackRow, or it would pack values left from an earlier row.
        Brightness(input.rows[y], 0, kBorder, b, work.white);
        Brightness(input.rows[y], w - kBorder, w, b, work.white);
        // The first argument points at the row pointer for y - 3, so the step can index the
        // window's seven rows as 0 to 6.
        decide(input.rows + y - kBorder, input.rows[y], work.columnSum, work.columnMin, work.columnMax, w,
               twiceLevel, b, a, work.white, work.edge);
        PackRow(packRun, work.white, n, output->stride, output->rows[y]);
        if (decisions != nullptr) {
            uint8_t* d = decisions->rows[y];
            // The side columns are cleared explicitly because work.edge is not set there for any
            // row.
            std::memset(d, 0, size_t(kBorder));
            std::memset(d + w - kBorder, 0, size_t(kBorder));
            // With 255 for black edges as well, the edge row already equals the map row and a copy
            // is enough. Otherwise the white bytes are needed to tell the two kinds apart.
            if (blackEdge == kEdgeByte)
                std::memcpy(d + kBorder, work.edge + kBorder, size_t(w - 2 * kBorder));
            else
                markRow(work.edge, work.white, kBorder, w - kBorder, blackEdge, d);
        }
    }
    return ENGINE_OK;
}

// Single-channel input goes straight to the converter, and its weights are neither used nor
// checked. Other input is first reduced to a temporary gray image of the same size, so an
// unsuitable output is reported only after that work.
EngineStatus CBinarize_GrayToBitonal(EngineImage input, int32_t aggressiveness, int32_t redWeight,
                                     int32_t greenWeight, int32_t blueWeight, int32_t contrast,
                                     uint8_t brightness, EngineImage* output) {
    if (!Image_IsValid(input)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t level = CBinarize_GradientThreshold(contrast);
    if (input.channels == 1) return CBinarize_ConvertToBitonal(input, output, nullptr, level, brightness, aggressiveness);
    // No weight may be negative and at least one must be positive, so the gray conversion does not
    // get an all-zero set.
    if (blueWeight < 0 || greenWeight < 0 || redWeight < 0 || blueWeight + greenWeight + redWeight <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    ImageOwner gray;
    EngineStatus rc = Image_Alloc(gray.get(), 8, 1, -1, input.width, input.height, input.xDpi, input.yDpi, 0);
    // The conversion runs only if the allocation succeeded, and a negative status from either is
    // returned below. The weights are passed in blue, green, red order, the reverse of this
    // function's own parameters.
    if (rc >= 0) rc = Convert_ColorToGray(blueWeight, greenWeight, redWeight, input, gray.get());
    if (rc < 0) return rc;
    return CBinarize_ConvertToBitonal(*gray, output, nullptr, level, brightness, aggressiveness);
}
