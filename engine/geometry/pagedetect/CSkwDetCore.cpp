// CSkwDetCore.cpp: the page found on a gray or colour work image from its
// edge points, coarse to fine.
//
//   Page model     CSkwDet_FitPageToEdges
//   Its steps      CSkwDet_MarginNoiseExtremes, CSkwDet_AdaptToMarginNoise, CSkwDet_CoreBkgMode,
//                  CSkwDet_CoreMinStep, CSkwDet_FitBestClass,
//                  CSkwDet_RectAcceptable, CSkwDet_RectHoldsContent,
//                  CSkwDet_AddPreservedCorners
//
// The page model runs ten stages, each a function of this file: the margin
// noise adapts the settings (AdaptToMarginNoise), the side background models
// (LearnSideModels), the passes' set-up (SetUpPasses), the scan loop
// (ScanAndFitRectangle: StartPass, ScanEdges, FitRectangle, ChooseRescan),
// the skew results (WriteSkewResults), the point clean-up (CleanUpPoints),
// the camera points (CleanCameraPoints), the page box (PlacePageBox), the
// shadows (RemoveShadows) and the side curves (WriteSideCurves).
//
// The edge scanners (CSkwDetEdgeModels.cpp) walk sampled rows and columns
// in from the image borders while 3 x 7 windows still look like the
// scanner background of their side; the first place that does not is an
// edge point. A rotated rectangle of one slope is fitted to the points
// (class 11, then what each fit rejected, up to class 19) and the fit of
// largest support wins. The scan starts at four times the configured step
// and halves it pass by pass down to the least step; rows and columns
// already scanned keep their edges, so a finer pass scans only the lines in
// between. A rectangle is accepted when it is at least two inches each way
// and more than 55 % of 361 samples inside it are not background: a fit
// that latched onto background texture fails that, and the next pass starts
// from it shrunk by an inch, so that the scanners look for the page inside
// it. On a clean page the first pass (twice the configured step) suffices;
// the angle is good to a few hundredths of a degree, and the sides lie one
// or two pixels outside the page (the reach of the window).
//
// Around the rectangle fit: the margin noise adapts the window tolerances,
// local side models replace the corner model when the background drifts
// (on a camera page each widened to what the image's ring shows of a
// mottled desk),
// the point clean-up drops points beyond the corners, isolated points,
// points on the backing beyond a side that shows its edge and streaks, and
// the page box, the preserved corners, the shadow removal and the side
// curves follow.
#include "engine/geometry/pagedetect/CSkwDetCore.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeModels.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"
#include "engine/geometry/pagedetect/CSkwDetRefit.h"
#include "engine/geometry/pagedetect/CSkwDetSideFits.h"
#include "engine/geometry/pagedetect/CSkwDetTabs.h"
#include "engine/geometry/pagedetect/CSkwDetMarginNoise.h"
#include "engine/geometry/pagedetect/CSkwDetRectify.h"
#include "engine/geometry/pagedetect/CSkwDetShadow.h"
#include "engine/core/base/Units.h"

namespace {

// Fit classes: the smooth points and what the fits push rejects into.
constexpr int32_t kFirstFitClass = 11;
constexpr int32_t kLastFitClass = 19;
// The first pass scans at four times the step (halved once before it runs).
constexpr int32_t kCoarseFactor = 4;
// A page is at least two inches each way in its own frame.
constexpr double kLeastPageInches = 2.0;
// The steepest slope accepted (45 degrees).
constexpr double kSteepestSlope = 1.0;
// Fine tolerance of the non-rectangular model: 0.08 inch (16 / 200).
constexpr double kTubeFinePer200 = 16.0;
// Margin noise: the median difference is capped; its neutral value.
constexpr int32_t kMedianCap = 21;
constexpr int32_t kNeutralMedian = 5;
// Content test: samples 1/20 .. 19/20 each way; a channel this far outside
// the background's window ranges is page; the share that must be page,
// percent.
constexpr int32_t kContentGrid = 20;
constexpr int32_t kContentSlack = 8;
constexpr int32_t kContentPercent = 55;

bool DeepImage(const EngineImage& image) {
    return image.rows != nullptr && (image.bits == 8 || image.bits == 24) && image.width > 0 && image.height > 0;
}

bool HasNoSide(const SideFit& fit) {
    return fit.left == -EDGEFIT_SENTINEL || fit.right == EDGEFIT_SENTINEL || fit.top == -EDGEFIT_SENTINEL ||
           fit.bottom == EDGEFIT_SENTINEL;
}

SideFit WholeImage(int32_t width, int32_t height) {
    SideFit fit{};
    fit.right = width - 1;
    fit.bottom = height - 1;
    return fit;
}

// The work arrays of one call.
struct CoreBuffers {
    PoolArray<int32_t> left, right, top, bottom;
    PoolArray<uint8_t> marks;
    PoolArray<uint8_t*> markRows;
    PoolArray<int32_t> nonRect[8];

