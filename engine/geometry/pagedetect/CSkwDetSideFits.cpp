// CSkwDetSideFits.cpp: fits of single page sides, their extents and default
// lines, copies between edge records, and the clean-up of a camera image's
// edge points with the crop offsets of a deformed page.
//
//   Selection   CSkwDet_SelectPointsInBox, CSkwDet_SelectPointsNearVLine,
//               CSkwDet_SelectPointsNearHLine
//   Fits        CSkwDet_FitVerticalSide, CSkwDet_FitHorizontalSide,
//               CSkwDet_RefitVerticalSide, CSkwDet_RefitHorizontalSide
//   Extents     CSkwDet_SideExtentY, CSkwDet_SideExtentX, CSkwDet_DefaultMissingSides
//   Copies      CSkwDet_CopyEdgePoints, CSkwDet_CopyPointClasses, CSkwDet_CopyBkgStats
//   Camera      CSkwDet_CleanCameraEdgePoints, CSkwDet_SideCropOffsets
//
// The fits are the toolkit's robust fits over the integer coordinates of the
// selected points (class 11 or more, strictly inside a box); they keep at
// least a quarter of the selected points, and never fewer than 5. A curved
// refit is accepted only when the points it kept reach along a given share
// of the side, measured between the first and the last point kept.
//
// On a camera picture, edge points well outside the fitted rectangle belong
// to the desk or the hand; they are dropped unless they form a run of 100
// pixels or more at a steady distance parallel to the side (a second edge of
// the page: a thick sheet, a shadow line). The crop offset of each side curve
// moves it outward until every live point lies on its inner side.
#include "engine/geometry/pagedetect/CSkwDetSideFits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/LeastSquares.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

// The fits keep at least a quarter of the selection, and at least this many.
constexpr int32_t MIN_KEPT_POINTS = 5;
// Extent start values: no qualifying point leaves them.
constexpr double EXTENT_LOW_START = 1073741823.0;
constexpr double EXTENT_HIGH_START = -1073741824.0;
// Camera clean-up: points farther outside are dropped at once, pixels; runs
// of at least this length are kept, pixels.
constexpr double FAR_OUTSIDE = 100.0;
constexpr double MIN_RUN_LENGTH = 100.0;
constexpr double COLLECT_TOLERANCES = 3.0;
constexpr double POSITION_START = 999999.9;

int32_t Kept(int32_t selected) { return std::max(selected / 4, MIN_KEPT_POINTS); }

template <typename Accept>
void Select(FitBox box, int32_t count, const EdgePoint* pts, int32_t* xs, int32_t* ys,
            int32_t* selected, Accept accept) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const EdgePoint& p = pts[i];
        if (p.cls < EDGE_SMOOTH) continue;
        if (!(box.xLow < p.x && p.x < box.xHigh && box.yLow < p.y && p.y < box.yHigh)) continue;
        if (!accept(p)) continue;
        xs[n] = static_cast<int32_t>(p.x);
        ys[n] = static_cast<int32_t>(p.y);
        ++n;
    }
    *selected = n;
}

}  // namespace

void CSkwDet_SelectPointsInBox(FitBox box, int32_t count, const EdgePoint* pts, int32_t* xs,
                               int32_t* ys, int32_t* selected) {
    Select(box, count, pts, xs, ys, selected, [](const EdgePoint&) { return true; });
}

void CSkwDet_SelectPointsNearVLine(FitBox box, int32_t count, const EdgePoint* pts,
                                   double tolerance, double b, double c, int32_t* xs, int32_t* ys,
                                   int32_t* selected) {
    Select(box, count, pts, xs, ys, selected,
           [&](const EdgePoint& p) { return std::fabs(c + b * p.y - p.x) <= tolerance; });
}

void CSkwDet_SelectPointsNearHLine(FitBox box, int32_t count, const EdgePoint* pts,
                                   double tolerance, double b, double c, int32_t* xs, int32_t* ys,
                                   int32_t* selected) {
    Select(box, count, pts, xs, ys, selected,
           [&](const EdgePoint& p) { return std::fabs(c + b * p.x - p.y) <= tolerance; });
}

