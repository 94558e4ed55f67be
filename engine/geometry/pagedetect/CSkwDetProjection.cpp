// CSkwDetProjection.cpp: the content skew estimate of a side from projection
// profiles of dark-to-light cell transitions.
//
// Work is done on 4 x 4-pixel cells, every fourth row group, scanned in
// 8-pixel blocks (two cells a block). A transition list holds, per cell
// column, the cell rows where dark lies above light (the foot of text lines)
// and, per cell row, the cell columns where dark lies left of light (glyph
// sides). Shearing a list by the tangent of the right angle lines its points
// up into few bins, which maximises the sum of squared bin counts.
//
// The plain form scores a shear point by point. The packed form keeps each
// set of lists as cumulative histograms too: the outer indices fall into
// runs that share one shift (a run is about 1 / tan of the angle long), and
// a run adds the difference of two histogram rows to the profile, eight
// values a step. Where the points are few against the runs times the values
// it scores point by point as well. Both give the same integer energies.
#include "engine/geometry/pagedetect/CSkwDetProjection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
#include "engine/geometry/pagedetect/CSkwDetProjectionAvx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t CELL = 4;                 // pixels a cell side
constexpr int32_t BLOCK = 8;                // pixels a block (two cells)
constexpr int32_t MARGIN_PER_300DPI = 98;   // margin inside the page: 98 px at 300 dpi
constexpr int32_t MARGIN_DPI = 300;
constexpr int32_t DARK_BITS = 4;            // a 1-bit cell with more 0 pixels is dark
constexpr int32_t CELL_PIXELS = CELL * CELL;
constexpr int32_t COARSE_STEP = 5;          // tenths of a degree
constexpr int32_t FINE_REACH = 5;           // tenths of a degree about the coarse peaks
constexpr double ANGLE_LIMIT = 44.0;        // degrees, either way
constexpr double OFFSET_RANGE = 20.0;       // degrees, the table's reach
constexpr int32_t REGION_GAP = 10;          // entries past the peak before the other region
constexpr int32_t NO_REGION_ENTRY = 390;
constexpr double CONFIDENCE_SCALE = 150.0;
constexpr int32_t MAX_CONFIDENCE = 100;
constexpr int64_t UNCOMPUTED = -1;
constexpr int64_t LIMIT_REACH = 1 << 20;   // past any difference of two cell sums

// 0 bits in the high and low nibble of a byte.
constexpr std::array<uint8_t, 256> ZeroBits(bool high) {
    std::array<uint8_t, 256> t{};
    for (int32_t b = 0; b < 256; ++b) {
        const int32_t nib = high ? (b >> 4) : (b & 15);
        int32_t zeros = 0;
        for (int32_t k = 0; k < 4; ++k) zeros += ((nib >> k) & 1) == 0;
        t[b] = static_cast<uint8_t>(zeros);
    }
    return t;
}
constexpr std::array<uint8_t, 256> HIGH_ZEROS = ZeroBits(true);
constexpr std::array<uint8_t, 256> LOW_ZEROS = ZeroBits(false);

double Radians(double degrees) { return degrees * ENGINE_PI / 180.0; }

int32_t RoundAway(double v) { return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// A 1-bit cell's measure: its count of 0 pixels (sum[0]).
struct Cell {
    int32_t sum[3];
    bool valid;
    int32_t cellRow;
};

// ---- Cell sums of a row group ------------------------------------------------
//
// A deep row group's cells are measured all at once: the four rows are added
// byte by byte (16 bytes a step with SSE2), then each cell adds its four
// pixels' column sums per channel (for three-byte pixels, eight sums of four
// column sums three bytes apart a step, of which each cell takes its first
// three). The plain form adds each cell's 16 pixels.

// The channel sums of cells first .. last (cell columns) of the row group at
// rows[0 .. 3] into planes[c][k - first] (c < 3; channels past those compared
// are 0): cell k's pixels are columns 4 k .. 4 k + 3. scratch holds
// (last + 1) x 4 x bytesPerPixel + 16 entries.
using CellSumsFn = void (*)(const uint8_t* const* rows, int32_t first, int32_t last, int32_t bytesPerPixel,
                            int32_t channels, uint16_t* scratch, int32_t* const* planes);

void CellSumsPlain(const uint8_t* const* rows, int32_t first, int32_t last, int32_t bytesPerPixel,
                   int32_t channels, uint16_t*, int32_t* const* planes) {
    for (int32_t k = first; k <= last; ++k) {
        int32_t sum[3] = {0, 0, 0};
        for (int32_t y = 0; y < CELL; ++y) {
            const uint8_t* p = rows[y] + static_cast<size_t>(k) * CELL * bytesPerPixel;
            for (int32_t x = 0; x < CELL; ++x, p += bytesPerPixel)
                for (int32_t c = 0; c < channels; ++c) sum[c] += p[c];
        }
        for (int32_t c = 0; c < 3; ++c) planes[c][k - first] = sum[c];
    }
}

// The packed form (kWide: the wide form's groups first).
template <bool kWide>
void CellSumsPackedForm(const uint8_t* const* rows, int32_t first, int32_t last, int32_t bytesPerPixel,
                        int32_t channels, uint16_t* scratch, int32_t* const* planes) {
    const size_t from = static_cast<size_t>(first) * CELL * bytesPerPixel;
    const size_t to = static_cast<size_t>(last + 1) * CELL * bytesPerPixel;
    size_t j = from;
#if defined(CPU_WIDE_FORMS)
    if constexpr (kWide) j = CSkwDet_FourRowSumsAvx2(rows, from, to, scratch);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= to; j += 16) {
        __m128i lo = zero, hi = zero;
        for (int32_t y = 0; y < CELL; ++y) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[y] + j));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + j + 8), hi);
    }
