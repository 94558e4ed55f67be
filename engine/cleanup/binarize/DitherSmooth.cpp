// DitherSmooth.cpp: halftone areas blurred so that local contrast sees their tone.
//
//   CBinarize_SmoothDither, CBinarize_FindDitherBlocks, CBinarize_CleanDitherBlocks
//
// A halftone is a field of fine dots: binarised by local contrast every dot
// becomes an edge and the area turns into noise. Its mark is the number of
// times the values of a small block cross their middle level: an 8 x 8 block
// of a halftone crosses it dozens of times, while text crosses it a few
// times per stroke edge. Only upward crossings (the lower value first, in
// reading order and top to bottom) with a jump above 12 levels count, in
// blocks whose values span more than 20 levels, so paper grain and flat
// tints never count.
//
// Blocks with many crossings (strong) seed the areas; blocks with fewer
// (weak) extend them, but only where they touch a strong area more than 3
// blocks across, so that scattered busy blocks of text never start one. The
// areas are grown by a block, and anything under half an inch across is
// settled: small areas dropped, small holes inside areas filled. The pixels
// of the areas then get a 1-2-1 weighted 3 x 3 blur; the rest of the page is
// left as it was.
//
// The crossings are counted block by block in the plain form. The packed
// form (SSE2) takes a strip of eight rows at once: the blocks' ranges from
// the rows' bytewise minimum and maximum, then the crossing tests of every
// byte pair of the strip sixteen at a time against a row of the blocks'
// middle levels, and per pixel pair whether any channel crossed; both forms
// give the same counts (Cpu_LimitForms in CpuFeatures.h chooses the form).
#include "engine/cleanup/binarize/DitherSmooth.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/toolkit/CpuFeatures.h"

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

constexpr int32_t kMinSpan = 20;          // a block of at most this span holds no crossing
constexpr int32_t kMinJump = 12;          // a crossing jumps more than this
constexpr int32_t kStrongCrossings = 24;  // more: a strong dither block
constexpr int32_t kWeakCrossings = 14;    // more: a weak dither block
constexpr int32_t kSeedBlocks = 3;        // a strong area wider or taller than this seeds an area
constexpr int32_t kColourChannels = 3;    // a fourth byte is no colour and is not blurred
constexpr int32_t kBlurShift = 4;         // weights 1-2-1 by 1-2-1 sum to 16

