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
// Paper only a few levels off the lid (10 to 20) shows its edge to a long
// look but not to the edge scans' windows. Beyond a side moved to the
// content, the median level of many places along the side at each distance
// (a profile across it) shows that edge as a sharp step that stays: the side
// then goes to the edge instead. The edge's distance at each half of a side
// gives the page's turn against the box; where two sides agree on a turn
// the box turns by it and the sides are placed again, since the content's
// lines or an edge fit that saw the faint edge along part of a side only
// give the angle less closely.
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
#include <utility>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Units.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/geometry/pagedetect/CSkwDetInkScan.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"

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
// Points closer than this beyond their side (pixels at 200 dpi) are the
// side's own.
constexpr double kBackingReach = 4.0;
// The faint edge of paper a few levels off the lid: the level profile across
// a side is the median of this many places along it at each distance.
constexpr int32_t kProfilePlaces = 48;
// A turn of the page against the box that its faint edges show is taken
// from this size (degrees) on, when the sides agree within the spread.
constexpr double kLeastTurn = 0.02;
constexpr double kTurnSpread = 0.15;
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

// std::lround's value (halves away from zero) without the library call, for
// the many sample places of the strips and profiles; a place no long can
// hold gives -1, which lies outside every image as lround's would.
inline long RoundHalfAway(double v) {
    if (!(std::fabs(v) < 1e15)) return -1;
    const long t = static_cast<long>(v);   // towards zero; v - t is exact
    const double f = v - static_cast<double>(t);
    return f >= 0.5 ? t + 1 : (f <= -0.5 ? t - 1 : t);
}

// The first channel's level (0 or 255 on a 1-bit image).
int32_t Level(const EngineImage& image, int32_t x, int32_t y) {
    const uint8_t* row = image.rows[y];
    if (image.bits == 1) return (row[x >> 3] & (0x80u >> (x & 7))) != 0 ? 255 : 0;
    return row[static_cast<size_t>(x) * BytesPerPixel(image)];
}

// The value at the middle (size / 2) of the values in order, as
// std::nth_element leaves it; many values are counted in a histogram instead.
int32_t ByteMedian(std::vector<uint8_t>* values) {
    constexpr size_t kCountFrom = 64;
    const size_t mid = values->size() / 2;
    if (values->size() < kCountFrom) {
        std::nth_element(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(mid), values->end());
        return (*values)[mid];
    }
    uint32_t hist[256] = {};
    for (const uint8_t v : *values) ++hist[v];
    size_t below = 0;
    int32_t level = 0;
    while (below + hist[level] <= mid) below += hist[level++];
    return level;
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
            const long x = RoundHalfAway(q.x + n.x * d + along.x * u);
            const long y = RoundHalfAway(q.y + n.y * d + along.y * u);
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) return -1;
            values->push_back(static_cast<uint8_t>(Level(image, int32_t(x), int32_t(y))));
        }
    }
    if (values->empty()) return -1;
    return ByteMedian(values);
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
            const long x = RoundHalfAway(q.x + u.x * t + across.x * k);
            const long y = RoundHalfAway(q.y + u.y * t + across.y * k);
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            values->push_back(static_cast<uint8_t>(Level(image, int32_t(x), int32_t(y))));
        }
    if (values->size() < 4) return -1;
    return ByteMedian(values);
}

// The median level at distance d beyond the segment a-b (outward normal n)
// over kProfilePlaces places along its middle; -1 when fewer than half of
// them lie inside the image.
int32_t ProfileLevel(const EngineImage& image, Vec a, Vec b, Vec n, double d, std::vector<uint8_t>* values) {
    values->clear();
    for (int32_t k = 0; k < kProfilePlaces; ++k) {
        const double t = (1.0 - kSideSpan) / 2 + kSideSpan * (k + 0.5) / kProfilePlaces;
        const long x = RoundHalfAway(a.x + (b.x - a.x) * t + n.x * d);
        const long y = RoundHalfAway(a.y + (b.y - a.y) * t + n.y * d);
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
        values->push_back(static_cast<uint8_t>(Level(image, int32_t(x), int32_t(y))));
    }
    if (static_cast<int32_t>(values->size()) * 2 < kProfilePlaces) return -1;
    return ByteMedian(values);
}

