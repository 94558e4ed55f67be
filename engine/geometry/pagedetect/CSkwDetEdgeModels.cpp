// CSkwDetEdgeModels.cpp: page edges of gray and colour work images against
// background models of the four sides.
//
//   Window scans   CSkwDet_ScanBkgForward, CSkwDet_ScanBkgBackward
//   Models         CSkwDet_SideBkgModel, CSkwDet_NearTetragonCorner
//   One line       CSkwDet_FindRowEdges, CSkwDet_FindColumnEdges
//   One pass       CSkwDet_ScanLeftRightEdges, CSkwDet_ScanTopBottomEdges
//
// Each side of the image has its own model of the scanner background (the
// ranges of the four 3 x 7 window statistics, CSkwDetBkgWindow.cpp). A row
// is walked from its left border margin to the right, four columns a step,
// while the windows match the left model; the first window that does not is
// the page's left edge, refined back towards the border column by column.
// The right side mirrors that, and columns do the same from the top and the
// bottom, testing a window every second row. A border window that already
// fails means the page reaches the border there: the edge is then where the
// background shows again towards the border. What a row learnt to be
// background is marked in the row masks, so that the column scans answer
// those windows at once.
//
// Two options make the walk robust on difficult backgrounds. The local
// search re-learns the side model from the area just outside the place where
// the walk stopped (at most once every half inch), for backgrounds whose
// colour drifts along the image. The double check looks past every stop for
// more background within a short distance: when it is there, the stop was
// an object lying on the background (a clip, a label, dust) and the walk
// goes on beyond it.
#include "engine/geometry/pagedetect/CSkwDetEdgeModels.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "engine/geometry/pagedetect/CSkwDetShadow.h"
#include "engine/core/base/Units.h"

namespace {

// Columns a step of the row walk.
constexpr int32_t kRowStep = 4;
// Rows a step of the column walk.
constexpr int32_t kColumnStep = 2;
// The 3 x 7 window reaches this far from its centre.
constexpr int32_t kWindowHalfWidth = 3;
// Walks towards the border stop at the first column (row) whose window
// still lies in the image.
constexpr int32_t kFirstWindowColumn = 3;
constexpr int32_t kFirstWindowRow = 1;
// A fit's offsets when it has no side.
constexpr double kNoSide = EDGEFIT_SENTINEL;
constexpr uint8_t kMaskedBkg = 255;

// The row and column at which a local model was last learnt, reset at the
// first row and column of each scan pass. One page is detected at a time.
int32_t gLastModelRow = 0;
int32_t gLastModelColumn = 0;

// The window test of one line's scan. Its windows are taken a batch at a
// time along the step between one test and the next (run).
struct LineTest {
    EngineImage image;
    uint8_t bright;
    int32_t tolerance;
    uint8_t* const* masks;
    BkgWindowRun* run;

