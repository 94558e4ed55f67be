// CSkwDet.cpp: page detection's entry. Each side is detected on its
// own (CSkwDet_DetectPageSide), the two sides of a duplex sheet are
// reconciled, the side's page becomes the skew angle and output box that
// deskew and crop apply, filler bands come back when no crop is wanted, and
// the page colour, the scanner background round the page and the four side
// curves are left for the later modules.
//
//   CSkwDet_DetectPage, CSkwDet_MatchScannerBkg
//   CSkwDet_SampleStep, CSkwDet_OutputGeometry
#include "engine/geometry/pagedetect/CSkwDetEntry.h"

#include <algorithm>
#include <cmath>

#include "engine/core/toolkit/Region.h"
#include "engine/geometry/background/CSBkgDet.h"
#include "engine/geometry/pagedetect/CSkwDetBkgSample.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"
#include "engine/geometry/pagedetect/CSkwDetReconcile.h"
#include "engine/geometry/pagedetect/CSkwDetPostProcess.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "engine/geometry/pagedetect/CSkwDetSide.h"

namespace {

// The background counts as dark below this level.
constexpr int32_t kDarkBelow = 128;
// With enough ring samples the accepted range is the background's own range
// widened by this share of the margin (percent).
constexpr int32_t kRangeWidenPercent = 25;
constexpr int32_t kLeastRangeSamples = 32;

// The work records of one side, released on every way out.
struct SideWork {
    PageCorners page{};
    PageCorners crop{};
    int32_t failed = 0;
    Tetragon pageCopy{};
    EdgeFitRecord main;
    EdgeFitRecord second;
    SideWork() {
        EdgeFit_Init(&main);
        EdgeFit_Init(&second);
    }
    ~SideWork() {
        EdgeFit_Free(&main);
        EdgeFit_Free(&second);
    }
    SideWork(const SideWork&) = delete;
    SideWork& operator=(const SideWork&) = delete;
    SideDetectRecords Records(PageDetectResults* r) {
        return SideDetectRecords{r, &crop, &page, &failed, &pageCopy, &second, &main};
    }
};

void CopyTetragons(const SideWork& w, PageDetectResults* r) {
    r->crop = w.crop.page;
    r->page = w.page.page;
}

void MoveTetragon(Tetragon* t, double dx, double dy) {
    t->tlX += dx, t->trX += dx, t->blX += dx, t->brX += dx;
    t->tlY += dy, t->trY += dy, t->blY += dy, t->brY += dy;
}

// Page colour and, once per side, the scanner background round the page.
EngineStatus SampleColours(EngineImage image, Tetragon pageCopy, PageDetectResults* r) {
    const int32_t step = CSkwDet_SampleStep(pageCopy, PAGE_COLOR_MARGIN, PAGE_COLOR_TARGET_SAMPLES);
    EngineStatus st = Hist_ColorCubeInTetragon(image, pageCopy, PAGE_COLOR_MARGIN, step,
                                               PAGE_COLOR_BINS, &r->pageColor.blue);
    if (st != 0) return st;
    if (r->scannerBkg.stats_done != 0) return 0;
    BkgSampleStats stats{};
    // The ring is sampled on deep images only; a 1-bit side completes its
    // record with no samples (its range stays as configured).
    if (image.bits == 8 || image.bits == 24) {
        st = CSkwDet_SampleScannerBkg(image, pageCopy, PAGE_COLOR_MARGIN, &stats);
        if (st < 0) return st;
    }
    CSkwDet_FinishScannerBkgInfo(stats, image.bits, &r->scannerBkg);
    return st;
}

void FinishSide(const SideWork& w, PageDetectResults* r) {
    if (r->geometry.Angle == 0.0) r->geometry.DeskewType = 0;
    if (r->rect_dev_detected != 0) return;
    PageCorners corners = w.page;
    if (w.failed != 0) {
        corners.found = 0;
        corners.rect = corners.page;
    }
    CSkwDet_CornersToSideCurves(corners, &r->left, &r->right, &r->top, &r->bottom);
}

}  // namespace

