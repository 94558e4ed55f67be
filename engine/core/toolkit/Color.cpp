// Colour and gray conversion, 3 x 3 filters and colour planes. Every routine
// works on whole rows with plain loops the compiler vectorises; the weight sets
// of the gray conversion that the engine uses have their own loops.
#include "engine/core/toolkit/Color.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/ColorAvx2.h"
#include "engine/core/toolkit/ColorGrayRows.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Pixel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Converts images between bitonal, gray and colour, smooths, sharpens and marks edges over 3 x 3
// neighbourhoods, and splits or joins colour planes, going through the images' row tables. The
// functions that return a status check their arguments first, then walk the rows with a step of
// one pixel's bytes. Smoothing runs kernels that return the index where they stopped, and a plain
// loop carries on from there, so both must compute the same formula. The filters read source rows
// next to output rows already written, so source and destination must not share pixels.
int PixelSize(const EngineImage& im) { return im.bits == 8 ? 1 : im.channels; }
// Counts the bytes of a pixel that carry colour. PixelSize also counts a fourth byte, so a loop
// bounded by this value steps over the padding, which has to be copied separately where the output
// needs it.
int ColourBytes(const EngineImage& im) { return im.bits == 8 ? 1 : 3; }

bool SameSizeAndDpi(const EngineImage& a, const EngineImage& b) {
    return a.width == b.width && a.height == b.height && a.xDpi == b.xDpi && a.yDpi == b.yDpi;
}

// Leaves out stride and resolution, so two images that pass may still have rows of different byte
// lengths.
bool SameGeometry(const EngineImage& a, const EngineImage& b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits && a.channels == b.channels;
}

// Copies the border that a 3 x 3 filter leaves: rows 0, 1, h-2, h-1 whole and
// the first two and last two pixels of every other row.
void CopyBorder2(const EngineImage& src, EngineImage* dest) {
    const int32_t h = src.height, w = src.width, n = PixelSize(src);
    // The smaller stride keeps the whole-row copy inside both images when their strides differ.
    const size_t rowBytes = size_t(std::min(src.stride, dest->stride));
    for (int32_t y = 0; y < h; ++y) {
        // With four rows or fewer this holds for each row, so such an image is simply copied.
        if (y < 2 || y >= h - 2) {
            std::memcpy(dest->rows[y], src.rows[y], rowBytes);
            continue;
        }
        // The clamps here and on from keep narrow images in range: width 1 gives edge 1 and from
        // 0, and width 3 gives edge 2 and from 1, which copies the middle pixel twice without
        // harm.
        const int32_t edge = std::min<int32_t>(2, w);
        std::memcpy(dest->rows[y], src.rows[y], size_t(edge) * n);
        const int32_t from = std::max<int32_t>(w - 2, 0);
        std::memcpy(dest->rows[y] + size_t(from) * n, src.rows[y] + size_t(from) * n,
                    size_t(w - from) * n);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

void Convert_Invert(EngineImage src, EngineImage* dest) {
    // Works on bytes, not pixels, so it suits any depth: 255 - v flips all eight bits, which also
    // inverts a 1-bit row. Row padding and fourth bytes are inverted too. Each output byte depends
    // on the same input byte alone, so src and dest may be the same image.
    if (dest == nullptr || src.rows == nullptr || dest->rows == nullptr) return;
    const int32_t n = std::min(src.stride, dest->stride);
    for (int32_t y = 0; y < src.height && y < dest->height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dest->rows[y];
        for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(255 - s[i]);
    }
}

EngineStatus Convert_BitonalToDeep(EngineImage src, EngineImage* dest) {
    if (dest == nullptr || !Image_IsValid(src) || src.bits != 1 || !Image_IsValid(*dest) ||
        dest->bits < 8 || !SameSizeAndDpi(src, *dest))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int n = PixelSize(*dest), colours = ColourBytes(*dest);
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dest->rows[y];
        for (int32_t x = 0; x < src.width; ++x, d += n) {
            // Pixel 0 is the top bit of its byte: x = 10 reads byte 1 with mask 0x20. In a
            // four-byte destination only the three colour bytes are set, and the fourth keeps its
            // value.
            const uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            for (int c = 0; c < colours; ++c) d[c] = v;
        }
    }
    return ENGINE_OK;
}

namespace {

// Eight bytes of 0 or 1 (byte i for pixel i) packed into one row byte, pixel 0
// in the most significant bit: the multiplier moves byte i to bit 63 - i, and
// no two partial products meet, so nothing carries.
inline uint8_t PackBits(uint64_t ones) { return uint8_t((ones * 0x8040201008040201ull) >> 56); }

// One row of 8-bit pixels: bit 1 (white) where the value is at least t.
void ThresholdGrayRow(const uint8_t* s, uint8_t* d, int32_t w, int t) {
    // Expects t in 0..255, since the packed loop keeps just its low byte while the plain loop
    // compares the full int. At t = 0 each pixel comes out white.
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i vt = _mm_set1_epi8(char(t));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        // t - v saturates to 0 exactly when v >= t.
        const __m128i white = _mm_and_si128(_mm_cmpeq_epi8(_mm_subs_epu8(vt, v), zero), one);
        // The comparison leaves 0xFF or 0, cut down to 1 or 0 above because PackBits needs bytes
        // of 0 or 1. Copying to 64-bit integers puts pixel i in byte i, counted from the least
        // significant, which is the order the multiplier expects.
        uint64_t lo, hi;
        std::memcpy(&lo, &white, 8);
        std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&white) + 8, 8);
        d[x >> 3] = PackBits(lo);
        d[(x >> 3) + 1] = PackBits(hi);
    }