    bool Matches(const BkgCornerStats& model, int32_t r, int32_t c) const {
        return CSkwDet_WalkMatchesBkg(run, image, r, c, 0, 0, BKG_RUN_LANES, bright, tolerance, &model, masks) == 1;
    }
    bool MatchesUnmasked(const BkgCornerStats& model, int32_t r, int32_t c) const {
        return CSkwDet_WalkMatchesBkg(run, image, r, c, 0, 0, BKG_RUN_LANES, bright, tolerance, &model, nullptr) == 1;
    }
};

bool OnStreak(const int32_t* streaks, int32_t width, int32_t x) {
    return streaks != nullptr && x >= 0 && x < width && streaks[x] == 1;
}

// Marks columns from .. to (inclusive, clipped) of row y as background.
void MaskColumns(uint8_t* const* masks, const EngineImage& image, int32_t y, int32_t from, int32_t to) {
    if (masks == nullptr || y < 0 || y >= image.height || masks[y] == nullptr) return;
    from = std::max(from, 0);
    to = std::min(to, image.width - 1);
    for (int32_t x = from; x <= to; ++x) masks[y][x] = kMaskedBkg;
}

bool FitUsable(double low, double high, int32_t size) {
    return high > low && low != -kNoSide && low != 0.0 && high != kNoSide && high != size;
}

int32_t Tolerance(const PageDetectSettings& settings, const EngineImage& image, BkgThresholdGroup group,
                  const BkgCornerStats& model) {
    int32_t tolerance = 0;
    CSkwDet_BkgTolerance(&settings, image.bits, group, &model, &tolerance);
    return tolerance;
}

// Edges of freshly scanned lines move across a shadow band when the
// rectangularisation looks for a deformed page with shadows removed.
bool ShadowStep(const PageDetectSettings& settings) {
    return settings.do_rectangularization_detection == 1 && settings.Remove_Shadows == 1;
}

// The page corners the caller gave, whose surroundings the corner mask
// clears of edges.
Tetragon GivenCorners(const PageDetectSettings& s) {
    return {s.external_page_corner_tl_x, s.external_page_corner_tl_y, s.external_page_corner_tr_x,
            s.external_page_corner_tr_y, s.external_page_corner_bl_x, s.external_page_corner_bl_y,
            s.external_page_corner_br_x, s.external_page_corner_br_y};
}

bool DeepImage(const EngineImage& image) {
    return image.rows != nullptr && (image.bits == 8 || image.bits == 24) && image.width > 0 && image.height > 0;
}

// The extents of one pass, rounded to the step s: least low edge of 0 or
// more, greatest high edge in [1, size - 1]. A missing side takes its scan
// bound (lowBound, highBound); with neither both are 0.
void RoundExtents(const int32_t* low, const int32_t* high, int32_t from, int32_t to, int32_t step, int32_t size,
                  int32_t s, int32_t lowBound, int32_t lowFloor, int32_t highBound, int32_t* lowExtent,
                  int32_t* highExtent) {
    int32_t least = INT32_MAX, greatest = -1;
    for (int32_t i = from; i <= to; i += step) {
        if (low[i] >= 0) least = std::min(least, low[i]);
        if (high[i] >= 1 && high[i] <= size - 1) greatest = std::max(greatest, high[i]);
    }
    if (least == INT32_MAX && greatest == -1) {
        *lowExtent = *highExtent = 0;
        return;
    }
    *lowExtent = least == INT32_MAX ? lowBound : std::max(((least - s / 2) / s) * s, lowFloor);
    *highExtent = greatest == -1 ? highBound : std::min(((greatest + s / 2) / s) * s, highBound);
}

// ---- Walks ----------------------------------------------------------------
//
// Each walk goes from one border of its line into the image. Its direction G
// is a template argument: +1 from the left (top) border towards larger
// columns (rows), -1 from the right (bottom) border towards smaller ones;
// the rest of what tells the two borders apart is the walk's record. Ahead
// means farther from the border the walk starts from, back nearer to it.

// Whether position a comes before b on a walk of direction G.
template <int32_t G>
constexpr bool Before(int32_t a, int32_t b) {
    static_assert(G == 1 || G == -1);
    return G > 0 ? a < b : a > b;
}

// How a walk ended: its start window proved background after all (no edge),
// the page reaches the start (the edge lies back towards the border), or it
// walked to the edge or to its end.
enum class WalkEnd { kBackground, kAtBorder, kWalked };

struct WalkResult {
    WalkEnd end;
    int32_t edge;   // the edge position, or EDGE_NONE
    int32_t at;     // rows: where the walk stopped; columns: the last row tested (INT32_MIN when none)
};

// ---- Rows -----------------------------------------------------------------

// The border a row walk starts from: the side whose model it learns and the
// window column nearest that border. The right walk's search back to the
// border, its default edge and the masks it leaves lie one column nearer the
// page than the mirror image of the left walk's would (lag -1); both walks
// keep the columns they always had.
struct RowWalk {
    BkgModelSide side;
    int32_t borderWindow;
    int32_t lag;
};

struct RowScan {
    const PageDetectSettings& settings;
    EngineImage image;
    LineTest test;
    const int32_t* streaks;
    int32_t y;
    bool local;
    bool twice;       // the double background check
    int32_t d;        // its distance, pixels
    int32_t step;     // its step, pixels
    int32_t samples;

