// HoleFits.cpp: the shape tests and fits of a punch-hole candidate.
//
//   CHoleDet_MeasureCandidate   bounds a candidate by its row and column profiles
//   CHoleDet_CastRays           samples the outline along 64 rays
//   CHoleDet_FitRound           an axis-aligned ellipse and its confidence
//   CHoleDet_FitRect            a rectangle along the page's slope, its core fill
//                               and confidence
//
// All of them read the hole mask (0 bits background). A hole's row profile
// rises from the floor of the rows beside it to a peak through its middle;
// a band of background running through the whole box (a dark border, not a
// hole) has its floor close to its peak and is refused. The walk outwards
// from the profile's weighted centre tolerates a few low rows or columns, so
// that a thin line crossing a hole (a ruling printed over it) does not cut
// the hole short; the columns so bridged are left out of the fits.
//
// The round fit first slides a circle template of the candidate's size over
// the outline points (coarse to fine), then descends on the ellipse's centre
// and radii with a cost that saturates per point, so that a few stray points
// (a notch, a touching mark) cannot pull the fit; points still far off after
// the first descent are dropped and the descent runs again. Its confidence
// weighs how much of the disc is background and how much of a ring around it
// is not. The rectangular fit takes the third smallest and largest rotated
// coordinates of the outline as the rectangle (two outliers on each side do
// not widen it) and scores the background fill of its core and of the ring
// between the core and the rectangle.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/geometry/holes/CHoleDet.h"
#include "engine/core/base/Units.h"

