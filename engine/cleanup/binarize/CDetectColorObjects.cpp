// CDetectColorObjects.cpp: colour-object (picture) detection.
//
//   CDetectColorObjects_LoadSettings, CDetectColorObjects_DetectObjects
//
// The page's background colours are learnt first (the colour clusters
// holding a share of the page), then the colours met away from colour edges
// and last those met only at edges, so every pixel's colour bin has a label
// in one colour table. The page is divided into square cells (15 a inch);
// a cell whose pixels are mostly not the main background is a picture cell,
// and each cell keeps its mean colour and its dominant and second colours.
// Colours that dominate whole cell rows or columns are possible backgrounds
// (paper tints, shaded bands); cells of such a colour alone stop being
// picture. The picture cells are grown into regions; a region keeps only
// what differs from its surroundings, gets its holes filled, and survives
// when it holds enough distinct colours (a colour picture three, a gray one
// four, more for long thin regions, which are mostly rules and text lines).
// Regions are then cut where a large part of their box is empty and merged
// where their joint box adds little, and become the objects. A page whose
// colours all lie near the line from black to its paper colour is
// monochrome (an object of type 7 spans it). The picture mask is the cells
// of the objects, refined pixel by pixel at the run ends: a picture edge on
// a background colour moves inwards, one on a picture colour outwards.
//
// Lengths: V = min(resolutions) / scale size pixels a cell (20 at 300 dpi).
// The split threshold gain x 64 / V^2 and the merge threshold are in cells,
// so they stay the same share of an inch at every resolution.
#include "engine/cleanup/binarize/CDetectColorObjects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/toolkit/BitonalRows.h"
#include "engine/cleanup/binarize/CDetectColorObjectsAvx2.h"

#include "engine/cleanup/binarize/ColorEdges.h"
#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/GeometryChecks.h"

namespace {

using module_store::ReadDouble;
using module_store::ReadInt;

// The test is strict and one-sided: on an image 2480 wide the right corners must lie at 2473 or
// beyond, and a corner outside the image passes too.
constexpr int32_t kCornerSlack = 8;         // a page within 8 px of every image corner fills it
constexpr int32_t kCloseColour = 8;         // close colours differ by at most this a channel
constexpr int32_t kBinShift = 3;            // 5 bits a channel
// The objects array has one slot more than this, so the monochrome page object still fits when the
// regions have used up the rest.
constexpr int32_t kMaxObjects = 999;        // objects recorded
// Also the least number of region slots that BuildRegions allocates, so both kinds of cut may
// create regions up to this count without growing the array.
constexpr int32_t kWorkRegions = 1000;      // split work list
// Merge tests each pair against each third region, so its cost grows with the cube of this: 128
// regions make 8128 pairs, or about a million box tests for one merge.
constexpr int32_t kMergeRegions = 128;      // regions taking part in one merge search
constexpr int32_t kLeastUsedPixels = 256;   // colours of the monochrome pair test
constexpr int32_t kReportedSide = 8;        // smaller objects are not reported
constexpr int32_t kNone = -1;

// Colour table entry: channel units and pixel count.
struct Colour {
    int32_t red, green, blue;
    int32_t count;
};

// The classes exclude one another; ClassOf tests them in the order black, white, gray, colourful,
// and the first that fits wins.
enum ColourClass { CLASS_WHITE, CLASS_BLACK, CLASS_GRAY, CLASS_COLOURFUL };

// A group of picture cells. Its index in regions_ is the value its cells hold in owner_, so
// entries are not moved or removed: a dropped region keeps its slot with count 0, and later steps
// that read the slots must skip it.
struct Region {
    // Cells owned, not the area of the box; 0 marks a dropped or absorbed region.
    int32_t count;
    int32_t c0, r0, c1, r1;   // box in cells, inclusive
    int32_t label;
    // Distinct dominant colours of each class, not cells.
    int32_t white, black, gray, colourful;
    // The first two are flags of 0 or 1; hasBackground is also added as a number in ColourTest.
    int32_t hasBackground, colourfulNotBackground, distinct;
    int32_t width, height;
    // Owned cells over box area, so 1.0 is a full rectangle.
    double fill;
    // Set to 1 once the region has been recorded as an object; PictureMask paints no other
    // regions.
    int32_t done;
};

// A found object in pixels. Boxes made from regions include their right and bottom pixels; the
// monochrome page object holds the image width and height there instead, so code that indexes
// pixels skips that type.
struct Object {
    int32_t type;
    int32_t left, top, right, bottom;
    double fill;
};

// What is kept of one square of V pixels. The colours are labels into table_. A cell may have a
// second colour and no dominant one: that happens when its commonest colour is neither a
// background nor frequent enough to dominate.
struct Cell {
    uint32_t mean;        // red << 24 | green << 16 | blue << 8
    int32_t dominant;     // kNone when absent
    int32_t second;
    uint8_t picture;      // 0 no, 1 picture, 2 made picture by the surroundings step
};

int32_t MeanChannel(uint32_t mean, int shift) { return int32_t((mean >> shift) & 0xFF); }

// Channels are compared one by one, so closeness does not carry over: 100 is close to 108 and 108
// to 116, but 100 is not close to 116. Prune can therefore creep along a soft gradient.
bool CloseMeans(uint32_t a, uint32_t b) {
    for (int shift : {24, 16, 8})
        if (std::abs(MeanChannel(a, shift) - MeanChannel(b, shift)) > kCloseColour) return false;
    return true;
}

// The paper bits of pixels x .. x + 31 of a row of them (bit 0 pixel x); a
// row holds a zero word past its last, so that the window may reach it.
inline uint32_t PaperWindow(const uint32_t* paper, int32_t x) {
    // The window may straddle two words: for x = 40 it takes words 1 and 2 and shifts the pair
    // right by 8. Joining them in 64 bits first also covers a shift of 0, which would otherwise
    // need a 32-bit word shifted by 32.
    const uint64_t pair = paper[x >> 5] | uint64_t(paper[(x >> 5) + 1]) << 32;
    return uint32_t(pair >> (x & 31));
}
// Shifting a 32-bit value by 32 is undefined in C++, hence the separate case for a full word.
inline uint32_t LowBits(int32_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// Counts, in the tables of counts in turn, the pixels from..to - 1 of a row
// that are not paper (bits, see Detector::PaperBits) and whose byte in
// unmarked is 0.
void AddNotPaper(ColorCubeCounts* counts, const uint16_t* bin, const uint32_t* paper, const uint8_t* unmarked,
                 int32_t from, int32_t to) {
    // The increments go round four tables, so that a run of equal bins does not update the same
    // counter again and again, each step waiting for the one before. SumInto adds the tables up
    // afterwards.
    int32_t* t[ColorCubeCounts::kTables] = {counts->Table(0), counts->Table(1), counts->Table(2), counts->Table(3)};
    uint32_t turn = 0;
    for (int32_t x = from; x < to;) {
        const int32_t len = std::min(32, to - x);
        // Only pixels that are not paper are visited: the lowest set bit gives the next one and
        // other &= other - 1 clears it. LowBits is needed because the bits past the range are zero
        // or belong to other pixels, and once inverted would count as not paper.
        for (uint32_t other = ~PaperWindow(paper, x) & LowBits(len); other != 0; other &= other - 1) {
            const int32_t at = x + std::countr_zero(other);
            // OtherColours passes the edge map here, so a pixel marked as an edge adds nothing to
            // the colours met away from edges.
            if (unmarked[at] != 0) continue;
            ++t[turn++ % ColorCubeCounts::kTables][bin[at]];
        }
        x += len;
    }
}
// The initialiser in AddNotPaper names the four tables one by one and has to change with their
// number.
static_assert(ColorCubeCounts::kTables == 4);

// The channel sums of one cell.
struct CellSums {
    int64_t red = 0, green = 0, blue = 0;
};

// The column sums of a band of count rows of n bytes, from byte `from` on.
void BandColumnSumsPlain(const uint8_t* const* rows, int32_t count, int32_t from, int32_t n, uint32_t* sums) {
    // Clearing starts at from, not 0: the sums before it have already been written by the wide
    // form and must stay.
    std::fill(sums + from, sums + n, 0u);
    for (int32_t y = 0; y < count; ++y)
        for (int32_t i = from; i < n; ++i) sums[i] += rows[y][i];
}

// The column sums' forms: plain, or wide (whole groups of 64 bytes summed
// down the band in 16-bit lanes, the plain loop finishing), chosen once
// (CpuFeatures.h).
using BandColumnSumsFn = void (*)(const uint8_t* const* rows, int32_t count, int32_t n, uint32_t* sums);
void BandColumnSumsPlainForm(const uint8_t* const* rows, int32_t count, int32_t n, uint32_t* sums) {
    BandColumnSumsPlain(rows, count, 0, n, sums);
}
#if defined(CPU_WIDE_FORMS)
void BandColumnSumsWide(const uint8_t* const* rows, int32_t count, int32_t n, uint32_t* sums) {
    // The wide form runs first, as an argument, and returns the first byte it has not summed; the
    // plain loop then clears and sums from there to n. On a narrow image that may be the whole
    // row.
    BandColumnSumsPlain(rows, count, ColorObjects_BandColumnSumsAvx2(rows, count, n, sums), n, sums);
}
#endif
// The wide form is offered only where it is compiled in and the processor reaches AVX2; in other
// cases the plain form serves, with the same sums.
CpuKernel<BandColumnSumsFn> g_bandColumnSums{[]([[maybe_unused]] CpuForms f) -> BandColumnSumsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return BandColumnSumsWide;
#endif
    return BandColumnSumsPlainForm;
}};

// The channel sums of each cell of v pixels of a band from the band's column
// sums of Ch-byte pixels (blue, green, red; a gray value counts in all three).
template <int32_t Ch>
void CellSumsFromColumns(const uint32_t* columns, int32_t w, int32_t v, CellSums* sums) {
    // The last cell is narrower when v does not divide w: with w = 105 and v = 20 there are six
    // cells, the last of 5 pixels. The caller divides by the pixels really counted, so its mean
    // still comes out right.
    for (int32_t x0 = 0, c = 0; x0 < w; x0 += v, ++c) {
        const int32_t x1 = std::min(x0 + v, w);
        int64_t r = 0, g = 0, b = 0;
        for (int32_t x = x0; x < x1; ++x) {
            // With Ch = 4 the step skips the fourth byte, which enters no sum.
            const uint32_t* p = columns + size_t(x) * Ch;
            if constexpr (Ch == 1) {
                r += p[0];
            } else {
                b += p[0], g += p[1], r += p[2];
            }
        }
        sums[c].red = r;
        sums[c].green = Ch == 1 ? r : g;
        sums[c].blue = Ch == 1 ? r : b;
    }
}

// The pixels of one cell: their count, those not of the main background,
// the channel sums and the count of each label (hist, with the labels met
// listed in touched). The main background, most of a page, is counted apart
// and entered once the cell is done.
struct CellTally {
    // Unlabelled bins must already be mapped to a real label, since the values index hist without
    // a check.
    const int32_t* binLabels;
    int32_t* hist;
    int32_t* touched;
    // The label of the main background.
    int32_t largest;
    // Until Finish, n holds main background pixels only; after it, all pixels of the cell. k is
    // the pixels of other colours and nt the length of touched.
    int32_t n = 0, k = 0, nt = 0;
    int64_t sr = 0, sg = 0, sb = 0;

