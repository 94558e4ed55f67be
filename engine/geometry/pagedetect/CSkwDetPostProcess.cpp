// CSkwDetPostProcess.cpp: post-detection processing of a deep side image
// (see CSkwDetPostProcess.h for what it does and in which order).
#include "engine/geometry/pagedetect/CSkwDetPostProcess.h"

#include <algorithm>
#include <cmath>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Propagate.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"
#include "engine/geometry/pagedetect/CSkwDetIllum.h"
#include "engine/geometry/pagedetect/CSkwDetRectify.h"
#include "engine/geometry/pagedetect/CSkwDetResolution.h"

namespace {

// Background statistics need more samples than this.
constexpr int32_t kLeastBkgSamples = 32;
// The background range is widened by this share of the spread (percent).
constexpr int32_t kSpreadPercent = 120;
// Upper ends below this make the background black.
constexpr int32_t kBlackBelow = 128;

// Visits the points of each side's list and then the extra corner points. The callback gets
// pointers to the coordinates, so the scaling and the frame fit change them in place, while the
// bounds only read them. Extra points are passed with class 0, so a callback that skips negative
// classes still sees them.
template <typename F>
void ForEachPoint(EdgeFitRecord* rec, F f) {
    for (int32_t side = 0; side < EDGE_SIDES; ++side) {
        EdgePoint* pts = rec->Points(side);
        for (int32_t i = 0; pts != nullptr && i < rec->Count(side); ++i) f(&pts[i].x, &pts[i].y, pts[i].cls);
    }
    // The stored count is held to the room of the extra array, so a wrong count cannot carry the
    // loop outside it.
    const int32_t extras = std::clamp(rec->extraCount, 0, EDGEFIT_MAX_EXTRA_POINTS);
    for (int32_t i = 0; i < extras; ++i) f(&rec->extra[i].x, &rec->extra[i].y, 0);
}

// The resolution the document's size gives the deskewed page, or 0 when no
// size is given. Quotients are truncated.
int32_t DpiFromDocument(double larger, double smaller, const SkewGeometry& g) {
    // The sizes are matched long to long and short to short, so the page's orientation does not
    // matter. A page of 2200 x 1700 pixels with dimensions 11 and 8.5 gives 200 from both
    // quotients; when they differ, the larger one is used.
    const double longer = std::max(g.RotWidth, g.RotHeight), shorter = std::min(g.RotWidth, g.RotHeight);
    double dpi = 0.0;
    if (larger > 0.0 && !(smaller > 0.0)) dpi = longer / larger;
    else if (smaller > 0.0 && !(larger > 0.0)) dpi = shorter / smaller;
    else if (larger > 0.0 && smaller > 0.0) dpi = std::max(longer / larger, shorter / smaller);
    // Written as a negated comparison so that a NaN also answers 0. The upper limit keeps the cast
    // within the range of int32_t.
    if (!(dpi >= 0.0) || dpi > 1.0e9) return 0;
    return static_cast<int32_t>(dpi);
}

// The smallest of 1 and the positive, finite candidates.
double FitScale(double a, double b) {
    // Starting from 1 means a frame is never enlarged. An extent of 0 gives an infinite quotient,
    // which is passed over like a negative one.
    double s = 1.0;
    for (double v : {a, b})
        if (std::isfinite(v) && v > 0.0) s = std::min(s, v);
    return s;
}

}  // namespace

void CSkwDet_ScaleEdgeFit(int32_t percent, EdgeFitRecord* rec) {
    if (rec == nullptr) return;
    Math_PercentOf(percent, &rec->mirror_dx);
    Math_PercentOf(percent, &rec->mirror_dy);
    Math_PercentOf(percent, &rec->image_width);
    const double f = percent / 100.0;
    ForEachPoint(rec, [f](double* x, double* y, int32_t) {
        *x *= f;
        *y *= f;
    });
}

// The four bounds are read as well as written, so the caller must seed them before the call;
// points can only push them outwards.
void CSkwDet_EdgePointBounds(const EdgeFitRecord& rec, double* minX, double* maxX, double* minY,
                             double* maxY) {
    EdgeFitRecord copy = rec;   // the lists are shared, not changed
    ForEachPoint(&copy, [&](double* x, double* y, int32_t cls) {
        if (cls < 0) return;
        *minX = std::min(*minX, *x), *maxX = std::max(*maxX, *x);
        *minY = std::min(*minY, *y), *maxY = std::max(*maxY, *y);
    });
}

