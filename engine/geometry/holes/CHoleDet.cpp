// CHoleDet.cpp: punch-hole detection.
//
//   CHoleDet_Enable      runs when holes are to be filled, or ignored by the blank test
//   CHoleDet_FindHoles   the holes of one side or of both
//
// A punch hole shows the scanner background through the page, so the search
// works on a 1-bit mask of the pixels that look like the background, built
// only in a band along the page outline (a 1-bit page is its own mask). The
// mask is brought to 160 to 450 dpi, cut into 8 x 8 blocks, and the blocks
// that are mostly background inside the strips along the four sides are
// grouped. Each group of a hole's size is measured and fitted as a rectangle
// along the page's slope or as a round hole (HoleFits.cpp), and kept when its
// fit is good enough and its centre lies in the band of its kind. A hole
// alone on its side must be more certain; small holes count only in numbers.
// Finally the kept holes along each side are fitted as a column: a line
// through their centres and a regular pitch predict where the column's
// holes lie, which restores rejected members and adds the holes the search
// missed where the mask shows background. Coordinates go back to the side's
// own resolution at the end.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/cleanup/CBlkPage.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Region.h"
#include "engine/core/toolkit/Thin.h"
#include "engine/geometry/holes/CHoleDet.h"

namespace {

// Finds punch holes on one side or both and leaves them as records in a HolesInfo. FindSide drives
// the work: it builds or copies a mask in which a 0 bit is background, rescales it with the page
// outline, and hands both to SearchMask through a Search object. That object carries the
// resolution, slope and bands, which SearchMask must set before the block, group and column steps
// read them. A record's kind holds its state: 1 or 2 is kept, a negative value is rejected but can
// be restored by a column, and 0 is dropped for good.
constexpr int32_t kBlock = 8;                 // mask pixels per block side
constexpr uint8_t kBlockSet = 254;            // a block that is mostly background
constexpr uint8_t kBlockMarked = 1;           // a thin-line block under review
constexpr uint8_t kBlockGrouped = 255;        // a set block already grouped
constexpr int32_t kLightBackground = 128;     // median blue above it: a light scanner backing
// Replaces the median of a light backing. FindSide then also widens the page to the whole image,
// which leaves no columns beside it to sample, so this value survives as the background colour.
constexpr uint8_t kLightBackgroundMedian = 64;
constexpr int32_t kPaperStep = 8;             // rows and columns of the paper-colour histogram
constexpr int32_t kPaperBins = 32;
constexpr int32_t kBkgRowStep = 16;           // rows of the background re-measure
constexpr int32_t kBkgNear = 16, kBkgFar = 32;   // columns beside the page it samples
// Holes that must remain after outliers are dropped; with four or fewer no column is fitted.
constexpr int32_t kColumnMinPoints = 5;
constexpr double kColumnMaxResidual = 2.0;    // pixels off the column's line
constexpr int32_t kKinds = 3;                 // index 1 round, 2 rectangular

// Bits rather than plain values, because a hole near a corner lies on two sides and is counted on
// both.
enum SideBit : uint8_t { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

// The first pixel of a byte is its top bit: x = 10 reads byte 1, shifted right by 5. Nothing is
// range-checked, so x and y must lie inside the mask.
inline int32_t MaskBit(const EngineImage& m, int32_t x, int32_t y) {
    return (m.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
}
// Clearing marks the pixel as background; a set bit means paper.
inline void ClearBit(EngineImage* m, int32_t x, int32_t y) {
    m->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// Padding bits after the last pixel of each row count as paper.
void SetPadding(EngineImage* m) {
    if (m->width % 8 == 0) return;
    const int32_t last = (m->width - 1) >> 3;
    // A width of 13 uses five bits of the last byte, so pad is 0xFF >> 5 = 0x07 and only the three
    // spare bits are set.
    const uint8_t pad = static_cast<uint8_t>(0xFF >> (m->width % 8));
    for (int32_t y = 0; y < m->height; ++y) m->rows[y][last] |= pad;
}

// The page's left side as dx/dy.
double LeftSlope(const Tetragon& t) {
    const double dy = t.blY - t.tlY;
    // A side without height would divide by zero, so it counts as upright.
    return dy != 0 ? (t.blX - t.tlX) / dy : 0.0;
}

// The tetragon moved inwards by distance (outwards when negative).
Tetragon Moved(Tetragon t, double distance) {
    // t is a copy, so the caller's tetragon stays as it was and several bands can be cut from one
    // page outline.
    Tetra_Offset(distance, &t);
    return t;
}

void ScaleTetragon(Tetragon* t, double f) {
    double* v[] = {&t->tlX, &t->tlY, &t->trX, &t->trY, &t->blX, &t->blY, &t->brX, &t->brY};
    for (double* p : v) *p *= f;
}

int64_t Cross(double ax, double ay, double bx, double by, double px, double py) {
    // Only the sign of the cross product is returned. For a left side from (0,0) to (0,100) and
    // the point (-5,50) c is 500, so the answer is 1; a point on the line gives 0.
    const double c = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// The sides of the tetragon beyond which the point lies.
uint8_t SidesOutside(const Tetragon& t, int32_t x, int32_t y) {
    uint8_t sides = 0;
    // Left and right run from top to bottom, top and bottom from left to right, so the outside is
    // positive for left and bottom and negative for right and top. A point exactly on a side is
    // not outside it.
    if (Cross(t.tlX, t.tlY, t.blX, t.blY, x, y) > 0) sides |= kLeft;
    if (Cross(t.trX, t.trY, t.brX, t.brY, x, y) < 0) sides |= kRight;
    if (Cross(t.tlX, t.tlY, t.trX, t.trY, x, y) < 0) sides |= kTop;
    if (Cross(t.blX, t.blY, t.brX, t.brY, x, y) > 0) sides |= kBottom;
    return sides;
}

// The ring between two outlines of the same page; inner is the one moved further inwards. A hole
// is judged by whether its centre falls in this ring.
struct Band {
    Tetragon outer, inner;
    bool Contains(int32_t x, int32_t y) const { return Tetra_PointBetween(outer, inner, x, y) == 1; }
};

void ClampRecord(HoleRecord* r, int32_t w, int32_t h) {
    // The mask must be at least one pixel wide and high, since clamp needs its lower bound not
    // above its upper one.
    r->left = std::clamp(r->left, 0, w - 1);
    r->right = std::clamp(r->right, 0, w - 1);
    r->centerX = std::clamp(r->centerX, 0, w - 1);
    r->top = std::clamp(r->top, 0, h - 1);
    r->bottom = std::clamp(r->bottom, 0, h - 1);
    r->centerY = std::clamp(r->centerY, 0, h - 1);
}

// Rejected records stay in the list with a negative kind, so every count of valid holes has to go
// through a test like this one.
bool Kept(const HoleRecord& r) { return r.kind == 1 || r.kind == 2; }

// ---- Mask ---------------------------------------------------------------------

// Each byte value with its bits in reverse order (first pixel in the top bit).
constexpr auto kReversedBits = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) r |= 0x80 >> b;
        // Needed because movemask puts the first pixel in the lowest bit while the mask wants it
        // in the top one: entry 0x01 is 0x80.
        t[v] = uint8_t(r);
    }
    return t;
}();

// Clears the mask bit of every pixel of x0..x1 whose every channel lies below
// its limit; whole bytes of eight pixels at a time where it can.
template <int PX>
void MarkDarkRun(const uint8_t* row, const int32_t* limit, int32_t x0, int32_t x1, uint8_t* out) {
    // The limits are ints and may exceed 255, in which case every value of that channel passes.
    // For four-byte pixels the fourth byte is not looked at.
    auto dark = [&](int32_t x) -> uint32_t {
        const uint8_t* p = row + size_t(x) * PX;
        if constexpr (PX == 1) return p[0] < limit[0];
        else return uint32_t(p[0] < limit[0]) & uint32_t(p[1] < limit[1]) & uint32_t(p[2] < limit[2]);
    };
    // Runs up to the next multiple of 8, so that the wider loops below can change whole mask
    // bytes.
    int32_t x = x0;
    for (; x <= x1 && (x & 7) != 0; ++x)
        if (dark(x)) out[x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
#if defined(__SSE2__)
    // The early return matters: with a limit of 0, limit - 1 would become the byte 255 and every
    // pixel would match, where the plain comparison matches none.
    if constexpr (PX == 1) {
        // Sixteen gray pixels a step: v < limit is min(v, limit - 1) == v.
        if (limit[0] <= 0) return;
        const __m128i top = _mm_set1_epi8(static_cast<char>(std::min(limit[0] - 1, 255)));
        for (; x + 15 <= x1; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)));
            // x is a multiple of 8 here, so the sixteen results fill exactly two mask bytes, the
            // low half of bits going to the first.
            out[x >> 3] &= uint8_t(~kReversedBits[bits & 0xFF]);
            out[(x >> 3) + 1] &= uint8_t(~kReversedBits[bits >> 8]);
        }
    }
    if constexpr (PX == 3) {
        // Sixteen colour pixels (48 bytes) a step: each byte against its
        // channel's limit, then a pixel is dark when its three bytes are.
        if (limit[0] <= 0 || limit[1] <= 0 || limit[2] <= 0) return;
        // 48 bytes are the shortest run holding whole pixels and whole 16-byte registers. The
        // three registers differ because 16 is not a multiple of 3: the second starts at channel
        // 1, the third at channel 2.
        alignas(16) uint8_t pattern[48];
        for (int32_t i = 0; i < 48; ++i) pattern[i] = uint8_t(std::min(limit[i % 3] - 1, 255));
        const __m128i t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
        const __m128i t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
        const __m128i t2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32));
        auto below = [](const uint8_t* p, __m128i top) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v))));
        };
        for (; x + 15 <= x1; x += 16) {
            const uint8_t* p = row + size_t(x) * 3;
            const uint64_t m = below(p, t0) | (below(p + 16, t1) << 16) | (below(p + 32, t2) << 32);
            // Bit 3k survives only if bits 3k, 3k + 1 and 3k + 2 are all set, the three channels
            // of pixel k. The bits in between mix two pixels and are skipped when the result is
            // gathered.
            const uint64_t all = m & (m >> 1) & (m >> 2);
            if (all == 0) continue;
            uint32_t bits = 0;
            // Packs every third bit together: pixel 5 comes from bit 15.
            for (int32_t k = 0; k < 16; ++k) bits |= uint32_t((all >> (3 * k)) & 1u) << k;
            out[x >> 3] &= uint8_t(~kReversedBits[bits & 0xFF]);
            out[(x >> 3) + 1] &= uint8_t(~kReversedBits[bits >> 8]);
        }
    }
