// CSkwDetContentKeep.cpp: a crop side that is not a page edge never cuts
// into the page's content.
//
//   CSkwDet_SideEdgeSupport, CSkwDet_PageShowsNoEdge, CSkwDet_ContentReach,
//   CSkwDet_KeepContentInside, CSkwDet_DropPointsOnBacking, CSkwDet_PaperLevels
//
// Where the paper and the scanner background look alike (a white page on a
// white lid, a page that fills the frame) the edge scans stop at the first
// ink, so a "side" runs along the ends of the text lines and a crop there
// cuts every longer line. A real page edge is a step in brightness across
// the side: the median level of a short strip just outside the side differs
// from that of a strip just inside, all along it. Text ends give no such
// step: a strip of a few pixels across a text line's start is mostly paper
// and so is its outside, and between the lines both strips are paper.
//
// Edge points beyond a fitted side (a mottled backing stops the scans
// wherever its texture leaves the corners' range, often at the image border)
// would widen the page box to the whole image. Such a point is backing when
// the fitted side shows an edge step next to it and the pixels between it and
// the side look like the outside strip rather than the inside one; a tab or a
// page running to the border is paper there and keeps its point.
//
// A side whose step shows along fewer than half of the sampled places is
// moved out to the content's extent plus the settings' margin (never past
// the image's own extent): the content is every pixel darker, in some
// channel, than the paper level by kContentContrast; the paper level is the
// bright end of a sparse sample of the image. The search for the content's
// extent walks only the area beyond the side's current line, row by row, and
// narrows as content is found, so it costs about the area cut off.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/core/base/Units.h"
#include "engine/geometry/pagedetect/CSkwDetInkScan.h"

namespace {

// Positions sampled along a side (its middle 80 %).
constexpr int32_t kSidePositions = 24;
constexpr double kSideSpan = 0.8;
// Least difference (levels) of the strip medians across a page edge: paper
// only 10 levels darker than a white lid still shows.
constexpr int32_t kEdgeStep = 6;
// With fewer places inside the image the side lies at the image's border.
constexpr int32_t kLeastPlaces = 3;
// Content: darker than the paper level by this much in some channel.
constexpr int32_t kContentContrast = 48;
// The paper level: this percentile of the sparse sample, per channel.
constexpr int32_t kPaperPercentile = 95;
// The sparse sample's grid: this many cells per inch.
constexpr int32_t kPaperCellsPerInch = 10;
constexpr int32_t kInchUnits = 200;   // settings lengths are 1/200 inch
// Points closer than this beyond their side (pixels at 200 dpi) are the
// side's own.
constexpr double kBackingReach = 4.0;
// Half the side of the square a box built from content alone starts from.
constexpr double kSeedHalf = 2.0;

struct Vec {
    double x, y;
};

Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
Vec Unit(Vec v) {
    const double n = std::hypot(v.x, v.y);
    return n > 0 ? Vec{v.x / n, v.y / n} : Vec{0, 0};
}

// A side of the box: its two corners and its outward unit normal.
struct BoxSide {
    Vec a, b, n;
};

// The normal is square to the side and points away from the opposite side,
// so a quadrilateral's sides are handled as well as a rectangle's.
bool Finite(const BoxSide& s) {
    return std::isfinite(s.a.x) && std::isfinite(s.a.y) && std::isfinite(s.b.x) && std::isfinite(s.b.y) &&
           (s.n.x != 0 || s.n.y != 0);
}

BoxSide SideOf(const Tetragon& t, int32_t side) {
    const Vec tl{t.tlX, t.tlY}, tr{t.trX, t.trY}, bl{t.blX, t.blY}, br{t.brX, t.brY};
    Vec a, b, across;
    switch (side) {
        case PAGE_SIDE_LEFT: a = tl, b = bl, across = tr; break;
        case PAGE_SIDE_RIGHT: a = tr, b = br, across = tl; break;
        case PAGE_SIDE_TOP: a = tl, b = tr, across = bl; break;
        default: a = bl, b = br, across = tl; break;
    }
    const Vec d = Unit(Sub(b, a));
    Vec n{d.y, -d.x};
    if (Dot(n, Sub(a, across)) < 0) n = {-n.x, -n.y};
    return {a, b, n};
}

int32_t BytesPerPixel(const EngineImage& image) { return image.bits == 8 ? 1 : image.channels; }

// The first channel's level (0 or 255 on a 1-bit image).
int32_t Level(const EngineImage& image, int32_t x, int32_t y) {
    const uint8_t* row = image.rows[y];
    if (image.bits == 1) return (row[x >> 3] & (0x80u >> (x & 7))) != 0 ? 255 : 0;
    return row[static_cast<size_t>(x) * BytesPerPixel(image)];
}

// Median level of the strip from depth d0 to d1 along the normal (negative:
// inside) and within half of the side's direction; -1 when the strip leaves
// the image.
int32_t StripMedian(const EngineImage& image, Vec q, Vec n, Vec along, double d0, double d1,
                    double half, std::vector<uint8_t>* values) {
    values->clear();
    const double dStep = d1 > d0 ? 1.0 : -1.0;
    for (double d = d0; dStep > 0 ? d <= d1 : d >= d1; d += dStep) {
        for (double u = -half; u <= half; u += 1.0) {
            const long x = std::lround(q.x + n.x * d + along.x * u);
            const long y = std::lround(q.y + n.y * d + along.y * u);
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) return -1;
            values->push_back(static_cast<uint8_t>(Level(image, int32_t(x), int32_t(y))));
        }
    }
    if (values->empty()) return -1;
    auto mid = values->begin() + static_cast<std::ptrdiff_t>(values->size() / 2);
    std::nth_element(values->begin(), mid, values->end());
    return *mid;
}

