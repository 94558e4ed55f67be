// CSkwDetReconcile.cpp: the front and the back of a duplex sheet made to
// agree on their skew angle and crop sides.
//
// When only one side can be trusted its whole result is mirrored onto the
// other. When both can, a side with a weak angle takes the other's (and its
// sides are refitted at that angle), and for each crop side on which the two
// outlines disagree the decision is whether both sides' edge points should
// be pooled; the deskew box and crop confidences are then worked out again
// from the pooled evidence.
#include "engine/geometry/pagedetect/CSkwDetReconcile.h"

#include <algorithm>
#include <cmath>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/base/Units.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"
#include "engine/geometry/pagedetect/CSkwDetRefit.h"

namespace {

// Compared with the raw value of LineG, which is the distance from the line times the length of
// the segment. On a segment 1000 pixels long, 0.1 therefore means a ten-thousandth of a pixel.
constexpr double ON_LINE = 0.1;
// Stands in for the distance to a rectangle that was not found, so that such a page counts as far
// from its own fit in CSkwDet_ReconcileCrop.
constexpr double NOT_FOUND_DISTANCE = 100000.0;
constexpr int32_t PERCENT = 100;

// The values equal the EDGE_SIDE_ indices, so a Side can be passed straight to
// EdgeFitRecord::Count.
enum Side { LEFT = EDGE_SIDE_LEFT, RIGHT = EDGE_SIDE_RIGHT, TOP = EDGE_SIDE_TOP, BOTTOM = EDGE_SIDE_BOTTOM };

// The side of the other page that shows the same paper edge. Seen from behind, left and right
// change places while top and bottom stay.
Side Partner(Side s) { return s == LEFT ? RIGHT : s == RIGHT ? LEFT : s; }

// Applying it twice with the same dx and the opposite dy gives the point back. With width 1000, dx
// 10 and dy 5, (200, 100) becomes (790, 105), and (790, 105) with dy -5 becomes (200, 100) again.
// That is why callers negate only dy for the way back.
PagePoint Mirror(PagePoint p, int32_t width, int32_t dx, int32_t dy) {
    return {width - (p.x + dx), p.y + dy};
}

// A mirrored tetragon: the mirrored top-left corner becomes the top-right.
Tetragon MirrorTetragon(const Tetragon& t, int32_t width, int32_t dx, int32_t dy) {
    auto m = [&](double x, double y) { return Mirror({x, y}, width, dx, dy); };
    const PagePoint tl = m(t.trX, t.trY), tr = m(t.tlX, t.tlY), bl = m(t.brX, t.brY),
                    br = m(t.blX, t.blY);
    return {tl.x, tl.y, tr.x, tr.y, bl.x, bl.y, br.x, br.y};
}

PageCorners MirrorCorners(const PageCorners& c, int32_t width, int32_t dx, int32_t dy) {
    return {c.found, MirrorTetragon(c.rect, width, dx, dy), MirrorTetragon(c.page, width, dx, dy)};
}

// Looks at the four side lists only; extra points do not count as evidence for a side.
bool HasPoints(const EdgeFitRecord* r) {
    for (int32_t side = 0; side < EDGE_SIDES; ++side)
        if (r->Count(side) > 0) return true;
    return false;
}

// Returns a reference, so the caller can raise the stored confidence in place.
int32_t& CropConf(SkewGeometry* g, Side s) {
    switch (s) {
        case LEFT: return g->CropConfidenceLeft;
        case RIGHT: return g->CropConfidenceRight;
        case TOP: return g->CropConfidenceTop;
        default: return g->CropConfidenceBottom;
    }
}

int32_t MinCrop(const PageDetectSettings& s, Side side) {
    switch (side) {
        case LEFT: return s.min_ok_crop_confidence_left;
        case RIGHT: return s.min_ok_crop_confidence_right;
        case TOP: return s.min_ok_crop_confidence_top;
        default: return s.min_ok_crop_confidence_bottom;
    }
}

// Bit for the shared_sides mask, which is separate from the list index that Side itself carries.
uint8_t Bit(Side s) {
    switch (s) {
        case LEFT: return PAGE_SIDE_LEFT;
        case RIGHT: return PAGE_SIDE_RIGHT;
        case TOP: return PAGE_SIDE_TOP;
        default: return PAGE_SIDE_BOTTOM;
    }
}

// The two corners of a side: top or left corner first.
struct Segment {
    PagePoint a, b;
};

Segment SideOf(const Tetragon& t, Side s) {
    switch (s) {
        case LEFT: return {{t.tlX, t.tlY}, {t.blX, t.blY}};
        case RIGHT: return {{t.trX, t.trY}, {t.brX, t.brY}};
        case TOP: return {{t.tlX, t.tlY}, {t.trX, t.trY}};
        default: return {{t.blX, t.blY}, {t.brX, t.brY}};
    }
}

double Distance(const Segment& line, PagePoint p) {
    return Geom_DistanceToLine(line.a.x, line.a.y, line.b.x, line.b.y, p.x, p.y);
}

// On the page's side of the line: below a top line, above a bottom line,
// right of a left line, left of a right line.
bool Inside(const Segment& line, Side s, PagePoint p) {
    switch (s) {
        case TOP: return CSkwDet_SideOfHorizontalLine(line.a, line.b, p) == LINE_BELOW;
        case BOTTOM: return CSkwDet_SideOfHorizontalLine(line.a, line.b, p) == LINE_ABOVE;
        case LEFT: return CSkwDet_SideOfVerticalLine(line.a, line.b, p) == LINE_RIGHT;
        default: return CSkwDet_SideOfVerticalLine(line.a, line.b, p) == LINE_LEFT;
    }
}

// Signed cross product, positive on one side of p1-p2 and negative on the other. Swapping p1 and
// p2 flips the sign, so callers have to take the direction of the line into account.
double LineG(PagePoint p1, PagePoint p2, PagePoint p) {
    return (p2.y - p1.y) * p.x - (p2.x - p1.x) * p.y + p1.y * p2.x - p2.y * p1.x;
}

// The weak confidence of one side against the strong one of the other.
bool WeakAgainst(int32_t weak, int32_t strong) {
    return (weak < 60 && strong > 5) || (weak < 75 && strong > 30) || (weak < 92 && strong > 95);
}

// Allocates at least one element, so an empty list still gets a real pointer and null can only
// mean that memory ran out.
EngineStatus AllocList(int32_t room, EdgePoint** out) {
    *out = static_cast<EdgePoint*>(Mem_Alloc(static_cast<size_t>(std::max(room, 1)) * sizeof(EdgePoint)));
    return *out ? ENGINE_OK : ENGINE_NO_MEMORY;
}

// Copies side S onto side T, mirrored. dy is the vertical offset from S to T.
EngineStatus CopySide(const PageDetectSettings& s, int32_t dx, int32_t dy, const ReconcileSide& from,
                      const ReconcileSide& to) {
    // Success is passed on but failure is not: when the source failed, the target keeps its own
    // flag.
    if (*from.failed == 0) *to.failed = 0;
    *to.geometry = *from.geometry;
    // A skew that turns one way on this side turns the other way when seen from behind.
    to.geometry->Angle = -from.geometry->Angle;
    const EngineStatus st = CSkwDet_MirrorEdgePoints(dx, dy, from.image.width, *from.rec, to.rec);
    if (st < 0) return st;
    to.page->found = from.page->found;
    CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, to.image.width, to.image.height, to.rec,
                                 nullptr, to.geometry, &to.page->page);
    to.page->rect = MirrorTetragon(from.page->rect, from.image.width, dx, dy);
    *to.crop = MirrorCorners(*from.crop, from.image.width, dx, dy);
    return ENGINE_OK;
}