#endif
    // The packed loop advances by 16, so x is a multiple of 8 here and each turn fills one whole
    // output byte. With three pixels left, 0xFF >> 3 sets the five unused low bits; with eight or
    // more the shift gives 0 and adds nothing.
    for (; x < w; x += 8) {
        unsigned white = 0;
        for (int32_t k = 0; k < 8 && x + k < w; ++k) white |= unsigned(s[x + k] >= t) << (7 - k);
        d[x >> 3] = uint8_t(white | (0xFFu >> std::min(8, w - x)));  // padding stays white
    }
}

template <int N>
void ThresholdColourRow(const uint8_t* s, uint8_t* d, int32_t w, int t) {
    // The weights 1, 7 and 2 add up to 10, so scaling the threshold replaces a division per pixel.
    // For t = 128 the limit is 1280, and the pixel (100, 130, 140) sums to 100 + 910 + 280 = 1290
    // and turns white.
    const int limit = 10 * t;
    for (int32_t x0 = 0; x0 < w; x0 += 8) {
        const int32_t x1 = std::min(x0 + 8, w);
        unsigned white = 0xFFu >> (x1 - x0);  // padding stays white
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t* p = s + size_t(x) * N;
            white |= unsigned(p[0] + 7 * p[1] + 2 * p[2] >= limit) << (7 - (x - x0));
        }
        d[x0 >> 3] = uint8_t(white);
    }
}

}  // namespace