namespace {

constexpr int32_t kProfileCap = 999;        // counts above this share one bin
constexpr int32_t kPeakPercent = 90;        // the profile's peak: 90 % of the lines at or below
constexpr int32_t kFloorPercent = 5;        // its floor: 5 %
constexpr int32_t kMinRoundPoints = 16;
constexpr int32_t kMinRectPoints = 32;
constexpr int32_t kTemplatePoints = 64;
constexpr int32_t kDescentSteps = 20;
constexpr double kPointCostCap = 5.0;       // one point's share of the ellipse cost
constexpr double kDropTerm = 2.0;           // points this far off the first ellipse are dropped
constexpr double kElongationWeight = 1.25;  // per point, times (long / short radius - 1)
constexpr int32_t kPairListLimit = 2048;    // background pixels paired in full for the extent

inline int32_t MaskBit(const EngineImage& m, int32_t x, int32_t y) {
    return (m.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
}

bool Bridged(const int32_t* bridged, int32_t x) {
    if (bridged == nullptr) return false;
    for (int32_t i = 0; i < HOLE_MAX_BRIDGED; ++i)
        if (bridged[i] == x) return true;
    return false;
}

// Peak P and floor F of a profile (lines first..first+n-1 of counts; the last
// line is left out of the statistics).
void ProfileLevels(const int32_t* counts, int32_t n, int32_t* peak, int32_t* floor) {
    int32_t hist[kProfileCap + 1] = {};
    const int32_t lines = n - 1;
    for (int32_t i = 0; i < lines; ++i) ++hist[std::min(counts[i], kProfileCap)];
    *peak = kProfileCap;
    *floor = kProfileCap;
    int32_t cum = 0;
    bool peakFound = false, floorFound = false;
    for (int32_t c = 0; c <= kProfileCap && !(peakFound && floorFound); ++c) {
        cum += hist[c];
        if (!peakFound && int64_t(cum) * 100 > int64_t(lines) * kPeakPercent) {
            *peak = c;
            peakFound = true;
        }
        if (!floorFound && c >= 1 && int64_t(cum) * 100 > int64_t(lines) * kFloorPercent) {
            *floor = c;
            floorFound = true;
        }
    }
}

// Walks from the centre line outwards (dir -1 or +1) to the bound: a line
// below the level uses up one unit of tolerance, or with none left becomes the
// bound; a line at the level restores the tolerance. Low lines passed over go
// into bridged (when given) once a line at the level follows them.
int32_t WalkProfile(const int32_t* counts, int32_t n, int32_t centre, int32_t dir, int32_t level,
                    int32_t tolerance, int32_t first, int32_t* bridged, int32_t* bridgedCount) {
    int32_t left = tolerance;
    int32_t pending[HOLE_MAX_BRIDGED];
    int32_t pendingCount = 0;
    for (int32_t i = centre; i >= 0 && i < n; i += dir) {
        if (counts[i] < level) {
            if (left == 0) return first + i;
            --left;
            if (pendingCount < HOLE_MAX_BRIDGED) pending[pendingCount++] = first + i;
        } else {
            left = tolerance;
            for (int32_t k = 0; k < pendingCount && bridged != nullptr; ++k)
                if (*bridgedCount < HOLE_MAX_BRIDGED) bridged[(*bridgedCount)++] = pending[k];
            pendingCount = 0;
        }
    }
    return first + (dir < 0 ? 0 : n - 1);
}

// The weighted centre line of a profile; the middle when it is empty.
int32_t WeightedCentre(const int32_t* counts, int32_t n) {
    int64_t sum = 0, weighted = 0;
    for (int32_t i = 0; i < n; ++i) {
        sum += counts[i];
        weighted += int64_t(i) * counts[i];
    }
    return sum > 0 ? int32_t(weighted / sum) : n / 2;
}

// Bounds one profile; false when its floor lies too close to its peak.
bool BoundProfile(const int32_t* counts, int32_t n, int32_t first, int32_t goodPercent,
                  int32_t minToMaxPerc, int32_t tolerance, int32_t* lo, int32_t* hi,
                  int32_t* bridged, int32_t* bridgedCount) {
    if (n < 2) return false;
    int32_t peak, floor;
    ProfileLevels(counts, n, &peak, &floor);
    if (peak * minToMaxPerc / 100 < floor) return false;
    const int32_t level = floor + (peak - floor) * goodPercent / 100;
    const int32_t centre = WeightedCentre(counts, n);
    *lo = WalkProfile(counts, n, centre, -1, level, tolerance, first, bridged, bridgedCount);
    *hi = WalkProfile(counts, n, centre, +1, level, tolerance, first, bridged, bridgedCount);
    return true;
}

// ---- Round fit --------------------------------------------------------------

struct Ellipse {
    double cx, cy, rx, ry;
};

// One point's term d x e(rho): how far it lies off the ellipse, scaled.
double PointTerm(const HoleOutlinePoint& p, const Ellipse& e, bool* atCentre) {
    const double dx = p.x - e.cx, dy = p.y - e.cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    *atCentre = d == 0.0;
    if (*atCentre) return kPointCostCap;
    const double rho = std::sqrt((dx / e.rx) * (dx / e.rx) + (dy / e.ry) * (dy / e.ry));
    const double off = rho > 1.0 ? 1.0 - 1.0 / rho : (rho < 1.0 ? 1.0 / rho - 1.0 : 0.0);
    return d * off;
}

double EllipseCost(const HoleOutlinePoint* pts, int32_t n, const Ellipse& e) {
    if (e.rx <= 0 || e.ry <= 0) return HUGE_VAL;
    double cost = 0;
    int32_t active = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!pts[i].active) continue;
        bool centre;
        cost += std::min(kPointCostCap, PointTerm(pts[i], e, &centre));
        ++active;
    }
    const double lo = std::min(e.rx, e.ry), hi = std::max(e.rx, e.ry);
    return cost + kElongationWeight * active * (hi / lo - 1.0);
}

// Up to kDescentSteps moves to the cheapest of the 16 neighbouring parameter
// sets (each parameter by one, or a centre and its radius together).
void Descend(const HoleOutlinePoint* pts, int32_t n, Ellipse* e) {
    double current = EllipseCost(pts, n, *e);
    for (int32_t step = 0; step < kDescentSteps; ++step) {
        Ellipse best = *e;
        double bestCost = current;
        for (int dcx = -1; dcx <= 1; ++dcx)
            for (int dcy = -1; dcy <= 1; ++dcy)
                for (int drx = -1; drx <= 1; ++drx)
                    for (int dry = -1; dry <= 1; ++dry) {
                        const int moved = (dcx != 0) + (dcy != 0) + (drx != 0) + (dry != 0);
                        const bool single = moved == 1;
                        const bool xPair = moved == 2 && dcx != 0 && drx != 0;
                        const bool yPair = moved == 2 && dcy != 0 && dry != 0;
                        if (!single && !xPair && !yPair) continue;
                        const Ellipse c{e->cx + dcx, e->cy + dcy, e->rx + drx, e->ry + dry};
                        const double cost = EllipseCost(pts, n, c);
                        if (cost < bestCost) {
                            bestCost = cost;
                            best = c;
                        }
                    }
        if (!(bestCost < current)) return;
        *e = best;
        current = bestCost;
    }
}

