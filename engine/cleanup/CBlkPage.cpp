// CBlkPage.cpp: blank-page detection: is a side of the sheet empty?
//
//   CBlkPage_Enable, CBlkPage_LoadSettings, CBlkPage_SaveResults   store side
//   CBlkPage_DetectBlankPage, CBlkPage_TestSide                    the test
//
// A side is examined inside its page outline moved inwards by a margin (the
// step-in). The page is covered by one-inch cells at half-inch steps: each
// content pixel and each content run (a run of at least the minimum length)
// is added to the four cells that hold its half-inch block, and the side is
// not blank as soon as one cell holds more pixels or more runs than allowed
// (450 pixels and 75 runs of two pixels an inch at 300 dpi by default). On
// a bitonal page content is black, read a byte at a time through tables of
// zero-bit counts and run ends; a page mostly black is read with its colours
// swapped. On a gray or colour page content is every pixel whose level
// (in steps of 8) differs from the page's own paper colour by the colour
// edge or more. Punch holes and the scanner background can be painted out
// first, and marks near the corners ignored.
//
// Show-through: when both sides of a duplex gray or colour sheet pass as
// not blank, the side with less content (L) is compared with the other side
// (H) mirrored left to right, at half size. The two are registered by their
// page edges and refined by matching blocks of H's dark content against L's
// light content at quarter size (an affine fit of the block shifts). Every
// content pixel of L that H explains within a small radius (an edge of H at
// least as strong, or a gray of H at least as dark, less a tolerance) is
// dropped; what remains goes through the bitonal test. Any failure leaves
// both sides not blank.
//
// A wrong "blank" deletes a page, so the limits keep their exact defaults
// and every check stops at the first cell over its limit.
#include "engine/cleanup/CBlkPage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/ComponentFilters.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/LeastSquares.h"
#include "engine/core/toolkit/PageRoutines.h"
#include "engine/core/toolkit/Region.h"
#include "engine/core/toolkit/Resize.h"

namespace {

// Remembered between pages by the enable test; 999 means "none seen yet".
constexpr int32_t kNothingSeen = 999;
// Both values outlive a call and are shared by all stores and sides. CBlkPage_Enable compares the
// current options with them and resets them when deletion is off, so the first page after deletion
// is switched on again counts as changed.
int32_t g_lastSensitivity = kNothingSeen;
int32_t g_lastHoleOption = kNothingSeen;

constexpr int32_t kBaseDpi = 300;             // settings are pixels at 300 dpi
constexpr int32_t kNeutralSensitivity = 128;
constexpr int32_t kCentralHalfWindow = 200;   // pixels each side of the page centre
constexpr int32_t kHoleWhite = 247;           // any non-zero value paints 1-bit white
constexpr int32_t kHoleGrowthPercent = 8;     // hole discs grow by 8 % of an inch
constexpr int32_t kHistStep = 8;              // page colour sampled every 8th pixel
constexpr int32_t kHistBins = 32;
constexpr int32_t kDarkGray = 128;          // H content at or below this is dark
constexpr int32_t kShiftRows = 2;           // block matching tries row shifts -2..2
constexpr double kFitThreshold = 2.0;       // block-shift fit: outlier distance
constexpr double kSingular = 1e-7;          // an alignment below this is not inverted
constexpr int32_t kNoScore = -999999;

EngineStatus SideStores(int32_t store, int32_t* data, int32_t* settings) {
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, data);
    if (rc < 0) return rc;
    return Attr_SideSettingsStore(store, ATTR_SIDE_CURRENT, settings);
}

// field + trunc(d x scaler), at least 0.
int32_t Scaled(int32_t field, int32_t d, double scaler) {
    // The shift is truncated towards zero before it is added. With field 450, d 64 and scaler
    // -270/127 the shift is -136.06, cut to -136, which gives 314. A result below zero becomes 0.
    const int32_t v = field + int32_t(std::trunc(double(d) * scaler));
    return v < 0 ? 0 : v;
}

// The product is formed in 64 bits and the division truncates. A run of 2 becomes 1 at 200 dpi and
// 0 at 100 dpi, which is why callers that need a length hold the result to at least 1.
int32_t AtDpi(int32_t value, int32_t dpi) { return int32_t(int64_t(value) * dpi / kBaseDpi); }

// The comparisons are strict, so an outline without height or width fails. MakeInnerArea relies on
// this when it divides by blY - tlY.
bool TetragonInOrder(const Tetragon& t) {
    return t.tlY < t.blY && t.trY < t.brY && t.blX < t.brX && t.tlX < t.trX;
}

