// CSkwDetEdgeScan.cpp: the page found on a 1-bit work image from its edges.
//
//   Driver        CSkwDet_ScanEdges
//   Run tables    CSkwDet_BuildRunTables, CSkwDet_RunStart, CSkwDet_RunEnd
//   Edges         CSkwDet_ScanRowEdges, CSkwDet_ScanColumnEdges
//   Points        CSkwDet_CollectRowEdgePoints, CSkwDet_CollectColumnEdgePoints
//
// Every s-th row is scanned from the left and the right border for the first
// run of R page pixels (pixels whose bit differs from the background bit),
// a byte pair at a time through precomputed tables: a 16-pixel window (two
// bytes) answers where the first run starting in its first byte begins, or
// where the last run ending in its second byte ends. Every s-th column inside
// the rows' horizontal extent is scanned from the top and the bottom, reading
// only every R-th pixel until a page pixel is met. An edge position that
// moves smoothly between neighbouring sampled lines becomes a smooth point
// (class 11), a jump a steep one (3), a position at the border a border
// point (2). A rectangle of one slope is fitted to the smooth points, then
// to what each fit rejected, up to nine times; the fit with the largest
// support gives the skew angle. On clean pages the angle is good to a few
// hundredths of a degree: each side contributes hundreds of points.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"
#include "engine/geometry/pagedetect/CSkwDetTabs.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"

namespace {

// Degrees per radian as the detector has always stored it (slightly below
// 180 / pi); kept so that angles match stored results.
constexpr double kDegreesPerRadian = 57.29577950560105;
// Edges of one row closer than this (pixels) give one point only: the page is
// a sliver there and the side nearer its extent is the trustworthy one.
constexpr int32_t kNarrowRow = 100;
// Extents are rounded to 16 pixels, 8 pixels outward.
constexpr int32_t kExtentGrid = 16;
constexpr int32_t kExtentSlack = 8;
// Fit passes: the smooth class and the classes the passes push rejects into.
constexpr int32_t kFirstFitClass = 11;
constexpr int32_t kLastFitClass = 19;
// Edge point classes.
constexpr int32_t kBorderClass = 2;
constexpr int32_t kSteepClass = 3;
constexpr int32_t kSmoothClass = 11;
// Points this close to the left border (columns) or top border (rows) are
// border points; at the far borders the same, measured from size - 3 and
// size - 1.
constexpr int32_t kLeftBorderColumns = 4;
constexpr int32_t kTopBorderRows = 2;

// Process-wide run tables, indexed [b][u][v]; rebuilt when the run lengths
// change. The lock is held for a whole scan, so one scan runs at a time.
struct RunTables {
    uint8_t start[2][256][256];
    uint8_t end[2][256][256];
    int32_t runs[2] = {0, 0};
};

RunTables& Tables() {
    static RunTables* tables = new RunTables();
    return *tables;
}
std::mutex& TablesLock() {
    static std::mutex lock;
    return lock;
}

int32_t ClampRun(int32_t run) { return std::clamp(run, PAGE_SCAN_MIN_RUN, PAGE_SCAN_MAX_RUN); }

void BuildTable(int32_t b, int32_t run) {
    RunTables& t = Tables();
    for (uint32_t u = 0; u < 256; ++u) {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t w = (u << 8) | v;   // w0 is bit 15
            const uint32_t page = (b != 0 ? ~w : w) & 0xFFFFu;
            // Bit k of starts: pixels at bits k .. k - run + 1 are all page.
            uint32_t starts = page, ends = page;
            for (int32_t j = 1; j < run; ++j) {
                starts &= (page << j) & 0xFFFFu;
                ends &= page >> j;
            }
            const uint32_t s = starts & 0xFF00u, e = ends & 0xFFu;
            t.start[b][u][v] = s != 0 ? static_cast<uint8_t>(15 - (31 - std::countl_zero(s))) : 255;
            t.end[b][u][v] = e != 0 ? static_cast<uint8_t>(7 - std::countr_zero(e)) : 255;
        }
    }
    t.runs[b] = run;
}

