// CHoleFil.cpp: punch-hole fill.
//
//   CHoleFil_Enable         on when holes are to be filled
//   CHoleFil_LoadSettings   the fill's keys and defaults
//   CHoleFil_FillHoles      paints every found hole with the page colours around it
//
// Around each hole the page is sampled (outside the hole, inside the page
// shrunk by a step-in, so the scanner backing never lends its colour) into a
// colour histogram whose peaks are the local background colours. A round
// hole on a plain margin takes the one colour. When two or more colours
// surround it, a direction analysis round the rim tells where each colour
// lies: colours present all round mix (the rim texture blends them), and two
// colours meeting along a straight edge (a gray band ending at the hole)
// split the disc along the chord between the two rim points where the edge
// crosses the rim. The painted disc takes texture from the rim: each pixel
// blends its base colour with a rim pixel in its own direction, jittered by
// a seeded generator, so the fill does not stand out as a flat patch.
// Rectangular holes take the first local colour.
//
// Painting stays inside the fitted hole: a round hole's disc is at most its
// fitted diameter (or its box) plus the delta, and a rectangle is clipped to
// its box grown by the margin, so a record with a stray size cannot paint over
// the page's content.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/holes/CHoleFil.h"
#include "engine/core/base/Units.h"

namespace {

constexpr int32_t kLevels = 36;          // 32 levels of 8 values, two empty levels at each end
constexpr int32_t kLevelOffset = 2;
constexpr int32_t kCube = kLevels * kLevels * kLevels;
constexpr int32_t kBitonalRowStep = 8;   // 1-bit pages: every 8th row, one sample a byte
constexpr int32_t kMatchTolerance = 32;  // Pixel_Compare tolerance of a colour match
constexpr int32_t kDirections = 360;
constexpr int32_t kSplitMinCount = 10;   // directions that must fit a split
constexpr int32_t kSplitMargin = 10;     // ... beyond the directions where both colours show
constexpr uint64_t kTextureSeed = 0x5DEECE66Dull;

struct Colour {
    uint8_t v[3];   // blue, green, red
    int32_t count;  // smoothed frequency
};

// SplitMix64: the rim offsets, the same on every run.
struct Texture {
    uint64_t s;
    uint32_t Next(uint32_t range) {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) % range);
    }
};

int32_t LevelOf(uint8_t v) { return v / 8 + kLevelOffset; }
uint8_t ValueOfLevel(int32_t level) { return uint8_t(std::clamp((level - kLevelOffset) * 8 + 4, 0, 255)); }

int32_t PixelBytes(const EngineImage& im) { return im.bits == 24 ? im.channels : 1; }

struct Histograms {
    PoolArray<int32_t> raw, smooth;
    bool colour;
    int32_t size() const { return colour ? kCube : kLevels; }
};

// The sampling area's columns on a row (first > last when the row misses it).
void AreaRow(const Tetragon& area, int32_t y, int32_t* first, int32_t* last) { Tetra_RowRange(y, area, first, last); }

// Background samples round the hole into the histogram; 1-bit pages count
// set and clear samples instead. Returns the number of samples.
int64_t Sample(const EngineImage& im, const Tetragon& area, int32_t cx, int32_t cy, int32_t S, int32_t D,
               Histograms* h, int64_t* set, int64_t* clear) {
    const int32_t x0 = std::max(0, cx - S), x1 = std::min(im.width - 1, cx + S);
    const int32_t y0 = std::max(0, cy - S), y1 = std::min(im.height - 1, cy + S);
    const double gap = (S + D) / 2.0;
    const double gap2 = gap * gap;
    int64_t n = 0;
    *set = *clear = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        if (im.bits == 1 && (y - y0) % kBitonalRowStep != 0) continue;
        int32_t first, last;
        AreaRow(area, y, &first, &last);
        const uint8_t* row = im.rows[y];
        const double dy = y - cy;
        if (im.bits == 1) {
            for (int32_t b = x0 >> 3; b <= x1 >> 3; ++b) {
                const int32_t x = b * 8;
                if (x < x0 || x < first || x > last) continue;
                if ((x - cx) * double(x - cx) + dy * dy <= gap2) continue;
                if (row[b] & 1) ++*set; else ++*clear;
                ++n;
            }
            continue;
        }
        const int32_t px = PixelBytes(im);
        for (int32_t x = std::max(x0, first); x <= std::min(x1, last); ++x) {
            if ((x - cx) * double(x - cx) + dy * dy <= gap2) continue;
            const uint8_t* p = row + size_t(x) * px;
            const int32_t k = h->colour ? (LevelOf(p[2]) * kLevels + LevelOf(p[1])) * kLevels + LevelOf(p[0])
                                        : LevelOf(p[0]);
            ++h->raw[k];
            ++n;
        }
    }
    return n;
}