// Resolution and size come first, then the outline, then the image record. Both public tests and
// the show-through test run this before any geometry, because the later divisions and row accesses
// assume its result.
EngineStatus CheckSide(EngineImage image, const Tetragon& t) {
    if (image.xDpi < 1 || image.yDpi < 1) return ENGINE_BAD_RESOLUTION;
    if (image.width < 1 || image.height < 1) return ENGINE_BAD_SIZE;
    if (!TetragonInOrder(t)) return ENGINE_BAD_ARGUMENT;
    if (!Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    return ENGINE_OK;
}

// The inner page area: the tetragon moved inwards by the inset, and its rows.
struct InnerArea {
    Tetragon t;
    int32_t inset;
    int32_t top;
    int32_t bottom;
};

// The margin is lengthened by the slant of the left side, sqrt(1 + s * s), so that it keeps its
// width measured square to that side. A step-in of 50 at 200 dpi on an upright page gives 33
// pixels. The rows are also kept at least the inset away from the image's top and bottom. The
// bottom row is exclusive, and top may end up at or below it, which callers must test.
InnerArea MakeInnerArea(const Tetragon& page, EngineImage image, int32_t stepIn) {
    InnerArea a{};
    const double s = (page.blX - page.tlX) / (page.blY - page.tlY);
    a.inset = int32_t(std::trunc(std::sqrt(1.0 + s * s) * double(stepIn) * image.xDpi / kBaseDpi));
    a.t = page;
    Tetra_Offset(double(a.inset), &a.t);
    a.top = int32_t(std::trunc(std::max(double(a.inset), std::min(a.t.tlY, a.t.trY))));
    a.bottom = int32_t(std::trunc(std::min(double(image.height - a.inset), std::max(a.t.blY, a.t.brY))));
    a.top = std::max(a.top, 0);
    a.bottom = std::min(a.bottom, image.height);
    return a;
}

// Columns examined on row y; false when the row is skipped.
bool RowSpan(const InnerArea& a, int32_t width, int32_t y, int32_t* left, int32_t* right) {
    // Both ends are inclusive and stay at least the inset away from the image's sides. A row whose
    // span is no longer than the inset is skipped: with an inset of 50, columns 100 to 150 are
    // dropped and 100 to 151 are kept. The outputs are written only when the answer is true.
    int32_t l, r;
    Tetra_RowRange(y, a.t, &l, &r);
    if (l > width || r < 0) return false;
    l = std::max(l, a.inset);
    r = std::min(r, width - a.inset - 1);
    if (l >= r - a.inset) return false;
    *left = l;
    *right = r;
    return true;
}

// Two grids of one-inch cells (four half-inch blocks each) and their limits.
class CellGrid {
public:
    bool Init(const EngineImage& image, int64_t limit) {
        // Half an inch, at least one pixel so that tiny resolutions still divide.
        h_ = std::max(1, image.xDpi / 2);
        // One extra column covers the last partial block and one more the neighbour that Add
        // writes to. A width of 2480 at 300 dpi has blocks of 150 pixels and 18 columns: pixel
        // 2479 lies in block 16 and also reaches cell 17. Rows follow the same rule.
        cols_ = image.width / h_ + 2;
        rows_ = image.height / h_ + 2;
        limit_ = limit;
        cells_ = PoolArray<int32_t>::Zeroed(size_t(cols_) * size_t(rows_));
        return bool(cells_);
    }
    // Adds amount to the four cells holding (x, y); true once one exceeds the limit.
    bool Add(int32_t x, int32_t y, int32_t amount) {
        // A cell gathers its own half-inch block and the blocks to the left, above and diagonally
        // above it, so one block feeds four overlapping cells. At 300 dpi the point (400, 100) is
        // block column 2, row 0, and adds to columns 2 and 3 of rows 0 and 1. The clamp keeps all
        // four inside the grid even for a position just past the right edge, which TestBitonal
        // passes at the end of a row.
        const int32_t r = std::clamp(y / h_, 0, rows_ - 2);
        const int32_t c = std::clamp(x / h_, 0, cols_ - 2);
        int32_t* base = cells_.get() + size_t(r) * cols_ + c;
        int32_t* const four[4] = {base, base + 1, base + cols_, base + cols_ + 1};
        for (int32_t* cell : four) {
            *cell += amount;
            // The limit itself is still allowed: with 450, the 451st pixel trips it. The cells
            // after the one that trips are not updated, so the grid must not be used after a true
            // answer; both tests return at that point.
            if (*cell > limit_) return true;
        }
        return false;
    }

private:
    PoolArray<int32_t> cells_;
    int32_t h_ = 1, cols_ = 0, rows_ = 0;
    int64_t limit_ = 0;
};

// Within one inch of a corner of the moved outline.
struct Corners {
    int32_t x[4], y[4];
    int64_t reach2;
    explicit Corners(const Tetragon& t, int32_t dpi) {
        const double cx[4] = {t.tlX, t.trX, t.blX, t.brX}, cy[4] = {t.tlY, t.trY, t.blY, t.brY};
        for (int i = 0; i < 4; ++i) {
            x[i] = int32_t(std::trunc(cx[i]));
            y[i] = int32_t(std::trunc(cy[i]));
        }
        // Distances are compared squared and in 64 bits, which avoids a root per pixel. At 300 dpi
        // the limit is 90000, so a point 180 columns and 240 rows from a corner (32400 + 57600) is
        // still near.
        reach2 = int64_t(dpi) * dpi;
    }
    bool Near(int32_t px, int32_t py) const {
        for (int i = 0; i < 4; ++i) {
            const int64_t dx = px - x[i], dy = py - y[i];
            if (dx * dx + dy * dy <= reach2) return true;
        }
        return false;
    }
};

// The four byte tables of the bitonal test (0 bits black, most significant bit first).
struct ByteTables {
    uint8_t zeros[256], lead[256], trail[256], inner[256];
    // For each byte value the tables hold the black bits, the black bits at its left and right
    // ends, and the long enough runs wholly inside it. With a minimum run of 2, the byte 01001100
    // has zeros 5, lead 1, trail 2 and inner 1. The end pieces are kept apart because they may
    // continue in the neighbouring bytes.
    explicit ByteTables(int32_t minRun) {
        for (int b = 0; b < 256; ++b) {
            int z = 0;
            for (int i = 0; i < 8; ++i) z += ((b >> i) & 1) == 0;
            zeros[b] = uint8_t(z);
            int l = 0;
            while (l < 8 && ((b >> (7 - l)) & 1) == 0) ++l;
            lead[b] = uint8_t(l);
            int t = 0;
            while (t < 8 && ((b >> t) & 1) == 0) ++t;
            trail[b] = uint8_t(t);
            // Zero runs bounded by one bits on both sides.
            int runs = 0, len = 0;
            bool seenOne = false;
            for (int i = 7; i >= 0; --i) {
                if ((b >> i) & 1) {
                    // Zeros before the first one bit are left out here and zeros after the last
                    // one are never closed, since lead and trail cover them. Counting them here
                    // too would count one run twice.
                    if (seenOne && len >= minRun) ++runs;
                    seenOne = true;
                    len = 0;
                } else {
                    ++len;
                }
            }
            inner[b] = uint8_t(runs);
        }
    }
};

// The colour comes in blue, green, red order and is handed to the drawing call as red, green,
// blue. Only records of kind 1 or 2 are painted. The count is clamped to the array, so a bad
// stored count cannot read past it.
void PaintHoles(EngineImage* image, const HolesInfo* holes, const uint8_t* bgr) {
    if (holes == nullptr) return;
    const int32_t count = std::clamp(holes->count, 0, HOLES_MAX);
    // The growth is added to the diameter: at 300 dpi it is 24 pixels, so a hole of size 75 is
    // painted 99 wide. On the half-size images of the show-through test it is taken from their own
    // resolution.
    const int32_t grow = image->xDpi * kHoleGrowthPercent / 100;
    for (int32_t i = 0; i < count; ++i) {
        const HoleRecord& h = holes->holes[i];
        if (h.kind != 1 && h.kind != 2) continue;
        // Records come from the store: a size beyond the page is held to the page.
        if (h.size < 0) continue;
        const int64_t largest = 2 * (int64_t(image->width) + image->height);
        const int32_t diameter = int32_t(std::min<int64_t>(int64_t(h.size) + grow, largest));
        Draw_FillDisc(image, h.centerX, h.centerY, diameter, bgr[2], bgr[1], bgr[0], 0, 0, 0);
    }
}

// The image is modified when holes are painted or specks filtered, so the caller must pass pixels
// it may change; WorkingImage arranges that. Cleaning comes first, then a window at the page
// centre decides which colour is content, and then the rows are scanned into the two cell grids.
EngineStatus TestBitonal(const BlkPageSettings* s, const Tetragon& page, EngineImage* image,
                         const HolesInfo* holes, int32_t* blank) {
    const int32_t xres = image->xDpi;
    if (s->ignoreHoles) {
        const uint8_t white[3] = {kHoleWhite, kHoleWhite, kHoleWhite};
        PaintHoles(image, holes, white);
    }
    if (s->despeckSize >= 1 || s->despeckThickness >= 1 || s->despeckLength >= 1) {
        EngineStatus rc = Bits_FilterComponents(image, s->despeckThickness, s->despeckLength, s->despeckLength,
                                                s->despeckThickness, s->despeckSize, s->despeckSize, 1);
        if (rc < 0) return rc;
    }
    // At least 1 is required: with 0 the check of lead plus carried run would pass for every mixed
    // byte and count runs that do not exist.
    const int32_t minRun = std::max(1, AtDpi(s->run, xres));
    const ByteTables tab(minRun);
    const InnerArea a = MakeInnerArea(page, *image, s->stepIn);
    const int32_t width = image->width;
    const int32_t lastByte = (width - 1) / 8;
    // Bits of the last byte beyond the width are padding: read as white (1).
    const uint8_t pad = uint8_t(0xFFu >> (((width - 1) & 7) + 1));
    // The padding is set after the flip, so it reads as white on a swapped page too. With a width
    // of 2483 the last byte holds 3 pixels and pad is 0x1F, the five low bits.
    auto byteAt = [&](const uint8_t* row, int32_t b, uint8_t flip) {
        const uint8_t v = uint8_t(row[b] ^ flip);
        return b == lastByte ? uint8_t(v | pad) : v;
    };

    // Central window: a page full of one colour is not blank whatever its grid says,
    // and the minority colour decides which bits are content.
    const int32_t mid = (a.top + a.bottom) / 2;
    // The window reaches up to 200 pixels from the centre each way, cut to the inner area and to
    // the image. It is counted in whole bytes, so its sides round outwards to byte borders, and
    // bits grows by 8 for each byte read to match.
    int64_t zeros = 0, bits = 0;
    {
        int32_t l, r;
        Tetra_RowRange(std::clamp(mid, 0, image->height - 1), a.t, &l, &r);
        const int32_t mc = (l + r) / 2;
        const int32_t c0 = std::clamp(std::max(mc - kCentralHalfWindow, l), 0, width - 1);
        const int32_t c1 = std::clamp(std::min(mc + kCentralHalfWindow, r), 0, width - 1);
        const int32_t r0 = std::max(std::max(mid - kCentralHalfWindow, a.top), 0);
        const int32_t r1 = std::min(std::min(mid + kCentralHalfWindow, a.bottom), image->height - 1);
        if (l <= r && c0 <= c1) {
            for (int32_t y = r0; y <= r1; ++y) {
                const uint8_t* row = image->rows[y];
                for (int32_t b = c0 / 8; b <= c1 / 8; ++b) zeros += tab.zeros[byteAt(row, b, 0)];
                bits += 8 * int64_t(c1 / 8 - c0 / 8 + 1);
            }
        }
    }
    const int64_t ones = bits - zeros;
    // The smaller of the two counts is taken as content and compared with the setting as it
    // stands, not scaled by resolution. With 160000 white and 600 black pixels, 600 exceeds 450
    // and the side is not blank without any scan of the grid.
    if (std::min(zeros, ones) > s->minCountBlack) {
        *blank = 0;
        return ENGINE_OK;
    }
    // From here on a 0 bit means content. When black is the minority the bytes are read unchanged;
    // otherwise, and also for equal counts, they are inverted so that the same tables apply.
    const uint8_t flip = ones > zeros ? 0x00 : 0xFF;

    CellGrid content, edges;
    // An area limit shrinks with the square of the resolution, a run limit in proportion to it. At
    // 200 dpi 450 pixels become 300 and then 200, and 75 runs become 50. Each division truncates.
    const int64_t tBlack = (int64_t(xres) * s->minCountBlack / kBaseDpi) * xres / kBaseDpi;
    const int64_t tEdge = int64_t(xres) * s->minCountEdge / kBaseDpi;
    if (!content.Init(*image, tBlack) || !edges.Init(*image, tEdge)) return Engine_Error(ENGINE_NO_MEMORY);
    *blank = 1;
    // The answer is already 1 here and only a cell over its limit turns it to 0, so an inner area
    // without rows ends as blank.
    if (a.top >= a.bottom) return ENGINE_OK;
    const Corners corners(a.t, xres);

    for (int32_t y = a.top; y < a.bottom; ++y) {
        int32_t left, right;
        if (!RowSpan(a, width, y, &left, &right)) continue;
        const uint8_t* row = image->rows[y];
        // The span is widened to whole bytes, so up to seven pixels beyond either end can be read.
        const int32_t b0 = left / 8, b1 = std::min(right / 8, lastByte);
        // The length of the black run still open at the end of the previous byte. It starts at 0
        // on each row, so a run does not carry over from one row to the next.
        int32_t p = 0;
        bool hit = false;
        for (int32_t b = b0; b <= b1 && !hit; ++b) {
            const uint8_t v = byteAt(row, b, flip);
            // The middle of the byte stands for all its eight pixels, both for the corner test and
            // for choosing the cells.
            const int32_t x = 8 * b + 4;
            const bool corner = s->ignoreCorners && corners.Near(x, y);
            if (!corner && tab.zeros[v] != 0) hit = content.Add(x, y, tab.zeros[v]);
            if (hit) break;
            if (v == 0xFF) {
                if (p >= minRun) {
                    hit = edges.Add(x, y, 1);
                    p = 0;
                }
            } else if (v == 0x00) {
                if (!corner) p += 8;
            } else {
                // The open run and the leading black bits form one run across the byte border.
                // With a minimum of 2, the bytes 11111110 and 01111111 give 1 + 1 and count as one
                // run, which neither byte would give alone. The trailing bits then start the next
                // open run.
                if (!(p <= 0 && corner) && tab.lead[v] + p >= minRun) hit = edges.Add(x, y, 1);
                if (!corner) {
                    if (!hit && tab.inner[v] != 0) hit = edges.Add(x, y, tab.inner[v]);
                    p = tab.trail[v];
                } else {
                    p = 0;
                }
            }
        }
        // A run that reaches the last byte has no white after it to close it, so it is counted
        // here. The position lies one byte further on, and CellGrid clamps it.
        if (!hit && p >= minRun) hit = edges.Add(8 * (b1 + 1) + 4, y, 1);
        if (hit) {
            *blank = 0;
            return ENGINE_OK;
        }
    }
    return ENGINE_OK;
}

// The paper colour is measured first because the scanner background and the holes are painted with
// it; painted areas then compare as paper and add nothing to the grids. As in TestBitonal the
// image is changed in place.
EngineStatus TestGrayColor(const BlkPageSettings* s, const Tetragon& page, EngineImage* image,
                           EngineImage mask, const HolesInfo* holes, int32_t* blank) {
    const int32_t xres = image->xDpi;
    uint8_t colour[3] = {0, 0, 0};
    EngineStatus rc = Hist_ColorCubeInTetragon(*image, page, double(s->stepIn), kHistStep, kHistBins, colour);
    if (rc < 0) return rc;
    if (s->scannerBkgDetect == 1 && mask.rows != nullptr) Page_FillScannerBackground(mask, colour, image);

    CellGrid content, edges;
    const int64_t tBlack = (int64_t(xres) * s->minCountBlack / kBaseDpi) * xres / kBaseDpi;
    const int64_t tEdge = int64_t(xres) * s->minCountEdge / kBaseDpi;
    if (!content.Init(*image, tBlack) || !edges.Init(*image, tEdge)) return Engine_Error(ENGINE_NO_MEMORY);
    const int32_t minRun = std::max(1, AtDpi(s->run, xres));
    const InnerArea a = MakeInnerArea(page, *image, s->stepIn);
    if (s->ignoreHoles) PaintHoles(image, holes, colour);

    *blank = 1;
    if (a.top >= a.bottom) return ENGINE_OK;
    const Corners corners(a.t, xres);
    // The step between pixels and the number of channels compared are separate: a four-channel
    // image advances by 4 bytes, but only its first three take part.
    const int32_t n = image->bits == 8 ? 1 : image->channels;
    const int32_t compared = image->bits == 8 ? 1 : 3;
    // Background-like levels per channel, looked up instead of computed per pixel.
    uint8_t like[3][256];
    // Levels are compared in steps of 8, and a difference equal to the colour edge already counts
    // as content. With paper at 240 (step 30) and an edge of 7, values from 192 are paper, while
    // 191 (step 23) is content.
    for (int i = 0; i < 3; ++i)
        for (int v = 0; v < 256; ++v) like[i][v] = std::abs((v >> 3) - (colour[i] >> 3)) < s->colorEdge;
    // The gray levels like the background form one range [likeLow, likeHigh]
    // (empty when likeLow > likeHigh), which lets a run of them be skipped
    // sixteen pixels a step.
    int likeLow = 256, likeHigh = -1;
    // The paper levels lie within a fixed distance of one value, so they have no gaps and the
    // lowest and highest describe them fully. A colour edge of 0 leaves no such level, and the
    // starting values 256 and -1 then mark the range as empty.
    for (int v = 0; v < 256; ++v)
        if (like[0][v]) {
            likeLow = std::min(likeLow, v);
            likeHigh = v;
        }
    for (int32_t y = a.top; y < a.bottom; ++y) {
        int32_t left, right;
        if (!RowSpan(a, image->width, y, &left, &right)) continue;
        const uint8_t* row = image->rows[y];
        auto like_at = [&](int32_t x) {
            const uint8_t* q = row + size_t(x) * n;
            return compared == 1 ? like[0][q[0]] != 0 : (like[0][q[0]] & like[1][q[1]] & like[2][q[2]]) != 0;
        };
        int32_t p = 0;
        for (int32_t x = left; x <= right; ++x) {
            // Background pixels change nothing while no run is pending long enough.
            if (p < minRun) {
                if (compared == 1) {
                    const uint8_t* gray = like[0];
#if defined(__SSE2__)
                    if (likeLow <= likeHigh) {
                        // SSE2 has no unsigned byte comparison, so max(v, lo) == v stands for v >=
                        // lo and min(v, hi) == v for v <= hi. The step is taken only if all
                        // sixteen bytes pass and lie within the span; the loop after it finds the
                        // exact pixel where paper ends.
                        const __m128i lo = _mm_set1_epi8(static_cast<char>(likeLow));
                        const __m128i hi = _mm_set1_epi8(static_cast<char>(likeHigh));
                        while (x + 15 <= right) {
                            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                            const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lo), v),
                                                             _mm_cmpeq_epi8(_mm_min_epu8(v, hi), v));
                            if (_mm_movemask_epi8(in) != 0xFFFF) break;
                            x += 16;
                        }
                    }
#endif
                    while (x <= right && gray[row[x]] != 0) ++x;
                } else {
                    while (x <= right && like_at(x)) ++x;
                }
                if (x > right) break;
            }
            bool hit = false;
            // A paper pixel gets this far only when the pending run is long enough, since shorter
            // ones are skipped above. It therefore closes a run, which is counted once at this
            // position.
            if (like_at(x)) {
                hit = edges.Add(x, y, 1);
                p = 0;
            } else if (!(s->ignoreCorners && corners.Near(x, y))) {
                hit = content.Add(x, y, 1);
                ++p;
            }
            if (hit) {
                *blank = 0;
                return ENGINE_OK;
            }
        }
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Show-through of the other side.
// ---------------------------------------------------------------------------