int32_t ZeroBits(uint8_t v) { return 8 - std::popcount(static_cast<unsigned>(v)); }

int32_t PixelBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

int32_t BkgBit(uint8_t level) { return level != 0 ? 1 : 0; }

bool OnStreak(const int32_t* streaks, int32_t x) { return streaks != nullptr && streaks[x] != 0; }

// Least low and greatest high edge over the lines whose low edge is 0 or
// more, rounded to the extent grid.
void Extents(const int32_t* low, const int32_t* high, int32_t count, int32_t step, int32_t size,
             int32_t* lowExtent, int32_t* highExtent) {
    int32_t least = INT32_MAX, greatest = -1;
    bool any = false;
    for (int32_t i = 0; i < count; i += step) {
        if (low[i] < 0) continue;
        any = true;
        least = std::min(least, low[i]);
        greatest = std::max(greatest, high[i]);
    }
    if (!any || greatest == -1) {
        *lowExtent = *highExtent = 0;
        return;
    }
    *lowExtent = std::max(0, ((least - kExtentSlack) / kExtentGrid) * kExtentGrid);
    *highExtent = std::min(((greatest + kExtentSlack) / kExtentGrid) * kExtentGrid,
                           ((size - 1) / kExtentGrid) * kExtentGrid);
}

// Whether an edge at a, with a1 and a2 on the neighbouring sampled lines,
// follows them (jumps below limit in one direction, or a straight run).
bool EdgeFollows(int32_t d1, int32_t d2, int32_t limit, int32_t tolerance) {
    if (d1 >= 0 && d2 >= 0 && d1 < limit && d2 < limit) return true;
    if (d1 <= 0 && d2 <= 0 && d1 > -limit && d2 > -limit) return true;
    return std::abs(d1 - d2) <= tolerance;
}

int32_t PointClass(bool border, int32_t d1, int32_t d2, int32_t step) {
    if (border) return kBorderClass;
    return std::abs(d1 + d2) < 2 * step ? kSmoothClass : kSteepClass;
}

void Append(EdgePoint* list, int32_t capacity, int32_t* count, double x, double y, int32_t cls) {
    if (list == nullptr || *count >= capacity) return;
    list[*count] = EdgePoint{x, y, cls};
    ++*count;
}

// One side's point of line i: needs its edge and those of lines i - step and
// i + step; nullptr edges for a side that this line does not use.
template <typename Make>
void SidePoint(const int32_t* edges, int32_t i, int32_t step, int32_t limit, int32_t tolerance,
               Make make) {
    const int32_t a = edges[i], a1 = edges[i - step], a2 = edges[i + step];
    if (a < 0 || a1 < 0 || a2 < 0) return;
    const int32_t d1 = a - a1, d2 = a2 - a;
    if (EdgeFollows(d1, d2, limit, tolerance)) make(a, d1, d2);
}

struct EdgeArrays {
    std::vector<int32_t> left, right, top, bottom;
};

}  // namespace

void CSkwDet_BuildRunTables(int32_t darkRun, int32_t brightRun) {
    darkRun = ClampRun(darkRun);
    brightRun = ClampRun(brightRun);
    RunTables& t = Tables();
    if (t.runs[0] != darkRun) BuildTable(0, darkRun);
    if (t.runs[1] != brightRun) BuildTable(1, brightRun);
}

uint8_t CSkwDet_RunStart(int32_t b, uint8_t u, uint8_t v) { return Tables().start[b != 0][u][v]; }
uint8_t CSkwDet_RunEnd(int32_t b, uint8_t u, uint8_t v) { return Tables().end[b != 0][u][v]; }