// Side `to` takes the angle of `from` when its confidence is low enough.
bool TakeAngle(const PageDetectSettings& s, const ReconcileSide& from, const ReconcileSide& to) {
    SkewGeometry* g = to.geometry;
    const SkewGeometry* o = from.geometry;
    if (!(g->Confidence <= o->Confidence * s.min_perc_angle_conf_diff / PERCENT &&
          g->Confidence <= s.conf_low))
        return false;
    g->Angle = -o->Angle;
    g->Confidence = o->Confidence;
    g->DeskewType = o->DeskewType;
    const int32_t neighbours =
        to.black ? s.min_num_edge_neighbors_black_bkg : s.min_num_edge_neighbors_white_bkg;
    // The sides were fitted at the old angle, so they are refitted at the new one before the
    // deskew geometry is derived from them.
    CSkwDet_RefitAtAngle(s.lms_tube_width, s.min_page_rect_support, neighbours,
                         s.lms_outside_margin, to.image.width, to.image.height, g->Angle, g,
                         s.look_for_streaks, to.rec, to.page);
    CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, to.image.width, to.image.height, to.rec,
                                 nullptr, g, &to.page->page);
    // Set after the refit and the update, which both receive g, so that the other side's values
    // are the ones that remain. Left and right are crossed because of the mirror.
    g->CropConfidenceLeft = o->CropConfidenceRight;
    g->CropConfidenceRight = o->CropConfidenceLeft;
    g->CropConfidenceTop = o->CropConfidenceTop;
    g->CropConfidenceBottom = o->CropConfidenceBottom;
    g->CropConfidence = o->CropConfidence;
    return true;
}