struct SideAlignment {
    // Describes how a position on H is carried to L. The side columns, offset and scale are the
    // first estimate from the page edges, which AlignSides uses to place its search. The matrix
    // with c1 and c2 is the affine map in half-size pixels that MapToOtherSide inverts, and det
    // must be kept in step with the matrix.
    int32_t leftH, rightH, leftL, rightL;
    int32_t offset;
    double scale;
    double m11, m12, c1, m21, m22, c2;
    double det;
};

// The maps of one half-size side: content (255), gray levels, and the score.
struct SideMaps {
    ImageOwner content, gray;
    double score = 0;
};

EngineStatus Alloc8(const EngineImage& like, ImageOwner* out) {
    return Image_Alloc(out->get(), 8, 1, -1, like.width, like.height, like.xDpi, like.yDpi, 1);
}

// Differences are taken on the full 0 to 255 levels here, not in steps of 8 as in TestGrayColor.
// The score sums how far the content lies from the paper, over three channels for colour, so
// strong marks weigh more than faint ones. The caller uses it to decide which side is examined.
EngineStatus ContentMaps(const BlkPageSettings* s, const Tetragon& page, const EngineImage& image,
                         const uint8_t* colour, SideMaps* maps) {
    EngineStatus rc = Alloc8(image, &maps->content);
    if (rc < 0) return rc;
    if ((rc = Alloc8(image, &maps->gray)) < 0) return rc;
    const InnerArea a = MakeInnerArea(page, image, s->stepIn);
    const bool gray = image.bits == 8;
    const int32_t n = gray ? 1 : image.channels;
    const int32_t thr = s->pageBkgThr;
    for (int32_t y = a.top; y < a.bottom; ++y) {
        int32_t l, r;
        Tetra_RowRange(y, a.t, &l, &r);
        if (l > image.width || r < 0) continue;
        l = std::max(l, a.inset);
        r = std::min(r, image.width - a.inset - 1);
        const uint8_t* px = image.rows[y];
        uint8_t* c = maps->content->rows[y];
        uint8_t* g = maps->gray->rows[y];
        if (gray) std::memcpy(g, px, size_t(image.width));
        for (int32_t x = std::max(l, 0); x <= r; ++x) {
            const uint8_t* p = px + size_t(x) * n;
            if (gray) {
                const int32_t d = std::abs(p[0] - colour[0]);
                if (d >= thr) {
                    c[x] = 255;
                    maps->score += d;
                }
                continue;
            }
            // Weights of 7, 2 and 1 tenths for green, red and blue: a pixel with blue 100, green
            // 200 and red 150 gives (1400 + 300 + 100) / 10 = 180.
            g[x] = uint8_t((7 * p[1] + 2 * p[2] + p[0]) / 10);
            const int32_t d0 = std::abs(p[0] - colour[0]), d1 = std::abs(p[1] - colour[1]),
                          d2 = std::abs(p[2] - colour[2]);
            if (d0 >= thr || d1 >= thr || d2 >= thr) {
                c[x] = 255;
                maps->score += d0 + d1 + d2;
            }
        }
    }
    return ENGINE_OK;
}