    bool Allocate(const EngineImage& image, bool masks, bool withNonRect) {
        const size_t w = image.width, h = image.height;
        left = PoolArray<int32_t>::Uninitialised(h);
        right = PoolArray<int32_t>::Uninitialised(h);
        top = PoolArray<int32_t>::Uninitialised(w);
        bottom = PoolArray<int32_t>::Uninitialised(w);
        if (!left || !right || !top || !bottom) return false;
        std::fill(left.get(), left.get() + h, EDGE_NOT_SCANNED);
        std::fill(right.get(), right.get() + h, EDGE_NOT_SCANNED);
        std::fill(top.get(), top.get() + w, EDGE_NOT_SCANNED);
        std::fill(bottom.get(), bottom.get() + w, EDGE_NOT_SCANNED);
        if (masks) {
            marks = PoolArray<uint8_t>::Zeroed(w * h);
            markRows = PoolArray<uint8_t*>::Uninitialised(h);
            if (!marks || !markRows) return false;
            for (size_t y = 0; y < h; ++y) markRows.get()[y] = marks.get() + y * w;
        }
        if (withNonRect) {
            for (auto& b : nonRect) {
                b = PoolArray<int32_t>::Zeroed(std::max(w, h));
                if (!b) return false;
            }
        }
        return true;
    }
    SideEdgeArrays Arrays() const { return SideEdgeArrays{left.get(), right.get(), top.get(), bottom.get()}; }
};

}  // namespace

void CSkwDet_MarginNoiseExtremes(EngineImage image, int32_t margin, int32_t* median, int32_t* spread) {
    *median = *spread = 0;
    if (!DeepImage(image)) return;
    const int32_t channels = image.bits == 24 ? 3 : 1;
    for (int32_t strip = MARGIN_STRIP_LEFT; strip <= MARGIN_STRIP_BOTTOM; ++strip) {
        MarginNoiseRecord records[3];
        if (CSkwDet_MarginNoiseStats(strip, margin, image, records) != ENGINE_OK) continue;
        for (int32_t ch = 0; ch < channels; ++ch) {
            *median = std::max<int32_t>(*median, records[ch].q[MARGIN_NOISE_MEDIAN]);
            *spread = std::max<int32_t>(*spread, records[ch].spread);
        }
    }
}

void CSkwDet_AdaptToMarginNoise(int32_t largestMedian, int32_t largestSpread, PageDetectSettings* s) {
    if (s == nullptr) return;
    if (s->double_bkg_check == 1 && s->choose_bkg_check == 1 && largestSpread < s->double_bkg_check_variability_thr)
        s->double_bkg_check = 0;
    if (s->prorate_error_sum_thr_bkg_variability != 1) return;
    const int32_t m = std::min(largestMedian, kMedianCap);
    if (s->double_bkg_check == 0) {
        if (m > kNeutralMedian) {
            s->color_stats_error_sum_thr_black_bkg += 2 * m - 2 * kNeutralMedian;
            s->color_stats_error_sum_thr_white_bkg += m - kNeutralMedian;
        } else if (m < kNeutralMedian) {
            s->color_stats_error_sum_thr_white_bkg += m - kNeutralMedian;
        }
    }
    const int32_t lo = s->prorate_error_sum_thr_bkg_variability_min;
    const int32_t hi = s->prorate_error_sum_thr_bkg_variability_max;
    auto clamp = [&](int32_t v) { return v < lo ? lo : (v > hi ? hi : v); };
    s->color_stats_error_sum_thr_black_bkg = clamp(s->color_stats_error_sum_thr_black_bkg);
    s->color_stats_error_sum_thr_white_bkg = clamp(s->color_stats_error_sum_thr_white_bkg);
}