EngineStatus CSkwDet_FitVerticalSide(FitBox box, double tolerance, int32_t count,
                                     const EdgePoint* pts, int32_t* xs, int32_t* ys, int32_t* flag,
                                     SideCurve* curve) {
    *flag = 0;
    int32_t selected;
    CSkwDet_SelectPointsInBox(box, count, pts, xs, ys, &selected);
    double b = 0.0, c = 0.0;
    int32_t first, last;
    const EngineStatus st =
        Fit_LineRobustAlt(ys, xs, selected, Kept(selected), tolerance, &b, &c, &first, &last, flag);
    curve->b = b;
    curve->c = c;
    return st;
}

EngineStatus CSkwDet_FitHorizontalSide(FitBox box, double tolerance, int32_t count,
                                       const EdgePoint* pts, int32_t* xs, int32_t* ys,
                                       int32_t* selected, int32_t* flag, SideCurve* curve) {
    *flag = 0;
    CSkwDet_SelectPointsInBox(box, count, pts, xs, ys, selected);
    double b = 0.0, c = 0.0;
    int32_t first, last;
    const EngineStatus st = Fit_LineRobustAlt(xs, ys, *selected, Kept(*selected), tolerance, &b,
                                              &c, &first, &last, flag);
    curve->b = b;
    curve->c = c;
    return st;
}