bool Bit(const EngineImage& im, int32_t x, int32_t y) { return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

void ClearBit(EngineImage* im, int32_t x, int32_t y) {
    im->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

bool Crosses(int32_t a, int32_t b, int32_t mid) { return a <= mid && mid < b && b - a > kMinJump; }

// The upward crossings of one 8 x 8 block whose top-left pixel is (x0, y0):
// Channels 1 for gray, 3 for the colour bytes (a pair counts once); step is
// the bytes a pixel.
template <int32_t Channels>
int32_t BlockCrossings(const EngineImage& src, int32_t x0, int32_t y0, int32_t pixelBytes) {
    const int32_t step = Channels == 1 ? 1 : pixelBytes;   // a constant for gray
    const uint8_t* rows[DITHER_BLOCK];
    for (int32_t i = 0; i < DITHER_BLOCK; ++i) rows[i] = src.rows[y0 + i] + size_t(x0) * step;
    int32_t lo[Channels], hi[Channels];
    for (int32_t c = 0; c < Channels; ++c) lo[c] = 255, hi[c] = 0;
    for (const uint8_t* r : rows)
        for (int32_t x = 0; x < DITHER_BLOCK; ++x)
            for (int32_t c = 0; c < Channels; ++c) {
                lo[c] = std::min<int32_t>(lo[c], r[x * step + c]);
                hi[c] = std::max<int32_t>(hi[c], r[x * step + c]);
            }
    bool examined = false;
    int32_t mid[Channels];
    for (int32_t c = 0; c < Channels; ++c) {
        examined |= hi[c] - lo[c] > kMinSpan;
        mid[c] = (lo[c] + hi[c]) / 2;
    }
    if (!examined) return 0;
    if constexpr (Channels == 1) {
        // Gray: the same tests without branches, row pairs and column pairs apart.
        const int32_t m = mid[0];
        int32_t n = 0;
        for (int32_t i = 0; i < DITHER_BLOCK; ++i) {
            const uint8_t* r = rows[i];
            for (int32_t x = 0; x + 1 < DITHER_BLOCK; ++x) {
                const int32_t a = r[x], b = r[x + 1];
                n += int32_t(a <= m) & int32_t(b > m) & int32_t(b - a > kMinJump);
            }
        }
        for (int32_t i = 0; i + 1 < DITHER_BLOCK; ++i)
            for (int32_t x = 0; x < DITHER_BLOCK; ++x) {
                const int32_t a = rows[i][x], b = rows[i + 1][x];
                n += int32_t(a <= m) & int32_t(b > m) & int32_t(b - a > kMinJump);
            }
        return n;
    }
    auto pair = [&](const uint8_t* a, const uint8_t* b) {
        for (int32_t c = 0; c < Channels; ++c)
            if (Crosses(a[c], b[c], mid[c])) return 1;
        return 0;
    };
    int32_t crossings = 0;
    for (int32_t i = 0; i < DITHER_BLOCK; ++i)
        for (int32_t x = 0; x < DITHER_BLOCK; ++x) {
            const uint8_t* p = rows[i] + x * step;
            if (x + 1 < DITHER_BLOCK) crossings += pair(p, p + step);
            if (i + 1 < DITHER_BLOCK) crossings += pair(p, rows[i + 1] + x * step);
        }
    return crossings;
}

// Marks one block's count in the two masks.
void MarkBlock(int32_t n, int32_t column, int32_t row, EngineImage* strong, EngineImage* weak) {
    if (n > kStrongCrossings) ClearBit(strong, column, row);
    if (n > kWeakCrossings) ClearBit(weak, column, row);
}

void FindBlocksPlain(const EngineImage& source, EngineImage* strong, EngineImage* weak) {
    const bool gray = source.bits == 8;
    const int32_t step = gray ? 1 : source.channels;
    for (int32_t y0 = 0; y0 < source.height - DITHER_BLOCK; y0 += DITHER_BLOCK)
        for (int32_t x0 = 0; x0 < source.width - DITHER_BLOCK; x0 += DITHER_BLOCK) {
            const int32_t n = gray ? BlockCrossings<1>(source, x0, y0, step)
                                   : BlockCrossings<kColourChannels>(source, x0, y0, step);
            MarkBlock(n, x0 / DITHER_BLOCK, y0 / DITHER_BLOCK, strong, weak);
        }
}

#if defined(__SSE2__)

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Work rows of one strip: the bytewise range of its rows, the middle level
// of each byte's block and channel, and the crossing flags of one row of pairs.
// The flag row has room after its bytes for the 32 + 2 bytes the last
// block's pixel sums read.
constexpr size_t kFlagSlack = 48;

struct StripRows {
    PoolArray<uint8_t> lo, hi, mid, crossed;
    // Per direction (0 across, 1 down) the bytes of a block that start a
    // counted pair: every step-th of the first 7 or 8 pixels, in two groups of 16.
    alignas(16) uint8_t starts[2][32] = {};
    bool Allocate(size_t bytes, int32_t step) {
        lo = PoolArray<uint8_t>::Zeroed(bytes);
        hi = PoolArray<uint8_t>::Zeroed(bytes);
        mid = PoolArray<uint8_t>::Zeroed(bytes);
        crossed = PoolArray<uint8_t>::Zeroed(bytes + kFlagSlack);
        for (int32_t down = 0; down < 2; ++down)
            for (int32_t j = 0; j < 32; ++j)
                starts[down][j] = j % step == 0 && j / step < (down ? DITHER_BLOCK : DITHER_BLOCK - 1) ? 0xFF : 0;
        return lo && hi && mid && crossed;
    }
};

// crossed[i] = 1 where a[i] <= mid[i] < b[i] and b[i] - a[i] > kMinJump
// (i = 0..n - 1), else 0.
void CrossingRow(const uint8_t* a, const uint8_t* b, const uint8_t* mid, int32_t n, uint8_t* crossed) {
    const __m128i zero = _mm_setzero_si128(), jump = _mm_set1_epi8(static_cast<char>(kMinJump));
    const __m128i one = _mm_set1_epi8(1);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = Load(a + i), vb = Load(b + i), m = Load(mid + i);
        const __m128i atMost = _mm_cmpeq_epi8(_mm_subs_epu8(va, m), zero);
        const __m128i above = _mm_cmpeq_epi8(_mm_subs_epu8(vb, m), zero);
        const __m128i small = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_subs_epu8(vb, va), jump), zero);
        Store(crossed + i, _mm_andnot_si128(_mm_or_si128(above, small), _mm_and_si128(atMost, one)));
    }
    for (; i < n; ++i) crossed[i] = uint8_t(Crosses(a[i], b[i], mid[i]));
}

