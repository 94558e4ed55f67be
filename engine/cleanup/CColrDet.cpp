// CColrDet.cpp: colour detection: does a colour page really hold colour?
//
//   CColrDet_Enable, CColrDet_LoadSettings, CColrDet_SaveResults   store side
//   CColrDet_DetectColor, CColrDet_Decide                          analysis, decision
//
// The page inside its tetragon (less a margin) is reduced to half size, each
// pixel the darkest of its four, so thin dark strokes survive. The margin
// keeps the page's edge zone (shadows, scanner background) out; a side with
// blank paper beyond it is no page edge but the first ink of a page whose
// edge page detection could not see, and keeps its place. Pixels at
// colour edges are set aside and the rest clustered in the colour cube
// (ColorCube_GrowClusters). What only looks like colour is then removed:
// fringes around dark strokes (JPEG chroma bleeding, lens colour error) by
// blanking the labels near dark-grayish pixels, scanner streaks by blanking
// the rows and columns in which one cluster is concentrated, and on a tinted
// paper the mixtures of the paper with black and white, which lie in the
// triangle of the dark reference, the light reference and the paper colour.
// Each remaining colour cluster carries its excess: how far its mean lies
// beyond the gray margin. The score sums the excess of the colour pixels in
// tenth-inch blocks, keeps blocks above a threshold and grouped with their
// neighbours, and relates the groups' weight to the page's block count; one
// colour cluster holding a large share decides the page at once.
//
// The decision compares the score with a small-object threshold and a
// large-area threshold (both moved by the aggressiveness settings) and gives
// the content code with a confidence that grows with the score's distance
// from the threshold.
#include "engine/cleanup/CColrDet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/GeometryChecks.h"

namespace {

using module_store::OutputFormat;
using module_store::ReadDouble;
using module_store::ReadInt;
using module_store::SetDouble;
using module_store::SetInt;

constexpr int32_t kNeutral = 128;               // aggressiveness without correction
constexpr int32_t kFirstLabel = 2;              // labels 0 and 1 are never clusters
constexpr int32_t kMinClusters = 3;             // room for at least one cluster
constexpr int32_t kMaxClusters = 255;           // labels fit a byte
constexpr int32_t kMarginDpi = 300;             // the margin is in 1/300 inch
constexpr int32_t kGrayOffset = 12;             // fringe levels are lowered by this
constexpr int32_t kBlocksPerInch = 10;          // score blocks are a tenth of an inch
constexpr int32_t kGroupRadius = 2;             // seed blocks this close form a group
constexpr int32_t kGroupMinBlocks = 3;
// Mask value in edges_; 0 means the pixel takes part in the clustering.
constexpr uint8_t kEdge = 1;
constexpr double kPlaneEpsilon = 1e-6;          // below: no colour-background plane
constexpr EngineStatus kNoPlane = -1;           // what a degenerate plane answers
constexpr double kInsideWeight = 0.35;          // distance weights beside the triangle
constexpr double kOutsideWeight = 1.15;

// Classify tests these in the order white, black, gray, colour, and the first match wins.
enum ClusterClass { CLASS_WHITE = 0, CLASS_BLACK = 1, CLASS_GRAY = 2, CLASS_COLOUR = 3 };

// Means are on a 0 to 255 scale and spread is the largest channel mean less the smallest. Excess
// has a meaning only while the cluster is flagged in colour_. A label without pixels keeps count 0
// and zero means.
struct Cluster {
    double red, green, blue;
    double brightness;
    double spread;
    double excess;
    int32_t count;
};

// A point or direction in the colour cube, with red, green and blue as x, y and z.
struct Vec3 {
    double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

// Brightness times ten, 0 to 2550, kept whole so that comparisons need no division. A limit on the
// 0 to 255 scale must be multiplied by ten before it is compared with this.
int32_t Weight(const uint8_t* p) { return p[0] + 7 * p[1] + 2 * p[2]; }

// Class of a cluster, and its confidence; the colour class stores its excess.
int32_t Classify(Cluster& c, int32_t diff, int32_t brightnessThr, int32_t darkThr, int32_t* confidence) {
    // Stays 0 for white, black and the plain gray test, so those answers carry confidence 0, which
    // Run turns into 100 for a background without colour.
    double value = 0.0;
    int32_t cls;
    // With a brightness threshold of 32 all three means must exceed 224 to count as white.
    const double light = 256 - brightnessThr;
    if (c.red > light && c.green > light && c.blue > light) {
        cls = CLASS_WHITE;
    } else if (c.red < darkThr && c.green < darkThr && c.blue < darkThr) {
        cls = CLASS_BLACK;
    } else if (2.0 * diff - (diff - 8) * c.brightness / 256.0 > c.spread) {
        // The allowed spread shrinks as the cluster gets lighter: with diff 16 it is 32 at
        // brightness 0, 28 at 128 and nearly 24 at full brightness. Below it the cluster is gray
        // without a look at its distance.
        cls = CLASS_GRAY;
    } else {
        // Distance of the mean colour from the gray axis. For 200, 100, 100 the mean is 133.3 and
        // d about 81.6.
        const double mean = (c.red + c.green + c.blue) / 3.0;
        const double d = std::sqrt((c.red - mean) * (c.red - mean) + (c.green - mean) * (c.green - mean) +
                                   (c.blue - mean) * (c.blue - mean));
        // Dark colours are unreliable, so the margin grows below brightness 64: at 16 it is 128 -
        // 64 + diff, from 64 upward just diff. The colour 200, 100, 100 has brightness 120, so
        // with diff 16 its excess is about 65.6.
        const double margin = std::max(0.0, 128.0 - 16.0 * std::sqrt(c.brightness)) + diff;
        if (d < margin) {
            cls = CLASS_GRAY;
            // A gray near the margin gets a high value, meaning that it is almost colour; Run
            // subtracts it from 100.
            value = d;
        } else {
            cls = CLASS_COLOUR;
            value = d - margin;
            // Written in this branch alone, so a cluster that later falls into another class keeps
            // its old excess. Readers must look at colour_ first, as Score does.
            c.excess = value;
        }
    }
    // Five points per unit, so a value of 20 or more gives the full 100.
    if (confidence != nullptr) *confidence = static_cast<int32_t>(std::min(5.0 * value, 100.0));
    return cls;
}

// Distance from (x, y) to the segment a-b, not to the endless line: t is the foot's position along
// the segment, clamped to its ends. For (0,0)-(10,0) and the point (13,4), t is cut from 1.3 to 1
// and the distance is 5. A segment of length 0 is treated as the point a.
double SegmentDistance(double ax, double ay, double bx, double by, double x, double y) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ax + t * dx - x, ey = ay + t * dy - y;
    return std::sqrt(ex * ex + ey * ey);
}

// Which sides of the page tetragon have blank paper beyond them.
struct PaperSides {
    // False means that the side is taken as a true page edge and gets the margin; every early
    // return of PaperBeyond relies on this default.
    bool left = false, top = false, right = false, bottom = false;
};

// A strip of `width` pixels beyond each side of the tetragon's box: blank
// paper when it lies wholly in the image and (nearly) every pixel is light
// and unsaturated. A page edge found by page detection has the scanner
// background beyond it, or the image ends there.
PaperSides PaperBeyond(const EngineImage& image, const Tetragon& t, int32_t width) {
    PaperSides sides;
    if (width < 1) return sides;
    // Rounds down for negative coordinates too, -0.5 to -1, where a plain cast would give 0 and
    // shift the strip.
    const auto floorInt = [](double v) { return int64_t(std::floor(v)); };
    // The box is half open: left and top belong to it, right and bottom are the first column and
    // row beyond it.
    const int64_t left = floorInt(std::min(t.tlX, t.blX)), right = floorInt(std::max(t.trX, t.brX)) + 1;
    const int64_t top = floorInt(std::min(t.tlY, t.trY)), bottom = floorInt(std::max(t.blY, t.brY)) + 1;
    if (left >= right || top >= bottom) return sides;
    const int32_t ch = image.channels;
    // Light: brightness at least kPaperLight of 255; unsaturated: channels
    // within kPaperSpread. At most one pixel in kPaperInk may fail.
    constexpr int32_t kPaperLight = 160, kPaperSpread = 48, kPaperInk = 200;
    auto blank = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        // A strip that sticks out of the image is refused, not clipped, since the image ending
        // there means a page edge.
        if (x0 < 0 || y0 < 0 || x1 > image.width || y1 > image.height || x0 >= x1 || y0 >= y1) return false;
        int64_t all = 0, ink = 0;
        // Every second row and column is enough for a share, and costs a quarter of the reads.
        for (int64_t y = y0; y < y1; y += 2) {
            const uint8_t* row = image.rows[y];
            for (int64_t x = x0; x < x1; x += 2) {
                const uint8_t* p = row + x * ch;
                const int32_t hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                ++all;
                if (Weight(p) < kPaperLight * 10 || hi - lo > kPaperSpread) ++ink;
            }
        }
        // Whole-number form of ink / all <= 1/200. A strip of 1000 samples may hold 5 failing
        // ones, a strip of fewer than 200 none.
        return ink * kPaperInk <= all;
    };
    // Strips are clipped along the side only. Across it they keep their full width, so that blank
    // can see when they leave the image.
    const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(right, image.width);
    const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min<int64_t>(bottom, image.height);
    sides.left = blank(left - width, y0, left, y1);
    sides.right = blank(right, y0, right + width, y1);
    sides.top = blank(x0, top - width, x1, top);
    sides.bottom = blank(x0, bottom, x1, bottom + width);
    return sides;
}