void CSkwDet_ScanRowEdges(const PageDetectSettings& settings, EngineImage image, uint8_t bkgLevel,
                          const int32_t* streaks, int32_t y, int32_t* left, int32_t* right) {
    if (left[y] != -1) return;
    left[y] = right[y] = -2;
    const int32_t w = image.width;
    const int32_t nb = (w + 7) / 8;
    if (nb < 2) return;   // no byte pair in the row
    const int32_t b = BkgBit(bkgLevel);
    const RunTables& t = Tables();
    const uint8_t* row = image.rows[y];
    // The last byte with the bits beyond the image made background, on a
    // copy: the image may be a stored image's own view.
    uint8_t lastByte = row[nb - 1];
    const int32_t valid = w % 8;
    if (valid != 0) {
        const uint8_t beyond = static_cast<uint8_t>(0xFFu >> valid);
        lastByte = b != 0 ? static_cast<uint8_t>(lastByte | beyond)
                          : static_cast<uint8_t>(lastByte & ~beyond);
    }
    auto byteAt = [&](int32_t i) { return i == nb - 1 ? lastByte : row[i]; };

    for (int32_t i = 0; i <= nb - 2; ++i) {
        const uint8_t u = row[i];
        if (u == bkgLevel) continue;
        const uint8_t v = byteAt(i + 1);
        const int32_t m = t.start[b][u][v];
        if (m == 255) continue;
        const int32_t x = 8 * i + m;
        if (OnStreak(streaks, x) && !(2 * (ZeroBits(u) + ZeroBits(v)) > 16 - m)) continue;
        left[y] = x;
        if (x <= settings.offsets_left + 1) {
            for (int32_t p = x - 1; p >= 0; --p) {
                if (PixelBit(row, p) == 1) {
                    left[y] = p + 1;
                    break;
                }
            }
        }
        break;
    }

    for (int32_t j = nb - 1; j >= 1; --j) {
        const uint8_t v = byteAt(j);
        if (v == bkgLevel) continue;
        const uint8_t u = row[j - 1];
        const int32_t n = t.end[b][u][v];
        if (n == 255) continue;
        const int32_t x = 8 * j + n;
        if (OnStreak(streaks, x) && !(2 * (ZeroBits(u) + ZeroBits(v)) > n + 8)) continue;
        right[y] = x;
        if (x >= w - settings.offsets_right - 1) {
            for (int32_t p = x + 1; p < w; ++p) {
                if (PixelBit(row, p) == 1) {
                    right[y] = p;
                    break;
                }
            }
        }
        break;
    }
}

void CSkwDet_ScanColumnEdges(const PageDetectSettings& settings, EngineImage image, int32_t run,
                             uint8_t bkgLevel, int32_t x, int32_t* top, int32_t* bottom) {
    if (top[x] != -1) return;
    const int32_t h = image.height;
    const int32_t r = ClampRun(run);
    const int32_t b = BkgBit(bkgLevel);
    auto page = [&](int32_t y) { return PixelBit(image.rows[y], x) != b; };

    int32_t found = -1;
    for (int32_t y = r - 1; y < h - r;) {
        if (!page(y)) {
            y += r;
            continue;
        }
        int32_t k1 = 0;
        while (k1 < r && page(y - k1)) ++k1;
        int32_t k2 = 0;
        while (k2 < r - k1 + 1 && page(y + k2)) ++k2;
        if (k2 == r - k1 + 1) {
            found = y - k1 + 1;
            break;
        }
        y += k2 + r;
    }
    if (found < 0) {
        top[x] = bottom[x] = -2;
        return;
    }
    if (found <= settings.offsets_top + 1) {
        for (int32_t p = found - 1; p >= 0; --p) {
            if (page(p)) {
                found = p + 1;
                break;
            }
        }
    }
    top[x] = found;

    for (int32_t y = h - r; y >= r - 1;) {
        if (!page(y)) {
            y -= r;
            continue;
        }
        int32_t k1 = 0;
        while (k1 < r && page(y + k1)) ++k1;
        int32_t k2 = 0;
        while (k2 < r - k1 + 1 && page(y - k2)) ++k2;
        if (k2 == r - k1 + 1) {
            int32_t edge = y + k1 - 1;
            if (edge >= h - settings.offsets_bottom - 1) {
                for (int32_t p = edge + 1; p < h; ++p) {
                    if (page(p)) {
                        edge = p - 1;
                        break;
                    }
                }
            }
            bottom[x] = edge;
            return;
        }
        y -= k2 + r;
    }
}