// Adds to count[] the pixel pairs of one row of flags in which any colour
// channel crossed: Step bytes a pixel, Channels of them compared; the pair
// starting at the last pixel of a block belongs to no block when horizontal.
// A pixel's flags are ORed over its channels (the bytes after a block's
// last colour byte are not among the starts), and the starts summed.
template <int32_t Channels>
void AddPairs(const uint8_t* crossed, int32_t blocks, int32_t step, const uint8_t* starts, int32_t* count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(starts));
    const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i*>(starts + 16));
    auto pixels = [&](const uint8_t* f) {
        __m128i v = Load(f);
        if (Channels > 1) v = _mm_or_si128(_mm_or_si128(v, Load(f + 1)), Load(f + 2));
        return v;
    };
    for (int32_t b = 0; b < blocks; ++b) {
        if (count[b] < 0) continue;   // not examined: no crossing counts
        const uint8_t* f = crossed + size_t(b) * DITHER_BLOCK * step;
        __m128i sums = _mm_sad_epu8(_mm_and_si128(pixels(f), first), zero);
        if (step > 1) sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(pixels(f + 16), second), zero));
        count[b] += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
}

// The counts of the strip of blocks whose top row is y0.
template <int32_t Channels>
void StripCounts(const EngineImage& source, int32_t y0, int32_t blocks, int32_t step, StripRows* work,
                 int32_t* count) {
    const uint8_t* rows[DITHER_BLOCK];
    for (int32_t i = 0; i < DITHER_BLOCK; ++i) rows[i] = source.rows[y0 + i];
    const int32_t bytes = blocks * DITHER_BLOCK * step;
    uint8_t* lo = work->lo.get();
    uint8_t* hi = work->hi.get();
    int32_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i a = Load(rows[0] + i), b = a;
        for (int32_t r = 1; r < DITHER_BLOCK; ++r) {
            const __m128i v = Load(rows[r] + i);
            a = _mm_min_epu8(a, v);
            b = _mm_max_epu8(b, v);
        }
        Store(lo + i, a);
        Store(hi + i, b);
    }
    for (; i < bytes; ++i) {
        uint8_t a = rows[0][i], b = rows[0][i];
        for (int32_t r = 1; r < DITHER_BLOCK; ++r) a = std::min(a, rows[r][i]), b = std::max(b, rows[r][i]);
        lo[i] = a, hi[i] = b;
    }
    uint8_t* mid = work->mid.get();
    bool anyExamined = false;
    for (int32_t b = 0; b < blocks; ++b) {
        const size_t at = size_t(b) * DITHER_BLOCK * step;
        bool examined = false;
        uint8_t m[Channels];
        for (int32_t c = 0; c < Channels; ++c) {
            int32_t l = 255, h = 0;
            for (int32_t x = 0; x < DITHER_BLOCK; ++x) {
                l = std::min<int32_t>(l, lo[at + x * step + c]);
                h = std::max<int32_t>(h, hi[at + x * step + c]);
            }
            examined |= h - l > kMinSpan;
            m[c] = uint8_t((l + h) / 2);
        }
        count[b] = examined ? 0 : INT_MIN;
        anyExamined |= examined;
        for (int32_t x = 0; x < DITHER_BLOCK; ++x)
            for (int32_t c = 0; c < step; ++c) mid[at + x * step + c] = c < Channels ? m[c] : 0;
    }
    if (!anyExamined) return;
    // Pairs reaching past the strip's bytes belong to no block: the row
    // pairs stop a pixel short.
    uint8_t* crossed = work->crossed.get();
    for (int32_t r = 0; r < DITHER_BLOCK; ++r) {
        CrossingRow(rows[r], rows[r] + step, mid, bytes - step, crossed);
        std::memset(crossed + bytes - step, 0, size_t(step));
        AddPairs<Channels>(crossed, blocks, step, work->starts[0], count);
        if (r + 1 == DITHER_BLOCK) break;
        CrossingRow(rows[r], rows[r + 1], mid, bytes, crossed);
        AddPairs<Channels>(crossed, blocks, step, work->starts[1], count);
    }
}