    void Start() {
        n = k = nt = 0;
        sr = sg = sb = 0;
    }
    void Count(int32_t label) {
        if (label == largest) {
            ++n;
            return;
        }
        // A count rising from zero means the label is new to this cell, so it is listed exactly
        // once.
        if (hist[label]++ == 0) touched[nt++] = label;
        ++k;
    }
    void Finish() {
        // An absent main background must not be listed, or it would take part in the choice of
        // dominant colour with a count of zero.
        if (n > 0) {
            // A plain assignment is enough, because the counting methods keep this label out of
            // hist.
            hist[largest] = n;
            touched[nt++] = largest;
        }
        n += k;
    }
    // The labels of pixels x0 .. x1 - 1 of a row, from their bins: the
    // paper pixels (their bits set) hold the main background and are only
    // counted; the others are looked up.
    void CountRow(const uint16_t* bin, const uint32_t* paper, int32_t x0, int32_t x1) {
        for (int32_t x = x0; x < x1;) {
            const int32_t len = std::min(32, x1 - x);
            int32_t others = 0;
            // The bits that are not paper stand for labels other than the main background: later
            // colour steps hand out new labels only and leave labelled bins alone. So
            // hist[largest] is not touched here.
            for (uint32_t other = ~PaperWindow(paper, x) & LowBits(len); other != 0; other &= other - 1, ++others) {
                const int32_t label = binLabels[bin[x + std::countr_zero(other)]];
                if (hist[label]++ == 0) touched[nt++] = label;
            }
            k += others;
            // For a stretch of 20 pixels with 3 that are not paper, k grows by 3 and n by 17
            // without looking up the 17.
            n += len - others;
            x += len;
        }
    }
    // The same for the pixels whose bit in keep is set.
    void AddKept(const uint8_t* row, const uint16_t* bin, const uint8_t* keep, int32_t x0, int32_t x1, int32_t ch) {
        for (int32_t x = x0; x < x1; ++x) {
            // Image masks hold the leftmost pixel in the top bit of a byte, the reverse of the
            // paper words, whose pixel 0 is bit 0.
            if (!((keep[x >> 3] >> (7 - (x & 7))) & 1)) continue;
            // The channel sums are gathered here because the band's column sums include the pixels
            // the mask leaves out.
            const uint8_t* p = row + size_t(x) * size_t(ch);
            Count(binLabels[bin[x]]);
            if (ch == 1) {
                sr += p[0], sg += p[0], sb += p[0];
            } else {
                sb += p[0], sg += p[1], sr += p[2];
            }
        }
    }
};

// Holds the state of one detection. Each step reads fields filled by the steps before it, so Run
// fixes their order, and area_ and objectCount_ are added to without being reset, so one object
// serves one call of Run.
class Detector {
public:
    // The settings are kept by reference and must outlive the detector; of the image only the
    // descriptor is copied, the pixels remain the caller's.
    Detector(const ColorObjectSettings& s, EngineImage image) : s_(s), im_(image) {}
    EngineStatus Run(Tetragon page, const EngineImage* protect, EngineImage* mask, const EngineImage* exclusion,
                     ColorObjectList* objects);

private:
    EngineStatus PageRanges(Tetragon page, const EngineImage* exclusion);
    int32_t LabelAt(int32_t x, int32_t y) const {
        // Pixels whose bin got no label fall to t2_, the first of the three reserved table
        // entries, so the result can index the table. It needs the labels of OtherColours.
        const int32_t l = labels_[bins_[int64_t(y) * w_ + x]];
        return l == COLOR_LABEL_NONE ? t2_ : l;
    }
    EngineStatus BackgroundColours();
    EngineStatus WorkingCopyAndEdges();
    EngineStatus PaperBits();
    EngineStatus OtherColours();
    EngineStatus CellStatistics(const EngineImage* protect);
    EngineStatus PossibleBackgrounds();
    void Prune();
    EngineStatus BuildRegions(bool dropThin);
    EngineStatus CleanLocalBackground();
    EngineStatus ApplySurroundings();
    EngineStatus ClassifyRegion(Region& r);
    bool ColourTest(const Region& r) const;
    bool GrayTest(const Region& r) const;
    EngineStatus KeepRegions();
    EngineStatus FillHoles();
    EngineStatus SingleCut(int32_t index, bool* cut);
    bool FourWayCut(int32_t index);
    void Merge();
    EngineStatus SplitAndMerge();
    void Retighten(int32_t index);
    ColourClass ClassOf(int32_t label) const;
    // Takes kNone as well, so callers may pass a cell's dominant colour without testing it first.
    bool InPossible(int32_t label) const { return label >= 0 && label < t2_ + 3 && possible_[label]; }
    void Monochrome();
    EngineStatus PictureMask(EngineImage* mask);
    void RefineLine(uint8_t* line, const uint8_t* background, int32_t n, int64_t step);
    void FitBoxes(const EngineImage& mask);
    EngineStatus WriteList(ColorObjectList* objects);

    // No range check: c must lie in 0 .. cols_ - 1 and r in 0 .. rows_ - 1.
    Cell& At(int32_t c, int32_t r) { return cells_[int64_t(r) * cols_ + c]; }
    int32_t& RegionAt(int32_t c, int32_t r) { return owner_[int64_t(r) * cols_ + c]; }

    const ColorObjectSettings& s_;
    EngineImage im_;
    int32_t w_ = 0, h_ = 0;
    int64_t area_ = 0;
    // First and last page pixel of each row. A row that misses the page is recognised by first_
    // not being below last_.
    PoolArray<int32_t> first_, last_;
    // The detector's own exclusion mask, made when the page does not fill the image, so that its
    // margins can be marked without writing to the caller's mask.
    ImageOwner ownExclusion_;
    // Points to the caller's mask or to ownExclusion_; may be null.
    const EngineImage* exclusion_ = nullptr;
    // work_ is either a painted copy of the image or a view of the caller's rows. edges_ is needed
    // up to OtherColours and released after it.
    ImageOwner work_, edges_;
    PoolArray<int32_t> labels_;      // label of every colour bin
    // Counts of the unpainted page, taken before the margins get the paper colour.
    PoolArray<int32_t> pageCube_;    // pixel counts of the page's colours
    PoolArray<uint16_t> bins_;       // colour bin of every pixel of the working copy
    PoolArray<uint32_t> paper_;      // per pixel whether its bin is the main background's (PaperBits)
    int32_t paperWords_ = 0;         // words of paper_ a row
    PoolArray<Colour> table_;
    // Label ranges: below b_ the backgrounds, b_ to t1_ - 1 the colours met away from edges, t1_
    // to t2_ - 1 those met only at edges, and t2_ to t2_ + 2 the reserved entries. largest_ is the
    // main background.
    int32_t b_ = 0, t1_ = 0, t2_ = 0, largest_ = 0;
    // isBackground_ is needed besides b_, because labels below b_ can be gaps left by rejected
    // clusters. used_ marks labels that were the commonest colour of at least one cell, possible_
    // those that may be paper under a picture.
    PoolArray<uint8_t> isBackground_, used_, possible_;
    int32_t v_ = 1, cols_ = 0, rows_ = 0;
    PoolArray<Cell> cells_;
    PoolArray<int32_t> owner_;       // region of each cell, kNone
    PoolArray<Region> regions_;
    // regionCount_ counts the slots handed out, dropped regions included.
    int32_t regionCount_ = 0, regionLimit_ = 0;
    // In cells, set by Run just before FillHoles, the first step that needs one of them.
    int32_t merge_ = 0, split_ = 0;
    Object objects_[kMaxObjects + 1] = {};
    int32_t objectCount_ = 0;
};

EngineStatus Detector::PageRanges(Tetragon t, const EngineImage* exclusion) {
    w_ = im_.width;
    h_ = im_.height;
    first_ = PoolArray<int32_t>::Uninitialised(h_);
    last_ = PoolArray<int32_t>::Uninitialised(h_);
    if (!first_ || !last_) return Engine_Error(ENGINE_NO_MEMORY);
    const bool fills = t.tlX < kCornerSlack && t.tlY < kCornerSlack && t.trX > w_ - kCornerSlack &&
                       t.trY < kCornerSlack && t.blX < kCornerSlack && t.blY > h_ - kCornerSlack &&
                       t.brX > w_ - kCornerSlack && t.brY > h_ - kCornerSlack;
    // A page that fills the image needs no margins, so the caller's exclusion mask is used as it
    // is and area_ is the whole image.
    if (fills) {
        for (int32_t y = 0; y < h_; ++y) first_[y] = 0, last_[y] = w_ - 1;
        area_ = int64_t(w_) * h_;
        exclusion_ = exclusion;
        return ENGINE_OK;
    }
    EngineStatus rc = exclusion != nullptr && exclusion->rows != nullptr
                          ? Image_Duplicate(*exclusion, ownExclusion_.get())
                          : Image_Alloc(ownExclusion_.get(), 1, 1, -1, w_, h_, im_.xDpi, im_.yDpi, 1);
    if (rc < 0) return rc;
    exclusion_ = ownExclusion_.get();
    const int32_t stride = ownExclusion_->stride;
    for (int32_t y = 0; y < h_; ++y) {
        int32_t f = 0, l = 0;
        Tetra_RowRange(y, t, &f, &l);
        uint8_t* row = ownExclusion_->rows[y];
        // The range must lie inside the image and hold more than one pixel; other rows count as
        // off the page.
        if (f >= 0 && f < l && l < w_) {
            first_[y] = f;
            last_[y] = l;
            area_ += l - f;
            // The page edge and a strip of 2 to 3 bytes inside it are no picture.
            const int32_t a = std::min(f / 8 + 3, stride - 1), b = l / 8 < 3 ? 0 : l / 8 - 2;
            // Set bits keep cells from being picture. With f = 80 and a wide enough row, 13 bytes
            // are set, pixels 0 to 103, so 24 pixels inside the page are covered. With l = 2000
            // the right strip starts at byte 248, pixel 1984, and runs to the end of the row.
            std::memset(row, 0xFF, size_t(a));
            std::memset(row + b, 0xFF, size_t(stride - b));
        } else {
            first_[y] = TETRA_NO_FIRST;
            last_[y] = TETRA_NO_LAST;
            // A row without page is excluded over its full width.
            std::memset(row, 0xFF, size_t(stride));
        }
    }
    return ENGINE_OK;
}

// Fills bins_, pageCube_, labels_, table_, b_, largest_ and isBackground_. Clusters are grown from
// the colour counts, those large enough become backgrounds, near shades are folded into them, and
// the bins of the others lose their label again so that OtherColours can cluster them afresh.
EngineStatus Detector::BackgroundColours() {
    pageCube_ = PoolArray<int32_t>::Zeroed(COLOR_CUBE_BINS);
    labels_ = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    if (!pageCube_ || !labels_) return Engine_Error(ENGINE_NO_MEMORY);
    bins_ = PoolArray<uint16_t>::Uninitialised(size_t(w_) * size_t(h_));
    if (!bins_) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t* cube = pageCube_.get();
    ColorCubeCounts counts;
    if (EngineStatus rc = counts.Allocate(); rc < 0) return rc;
    const int32_t ch = im_.channels;
    for (int32_t y = 0; y < h_; ++y) {
        const uint8_t* row = im_.rows[y];
        uint16_t* bin = bins_.get() + int64_t(y) * w_;
        // Whole rows are binned, margins included, since later steps look pixels up by bin
        // anywhere in the image; only the page's part of the row is counted.
        ColorCube_BinRow(row, w_, ch, bin);
        const int32_t from = std::max(first_[y], 0), to = std::min(last_[y], w_);
        if (from < to) counts.AddRow(bin + from, to - from);
    }
    counts.SumInto(cube);
    std::fill(labels_.get(), labels_.get() + COLOR_CUBE_BINS, COLOR_LABEL_NONE);
    // At least one cluster must be allowed, as the rest relies on a main background.
    const int32_t maxBkg = std::clamp(s_.maxBkgColors, 1, COLOR_CUBE_BINS);
    int32_t n = 0;
    // New labels start at the fourth argument; the last one comes back as the next free label,
    // here the number of clusters.
    EngineStatus rc = ColorCube_GrowClusters(cube, labels_.get(), COLOR_LABEL_NONE, 0, maxBkg, 2, &n);
    if (rc < 0) return rc;
    struct Sum {
        int64_t r, g, b, count;
    };
    // One entry even for n = 0: a page without counted pixels then has a main background 0 whose
    // sums and colour are zero, and reading it stays in bounds.
    PoolArray<Sum> sums = PoolArray<Sum>::Zeroed(size_t(std::max(n, 1)));
    PoolArray<uint8_t> bkg = PoolArray<uint8_t>::Zeroed(size_t(std::max(n, 1)));
    if (!sums || !bkg) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin) {
        const int32_t l = labels_[bin];
        if (l == COLOR_LABEL_NONE || cube[bin] == 0) continue;
        // A bin number holds red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, so these
        // sums are in units of 0 to 31.
        sums[l].r += int64_t(cube[bin]) * (bin >> 10);
        sums[l].g += int64_t(cube[bin]) * ((bin >> 5) & 31);
        sums[l].b += int64_t(cube[bin]) * (bin & 31);
        sums[l].count += cube[bin];
    }
    int32_t largest = 0;
    for (int32_t l = 0; l < n; ++l) {
        // Strictly more than the share: with 15 percent and a page of 8,699,840 pixels a cluster
        // needs over 1,304,976.
        bkg[l] = double(sums[l].count) > double(area_) * s_.minBackgroundPerc / 100.0;
        if (sums[l].count > sums[largest].count) largest = l;
    }
    // The largest cluster counts as background even below that share, so a page of many colours
    // still has one.
    if (n > 0) bkg[largest] = 1;
    // A cluster just above a background in all channels, or just below it
    // by the same amount in each (a shade of it), joins it.
    PoolArray<int32_t> into = PoolArray<int32_t>::Uninitialised(size_t(std::max(n, 1)));
    if (!into) return Engine_Error(ENGINE_NO_MEMORY);
    auto mean = [&](int32_t l, int k) {
        const int64_t v = k == 0 ? sums[l].r : (k == 1 ? sums[l].g : sums[l].b);
        // Zero for an empty cluster, which avoids a division by zero.
        return sums[l].count > 0 ? double(v) / double(sums[l].count) : 0.0;
    };
    for (int32_t l = 0; l < n; ++l) {
        into[l] = bkg[l] ? l : kNone;
        if (bkg[l] || sums[l].count == 0) continue;
        for (int32_t k = 0; k < n; ++k) {
            if (!bkg[k]) continue;
            double d[3];
            for (int c = 0; c < 3; ++c) d[c] = mean(l, c) - mean(k, c);
            // Up to 3 bins in each channel, about 24 of 256 levels.
            const bool above = d[0] >= 0 && d[0] <= 3 && d[1] >= 0 && d[1] <= 3 && d[2] >= 0 && d[2] <= 3;
            // Differences of (-2, -2.5, -1.8) pass, as they spread over 0.7; (-3, -1, -1) spread
            // over 2 and count as another hue, not a shade.
            const bool below = d[0] <= 0 && d[0] >= -3 && d[1] <= 0 && d[1] >= -3 && d[2] <= 0 && d[2] >= -3 &&
                               std::max({d[0], d[1], d[2]}) - std::min({d[0], d[1], d[2]}) <= 1;
            // There is no break, so among several fitting backgrounds the one with the highest
            // label is taken.
            if (above || below) into[l] = k;
        }
    }
    // The sums are added in a loop of their own, so that the comparisons above use the means as
    // clustered. Only non-backgrounds move and only into backgrounds, so no chain can arise.
    for (int32_t l = 0; l < n; ++l) {
        if (bkg[l] || into[l] == kNone) continue;
        Sum& t = sums[into[l]];
        t.r += sums[l].r, t.g += sums[l].g, t.b += sums[l].b, t.count += sums[l].count;
    }
    // Bins of clusters that neither are nor joined a background become unlabelled again.
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin)
        if (labels_[bin] != COLOR_LABEL_NONE) labels_[bin] = into[labels_[bin]] == kNone ? COLOR_LABEL_NONE : into[labels_[bin]];
    // Means in channel units; a dark background other than the largest is ink.
    table_ = PoolArray<Colour>::Zeroed(size_t(std::max(n, 1)));
    if (!table_) return Engine_Error(ENGINE_NO_MEMORY);
    b_ = 0;
    for (int32_t l = 0; l < n; ++l) {
        if (!bkg[l] || sums[l].count == 0) {
            bkg[l] = 0;
            continue;
        }
        Colour& c = table_[l];
        // Multiplying before dividing keeps the fraction of the mean: a sum of 63 over 2 pixels
        // gives 252, not 248. Pure white, bin 31, becomes 248, so paper does not reach 255 here.
        c.red = int32_t(8 * sums[l].r / sums[l].count);
        c.green = int32_t(8 * sums[l].g / sums[l].count);
        c.blue = int32_t(8 * sums[l].b / sums[l].count);
        c.count = int32_t(std::min<int64_t>(sums[l].count, INT32_MAX));
        // All three channels must be dark. The largest cluster is exempt, which leaves a page with
        // dark paper its background.
        if (l != largest && c.red < s_.blackValue && c.green < s_.blackValue && c.blue < s_.blackValue) {
            bkg[l] = 0;
            continue;
        }
        // b_ ends just past the last background kept. Rejected labels below it stay as gaps, and
        // OtherColours starts its own labels at b_.
        b_ = l + 1;
    }
    // Bins of the rejected dark clusters are released too; without this they would carry a label
    // that stands for no colour.
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin)
        if (labels_[bin] != COLOR_LABEL_NONE && !bkg[labels_[bin]]) labels_[bin] = COLOR_LABEL_NONE;
    largest_ = largest;
    // Sized by b_, so readers test label < b_ before they look here.
    isBackground_ = PoolArray<uint8_t>::Zeroed(size_t(std::max(b_, 1)));
    if (!isBackground_) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t l = 0; l < b_; ++l) isBackground_[l] = bkg[l];
    return ENGINE_OK;
}