    int32_t W() const { return image.width; }
    bool Streak(int32_t x) const { return OnStreak(streaks, W(), x); }
    void Learn(BkgCornerStats* model, int32_t x, int32_t side) const {
        CSkwDet_SideBkgModel(samples, image, y, x, side, model);
    }
    // Whether a window at x + G k step, before x + G d and before end,
    // matches; *at the first that does.
    template <int32_t G>
    bool MatchAhead(const BkgCornerStats& model, int32_t x, int32_t end, int32_t* at) const {
        for (int32_t k = 1;; ++k) {
            const int32_t c = x + G * k * step;
            if (!Before<G>(c, x + G * d) || !Before<G>(c, end)) return false;
            if (test.Matches(model, y, c)) {
                *at = c;
                return true;
            }
        }
    }
};

// Marks the columns of row y from `from` to the border a walk of direction G
// starts from as background.
template <int32_t G>
void MaskToBorder(uint8_t* const* masks, const EngineImage& image, int32_t y, int32_t from) {
    if (G > 0)
        MaskColumns(masks, image, y, 0, from);
    else
        MaskColumns(masks, image, y, from, image.width - 1);
}

// The walk of one row from one border, from start to end.
template <int32_t G>
WalkResult WalkRow(const RowScan& s, const RowWalk& w, BkgCornerStats model, bool fresh, uint8_t* const* masks,
                   int32_t start, int32_t end) {
    const int32_t y = s.y;
    int32_t edge = EDGE_NONE;
    bool startMatches = s.Streak(start) || s.test.Matches(model, y, start);
    if (!startMatches) {
        if (s.local && !fresh) {
            s.Learn(&model, start, w.side);
            fresh = true;
            if (s.test.Matches(model, y, start)) {
                if (!s.twice) return {WalkEnd::kBackground, EDGE_NONE, start};
                startMatches = true;
            }
        }
        int32_t at = 0;
        if (!startMatches && s.twice && s.MatchAhead<G>(model, start, end, &at)) startMatches = true;
        if (!startMatches) {
            // The page reaches the start: the edge is where background shows
            // again towards the border.
            const int32_t first = start - G + w.lag, last = w.borderWindow + w.lag;
            if (Before<G>(first, last)) {
                edge = first + G;
            } else {
                edge = last;
                for (int32_t p = first; !Before<G>(p, last); p -= G) {
                    if (s.test.Matches(model, y, p)) {
                        edge = p + G;
                        MaskToBorder<G>(masks, s.image, y, p - G + w.lag);
                        break;
                    }
                }
            }
            return {WalkEnd::kAtBorder, edge, start};
        }
    }

    const int32_t limit = s.twice ? end - G * s.d : end;
    int32_t x = start + G * kRowStep;
    while (Before<G>(x, limit) && edge == EDGE_NONE) {
        if (s.Streak(x)) {
            x += G * kRowStep;
            continue;
        }
        const int32_t stop =
            G > 0 ? CSkwDet_ScanBkgForward(s.image, y, x, limit, s.test.bright, s.test.tolerance, &model)
                  : CSkwDet_ScanBkgBackward(s.image, y, x, limit, s.test.bright, s.test.tolerance, &model);
        if (s.local && Before<G>(stop, end) && (Before<G>(x + G * kRowStep, stop) || !fresh)) {
            s.Learn(&model, stop, w.side);
            fresh = true;
            x = stop;
            continue;
        }
        if (s.Streak(stop)) {
            x = stop + G * kRowStep;
            continue;
        }
        if (!Before<G>(stop, limit)) {
            x = stop;
            break;
        }
        if (s.twice) {
            int32_t at = 0;
            if (s.MatchAhead<G>(model, stop, end, &at)) {
                x = at + G * kRowStep;   // an object lying on the background
                continue;
            }
            edge = w.borderWindow + w.lag;
            for (int32_t p = stop - G; !Before<G>(p, w.borderWindow); p -= G) {
                if (s.test.MatchesUnmasked(model, y, p)) {
                    edge = p + G;
                    break;
                }
            }
            x = stop;
            break;
        }
        edge = stop;
        for (int32_t p = stop - G; !Before<G>(p, w.borderWindow) && !s.test.Matches(model, y, p); p -= G) edge = p;
        x = stop;
    }
    // What lies behind the edge, or behind the whole walk, is background
    // (the right walk's edge must also be off the right border column).
    if (edge > 0 && (G > 0 || edge < s.W() - 1))
        MaskToBorder<G>(masks, s.image, y, edge - 2 * G + w.lag);
    else if (edge == EDGE_NONE && !Before<G>(x, end))
        MaskToBorder<G>(masks, s.image, y, end - 2 * G + w.lag);
    return {WalkEnd::kWalked, edge, x};
}

// Where the right walk of a row may end once the left walk has: no nearer
// the left border than what the left walk saw to be background, and not
// beyond the middle of the row.
int32_t RightWalkEnd(const RowScan& s, const WalkResult& left, int32_t eL, int32_t eR) {
    const int32_t W = s.W();
    const int32_t back = s.twice ? s.d : kRowStep;
    if (left.end == WalkEnd::kAtBorder) {
        eR = std::max(eR, std::min(W - 1, left.edge));
    } else if (left.end == WalkEnd::kWalked) {
        if (left.edge > 0)
            eR = std::max(eR, std::min(W - 1, left.edge - back));
        else if (left.edge == EDGE_NONE && left.at >= eL)
            eR = std::max(eR, std::min(W - 1, left.at - back));
    }
    return std::min(eR, W / 2);
}

// ---- Columns ----------------------------------------------------------------

// Column walks read three rows a window, a row's length apart in memory, so
// the caches do not see them coming: the rows of the window a few steps
// ahead are fetched early.
constexpr int32_t kPrefetchAhead = 8;   // rows

void PrefetchRows(const EngineImage& image, int32_t first, int32_t last, int32_t x) {
    const int32_t bpp = image.bits / 8;
    const int64_t from = static_cast<int64_t>(std::max(x - kWindowHalfWidth, 0)) * bpp;
    const int64_t to = static_cast<int64_t>(std::min(x + kWindowHalfWidth, image.width - 1)) * bpp;
    for (int32_t r = std::max(first, 0); r <= std::min(last, image.height - 1); ++r) {
        __builtin_prefetch(image.rows[r] + from);
        __builtin_prefetch(image.rows[r] + to);
    }
}

// The border a column walk starts from: the side whose model it learns and
// the window row nearest that border.
struct ColumnWalk {
    BkgModelSide side;
    int32_t borderWindow;
};

struct ColumnScan {
    const PageDetectSettings& settings;
    EngineImage image;
    LineTest test;
    int32_t x;
    bool local;
    bool twice;
    int32_t d;
    int32_t step;
    int32_t samples;
    BkgWindowRun* run;   // the windows the walks took ahead