// The packed form; false when its rows cannot be allocated.
bool FindBlocksPacked(const EngineImage& source, EngineImage* strong, EngineImage* weak) {
    const bool gray = source.bits == 8;
    const int32_t step = gray ? 1 : source.channels;
    const int32_t blocks = (source.width - DITHER_BLOCK + DITHER_BLOCK - 1) / DITHER_BLOCK;
    if (blocks <= 0) return true;
    StripRows work;
    PoolArray<int32_t> count = PoolArray<int32_t>::Zeroed(size_t(blocks));
    if (!count || !work.Allocate(size_t(blocks) * DITHER_BLOCK * size_t(step), step)) return false;
    for (int32_t y0 = 0; y0 < source.height - DITHER_BLOCK; y0 += DITHER_BLOCK) {
        if (gray) {
            StripCounts<1>(source, y0, blocks, step, &work, count.get());
        } else {
            StripCounts<kColourChannels>(source, y0, blocks, step, &work, count.get());
        }
        for (int32_t b = 0; b < blocks; ++b)
            MarkBlock(std::max(count[b], 0), b, y0 / DITHER_BLOCK, strong, weak);
    }
    return true;
}

#endif  // __SSE2__

// The 1-2-1 blur of pixels x0..x1 - 1 of row mid (rows up and down beside
// it) into out: colours channels of each pixel of step bytes.
void BlurRunPlain(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t x0, int32_t x1,
                  int32_t step, int32_t colours, uint8_t* out) {
    for (int32_t x = x0; x < x1; ++x) {
        const size_t l = size_t(x - 1) * step, c = size_t(x) * step, r = size_t(x + 1) * step;
        for (int32_t k = 0; k < colours; ++k) {
            const int32_t corners = up[l + k] + up[r + k] + down[l + k] + down[r + k];
            const int32_t edges = up[c + k] + down[c + k] + mid[l + k] + mid[r + k];
            out[c + k] = static_cast<uint8_t>((corners + 2 * edges + 4 * mid[c + k]) >> kBlurShift);
        }
    }
}

// The same eight bytes at a time in 16-bit lanes where the processor has the
// packed forms; a fourth byte of a pixel keeps its value. Both ways give the
// same bytes.
#if defined(__SSE2__)
void BlurRunPacked(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t x0, int32_t x1, int32_t step,
                   int32_t colours, uint8_t* out) {
    int32_t x = x0;
    if (colours == step || step == 4) {
        const __m128i zero = _mm_setzero_si128();
        // Bytes that are blurred: all, or three of every four.
        const __m128i blurred = colours == step ? _mm_set1_epi8(-1) : _mm_set1_epi32(0x00FFFFFF);
        auto at = [&](const uint8_t* row, size_t i) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)), zero);
        };
        // Whole groups of eight bytes that start at a pixel (4-byte pixels: two a group).
        const int32_t group = step == 3 ? 24 : 8, pixelsPerGroup = group / step;
        for (; x + pixelsPerGroup <= x1; x += pixelsPerGroup) {
            for (int32_t g = 0; g < group; g += 8) {
                const size_t c = size_t(x) * step + g, l = c - step, r = c + step;
                const __m128i corners =
                    _mm_add_epi16(_mm_add_epi16(at(up, l), at(up, r)), _mm_add_epi16(at(down, l), at(down, r)));
                const __m128i edges =
                    _mm_add_epi16(_mm_add_epi16(at(up, c), at(down, c)), _mm_add_epi16(at(mid, l), at(mid, r)));
                const __m128i sum = _mm_add_epi16(_mm_add_epi16(corners, _mm_slli_epi16(edges, 1)),
                                                  _mm_slli_epi16(at(mid, c), 2));
                const __m128i blur = _mm_packus_epi16(_mm_srli_epi16(sum, kBlurShift), zero);
                const __m128i kept = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + c));
                const __m128i v = _mm_or_si128(_mm_and_si128(blurred, blur), _mm_andnot_si128(blurred, kept));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), v);
            }
        }
    }
    BlurRunPlain(up, mid, down, x, x1, step, colours, out);
}

void FindBlocksPackedOrPlain(const EngineImage& source, EngineImage* strong, EngineImage* weak) {
    if (!FindBlocksPacked(source, strong, weak)) FindBlocksPlain(source, strong, weak);
}
#endif