#endif
    for (; j < to; ++j) scratch[j] = static_cast<uint16_t>(rows[0][j] + rows[1][j] + rows[2][j] + rows[3][j]);
    if (bytesPerPixel == 3 && channels == 3) {
#if defined(__SSE2__)
        // In place, upwards: step j reads entries j .. j + 16, which no
        // earlier step wrote. Entries 12 k + 0 .. 2 come from entries up to
        // 12 k + 11, all inside the group; later ones are never read.
        j = from;
#if defined(CPU_WIDE_FORMS)
        if constexpr (kWide) j = CSkwDet_ShiftedSums3Avx2(scratch, from, to);
#endif
        for (; j < to; j += 8) {
            auto at = [&](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(scratch + i)); };
            const __m128i q = _mm_add_epi16(_mm_add_epi16(at(j), at(j + 3)), _mm_add_epi16(at(j + 6), at(j + 9)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + j), q);
        }
#else
        for (j = from; j + 9 < to; ++j)
            scratch[j] = static_cast<uint16_t>(scratch[j] + scratch[j + 3] + scratch[j + 6] + scratch[j + 9]);
#endif
        for (int32_t k = first; k <= last; ++k) {
            const uint16_t* v = scratch + static_cast<size_t>(k) * 12;
            planes[0][k - first] = v[0];
            planes[1][k - first] = v[1];
            planes[2][k - first] = v[2];
        }
        return;
    }
    for (int32_t k = first; k <= last; ++k) {
        const uint16_t* v = scratch + static_cast<size_t>(k) * CELL * bytesPerPixel;
        int32_t sum[3] = {0, 0, 0};
        if (bytesPerPixel == 1) {
            sum[0] = v[0] + v[1] + v[2] + v[3];
        } else {
            for (int32_t x = 0; x < CELL; ++x)
                for (int32_t c = 0; c < channels; ++c) sum[c] += v[x * bytesPerPixel + c];
        }
        for (int32_t c = 0; c < 3; ++c) planes[c][k - first] = sum[c];
    }
}

CpuKernel<CellSumsFn> g_cellSums{[](CpuForms f) -> CellSumsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return CellSumsPackedForm<true>;
#endif
    return f >= CPU_FORMS_SSE2 ? CellSumsPackedForm<false> : CellSumsPlain;
}};

// ---- Transitions of a deep row group ------------------------------------------
//
// Cell j of a row group (cell sums cur[c][j], channels c < channels) runs
// dark to light from the cell above when that cell's row group is the one
// just before (aboveRow[j] == cellRow - 1) and some channel's sum rises by
// more than limit from above[c][j]; from its left neighbour (j > 0) likewise
// from cur[c][j - 1]. Bit j of the words vertical and horizontal says so
// (both cleared first, n / 64 + 1 words each); then the group's cells become
// the cells above (above and aboveRow). cur[c][-1] is readable. The packed
// form tests four cells a step.
using TransitionsFn = void (*)(const int32_t* const* cur, int32_t* const* above, int32_t* aboveRow, int32_t cellRow,
                               int32_t n, int32_t channels, int32_t limit, uint64_t* vertical, uint64_t* horizontal);