#endif
    // Takes what the vector loops left over, and the whole aligned part for four-byte pixels or
    // when SSE2 is not available. Bits are built with the first pixel on top, so no reversal is
    // needed.
    for (; x + 7 <= x1; x += 8) {
        uint32_t bits = 0;
        for (int32_t k = 0; k < 8; ++k) bits |= dark(x + k) << (7 - k);
        out[x >> 3] &= uint8_t(~bits);
    }
    // The last one to seven pixels are cleared singly, so that pixels after x1 in the same byte
    // keep their state.
    for (; x <= x1; ++x)
        if (dark(x)) out[x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
}

// The background mask of an 8-bit or colour page in the band along its
// outline. *threshold gets the threshold used.
EngineStatus BackgroundMask(const EngineImage& image, const HoleDetSettings& s, const Tetragon& page,
                            ColorBGR background, int32_t thr1, int32_t thr2, EngineImage* mask,
                            int32_t* threshold) {
    const int32_t r = image.xDpi, w = image.width, h = image.height;
    const int32_t px = image.bits == 24 ? image.channels : 1;
    // Step and width settings are in 1/300 inch. The band has to serve the round, rectangular and
    // column searches together, so it starts at the smallest step and allows for the largest step
    // and width.
    const int32_t sMin = std::min({s.stepIn, s.stepInRect, s.stepInColumn});
    const int32_t sMax = std::max({s.stepIn, s.stepInRect, s.stepInColumn});
    const int32_t wMax = std::max({s.maskWidth, s.maskWidthRect, s.maskWidthColumn});

    uint8_t paper[3] = {255, 255, 255};
    EngineStatus rc = Hist_ColorCubeInTetragon(image, page, sMin, kPaperStep, kPaperBins, paper);
    if (rc < 0) return rc;
    // A gray page has one channel; copying it lets the three-channel loops below run unchanged.
    if (px == 1) paper[1] = paper[2] = paper[0];

    // The backing as it shows beside this page.
    int64_t sum[3] = {0, 0, 0}, n = 0;
    // On every sixteenth row, 17 columns on each side of the page are averaged. They stay 16
    // pixels away from the outline, so a slightly misplaced page edge does not mix paper into the
    // sum.
    for (int32_t y = 0; y < h; y += kBkgRowStep) {
        int32_t first, last;
        Tetra_RowRange(y, page, &first, &last);
        if (first > last) continue;
        const uint8_t* row = image.rows[y];
        auto take = [&](int32_t x0, int32_t x1) {
            // The range is cut to the image; a page reaching the image border gives an empty range
            // there.
            for (int32_t x = std::max(0, x0); x <= std::min(w - 1, x1); ++x) {
                for (int32_t c = 0; c < 3; ++c) sum[c] += row[x * px + (px == 1 ? 0 : c)];
                ++n;
            }
        };
        take(first - kBkgFar, first - kBkgNear);
        take(last + kBkgNear, last + kBkgFar);
    }
    // The caller's median is used only when no pixel beside the page could be sampled.
    uint8_t bkg[3] = {background.blue, background.green, background.red};
    if (n > 0)
        for (int32_t c = 0; c < 3; ++c) bkg[c] = static_cast<uint8_t>(sum[c] / n);

    int32_t diff = 0;
    // The channel that separates paper and backing best sets the threshold, so a coloured backing
    // as bright as the paper in one channel can still be told apart.
    for (int32_t c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int32_t(paper[c]) - bkg[c]));
    // Half the distance between paper and backing, kept within the two thresholds. With paper 240,
    // backing 40, thr1 30 and thr2 80, diff is 200, its half 100 is cut to 80, and pixels below
    // 120 count as background. The inner max keeps the bounds in order.
    const int32_t t = std::clamp(diff / 2, thr1, std::max(thr1, thr2));
    *threshold = t;
    int32_t limit[3];
    for (int32_t c = 0; c < 3; ++c) limit[c] = bkg[c] + t;

    EngineStatus arc = Image_Alloc(mask, 1, 1, -1, w, h, image.xDpi, image.yDpi, 0);
    if (arc < 0) return arc;
    // All pixels start as paper, so whatever the loop below does not visit can never count as a
    // hole.
    for (int32_t y = 0; y < h; ++y) std::memset(mask->rows[y], 0xFF, mask->stride);

    // Lengthens the distances on a tilted page: 1 for an upright side, about 1.005 for a slope of
    // 0.1.
    const double k = std::sqrt(1.0 + LeftSlope(page) * LeftSlope(page));
    const Tetragon grown = Moved(page, -double(sMin) * r / 300 * k);
    // The margin is added in pixels, while the other distances are first scaled from 1/300 inch.
    // The hole diameter is included so that a hole centred at the inner edge of a band is still
    // covered whole.
    const Tetragon shrunk = Moved(page, (s.margin + double(wMax + s.maxHoleDiameter + sMax) * r / 300) * k);
    for (int32_t y = 0; y < h; ++y) {
        int32_t g0, g1, i0, i1;
        Tetra_RowRange(y, grown, &g0, &g1);
        if (g0 > g1) continue;
        g0 = std::max(0, g0);
        g1 = std::min(w - 1, g1);
        Tetra_RowRange(y, shrunk, &i0, &i1);
        const uint8_t* row = image.rows[y];
        uint8_t* out = mask->rows[y];
        auto mark = [&](int32_t x0, int32_t x1) {
            switch (px) {
                case 1: MarkDarkRun<1>(row, limit, x0, x1, out); break;
                case 3: MarkDarkRun<3>(row, limit, x0, x1, out); break;
                default: MarkDarkRun<4>(row, limit, x0, x1, out); break;
            }
        };
        // The row misses the inner outline, as near the top and bottom of the page, so it is
        // marked across its full width. Other rows are marked in two runs, left and right of the
        // interior.
        if (i0 > i1) {
            mark(g0, g1);
        } else {
            mark(g0, std::min(g1, i0 - 1));
            mark(std::max(g0, i1 + 1), g1);
        }
    }
    SetPadding(mask);
    if ((rc = Thin_Skeleton(*mask)) < 0) return rc;
    if ((rc = Bits_Erode3x3(mask, mask)) < 0) return rc;
    // The filters above have rewritten the mask, so the padding is set again to keep spare bits
    // from reading as background.
    SetPadding(mask);
    return ENGINE_OK;
}

