// CSkwDetProjection.cpp: the content skew estimate of a side from projection
// profiles of dark-to-light cell transitions.
//
// Work is done on 4 x 4-pixel cells, every fourth row group, scanned in
// 8-pixel blocks (two cells a block). A transition list holds, per cell
// column, the cell rows where dark lies above light (the foot of text lines)
// and, per cell row, the cell columns where dark lies left of light (glyph
// sides). Shearing a list by the tangent of the right angle lines its points
// up into few bins, which maximises the sum of squared bin counts.
#include "engine/geometry/pagedetect/CSkwDetProjection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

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

// One cell's measure: for 1-bit images the count of 0 pixels (sum[0]), for
// deep images the sum of each channel.
struct Cell {
    int32_t sum[3];
    bool valid;
    int32_t cellRow;
};

// ---- Cell sums of a row group ------------------------------------------------
//
// A deep row group's cells are measured all at once: the four rows are added
// byte by byte (16 bytes a step with SSE2), then each cell adds its four
// pixels' column sums per channel. The plain form adds each cell's 16 pixels.

// The channel sums of cells first .. last (cell columns) of the row group at
// rows[0 .. 3] into sums (three a cell, cell first first): cell k's pixels
// are columns 4 k .. 4 k + 3. scratch holds (last + 1) x 4 x bytesPerPixel
// entries.
using CellSumsFn = void (*)(const uint8_t* const* rows, int32_t first, int32_t last, int32_t bytesPerPixel,
                            int32_t channels, uint16_t* scratch, int32_t* sums);

void CellSumsPlain(const uint8_t* const* rows, int32_t first, int32_t last, int32_t bytesPerPixel,
                   int32_t channels, uint16_t*, int32_t* sums) {
    for (int32_t k = first; k <= last; ++k) {
        int32_t* sum = sums + 3 * static_cast<size_t>(k - first);
        sum[0] = sum[1] = sum[2] = 0;
        for (int32_t y = 0; y < CELL; ++y) {
            const uint8_t* p = rows[y] + static_cast<size_t>(k) * CELL * bytesPerPixel;
            for (int32_t x = 0; x < CELL; ++x, p += bytesPerPixel)
                for (int32_t c = 0; c < channels; ++c) sum[c] += p[c];
        }
    }
}

void CellSumsPacked(const uint8_t* const* rows, int32_t first, int32_t last, int32_t bytesPerPixel,
                    int32_t channels, uint16_t* scratch, int32_t* sums) {
    const size_t from = static_cast<size_t>(first) * CELL * bytesPerPixel;
    const size_t to = static_cast<size_t>(last + 1) * CELL * bytesPerPixel;
    size_t j = from;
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
    for (int32_t k = first; k <= last; ++k) {
        const uint16_t* v = scratch + static_cast<size_t>(k) * CELL * bytesPerPixel;
        int32_t* sum = sums + 3 * static_cast<size_t>(k - first);
        sum[0] = sum[1] = sum[2] = 0;
        if (bytesPerPixel == 3 && channels == 3) {
            sum[0] = v[0] + v[3] + v[6] + v[9];
            sum[1] = v[1] + v[4] + v[7] + v[10];
            sum[2] = v[2] + v[5] + v[8] + v[11];
        } else if (bytesPerPixel == 1) {
            sum[0] = v[0] + v[1] + v[2] + v[3];
        } else {
            for (int32_t x = 0; x < CELL; ++x)
                for (int32_t c = 0; c < channels; ++c) sum[c] += v[x * bytesPerPixel + c];
        }
    }
}

CpuKernel<CellSumsFn> g_cellSums{
    [](CpuForms f) -> CellSumsFn { return f >= CPU_FORMS_SSE2 ? CellSumsPacked : CellSumsPlain; }};

