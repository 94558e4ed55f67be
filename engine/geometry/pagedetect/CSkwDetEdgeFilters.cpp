// CSkwDetEdgeFilters.cpp: relabelling and filtering of a side's edge points
// after the rectangle fit, the coverage of the page outline, and the box of
// the deskewed page.
//
//   Labels      CSkwDet_LabelFitInliers, CSkwDet_MarkBeyondCorners
//   Coverage    CSkwDet_EdgeCoverage, CSkwDet_UpdatePointExtent
//   Filters     CSkwDet_DropIsolatedPoints, CSkwDet_CountNeighboursAlongX / Y,
//               CSkwDet_DropStreakPoints, CSkwDet_DropStreakPoint, the four
//               side tests, CSkwDet_DropBeyondCurves
//   Page box    CSkwDet_RotatedPageBox, CSkwDet_RotatedPointExtent,
//               CSkwDet_ExtendRotatedExtent
//
// The fit leaves one slope N for all four sides. Points near the fitted lines
// become the chosen class; points of that class beyond the rectangle's
// corners belong to neighbouring sides and are set apart (class 21). Points
// with few neighbours along their side are noise: they are dropped unless
// they sit at the image border, where a page cut by the border leaves short
// runs. On a streak column (a vertical line the scanner drew) points outside
// the rectangle are the streak, not the page, and are dropped. The page box
// is the bounding box of what remains in coordinates turned by the skew
// angle (u across the left and right sides, v across the top and bottom),
// widened by half a pixel so that the crop keeps the edge pixels.
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/toolkit/Geom.h"

namespace {

// Box margin around the points, pixels: half a pixel on each side, or 3 and 1
// when a tiny angle was snapped to 0 (the page edges then run up to a pixel
// off the axes over the page length).
constexpr double BOX_MARGIN = 0.5;
constexpr double SNAPPED_MARGIN_X = 3.0;
constexpr double SNAPPED_MARGIN_Y = 1.0;
// Rounding up of the box size.
constexpr double SIZE_ROUND_UP = 0.99999;
// Start of the point extents, pixels (beyond any image).
constexpr double EXTENT_START = 100000.0;
// Points this close to the image border are kept by the isolation filter,
// pixels: the left scan stops at 3, the top at 1 (and the far sides alike).
constexpr double BORDER_KEEP_LEFT = 3.0;
constexpr double BORDER_KEEP_RIGHT = 4.0;
constexpr double BORDER_KEEP_TOP = 1.0;
constexpr double BORDER_KEEP_BOTTOM = 2.0;

struct SideList {
    EdgePoint* pts;
    int32_t count;
};

void Sides(const EdgeFitRecord* rec, SideList out[4]) {
    out[0] = {rec->left, rec->leftCount};
    out[1] = {rec->right, rec->rightCount};
    out[2] = {rec->top, rec->topCount};
    out[3] = {rec->bottom, rec->bottomCount};
}

}  // namespace

void CSkwDet_LabelFitInliers(EdgeFitRecord* rec, SideFit fit) {
    if (!rec) return;
    double tolL, tolR, tolT, tolB;
    EdgeFit_BestLines(rec, &tolL, &tolR, &tolT, &tolB);
    const double n = fit.slope;
    auto vertical = [&](EdgePoint* pts, int32_t count, double offset, double tol) {
        for (int32_t i = 0; i < count; ++i)
            if (pts[i].cls >= EDGE_BORDER && std::fabs(n * pts[i].y - offset + pts[i].x) <= tol)
                pts[i].cls = rec->chosenClass;
    };
    auto horizontal = [&](EdgePoint* pts, int32_t count, double offset, double tol) {
        for (int32_t i = 0; i < count; ++i)
            if (pts[i].cls >= EDGE_BORDER && std::fabs(pts[i].y - (offset + n * pts[i].x)) <= tol)
                pts[i].cls = rec->chosenClass;
    };
    vertical(rec->left, rec->leftCount, fit.left, tolL);
    vertical(rec->right, rec->rightCount, fit.right, tolR);
    horizontal(rec->top, rec->topCount, fit.top, tolT);
    horizontal(rec->bottom, rec->bottomCount, fit.bottom, tolB);
}

