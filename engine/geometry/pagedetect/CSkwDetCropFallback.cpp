// CSkwDetCropFallback.cpp: a crop side too weak to trust does not cut into
// the page; it is moved out to the image margin instead.
//
// The page box is widened by extra corner points: where the neighbouring
// (kept) sides of a failing side reach the margin line, and the image corners
// that no passing side excludes. The deskew geometry then encloses them.
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"

#include <algorithm>
#include <cmath>

#include "engine/core/toolkit/Pixel.h"
#include "engine/core/base/Units.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"

namespace {

constexpr double SIDE_EPSILON = 1e-7;
constexpr double SKEW_RAMP_DEGREES = 5.0;      // below it the top and bottom minimums rise
constexpr double RAMP_DIVISOR = 25.0;          // the ramp's square at 0 degrees
constexpr int32_t FULL_CONFIDENCE = 100;
constexpr int32_t RAMP_CAP_ABOVE = 64;         // a raised minimum above this ...
constexpr int32_t RAMP_CAP = 65;               // ... becomes this
constexpr int32_t FAILED_TOP_CONFIDENCE = 99;

// The margin lines of the image, pixels.
struct Margins {
    double lo_x, lo_y, hi_x, hi_y;   // left, top, right, bottom
};

struct Pt {
    double x, y;
};

int32_t Raised(int32_t m, double e) {
    const int32_t t = static_cast<int32_t>(m + e * e * (FULL_CONFIDENCE - m) / RAMP_DIVISOR);
    return t > RAMP_CAP_ABOVE ? RAMP_CAP : t;
}

bool HasPoints(const EdgeFitRecord* rec) {
    return rec->leftCount > 0 || rec->rightCount > 0 || rec->topCount > 0 || rec->bottomCount > 0;
}

// y of the line p0-p1 at x, and x at y; divisors below 1 in size become 1.
double YAt(Pt p0, Pt p1, double x) {
    return p0.y + (x - p0.x) * (p1.y - p0.y) / Math_AwayFromZeroUnit(p1.x - p0.x);
}
double XAt(Pt p0, Pt p1, double y) {
    return p0.x + (y - p0.y) * (p1.x - p0.x) / Math_AwayFromZeroUnit(p1.y - p0.y);
}

// Where a neighbouring side (the line p0-p1) of a failing vertical side
// meets the margin line x = mx. lowEnd: the top end of the side, else the
// bottom end. A crossing past the top or bottom margin is replaced by the
// crossing with that margin. Coordinates may be transposed by the caller.
Pt MarginEnd(Pt p0, Pt p1, double mx, const Margins& mg, Pt c, bool lowEnd) {
    const double y0 = YAt(p0, p1, mx);
    if (lowEnd) {
        if (y0 < mg.lo_y) return {XAt(p0, p1, mg.lo_y), mg.lo_y};
        if (mg.hi_y - 1 > c.y && y0 >= mg.hi_y) return {XAt(p0, p1, mg.hi_y), mg.hi_y};
    } else {
        if (y0 >= mg.hi_y) return {XAt(p0, p1, mg.hi_y), mg.hi_y};
        if (c.y > mg.lo_y + 1 && y0 < mg.lo_y) return {XAt(p0, p1, mg.lo_y), mg.lo_y};
    }
    return {mx, y0};
}

// The box as four points (TL, TR, BL, BR), optionally transposed so that the
// top and bottom sides are handled as left and right ones.
struct Box {
    Pt tl, tr, bl, br;
};

Box BoxOf(const Tetragon& t, bool transposed) {
    if (!transposed) return {{t.tlX, t.tlY}, {t.trX, t.trY}, {t.blX, t.blY}, {t.brX, t.brY}};
    return {{t.tlY, t.tlX}, {t.blY, t.blX}, {t.trY, t.trX}, {t.brY, t.brX}};
}

// The two end points of a failing left (far 0) or right (far 1) side, in the
// box's (possibly transposed) coordinates, added in the image's.
void PushOut(const Box& b, const Margins& mg, bool far, bool transposed, EdgeFitRecord* rec) {
    auto add = [&](Pt p) {
        if (transposed) CSkwDet_AddCornerPoint(p.y, p.x, rec);
        else CSkwDet_AddCornerPoint(p.x, p.y, rec);
    };
    const double mx = far ? mg.hi_x : mg.lo_x;
    auto inside = [&](Pt c) { return far ? c.x < mg.hi_x - 1 : c.x > mg.lo_x + 1; };
    const Pt top = far ? b.tr : b.tl;
    const Pt bottom = far ? b.br : b.bl;
    if (top.y > mg.lo_y + 1 && inside(top)) add(MarginEnd(b.tl, b.tr, mx, mg, top, true));
    if (bottom.y < mg.hi_y - 1 && inside(bottom)) add(MarginEnd(b.bl, b.br, mx, mg, bottom, false));
}

}  // namespace

int32_t CSkwDet_PointSide(double x, double y, double x0, double y0, double x1, double y1) {
    const double g = (y1 - y0) * (x - x0) - (y - y0) * (x1 - x0);
    if (g > SIDE_EPSILON) return 1;
    if (g < -SIDE_EPSILON) return -1;
    return 0;
}