// The forms of the blur and the block search, chosen once (CpuFeatures.h).
using BlurRunFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                           uint8_t*);
using FindBlocksFn = void (*)(const EngineImage&, EngineImage*, EngineImage*);
CpuKernel<BlurRunFn> g_blurRun{[]([[maybe_unused]] CpuForms f) -> BlurRunFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return BlurRunPacked;
#endif
    return BlurRunPlain;
}};
CpuKernel<FindBlocksFn> g_findBlocks{[]([[maybe_unused]] CpuForms f) -> FindBlocksFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return FindBlocksPackedOrPlain;
#endif
    return FindBlocksPlain;
}};

// The labelled regions of one value of a block mask, released together.
struct Regions {
    RunList runs;
    ComponentList list;
    Regions() {
        RunList_Init(&runs);
        ComponentList_Init(&list);
    }
    ~Regions() {
        ComponentList_Free(&list);
        RunList_Free(&runs);
    }
    Regions(const Regions&) = delete;
    Regions& operator=(const Regions&) = delete;

    // ones false: the dither regions (0 pixels); true: the others.
    EngineStatus Label(EngineImage mask, bool ones) {
        EngineStatus rc = RunList_Build(mask, &runs);
        if (rc != ENGINE_OK) return rc;
        return ones ? Stats_LabelComponents(mask, INT32_MAX, 0, runs.oneCount, runs.oneRuns, runs.oneRowStart, 1,
                                            &list)
                    : Stats_LabelComponents(mask, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart,
                                            1, &list);
    }
};

int32_t BoxWidth(const ComponentItem& c) { return c.lastColumn - c.firstColumn + 1; }
int32_t BoxHeight(const ComponentItem& c) { return c.lastRow - c.firstRow + 1; }

bool BoxesOverlap(const ComponentItem& a, const ComponentItem& b) {
    return a.firstColumn <= b.lastColumn && b.firstColumn <= a.lastColumn && a.firstRow <= b.lastRow &&
           b.firstRow <= a.lastRow;
}

// Whether a run of a lies on the row of a run of b with overlapping columns.
bool RunsTouch(const ComponentItem& a, const ComponentItem& b) {
    for (int32_t i = 0; i < a.runCount; ++i)
        for (int32_t j = 0; j < b.runCount; ++j) {
            const BitRun& r = a.runs[i];
            const BitRun& q = b.runs[j];
            if (r.row == q.row && r.first <= q.last && q.first <= r.last) return true;
        }
    return false;
}

// Regions of one value whose box is smaller than limit blocks both ways get
// the other value.
EngineStatus SettleSmallRegions(EngineImage* mask, bool ones, int32_t limit) {
    Regions small;
    EngineStatus rc = small.Label(*mask, ones);
    if (rc != ENGINE_OK) return rc;
    for (int32_t i = 0; i < small.list.count; ++i) {
        const ComponentItem& c = small.list.items[i];
        if (BoxWidth(c) >= limit || BoxHeight(c) >= limit) continue;
        rc = ones ? Bits_ClearRuns(c.runCount, c.runs, mask, 0, 0) : Bits_SetRuns(c.runCount, c.runs, mask, 0, 0);
        if (rc != ENGINE_OK) return rc;
    }
    return ENGINE_OK;
}

bool IsBlockMaskOf(const EngineImage& mask, const EngineImage& source) {
    return Image_IsValid(mask) && mask.bits == 1 &&
           mask.width == (source.width + DITHER_BLOCK - 1) / DITHER_BLOCK &&
           mask.height == (source.height + DITHER_BLOCK - 1) / DITHER_BLOCK;
}

}  // namespace