// The limits passed are the first and last usable pixels, inclusive: a width of 1000 with a right
// offset of 20 gives 979. `other` supplies the opposite side's points for pooled sides.
void RateCrop(const PageDetectSettings& s, const ReconcileSide& side, const EdgeFitRecord* other) {
    CSkwDet_CropConfidence(side.page->page, PAGE_SIDES_ALL, side.rec, other, s.offsets_left,
                           s.offsets_top, side.image.width - s.offsets_right - 1,
                           side.image.height - s.offsets_bottom - 1, side.geometry,
                           s.thr_crop_crop);
}

}  // namespace

// Gives the same answer for either order of p1 and p2. For (0,0)-(10,0) and the point (5,-3), g is
// 30 and the line runs right, so the point is above; with the ends swapped g is -30 and the line
// runs left, which again gives above.
int32_t CSkwDet_SideOfHorizontalLine(PagePoint p1, PagePoint p2, PagePoint point) {
    const double g = LineG(p1, p2, point);
    if (std::fabs(g) < ON_LINE) return LINE_ON;
    // g > 0 above the line when it runs to the right.
    const bool above = (g > 0) == (p2.x >= p1.x);
    return above ? LINE_ABOVE : LINE_BELOW;
}

// Same scheme as for horizontal lines, judged by the y direction. For (0,0)-(0,10) and the point
// (3,5), g is 30 and the line runs down, so the point is to the right.
int32_t CSkwDet_SideOfVerticalLine(PagePoint p1, PagePoint p2, PagePoint point) {
    const double g = LineG(p1, p2, point);
    if (std::fabs(g) < ON_LINE) return LINE_ON;
    // g > 0 right of the line when it runs downwards.
    const bool right = (g > 0) == (p2.y >= p1.y);
    return right ? LINE_RIGHT : LINE_LEFT;
}

