// CSkwDetRefit.cpp: finding the page sides again at an imposed skew angle.
//
//   CSkwDet_RefitAtAngle, CSkwDet_TubeFit, CSkwDet_ProjectionRange
//
// When the angle of a side comes from elsewhere (the more confident side of
// a duplex sheet, or rectangularisation detection), only the four side
// offsets are left to find. Each side's points are projected on the side's
// normal at that angle and a tube of fixed width slides across a histogram
// of the projections (one bin a pixel); the first position holding the most
// points is the side. Points inside the tube become class 11, the others
// class + 1, and the four offsets make the rotated rectangle of the page.
#include "engine/geometry/pagedetect/CSkwDetRefit.h"

#include <cmath>

#include "engine/core/base/Mem.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"

namespace {

// A side whose tube holds fewer points is not found and gets the sentinel.
constexpr int32_t MIN_TUBE_POINTS = 2;
// Extremes of an empty projection range.
constexpr double RANGE_START = 2147483647.0;

bool TakesPart(const EdgePoint& p) {
    return p.cls >= 0 && p.cls != EDGE_BORDER && p.cls != EDGE_STEEP && std::isfinite(p.x) &&
           std::isfinite(p.y);
}

}  // namespace

void CSkwDet_ProjectionRange(int32_t count, const EdgePoint* pts, double u, double v,
                             int32_t* taking, double* mean, double* least, int32_t* leastIndex,
                             double* greatest, int32_t* greatestIndex) {
    *taking = 0;
    *mean = 0.0;
    *least = RANGE_START;
    *greatest = -RANGE_START;
    *leastIndex = *greatestIndex = -1;
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (!TakesPart(pts[i])) continue;
        const double p = u * pts[i].x + v * pts[i].y;
        sum += p;
        ++*taking;
        if (p < *least) {
            *least = p;
            *leastIndex = i;
        }
        if (p > *greatest) {
            *greatest = p;
            *greatestIndex = i;
        }
    }
    if (*taking > 0) *mean = sum / *taking;
}

EngineStatus CSkwDet_TubeFit(double tube, int32_t cls, int32_t count, EdgePoint* pts, double u,
                             double v, int32_t* inTube, double* offset) {
    *inTube = 0;
    *offset = 0.0;
    int32_t taking, li, gi;
    double mean, least, greatest;
    CSkwDet_ProjectionRange(count, pts, u, v, &taking, &mean, &least, &li, &greatest, &gi);
    if (taking == 0) return ENGINE_OK;
    if (!(tube >= 0.0)) tube = 0.0;

    const int64_t base = static_cast<int64_t>(least - 1.0);
    int64_t size = static_cast<int64_t>(greatest + 1.0) - base + 1;
    const int64_t tubeBins = static_cast<int64_t>(tube + 1.0);
    if (size < tubeBins) size = tubeBins;
    PoolArray<int32_t> hist = PoolArray<int32_t>::Zeroed(static_cast<size_t>(size));
    if (!hist) return Engine_Error(ENGINE_NO_MEMORY);
    auto bin = [&](const EdgePoint& p) {
        return static_cast<int64_t>(u * p.x + v * p.y) - base;
    };
    for (int32_t i = 0; i < count; ++i)
        if (TakesPart(pts[i])) ++hist.get()[bin(pts[i])];

    const int64_t window = static_cast<int64_t>(std::floor(tube)) + 1;
    int64_t bestK = 0, bestSum = -1;
    for (int64_t k = 0; k < size - tube; ++k) {
        int64_t sum = 0;
        for (int64_t j = k; j < k + window && j < size; ++j) sum += hist.get()[j];
        if (sum > bestSum) {   // the first of equal sums stays
            bestSum = sum;
            bestK = k;
        }
    }
    if (bestSum < 0) bestSum = 0;
    *inTube = static_cast<int32_t>(bestSum);
    *offset = -(static_cast<double>(bestK + base) + tube / 2.0);
    for (int32_t i = 0; i < count; ++i) {
        if (!TakesPart(pts[i])) continue;
        const int64_t b = bin(pts[i]);
        pts[i].cls = (b >= bestK && b <= bestK + tube) ? cls : cls + 1;
    }
    return ENGINE_OK;
}

void CSkwDet_RefitAtAngle(double tube, int32_t leastSupport, int32_t neighbours,
                          double outsideMargin, int32_t width, int32_t height, double angle,
                          SkewGeometry* geometry, int32_t streaks, EdgeFitRecord* rec,
                          PageCorners* corners) {
    if (!geometry || !rec || !corners) return;
    const double a = angle * ENGINE_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    rec->chosenClass = -1;

    SideFit fit{};
    fit.slope = s / c;
    // Left and right points project onto (c, s), top and bottom ones onto
    // (s, -c); a side with too few points in its tube is left unfitted.
    struct Tube {
        int32_t side;
        bool vertical;
        double* offset;
        int32_t* inliers;
        double unfitted;
    };
    const Tube tubes[EDGE_SIDES] = {
        {EDGE_SIDE_LEFT, true, &fit.left, &fit.leftInliers, -EDGEFIT_SENTINEL},
        {EDGE_SIDE_RIGHT, true, &fit.right, &fit.rightInliers, EDGEFIT_SENTINEL},
        {EDGE_SIDE_TOP, false, &fit.top, &fit.topInliers, -EDGEFIT_SENTINEL},
        {EDGE_SIDE_BOTTOM, false, &fit.bottom, &fit.bottomInliers, EDGEFIT_SENTINEL},
    };
    for (const Tube& t : tubes) {
        double off;
        if (CSkwDet_TubeFit(tube, EDGE_SMOOTH, rec->Count(t.side), rec->Points(t.side), t.vertical ? c : s,
                            t.vertical ? s : -c, t.inliers, &off) < 0)
            return;
        *t.offset = t.vertical ? -(off / c) : off / c;
        if (*t.inliers < MIN_TUBE_POINTS) *t.offset = t.unfitted;
    }

    fit.total = fit.leftInliers + fit.rightInliers + fit.topInliers + fit.bottomInliers;
    int32_t found = 0;
    if (fit.total >= leastSupport) {
        rec->chosenClass = EDGE_SMOOTH;
        found = 1;
        geometry->Support = fit.total;
    }
    Tetragon rect;
    Tetra_FromRotatedRect(fit, &rect);
    CSkwDet_MarkBeyondCorners(rec, fit);
    CSkwDet_DropIsolatedPoints(neighbours, width, height, rec);
    if (streaks == 1) CSkwDet_DropStreakPoints(rec, fit, outsideMargin);
    corners->rect = rect;
    corners->found = found;
}