void CSkwDet_UpdatePointExtent(const EdgePoint* pt, int32_t chosen, int32_t* leastY,
                               int32_t* greatestY, int32_t* leastX, int32_t* greatestX,
                               int32_t* borderCount, int32_t* chosenCount) {
    if (pt->cls < 0) return;
    const int32_t x = static_cast<int32_t>(pt->x);
    const int32_t y = static_cast<int32_t>(pt->y);
    if (x < *leastX) *leastX = x;
    if (x > *greatestX) *greatestX = x;
    if (y < *leastY) *leastY = y;
    if (y > *greatestY) *greatestY = y;
    if (pt->cls == EDGE_BORDER) ++*borderCount;
    if (pt->cls == chosen) ++*chosenCount;
}

namespace {

struct Extent {
    int32_t leastX = 2147483647, greatestX = -1;
    int32_t leastY = 2147483647, greatestY = -1;
    int32_t border = 0, chosen = 0;

    void Add(const EdgePoint* pts, int32_t count, int32_t cls) {
        for (int32_t i = 0; i < count; ++i)
            CSkwDet_UpdatePointExtent(&pts[i], cls, &leastY, &greatestY, &leastX, &greatestX,
                                      &border, &chosen);
    }
    // The span in steps; 64-bit because an empty extent spans -2^31.
    int64_t Steps(int32_t xStep, int32_t yStep) const {
        return (static_cast<int64_t>(greatestY) - leastY) / yStep +
               (static_cast<int64_t>(greatestX) - leastX) / xStep;
    }
};

int32_t Percent(int64_t n, int64_t expected) {
    return expected > 0 ? static_cast<int32_t>(n * 100 / expected) : 0;
}

}  // namespace

int32_t CSkwDet_EdgeCoverage(const EdgeFitRecord* rec, SideFit* fit) {
    if (!rec || !fit) return 0;
    SideList sides[4];
    Sides(rec, sides);
    int32_t* inliers[4] = {&fit->leftInliers, &fit->rightInliers, &fit->topInliers,
                           &fit->bottomInliers};
    int32_t* coverage[4] = {&fit->leftCoverage, &fit->rightCoverage, &fit->topCoverage,
                            &fit->bottomCoverage};
    const bool steps = rec->xStep >= 1 && rec->yStep >= 1;
    Extent all;
    for (int k = 0; k < 4; ++k) {
        Extent e;
        e.Add(sides[k].pts, sides[k].count, rec->chosenClass);
        all.Add(sides[k].pts, sides[k].count, rec->chosenClass);
        *inliers[k] = e.chosen;
        *coverage[k] = steps ? Percent(e.chosen, e.Steps(rec->xStep, rec->yStep) - e.border) : 0;
    }
    if (!steps) return 0;
    return Percent(all.chosen, 2 * all.Steps(rec->xStep, rec->yStep) - all.border);
}

void CSkwDet_MarkBeyondCorners(EdgeFitRecord* rec, SideFit fit) {
    if (!rec || rec->chosenClass < 1) return;
    const int32_t chosen = rec->chosenClass;
    const double n = fit.slope;
    auto vertical = [&](EdgePoint* pts, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            EdgePoint& p = pts[i];
            if (p.cls != chosen) continue;
            if (p.y < fit.top + n * p.x || p.y > fit.bottom + n * p.x) p.cls = EDGE_BEYOND_CORNERS;
        }
    };
    auto horizontal = [&](EdgePoint* pts, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            EdgePoint& p = pts[i];
            if (p.cls != chosen) continue;
            if (p.x < fit.left - n * p.y || p.x > fit.right - n * p.y) p.cls = EDGE_BEYOND_CORNERS;
        }
    };
    vertical(rec->left, rec->leftCount);
    vertical(rec->right, rec->rightCount);
    horizontal(rec->top, rec->topCount);
    horizontal(rec->bottom, rec->bottomCount);
}