EngineStatus Detector::WorkingCopyAndEdges() {
    // Pixels outside the page take the paper colour. A page that fills the
    // image needs no painting: the working copy is then the page itself.
    bool paint = false;
    // Stops at the first row that leaves a pixel outside the page.
    for (int32_t y = 0; y < h_ && !paint; ++y) paint = first_[y] >= last_[y] || first_[y] > 0 || last_[y] < w_ - 1;
    EngineStatus rc = ENGINE_OK;
    if (paint) {
        if ((rc = Image_Duplicate(im_, work_.get())) < 0) return rc;
    } else {
        // The view shares the caller's rows, and clearing the ownership fields keeps work_ from
        // releasing them. That requires that nothing writes to work_ on this path; the painting
        // loop below does not run in this case.
        EngineImage view = im_;
        view.buffer = nullptr;
        view.rowBuffers = nullptr;
        view.allocatedRows = 0;
        work_ = ImageOwner(view);
    }
    const int32_t ch = im_.channels;
    const Colour bg = table_[largest_];
    // Stored in the image's byte order: blue, green, red.
    const uint8_t fill[4] = {uint8_t(bg.blue), uint8_t(bg.green), uint8_t(bg.red), 0};
    const uint16_t fillBin = uint16_t(ch == 1 ? ColorCube_GrayBin(fill[1]) : ColorCube_Bin(fill));
    for (int32_t y = 0; y < h_ && paint; ++y) {
        uint8_t* row = work_->rows[y];
        for (int32_t x = 0; x < w_; ++x) {
            if (first_[y] < last_[y] && x >= first_[y] && x <= last_[y]) continue;
            // The bin must change along with the pixel, as the cells and the paper bits are
            // computed from bins_ and not from the pixels.
            bins_[int64_t(y) * w_ + x] = fillBin;
            if (ch == 1) {
                row[x] = fill[1];
            } else {
                // Three bytes even for four channels: the fourth keeps its value.
                std::memcpy(row + x * ch, fill, 3);
            }
        }
    }
    if ((rc = Image_Alloc(edges_.get(), 8, 1, -1, w_, h_, im_.xDpi, im_.yDpi, 1)) < 0) return rc;
    // On a page mostly of one paper colour only the other pixels are
    // compared, with all 8 neighbours; otherwise every pixel with 4 of them.
    if ((rc = PaperBits()) < 0) return rc;
    const bool mostlyPaper = double(bg.count) > 0.6 * double(area_);
    // Passing no paper bits asks for the comparison of every pixel. Both forms deliver the same
    // kind of map, a nonzero byte for an edge.
    if ((rc = ColorEdges_Mark(*work_, first_.get(), last_.get(), mostlyPaper ? paper_.get() : nullptr, paperWords_,
                              edges_.get())) < 0)
        return rc;
    return ENGINE_OK;
}

// The pixels of the working copy whose bin is labelled the main background,
// as bits (bit x % 32 of word x / 32 of a row, one zero word after them): the
// edge map does not compare them on a page mostly of paper, and the colour
// counts and the cells take them without looking up their label.
EngineStatus Detector::PaperBits() {
    PoolArray<uint32_t> set = PoolArray<uint32_t>::Zeroed(COLOR_CUBE_SET_WORDS);
    // For 2480 pixels this gives 78 words and the extra zero word, 79 in all.
    paperWords_ = (w_ + 31) / 32 + 1;
    paper_ = PoolArray<uint32_t>::Uninitialised(size_t(paperWords_) * size_t(h_));
    if (!set || !paper_) return Engine_Error(ENGINE_NO_MEMORY);
    // One bit a bin turns the label lookup into a set test, which ColorCube_BinsInSet does for a
    // row at a time.
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin)
        if (labels_[bin] == largest_) set[bin >> 5] |= 1u << (bin & 31);
    for (int32_t y = 0; y < h_; ++y) {
        uint32_t* words = paper_.get() + int64_t(y) * paperWords_;
        ColorCube_BinsInSet(bins_.get() + int64_t(y) * w_, w_, set.get(), words);
        // PaperWindow reads the word after the one holding its first pixel; for the last pixels of
        // a row this is that word.
        words[paperWords_ - 1] = 0;
    }
    return ENGINE_OK;
}

// Extends labels_ from the backgrounds to the remaining colours in two rounds, then builds the
// full colour table and allocates the flags that are indexed by label.
EngineStatus Detector::OtherColours() {
    // Colours away from edges first, then those of the whole page again
    // (the cube of the background step), which labels colours met only at
    // edges. The clustering gives no new label to a labelled bin and never
    // reads its count, nor do the table's sums below: the paper's pixels,
    // labelled the main background, need no counting.
    PoolArray<int32_t> inner = PoolArray<int32_t>::Zeroed(COLOR_CUBE_BINS);
    ColorCubeCounts counts;
    if (!inner) return Engine_Error(ENGINE_NO_MEMORY);
    if (EngineStatus rc = counts.Allocate(); rc < 0) return rc;
    const int32_t* all = pageCube_.get();
    for (int32_t y = 0; y < h_; ++y) {
        const int32_t from = std::max(first_[y], 0), to = std::min(last_[y], w_);
        if (from < to)
            AddNotPaper(&counts, bins_.get() + int64_t(y) * w_, paper_.get() + int64_t(y) * paperWords_, edges_->rows[y],
                        from, to);
    }
    counts.SumInto(inner.get());
    // Labels start at b_ and t1_ receives the end. The upper limit stops short of INT32_MAX, so
    // adding the reserved entries to the last label does not overflow.
    EngineStatus rc = ColorCube_GrowClusters(inner.get(), labels_.get(), COLOR_LABEL_NONE, b_, INT32_MAX - 4, 2, &t1_);
    if (rc < 0) return rc;
    // The second round starts at t1_, so the position of a label alone tells whether its colour
    // was met away from edges; Monochrome relies on this.
    if ((rc = ColorCube_GrowClusters(all, labels_.get(), COLOR_LABEL_NONE, t1_, INT32_MAX - 4, 2, &t2_)) < 0)
        return rc;
    PoolArray<Colour> table = PoolArray<Colour>::Zeroed(size_t(t2_) + 3);
    PoolArray<int64_t> sums = PoolArray<int64_t>::Zeroed(4 * (size_t(t2_) + 3));
    if (!table || !sums) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t l = 0; l < b_; ++l) table[l] = table_[l];
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin) {
        const int32_t l = labels_[bin];
        if (l == COLOR_LABEL_NONE || l < b_) continue;
        // Each colour is averaged over the counts it was clustered from: the inner ones below t1_,
        // which keeps blended edge pixels out of the mean, and the whole page's from t1_ on.
        const int64_t c = l < t1_ ? inner[bin] : all[bin];
        sums[4 * l] += c * (bin >> 10);
        sums[4 * l + 1] += c * ((bin >> 5) & 31);
        sums[4 * l + 2] += c * (bin & 31);
        sums[4 * l + 3] += c;
    }
    for (int32_t l = b_; l < t2_; ++l) {
        const int64_t n = sums[4 * l + 3];
        // A label without pixels keeps the zeroed entry, which also avoids dividing by zero.
        if (n == 0) continue;
        table[l] = Colour{int32_t(8 * sums[4 * l] / n), int32_t(8 * sums[4 * l + 1] / n), int32_t(8 * sums[4 * l + 2] / n),
                          int32_t(std::min<int64_t>(n, INT32_MAX))};
    }
    // The entry for unlabelled pixels is a strong magenta with a count of zero; white and black
    // follow it. Arrays indexed by label are therefore t2_ + 3 long.
    table[t2_] = Colour{255, 0, 255, 0};
    table[t2_ + 1] = Colour{255, 255, 255, 0};
    table[t2_ + 2] = Colour{0, 0, 0, 0};
    table_ = std::move(table);
    used_ = PoolArray<uint8_t>::Zeroed(size_t(t2_) + 3);
    possible_ = PoolArray<uint8_t>::Zeroed(size_t(t2_) + 3);
    if (!used_ || !possible_) return Engine_Error(ENGINE_NO_MEMORY);
    return ENGINE_OK;
}