    void Learn(BkgCornerStats* model, int32_t y, int32_t side) const {
        CSkwDet_SideBkgModel(samples, image, y, x, side, model);
    }
    bool Matches(const BkgCornerStats& model, int32_t y) const { return test.Matches(model, y, x); }
    // The window at row y on a walk of direction G: the rows ahead are
    // fetched first.
    template <int32_t G>
    bool MatchesWalking(const BkgCornerStats& model, int32_t y) const {
        const int32_t ahead = y + G * kPrefetchAhead;
        PrefetchRows(image, ahead - 1, ahead + 1, x);
        return CSkwDet_WalkMatchesBkg(run, image, y, x, G * kColumnStep, 0, BKG_RUN_LANES, test.bright,
                                      test.tolerance, &model, test.masks) == 1;
    }
    // Whether a window at y + G k step, before y + G d and before end,
    // matches; *k the first that does, else the first k past those bounds.
    template <int32_t G>
    bool MatchAhead(const BkgCornerStats& model, int32_t y, int32_t end, int32_t* k) const {
        for (*k = 1; Before<G>(y + G * *k * step, y + G * d) && Before<G>(y + G * *k * step, end); ++*k)
            if (Matches(model, y + G * *k * step)) return true;
        return false;
    }
};

// The walk of one column from one border: the start window at start, the
// walk from row `from` to end.
template <int32_t G>
WalkResult WalkColumn(const ColumnScan& s, const ColumnWalk& w, BkgCornerStats model, bool fresh, int32_t modelRow,
                      int32_t start, int32_t from, int32_t end) {
    int32_t edge = EDGE_NONE;
    bool startMatches = s.Matches(model, start);
    if (!startMatches) {
        if (s.local && !fresh) {
            s.Learn(&model, start, w.side);
            fresh = true;
            modelRow = start;
            if (s.Matches(model, start)) {
                if (!s.twice) return {WalkEnd::kBackground, EDGE_NONE, INT32_MIN};
                startMatches = true;
            }
        }
        int32_t k = 1;
        if (!startMatches && s.twice && s.MatchAhead<G>(model, start, end, &k)) startMatches = true;
        if (!startMatches) {
            if (Before<G>(start - G, w.borderWindow)) {
                edge = start;
            } else {
                edge = w.borderWindow;
                for (int32_t p = start - G; !Before<G>(p, w.borderWindow); p -= G) {
                    if (s.Matches(model, p)) {
                        edge = p + G;
                        break;
                    }
                }
            }
            return {WalkEnd::kAtBorder, edge, INT32_MIN};
        }
    }

    // The refinement of a stop at y: the first matching row back towards
    // the border, within reach rows.
    auto refine = [&](int32_t y, int32_t reach) {
        for (int32_t k = 1; k <= reach; ++k)
            if (s.Matches(model, y - G * k)) return y - G * k + G;
        return EDGE_NONE;
    };
    // A stop on the first row walked is refined back to the start window.
    const int32_t backToStart = G * (from - start);
    int32_t lastTested = INT32_MIN;
    if (!s.twice) {
        for (int32_t y = from; !Before<G>(end, y) && edge == EDGE_NONE; y += G * kColumnStep) {
            lastTested = y;
            if (s.MatchesWalking<G>(model, y)) continue;
            if (s.local) {
                if (!Before<G>(modelRow + 2 * G, y) && fresh) {
                    edge = y;
                    break;
                }
                s.Learn(&model, y, w.side);
                modelRow = y;
                fresh = true;
                if (s.Matches(model, y)) continue;
            }
            edge = refine(y, Before<G>(from, y) ? 2 : backToStart);
        }
        return {WalkEnd::kWalked, edge, lastTested};
    }

    for (int32_t y = from; !Before<G>(end - G * s.d, y) && edge == EDGE_NONE;) {
        if (s.MatchesWalking<G>(model, y)) {
            y += G * kColumnStep;
            continue;
        }
        if (s.local && (Before<G>(modelRow + 2 * G, y) || !fresh)) {
            s.Learn(&model, y, w.side);
            modelRow = y;
            fresh = true;
            if (s.Matches(model, y)) {
                y += G * kColumnStep;
                continue;
            }
        }
        int32_t k = 1;
        if (s.MatchAhead<G>(model, y, end, &k)) {
            y += G * (k * s.step + kColumnStep);   // an object lying on the background
            continue;
        }
        edge = refine(y, Before<G>(from, y) ? std::max(2, s.step) : backToStart);
        if (edge == EDGE_NONE) y += G * (k * s.step + kColumnStep);
    }
    return {WalkEnd::kWalked, edge, lastTested};
}

// Where the bottom walk of a column may end once the top walk has.
int32_t BottomWalkEnd(const ColumnScan& s, const WalkResult& top, int32_t from, int32_t eB) {
    switch (top.end) {
        case WalkEnd::kBackground: return eB;
        case WalkEnd::kAtBorder: return s.twice ? eB : std::max(eB, top.edge - 2);
        case WalkEnd::kWalked:
            if (s.twice) return std::max(eB, top.edge - 2 * s.d);
            return std::max(eB, top.at == INT32_MIN ? from - 2 : top.at);
    }
    return eB;
}

}  // namespace

