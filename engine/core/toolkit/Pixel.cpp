// Pixel operations of the image toolkit: counting black pixels, 3 x 3 growth of
// black or white, thresholding inside a tetragon, tone curves, a moving average,
// 3 x 3 linear algebra, distances to lines, row ranges of tetragons and the MMX
// test.
//
// The 3 x 3 growths work on whole bytes: the zero (or one) bits of three rows
// are ORed, spread one column to each side with the neighbouring bytes' edge
// bits, and applied to the work row with one AND (or OR) per byte.
//
// The tone table holds 101 curves; curve k follows
// 255 x (v / 255) ^ (9 - 0.08 k) within two levels, with the engine's measured
// rows at levels 0, 32, ..., 224, 255 of curves 0, 50, 90 and 100 reproduced
// exactly (the difference to the formula is interpolated between them); every
// curve maps 0 to 0 and 255 to 255 and rises with the level and with k.
#include "engine/core/toolkit/Pixel.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/toolkit/ByteMap.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/PixelAvx2.h"
#include "engine/core/toolkit/PixelMaskedValue.h"
#include "engine/core/toolkit/ToolkitPrivate.h"

using namespace toolkit;

const uint8_t kZeroBitsOfByte[256] = {
#define Z1(v) uint8_t(8 - __builtin_popcount(v))
#define Z4(v) Z1(v), Z1(v + 1), Z1(v + 2), Z1(v + 3)
#define Z16(v) Z4(v), Z4(v + 4), Z4(v + 8), Z4(v + 12)
#define Z64(v) Z16(v), Z16(v + 16), Z16(v + 32), Z16(v + 48)
    Z64(0), Z64(64), Z64(128), Z64(192)
#undef Z64
#undef Z16
#undef Z4
#undef Z1
};

// ---------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------

namespace {

// The zero bits of the n bytes from p: eight bytes at a time by a bit-sliced
// count of their set bits, the rest by the table.
int32_t ZeroBitsOfBytes(const uint8_t* p, int32_t n) {
    int32_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, sizeof x);
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        count += 64 - int32_t((x * 0x0101010101010101ull) >> 56);
    }
    for (; i < n; ++i) count += kZeroBitsOfByte[p[i]];
    return count;
}

}  // namespace

int32_t Bits_CountRows(EngineImage image) {
    if (!IsReadable(image) || image.bits != 1) return 0;
    const int32_t whole = image.width / 8;
    int32_t count = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* r = image.rows[y];
        count += ZeroBitsOfBytes(r, whole);
    }
    return count;
}

int32_t Bits_CountBytes(EngineImage image, int firstRow, int firstByte, int lastRow, int lastByte) {
    if (!IsReadable(image) || image.bits != 1) return 0;
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, image.height - 1);
    firstByte = std::max(firstByte, 0);
    lastByte = std::min(lastByte, image.stride - 1);
    int32_t count = 0;
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        const uint8_t* r = image.rows[y];
        if (lastByte >= firstByte) count += ZeroBitsOfBytes(r + firstByte, lastByte - firstByte + 1);
    }
    return count;
}

int32_t Bits_CountRect(EngineImage image, int x0, int y0, int x1, int y1) {
    if (!IsReadable(image) || image.bits != 1) return 0;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width - 1);
    y1 = std::min(y1, image.height - 1);
    if (x0 > x1 || y0 > y1) return 0;
    const int32_t b0 = x0 >> 3, b1 = x1 >> 3;
    // Bits left of x0 and right of x1 forced to 1 (not counted).
    const uint8_t leftForce = uint8_t(0xFF00u >> (x0 & 7));
    const uint8_t rightForce = uint8_t(0xFFu >> ((x1 & 7) + 1));
    int32_t count = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* r = image.rows[y];
        if (b0 == b1) {
            count += kZeroBitsOfByte[r[b0] | leftForce | rightForce];
            continue;
        }
        count += kZeroBitsOfByte[r[b0] | leftForce];
        count += ZeroBitsOfBytes(r + b0 + 1, b1 - b0 - 1);
        count += kZeroBitsOfByte[r[b1] | rightForce];
    }
    return count;
}