// Median level of the pixels on the segment from q to p, leaving out gap
// pixels at each end, three pixels wide; those inside the image only; -1
// when fewer than four are.
int32_t SegmentMedian(const EngineImage& image, Vec q, Vec p, double gap, std::vector<uint8_t>* values) {
    values->clear();
    const Vec d = Sub(p, q);
    const double length = std::hypot(d.x, d.y);
    const Vec u = Unit(d), across{-u.y, u.x};
    for (double t = gap; t <= length - gap; t += 1.0)
        for (int32_t k = -1; k <= 1; ++k) {
            const long x = std::lround(q.x + u.x * t + across.x * k);
            const long y = std::lround(q.y + u.y * t + across.y * k);
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            values->push_back(static_cast<uint8_t>(Level(image, int32_t(x), int32_t(y))));
        }
    if (values->size() < 4) return -1;
    auto mid = values->begin() + static_cast<std::ptrdiff_t>(values->size() / 2);
    std::nth_element(values->begin(), mid, values->end());
    return *mid;
}

}  // namespace

void CSkwDet_PaperLevels(EngineImage image, int32_t dpi, int32_t paper[3]) {
    const int32_t step = std::max(1, dpi / kPaperCellsPerInch);
    const int32_t channels = image.bits == 24 ? std::min(BytesPerPixel(image), 3) : 1;
    int32_t hist[3][256] = {};
    int32_t count = 0;
    for (int32_t y = step / 2; y < image.height; y += step) {
        for (int32_t x = step / 2; x < image.width; x += step) {
            if (image.bits == 1) {
                ++hist[0][Level(image, x, y)];
            } else {
                const uint8_t* p = image.rows[y] + static_cast<size_t>(x) * BytesPerPixel(image);
                for (int32_t c = 0; c < channels; ++c) ++hist[c][p[c]];
            }
            ++count;
        }
    }
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t src = c < channels ? c : 0;
        int64_t run = 0;
        paper[c] = 255;
        for (int32_t v = 0; v < 256; ++v) {
            run += hist[src][v];
            if (run * 100 >= static_cast<int64_t>(count) * kPaperPercentile) {
                paper[c] = v;
                break;
            }
        }
    }
}