// The template's cost at an offset: half the squared distance (integer) of
// each template point to its nearest outline point; abandoned above limit.
int64_t TemplateCost(const int32_t (*tpl)[2], const HoleOutlinePoint* pts, int32_t n, int32_t ox,
                     int32_t oy, int64_t limit) {
    int64_t sum = 0;
    for (int32_t t = 0; t < kTemplatePoints; ++t) {
        const int32_t tx = tpl[t][0] + ox, ty = tpl[t][1] + oy;
        int64_t nearest = INT64_MAX;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t dx = tx - pts[i].x, dy = ty - pts[i].y;
            nearest = std::min(nearest, (dx * dx + dy * dy) / 2);
        }
        sum += nearest;
        if (sum > limit) return -1;
    }
    return sum;
}

// Offsets lo..hi by step in x and y (y outer); a strictly lower cost wins.
bool ScanOffsets(const int32_t (*tpl)[2], const HoleOutlinePoint* pts, int32_t n, int32_t x0,
                 int32_t x1, int32_t sx, int32_t y0, int32_t y1, int32_t sy, int64_t* best,
                 int32_t* bx, int32_t* by) {
    bool any = false;
    for (int32_t y = y0; y <= y1; y += sy)
        for (int32_t x = x0; x <= x1; x += sx) {
            const int64_t c = TemplateCost(tpl, pts, n, x, y, *best);
            if (c < 0) continue;
            any = true;
            if (c < *best) {
                *best = c;
                *bx = x;
                *by = y;
            }
        }
    return any;
}

// Counts of non-background pixels inside the disc of radius m and in the ring
// of width margin around it, bridged columns left out.
void RoundCounts(const EngineImage& mask, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t m,
                 int32_t margin, const int32_t* bridged, int64_t* inside, int64_t* ring) {
    *inside = *ring = 0;
    const int32_t y0 = std::max(0, cy - ry - margin), y1 = std::min(mask.height - 1, cy + ry + margin);
    const int32_t x0 = std::max(0, cx - rx - margin), x1 = std::min(mask.width - 1, cx + rx + margin);
    const int64_t in2 = int64_t(m) * m, out2 = int64_t(m + margin) * (m + margin);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            if (Bridged(bridged, x) || !MaskBit(mask, x, y)) continue;
            const int64_t d2 = int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy);
            if (d2 <= in2)
                ++*inside;
            else if (d2 < out2)
                ++*ring;
        }
}

// ---- Rectangular fit -----------------------------------------------------------

struct Rotated {
    double norm;
    double slope;
    int32_t U(int32_t x, int32_t y) const { return int32_t(std::lround((x - slope * y) / norm)); }
    int32_t V(int32_t x, int32_t y) const { return int32_t(std::lround((y + slope * x) / norm)); }
};

struct Pixel2 {
    int32_t x, y;
};

int64_t Cross(const Pixel2& o, const Pixel2& a, const Pixel2& b) {
    return int64_t(a.x - o.x) * (b.y - o.y) - int64_t(a.y - o.y) * (b.x - o.x);
}