Tetragon Halved(const Tetragon& t) {
    return Tetragon{t.tlX / 2, t.tlY / 2, t.trX / 2, t.trY / 2, t.blX / 2, t.blY / 2, t.brX / 2, t.brY / 2};
}

Tetragon Mirrored(const Tetragon& t, int32_t w) {
    // A column x moves to w - 1 - x and the left and right corners change places, so the result
    // still has its left corners on the left. With a width of 1240 a right corner at 1200 becomes
    // a left corner at 39. The width must be in the same scale as the outline.
    const double m = w - 1;
    return Tetragon{m - t.trX, t.trY, m - t.tlX, t.tlY, m - t.brX, t.brY, m - t.blX, t.blY};
}

// Halves the hole coordinates; mirror w > 0 also reflects the x fields.
HolesInfo HalvedHoles(const HolesInfo* holes, int32_t mirrorWidth) {
    // A null list gives an empty one. Coordinates are halved before they are reflected, so the
    // mirror width is that of the half-size image: a centre at 200 becomes 100, and 1139 in a
    // width of 1240.
    HolesInfo out{};
    if (holes == nullptr) return out;
    out.count = std::clamp(holes->count, 0, HOLES_MAX);
    for (int32_t i = 0; i < out.count; ++i) {
        HoleRecord h = holes->holes[i];
        int32_t* const f[] = {&h.left, &h.top, &h.right, &h.bottom, &h.centerX, &h.centerY, &h.size};
        for (int32_t* v : f) *v /= 2;
        if (mirrorWidth > 0) {
            h.left = mirrorWidth - h.left - 1;
            h.right = mirrorWidth - h.right - 1;
            h.centerX = mirrorWidth - h.centerX - 1;
        }
        out.holes[i] = h;
    }
    return out;
}

// Whole pixels are exchanged from the two ends towards the middle, so the channel order within a
// pixel stays as it was. The middle pixel of an odd width does not move.
void MirrorRows(EngineImage* im) {
    const int32_t n = im->bits == 8 ? 1 : im->channels;
    for (int32_t y = 0; y < im->height; ++y) {
        uint8_t* row = im->rows[y];
        for (int32_t a = 0, b = im->width - 1; a < b; ++a, --b)
            for (int32_t k = 0; k < n; ++k) std::swap(row[size_t(a) * n + k], row[size_t(b) * n + k]);
    }
}

// 0 where the gray is at most the limit and content is set, else 255.
EngineStatus DarkContent(const SideMaps& m, int32_t limit, ImageOwner* out) {
    // Dark content is written as 0 and everything else as 255, so that DarkAt can read the reduced
    // map with a plain level test. Requiring content as well keeps paper that is itself below the
    // limit out of the map.
    EngineStatus rc = Alloc8(*m.gray, out);
    if (rc < 0) return rc;
    for (int32_t y = 0; y < m.gray->height; ++y)
        for (int32_t x = 0; x < m.gray->width; ++x)
            (*out)->rows[y][x] = (m.gray->rows[y][x] <= limit && m.content->rows[y][x] != 0) ? 0 : 255;
    return ENGINE_OK;
}

bool DarkAt(const EngineImage& q, int32_t x, int32_t y) {
    // Positions outside the map answer false, so the block search may shift a block over the
    // border without reading past the rows.
    return x >= 0 && y >= 0 && x < q.width && y < q.height && q.rows[y][x] < kDarkGray;
}