// The work of one analysis: the half image, its ranges, masks and labels.
class Analysis {
public:
    // Only the reference and the pointer are kept, so both objects must outlive the analysis.
    // Counters such as total_ and used_ start from their initialisers and Run does not reset them:
    // use one object per page.
    Analysis(const ColorDetectSettings& s, ColorDetectResults* r) : s_(s), r_(r) {}
    EngineStatus Run(EngineImage image, Tetragon page);

private:
    // The steps are in the order in which Run calls them; each reads what earlier ones left in the
    // members.
    EngineStatus Reduce(EngineImage image, Tetragon page);
    void MarkEdges();
    EngineStatus Cluster();
    void BlankFringes();
    EngineStatus BlankStreaks();
    bool SeparateColourBackground();
    EngineStatus Score();

    // Three bytes per pixel whatever the source had; x and y are not checked.
    const uint8_t* Half(int32_t x, int32_t y) const { return half_->rows[y] + 3 * x; }
    // Label by the pixel's colour alone, none_ if its bin is in no cluster. It ignores edges and
    // blanking, whereas lab_ holds what is left after them; the passes below choose between the
    // two on purpose.
    int32_t BinLabel(int32_t x, int32_t y) const { return labels_[bins_[int64_t(y) * w_ + x]]; }

    const ColorDetectSettings& s_;
    ColorDetectResults* r_;
    // none_ is the label for no cluster and lies above every cluster label. It is a valid index,
    // so the tables by label have none_ + 1 entries.
    int32_t none_ = 0, radius_ = 0, edgeThreshold_ = 0, darkGray_ = 0, lightGray_ = 0, diff_ = 0;
    // Resolution and size of the half image. Clusters have the labels from kFirstLabel up to, not
    // including, used_; background_ is the label with the most pixels, -1 until one is found.
    int32_t hx_ = 0, hy_ = 0, w_ = 0, h_ = 0, used_ = kFirstLabel, background_ = -1;
    // Pixels in the histogram: inside the row ranges and not on an edge. All percentages in Run
    // refer to this number.
    int64_t total_ = 0;
    ImageOwner half_;
    // For each row of the half image the first column of the page and the column after its last.
    PoolArray<int32_t> first_, last_;
    // Both have one byte per half-image pixel: the edge mask, and the label that the blanking
    // passes reduce to none_.
    PoolArray<uint8_t> edges_, lab_;
    // Both are indexed by colour bin: the pixel count and the cluster label.
    PoolArray<int32_t> counts_, labels_;
    PoolArray<uint16_t> bins_;   // colour bin of every half-image pixel
    PoolArray<struct Cluster> clusters_;
    // By label: 1 while the cluster counts as colour.
    PoolArray<uint8_t> colour_;
    Vec3 lightRef_{}, darkRef_{};
};