// The mask brought into 160..450 dpi: enlarged 4 or 2 times, or halved by
// keeping every second pixel of every second row. *factor: 4, 2, 1 or 0.5.
EngineStatus Normalise(ImageOwner* mask, double* factor) {
    // m refers to the mask being replaced, so the move at the end must come after the last read
    // through m.
    const EngineImage& m = **mask;
    const int32_t r = m.xDpi;
    // Only the horizontal resolution decides, and both directions are scaled alike.
    if (r >= 160 && r < 450) {
        *factor = 1;
        return ENGINE_OK;
    }
    ImageOwner out;
    if (r < 160) {
        // 72 dpi is enlarged four times to 288, 100 dpi twice to 200.
        const int32_t f = r < 80 ? 4 : 2;
        *factor = f;
        EngineStatus rc = Image_Alloc(out.get(), 1, 1, -1, m.width * f, m.height * f, m.xDpi * f, m.yDpi * f, 1);
        if (rc < 0) return rc;
        for (int32_t y = 0; y < out->height; ++y) {
            std::memset(out->rows[y], 0xFF, out->stride);
            // Integer division repeats each source pixel in an f x f square. The row starts all
            // set, so only background pixels need a write.
            for (int32_t x = 0; x < out->width; ++x)
                if (!MaskBit(m, x / f, y / f)) ClearBit(out.get(), x, y);
        }
    } else {
        *factor = 0.5;
        // Rounding up keeps the last column and row of an odd size: a width of 101 gives 51, whose
        // last pixel reads source column 100. A 600 dpi mask becomes 300 dpi.
        EngineStatus rc = Image_Alloc(out.get(), 1, 1, -1, (m.width + 1) / 2, (m.height + 1) / 2, m.xDpi / 2,
                                      m.yDpi / 2, 1);
        if (rc < 0) return rc;
        for (int32_t y = 0; y < out->height; ++y) {
            std::memset(out->rows[y], 0xFF, out->stride);
            for (int32_t x = 0; x < out->width; ++x)
                if (!MaskBit(m, 2 * x, 2 * y)) ClearBit(out.get(), x, y);
        }
    }
    SetPadding(out.get());
    *mask = std::move(out);
    return ENGINE_OK;
}

// ---- Search ---------------------------------------------------------------------

struct Search {
    // Keeps references to the mask and settings, so both must outlive the object. The remaining
    // fields are not ready after construction; SearchMask sets them.
    Search(const EngineImage& m, const HoleDetSettings& settings, HolesInfo* h, int32_t factor)
        : mask(m), s(settings), holes(h), fitFactor(factor) {}
    const EngineImage& mask;
    const HoleDetSettings& s;
    HolesInfo* holes;
    // How often the mask was enlarged: 1, 2 or 4, with 1 also for a halved mask. It is passed on
    // to the rectangle fit.
    int32_t fitFactor;
    int32_t r = 0;
    double slope = 0;
    Band kindBand[kKinds] = {};   // round (1) and rectangular (2)
    // candidateBand spans the bands of all enabled searches and admits a hole at first; the
    // narrower band of its kind is applied only at the end, when columns are known.
    Band columnBand{}, candidateBand{};
    // The limits of the block map. They reach further than the bands, because a hole whose centre
    // is in a band may extend beyond it.
    Tetragon outerBorder{}, innerBorder{};

    // Converts 1/300 inch to mask pixels, rounding down: 25 at 200 dpi gives 16. It reads r, so r
    // must be set first.
    int32_t Px(int32_t v) const { return v * r / 300; }
};

// The strips between the outer and the inner border as a block map.
void MarkBlocks(const Search& q, uint8_t* map, int32_t bw, int32_t bh) {
    const EngineImage& m = q.mask;
    // A percentage of the 64 pixels in a block: 60 gives 38, and since the test is strict a block
    // then needs 39 background pixels.
    const int32_t need = q.s.maskFillPercent * kBlock * kBlock / 100;
    for (int32_t by = 0; by < bh; ++by) {
        const int32_t y0 = by * kBlock;
        // Blocks that stick out of the mask are left unset, so the row reads below stay in range.
        if (y0 > m.height - kBlock) break;
        // The centre alone decides whether a block belongs to the strips.
        const int32_t cy = y0 + kBlock / 2;
        int32_t o0, o1, i0, i1;
        Tetra_RowRange(cy, q.outerBorder, &o0, &o1);
        if (o0 > o1) continue;
        Tetra_RowRange(cy, q.innerBorder, &i0, &i1);
        for (int32_t bx = 0; bx < bw; ++bx) {
            const int32_t x0 = bx * kBlock;
            if (x0 > m.width - kBlock) break;
            const int32_t cx = x0 + kBlock / 2;
            if (cx < o0 || cx > o1) continue;
            // Skips the page's interior. If the row misses the inner border, i0 is above i1 and
            // every block between the outer limits counts.
            if (i0 <= i1 && cx >= i0 && cx <= i1) continue;
            int32_t zeros = 0;
            // A block is as wide as one mask byte, so block column bx is also the byte index and
            // eight table lookups count it.
            for (int32_t j = 0; j < kBlock; ++j) zeros += kZeroBitsOfByte[m.rows[y0 + j][bx]];
            if (zeros > need) map[size_t(by) * bw + bx] = kBlockSet;
        }
    }
}