EngineStatus Convert_ToBitonal(EngineImage src, EngineImage* out, int threshold) {
    if (out == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Runs before src is checked, so a bad source returns with out already cleared instead of
    // holding an earlier picture.
    Image_Clear(out);
    if (!Image_IsValid(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.bits == 1) return Image_Duplicate(src, out);
    EngineStatus rc = Image_Alloc(out, 1, 1, -1, src.width, src.height, src.xDpi, src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    // The row loops write just the bytes that hold pixels; this fill makes the rest of each row
    // white as well.
    Image_Fill(out, 0xFF);
    // Only the low eight bits count: 256 acts as 0, which makes the whole picture white, and -1
    // acts as 255.
    const int t = threshold & 0xFF;
    const int n = PixelSize(src);
    for (int32_t y = 0; y < src.height; ++y) {
        if (n == 1)
            ThresholdGrayRow(src.rows[y], out->rows[y], src.width, t);
        else if (n == 3)
            ThresholdColourRow<3>(src.rows[y], out->rows[y], src.width, t);
        else
            ThresholdColourRow<4>(src.rows[y], out->rows[y], src.width, t);
    }
    return ENGINE_OK;
}

EngineStatus Convert_GrayToRGB(EngineImage src, EngineImage* dest) {
    if (dest == nullptr || !Image_IsValid(src) || src.bits != 8 || src.channels != 1 ||
        !Image_IsValid(*dest) || dest->bits < 24 || !SameSizeAndDpi(src, *dest))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int n = dest->channels;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dest->rows[y];
        for (int32_t x = 0; x < src.width; ++x, d += n) d[0] = d[1] = d[2] = s[x];
    }
    return ENGINE_OK;
}

namespace {

// The gray rows' form (wide or plain), chosen once (CpuFeatures.h).
using GrayRowsFn = void (*)(const GrayWeights&, int32_t, const uint8_t* const*, uint8_t* const*, int32_t, int32_t);
// Unlike the smoothing kernels, a form here returns nothing and no plain loop follows the call, so
// whichever is chosen must finish the whole image itself.
CpuKernel<GrayRowsFn> g_grayRows{[]([[maybe_unused]] CpuForms f) -> GrayRowsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return Color_GrayRowsAvx2;
#endif
    return GrayRows;
}};

}  // namespace

EngineStatus Convert_ColorToGray(int a, int b, int c, EngineImage src, EngineImage* dest) {
    if (dest == nullptr || !Image_IsValid(src) || !Image_IsValid(*dest) || dest->bits != 8 ||
        dest->channels != 1 || !SameSizeAndDpi(src, *dest))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // A one-channel source is copied before the weights are looked at, so their values don't
    // matter for it.
    if (src.channels == 1) return Image_CopyPixelsInto(src, dest);
    if (src.channels != 3 && src.channels != 4) return ENGINE_OK;
    // The sum is the divisor of the weighted mean, so it can't be zero, and a negative weight
    // would turn into a huge number in the unsigned casts below.
    if (a < 0 || b < 0 || c < 0 || a + b + c == 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const GrayWeights weights{GrayWeights_KindOf(a, b, c), unsigned(a), unsigned(b), unsigned(c)};
    g_grayRows()(weights, src.channels, src.rows, dest->rows, src.height, src.width);
    return ENGINE_OK;
}

// Converts the area common to both images and leaves each fourth byte as it was. It can't run in
// place: the output advances four bytes a pixel against three for the input, so it would overwrite
// pixels not yet read.
void Convert_RGBToRGBX(EngineImage src, EngineImage* dest) {
    if (dest == nullptr || src.rows == nullptr || dest->rows == nullptr) return;
    if (src.channels != 3 || dest->channels != 4) return;
    const int32_t h = std::min(src.height, dest->height), w = std::min(src.width, dest->width);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dest->rows[y];
        for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

// ---------------------------------------------------------------------------
// Smoothing and sharpening
// ---------------------------------------------------------------------------

namespace {

// Refuses 1-bit images because the filters do arithmetic on bytes. Equal bits and channels let one
// pixel size, taken from src, index both images.
bool FilterArgsOk(const EngineImage& src, const EngineImage* dest) {
    return dest != nullptr && Image_IsValid(src) && src.bits != 1 && Image_IsValid(*dest) &&
           SameGeometry(src, *dest);
}

}  // namespace

namespace {

// The packed steps of the smoothing filters run whole groups of 8 or 16 and
// return where they stopped; the plain loops finish (none: they do it all).
int32_t ColumnSumsNone(const uint8_t*, const uint8_t*, const uint8_t*, uint16_t*, int32_t) { return 0; }
// Returns from and not 0, because the caller's loop resumes at the result, and index 0 would read
// v[-step], ahead of the buffer.
int32_t RowPassNone(const uint16_t*, int32_t, uint8_t*, int32_t from, int32_t) { return from; }
int32_t Blend121None(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t) { return 0; }

#if defined(__SSE2__)
int32_t ColumnSumsPacked(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint16_t* v, int32_t n) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        // The bytes are widened to 16 bits before adding, as a sum can reach 4 * 255 = 1020. The
        // low halves give sums 0..7 and the high halves 8..15, so storing them one after the other
        // keeps the pixel order.
        __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vc, zero));
        __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vc, zero));
        lo = _mm_add_epi16(lo, _mm_slli_epi16(_mm_unpacklo_epi8(vb, zero), 1));
        hi = _mm_add_epi16(hi, _mm_slli_epi16(_mm_unpackhi_epi8(vb, zero), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i + 8), hi);
    }
    return i;
}

int32_t RowPassPacked(const uint16_t* v, int32_t step, uint8_t* out, int32_t from, int32_t to) {
    int32_t i = from;
    for (; i + 8 <= to; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i - step));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + step));
        // Column sums are at most 1020, so the total is at most 4080 and fits 16 bits. Shifted by
        // 4 it is at most 255, so the pack below doesn't clip.
        const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(l, r), _mm_slli_epi16(c, 1)), 4);
        // Stores eight bytes, not sixteen, so nothing at or past to is written.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sum, sum));
    }
    return i;
}