int32_t CSkwDet_ScanBkgForward(EngineImage image, int32_t row, int32_t start, int32_t limit, uint8_t brightWindow,
                               int32_t tolerance, const BkgCornerStats* model) {
    if (start >= limit) return start;
    const int64_t windows = (static_cast<int64_t>(limit) - start + kRowStep - 1) / kRowStep;
    const int32_t k = CSkwDet_CountMatchingBkg(image, row, start, 0, kRowStep, static_cast<int32_t>(windows),
                                               brightWindow, tolerance, model);
    return static_cast<int32_t>(start + int64_t{k} * kRowStep);
}

int32_t CSkwDet_ScanBkgBackward(EngineImage image, int32_t row, int32_t start, int32_t limit, uint8_t brightWindow,
                                int32_t tolerance, const BkgCornerStats* model) {
    if (start <= limit) return start;
    const int64_t windows = (static_cast<int64_t>(start) - limit + kRowStep - 1) / kRowStep;
    const int32_t k = CSkwDet_CountMatchingBkg(image, row, start, 0, -kRowStep, static_cast<int32_t>(windows),
                                               brightWindow, tolerance, model);
    return static_cast<int32_t>(start - int64_t{k} * kRowStep);
}

int32_t CSkwDet_NearTetragonCorner(Tetragon t, double radius, double x, double y) {
    const double corners[4][2] = {{t.tlX, t.tlY}, {t.trX, t.trY}, {t.blX, t.blY}, {t.brX, t.brY}};
    for (const auto& c : corners)
        if (std::abs(y - c[1]) <= radius && std::abs(x - c[0]) <= radius) return 1;
    return 0;
}

void CSkwDet_SideBkgModel(int32_t samples, EngineImage image, int32_t row, int32_t column, int32_t side,
                          BkgCornerStats* model) {
    if (model == nullptr || !DeepImage(image)) return;
    const int64_t t = CSkwDet_CornerWindowSize(samples);
    const int64_t r = row, c = column;
    int64_t top = 0, bottom = 0, left = 0, right = 0;   // inclusive
    switch (side) {
        case BKG_SIDE_LEFT:
            top = r - t, bottom = r + t - 1, left = c - 3 * t, right = c - t - 1;
            break;
        case BKG_SIDE_RIGHT:
            top = r - t, bottom = r + t - 1, left = c + t, right = c + 3 * t - 1;
            break;
        case BKG_SIDE_TOP:
            top = r - 3 * t, bottom = r - t - 1, left = c - t, right = c + t - 1;
            break;
        case BKG_SIDE_BOTTOM:
            top = r + t, bottom = r + 3 * t - 1, left = c - t, right = c + t - 1;
            break;
        default:
            return;
    }
    // The area is held inside the image: near a border (or with a large
    // sample count) it would otherwise read outside the rows.
    top = std::max<int64_t>(top, 0);
    left = std::max<int64_t>(left, 0);
    bottom = std::min<int64_t>(bottom, image.height - 1);
    right = std::min<int64_t>(right, image.width - 1);
    if (top > bottom || left > right) return;

    BkgCornerSamples acc{};
    constexpr int32_t kEveryColour = 255;
    for (int64_t y = top; y <= bottom; ++y)
        for (int64_t x = left; x <= right; ++x)
            CSkwDet_AccumulateSample(image, kEveryColour, static_cast<int32_t>(y), static_cast<int32_t>(x), &acc);
    CSkwDet_ResetBkgRanges(model);
    for (auto& ch : model->channel) ch[BKG_SPREAD] = 0;
    const int32_t channels = image.bits / 8;
    const bool useA = acc.countA >= acc.countB;
    for (int32_t ch = 0; ch < channels; ++ch) {
        CSkwDet_HistMedianSpread(useA ? acc.countA : acc.countB, useA ? acc.histA[ch] : acc.histB[ch],
                                 &model->channel[ch][BKG_LEVEL], &model->channel[ch][BKG_SPREAD]);
    }
    if (channels < 3) {
        for (int32_t ch = 1; ch < 3; ++ch) {
            model->channel[ch][BKG_LEVEL] = model->channel[0][BKG_LEVEL];
            model->channel[ch][BKG_SPREAD] = model->channel[0][BKG_SPREAD];
        }
    }
    CSkwDet_UpdateBkgRangesArea(image, static_cast<int32_t>(top), static_cast<int32_t>(bottom),
                                static_cast<int32_t>(left), static_cast<int32_t>(right), model);
}