void CSkwDet_ApplyFrameFit(RectGeometry* rect, EdgeFitRecord* rec) {
    if (rect == nullptr) return;
    // Scaling comes first, so the shifts are in pixels of the scaled frame. The target and the
    // edge points must go through the same map to stay aligned; without a record only the target
    // is moved.
    const double s = rect->scale, dx = rect->shift_x, dy = rect->shift_y;
    Tetragon& t = rect->target;
    for (double* x : {&t.tlX, &t.trX, &t.blX, &t.brX}) *x = *x * s + dx;
    for (double* y : {&t.tlY, &t.trY, &t.blY, &t.brY}) *y = *y * s + dy;
    if (rec == nullptr) return;
    ForEachPoint(rec, [&](double* x, double* y, int32_t) {
        *x = *x * s + dx;
        *y = *y * s + dy;
    });
}

void CSkwDet_FinishScannerBkgInfo(BkgSampleStats stats, int32_t bits, ScannerBkgInfo* info) {
    if (info == nullptr || info->stats_done != 0) return;
    // Set before the sample count is tested, so a call with too few samples also counts as the one
    // completion and later calls change nothing.
    info->stats_done = 1;
    const int32_t* S = stats.v;
    if (S[BKG_SAMPLE_COUNT] <= kLeastBkgSamples) return;
    info->Scanner_Bkg_Num = S[BKG_SAMPLE_COUNT];
    info->Scanner_Bkg_Bitdepth = bits;
    // The loop below indexes on from the blue byte, so it relies on ColorBGR holding blue, green
    // and red as adjacent bytes, in the same order as the statistics.
    uint8_t* low = &info->Min.blue;
    uint8_t* median = &info->Median.blue;
    uint8_t* high = &info->Max.blue;
    // Depth 24 gives three channels, 8 gives one and 1 gives none.
    const int32_t channels = std::clamp(bits / 8, 0, 3);
    for (int32_t i = 0; i < channels; ++i) {
        // With a spread of 10, an eighth level of 200 and a seven-eighths level of 250, the
        // widening is 12 and the range becomes 188 to 255, the upper end being cut from 262.
        const int32_t spread = kSpreadPercent * S[BKG_SAMPLE_SPREAD + i] / 100;
        low[i] = static_cast<uint8_t>(std::max(0, S[BKG_SAMPLE_EIGHTH + i] - spread));
        high[i] = static_cast<uint8_t>(std::min(255, S[BKG_SAMPLE_SEVEN_EIGHTHS + i] + spread));
        median[i] = static_cast<uint8_t>(S[BKG_SAMPLE_STAT_MEDIAN + i] & 0xFF);
    }
    if (bits == 8) {
        info->Min = ColorBGR{low[0], low[0], low[0]};
        info->Median = ColorBGR{median[0], median[0], median[0]};
        info->Max = ColorBGR{high[0], high[0], high[0]};
        info->Scanner_Bkg_Is_Black = high[0] < kBlackBelow;
    } else if (bits > 8) {
        // In colour all three upper ends must be dark: a background reaching 200 in one channel is
        // not black.
        info->Scanner_Bkg_Is_Black = high[0] < kBlackBelow && high[1] < kBlackBelow && high[2] < kBlackBelow;
    }
}