// The local background colours: the peaks of the smoothed histogram, each
// taking the fullest raw bin near it; up to count colours.
int32_t LocalColours(Histograms* h, int32_t count, Colour* out) {
    const int32_t L = kLevels;
    int32_t* raw = h->raw.get();
    int32_t* sm = h->smooth.get();
    std::memset(sm, 0, sizeof(int32_t) * h->size());
    if (h->colour) {
        for (int32_t r = 1; r < L - 1; ++r)
            for (int32_t g = 1; g < L - 1; ++g)
                for (int32_t b = 1; b < L - 1; ++b) {
                    const int32_t v = raw[(r * L + g) * L + b];
                    if (v == 0) continue;
                    for (int32_t dr = -1; dr <= 1; ++dr)
                        for (int32_t dg = -1; dg <= 1; ++dg)
                            for (int32_t db = -1; db <= 1; ++db) sm[((r + dr) * L + g + dg) * L + b + db] += v;
                }
    } else {
        for (int32_t i = 1; i < L - 1; ++i)
            for (int32_t d = -1; d <= 1; ++d) sm[i + d] += raw[i];
    }
    int32_t found = 0;
    for (; found < count; ++found) {
        int32_t best = 0;
        for (int32_t i = 1; i < h->size(); ++i)
            if (sm[i] > sm[best]) best = i;
        if (sm[best] == 0) break;
        Colour c{};
        c.count = sm[best];
        if (h->colour) {
            const int32_t r0 = best / (L * L), g0 = (best / L) % L, b0 = best % L;
            int32_t peak = -1, at = best;
            for (int32_t r = std::max(0, r0 - 1); r <= std::min(L - 1, r0 + 1); ++r)
                for (int32_t g = std::max(0, g0 - 1); g <= std::min(L - 1, g0 + 1); ++g)
                    for (int32_t b = std::max(0, b0 - 1); b <= std::min(L - 1, b0 + 1); ++b) {
                        const int32_t i = (r * L + g) * L + b;
                        if (raw[i] > peak) {
                            peak = raw[i];
                            at = i;
                        }
                    }
            c.v[2] = ValueOfLevel(at / (L * L));
            c.v[1] = ValueOfLevel((at / L) % L);
            c.v[0] = ValueOfLevel(at % L);
            for (int32_t r = std::max(0, r0 - 2); r <= std::min(L - 1, r0 + 2); ++r)
                for (int32_t g = std::max(0, g0 - 2); g <= std::min(L - 1, g0 + 2); ++g)
                    for (int32_t b = std::max(0, b0 - 2); b <= std::min(L - 1, b0 + 2); ++b)
                        sm[(r * L + g) * L + b] = 0;
        } else {
            int32_t peak = -1, at = best;
            for (int32_t i = std::max(0, best - 1); i <= std::min(L - 1, best + 1); ++i)
                if (raw[i] > peak) {
                    peak = raw[i];
                    at = i;
                }
            c.v[0] = c.v[1] = c.v[2] = ValueOfLevel(at);
            for (int32_t i = std::max(0, best - 2); i <= std::min(L - 1, best + 2); ++i) sm[i] = 0;
        }
        out[found] = c;
    }
    return found;
}

bool Matches(const EngineImage& im, const uint8_t* p, const Colour& c) {
    return Pixel_Compare(im.bits == 24 ? 3 : 1, p, c.v, kMatchTolerance) != 3;
}