// The largest squared distance between two of the points: the farthest pair
// lies on the convex hull, so only its corners are paired. The points are
// sorted here; hull has room for 2 n + 2.
int64_t LargestSquaredDistance(Pixel2* p, int32_t n, Pixel2* hull) {
    if (n < 2) return 0;
    std::sort(p, p + n, [](const Pixel2& a, const Pixel2& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {   // lower chain
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
        hull[k++] = p[i];
    }
    for (int32_t i = n - 2, low = k + 1; i >= 0; --i) {   // upper chain
        while (k >= low && Cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
        hull[k++] = p[i];
    }
    int64_t best = 0;
    for (int32_t i = 0; i < k; ++i)
        for (int32_t j = i + 1; j < k; ++j) {
            const int64_t dx = hull[i].x - hull[j].x, dy = hull[i].y - hull[j].y;
            best = std::max(best, dx * dx + dy * dy);
        }
    return best;
}

}  // namespace

int32_t CHoleDet_MeasureCandidate(EngineImage mask, int32_t goodHolePercent, int32_t minToMaxPerc,
                                  int32_t skip, int32_t* rowCounts, int32_t* columnCounts,
                                  int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                                  int32_t* bridged) {
    if (bridged != nullptr)
        for (int32_t i = 0; i < HOLE_MAX_BRIDGED; ++i) bridged[i] = -1;
    if (!rowCounts || !columnCounts || !left || !top || !right || !bottom || mask.bits != 1) return 0;
    const int32_t x0 = std::max(0, *left), x1 = std::min(mask.width - 1, *right);
    const int32_t y0 = std::max(0, *top), y1 = std::min(mask.height - 1, *bottom);
    if (x1 <= x0 || y1 <= y0) return 0;

    // Rows: background pixels of the whole bytes that cover the box's columns.
    const int32_t rows = y1 - y0 + 1;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* r = mask.rows[y];
        int32_t n = 0;
        for (int32_t b = x0 >> 3; b <= x1 >> 3; ++b) n += kZeroBitsOfByte[r[b]];
        rowCounts[y - y0] = n;
    }
    int32_t newTop, newBottom;
    const int32_t rowTolerance = skip * mask.yDpi / 300;
    if (!BoundProfile(rowCounts, rows, y0, goodHolePercent, minToMaxPerc, rowTolerance, &newTop,
                      &newBottom, nullptr, nullptr))
        return 0;
    const int32_t height = newBottom - newTop + 1;
    if (height < mask.yDpi / 10 || height > mask.yDpi / 2) return 0;

    // Columns: exact pixels within the rows found.
    const int32_t columns = x1 - x0 + 1;
    for (int32_t x = x0; x <= x1; ++x) {
        int32_t n = 0;
        for (int32_t y = newTop; y <= newBottom; ++y) n += 1 - MaskBit(mask, x, y);
        columnCounts[x - x0] = n;
    }
    int32_t newLeft, newRight, bridgedCount = 0;
    int32_t found[HOLE_MAX_BRIDGED];
    const int32_t columnTolerance = skip * mask.xDpi / 300;
    if (!BoundProfile(columnCounts, columns, x0, goodHolePercent, minToMaxPerc, columnTolerance,
                      &newLeft, &newRight, found, &bridgedCount))
        return 0;
    const int32_t width = newRight - newLeft + 1;
    if (width < mask.xDpi / 10 || width > mask.xDpi / 2) return 0;
    if (std::max(width, height) / std::min(width, height) > 2) return 0;
    if (bridged != nullptr)
        for (int32_t i = 0; i < bridgedCount; ++i) bridged[i] = found[i];
    *left = newLeft;
    *right = newRight;
    *top = newTop;
    *bottom = newBottom;
    return 1;
}

void CHoleDet_CastRays(EngineImage mask, int32_t cx, int32_t cy, int32_t start, int32_t reach,
                       const int32_t* bridged, HoleOutlinePoint* points, int32_t* count) {
    *count = 0;
    if (points == nullptr || mask.bits != 1 || mask.rows == nullptr) return;
    for (int32_t k = 0; k < HOLE_RAYS; ++k) {
        const double a = k * ENGINE_PI / 32, c = std::cos(a), s = std::sin(a);
        const double mx = 1.5 * std::fabs(c), my = 1.5 * std::fabs(s);
        int32_t prev = -1, px = 0, py = 0;
        for (double t = start / 2.0;; t += 0.5) {
            const double dx = t * c, dy = -t * s;
            if (std::fabs(dx) >= reach || std::fabs(dy) >= reach) break;
            const double x = cx + dx, y = cy + dy;
            if (x < mx || x > mask.width - 1 - mx || y < my || y > mask.height - 1 - my) break;
            const int32_t ix = int32_t(std::lround(x)), iy = int32_t(std::lround(y));
            const int32_t v = MaskBit(mask, ix, iy);
            if (v == 1 && Bridged(bridged, ix)) continue;
            if (prev == 0 && v == 1) {
                points[*count] = HoleOutlinePoint{px, py, 1};
                ++*count;
                break;
            }
            prev = v;
            px = ix;
            py = iy;
        }
    }
}

void CHoleDet_FitRound(EngineImage mask, const HoleDetSettings* s, HoleRecord* r,
                       const int32_t* bridged) {
    if (s == nullptr || r == nullptr) return;
    r->halfWidth = r->halfHeight = -1;
    HoleOutlinePoint pts[HOLE_RAYS];
    int32_t n = 0;
    CHoleDet_CastRays(mask, r->centerX, r->centerY, r->size / 4, r->size * 5 / 4, bridged, pts, &n);
    if (n < kMinRoundPoints) return;

    // Points relative to their smallest x and y.
    int32_t minX = pts[0].x, minY = pts[0].y, maxX = 0, maxY = 0;
    for (int32_t i = 1; i < n; ++i) {
        minX = std::min(minX, pts[i].x);
        minY = std::min(minY, pts[i].y);
    }
    for (int32_t i = 0; i < n; ++i) {
        pts[i].x -= minX;
        pts[i].y -= minY;
        maxX = std::max(maxX, pts[i].x);
        maxY = std::max(maxY, pts[i].y);
    }

    // Circle template of the candidate's size and its best offset.
    const int32_t sz = r->size;
    int32_t tpl[kTemplatePoints][2];
    for (int32_t j = 0; j < 16; ++j) {
        const int32_t x = sz / 2 + int32_t(sz * std::cos(j * ENGINE_PI / 32) / 2 + 0.5);
        const int32_t y = sz / 2 - int32_t(sz * std::sin(j * ENGINE_PI / 32) / 2 + 0.5);
        const int32_t mirrored[4][2] = {{x, y}, {sz - x, y}, {x, sz - y}, {sz - x, sz - y}};
        for (int32_t m = 0; m < 4; ++m) {
            tpl[j * 4 + m][0] = mirrored[m][0];
            tpl[j * 4 + m][1] = mirrored[m][1];
        }
    }
    const int32_t loX = -sz / 10, hiX = std::max(loX, maxX - sz + 1);
    const int32_t loY = 0, hiY = std::max(maxY - sz + 1, 1);
    int32_t stepX = hiX < 5 ? 1 : hiX / 4, stepY = hiY < 5 ? 1 : hiY / 4;
    int64_t best = INT64_MAX;
    int32_t bx = 0, by = 0;
    bool any = ScanOffsets(tpl, pts, n, loX, hiX, stepX, loY, hiY, stepY, &best, &bx, &by);
    while (any && (stepX > 1 || stepY > 1)) {
        const int32_t reachX = stepX - 1, reachY = stepY - 1;
        stepX = std::max(1, stepX / 2);
        stepY = std::max(1, stepY / 2);
        const int32_t cx = bx, cy = by;
        any = ScanOffsets(tpl, pts, n, cx - reachX, cx + reachX, stepX, cy - reachY, cy + reachY, stepY,
                          &best, &bx, &by);
    }

    // Descent, then again without the points far off the first ellipse.
    Ellipse e{double(bx + sz / 2), double(by + sz / 2), double(sz / 2), double(sz / 2)};
    Descend(pts, n, &e);
    for (int32_t i = 0; i < n; ++i) {
        bool centre;
        const double term = PointTerm(pts[i], e, &centre);
        if (centre || term >= kDropTerm) pts[i].active = 0;
    }
    Descend(pts, n, &e);

    const int32_t rx = int32_t(e.rx), ry = int32_t(e.ry);
    r->halfWidth = rx;
    r->halfHeight = ry;
    r->centerX = int32_t(e.cx) + minX;
    r->centerY = int32_t(e.cy) + minY;
    r->size = ((rx + ry) / 2) * 2 + 1;

    const int32_t m = (rx + ry) / 2;
    int64_t inside, ring;
    RoundCounts(mask, r->centerX, r->centerY, rx, ry, m, s->margin, bridged, &inside, &ring);
    const double area = ENGINE_PI * m * m;
    const double ringArea = ENGINE_PI * double(m + s->margin) * (m + s->margin) - area;
    const double f = area > 0 ? (area - inside) / area : 0.0;
    const double q = ringArea > 0 ? ring / ringArea : 0.0;
    const int32_t weight = s->marginCoe + 100;
    r->confidence = weight != 0 ? int32_t(100 * (q * s->marginCoe / 100 + f * f) * 100 / weight) : 0;
}

EngineStatus CHoleDet_FitRect(EngineImage mask, int32_t factor, HoleRecord* r, const int32_t* bridged,
                              int32_t coreThreshold, int32_t* coreFill, int32_t* confidence) {
    if (coreFill != nullptr) *coreFill = 0;
    if (confidence != nullptr) *confidence = 0;
    if (r == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    r->confidence = 0;
    r->halfWidth = r->halfHeight = -1;
    HoleOutlinePoint pts[HOLE_RAYS];
    int32_t n = 0;
    CHoleDet_CastRays(mask, r->centerX, r->centerY, r->size / 8, r->size * 5 / 4, bridged, pts, &n);
    if (n < kMinRectPoints) return ENGINE_OK;

    const Rotated rot{std::sqrt(1.0 + r->slope * r->slope), r->slope};
    int32_t us[HOLE_RAYS], vs[HOLE_RAYS];
    for (int32_t i = 0; i < n; ++i) {
        us[i] = rot.U(pts[i].x, pts[i].y);
        vs[i] = rot.V(pts[i].x, pts[i].y);
    }
    int32_t su[HOLE_RAYS], sv[HOLE_RAYS];
    std::memcpy(su, us, sizeof(int32_t) * n);
    std::memcpy(sv, vs, sizeof(int32_t) * n);
    std::sort(su, su + n);
    std::sort(sv, sv + n);
    const int32_t ua = su[2], ub = su[n - 3], va = sv[2], vb = sv[n - 3];

    int32_t bl = INT32_MAX, bt = INT32_MAX, br = INT32_MIN, bb = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
        if (us[i] < ua || us[i] > ub || vs[i] < va || vs[i] > vb) continue;
        bl = std::min(bl, pts[i].x);
        br = std::max(br, pts[i].x);
        bt = std::min(bt, pts[i].y);
        bb = std::max(bb, pts[i].y);
    }
    if (bl > br || bt > bb) return ENGINE_OK;

    const size_t boxPixels = size_t(br - bl + 1) * size_t(bb - bt + 1);
    PoolArray<int32_t> xs = PoolArray<int32_t>::Uninitialised(boxPixels);
    PoolArray<int32_t> ys = PoolArray<int32_t>::Uninitialised(boxPixels);
    if (!xs || !ys) return Engine_Error(ENGINE_NO_MEMORY);

    // The rectangle less the inner margin, its core, and the ring between.
    const int32_t ia = ua + factor, ib = ub - factor, ja = va + factor, jb = vb - factor;
    const int32_t ca = ua + (ub - ua) / 4, cb = ub - (ub - ua) / 4;
    const int32_t da = va + (vb - va) / 4, db = vb - (vb - va) / 4;
    int32_t listed = 0;
    int64_t corePixels = 0, coreBkg = 0, ringPixels = 0, ringBkg = 0;
    for (int32_t y = bt; y <= bb; ++y)
        for (int32_t x = bl; x <= br; ++x) {
            if (Bridged(bridged, x)) continue;
            const int32_t u = rot.U(x, y), v = rot.V(x, y);
            if (u < ia || u > ib || v < ja || v > jb) continue;
            const bool bkg = MaskBit(mask, x, y) == 0;
            if (bkg) {
                xs[listed] = x;
                ys[listed] = y;
                ++listed;
            }
            if (u >= ca && u <= cb && v >= da && v <= db) {
                ++corePixels;
                coreBkg += bkg;
            } else {
                ++ringPixels;
                ringBkg += bkg;
            }
        }

    // extent: the farthest pair among every stride-th background pixel.
    const int32_t stride = std::max(1, listed / kPairListLimit);
    const int32_t picked = (listed + stride - 1) / stride;
    PoolArray<Pixel2> pairs = PoolArray<Pixel2>::Uninitialised(size_t(picked) * 3 + 2);
    if (!pairs) return Engine_Error(ENGINE_NO_MEMORY);
    Pixel2* points = pairs.get();
    for (int32_t i = 0, k = 0; i < listed; i += stride, ++k) points[k] = Pixel2{xs[i], ys[i]};
    r->extent = 1 + int32_t(std::sqrt(double(LargestSquaredDistance(points, picked, points + picked))));

    int32_t fill = corePixels > 0 ? int32_t(coreBkg * 100 / corePixels) : 0;
    if (fill < coreThreshold) fill = 0;
    if (coreFill != nullptr) *coreFill = fill;
    if (fill == 0) return ENGINE_OK;

    r->left = bl;
    r->top = bt;
    r->right = br;
    r->bottom = bb;
    r->centerX = (bl + br) / 2;
    r->centerY = (bt + bb) / 2;
    r->halfWidth = (ub - ua + 1) / 2;
    r->halfHeight = (vb - va + 1) / 2;
    r->size = int32_t(std::lround(std::sqrt(double(ub - ua + 1) * (ub - ua + 1) + double(vb - va + 1) * (vb - va + 1))));
    if (ringPixels > 0) {
        const int32_t spanU = ub - ua, spanV = vb - va;
        const int32_t longer = std::max(spanU, spanV), shorter = std::min(spanU, spanV);
        r->confidence = int32_t(ringBkg * 100 / ringPixels) + (longer + 1) / (shorter + 1) - 1;
    }
    if (confidence != nullptr) *confidence = r->confidence;
    return ENGINE_OK;
}