// Replaces the target's lists with mirrored copies. Source and target must own separate lists,
// because a target list is freed before the later source lists are read.
EngineStatus CSkwDet_MirrorEdgePoints(int32_t dx, int32_t dy, int32_t sourceWidth,
                                      EdgeFitRecord source, EdgeFitRecord* target) {
    struct List {
        const EdgePoint* src;
        int32_t count;
        EdgePoint** dst;
        int32_t* dstCount;
        int32_t* dstCapacity;
    };
    // Left and right swap under the mirror.
    constexpr int32_t kFrom[EDGE_SIDES] = {EDGE_SIDE_RIGHT, EDGE_SIDE_LEFT, EDGE_SIDE_TOP, EDGE_SIDE_BOTTOM};
    List lists[EDGE_SIDES];
    for (int32_t k = 0; k < EDGE_SIDES; ++k)
        lists[k] = {source.Points(kFrom[k]), source.Count(kFrom[k]), &target->Points(k), &target->Count(k),
                    &target->Capacity(k)};
    EdgePoint* fresh[4] = {};
    int32_t room[4] = {};
    // All four lists are allocated before anything in the target is touched, so running out of
    // memory leaves the target as it was.
    for (int32_t k = 0; k < 4; ++k) {
        // Keeps at least the target's present capacity, so replacing a list never shrinks the room
        // recorded for it.
        room[k] = std::max(std::max(lists[k].count, 0), *lists[k].dstCapacity);
        if (AllocList(room[k], &fresh[k]) != ENGINE_OK) {
            for (EdgePoint*& p : fresh) Mem_Free(&p);
            return ENGINE_NO_MEMORY;
        }
    }
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t n = std::max(lists[k].count, 0);
        for (int32_t i = 0; i < n; ++i) {
            const EdgePoint& p = lists[k].src[i];
            // Index order is kept, so a top or bottom list that ran left to right in the source
            // runs right to left here.
            fresh[k][i] = {sourceWidth - (p.x + dx), p.y + dy, p.cls};
        }
        Mem_Free(lists[k].dst);
        *lists[k].dst = fresh[k];
        *lists[k].dstCount = n;
        *lists[k].dstCapacity = room[k];
    }
    target->xStep = source.xStep;
    target->yStep = source.yStep;
    target->chosenClass = source.chosenClass;
    // Clamped because the count bounds the loop below over the fixed array of extra points.
    target->extraCount = std::clamp(source.extraCount, 0, EDGEFIT_MAX_EXTRA_POINTS);
    for (int32_t i = 0; i < target->extraCount; ++i) {
        const EdgeFitExtraPoint& p = source.extra[i];
        target->extra[i] = {sourceWidth - (p.x + dx), p.y + dy, p.kind};
    }
    return ENGINE_OK;
}