EngineStatus Analysis::Reduce(EngineImage image, Tetragon page) {
    hx_ = image.xDpi / 2;
    hy_ = image.yDpi / 2;
    w_ = image.width / 2;
    h_ = image.height / 2;
    EngineStatus rc = Image_Alloc(half_.get(), 24, 3, -1, w_, h_, std::max(hx_, 1), std::max(hy_, 1), 1);
    if (rc < 0) return rc;
    first_ = PoolArray<int32_t>::Uninitialised(h_);
    last_ = PoolArray<int32_t>::Uninitialised(h_);
    if (!first_ || !last_) return Engine_Error(ENGINE_NO_MEMORY);
    // In half-image pixels: a step of 75 at 300 dpi gives 75 * 150 / 300 = 37, about a quarter
    // inch.
    const int32_t margin = s_.stepInside * hx_ / kMarginDpi;
    // Must come before the tetragon is scaled, as it looks at the full image; twice the margin
    // there is the same length on paper.
    const PaperSides paper = PaperBeyond(image, page, 2 * margin);
    Tetra_ScalePercent(50.0, &page);
    // Halved but not yet shrunk: the positions to which sides with paper beyond them go back.
    const Tetragon box = page;
    Tetra_Offset(margin, &page);   // unmoved when the page is too small to shrink
    // A side with blank paper beyond it is no page edge (page detection put
    // it at the first ink): it keeps its place, so ink along it is counted.
    if (paper.left) page.tlX = box.tlX, page.blX = box.blX;
    if (paper.right) page.trX = box.trX, page.brX = box.brX;
    if (paper.top) page.tlY = box.tlY, page.trY = box.trY;
    if (paper.bottom) page.blY = box.blY, page.brY = box.brY;
    // Taken after the sides are put back, since all later passes see the page only through these
    // ranges.
    RowRange_FromTetra(&page, w_, h_, first_.get(), last_.get());
    RowRange_ApplyMargin(w_, h_, margin, first_.get(), last_.get());
    const int32_t ch = image.channels;
    for (int32_t y = 0; y < h_; ++y) {
        // Both source rows exist because h_ is the height halved and rounded down; an odd last row
        // or column is left out.
        const uint8_t* a = image.rows[2 * y];
        const uint8_t* b = image.rows[2 * y + 1];
        uint8_t* out = half_->rows[y];
        const int32_t x1 = std::min(last_[y], w_);
        for (int32_t x = std::max(first_[y], 0); x < x1; ++x) {
            // The darkest of the four; the later one among equals.
            const uint8_t* best = a + 2 * x * ch;
            // A whole pixel is taken over, not the minimum of each channel, so the half image gets
            // no colour that the page does not have.
            int32_t bestWeight = Weight(best);
            const uint8_t* p = best + ch;
            int32_t wk = Weight(p);
            if (wk <= bestWeight) bestWeight = wk, best = p;
            p = b + 2 * x * ch;
            wk = Weight(p);
            if (wk <= bestWeight) bestWeight = wk, best = p;
            p += ch;
            wk = Weight(p);
            if (wk <= bestWeight) best = p;
            out[3 * x] = best[0];
            out[3 * x + 1] = best[1];
            out[3 * x + 2] = best[2];
        }
    }
    return ENGINE_OK;
}

// Each pixel is compared with its left neighbour and the three below it, so a pair of neighbours
// is met once. Only two rows of weights are held at a time.
void Analysis::MarkEdges() {
    const int32_t t = edgeThreshold_;
    PoolArray<int32_t> weights = PoolArray<int32_t>::Uninitialised(2 * size_t(w_));
    // Without the buffer the mask stays all zero and the analysis goes on with no pixel set aside.
    if (!weights) return;
    int32_t* here = weights.get();
    int32_t* next = here + w_;
    // Row 0 is loaded as the next row because the loop starts by swapping the two buffers.
    for (int32_t x = 0; x < w_; ++x) next[x] = Weight(Half(x, 0));
    // One channel is enough, so an edge between two colours of equal brightness is found too. An
    // edge strength of 48 gives a limit of 57.
    auto differs = [t](const uint8_t* p, const uint8_t* q) {
        return std::abs(p[0] - q[0]) >= t || std::abs(p[1] - q[1]) >= t || std::abs(p[2] - q[2]) >= t;
    };
    for (int32_t y = 0; y + 1 < h_; ++y) {
        std::swap(here, next);
        for (int32_t x = 0; x < w_; ++x) next[x] = Weight(Half(x, y + 1));
        // Keeps x - 1 and x + 1 within the row's range and the image; last_ is exclusive, hence
        // the 2.
        const int32_t x0 = std::max(first_[y] + 1, 1), x1 = std::min(last_[y] - 2, w_ - 2);
        uint8_t* mark = edges_.get() + int64_t(y) * w_;
        uint8_t* below = mark + w_;
        const uint8_t* row = Half(0, y);
        const uint8_t* down = Half(0, y + 1);
        for (int32_t x = x0; x <= x1; ++x) {
            const uint8_t* p = row + 3 * x;
            const int32_t wp = here[x];
            // Left, lower left, lower, lower right: the brighter of an edge pair is marked.
            if (differs(p, p - 3)) (wp > here[x - 1] ? mark[x] : mark[x - 1]) = kEdge;
            // At equal weight the mark goes to the neighbour. Marking the brighter pixel leaves
            // the dark stroke itself in the histogram and takes out the blend beside it.
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (differs(p, down + 3 * (x + dx))) (wp > next[x + dx] ? mark[x] : below[x + dx]) = kEdge;
        }
    }
    // Pixels on the image border never count as edges.
    for (int32_t y = 0; y < h_; ++y) {
        edges_[int64_t(y) * w_] = 0;
        edges_[int64_t(y) * w_ + w_ - 1] = 0;
    }
    std::memset(edges_.get(), 0, size_t(w_));
    std::memset(edges_.get() + int64_t(h_ - 1) * w_, 0, size_t(w_));
}