namespace {

// The parabola fit along a side and its acceptance by coverage; along holds
// the coordinate along the side, across the other.
EngineStatus RefitCurve(const int32_t* along, const int32_t* across, int32_t selected,
                        SideCurve prior, int32_t rangeStart, int32_t rangeEnd,
                        double fitTolerance, double coverage, int32_t* flag, SideCurve* curve) {
    double A = 0.0, B = 0.0, C = 0.0;
    int32_t first = 0, last = 0;
    const EngineStatus st = Fit_ParabolaRobust(along, across, selected, Kept(selected),
                                               fitTolerance, &A, &B, &C, &first, &last, flag);
    if (st < 0) return st;
    if (*flag == 1) {
        const int32_t span = rangeEnd - rangeStart;
        if (span <= 0 ||
            static_cast<double>(along[last] - along[first]) / span < coverage)
            *flag = 0;
    }
    if (*flag == 1) {
        curve->a = A;
        curve->b = B;
        curve->c = C;
    } else {
        curve->a = 0.0;
        curve->b = prior.b;
        curve->c = prior.c;
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwDet_RefitVerticalSide(FitBox box, SideCurve prior, int32_t rangeStart,
                                       int32_t rangeEnd, double fitTolerance, double tube,
                                       double coverage, int32_t count, const EdgePoint* pts,
                                       int32_t* xs, int32_t* ys, int32_t* flag, SideCurve* curve) {
    *flag = 0;
    int32_t selected;
    CSkwDet_SelectPointsNearVLine(box, count, pts, tube, prior.b, prior.c, xs, ys, &selected);
    return RefitCurve(ys, xs, selected, prior, rangeStart, rangeEnd, fitTolerance, coverage,
                      flag, curve);
}

EngineStatus CSkwDet_RefitHorizontalSide(FitBox box, SideCurve prior, int32_t rangeStart,
                                         int32_t rangeEnd, double fitTolerance, double tube,
                                         double coverage, int32_t count, const EdgePoint* pts,
                                         int32_t* backupXs, int32_t* backupYs, int32_t* xs,
                                         int32_t* ys, int32_t* selected, int32_t* flag,
                                         SideCurve* curve) {
    *flag = 0;
    const int32_t before = *selected;
    const size_t bytes = static_cast<size_t>(std::max(count, 0)) * sizeof(int32_t);
    if (bytes) {
        std::memcpy(backupXs, xs, bytes);
        std::memcpy(backupYs, ys, bytes);
    }
    CSkwDet_SelectPointsNearHLine(box, count, pts, tube, prior.b, prior.c, xs, ys, selected);
    const EngineStatus st = RefitCurve(xs, ys, *selected, prior, rangeStart, rangeEnd,
                                       fitTolerance, coverage, flag, curve);
    if (st < 0) return st;
    if (*flag == 0) {
        if (bytes) {
            std::memcpy(xs, backupXs, bytes);
            std::memcpy(ys, backupYs, bytes);
        }
        *selected = before;
    }
    return ENGINE_OK;
}

namespace {

template <typename Along, typename Off>
void Extent(int32_t count, const EdgePoint* pts, double tolerance, Along along, Off off,
            int32_t* low, int32_t* high) {
    double lo = EXTENT_LOW_START, hi = EXTENT_HIGH_START;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls < EDGE_SMOOTH || !(std::fabs(off(pts[i])) <= tolerance)) continue;
        lo = std::min(lo, along(pts[i]));
        hi = std::max(hi, along(pts[i]));
    }
    *low = Geom_Round(lo - 0.5);
    *high = Geom_Round(hi + 0.5);
}

}  // namespace

void CSkwDet_SideExtentY(int32_t count, const EdgePoint* pts, double a, double b, double c,
                         double tolerance, int32_t* low, int32_t* high) {
    Extent(
        count, pts, tolerance, [](const EdgePoint& p) { return p.y; },
        [&](const EdgePoint& p) { return a * p.y * p.y + b * p.y + c - p.x; }, low, high);
}

void CSkwDet_SideExtentX(int32_t count, const EdgePoint* pts, double a, double b, double c,
                         double tolerance, int32_t* low, int32_t* high) {
    Extent(
        count, pts, tolerance, [](const EdgePoint& p) { return p.x; },
        [&](const EdgePoint& p) { return a * p.x * p.x + b * p.x + c - p.y; }, low, high);
}

void CSkwDet_DefaultMissingSides(int32_t width, int32_t height, int32_t leftFlag,
                                 int32_t rightFlag, int32_t topFlag, int32_t bottomFlag,
                                 SideCurve* left, SideCurve* right, SideCurve* top,
                                 SideCurve* bottom) {
    auto line = [](SideCurve* k, double c) {
        k->a = 0.0;
        k->b = 0.0;
        k->c = c;
    };
    if (leftFlag == 0) line(left, 0.0);
    if (rightFlag == 0) line(right, width - 1);
    if (topFlag == 0) line(top, 0.0);
    if (bottomFlag == 0) line(bottom, height - 1);
}

namespace {

bool Fits(int32_t count, int32_t capacity) { return count >= 0 && count <= capacity; }

// Every source count fits the destination's room (the two records may have
// been allocated for different image sizes).
bool CountsFit(const EdgeFitRecord* src, const EdgeFitRecord* dst) {
    return Fits(src->leftCount, dst->leftCapacity) && Fits(src->rightCount, dst->rightCapacity) &&
           Fits(src->topCount, dst->topCapacity) && Fits(src->bottomCount, dst->bottomCapacity) &&
           Fits(src->extraCount, EDGEFIT_MAX_EXTRA_POINTS);
}

}  // namespace

EngineStatus CSkwDet_CopyEdgePoints(const EdgeFitRecord* src, EdgeFitRecord* dst) {
    if (!src || !dst || !CountsFit(src, dst)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    auto copy = [](const EdgePoint* from, int32_t n, EdgePoint* to, int32_t* count) {
        *count = n;
        if (n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(EdgePoint));
    };
    copy(src->left, src->leftCount, dst->left, &dst->leftCount);
    copy(src->right, src->rightCount, dst->right, &dst->rightCount);
    copy(src->top, src->topCount, dst->top, &dst->topCount);
    copy(src->bottom, src->bottomCount, dst->bottom, &dst->bottomCount);
    dst->extraCount = src->extraCount;
    std::memcpy(dst->extra, src->extra, static_cast<size_t>(src->extraCount) * sizeof(src->extra[0]));
    return ENGINE_OK;
}

EngineStatus CSkwDet_CopyPointClasses(const EdgeFitRecord* src, EdgeFitRecord* dst) {
    if (!src || !dst || !CountsFit(src, dst)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    dst->xStep = src->xStep;
    dst->yStep = src->yStep;
    dst->chosenClass = src->chosenClass;
    auto copy = [](const EdgePoint* from, int32_t n, EdgePoint* to, int32_t* count) {
        *count = n;
        for (int32_t i = 0; i < n; ++i) to[i].cls = from[i].cls;
    };
    copy(src->left, src->leftCount, dst->left, &dst->leftCount);
    copy(src->right, src->rightCount, dst->right, &dst->rightCount);
    copy(src->top, src->topCount, dst->top, &dst->topCount);
    copy(src->bottom, src->bottomCount, dst->bottom, &dst->bottomCount);
    dst->extraCount = src->extraCount;
    for (int32_t i = 0; i < src->extraCount; ++i) dst->extra[i].kind = src->extra[i].kind;
    return ENGINE_OK;
}

// The leading word and the channel records up to the third record's spare
// entry, which the corner statistics never set.
constexpr size_t BKG_COPIED_WORDS = 1 + 2 * BKG_STAT_COUNT + (BKG_STAT_COUNT - 1);
static_assert(BKG_COPIED_WORDS == 42);
static_assert(sizeof(BkgCornerStats) == (1 + 3 * BKG_STAT_COUNT) * sizeof(int32_t));

void CSkwDet_CopyBkgStats(const BkgCornerStats* src, BkgCornerStats* dst) {
    if (!src || !dst) return;
    std::memcpy(dst, src, BKG_COPIED_WORDS * sizeof(int32_t));
}

// ---------------------------------------------------------------------------
// Camera edge points
// ---------------------------------------------------------------------------

namespace {

struct Line {
    double x0, y0, x1, y1;
    double sign;   // +1 or -1: inside the rectangle is positive

    double Distance(double x, double y) const {
        return sign * Geom_SignedDistanceToLine(x0, y0, x1, y1, x, y);
    }
};

Line MakeLine(double x0, double y0, double x1, double y1, double mx, double my) {
    Line l{x0, y0, x1, y1, 1.0};
    if (l.Distance(mx, my) < 0.0) l.sign = -1.0;
    return l;
}

struct Collected {
    int32_t index;
    double outside;
    double position;
};

void Drop(EdgePoint* mainPts, EdgePoint* secondPts, int32_t secondCount, int32_t i) {
    mainPts[i].cls = EDGE_DROPPED;
    if (secondPts && i < secondCount) secondPts[i].cls = EDGE_DROPPED;
}

// One side: drop far points, collect the ones beyond three tolerances and
// keep only those in long parallel runs.
void CleanSide(EdgePoint* pts, int32_t count, EdgePoint* secondPts, int32_t secondCount,
               const Line& side, const Line& first, const Line& second, double x,
               Collected* work) {
    int32_t n = 0;
    double minPos = POSITION_START, maxPos = -POSITION_START;
    for (int32_t i = 0; i < count; ++i) {
        if (pts[i].cls < 0) continue;
        const double d = side.Distance(pts[i].x, pts[i].y);
        const double p = first.Distance(pts[i].x, pts[i].y);
        const double q = second.Distance(pts[i].x, pts[i].y);
        if (d < -FAR_OUTSIDE || p < -x || q < -x) {
            Drop(pts, secondPts, secondCount, i);
            continue;
        }
        if (d < -COLLECT_TOLERANCES * x) {
            work[n++] = {i, -d, p};
            minPos = std::min(minPos, p);
            maxPos = std::max(maxPos, p);
        }
    }
    if (n == 0) return;
    if (maxPos - minPos < MIN_RUN_LENGTH) {
        for (int32_t k = 0; k < n; ++k) Drop(pts, secondPts, secondCount, work[k].index);
        return;
    }
    // A point belongs to a run of points at about its own distance; runs of
    // MIN_RUN_LENGTH or more are a second edge of the page. A gap of that
    // length ends the run.
    int32_t marked = 0;
    for (int32_t k = 0; k < n; ++k) {
        double start = work[k].position, end = work[k].position;
        for (int32_t j = k - 1; j >= 0; --j) {
            if (start - work[j].position >= MIN_RUN_LENGTH) break;
            if (std::fabs(work[j].outside - work[k].outside) <= x) start = work[j].position;
        }
        for (int32_t j = k + 1; j < n; ++j) {
            if (work[j].position - end >= MIN_RUN_LENGTH) break;
            if (std::fabs(work[j].outside - work[k].outside) <= x) end = work[j].position;
        }
        if (end - start >= MIN_RUN_LENGTH) {
            work[k].index = -1 - work[k].index;   // marked: kept
            ++marked;
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        const bool isMarked = work[k].index < 0;
        const int32_t index = isMarked ? -1 - work[k].index : work[k].index;
        if (!isMarked || marked < 2) Drop(pts, secondPts, secondCount, index);
    }
}

}  // namespace

EngineStatus CSkwDet_CleanCameraEdgePoints(Tetragon r, double tolerance, EdgeFitRecord* second,
                                           EdgeFitRecord* main) {
    if (!main) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t longest =
        std::max({main->leftCount, main->rightCount, main->topCount, main->bottomCount, 1});
    PoolArray<Collected> work = PoolArray<Collected>::Uninitialised(static_cast<size_t>(longest));
    if (!work) return Engine_Error(ENGINE_NO_MEMORY);
    const double mx = (r.tlX + r.trX + r.blX + r.brX) / 4.0;
    const double my = (r.tlY + r.trY + r.blY + r.brY) / 4.0;
    const Line left = MakeLine(r.tlX, r.tlY, r.blX, r.blY, mx, my);
    const Line right = MakeLine(r.trX, r.trY, r.brX, r.brY, mx, my);
    const Line top = MakeLine(r.tlX, r.tlY, r.trX, r.trY, mx, my);
    const Line bottom = MakeLine(r.blX, r.blY, r.brX, r.brY, mx, my);
    EdgePoint* none = nullptr;
    CleanSide(main->left, main->leftCount, second ? second->left : none,
              second ? second->leftCount : 0, left, top, bottom, tolerance, work.get());
    CleanSide(main->right, main->rightCount, second ? second->right : none,
              second ? second->rightCount : 0, right, top, bottom, tolerance, work.get());
    CleanSide(main->top, main->topCount, second ? second->top : none,
              second ? second->topCount : 0, top, left, right, tolerance, work.get());
    CleanSide(main->bottom, main->bottomCount, second ? second->bottom : none,
              second ? second->bottomCount : 0, bottom, left, right, tolerance, work.get());
    return ENGINE_OK;
}

void CSkwDet_SideCropOffsets(const EdgeFitRecord* rec, SideCurve* left, SideCurve* right,
                             SideCurve* top, SideCurve* bottom) {
    if (!rec) return;
    // offset(x, y): the curve's c through the point; pick keeps the outermost.
    auto push = [&](SideCurve* k, bool vertical, bool least, const EdgePoint* const* lists,
                    const int32_t* counts) {
        double v = k->c;
        auto take = [&](double x, double y) {
            const double o = vertical ? x - k->a * y * y - k->b * y : y - k->a * x * x - k->b * x;
            v = least ? std::min(v, o) : std::max(v, o);
        };
        for (int l = 0; l < 3; ++l)
            for (int32_t i = 0; i < counts[l]; ++i)
                if (lists[l][i].cls >= 0) take(lists[l][i].x, lists[l][i].y);
        const int32_t extras = std::clamp(rec->extraCount, 0, EDGEFIT_MAX_EXTRA_POINTS);
        for (int32_t i = 0; i < extras; ++i) take(rec->extra[i].x, rec->extra[i].y);
        k->c_crop = v;
    };
    const EdgePoint* lrLists[2][3] = {{rec->left, rec->top, rec->bottom},
                                      {rec->right, rec->top, rec->bottom}};
    const int32_t lrCounts[2][3] = {{rec->leftCount, rec->topCount, rec->bottomCount},
                                    {rec->rightCount, rec->topCount, rec->bottomCount}};
    const EdgePoint* tbLists[2][3] = {{rec->top, rec->left, rec->right},
                                      {rec->bottom, rec->left, rec->right}};
    const int32_t tbCounts[2][3] = {{rec->topCount, rec->leftCount, rec->rightCount},
                                    {rec->bottomCount, rec->leftCount, rec->rightCount}};
    push(left, true, true, lrLists[0], lrCounts[0]);
    push(right, true, false, lrLists[1], lrCounts[1]);
    push(top, false, true, tbLists[0], tbCounts[0]);
    push(bottom, false, false, tbLists[1], tbCounts[1]);
}
