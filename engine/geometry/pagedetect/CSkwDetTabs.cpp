// CSkwDetTabs.cpp: removal of small tabs (labels, torn flaps, divider tabs)
// standing out of a page side.
//
//   CSkwDet_RemoveSmallTabs, CSkwDet_RemoveSmallTabsLR, CSkwDet_RemoveSmallTabsTB
//
// A tab's edge points lie outside the true side line and, being few, would
// pull the page box outwards. Side by side, the outermost layer of points
// (those within d of the outermost one, measured across the side in the
// page's turned coordinates) is parked when it holds under 3 % of the points
// the side should have and lies beyond where the neighbouring sides begin;
// the next layer is then tried. When peeling did not raise the share of the
// outermost layer, the parked points come back. Parking keeps a point's
// class recoverable: -100 - class in the left/right pass, -200 - class in the
// top/bottom pass (applying the formula again restores it).
#include "engine/geometry/pagedetect/CSkwDetTabs.h"

#include <cmath>

#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"


namespace {

// A layer holding less than this share of the expected points is a tab, percent.
constexpr int32_t TAB_SHARE_PERCENT = 3;
// Expected counts this small say nothing; the share is taken as full, points.
constexpr int32_t MIN_EXPECTED = 2;
// Start of the extents, pixels.
constexpr double FAR = 999999.0;
// Parking offsets of the two passes.
constexpr int32_t PARK_LR = -100;
constexpr int32_t PARK_TB = -200;

struct Turn {
    double c, s;
    double U(const EdgePoint& p) const { return c * p.x + s * p.y; }
    double V(const EdgePoint& p) const { return c * p.y - s * p.x; }
};

Turn TurnOf(const SkewGeometry& g) {
    const double r = g.Angle * ENGINE_PI / 180.0;
    return {std::cos(r), std::sin(r)};
}

// Parked by a pass whose offset is `park`: class park - c for c >= 0, that
// is from park down to park - 99 (classes stay below 100).
bool ParkedBy(int32_t cls, int32_t park) { return cls <= park && cls > park - 100; }

void Park(EdgePoint& p, int32_t park) { p.cls = park - p.cls; }

void Unpark(EdgePoint* pts, int32_t count, int32_t park) {
    for (int32_t i = 0; i < count; ++i)
        if (ParkedBy(pts[i].cls, park)) Park(pts[i], park);
}

int32_t Share(int32_t inLayer, int32_t expected) {
    return expected > MIN_EXPECTED ? inLayer * 100 / expected : 100;
}

// Peels one side. coord gives the across-side coordinate; outer picks the
// outermost value (least for left/top, greatest for right/bottom); beyond
// tells whether that value lies beyond the reference extent.
template <typename Coord, typename Outer, typename Beyond>
void PeelSide(EdgePoint* pts, int32_t count, int32_t G, double d, int32_t park, Coord coord,
              Outer outer, Beyond beyond) {
    int32_t first = -1, last = -1;
    for (;;) {
        double o = outer(pts, count);
        int32_t inLayer = 0, border = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (pts[i].cls >= 0 && std::fabs(coord(pts[i]) - o) < d)
                ++inLayer;
            else if (pts[i].cls == EDGE_BORDER)
                ++border;
        }
        last = Share(inLayer, G - border);
        if (first < 0) first = last;
        if (!(last < TAB_SHARE_PERCENT && beyond(o) && count > 0)) break;
        for (int32_t i = 0; i < count; ++i)
            if (pts[i].cls >= 0 && std::fabs(coord(pts[i]) - o) < d) Park(pts[i], park);
    }
    if (first >= last) Unpark(pts, count, park);
}

template <typename Coord>
double Least(const EdgePoint* pts, int32_t count, Coord coord) {
    double v = FAR;
    for (int32_t i = 0; i < count; ++i)
        if (pts[i].cls >= 0 && coord(pts[i]) < v) v = coord(pts[i]);
    return v;
}

template <typename Coord>
double Greatest(const EdgePoint* pts, int32_t count, Coord coord) {
    double v = -FAR;
    for (int32_t i = 0; i < count; ++i)
        if (pts[i].cls >= 0 && coord(pts[i]) > v) v = coord(pts[i]);
    return v;
}

// The expected count of points between two limits.
int32_t Expected(double near, double far, int32_t lowLimit, int32_t highLimit, int32_t step) {
    if (step < 1) return 0;
    const double u = std::fmin(highLimit, std::fmax(far, lowLimit));
    const double s = std::fmin(highLimit, std::fmax(near, lowLimit));
    return static_cast<int32_t>(u - s) / step - 1;
}

}  // namespace