// Refines the registration by matching blocks of H's dark map against L's light map.
EngineStatus AlignSides(const BlkPageSettings* s, const EngineImage& hq, const EngineImage& lq,
                        const EngineImage& a2, const EngineImage& b2, int32_t look, SideAlignment* al) {
    // The maps are at quarter size while bw and bh are in half-size pixels, hence the factor 2 and
    // the halving for qw and qh. For maps at 75 dpi the default 30 by 150 block gives bw 15 and bh
    // 75, so 7 by 37 map pixels are compared. The returns before the fit leave the matrix as the
    // caller set it.
    const int32_t bw = s->matchBlockWidth * hq.xDpi * 2 / kBaseDpi;
    const int32_t bh = s->matchBlockHeight * hq.yDpi * 2 / kBaseDpi;
    const int32_t qw = bw / 2, qh = bh / 2;
    if (qw < 1 || qh < 1) return ENGINE_OK;
    // A block needs a minimum of dark pixels to give a usable match. The default 108 at 75 dpi
    // becomes 54, then 27, and a quarter of that is 6.
    const int32_t minDark = (((hq.xDpi * s->minBlockCount * 2) / kBaseDpi) * hq.yDpi * 2 / kBaseDpi) / 4;
    const int32_t perH = std::max(1, s->matchBlockHeight * a2.yDpi / kBaseDpi);
    const int32_t perW = std::max(1, s->matchBlockWidth * a2.xDpi / kBaseDpi);
    // An estimate of how many blocks the larger side can hold, with two spare rows and columns.
    // The count is checked against it again before each store.
    const int64_t limit = int64_t(std::max(a2.height, b2.height) / perH + 2) *
                          (std::max(a2.width, b2.width) / perW + 2);
    PoolArray<int32_t> px = PoolArray<int32_t>::Zeroed(size_t(limit)), py = PoolArray<int32_t>::Zeroed(size_t(limit)),
                       pdx = PoolArray<int32_t>::Zeroed(size_t(limit)), pdy = PoolArray<int32_t>::Zeroed(size_t(limit));
    if (!px || !py || !pdx || !pdy) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t count = 0;
    const int32_t halfLook = look / 2;
    // Two rows stay free above and below the block for the row shifts of -2 to 2. At the sides a
    // block width is left out, which keeps the page edges out of the matching.
    for (int32_t r = 2; r < hq.height - (4 + bh) / 2; r += qh) {
        for (int32_t q = (al->leftH + bw) / 2; q < (al->rightH - 2 * bw) / 2; q += qw) {
            int32_t dark = 0;
            for (int32_t i = 0; i < qh; ++i)
                for (int32_t k = 0; k < qw; ++k) dark += DarkAt(hq, q + k, r + i);
            if (dark < minDark) continue;
            // The expected column on L: the scale applies to the quarter-size column as it is,
            // while the offset is in half-size pixels and has to be halved.
            const int32_t pc = int32_t(std::trunc(q * al->scale)) + al->offset / 2;
            if (pc < 2 || pc >= lq.width - (bw + 4) / 2) continue;
            int32_t best = kNoScore, bj = 0, bv = 0;
            for (int32_t j = -kShiftRows; j <= kShiftRows; ++j)
                for (int32_t v = -halfLook; v <= halfLook; ++v) {
                    int32_t score = 0;
                    for (int32_t i = 0; i < qh; ++i)
                        for (int32_t k = 0; k < qw; ++k) {
                            // Agreement adds one and dark content of H that is absent on L takes
                            // one away, while content found only on L costs nothing, since it may
                            // be L's own. A block of 259 pixels with 40 dark ones on H, of which
                            // 30 appear on L, scores 219 + 30 - 10 = 239 when L has nothing else
                            // there.
                            const bool hd = DarkAt(hq, q + k, r + i);
                            const bool ld = DarkAt(lq, pc + v + k, r + i + j);
                            if (hd == ld) ++score;
                            else if (hd) --score;
                        }
                    if (score > best) {
                        best = score;
                        bj = j;
                        bv = v;
                    }
                }
            // A best score at the rim of the search range may belong to a better match beyond it,
            // so such a block is dropped. A look distance that halves to 0 therefore drops every
            // block.
            if (bj == -kShiftRows || bj == kShiftRows || bv == -halfLook || bv == halfLook) continue;
            if (count >= limit) continue;
            // The block centre and its shift are stored in half-size pixels, the unit of the final
            // map. For q 100, qw 7, pc 103 and bv 1 the column is 208 and the shift 9.
            px[count] = qw + 2 * q + 1;
            py[count] = qh + 2 * r + 1;
            pdx[count] = 2 * (pc + bv - q) + 1;
            pdy[count] = 2 * bj + 1;
            ++count;
        }
    }
    // Each axis has three unknowns, so fewer than three blocks cannot fix them.
    if (count < 3) return ENGINE_OK;
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    int32_t first = 0, last = 0, ok1 = 0, ok2 = 0;
    EngineStatus rc = Fit_CurveA(px.get(), py.get(), pdx.get(), count, count * 4 / 10, kFitThreshold, &a, &b, &c,
                                 &first, &last, &ok1);
    if (rc < 0) return rc;
    rc = Fit_CurveA(px.get(), py.get(), pdy.get(), count, count * 4 / 10, kFitThreshold, &d, &e, &f, &first,
                    &last, &ok2);
    if (rc < 0) return rc;
    // Both axes must have been fitted; one alone would mix a refined column with an unrefined row.
    if (ok1 == 0 || ok2 == 0) return ENGINE_OK;
    // The fits describe shifts, not positions, so the identity is added to get the map itself: x
    // on L is x + a * x + b * y + c.
    al->m11 = 1 + a;
    al->m12 = b;
    al->c1 = c;
    al->m21 = d;
    al->m22 = 1 + e;
    al->c2 = f;
    al->det = al->m11 * al->m22 - al->m12 * al->m21;
    return ENGINE_OK;
}

// A point of L on H.
void MapToOtherSide(const SideAlignment& al, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
    *ox = x;
    *oy = y;
    // The map leads from H to L, so it is solved backwards here. With an identity matrix, c1 4 and
    // c2 -2, the point (100, 50) of L lies at (96, 52) on H. A determinant near zero has no usable
    // inverse, and the point keeps its own coordinates.
    if (std::fabs(al.det) <= kSingular) return;
    *ox = Geom_Round(((x - al.c1) * al.m22 - (y - al.c2) * al.m12) / al.det);
    *oy = Geom_Round(((y - al.c2) * al.m11 - (x - al.c1) * al.m21) / al.det);
}

// Largest rise of the gray to a neighbour, where content is set and it beats the edge threshold.
EngineStatus EdgeMap(const SideMaps& m, int32_t thr, ImageOwner* out) {
    EngineStatus rc = Alloc8(*m.gray, out);
    if (rc < 0) return rc;
    const EngineImage& g = *m.gray;
    // The outermost pixels are left out because all four neighbours are read. Only the darker
    // pixel of a step is marked: a pixel of 180 beside one of 230 stores 50, while a rise equal to
    // the threshold stores nothing.
    for (int32_t y = 1; y < g.height - 1; ++y)
        for (int32_t x = 1; x < g.width - 1; ++x) {
            if (m.content->rows[y][x] == 0) continue;
            const int32_t c = g.rows[y][x];
            const int32_t e = std::max({g.rows[y][x - 1] - c, g.rows[y][x + 1] - c, g.rows[y - 1][x] - c,
                                        g.rows[y + 1][x] - c});
            if (e > thr) (*out)->rows[y][x] = uint8_t(e);
        }
    return ENGINE_OK;
}

void WhiteBit(EngineImage* mask, int32_t x, int32_t y) { mask->rows[y][x >> 3] |= uint8_t(0x80u >> (x & 7)); }

bool MatchesMedian(const EngineImage& im, int32_t x, int32_t y, const uint8_t* median, int32_t thr) {
    const int32_t n = im.bits == 8 ? 1 : im.channels;
    const uint8_t* p = im.rows[y] + size_t(x) * n;
    // A difference equal to the threshold still matches. A gray image is compared with the green
    // value of the median; otherwise the three values are in blue, green, red order like the
    // pixels.
    for (int32_t k = 0; k < (n == 1 ? 1 : 3); ++k)
        if (std::abs(p[k] - median[n == 1 ? 1 : k]) > thr) return false;
    return true;
}

// Whitens the mask outside L's page: from each side's line inwards over the scanner
// background and then by the margin.
void ClearMargins(const BlkPageSettings* s, const EngineImage& image, EngineImage* mask, const Tetragon& t,
                  const uint8_t* median) {
    // The mask has the size of the image, so one position serves both: the walk reads the image
    // and the whitening writes the mask. White bits are no content for TestBitonal, so shadows at
    // the page border cannot make the side look used.
    const int32_t w = image.width, h = image.height;
    const int32_t thr = s->scannerBkgThr;
    auto step = [&](double slope, int32_t dpi) {
        // The same lengthening for slant as in MakeInnerArea: a step-in of 50 at 150 dpi is 25
        // pixels on an upright side and slightly more on a slanted one.
        return int32_t(std::trunc(std::sqrt(1.0 + slope * slope) * s->stepIn * dpi / kBaseDpi));
    };
    // Left and right sides: one position per row.
    for (int side = 0; side < 2; ++side) {
        const double x0 = side == 0 ? t.tlX : t.trX, y0 = side == 0 ? t.tlY : t.trY;
        const double x1 = side == 0 ? t.blX : t.brX, y1 = side == 0 ? t.blY : t.brY;
        const double slope = y1 != y0 ? (x1 - x0) / (y1 - y0) : 0.0;
        const int32_t in = step(slope, image.xDpi);
        for (int32_t y = std::max(0, int32_t(std::trunc(y0))); y <= std::min(h - 1, int32_t(std::trunc(y1))); ++y) {
            int32_t x = int32_t(std::trunc(x0 + (y - std::trunc(y0)) * slope));
            const int32_t dir = side == 0 ? 1 : -1;
            while (x >= 0 && x < w && MatchesMedian(image, x, y, median, thr)) x += dir;
            // The walk may have left the image, when the whole row looks like scanner background;
            // the clamp brings the position back before the margin is used as a loop bound.
            x = std::clamp(x + dir * in, 0, w - 1);
            if (side == 0)
                for (int32_t k = 0; k < x; ++k) WhiteBit(mask, k, y);
            else
                for (int32_t k = x + 1; k < w; ++k) WhiteBit(mask, k, y);
        }
    }
    // Top and bottom sides: one position per column.
    for (int side = 0; side < 2; ++side) {
        const double x0 = side == 0 ? t.tlX : t.blX, y0 = side == 0 ? t.tlY : t.blY;
        const double x1 = side == 0 ? t.trX : t.brX, y1 = side == 0 ? t.trY : t.brY;
        const double slope = x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
        const int32_t in = step(slope, image.yDpi);
        for (int32_t x = std::max(0, int32_t(std::trunc(x0))); x <= std::min(w - 1, int32_t(std::trunc(x1))); ++x) {
            int32_t y = int32_t(std::trunc(y0 + (x - std::trunc(x0)) * slope));
            const int32_t dir = side == 0 ? 1 : -1;
            while (y >= 0 && y < h && MatchesMedian(image, x, y, median, thr)) y += dir;
            y = std::clamp(y + dir * in, 0, h - 1);
            if (side == 0)
                for (int32_t k = 0; k < y; ++k) WhiteBit(mask, x, k);
            else
                for (int32_t k = y + 1; k < h; ++k) WhiteBit(mask, x, k);
        }
    }
    // The corner regions outside the corner points, in whole bytes.
    const int32_t lastByte = (w - 1) / 8;
    auto whiten = [&](int32_t r0, int32_t r1, int32_t b0, int32_t b1) {
        for (int32_t y = std::max(r0, 0); y <= std::min(r1, h - 1); ++y)
            for (int32_t b = std::max(b0, 0); b <= std::min(b1, lastByte); ++b) mask->rows[y][b] = 0xFF;
    };
    // The loops above cover only the rows and columns between the corner points, so the rectangles
    // beyond each corner are filled here. The byte that holds the corner column is whitened as a
    // whole, which can take up to seven pixels on the page side.
    whiten(0, int32_t(t.tlY) - 1, 0, int32_t(t.tlX) / 8);
    whiten(0, int32_t(t.trY) - 1, int32_t(t.trX) / 8, lastByte);
    whiten(int32_t(t.blY) + 1, h - 1, 0, int32_t(t.blX) / 8);
    whiten(int32_t(t.brY) + 1, h - 1, int32_t(t.brX) / 8, lastByte);
}