// Sets the cell grid and fills each cell: the share of other colours makes it picture or not, and
// its commonest colours become its dominant and second. Channel sums come from the band's column
// sums, or pixel by pixel when a protect mask leaves some pixels out.
EngineStatus Detector::CellStatistics(const EngineImage* protect) {
    const int32_t dpi = std::min(im_.xDpi, im_.yDpi);
    // Keeps the scale between 1 and the resolution, so that the division below cannot be by zero
    // or give a cell of no pixels.
    const int32_t scale = std::clamp(s_.scaleSize, 1, std::max(dpi, 1));
    // Whole pixels: 300 / 15 gives 20, 200 / 15 gives 13.
    v_ = std::max(dpi / scale, 1);
    // Rounded up, so a partial cell covers the rest: an image of 2480 by 3508 with V = 20 has 124
    // columns and 176 rows, the last row only 8 pixels high.
    cols_ = (w_ + v_ - 1) / v_;
    rows_ = (h_ + v_ - 1) / v_;
    const size_t count = size_t(cols_) * size_t(rows_);
    cells_ = PoolArray<Cell>::Zeroed(count);
    owner_ = PoolArray<int32_t>::Uninitialised(count);
    PoolArray<int32_t> hist = PoolArray<int32_t>::Zeroed(size_t(t2_) + 3);
    // A cell holds at most V x V pixels and so no more labels than that, plus one spare entry.
    PoolArray<int32_t> touched = PoolArray<int32_t>::Uninitialised(size_t(v_) * size_t(v_) + 1);
    if (!cells_ || !owner_ || !hist || !touched) return Engine_Error(ENGINE_NO_MEMORY);
    std::fill(owner_.get(), owner_.get() + count, kNone);
    ImageOwner shrunk;
    if (protect != nullptr && protect->rows != nullptr) {
        EngineStatus rc = Image_Duplicate(*protect, shrunk.get());
        if (rc < 0) return rc;
        // The copy is shrunk in place twice, so pixels near the border of the kept area drop out
        // of the statistics as well. The caller's mask is not touched.
        if (Bits_Erode3x3(shrunk.get(), shrunk.get()) < 0 || Bits_Erode3x3(shrunk.get(), shrunk.get()) < 0)
            return Engine_Error(ENGINE_NO_MEMORY);
    }
    const int32_t ch = im_.channels;
    const Colour bg = table_[largest_];
    // The label every colour bin counts under (unlabelled bins as t2_).
    PoolArray<int32_t> binLabels = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    if (!binLabels) return Engine_Error(ENGINE_NO_MEMORY);
    // With this table no pixel can yield a negative index into the histogram.
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin)
        binLabels[bin] = labels_[bin] == COLOR_LABEL_NONE ? t2_ : labels_[bin];
    // Without a protect mask a band of cells is read row by row first, in
    // the order the pixels lie in memory, into per-byte column sums that
    // give each cell's channel sums; the cells then count their pixels'
    // labels from the band's bins.
    PoolArray<CellSums> bandSums;
    PoolArray<uint32_t> columnSums;
    const int32_t rowBytes = w_ * ch;
    // An empty shrunk stands for no protect mask from here on.
    if (shrunk.empty()) {
        bandSums = PoolArray<CellSums>::Uninitialised(size_t(cols_));
        columnSums = PoolArray<uint32_t>::Uninitialised(size_t(rowBytes));
        if (!bandSums || !columnSums) return Engine_Error(ENGINE_NO_MEMORY);
    }
    const BandColumnSumsFn bandColumnSums = g_bandColumnSums();
    CellTally tally{binLabels.get(), hist.get(), touched.get(), largest_};
    for (int32_t r = 0; r < rows_; ++r) {
        const int32_t yTop = r * v_, yEnd = std::min((r + 1) * v_, h_);
        if (shrunk.empty()) {
            bandColumnSums(work_->rows + yTop, yEnd - yTop, rowBytes, columnSums.get());
            if (ch == 1) {
                CellSumsFromColumns<1>(columnSums.get(), w_, v_, bandSums.get());
            } else if (ch == 3) {
                CellSumsFromColumns<3>(columnSums.get(), w_, v_, bandSums.get());
            } else {
                CellSumsFromColumns<4>(columnSums.get(), w_, v_, bandSums.get());
            }
        }
        for (int32_t c = 0; c < cols_; ++c) {
            tally.Start();
            const int32_t x0 = c * v_, x1 = std::min((c + 1) * v_, w_);
            for (int32_t y = yTop; y < yEnd; ++y) {
                if (shrunk.empty()) {
                    tally.CountRow(bins_.get() + int64_t(y) * w_, paper_.get() + int64_t(y) * paperWords_, x0, x1);
                } else {
                    tally.AddKept(work_->rows[y], bins_.get() + int64_t(y) * w_, shrunk->rows[y], x0, x1, ch);
                }
            }
            if (shrunk.empty()) {
                // CountRow leaves the channel sums at zero; they are filled in from the band here.
                tally.sr = bandSums[c].red, tally.sg = bandSums[c].green, tally.sb = bandSums[c].blue;
            }
            tally.Finish();
            // Read only after Finish, when n has become the number of all pixels counted.
            const int32_t n = tally.n, k = tally.k, nt = tally.nt;
            const int64_t sr = tally.sr, sg = tally.sg, sb = tally.sb;
            Cell& cell = At(c, r);
            cell.dominant = cell.second = kNone;
            // A cell whose pixels are all masked out takes the main background's colour, so its
            // mean looks like paper to Prune.
            const uint32_t mr = n > 0 ? uint32_t(sr / n) : uint32_t(bg.red), mg = n > 0 ? uint32_t(sg / n) : uint32_t(bg.green),
                           mb = n > 0 ? uint32_t(sb / n) : uint32_t(bg.blue);
            cell.mean = mr << 24 | mg << 16 | mb << 8;
            // In a full cell of 400 pixels with 60 percent the limit is 240, so 241 pixels of
            // other colours make it picture. An empty cell compares 0 < 0 and is none.
            cell.picture = int64_t(s_.pictureNonBkgPerc) * n / 100 < k;
            int32_t top = kNone;
            for (int32_t i = 0; i < nt; ++i) {
                const int32_t l = touched[i];
                // Ties go to the lower label, so the result does not depend on the order in which
                // labels were met, and a background wins over another colour.
                if (top == kNone || hist[l] > hist[top] || (hist[l] == hist[top] && l < top)) top = l;
            }
            if (top != kNone) {
                // Marked even if the colour turns out too weak to be dominant.
                used_[top] = 1;
                const int32_t total = n;
                // Over 25 percent, at least 101 of 400 pixels; a background colour needs no such
                // share.
                if (int64_t(hist[top]) * 100 > int64_t(total) * s_.firstColorPerc || top < b_) {
                    cell.dominant = top;
                    int32_t other = kNone;
                    for (int32_t i = 0; i < nt; ++i) {
                        const int32_t l = touched[i];
                        if (l == top) continue;
                        if (other == kNone || hist[l] > hist[other] || (hist[l] == hist[other] && l < other)) other = l;
                    }
                    // Here the limit itself is enough: 80 of 400 pixels at 20 percent.
                    if (other != kNone && int64_t(hist[other]) * 100 >= int64_t(total) * s_.secondColorPerc)
                        cell.second = other;
                } else {
                    // A mottled cell has no dominant colour. It thereby escapes the later step
                    // that clears cells of a possible background colour alone.
                    cell.second = top;
                }
            }
            // Only the entries used are reset, which keeps the cost of a cell independent of the
            // number of colours.
            for (int32_t i = 0; i < nt; ++i) hist[touched[i]] = 0;
        }
    }
    return ENGINE_OK;
}

// Scores each colour by the cell rows and columns in which it is dominant over most of the length,
// and lists the high scorers and then the known backgrounds in possible_.
EngineStatus Detector::PossibleBackgrounds() {
    PoolArray<int32_t> score = PoolArray<int32_t>::Zeroed(size_t(t2_) + 3);
    PoolArray<int32_t> line = PoolArray<int32_t>::Zeroed(size_t(t2_) + 3);
    if (!score || !line) return Engine_Error(ENGINE_NO_MEMORY);
    auto tally = [&](int32_t length, auto cellOf) {
        // For 124 cells and 70 percent this rounds down to 86.
        const int64_t need = int64_t(length) * s_.possBkgPerc / 100;
        for (int32_t i = 0; i < length; ++i) {
            const int32_t d = cellOf(i).dominant;
            if (d != kNone) ++line[d];
        }
        for (int32_t i = 0; i < length; ++i) {
            const int32_t d = cellOf(i).dominant;
            // The first cell of a colour settles its score and zeroes its counter, so later cells
            // of that colour are skipped. A colour scores at most once a line, and the counters
            // are clean for the next one.
            if (d == kNone || line[d] == 0) continue;
            if (line[d] >= need) ++score[d];
            line[d] = 0;
        }
    };
    for (int32_t r = 0; r < rows_; ++r) tally(cols_, [&](int32_t i) -> Cell& { return At(i, r); });
    for (int32_t c = 0; c < cols_; ++c) tally(rows_, [&](int32_t i) -> Cell& { return At(c, i); });
    int32_t listed = 0;
    const int32_t limit = std::max(s_.maxPossBkgColors, 0);
    // At least four lines, rows and columns taken together, so one or two stray stripes do not
    // make a background.
    for (int32_t l = 0; l < t2_ + 3 && listed < limit; ++l)
        if (score[l] > 3) possible_[l] = 1, ++listed;
    // Known backgrounds come second and get only the places left under the limit.
    for (int32_t l = 0; l < b_ && listed < limit; ++l)
        if (isBackground_[l] && !possible_[l]) possible_[l] = 1, ++listed;
    return ENGINE_OK;
}

// On a page mostly of picture cells, takes the picture mark from cells that look like a neighbour
// without one, so that a tint spread over the page dissolves from its borders inwards.
void Detector::Prune() {
    int64_t pictures = 0;
    for (int64_t i = 0; i < int64_t(cols_) * rows_; ++i) pictures += cells_[i].picture != 0;
    // Pages at or below the limit are left alone: at 50 percent more than half of the cells must
    // be picture.
    if (pictures <= int64_t(cols_) * s_.prunePictImagePerc * rows_ / 100) return;
    // Cells are changed in place, so a change can spread within one sweep and further in the next.
    // Marks are only ever cleared here, which makes the loop end.
    for (bool changed = true; changed;) {
        changed = false;
        // The outermost cells are not tested themselves but serve as neighbours, so all nine
        // positions stay inside the grid.
        for (int32_t r = 1; r + 1 < rows_; ++r)
            for (int32_t c = 1; c + 1 < cols_; ++c) {
                Cell& cell = At(c, r);
                if (!cell.picture) continue;
                for (int32_t k = 0; k < 9 && cell.picture; ++k) {
                    // k runs over the 3 by 3 block row by row; 4 is the cell itself.
                    if (k == 4) continue;
                    const Cell& n = At(c + k % 3 - 1, r + k / 3 - 1);
                    if (!n.picture && CloseMeans(n.mean, cell.mean)) cell.picture = 0, changed = true;
                }
            }
    }
}

// Groups picture cells into regions (labels in owner_), drops the small ones.
EngineStatus Detector::BuildRegions(bool dropThin) {
    const int32_t d = std::max(s_.pictureBlockDist, 0);
    const int64_t cellsCount = int64_t(cols_) * rows_;
    // Cells of two different regions are more than d apart, so about one region fits in (d + 1) x
    // (d + 1) cells: 21824 cells with d = 1 give 5456.
    regionLimit_ = int32_t(std::clamp<int64_t>(cellsCount / (int64_t(d + 1) * (d + 1)), 1, INT32_MAX / 2));
    // Never fewer than kWorkRegions slots, as the cuts add regions later on.
    regions_ = PoolArray<Region>::Zeroed(size_t(std::max(regionLimit_, kWorkRegions)) + 1);
    PoolArray<int32_t> queue = PoolArray<int32_t>::Uninitialised(size_t(cellsCount));
    if (!regions_ || !queue) return Engine_Error(ENGINE_NO_MEMORY);
    std::fill(owner_.get(), owner_.get() + cellsCount, kNone);
    regionCount_ = 0;
    const int32_t minSize = s_.minPictureBlockSize, minArea = s_.minPictureBlockArea;
    for (int32_t r0 = 0; r0 < rows_; ++r0)
        for (int32_t c0 = 0; c0 < cols_; ++c0) {
            if (!At(c0, r0).picture || RegionAt(c0, r0) != kNone) continue;
            const int32_t id = regionCount_;
            if (id >= regionLimit_) {
                // With no slot left the start cell stops being picture instead of going on without
                // an owner.
                At(c0, r0).picture = 0;
                continue;
            }
            Region& g = regions_[id];
            // The slot may still hold the values of a region that was just dropped.
            g = Region{};
            g.label = id + 2;
            g.c0 = g.c1 = c0;
            g.r0 = g.r1 = r0;
            int64_t head = 0, tail = 0;
            queue[tail++] = int32_t(int64_t(r0) * cols_ + c0);
            RegionAt(c0, r0) = id;
            while (head < tail) {
                const int32_t at = queue[head++];
                const int32_t c = at % cols_, r = at / cols_;
                ++g.count;
                g.c0 = std::min(g.c0, c), g.c1 = std::max(g.c1, c);
                g.r0 = std::min(g.r0, r), g.r1 = std::max(g.r1, r);
                for (int32_t rr = std::max(r - d, 0); rr <= std::min(r + d, rows_ - 1); ++rr)
                    for (int32_t cc = std::max(c - d, 0); cc <= std::min(c + d, cols_ - 1); ++cc) {
                        if (!At(cc, rr).picture || RegionAt(cc, rr) != kNone) continue;
                        // Owned when queued, not when taken out, so a cell enters the queue once
                        // and the queue needs no more room than there are cells.
                        RegionAt(cc, rr) = id;
                        queue[tail++] = int32_t(int64_t(rr) * cols_ + cc);
                    }
            }
            g.width = g.c1 - g.c0 + 1;
            g.height = g.r1 - g.r0 + 1;
            // With a least size of 4 and area of 8, a region of 7 cells is dropped, and so is a
            // full one of 3 by 3, short in both directions. A strip of 3 by 10 passes here and
            // falls only to the thin test.
            const bool small = g.count < minArea || (g.width < minSize && g.height < minSize);
            const bool thin = dropThin && (g.width < minSize || g.height < minSize);
            if (small || thin) {
                // The queue still lists exactly the cells of this region, so no search of the box
                // is needed.
                for (int32_t i = 0; i < tail; ++i) {
                    cells_[queue[i]].picture = 0;
                    // A value of its own below kNone; the loop at the end turns it back into kNone
                    // for the later steps, which know only that one.
                    owner_[queue[i]] = kNone - 1;   // visited, no region
                }
                continue;
            }
            // The index advances only for regions kept, so a dropped one gives its slot to the
            // next.
            ++regionCount_;
        }
    for (int64_t i = 0; i < cellsCount; ++i)
        if (owner_[i] < kNone) owner_[i] = kNone;
    return ENGINE_OK;
}

