// CSkwDetCropConf.cpp: how well the edge points support each crop side, and
// the deskew geometry and side curves of the found page.
//
//   Confidence   CSkwDet_CropConfidence, CSkwDet_OverallCropConfidence
//   Geometry     CSkwDet_UpdateDeskewGeometry, CSkwDet_SetSkewAngle,
//                CSkwDet_AddImageCorners, CSkwDet_CornersToSideCurves
//
// A crop side is trusted by the share of the points expected along it (one a
// scan step between its two corners, clamped to the search area, less the
// points at the image border) that lie within a tolerance of the side. On a
// duplex sheet whose sides were pooled the other side's points, mirrored into
// this side's coordinates, are rated too and the better rating counts. The
// overall crop confidence is the weakest side's.
//
// The deskew geometry is the page box of the live points turned by the skew
// angle (CSkwDet_RotatedPageBox); for the shear path (DeskewType 1) the box
// is turned back into the output tetragon and size of the shear.
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"

#include <algorithm>
#include <cmath>

#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"

namespace {

// A side with this few expected points (after border points) rates full.
constexpr int32_t MIN_EXPECTED = 2;
constexpr int32_t FULL_CONFIDENCE = 100;
// Rounding up of the shear path's size.
constexpr double SIZE_ROUND_UP = 0.99999;

enum Side { LEFT = EDGE_SIDE_LEFT, RIGHT = EDGE_SIDE_RIGHT, TOP = EDGE_SIDE_TOP, BOTTOM = EDGE_SIDE_BOTTOM };

struct SideView {
    const EdgePoint* pts;
    int32_t count;
};

SideView ListOf(const EdgeFitRecord* rec, Side side) { return {rec->Points(side), rec->Count(side)}; }

// The other side's list that lies along this side: left and right swap
// under the mirror.
Side Partner(Side side) {
    if (side == LEFT) return RIGHT;
    if (side == RIGHT) return LEFT;
    return side;
}

struct SideLine {
    double x0, y0, x1, y1;   // upper or left corner, lower or right corner
};

SideLine LineOf(const Tetragon& t, Side side) {
    switch (side) {
        case LEFT: return {t.tlX, t.tlY, t.blX, t.blY};
        case RIGHT: return {t.trX, t.trY, t.brX, t.brY};
        case TOP: return {t.tlX, t.tlY, t.trX, t.trY};
        default: return {t.blX, t.blY, t.brX, t.brY};
    }
}

struct Limits {
    int32_t left, top, right, bottom;
};

// Rating of one list against one side; mirror maps the other record's
// points into this side's coordinates.
int32_t RateSide(const Tetragon& t, Side side, const EdgeFitRecord* rec, Side list,
                 const EdgeFitRecord* mirror, const Limits& lim, double c, double s,
                 double tolerance) {
    const bool vertical = side == LEFT || side == RIGHT;
    const SideLine line = LineOf(t, side);
    auto project = [&](double x, double y) { return vertical ? c * x + s * y : s * x - c * y; };
    const double level = (project(line.x0, line.y0) + project(line.x1, line.y1)) / 2.0;
    const double lo = vertical ? lim.top : lim.left;
    const double hi = vertical ? lim.bottom : lim.right;
    const double a0 = vertical ? line.y0 : line.x0;
    const double a1 = vertical ? line.y1 : line.x1;
    const int32_t step = vertical ? rec->yStep : rec->xStep;
    if (step < 1) return FULL_CONFIDENCE;
    const int32_t expected =
        static_cast<int32_t>(std::clamp(a1, lo, hi) - std::clamp(a0, lo, hi)) / step;
    const double from = std::min(a0, a1), to = std::max(a0, a1);

    const SideView view = ListOf(rec, list);
    int32_t inliers = 0, border = 0;
    for (int32_t i = 0; i < view.count; ++i) {
        const EdgePoint& p = view.pts[i];
        double x = p.x, y = p.y;
        if (mirror) {
            x = mirror->image_width - (mirror->mirror_dx + x);
            y = mirror->mirror_dy + y;
        }
        const double along = vertical ? y : x;
        if (!(along >= from && along <= to)) continue;
        if (p.cls >= 0 && std::fabs(project(x, y) - level) < tolerance)
            ++inliers;
        else if (p.cls == EDGE_BORDER)
            ++border;
    }
    const int32_t divisor = expected - border - 1;
    return divisor > MIN_EXPECTED ? inliers * 100 / divisor : FULL_CONFIDENCE;
}

// Rating without a skew: the list's count over the steps of the search area.
// A search area of no steps (a tiny image) rates full rather than dividing
// by zero.
int32_t RateCount(const EdgeFitRecord* rec, Side list, bool vertical, const Limits& lim) {
    const int32_t step = vertical ? rec->yStep : rec->xStep;
    if (step < 1) return FULL_CONFIDENCE;
    const int32_t steps = vertical ? (lim.bottom - lim.top) / step : (lim.right - lim.left) / step;
    if (steps <= 0) return FULL_CONFIDENCE;
    return static_cast<int32_t>(static_cast<int64_t>(ListOf(rec, list).count) * 100 / steps);
}

}  // namespace

void CSkwDet_OverallCropConfidence(SkewGeometry* geometry) {
    if (!geometry) return;
    geometry->CropConfidence =
        std::min({geometry->CropConfidenceLeft, geometry->CropConfidenceRight,
                  geometry->CropConfidenceTop, geometry->CropConfidenceBottom});
}