void CSkwDet_FindRowEdges(EngineImage image, const BkgCornerStats* leftModel, const BkgCornerStats* rightModel,
                          const PageDetectSettings& settings, const SideFit& prevFit, Tetragon start,
                          const int32_t* streaks, uint8_t* const* rowMasks, int32_t y, int32_t firstRow,
                          int32_t* left, int32_t* right, int32_t* alreadyScanned) {
    if (alreadyScanned != nullptr) *alreadyScanned = 0;
    if (firstRow) gLastModelRow = 0;
    if (leftModel == nullptr || rightModel == nullptr || left == nullptr || right == nullptr || !DeepImage(image))
        return;
    const int32_t W = image.width, H = image.height;
    BkgCornerStats model = *leftModel;
    const BkgThresholdGroup group = CSkwDet_BkgThresholds(&settings, settings.use_image == PAGE_WORK_GRADIENT);

    if (y < settings.offsets_top + 1 || y > H - settings.offsets_bottom - 2 || y < 0 || y >= H) return;
    if (left[y] != EDGE_NOT_SCANNED) {
        if (alreadyScanned != nullptr) *alreadyScanned = 1;
        return;
    }
    left[y] = right[y] = EDGE_NONE;

    const int32_t sL = settings.offsets_left + 3;
    const int32_t sR = W - settings.offsets_right - 4;
    int32_t eL = std::max(sL, W - settings.offsets_right - image.xDpi / 2 - 3);
    int32_t eR = std::min(sR, settings.offsets_left + image.xDpi / 2 + 3);
    if (FitUsable(prevFit.left, prevFit.right, W)) {
        int32_t first = 0, last = 0;
        Tetra_RowRange(y, start, &first, &last);
        eL = std::min(eL, std::max(0, first));
        eR = std::max(eR, std::min(W - 1, last));
    }

    BkgWindowRun run;
    const LineTest test{image, settings.bright_window, Tolerance(settings, image, group, model), rowMasks, &run};
    const RowScan scan{settings,
                       image,
                       test,
                       streaks,
                       y,
                       settings.Local_Bkg_Search == 1,
                       settings.double_bkg_check != 0,
                       Units_ToPixels(settings.dist_bkg_check, image.xDpi),
                       std::max(1, settings.step_bkg_check),
                       settings.stats_bkg_corner_samples};
    const bool refresh = scan.local && y - gLastModelRow >= image.yDpi / 2;

    bool fresh = false;
    if (refresh) {
        scan.Learn(&model, sL, BKG_SIDE_LEFT);
        fresh = true;
    }
    const WalkResult l = WalkRow<1>(scan, {BKG_SIDE_LEFT, kFirstWindowColumn, 0}, model, fresh, rowMasks, sL, eL);
    left[y] = l.edge;
    eR = RightWalkEnd(scan, l, eL, eR);

    BkgCornerStats rmodel = *rightModel;
    fresh = false;
    if (refresh) {
        scan.Learn(&rmodel, sR, BKG_SIDE_RIGHT);
        fresh = true;
    }
    right[y] = WalkRow<-1>(scan, {BKG_SIDE_RIGHT, W - 1 - kFirstWindowColumn, -1}, rmodel, fresh, rowMasks, sR, eR)
                   .edge;

    if (scan.local && y - gLastModelRow >= image.yDpi / 2) gLastModelRow = y;
}