// Expects lengths in settings already in pixels. It changes no page outline: it levels confidences
// where the outlines agree and marks the sides to be pooled where they do not; the caller then
// recomputes the geometry when *pooled is 1.
void CSkwDet_ReconcileCrop(PageDetectSettings settings, int32_t frontWidth, EdgeFitRecord* frontRec,
                           PageCorners frontPage, SkewGeometry* frontGeometry, int32_t backWidth,
                           EdgeFitRecord* backRec, PageCorners backPage,
                           SkewGeometry* backGeometry, int32_t* pooled) {
    *pooled = 0;
    // One width serves for mirroring in both directions, so pages of different widths cannot be
    // compared here.
    if (frontWidth != backWidth) return;
    const int32_t w = frontWidth, dx = settings.dx, dy = settings.dy;
    const double t = settings.thr_lms_crop;
    bool any = false;
    for (const Side sf : {TOP, BOTTOM, LEFT, RIGHT}) {
        const Side sb = Partner(sf);
        const Segment frontLine = SideOf(frontPage.page, sf);
        const Segment backLine = SideOf(backPage.page, sb);
        // Mirroring reverses the ends of a top or bottom segment, so mirrored segments serve only
        // as pairs of points to test, never as the line tested against.
        const Segment backInFront{Mirror(backLine.a, w, dx, -dy), Mirror(backLine.b, w, dx, -dy)};
        const Segment frontInBack{Mirror(frontLine.a, w, dx, dy), Mirror(frontLine.b, w, dx, dy)};
        int32_t& cF = CropConf(frontGeometry, sf);
        int32_t& cB = CropConf(backGeometry, sb);

        // The farther end decides, so two lines that meet at one end but spread apart at the other
        // do not count as agreeing.
        const double d = std::max(Distance(frontLine, backInFront.a), Distance(frontLine, backInFront.b));
        if (d <= settings.thr_crop_crop) {
            // Both outlines found the same edge, so the less certain side takes the higher
            // confidence and no points need pooling.
            if (cF > cB) {
                cB = cF;
                CSkwDet_OverallCropConfidence(backGeometry);
            } else if (cB > cF) {
                cF = cB;
                CSkwDet_OverallCropConfidence(frontGeometry);
            } else {
                CSkwDet_OverallCropConfidence(backGeometry);
            }
            continue;
        }

        const Segment frontRect = SideOf(frontPage.rect, sf);
        const Segment backRect = SideOf(backPage.rect, sb);
        // How far the page line strays from the page's own fitted rectangle; a small value means
        // the two results of that side support each other.
        const double eF = frontPage.found
                              ? std::max(Distance(frontRect, frontLine.a), Distance(frontRect, frontLine.b))
                              : NOT_FOUND_DISTANCE;
        const double eB = backPage.found
                              ? std::max(Distance(backRect, backLine.a), Distance(backRect, backLine.b))
                              : NOT_FOUND_DISTANCE;
        // True when the back's line, seen from the front, cuts further into the page than the
        // front's line does.
        const bool backInside = Inside(frontLine, sf, backInFront.a) && Inside(frontLine, sf, backInFront.b);
        const bool frontInside = Inside(backLine, sb, frontInBack.a) && Inside(backLine, sb, frontInBack.b);

        bool pool = false;
        // Neither line is backed by its rectangle, or one side has no points here, so neither can
        // settle the matter alone.
        if ((eF >= t && eB >= t) || frontRec->Count(sf) == 0 || backRec->Count(sb) == 0) {
            pool = true;
        } else if ((eF < t) != (eB < t)) {
            // Only one line is backed by its rectangle. With t at 8, eF at 3 and eB at 20, the
            // sides are pooled only if the back's line lies inside the front's; if it lies
            // outside, each side keeps its own points.
            pool = eF < t ? backInside : frontInside;
        } else if (frontPage.found == backPage.found) {
            // Both lines are backed, so pooling needs the inner line to be weak against the outer
            // one.
            pool = (backInside && WeakAgainst(cB, cF)) || (frontInside && WeakAgainst(cF, cB));
        }
        // Overrides a decision not to pool: the inner line falls short of its minimum confidence
        // while the outer one reaches its own.
        if ((backInside && cF >= MinCrop(settings, sf) && cB < MinCrop(settings, sb)) ||
            (frontInside && cB >= MinCrop(settings, sb) && cF < MinCrop(settings, sf)))
            pool = true;
        if (!pool) continue;
        // Both records are marked, each with its own name for the edge: front left goes with back
        // right.
        frontRec->shared_sides |= Bit(sf);
        backRec->shared_sides |= Bit(sb);
        any = true;
    }
    if (!any) return;
    *pooled = 1;
    // Signs follow the Mirror calls above: dy going from front to back, -dy going from back to
    // front.
    frontRec->mirror_dx = dx;
    frontRec->mirror_dy = dy;
    frontRec->image_width = frontWidth;
    backRec->mirror_dx = dx;
    backRec->mirror_dy = -dy;
    backRec->image_width = backWidth;
}