// Set blocks on a line one block thick (no set block above and below, or
// none left and right) are dropped unless they touch a block that is not.
void DropThinLines(uint8_t* map, int32_t bw, int32_t bh) {
    // Positions outside the map count as not set, so a line along the map's edge is judged like
    // any other.
    auto set = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < bw && y < bh && map[size_t(y) * bw + x] == kBlockSet;
    };
    for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < bw; ++x) {
            if (map[size_t(y) * bw + x] != kBlockSet) continue;
            const bool noVertical = !set(x, y - 1) && !set(x, y + 1);
            const bool noHorizontal = !set(x - 1, y) && !set(x + 1, y);
            // The mark takes effect at once: blocks visited later no longer see this one as set.
            if (noVertical || noHorizontal) map[size_t(y) * bw + x] = kBlockMarked;
        }
    // A value of its own, so that a restored block does not count as set for the next one.
    // Otherwise a long line touching a hole would be restored block by block along its whole
    // length.
    constexpr uint8_t kRestored = 2;
    for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < bw; ++x) {
            uint8_t& b = map[size_t(y) * bw + x];
            if (b != kBlockMarked) continue;
            b = (set(x - 1, y) || set(x + 1, y) || set(x, y - 1) || set(x, y + 1)) ? kRestored : 0;
        }
    for (size_t i = 0; i < size_t(bw) * bh; ++i)
        if (map[i] == kRestored) map[i] = kBlockSet;
}

// A box in block units with both ends included, and the number of blocks found in it.
struct Group {
    int32_t x0, y0, x1, y1, count;
};

// Groups of set blocks joined through their eight neighbours; every grouped
// block becomes kBlockGrouped. stack has room for bw x bh entries.
int32_t FindGroups(uint8_t* map, int32_t bw, int32_t bh, int32_t* stack, Group* groups, int32_t maxGroups,
                   int32_t minBlocks, int32_t minSide) {
    int32_t found = 0;
    for (int32_t start = 0; start < bw * bh && found < maxGroups; ++start) {
        if (map[start] != kBlockSet) continue;
        Group g{start % bw, start / bw, start % bw, start / bw, 0};
        int32_t top = 0;
        stack[top++] = start;
        // Marked when pushed, not when popped, so no block enters the stack twice and bw x bh
        // entries are enough.
        map[start] = kBlockGrouped;
        while (top > 0) {
            const int32_t i = stack[--top], x = i % bw, y = i / bw;
            ++g.count;
            g.x0 = std::min(g.x0, x);
            g.x1 = std::max(g.x1, x);
            g.y0 = std::min(g.y0, y);
            g.y1 = std::max(g.y1, y);
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
                    const int32_t j = ny * bw + nx;
                    if (map[j] != kBlockSet) continue;
                    map[j] = kBlockGrouped;
                    stack[top++] = j;
                }
        }
        // One side of sufficient length is enough, which lets through holes cut by the paper edge.
        // Groups that are too small are not listed, but their blocks stay marked as grouped.
        if (g.count >= minBlocks && (g.x1 - g.x0 + 1 >= minSide || g.y1 - g.y0 + 1 >= minSide))
            groups[found++] = g;
    }
    return found;
}

// Grouped blocks of the group's box lying wholly in the ring round the hole.
int32_t RingBlocks(const Search& q, const uint8_t* map, int32_t bw, const Group& g, const HoleRecord& rec) {
    // The ring begins at the hole's own radius and is margin pixels wide. Much background there
    // means the shape runs on past the fitted circle.
    const double inner = rec.size / 2.0, outer = inner + q.s.margin;
    int32_t n = 0;
    for (int32_t by = g.y0; by <= g.y1; ++by)
        for (int32_t bx = g.x0; bx <= g.x1; ++bx) {
            if (map[size_t(by) * bw + bx] != kBlockGrouped) continue;
            bool inRing = true;
            for (int32_t c = 0; c < 4 && inRing; ++c) {
                // The two bits of c choose the corner: 0 is the upper left pixel of the block, 3
                // the lower right, seven pixels further each way.
                const int32_t x = bx * kBlock + (c & 1 ? kBlock - 1 : 0);
                const int32_t y = by * kBlock + (c & 2 ? kBlock - 1 : 0);
                const double d = std::hypot(x - rec.centerX, y - rec.centerY);
                inRing = d >= inner && d <= outer;
            }
            n += inRing;
        }
    return n;
}

// Adds the record when there is room; false when the list is full.
void Keep(Search& q, HoleRecord rec, int32_t kind) {
    // With a full list the hole is dropped, and the caller can tell only from the unchanged count.
    if (q.holes->count >= HOLES_MAX) return;
    // Sides are taken against the inner edge of the candidate band, so a centre within the band is
    // outside at least one of them. This uses the centre before it is clamped.
    rec.sides = SidesOutside(q.candidateBand.inner, rec.centerX, rec.centerY);
    rec.kind = kind;
    ClampRecord(&rec, q.mask.width, q.mask.height);
    q.holes->holes[q.holes->count++] = rec;
}