void CSkwDet_RemoveSmallTabsLR(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t topLimit,
                               int32_t bottomLimit, SkewGeometry geometry, double d) {
    if (!rec) return;
    const Turn turn = TurnOf(geometry);
    auto u = [&](const EdgePoint& p) { return turn.U(p); };
    const int32_t G = Expected(page.tlY, page.blY, topLimit, bottomLimit, rec->yStep);

    // The u span where the top and bottom sides run; other top and bottom
    // points are parked.
    double refLow = FAR, refHigh = -FAR;
    auto reference = [&](EdgePoint* pts, int32_t count, bool top) {
        for (int32_t i = 0; i < count; ++i) {
            EdgePoint& p = pts[i];
            if (p.cls < 0) continue;
            const bool near = top ? CSkwDet_AboveTopLine(&p, fit, -d) != 0
                                  : CSkwDet_BelowBottomLine(&p, fit, -d) != 0;
            if (near) {
                refLow = std::fmin(refLow, u(p));
                refHigh = std::fmax(refHigh, u(p));
            } else {
                Park(p, PARK_LR);
            }
        }
    };
    reference(rec->top, rec->topCount, true);
    reference(rec->bottom, rec->bottomCount, false);

    PeelSide(
        rec->left, rec->leftCount, G, d, PARK_LR, u,
        [&](const EdgePoint* p, int32_t n) { return Least(p, n, u); },
        [&](double o) { return o < refLow; });
    PeelSide(
        rec->right, rec->rightCount, G, d, PARK_LR, u,
        [&](const EdgePoint* p, int32_t n) { return Greatest(p, n, u); },
        [&](double o) { return o > refHigh; });

    // Parked top and bottom points within the left-right span come back.
    const double L = Least(rec->left, rec->leftCount, u);
    const double R = Greatest(rec->right, rec->rightCount, u);
    auto giveBack = [&](EdgePoint* pts, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            if (ParkedBy(pts[i].cls, PARK_LR) && u(pts[i]) >= L && u(pts[i]) <= R)
                Park(pts[i], PARK_LR);
    };
    giveBack(rec->top, rec->topCount);
    giveBack(rec->bottom, rec->bottomCount);
}

void CSkwDet_RemoveSmallTabsTB(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t leftLimit,
                               int32_t rightLimit, SkewGeometry geometry, double d) {
    if (!rec) return;
    const Turn turn = TurnOf(geometry);
    auto u = [&](const EdgePoint& p) { return turn.U(p); };
    auto v = [&](const EdgePoint& p) { return turn.V(p); };
    const int32_t G = Expected(page.tlX, page.trX, leftLimit, rightLimit, rec->xStep);

    const double A = Least(rec->left, rec->leftCount, u);
    const double B = Greatest(rec->right, rec->rightCount, u);
    double refLow = FAR, refHigh = -FAR;
    auto reference = [&](EdgePoint* pts, int32_t count, bool left) {
        for (int32_t i = 0; i < count; ++i) {
            EdgePoint& p = pts[i];
            if (p.cls < 0) continue;
            const bool near = left ? CSkwDet_BeyondLeftLine(&p, fit, -d) != 0 && u(p) < A + d
                                   : CSkwDet_BeyondRightLine(&p, fit, -d) != 0 && u(p) > B - d;
            if (near) {
                refLow = std::fmin(refLow, v(p));
                refHigh = std::fmax(refHigh, v(p));
            } else {
                Park(p, PARK_TB);
            }
        }
    };
    reference(rec->left, rec->leftCount, true);
    reference(rec->right, rec->rightCount, false);

    PeelSide(
        rec->top, rec->topCount, G, d, PARK_TB, v,
        [&](const EdgePoint* p, int32_t n) { return Least(p, n, v); },
        [&](double o) { return o < refLow; });
    PeelSide(
        rec->bottom, rec->bottomCount, G, d, PARK_TB, v,
        [&](const EdgePoint* p, int32_t n) { return Greatest(p, n, v); },
        [&](double o) { return o > refHigh; });

    const double T = Least(rec->top, rec->topCount, v);
    const double Bt = Greatest(rec->bottom, rec->bottomCount, v);
    auto giveBack = [&](EdgePoint* pts, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            if (ParkedBy(pts[i].cls, PARK_TB) && v(pts[i]) >= T && v(pts[i]) <= Bt)
                Park(pts[i], PARK_TB);
    };
    giveBack(rec->left, rec->leftCount);
    giveBack(rec->right, rec->rightCount);
}

void CSkwDet_RemoveSmallTabs(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t leftLimit,
                             int32_t topLimit, int32_t rightLimit, int32_t bottomLimit,
                             SkewGeometry geometry, double d) {
    CSkwDet_RemoveSmallTabsLR(page, fit, rec, topLimit, bottomLimit, geometry, d);
    CSkwDet_RemoveSmallTabsTB(page, fit, rec, leftLimit, rightLimit, geometry, d);
}