// How a round hole is painted: its base colour (or the two colours of a
// split disc and the chord between them) and the colours its rim may lend.
struct RoundPlan {
    int32_t base = 0;
    bool split = false;
    int32_t inside = 0, outside = 1;        // colours of the two sides of the chord
    double ax = 0, ay = 0, bx = 0, by = 0;  // the chord's ends
    int32_t insideSign = 0;                 // side of the chord where the inside colour lies
    bool allowed[HOLE_FILL_MAX_LOCAL] = {};
};

int32_t ChordSide(const RoundPlan& p, double x, double y) {
    const double c = (p.bx - p.ax) * (y - p.ay) - (p.by - p.ay) * (x - p.ax);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// The direction analysis of a round hole with n >= 2 counted colours.
void PlanRound(const EngineImage& im, const HoleFilSettings& s, int32_t cx, int32_t cy, int32_t R0,
               const Colour* colours, int32_t found, int32_t n, RoundPlan* plan) {
    const int32_t smooth = std::max(1, s.smoothDist);
    const int32_t px = PixelBytes(im);
    static thread_local int32_t counts[HOLE_FILL_MAX_LOCAL][kDirections];
    bool present[HOLE_FILL_MAX_LOCAL][kDirections];
    std::memset(counts, 0, sizeof counts);
    for (int32_t t = 0; t < kDirections; ++t) {
        const double a = t * ENGINE_PI / 180, c = std::cos(a), si = std::sin(a);
        for (int32_t rho = R0; rho < R0 + smooth; ++rho) {
            const int32_t x = int32_t(cx + rho * c), y = int32_t(cy - rho * si);
            if (x < 0 || y < 0 || x >= im.width || y >= im.height) continue;
            const uint8_t* p = im.rows[y] + size_t(x) * px;
            for (int32_t k = 0; k < n; ++k)
                if (Matches(im, p, colours[k]))
                    for (int32_t j = -n; j <= n; ++j) ++counts[k][(t + j + kDirections) % kDirections];
        }
    }
    const int32_t need = smooth * (2 * n + 1) / n / 3;
    int32_t presentCount[HOLE_FILL_MAX_LOCAL] = {};
    for (int32_t k = 0; k < n; ++k)
        for (int32_t t = 0; t < kDirections; ++t) {
            present[k][t] = counts[k][t] > need;
            presentCount[k] += present[k][t];
        }
    auto coOccur = [&](int32_t a, int32_t b) {
        int32_t both = 0;
        for (int32_t t = 0; t < kDirections; ++t) both += present[a][t] && present[b][t];
        return both > s.bkgCoOccPerc * kDirections / 100;
    };
    bool all = true;
    for (int32_t a = 0; a < n && all; ++a)
        for (int32_t b = a + 1; b < n && all; ++b) all = coOccur(a, b);
    if (all) {
        // Mixed: every colour found lends its texture; the base is the first.
        plan->base = 0;
        for (int32_t k = 0; k < found; ++k) plan->allowed[k] = true;
        return;
    }
    int32_t most = 0;
    for (int32_t k = 1; k < n; ++k)
        if (presentCount[k] > presentCount[most]) most = k;
    plan->allowed[most] = true;
    for (int32_t k = 0; k < n; ++k) {
        if (k == most) continue;
        bool withAll = true;
        for (int32_t a = 0; a < n && withAll; ++a)
            if (plan->allowed[a]) withAll = coOccur(a, k);
        if (withAll) plan->allowed[k] = true;
    }
    plan->base = most;
    if (n != 2) return;

    // Split: boundary candidates in the middle of each run of directions
    // where both colours show.
    int32_t candidates[kDirections];
    int32_t nc = 0;
    auto both = [&](int32_t j) { return present[0][j % kDirections] && present[1][j % kDirections]; };
    int32_t j = 0;
    if (both(kDirections - 1))
        while (j < 2 * kDirections && both(j)) ++j;   // the run across 359/0 is seen from its start later
    for (int32_t f = -1; j < 2 * kDirections; ++j) {
        if (both(j)) {
            if (f < 0) f = j;
            continue;
        }
        if (f >= 0) {
            if (f >= kDirections) break;
            candidates[nc++] = ((f + j) / 2) % kDirections;
            if (j - 1 >= kDirections) break;
            f = -1;
        }
    }
    std::sort(candidates, candidates + nc);
    int32_t B = 0;
    for (int32_t t = 0; t < kDirections; ++t) B += both(t);
    bool havePair = false;
    int32_t bestScore = INT32_MIN, bestM = 0, bestO = 0, a1 = 0, a2 = 0;
    for (int32_t p = 0; p < nc; ++p)
        for (int32_t q = p + 1; q < nc; ++q) {
            if (candidates[p] == candidates[q]) continue;
            int32_t m = 0, o = 0;
            for (int32_t t = 0; t < kDirections; ++t) {
                const bool c0 = present[0][t], c1 = present[1][t];
                if (c0 == c1) continue;
                const bool in = t >= candidates[p] && t < candidates[q];
                if ((c0 && in) || (c1 && !in)) ++m; else ++o;
            }
            const int32_t score = std::abs(m - o) - B;
            if (!havePair || score > bestScore) {
                havePair = true;
                bestScore = score;
                bestM = m;
                bestO = o;
                a1 = candidates[p];
                a2 = candidates[q];
            }
        }
    if (!havePair) {
        plan->base = 0;
        return;
    }
    plan->inside = bestO >= bestM ? 1 : 0;
    plan->outside = 1 - plan->inside;
    plan->base = plan->inside;
    const int32_t win = plan->inside == 1 ? bestO : bestM;
    if (win < kSplitMinCount || win - B <= kSplitMargin) return;
    plan->split = true;
    plan->allowed[0] = plan->allowed[1] = true;
    const double r1 = a1 * ENGINE_PI / 180, r2 = a2 * ENGINE_PI / 180, rm = (r1 + r2) / 2;
    plan->ax = cx + R0 * std::cos(r1);
    plan->ay = cy - R0 * std::sin(r1);
    plan->bx = cx + R0 * std::cos(r2);
    plan->by = cy - R0 * std::sin(r2);
    plan->insideSign = ChordSide(*plan, cx + R0 * std::cos(rm), cy - R0 * std::sin(rm));
}

// Paints the round hole's disc with rim texture.
void PaintRound(EngineImage* im, const HoleFilSettings& s, int32_t cx, int32_t cy, int32_t R0, const Colour* colours,
                int32_t found, const RoundPlan& plan, Texture* rng) {
    const int32_t px = PixelBytes(*im);
    const int32_t smooth = std::max(1, s.smoothDist);
    const double R = R0 + 1;
    for (int32_t y = std::max(0, cy - R0); y <= std::min(im->height - 1, cy + R0); ++y) {
        const double dy = y - cy;
        const double h2 = double(R0) * R0 - dy * dy;
        const int32_t h = int32_t(std::sqrt(std::max(0.0, h2)) + 0.5);
        for (int32_t x = std::max(0, cx - h); x <= std::min(im->width - 1, cx + h); ++x) {
            const double dx = x - cx;
            int32_t own = plan.base;
            if (plan.split) {
                const int32_t side = ChordSide(plan, x, y);
                own = side == 0 ? 1 : (side == plan.insideSign ? plan.inside : plan.outside);
            }
            const Colour* paint = &colours[own];
            uint8_t value[3] = {paint->v[0], paint->v[1], paint->v[2]};
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > 0) {
                int32_t rx = Geom_Round(dx * R / d), ry = Geom_Round(dy * R / d);
                const int32_t jx = int32_t(rng->Next(uint32_t(smooth))), jy = int32_t(rng->Next(uint32_t(smooth)));
                rx += dx >= 0 ? jx : -jx;
                ry += dy >= 0 ? jy : -jy;
                const int32_t qx = cx + rx, qy = cy + ry;
                if (qx >= 0 && qy >= 0 && qx < im->width && qy < im->height) {
                    const uint8_t* rim = im->rows[qy] + size_t(qx) * px;
                    for (int32_t k = 0; k < found; ++k) {
                        const bool may = plan.split ? k == own : plan.allowed[k];
                        if (!may || !Matches(*im, rim, colours[k])) continue;
                        const double w = std::min(d, R);
                        for (int32_t c = 0; c < 3; ++c)
                            value[c] = uint8_t((rim[px == 1 ? 0 : c] * w + colours[k].v[c] * (R - w)) / R);
                        break;
                    }
                }
            }
            uint8_t* q = im->rows[y] + size_t(x) * px;
            if (px == 1) {
                q[0] = value[0];
            } else {
                q[0] = value[0];
                q[1] = value[1];
                q[2] = value[2];
            }
        }
    }
}