// Tries the group as a rectangle first and as a round hole only if no rectangle was kept, so a
// group yields at most one record. A group that fails a test is no error; negative codes come only
// from the fits.
EngineStatus TestGroup(Search& q, const uint8_t* map, int32_t bw, const Group& g, int32_t* rowWork,
                       int32_t* columnWork) {
    const EngineImage& m = q.mask;
    const HoleDetSettings& s = q.s;
    const int32_t gw = g.x1 - g.x0 + 1, gh = g.y1 - g.y0 + 1;
    const int32_t shortSide = std::min(gw, gh), longSide = std::max(gw, gh);
    const int32_t maxDiameter = q.Px(s.maxHoleDiameter), minDiameter = q.Px(s.minHoleDiameter);

    HoleRecord measured{};
    // The search box is the group's box with about two blocks to spare on each side, cut to the
    // mask. Block columns 10 to 14 give pixels 64 to 136.
    measured.left = g.x0 < 3 ? 0 : (g.x0 - 2) * kBlock;
    measured.top = g.y0 < 3 ? 0 : (g.y0 - 2) * kBlock;
    measured.right = std::min(g.x1 * kBlock + 24, m.width - 1);
    measured.bottom = std::min(g.y1 * kBlock + 24, m.height - 1);
    measured.slope = q.slope;
    int32_t bridged[HOLE_MAX_BRIDGED];
    int32_t measuredState = 0;   // 0 not yet, 1 passed, -1 failed
    // Measures the candidate at most once and remembers the outcome, since both fits start from
    // it. The call narrows the box in measured, from which size and centre follow.
    auto measure = [&]() {
        if (measuredState != 0) return measuredState > 0;
        measuredState = CHoleDet_MeasureCandidate(m, s.goodHolePercent, s.minToMaxPerc, s.skip, rowWork,
                                                  columnWork, &measured.left, &measured.top, &measured.right,
                                                  &measured.bottom, bridged) == 1 ? 1 : -1;
        if (measuredState > 0) {
            // Both ends belong to the box, hence the + 1; the longer side is the size.
            measured.size = std::max(measured.right - measured.left, measured.bottom - measured.top) + 1;
            measured.centerX = (measured.left + measured.right) / 2;
            measured.centerY = (measured.top + measured.bottom) / 2;
        }
        return measuredState > 0;
    };

    HoleRecord rec = measured;
    bool rectRan = false;
    int32_t core = 0, conf = 0;
    const int32_t countBefore = q.holes->count;
    // The cheap tests on the block box come first, and measure() is reached only if they pass. A
    // group of 5 x 8 blocks has an aspect ratio of 62 percent.
    if (s.findRect && shortSide * 100 / longSide >= s.holeMaskAspectRatioRect && gw * kBlock <= maxDiameter &&
        gh * kBlock <= maxDiameter && measure()) {
        rec = measured;
        if (q.candidateBand.Contains(rec.centerX, rec.centerY)) {
            rectRan = true;
            EngineStatus rc = CHoleDet_FitRect(m, q.fitFactor, &rec, bridged, s.coreThresholdRect, &core, &conf);
            if (rc < 0) return rc;
            // The centre is tested again because the fit is given the record to change and may
            // have moved it.
            if (core > 0 && q.candidateBand.Contains(rec.centerX, rec.centerY) && rec.size >= minDiameter &&
                rec.confidence >= s.compHolePercRect)
                Keep(q, rec, 2);
        }
    }
    // A changed count means the rectangle was stored.
    if (q.holes->count > countBefore || !s.findRound) return ENGINE_OK;

    // The round test needs core and extent from the rectangle fit, so that fit runs here even when
    // rectangles are not wanted.
    if (!rectRan) {
        if (!measure()) return ENGINE_OK;
        rec = measured;
        EngineStatus rc = CHoleDet_FitRect(m, q.fitFactor, &rec, bridged, s.coreThresholdRect, &core, &conf);
        if (rc < 0) return rc;
    }
    if (core <= s.coreThresholdRound || shortSide * 100 / longSide < s.holeMaskAspectRatio) return ENGINE_OK;
    if (!measure()) return ENGINE_OK;
    // The record is reset to the plain measurement for the round fit, but extent is carried over:
    // SearchMask later raises a round hole's size to it.
    const int32_t extent = rec.extent;
    rec = measured;
    rec.extent = extent;
    CHoleDet_FitRound(m, &s, &rec, bridged);
    // A negative halfWidth is taken as the sign that no circle was found.
    if (rec.halfWidth < 0) return ENGINE_OK;
    if (RingBlocks(q, map, bw, g, rec) > s.maxMarginCount * q.r / 300) return ENGINE_OK;
    if (rec.size < minDiameter || rec.size > maxDiameter) return ENGINE_OK;
    // The circle must account for enough of the group in both directions. For a group 6 blocks
    // wide, 48 pixels, and 70 percent, the size must be at least 34. The 64-bit product cannot
    // overflow.
    if (int64_t(rec.size) * 100 < int64_t(s.compHolePerc) * gw * kBlock ||
        int64_t(rec.size) * 100 < int64_t(s.compHolePerc) * gh * kBlock)
        return ENGINE_OK;
    if (q.candidateBand.Contains(rec.centerX, rec.centerY) && rec.confidence >= s.minHoleConf) Keep(q, rec, 1);
    return ENGINE_OK;
}

// Expects a single bit; a combination of sides would fall through to index 3.
int32_t SideIndex(uint8_t bit) { return bit == kLeft ? 0 : bit == kRight ? 1 : bit == kTop ? 2 : 3; }

// A hole alone on its side must reach the single-hole confidence.
void RejectLoneHoles(Search& q) {
    int32_t n[4] = {};
    HolesInfo& h = *q.holes;
    // A corner hole adds to both of its sides, so the four counts may sum to more than the number
    // of holes.
    for (int32_t i = 0; i < h.count; ++i)
        if (Kept(h.holes[i]))
            for (uint8_t bit : {kLeft, kRight, kTop, kBottom})
                if (h.holes[i].sides & bit) ++n[SideIndex(bit)];
    const int32_t L = n[0], R = n[1], T = n[2], B = n[3];
    for (int32_t i = 0; i < h.count; ++i) {
        HoleRecord& r = h.holes[i];
        if (!Kept(r) || r.confidence >= q.s.minSingleHoleConf) continue;
        const bool l = r.sides & kLeft, rt = r.sides & kRight, t = r.sides & kTop, b = r.sides & kBottom;
        bool reject = false;
        // A lone hole on the left or right is spared if it also belongs to a top or bottom row
        // with other holes; the next branch tests the reverse.
        if ((l && L == 1) || (rt && R == 1))
            reject = !((t && T > 1) || (b && B > 1));
        else if ((t && T == 1) || (b && B == 1))
            reject = !((l && L > 1) || (rt && R > 1));
        // The counts are not lowered after a rejection, so the result does not depend on the order
        // of the records.
        if (reject) r.kind = -r.kind;
    }
}

// Small holes survive only in numbers on one of their sides.
void RejectSmallHoles(Search& q) {
    HolesInfo& h = *q.holes;
    const int32_t t = q.Px(q.s.smallHoleDiameterThr);
    // Rejected records have a negative kind and are never small here, so a hole turned down by
    // RejectLoneHoles no longer supports its neighbours.
    auto small = [&](const HoleRecord& r) {
        if (r.kind == 1) return r.size < t;
        if (r.kind == 2) return 2 * std::min(r.halfWidth, r.halfHeight) < t;
        return false;
    };
    int32_t n[4] = {};
    for (int32_t i = 0; i < h.count; ++i)
        if (small(h.holes[i]))
            for (uint8_t bit : {kLeft, kRight, kTop, kBottom})
                if (h.holes[i].sides & bit) ++n[SideIndex(bit)];
    bool act = false;
    // Acts only if some side has small holes but too few. With a minimum of 3, counts of 4 on the
    // left and 2 on top start the pass; 4 on the left alone does not.
    for (int32_t c : n) act = act || (c != 0 && c < q.s.minSmallHoles);
    if (!act) return;
    for (int32_t i = 0; i < h.count; ++i) {
        HoleRecord& r = h.holes[i];
        if (!small(r)) continue;
        // The count covers small holes of both kinds together; only the number required differs by
        // kind. Reaching it on one side is enough.
        const int32_t need = r.kind == 1 ? q.s.minSmallHoles : q.s.minSmallRectHoles;
        bool enough = false;
        for (uint8_t bit : {kLeft, kRight, kTop, kBottom})
            if ((r.sides & bit) && n[SideIndex(bit)] >= need) enough = true;
        if (!enough) r.kind = -r.kind;
    }
}

// ---- Columns ---------------------------------------------------------------------

struct ColumnPoint {
    // Coordinates relative to the column: along is y for the left and right sides and x for top
    // and bottom, so one piece of code serves all four.
    double along, across;
};

int32_t MedianOf(PoolArray<int32_t>& values, int32_t n) {
    // Sorts the caller's array in place, so lists whose order matters must be copied first. n must
    // be at least 1; for an even n the upper middle value is taken.
    std::sort(values.get(), values.get() + n);
    return values[n / 2];
}

// Least squares across + b along = c; false when along does not vary.
bool FitLine(const ColumnPoint* p, int32_t n, double* b, double* c) {
    double ma = 0, mc = 0;
    for (int32_t i = 0; i < n; ++i) {
        ma += p[i].along;
        mc += p[i].across;
    }
    ma /= n;
    mc /= n;
    // Points (along 0, across 50) and (100, 60) give cov 500 and var 5000, so b = -0.1 and c = 50;
    // across is then c - b * along.
    double cov = 0, var = 0;
    for (int32_t i = 0; i < n; ++i) {
        cov += (p[i].across - mc) * (p[i].along - ma);
        var += (p[i].along - ma) * (p[i].along - ma);
    }
    if (var == 0) return false;
    *b = -cov / var;
    *c = mc + *b * ma;
    return true;
}