namespace {

// Neighbours along a list ordered by `along`, close in `across`.
template <typename Along, typename Across>
int32_t CountNeighbours(const EdgePoint* pts, int32_t count, int32_t index, double radius,
                        Along along, Across across) {
    int32_t n = 0;
    const EdgePoint& p = pts[index];
    for (int32_t j = index + 1; j < count && along(pts[j]) - along(p) < radius; ++j)
        if (std::fabs(across(pts[j]) - across(p)) < radius) ++n;
    for (int32_t j = index - 1; j >= 0 && along(p) - along(pts[j]) < radius; --j)
        if (std::fabs(across(pts[j]) - across(p)) < radius) ++n;
    return 1 + n;
}

}  // namespace

int32_t CSkwDet_CountNeighboursAlongX(const EdgePoint* pts, int32_t count, int32_t index,
                                      double radius) {
    return CountNeighbours(
        pts, count, index, radius, [](const EdgePoint& q) { return q.x; },
        [](const EdgePoint& q) { return q.y; });
}

int32_t CSkwDet_CountNeighboursAlongY(const EdgePoint* pts, int32_t count, int32_t index,
                                      double radius) {
    return CountNeighbours(
        pts, count, index, radius, [](const EdgePoint& q) { return q.y; },
        [](const EdgePoint& q) { return q.x; });
}

void CSkwDet_DropIsolatedPoints(int32_t neighbours, int32_t width, int32_t height,
                                EdgeFitRecord* rec) {
    if (!rec) return;
    const int32_t chosen = rec->chosenClass;
    const double reach = neighbours / 2 + 2;
    const double radiusY = rec->yStep * reach;
    const double radiusX = rec->xStep * reach;
    auto kept = [&](const EdgePoint& p) {
        if (p.cls < 0) return true;   // already dropped
        if (chosen > 0 && p.cls == chosen) return true;
        return chosen == -1;
    };
    auto filter = [&](EdgePoint* pts, int32_t count, bool alongY, auto atBorder) {
        for (int32_t i = 0; i < count; ++i) {
            if (kept(pts[i]) || atBorder(pts[i])) continue;
            const int32_t n = alongY ? CSkwDet_CountNeighboursAlongY(pts, count, i, radiusY)
                                     : CSkwDet_CountNeighboursAlongX(pts, count, i, radiusX);
            if (n < neighbours) pts[i].cls = EDGE_DROPPED;
        }
    };
    filter(rec->left, rec->leftCount, true,
           [](const EdgePoint& p) { return p.x <= BORDER_KEEP_LEFT; });
    filter(rec->right, rec->rightCount, true,
           [&](const EdgePoint& p) { return p.x >= width - BORDER_KEEP_RIGHT; });
    filter(rec->top, rec->topCount, false,
           [](const EdgePoint& p) { return p.y <= BORDER_KEEP_TOP; });
    filter(rec->bottom, rec->bottomCount, false,
           [&](const EdgePoint& p) { return p.y >= height - BORDER_KEEP_BOTTOM; });
}

int32_t CSkwDet_BeyondLeftLine(const EdgePoint* pt, SideFit fit, double margin) {
    return pt->x < fit.left - fit.slope * pt->y - margin ? 1 : 0;
}

int32_t CSkwDet_BeyondRightLine(const EdgePoint* pt, SideFit fit, double margin) {
    return pt->x > fit.right - fit.slope * pt->y + margin ? 1 : 0;
}

int32_t CSkwDet_AboveTopLine(const EdgePoint* pt, SideFit fit, double margin) {
    return pt->y < fit.top + fit.slope * pt->x - margin ? 1 : 0;
}