int32_t CSkwDet_SideEdgeSupport(EngineImage image, Tetragon box, int32_t side, int32_t dpi) {
    if (!Image_IsValid(image) || dpi <= 0) return 100;
    const BoxSide bs = SideOf(box, side);
    if (!Finite(bs)) return 100;
    const Vec along = Unit(Sub(bs.b, bs.a));
    // The strips keep clear of the edge's own blur and of the fit's pixel or
    // two of error; they reach a twenty-fifth of an inch.
    const double gap = std::max(2, dpi / 100), depth = std::max(4, dpi / 25);
    const double half = std::max(2, dpi / 60);
    std::vector<uint8_t> values;
    int32_t places = 0, steps = 0;
    for (int32_t i = 0; i < kSidePositions; ++i) {
        const double t = (1.0 - kSideSpan) / 2 + kSideSpan * (i + 0.5) / kSidePositions;
        const Vec q{bs.a.x + (bs.b.x - bs.a.x) * t, bs.a.y + (bs.b.y - bs.a.y) * t};
        const int32_t out = StripMedian(image, q, bs.n, along, gap, gap + depth, half, &values);
        if (out < 0) continue;
        const int32_t in = StripMedian(image, q, bs.n, along, -gap, -gap - depth, half, &values);
        if (in < 0) continue;
        ++places;
        if (std::abs(out - in) >= kEdgeStep) ++steps;
    }
    if (places < kLeastPlaces) return 100;
    return steps * 100 / places;
}

double CSkwDet_ContentReach(EngineImage image, const int32_t paper[3], Tetragon box, int32_t side,
                            double from) {
    if (!Image_IsValid(image) || !std::isfinite(from)) return from;
    const BoxSide bs = SideOf(box, side);
    if (!Finite(bs)) return from;
    const Vec n = bs.n;
    const double k = -Dot(bs.a, n);   // value(p) = n . p + k: signed distance beyond the side
    const int32_t bpp = image.bits == 1 ? 0 : BytesPerPixel(image);
    const int32_t channels = image.bits == 24 ? std::min(bpp, 3) : 1;
    int32_t below[3];
    for (int32_t c = 0; c < 3; ++c) below[c] = paper[c] - kContentContrast;
    auto content = [&](const uint8_t* row, int32_t x) {
        if (image.bits == 1) return (row[x >> 3] & (0x80u >> (x & 7))) == 0;
        const uint8_t* p = row + static_cast<size_t>(x) * bpp;
        for (int32_t c = 0; c < channels; ++c)
            if (p[c] < below[c]) return true;
        return false;
    };
    double best = from;
    for (int32_t y = 0; y < image.height; ++y) {
        // The columns of this row whose value exceeds best.
        const double rest = best - n.y * y - k;   // n.x * x > rest
        int32_t x0 = 0, x1 = image.width;
        if (std::fabs(n.x) < 1e-12) {
            if (rest >= 0) continue;
        } else if (n.x > 0) {
            x0 = static_cast<int32_t>(std::clamp(std::floor(rest / n.x) + 1, 0.0, double(image.width)));
        } else {
            x1 = static_cast<int32_t>(std::clamp(std::ceil(rest / n.x), 0.0, double(image.width)));
        }
        const uint8_t* row = image.rows[y];
        // Farthest first: the first hit from the right (or the left) is the
        // row's best.
        int32_t hit = -1;
        if (image.bits != 1) {
            hit = n.x > 0 ? CSkwDet_LastInk(row, x0, x1, bpp, channels, below)
                          : CSkwDet_FirstInk(row, x0, x1, bpp, channels, below);
        } else if (n.x > 0) {
            for (int32_t x = x1 - 1; x >= x0 && hit < 0; --x)
                if (content(row, x)) hit = x;
        } else {
            for (int32_t x = x0; x < x1 && hit < 0; ++x)
                if (content(row, x)) hit = x;
        }
        if (hit >= 0) best = std::max(best, n.x * hit + n.y * y + k);
    }
    return best;
}

int32_t CSkwDet_PageShowsNoEdge(EngineImage image, Tetragon page, int32_t dpi) {
    const int32_t sides[4] = {PAGE_SIDE_LEFT, PAGE_SIDE_RIGHT, PAGE_SIDE_TOP, PAGE_SIDE_BOTTOM};
    for (int32_t side : sides)
        if (CSkwDet_SideEdgeSupport(image, page, side, dpi) >= PAGE_EDGE_SUPPORT_PERCENT) return 0;
    return 1;
}