// Fits the holes of one side as a regular column, then restores or adds members. When the holes do
// not support a column it returns ENGINE_OK and leaves the records alone; a negative code means
// that memory ran out.
EngineStatus FitColumn(Search& q, uint8_t bit) {
    HolesInfo& h = *q.holes;
    const EngineImage& m = q.mask;
    const bool vertical = bit == kLeft || bit == kRight;
    const int32_t E = vertical ? m.height : m.width, other = vertical ? m.width : m.height;
    auto alongOf = [&](int32_t x, int32_t y) { return double(vertical ? y : x); };
    auto acrossOf = [&](int32_t x, int32_t y) { return double(vertical ? x : y); };

    ColumnPoint pts[HOLES_MAX];
    int32_t n = 0;
    for (int32_t i = 0; i < h.count; ++i) {
        const HoleRecord& r = h.holes[i];
        // Only kept holes of this side whose centre is in the column band shape the line; rejected
        // ones come in later as possible members.
        if (!(r.sides & bit) || !Kept(r) || !q.columnBand.Contains(r.centerX, r.centerY)) continue;
        pts[n++] = ColumnPoint{alongOf(r.centerX, r.centerY), acrossOf(r.centerX, r.centerY)};
    }
    double b = 0, c = 0;
    // Removes only the worst point per pass and fits again, because one stray hole pulls the line
    // and makes good ones look wrong. It ends when every point is within two pixels or fewer than
    // five are left.
    while (true) {
        if (n < kColumnMinPoints || !FitLine(pts, n, &b, &c)) return ENGINE_OK;
        int32_t worst = -1;
        double worstOff = kColumnMaxResidual;
        for (int32_t i = 0; i < n; ++i) {
            const double off = std::fabs(pts[i].across + b * pts[i].along - c);
            if (off > worstOff) {
                worstOff = off;
                worst = i;
            }
        }
        if (worst < 0) break;
        // The last point fills the gap, which breaks the order; the points are sorted again before
        // the spacings are taken.
        pts[worst] = pts[--n];
    }

    // Pitch: the middle spacing, or a half or third of it when the spacings
    // fit that better (holes missing between the found ones).
    std::sort(pts, pts + n, [](const ColumnPoint& a, const ColumnPoint& z) { return a.along < z.along; });
    double spacing[HOLES_MAX];
    for (int32_t i = 0; i + 1 < n; ++i) spacing[i] = pts[i + 1].along - pts[i].along;
    std::sort(spacing, spacing + n - 1);
    // n points have n - 1 spacings, and as n is at least 5 the index n / 2 stays inside them.
    const double M = spacing[n / 2];
    double p0 = M, bestError = HUGE_VAL;
    for (int32_t k = 1; k <= 3; ++k) {
        const double u = M / k;
        if (u <= 0) continue;
        double error = 0;
        // Sums how far each spacing is from a whole multiple of u. Spacings 100, 100, 200, 300
        // have M = 200 with an error of 1.5, while u = 100 gives 0 and wins. On a tie the larger
        // pitch stays.
        for (int32_t i = 0; i + 1 < n; ++i) error += std::fabs(spacing[i] / u - std::round(spacing[i] / u));
        if (error < bestError) {
            bestError = error;
            p0 = u;
        }
    }
    if (!(p0 > 0)) return ENGINE_OK;

    // Grid: along = c' + p index.
    double si = 0, sii = 0, sa = 0, sia = 0;
    double index = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The index advances by the rounded number of pitches, so gaps are kept: positions 50, 148
        // and 352 at a pitch of 100 get indexes 0, 1 and 3.
        if (i > 0) index += std::trunc((pts[i].along - pts[i - 1].along) / p0 + 0.5);
        si += index;
        sii += index * index;
        sa += pts[i].along;
        sia += index * pts[i].along;
    }
    // Zero when all points share one index, which would leave the pitch undetermined.
    const double det = n * sii - si * si;
    if (det == 0) return ENGINE_OK;
    const double p = (n * sia - si * sa) / det;
    double origin = (sa - p * si) / n;
    // The loops below step by p, first back to the lowest position that is not negative and then
    // across the page; they would not end with a pitch of zero or less.
    if (!(p > 0)) return ENGINE_OK;
    while (origin >= p) origin -= p;

    // Predicted positions and the records that match them.
    struct Position {
        int32_t x, y;       // rounded
        int32_t tx, ty;     // truncated
        int32_t member;     // record index or -1
    };
    // Room for every grid step along the page plus two, capped so that a tiny pitch cannot ask for
    // huge arrays.
    const int32_t maxPositions = int32_t(std::min<double>(E / p + 2, 1 << 20));
    PoolArray<Position> pos = PoolArray<Position>::Uninitialised(size_t(std::max(maxPositions, 1)));
    // Several records may cover the same position, so each position gets room for a full list of
    // holes.
    const size_t listSize = size_t(std::max(maxPositions, 1)) * HOLES_MAX;
    PoolArray<int32_t> widths = PoolArray<int32_t>::Uninitialised(listSize);
    PoolArray<int32_t> heights = PoolArray<int32_t>::Uninitialised(listSize);
    PoolArray<int32_t> matched = PoolArray<int32_t>::Uninitialised(listSize);
    if (!pos || !widths || !heights || !matched) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t Q = 0, J = 0;
    for (double t = origin; t < E && Q < maxPositions; t += p) {
        const double along = t, across = c - b * t;
        const int32_t ra = int32_t(std::trunc(along + 0.5)), rc = int32_t(std::trunc(across + 0.5));
        // Positions off the mask or outside the column band are not counted, so Q is the number of
        // places where a hole could really be.
        if (ra < 0 || ra >= E || rc < 0 || rc >= other) continue;
        const int32_t x = vertical ? rc : ra, y = vertical ? ra : rc;
        if (!q.columnBand.Contains(x, y)) continue;
        const int32_t ta = int32_t(std::trunc(along)), tc = int32_t(std::trunc(across));
        pos[Q++] = Position{x, y, vertical ? tc : ta, vertical ? ta : tc, -1};
        for (int32_t i = 0; i < h.count; ++i) {
            const HoleRecord& r = h.holes[i];
            if (!Kept(r) || !(r.left < x && x < r.right && r.top < y && y < r.bottom)) continue;
            widths[J] = r.right - r.left + 1;
            heights[J] = r.bottom - r.top + 1;
            matched[J] = i;
            ++J;
        }
    }
    // More than half of the positions need a match: with seven positions the limit is 3, so four
    // matches are required.
    if (J <= Q * 5 / 10) return ENGINE_OK;
    PoolArray<int32_t> sorted = PoolArray<int32_t>::Uninitialised(size_t(J));
    if (!sorted) return Engine_Error(ENGINE_NO_MEMORY);
    // Sorted in a copy, because widths, heights and matched must keep the same order for the
    // comparison below.
    std::memcpy(sorted.get(), widths.get(), sizeof(int32_t) * J);
    const int32_t Wm = MedianOf(sorted, J);
    std::memcpy(sorted.get(), heights.get(), sizeof(int32_t) * J);
    const int32_t Hm = MedianOf(sorted, J);
    int32_t alike = 0;
    // A match is alike when both its width and height are within a tenth of the medians; a median
    // of 60 allows 54 to 66.
    for (int32_t i = 0; i < std::min(J, Q); ++i)
        if (widths[i] >= Wm * 9 / 10 && widths[i] <= Wm * 11 / 10 && heights[i] >= Hm * 9 / 10 &&
            heights[i] <= Hm * 11 / 10)
            ++alike;
    if (alike < Q * 5 / 10) return ENGINE_OK;

    // The matched records' shapes per kind, for the holes added below.
    int32_t shapeCount[kKinds] = {};
    PoolArray<int32_t> shapes[kKinds][4];
    for (int32_t k = 1; k < kKinds; ++k)
        for (auto& list : shapes[k]) {
            list = PoolArray<int32_t>::Uninitialised(size_t(J));
            if (!list) return Engine_Error(ENGINE_NO_MEMORY);
        }
    for (int32_t j = 0; j < J; ++j) {
        const HoleRecord& r = h.holes[matched[j]];
        // Matched records are kept ones, so kind is 1 or 2 and the lists of index 0 are never
        // touched.
        const int32_t k = r.kind, i = shapeCount[k]++;
        shapes[k][0][i] = r.halfWidth;
        shapes[k][1][i] = r.halfHeight;
        shapes[k][2][i] = r.extent;
        shapes[k][3][i] = r.confidence;
    }

    // Members: the first kept record at each position, then a rejected one.
    for (int32_t i = 0; i < Q; ++i) {
        Position& ps = pos[i];
        auto inside = [&](const HoleRecord& r) {
            return r.left < ps.tx && ps.tx < r.right && r.top < ps.ty && ps.ty < r.bottom;
        };
        for (int32_t k = 0; k < h.count; ++k) {
            HoleRecord& r = h.holes[k];
            if (!Kept(r) || !inside(r)) continue;
            // 1 marks a found hole as a column member, which exempts it from the band check at the
            // end of SearchMask.
            r.column = 1;
            r.slope = b;
            ps.member = k;
            break;
        }
        for (int32_t k = 0; k < h.count; ++k) {
            HoleRecord& r = h.holes[k];
            // Kind 0 is not restored, only a negative one; turning the sign back recovers the
            // original kind. This search also runs when a kept member was found, and the restored
            // record then takes its place.
            if (r.kind >= 0 || !inside(r)) continue;
            r.kind = -r.kind;
            r.column = 1;
            r.slope = b;
            ps.member = k;
            break;
        }
    }

    // New holes where a position has no member but the mask shows background.
    for (int32_t i = 0; i < Q && h.count < HOLES_MAX; ++i) {
        const Position& ps = pos[i];
        if (ps.member >= 0) continue;
        // Looks backwards, then forwards, for the closest position with a member; at equal
        // distance the earlier one stays. The new hole takes its kind from that member.
        int32_t nearest = -1;
        for (int32_t j = i - 1; j >= 0 && nearest < 0; --j)
            if (pos[j].member >= 0) nearest = j;
        for (int32_t j = i + 1; j < Q; ++j)
            if (pos[j].member >= 0) {
                if (nearest < 0 || j - i < i - nearest) nearest = j;
                break;
            }
        // No position has a member at all, so the remaining ones could not find one either.
        if (nearest < 0) break;
        // Samples only the middle of the expected hole: a median width of 60 gives 15 pixels to
        // each side of the centre.
        const int32_t qx = (Wm + 1) / 4, qy = (Hm + 1) / 4;
        int64_t total = 0, bkg = 0;
        for (int32_t y = std::max(0, ps.ty - qy); y <= std::min(m.height - 1, ps.ty + qy); ++y)
            for (int32_t x = std::max(0, ps.tx - qx); x <= std::min(m.width - 1, ps.tx + qx); ++x) {
                ++total;
                bkg += MaskBit(m, x, y) == 0;
            }
        // More than a quarter of the sample must be background; an empty sample also fails.
        if (bkg * 4 <= total) continue;
        HoleRecord r{};
        r.left = ps.tx - (Wm + 1) / 2;
        r.right = ps.tx + (Wm + 1) / 2;
        r.top = ps.ty - (Hm + 1) / 2;
        r.bottom = ps.ty + (Hm + 1) / 2;
        r.centerX = ps.tx;
        r.centerY = ps.ty;
        r.slope = b;
        // 2 tells a hole added by the column from 1, a hole that was found and belongs to it.
        r.column = 2;
        r.kind = h.holes[pos[nearest].member].kind;
        // If no matched record has this kind, the shapes of the other are used; 3 - kind swaps 1
        // and 2.
        const int32_t k = shapeCount[r.kind] > 0 ? r.kind : 3 - r.kind;
        const int32_t cnt = shapeCount[k];
        if (cnt == 0) continue;
        // Sorting the shape lists in place is harmless here, as each is used only for its own
        // median.
        r.halfWidth = MedianOf(shapes[k][0], cnt);
        r.halfHeight = MedianOf(shapes[k][1], cnt);
        r.size = MedianOf(shapes[k][2], cnt);
        r.confidence = MedianOf(shapes[k][3], cnt);
        r.sides = SidesOutside(q.candidateBand.inner, r.centerX, r.centerY);
        // The box comes from medians around a predicted centre and may cross the mask's edge.
        ClampRecord(&r, m.width, m.height);
        h.holes[h.count++] = r;
    }
    return ENGINE_OK;
}