void CSkwDet_FindColumnEdges(EngineImage image, const PageDetectSettings& settings, const SideFit& prevFit,
                             Tetragon start, const BkgCornerStats* topModel, const BkgCornerStats* bottomModel,
                             const int32_t* streaks, uint8_t* const* rowMasks, int32_t topStart,
                             int32_t bottomStart, int32_t topLimit, int32_t bottomLimit, int32_t x,
                             int32_t firstColumn, int32_t* top, int32_t* bottom, int32_t* alreadyScanned) {
    if (alreadyScanned != nullptr) *alreadyScanned = 0;
    if (firstColumn) gLastModelColumn = 0;
    if (topModel == nullptr || bottomModel == nullptr || top == nullptr || bottom == nullptr || !DeepImage(image))
        return;
    const int32_t W = image.width, H = image.height;
    const BkgThresholdGroup group = CSkwDet_BkgThresholds(&settings, settings.use_image == PAGE_WORK_GRADIENT);
    const int32_t tolerance = Tolerance(settings, image, group, *topModel);

    if (x < settings.offsets_left + 3 || x > W - settings.offsets_right - 4 || x < 0 || x >= W) return;
    if (top[x] != EDGE_NOT_SCANNED) {
        if (alreadyScanned != nullptr) *alreadyScanned = 1;
        return;
    }
    top[x] = bottom[x] = EDGE_NONE;
    if (OnStreak(streaks, W, x)) return;

    int32_t eT = std::max(topStart, bottomLimit - image.xDpi / 2);
    int32_t eB = std::min(bottomStart, topLimit + image.xDpi / 2);
    if (FitUsable(prevFit.top, prevFit.bottom, H)) {
        int32_t first = 0, last = 0;
        Tetra_ColumnRange(x, start, &first, &last);
        eT = std::min(eT, std::max(0, first));
        eB = std::max(eB, std::min(H, last));
    }

    BkgWindowRun run, walkRun;
    const ColumnScan scan{settings,
                          image,
                          LineTest{image, settings.bright_window, tolerance, rowMasks, &run},
                          x,
                          settings.Local_Bkg_Search == 1,
                          settings.double_bkg_check != 0,
                          Units_ToPixels(settings.dist_bkg_check, image.yDpi),
                          std::max(1, settings.step_bkg_check),
                          settings.stats_bkg_corner_samples,
                          &walkRun};
    const bool refresh = scan.local && x - gLastModelColumn >= image.xDpi / 2;

    BkgCornerStats model = *topModel;
    bool fresh = false;
    int32_t modelRow = INT32_MIN / 2;
    if (refresh) {
        scan.Learn(&model, topStart, BKG_SIDE_TOP);
        fresh = true;
        modelRow = topStart;
    }
    const WalkResult t =
        WalkColumn<1>(scan, {BKG_SIDE_TOP, kFirstWindowRow}, model, fresh, modelRow, topStart, topLimit, eT);
    top[x] = t.edge;
    eB = BottomWalkEnd(scan, t, topLimit, eB);

    BkgCornerStats bmodel = *bottomModel;
    fresh = false;
    modelRow = INT32_MAX / 2;
    if (refresh) {
        scan.Learn(&bmodel, bottomStart, BKG_SIDE_BOTTOM);
        fresh = true;
        modelRow = bottomStart;
    }
    bottom[x] = WalkColumn<-1>(scan, {BKG_SIDE_BOTTOM, H - 1 - kFirstWindowRow}, bmodel, fresh, modelRow, bottomStart,
                               bottomLimit, eB)
                    .edge;

    if (scan.local && x - gLastModelColumn >= image.xDpi / 2) gLastModelColumn = x;
}

EngineStatus CSkwDet_ScanLeftRightEdges(EngineImage image, const BkgCornerStats* leftModel,
                                        const BkgCornerStats* rightModel, const PageDetectSettings& settings,
                                        int32_t cornerRadius, const SideFit& prevFit, Tetragon start, int32_t first,
                                        int32_t last, SideEdgeArrays edges, uint8_t* const* rowMasks,
                                        EdgeFitRecord* rec) {
    if (rec == nullptr || leftModel == nullptr || rightModel == nullptr || edges.left == nullptr ||
        edges.right == nullptr || !DeepImage(image))
        return ENGINE_BAD_ARGUMENT;
    const int32_t W = image.width, H = image.height;
    const int32_t ys = std::max(1, rec->yStep);
    first = std::max(first, 0);
    last = std::min(last, H - 1);
    rec->leftExtent = INT32_MAX;
    rec->rightExtent = -1;
    const bool shadows = ShadowStep(settings);
    const Tetragon outer = GivenCorners(settings);
    for (int32_t y = first; y <= last; y += ys) {
        int32_t scanned = 0;
        CSkwDet_FindRowEdges(image, leftModel, rightModel, settings, prevFit, start, rec->columnC, rowMasks, y,
                             y == first, edges.left, edges.right, &scanned);
        if (shadows && scanned == 0 && y >= 1 && y <= H - 2)
            CSkwDet_ShadowEdgeInRow(settings, image, edges.left, y, edges.right);
        if (cornerRadius > 0) {
            if (edges.left[y] >= 0 && CSkwDet_NearTetragonCorner(outer, cornerRadius, edges.left[y], y) == 1)
                edges.left[y] = EDGE_NONE;
            if (edges.right[y] >= 1 && edges.right[y] <= W - 1 &&
                CSkwDet_NearTetragonCorner(outer, cornerRadius, edges.right[y], y) == 1)
                edges.right[y] = EDGE_NONE;
        }
    }
    const int32_t s = std::max(1, rec->xStep);
    const int32_t lowBound = ((s + settings.offsets_left + 2) / s) * s;
    const int32_t highBound = ((W - settings.offsets_right - 4) / s) * s;
    RoundExtents(edges.left, edges.right, first, last, ys, W, s, lowBound, lowBound, highBound, &rec->leftExtent,
                 &rec->rightExtent);
    CSkwDet_CollectRowEdgePoints(settings, first + ys, last - ys, ys, W - 2, rec->leftExtent, rec->rightExtent,
                                 edges.left, edges.right, rec);
    if (settings.Local_Bkg_Search == 1) {
        rec->leftExtent = lowBound;
        rec->rightExtent = highBound;
    }
    return ENGINE_OK;
}