void TransitionsFrom(int32_t j, const int32_t* const* cur, int32_t* const* above, int32_t* aboveRow, int32_t cellRow,
                     int32_t n, int32_t channels, int32_t limit, uint64_t* vertical, uint64_t* horizontal) {
    for (; j < n; ++j) {
        bool up = false, left = false;
        for (int32_t c = 0; c < channels; ++c) {
            up = up || cur[c][j] - above[c][j] > limit;
            left = left || cur[c][j] - cur[c][j - 1] > limit;
        }
        if (up && aboveRow[j] == cellRow - 1) vertical[j >> 6] |= uint64_t(1) << (j & 63);
        if (left && j > 0) horizontal[j >> 6] |= uint64_t(1) << (j & 63);
        for (int32_t c = 0; c < 3; ++c) above[c][j] = cur[c][j];
        aboveRow[j] = cellRow;
    }
}

void TransitionsPlain(const int32_t* const* cur, int32_t* const* above, int32_t* aboveRow, int32_t cellRow, int32_t n,
                      int32_t channels, int32_t limit, uint64_t* vertical, uint64_t* horizontal) {
    std::fill(vertical, vertical + n / 64 + 1, 0);
    std::fill(horizontal, horizontal + n / 64 + 1, 0);
    TransitionsFrom(0, cur, above, aboveRow, cellRow, n, channels, limit, vertical, horizontal);
}

#if defined(__SSE2__)
// The packed form (kWide: the wide form's groups first).
template <bool kWide>
void TransitionsPackedForm(const int32_t* const* cur, int32_t* const* above, int32_t* aboveRow, int32_t cellRow,
                           int32_t n, int32_t channels, int32_t limit, uint64_t* vertical, uint64_t* horizontal) {
    std::fill(vertical, vertical + n / 64 + 1, 0);
    std::fill(horizontal, horizontal + n / 64 + 1, 0);
    int32_t j = 0;
#if defined(CPU_WIDE_FORMS)
    if constexpr (kWide)
        j = CSkwDet_TransitionsAvx2(cur, above, aboveRow, cellRow, n, channels, limit, vertical, horizontal);
#endif
    auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i lim = _mm_set1_epi32(limit), previous = _mm_set1_epi32(cellRow - 1),
                  current = _mm_set1_epi32(cellRow);
    for (; j + 4 <= n; j += 4) {
        __m128i up = _mm_setzero_si128(), left = _mm_setzero_si128();
        for (int32_t c = 0; c < 3; ++c) {
            const __m128i v = load(cur[c] + j);
            if (c < channels) {
                up = _mm_or_si128(up, _mm_cmpgt_epi32(_mm_sub_epi32(v, load(above[c] + j)), lim));
                left = _mm_or_si128(left, _mm_cmpgt_epi32(_mm_sub_epi32(v, load(cur[c] + j - 1)), lim));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(above[c] + j), v);
        }
        __m128i* rowAt = reinterpret_cast<__m128i*>(aboveRow + j);
        up = _mm_and_si128(up, _mm_cmpeq_epi32(_mm_loadu_si128(rowAt), previous));
        _mm_storeu_si128(rowAt, current);
        vertical[j >> 6] |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(up))) << (j & 63);
        horizontal[j >> 6] |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(left))) << (j & 63);
    }
    horizontal[0] &= ~uint64_t(1);   // the first cell has no left neighbour
    TransitionsFrom(j, cur, above, aboveRow, cellRow, n, channels, limit, vertical, horizontal);
}
CpuKernel<TransitionsFn> g_transitions{[](CpuForms f) -> TransitionsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return TransitionsPackedForm<true>;
#endif
    return f >= CPU_FORMS_SSE2 ? TransitionsPackedForm<false> : TransitionsPlain;
}};
#else
CpuKernel<TransitionsFn> g_transitions{[](CpuForms) -> TransitionsFn { return TransitionsPlain; }};
#endif

// ---- Run additions of a shear ----------------------------------------------

// A table's counts fit 16 bits when no list holds a value twice: a count is at
// most the number of lists, and so is a bin of the profile.
constexpr int32_t MAX_TABLE_OUTER = 65535;

// bins[v] += hi[v] - lo[v] for v < n (hi a later histogram row than lo).
using RunAddFn = void (*)(uint16_t* bins, const uint16_t* hi, const uint16_t* lo, int32_t n);

void RunAddPlain(uint16_t* bins, const uint16_t* hi, const uint16_t* lo, int32_t n) {
    for (int32_t v = 0; v < n; ++v) bins[v] = static_cast<uint16_t>(bins[v] + hi[v] - lo[v]);
}