EngineStatus SearchMask(Search& q, const Tetragon& page) {
    const HoleDetSettings& s = q.s;
    const EngineImage& m = q.mask;
    if (!s.findRound && !s.findRect && !s.findColumns) return ENGINE_OK;
    // Resolution and slope come first, because Px and the bands below depend on them.
    q.r = m.xDpi;
    q.slope = LeftSlope(page);
    const double k = std::sqrt(1.0 + q.slope * q.slope);
    auto band = [&](int32_t stepIn, int32_t width) {
        return Band{Moved(page, q.Px(stepIn) * k), Moved(page, q.Px(stepIn + width) * k)};
    };
    q.kindBand[1] = band(s.stepIn, s.maskWidth);
    q.kindBand[2] = band(s.stepInRect, s.maskWidthRect);
    q.columnBand = band(s.stepInColumn, s.maskWidthColumn);
    // Collects the span of the enabled searches in 1/300 inch. Steps of 20 and 30 with widths of
    // 60 and 80 give lo = 20 and hi = 110.
    int32_t lo = INT32_MAX, hi = INT32_MIN, stepMax = 0, widthMax = 0;
    auto take = [&](bool on, int32_t stepIn, int32_t width) {
        if (!on) return;
        lo = std::min(lo, stepIn);
        hi = std::max(hi, stepIn + width);
        stepMax = std::max(stepMax, stepIn);
        widthMax = std::max(widthMax, width);
    };
    take(s.findRound, s.stepIn, s.maskWidth);
    take(s.findRect, s.stepInRect, s.maskWidthRect);
    take(s.findColumns, s.stepInColumn, s.maskWidthColumn);
    q.candidateBand = Band{Moved(page, q.Px(lo) * k), Moved(page, q.Px(hi) * k)};
    q.outerBorder = Moved(page, -s.margin * k);
    q.innerBorder = Moved(page, (s.margin + q.Px(s.maxHoleDiameter + stepMax) + q.Px(widthMax)) * k);

    const int32_t bw = (m.width + 7) / 8, bh = (m.height + 7) / 8;
    const size_t blocks = size_t(bw) * bh;
    PoolArray<uint8_t> map = PoolArray<uint8_t>::Zeroed(blocks);
    PoolArray<int32_t> stack = PoolArray<int32_t>::Uninitialised(blocks);
    const int32_t maxGroups = int32_t(std::max<size_t>(blocks / 4, 1));
    PoolArray<Group> groups = PoolArray<Group>::Uninitialised(size_t(maxGroups));
    PoolArray<int32_t> rowWork = PoolArray<int32_t>::Uninitialised(size_t(m.height));
    PoolArray<int32_t> columnWork = PoolArray<int32_t>::Uninitialised(size_t(m.width));
    if (!map || !stack || !groups || !rowWork || !columnWork) return Engine_Error(ENGINE_NO_MEMORY);

    MarkBlocks(q, map.get(), bw, bh);
    // A block covers 8/300 inch at 300 dpi but 8/160 inch at 160 dpi, where a shape one block
    // thick need not be a thin line.
    if (q.r >= 300) DropThinLines(map.get(), bw, bh);
    // At 300 dpi a group needs 10 blocks and a side of 4; at 200 dpi integer division gives 4
    // blocks and a side of 2.
    const int32_t minBlocks = (q.r * 10 / 300) * q.r / 300, minSide = q.r * 4 / 300;
    const int32_t n = FindGroups(map.get(), bw, bh, stack.get(), groups.get(), maxGroups, minBlocks, minSide);
    for (int32_t i = 0; i < n; ++i) {
        EngineStatus rc = TestGroup(q, map.get(), bw, groups[i], rowWork.get(), columnWork.get());
        if (rc < 0) return rc;
    }

    // Lone holes go first, so they no longer count when small holes are tallied. Both passes must
    // precede FitColumn, which can restore what they rejected.
    RejectLoneHoles(q);
    RejectSmallHoles(q);
    HolesInfo& h = *q.holes;
    // Done after the small-hole test, which must see the fitted size, and before the columns are
    // fitted.
    for (int32_t i = 0; i < h.count; ++i)
        if (h.holes[i].kind == 1) h.holes[i].size = std::max(h.holes[i].size, h.holes[i].extent);
    if (s.findColumns)
        for (uint8_t bit : {kLeft, kRight, kTop, kBottom}) {
            EngineStatus rc = FitColumn(q, bit);
            if (rc < 0) return rc;
        }
    for (int32_t i = 0; i < h.count; ++i) {
        HoleRecord& r = h.holes[i];
        // Column members are exempt, since the column itself vouches for their place. Other kept
        // holes passed only the wider candidate band and must now lie in that of their own kind.
        if (r.column != 0 || (r.kind != 1 && r.kind != 2)) continue;
        if (!q.kindBand[r.kind].Contains(r.centerX, r.centerY)) r.kind = 0;
    }
    return ENGINE_OK;
}