int32_t CSkwDet_CoreBkgMode(const PageDetectSettings& settings, const uint8_t bkgLevels[3]) {
    const uint8_t t = settings.use_image == PAGE_WORK_GRADIENT ? settings.white_bkg_threshold_diff_image
                                                              : settings.white_bkg_threshold;
    if (t > PAGE_BKG_UNDECIDED) return 1;
    if (t < PAGE_BKG_UNDECIDED) return 0;
    return bkgLevels != nullptr && bkgLevels[1] >= PAGE_BKG_UNDECIDED ? 1 : 0;
}

int32_t CSkwDet_CoreMinStep(int32_t step, int32_t width, int32_t height, const PageDetectSettings& settings) {
    const int64_t perimeter = static_cast<int64_t>(width) + height;
    if (perimeter < settings.medium_page_perimeter)
        step /= 4;
    else if (perimeter < settings.large_page_perimeter)
        step /= 2;
    return std::max(step, 1);
}

int32_t CSkwDet_RectHoldsContent(EngineImage image, Tetragon r, const BkgCornerStats* bkg, int32_t* insideOut,
                                 int32_t* pageOut) {
    int32_t inside = 0, page = 0;
    if (DeepImage(image) && bkg != nullptr) {
        const int32_t bpp = image.bits / 8;
        for (int32_t i = 1; i < kContentGrid; ++i) {
            const double u = static_cast<double>(i) / kContentGrid;
            for (int32_t j = 1; j < kContentGrid; ++j) {
                const double v = static_cast<double>(j) / kContentGrid;
                const double fx = v * (u * r.tlX + (1 - u) * r.trX) + (1 - v) * (u * r.blX + (1 - u) * r.brX);
                const double fy = v * (u * r.tlY + (1 - u) * r.trY) + (1 - v) * (u * r.blY + (1 - u) * r.brY);
                const int32_t x = static_cast<int32_t>(fx), y = static_cast<int32_t>(fy);
                if (!(x >= 1 && x < image.width - 1 && y >= 1 && y < image.height - 1)) continue;
                ++inside;
                const uint8_t* px = image.rows[y] + static_cast<size_t>(x) * bpp;
                for (int32_t ch = 0; ch < bpp; ++ch) {
                    const int32_t* rec = bkg->channel[ch];
                    if (px[ch] < rec[BKG_LOW_LOW] - kContentSlack || px[ch] > rec[BKG_HIGH_HIGH] + kContentSlack) {
                        ++page;
                        break;
                    }
                }
            }
        }
    }
    if (insideOut != nullptr) *insideOut = inside;
    if (pageOut != nullptr) *pageOut = page;
    return page > inside * kContentPercent / 100 ? 1 : 0;
}

void CSkwDet_AddPreservedCorners(Tetragon t, int32_t width, int32_t height, EdgeFitRecord* rec) {
    if (rec == nullptr) return;
    struct Corner {
        double x, y;
        double ax, ay, bx, by;   // the other ends of its two sides
        bool leftSide, topSide;
    };
    const Corner corners[4] = {
        {t.tlX, t.tlY, t.trX, t.trY, t.blX, t.blY, true, true},
        {t.trX, t.trY, t.tlX, t.tlY, t.brX, t.brY, false, true},
        {t.blX, t.blY, t.brX, t.brY, t.tlX, t.tlY, true, false},
        {t.brX, t.brY, t.blX, t.blY, t.trX, t.trY, false, false},
    };
    for (const Corner& c : corners) {
        const bool xOut = c.leftSide ? c.x < 0 : c.x >= width;
        const bool yOut = c.topSide ? c.y < 0 : c.y >= height;
        if (!xOut && !yOut) {
            CSkwDet_AddCornerPoint(c.x, c.y, rec);
            continue;
        }
        const double ends[2][2] = {{c.ax, c.ay}, {c.bx, c.by}};
        for (const auto& e : ends) {
            if (xOut) {
                // The crossing with the border column: y at that x.
                const double column = c.leftSide ? 0.0 : width - 1.0;
                const double y = Geom_Interpolate(c.y, c.x, e[1], e[0], column);
                if (y >= 0 && y < height) CSkwDet_AddCornerPoint(column, y, rec);
            } else {
                const double row = c.topSide ? 0.0 : height - 1.0;
                const double x = Geom_Interpolate(c.x, c.y, e[0], e[1], row);
                if (x >= 0 && x < width) CSkwDet_AddCornerPoint(x, row, rec);
            }
        }
    }
}