// Whether a transition from `from` (above or left) to `to` runs dark to light.
bool DarkToLight(const Cell& from, const Cell& to, bool bitonal, int32_t channels, int32_t edge) {
    if (!from.valid || !to.valid) return false;
    if (bitonal) return from.sum[0] > DARK_BITS && to.sum[0] <= DARK_BITS;
    for (int32_t c = 0; c < channels; ++c)
        if (to.sum[c] - from.sum[c] > CELL_PIXELS * edge) return true;
    return false;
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

void CSkwDet_SearchProjectionAngle(double prior, const int32_t* columnList,
                                   const int32_t* columnCounts, const int32_t* rowList,
                                   const int32_t* rowCounts, int32_t columns, int32_t rows,
                                   int32_t* profile, double* angle, int32_t* confidence) {
    int32_t hi = PROJECTION_MAX_OFFSET, lo = -PROJECTION_MAX_OFFSET;
    if (prior + ANGLE_LIMIT < OFFSET_RANGE) hi = static_cast<int32_t>((prior + ANGLE_LIMIT) * 10.0);
    if (ANGLE_LIMIT - prior < OFFSET_RANGE) lo = static_cast<int32_t>((ANGLE_LIMIT - prior) * -10.0);

    auto score = [&](int32_t k) {
        const double d = k / 10.0 - prior;
        return CSkwDet_ShearProfileEnergy(std::tan(Radians(d)), columnList, columnCounts, columns,
                                          rows, profile) +
               CSkwDet_ShearProfileEnergy(std::tan(Radians(-d)), rowList, rowCounts, rows, columns,
                                          profile);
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
        lists->columnList.assign(cells, 0);
        lists->rowList.assign(cells, 0);
        lists->columnCounts.assign(lists->columns, 0);
        lists->rowCounts.assign(lists->rows, 0);
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }

    Collector col{image, bitonal, bitonal ? 1 : std::min(3, image.bits / 8), image.bits / 8,
                  edgeThreshold, lists};
    // A deep row group's cell sums, measured at once (cell column k at
    // sums[k - the group's first cell]).
    std::vector<uint16_t> scratch;
    std::vector<int32_t> sums;
    if (!bitonal) {
        try {
            scratch.assign(static_cast<size_t>(image.width) * col.bytesPerPixel + 16, 0);
            sums.assign(3 * (static_cast<size_t>(lists->columns) + 2), 0);
        } catch (const std::bad_alloc&) {
            return ENGINE_NO_MEMORY;
        }
    }
    const CellSumsFn cellSums = g_cellSums();
    const int32_t lastColumn = bitonal ? image.width - 1 : image.width - BLOCK;
    const int32_t yStart = std::max(m, static_cast<int32_t>(std::min(page.tlY, page.trY)));
    const int32_t yEnd = std::min(image.height - m, static_cast<int32_t>(std::max(page.blY, page.brY)));
    std::vector<Cell> above;
    try {
        above.assign(static_cast<size_t>(lists->columns), Cell{{0, 0, 0}, false, -1});
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }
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
        Cell leftNeighbour{{0, 0, 0}, false, -1};
        const int32_t firstCell = 2 * (first / BLOCK);
        if (!bitonal) {
            const int32_t lastCell = std::min(2 * (last / BLOCK) + 1, lists->columns - 1);
            if (lastCell >= firstCell)
                cellSums(image.rows + r, firstCell, lastCell, col.bytesPerPixel, col.channels, scratch.data(),
                         sums.data());
        }
        for (int32_t block = first / BLOCK; block <= last / BLOCK; ++block) {
            for (int32_t half = 0; half < 2; ++half) {
                const int32_t cellColumn = 2 * block + half;
                // The last byte of a 1-bit row can hold cells past width / 4.
                if (cellColumn >= lists->columns) {
                    leftNeighbour.valid = false;
                    continue;
                }
                Cell cell{{0, 0, 0}, true, cellRow};
                if (bitonal) {
                    cell = col.Measure(r, block, half);
                } else {
                    const int32_t* sum = sums.data() + 3 * static_cast<size_t>(cellColumn - firstCell);
                    cell.sum[0] = sum[0];
                    cell.sum[1] = sum[1];
                    cell.sum[2] = sum[2];
                }
                // The cell above counts only when its row group was the one just before.
                Cell up = above[cellColumn];
                up.valid = up.valid && up.cellRow == cellRow - 1;
                if (DarkToLight(up, cell, bitonal, col.channels, edgeThreshold))
                    col.AddColumnPoint(cellColumn, cellRow, &vertical);
                if (DarkToLight(leftNeighbour, cell, bitonal, col.channels, edgeThreshold))
                    col.AddRowPoint(cellRow, cellColumn, &horizontal);
                above[cellColumn] = cell;
                leftNeighbour = cell;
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