// The rectangle along the slope whose bounding box is the record's box.
Tetragon RectOfBox(const HoleRecord& r) {
    const double a = std::atan(r.slope), c = std::cos(a), s = std::fabs(std::sin(a));
    const double W = r.right - r.left + 1, H = r.bottom - r.top + 1;
    const double c2 = c * c - s * s;
    double w = W, h = H;
    if (c2 > 0.1) {
        w = std::max(1.0, (W * c - H * s) / c2);
        h = std::max(1.0, (H * c - W * s) / c2);
    }
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double sn = std::sin(a);
    // Across the slope (cos, -sin), along it (sin, cos).
    const double ux = c * w / 2, uy = -sn * w / 2, vx = sn * h / 2, vy = c * h / 2;
    Tetragon t;
    t.tlX = cx - ux - vx;
    t.tlY = cy - uy - vy;
    t.trX = cx + ux - vx;
    t.trY = cy + uy - vy;
    t.blX = cx - ux + vx;
    t.blY = cy - uy + vy;
    t.brX = cx + ux + vx;
    t.brY = cy + uy + vy;
    return t;
}

// The painted diameter of a round hole: its size, but never more than its
// fitted ellipse or its box.
int32_t RoundDiameter(const HoleRecord& r) {
    int32_t S = r.size;
    if (r.halfWidth >= 0 && r.halfHeight >= 0) S = std::min(S, 2 * std::max(r.halfWidth, r.halfHeight) + 1);
    if (r.right >= r.left && r.bottom >= r.top) S = std::min(S, std::max(r.right - r.left, r.bottom - r.top) + 1);
    return S;
}

}  // namespace