int32_t CSkwDet_SampleStep(Tetragon t, int32_t margin, int32_t target) {
    const int64_t w = static_cast<int64_t>(t.trX - t.tlX) - 2 * static_cast<int64_t>(margin);
    const int64_t h = static_cast<int64_t>(t.blY - t.tlY) - 2 * static_cast<int64_t>(margin);
    if (w < 0 || h < 0 || target <= 0) return 1;
    const int64_t step = static_cast<int64_t>(std::sqrt(static_cast<double>(w * h / target)));
    return static_cast<int32_t>(std::clamp<int64_t>(step, 1, INT32_MAX));
}

void CSkwDet_OutputGeometry(const PageDetectSettings& s, EngineImage* image, PageDetectResults* r,
                            PageCorners* page, Tetragon* pageCopy, int32_t failed,
                            EdgeFitRecord* rec, const EdgeFitRecord* other) {
    SkewGeometry& g = r->geometry;
    g.PageAngle = g.Angle;
    g.page_angle_confidence = g.Confidence;
    if (g.alt_angle_used == 1) {
        g.Angle = g.AltAngle;
        g.Confidence = g.alt_angle_confidence;
    }
    const bool external = s.use_external_page_corners == 1 || s.use_external_tetragon_sides == 1;
    if (external) {
        CSkwDet_SetSkewAngle(*image, s, g.Angle, rec, other, &g, &r->usePage);
        if (s.auto_crop == 0) {
            CSkwDet_AddImageCorners(*image, rec);
            CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, image->width, image->height, rec, other,
                                         &g, &r->usePage);
        }
        return;
    }
    CSkwDet_SetSkewAngle(*image, s, (s.auto_deskew == 1 ? g.Angle : 0.0) + s.preset_rotation, rec,
                         other, &g, &r->usePage);
    int32_t whole = 1;
    if (failed == 0 && s.auto_crop == 1) {
        CSkwDet_CropFallback(s, *image, &g, rec, other, &r->usePage, &whole);
        // No side cuts into the content. A page straightened by its content
        // alone because none of its sides shows an edge (or none was found)
        // is cropped to that content: its edge points lie on the ends of
        // text lines, on the grain of the paper, or on no page.
        if (g.alt_angle_used == 1 &&
            (page->found == 0 || CSkwDet_PageShowsNoEdge(*image, r->usePage, image->xDpi) == 1)) {
            rec->leftCount = rec->rightCount = rec->topCount = rec->bottomCount = 0;
            whole = CSkwDet_KeepContentInside(s, *image, 1, &g, rec, other, &r->usePage, page, &r->page) == 1
                        ? 0 : 1;
        } else if (whole == 0) {
            CSkwDet_KeepContentInside(s, *image, 0, &g, rec, other, &r->usePage, page, &r->page);
        }
    }
    // A page that asks for no crop keeps its size: the bands cut for the
    // search come back whatever "keep_filler_if_no_crop" says (a blank
    // margin of even paper looks like filler to the band search).
    PageBands& b = r->bands;
    if (s.auto_crop == 0 && b.Found_Bands == 1 && r->image_modified == 0) {
        b.Preserve_Bands = 1;
        // A failed restoration leaves the image cut: the geometry then stays
        // where it is, in the cut image's coordinates.
        if (CSkwDet_RestoreBands(b, image) == 0) {
            const double dx = b.Found_Band_Left, dy = b.Found_Band_Top;
            MoveTetragon(&r->page, dx, dy);
            MoveTetragon(&r->usePage, dx, dy);
            MoveTetragon(&r->crop, dx, dy);
            MoveTetragon(&page->rect, dx, dy);
            MoveTetragon(&page->page, dx, dy);
            if (pageCopy != nullptr) MoveTetragon(pageCopy, dx, dy);
        }
    }
    if (whole == 1) {
        CSkwDet_AddImageCorners(*image, rec);
        CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, image->width, image->height, rec, nullptr,
                                     &g, &r->usePage);
    }
}