EngineStatus Analysis::Cluster() {
    counts_ = PoolArray<int32_t>::Zeroed(COLOR_CUBE_BINS);
    labels_ = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    clusters_ = PoolArray<struct Cluster>::Zeroed(size_t(none_) + 1);
    // Three sums per label, in 64 bits, of bin coordinates from 0 to 31.
    PoolArray<int64_t> sums = PoolArray<int64_t>::Zeroed(3 * (size_t(none_) + 1));
    bins_ = PoolArray<uint16_t>::Zeroed(size_t(w_) * size_t(h_));
    if (!counts_ || !labels_ || !clusters_ || !sums || !bins_) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = 0; y < h_; ++y) {
        const uint8_t* mark = edges_.get() + int64_t(y) * w_;
        uint16_t* bin = bins_.get() + int64_t(y) * w_;
        const uint8_t* row = Half(0, y);
        // The whole row gets bins, not just the page range, because BlankStreaks asks BinLabel for
        // full columns.
        for (int32_t x = 0; x < w_; ++x) bin[x] = uint16_t(ColorCube_Bin(row + 3 * x));
        for (int32_t x = std::max(first_[y], 0); x < std::min(last_[y], w_); ++x) {
            if (mark[x] == kEdge) continue;
            ++counts_[bin[x]];
            ++total_;
        }
    }
    // Bins that the growth leaves alone answer none_.
    std::fill(labels_.get(), labels_.get() + COLOR_CUBE_BINS, none_);
    EngineStatus rc = ColorCube_GrowClusters(counts_.get(), labels_.get(), none_, kFirstLabel, none_,
                                             s_.clusterDistance, &used_);
    if (rc < 0) return rc;
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin) {
        const int32_t l = labels_[bin];
        if (l >= none_ || counts_[bin] == 0) continue;
        clusters_[l].count += counts_[bin];
        // A bin number packs three 5-bit coordinates, with red at the top.
        sums[3 * l] += int64_t(counts_[bin]) * (bin >> 10);
        sums[3 * l + 1] += int64_t(counts_[bin]) * ((bin >> 5) & 31);
        sums[3 * l + 2] += int64_t(counts_[bin]) * (bin & 31);
    }
    for (int32_t l = kFirstLabel; l < used_; ++l) {
        struct Cluster& c = clusters_[l];
        if (c.count == 0) continue;
        // Back to the 8-bit scale, at the top of the bin's eight values: coordinate 31 gives 255
        // and 0 gives 7. A sum of 40 over 4 pixels gives 80 + 7 = 87.
        c.red = double(8 * sums[3 * l] / c.count + 7);
        c.green = double(8 * sums[3 * l + 1] / c.count + 7);
        c.blue = double(8 * sums[3 * l + 2] / c.count + 7);
        c.brightness = (2 * c.red + 7 * c.green + c.blue) / 10.0;
        c.spread = std::max({c.red, c.green, c.blue}) - std::min({c.red, c.green, c.blue});
        // The largest cluster is the background candidate; among equals the lower label stays. Run
        // decides whether it is large enough.
        if (background_ < 0 || c.count > clusters_[background_].count) background_ = l;
    }
    return ENGINE_OK;
}

void Analysis::BlankFringes() {
    // The entry for none_ stays 0, so the inner loop may look up any byte of lab_.
    PoolArray<uint8_t> dark = PoolArray<uint8_t>::Zeroed(size_t(none_) + 1);
    if (!dark) return;
    const int32_t r = radius_;
    bool any = false;
    for (int32_t l = kFirstLabel; l < used_; ++l) {
        const struct Cluster& c = clusters_[l];
        if (c.count <= 0) continue;
        const double top = std::max({c.red, c.green, c.blue});
        // Dark, or medium dark and close to gray. With the defaults the levels are 52 and 116: the
        // first test wants brightness below 52 and no channel at 84 or more, the second at
        // brightness 76 a spread below 10.
        dark[l] = (c.brightness < darkGray_ && top < (darkGray_ + lightGray_) / 2) ||
                  (c.brightness < lightGray_ && (lightGray_ - c.brightness) * 0.25 > c.spread);
        any = any || dark[l];
    }
    if (!any) return;
    // Leaving r rows out at the top and bottom keeps yy inside the image, so only xx needs
    // clamping.
    for (int32_t y = r; y < h_ - r; ++y) {
        const int32_t x0 = std::max(first_[y] + r, 0), x1 = std::min(last_[y] - r - 1, w_ - 1);
        for (int32_t x = x0; x <= x1; ++x) {
            // Asks the bin, not lab_, so a dark pixel set aside as an edge still clears its
            // surroundings. It also makes the result independent of the scan order, as lab_
            // changes during the scan.
            const int32_t l = BinLabel(x, y);
            if (l >= none_ || !dark[l]) continue;
            for (int32_t yy = y - r; yy <= y + r; ++yy) {
                uint8_t* row = lab_.get() + int64_t(yy) * w_;
                for (int32_t xx = std::max(x - r, 0); xx <= std::min(x + r, w_ - 1); ++xx)
                    if (!dark[row[xx]]) row[xx] = uint8_t(none_);
            }
        }
    }
}

EngineStatus Analysis::BlankStreaks() {
    const size_t labelsCount = size_t(none_) + 1;
    // One profile per label: how many of its pixels each row and each column holds. They are taken
    // once, before any streak is blanked.
    PoolArray<int32_t> rows = PoolArray<int32_t>::Zeroed(labelsCount * h_);
    PoolArray<int32_t> cols = PoolArray<int32_t>::Zeroed(labelsCount * w_);
    if (!rows || !cols) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = 0; y < h_; ++y) {
        const uint8_t* row = lab_.get() + int64_t(y) * w_;
        for (int32_t x = std::max(first_[y], 0); x < std::min(last_[y], w_); ++x) {
            int32_t l = row[x];
            // Edge and fringe pixels are counted under their colour's label again; a thin streak
            // consists largely of such pixels and would otherwise stay below the threshold.
            if (l == none_) l = BinLabel(x, y);
            if (l >= none_) continue;
            ++rows[size_t(l) * h_ + y];
            ++cols[size_t(l) * w_ + x];
        }
    }
    const int32_t r = radius_;
    for (int32_t l = kFirstLabel; l < used_; ++l) {
        int32_t* count = rows.get() + size_t(l) * h_;
        // Takes the fullest row each time and stops at the first that does not exceed the
        // threshold, as the remaining ones hold no more.
        for (int32_t k = 0; k < s_.horzStreaks; ++k) {
            int32_t best = 0;
            for (int32_t y = 1; y < h_; ++y)
                if (count[y] > count[best]) best = y;
            if (count[best] <= s_.horzStreakThreshold) break;
            // Below any real count, so the next search passes over this row.
            count[best] = -(none_ + l);
            const uint8_t* row = lab_.get() + int64_t(best) * w_;
            for (int32_t x = 0; x < w_; ++x) {
                if (row[x] != l) continue;
                // Clears r rows on both sides as well, whatever their label, but only in columns
                // where the streak row itself has this label.
                for (int32_t yy = std::max(best - r, 0); yy <= std::min(best + r, h_ - 1); ++yy)
                    lab_[int64_t(yy) * w_ + x] = uint8_t(none_);
            }
        }
        count = cols.get() + size_t(l) * w_;
        for (int32_t k = 0; k < s_.vertStreaks; ++k) {
            int32_t best = 0;
            for (int32_t x = 1; x < w_; ++x)
                if (count[x] > count[best]) best = x;
            if (count[best] <= s_.vertStreakThreshold) break;
            count[best] = -(none_ + l);
            for (int32_t y = 0; y < h_; ++y) {
                // Unlike the row pass this goes by the bin, so streak pixels that are already
                // blank still clear their neighbours.
                if (BinLabel(best, y) != l) continue;
                uint8_t* row = lab_.get() + int64_t(y) * w_;
                for (int32_t xx = std::max(best - r, 0); xx <= std::min(best + r, w_ - 1); ++xx)
                    row[xx] = uint8_t(none_);
            }
        }
    }
    return ENGINE_OK;
}