EngineStatus CBinarize_FindDitherBlocks(EngineImage source, EngineImage* strong, EngineImage* weak) {
    if (!Image_IsValid(source)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (source.bits == 1 || source.height <= DITHER_BLOCK) return ENGINE_OK;
    if (strong == nullptr || weak == nullptr || !IsBlockMaskOf(*strong, source) || !IsBlockMaskOf(*weak, source))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    g_findBlocks()(source, strong, weak);
    return ENGINE_OK;
}

EngineStatus CBinarize_CleanDitherBlocks(EngineImage* strong, EngineImage weak) {
    if (strong == nullptr || !Image_IsValid(*strong) || strong->bits != 1 || !Image_IsValid(weak) ||
        weak.bits != 1 || weak.width != strong->width || weak.height != strong->height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    {
        Regions seeds, extents;
        EngineStatus rc = seeds.Label(*strong, false);
        if (rc == ENGINE_OK) rc = extents.Label(weak, false);
        if (rc != ENGINE_OK) return rc;
        Image_Fill(strong, 0xFF);
        PoolArray<uint8_t> taken = PoolArray<uint8_t>::Zeroed(size_t(std::max(extents.list.count, 1)));
        if (!taken) return Engine_Error(ENGINE_NO_MEMORY);
        for (int32_t i = 0; i < seeds.list.count; ++i) {
            const ComponentItem& s = seeds.list.items[i];
            if (BoxWidth(s) <= kSeedBlocks && BoxHeight(s) <= kSeedBlocks) continue;
            for (int32_t j = 0; j < extents.list.count; ++j) {
                const ComponentItem& w = extents.list.items[j];
                if (taken[j] || !BoxesOverlap(s, w) || !RunsTouch(s, w)) continue;
                if ((rc = Bits_ClearRuns(w.runCount, w.runs, strong, 0, 0)) != ENGINE_OK) return rc;
                taken[j] = 1;
            }
        }
    }
    EngineStatus rc = Bits_Erode3x3(strong, nullptr);
    if (rc == ENGINE_OK) rc = Bits_Erode3x3(strong, nullptr);
    if (rc == ENGINE_OK) rc = Bits_Dilate3x3(strong, nullptr);
    if (rc != ENGINE_OK) return rc;
    // Half an inch in blocks.
    const int32_t limit = strong->xDpi / 2;
    if ((rc = SettleSmallRegions(strong, false, limit)) != ENGINE_OK) return rc;
    return SettleSmallRegions(strong, true, limit);
}

EngineStatus CBinarize_SmoothDither(EngineImage source, EngineImage* target) {
    if (!Image_IsValid(source) || target == nullptr || !Image_IsValid(*target) || target->bits != source.bits ||
        target->channels != source.channels || target->width != source.width || target->height != source.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (source.bits == 1 || source.height <= DITHER_BLOCK) return ENGINE_OK;
    const int32_t columns = (source.width + DITHER_BLOCK - 1) / DITHER_BLOCK;
    const int32_t rows = (source.height + DITHER_BLOCK - 1) / DITHER_BLOCK;
    const int32_t dpi = source.xDpi / DITHER_BLOCK, ydpi = source.yDpi / DITHER_BLOCK;
    ImageOwner strong, weak;
    EngineStatus rc = Image_Alloc(strong.get(), 1, 1, -1, columns, rows, dpi, ydpi, 0);
    if (rc == ENGINE_OK) rc = Image_Alloc(weak.get(), 1, 1, -1, columns, rows, dpi, ydpi, 0);
    if (rc != ENGINE_OK) return rc;
    Image_Fill(strong.get(), 0xFF);
    Image_Fill(weak.get(), 0xFF);
    if ((rc = CBinarize_FindDitherBlocks(source, strong.get(), weak.get())) != ENGINE_OK) return rc;
    const EngineStatus cleaned = CBinarize_CleanDitherBlocks(strong.get(), *weak);

    const int32_t step = source.bits == 8 ? 1 : source.channels;
    const int32_t colours = source.bits == 8 ? 1 : kColourChannels;
    for (int32_t y = 1; y < source.height - 1; ++y) {
        const uint8_t* up = source.rows[y - 1];
        const uint8_t* mid = source.rows[y];
        const uint8_t* down = source.rows[y + 1];
        uint8_t* out = target->rows[y];
        const EngineImage& mask = *strong;
        const int32_t blockRow = y / DITHER_BLOCK;
        for (int32_t x = 1; x < source.width - 1; ++x) {
            if (Bit(mask, x / DITHER_BLOCK, blockRow)) {
                x |= DITHER_BLOCK - 1;   // on to the next block
                continue;
            }
            // The run of dither pixels up to the next block outside the areas.
            int32_t end = std::min((x / DITHER_BLOCK + 1) * DITHER_BLOCK, source.width - 1);
            while (end < source.width - 1 && !Bit(mask, end / DITHER_BLOCK, blockRow))
                end = std::min(end + DITHER_BLOCK, source.width - 1);
            g_blurRun()(up, mid, down, x, end, step, colours, out);
            x = end - 1;
        }
    }
    return cleaned;
}