int32_t CSkwDet_FitBestClass(const PageDetectSettings& settings, EdgeFitRecord* rec, SideFit* best,
                             int32_t* maxIndex) {
    int32_t found = 0;
    best->total = -1;
    for (int32_t cls = kFirstFitClass; cls <= kLastFitClass; ++cls) {
        SideFit fit{};
        const int32_t score = EdgeFit_FitSides(settings.min_page_rect_support, cls, rec, &fit);
        if (score <= settings.page_rect_conf) continue;
        found = 1;
        if (fit.total > best->total) {
            *best = fit;
            *maxIndex = cls;
        }
    }
    return found;
}

int32_t CSkwDet_RectAcceptable(const SideFit& fit, int32_t xDpi, int32_t yDpi) {
    if (HasNoSide(fit) || !(std::fabs(fit.slope) <= kSteepestSlope)) return 0;
    const double f = 1.0 / std::sqrt(1.0 + fit.slope * fit.slope);
    const bool sized = (fit.bottom - fit.top) * f >= kLeastPageInches * yDpi &&
                       (fit.right - fit.left) * f >= kLeastPageInches * xDpi;
    return sized ? 1 : 0;
}

namespace {

// One call's state, shared by its stages. Not copied: the non-rectangular
// pass points at its scan flags and settings.
struct CoreRun {
    CoreRun(EngineImage im, const PageDetectSettings& s, const BkgCornerStats* b, const CorePageOutputs& o)
        : image(im), settings(s), bkg(b), out(o), W(im.width), H(im.height), main(o.main), geometry(o.geometry),
          page(o.page), nonRect(s.do_rectangularization_detection == 1) {}
    CoreRun(const CoreRun&) = delete;
    CoreRun& operator=(const CoreRun&) = delete;

    EngineImage image;
    PageDetectSettings settings;   // this call's copy, adapted by the stages
    const BkgCornerStats* bkg;
    const CorePageOutputs& out;
    const int32_t W, H;
    EdgeFitRecord* main;
    SkewGeometry* geometry;
    PageCorners* page;
    const bool nonRect;