#if defined(__SSE2__)
void RunAddPacked(uint16_t* bins, const uint16_t* hi, const uint16_t* lo, int32_t n) {
    int32_t v = 0;
    for (; v + 8 <= n; v += 8) {
        const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + v)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + v)));
        __m128i* b = reinterpret_cast<__m128i*>(bins + v);
        _mm_storeu_si128(b, _mm_add_epi16(_mm_loadu_si128(b), d));
    }
    RunAddPlain(bins + v, hi + v, lo + v, n - v);
}
#if defined(CPU_WIDE_FORMS)
void RunAddWide(uint16_t* bins, const uint16_t* hi, const uint16_t* lo, int32_t n) {
    const int32_t v = CSkwDet_RunAddAvx2(bins, hi, lo, n);
    RunAddPacked(bins + v, hi + v, lo + v, n - v);
}
#endif
CpuKernel<RunAddFn> g_runAdd{[](CpuForms f) -> RunAddFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return RunAddWide;
#endif
    return f >= CPU_FORMS_SSE2 ? RunAddPacked : RunAddPlain;
}};
#else
CpuKernel<RunAddFn> g_runAdd{[](CpuForms) -> RunAddFn { return RunAddPlain; }};
#endif

// Whether a transition from the 1-bit cell `from` (above or left) to `to`
// runs dark to light.
bool DarkToLight(const Cell& from, const Cell& to) {
    return from.valid && to.valid && from.sum[0] > DARK_BITS && to.sum[0] <= DARK_BITS;
}

// The transitions of one kind in a row group: the first is held back and the
// last one added is taken out again when the group ends.
struct KindTracker {
    bool seen = false;
    int32_t lastSlot = -1;   // the list whose count the last addition raised
};

struct Collector {
    EngineImage image;
    bool bitonal;
    int32_t channels;     // channels compared (deep)
    int32_t bytesPerPixel;
    int32_t edge;
    ProjectionLists* lists;

    // A 1-bit cell: its 0 pixels (deep cells come from the row group's sums).
    Cell Measure(int32_t r, int32_t block, int32_t half) const {
        Cell cell{{0, 0, 0}, true, r / CELL};
        const auto& table = half == 0 ? HIGH_ZEROS : LOW_ZEROS;
        for (int32_t y = r; y < r + CELL; ++y) cell.sum[0] += table[image.rows[y][block]];
        return cell;
    }

    void AddColumnPoint(int32_t cellColumn, int32_t cellRow, KindTracker* k) {
        if (!k->seen) {
            k->seen = true;
            return;
        }
        int32_t& n = lists->columnCounts[cellColumn];
        lists->columnList[static_cast<size_t>(cellColumn) * lists->rows + n++] = cellRow;
        k->lastSlot = cellColumn;
    }

    void AddRowPoint(int32_t cellRow, int32_t cellColumn, KindTracker* k) {
        if (!k->seen) {
            k->seen = true;
            return;
        }
        int32_t& n = lists->rowCounts[cellRow];
        lists->rowList[static_cast<size_t>(cellRow) * lists->columns + n++] = cellColumn;
        k->lastSlot = cellRow;
    }
};

}  // namespace

int64_t CSkwDet_ShearProfileEnergy(double t, const int32_t* lists, const int32_t* counts,
                                   int32_t outer, int32_t inner, int32_t* profile) {
    const int32_t bins = 2 * (outer + inner);
    std::fill(profile, profile + bins, 0);
    if (std::fabs(t) < 1.0) {
        for (int32_t i = 0; i < outer; ++i) {
            const int32_t base = outer + RoundAway(t * i);
            const int32_t* v = lists + static_cast<size_t>(i) * inner;
            for (int32_t k = 0; k < counts[i]; ++k) ++profile[base + v[k]];
        }
    }
    if (bins < 2) return 0;
    int64_t energy = 0;
    for (int32_t b = 0; b < bins; ++b) energy += static_cast<int64_t>(profile[b]) * profile[b];
    return energy;
}