void CSkwDet_CollectRowEdgePoints(const PageDetectSettings& settings, int32_t first, int32_t last,
                                  int32_t step, int32_t size, int32_t lowExtent,
                                  int32_t highExtent, const int32_t* left, const int32_t* right,
                                  EdgeFitRecord* rec) {
    const int32_t limit = settings.max_edge_jump_mult * step;
    const int32_t tolerance = std::max(2, step / 4);
    rec->leftCount = rec->rightCount = 0;
    for (int32_t y = first; y <= last && step > 0; y += step) {
        const int32_t a = left[y], e = right[y];
        bool useLeft = true, useRight = true;
        if (a >= 0 && e >= 0 && e - a < kNarrowRow) {
            useLeft = a - lowExtent < highExtent - e;
            useRight = !useLeft;
        }
        if (useLeft)
            SidePoint(left, y, step, limit, tolerance, [&](int32_t v, int32_t d1, int32_t d2) {
                Append(rec->left, rec->leftCapacity, &rec->leftCount, v, y,
                       PointClass(v <= kLeftBorderColumns, d1, d2, step));
            });
        if (useRight)
            SidePoint(right, y, step, limit, tolerance, [&](int32_t v, int32_t d1, int32_t d2) {
                Append(rec->right, rec->rightCapacity, &rec->rightCount, v, y,
                       PointClass(v >= size - 3, d1, d2, step));
            });
    }
}

void CSkwDet_CollectColumnEdgePoints(const PageDetectSettings& settings, int32_t first,
                                     int32_t last, int32_t step, int32_t size, int32_t lowExtent,
                                     int32_t highExtent, const int32_t* top,
                                     const int32_t* bottom, EdgeFitRecord* rec) {
    const int32_t limit = settings.max_edge_jump_mult * step;
    const int32_t tolerance = std::max(2, step / 4);
    rec->topCount = rec->bottomCount = 0;
    for (int32_t x = first; x <= last && step > 0; x += step) {
        const int32_t a = top[x], e = bottom[x];
        bool useTop = true, useBottom = true;
        if (a >= 0 && e >= 0 && e - a < kNarrowRow) {
            useTop = a - lowExtent < highExtent - e;
            useBottom = !useTop;
        }
        if (useTop)
            SidePoint(top, x, step, limit, tolerance, [&](int32_t v, int32_t d1, int32_t d2) {
                Append(rec->top, rec->topCapacity, &rec->topCount, x, v,
                       PointClass(v <= kTopBorderRows, d1, d2, step));
            });
        if (useBottom)
            SidePoint(bottom, x, step, limit, tolerance, [&](int32_t v, int32_t d1, int32_t d2) {
                Append(rec->bottom, rec->bottomCapacity, &rec->bottomCount, x, v,
                       PointClass(v >= size - 1, d1, d2, step));
            });
    }
}