EngineStatus CHoleFil_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *enabled = 0;
    int32_t data = 0, fill = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    if ((rc = module_store::ReadInt(data, "ZMT.Fill.Holes.Enable", 0, &fill)) < 0) return rc;
    *enabled = fill != 0 ? 1 : 0;
    return ENGINE_OK;
}

EngineStatus CHoleFil_LoadSettings(int32_t store, HoleFilSettings* s) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(s, 0, sizeof *s);
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    using module_store::IntKey;
    const IntKey keys[] = {
        {"CHoleFil.Step_In_Dist.Int", 15, &s->stepInDist},
        {"CHoleFil.Delta_Diameter.Int", 9, &s->deltaDiameter},
        {"CHoleFil.Rect_Margin.Int", 9, &s->rectMargin},
        {"CHoleFil.Fill_Type.Int", 2, &s->fillType},
        {"CHoleFil.Local_Bkg_Count_Perc.Int", 30, &s->localBkgCountPerc},
        {"CHoleFil.Max_Num_Local_Bkg.Int", 5, &s->maxNumLocalBkg},
        {"CHoleFil.Bkg_Co_Occ_Perc.Int", 60, &s->bkgCoOccPerc},
        {"CHoleFil.Smooth_Dist.Int", 10, &s->smoothDist},
    };
    if ((rc = module_store::ReadInts(data, keys)) < 0) return rc;
    s->maxNumLocalBkg = std::clamp(s->maxNumLocalBkg, 1, HOLE_FILL_MAX_LOCAL);
    s->smoothDist = std::max(1, s->smoothDist);
    return ENGINE_OK;
}