// Some value of the window of radius R around (cx, cy) passes the test.
template <typename Pass>
bool AnyInWindow(const EngineImage& m, int32_t cx, int32_t cy, int32_t R, Pass pass) {
    // The rows are read without a bounds check, so the caller must make sure the window lies
    // inside the map. It spans 2 R + 1 pixels each way; a radius of 0 tests the centre alone.
    for (int32_t y = cy - R; y <= cy + R; ++y) {
        const uint8_t* row = m.rows[y];
        for (int32_t x = cx - R; x <= cx + R; ++x)
            if (pass(row[x])) return true;
    }
    return false;
}

// The weaker side L is reduced to the content that the mirrored side H does not explain, and
// TestBitonal judges the rest. Only L can come out blank; the answer for H stays 0. The settings
// of the first side drive both sides, apart from the scanner median, which is taken from L's own
// settings.
EngineStatus TestBleedThrough(const BlkPageSettings* sa, const BlkPageSettings* sb, const Tetragon& pageA,
                              const EngineImage& imageA, const HolesInfo* holesA, int32_t* blankA,
                              const Tetragon& pageB, const EngineImage& imageB, const HolesInfo* holesB,
                              int32_t* blankB) {
    EngineStatus rc = CheckSide(imageA, pageA);
    if (rc != ENGINE_OK) return rc;
    if ((rc = CheckSide(imageB, pageB)) != ENGINE_OK) return rc;
    *blankA = 0;
    *blankB = 0;
    if (imageA.bits != imageB.bits || imageA.bits == 1) return ENGINE_OK;
    const BlkPageSettings* s = sa;

    ImageOwner a2, b2;
    if ((rc = Reduce_By2(imageA, a2.get(), 0)) < 0) return rc;
    if ((rc = Reduce_By2(imageB, b2.get(), 0)) < 0) return rc;
    // The edge maps and the mask loop leave out a border of one pixel, so anything smaller than 3
    // by 3 has no pixel to test.
    if (a2->width < 3 || a2->height < 3 || b2->width < 3 || b2->height < 3 || a2->xDpi < 1 || b2->xDpi < 1)
        return ENGINE_OK;
    const int32_t R = s->btRadius * a2->xDpi / kBaseDpi;
    const Tetragon ta = Halved(pageA);
    // Outline, holes and pixels of the back are all mirrored with the same half-size width.
    // Changing one without the others would paint the holes or place the margin on the wrong side
    // of the page.
    const Tetragon tb = Mirrored(Halved(pageB), b2->width);
    const HolesInfo ha = HalvedHoles(holesA, 0), hb = HalvedHoles(holesB, b2->width);
    MirrorRows(b2.get());

    SideMaps ma, mb;
    for (int side = 0; side < 2; ++side) {
        EngineImage* im = side == 0 ? a2.get() : b2.get();
        const Tetragon& t = side == 0 ? ta : tb;
        uint8_t colour[3] = {0, 0, 0};
        // The paper colour must be known before the holes are painted with it, and the holes must
        // be painted before the content maps, or they would count as content and raise the score.
        if ((rc = Hist_ColorCubeInTetragon(*im, t, double(s->stepIn), kHistStep, kHistBins, colour)) < 0) return rc;
        if (s->ignoreHoles) PaintHoles(im, side == 0 ? &ha : &hb, colour);
        if ((rc = ContentMaps(s, t, *im, colour, side == 0 ? &ma : &mb)) < 0) return rc;
    }
    // L has less content; equal scores make the back the candidate.
    const bool lIsA = mb.score > ma.score;
    SideMaps& L = lIsA ? ma : mb;
    SideMaps& H = lIsA ? mb : ma;
    const EngineImage& imL = lIsA ? *a2 : *b2;
    const Tetragon& tL = lIsA ? ta : tb;
    const Tetragon& tH = lIsA ? tb : ta;
    const BlkPageSettings* sL = lIsA ? sa : sb;
    int32_t* blankL = lIsA ? blankA : blankB;

    ImageOwner darkH, lightL, hq, lq;
    // H contributes only its dark content, which is what can shine through, while L is cut at the
    // much higher bright level, so that faint marks are kept for the matching.
    if ((rc = DarkContent(H, kDarkGray, &darkH)) < 0) return rc;
    if ((rc = DarkContent(L, s->brightThr, &lightL)) < 0) return rc;
    if ((rc = Reduce_By2(*darkH, hq.get(), 0)) < 0) return rc;
    if ((rc = Reduce_By2(*lightL, lq.get(), 0)) < 0) return rc;

    // Starting from the identity, with det set to 1 below, keeps MapToOtherSide usable when
    // AlignSides finds too few blocks or a fit does not succeed.
    SideAlignment al{};
    al.m11 = al.m22 = 1;
    // Each page side is reduced to one column, the mean of its top and bottom corners.
    al.leftL = int32_t(std::trunc(tL.blX + tL.tlX + 0.5)) / 2;
    al.rightL = int32_t(std::trunc(tL.brX + tL.trX + 0.5)) / 2;
    al.leftH = int32_t(std::trunc(tH.blX + tH.tlX + 0.5)) / 2;
    al.rightH = int32_t(std::trunc(tH.brX + tH.trX + 0.5)) / 2;
    al.scale = al.rightH != al.leftH ? double(al.rightL - al.leftL) / double(al.rightH - al.leftH) : 0.0;
    const int32_t xresL = imL.xDpi;
    // The search must reach as far as a wrong scale could move content at half the width. A scale
    // of 1.02 on 1240 columns gives 12, the same as the default minimum of 24 at 150 dpi.
    int32_t look = std::max(int32_t(std::trunc(std::fabs(al.scale - 1) * imL.width * 0.5)),
                            s->lookDist1 * xresL / kBaseDpi);
    al.offset = Geom_Round(al.leftL - al.leftH * al.scale);
    // Page widths that differ by more than the stretch factor, 2 percent by default, mean that an
    // edge was misjudged, so the edges are dropped. Columns are then compared one to one over the
    // full width with the wider second distance, 45 or 22 pixels at 150 dpi. The scale 0 set for a
    // page without width ends up here as well.
    if (al.scale > 1 + s->maxStretchFactor || al.scale < 1 - s->maxStretchFactor) {
        al.scale = 1;
        al.leftH = al.leftL = 0;
        al.rightH = H.gray->width - 1;
        al.rightL = L.gray->width - 1;
        look = s->lookDist2 * xresL / kBaseDpi;
        al.offset = 0;
    }
    al.det = 1;
    if ((rc = AlignSides(s, *hq, *lq, *a2, *b2, look, &al)) < 0) return rc;

    ImageOwner edgeL, edgeH, mask;
    if ((rc = EdgeMap(L, s->pageColorEdgeThr, &edgeL)) < 0) return rc;
    if ((rc = EdgeMap(H, s->pageColorEdgeThr, &edgeH)) < 0) return rc;
    if ((rc = Image_Alloc(mask.get(), 1, 1, -1, imL.width, imL.height, imL.xDpi, imL.yDpi, 0)) < 0) return rc;
    // All white at the start; the loop then blackens each content pixel that stays unexplained.
    Image_Fill(mask.get(), 0xFF);
    const int32_t wH = H.gray->width, hH = H.gray->height;
    for (int32_t y = 1; y < imL.height - 1; ++y)
        for (int32_t x = 1; x < imL.width - 1; ++x) {
            const int32_t e = edgeL->rows[y][x];
            const bool content = L.content->rows[y][x] != 0;
            if (e == 0 && !content) continue;
            int32_t ox, oy;
            MapToOtherSide(al, x, y, &ox, &oy);
            bool explained = false;
            // The window has to lie wholly inside H, as AnyInWindow needs. A pixel mapped too near
            // the border or outside stays unexplained and so counts as real content, which leans
            // towards keeping the page.
            if (ox >= R && ox < wH - R && oy >= R && oy < hH - R) {
                if (e != 0) {
                    // An edge on L needs an edge on H that is nearly as strong: for 60 and a
                    // tolerance of 8 it must exceed 52.
                    const int32_t need = e - s->btEdgeThr;
                    explained = AnyInWindow(*edgeH, ox, oy, R, [need](uint8_t v) { return v > need; });
                } else {
                    // Content without an edge is judged by gray: a level of 200 with a tolerance
                    // of 32 is explained by any gray of H below 232 in the window.
                    const int32_t need = L.gray->rows[y][x] + s->btGrayThr;
                    explained = AnyInWindow(*H.gray, ox, oy, R, [need](uint8_t v) { return v < need; });
                }
            }
            if (!explained) mask->rows[y][x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
        }
    const uint8_t median[3] = {sL->scannerMedian.blue, sL->scannerMedian.green, sL->scannerMedian.red};
    ClearMargins(s, imL, mask.get(), tL, median);
    const int32_t speck = s->maxSpeckSize * xresL / kBaseDpi;
    if (speck >= 1 && (rc = Bits_RemoveSpeckles(mask.get(), speck, 1)) < 0) return rc;
    // Holes were painted on the half-size images and specks have just been removed from the mask,
    // so both steps are switched off in this copy. The count limits still scale with the mask's
    // resolution: at 150 dpi 450 pixels become 112 and 75 runs become 37.
    BlkPageSettings plain = *s;
    plain.ignoreHoles = 0;
    plain.despeckSize = plain.despeckThickness = plain.despeckLength = 0;
    int32_t blank = 0;
    if ((rc = TestBitonal(&plain, tL, mask.get(), nullptr, &blank)) < 0) return rc;
    *blankL = blank;
    return ENGINE_OK;
}

// The image the side test works on: a copy when the test paints into it (holes, the
// scanner background, despeckling), else the caller's pixels, only read.
EngineStatus WorkingImage(const BlkPageSettings* s, EngineImage image, const HolesInfo* holes, ImageOwner* copy,
                          EngineImage* work) {
    // These conditions mirror the places where TestBitonal and TestGrayColor write to their image.
    // A new step that paints must be added here too, or it would change the caller's pixels. When
    // a copy is made, work points into it, so the owner must live as long as work is used.
    const bool paintsHoles = s->ignoreHoles != 0 && holes != nullptr && holes->count > 0;
    const bool paintsBackground = s->scannerBkgDetect == 1 && image.bits > 1;
    const bool despeckles =
        image.bits == 1 && (s->despeckSize >= 1 || s->despeckThickness >= 1 || s->despeckLength >= 1);
    if (!paintsHoles && !paintsBackground && !despeckles) {
        *work = image;
        return ENGINE_OK;
    }
    EngineStatus rc = Image_Duplicate(image, copy->get());
    if (rc < 0) return rc;
    *work = **copy;
    return ENGINE_OK;
}

}  // namespace