EngineStatus CSkwDet_ScanEdges(EngineImage image, PageDetectSettings settings, uint8_t bkgLevel,
                               SkewGeometry* geometry, PageCorners* corners, EdgeFitRecord* rec) {
    if (geometry == nullptr || corners == nullptr || rec == nullptr) return ENGINE_BAD_ARGUMENT;
    if (image.bits != 1 || image.rows == nullptr || image.width < 1 || image.height < 1) return ENGINE_BAD_ARGUMENT;
    const int32_t w = image.width, h = image.height;
    geometry->Angle = geometry->ShiftX = geometry->ShiftY = 0.0;
    geometry->RotWidth = w;
    geometry->RotHeight = h;

    std::lock_guard<std::mutex> hold(TablesLock());
    CSkwDet_BuildRunTables(settings.bw_black_skip, settings.bw_white_skip);

    const bool dark = bkgLevel == 0;
    const int32_t run = ClampRun(dark ? settings.bw_black_skip : settings.bw_white_skip);
    const int32_t neighbours =
        dark ? settings.min_num_edge_neighbors_black_bkg : settings.min_num_edge_neighbors_white_bkg;
    int32_t s = dark ? settings.step_black_bkg : settings.step_white_bkg;
    const int64_t perimeter = static_cast<int64_t>(w) + h;
    if (perimeter < settings.medium_page_perimeter)
        s /= 4;
    else if (perimeter < settings.large_page_perimeter)
        s /= 2;
    s = std::max(s, 1);
    rec->xStep = rec->yStep = s;

    SideFit best{};
    best.total = -1;
    best.slope = 0.0;
    best.left = 0.0;
    best.right = w;
    best.top = 0.0;
    best.bottom = h;
    const SideFit whole = best;

    EdgeArrays edges;
    try {
        edges.left.assign(h, -1);
        edges.right.assign(h, -1);
        edges.top.assign(w, -1);
        edges.bottom.assign(w, -1);
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }

    for (int32_t y = 0; y < h; y += s)
        CSkwDet_ScanRowEdges(settings, image, bkgLevel, rec->columnC, y, edges.left.data(),
                             edges.right.data());
    int32_t leftExtent = 0, rightExtent = 0;
    Extents(edges.left.data(), edges.right.data(), h, s, w, &leftExtent, &rightExtent);
    for (int32_t x = leftExtent; x <= rightExtent; x += s)
        CSkwDet_ScanColumnEdges(settings, image, run, bkgLevel, x, edges.top.data(),
                                edges.bottom.data());
    int32_t topExtent = 0, bottomExtent = 0;
    Extents(edges.top.data(), edges.bottom.data(), w, 1, h, &topExtent, &bottomExtent);
    rec->leftExtent = leftExtent;
    rec->rightExtent = rightExtent;
    rec->topExtent = topExtent;
    rec->bottomExtent = bottomExtent;

    CSkwDet_CollectRowEdgePoints(settings, s, h - s - 1, s, w - 2, leftExtent, rightExtent,
                                 edges.left.data(), edges.right.data(), rec);
    CSkwDet_CollectColumnEdgePoints(settings, leftExtent + s, rightExtent - s, s, h - 2, topExtent,
                                    bottomExtent, edges.top.data(), edges.bottom.data(), rec);

    corners->found = 0;
    int32_t bestClass = -1;
    for (int32_t cls = kFirstFitClass; cls <= kLastFitClass; ++cls) {
        SideFit fit{};
        const int32_t conf = EdgeFit_FitSides(settings.min_page_rect_support, cls, rec, &fit);
        if (conf <= settings.page_rect_conf) continue;
        corners->found = 1;
        if (fit.total > best.total) {
            best = fit;
            bestClass = cls;
        }
    }

    if (corners->found == 1 && best.total >= settings.min_num_lms_edges) {
        rec->chosenClass = bestClass;
        geometry->MaxIndex = bestClass;
        geometry->Angle = std::atan(best.slope) * kDegreesPerRadian;
        geometry->Support = best.total;
        CSkwDet_LabelFitInliers(rec, best);
        geometry->Confidence = CSkwDet_EdgeCoverage(rec, &best);
        Tetra_FromRotatedRect(best, &corners->rect);
    } else {
        corners->found = 0;
        rec->chosenClass = -1;
        geometry->Angle = 0.0;
        geometry->MaxIndex = -1;
        geometry->Support = 0;
        geometry->Confidence = 0;
        best = whole;
    }

    rec->xStep = rec->yStep = s;
    CSkwDet_MarkBeyondCorners(rec, best);
    CSkwDet_DropIsolatedPoints(neighbours, w, h, rec);
    if (settings.look_for_streaks == 1) CSkwDet_DropStreakPoints(rec, best, settings.lms_outside_margin);
    if (settings.Remove_Small_Tabs == 1)
        CSkwDet_RemoveSmallTabs(corners->page, best, rec, settings.offsets_left, settings.offsets_top,
                                w - settings.offsets_right - 1, h - settings.offsets_bottom - 1,
                                *geometry, static_cast<double>(settings.thr_crop_crop / 3));
    return CSkwDet_RotatedPageBox(settings.passthrough_angle, w, h, rec, nullptr, geometry,
                                  &corners->page);
}