EngineStatus CHoleFil_FillHoles(const HoleFilSettings* settings, Tetragon page, const HolesInfo* holes,
                                EngineImage* image) {
    if (settings == nullptr || holes == nullptr || image == nullptr || image->rows == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineImage& im = *image;
    if (im.xDpi < 1 || im.yDpi < 1) return Engine_Error(OZMT_BAD_RESOLUTION);
    if (im.width < 1 || im.height < 1) return Engine_Error(OZMT_BAD_SIZE);
    const int64_t need = im.bits == 1 ? (int64_t(im.width) + 7) / 8 : int64_t(PixelBytes(im)) * im.width;
    if (int64_t(im.stride) < need) return Engine_Error(ENGINE_STRIDE_TOO_SMALL);
    if (im.bits != 1 && im.bits != 8 && im.bits != 24) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t count = std::clamp(holes->count, 0, HOLES_MAX);
    if (count == 0) return ENGINE_OK;

    HoleFilSettings s = *settings;
    s.maxNumLocalBkg = std::clamp(s.maxNumLocalBkg, 1, HOLE_FILL_MAX_LOCAL);
    s.smoothDist = std::max(1, s.smoothDist);
    const int32_t r = im.xDpi;
    const int32_t D = s.deltaDiameter * r / 300, M = s.rectMargin * r / 300;
    const double m = page.blY != page.tlY ? (page.blX - page.tlX) / (page.blY - page.tlY) : 0.0;
    Tetragon area = page;
    Tetra_Offset(std::trunc(std::sqrt(1 + m * m) * s.stepInDist * r / 300), &area);

    Histograms h;
    h.colour = im.bits == 24;
    if (im.bits != 1) {
        h.raw = PoolArray<int32_t>::Zeroed(size_t(h.size()));
        h.smooth = PoolArray<int32_t>::Zeroed(size_t(h.size()));
        if (!h.raw || !h.smooth) return Engine_Error(ENGINE_NO_MEMORY);
    }
    Texture rng{kTextureSeed};
    for (int32_t i = 0; i < count; ++i) {
        const HoleRecord& rec = holes->holes[i];
        if (rec.kind != 1 && rec.kind != 2) continue;
        const int32_t cx = rec.centerX, cy = rec.centerY;
        if (cx < 0 || cy < 0 || cx >= im.width || cy >= im.height) continue;
        const int32_t S = rec.kind == 1 ? RoundDiameter(rec) : rec.size;
        if (S <= 0) continue;

        Colour colours[HOLE_FILL_MAX_LOCAL];
        int32_t found = 0;
        int64_t set = 0, clear = 0;
        if (im.bits != 1) std::memset(h.raw.get(), 0, sizeof(int32_t) * h.size());
        Sample(im, area, cx, cy, S, D, &h, &set, &clear);
        if (im.bits == 1) {
            if (set + clear == 0) continue;
            const uint8_t v = set < clear ? 0 : 255;
            colours[0] = Colour{{v, v, v}, int32_t(std::max(set, clear))};
            found = 1;
        } else {
            found = LocalColours(&h, s.maxNumLocalBkg, colours);
        }
        // No page round the hole to take a colour from: leave it.
        if (found == 0) continue;
        const Colour& first = colours[0];

        if (rec.kind == 2) {
            Tetragon t = RectOfBox(rec);
            Tetra_Offset(-M, &t);
            int red = first.v[2], green = first.v[1], blue = first.v[0];
            if (im.bits == 1) red = green = blue = first.v[0] <= 128 ? 0 : 255;
            Tetra_FillInside(image, t, rec.left - M, rec.top - M, rec.right + M, rec.bottom + M, red, green, blue);
            continue;
        }
        if (s.fillType == 2 && im.bits != 1) {
            const int32_t R0 = (S + D) / 2;
            int32_t n = 1;
            while (n < found && int64_t(colours[n].count) * 100 >= int64_t(s.localBkgCountPerc) * first.count) ++n;
            RoundPlan plan;
            plan.allowed[0] = true;
            if (n >= 2) PlanRound(im, s, cx, cy, R0, colours, found, n, &plan);
            PaintRound(image, s, cx, cy, R0, colours, found, plan, &rng);
            continue;
        }
        Draw_FillDisc(image, cx, cy, S + D, first.v[2], first.v[1], first.v[0], 0, 0, 0);
    }
    return ENGINE_OK;
}