int32_t CSkwDet_KeepContentInside(const PageDetectSettings& s, EngineImage image, int32_t noEdges,
                                  SkewGeometry* g, EdgeFitRecord* rec, const EdgeFitRecord* other,
                                  Tetragon* usePage, PageCorners* page, Tetragon* resultPage) {
    if (g == nullptr || rec == nullptr || usePage == nullptr || !Image_IsValid(image)) return 0;
    if (image.bits != 1 && image.bits != 8 && image.bits != 24) return 0;
    const int32_t dpi = image.xDpi;
    const bool seeded = noEdges != 0 && rec->leftCount <= 0 && rec->rightCount <= 0 &&
                        rec->topCount <= 0 && rec->bottomCount <= 0;
    if (seeded) {
        // No point to start from: the box grows from the image's centre.
        rec->extraCount = 0;
        const double cx = (image.width - 1) / 2.0, cy = (image.height - 1) / 2.0;
        for (const double dx : {-kSeedHalf, kSeedHalf})
            for (const double dy : {-kSeedHalf, kSeedHalf}) CSkwDet_AddCornerPoint(cx + dx, cy + dy, rec);
        CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, image.width, image.height, rec, other, g,
                                     usePage);
    }
    const Tetragon box = *usePage;
    const int32_t sides[4] = {PAGE_SIDE_LEFT, PAGE_SIDE_RIGHT, PAGE_SIDE_TOP, PAGE_SIDE_BOTTOM};
    const int32_t offsets[4] = {Units_ToPixels(s.offsets_left, image.xDpi),
                                Units_ToPixels(s.offsets_right, image.xDpi),
                                Units_ToPixels(s.offsets_top, image.yDpi),
                                Units_ToPixels(s.offsets_bottom, image.yDpi)};
    double push[4] = {};
    bool any = false, paperKnown = false, reached = true;
    int32_t paper[3] = {255, 255, 255};
    for (int32_t i = 0; i < 4; ++i) {
        if (!Finite(SideOf(box, sides[i]))) {
            reached = false;
            continue;
        }
        if (noEdges == 0 &&
            CSkwDet_SideEdgeSupport(image, box, sides[i], dpi) >= PAGE_EDGE_SUPPORT_PERCENT)
            continue;
        if (!paperKnown) {
            CSkwDet_PaperLevels(image, dpi, paper);
            paperKnown = true;
        }
        // One pixel beyond the margin covers the content's soft rim.
        const double margin = std::max(offsets[i], 0) + 1.0;
        const double reach = CSkwDet_ContentReach(image, paper, box, sides[i], -margin);
        if (reach <= -margin) reached = false;
        // The image's own extent beyond the side bounds the move.
        const BoxSide bs = SideOf(box, sides[i]);
        const Vec corners[4] = {{0, 0},
                                {double(image.width - 1), 0},
                                {0, double(image.height - 1)},
                                {double(image.width - 1), double(image.height - 1)}};
        double extent = -1e300;
        for (const Vec& c : corners) extent = std::max(extent, Dot(Sub(c, bs.a), bs.n));
        push[i] = std::min(reach + margin, std::max(extent, 0.0));
        if (push[i] > 0) any = true;
    }
    // A seeded box needs content on every side (a blank page has none).
    if (seeded && !reached) {
        rec->extraCount = 0;
        return 0;
    }
    if (!any) return seeded ? 0 : 1;
    for (int32_t i = 0; i < 4; ++i) {
        if (push[i] <= 0) continue;
        const BoxSide bs = SideOf(box, sides[i]);
        CSkwDet_AddCornerPoint(bs.a.x + bs.n.x * push[i], bs.a.y + bs.n.y * push[i], rec);
        CSkwDet_AddCornerPoint(bs.b.x + bs.n.x * push[i], bs.b.y + bs.n.y * push[i], rec);
    }
    CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, image.width, image.height, rec, other, g, usePage);
    // The page's own corners on a moved side go out to its new line, so that
    // the fill outside the page and the side curves keep the content too; a
    // seeded box is the page.
    auto moveOut = [&](Tetragon* t) {
        if (t == nullptr) return;
        if (seeded) {
            *t = *usePage;
            return;
        }
        double* xs[4] = {&t->tlX, &t->trX, &t->blX, &t->brX};
        double* ys[4] = {&t->tlY, &t->trY, &t->blY, &t->brY};
        // The corners each side holds: TL, TR, BL, BR = 0, 1, 2, 3.
        const int32_t held[4][2] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}};
        for (int32_t i = 0; i < 4; ++i) {
            if (push[i] <= 0) continue;
            const BoxSide bs = SideOf(box, sides[i]);
            for (int32_t j : held[i]) {
                const double beyond = Dot(Sub(Vec{*xs[j], *ys[j]}, bs.a), bs.n);
                if (beyond >= push[i]) continue;
                *xs[j] += bs.n.x * (push[i] - beyond);
                *ys[j] += bs.n.y * (push[i] - beyond);
            }
        }
    };
    if (page != nullptr) {
        moveOut(&page->page);
        moveOut(&page->rect);
    }
    moveOut(resultPage);
    return 1;
}