int32_t Blend121Packed(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int32_t n) {
    int32_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vc, zero));
        __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vc, zero));
        lo = _mm_add_epi16(lo, _mm_slli_epi16(_mm_unpacklo_epi8(vb, zero), 1));
        hi = _mm_add_epi16(hi, _mm_slli_epi16(_mm_unpackhi_epi8(vb, zero), 1));
        // 1020 >> 2 is 255, so the pack only narrows the values and the result equals the plain
        // loop's.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
    }
    return x;
}
#endif

// The three steps' forms, chosen once (CpuFeatures.h).
using ColumnSumsFn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint16_t*, int32_t);
using RowPassFn = int32_t (*)(const uint16_t*, int32_t, uint8_t*, int32_t, int32_t);
using Blend121Fn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t);
// The forms are compared by rank, so a processor with a richer form than SSE2 also gets the packed
// version.
CpuKernel<ColumnSumsFn> g_columnSums{[]([[maybe_unused]] CpuForms f) -> ColumnSumsFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return ColumnSumsPacked;
#endif
    return ColumnSumsNone;
}};
CpuKernel<RowPassFn> g_rowPass{[]([[maybe_unused]] CpuForms f) -> RowPassFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return RowPassPacked;
#endif
    return RowPassNone;
}};
CpuKernel<Blend121Fn> g_blend121{[]([[maybe_unused]] CpuForms f) -> Blend121Fn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return Blend121Packed;
#endif
    return Blend121None;
}};

// v[i] = a[i] + 2 b[i] + c[i] as 16-bit sums.
void ColumnSums(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint16_t* v, int32_t n) {
    for (int32_t i = g_columnSums()(a, b, c, v, n); i < n; ++i) v[i] = uint16_t(a[i] + 2 * b[i] + c[i]);
}

// out[i] = (v[i - step] + 2 v[i] + v[i + step]) >> 4 for i in from..to-1.
void RowPass(const uint16_t* v, int32_t step, uint8_t* out, int32_t from, int32_t to) {
    // The caller must keep from >= step and give v at least to + step entries, since both side
    // neighbours are read without a bounds check.
    for (int32_t i = g_rowPass()(v, step, out, from, to); i < to; ++i)
        out[i] = uint8_t((v[i - step] + 2 * v[i] + v[i + step]) >> 4);
}

}  // namespace