EngineStatus CSkwDet_PostProcessPage(EngineImage* image, PageDetectSettings s,
                                     const OrientSettings* orient, PageCorners crop,
                                     SideCurve left, SideCurve right, SideCurve top,
                                     SideCurve bottom, RectGeometry rect,
                                     const PostProcessRecords& io) {
    // Everything is tested before the first write, so a bad argument leaves all records as they
    // were. Of the quality flags only the illumination one is needed here; the preview check tests
    // the others itself.
    if (image == nullptr || !Image_IsValid(*image) || io.results == nullptr || io.rectDevDetected == nullptr ||
        io.rectDevCorrected == nullptr || io.detectionXDpi == nullptr || io.detectionYDpi == nullptr ||
        io.geometry == nullptr || io.page == nullptr || io.scannerBkg == nullptr || io.main == nullptr ||
        io.quality.illuminationNotModelled == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus rc = ENGINE_OK;
    // Both values describe the unscaled image and change only if step 5 really scales it.
    int32_t distance = POSTPROCESS_BKG_DISTANCE;
    int32_t percent = 100;

    // 1-2. The resolution detection measures at.
    *io.detectionXDpi = image->xDpi;
    *io.detectionYDpi = image->yDpi;
    if (orient != nullptr && s.do_preview == 0 && s.estimate_dpi == 1) {
        if (s.document_larger_dim > 0.0 || s.document_smaller_dim > 0.0) {
            // One given dimension is enough to take this branch, and then no estimate is made from
            // the image, even if the result is rejected below.
            const int32_t dpi = DpiFromDocument(s.document_larger_dim, s.document_smaller_dim, *io.geometry);
            // A size that makes the page absurdly coarse or fine is a wrong
            // setting: the image's own resolution stays.
            if (dpi >= POSTPROCESS_LEAST_DPI && dpi <= POSTPROCESS_MOST_DPI)
                *io.detectionXDpi = *io.detectionYDpi = dpi;
        } else {
            // The estimate is read back from the image's own resolution fields afterwards.
            rc = CSkwDet_EstimateDpi(image, *orient, crop.page, io.geometry->RotWidth, io.geometry->RotHeight);
            if (rc < 0) return rc;
            *io.detectionXDpi = image->xDpi;
            *io.detectionYDpi = image->yDpi;
        }
        // The image must carry the new resolution before step 5, which derives its percentage from
        // image->xDpi.
        image->xDpi = *io.detectionXDpi;
        image->yDpi = *io.detectionYDpi;
    }
    CSkwDet_ProgressStep(s);

    // 4. A preview is only checked.
    if (s.do_preview == 1) return CSkwDet_PreviewQualityCheck(s, *image, crop.rect, io.quality);

    // 5. Down to the target resolution.
    const int32_t target = s.target_dpi;
    if (s.use_org_dpi_for_barcodes == 0 && s.do_scale_to_dpi == 1 && target > 0 && image->xDpi >= 1) {
        // Rounded to a whole percent: 300 dpi to a target of 200 gives 67, so a width of 2550
        // becomes 1708. All records are scaled by this same percent to stay in line with the
        // pixels.
        percent = std::min(100, static_cast<int32_t>(target * 100.0 / image->xDpi + 0.5));
        const int32_t w = static_cast<int32_t>(int64_t{percent} * image->width / 100);
        const int32_t h = static_cast<int32_t>(int64_t{percent} * image->height / 100);
        if (percent < 100 && w >= 1 && h >= 1) {
            ImageOwner scaled;
            if ((rc = Resize_ToSize(*image, w, h, scaled.get())) != ENGINE_OK) return rc;
            scaled->xDpi = scaled->yDpi = target;
            io.results->image_modified = 1;
            // The old image is freed only once the resize has succeeded, so on failure the caller
            // still holds it.
            Image_Free(image);
            *image = scaled.release();
            Results_ScalePage(percent, io.geometry);
            CSkwDet_ScaleEdgeFit(percent, io.main);
            Tetra_ScalePercent(percent, &crop.rect);
            Tetra_ScalePercent(percent, &crop.page);
            Tetra_ScalePercent(percent, &io.page->rect);
            Tetra_ScalePercent(percent, &io.page->page);
            Math_PercentOf(percent, &distance);
            // The curves and the target are used only for a distorted page, so otherwise they stay
            // unscaled.
            if (*io.rectDevDetected == 1) {
                Results_ScaleSides(percent, &left, &right, &top, &bottom);
                Tetra_ScalePercent(percent, &rect.target);
            }
        } else {
            // No scaling took place, so the illumination block size must stay at its full value.
            percent = 100;
        }
    }

    // 6. Illumination.
    if (s.correct_illumination == 1) {
        IlluminationModel model;
        // The block size shrinks with the image, so a block covers about the same part of the page
        // as before scaling.
        rc = CSkwDet_AnalyseIllumination(*image, crop.rect, ILLUM_BLOCK_SIZE * percent / 100, &model);
        CSkwDet_ProgressStep(s);
        if (rc < 0) return rc;
        // This status stays in rc and is what the caller gets when no later step replaces it.
        if (rc == ILLUM_NOT_MODELLED) {
            *io.quality.illuminationNotModelled = 1;
            io.results->illumination_not_modelled = 1;
        } else {
            if ((rc = CSkwDet_CorrectIllumination(s.percent_correct_illumination, &model, image)) < 0) return rc;
            CSkwDet_ProgressStep(s);
        }
    } else {
        // Stands in for the two progress steps of the analysis and the correction.
        CSkwDet_ProgressStep(s);
        CSkwDet_ProgressStep(s);
    }

    // 7-8. A distorted page: its rectified frame fitted into the image.
    if (*io.rectDevDetected != 1) return rc;
    const int32_t width = image->width, height = image->height;
    // Seeded the wrong way round, minimum at the far border and maximum at 0, so that points
    // inside the image set the real bounds. a and b are the x range, c and d the y range.
    double a = width, b = 0.0, c = height, d = 0.0;
    CSkwDet_EdgePointBounds(*io.main, &a, &b, &c, &d);
    rect.scale = 1.0;
    rect.shift_x = rect.shift_y = 0.0;
    if (a < 0.0 || b > width - 1 || c < 0.0 || d > height - 1) {
        // One scale serves both axes, so the frame keeps its proportions. With a width of 1000 and
        // points from -50 to 1060 the x candidate is 999 / 1110 = 0.9, and the bounds become -45
        // and 954.
        rect.scale = FitScale((width - 1) / (b - a), (height - 1) / (d - c));
        a *= rect.scale, b *= rect.scale, c *= rect.scale, d *= rect.scale;
    }
    int32_t outWidth = width, outHeight = height;
    if (s.auto_crop == 1) {
        // The shift is made even when the frame already fits: bounds of 100 to 700 give a shift of
        // -100 and an output 600 wide.
        rect.shift_x = -a;
        rect.shift_y = -c;
        outWidth = static_cast<int32_t>(std::clamp(b - a, 0.0, double(width)));
        outHeight = static_cast<int32_t>(std::clamp(d - c, 0.0, double(height)));
    } else {
        // After the scaling the frame is no wider than the image, so it can stick out on one side
        // at most. Bounds of -45 and 954 shift by 45 to 0 and 999.
        rect.shift_x = a < 0.0 ? -a : b > width - 1 ? (width - 1) - b : 0.0;
        rect.shift_y = c < 0.0 ? -c : d > height - 1 ? (height - 1) - d : 0.0;
    }
    // Must come before the page box, which is worked out from the points in their final frame.
    CSkwDet_ApplyFrameFit(&rect, io.main);
    CSkwDet_RotatedPageBox(s.passthrough_angle, width, height, io.main, nullptr, io.geometry, &io.page->page);

    // 9. Rectification.
    if (s.do_rectangularization != 1) {
        for (int k = 0; k < 3; ++k) CSkwDet_ProgressStep(s);
        return rc;
    }
    ColorBGR fill{s.Fill_Color_Blue, s.Fill_Color_Green, s.Fill_Color_Red};
    if (s.Fill_Color_Scanner_Bkg != 0) {
        BkgSampleStats stats;
        // The ring is sampled before the rectification replaces the image, and around crop.page,
        // which has been scaled but not moved by the frame fit.
        if ((rc = CSkwDet_SampleScannerBkg(*image, crop.page, distance, &stats)) < 0) return rc;
        CSkwDet_FinishScannerBkgInfo(stats, image->bits, io.scannerBkg);
        fill = io.scannerBkg->Median;
    }
    CSkwDet_ProgressStep(s);
    if ((rc = CSkwDet_RectifyPage(s, left, right, top, bottom, rect, outWidth, outHeight, fill, image)) < 0)
        return rc;
    *io.rectDevCorrected = 1;
    // Reached only when the rectification succeeded, so a failed one does not mark the page as
    // corrected.
    io.results->image_modified = 1;
    return rc;
}