// ---------------------------------------------------------------------------
// 3 x 3 growth
// ---------------------------------------------------------------------------

namespace {

// Spreads the set bits of a row of n bytes one column to each side.
void SpreadRow(const uint8_t* in, uint8_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        unsigned v = in[i];
        unsigned s = v | (v << 1) | (v >> 1);
        if (i > 0) s |= (in[i - 1] & 1u) << 7;
        if (i + 1 < n) s |= in[i + 1] >> 7;
        out[i] = uint8_t(s);
    }
}

// Mask of the pixel bits of the last pixel byte (1 for pixels, 0 for padding).
uint8_t LastByteMask(int32_t width) {
    const int rem = width & 7;
    return rem ? uint8_t(0xFF00u >> rem) : uint8_t(0xFF);
}

// The image a 3 x 3 growth writes: the destination when one is given that
// differs from the source (starting from its own pixels), else a work image
// that Finish copies back into the source row by row and releases.
struct GrowthTarget {
    EngineImage work;
    EngineImage* out = nullptr;
    bool toDest = false;

    // fillWhite: the work image starts white; else as a copy of the source.
    EngineStatus Open(EngineImage* image, EngineImage* dest, bool fillWhite) {
        Image_Clear(&work);
        toDest = dest && dest != image && dest->rows;
        if (toDest) {
            if (dest->bits != 1 || !SameGeometry(*dest, *image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
            out = dest;
            return ENGINE_OK;
        }
        out = &work;
        return fillWhite ? Image_AllocFilled(*image, &work, 1, 0xFF) : Image_Duplicate(*image, &work);
    }
    void Finish(EngineImage* image) {
        if (!toDest) {
            const int32_t n = std::min(image->stride, work.stride);
            for (int32_t y = 0; y < image->height; ++y) std::memcpy(image->rows[y], work.rows[y], size_t(n));
        }
        Image_Free(&work);
    }
};

}  // namespace

int Bits_Erode3x3(EngineImage* image, EngineImage* dest) {
    if (!image || !IsReadable(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image->width, h = image->height, nb = (w + 7) / 8;
    GrowthTarget target;
    EngineStatus rc = target.Open(image, dest, true);
    if (rc != ENGINE_OK) return rc;
    EngineImage* out = target.out;
    // Padding bits of every source row count as white.
    const uint8_t pad = uint8_t(~LastByteMask(w));
    for (int32_t y = 0; y < h; ++y) image->rows[y][nb - 1] |= pad;

    for (int32_t y = 1; y + 1 < h; ++y) {
        const uint8_t* src = image->rows[y];
        uint8_t* o0 = out->rows[y - 1];
        uint8_t* o1 = out->rows[y];
        uint8_t* o2 = out->rows[y + 1];
        // Byte by byte, skipping bytes that neither hold a black pixel nor
        // border one (most of a page): the spread of byte i is its own black
        // bits widened by one column, with the edge bits of its neighbours.
        unsigned here = uint8_t(~src[0]);
        unsigned before = 0;
        for (int32_t i = 0; i < nb; ++i) {
            const unsigned after = i + 1 < nb ? uint8_t(~src[i + 1]) : 0u;
            if (here != 0 || (before & 1u) || (after & 0x80u)) {
                const uint8_t keep = uint8_t(~(here | (here << 1) | (here >> 1) | ((before & 1u) << 7) | (after >> 7)));
                o0[i] &= keep;
                o1[i] &= keep;
                o2[i] &= keep;
            }
            before = here;
            here = after;
        }
    }
    target.Finish(image);
    return ENGINE_OK;
}

int Bits_Dilate3x3(EngineImage* image, EngineImage* dest) {
    if (!image || !IsReadable(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image->width, h = image->height, nb = (w + 7) / 8;
    GrowthTarget target;
    EngineStatus rc = target.Open(image, dest, false);
    if (rc != ENGINE_OK) return rc;
    EngineImage* out = target.out;
    uint8_t* buf = static_cast<uint8_t*>(Mem_Alloc(size_t(nb) * 2));
    if (!buf) {
        Image_Free(&target.work);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    uint8_t* ones = buf;
    uint8_t* spread = buf + nb;
    const uint8_t last = LastByteMask(w);
    for (int32_t y = 0; y < h; ++y) {
        // Ones of the three rows (pixels outside the image count as black).
        for (int32_t i = 0; i < nb; ++i) {
            unsigned v = image->rows[y][i];
            if (y > 0) v |= image->rows[y - 1][i];
            if (y + 1 < h) v |= image->rows[y + 1][i];
            ones[i] = uint8_t(v);
        }
        ones[nb - 1] &= last;
        SpreadRow(ones, spread, nb);
        const uint8_t* src = image->rows[y];
        uint8_t* o = out->rows[y];
        for (int32_t i = 0; i < nb; ++i) {
            uint8_t grow = uint8_t(spread[i] & ~src[i]);
            if (i == nb - 1) grow &= last;
            o[i] |= grow;
        }
    }
    Mem_Free(&buf);
    target.Finish(image);
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Thresholding into masks
// ---------------------------------------------------------------------------

namespace {

// Clears in each mask the pixels of columns first..last-1 of row y whose value
// is below its threshold; whole mask bytes are gathered and written at once.
template <int Step>
void MaskRow(const uint8_t* r, int32_t first, int32_t last, int maskCount, const uint8_t* thresholds,
             EngineImage* masks, int32_t y) {
    for (int j = 0; j < maskCount; ++j) {
        const int th = thresholds[j];
        uint8_t* m = masks[j].rows[y];
        int32_t x = first;
        for (; x < last && (x & 7) != 0; ++x)
            if (MaskedValue<Step>(r + size_t(x) * Step) < th) ClearBit(m, x);
        for (; x + 8 <= last; x += 8) {
            const uint8_t* p = r + size_t(x) * Step;
            unsigned c = 0;
            for (int k = 0; k < 8; ++k) c |= unsigned(MaskedValue<Step>(p + k * Step) < th) << (7 - k);
            m[x >> 3] = static_cast<uint8_t>(m[x >> 3] & ~c);
        }
        for (; x < last; ++x)
            if (MaskedValue<Step>(r + size_t(x) * Step) < th) ClearBit(m, x);
    }
}

// The same test over rows of whole mask bytes in the wide form
// (PixelAvx2.cpp): the flags (1 below the threshold) of a row's pixels come
// from the plain loop's integer steps, so the bits are the same; eight flags
// then become one mask byte with one multiplication (flag k, in byte k, lands
// in bit 7 - k of the top byte).
#if defined(CPU_WIDE_FORMS)
constexpr uint64_t kFlagsToMaskByte = 0x8040201008040201ull;


// MaskRow with the whole bytes of the row done through flags (room for the
// row's pixels).
template <int Step>
void MaskRowWide(const uint8_t* r, int32_t first, int32_t last, int maskCount, const uint8_t* thresholds,
                 EngineImage* masks, int32_t y, uint8_t* flags) {
    const int32_t from = (first + 7) & ~7, to = last & ~7;
    if (to - from < 8) {
        MaskRow<Step>(r, first, last, maskCount, thresholds, masks, y);
        return;
    }
    MaskRow<Step>(r, first, from, maskCount, thresholds, masks, y);
    MaskRow<Step>(r, to, last, maskCount, thresholds, masks, y);
    for (int j = 0; j < maskCount; ++j) {
        uint8_t* m = masks[j].rows[y] + (from >> 3);
        int32_t done = 0;
        if constexpr (Step == 3) done = Pixel_MaskColourGroupsAvx2(r + size_t(from) * Step, m, to - from, thresholds[j]);
        m += done >> 3;
        Pixel_BelowFlagsAvx2(Step, r + size_t(from + done) * Step, flags, to - from - done, thresholds[j]);
        for (int32_t i = 0; i < to - from - done; i += 8, ++m) {
            uint64_t v;
            std::memcpy(&v, flags + i, sizeof v);
            *m = static_cast<uint8_t>(*m & ~((v * kFlagsToMaskByte) >> 56));
        }
    }
}

void MaskRowsWide(int step, const uint8_t* r, int32_t first, int32_t last, int maskCount, const uint8_t* thresholds,
                  EngineImage* masks, int32_t y, uint8_t* flags) {
    if (step == 1) MaskRowWide<1>(r, first, last, maskCount, thresholds, masks, y, flags);
    else if (step == 3) MaskRowWide<3>(r, first, last, maskCount, thresholds, masks, y, flags);
    else MaskRowWide<4>(r, first, last, maskCount, thresholds, masks, y, flags);
}
#endif

// The wide form of the mask rows, or none (chosen once, CpuFeatures.h).
using MaskRowsFn = void (*)(int, const uint8_t*, int32_t, int32_t, int, const uint8_t*, EngineImage*, int32_t,
                            uint8_t*);
CpuKernel<MaskRowsFn> g_maskRowsWide{[]([[maybe_unused]] CpuForms f) -> MaskRowsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return MaskRowsWide;
#endif
    return nullptr;
}};

}  // namespace

int Stats_MaskedTetraValues(EngineImage image, int maskCount, const uint8_t* thresholds,
                            Tetragon t, EngineImage* masks) {
    if (!IsReadable(image) || image.bits == 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (maskCount > 0 && (!thresholds || !masks)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int j = 0; j < maskCount; ++j)
        if (!IsReadable(masks[j]) || masks[j].bits != 1 || !SameGeometry(masks[j], image))
            return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image.width;
    const int32_t y0 = std::max<int32_t>(0, int32_t(std::min(t.tlY, t.trY)));
    const int32_t y1 = std::min<int32_t>(image.height, int32_t(std::max(t.blY, t.brY)));
    const int step = image.bits == 8 ? 1 : image.channels;
    const MaskRowsFn maskRowsWide = g_maskRowsWide();
    PoolArray<uint8_t> flags;
    if (maskRowsWide != nullptr && maskCount > 0) flags = PoolArray<uint8_t>::Zeroed(static_cast<size_t>(w) + 8);
    for (int32_t y = y0; y < y1; ++y) {
        int32_t first, last;
        RowRange(t, y, &first, &last);
        if (!(w >= first && last >= 0)) continue;
        first = ClampInt(first, 0, w - 1);
        last = ClampInt(last, 0, w - 1);
        const uint8_t* r = image.rows[y];
        if (flags) {
            maskRowsWide(step, r, first, last, maskCount, thresholds, masks, y, flags.get());
            continue;
        }
        if (step == 1) MaskRow<1>(r, first, last, maskCount, thresholds, masks, y);
        else if (step == 3) MaskRow<3>(r, first, last, maskCount, thresholds, masks, y);
        else MaskRow<4>(r, first, last, maskCount, thresholds, masks, y);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tone curves
// ---------------------------------------------------------------------------

namespace {

constexpr int kToneCurves = 101;
constexpr int kToneKnotLevels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
constexpr int kToneKnotCurves[4] = {0, 50, 90, 100};
// The engine's curves at the knot levels.
constexpr uint8_t kToneKnots[4][9] = {
    {0, 0, 0, 0, 0, 4, 20, 81, 255},
    {0, 0, 0, 2, 8, 25, 63, 135, 255},
    {0, 6, 21, 44, 74, 111, 153, 202, 255},
    {0, 32, 64, 96, 128, 160, 192, 224, 255},
};
// Curve 100 near black.
constexpr uint8_t kIdentityNearBlack[8] = {0, 1, 1, 2, 3, 5, 5, 7};

double ToneFormula(int k, int v) { return 255.0 * std::pow(v / 255.0, 9.0 - 0.08 * k); }
int ToneRounded(int k, int v) { return int(std::floor(ToneFormula(k, v) + 0.5)); }

// Difference of knot curve c to the rounded formula, interpolated over the level.
double KnotDelta(int c, int v) {
    const int k = kToneKnotCurves[c];
    if (k == 100 && v < 8) return kIdentityNearBlack[v] - v;
    for (int i = 0; i < 8; ++i) {
        const int a = kToneKnotLevels[i], b = kToneKnotLevels[i + 1];
        if (v >= a && v <= b) {
            const double da = kToneKnots[c][i] - ToneRounded(k, a);
            const double db = kToneKnots[c][i + 1] - ToneRounded(k, b);
            return da + (db - da) * (v - a) / double(b - a);
        }
    }
    return 0.0;
}

struct ToneTable {
    uint8_t curve[kToneCurves][256];
    ToneTable() {
        for (int k = 0; k < kToneCurves; ++k) {
            int c = 0;
            while (c < 2 && k > kToneKnotCurves[c + 1]) ++c;
            const int ka = kToneKnotCurves[c], kb = kToneKnotCurves[c + 1];
            const double f = double(k - ka) / double(kb - ka);
            int previous = 0;
            for (int v = 0; v < 256; ++v) {
                const int base = ToneRounded(k, v);
                const double delta = KnotDelta(c, v) * (1.0 - f) + KnotDelta(c + 1, v) * f;
                int value = int(std::floor(base + delta + 0.5));
                value = ClampInt(value, base - 2, base + 2);
                value = ClampInt(value, 0, 255);
                if (v == 0) value = 0;
                if (v == 255) value = 255;
                value = std::max(value, previous);  // rises with the level
                if (k > 0) value = std::max<int>(value, curve[k - 1][v]);  // and with k
                curve[k][v] = uint8_t(value);
                previous = value;
            }
        }
    }
};

const ToneTable& Tones() {
    static const ToneTable table;
    return table;
}

}  // namespace

const uint8_t* Tone_CurveTable(int k) { return Tones().curve[ClampInt(k, 0, kToneCurves - 1)]; }

void Tone_ColorAdjust(int startLevel, int endLevel, EngineImage* image, const int32_t* rect) {
    if (!image || !IsReadable(*image) || image->bits == 1) return;
    startLevel = ClampInt(startLevel, 0, 100);
    const int d = ClampInt(endLevel - startLevel, -100, 100);
    uint8_t map[256];
    const uint8_t* curve = Tone_CurveTable(100 - std::abs(d));
    for (int v = 0; v < 256; ++v) map[v] = d >= 0 ? curve[v] : uint8_t(255 - curve[255 - v]);

    int32_t x0 = 0, y0 = 0, x1 = image->width - 1, y1 = image->height - 1;
    if (rect) {
        x0 = std::max(rect[0], 0);
        y0 = std::max(rect[1], 0);
        x1 = std::min(rect[2], image->width - 1);
        y1 = std::min(rect[3], image->height - 1);
    }
    const int step = image->bits == 8 ? 1 : image->channels;
    const int colours = image->bits == 8 ? 1 : 3;
    for (int32_t y = y0; y <= y1; ++y) {
        uint8_t* r = image->rows[y];
        for (int32_t x = x0; x <= x1; ++x) {
            uint8_t* p = r + size_t(x) * step;
            for (int c = 0; c < colours; ++c) p[c] = map[p[c]];
        }
    }
}

void Tone_CompressHighlights(EngineImage* image, int whiteLevel) {
    if (!image || !IsReadable(*image)) return;
    const int w = whiteLevel & 0xFF;
    if (w <= 64) return;
    const int L = std::min(w * 244 / 255, w - 1);
    const int K = std::min(w * 220 / 255, L - 1);
    // Above the white level the upper line would pass 255; the map stops
    // there instead of wrapping bright pixels to dark.
    ByteMapKnee map;
    if (!ByteMap_MakeKnee(L, K, w, &map)) return;
    for (int32_t y = 0; y < image->height; ++y) ByteMap_KneeRow(map, image->rows[y], size_t(image->stride));
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

void Math_BoxAverage(const int32_t* src, int32_t* dst, int n, int r) {
    if (!src || !dst || n <= 0) return;
    // A window wider than the array is narrowed so that no index leaves it.
    if (r > (n - 1) / 2) r = (n - 1) / 2;
    if (r <= 0) {
        for (int k = 0; k < n; ++k) dst[k] = src[k];
        return;
    }
    dst[0] = src[0];
    int64_t sum = src[0];
    for (int k = 1; k <= r; ++k) {
        sum += src[2 * k - 1] + src[2 * k];
        dst[k] = int32_t((sum + k) / (2 * k + 1));
    }
    // sum now holds src[0..2r], the window of k = r.
    for (int k = r + 1; k <= n - r - 1; ++k) {
        sum += src[k + r] - src[k - r - 1];
        dst[k] = int32_t((sum + r) / (2 * r + 1));
    }
    for (int k = std::max(n - r, r + 1); k <= n - 2; ++k) {
        const int m = 2 * (n - 1 - k) + 1;
        int64_t s = 0;
        for (int i = 2 * k - n + 1; i <= n - 1; ++i) s += src[i];
        dst[k] = int32_t((s + m / 2) / m);
    }
    dst[n - 1] = src[n - 1];
}

double Math_Det3(double a, double b, double c, double d, double e, double f, double g, double h,
                 double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

int Math_Solve3(const double* m, const double* r, double* x, double* y, double* z) {
    if (!m || !r || !x || !y || !z) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const double det = Math_Det3(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    if (std::fabs(det) < 1e-6) return Engine_Error(ENGINE_DEGENERATE);
    *x = Math_Det3(r[0], m[1], m[2], r[1], m[4], m[5], r[2], m[7], m[8]) / det;
    *y = Math_Det3(m[0], r[0], m[2], m[3], r[1], m[5], m[6], r[2], m[8]) / det;
    *z = Math_Det3(m[0], m[1], r[0], m[3], m[4], r[1], m[6], m[7], r[2]) / det;
    return 0;
}

double Math_AwayFromZeroUnit(double v) {
    if (std::fabs(v) >= 1.0) return v;
    return v >= 0 ? 1.0 : -1.0;
}

double Geom_Distance(double x1, double y1, double x2, double y2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

double Geom_SignedDistanceToLine(double x1, double y1, double x2, double y2, double px, double py) {
    const double len = Geom_Distance(x1, y1, x2, y2);
    if (len == 0.0) return Geom_Distance(x1, y1, px, py);
    return ((y2 - y1) * px - (x2 - x1) * py + x2 * y1 - x1 * y2) / len;
}

double Geom_DistanceToLine(double x1, double y1, double x2, double y2, double px, double py) {
    return std::fabs(Geom_SignedDistanceToLine(x1, y1, x2, y2, px, py));
}

// ---------------------------------------------------------------------------
// Row ranges and the outside of a tetragon
// ---------------------------------------------------------------------------

void RowRange_ApplyMargin(int width, int height, int m, int32_t* first, int32_t* last) {
    if (!first || !last) return;
    for (int y = 0; y < height; ++y) {
        if (y < m || y >= height - m) {
            first[y] = 9999;
            last[y] = -9999;
            continue;
        }
        first[y] = std::max(first[y], m);
        last[y] = std::min(last[y], width - m);
    }
}

void Bits_WhiteOutsideTetra(EngineImage* image, Tetragon t) {
    if (!image || !IsReadable(*image) || image->bits != 1) return;
    const int32_t w = image->width, stride = image->stride;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* r = image->rows[y];
        int32_t first, last;
        RowRange(t, y, &first, &last);
        if (first > w || last < 0) {
            std::memset(r, 0xFF, size_t(stride));
            continue;
        }
        const int32_t f = ClampInt(first, 0, w - 1), l = ClampInt(last, 0, w - 1);
        std::memset(r, 0xFF, size_t(f / 8 + 1));
        // Whole bytes from the one before the last column's byte: callers rely on
        // this margin at the right edge.
        const int32_t from = std::max(l / 8 - 1, 0);
        std::memset(r + from, 0xFF, size_t(stride - from));
    }
}

int Cpu_HasMMX() { return Cpu_Features().mmx; }
