// ColorEdges.cpp: the colour-edge map of colour-object detection (see ColorEdges.h).
//
// The packed form holds two rows of pixels as four bytes each (blue, green,
// red, 0; a gray value in the first byte) with one empty pixel at each end,
// and per row a byte for every pixel that may be compared. For the rows y
// and y + 1 it tests the four pairs that start at each pixel of row y
// (right, down, down-right, down-left) and marks the two ends of each pair
// that counts; a pair reaching the empty pixels never counts, since the
// border pixels are never compared. The wide form runs the same steps on
// 256-bit registers.
#include "engine/cleanup/binarize/ColorEdges.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/cleanup/binarize/ColorEdgesAvx2.h"
#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/Mem.h"

namespace {

constexpr uint8_t kAll = 0xFF;

// The compared columns of row y: from one pixel inside the page's first
// column to two inside its last, away from the image's border columns.
void ComparedColumns(const int32_t* first, const int32_t* last, int32_t y, int32_t w, int32_t* x0, int32_t* x1) {
    *x0 = std::max(first[y] + 1, 1);
    *x1 = std::min(last[y] - 2, w - 2);
}

// ---- Plain form -------------------------------------------------------------------

// Whether pixel x of a row of paper bits is of the paper colour.
inline bool IsPaper(const uint32_t* bits, int32_t x) { return (bits[x >> 5] >> (x & 31)) & 1; }

void MarkPlain(EngineImage image, const int32_t* first, const int32_t* last, const uint32_t* paper,
               int32_t paperWords, EngineImage* edges) {
    const int32_t w = image.width, h = image.height, ch = image.channels;
    const int32_t k = ch == 1 ? 1 : 3;
    auto differs = [&](const uint8_t* p, const uint8_t* q) {
        for (int32_t c = 0; c < k; ++c)
            if (std::abs(p[c] - q[c]) > COLOR_EDGE_STEP) return true;
        return false;
    };
    static constexpr int32_t kAllNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                                     {0, 1},   {1, -1}, {1, 0},  {1, 1}};
    static constexpr int32_t kForward[4][2] = {{0, 1}, {1, -1}, {1, 0}, {1, 1}};
    const bool paperMode = paper != nullptr;
    const int32_t (*offsets)[2] = paperMode ? kAllNeighbours : kForward;
    const int32_t offsetCount = paperMode ? 8 : 4;
    for (int32_t y = 1; y + 1 < h; ++y) {
        int32_t x0 = 0, x1 = 0;
        ComparedColumns(first, last, y, w, &x0, &x1);
        for (int32_t x = x0; x <= x1; ++x) {
            const uint8_t* p = image.rows[y] + x * ch;
            if (paperMode && IsPaper(paper + int64_t(y) * paperWords, x)) continue;
            for (int32_t n = 0; n < offsetCount; ++n) {
                const int32_t dy = offsets[n][0], dx = offsets[n][1];
                if (!differs(p, image.rows[y + dy] + (x + dx) * ch)) continue;
                edges->rows[y][x] = COLOR_EDGE_MARK;
                edges->rows[y + dy][x + dx] = COLOR_EDGE_MARK;
            }
        }
    }
}

// ---- Packed form (SSE2) -----------------------------------------------------------

#if defined(__SSE2__)