SkewGeometry* CSkwDet_CropConfidence(Tetragon page, int32_t mask, const EdgeFitRecord* rec,
                                     const EdgeFitRecord* other, int32_t leftLimit,
                                     int32_t topLimit, int32_t rightLimit, int32_t bottomLimit,
                                     SkewGeometry* geometry, double tolerance) {
    if (!geometry || !rec) return geometry;
    const Limits lim{leftLimit, topLimit, rightLimit, bottomLimit};
    const double a = geometry->Angle * ENGINE_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    int32_t* out[4] = {&geometry->CropConfidenceLeft, &geometry->CropConfidenceRight,
                       &geometry->CropConfidenceTop, &geometry->CropConfidenceBottom};
    const int32_t bits[4] = {PAGE_SIDE_LEFT, PAGE_SIDE_RIGHT, PAGE_SIDE_TOP, PAGE_SIDE_BOTTOM};
    for (int k = 0; k < 4; ++k) {
        if (!(mask & bits[k])) continue;
        const Side side = static_cast<Side>(k);
        const bool shared = other && (rec->shared_sides & bits[k]);
        const bool vertical = side == LEFT || side == RIGHT;
        int32_t mine, theirs = 0;
        if (geometry->skew_valid == 1) {
            mine = RateSide(page, side, rec, side, nullptr, lim, c, s, tolerance);
            if (shared)
                theirs = RateSide(page, side, other, Partner(side), other, lim, c, s, tolerance);
        } else {
            mine = RateCount(rec, side, vertical, lim);
            if (shared) theirs = RateCount(other, Partner(side), vertical, lim);
        }
        *out[k] = std::max(mine, theirs);
    }
    CSkwDet_OverallCropConfidence(geometry);
    return geometry;
}

void CSkwDet_UpdateDeskewGeometry(double passthroughAngle, int32_t width, int32_t height,
                                  const EdgeFitRecord* rec, const EdgeFitRecord* other,
                                  SkewGeometry* geometry, Tetragon* out) {
    if (!rec || !geometry || !out) return;
    CSkwDet_RotatedPageBox(passthroughAngle, width, height, rec, other, geometry, out);
    if (geometry->DeskewType != 1) return;
    const double a = geometry->Angle * ENGINE_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = geometry->ShiftX, cy = geometry->ShiftY;
    const double w1 = geometry->RotWidth - 1, h1 = geometry->RotHeight - 1;
    Geom_RotateAbout(c, s, cx, cy, 0.0, 0.0, &out->tlX, &out->tlY);
    Geom_RotateAbout(c, s, cx, cy, w1, 0.0, &out->trX, &out->trY);
    Geom_RotateAbout(c, s, cx, cy, 0.0, h1, &out->blX, &out->blY);
    Geom_RotateAbout(c, s, cx, cy, w1, h1, &out->brX, &out->brY);
    geometry->RotWidth = static_cast<int32_t>((out->trX - out->tlX) / c / c + SIZE_ROUND_UP);
    geometry->RotHeight = static_cast<int32_t>(out->blY - out->tlY + SIZE_ROUND_UP);
    if (geometry->Angle >= 0.0) {
        geometry->ShiftX = out->blX;
        geometry->ShiftY = out->tlY;
    } else {
        geometry->ShiftX = out->tlX;
        geometry->ShiftY = out->trY;
    }
}

void CSkwDet_SetSkewAngle(EngineImage image, PageDetectSettings settings, double angle,
                          const EdgeFitRecord* rec, const EdgeFitRecord* other,
                          SkewGeometry* geometry, Tetragon* out) {
    if (!geometry) return;
    geometry->Angle = angle;
    CSkwDet_UpdateDeskewGeometry(settings.passthrough_angle, image.width, image.height, rec, other,
                                 geometry, out);
}

void CSkwDet_AddImageCorners(EngineImage image, EdgeFitRecord* rec) {
    const double r = image.width - 1, b = image.height - 1;
    CSkwDet_AddCornerPoint(0.0, 0.0, rec);
    CSkwDet_AddCornerPoint(r, 0.0, rec);
    CSkwDet_AddCornerPoint(0.0, b, rec);
    CSkwDet_AddCornerPoint(r, b, rec);
}

void CSkwDet_CornersToSideCurves(PageCorners corners, SideCurve* left, SideCurve* right,
                                 SideCurve* top, SideCurve* bottom) {
    const Tetragon& A = corners.rect;
    const Tetragon& B = corners.page;
    left->a = right->a = top->a = bottom->a = 0.0;
    // Each side from its first corner to its second; a left or right side
    // runs along y, a top or bottom side along x.
    struct Corner {
        double Tetragon::*x;
        double Tetragon::*y;
    };
    struct SideEnds {
        Corner from, to;
        bool vertical;
        SideCurve* curve;
    };
    const Corner tl{&Tetragon::tlX, &Tetragon::tlY}, tr{&Tetragon::trX, &Tetragon::trY};
    const Corner bl{&Tetragon::blX, &Tetragon::blY}, br{&Tetragon::brX, &Tetragon::brY};
    const SideEnds sides[4] = {{tl, bl, true, left}, {tr, br, true, right}, {tl, tr, false, top}, {bl, br, false, bottom}};
    for (const SideEnds& s : sides) {
        auto along = [&](const Tetragon& t, const Corner& c) { return s.vertical ? t.*c.y : t.*c.x; };
        auto across = [&](const Tetragon& t, const Corner& c) { return s.vertical ? t.*c.x : t.*c.y; };
        if (!(along(B, s.to) != along(B, s.from))) continue;
        SideCurve& k = *s.curve;
        k.b = (across(B, s.to) - across(B, s.from)) / (along(B, s.to) - along(B, s.from));
        k.c = across(A, s.from) - k.b * along(A, s.from);
        k.c_crop = across(B, s.from) - k.b * along(B, s.from);
    }
}