// Sums columns first and rows second, but divides once at the end, so the result is rounded down a
// single time. A flat area of 100 gives column sums of 400, a total of 1600 and 1600 >> 4 = 100
// again.
EngineStatus Filter_Smooth3x3Plain(EngineImage src, EngineImage* dest) {
    if (!FilterArgsOk(src, dest)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t h = src.height, w = src.width;
    const int n = PixelSize(src);
    const int32_t bytes = w * n;
    // Column sums up + 2 centre + down; the kernel's 16-32-64 weights over 256
    // are the row pass over them, divided by 16.
    uint16_t* v = static_cast<uint16_t*>(Mem_Alloc(size_t(bytes) * sizeof(uint16_t)));
    if (!v) return Engine_Error(ENGINE_NO_MEMORY);
    CopyBorder2(src, dest);
    for (int32_t y = 2; y < h - 2; ++y) {
        ColumnSums(src.rows[y - 1], src.rows[y], src.rows[y + 1], v, bytes);
        uint8_t* d = dest->rows[y];
        // The range starts two pixels in and ends two before the right edge, matching the border
        // already copied. For widths up to 4 it is empty and the copied border is the result.
        RowPass(v, n, d, 2 * n, (w - 2) * n);
        if (n == 4) {
            const uint8_t* c = src.rows[y];
            // The row pass treats fourth bytes like colour and has just filtered them, so the
            // source's values are put back after it.
            for (int32_t x = 2; x < w - 2; ++x) d[4 * x + 3] = c[4 * x + 3];  // padding is not filtered
        }
    }
    Mem_Free(&v);
    return ENGINE_OK;
}

namespace {

// (a + 2 b + c) >> 2 of n bytes, sixteen at a time in the packed form.
void Blend121(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int32_t n) {
    for (int32_t x = g_blend121()(a, b, c, out, n); x < n; ++x) out[x] = uint8_t((a[x] + 2 * b[x] + c[x]) >> 2);
}

}  // namespace

// Differs from the plain variant because each pass drops its remainder. Column sums of 3, 7 and 3
// give (3 + 14 + 3) >> 4 = 1 there, but here they first become 0, 1 and 0, and then 2 >> 2 = 0.
EngineStatus Filter_Smooth3x3Mmx(EngineImage src, EngineImage* dest) {
    if (!FilterArgsOk(src, dest) || src.bits != 8 || src.channels != 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t h = src.height, w = src.width, stride = src.stride;
    // The stride rounded down to a multiple of 8: a stride of 20 gives 16 filtered columns.
    const int32_t processed = 8 * (stride / 8);
    uint8_t* v = static_cast<uint8_t*>(Mem_Alloc(size_t(stride)));
    if (!v) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = 1; y < h - 1; ++y) {
        // Vertical pass over the whole stride, so that the right neighbour of
        // the last processed column is the vertical value of the next one.
        Blend121(src.rows[y - 1], src.rows[y], src.rows[y + 1], v, stride);
        uint8_t* d = dest->rows[y];
        // Column 0 has no left neighbour, so it keeps the vertical result alone.
        d[0] = v[0];
        // Fills columns 1 to processed - 2. The three inputs are the same buffer shifted by one,
        // giving left, centre and right neighbours, and the last read is v[processed - 1].
        if (processed > 2) Blend121(v, v + 1, v + 2, d + 1, processed - 2);
        if (processed > 1) {
            const int32_t x = processed - 1;
            // When the stride goes on past the filtered columns the next vertical value serves as
            // right neighbour; otherwise the last column stands in for it.
            const int right = x + 1 < stride ? v[x + 1] : v[x];
            d[x] = uint8_t((v[x - 1] + 2 * v[x] + right) >> 2);
        }
    }
    Mem_Free(&v);
    std::memcpy(dest->rows[0], src.rows[0], size_t(w));
    if (h > 1) std::memcpy(dest->rows[h - 1], src.rows[h - 1], size_t(w));
    for (int32_t y = 1; y < h - 1; ++y) {
        // The right edge goes back to source values after filtering. A stride that is a multiple
        // of 8 restores the last pixel only, while a stride of 20 with width 18 restores columns
        // 16 and 17.
        if (stride % 8 == 0)
            dest->rows[y][w - 1] = src.rows[y][w - 1];
        else
            for (int32_t x = processed; x < w; ++x) dest->rows[y][x] = src.rows[y][x];
    }
    return ENGINE_OK;
}

EngineStatus Filter_Smooth3x3(EngineImage src, EngineImage* dest) {
    if (!FilterArgsOk(src, dest)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The MMX variant is what a processor with MMX gets (its passes truncate,
    // so its bytes differ from the plain variant's): chosen by the
    // processor's answer, never by the cap on the kernels' forms.
    if (src.bits == 8 && src.channels == 1 && src.width > 15 && Cpu_Features().mmx != 0)
        return Filter_Smooth3x3Mmx(src, dest);
    return Filter_Smooth3x3Plain(src, dest);
}

// A larger k sharpens less. For a centre of 120 among neighbours of 100, k = 1 gives 600 - 400 =
// 200, k = 2 gives 320 >> 1 = 160 and k = 4 gives 560 >> 2 = 140.
EngineStatus Filter_Sharpen3x3(EngineImage src, EngineImage* dest, int k) {
    if ((k != 1 && k != 2 && k != 4) || !FilterArgsOk(src, dest)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t h = src.height, w = src.width;
    const int n = PixelSize(src), colours = ColourBytes(src);
    // The centre weight less the four neighbours equals 1 << shift, so flat areas keep their
    // value; a change to one of the two must be matched in the other.
    const int centre = k == 1 ? 5 : (k == 2 ? 6 : 8);
    const int shift = k == 1 ? 0 : (k == 2 ? 1 : 2);
    const int top = 255 << shift;  // 255, 510, 1020
    CopyBorder2(src, dest);
    for (int32_t y = 2; y < h - 2; ++y) {
        const uint8_t* up = src.rows[y - 1];
        const uint8_t* c = src.rows[y];
        const uint8_t* dn = src.rows[y + 1];
        uint8_t* d = dest->rows[y];
        for (int32_t x = 2; x < w - 2; ++x) {
            const int32_t i = x * n;
            for (int b = 0; b < colours; ++b) {
                const int j = i + b;
                const int v = centre * c[j] - (up[j] + dn[j] + c[j - n] + c[j + n]);
                // Both limits are tested before the value is narrowed to a byte, which would
                // otherwise wrap: with k = 2, a centre of 200 among 100s gives 800, over 510, and
                // becomes 255.
                d[j] = v < 0 ? 0 : (v < top ? uint8_t(v >> shift) : 255);
            }
            if (n == 4) d[i + 3] = c[i + 3];
        }
    }
    return ENGINE_OK;
}

// Needs one bound per colour byte in lower and upper: three for colour pixels, one for 8-bit
// images. Fourth bytes keep the 255 of the fill, as the inner loop covers the colour bytes alone.
EngineStatus Filter_Gradient3x3(EngineImage src, const uint8_t* lower, const uint8_t* upper,
                                EngineImage* out) {
    if (out == nullptr || lower == nullptr || upper == nullptr || !Image_IsValid(src))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.bits < 8) return Engine_Error(ENGINE_BAD_CHANNELS);
    EngineStatus rc = Image_Alloc(out, src.bits, src.channels, src.stride, src.width, src.height,
                                  src.xDpi, src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    const int32_t h = src.height, w = src.width;
    const int n = PixelSize(src), colours = ColourBytes(src);
    // Border pixels have no four neighbours: they read as "no gradient".
    Image_Fill(out, 255);
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* up = src.rows[y - 1];
        const uint8_t* c = src.rows[y];
        const uint8_t* dn = src.rows[y + 1];
        uint8_t* d = out->rows[y];
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t i = x * n;
            for (int b = 0; b < colours; ++b) {
                const int j = i + b, v = c[j];
                // For v = 100 with neighbours 90, 105, 100 and 130 the largest difference is 30.
                // An upper bound of 80 adds a candidate of 20 and a lower bound of 140 one of 40,
                // so g is 40 and the output 215. A value within its bounds yields candidates of 0
                // or less, which change nothing.
                int g = std::max(std::max(std::abs(v - c[j - n]), std::abs(v - c[j + n])),
                                 std::max(std::abs(v - up[j]), std::abs(v - dn[j])));
                g = std::max(g, v - upper[b]);
                g = std::max(g, lower[b] - v);
                d[j] = uint8_t(255 - std::min(g, 255));
            }
        }
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Planes
// ---------------------------------------------------------------------------

void Planes_Split(EngineImage src, EngineImage* plane0, EngineImage* plane1, EngineImage* plane2) {
    // The source must have at least three bytes a pixel and each plane must cover its full size,
    // since src alone sets the loop limits.
    if (src.rows == nullptr || !plane0 || !plane1 || !plane2) return;
    if (!plane0->rows || !plane1->rows || !plane2->rows) return;
    const int n = src.channels;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t *p0 = plane0->rows[y], *p1 = plane1->rows[y], *p2 = plane2->rows[y];
        for (int32_t x = 0; x < src.width; ++x, s += n) {
            p0[x] = s[0];
            p1[x] = s[1];
            p2[x] = s[2];
        }
    }
}

// The destination's size drives the loops, so each plane needs at least that many rows and
// columns. A fourth byte in dest is not written.
void Planes_Merge(uint8_t* const* plane0, uint8_t* const* plane1, uint8_t* const* plane2,
                  EngineImage* dest) {
    if (!plane0 || !plane1 || !plane2 || !dest || !dest->rows) return;
    const int n = dest->channels;
    for (int32_t y = 0; y < dest->height; ++y) {
        uint8_t* d = dest->rows[y];
        for (int32_t x = 0; x < dest->width; ++x, d += n) {
            d[0] = plane0[y][x];
            d[1] = plane1[y][x];
            d[2] = plane2[y][x];
        }
    }
}

// Each sample of planes 0 and 2 is repeated over a 2 x 2 block, without interpolation. Halving
// rounds down, so a 5 x 5 destination reads indices 0 to 2 and the small planes need their size
// rounded up, 3 x 3 here; plane 1 is full size.
void Planes_MergeHalfRes(uint8_t* const* plane0, uint8_t* const* plane1, uint8_t* const* plane2,
                         EngineImage* dest) {
    if (!plane0 || !plane1 || !plane2 || !dest || !dest->rows) return;
    const int n = dest->channels;
    for (int32_t y = 0; y < dest->height; ++y) {
        uint8_t* d = dest->rows[y];
        const uint8_t* h0 = plane0[y / 2];
        const uint8_t* h2 = plane2[y / 2];
        for (int32_t x = 0; x < dest->width; ++x, d += n) {
            d[0] = h0[x / 2];
            d[1] = plane1[y][x];
            d[2] = h2[x / 2];
        }
    }
}