// Tells whether detection has to run for this page: it has not been done yet, the sensitivity or
// the hole option differs from the last call, or the hardware is present. The detect-only option
// is copied to the settings store on the way.
EngineStatus CBlkPage_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *enabled = 0;
    int32_t data = 0, settings = 0;
    EngineStatus rc = SideStores(store, &data, &settings);
    if (rc < 0) return rc;
    int32_t detectOnly = 0;
    if ((rc = module_store::ReadInt(settings, "ZMT.Blank.Page.Detect.Only", 0, &detectOnly)) < 0) return rc;
    if ((rc = module_store::SetInt(settings, "ZMT.Blank.Page.Is.Detect.Only", detectOnly)) < 0) return rc;
    int32_t deletion = 0;
    if ((rc = module_store::ReadInt(data, "ZMT.Blank.Page.Deletion.Enable", 0, &deletion)) < 0) return rc;
    // With deletion off, the flags of an earlier run are cleared so that they cannot mark this
    // side as blank, and the remembered options are forgotten.
    if (deletion == 0) {
        g_lastSensitivity = kNothingSeen;
        g_lastHoleOption = kNothingSeen;
        for (const char* key : {"ZMT.Blank.Page.Is.Blank", "ZMT.Blank.Page.Is.Detect.Only",
                                "CBlkPage.Blank_Page_Detection_Done.Bool"})
            if ((rc = module_store::SetInt(settings, key, 0)) < 0) return rc;
        return ENGINE_OK;
    }
    bool changed = false;
    int32_t sensitivity = 0, ignoreHoles = 0, fillHoles = 0;
    if ((rc = module_store::ReadInt(data, "ZMT.Blank.Page.Content.Sensitivity", kNeutralSensitivity,
                                    &sensitivity)) < 0)
        return rc;
    if (sensitivity != g_lastSensitivity) {
        changed = true;
        g_lastSensitivity = sensitivity;
    }
    if ((rc = module_store::ReadInt(data, "ZMT.Ignore.Holes.Enable", 0, &ignoreHoles)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "ZMT.Fill.Holes.Enable", 0, &fillHoles)) < 0) return rc;
    // Ignoring and filling holes have the same effect on this test, so switching from one to the
    // other is no change.
    const int32_t holeOption = (ignoreHoles != 0 || fillHoles != 0) ? 1 : 0;
    if (holeOption != g_lastHoleOption) {
        changed = true;
        g_lastHoleOption = holeOption;
    }
    int32_t done = 0, hardware = 0;
    if ((rc = module_store::ReadInt(data, "CBlkPage.Blank_Page_Detection_Done.Bool", 0, &done)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "SystemConfig.ZMTHardwareAvailable", 0, &hardware)) < 0) return rc;
    *enabled = (done == 0 || changed || hardware != 0) ? 1 : 0;
    return ENGINE_OK;
}