// One row as four bytes a pixel at out[1..w], from pixel x on; out[0] and
// out[w + 1] stay empty.
void PackRow(const uint8_t* row, int32_t w, int32_t ch, uint32_t* out, int32_t x = 0) {
    uint32_t* o = out + 1;
    if (ch == 1) {
        for (; x < w; ++x) o[x] = row[x];
    } else {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the low one");
        // Four bytes read at once, the fourth dropped (the next pixel's
        // first byte, or the fourth channel); the last pixel byte by byte,
        // since its fourth byte may lie past the row.
        for (; x + 1 < w; ++x) {
            uint32_t v;
            std::memcpy(&v, row + size_t(x) * size_t(ch), sizeof v);
            o[x] = v & 0x00FFFFFFu;
        }
        const uint8_t* p = row + size_t(w - 1) * size_t(ch);
        o[w - 1] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
}

// kAll at out[1 + x] for the pixels of row y that may be compared when all
// but paper are (no paper mode), else 0 (out[0] and out[w + 1] stay 0).
void ComparedRow(const int32_t* first, const int32_t* last, int32_t y, int32_t w, int32_t h, uint8_t* out) {
    std::memset(out, 0, size_t(w) + 2);
    if (y < 1 || y + 1 >= h) return;
    int32_t x0 = 0, x1 = 0;
    ComparedColumns(first, last, y, w, &x0, &x1);
    if (x0 <= x1) std::memset(out + 1 + x0, kAll, size_t(x1 - x0 + 1));
}

// In paper mode the compared pixels of a row as bits: pixel x at bit x % 32
// of words[1 + x / 32], words[0] and the words past the row 0 (room for the
// row's words and two more). Returns whether there is any.
bool ComparedBits(const int32_t* first, const int32_t* last, const uint32_t* paper, int32_t paperWords, int32_t y,
                  int32_t w, int32_t h, uint32_t* words) {
    const int32_t n = (w + 31) / 32;
    std::fill(words, words + n + 2, 0u);
    if (y < 1 || y + 1 >= h) return false;
    int32_t x0 = 0, x1 = 0;
    ComparedColumns(first, last, y, w, &x0, &x1);
    if (x0 > x1) return false;
    const uint32_t* bits = paper + int64_t(y) * paperWords;
    uint32_t any = 0;
    for (int32_t g = x0 >> 5; g <= x1 >> 5; ++g) {
        uint32_t m = ~bits[g];
        if (g == x0 >> 5) m &= ~0u << (x0 & 31);
        if (g == x1 >> 5 && (x1 & 31) != 31) m &= (1u << ((x1 & 31) + 1)) - 1;
        words[1 + g] = m;
        any |= m;
    }
    return any != 0;
}

// Per byte of compared bits (bit k: pixel k), kAll at the compared pixels.
struct ComparedBytes {
    uint64_t v[256];
    constexpr ComparedBytes() : v() {
        for (int32_t bits = 0; bits < 256; ++bits)
            for (int32_t k = 0; k < 8; ++k)
                if ((bits >> k) & 1) v[bits] |= uint64_t(kAll) << (8 * k);
    }
};
constexpr ComparedBytes kComparedBytes;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte k of a word is pixel k");

// out[1 + x] for x = from .. to - 1 (from -1, to up to the width) from the
// compared bits of ComparedBits: kAll where set, else 0; eight at a time.
void ExpandCompared(const uint32_t* words, int32_t from, int32_t to, uint8_t* out) {
    auto bit = [words](int32_t x) { return (words[1 + (x >> 5)] >> (x & 31)) & 1; };
    int32_t x = from;
    for (; x < to && (x & 7) != 0; ++x) out[1 + x] = bit(x) ? kAll : 0;
    for (; x + 8 <= to; x += 8) {
        const uint64_t bytes = kComparedBytes.v[(words[1 + (x >> 5)] >> (x & 31)) & 0xFF];
        std::memcpy(out + 1 + x, &bytes, sizeof bytes);
    }
    for (; x < to; ++x) out[1 + x] = bit(x) ? kAll : 0;
}

// kAll at out[x] where pixel a[x] differs from b[x] (x = from..n - 1).
void DiffersRow(const uint32_t* a, const uint32_t* b, int32_t n, uint8_t* out, int32_t from = 0) {
    const __m128i step = _mm_set1_epi8(static_cast<char>(COLOR_EDGE_STEP));
    const __m128i zero = _mm_setzero_si128();
    auto same = [&](int32_t x) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i spread = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        return _mm_cmpeq_epi32(_mm_subs_epu8(spread, step), zero);   // all ones: no channel apart
    };
    int32_t x = from;
    for (; x + 16 <= n; x += 16) {
        const __m128i lo = _mm_packs_epi32(same(x), same(x + 4)), hi = _mm_packs_epi32(same(x + 8), same(x + 12));
        const __m128i differ = _mm_andnot_si128(_mm_packs_epi16(lo, hi), _mm_set1_epi8(static_cast<char>(kAll)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), differ);
    }
    for (; x < n; ++x) {
        bool apart = false;
        for (int32_t c = 0; c < 3; ++c)
            apart |= std::abs(int32_t((a[x] >> (8 * c)) & 0xFF) - int32_t((b[x] >> (8 * c)) & 0xFF)) > COLOR_EDGE_STEP;
        out[x] = apart ? kAll : 0;
    }
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Keeps the pairs of rows y (compared bytes ct) and y + 1 (cb) that count:
// with paperMode those with a compared pixel at either end, else those whose
// first pixel is compared.
void CountingPairs(const uint8_t* ct, const uint8_t* cb, int32_t w, bool paperMode, uint8_t* right, uint8_t* down,
                   uint8_t* downRight, uint8_t* downLeft, int32_t from = 0) {
    int32_t x = from;
    for (; x + 16 <= w; x += 16) {
        const __m128i c = Load(ct + x);
        __m128i r = c, d = c, dr = c, dl = c;
        if (paperMode) {
            r = _mm_or_si128(c, Load(ct + x + 1));
            d = _mm_or_si128(c, Load(cb + x));
            dr = _mm_or_si128(c, Load(cb + x + 1));
            dl = _mm_or_si128(c, Load(cb + x - 1));
        }
        Store(right + x, _mm_and_si128(Load(right + x), r));
        Store(down + x, _mm_and_si128(Load(down + x), d));
        Store(downRight + x, _mm_and_si128(Load(downRight + x), dr));
        Store(downLeft + x, _mm_and_si128(Load(downLeft + x), dl));
    }
    for (; x < w; ++x) {
        const uint8_t c = ct[x];
        right[x] &= paperMode ? uint8_t(c | ct[x + 1]) : c;
        down[x] &= paperMode ? uint8_t(c | cb[x]) : c;
        downRight[x] &= paperMode ? uint8_t(c | cb[x + 1]) : c;
        downLeft[x] &= paperMode ? uint8_t(c | cb[x - 1]) : c;
    }
}

// Marks both ends of the counting pairs in the edge rows top and bottom.
void MarkEnds(const uint8_t* right, const uint8_t* down, const uint8_t* downRight, const uint8_t* downLeft,
              int32_t w, uint8_t* top, uint8_t* bottom, int32_t from = 0) {
    int32_t x = from;
    for (; x + 16 <= w; x += 16) {
        const __m128i d = Load(down + x);
        const __m128i t = _mm_or_si128(_mm_or_si128(Load(right + x), Load(right + x - 1)),
                                       _mm_or_si128(_mm_or_si128(d, Load(downRight + x)), Load(downLeft + x)));
        const __m128i b = _mm_or_si128(d, _mm_or_si128(Load(downRight + x - 1), Load(downLeft + x + 1)));
        Store(top + x, _mm_or_si128(Load(top + x), t));
        Store(bottom + x, _mm_or_si128(Load(bottom + x), b));
    }
    for (; x < w; ++x) {
        top[x] |= uint8_t(right[x] | right[x - 1] | down[x] | downRight[x] | downLeft[x]);
        bottom[x] |= uint8_t(down[x] | downRight[x - 1] | downLeft[x + 1]);
    }
}

// The row steps of the packed form, and of the wide form, which does whole
// groups of 32 bytes or 8 pixels (ColorEdgesAvx2.cpp) and lets the packed
// steps finish each row.
struct RowSteps {
    void (*pack)(const uint8_t* row, int32_t w, int32_t ch, uint32_t* out);
    void (*differs)(const uint32_t* a, const uint32_t* b, int32_t n, uint8_t* out);
    void (*countingPairs)(const uint8_t* ct, const uint8_t* cb, int32_t w, bool paperMode, uint8_t* right,
                          uint8_t* down, uint8_t* downRight, uint8_t* downLeft);
    void (*markEnds)(const uint8_t* right, const uint8_t* down, const uint8_t* downRight, const uint8_t* downLeft,
                     int32_t w, uint8_t* top, uint8_t* bottom);
};

constexpr RowSteps kPackedSteps{
    [](const uint8_t* row, int32_t w, int32_t ch, uint32_t* out) { PackRow(row, w, ch, out); },
    [](const uint32_t* a, const uint32_t* b, int32_t n, uint8_t* out) { DiffersRow(a, b, n, out); },
    [](const uint8_t* ct, const uint8_t* cb, int32_t w, bool paperMode, uint8_t* right, uint8_t* down,
       uint8_t* downRight, uint8_t* downLeft) { CountingPairs(ct, cb, w, paperMode, right, down, downRight, downLeft); },
    [](const uint8_t* right, const uint8_t* down, const uint8_t* downRight, const uint8_t* downLeft, int32_t w,
       uint8_t* top, uint8_t* bottom) { MarkEnds(right, down, downRight, downLeft, w, top, bottom); }};

#if defined(CPU_WIDE_FORMS)
constexpr RowSteps kWideSteps{
    [](const uint8_t* row, int32_t w, int32_t ch, uint32_t* out) {
        PackRow(row, w, ch, out, ch == 3 || ch == 4 ? ColorEdges_PackRowAvx2(row, w, ch, out + 1) : 0);
    },
    [](const uint32_t* a, const uint32_t* b, int32_t n, uint8_t* out) {
        DiffersRow(a, b, n, out, ColorEdges_DiffersRowAvx2(a, b, n, COLOR_EDGE_STEP, out));
    },
    [](const uint8_t* ct, const uint8_t* cb, int32_t w, bool paperMode, uint8_t* right, uint8_t* down,
       uint8_t* downRight, uint8_t* downLeft) {
        CountingPairs(ct, cb, w, paperMode, right, down, downRight, downLeft,
                      ColorEdges_CountingPairsAvx2(ct, cb, w, paperMode, right, down, downRight, downLeft));
    },
    [](const uint8_t* right, const uint8_t* down, const uint8_t* downRight, const uint8_t* downLeft, int32_t w,
       uint8_t* top, uint8_t* bottom) {
        MarkEnds(right, down, downRight, downLeft, w, top, bottom,
                 ColorEdges_MarkEndsAvx2(right, down, downRight, downLeft, w, top, bottom));
    }};
#endif

// Paper mode runs the steps over groups of this many pixels that hold, or
// touch, a compared pixel of the row pair.
constexpr int32_t kGroup = 32;

// Work rows of the packed form, released on every way out.
struct PackedRows {
    PoolArray<uint32_t> pixels[2];
    PoolArray<uint8_t> compared[2];
    PoolArray<uint32_t> bits[2];   // paper mode: the rows' compared bits
    PoolArray<uint8_t> right, down, downRight, downLeft;
    bool Allocate(int32_t w, bool paperMode) {
        const size_t n = size_t(w) + 2;
        for (int i = 0; i < 2; ++i) {
            pixels[i] = PoolArray<uint32_t>::Zeroed(n);
            compared[i] = PoolArray<uint8_t>::Zeroed(n);
            if (!pixels[i] || !compared[i]) return false;
            if (paperMode && !(bits[i] = PoolArray<uint32_t>::Zeroed(size_t(w + kGroup - 1) / kGroup + 2))) return false;
        }
        right = PoolArray<uint8_t>::Zeroed(n);
        down = PoolArray<uint8_t>::Zeroed(n);
        downRight = PoolArray<uint8_t>::Zeroed(n);
        downLeft = PoolArray<uint8_t>::Zeroed(n);
        return right && down && downRight && downLeft;
    }
};

EngineStatus MarkPacked(const RowSteps& steps, EngineImage image, const int32_t* first, const int32_t* last,
                        const uint32_t* paper, int32_t paperWords, EngineImage* edges) {
    const int32_t w = image.width, h = image.height, ch = image.channels;
    const bool paperMode = paper != nullptr;
    PackedRows work;
    if (!work.Allocate(w, paperMode)) return Engine_Error(ENGINE_NO_MEMORY);
    // The pair arrays are indexed by their first pixel's column plus one, as
    // the rows are; their ends stay 0.
    uint8_t* right = work.right.get() + 1;
    uint8_t* down = work.down.get() + 1;
    uint8_t* downRight = work.downRight.get() + 1;
    uint8_t* downLeft = work.downLeft.get() + 1;
    // The row each pixel buffer holds packed.
    int32_t packed[2] = {-1, -1};
    auto pack = [&](int32_t y) {
        if (packed[y & 1] == y) return;
        steps.pack(image.rows[y], w, ch, work.pixels[y & 1].get());
        packed[y & 1] = y;
    };
    // The pairs of rows y and y + 1 starting at pixels s .. e - 1.
    auto span = [&](int32_t y, int32_t s, int32_t e) {
        const uint32_t* top = work.pixels[y & 1].get() + 1;
        const uint32_t* bottom = work.pixels[(y + 1) & 1].get() + 1;
        const uint8_t* ct = work.compared[y & 1].get() + 1;
        const uint8_t* cb = work.compared[(y + 1) & 1].get() + 1;
        const int32_t n = e - s;
        steps.differs(top + s, top + s + 1, n, right + s);
        steps.differs(top + s, bottom + s, n, down + s);
        steps.differs(top + s, bottom + s + 1, n, downRight + s);
        steps.differs(top + s, bottom + s - 1, n, downLeft + s);
        // A pair counts when one of its pixels may be compared (8
        // neighbours) or its first pixel may (4 neighbours).
        steps.countingPairs(ct + s, cb + s, n, paperMode, right + s, down + s, downRight + s, downLeft + s);
        steps.markEnds(right + s, down + s, downRight + s, downLeft + s, n, edges->rows[y] + s, edges->rows[y + 1] + s);
    };
    if (!paperMode) {
        ComparedRow(first, last, 0, w, h, work.compared[0].get());
        for (int32_t y = 0; y + 1 < h; ++y) {
            pack(y);
            pack(y + 1);
            ComparedRow(first, last, y + 1, w, h, work.compared[(y + 1) & 1].get());
            span(y, 0, w);
        }
        return ENGINE_OK;
    }
    // On paper only pixels within a pixel of a compared one can be marked.
    // A group of pixels with no compared pixel within a pixel of it in
    // either row marks nothing and its pairs do not count, so a run of the
    // other groups is marked alone, the pairs just outside it (which its end
    // pixels read) cleared first; a row pair without a compared pixel is
    // passed over.
    const int32_t groups = (w + kGroup - 1) / kGroup;
    bool any[2] = {ComparedBits(first, last, paper, paperWords, 0, w, h, work.bits[0].get()), false};
    for (int32_t y = 0; y + 1 < h; ++y) {
        const uint32_t* tb = work.bits[y & 1].get();
        const uint32_t* bb = work.bits[(y + 1) & 1].get();
        any[(y + 1) & 1] = ComparedBits(first, last, paper, paperWords, y + 1, w, h, work.bits[(y + 1) & 1].get());
        if (!any[y & 1] && !any[(y + 1) & 1]) continue;
        pack(y);
        pack(y + 1);
        // Word g + 1 of either row holds group g; the word before and after
        // give the pixels just outside it.
        auto touched = [tb, bb](int32_t g) {
            return ((tb[1 + g] | bb[1 + g]) != 0) || (((tb[g] | bb[g]) >> 31) != 0) || (((tb[2 + g] | bb[2 + g]) & 1) != 0);
        };
        for (int32_t g = 0; g < groups;) {
            if (!touched(g)) {
                ++g;
                continue;
            }
            const int32_t from = g;
            while (g < groups && touched(g)) ++g;
            const int32_t s = from * kGroup, e = std::min(g * kGroup, w);
            ExpandCompared(tb, s - 1, e + 1, work.compared[y & 1].get());
            ExpandCompared(bb, s - 1, e + 1, work.compared[(y + 1) & 1].get());
            right[s - 1] = downRight[s - 1] = 0;
            downLeft[e] = 0;
            span(y, s, e);
        }
    }
    return ENGINE_OK;
}

// The packed or wide steps on images of at least 3 x 3 pixels, else the plain form.
template <const RowSteps& kSteps>
EngineStatus MarkStepsOrPlain(EngineImage image, const int32_t* first, const int32_t* last, const uint32_t* paper,
                              int32_t paperWords, EngineImage* edges) {
    if (image.width >= 3 && image.height >= 3) return MarkPacked(kSteps, image, first, last, paper, paperWords, edges);
    MarkPlain(image, first, last, paper, paperWords, edges);
    return ENGINE_OK;
}

#endif  // __SSE2__

EngineStatus MarkPlainForm(EngineImage image, const int32_t* first, const int32_t* last, const uint32_t* paper,
                           int32_t paperWords, EngineImage* edges) {
    MarkPlain(image, first, last, paper, paperWords, edges);
    return ENGINE_OK;
}

// The marking's form, chosen once (CpuFeatures.h).
using MarkFn = EngineStatus (*)(EngineImage, const int32_t*, const int32_t*, const uint32_t*, int32_t, EngineImage*);
CpuKernel<MarkFn> g_mark{[]([[maybe_unused]] CpuForms f) -> MarkFn {
#if defined(__SSE2__) && defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return MarkStepsOrPlain<kWideSteps>;
#endif
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return MarkStepsOrPlain<kPackedSteps>;
#endif
    return MarkPlainForm;
}};

}  // namespace

EngineStatus ColorEdges_Mark(EngineImage image, const int32_t* first, const int32_t* last, const uint32_t* paper,
                             int32_t paperWords, EngineImage* edges) {
    if (edges == nullptr || first == nullptr || last == nullptr ||
        (paper != nullptr && paperWords < (image.width + 31) / 32) ||
        !Image_IsValid(image) || image.bits < 8 || (image.channels != 1 && image.channels < 3) ||
        !Image_IsValid(*edges) || edges->bits != 8 || edges->width != image.width || edges->height != image.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image.width, h = image.height;
    const EngineStatus rc = g_mark()(image, first, last, paper, paperWords, edges);
    if (rc < 0) return rc;
    for (int32_t y = 0; y < h; ++y) edges->rows[y][0] = edges->rows[y][w - 1] = 0;
    std::memset(edges->rows[0], 0, size_t(w));
    std::memset(edges->rows[h - 1], 0, size_t(w));
    return ENGINE_OK;
}