// Works in stages that each rely on the one before: settle which sides are trusted, then agree on
// the angle, then compare crops.
EngineStatus CSkwDet_ReconcileSides(PageDetectSettings settings, int32_t direction,
                                    ReconcileSide front, ReconcileSide back,
                                    int32_t* frontChanged, int32_t* backChanged) {
    int32_t ignoredF = 0, ignoredB = 0;
    if (!frontChanged) frontChanged = &ignoredF;
    if (!backChanged) backChanged = &ignoredB;
    *frontChanged = *backChanged = 0;
    for (const ReconcileSide* side : {&front, &back})
        if (!side->rec || !side->geometry || !side->failed || !side->page || !side->crop)
            return ENGINE_BAD_ARGUMENT;
    if (direction != 1) return ENGINE_BAD_ARGUMENT;
    if (settings.reconcile_angles == 0 && settings.reconcile_crop == 0) return ENGINE_OK;

    // Lengths in pixels of the front image.
    PageDetectSettings s = settings;
    const int32_t xd = front.image.xDpi, yd = front.image.yDpi;
    s.offsets_left = Units_ToPixels(settings.offsets_left, xd);
    s.offsets_right = Units_ToPixels(settings.offsets_right, xd);
    s.offsets_top = Units_ToPixels(settings.offsets_top, yd);
    s.offsets_bottom = Units_ToPixels(settings.offsets_bottom, yd);
    s.dx = Units_ToPixels(settings.dx, xd);
    s.dy = Units_ToPixels(settings.dy, yd);
    s.thr_crop_crop = Units_ToPixels(settings.thr_crop_crop, xd);

    // A side is trusted only if the settings allow it and its page was found. If that leaves
    // neither, both are treated alike and go through the full comparison.
    bool trustF = s.trust_front_side != 0 && front.page->found != 0;
    bool trustB = s.trust_back_side != 0 && back.page->found != 0;
    if (!trustF && !trustB) trustF = trustB = true;
    if (trustF && trustB) {
        // A side without edge points has nothing to contribute, so it receives the other's result.
        // When both are empty, both stay trusted.
        if (!HasPoints(front.rec) && HasPoints(back.rec)) trustF = false;
        else if (!HasPoints(back.rec) && HasPoints(front.rec)) trustB = false;
    }
    if (trustF != trustB) {
        // One trusted side overwrites the other completely, whichever of the two reconcile
        // settings is on. The vertical offset changes sign with the direction of the copy.
        const EngineStatus st = trustF ? CopySide(s, s.dx, s.dy, front, back)
                                       : CopySide(s, s.dx, -s.dy, back, front);
        (trustF ? *backChanged : *frontChanged) = 1;
        return st;
    }

    if (s.reconcile_angles) {
        SkewGeometry* f = front.geometry;
        SkewGeometry* b = back.geometry;
        // Matching angles are opposite in sign, so their sum is the disagreement: 1.5 and -1.4
        // differ by 0.1.
        if (std::fabs(b->Angle + f->Angle) <= s.max_side_angle_diff) {
            f->Confidence = b->Confidence = std::max(f->Confidence, b->Confidence);
        } else {
            if (TakeAngle(s, back, front)) *frontChanged = 1;
            // Runs after the front may have taken the back's angle and confidence, so it compares
            // against the updated front.
            if (TakeAngle(s, front, back)) *backChanged = 1;
        }
    }
    // Tested again after the angle step, since taking an angle can bring the sides into agreement.
    // While the angles still differ, the crop lines are not compared.
    if (s.reconcile_crop && std::fabs(back.geometry->Angle + front.geometry->Angle) <= s.max_side_angle_diff) {
        int32_t pooled = 0;
        CSkwDet_ReconcileCrop(s, front.image.width, front.rec, *front.page, front.geometry,
                              back.image.width, back.rec, *back.page, back.geometry, &pooled);
        if (pooled) {
            // Needs the shared_sides marks set just before; each side is given the other's record
            // so that the marked sides can draw on both sets of points.
            CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, front.image.width, front.image.height,
                                         front.rec, back.rec, front.geometry, &front.page->page);
            CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, back.image.width, back.image.height,
                                         back.rec, front.rec, back.geometry, &back.page->page);
            // Comes after both updates, because the confidence is rated on the page outline handed
            // to them.
            RateCrop(s, front, back.rec);
            RateCrop(s, back, front.rec);
            *frontChanged = *backChanged = 1;
        }
    }
    return ENGINE_OK;
}