// In large regions one dominant colour that covers most cells is taken for the paper of that area,
// and its cells stop being picture. Only the picture marks change; owner_ and the boxes stay as
// they are until the next BuildRegions.
EngineStatus Detector::CleanLocalBackground() {
    PoolArray<int32_t> tally = PoolArray<int32_t>::Zeroed(size_t(t2_) + 3);
    if (!tally) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t id = 0; id < regionCount_; ++id) {
        const Region& g = regions_[id];
        // Regions of up to this many cells are left alone, since a small picture may well be
        // mostly of one colour.
        if (g.count <= s_.numBlocksThrLocalBkgCleaning) continue;
        int32_t best = kNone;
        for (int32_t r = g.r0; r <= g.r1; ++r)
            for (int32_t c = g.c0; c <= g.c1; ++c) {
                const int32_t dom = At(c, r).dominant;
                if (RegionAt(c, r) != id || dom == kNone) continue;
                ++tally[dom];
                // The best is kept up to date while counting, which spares a pass over the whole
                // colour table for every region.
                if (best == kNone || tally[dom] > tally[best] || (tally[dom] == tally[best] && dom < best)) best = dom;
            }
        // At 70 percent a region of 2000 cells needs more than 1400 of the colour.
        const bool clean = best != kNone && double(tally[best]) > g.count * s_.minPictureBackgroundPerc / 100.0;
        for (int32_t r = g.r0; r <= g.r1; ++r)
            for (int32_t c = g.c0; c <= g.c1; ++c) {
                if (RegionAt(c, r) != id) continue;
                const int32_t dom = At(c, r).dominant;
                // Clears what this region counted, so the table is zero for the next one.
                if (dom != kNone) tally[dom] = 0;
                if (clean && dom == best) At(c, r).picture = 0;
            }
    }
    return ENGINE_OK;
}

// Looks at the lines of cells just outside a region's box. A colour that holds a large part of one
// side is a surrounding colour; cells in the box that are not picture and have another dominant
// colour, or none, are made picture.
EngineStatus Detector::ApplySurroundings() {
    PoolArray<int32_t> side = PoolArray<int32_t>::Zeroed(size_t(t2_) + 3);
    PoolArray<uint8_t> around = PoolArray<uint8_t>::Zeroed(size_t(t2_) + 3);
    PoolArray<uint8_t> seen = PoolArray<uint8_t>::Zeroed(size_t(t2_) + 3);
    PoolArray<int32_t> touchedLabels = PoolArray<int32_t>::Uninitialised(size_t(t2_) + 3);
    if (!side || !around || !seen || !touchedLabels) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t id = 0; id < regionCount_; ++id) {
        const Region& g = regions_[id];
        // A region that spans nearly the whole page in both directions has no meaningful
        // surroundings.
        if (g.width > cols_ * 9 / 10 && g.height > rows_ * 9 / 10) continue;
        int32_t nt = 0;
        auto countSide = [&](int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
            // At the page border the line outside does not exist; clamping then takes the box's
            // own outermost line.
            c0 = std::clamp(c0, 0, cols_ - 1), c1 = std::clamp(c1, 0, cols_ - 1);
            r0 = std::clamp(r0, 0, rows_ - 1), r1 = std::clamp(r1, 0, rows_ - 1);
            // Cells without a dominant colour count in the length too, so they lower the share of
            // the others.
            const int32_t length = (c1 - c0 + 1) * (r1 - r0 + 1);
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c) {
                    const int32_t dom = At(c, r).dominant;
                    if (dom == kNone) continue;
                    if (!seen[dom]) seen[dom] = 1, touchedLabels[nt++] = dom;
                    ++side[dom];
                }
            // Goes over the labels of the earlier sides as well; their counts are already zero, so
            // this adds nothing, and the marks in around build up over the four sides.
            for (int32_t i = 0; i < nt; ++i) {
                const int32_t l = touchedLabels[i];
                if (int64_t(side[l]) * 100 > int64_t(length) * s_.localBkgThreshold) around[l] = 1;
                side[l] = 0;
            }
        };
        countSide(g.c0, g.r0 - 1, g.c1, g.r0 - 1);
        countSide(g.c0, g.r1 + 1, g.c1, g.r1 + 1);
        countSide(g.c0 - 1, g.r0, g.c0 - 1, g.r1);
        countSide(g.c1 + 1, g.r0, g.c1 + 1, g.r1);
        // True when each colour met is a surrounding colour, and also when none was met. Only in
        // mixed surroundings are cells added.
        bool every = true;
        for (int32_t i = 0; i < nt; ++i) every = every && around[touchedLabels[i]];
        if (!every) {
            for (int32_t r = g.r0; r <= g.r1; ++r)
                for (int32_t c = g.c0; c <= g.c1; ++c) {
                    Cell& cell = At(c, r);
                    if (cell.picture) continue;
                    if (cell.dominant == kNone || !around[cell.dominant]) cell.picture = 2;
                }
        }
        // around and seen are reset through the list, so the next region starts clean.
        for (int32_t i = 0; i < nt; ++i) seen[touchedLabels[i]] = around[touchedLabels[i]] = 0;
    }
    for (int64_t i = 0; i < int64_t(cols_) * rows_; ++i)
        if (cells_[i].picture) cells_[i].picture = 1;
    return ENGINE_OK;
}

// Black and white are settled first, so a pale tint such as (248, 240, 226) is white at a limit of
// 224 although its channels differ by 22. In the middle range (200, 190, 186) is gray with a
// difference of 14, and (200, 180, 186) is colourful with 20.
ColourClass Detector::ClassOf(int32_t label) const {
    const Colour& c = table_[label];
    const int32_t hi = std::max({c.red, c.green, c.blue}), lo = std::min({c.red, c.green, c.blue});
    if (hi <= s_.blackValue) return CLASS_BLACK;
    if (lo >= s_.whiteValue) return CLASS_WHITE;
    if (hi - lo <= s_.maxGrayDiff) return CLASS_GRAY;
    return CLASS_COLOURFUL;
}

// Counts the distinct dominant colours of a region's own cells by class, for ColourTest and
// GrayTest. Cells without a dominant colour add nothing.
EngineStatus Detector::ClassifyRegion(Region& g) {
    g.white = g.black = g.gray = g.colourful = g.hasBackground = g.colourfulNotBackground = g.distinct = 0;
    // The index comes from the address, so the argument must be an element of regions_, not a copy
    // of one.
    const int32_t id = int32_t(&g - regions_.get());
    PoolArray<uint8_t> seen = PoolArray<uint8_t>::Zeroed(size_t(t2_) + 3);
    if (!seen) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t r = g.r0; r <= g.r1; ++r)
        for (int32_t c = g.c0; c <= g.c1; ++c) {
            const int32_t dom = At(c, r).dominant;
            if (RegionAt(c, r) != id || dom == kNone || seen[dom]) continue;
            seen[dom] = 1;
            ++g.distinct;
            const bool background = dom < b_ && isBackground_[dom];
            // Background colours still count as distinct and in their class; the flags let
            // ColourTest ask for one colour more.
            g.hasBackground |= background;
            switch (ClassOf(dom)) {
                case CLASS_WHITE: ++g.white; break;
                case CLASS_BLACK: ++g.black; break;
                case CLASS_GRAY: ++g.gray; break;
                case CLASS_COLOURFUL:
                    ++g.colourful;
                    g.colourfulNotBackground |= !background;
                    break;
            }
        }
    g.width = g.c1 - g.c0 + 1;
    g.height = g.r1 - g.r0 + 1;
    g.fill = double(g.count) / (double(g.width) * g.height);
    return ENGINE_OK;
}

// Long thin regions (rules, coloured text lines) need more colours.
bool Detector::ColourTest(const Region& g) const {
    // The least divisor is 1, so a degenerate box cannot divide by zero.
    const int32_t big = std::max(g.width, g.height), small = std::max(std::min(g.width, g.height), 1);
    // The aspect is a whole number of at least 1, and isLong takes one off for regions longer than
    // 20 cells at a least size of 4.
    const int32_t aspect = big / small, isLong = big > 5 * s_.minPictureBlockSize;
    const bool colours = g.colourful >= 2 || (g.colourful == 1 && g.colourfulNotBackground);
    // Without a background, 10 by 10 cells need 3 + 1 = 4 colours, 24 by 24 need 3 + 1 - 1 = 3,
    // and a strip of 30 by 3 needs 3 + 10 - 1 = 12. A single colourful one is enough only if it is
    // not a page background.
    return g.distinct >= g.hasBackground + s_.colorPictureBaseColors + aspect - isLong && colours;
}

bool Detector::GrayTest(const Region& g) const {
    const int32_t big = std::max(g.width, g.height), small = std::max(std::min(g.width, g.height), 1);
    const int32_t aspect = big / small, isLong = big > 5 * s_.minPictureBlockSize;
    // The same sliding demand from a base of 4, with no extra for a background: 24 by 24 cells
    // need 4 colours, at least one of them gray.
    return g.distinct >= s_.grayPictureBaseColors + aspect - isLong && g.gray > 0;
}

EngineStatus Detector::KeepRegions() {
    for (int32_t id = 0; id < regionCount_; ++id) {
        Region& g = regions_[id];
        const EngineStatus rc = ClassifyRegion(g);
        if (rc < 0) return rc;
        if (ColourTest(g) || GrayTest(g)) continue;
        // Dropping releases the cells, so that FillHoles and the cuts see them as empty; cells of
        // other regions inside the box are left alone.
        for (int32_t r = g.r0; r <= g.r1; ++r)
            for (int32_t c = g.c0; c <= g.c1; ++c)
                if (RegionAt(c, r) == id) RegionAt(c, r) = kNone, At(c, r).picture = 0;
        g.count = 0;
    }
    return ENGINE_OK;
}

// Small enclosed groups of other cells inside a region's box join it.
EngineStatus Detector::FillHoles() {
    PoolArray<int32_t> queue = PoolArray<int32_t>::Uninitialised(size_t(cols_) * rows_);
    PoolArray<uint8_t> seen = PoolArray<uint8_t>::Zeroed(size_t(cols_) * rows_);
    if (!queue || !seen) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t id = 0; id < regionCount_; ++id) {
        Region& g = regions_[id];
        if (g.count == 0) continue;
        for (int32_t r0 = g.r0; r0 <= g.r1; ++r0)
            for (int32_t c0 = g.c0; c0 <= g.c1; ++c0) {
                const int64_t start = int64_t(r0) * cols_ + c0;
                // Looks at ownership, not at the picture mark, because cells made free by
                // KeepRegions can also form a hole.
                if (owner_[start] == id || seen[start]) continue;
                int64_t head = 0, tail = 0;
                bool edge = false;
                queue[tail++] = int32_t(start);
                seen[start] = 1;
                while (head < tail) {
                    const int32_t at = queue[head++];
                    const int32_t c = at % cols_, r = at / cols_;
                    edge = edge || c == g.c0 || c == g.c1 || r == g.r0 || r == g.r1;
                    // Four neighbours only, so a gap between cells that touch at a corner does not
                    // let a hole run out.
                    const int32_t nc[4] = {c - 1, c + 1, c, c}, nr[4] = {r, r, r - 1, r + 1};
                    for (int k = 0; k < 4; ++k) {
                        // The flood stays in the box, as everything beyond it is outside anyway.
                        if (nc[k] < g.c0 || nc[k] > g.c1 || nr[k] < g.r0 || nr[k] > g.r1) continue;
                        const int64_t n = int64_t(nr[k]) * cols_ + nc[k];
                        if (owner_[n] == id || seen[n]) continue;
                        seen[n] = 1;
                        queue[tail++] = int32_t(n);
                    }
                }
                // At V = 20 and a gain of 320 the threshold is 51, so holes of up to 50 cells are
                // filled.
                if (!edge && tail < merge_)
                    for (int64_t i = 0; i < tail; ++i) {
                        owner_[queue[i]] = id;
                        cells_[queue[i]].picture = 1;
                        ++g.count;
                    }
            }
        // Clear the marks of this box for the next region.
        for (int32_t r = g.r0; r <= g.r1; ++r)
            for (int32_t c = g.c0; c <= g.c1; ++c) seen[int64_t(r) * cols_ + c] = 0;
        // Holes lie within the box, so only the count and the fill change.
        g.fill = double(g.count) / (double(g.width) * g.height);
    }
    return ENGINE_OK;
}

// Recomputes count, box and fill from owner_. It searches the present box only, so that box must
// still enclose all cells of the region; callers that hand cells over first give the region a box
// large enough.
void Detector::Retighten(int32_t id) {
    Region& g = regions_[id];
    int32_t c0 = INT32_MAX, r0 = INT32_MAX, c1 = -1, r1 = -1, n = 0;
    for (int32_t r = g.r0; r <= g.r1; ++r)
        for (int32_t c = g.c0; c <= g.c1; ++c)
            if (RegionAt(c, r) == id) {
                ++n;
                c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
            }
    g.count = n;
    // Without cells the old box stays and the count of 0 marks the region as dropped.
    if (n == 0) return;
    g.c0 = c0, g.c1 = c1, g.r0 = r0, g.r1 = r1;
    g.width = c1 - c0 + 1;
    g.height = r1 - r0 + 1;
    g.fill = double(n) / (double(g.width) * g.height);
}