// Values are read in pixels at 300 dpi and then shifted by the distance of the sensitivity from
// 128. Fields without a key here, such as the scanner median, are left at zero by this call. The
// first store error ends the load with the record partly filled.
EngineStatus CBlkPage_LoadSettings(int32_t store, int32_t scannerBkgBlack, BlkPageSettings* s) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(s, 0, sizeof *s);
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    using module_store::IntKey;
    const IntKey ints[] = {
        {"CBlkPage.Scanner_Bkg_Detect.Bool", 0, &s->scannerBkgDetect},
        {"CBlkPage.Scanner_Bkg_Diff.Int", 64, &s->scannerBkgDiff},
        {"CBlkPage.Scanner_Bkg_Fill_Dist.Int", 16, &s->scannerBkgFillDist},
        {"CBlkPage.Scanner_Bkg_Picture_Reject_Coe.Int", 225, &s->scannerBkgPictureReject},
        {"ZMT.Blank.Page.Detect.Bleed.Through", 1, &s->bleedThrough},
        {"CBlkPage.Ignore_Corners.Bool", 0, &s->ignoreCorners},
        {"CBlkPage.Despeck_Size.Int", 0, &s->despeckSize},
        {"CBlkPage.Despeck_Thickness.Int", 0, &s->despeckThickness},
        {"CBlkPage.Despeck_Length.Int", 0, &s->despeckLength},
        {"CBlkPage.Min_Count_Edge.Int", 75, &s->minCountEdge},
        {"CBlkPage.Min_Count_Black.Int", 450, &s->minCountBlack},
        {"CBlkPage.Step_In.Int", 50, &s->stepIn},
        {"CBlkPage.Run.Int", 2, &s->run},
        {"CBlkPage.Color_Edge.Int", 7, &s->colorEdge},
        {"CBlkPage.Scanner_Bkg_Thr.Int", 16, &s->scannerBkgThr},
        {"CBlkPage.Page_Bkg_Thr.Int", 24, &s->pageBkgThr},
        {"CBlkPage.Page_Color_Edge_Thr.Int", 24, &s->pageColorEdgeThr},
        {"CBlkPage.Bright_Thr.Int", 232, &s->brightThr},
        {"CBlkPage.X_Look_Dist_1.Int", 24, &s->lookDist1},
        {"CBlkPage.X_Look_Dist_2.Int", 45, &s->lookDist2},
        {"CBlkPage.Match_Block_Width.Int", 30, &s->matchBlockWidth},
        {"CBlkPage.Match_Block_Height.Int", 150, &s->matchBlockHeight},
        {"CBlkPage.Min_Block_Count.Int", 108, &s->minBlockCount},
        {"CBlkPage.Max_Speck_Size.Int", 18, &s->maxSpeckSize},
        {"CBlkPage.BT_Edge_Thr.Int", 8, &s->btEdgeThr},
        {"CBlkPage.BT_Gray_Thr.Int", 32, &s->btGrayThr},
        {"CBlkPage.BT_Radius.Int", 6, &s->btRadius},
    };
    if ((rc = module_store::ReadInts(data, ints)) < 0) return rc;
    // Painting out the scanner background needs a black one, so the stored option is overruled for
    // any other.
    if (scannerBkgBlack == 0) s->scannerBkgDetect = 0;
    int32_t ignoreHoles = 0, fillHoles = 0;
    if ((rc = module_store::ReadInt(data, "ZMT.Ignore.Holes.Enable", 0, &ignoreHoles)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "ZMT.Fill.Holes.Enable", 0, &fillHoles)) < 0) return rc;
    s->ignoreHoles = (ignoreHoles != 0 || fillHoles != 0) ? 1 : 0;
    if ((rc = module_store::ReadDouble(data, "CBlkPage.Max_Stretch_Factor.Double", 0.02, &s->maxStretchFactor)) < 0)
        return rc;

    int32_t sensitivity = kNeutralSensitivity;
    if ((rc = module_store::ReadInt(data, "ZMT.Blank.Page.Content.Sensitivity", kNeutralSensitivity,
                                    &sensitivity)) < 0)
        return rc;
    struct Scaler { const char* key; double fallback; double value; };
    // The order matters: entries 0 to 3 are the edge and black scalers for each direction, and
    // those from 4 on are matched by position with the list of fields further down.
    Scaler sc[] = {
        {"CBlkPage.Pos_Min_Count_Edge_Scaler.Double", -45.0 / 127, 0},
        {"CBlkPage.Neg_Min_Count_Edge_Scaler.Double", -125.0 / 127, 0},
        {"CBlkPage.Pos_Min_Count_Black_Scaler.Double", -270.0 / 127, 0},
        {"CBlkPage.Neg_Min_Count_Black_Scaler.Double", -1100.0 / 127, 0},
        {"CBlkPage.Max_Speck_Size_Scaler.Double", -12.0 / 127, 0},
        {"CBlkPage.Color_Edge_Scaler.Double", 0, 0},
        {"CBlkPage.Scanner_Bkg_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Page_Bkg_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Page_Color_Edge_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bright_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bt_Edge_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bt_Gray_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bt_Radius_Scaler.Double", 0, 0},
    };
    for (Scaler& k : sc)
        if ((rc = module_store::ReadDouble(data, k.key, k.fallback, &k.value)) < 0) return rc;
    const int32_t d = sensitivity - kNeutralSensitivity;
    // The two count limits have a separate scaler for each direction, because they rise much
    // faster below 128 than they fall above it. For 450 pixels, a sensitivity of 192 gives 314 and
    // one of 64 gives 1004, so a lower value lets more content pass as blank.
    const bool below = sensitivity < kNeutralSensitivity;
    s->minCountEdge = Scaled(s->minCountEdge, d, below ? sc[1].value : sc[0].value);
    s->minCountBlack = Scaled(s->minCountBlack, d, below ? sc[3].value : sc[2].value);
    int32_t* const rest[] = {&s->maxSpeckSize, &s->colorEdge, &s->scannerBkgThr, &s->pageBkgThr,
                             &s->pageColorEdgeThr, &s->brightThr, &s->btEdgeThr, &s->btGrayThr,
                             &s->btRadius};
    // Nine fields take sc[4] to sc[12]. By default only the speck size moves, from 18 to 12 at a
    // sensitivity of 192; the other scalers are 0. A field added to one list needs its partner at
    // the same place in the other.
    for (int i = 0; i < 9; ++i) *rest[i] = Scaled(*rest[i], d, sc[4 + i].value);
    return ENGINE_OK;
}

// Works directly on the image it is given and may paint into it, so a caller that still needs the
// pixels passes a copy, as CBlkPage_DetectBlankPage does. The answer is 0 until a test has
// finished, so an error does not report a blank side.
EngineStatus CBlkPage_TestSide(const BlkPageSettings* s, Tetragon page, EngineImage* image,
                               const HolesInfo* holes, int32_t* blank) {
    if (s == nullptr || image == nullptr || blank == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *blank = 0;
    EngineStatus rc = CheckSide(*image, page);
    if (rc != ENGINE_OK) return rc;
    ImageOwner mask;
    if (s->scannerBkgDetect == 1 && image->bits > 1) {
        // The range around the scanner median is held to four colour edges: with the defaults it
        // is 28 instead of 64. A median of 20 then gives 0 to 48, cut at the ends of the byte
        // range.
        const int32_t diff = std::min(s->scannerBkgDiff, 4 * s->colorEdge);
        const uint8_t median[3] = {s->scannerMedian.blue, s->scannerMedian.green, s->scannerMedian.red};
        uint8_t low[3], high[3];
        for (int i = 0; i < 3; ++i) {
            low[i] = uint8_t(std::max(0, median[i] - diff));
            high[i] = uint8_t(std::min(255, median[i] + diff));
        }
        rc = Page_ScannerBackgroundMask(1, s->scannerBkgFillDist, *image, low, high, s->scannerBkgPictureReject,
                                        mask.get());
        if (rc < 0) return rc;
    }
    if (image->bits == 1) return TestBitonal(s, page, image, holes, blank);
    return TestGrayColor(s, page, image, *mask, holes, blank);
}

// Each side is tested alone first, and the second only when both are asked for. The show-through
// test follows when neither came out blank and the first side's settings ask for it. It receives
// the working images, which already have holes and scanner background painted.
EngineStatus CBlkPage_DetectBlankPage(int32_t mode, const BlkPageSettings* s1, Tetragon page1,
                                      EngineImage image1, const HolesInfo* holes1, int32_t* blank1,
                                      const BlkPageSettings* s2, Tetragon page2, EngineImage image2,
                                      const HolesInfo* holes2, int32_t* blank2) {
    if (s1 == nullptr || blank1 == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *blank1 = 0;
    const bool both = mode == MODULE_BOTH_SIDES;
    if (both) {
        if (s2 == nullptr || blank2 == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
        *blank2 = 0;
    }
    EngineStatus rc = CheckSide(image1, page1);
    if (rc != ENGINE_OK) return rc;
    ImageOwner copy1, copy2;
    EngineImage work1, work2;
    if ((rc = WorkingImage(s1, image1, holes1, &copy1, &work1)) < 0) return rc;
    rc = CBlkPage_TestSide(s1, page1, &work1, holes1, blank1);
    if (rc < 0 || !both) return rc;
    // The second side is checked only after the first has its answer, so an error here leaves the
    // first result in place.
    if ((rc = CheckSide(image2, page2)) != ENGINE_OK) return rc;
    if ((rc = WorkingImage(s2, image2, holes2, &copy2, &work2)) < 0) return rc;
    if ((rc = CBlkPage_TestSide(s2, page2, &work2, holes2, blank2)) < 0) return rc;
    if (*blank1 != 0 || *blank2 != 0 || s1->bleedThrough != 1) return ENGINE_OK;
    // The results go to local variables first, so a failure part of the way through cannot leave
    // one side marked blank.
    int32_t bt1 = 0, bt2 = 0;
    // A failed show-through test leaves both sides not blank.
    rc = TestBleedThrough(s1, s2, page1, work1, holes1, &bt1, page2, work2, holes2, &bt2);
    if (rc < 0) return rc;
    *blank1 = bt1;
    *blank2 = bt2;
    return ENGINE_OK;
}

EngineStatus CBlkPage_SaveResults(int32_t store, int32_t blank) {
    // Writes the same key that CBlkPage_Enable resets when deletion is off.
    return module_store::SetInt(store, "ZMT.Blank.Page.Is.Blank", blank);
}