// Colour clusters on a colour paper: the mixtures of the paper with black and
// white lie in the triangle of the two references and the paper colour; only
// clusters far enough from it stay colour. false: the three are collinear.
bool Analysis::SeparateColourBackground() {
    const struct Cluster& bg = clusters_[background_];
    // The dark reference becomes the origin: v leads to the light reference, u to the paper, and n
    // is the normal of their plane.
    const Vec3 b{bg.red, bg.green, bg.blue};
    const Vec3 u = b - darkRef_, v = lightRef_ - darkRef_;
    Vec3 n = Cross(u, v);
    const double nl = Length(n), vl = Length(v);
    // No area, no normal: the paper lies on the line through the references, or the references
    // coincide.
    if (nl <= kPlaneEpsilon || vl <= kPlaneEpsilon) return false;
    n = (1.0 / nl) * n;
    // Plane coordinates with x along v: the triangle's corners are (0, 0) dark, (vl, 0) light and
    // (p, q) paper, with q never negative.
    const double p = Dot(u, v) / vl;
    const Vec3 across = u - (Dot(u, v) / (vl * vl)) * v;
    const double q = Length(across);
    const Vec3 side = q > 0 ? (1.0 / q) * across : Vec3{0, 0, 0};
    // Strength of the paper's tint, measured from the dark reference; it widens the limit below.
    const double spread = std::max({u.x, u.y, u.z}) - std::min({u.x, u.y, u.z});
    for (int32_t l = kFirstLabel; l < used_; ++l) {
        if (!colour_[l]) continue;
        struct Cluster& c = clusters_[l];
        const Vec3 w = Vec3{c.red, c.green, c.blue} - darkRef_;
        // Splits the cluster's position into its distance h from the plane and the foot wp within
        // it.
        const double h = Dot(w, n);
        const Vec3 wp = w - h * n;
        const double x = Dot(wp, v) / vl, y = Dot(wp, side);
        // One sign test per side of the triangle. With vl 100, p 50 and q 40 the point (50, 10)
        // passes all three; (50, 50) fails the last, as 40 * 50 + 50 * 50 - 4000 is positive.
        const bool inside = y >= 0 && (q * x - p * y) * p * q >= 0 && -vl * q * (q * x + (vl - p) * y - vl * q) >= 0;
        double t = 0.0;
        if (!inside) {
            t = std::min({SegmentDistance(0, 0, vl, 0, x, y), SegmentDistance(vl, 0, p, q, x, y),
                          SegmentDistance(p, q, 0, 0, x, y)});
            // On the paper's side of the gray line a deviation may be just a stronger or weaker
            // paper tint and counts about a third; on the other side it is a different hue and
            // counts slightly more than its length.
            t *= y > 0 ? kInsideWeight : kOutsideWeight;
        }
        const double total = std::sqrt(t * t + h * h);
        // The margin of Classify plus an allowance for the tint, which reaches its cap of 8 at a
        // spread of 64. Brightness 100, diff 16 and spread 40 give 0 + 16 + 5 = 21, so a total of
        // 30 leaves an excess of 9.
        const double limit = std::max(0.0, 128.0 - 16.0 * std::sqrt(c.brightness)) + diff_ + std::min(0.125 * spread, 8.0);
        if (total > limit) {
            // Replaces the excess that Classify measured from the gray axis.
            c.excess = total - limit;
        } else {
            // Also removes the paper's own cluster, which sits on a corner of the triangle.
            colour_[l] = 0;
        }
    }
    return true;
}

EngineStatus Analysis::Score() {
    // In half-image pixels: 15 for a 300 dpi scan, and at least 1 so the divisions below hold.
    const int32_t bx = std::max(hx_ / kBlocksPerInch, 1), by = std::max(hy_ / kBlocksPerInch, 1);
    // An incomplete block at the right or bottom is not scored.
    const int32_t nx = w_ / bx, ny = h_ / by;
    const int64_t blocks = int64_t(nx) * ny;
    // Capped so that on large pages the score depends on the amount of colour, not on the page
    // size; with an area setting of 40 the cap is 4000 blocks.
    const int64_t divisor = std::min<int64_t>(blocks, int64_t(100) * s_.maxArea);
    if (blocks <= 0 || divisor <= 0) return ENGINE_OK;   // nothing to score: score 0
    PoolArray<double> excess = PoolArray<double>::Zeroed(size_t(none_) + 1);
    PoolArray<double> sums = PoolArray<double>::Zeroed(size_t(blocks));
    if (!excess || !sums) return Engine_Error(ENGINE_NO_MEMORY);
    // All other labels, none_ included, keep 0, so the summing loop can add every pixel without a
    // test.
    for (int32_t l = kFirstLabel; l < used_; ++l)
        if (colour_[l]) excess[l] = clusters_[l].excess;
    for (int32_t y = 0; y < ny * by; ++y) {
        const uint8_t* row = lab_.get() + int64_t(y) * w_;
        double* line = sums.get() + int64_t(y / by) * nx;
        // Cut to whole blocks, so i stays below nx.
        const int32_t x0 = std::max(first_[y], 0), x1 = std::min(last_[y], nx * bx);
        for (int32_t i = x0 / bx; i * bx < x1; ++i) {
            double sum = 0.0;
            for (int32_t x = std::max(i * bx, x0); x < std::min((i + 1) * bx, x1); ++x) sum += excess[row[x]];
            line[i] += sum;
        }
    }
    ImageOwner marker;
    EngineStatus rc = Image_Alloc(marker.get(), 8, 1, -1, nx, ny, std::max(hx_ / kBlocksPerInch, 1),
                                  std::max(hy_ / kBlocksPerInch, 1), 0);
    if (rc < 0) return rc;
    // Excess a block needs to become a seed, in whole-number steps: multiplier 20 and blocks of 15
    // give (3 + 1) * 50 = 200, reached for example by 20 pixels with an excess above 10.
    const double seed = double((s_.scoreMultiplier * ((bx + by) / 2) / 100 + 1) * 50);
    PoolArray<double> weights = PoolArray<double>::Zeroed(size_t(blocks));
    if (!weights) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const double v = sums[int64_t(j) * nx + i];
            const bool isSeed = v > seed;
            // Blocks that are not seeds are entered as already visited, so the group search passes
            // over them.
            marker->rows[j][i] = isSeed ? CLUSTER_MARK : CLUSTER_VISITED;
            weights[int64_t(j) * nx + i] = isSeed ? v : 0.0;
        }
    const int32_t maxGroups = int32_t(std::min<int64_t>(blocks / 4, INT32_MAX - 8));
    PoolArray<ClusterRecord> groups = PoolArray<ClusterRecord>::Zeroed(size_t(maxGroups) + 3);
    if (!groups) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t lastLabel = 0, accepted = 0;
    rc = Stats_FindClusters(*marker, weights.get(), groups.get(), 1, &lastLabel, kGroupRadius, kGroupRadius, 1, 1,
                            kGroupMinBlocks, 0, maxGroups, &accepted);
    if (rc < 0) return rc;
    double g = 0.0;
    // Groups are numbered from 1; the bound keeps the reading inside the array.
    for (int32_t l = 1; l <= std::min(lastLabel, maxGroups); ++l) g += groups[l].weightSum;
    // Dividing by the block's area makes the weight independent of resolution, and the root damps
    // large amounts. With g 22500, blocks of 15 by 15 and an area setting of 40 the score is 10 on
    // 4000 or more blocks and 40 on 1000.
    r_->score = 100.0 * s_.maxArea * std::sqrt(g / (double(bx) * by)) / double(divisor);
    return ENGINE_OK;
}