// The best cut between two columns (or rows) of a region: the box area it
// saves. *cut is false when no cut saves more than the split threshold.
EngineStatus Detector::SingleCut(int32_t id, bool* cut) {
    *cut = false;
    // Near the limit of slots a region is simply left whole; that is no error.
    if (regionCount_ >= std::min(regionLimit_, kWorkRegions) - 1) return ENGINE_OK;
    Region& g = regions_[id];
    if (g.count == 0) return ENGINE_OK;
    int64_t best[2] = {-1, -1};
    int32_t next[2] = {0, 0};
    // Both directions are treated alike: for each line the first and last cell owned, then the
    // same over all lines up to it and from it on. These prefixes and suffixes give the extent of
    // both halves of any cut without another scan.
    for (int axis = 0; axis < 2; ++axis) {
        // axis 0 cuts between columns, 1 between rows.
        const int32_t lo = axis == 0 ? g.c0 : g.r0, hi = axis == 0 ? g.c1 : g.r1;
        const int32_t across0 = axis == 0 ? g.r0 : g.c0, across1 = axis == 0 ? g.r1 : g.c1;
        const int32_t n = hi - lo + 1, depth = across1 - across0 + 1;
        PoolArray<int32_t> top = PoolArray<int32_t>::Uninitialised(size_t(n)), bottom = PoolArray<int32_t>::Uninitialised(size_t(n));
        PoolArray<int32_t> preTop = PoolArray<int32_t>::Uninitialised(size_t(n)), preBottom = PoolArray<int32_t>::Uninitialised(size_t(n));
        PoolArray<int32_t> sufTop = PoolArray<int32_t>::Uninitialised(size_t(n)), sufBottom = PoolArray<int32_t>::Uninitialised(size_t(n));
        if (!top || !bottom || !preTop || !preBottom || !sufTop || !sufBottom) return Engine_Error(ENGINE_NO_MEMORY);
        for (int32_t i = 0; i < n; ++i) {
            // An empty line keeps bottom at -1, which serves as the test for empty, and values
            // that do not disturb the minimum and maximum.
            top[i] = INT32_MAX, bottom[i] = -1;
            for (int32_t j = across0; j <= across1; ++j) {
                const bool mine = axis == 0 ? RegionAt(lo + i, j) == id : RegionAt(j, lo + i) == id;
                if (!mine) continue;
                top[i] = std::min(top[i], j);
                bottom[i] = std::max(bottom[i], j);
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            preTop[i] = std::min(top[i], i > 0 ? preTop[i - 1] : INT32_MAX);
            preBottom[i] = std::max(bottom[i], i > 0 ? preBottom[i - 1] : -1);
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            sufTop[i] = std::min(top[i], i + 1 < n ? sufTop[i + 1] : INT32_MAX);
            sufBottom[i] = std::max(bottom[i], i + 1 < n ? sufBottom[i + 1] : -1);
        }
        for (int32_t a = 0; a + 1 < n; ++a) {
            // A cut is placed behind a line that holds cells, and b is the next such line, so both
            // halves are non-empty and repeated cutting must end.
            if (bottom[a] < 0) continue;
            int32_t b = a + 1;
            while (b < n && bottom[b] < 0) ++b;
            if (b >= n) break;
            const int64_t left = int64_t(a + 1) * (depth - (preBottom[a] - preTop[a] + 1));
            const int64_t gap = int64_t(b - a - 1) * depth;
            const int64_t right = int64_t(n - b) * (depth - (sufBottom[b] - sufTop[b] + 1));
            // Take a box of 10 by 10 with four full columns followed by six columns of height 4:
            // cutting behind the fourth saves 4 x 0 + 0 + 6 x (10 - 4) = 36 cells.
            const int64_t saving = left + gap + right;
            if (saving > best[axis]) best[axis] = saving, next[axis] = lo + b;
        }
    }
    // A tie goes to the cut between rows. The shape in the example above saves 36 either way and
    // is cut below its fourth row.
    const int axis = best[1] >= best[0] ? 1 : 0;
    if (best[axis] <= split_) return ENGINE_OK;
    const int32_t newId = regionCount_++;
    // The new region starts with the old box, which surely encloses its share of the cells;
    // Retighten then shrinks both.
    regions_[newId] = g;
    regions_[newId].label = newId + 2;
    for (int32_t r = g.r0; r <= g.r1; ++r)
        for (int32_t c = g.c0; c <= g.c1; ++c)
            if (RegionAt(c, r) == id && (axis == 0 ? c : r) >= next[axis]) RegionAt(c, r) = newId;
    Retighten(id);
    Retighten(newId);
    *cut = true;
    return ENGINE_OK;
}

// Cuts a region whose box is largely empty through the middle of its empty
// columns and rows, into up to four parts.
bool Detector::FourWayCut(int32_t id) {
    // Up to three regions are added below, so a reserve of slots is kept.
    if (regionCount_ >= std::min(regionLimit_, kWorkRegions) - 8) return false;
    Region& g = regions_[id];
    if (g.count == 0) return false;
    const int64_t empty = int64_t(g.width) * g.height - g.count;
    // With a merge threshold of 51 and a scale area of 112, more than 204 empty cells are needed.
    if (empty <= 4 * int64_t(merge_) || empty <= s_.scaleArea) return false;
    // The longest stretch within the box, along one column or row, that the region does not own.
    auto longestRun = [&](bool column, int32_t index) {
        int32_t run = 0, best = 0;
        const int32_t lo = column ? g.r0 : g.c0, hi = column ? g.r1 : g.c1;
        for (int32_t j = lo; j <= hi; ++j) {
            const bool mine = column ? RegionAt(index, j) == id : RegionAt(j, index) == id;
            run = mine ? 0 : run + 1;
            best = std::max(best, run);
        }
        return best;
    };
    int32_t gCol = 0, hRow = 0;
    for (int32_t c = g.c0; c <= g.c1; ++c) gCol = std::max(gCol, longestRun(true, c));
    for (int32_t r = g.r0; r <= g.r1; ++r) hRow = std::max(hRow, longestRun(false, r));
    // The longest vertical and horizontal gaps multiplied estimate the largest empty rectangle, so
    // emptiness scattered in small pieces does not lead to a cut.
    const int64_t product = int64_t(gCol) * hRow;
    if (product <= 4 * int64_t(merge_) || product <= s_.scaleArea) return false;
    const int32_t e = std::max(gCol - 2, 2);
    int32_t cLo = -1, cHi = -1, rLo = -1, rHi = -1;
    for (int32_t c = g.c0; c <= g.c1; ++c)
        if (longestRun(true, c) >= e) cLo = cLo < 0 ? c : cLo, cHi = c;
    for (int32_t r = g.r0; r <= g.r1; ++r)
        if (longestRun(false, r) >= e) rLo = rLo < 0 ? r : rLo, rHi = r;
    if (cLo < 0 || rLo < 0) return false;
    // The middle between the first and last line with a long gap; with gaps from column 20 to 40
    // the cut is at 30.
    const int32_t cutC = (cLo + cHi) / 2, cutR = (rLo + rHi) / 2;
    // The upper left quarter keeps the old index; the other parts get a slot only when a cell
    // falls into them.
    int32_t part[4] = {id, kNone, kNone, kNone};
    const Region box = g;
    for (int32_t r = box.r0; r <= box.r1; ++r)
        for (int32_t c = box.c0; c <= box.c1; ++c) {
            if (RegionAt(c, r) != id) continue;
            // Bit 0 is the right half, bit 1 the lower half. The cut column and row themselves
            // belong to the left and upper parts.
            const int q = (c > cutC ? 1 : 0) + (r > cutR ? 2 : 0);
            if (q == 0) continue;
            if (part[q] == kNone) {
                part[q] = regionCount_++;
                regions_[part[q]] = box;
                regions_[part[q]].label = part[q] + 2;
            }
            RegionAt(c, r) = part[q];
        }
    bool cut = false;
    for (int q = 0; q < 4; ++q)
        if (part[q] != kNone) {
            // Needed for the old region too: it may have lost all its cells, and then its count
            // becomes 0.
            Retighten(part[q]);
            cut = cut || q > 0;
        }
    return cut;
}

// Merges the pair of regions whose joint box adds the least area (regions
// inside the joint box count as covering it) while that is below the merge
// threshold. At most kMergeRegions regions take part, so a page of many
// small regions costs a bounded time.
void Detector::Merge() {
    auto area = [](const Region& g) { return int64_t(g.c1 - g.c0 + 1) * (g.r1 - g.r0 + 1); };
    // Each round removes at least one region, so the loop ends. The search starts anew every time,
    // because a merge changes the boxes that all the other pairs are weighed against.
    for (;;) {
        int32_t ids[kMergeRegions];
        int32_t n = 0;
        for (int32_t id = 0; id < regionCount_ && n < kMergeRegions; ++id)
            if (regions_[id].count > 0) ids[n++] = id;
        int64_t bestAdded = INT64_MAX;
        int32_t bi = kNone, bj = kNone;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                const Region &a = regions_[ids[i]], &b = regions_[ids[j]];
                const int32_t c0 = std::min(a.c0, b.c0), c1 = std::max(a.c1, b.c1), r0 = std::min(a.r0, b.r0),
                              r1 = std::max(a.r1, b.r1);
                // Two boxes of 10 by 10 side by side with two columns between them give 220 - 200
                // = 20, which is below a threshold of 51. Overlapping boxes can make this
                // negative.
                int64_t added = int64_t(c1 - c0 + 1) * (r1 - r0 + 1) - area(a) - area(b);
                for (int32_t k = 0; k < n; ++k) {
                    if (k == i || k == j) continue;
                    const Region& o = regions_[ids[k]];
                    const int32_t ic0 = std::max(o.c0, c0), ic1 = std::min(o.c1, c1), ir0 = std::max(o.r0, r0),
                                  ir1 = std::min(o.r1, r1);
                    if (ic0 > ic1 || ir0 > ir1) continue;
                    const int64_t inside = int64_t(ic1 - ic0 + 1) * (ir1 - ir0 + 1);
                    if (inside == area(o)) {
                        // A region wholly inside lowers the cost by the threshold besides its
                        // area, which favours joint boxes that swallow other regions.
                        added -= inside + merge_;
                    } else {
                        // A region reaching out over one side only covers part of the joint box in
                        // earnest; one that sticks out over two or more sides gives no credit.
                        const int outSides = (o.c0 < c0) + (o.c1 > c1) + (o.r0 < r0) + (o.r1 > r1);
                        if (outSides == 1) added -= inside;
                    }
                }
                // Strictly less, so of equal pairs the first found is merged.
                if (added < bestAdded) bestAdded = added, bi = ids[i], bj = ids[j];
            }
        if (bi == kNone || bestAdded >= merge_) return;
        Region& a = regions_[bi];
        const Region b = regions_[bj];
        const int32_t c0 = std::min(a.c0, b.c0), c1 = std::max(a.c1, b.c1), r0 = std::min(a.r0, b.r0), r1 = std::max(a.r1, b.r1);
        // Runs over all regions, also those beyond the search limit, and takes in each whose box
        // lies within the joint box.
        for (int32_t k = 0; k < regionCount_; ++k) {
            Region& o = regions_[k];
            if (k == bi || o.count == 0) continue;
            const bool inside = o.c0 >= c0 && o.c1 <= c1 && o.r0 >= r0 && o.r1 <= r1;
            if (k != bj && !inside) continue;
            for (int32_t r = o.r0; r <= o.r1; ++r)
                for (int32_t c = o.c0; c <= o.c1; ++c)
                    if (RegionAt(c, r) == k) RegionAt(c, r) = bi;
            o.count = 0;
        }
        // The joint box is set first, because Retighten looks for cells only inside the region's
        // present box.
        a.c0 = c0, a.c1 = c1, a.r0 = r0, a.r1 = r1;
        Retighten(bi);
    }
}

EngineStatus Detector::SplitAndMerge() {
    // Cuts each region while a cut saves enough; true when any was cut.
    auto cutAll = [this](bool* any) -> EngineStatus {
        // regionCount_ is read anew each time round, so parts created by a cut are cut in their
        // turn.
        for (int32_t id = 0; id < regionCount_; ++id)
            for (bool cut = true; cut;) {
                const EngineStatus rc = SingleCut(id, &cut);
                if (rc < 0) return rc;
                *any = *any || cut;
            }
        return ENGINE_OK;
    };
    bool cut = false;
    EngineStatus rc = cutAll(&cut);
    if (rc < 0) return rc;
    // The count is fixed beforehand: parts made by a four-way cut are not cut four ways again.
    for (int32_t id = 0, n = regionCount_; id < n; ++id) FourWayCut(id);
    Merge();
    cut = false;
    if ((rc = cutAll(&cut)) < 0) return rc;
    // A second merge is of use only if the cuts have made new parts.
    if (cut) Merge();
    // Cuts can leave slivers; a region too small in one direction gives up its cells here.
    for (int32_t id = 0; id < regionCount_; ++id) {
        Region& g = regions_[id];
        if (g.count == 0 || (g.width >= s_.minPictureBlockSize && g.height >= s_.minPictureBlockSize)) continue;
        for (int32_t r = g.r0; r <= g.r1; ++r)
            for (int32_t c = g.c0; c <= g.c1; ++c)
                if (RegionAt(c, r) == id) RegionAt(c, r) = kNone;
        g.count = 0;
    }
    return ENGINE_OK;
}