int32_t CSkwDet_BelowBottomLine(const EdgePoint* pt, SideFit fit, double margin) {
    return pt->y > fit.bottom + fit.slope * pt->x + margin ? 1 : 0;
}

void CSkwDet_DropStreakPoint(const int32_t* first, const int32_t* second, EdgePoint* pt,
                             double margin, SideFit fit) {
    const int32_t col = static_cast<int32_t>(pt->x);
    const double n = fit.slope;
    // A streak column beside a turned page: which of the two column arrays
    // speaks for a side depends on the direction of the turn.
    if (CSkwDet_BeyondLeftLine(pt, fit, margin)) {
        if ((n > 0 && first[col] == 1) || (n < 0 && second[col] == 1)) {
            pt->cls = EDGE_DROPPED;
            return;
        }
    }
    if (CSkwDet_BeyondRightLine(pt, fit, margin)) {
        if ((n < 0 && first[col] == 1) || (n > 0 && second[col] == 1)) {
            pt->cls = EDGE_DROPPED;
            return;
        }
    }
    if (CSkwDet_AboveTopLine(pt, fit, margin) && first[col] == 1) {
        pt->cls = EDGE_DROPPED;
        return;
    }
    if (CSkwDet_BelowBottomLine(pt, fit, margin) && second[col] == 1) pt->cls = EDGE_DROPPED;
}

void CSkwDet_DropStreakPoints(EdgeFitRecord* rec, SideFit fit, double margin) {
    if (!rec || !rec->columnA || !rec->columnB) return;
    SideList sides[4];
    Sides(rec, sides);
    for (const SideList& side : sides)
        for (int32_t i = 0; i < side.count; ++i) {
            EdgePoint* p = &side.pts[i];
            if (p->cls < 0 || !(p->x >= 0.0)) continue;
            const int32_t col = static_cast<int32_t>(p->x);
            if (col > 0 && col < rec->width)
                CSkwDet_DropStreakPoint(rec->columnA, rec->columnB, p, margin, fit);
        }
}

void CSkwDet_DropBeyondCurves(SideCurve left, SideCurve right, SideCurve top, SideCurve bottom,
                              EdgeFitRecord* rec) {
    if (!rec) return;
    auto at = [](const SideCurve& k, double v) { return k.a * v * v + k.b * v + k.c; };
    for (int32_t i = 0; i < rec->leftCount; ++i) {
        EdgePoint& p = rec->left[i];
        if (p.cls >= 0 && at(right, p.y) < p.x) p.cls = EDGE_DROPPED;
    }
    for (int32_t i = 0; i < rec->rightCount; ++i) {
        EdgePoint& p = rec->right[i];
        if (p.cls >= 0 && at(left, p.y) > p.x) p.cls = EDGE_DROPPED;
    }
    for (int32_t i = 0; i < rec->topCount; ++i) {
        EdgePoint& p = rec->top[i];
        if (p.cls >= 0 && at(bottom, p.x) < p.y) p.cls = EDGE_DROPPED;
    }
    for (int32_t i = 0; i < rec->bottomCount; ++i) {
        EdgePoint& p = rec->bottom[i];
        if (p.cls >= 0 && at(top, p.x) > p.y) p.cls = EDGE_DROPPED;
    }
}

void CSkwDet_ExtendRotatedExtent(uint8_t mask, double x, double y, double c, double s,
                                 double* leastU, double* greatestU, double* leastV,
                                 double* greatestV) {
    double u, v;
    Geom_RotatePoint(c, s, 0.0, 0.0, x, y, &u, &v);
    if ((mask & PAGE_SIDE_LEFT) && u < *leastU) *leastU = u;
    if ((mask & PAGE_SIDE_RIGHT) && u > *greatestU) *greatestU = u;
    if ((mask & PAGE_SIDE_TOP) && v < *leastV) *leastV = v;
    if ((mask & PAGE_SIDE_BOTTOM) && v > *greatestV) *greatestV = v;
}