int32_t CSkwDet_ClearCornersOutside(PagePoint reference, PagePoint start, PagePoint end,
                                    const PagePoint corners[4], int32_t flags[4]) {
    const int32_t side = CSkwDet_PointSide(reference.x, reference.y, start.x, start.y, end.x, end.y);
    for (int32_t i = 0; i < 4; ++i)
        if (CSkwDet_PointSide(corners[i].x, corners[i].y, start.x, start.y, end.x, end.y) == side)
            flags[i] = 0;
    return side;
}

CropThresholds CSkwDet_CropThresholds(const PageDetectSettings& s, SkewGeometry* geometry) {
    const double a = std::fabs(geometry->Angle);
    const double e = std::max(SKEW_RAMP_DEGREES - a, 0.0);
    CropThresholds t{s.min_ok_crop_confidence_left, s.min_ok_crop_confidence_right,
                     s.min_ok_crop_confidence_top, s.min_ok_crop_confidence_bottom};
    if (s.min_ok_crop_confidence_top >= 1) {
        t.top = Raised(s.min_ok_crop_confidence_top, e);
        // Without overscan the top border of a nearly straight page is the
        // image's own edge: the found top side cannot be trusted.
        if (s.overscan == 0 && a < s.overscan_angle_thr) {
            t.top = FULL_CONFIDENCE;
            geometry->CropConfidenceTop = FAILED_TOP_CONFIDENCE;
        }
    }
    if (s.min_ok_crop_confidence_bottom > 0) t.bottom = Raised(s.min_ok_crop_confidence_bottom, e);
    return t;
}

void CSkwDet_CropFallback(PageDetectSettings settings, EngineImage image, SkewGeometry* geometry,
                          EdgeFitRecord* rec, const EdgeFitRecord* other, Tetragon* usePage,
                          int32_t* keepWhole) {
    *keepWhole = 0;
    if (!HasPoints(rec)) {
        *keepWhole = 1;
        return;
    }
    const CropThresholds t = CSkwDet_CropThresholds(settings, geometry);
    const bool failLeft = geometry->CropConfidenceLeft < t.left;
    const bool failRight = geometry->CropConfidenceRight < t.right;
    const bool failTop = geometry->CropConfidenceTop < t.top;
    const bool failBottom = geometry->CropConfidenceBottom < t.bottom;
    const int32_t failing = failLeft + failRight + failTop + failBottom;
    if (failing == 0) return;
    if (4 - failing < settings.min_ok_crop_sides) {
        *keepWhole = 1;
        return;
    }
    geometry->CropConfidence = std::min({geometry->CropConfidenceLeft, geometry->CropConfidenceRight,
                                         geometry->CropConfidenceTop, geometry->CropConfidenceBottom});

    const int32_t w = image.width, h = image.height;
    const Margins mg{static_cast<double>(Units_ToPixels(settings.offsets_left, image.xDpi)),
                     static_cast<double>(Units_ToPixels(settings.offsets_top, image.yDpi)),
                     static_cast<double>((w - 1) - Units_ToPixels(settings.offsets_right, image.xDpi)),
                     static_cast<double>((h - 1) - Units_ToPixels(settings.offsets_bottom, image.yDpi))};
    const Margins transposed{mg.lo_y, mg.lo_x, mg.hi_y, mg.hi_x};
    const Tetragon box = *usePage;
    if (failLeft) PushOut(BoxOf(box, false), mg, false, false, rec);
    if (failRight) PushOut(BoxOf(box, false), mg, true, false, rec);
    if (failTop) PushOut(BoxOf(box, true), transposed, false, true, rec);
    if (failBottom) PushOut(BoxOf(box, true), transposed, true, true, rec);

    const PagePoint corners[4] = {{0, 0},
                                  {static_cast<double>(w - 1), 0},
                                  {0, static_cast<double>(h - 1)},
                                  {static_cast<double>(w - 1), static_cast<double>(h - 1)}};
    int32_t flags[4] = {1, 1, 1, 1};
    const PagePoint tl{box.tlX, box.tlY}, tr{box.trX, box.trY}, bl{box.blX, box.blY},
        br{box.brX, box.brY};
    if (!failLeft) CSkwDet_ClearCornersOutside({tl.x - 1, tl.y}, tl, bl, corners, flags);
    if (!failRight) CSkwDet_ClearCornersOutside({tr.x + 1, tr.y}, tr, br, corners, flags);
    if (!failTop) CSkwDet_ClearCornersOutside({tl.x, tl.y - 1}, tl, tr, corners, flags);
    if (!failBottom) CSkwDet_ClearCornersOutside({bl.x, bl.y + 1}, bl, br, corners, flags);
    for (int32_t i = 0; i < 4; ++i)
        if (flags[i]) CSkwDet_AddCornerPoint(corners[i].x, corners[i].y, rec);

    CSkwDet_UpdateDeskewGeometry(settings.passthrough_angle, w, h, rec, other, geometry, usePage);
}