EngineStatus Analysis::Run(EngineImage image, Tetragon page) {
    // Clamped here as well, because none_ is stored in bytes and the settings may not come from
    // CColrDet_LoadSettings.
    none_ = std::clamp(s_.maxClusters, kMinClusters, kMaxClusters);
    // The setting is in full-image pixels: 5 becomes 2, a window of 5 by 5. A setting below 2
    // gives 0 and switches the fringe pass off.
    radius_ = s_.fringeRadius / 2;
    edgeThreshold_ = s_.edgeStrength * 120 / 100;
    darkGray_ = s_.darkGray - kGrayOffset;
    lightGray_ = s_.lightGray - kGrayOffset;
    diff_ = s_.channelDiffThreshold;
    if (image.width < 2 || image.height < 2) return ENGINE_OK;   // no half image: no colour
    EngineStatus rc = Reduce(image, page);
    if (rc < 0) return rc;
    const size_t pixels = size_t(w_) * size_t(h_);
    edges_ = PoolArray<uint8_t>::Zeroed(pixels);
    lab_ = PoolArray<uint8_t>::Uninitialised(pixels);
    colour_ = PoolArray<uint8_t>::Zeroed(size_t(none_) + 1);
    if (!edges_ || !lab_ || !colour_) return Engine_Error(ENGINE_NO_MEMORY);
    // Before Cluster, whose histogram leaves the marked pixels out.
    MarkEdges();
    if ((rc = Cluster()) < 0) return rc;
    if (total_ == 0 || background_ < 0) return ENGINE_OK;   // nothing counted: no colour

    const int32_t minBg = std::clamp(s_.minBackgroundPercent, 0, 100);
    // Whole percent and strictly more: with a minimum of 50, a share of 50.9 percent is cut to 50
    // and does not qualify.
    if (int64_t(clusters_[background_].count) * 100 / total_ > minBg) {
        r_->foundBackground = 1;
        int32_t conf = 0;
        if (Classify(clusters_[background_], diff_, s_.brightnessThreshold, s_.darkThreshold, &conf) == CLASS_COLOUR) {
            r_->colorBackground = 1;
            r_->contentConfidence = 100;
            r_->backgroundConfidence = conf;
        } else {
            // A gray at distance 6 from the axis has conf 30 and gives 70; white and black give
            // 100.
            r_->backgroundConfidence = 100 - conf;
        }
    }

    // Pixels outside the row ranges keep none_ and take no part in the blanking or the score.
    std::memset(lab_.get(), none_, pixels);
    for (int32_t y = 0; y < h_; ++y) {
        uint8_t* row = lab_.get() + int64_t(y) * w_;
        const uint8_t* mark = edges_.get() + int64_t(y) * w_;
        for (int32_t x = std::max(first_[y], 0); x < std::min(last_[y], w_); ++x)
            row[x] = mark[x] == kEdge ? uint8_t(none_) : uint8_t(std::min(BinLabel(x, y), none_));
    }
    if (radius_ >= 1) BlankFringes();
    // After the fringes: its profiles restore the blanked pixels from their bins, and its own
    // blanking is final.
    if ((rc = BlankStreaks()) < 0) return rc;

    // Stand in when no cluster qualifies as white or black; a threshold of 32 gives 224 and 64.
    const double lightLevel = 256 - s_.brightnessThreshold, darkLevel = 2.0 * s_.brightnessThreshold;
    lightRef_ = Vec3{lightLevel, lightLevel, lightLevel};
    darkRef_ = Vec3{darkLevel, darkLevel, darkLevel};
    // The setting counts pixels at 300 dpi and is scaled to the half image: 26 becomes 13 and then
    // 6, so a cluster needs at least 7 pixels to serve as a reference.
    const int64_t least = int64_t(s_.minClassCount) * hx_ / kMarginDpi * hy_ / kMarginDpi;
    double lightest = -1.0, darkest = 1e9;
    for (int32_t l = kFirstLabel; l < used_; ++l) {
        // A copy, so that this pass with the full difference threshold leaves the stored excess
        // alone.
        struct Cluster c = clusters_[l];
        if (c.count <= least) continue;
        const int32_t cls = Classify(c, diff_, s_.brightnessThreshold, s_.darkThreshold, nullptr);
        const double y = std::trunc(c.brightness);
        if (cls == CLASS_WHITE && y > lightest) {
            lightest = y;
            lightRef_ = Vec3{c.red, c.green, c.blue};
        } else if (cls == CLASS_BLACK && y < darkest) {
            darkest = y;
            darkRef_ = Vec3{c.red, c.green, c.blue};
        }
    }
    // Without a dominant background the gray margin is halved, 16 to 8, so weaker colours count.
    // It must come after the references are chosen and before the final classes below.
    if (r_->foundBackground == 0) diff_ = diff_ * 50 / 100;
    // This pass sets the excess that Score uses, measured with the final diff_.
    for (int32_t l = kFirstLabel; l < used_; ++l)
        colour_[l] = Classify(clusters_[l], diff_, s_.brightnessThreshold, s_.darkThreshold, nullptr) == CLASS_COLOUR;
    // Needed only on a coloured paper; it may clear flags in colour_ and rewrites the excess of
    // those that stay.
    if (r_->foundBackground == 1 && r_->colorBackground == 1 && !SeparateColourBackground()) {
        r_->contentConfidence = 0;
        r_->score = COLOR_SCORE_AT_ONCE;
        return Engine_Error(kNoPlane);
    }
    // Comes after the paper and its mixtures are removed, or a coloured background would itself
    // pass as the large cluster. Counts are those of the histogram, so blanking does not lower
    // them.
    for (int32_t l = kFirstLabel; l < used_; ++l) {
        if (colour_[l] && int64_t(clusters_[l].count) * 100 / total_ > s_.largeColorPercent) {
            r_->contentConfidence = 100;
            r_->score = COLOR_SCORE_AT_ONCE;
            return ENGINE_OK;
        }
    }
    return Score();
}