void CSkwDet_RotatedPointExtent(const EdgeFitRecord* rec, const EdgeFitRecord* other, double c,
                                double s, double* leastU, double* greatestU, double* leastV,
                                double* greatestV) {
    *leastU = *leastV = EXTENT_START;
    *greatestU = *greatestV = -EXTENT_START;
    const uint8_t all = PAGE_SIDES_ALL;
    const int32_t extras = rec->extraCount < EDGEFIT_MAX_EXTRA_POINTS ? rec->extraCount
                                                                      : EDGEFIT_MAX_EXTRA_POINTS;
    for (int32_t i = 0; i < extras; ++i)
        if (rec->extra[i].x >= 0.0)
            CSkwDet_ExtendRotatedExtent(all, rec->extra[i].x, rec->extra[i].y, c, s, leastU,
                                        greatestU, leastV, greatestV);
    SideList sides[4];
    Sides(rec, sides);
    for (const SideList& side : sides)
        for (int32_t i = 0; i < side.count; ++i)
            if (side.pts[i].cls >= 0)
                CSkwDet_ExtendRotatedExtent(all, side.pts[i].x, side.pts[i].y, c, s, leastU,
                                            greatestU, leastV, greatestV);
    if (rec->shared_sides == 0 || !other) return;
    SideList theirs[4];
    Sides(other, theirs);
    for (const SideList& side : theirs)
        for (int32_t i = 0; i < side.count; ++i)
            if (side.pts[i].cls >= 0)
                CSkwDet_ExtendRotatedExtent(rec->shared_sides,
                                            other->image_width - (other->mirror_dx + side.pts[i].x),
                                            other->mirror_dy + side.pts[i].y, c, s, leastU,
                                            greatestU, leastV, greatestV);
}

EngineStatus CSkwDet_RotatedPageBox(double passthroughAngle, int32_t width, int32_t height,
                                    const EdgeFitRecord* rec, const EdgeFitRecord* other,
                                    SkewGeometry* geometry, Tetragon* page) {
    if (!rec || !geometry || !page) return ENGINE_BAD_ARGUMENT;
    double mx = BOX_MARGIN, my = BOX_MARGIN;
    const double size = std::fabs(geometry->Angle);
    if (size > 0.0 && size < passthroughAngle) {
        geometry->Angle = 0.0;
        mx = SNAPPED_MARGIN_X;
        my = SNAPPED_MARGIN_Y;
    }
    const double r = geometry->Angle * ENGINE_PI / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    double lu, gu, lv, gv;
    CSkwDet_RotatedPointExtent(rec, other, c, s, &lu, &gu, &lv, &gv);
    if (gu < lu || gv < lv) {
        // No point: the whole image.
        lu = lv = 0.0;
        Geom_RotatePoint(c, s, 0.0, 0.0, width, height, &gu, &gv);
        mx = my = 0.0;
    }
    geometry->ShiftX = mx - lu;
    geometry->ShiftY = my - lv;
    geometry->RotWidth = static_cast<int32_t>(gu - lu + 2 * mx + SIZE_ROUND_UP);
    geometry->RotHeight = static_cast<int32_t>(gv - lv + 2 * my + SIZE_ROUND_UP);
    const double sx = geometry->ShiftX, sy = geometry->ShiftY;
    const double w1 = geometry->RotWidth - 1, h1 = geometry->RotHeight - 1;
    Geom_RotateAbout(c, s, sx, sy, 0.0, 0.0, &page->tlX, &page->tlY);
    Geom_RotateAbout(c, s, sx, sy, w1, 0.0, &page->trX, &page->trY);
    Geom_RotateAbout(c, s, sx, sy, 0.0, h1, &page->blX, &page->blY);
    Geom_RotateAbout(c, s, sx, sy, w1, h1, &page->brX, &page->brY);
    return ENGINE_OK;
}