// The distance beyond the segment a-b (outward normal n) of a page edge too
// faint for the edge scans between the content's reach and the image's
// extent: the level profile leaves the paper's level (its median over the
// depth inside the reach) by half an edge step, reaches a whole step within
// a few pixels (shading and vignetting change far more slowly) and stays
// that far off for the depth after. -1 when there is none.
double FaintEdge(const EngineImage& image, Vec a, Vec b, Vec n, double reach, double extent, int32_t dpi) {
    const int32_t depth = std::max(4, dpi / 25), sharp = std::max(3, dpi / 50);
    const int32_t first = static_cast<int32_t>(std::floor(reach)) - depth;
    const int32_t last = static_cast<int32_t>(std::floor(extent));
    if (last - first < 3 * depth) return -1;
    std::vector<uint8_t> values;
    std::vector<int32_t> profile(static_cast<size_t>(last - first + 1));
    for (int32_t d = first; d <= last; ++d) profile[size_t(d - first)] = ProfileLevel(image, a, b, n, d, &values);
    std::vector<int32_t> inside;
    for (int32_t i = 0; i < depth; ++i)
        if (profile[size_t(i)] >= 0) inside.push_back(profile[size_t(i)]);
    if (static_cast<int32_t>(inside.size()) * 2 < depth) return -1;
    std::nth_element(inside.begin(), inside.begin() + std::ptrdiff_t(inside.size() / 2), inside.end());
    const int32_t paper = inside[inside.size() / 2];
    auto off = [&](int32_t i) { return profile[size_t(i)] < 0 ? -1 : std::abs(profile[size_t(i)] - paper); };
    const int32_t n0 = last - first + 1;
    for (int32_t i = depth + 1; i + depth < n0; ++i) {
        if (off(i) < 0) return -1;
        if (off(i) < kEdgeStep) continue;
        // Where it left the paper, and whether it did so sharply.
        int32_t start = i;
        while (start > depth && off(start - 1) >= kEdgeStep / 2) --start;
        if (i - start > sharp) return -1;
        std::vector<int32_t> beyond;
        for (int32_t j = i; j <= i + depth; ++j) {
            if (off(j) < kEdgeStep / 2) return -1;
            beyond.push_back(profile[size_t(j)]);
        }
        std::nth_element(beyond.begin(), beyond.begin() + std::ptrdiff_t(beyond.size() / 2), beyond.end());
        // The edge: where the profile crosses half way from the paper to
        // what lies beyond, between whole pixels.
        const double half = std::abs(beyond[beyond.size() / 2] - paper) / 2.0;
        int32_t j = start;
        while (j < i && off(j) < half) ++j;
        const double before = off(j - 1), at = off(j);
        const double f = at > before ? std::clamp((half - before) / (at - before), 0.0, 1.0) : 1.0;
        return first + (j - 1) + f - 0.5;
    }
    return -1;
}

// The steps (levels) between the median of a strip just outside one side
// of box and one just inside, at the places along its middle where both
// strips lie inside the image. The strips keep clear of the edge's own blur
// and of the fit's pixel or two of error; they reach a twenty-fifth of an
// inch.
std::vector<int32_t> PlaceSteps(const EngineImage& image, Tetragon box, int32_t side, int32_t dpi) {
    std::vector<int32_t> steps;
    const BoxSide bs = SideOf(box, side);
    if (!Finite(bs) || dpi <= 0) return steps;
    const Vec along = Unit(Sub(bs.b, bs.a));
    const double gap = std::max(2, dpi / 100), depth = std::max(4, dpi / 25);
    const double half = std::max(2, dpi / 60);
    std::vector<uint8_t> values;
    for (int32_t i = 0; i < kSidePositions; ++i) {
        const double t = (1.0 - kSideSpan) / 2 + kSideSpan * (i + 0.5) / kSidePositions;
        const Vec q{bs.a.x + (bs.b.x - bs.a.x) * t, bs.a.y + (bs.b.y - bs.a.y) * t};
        const int32_t out = StripMedian(image, q, bs.n, along, gap, gap + depth, half, &values);
        if (out < 0) continue;
        const int32_t in = StripMedian(image, q, bs.n, along, -gap, -gap - depth, half, &values);
        if (in >= 0) steps.push_back(std::abs(out - in));
    }
    return steps;
}