int32_t CSkwDet_DropPointsOnBacking(EngineImage image, Tetragon rect, int32_t dpi, EdgeFitRecord* rec) {
    if (rec == nullptr || !Image_IsValid(image) || dpi <= 0) return 0;
    if (image.bits != 8 && image.bits != 24) return 0;
    const double gap = std::max(2, dpi / 100), depth = std::max(4, dpi / 25);
    const double half = std::max(2, dpi / 60);
    const double reach = std::max(3.0, kBackingReach * dpi / kInchUnits);
    const int32_t sideNames[4] = {PAGE_SIDE_LEFT, PAGE_SIDE_RIGHT, PAGE_SIDE_TOP, PAGE_SIDE_BOTTOM};
    BoxSide sides[4];
    double lengths[4];
    for (int32_t k = 0; k < 4; ++k) {
        sides[k] = SideOf(rect, sideNames[k]);
        lengths[k] = std::hypot(sides[k].b.x - sides[k].a.x, sides[k].b.y - sides[k].a.y);
        if (!Finite(sides[k]) || !(lengths[k] > 0)) return 0;
    }
    EdgePoint* lists[4] = {rec->left, rec->right, rec->top, rec->bottom};
    const int32_t counts[4] = {rec->leftCount, rec->rightCount, rec->topCount, rec->bottomCount};
    std::vector<uint8_t> values;
    int32_t edge[4] = {-1, -1, -1, -1};   // each side's edge support, once needed
    int32_t dropped = 0;
    for (int32_t l = 0; l < 4; ++l) {
        if (lists[l] == nullptr) continue;
        for (int32_t i = 0; i < counts[l]; ++i) {
            EdgePoint& p = lists[l][i];
            if (p.cls < 0) continue;
            const Vec v{p.x, p.y};
            // The side the point lies farthest beyond, whichever list holds
            // it (a point beyond a corner belongs to the neighbouring side).
            int32_t k = 0;
            double beyond = -1e300;
            for (int32_t j = 0; j < 4; ++j) {
                const double b = Dot(Sub(v, sides[j].a), sides[j].n);
                if (b > beyond) beyond = b, k = j;
            }
            if (beyond <= reach) continue;
            // The side's nearest place to the point, held clear of the
            // corners so that the inside strip lies on the page.
            const BoxSide& bs = sides[k];
            const Vec along = Unit(Sub(bs.b, bs.a));
            const double clear = std::min(gap + depth + half, lengths[k] / 2);
            const double t = std::clamp(Dot(Sub(v, bs.a), along), clear, lengths[k] - clear);
            const Vec q{bs.a.x + along.x * t, bs.a.y + along.y * t};
            if (edge[k] < 0) edge[k] = CSkwDet_SideEdgeSupport(image, rect, sideNames[k], dpi);
            if (edge[k] < PAGE_EDGE_SUPPORT_PERCENT) continue;
            const int32_t in = StripMedian(image, q, bs.n, along, -gap, -gap - depth, half, &values);
            if (in < 0) continue;
            const int32_t between = SegmentMedian(image, q, v, gap, &values);
            if (between < 0 || std::abs(between - in) < kEdgeStep) continue;
            // Near the image border the outside strip may not fit: the
            // side's edge and the level unlike the paper's then suffice.
            const int32_t out = StripMedian(image, q, bs.n, along, gap, gap + depth, half, &values);
            if (out < 0 || std::abs(between - out) < std::abs(between - in)) {
                p.cls = EDGE_DROPPED;
                ++dropped;
            }
        }
    }
    return dropped;
}