namespace {

// Whether a class-11 point of the left or right list lies beside a top (or
// bottom) edge of column x within a quarter inch.
bool SidePointNear(const EdgeFitRecord& rec, const EngineImage& image, int32_t x, int32_t edge, bool bottom) {
    const int32_t dy = image.yDpi / 4, dx = image.xDpi / 4;
    auto rowNear = [&](int32_t py) { return bottom ? (edge - dy < py && py <= edge) : (edge <= py && py < edge + dy); };
    // A left point lies just left of the column, a right point just right.
    auto columnNear = [&](int32_t side, int32_t px) {
        return side == EDGE_SIDE_LEFT ? (x - dx < px && px <= x) : (x <= px && px < x + dx);
    };
    for (const int32_t side : {EDGE_SIDE_LEFT, EDGE_SIDE_RIGHT}) {
        for (int32_t i = 0; i < rec.Count(side); ++i) {
            const EdgePoint& p = rec.Points(side)[i];
            const int32_t px = static_cast<int32_t>(p.x), py = static_cast<int32_t>(p.y);
            if (p.cls == EDGE_SMOOTH && rowNear(py) && columnNear(side, px)) return true;
        }
    }
    return false;
}

}  // namespace

EngineStatus CSkwDet_ScanTopBottomEdges(EngineImage image, const BkgCornerStats* topModel,
                                        const BkgCornerStats* bottomModel, const PageDetectSettings& settings,
                                        int32_t cornerRadius, const SideFit& prevFit, Tetragon start,
                                        int32_t topLimit, int32_t bottomLimit, SideEdgeArrays edges,
                                        uint8_t* const* rowMasks, EdgeFitRecord* rec) {
    if (rec == nullptr || topModel == nullptr || bottomModel == nullptr || edges.top == nullptr ||
        edges.bottom == nullptr || !DeepImage(image))
        return ENGINE_BAD_ARGUMENT;
    const int32_t W = image.width, H = image.height;
    const int32_t xs = std::max(1, rec->xStep);
    const int32_t from = std::max(rec->leftExtent, 0);
    const int32_t to = std::min(rec->rightExtent, W - 1);
    rec->topExtent = INT32_MAX;
    rec->bottomExtent = -1;
    const bool shadows = ShadowStep(settings);
    const int32_t topStart = settings.offsets_top + 1;
    const int32_t bottomStart = H - settings.offsets_bottom - 2;
    const Tetragon outer = GivenCorners(settings);
    for (int32_t x = from; x <= to; x += xs) {
        int32_t scanned = 0;
        CSkwDet_FindColumnEdges(image, settings, prevFit, start, topModel, bottomModel, rec->columnC, rowMasks,
                                topStart, bottomStart, topLimit, bottomLimit, x, x == from, edges.top, edges.bottom,
                                &scanned);
        if (shadows && scanned == 0 && x >= 1 && x <= W - 2)
            CSkwDet_ShadowEdgeInColumn(settings, image, edges.top, x, edges.bottom);
        if (cornerRadius > 0) {
            if (edges.top[x] >= 0 && CSkwDet_NearTetragonCorner(outer, cornerRadius, x, edges.top[x]) == 1)
                edges.top[x] = EDGE_NONE;
            if (edges.bottom[x] >= 1 && edges.bottom[x] <= H - 1 &&
                CSkwDet_NearTetragonCorner(outer, cornerRadius, x, edges.bottom[x]) == 1)
                edges.bottom[x] = EDGE_NONE;
        }
        if (settings.remove_mid_top_bottom_edges == 1) {
            if (edges.top[x] >= 0 && !SidePointNear(*rec, image, x, edges.top[x], false)) edges.top[x] = EDGE_NONE;
            if (edges.bottom[x] >= 0 && !SidePointNear(*rec, image, x, edges.bottom[x], true))
                edges.bottom[x] = EDGE_NONE;
        }
    }
    const int32_t s = std::max(1, rec->yStep);
    RoundExtents(edges.top, edges.bottom, from, to, xs, H, s, 0, 0, ((H - 1) / s) * s, &rec->topExtent,
                 &rec->bottomExtent);
    CSkwDet_CollectColumnEdgePoints(settings, rec->leftExtent + xs, rec->rightExtent - xs, xs, H - 2,
                                    rec->topExtent, rec->bottomExtent, edges.top, edges.bottom, rec);
    return ENGINE_OK;
}