    BkgCornerStats sides[4]{};   // the side background models
    // The passes' set-up.
    int32_t neighbours = 0, minStep = 1, preserve = 0;
    int32_t topLimit = 0, bottomLimit = 0, cornerRadius = 0;
    double tubeFine = 0.0;
    CoreBuffers buffers;
    uint8_t* const* masks = nullptr;
    // The scan loop.
    int32_t scanTb = 1, scanLr = 1, scannedTb = 0, scannedLr = 0;
    SideFit best{};
    Tetragon start{};
    int32_t maxIndex = -1;
    NonRectPass pass{};
};

// Stage 1: the margin noise adapts the window tolerances and the double
// check.
void AdaptToMarginNoise(CoreRun& r) {
    const PageDetectSettings& s = r.settings;
    if (s.prorate_error_sum_thr_bkg_variability != 1 && !(s.double_bkg_check == 1 && s.choose_bkg_check == 1))
        return;
    int32_t median = 0, spread = 0;
    CSkwDet_MarginNoiseExtremes(r.image, s.Phone_Camera_Margin, &median, &spread);
    CSkwDet_AdaptToMarginNoise(median, spread, &r.settings);
}

// Stage 2: the side background models, the corner model's, or with the
// local background search models learnt from the middle of each side.
void LearnSideModels(CoreRun& r) {
    for (auto& s : r.sides) CSkwDet_CopyBkgStats(r.bkg, &s);
    PageDetectSettings& settings = r.settings;
    if (settings.Local_Bkg_Search != 1) return;
    const int32_t W = r.W, H = r.H;
    const int32_t m = settings.Phone_Camera_Margin;
    settings.offsets_left = std::max(settings.offsets_left, m);
    settings.offsets_right = std::max(settings.offsets_right, m);
    settings.offsets_top = std::max(settings.offsets_top, m);
    settings.offsets_bottom = std::max(settings.offsets_bottom, m);
    // The sample points are held inside the image whatever the margin.
    const int32_t samples = settings.stats_bkg_corner_samples;
    const int32_t left = std::min(m, W - 1), right = std::max(0, W - m - 1);
    const int32_t top = std::min(m, H - 1), bottom = std::max(0, H - m - 1);
    CSkwDet_SideBkgModel(samples, r.image, H / 2, left, BKG_SIDE_LEFT, &r.sides[BKG_SIDE_LEFT]);
    CSkwDet_SideBkgModel(samples, r.image, H / 2, right, BKG_SIDE_RIGHT, &r.sides[BKG_SIDE_RIGHT]);
    CSkwDet_SideBkgModel(samples, r.image, top, W / 2, BKG_SIDE_TOP, &r.sides[BKG_SIDE_TOP]);
    CSkwDet_SideBkgModel(samples, r.image, bottom, W / 2, BKG_SIDE_BOTTOM, &r.sides[BKG_SIDE_BOTTOM]);
    // A photographed desk is mottled: it strays from each side's model
    // along the side. (A scanner's drifting light is left to the local
    // models alone.)
    if (settings.Device_Type == ENGINE_DEVICE_CAMERA)
        for (auto& side : r.sides) CSkwDet_WidenBkgToRing(r.image, settings, &side);
}

// Stage 3: the records, steps, limits and work arrays of the passes.
EngineStatus SetUpPasses(CoreRun& r, const uint8_t bkgLevels[3]) {
    const PageDetectSettings& settings = r.settings;
    EdgeFitRecord* main = r.main;
    if (r.nonRect) {
        // A record left allocated by an earlier call is released first, not
        // lost.
        EdgeFit_Free(r.out.second);
        const EngineStatus status = EdgeFit_Alloc(r.W, r.H, r.out.second);
        if (status < 0) return status;
        // The side fits the non-rectangular passes keep are this call's own.
        std::fill(std::begin(main->sideFlags), std::end(main->sideFlags), 0);
        std::fill(std::begin(main->curves), std::end(main->curves), SideCurve{});
    }
    const bool white = CSkwDet_CoreBkgMode(settings, bkgLevels) == 1;
    r.neighbours = white ? settings.min_num_edge_neighbors_white_bkg : settings.min_num_edge_neighbors_black_bkg;
    int32_t minStep = white ? settings.step_white_bkg : settings.step_black_bkg;
    const bool turned = settings.auto_deskew_content == 1 || settings.preset_rotation != 0.0;
    r.preserve = turned ? (white ? settings.preserve_page_corners_white : settings.preserve_page_corners_black) : 0;
    if (turned && r.preserve == 0)
        minStep = std::min(settings.step_black_bkg, settings.step_white_bkg);
    else
        main->xStep = main->yStep = settings.step_black_bkg;
    r.minStep = CSkwDet_CoreMinStep(minStep, r.W, r.H, settings);
    r.topLimit = ((settings.offsets_top + 4) / 4) * 4;
    r.bottomLimit = ((r.H - settings.offsets_bottom - 2) / 4) * 4;
    r.cornerRadius = Units_ToPixels(settings.corner_mask_rad, r.image.xDpi);
    r.tubeFine = r.image.xDpi * kTubeFinePer200 / 200.0;

    if (!r.buffers.Allocate(r.image, settings.Local_Bkg_Search == 0, r.nonRect)) return Engine_Error(ENGINE_NO_MEMORY);
    r.masks = settings.Local_Bkg_Search == 0 ? r.buffers.markRows.get() : nullptr;

    r.best = WholeImage(r.W, r.H);
    r.start.tlX = r.start.trX = r.start.blX = r.start.brX = r.W / 2;
    r.start.tlY = r.start.trY = r.start.blY = r.start.brY = r.H / 2;
    NonRectPass& pass = r.pass;
    pass.image = r.image;
    pass.settings = &r.settings;
    pass.out = &r.out;
    pass.scanLr = &r.scanLr;
    pass.scanTb = &r.scanTb;
    pass.minStep = r.minStep;
    pass.tubeFine = r.tubeFine;
    for (int32_t i = 0; i < 8; ++i) pass.buffers[i] = r.buffers.nonRect[i].get();
    main->xStep = std::max(1, main->xStep) * kCoarseFactor;
    main->yStep = std::max(1, main->yStep) * kCoarseFactor;
    return ENGINE_OK;
}

// The start of a pass: its records cleared, and the step of each pair still
// to scan halved (a pair at its least step is done once scanned). A page the
// last pass reported deformed had its points carried onto the straightened
// page for the rectangle fit; the pass starts again from the points as
// scanned (the second record's), since the pair it does not rescan keeps
// its list.
EngineStatus StartPass(CoreRun& r) {
    if (r.nonRect && *r.out.rectDevDetected == 1) {
        const EngineStatus status = CSkwDet_CopyEdgePoints(r.out.second, r.main);
        if (status < 0) return status;
    }
    std::fill(std::begin(r.pass.work), std::end(r.pass.work), SideCurve{});
    std::fill(std::begin(r.pass.saved), std::end(r.pass.saved), SideCurve{});
    r.pass.corners = Tetragon{};
    *r.out.rect = RectGeometry{};
    *r.out.rectDevDetected = 0;

    // The top/bottom scan samples columns at the x step, the left/right
    // scan rows at the y step.
    EdgeFitRecord* main = r.main;
    if (r.scanTb && main->xStep / 2 >= r.minStep)
        main->xStep /= 2;
    else if (r.scannedTb)
        r.scanTb = 0;
    if (r.scanLr && main->yStep / 2 >= r.minStep)
        main->yStep /= 2;
    else if (r.scannedLr)
        r.scanLr = 0;
    return ENGINE_OK;
}

// Scans one pair of sides, the rows' (left and right) or the columns' (top
// and bottom), with copies of their background models.
EngineStatus ScanPair(CoreRun& r, bool rows) {
    const auto scan = rows ? CSkwDet_ScanLeftRightEdges : CSkwDet_ScanTopBottomEdges;
    BkgCornerStats low = r.sides[rows ? BKG_SIDE_LEFT : BKG_SIDE_TOP];
    BkgCornerStats high = r.sides[rows ? BKG_SIDE_RIGHT : BKG_SIDE_BOTTOM];
    const EngineStatus status = scan(r.image, &low, &high, r.settings, r.cornerRadius, r.best, r.start, r.topLimit,
                                     r.bottomLimit, r.buffers.Arrays(), r.masks, r.main);
    if (status < 0) return status;
    (rows ? r.scannedLr : r.scannedTb) = 1;
    return ENGINE_OK;
}

// The edge scans of a pass and the non-rectangular model's pass. *again
// when the pass is to start over: too few left and right points while the
// step can still shrink, or the non-rectangular model asks for a rescan.
EngineStatus ScanEdges(CoreRun& r, bool* again) {
    *again = false;
    EdgeFitRecord* main = r.main;
    if (r.scanLr) {
        const EngineStatus status = ScanPair(r, true);
        if (status < 0) return status;
    }
    if (!r.nonRect && main->leftCount + main->rightCount < r.settings.min_num_lms_edges / 4 &&
        main->yStep > r.minStep) {
        main->xStep = main->yStep = 2 * r.minStep;
        r.scanTb = r.scanLr = 1;
        *again = true;
        return ENGINE_OK;
    }
    if (r.scanTb) {
        const EngineStatus status = ScanPair(r, false);
        if (status < 0) return status;
    }
    if (r.nonRect) {
        EngineStatus status = CSkwDet_CopyEdgePoints(main, r.out.second);
        if (status < 0) return status;
        int32_t outcome = NONRECT_FIT_RECTANGLE;
        status = CSkwDet_NonRectangularPass(&r.pass, &outcome);
        if (status < 0) return status;
        *again = outcome == NONRECT_RESCAN;
    }
    return ENGINE_OK;
}

// What the scan loop does after a pass's rectangle fit.
enum class AfterFit { kNextPass, kDone, kRescanAPair };

// The rectangle fit of a pass and whether it stands: a rectangle too small
// or too steep is dropped; one that holds background is shrunk by an inch
// to look for the page inside it at twice the least step.
AfterFit FitRectangle(CoreRun& r) {
    const PageDetectSettings& settings = r.settings;
    EdgeFitRecord* main = r.main;
    PageCorners* page = r.page;
    page->found = CSkwDet_FitBestClass(settings, main, &r.best, &r.maxIndex);
    if (page->found != 1 || r.best.total < settings.min_num_lms_edges) return AfterFit::kRescanAPair;
    const AfterFit onward = r.scanLr || r.scanTb ? AfterFit::kNextPass : AfterFit::kDone;
    if (CSkwDet_RectAcceptable(r.best, r.image.xDpi, r.image.yDpi) != 1) {
        page->found = 0;
        return onward;
    }
    Tetra_FromRotatedRect(r.best, &page->rect);
    const bool finest = main->xStep <= r.minStep && main->yStep <= r.minStep;
    if (CSkwDet_RectHoldsContent(r.image, page->rect, r.bkg, nullptr, nullptr) == 1 || finest) return AfterFit::kDone;
    // Background inside: look for the page within the rectangle.
    const double d = r.image.xDpi * std::sqrt(1.0 + r.best.slope * r.best.slope);
    SideFit inner = r.best;
    inner.left += d;
    inner.top += d;
    inner.right -= d;
    inner.bottom -= d;
    Tetra_FromRotatedRect(inner, &r.start);
    main->xStep = main->yStep = 2 * r.minStep;
    return onward;
}

// Without a rectangle: rescan a pair whose step can still halve, the one
// with fewer inliers first. False when neither can.
bool ChooseRescan(CoreRun& r) {
    const EdgeFitRecord* main = r.main;
    const int32_t lr = r.best.leftInliers + r.best.rightInliers;
    const int32_t tb = r.best.topInliers + r.best.bottomInliers;
    if (lr > tb) {
        if (main->xStep > r.minStep)
            r.scanTb = 1;
        else if (main->yStep > r.minStep)
            r.scanLr = 1;
    } else {
        if (main->yStep > r.minStep)
            r.scanLr = 1;
        else if (main->xStep > r.minStep)
            r.scanTb = 1;
    }
    return r.scanLr || r.scanTb;
}

// Stage 4: the scan loop, coarse to fine.
EngineStatus ScanAndFitRectangle(CoreRun& r) {
    for (int32_t passes = 0; passes < PAGE_CORE_MAX_PASSES; ++passes) {
        EngineStatus status = StartPass(r);
        if (status < 0) return status;
        bool again = false;
        status = ScanEdges(r, &again);
        if (status < 0) return status;
        if (again) continue;
        const AfterFit next = FitRectangle(r);
        if (next == AfterFit::kNextPass) continue;
        if (next == AfterFit::kDone) break;
        if (!ChooseRescan(r)) break;
    }
    return ENGINE_OK;
}

// Stage 5: the skew results, from the best fit or for no page.
void WriteSkewResults(CoreRun& r) {
    EdgeFitRecord* main = r.main;
    SkewGeometry* geometry = r.geometry;
    PageCorners* page = r.page;
    if (page->found != 1 || r.best.total < r.settings.min_num_lms_edges) {
        page->found = 0;
        main->chosenClass = -1;
        geometry->Angle = 0.0;
        geometry->MaxIndex = -1;
        geometry->Support = 0;
        geometry->Confidence = 0;
        r.best = WholeImage(r.W, r.H);
        return;
    }
    main->chosenClass = r.maxIndex;
    geometry->MaxIndex = r.maxIndex;
    geometry->Angle = std::atan(r.best.slope) * ENGINE_DEGREES_PER_RADIAN;
    geometry->Support = r.best.total;
    CSkwDet_LabelFitInliers(main, r.best);
    geometry->Confidence = CSkwDet_EdgeCoverage(main, &r.best);
    Tetra_FromRotatedRect(r.best, &page->rect);
}

// Stage 6: points beyond the corners, isolated ones, those on the backing,
// on streaks and on small tabs are dropped.
void CleanUpPoints(CoreRun& r) {
    const PageDetectSettings& settings = r.settings;
    EdgeFitRecord* main = r.main;
    PageCorners* page = r.page;
    CSkwDet_MarkBeyondCorners(main, r.best);
    CSkwDet_DropIsolatedPoints(r.neighbours, r.W, r.H, main);
    if (page->found == 1) CSkwDet_DropPointsOnBacking(r.image, page->rect, r.image.xDpi, main);
    if (settings.look_for_streaks == 1) CSkwDet_DropStreakPoints(main, r.best, settings.lms_outside_margin);
    if (settings.Remove_Small_Tabs == 1)
        CSkwDet_RemoveSmallTabs(page->page, r.best, main, settings.offsets_left, settings.offsets_top,
                                r.W - settings.offsets_right - 1, r.H - settings.offsets_bottom - 1, *r.geometry,
                                static_cast<double>(settings.thr_crop_crop / 3));
}

// Stage 7: a camera page completed by the non-rectangular model drops the
// points outside its rectangle.
EngineStatus CleanCameraPoints(CoreRun& r) {
    const PageDetectSettings& settings = r.settings;
    if (settings.Device_Type != ENGINE_DEVICE_CAMERA || r.page->found != 1 || !r.nonRect ||
        r.pass.modelComplete != 1)
        return ENGINE_OK;
    return CSkwDet_CleanCameraEdgePoints(r.page->rect, static_cast<double>(settings.thr_crop_crop / 3),
                                         r.out.second, r.main);
}

// Stage 8: the deskewed page box, the classes the non-rectangular model
// keeps and the preserved corner points.
EngineStatus PlacePageBox(CoreRun& r) {
    const PageDetectSettings& settings = r.settings;
    PageCorners* page = r.page;
    CSkwDet_RotatedPageBox(settings.passthrough_angle, r.W, r.H, r.main, nullptr, r.geometry, &page->page);
    if (r.nonRect && r.pass.modelComplete == 1) {
        const EngineStatus status = CSkwDet_CopyPointClasses(r.main, r.out.second);
        if (status < 0) return status;
    }
    if (r.preserve == 1) CSkwDet_AddPreservedCorners(page->page, r.W, r.H, r.main);
    CSkwDet_RotatedPageBox(settings.passthrough_angle, r.W, r.H, r.main, nullptr, r.geometry, &page->page);
    return ENGINE_OK;
}

// Stage 9: shadows along the sides are removed and the sides fitted again
// at the angle found.
EngineStatus RemoveShadows(CoreRun& r) {
    const PageDetectSettings& settings = r.settings;
    if (settings.Remove_Shadows != 1 || r.nonRect) return ENGINE_OK;
    PageCorners* page = r.page;
    const EngineStatus status = CSkwDet_RemoveShadows(settings, r.image, r.bkg, page->page, r.main);
    if (status < 0) return status;
    CSkwDet_RefitAtAngle(settings.lms_tube_width, settings.min_page_rect_support, -1, settings.lms_outside_margin,
                         r.W, r.H, r.geometry->Angle, r.geometry, settings.look_for_streaks, r.main, page);
    CSkwDet_RotatedPageBox(settings.passthrough_angle, r.W, r.H, r.main, nullptr, r.geometry, &page->page);
    return ENGINE_OK;
}

// Stage 10: the side curves and the crop record, from the page's corners or
// from the non-rectangular model's curves.
EngineStatus WriteSideCurves(CoreRun& r) {
    const CorePageOutputs& out = r.out;
    SideCurve* c = out.curves;
    if (*out.rectDevDetected == 0) {
        *out.crop = *r.page;
        CSkwDet_CornersToSideCurves(*r.page, &c[0], &c[1], &c[2], &c[3]);
    }
    CSkwDet_ProgressStep(r.settings);
    if (*out.rectDevDetected == 1) {
        CSkwDet_SideCropOffsets(out.second, &c[0], &c[1], &c[2], &c[3]);
        const EngineStatus status = CSkwDet_CornersFromCurves(r.W, r.H, 1, c[0], c[1], c[2], c[3], &out.crop->page);
        if (status < 0) return status;
    }
    // A deformed page's crop and a photographed page's reach no farther
    // than the image.
    if (*out.rectDevDetected == 1 || r.settings.Device_Type == ENGINE_DEVICE_CAMERA)
        CSkwDet_HoldCornersInImage(r.W, r.H, &out.crop->page);
    if (r.nonRect && *out.rectDevDetected == 0) {
        const EngineStatus status = CSkwDet_CopyEdgePoints(out.second, r.main);
        if (status < 0) return status;
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwDet_FitPageToEdges(EngineImage image, PageDetectSettings settings, const BkgCornerStats* bkg,
                                    const uint8_t bkgLevels[3], const CorePageOutputs& out) {
    if (bkg == nullptr || bkgLevels == nullptr || out.rectDev90Error == nullptr || out.rectDevAttempted == nullptr ||
        out.rectDevDetected == nullptr || out.crop == nullptr || out.curves == nullptr || out.rect == nullptr ||
        out.geometry == nullptr || out.page == nullptr || out.second == nullptr || out.main == nullptr ||
        out.main->left == nullptr || !DeepImage(image))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    CoreRun r(image, settings, bkg, out);
    AdaptToMarginNoise(r);
    LearnSideModels(r);
    EngineStatus status = SetUpPasses(r, bkgLevels);
    if (status < 0) return status;
    status = ScanAndFitRectangle(r);
    if (status < 0) return status;
    WriteSkewResults(r);
    CleanUpPoints(r);
    if ((status = CleanCameraPoints(r)) < 0) return status;
    if ((status = PlacePageBox(r)) < 0) return status;
    if ((status = RemoveShadows(r)) < 0) return status;
    return WriteSideCurves(r);
}