// Moves *value by a step for each unit of aggressiveness away from 128, with separate steps upward
// and downward, and keeps it at 1 or more. It adds to what is there, so the base threshold must be
// read first; when a read fails, *value is unchanged.
EngineStatus ReadCorrectedThreshold(int32_t store, const char* aggressivenessKey, const char* posKey,
                                    double posFallback, const char* negKey, double negFallback, double* value) {
    int32_t a = kNeutral;
    double pos = posFallback, neg = negFallback;
    EngineStatus rc = ReadInt(store, aggressivenessKey, kNeutral, &a);
    if (rc >= 0) rc = ReadDouble(store, posKey, posFallback, &pos);
    if (rc >= 0) rc = ReadDouble(store, negKey, negFallback, &neg);
    if (rc < 0) return rc;
    *value += a >= kNeutral ? (a - kNeutral) * pos : (kNeutral - a) * neg;
    *value = std::max(*value, 1.0);
    return ENGINE_OK;
}

}  // namespace

// Answers whether the analysis should run, from the side's data store. It is not a pure query: for
// a page whose input is not colour it may also set the output format to bitonal.
EngineStatus CColrDet_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *enabled = 0;
    int32_t data = 0, on = 0, capable = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc >= 0) rc = ReadInt(data, "ColorDetect.Enable", 0, &on);
    if (rc < 0 || on == 0) return rc < 0 ? rc : ENGINE_OK;
    if ((rc = ReadInt(data, "QvtScsi.Color.Bitonal.Switching.Capable", 0, &capable)) < 0) return rc;
    // When switching is both possible and already complete, detection stays off and the output
    // format is left as it is.
    if (capable != 0) {
        int32_t complete = 0;
        if ((rc = ReadInt(data, "QvtScsi.Color.Bitonal.Switching.Complete", 0, &complete)) < 0) return rc;
        if (complete != 0) return ENGINE_OK;
    }
    int32_t input = ENGINE_FORMAT_GRAY;
    if ((rc = ReadInt(data, "input_image_color_format", ENGINE_FORMAT_GRAY, &input)) < 0) return rc;
    if (input == ENGINE_FORMAT_COLOR) {
        // Colour input is analysed unless the output is bitonal and the other analysis is set to
        // exactly 1.
        int32_t output = ENGINE_FORMAT_BITONAL, analyse = 0;
        if ((rc = OutputFormat(data, &output)) < 0) return rc;
        if ((rc = ReadInt(data, "ZMT.Analyze.Color.Enable", 0, &analyse)) < 0) return rc;
        *enabled = !(output == ENGINE_FORMAT_BITONAL && analyse == 1);
        return ENGINE_OK;
    }
    // A page that holds no colour: the colour choice 1 delivers it bitonal.
    int32_t choice = 1;
    if ((rc = ReadInt(data, "ColorDetect.ColorSelection.Choice", 1, &choice)) < 0) return rc;
    if (choice == 1) return SetInt(data, "output_image_color_format", ENGINE_FORMAT_BITONAL);
    return ENGINE_OK;
}

// Fills the settings from the store, with the defaults given here. It stops at the first failed
// read, which leaves the later fields at 0, so the settings are usable only after success.
EngineStatus CColrDet_LoadSettings(int32_t store, ColorDetectSettings* s, int32_t jpeg) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(s, 0, sizeof *s);
    using module_store::IntKey;
    const IntKey head[] = {
        {"CColrDet.Cluster_Dist.Int", 1, &s->clusterDistance},
        {"CColrDet.Max_Color_Clusters.Int", 128, &s->maxClusters},
        {"CColrDet.Step_Inside.Int", 75, &s->stepInside},
        {"CColrDet.Min_Background_Perc.Int", 50, &s->minBackgroundPercent},
        {"CColrDet.large_color_perc.Int", 15, &s->largeColorPercent},
        {"CColrDet.Min_Class_Count.Int", 26, &s->minClassCount},
    };
    EngineStatus rc = ENGINE_OK;
    if ((rc = module_store::ReadInts(store, head)) < 0) return rc;
    // A caller's 1 settles the matter; with any other value the store is asked.
    int32_t jpegFormat = jpeg;
    if (jpeg != 1 && (rc = ReadInt(store, "CColrDet.JpegImageFormat", 0, &jpegFormat)) < 0) return rc;
    const bool isJpeg = jpeg == 1 || jpegFormat == 1;
    if ((rc = ReadInt(store, isJpeg ? "CColrDet.Jpeg_Rad.Int" : "CColrDet.Non_Jpeg_Rad.Int", 5, &s->fringeRadius)) < 0)
        return rc;
    if ((rc = ReadInt(store, isJpeg ? "CColrDet.Jpeg_Dark_Thr.Int" : "CColrDet.Non_Jpeg_Dark_Thr.Int",
                      isJpeg ? 80 : 64, &s->darkThreshold)) < 0)
        return rc;
    // Base values, to be read before the two corrections at the end add to them.
    if ((rc = ReadDouble(store, "CColrDet.Large_Color_Threshold.Double", 25.0, &s->largeColorThreshold)) < 0) return rc;
    if ((rc = ReadDouble(store, "CColrDet.Small_Color_Threshold.Double", 6.6, &s->smallColorThreshold)) < 0) return rc;
    const IntKey tail[] = {
        {"CColrDet.Dark_Gray.Int", 64, &s->darkGray},
        {"CColrDet.Light_Gray.Int", 128, &s->lightGray},
        {"CColrDet.Min_Neighbor_Support.Int", 3, &s->minNeighborSupport},
        {"CColrDet.Num_Horz_Streaks.Int", 3, &s->horzStreaks},
        {"CColrDet.Num_Vert_Streaks.Int", 7, &s->vertStreaks},
        {"CColrDet.Thr_Horz_Streaks.Int", 40, &s->horzStreakThreshold},
        {"CColrDet.Thr_Vert_Streaks.Int", 40, &s->vertStreakThreshold},
        {"CColrDet.Bkg_Channel_Diff_Thr.Int", 16, &s->channelDiffThreshold},
        {"CColrDet.Bkg_Channel_Brightness_Thr.Int", 32, &s->brightnessThreshold},
        {"CColrDet.min_edge_strength.Int", 48, &s->edgeStrength},
        {"CColrDet.max_area_thr.Int", 40, &s->maxArea},
        {"CColrDet.Color_Max_Brightness_Diff.Int", 50, &s->colorMaxBrightnessDiff},
        {"CColrDet.Color_Max_Darkness_Diff.Int", 30, &s->colorMaxDarknessDiff},
        {"CColrDet.Color_Max_Channel_Diff.Int", 25, &s->colorMaxChannelDiff},
        {"CColrDet.score_multiplier.Int", 20, &s->scoreMultiplier},
        {"ColorDetect.SmallObjEnable", 1, &s->smallObjects},
        {"ColorDetect.DropBGColorForBitonalFG", 0, &s->dropColorBackground},
    };
    if ((rc = module_store::ReadInts(store, tail)) < 0) return rc;
    // Higher aggressiveness lowers the threshold: from 6.6 at the neutral 128 down to 1.1 at 255,
    // and up to about 20.2 at 0.
    if ((rc = ReadCorrectedThreshold(store, "ColorDetect.SmallObjAggressiveness",
                                     "CColrDet.Pos_Small_Color_Threshold_Scaler.Double", -5.5 / 127,
                                     "CColrDet.Neg_Small_Color_Threshold_Scaler.Double", 13.5 / 127,
                                     &s->smallColorThreshold)) < 0)
        return rc;
    // The same for large areas: 25 at neutral, 10 at 255, about 70.4 at 0.
    if ((rc = ReadCorrectedThreshold(store, "ColorDetect.ContentAggressiveness",
                                     "CColrDet.Pos_Large_Color_Threshold_Scaler.Double", -15.0 / 127,
                                     "CColrDet.Neg_Large_Color_Threshold_Scaler.Double", 45.0 / 127,
                                     &s->largeColorThreshold)) < 0)
        return rc;
    // Labels are bytes and a cluster needs a label below the "none" label.
    s->maxClusters = std::clamp(s->maxClusters, kMinClusters, kMaxClusters);
    return ENGINE_OK;
}

