// CSkwDetCore.cpp: the page found on a gray or colour work image from its
// edge points, coarse to fine.
//
//   Page model     CSkwDet_FitPageToEdges
//   Its stages     CSkwDet_MarginNoiseExtremes, CSkwDet_AdaptToMarginNoise, CSkwDet_CoreBkgMode,
//                  CSkwDet_CoreMinStep, CSkwDet_FitBestClass,
//                  CSkwDet_RectAcceptable, CSkwDet_RectHoldsContent,
//                  CSkwDet_AddPreservedCorners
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
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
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

EngineStatus CSkwDet_FitPageToEdges(EngineImage image, PageDetectSettings settings, const BkgCornerStats* bkg,
                                    const uint8_t bkgLevels[3], const CorePageOutputs& out) {
    if (bkg == nullptr || bkgLevels == nullptr || out.rectDev90Error == nullptr || out.rectDevAttempted == nullptr ||
        out.rectDevDetected == nullptr || out.crop == nullptr || out.curves == nullptr || out.rect == nullptr ||
        out.geometry == nullptr || out.page == nullptr || out.second == nullptr || out.main == nullptr ||
        out.main->left == nullptr || !DeepImage(image))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = image.width, H = image.height;
    EdgeFitRecord* main = out.main;
    SkewGeometry* geometry = out.geometry;
    PageCorners* page = out.page;
    const bool nonRect = settings.do_rectangularization_detection == 1;

    // Stage 1: margin noise.
    if (settings.prorate_error_sum_thr_bkg_variability == 1 ||
        (settings.double_bkg_check == 1 && settings.choose_bkg_check == 1)) {
        int32_t median = 0, spread = 0;
        CSkwDet_MarginNoiseExtremes(image, settings.Phone_Camera_Margin, &median, &spread);
        CSkwDet_AdaptToMarginNoise(median, spread, &settings);
    }

    // Stage 2: the side background models.
    BkgCornerStats sides[4];
    for (auto& s : sides) CSkwDet_CopyBkgStats(bkg, &s);
    if (settings.Local_Bkg_Search == 1) {
        const int32_t m = settings.Phone_Camera_Margin;
        settings.offsets_left = std::max(settings.offsets_left, m);
        settings.offsets_right = std::max(settings.offsets_right, m);
        settings.offsets_top = std::max(settings.offsets_top, m);
        settings.offsets_bottom = std::max(settings.offsets_bottom, m);
        // The sample points are held inside the image whatever the margin.
        const int32_t samples = settings.stats_bkg_corner_samples;
        const int32_t left = std::min(m, W - 1), right = std::max(0, W - m - 1);
        const int32_t top = std::min(m, H - 1), bottom = std::max(0, H - m - 1);
        CSkwDet_SideBkgModel(samples, image, H / 2, left, BKG_SIDE_LEFT, &sides[BKG_SIDE_LEFT]);
        CSkwDet_SideBkgModel(samples, image, H / 2, right, BKG_SIDE_RIGHT, &sides[BKG_SIDE_RIGHT]);
        CSkwDet_SideBkgModel(samples, image, top, W / 2, BKG_SIDE_TOP, &sides[BKG_SIDE_TOP]);
        CSkwDet_SideBkgModel(samples, image, bottom, W / 2, BKG_SIDE_BOTTOM, &sides[BKG_SIDE_BOTTOM]);
        // A photographed desk is mottled: it strays from each side's model
        // along the side. (A scanner's drifting light is left to the local
        // models alone.)
        if (settings.Device_Type == ENGINE_DEVICE_CAMERA)
            for (auto& side : sides) CSkwDet_WidenBkgToRing(image, settings, &side);
    }

    // Stage 3: set-up.
    if (nonRect) {
        // A record left allocated by an earlier call is released first, not
        // lost.
        EdgeFit_Free(out.second);
        const EngineStatus status = EdgeFit_Alloc(W, H, out.second);
        if (status < 0) return status;
        // The side fits the non-rectangular passes keep are this call's own.
        std::fill(std::begin(main->sideFlags), std::end(main->sideFlags), 0);
        std::fill(std::begin(main->curves), std::end(main->curves), SideCurve{});
    }
    const bool white = CSkwDet_CoreBkgMode(settings, bkgLevels) == 1;
    const int32_t neighbours =
        white ? settings.min_num_edge_neighbors_white_bkg : settings.min_num_edge_neighbors_black_bkg;
    int32_t minStep = white ? settings.step_white_bkg : settings.step_black_bkg;
    const bool turned = settings.auto_deskew_content == 1 || settings.preset_rotation != 0.0;
    const int32_t preserve =
        turned ? (white ? settings.preserve_page_corners_white : settings.preserve_page_corners_black) : 0;
    if (turned && preserve == 0)
        minStep = std::min(settings.step_black_bkg, settings.step_white_bkg);
    else
        main->xStep = main->yStep = settings.step_black_bkg;
    minStep = CSkwDet_CoreMinStep(minStep, W, H, settings);
    const int32_t topLimit = ((settings.offsets_top + 4) / 4) * 4;
    const int32_t bottomLimit = ((H - settings.offsets_bottom - 2) / 4) * 4;
    const int32_t cornerRadius = Units_ToPixels(settings.corner_mask_rad, image.xDpi);
    const double tubeFine = image.xDpi * kTubeFinePer200 / 200.0;

    CoreBuffers buffers;
    if (!buffers.Allocate(image, settings.Local_Bkg_Search == 0, nonRect)) return Engine_Error(ENGINE_NO_MEMORY);
    uint8_t* const* masks = settings.Local_Bkg_Search == 0 ? buffers.markRows.get() : nullptr;

    // Stage 4: the scan loop.
    int32_t scanTb = 1, scanLr = 1, scannedTb = 0, scannedLr = 0;
    SideFit best = WholeImage(W, H);
    Tetragon start{};
    start.tlX = start.trX = start.blX = start.brX = W / 2;
    start.tlY = start.trY = start.blY = start.brY = H / 2;
    int32_t maxIndex = -1;
    NonRectPass pass{};
    pass.image = image;
    pass.settings = &settings;
    pass.out = &out;
    pass.scanLr = &scanLr;
    pass.scanTb = &scanTb;
    pass.minStep = minStep;
    pass.tubeFine = tubeFine;
    for (int32_t i = 0; i < 8; ++i) pass.buffers[i] = buffers.nonRect[i].get();

    main->xStep = std::max(1, main->xStep) * kCoarseFactor;
    main->yStep = std::max(1, main->yStep) * kCoarseFactor;
    for (int32_t passes = 0; passes < PAGE_CORE_MAX_PASSES; ++passes) {
        std::fill(std::begin(pass.work), std::end(pass.work), SideCurve{});
        std::fill(std::begin(pass.saved), std::end(pass.saved), SideCurve{});
        pass.corners = Tetragon{};
        *out.rect = RectGeometry{};
        *out.rectDevDetected = 0;

        // The top/bottom scan samples columns at the x step, the left/right
        // scan rows at the y step.
        if (scanTb && main->xStep / 2 >= minStep)
            main->xStep /= 2;
        else if (scannedTb)
            scanTb = 0;
        if (scanLr && main->yStep / 2 >= minStep)
            main->yStep /= 2;
        else if (scannedLr)
            scanLr = 0;

        if (scanLr) {
            BkgCornerStats l = sides[BKG_SIDE_LEFT], r = sides[BKG_SIDE_RIGHT];
            const EngineStatus status = CSkwDet_ScanLeftRightEdges(image, &l, &r, settings, cornerRadius, best, start,
                                                                   topLimit, bottomLimit, buffers.Arrays(), masks, main);
            if (status < 0) return status;
            scannedLr = 1;
        }
        if (!nonRect && main->leftCount + main->rightCount < settings.min_num_lms_edges / 4 &&
            main->yStep > minStep) {
            main->xStep = main->yStep = 2 * minStep;
            scanTb = scanLr = 1;
            continue;
        }
        if (scanTb) {
            BkgCornerStats t = sides[BKG_SIDE_TOP], b = sides[BKG_SIDE_BOTTOM];
            const EngineStatus status = CSkwDet_ScanTopBottomEdges(image, &t, &b, settings, cornerRadius, best, start,
                                                                   topLimit, bottomLimit, buffers.Arrays(), masks, main);
            if (status < 0) return status;
            scannedTb = 1;
        }
        if (nonRect) {
            EngineStatus status = CSkwDet_CopyEdgePoints(main, out.second);
            if (status < 0) return status;
            int32_t outcome = NONRECT_FIT_RECTANGLE;
            status = CSkwDet_NonRectangularPass(&pass, &outcome);
            if (status < 0) return status;
            if (outcome == NONRECT_RESCAN) continue;
        }

        page->found = CSkwDet_FitBestClass(settings, main, &best, &maxIndex);
        if (page->found == 1 && best.total >= settings.min_num_lms_edges) {
            if (CSkwDet_RectAcceptable(best, image.xDpi, image.yDpi) != 1) {
                page->found = 0;
                if (scanLr || scanTb) continue;
                break;
            }
            Tetra_FromRotatedRect(best, &page->rect);
            const bool finest = main->xStep <= minStep && main->yStep <= minStep;
            if (CSkwDet_RectHoldsContent(image, page->rect, bkg, nullptr, nullptr) == 1 || finest) break;
            // Background inside: look for the page within the rectangle.
            const double d = image.xDpi * std::sqrt(1.0 + best.slope * best.slope);
            SideFit inner = best;
            inner.left += d;
            inner.top += d;
            inner.right -= d;
            inner.bottom -= d;
            Tetra_FromRotatedRect(inner, &start);
            main->xStep = main->yStep = 2 * minStep;
            if (scanLr || scanTb) continue;
            break;
        }

        // Rescan a pair whose step can still halve, the one with fewer
        // inliers first.
        const int32_t lr = best.leftInliers + best.rightInliers;
        const int32_t tb = best.topInliers + best.bottomInliers;
        if (lr > tb) {
            if (main->xStep > minStep)
                scanTb = 1;
            else if (main->yStep > minStep)
                scanLr = 1;
        } else {
            if (main->yStep > minStep)
                scanLr = 1;
            else if (main->xStep > minStep)
                scanTb = 1;
        }
        if (!scanLr && !scanTb) break;
    }

    // Stage 5: skew results.
    if (page->found != 1 || best.total < settings.min_num_lms_edges) {
        page->found = 0;
        main->chosenClass = -1;
        geometry->Angle = 0.0;
        geometry->MaxIndex = -1;
        geometry->Support = 0;
        geometry->Confidence = 0;
        best = WholeImage(W, H);
    } else {
        main->chosenClass = maxIndex;
        geometry->MaxIndex = maxIndex;
        geometry->Angle = std::atan(best.slope) * ENGINE_DEGREES_PER_RADIAN;
        geometry->Support = best.total;
        CSkwDet_LabelFitInliers(main, best);
        geometry->Confidence = CSkwDet_EdgeCoverage(main, &best);
        Tetra_FromRotatedRect(best, &page->rect);
    }

    // Stage 6: point clean-up.
    CSkwDet_MarkBeyondCorners(main, best);
    CSkwDet_DropIsolatedPoints(neighbours, W, H, main);
    if (page->found == 1) CSkwDet_DropPointsOnBacking(image, page->rect, image.xDpi, main);
    if (settings.look_for_streaks == 1) CSkwDet_DropStreakPoints(main, best, settings.lms_outside_margin);
    if (settings.Remove_Small_Tabs == 1)
        CSkwDet_RemoveSmallTabs(page->page, best, main, settings.offsets_left, settings.offsets_top,
                                W - settings.offsets_right - 1, H - settings.offsets_bottom - 1, *geometry,
                                static_cast<double>(settings.thr_crop_crop / 3));

    // Stage 7: camera images.
    if (settings.Device_Type == ENGINE_DEVICE_CAMERA && page->found == 1 && nonRect && pass.modelComplete == 1) {
        const EngineStatus status = CSkwDet_CleanCameraEdgePoints(
            page->rect, static_cast<double>(settings.thr_crop_crop / 3), out.second, main);
        if (status < 0) return status;
    }

    // Stage 8: page box and corner points.
    CSkwDet_RotatedPageBox(settings.passthrough_angle, W, H, main, nullptr, geometry, &page->page);
    if (nonRect && pass.modelComplete == 1) {
        const EngineStatus status = CSkwDet_CopyPointClasses(main, out.second);
        if (status < 0) return status;
    }
    if (preserve == 1) CSkwDet_AddPreservedCorners(page->page, W, H, main);
    CSkwDet_RotatedPageBox(settings.passthrough_angle, W, H, main, nullptr, geometry, &page->page);

    // Stage 9: shadows.
    if (settings.Remove_Shadows == 1 && !nonRect) {
        const EngineStatus status = CSkwDet_RemoveShadows(settings, image, bkg, page->page, main);
        if (status < 0) return status;
        CSkwDet_RefitAtAngle(settings.lms_tube_width, settings.min_page_rect_support, -1, settings.lms_outside_margin,
                             W, H, geometry->Angle, geometry, settings.look_for_streaks, main, page);
        CSkwDet_RotatedPageBox(settings.passthrough_angle, W, H, main, nullptr, geometry, &page->page);
    }

    // Stage 10: side curves and the crop record.
    SideCurve* c = out.curves;
    if (*out.rectDevDetected == 0) {
        *out.crop = *page;
        CSkwDet_CornersToSideCurves(*page, &c[0], &c[1], &c[2], &c[3]);
    }
    CSkwDet_ProgressStep(settings);
    if (*out.rectDevDetected == 1) {
        CSkwDet_SideCropOffsets(out.second, &c[0], &c[1], &c[2], &c[3]);
        const EngineStatus status = CSkwDet_CornersFromCurves(W, H, 1, c[0], c[1], c[2], c[3], &out.crop->page);
        if (status < 0) return status;
    }
    if (nonRect && *out.rectDevDetected == 0) {
        const EngineStatus status = CSkwDet_CopyEdgePoints(out.second, main);
        if (status < 0) return status;
    }
    return ENGINE_OK;
}