EngineStatus CSkwDet_DetectPage(int32_t mode, const OrientSettings* orient, PageDetectSettings* s1,
                                EngineImage* image1, PageDetectResults* r1, PageDetectSettings* s2,
                                EngineImage* image2, PageDetectResults* r2) {
    if (s1 == nullptr || image1 == nullptr || r1 == nullptr) return ENGINE_BAD_ARGUMENT;
    const bool duplex = mode == MODULE_BOTH_SIDES;
    if (duplex && (s2 == nullptr || image2 == nullptr || r2 == nullptr)) return ENGINE_BAD_ARGUMENT;
    SideWork front, back;
    const int32_t twoSided = duplex ? 1 : 0;
    EngineStatus st = CSkwDet_DetectPageSide(image1, nullptr, 1, twoSided, *s1, orient,
                                             front.Records(r1));
    if (st < 0) return st;
    CopyTetragons(front, r1);
    if (duplex) {
        st = CSkwDet_DetectPageSide(image2, nullptr, 0, 1, *s2, orient, back.Records(r2));
        if (st < 0) return st;
        CopyTetragons(back, r2);
        const int32_t frontBlack =
            (s1->use_image != PAGE_WORK_GRADIENT && r1->scannerBkg.Scanner_Bkg_Is_Black == 1) ? 1 : 0;
        const int32_t backBlack =
            (s2->use_image != PAGE_WORK_GRADIENT && r2->scannerBkg.Scanner_Bkg_Is_Black == 1) ? 1 : 0;
        const ReconcileSide f{*image1, frontBlack, &front.main, &r1->geometry, &front.failed,
                              &front.page, &front.crop};
        const ReconcileSide b{*image2, backBlack, &back.main, &r2->geometry, &back.failed,
                              &back.page, &back.crop};
        st = CSkwDet_ReconcileSides(*s1, 1, f, b, nullptr, nullptr);
        if (st < 0) return st;
        CopyTetragons(front, r1);
        CopyTetragons(back, r2);
    }
    // Each side's box takes the other side's points on the sides that
    // reconciliation pooled (none on a simplex page).
    CSkwDet_OutputGeometry(*s1, image1, r1, &front.page, &front.pageCopy, front.failed, &front.main,
                           duplex ? &back.main : nullptr);
    if (duplex)
        CSkwDet_OutputGeometry(*s2, image2, r2, &back.page, &back.pageCopy, back.failed, &back.main, &front.main);
    // The colour is sampled where detection saw the page; restored bands
    // move that tetragon with the image.
    EngineStatus cs = SampleColours(*image1, front.pageCopy, r1);
    if (cs != 0) return cs;
    if (duplex) {
        cs = SampleColours(*image2, back.pageCopy, r2);
        if (cs != 0) return cs;
    }
    FinishSide(front, r1);
    if (duplex) FinishSide(back, r2);
    return st;
}

int32_t CSkwDet_MatchScannerBkg(const SBkgDetSettings* settings, ColorBGR colour,
                                const PageDetectResults* results) {
    if (settings == nullptr || results == nullptr) return 1;
    const ScannerBkgInfo& info = results->scannerBkg;
    const int32_t m = settings->backgroundDifference;
    const uint8_t med[3] = {info.Median.blue, info.Median.green, info.Median.red};
    const uint8_t lo[3] = {info.Min.blue, info.Min.green, info.Min.red};
    const uint8_t hi[3] = {info.Max.blue, info.Max.green, info.Max.red};
    for (int i = 0; i < 3; ++i)
        if (!(med[i] < kDarkBelow - m && hi[i] - lo[i] < 2 * m)) return 1;
    const uint8_t page[3] = {colour.blue, colour.green, colour.red};
    for (int i = 0; i < 3; ++i) {
        auto map = [&](uint8_t v) { return settings->hasGamma == 1 ? settings->gammaTable[v] : v; };
        int32_t a, z;
        if (info.Scanner_Bkg_Num > kLeastRangeSamples) {
            a = map(lo[i]) - m * kRangeWidenPercent / 100;
            z = map(hi[i]) + m * kRangeWidenPercent / 100;
        } else {
            a = map(med[i]) - m;
            z = map(med[i]) + m;
        }
        a = std::clamp(a, 0, 255), z = std::clamp(z, 0, 255);
        if (page[i] < a || page[i] > z) return 0;
    }
    return 1;
}