void CColrDet_Decide(const ColorDetectSettings& s, ColorDetectResults* r) {
    const double score = r->score, ts = s.smallColorThreshold, tl = s.largeColorThreshold;
    // Distance from the threshold in percent of it, at most 100: a score of 9.9 against 6.6 gives
    // 50, and double the threshold or more gives 100.
    auto closeness = [score](double t) {
        return t > 0 ? static_cast<int32_t>(std::min(std::fabs(score - t) * 100.0 / t, 100.0)) : 100;
    };
    const bool small = s.smallObjects == 1;
    const int32_t ps = small ? closeness(ts) : 0, pl = closeness(tl);
    const bool aboveSmall = small && score > ts, aboveLarge = score > tl;
    // A colour paper comes before any score, unless it is to be dropped; then the score alone
    // decides.
    if (s.dropColorBackground == 0 && r->colorBackground == 1) {
        r->content = COLOR_CONTENT_BACKGROUND;
        r->contentConfidence = 100;
    } else if (score == COLOR_SCORE_AT_ONCE) {
        r->content = COLOR_CONTENT_AT_ONCE;
        r->contentConfidence = 100;
    } else if (aboveSmall) {
        r->content = COLOR_CONTENT_SMALL;
        // Above both thresholds the clearer of the two results counts.
        r->contentConfidence = aboveLarge ? std::max(ps, pl) : ps;
    } else if (aboveLarge) {
        r->content = COLOR_CONTENT_LARGE;
        r->contentConfidence = pl;
    } else {
        r->content = COLOR_CONTENT_NONE;
        // For no colour the nearer threshold sets the doubt: a score of 5 against 6.6 and 25 gives
        // 24 and 80, so 24.
        r->contentConfidence = small ? std::min(ps, pl) : pl;
    }
}

// Runs the analysis and the decision on one page. The results are reset before the image is
// checked, so after a refused image they hold the defaults; when Run fails, CColrDet_Decide is not
// called.
EngineStatus CColrDet_DetectColor(EngineImage image, Tetragon page, const ColorDetectSettings* settings,
                                  ColorDetectResults* results) {
    if (results == nullptr || settings == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *results = ColorDetectResults{0, 0, COLOR_CONTENT_NONE, 0.0, 0, 0};
    const EngineStatus check = Geometry_CheckImage(image);
    if (check < 0) return Engine_Error(check);
    if (image.bits >= 24 && image.channels != 3 && image.channels != 4) return Engine_Error(ENGINE_BAD_CHANNELS);
    // Images with fewer bits skip the analysis and are decided with score 0, which cannot exceed a
    // positive threshold.
    if (image.bits >= 24) {
        Analysis analysis(*settings, results);
        EngineStatus rc = analysis.Run(image, page);
        if (rc < 0) return rc;
    }
    CColrDet_Decide(*settings, results);
    return ENGINE_OK;
}

// Each write waits for the success of the one before, so after a failure the earlier values remain
// in the store and the later ones are not written.
EngineStatus CColrDet_SaveResults(int32_t store, const ColorDetectResults* r) {
    if (r == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus rc = SetDouble(store, "CColrDet.Score.Double", r->score);
    if (rc >= 0) rc = SetInt(store, "CColrDet.Found_Bkg.Bool", r->foundBackground);
    if (rc >= 0) rc = SetInt(store, "ColorDetect.bColorbg", r->colorBackground);
    if (rc >= 0) rc = SetInt(store, "CColrDet.Color_Bkg.Bool", r->colorBackground);
    if (rc >= 0) rc = SetInt(store, "CColrDet.ColorContent.Int", r->content);
    if (rc >= 0) rc = SetInt(store, "ColorDetect.bColor", r->content == COLOR_CONTENT_BACKGROUND ? 1 : 0);
    int32_t choice = 1;
    if (rc >= 0) rc = ReadInt(store, "ColorDetect.ColorSelection.Choice", 1, &choice);
    if (rc < 0) return rc;
    // Choice 2 always gives colour output. Choice 1 gives it only for the background content code,
    // so small or large colour content is still delivered bitonal; any other choice is bitonal
    // too.
    const bool colour = (choice == 1 && r->content == COLOR_CONTENT_BACKGROUND) || choice == 2;
    rc = SetInt(store, "output_image_color_format", colour ? ENGINE_FORMAT_COLOR : ENGINE_FORMAT_BITONAL);
    if (rc >= 0) rc = SetInt(store, "ColorDetect.ConfidenceContent", r->contentConfidence);
    if (rc >= 0) rc = SetInt(store, "ColorDetect.ConfidenceBackground", r->backgroundConfidence);
    return rc;
}