EngineStatus FindSide(const HoleDetSettings* settings, Tetragon page, ScannerBkgInfo bkg, EngineImage* image,
                      HolesInfo* holes) {
    if (holes == nullptr || settings == nullptr || image == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Cleared before the image is checked, so a caller that gets an error for a bad image still
    // has an empty list.
    std::memset(holes, 0, sizeof *holes);
    if (!Image_IsValid(*image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (image->xDpi < 1 || image->yDpi < 1) return Engine_Error(OZMT_BAD_RESOLUTION);
    const HoleDetSettings& s = *settings;
    if (!s.findRound && !s.findRect && !s.findColumns) return ENGINE_OK;

    const int32_t thr1 = s.scannerBkgThr1;
    int32_t bkgMax = image->channels == 1 || image->bits != 24
                         ? bkg.Max.blue
                         : std::min({bkg.Max.blue, bkg.Max.green, bkg.Max.red});
    // The upper threshold is limited by the brightest backing value seen, using the lowest channel
    // on colour pages, but never falls below thr1. With thr1 30, a setting of 90 and a maximum of
    // 60 it becomes 60.
    const int32_t thr2 = std::max(thr1, std::min<int32_t>(s.scannerBkgThr2, bkgMax));
    if (bkg.Median.blue > kLightBackground) {
        // With a light backing the given outline is replaced by the whole image.
        page = Tetragon{0, 0, double(image->width), 0, 0, double(image->height), double(image->width),
                        double(image->height)};
        bkg.Median = ColorBGR{kLightBackgroundMedian, kLightBackgroundMedian, kLightBackgroundMedian};
    }

    ImageOwner mask;
    if (image->bits == 1) {
        // A copy, because the padding is written next and the caller's page must not change.
        EngineStatus rc = Image_Duplicate(*image, mask.get());
        if (rc < 0) return rc;
        SetPadding(mask.get());
    } else {
        int32_t t = 0;
        EngineStatus rc = BackgroundMask(*image, s, page, bkg.Median, thr1, thr2, mask.get(), &t);
        if (rc < 0) return rc;
        // Stays 0 for a 1-bit page, where no threshold is applied.
        holes->bkgThreshold = t;
    }
    double factor = 1;
    EngineStatus rc = Normalise(&mask, &factor);
    if (rc < 0) return rc;
    // From here on the page outline is in mask pixels, like everything the search measures.
    ScaleTetragon(&page, factor);

    Search q(*mask, s, holes, factor < 1 ? 1 : int32_t(factor));
    rc = SearchMask(q, page);
    // The list may be half tested at this point, so it is emptied rather than handed on.
    if (rc < 0) {
        holes->count = 0;
        return rc;
    }
    if (factor != 1)
        for (int32_t i = 0; i < holes->count; ++i) {
            HoleRecord& r = holes->holes[i];
            int32_t* v[] = {&r.left, &r.top, &r.right, &r.bottom, &r.centerX, &r.centerY, &r.size,
                            &r.halfWidth, &r.halfHeight};
            // Divides by the factor and rounds: 130 on a mask enlarged four times gives 33, and 65
            // on a halved mask gives 130.
            for (int32_t* p : v) *p = int32_t(std::trunc(*p / factor + 0.5));
        }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CHoleDet_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    int32_t done = 0, hardware = 0, fill = 0, ignore = 0;
    if ((rc = module_store::ReadInt(data, "CHoleDet.Hole_Detection_Done.Bool", 0, &done)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "SystemConfig.ZMTHardwareAvailable", 0, &hardware)) < 0) return rc;
    // Detection that is already done is not repeated, unless the hardware flag is set.
    if (done != 0 && hardware == 0) return ENGINE_OK;
    if ((rc = module_store::ReadInt(data, "ZMT.Fill.Holes.Enable", 0, &fill)) < 0) return rc;
    if (fill != 0) {
        *enabled = 1;
        return ENGINE_OK;
    }
    if ((rc = module_store::ReadInt(data, "ZMT.Ignore.Holes.Enable", 0, &ignore)) < 0) return rc;
    // Unlike the fill flag, where any value but 0 counts, this one must be exactly 1.
    if (ignore != 1) return ENGINE_OK;
    int32_t blank = 0;
    // Ignoring holes matters only to the blank-page test, so detection then runs only if that test
    // is enabled.
    if ((rc = CBlkPage_Enable(store, &blank)) < 0) return rc;
    *enabled = blank != 0 ? 1 : 0;
    return ENGINE_OK;
}

EngineStatus CHoleDet_FindHoles(int32_t mode, const HoleDetSettings* s1, Tetragon page1, ScannerBkgInfo bkg1,
                                EngineImage* image1, HolesInfo* holes1, const HoleDetSettings* s2,
                                Tetragon page2, ScannerBkgInfo bkg2, EngineImage* image2, HolesInfo* holes2) {
    EngineStatus rc = FindSide(s1, page1, bkg1, image1, holes1);
    // Side 2 is searched only in two-sided mode and after side 1 succeeded; otherwise holes2 is
    // left untouched.
    if (rc < 0 || mode != MODULE_BOTH_SIDES) return rc;
    return FindSide(s2, page2, bkg2, image2, holes2);
}