bool CSkwDet_BuildShearTable(const int32_t* lists, const int32_t* counts, int32_t outer, int32_t inner,
                             ShearTable* table) {
    table->outer = outer;
    table->inner = inner;
    table->cumulative.clear();
    if (outer < 1 || inner < 1 || outer > MAX_TABLE_OUTER) return false;
    try {
        // Row 0 is all zero; each later row starts as a copy of the one before.
        table->cumulative.resize((static_cast<size_t>(outer) + 1) * inner);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::fill(table->cumulative.begin(), table->cumulative.begin() + inner, uint16_t{0});
    for (int32_t i = 0; i < outer; ++i) {
        const uint16_t* before = table->cumulative.data() + static_cast<size_t>(i) * inner;
        uint16_t* after = table->cumulative.data() + (static_cast<size_t>(i) + 1) * inner;
        std::copy(before, before + inner, after);
        const int32_t n = counts[i];
        const int32_t* v = lists + static_cast<size_t>(i) * inner;
        bool fits = n >= 0 && n <= inner;
        for (int32_t k = 0; fits && k < n; ++k) {
            fits = v[k] >= 0 && v[k] < inner && after[v[k]] == before[v[k]];
            if (fits) ++after[v[k]];
        }
        if (!fits) {
            table->cumulative.clear();
            return false;
        }
    }
    return true;
}

int64_t CSkwDet_ShearTableEnergy(double t, const ShearTable& table, uint16_t* bins) {
    const int32_t outer = table.outer, inner = table.inner;
    if (!(std::fabs(t) < 1.0) || table.cumulative.empty()) return 0;
    // The shift of an outer index never falls as the index grows (or never
    // rises): the indices of one shift lie in one run, and the runs reach
    // only the bins from the smaller end shift to the larger plus inner.
    const int32_t firstShift = RoundAway(t * 0), lastShift = RoundAway(t * (outer - 1));
    uint16_t* const lo = bins + outer + std::min(firstShift, lastShift);
    uint16_t* const hi = bins + outer + std::max(firstShift, lastShift) + inner;
    std::fill(lo, hi, 0);
    const RunAddFn add = g_runAdd();
    const uint16_t* rows = table.cumulative.data();
    auto row = [&](int32_t i) { return rows + static_cast<size_t>(i) * inner; };
    int32_t from = 0, shift = firstShift;
    for (int32_t i = 1; i <= outer; ++i) {
        if (i < outer) {
            const int32_t s = RoundAway(t * i);
            if (s == shift) continue;
            add(bins + outer + shift, row(i), row(from), inner);
            from = i;
            shift = s;
        } else {
            add(bins + outer + shift, row(outer), row(from), inner);
        }
    }
    int64_t energy = 0;
    for (const uint16_t* b = lo; b < hi; ++b) energy += static_cast<int64_t>(*b) * *b;
    return energy;
}

namespace {

// One set of lists the search scores: point by point, or by runs once its
// table is built (at its first score).
struct ShearSet {
    ShearSet(const int32_t* l, const int32_t* c, int32_t o, int32_t i) : lists(l), counts(c), outer(o), inner(i) {}
    const int32_t* lists;
    const int32_t* counts;
    int32_t outer, inner;
    bool tried = false;      // whether the table was built (or found not worth it)
    int64_t points = 0;
    ShearTable table;        // empty when not built
    std::vector<uint16_t> bins;
};

using ShearScoreFn = int64_t (*)(double t, ShearSet* set, int32_t* profile);

int64_t ScoreByPoints(double t, ShearSet* set, int32_t* profile) {
    return CSkwDet_ShearProfileEnergy(t, set->lists, set->counts, set->outer, set->inner, profile);
}

// Costs in instructions per eight: eight points cost about 32 (a load, an
// increment in memory and the loop each), eight values of a run about 6.
// Runs are taken when runs x inner x RUN_COST < points x POINT_COST. A table
// is built only for lists with a point in at least one of TABLE_DENSITY
// places, so that its rows (about a copy of the lists) cost less than the
// points of a few shears.
constexpr int64_t POINT_COST = 32, RUN_COST = 6;
constexpr int64_t TABLE_DENSITY = 32;

int64_t ScoreByRuns(double t, ShearSet* set, int32_t* profile) {
    if (!set->tried) {
        set->tried = true;
        for (int32_t i = 0; i < set->outer; ++i) set->points += set->counts[i];
        const int64_t places = static_cast<int64_t>(set->outer) * set->inner;
        if (set->points * TABLE_DENSITY >= places &&
            CSkwDet_BuildShearTable(set->lists, set->counts, set->outer, set->inner, &set->table)) {
            try {
                set->bins.assign(2 * (static_cast<size_t>(set->outer) + set->inner), 0);
            } catch (const std::bad_alloc&) {
                set->table.cumulative.clear();
            }
        }
    }
    if (!set->table.cumulative.empty() && std::fabs(t) < 1.0) {
        const int64_t runs = std::abs(RoundAway(t * (set->outer - 1))) + 1;
        if (runs * set->inner * RUN_COST < set->points * POINT_COST)
            return CSkwDet_ShearTableEnergy(t, set->table, set->bins.data());
    }
    return ScoreByPoints(t, set, profile);
}

CpuKernel<ShearScoreFn> g_shearScore{
    [](CpuForms f) -> ShearScoreFn { return f >= CPU_FORMS_SSE2 ? ScoreByRuns : ScoreByPoints; }};

}  // namespace

void CSkwDet_SearchProjectionAngle(double prior, const int32_t* columnList,
                                   const int32_t* columnCounts, const int32_t* rowList,
                                   const int32_t* rowCounts, int32_t columns, int32_t rows,
                                   int32_t* profile, double* angle, int32_t* confidence) {
    int32_t hi = PROJECTION_MAX_OFFSET, lo = -PROJECTION_MAX_OFFSET;
    if (prior + ANGLE_LIMIT < OFFSET_RANGE) hi = static_cast<int32_t>((prior + ANGLE_LIMIT) * 10.0);
    if (ANGLE_LIMIT - prior < OFFSET_RANGE) lo = static_cast<int32_t>((ANGLE_LIMIT - prior) * -10.0);

    ShearSet columnSet{columnList, columnCounts, columns, rows};
    ShearSet rowSet{rowList, rowCounts, rows, columns};
    const ShearScoreFn shear = g_shearScore();
    auto score = [&](int32_t k) {
        const double d = k / 10.0 - prior;
        return shear(std::tan(Radians(d)), &columnSet, profile) + shear(std::tan(Radians(-d)), &rowSet, profile);
    };
    std::array<int64_t, PROJECTION_TABLE_SIZE> table;
    table.fill(UNCOMPUTED);
    auto entry = [&](int32_t k) -> int64_t& { return table[k + PROJECTION_MAX_OFFSET]; };

    for (int32_t k = lo; k <= hi; k += COARSE_STEP) entry(k) = score(k);

    int32_t best = 0;
    for (int32_t e = 1; e < PROJECTION_TABLE_SIZE; ++e)
        if (table[e] > table[best]) best = e;
    int32_t second = best == 0 ? COARSE_STEP : 0;
    for (int32_t e = 0; e < PROJECTION_TABLE_SIZE; ++e)
        if (e != best && table[e] > table[second]) second = e;
    const int32_t k1 = best - PROJECTION_MAX_OFFSET, k2 = second - PROJECTION_MAX_OFFSET;
    const int32_t fineLo = std::max(lo, std::min(k1, k2) - FINE_REACH);
    const int32_t fineHi = std::min(hi, std::max(k1, k2) + FINE_REACH);
    for (int32_t k = fineLo; k <= fineHi; ++k)
        if (entry(k) == UNCOMPUTED) entry(k) = score(k);

    int32_t u = fineLo;
    for (int32_t k = fineLo + 1; k <= fineHi; ++k)
        if (entry(k) > entry(u)) u = k;

    // The neighbours of the peak. At the ends of the searched range (and where
    // the table was never filled) they are scored into locals: the table has
    // no entry before -20 or after +20 degrees.
    auto neighbour = [&](int32_t k) -> int64_t {
        if (k < lo || k > hi || k < -PROJECTION_MAX_OFFSET || k > PROJECTION_MAX_OFFSET) return score(k);
        const int64_t s = entry(k);
        return s == UNCOMPUTED ? score(k) : s;
    };
    const double sm = static_cast<double>(neighbour(u - 1));
    const double s0 = static_cast<double>(entry(u));
    const double sp = static_cast<double>(neighbour(u + 1));
    const double denom = sm - 2.0 * s0 + sp;
    const double offset = denom == 0.0 ? u : u + 0.5 * (sm - sp) / denom;
    *angle = prior - offset / 10.0;

    *confidence = 0;
    if (entry(u) <= 0) return;
    const int32_t e = u + PROJECTION_MAX_OFFSET;
    int64_t runnerUp = *std::min_element(table.begin(), table.end());
    if (e < NO_REGION_ENTRY) {
        int32_t j = e + REGION_GAP;
        while (j < PROJECTION_TABLE_SIZE && table[j] <= table[j - 1]) ++j;
        for (; j < PROJECTION_TABLE_SIZE; ++j) runnerUp = std::max(runnerUp, table[j]);
    } else if (e > NO_REGION_ENTRY) {
        int32_t j = e - REGION_GAP;
        while (j >= 0 && table[j] <= table[j + 1]) --j;
        for (; j >= 0; --j) runnerUp = std::max(runnerUp, table[j]);
    }
    const double peak = static_cast<double>(entry(u));
    const double c = CONFIDENCE_SCALE * (peak - static_cast<double>(runnerUp)) / peak;
    *confidence = std::min(MAX_CONFIDENCE, static_cast<int32_t>(c));
}

EngineStatus CSkwDet_CollectCellEdges(EngineImage image, int32_t edgeThreshold, Tetragon page,
                                      ProjectionLists* lists, double* prior, int32_t* rowsFound) {
    *rowsFound = 0;
    const bool bitonal = image.bits == 1;
    if (image.rows == nullptr || image.width < 1 || image.height < 1 ||
        (image.bits != 1 && image.bits != 8 && image.bits != 24 && image.bits != 32))
        return ENGINE_BAD_ARGUMENT;
    const int32_t m = image.xDpi * MARGIN_PER_300DPI / MARGIN_DPI;
    Tetra_Offset(m, &page);
    *prior = std::atan2(page.trY - page.tlY, page.trX - page.tlX) * 180.0 / ENGINE_PI;

    lists->columns = image.width / CELL;
    lists->rows = image.height / CELL;
    const size_t cells = static_cast<size_t>(lists->columns) * lists->rows;
    try {
        lists->columnList.clear();
        lists->rowList.clear();
        lists->columnList.resize(cells);
        lists->rowList.resize(cells);
        lists->columnCounts.assign(lists->columns, 0);
        lists->rowCounts.assign(lists->rows, 0);
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }

    Collector col{image, bitonal, bitonal ? 1 : std::min(3, image.bits / 8), image.bits / 8,
                  edgeThreshold, lists};
    const int32_t columns = lists->columns;
    // A deep row group's cell sums, measured at once (cell column k of
    // channel c at cur[c][k - the group's first cell], with one entry before
    // each plane), and the cells above it by cell column; a 1-bit image's
    // cells above.
    std::vector<uint16_t> scratch;
    std::vector<int32_t> sums, aboveSums, aboveRows;
    std::vector<uint64_t> verticalBits, horizontalBits;
    std::vector<Cell> above;
    const size_t plane = static_cast<size_t>(columns) + 8;
    try {
        if (bitonal) {
            above.assign(static_cast<size_t>(columns), Cell{{0, 0, 0}, false, -1});
        } else {
            scratch.assign(static_cast<size_t>(image.width) * col.bytesPerPixel + 16, 0);
            sums.assign(3 * plane, 0);
            aboveSums.assign(3 * static_cast<size_t>(columns), 0);
            aboveRows.assign(static_cast<size_t>(columns), INT32_MIN);   // no group yet
            verticalBits.assign(static_cast<size_t>(columns) / 64 + 1, 0);
            horizontalBits.assign(static_cast<size_t>(columns) / 64 + 1, 0);
        }
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }
    int32_t* const cur[3] = {sums.data() + 1, sums.data() + plane + 1, sums.data() + 2 * plane + 1};
    // Sums differ by at most 16 x 255: a larger limit compares as this one.
    const int32_t limit = static_cast<int32_t>(std::clamp<int64_t>(int64_t{CELL_PIXELS} * edgeThreshold,
                                                                  -LIMIT_REACH, LIMIT_REACH));
    const CellSumsFn cellSums = g_cellSums();
    const TransitionsFn transitions = g_transitions();
    const int32_t lastColumn = bitonal ? image.width - 1 : image.width - BLOCK;
    const int32_t yStart = std::max(m, static_cast<int32_t>(std::min(page.tlY, page.trY)));
    const int32_t yEnd = std::min(image.height - m, static_cast<int32_t>(std::max(page.blY, page.brY)));
    // A row group reads four rows; a margin of less than a cell could reach
    // past the image.
    for (int32_t r = yStart; r < yEnd && r + CELL <= image.height; r += CELL) {
        *rowsFound = 1;
        int32_t first, last;
        Tetra_RowRange(r, page, &first, &last);
        if (first == TETRA_NO_FIRST || last == TETRA_NO_LAST) continue;
        first = std::clamp(first, 0, std::max(lastColumn, 0));
        last = std::clamp(last, 0, std::max(lastColumn, 0));
        if (!(first < last - 2 * m)) continue;
        const int32_t cellRow = r / CELL;
        KindTracker vertical, horizontal;
        const int32_t firstCell = 2 * (first / BLOCK);
        if (!bitonal) {
            // The group's cells are those of its blocks, in cell columns below
            // width / 4.
            const int32_t lastCell = std::min(2 * (last / BLOCK) + 1, columns - 1);
            if (lastCell >= firstCell) {
                const int32_t n = lastCell - firstCell + 1;
                cellSums(image.rows + r, firstCell, lastCell, col.bytesPerPixel, col.channels, scratch.data(), cur);
                int32_t* const up[3] = {aboveSums.data() + firstCell, aboveSums.data() + columns + firstCell,
                                        aboveSums.data() + 2 * static_cast<size_t>(columns) + firstCell};
                transitions(cur, up, aboveRows.data() + firstCell, cellRow, n, col.channels, limit,
                            verticalBits.data(), horizontalBits.data());
                for (int32_t w = 0; w <= n / 64; ++w)
                    for (uint64_t bits = verticalBits[w]; bits != 0; bits &= bits - 1)
                        col.AddColumnPoint(firstCell + 64 * w + __builtin_ctzll(bits), cellRow, &vertical);
                for (int32_t w = 0; w <= n / 64; ++w)
                    for (uint64_t bits = horizontalBits[w]; bits != 0; bits &= bits - 1)
                        col.AddRowPoint(cellRow, firstCell + 64 * w + __builtin_ctzll(bits), &horizontal);
            }
        } else {
            Cell leftNeighbour{{0, 0, 0}, false, -1};
            for (int32_t block = first / BLOCK; block <= last / BLOCK; ++block) {
                for (int32_t half = 0; half < 2; ++half) {
                    const int32_t cellColumn = 2 * block + half;
                    // The last byte of a 1-bit row can hold cells past width / 4.
                    if (cellColumn >= columns) {
                        leftNeighbour.valid = false;
                        continue;
                    }
                    const Cell cell = col.Measure(r, block, half);
                    // The cell above counts only when its row group was the one just before.
                    Cell up = above[cellColumn];
                    up.valid = up.valid && up.cellRow == cellRow - 1;
                    if (DarkToLight(up, cell)) col.AddColumnPoint(cellColumn, cellRow, &vertical);
                    if (DarkToLight(leftNeighbour, cell)) col.AddRowPoint(cellRow, cellColumn, &horizontal);
                    above[cellColumn] = cell;
                    leftNeighbour = cell;
                }
            }
        }
        if (vertical.lastSlot >= 0) --lists->columnCounts[vertical.lastSlot];
        if (horizontal.lastSlot >= 0) --lists->rowCounts[horizontal.lastSlot];
    }
    return ENGINE_OK;
}

namespace {

EngineStatus ProjectionSkew(EngineImage image, int32_t edgeThreshold, Tetragon page,
                            double* angle, int32_t* confidence) {
    *confidence = 0;
    ProjectionLists lists;
    double prior = 0.0;
    int32_t rowsFound = 0;
    const EngineStatus st = CSkwDet_CollectCellEdges(image, edgeThreshold, page, &lists, &prior, &rowsFound);
    if (st != ENGINE_OK) return st;
    *angle = prior;
    if (!rowsFound) return ENGINE_OK;
    int64_t columnPoints = 0, rowPoints = 0;
    for (int32_t n : lists.columnCounts) columnPoints += n;
    for (int32_t n : lists.rowCounts) rowPoints += n;
    if (columnPoints < PROJECTION_MIN_POINTS && rowPoints < PROJECTION_MIN_POINTS) return ENGINE_OK;
    std::vector<int32_t> profile;
    try {
        profile.assign(2 * (static_cast<size_t>(lists.columns) + lists.rows), 0);
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }
    CSkwDet_SearchProjectionAngle(prior, lists.columnList.data(), lists.columnCounts.data(),
                                  lists.rowList.data(), lists.rowCounts.data(), lists.columns,
                                  lists.rows, profile.data(), angle, confidence);
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwDet_ProjectionSkewBitonal(EngineImage image, Tetragon page, double* angle,
                                           int32_t* confidence) {
    if (image.bits != 1) return ENGINE_BAD_ARGUMENT;
    return ProjectionSkew(image, 0, page, angle, confidence);
}

EngineStatus CSkwDet_ProjectionSkewDeep(EngineImage image, int32_t edgeThreshold, Tetragon page,
                                        double* angle, int32_t* confidence) {
    if (image.bits == 1) return ENGINE_BAD_ARGUMENT;
    return ProjectionSkew(image, edgeThreshold, page, angle, confidence);
}

EngineStatus CSkwDet_EstimateSkewByProjection(EngineImage image, int32_t edgeThreshold,
                                              Tetragon page, SkewGeometry* geometry) {
    geometry->AltAngle = geometry->Angle;
    geometry->alt_angle_confidence = 0;
    double angle = geometry->Angle;
    const EngineStatus st =
        image.bits == 1
            ? CSkwDet_ProjectionSkewBitonal(image, page, &angle, &geometry->alt_angle_confidence)
            : CSkwDet_ProjectionSkewDeep(image, edgeThreshold, page, &angle,
                                         &geometry->alt_angle_confidence);
    if (st >= 0) geometry->AltAngle = angle;
    else geometry->alt_angle_confidence = 0;
    return st;
}