// The median of a side's PlaceSteps; -1 when fewer than three places have
// both strips inside the image.
int32_t MedianStep(std::vector<int32_t> steps) {
    if (static_cast<int32_t>(steps.size()) < kLeastPlaces) return -1;
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// The percentage of a side's PlaceSteps that are edge steps; 100 when fewer
// than three places have both strips inside the image.
int32_t EdgeSupport(const std::vector<int32_t>& steps) {
    const int32_t places = static_cast<int32_t>(steps.size());
    if (places < kLeastPlaces) return 100;
    const auto edges = std::count_if(steps.begin(), steps.end(), [](int32_t v) { return v >= kEdgeStep; });
    return static_cast<int32_t>(edges) * 100 / places;
}

// The turn (degrees) of a faint edge against the segment a-b: its distance
// at each half of the segment; false when either half shows none.
bool SideTurn(const EngineImage& image, Vec a, Vec b, Vec n, double reach, double extent, int32_t dpi,
              double* turn) {
    const Vec mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const double e0 = FaintEdge(image, a, mid, n, reach, extent, dpi);
    const double e1 = FaintEdge(image, mid, b, n, reach, extent, dpi);
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (e0 <= reach || e1 <= reach || !(length > 0)) return false;
    const Vec u = Unit(Sub(b, a));
    const double cross = u.x * n.y - u.y * n.x;
    *turn = std::atan((e1 - e0) / (length / 2) * cross) * 180.0 / ENGINE_PI;
    return true;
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
    if (!Finite(SideOf(box, side))) return 100;
    return EdgeSupport(PlaceSteps(image, box, side, dpi));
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

namespace {

// One pass of CSkwDet_KeepContentInside. With turn non-null, a pass whose
// faint page edges show the page turned against the box by more than
// kLeastTurn (their two halves' distances differ alike on at least two
// sides) changes nothing and gives that turn (degrees, the box's angle's
// sense) instead.
// The paper level of the image (CSkwDet_PaperLevels), measured once for
// both passes.
struct PaperLevel {
    bool known = false;
    int32_t level[3] = {255, 255, 255};
    const int32_t* Of(const EngineImage& image, int32_t dpi) {
        if (!known) CSkwDet_PaperLevels(image, dpi, level);
        known = true;
        return level;
    }
};

int32_t KeepContentPass(const PageDetectSettings& s, EngineImage image, int32_t noEdges, SkewGeometry* g,
                        EdgeFitRecord* rec, const EdgeFitRecord* other, Tetragon* usePage, PageCorners* page,
                        Tetragon* resultPage, PaperLevel* paper, double* turn) {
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
    double push[4] = {}, reaches[4] = {}, extents[4] = {};
    bool examined[4] = {};
    bool any = false, reached = true;
    // The edge steps of the sides that show an edge, for their turn below.
    std::vector<int32_t> steps[4];
    for (int32_t i = 0; i < 4; ++i) {
        if (!Finite(SideOf(box, sides[i]))) {
            reached = false;
            continue;
        }
        if (noEdges == 0) {
            steps[i] = PlaceSteps(image, box, sides[i], dpi);
            if (EdgeSupport(steps[i]) >= PAGE_EDGE_SUPPORT_PERCENT) continue;
        }
        // One pixel beyond the margin covers the content's soft rim.
        const double margin = std::max(offsets[i], 0) + 1.0;
        const double reach = CSkwDet_ContentReach(image, paper->Of(image, dpi), box, sides[i], -margin);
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
        examined[i] = true;
        reaches[i] = reach;
        extents[i] = extent;
    }
    // A side moved to the content may yet have the page's edge beyond it,
    // too faint for the edge scans (paper a few levels off the lid): the
    // crop then runs along that edge. The profiles run along the sides of
    // the box moved out to the content, which span the content.
    Vec moved[4][2];
    for (int32_t i = 0; i < 4; ++i) {
        if (!Finite(SideOf(box, sides[i]))) continue;
        const BoxSide bs = SideOf(box, sides[i]);
        moved[i][0] = {bs.a.x + bs.n.x * push[i], bs.a.y + bs.n.y * push[i]};
        moved[i][1] = {bs.b.x + bs.n.x * push[i], bs.b.y + bs.n.y * push[i]};
    }
    // Each side's ends move out with the sides across them: left and right
    // hold top (a) and bottom (b) ends, top and bottom left (a) and right (b).
    const int32_t across[4][2] = {{2, 3}, {2, 3}, {0, 1}, {0, 1}};
    double faint[4] = {-1, -1, -1, -1};
    std::vector<double> turns;
    for (int32_t i = 0; i < 4; ++i) {
        if (!examined[i]) continue;
        const BoxSide bs = SideOf(box, sides[i]);
        Vec a = moved[i][0], b = moved[i][1];
        for (int32_t e = 0; e < 2; ++e) {
            const int32_t j = across[i][e];
            if (!examined[j] && push[j] <= 0) continue;
            const BoxSide other = SideOf(box, sides[j]);
            Vec& end = e == 0 ? a : b;
            end = {end.x + other.n.x * push[j], end.y + other.n.y * push[j]};
        }
        // a and b lie push[i] beyond the side; distances stay the side's.
        a = {a.x - bs.n.x * push[i], a.y - bs.n.y * push[i]};
        b = {b.x - bs.n.x * push[i], b.y - bs.n.y * push[i]};
        faint[i] = FaintEdge(image, a, b, bs.n, reaches[i], extents[i], dpi);
        if (turn == nullptr || faint[i] <= reaches[i]) continue;
        turns.push_back(0);
        if (!SideTurn(image, a, b, bs.n, reaches[i], extents[i], dpi, &turns.back())) turns.pop_back();
    }
    // Sides that show a faint edge (paper a few tens of levels off the lid)
    // may have been fitted to the edge along part of their length only:
    // their turn counts too.
    for (int32_t i = 0; i < 4 && turn != nullptr; ++i) {
        if (examined[i] || !Finite(SideOf(box, sides[i]))) continue;
        const BoxSide bs = SideOf(box, sides[i]);
        const int32_t step = MedianStep(std::move(steps[i]));
        if (step < 0 || step >= kContentContrast) continue;
        const double window = dpi / 8.0;
        turns.push_back(0);
        if (!SideTurn(image, bs.a, bs.b, bs.n, -window, window, dpi, &turns.back())) turns.pop_back();
    }
    if (turn != nullptr && turns.size() >= 2) {
        // The sides that agree with the median turn (a side fitted to the
        // image border or to the content shows none).
        std::sort(turns.begin(), turns.end());
        const double median = turns[turns.size() / 2];
        double mean = 0;
        int32_t agree = 0;
        for (double t : turns)
            if (std::fabs(t - median) <= kTurnSpread) mean += t, ++agree;
        mean /= std::max(agree, 1);
        if (agree >= 2 && std::fabs(mean) > kLeastTurn) {
            *turn = mean;
            return 0;
        }
    }
    for (int32_t i = 0; i < 4; ++i) {
        if (faint[i] > reaches[i]) push[i] = std::min(faint[i], std::max(extents[i], 0.0));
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

}  // namespace

int32_t CSkwDet_KeepContentInside(const PageDetectSettings& s, EngineImage image, int32_t noEdges,
                                  SkewGeometry* g, EdgeFitRecord* rec, const EdgeFitRecord* other,
                                  Tetragon* usePage, PageCorners* page, Tetragon* resultPage) {
    if (g == nullptr || rec == nullptr || usePage == nullptr || !Image_IsValid(image)) return 0;
    double turn = 0;
    PaperLevel paper;
    const int32_t kept = KeepContentPass(s, image, noEdges, g, rec, other, usePage, page, resultPage, &paper, &turn);
    if (turn == 0) return kept;
    // The faint edges give the page's angle more closely than the content
    // or the edge points that missed them: the box turns and the pass runs
    // again.
    g->Angle += turn;
    CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, image.width, image.height, rec, other, g, usePage);
    return KeepContentPass(s, image, noEdges, g, rec, other, usePage, page, resultPage, &paper, nullptr);
}

int32_t CSkwDet_DropPointsOnBacking(EngineImage image, Tetragon rect, int32_t dpi, EdgeFitRecord* rec) {
    if (rec == nullptr || !Image_IsValid(image) || dpi <= 0) return 0;
    if (image.bits != 8 && image.bits != 24) return 0;
    const double gap = std::max(2, dpi / 100), depth = std::max(4, dpi / 25);
    const double half = std::max(2, dpi / 60);
    const double reach = std::max(3.0, kBackingReach * dpi / ENGINE_SETTINGS_DPI);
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