// Decides whether the page has one hue only. It picks the paper colour that stands farthest from a
// colour in use and measures how far the other used colours lie from the line between black and
// it. Labels from t1_ on, met only at edges, are left out.
void Detector::Monochrome() {
    // The background colour of the most distant (background, other) pair of used colours.
    int32_t a = kNone;
    int64_t farthest = -1;
    for (int32_t i = 0; i < b_; ++i) {
        // Colours of fewer than 256 pixels cannot choose the paper colour, though they are still
        // tested below.
        if (!used_[i] || table_[i].count < kLeastUsedPixels) continue;
        for (int32_t j = b_; j < t1_; ++j) {
            if (!used_[j] || table_[j].count < kLeastUsedPixels) continue;
            const int64_t dr = table_[i].red - table_[j].red, dg = table_[i].green - table_[j].green,
                          db = table_[i].blue - table_[j].blue;
            const int64_t d2 = dr * dr + dg * dg + db * db;
            if (d2 > farthest) farthest = d2, a = i;
        }
    }
    // If no such pair exists, for instance on a page with nothing but backgrounds, the page stays
    // monochrome.
    bool mono = true;
    if (a != kNone) {
        const double ar = table_[a].red, ag = table_[a].green, ab = table_[a].blue;
        const double a2 = ar * ar + ag * ag + ab * ab;
        for (int32_t l = 0; l < t1_ && mono; ++l) {
            if (!used_[l] || l == a) continue;
            const double cr = table_[l].red, cg = table_[l].green, cb = table_[l].blue;
            const double c2 = cr * cr + cg * cg + cb * cb, ca = cr * ar + cg * ag + cb * ab;
            // The distance to a line through the origin, from the dot product. With paper (248,
            // 248, 248) a gray of (120, 120, 120) lies at 0, and (200, 100, 100) at the root of
            // 60000 - 53333, about 82, far over a limit of 16.25. Rounding may push the difference
            // below zero, hence the max. Black paper defines no line, so the distance from black
            // is used.
            const double dist = a2 > 0 ? std::sqrt(std::max(0.0, c2 - ca * ca / a2)) : std::sqrt(c2);
            if (dist > s_.maxMonochromeDist) mono = false;
        }
    }
    if (!mono) return;
    // Colour objects are kept but renamed. PictureMask still paints them; FitBoxes, which looks
    // for the plain colour and gray types, leaves their boxes on cell borders.
    for (int32_t i = 0; i < objectCount_; ++i)
        if (objects_[i].type == COLOR_OBJECT_COLOUR) objects_[i].type = COLOR_OBJECT_COLOUR_ON_MONOCHROME;
    if (objectCount_ <= kMaxObjects)
        objects_[objectCount_++] = Object{COLOR_OBJECT_MONOCHROME_PAGE, 0, 0, w_, h_, 0.0};
}

// One line of the mask with the colour labels of its pixels: run ends on a
// possible background colour move inwards (at most 2 V), others outwards
// while the colours are no background (at most V).
void Detector::RefineLine(uint8_t* line, const uint8_t* background, int32_t n, int64_t step) {
    // The step makes one routine serve rows, with 1, and columns, with the width of the map. A
    // line byte of 0 is picture.
    auto m = [&](int32_t i) -> uint8_t& { return line[i * step]; };
    auto bg = [&](int32_t i) { return background[i * step] != 0; };
    int32_t x = 0;
    while (x < n) {
        if (m(x) != 0) {
            ++x;
            continue;
        }
        int32_t s = x, e = x;
        while (e + 1 < n && m(e + 1) == 0) ++e;
        if (bg(s)) {
            // With V = 20 a run can lose up to 40 pixels at this end. A shorter run lying wholly
            // on background colours disappears.
            for (int32_t k = 0; k < 2 * v_ && s <= e && bg(s); ++k) m(s++) = 1;
        } else {
            // Growth stops at another picture run, at a background pixel or at the end of the
            // line.
            for (int32_t k = 0; k < v_ && s > 0 && m(s - 1) != 0 && !bg(s - 1); ++k) m(--s) = 0;
        }
        // The left end may already have used up the run; then there is no right end to move.
        if (s <= e && bg(e)) {
            for (int32_t k = 0; k < 2 * v_ && e >= s && bg(e); ++k) m(e--) = 1;
        } else if (s <= e) {
            for (int32_t k = 0; k < v_ && e + 1 < n && m(e + 1) != 0 && !bg(e + 1); ++k) m(++e) = 0;
        }
        // An end that moved outwards is skipped with its run. Taking the larger value guarantees
        // progress when the run has vanished and e lies before x.
        x = std::max(e, x) + 1;
    }
}

EngineStatus Detector::PictureMask(EngineImage* mask) {
    EngineStatus rc = Image_Alloc(mask, 1, 1, -1, w_, h_, im_.xDpi, im_.yDpi, 0);
    if (rc < 0) return rc;
    // A set bit is not picture, so the mask starts with none and bits are cleared below.
    Image_Fill(mask, 255);
    // Picture pixels lie only in the objects' boxes, and the refinement moves
    // run ends by at most V: only the box around them is worked on, as a
    // byte map (0 picture) from a whole byte of the mask on.
    int32_t x0 = w_, y0 = h_, x1 = -1, y1 = -1;
    for (int32_t i = 0; i < objectCount_; ++i) {
        const Object& o = objects_[i];
        // The page object would stretch the working box over the whole image, and it has no cells
        // to paint.
        if (o.type == COLOR_OBJECT_MONOCHROME_PAGE) continue;
        x0 = std::min(x0, o.left), y0 = std::min(y0, o.top), x1 = std::max(x1, o.right), y1 = std::max(y1, o.bottom);
    }
    // Without objects the mask without picture is a valid result.
    if (x1 < 0) return ENGINE_OK;
    // One pixel more than the largest outward move, so a run end can travel its full way inside
    // the map.
    x0 = std::max(x0 - v_ - 1, 0), x1 = std::min(x1 + v_ + 1, w_ - 1);
    const int32_t top = std::max(y0 - v_ - 1, 0), bottom = std::min(y1 + v_ + 1, h_ - 1);
    // Rounded down to a multiple of 8: bit 0 of each map row then falls on a byte boundary of the
    // mask, and rows can be packed without shifting.
    const int32_t left = x0 & ~7, bw = x1 - left + 1, bh = bottom - top + 1;
    const size_t bytes = size_t(bw) * size_t(bh);
    PoolArray<uint8_t> map = PoolArray<uint8_t>::Uninitialised(bytes);
    PoolArray<uint8_t> background = PoolArray<uint8_t>::Uninitialised(bytes);
    if (!map || !background) return Engine_Error(ENGINE_NO_MEMORY);
    auto at = [&](int32_t x, int32_t y) { return int64_t(y - top) * bw + (x - left); };
    std::memset(map.get(), 1, bytes);
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cols_; ++c) {
            const int32_t id = RegionAt(c, r);
            // Regions that failed the colour tests may still own cells here; done keeps them out.
            if (id == kNone || regions_[id].count == 0 || regions_[id].done != 1) continue;
            for (int32_t y = r * v_; y < std::min((r + 1) * v_, h_); ++y)
                std::memset(map.get() + at(c * v_, y), 0, size_t(std::min((c + 1) * v_, w_) - c * v_));
        }
    for (int32_t y = top; y <= bottom; ++y) {
        uint8_t* flags = background.get() + at(left, y);
        // Filled from x0, not from left: the few columns before x0 serve alignment only and are
        // not read during the refinement.
        for (int32_t x = x0; x <= x1; ++x) flags[x - left] = InPossible(LabelAt(x, y));
    }
    // Rows come first, and only those with cells. The columns then work on the result over the
    // full height, so their ends can also move above and below the original cells.
    for (int32_t y = y0; y <= y1; ++y) RefineLine(map.get() + at(x0, y), background.get() + at(x0, y), x1 - x0 + 1, 1);
    for (int32_t x = x0; x <= x1; ++x)
        RefineLine(map.get() + at(x, top), background.get() + at(x, top), bottom - top + 1, bw);
    const BitonalRowsPackFn packRun = BitonalRows_PackRun();
    for (int32_t y = top; y <= bottom; ++y) {
        const uint8_t* m = map.get() + at(left, y);
        uint8_t* row = mask->rows[y] + left / 8;
        // The packer handles the front of the row and returns the first pixel it has left; the
        // loop clears the bits of the rest.
        for (int32_t x = packRun(m, bw, row); x < bw; ++x)
            if (m[x] == 0) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
    return ENGINE_OK;
}

// After the refinement the boxes, still on cell borders, no longer match the picture pixels. Each
// side is moved by the same limits as the run ends: at most V outwards and 2 V inwards.
void Detector::FitBoxes(const EngineImage& mask) {
    auto picture = [&](int32_t x, int32_t y) { return !((mask.rows[y][x >> 3] >> (7 - (x & 7))) & 1); };
    auto rowHas = [&](int32_t y, int32_t x0, int32_t x1) {
        for (int32_t x = x0; x <= x1; ++x)
            if (picture(x, y)) return true;
        return false;
    };
    auto colHas = [&](int32_t x, int32_t y0, int32_t y1) {
        for (int32_t y = y0; y <= y1; ++y)
            if (picture(x, y)) return true;
        return false;
    };
    for (int32_t i = 0; i < objectCount_; ++i) {
        Object& o = objects_[i];
        if (o.type != COLOR_OBJECT_COLOUR && o.type != COLOR_OBJECT_GRAY) continue;
        // Each side: inwards to the first line with picture pixels, or
        // outwards while the next line has some.
        auto fit = [&](int32_t* side, int32_t step, int32_t limit, auto has) {
            if (has(*side)) {
                // Minus step is outwards for either side: top and left are called with 1, bottom
                // and right with -1.
                for (int32_t k = 0; k < v_ && *side - step >= 0 && *side - step <= limit && has(*side - step); ++k)
                    *side -= step;
            } else {
                // If no picture line is found within 2 V the side stays where it stopped; a box
                // whose sides have met or crossed is then left out by WriteList.
                for (int32_t k = 0; k < 2 * v_ && !has(*side); ++k) *side += step;
            }
        };
        // The predicates read the object while it changes: left and right are searched over the
        // new top and bottom.
        fit(&o.top, 1, h_ - 1, [&](int32_t y) { return y >= 0 && y < h_ && rowHas(y, o.left, o.right); });
        fit(&o.bottom, -1, h_ - 1, [&](int32_t y) { return y >= 0 && y < h_ && rowHas(y, o.left, o.right); });
        fit(&o.left, 1, w_ - 1, [&](int32_t x) { return x >= 0 && x < w_ && colHas(x, o.top, o.bottom); });
        fit(&o.right, -1, w_ - 1, [&](int32_t x) { return x >= 0 && x < w_ && colHas(x, o.top, o.bottom); });
    }
}

// Two passes with the same test, one to size the array and one to fill it; the tests must stay
// identical or the array is overrun or left with empty records.
EngineStatus Detector::WriteList(ColorObjectList* objects) {
    int32_t n = 0;
    for (int32_t i = 0; i < objectCount_; ++i) {
        const Object& o = objects_[i];
        const int32_t dw = o.right - o.left, dh = o.bottom - o.top;
        // One side must be longer than 8 and the other at least positive, so a long thin box
        // passes while a small or inverted one is left out.
        if (o.type <= COLOR_OBJECT_MONOCHROME_PAGE && ((dw > kReportedSide && dh > 0) || (dw > 0 && dh > kReportedSide))) ++n;
    }
    // The list is then left as the caller passed it, which is a success.
    if (n == 0) return ENGINE_OK;
    auto* records = static_cast<ColorObjectRecord*>(Mem_Calloc(size_t(n), sizeof(ColorObjectRecord)));
    if (records == nullptr) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t k = 0;
    for (int32_t i = 0; i < objectCount_; ++i) {
        const Object& o = objects_[i];
        const int32_t dw = o.right - o.left, dh = o.bottom - o.top;
        if (!(o.type <= COLOR_OBJECT_MONOCHROME_PAGE && ((dw > kReportedSide && dh > 0) || (dw > 0 && dh > kReportedSide))))
            continue;
        ColorObjectRecord& r = records[k++];
        r.type = o.type;
        r.left = o.left, r.top = o.top, r.right = o.right, r.bottom = o.bottom;
        r.fillRatio = o.type == COLOR_OBJECT_MONOCHROME_PAGE ? 0.0 : o.fill;
    }
    // The array passes to the caller with this assignment.
    objects->records = records;
    objects->count = n;
    return ENGINE_OK;
}

