// CSkwDetShadowRemoval.cpp: shadow bands taken out of the edge points of a
// found page.
//
//   CSkwDet_RemoveShadows, CSkwDet_ClampPointToLines,
//   CSkwDet_ShadowRemovalThreshold, CSkwDet_ShadowBkgLevel
//
// On a bright background the edge scanners stop at the outer border of a
// page's shadow. From every edge point the line across the side is walked
// into the page in steps, and the median of a 3 x 7 window is followed; the
// point moves to where the median changes most, which is the page edge at
// the inner border of the shadow. The threshold of a strong change grows as
// the background darkens (a dark background leaves less contrast between
// shadow and page), up to twice its base. A side whose points moved in good
// number is then straightened: a point that sticks out beyond both marked
// neighbours by more than 3 pixels (a leftover of print or a tab) is pulled
// back to the nearer of them, and the side line is moved to its outermost
// marked point. Points near the corners, which the walk leaves alone, are
// finally pulled inside the corrected side lines.
//
// Windows reach one row (left and right sides) or three columns (top and
// bottom) beyond the walked line; points whose walk windows would leave the
// image are left alone rather than read outside it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetShadow.h"
#include "engine/core/base/Units.h"

namespace {

// The background above which the shadow threshold is its base value.
constexpr int32_t kBrightLevel = 232;
// Median band around the reference that the walk's stop flags test.
constexpr int32_t kBandHalf = 8;
// A corrected point must stick out this many pixels beyond both neighbours.
constexpr double kStickOut = 3.0;
// Points of class 1 or below are not walked; above 2 they lie on a side.
constexpr int32_t kLeastWalkedClass = 2;
constexpr int32_t kLeastSideClass = 3;
// Marks of walked points.
constexpr uint8_t kUnmarked = 0;
constexpr uint8_t kMarked = 255;
constexpr uint8_t kMarkedStrong = 128;
// Half sizes of the 3 x 7 window: across the side (the walked coordinate
// of a left or right side) and along it.
constexpr int32_t kHalfColumns = 3;
constexpr int32_t kHalfRows = 1;
// The stop flags of a side.
constexpr int32_t kStopAbove = 1;
constexpr int32_t kStopBelow = 2;

enum Side { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

struct Lines {
    double kx, ky;            // slopes: x = kx y + c (left, right), y = ky x + c (top, bottom)
    double c[4];              // offsets by Side
};

struct SideList {
    EdgePoint* pts;
    int32_t count;
    int32_t flag;
};

bool Vertical(int32_t side) { return side == kLeft || side == kRight; }
// Inward direction of the walk.
int32_t Inward(int32_t side) { return side == kLeft || side == kTop ? 1 : -1; }

// Medians of the window centred at (x, y) (x the column) into m[ch].
void Medians(const EngineImage& image, int32_t x, int32_t y, int32_t channels, int32_t m[3]) {
    const int32_t bpp = image.bits / 8;
    const size_t offset = static_cast<size_t>(x - kHalfColumns) * bpp;
    BkgCornerStats out{};
    CSkwDet_LocalWindowStats(image.rows[y - 1] + offset, image.rows[y] + offset,
                             image.rows[y + 1] + offset, bpp, &out);
    for (int32_t ch = 0; ch < channels; ++ch) m[ch] = out.channel[ch][BKG_LEVEL];
}

// Medians at walk position p across the side and fixed along it.
void MediansAt(const EngineImage& image, int32_t side, int32_t p, int32_t fixed, int32_t channels,
               int32_t m[3]) {
    if (Vertical(side))
        Medians(image, p, fixed, channels, m);
    else
        Medians(image, fixed, p, channels, m);
}

// Whether the window centred at walk position p lies inside the image.
bool WindowInside(const EngineImage& image, int32_t side, int32_t p, int32_t fixed) {
    const int32_t across = Vertical(side) ? kHalfColumns : kHalfRows;
    const int32_t along = Vertical(side) ? kHalfRows : kHalfColumns;
    const int32_t acrossSize = Vertical(side) ? image.width : image.height;
    const int32_t alongSize = Vertical(side) ? image.height : image.width;
    return p - across >= 0 && p + across < acrossSize && fixed - along >= 0 &&
           fixed + along < alongSize;
}

// A point along the middle of its side (coordinates as they are now).
bool AlongMiddle(const PageDetectSettings& s, const EngineImage& image, const Tetragon& inner,
                 int32_t side, const EdgePoint& pt) {
    if (pt.cls < kLeastSideClass) return false;
    switch (side) {
        case kLeft: return pt.x > s.offsets_left && inner.tlY < pt.y && pt.y < inner.blY;
        case kRight:
            return pt.x < image.width - s.offsets_right && inner.trY < pt.y && pt.y < inner.brY;
        case kTop: return pt.y > s.offsets_top && inner.tlX < pt.x && pt.x < inner.trX;
        default: return pt.y < image.height - s.offsets_bottom && inner.blX < pt.x && pt.x < inner.brX;
    }
}

// Distance of a point across its side: x - kx y or y - ky x.
double Across(const Lines& l, int32_t side, const EdgePoint& pt) {
    return Vertical(side) ? pt.x - l.kx * pt.y : pt.y - l.ky * pt.x;
}

struct Walker {
    const PageDetectSettings& s;
    const EngineImage& image;
    const BkgCornerStats& stats;
    int32_t channels, step, reach, threshold;
    Tetragon inner;
};

// Walks one point; returns whether it was marked and counted, with *moved
// set when its coordinate across the side changed.
bool WalkPoint(const Walker& w, const Lines& l, int32_t side, int32_t flag, EdgePoint* pt,
               uint8_t* mark, bool* moved) {
    *mark = kUnmarked;
    *moved = false;
    if (pt->cls < kLeastWalkedClass) return false;
    const bool vertical = Vertical(side);
    const int32_t dir = Inward(side);
    const int32_t p0 = static_cast<int32_t>(vertical ? pt->x : pt->y);
    const int32_t fixed = static_cast<int32_t>(vertical ? pt->y : pt->x);
    const double line = vertical ? l.kx * pt->y + l.c[side] : l.ky * pt->x + l.c[side];
    const int32_t onLine = static_cast<int32_t>(line);
    int32_t limit;
    switch (side) {
        case kLeft: limit = std::min(w.image.width - 3, onLine + w.reach); break;
        case kRight: limit = std::max(3, onLine - w.reach); break;
        case kTop: limit = std::min(w.image.height - 1, onLine + w.reach); break;
        default: limit = std::max(1, onLine - w.reach); break;
    }
    if (dir > 0 ? p0 >= limit : p0 <= limit) {
        *mark = kMarked;
        return true;
    }
    // The first window of the walk must lie inside the image (the later
    // ones stay short of the limit, which keeps them inside).
    if (!WindowInside(w.image, side, p0, fixed)) return false;

    int32_t ref[3], prev[3], m[3];
    for (int32_t ch = 0; ch < w.channels; ++ch) ref[ch] = w.stats.channel[ch][BKG_LEVEL];
    const int32_t outside = p0 - dir * w.step;
    if (WindowInside(w.image, side, outside, fixed)) MediansAt(w.image, side, outside, fixed, w.channels, ref);
    std::copy(ref, ref + w.channels, prev);

    int32_t best = -1, bestPos = p0;
    for (int32_t p = p0; dir > 0 ? p < limit : p > limit; p += dir * w.step) {
        MediansAt(w.image, side, p, fixed, w.channels, m);
        int32_t change = 0;
        bool above = false, below = false;
        for (int32_t ch = 0; ch < w.channels; ++ch) {
            change = std::max(change, std::abs(m[ch] - prev[ch]));
            prev[ch] = m[ch];
            above = above || m[ch] > ref[ch] + kBandHalf;
            below = below || m[ch] < ref[ch] - kBandHalf;
        }
        if (change > best) {
            best = change;
            bestPos = p;
            if (change > w.threshold) break;
        }
        if ((flag == kStopAbove && above) || (flag == kStopBelow && below)) break;
    }
    const bool strong = best > w.threshold;
    if (!strong && !AlongMiddle(w.s, w.image, w.inner, side, *pt)) return false;
    (vertical ? pt->x : pt->y) = bestPos;
    *mark = strong ? kMarkedStrong : kMarked;
    *moved = true;
    return true;
}

// Straightens a side from its marked points and moves its line to the
// outermost of them.
void CorrectSide(Lines* l, int32_t side, SideList list, const uint8_t* marks, double* corr) {
    const bool low = side == kLeft || side == kTop;   // outward is towards smaller v
    std::fill(corr, corr + list.count, 0.0);
    int32_t q = -1, p = -1;
    for (int32_t i = 0; i < list.count; ++i) {
        if (marks[i] == kUnmarked) continue;
        if (q >= 0 && marks[i] != kMarkedStrong) {
            const double vq = Across(*l, side, list.pts[q]);
            const double vp = Across(*l, side, list.pts[p]);
            const double vc = Across(*l, side, list.pts[i]);
            if (low && vq - vp > kStickOut && vc - vp > kStickOut) corr[p] = std::min(vq, vc) - vp;
            if (!low && vp - vq > kStickOut && vp - vc > kStickOut) corr[p] = vp - std::max(vq, vc);
        }
        q = p;
        p = i;
    }
    double outer = low ? INFINITY : -INFINITY;
    for (int32_t i = 0; i < list.count; ++i) {
        if (marks[i] == kUnmarked) continue;
        EdgePoint& pt = list.pts[i];
        switch (side) {
            case kLeft: pt.x += corr[i]; break;
            case kRight: pt.x -= corr[i]; break;
            case kTop: pt.y += corr[i]; break;
            default: pt.y -= corr[i]; break;
        }
        const double v = Across(*l, side, pt);
        outer = low ? std::min(outer, v) : std::max(outer, v);
    }
    l->c[side] = outer;
}

}  // namespace

int32_t CSkwDet_ShadowBkgLevel(const BkgCornerStats* stats, int32_t bits) {
    if (stats == nullptr) return 0;
    if (bits != 24) return stats->channel[0][BKG_LEVEL];
    return (stats->channel[0][BKG_LEVEL] + 7 * stats->channel[1][BKG_LEVEL] +
            2 * stats->channel[2][BKG_LEVEL]) / 10;
}

int32_t CSkwDet_ShadowRemovalThreshold(int32_t shadowDiff, int32_t level) {
    return std::min(shadowDiff + std::max(0, kBrightLevel - level), 2 * shadowDiff);
}

void CSkwDet_ClampPointToLines(EdgePoint* pt, double ky, double kx, double cL, double cR,
                               double cT, double cB) {
    if (pt == nullptr) return;
    pt->x = std::max(pt->x, cL + kx * pt->y);
    pt->x = std::min(pt->x, cR + kx * pt->y);
    pt->y = std::max(pt->y, cT + ky * pt->x);
    pt->y = std::min(pt->y, cB + ky * pt->x);
}

EngineStatus CSkwDet_RemoveShadows(const PageDetectSettings& settings, EngineImage image,
                                   const BkgCornerStats* stats, Tetragon page, EdgeFitRecord* rec) {
    if (image.bits != 8 && image.bits != 24) return ENGINE_OK;
    if (stats == nullptr || rec == nullptr || !Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    // A page without height or width has no side slopes to walk along.
    const double dyLeft = page.blY - page.tlY, dxTop = page.trX - page.tlX;
    if (!(std::fabs(dyLeft) > 0.0) || !(std::fabs(dxTop) > 0.0)) return ENGINE_OK;

    const int32_t channels = image.bits / 8;
    Walker w{settings, image, *stats, channels, std::max(1, settings.Shadow_Step),
             Units_ToPixels(settings.Shadow_Dist, image.xDpi),
             CSkwDet_ShadowRemovalThreshold(settings.Shadow_Diff,
                                            CSkwDet_ShadowBkgLevel(stats, image.bits)),
             page};
    const int32_t wanted[EDGE_SIDES] = {settings.Remove_Shadows_Left, settings.Remove_Shadows_Right,
                                        settings.Remove_Shadows_Top, settings.Remove_Shadows_Bottom};
    SideList lists[EDGE_SIDES];
    for (int32_t side = 0; side < EDGE_SIDES; ++side) lists[side] = {rec->Points(side), rec->Count(side), wanted[side]};
    int32_t longest = 0;
    for (SideList& list : lists) {
        if (list.pts == nullptr) list.count = 0;
        list.count = std::max(0, list.count);
        longest = std::max(longest, list.count);
    }
    PoolArray<double> corr;
    PoolArray<uint8_t> marks[4];
    if (longest > 0) {
        corr = PoolArray<double>::Zeroed(static_cast<size_t>(longest));
        if (!corr) return Engine_Error(ENGINE_NO_MEMORY);
    }
    for (int32_t side = 0; side < 4; ++side) {
        if (lists[side].count == 0) continue;
        marks[side] = PoolArray<uint8_t>::Zeroed(static_cast<size_t>(lists[side].count));
        if (!marks[side]) return Engine_Error(ENGINE_NO_MEMORY);
    }

    Tetra_Offset(static_cast<double>(w.reach), &w.inner);   // unmoved when refused
    Lines l;
    l.kx = (page.blX - page.tlX) / dyLeft;
    l.ky = (page.trY - page.tlY) / dxTop;
    l.c[kLeft] = page.tlX - l.kx * page.tlY;
    l.c[kRight] = page.trX - l.kx * page.trY;
    l.c[kTop] = page.tlY - l.ky * page.tlX;
    l.c[kBottom] = page.blY - l.ky * page.blX;

    for (int32_t side = 0; side < 4; ++side) {
        const SideList& list = lists[side];
        if (list.flag == 0 || list.count == 0) continue;
        uint8_t* mk = marks[side].get();
        int32_t marked = 0;
        bool anyMoved = false;
        for (int32_t i = 0; i < list.count; ++i) {
            bool moved = false;
            marked += WalkPoint(w, l, side, list.flag, &list.pts[i], &mk[i], &moved);
            anyMoved = anyMoved || moved;
        }
        const int64_t share = static_cast<int64_t>(list.count) * settings.Shadow_Min_Edge_Perc / 100;
        if (anyMoved && marked > settings.Shadow_Min_Side_Count && marked > share)
            CorrectSide(&l, side, list, mk, corr.get());
    }

    for (int32_t side = 0; side < 4; ++side) {
        const SideList& list = lists[side];
        if (list.flag == 0) continue;
        for (int32_t i = 0; i < list.count; ++i)
            if (!AlongMiddle(settings, image, w.inner, side, list.pts[i]))
                CSkwDet_ClampPointToLines(&list.pts[i], l.ky, l.kx, l.c[kLeft], l.c[kRight],
                                          l.c[kTop], l.c[kBottom]);
    }
    return ENGINE_OK;
}
