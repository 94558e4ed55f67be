// CSkwDetProjection.h: the content skew estimate of a side from projection
// profiles of dark-to-light cell transitions (CSkwDetProjection.cpp).
//
//   Entry        CSkwDet_EstimateSkewByProjection
//   Collection   ProjectionLists, CSkwDet_ProjectionSkewBitonal,
//                CSkwDet_ProjectionSkewDeep, CSkwDet_CollectCellEdges
//   Search       CSkwDet_SearchProjectionAngle, CSkwDet_ShearProfileEnergy,
//                ShearTable, CSkwDet_BuildShearTable, CSkwDet_ShearTableEnergy
//
// The page is cut into 4 x 4-pixel cells; where a dark cell lies above a
// light one the cell row goes into its column's list, where a dark cell lies
// left of a light one the cell column goes into its row's list. The angle at
// which the sheared profiles of both lists are most peaked is the estimate.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/core/base/EngineRecords.h"

// Offsets searched, tenths of a degree either side of the prior angle.
constexpr int32_t PROJECTION_MAX_OFFSET = 200;
constexpr int32_t PROJECTION_TABLE_SIZE = 2 * PROJECTION_MAX_OFFSET + 1;
// Fewest points (in one of the lists) for the search to run.
constexpr int32_t PROJECTION_MIN_POINTS = 100;

// Storage whose new entries are left unwritten: the transition lists fill
// only the first entries of each list (a few of a page's millions of
// cells), so clearing them all would cost more than collecting them.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The transition lists of one page. columnList holds columns x rows entries
// (cell column j's rows from j x rows on, columnCounts[j] of them; the
// entries past a list's count are not written); rowList rows x columns
// entries likewise.
struct ProjectionLists {
    using Entries = std::vector<int32_t, UnclearedAllocator<int32_t>>;
    int32_t columns = 0;   // cell columns (image width / 4)
    int32_t rows = 0;      // cell rows (image height / 4)
    Entries columnList;
    std::vector<int32_t> columnCounts;
    Entries rowList;
    std::vector<int32_t> rowCounts;
};

// AltAngle = Angle and alt_angle_confidence 0, then the estimate inside page
// (the bitonal form for a 1-bit image, the deep form with edgeThreshold
// otherwise) into AltAngle and alt_angle_confidence. Returns 0, -1 when memory
// runs out (AltAngle then stays Angle), -9 for an image of another depth or
// without rows.
EngineStatus CSkwDet_EstimateSkewByProjection(EngineImage image, int32_t edgeThreshold,
                                              Tetragon page, SkewGeometry* geometry);

// The estimate (degrees, the page's angle convention) and its confidence
// (0 .. 100) for a 1-bit or an 8-, 24- or 32-bit image. With no row inside
// the page's margin, or too few transitions, *angle is the top side's angle
// and *confidence 0. Returns 0, -1 when memory runs out, -9 for a bad image.
EngineStatus CSkwDet_ProjectionSkewBitonal(EngineImage image, Tetragon page, double* angle,
                                           int32_t* confidence);
EngineStatus CSkwDet_ProjectionSkewDeep(EngineImage image, int32_t edgeThreshold, Tetragon page,
                                        double* angle, int32_t* confidence);

// Collects the lists of either depth (edgeThreshold is used by deep images
// only) and the prior angle (the top side of the page moved in by a third of
// an inch). *rowsFound 0 when no row group lies inside. Returns 0, -1 when
// memory runs out, -9 for a bad image.
EngineStatus CSkwDet_CollectCellEdges(EngineImage image, int32_t edgeThreshold, Tetragon page,
                                      ProjectionLists* lists, double* prior, int32_t* rowsFound);

// Searches offsets of +-20 degrees (held within +-44 degrees in all) about
// prior: a 0.5-degree pass, a 0.1-degree pass about the two best, a parabola
// through the peak. profile holds 2 x (columns + rows) entries.
void CSkwDet_SearchProjectionAngle(double prior, const int32_t* columnList,
                                   const int32_t* columnCounts, const int32_t* rowList,
                                   const int32_t* rowCounts, int32_t columns, int32_t rows,
                                   int32_t* profile, double* angle, int32_t* confidence);

// Sum of the squared bins of the profile of lists sheared by t: value v of
// outer index i goes to bin outer + round(t i) + v. 0 for |t| >= 1. profile
// holds 2 x (outer + inner) entries.
int64_t CSkwDet_ShearProfileEnergy(double t, const int32_t* lists, const int32_t* counts,
                                   int32_t outer, int32_t inner, int32_t* profile);

// The same lists as cumulative histograms, for scoring a shear by runs of
// outer indices that share one shift: entry i x inner + v counts the lists
// before list i that hold value v (i = 0 .. outer). A run of lists a .. b - 1
// adds row b minus row a to the profile, inner values at a time, whatever
// the number of points.
struct ShearTable {
    int32_t outer = 0, inner = 0;
    std::vector<uint16_t, UnclearedAllocator<uint16_t>> cumulative;   // (outer + 1) x inner counts
};

// Builds the table of lists (laid out as CSkwDet_ShearProfileEnergy reads
// them). False, with the table empty, when memory runs out, outer is past
// 65535, or a list holds a value outside 0 .. inner - 1 or a value twice
// (so that no count passes 65535).
bool CSkwDet_BuildShearTable(const int32_t* lists, const int32_t* counts, int32_t outer, int32_t inner,
                             ShearTable* table);

// CSkwDet_ShearProfileEnergy of the lists a table was built from, exactly;
// bins (scratch) holds 2 x (outer + inner) entries.
int64_t CSkwDet_ShearTableEnergy(double t, const ShearTable& table, uint16_t* bins);