// The colour steps come first, as the cells need their labels. Regions are built twice: the first
// ones serve to correct the picture marks, the second ones, built from the corrected marks, are
// tested, cut, merged and recorded.
EngineStatus Detector::Run(Tetragon page, const EngineImage* protect, EngineImage* mask, const EngineImage* exclusion,
                           ColorObjectList* objects) {
    EngineStatus rc = PageRanges(page, exclusion);
    if (rc < 0) return rc;
    if ((rc = BackgroundColours()) < 0) return rc;
    if ((rc = WorkingCopyAndEdges()) < 0) return rc;
    if ((rc = OtherColours()) < 0) return rc;
    // The edge map, one byte a pixel, has served its purpose; releasing it lowers the memory held
    // during the cell steps.
    edges_.reset();
    if ((rc = CellStatistics(protect)) < 0) return rc;
    if ((rc = PossibleBackgrounds()) < 0) return rc;
    Prune();
    for (int64_t i = 0; i < int64_t(cols_) * rows_; ++i) {
        Cell& c = cells_[i];
        // A second colour shows that something lies on the background, so such a cell stays
        // picture.
        if (c.picture && InPossible(c.dominant) && c.second == kNone) c.picture = 0;
    }
    if ((rc = BuildRegions(false)) < 0) return rc;
    if ((rc = CleanLocalBackground()) < 0) return rc;
    if ((rc = ApplySurroundings()) < 0) return rc;
    // A cell in the outermost column stays picture only if its inner neighbour is picture; shadows
    // at the scan border would otherwise become regions. Columns are done before rows, so the rows
    // see corners already cleared. With a single column there is no neighbour and nothing changes.
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c : {0, cols_ - 1}) {
            const int32_t inner = c == 0 ? 1 : cols_ - 2;
            if (inner >= 0 && inner < cols_ && At(c, r).picture && !At(inner, r).picture) At(c, r).picture = 0;
        }
    for (int32_t c = 0; c < cols_; ++c)
        for (int32_t r : {0, rows_ - 1}) {
            const int32_t inner = r == 0 ? 1 : rows_ - 2;
            if (inner >= 0 && inner < rows_ && At(c, r).picture && !At(c, inner).picture) At(c, r).picture = 0;
        }
    if (exclusion_ != nullptr && exclusion_->rows != nullptr)
        for (int32_t r = 0; r < rows_; ++r)
            for (int32_t c = 0; c < cols_; ++c) {
                // One pixel speaks for the cell, at its left border and half its height: for V =
                // 20, column 3 and row 2 it is (60, 50). The clamps matter for partial cells.
                const int32_t x = std::min(c * v_, w_ - 1), y = std::min(r * v_ + v_ / 2, h_ - 1);
                if ((exclusion_->rows[y][x >> 3] >> (7 - (x & 7))) & 1) At(c, r).picture = 0;
            }
    if ((rc = BuildRegions(true)) < 0) return rc;
    if ((rc = KeepRegions()) < 0) return rc;
    const int32_t cell2 = v_ * v_;
    // Whole-number division: at V = 20 and gains of 320 and 16 the thresholds are 51 and 2 cells,
    // at V = 40 they are 12 and 0.
    merge_ = s_.thrWhiteCombineGain * 64 / cell2;
    split_ = s_.thrWhiteSplitGain * 64 / cell2;
    if ((rc = FillHoles()) < 0) return rc;
    if ((rc = SplitAndMerge()) < 0) return rc;
    for (int32_t id = 0; id < regionCount_ && objectCount_ < kMaxObjects; ++id) {
        Region& g = regions_[id];
        if (g.count == 0 || g.width < s_.minPictureBlockSize || g.height < s_.minPictureBlockSize) continue;
        // The cells of a region have changed through holes, cuts and merges since KeepRegions, so
        // its colours are counted again.
        if ((rc = ClassifyRegion(g)) < 0) return rc;
        // Colour is tried first; a region passing both tests is a colour object.
        const int32_t type = ColourTest(g) ? COLOR_OBJECT_COLOUR : (GrayTest(g) ? COLOR_OBJECT_GRAY : 0);
        if (type == 0) continue;
        // Marks the cells for PictureMask; a region that is not recorded stays out of the mask.
        g.done = 1;
        // From cells to pixels, the right and bottom pixel included: cells 3 to 5 at V = 20 become
        // 60 to 119. The clamp covers partial cells at the image border.
        objects_[objectCount_++] = Object{type, v_ * g.c0, v_ * g.r0, std::min(v_ * (g.c1 + 1) - 1, w_ - 1),
                                          std::min(v_ * (g.r1 + 1) - 1, h_ - 1), g.fill};
    }
    // Must follow the listing of the objects, whose types it may change.
    Monochrome();
    // The mask is built in a local owner and handed over as the last step, so the caller's mask is
    // left alone when a step before that fails.
    ImageOwner out;
    if ((rc = PictureMask(out.get())) < 0) return rc;
    FitBoxes(*out);
    if ((rc = WriteList(objects)) < 0) return rc;
    *mask = out.release();
    return ENGINE_OK;
}

}  // namespace

EngineStatus CDetectColorObjects_LoadSettings(int32_t store, ColorObjectSettings* s) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Fields not listed below, among them the derived areas, are zero until they are set.
    std::memset(s, 0, sizeof *s);
    using module_store::DoubleKey;
    using module_store::IntKey;
    // Each row joins a key, a number and the field it belongs to. A new setting needs a row here
    // and a field in the structure.
    const IntKey ints[] = {
        {"CDetectColorObjects.MinPictGap.Int", 3, &s->minPictGap},
        {"CDetectColorObjects.MinPictCountArea.Int", 2500, &s->minPictCountArea},
        {"CDetectColorObjects.BadGapPictPercThr.Int", 30, &s->badGapPictPercThr},
        {"CDetectColorObjects.ScaleSize.Int", 15, &s->scaleSize},
        {"CDetectColorObjects.IgnoreTextLines.Bool", 0, &s->ignoreTextLines},
        {"CDetectColorObjects.BlackValue.Int", 60, &s->blackValue},
        {"CDetectColorObjects.DarkGrayValue.Int", 96, &s->darkGrayValue},
        {"CDetectColorObjects.LightGrayValue.Int", 164, &s->lightGrayValue},
        {"CDetectColorObjects.WhiteValue.Int", 224, &s->whiteValue},
        {"CDetectColorObjects.LocalBkgThreshold.Int", 50, &s->localBkgThreshold},
        {"CDetectColorObjects.ColorNeighborSteps.Int", 10, &s->colorNeighborSteps},
        {"CDetectColorObjects.MaxBkgColors.Int", 10, &s->maxBkgColors},
        {"CDetectColorObjects.MaxPossBkgColors.Int", 100, &s->maxPossBkgColors},
        {"CDetectColorObjects.PossBkgPerc.Int", 70, &s->possBkgPerc},
        {"CDetectColorObjects.MaxGrayDiff.Int", 16, &s->maxGrayDiff},
        {"CDetectColorObjects.MaxLightGrayDiff.Int", 16, &s->maxLightGrayDiff},
        {"CDetectColorObjects.MaxDarkGrayDiff.Int", 12, &s->maxDarkGrayDiff},
        {"CDetectColorObjects.ThrWhiteSplitGain.Int", 16, &s->thrWhiteSplitGain},
        {"CDetectColorObjects.ThrWhiteCombineGain.Int", 320, &s->thrWhiteCombineGain},
        {"CDetectColorObjects.PictureBlockDist.Int", 1, &s->pictureBlockDist},
        {"CDetectColorObjects.MinPictureBlockSize.Int", 4, &s->minPictureBlockSize},
        {"CDetectColorObjects.PictureNonBkgPerc.Int", 60, &s->pictureNonBkgPerc},
        {"CDetectColorObjects.NumBlocksThrLocalBkgCleaning.Int", 1000, &s->numBlocksThrLocalBkgCleaning},
        {"CDetectColorObjects.PrunePictImagePerc.Int", 50, &s->prunePictImagePerc},
        {"CDetectColorObjects.MinBlockCountPass0.Int", 50, &s->minBlockCountPass0},
        {"CDetectColorObjects.MinBlockCountPass1.Int", 8, &s->minBlockCountPass1},
        {"CDetectColorObjects.MinBrightRegionSize.Int", 5, &s->minBrightRegionSize},
        {"CDetectColorObjects.MinRegionSize.Int", 10, &s->minRegionSize},
        {"CDetectColorObjects.MinSmallRegionBlockCount.Int", 10, &s->minSmallRegionBlockCount},
        {"CDetectColorObjects.MaxCloseColorDist.Int", 36, &s->maxCloseColorDist},
        {"CDetectColorObjects.MinSparseRegionBlockCount.Int", 6, &s->minSparseRegionBlockCount},
        {"CDetectColorObjects.MinSparseDarkRegionBlockCount.Int", 16, &s->minSparseDarkRegionBlockCount},
        {"CDetectColorObjects.MinRegionPictureOverlapPerc.Int", 50, &s->minRegionPictureOverlapPerc},
        {"CDetectColorObjects.ColorPictureBaseColors.Int", 3, &s->colorPictureBaseColors},
        {"CDetectColorObjects.GrayPictureBaseColors.Int", 4, &s->grayPictureBaseColors},
        {"CDetectColorObjects.MinEdgeRegionBlockCount.Int", 20, &s->minEdgeRegionBlockCount},
        {"CDetectColorObjects.ColorRegionDist.Int", 2, &s->colorRegionDist},
        {"CDetectColorObjects.MinColorRegionSize.Int", 1, &s->minColorRegionSize},
        {"CDetectColorObjects.MinColorRegionBlocks.Int", 3, &s->minColorRegionBlocks},
        {"CDetectColorObjects.SmallToLargePictureFillRange.Int", 60, &s->smallToLargePictureFillRange},
        {"CDetectColorObjects.GoodMergeDistance.Int", 3, &s->goodMergeDistance},
        {"CDetectColorObjects.MinRun.Int", 25, &s->minRun},
        {"CDetectColorObjects.MinTotalRunRegion.Int", 30, &s->minTotalRunRegion},
        {"CDetectColorObjects.FirstColorPerc.Int", 25, &s->firstColorPerc},
        {"CDetectColorObjects.SecondColorPerc.Int", 20, &s->secondColorPerc},
    };
    const DoubleKey doubles[] = {
        {"CDetectColorObjects.MinBackgroundPerc.Double", 15.0, &s->minBackgroundPerc},
        {"CDetectColorObjects.MinPictureBackgroundPerc.Double", 70.0, &s->minPictureBackgroundPerc},
        {"CDetectColorObjects.MaxMonochromeDist.Double", 16.25, &s->maxMonochromeDist},
        {"CDetectColorObjects.MaxRegionMonochromeDist.Double", 15.0, &s->maxRegionMonochromeDist},
        {"CDetectColorObjects.PictureOverlapReq1.Double", 0.95, &s->pictureOverlapReq1},
        {"CDetectColorObjects.PictureOverlapReq2.Double", 0.3, &s->pictureOverlapReq2},
        {"CDetectColorObjects.MinMergeRegionOverlap.Double", 0.5, &s->minMergeRegionOverlap},
        {"CDetectColorObjects.SmallPictureFillPerc.Double", 0.32, &s->smallPictureFillPerc},
        {"CDetectColorObjects.LargePictureFillPerc.Double", 0.22, &s->largePictureFillPerc},
        {"CDetectColorObjects.GoodMergeRatio.Double", 0.2, &s->goodMergeRatio},
    };
    EngineStatus rc = ENGINE_OK;
    if ((rc = module_store::ReadInts(store, ints)) < 0) return rc;
    if ((rc = module_store::ReadDoubles(store, doubles)) < 0) return rc;
    // Derived after both reads, so changed settings are followed: a scale of 15 gives 225 / 2 =
    // 112 cells, rounded down.
    s->scaleArea = s->scaleSize * s->scaleSize / 2;
    // Half of a square of the least size: 4 gives 8 cells.
    s->minPictureBlockArea = s->minPictureBlockSize * s->minPictureBlockSize / 2;
    return ENGINE_OK;
}

// Checks the arguments, runs one Detector and reports through objects->done whether a detection
// took place, which the status alone does not tell.
EngineStatus CDetectColorObjects_DetectObjects(const ColorObjectSettings* settings, Tetragon page, EngineImage image,
                                               const EngineImage* protect, EngineImage* pictureMask,
                                               const EngineImage* exclusion, ColorObjectList* objects) {
    if (settings == nullptr || pictureMask == nullptr || objects == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Cleared before the remaining checks, so it reads 0 after each later failure as well.
    objects->done = 0;
    // The mask must come in empty, since a new image is put in its place.
    if (Image_CheckEmpty(pictureMask) < 0 || image.rows == nullptr || image.width < 1 || image.height < 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // An image of fewer than 8 bits has no colours to look for: this is a success with done at 0
    // and neither a mask nor a list.
    if (image.bits < 8) return ENGINE_OK;
    if (image.channels != 1 && image.channels != 3 && image.channels != 4) return Engine_Error(ENGINE_BAD_CHANNELS);
    // Compared in 64 bits, so the product of width and channels cannot overflow.
    if (int64_t(image.stride) < int64_t(image.width) * image.channels) return Engine_Error(ENGINE_STRIDE_TOO_SMALL);
    auto sameSize = [&](const EngineImage* m) {
        // A null pointer and an image without rows both mean that no mask is given; a real one
        // must have one bit a pixel and the size of the image.
        return m == nullptr || m->rows == nullptr || (m->bits == 1 && m->width == image.width && m->height == image.height);
    };
    if (!sameSize(protect) || !sameSize(exclusion)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    Detector detector(*settings, image);
    EngineStatus rc = detector.Run(page, protect, pictureMask, exclusion, objects);
    if (rc < 0) return rc;
    // Set only after the mask and the list have both been delivered.
    objects->done = 1;
    return ENGINE_OK;
}
