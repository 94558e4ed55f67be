// CSkwDetSide.cpp: page detection of one side (see CSkwDetSide.h for the
// order of the steps and what each record receives).
#include "engine/geometry/pagedetect/CSkwDetSide.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetCore.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"
#include "engine/geometry/pagedetect/CSkwDetIllum.h"
#include "engine/geometry/pagedetect/CSkwDetPostProcess.h"
#include "engine/geometry/pagedetect/CSkwDetProjection.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "engine/geometry/pagedetect/CSkwDetStreaks.h"
#include "engine/core/base/Units.h"

namespace {

// The gray weights of a colour side's 1-bit rendering (blue, green, red;
// they sum to 16).
constexpr int kGrayBlue = 2, kGrayGreen = 11, kGrayRed = 3;
// The 1-bit work image is an edge image: outside edge areas every pixel is
// white (brightness level 0), so the background and the paper both come out
// white and only the page's edges and its content are black; inside edge
// areas the threshold lies three quarters of the way from a black window
// minimum to the window's maximum (edge aggressiveness 192).
constexpr uint8_t kBitonalBrightness = 0;
constexpr int32_t kBitonalAggressiveness = 192;
// Level of a white 1-bit background in every channel.
constexpr int32_t kBitonalWhite = 255;
// Upper ends below this make the background black.
constexpr int32_t kBlackBelow = 128;
// The streak search of 1-bit work images: both searches, at most this many.
constexpr int32_t kStreakSearches = STREAK_SEARCH_ALL;
constexpr int32_t kMaxStreaks = 100;
// A page that shows no edge takes its content's angle from this confidence
// of the projection estimate (0 .. 100) on.
constexpr int32_t kLeastContentConfidence = 20;

// Converts the distances in place, so it must run once, on a private copy: a second call would
// scale values that are already pixels. The left and right offsets use the x resolution and the
// top and bottom ones the y resolution. The unit is 1/200 inch, so an offset of 20 at 300 dpi
// becomes 30 pixels.
void ScaleSettings(PageDetectSettings* s, int32_t xDpi, int32_t yDpi) {
    s->offsets_left = Units_ToPixels(s->offsets_left, xDpi);
    s->offsets_right = Units_ToPixels(s->offsets_right, xDpi);
    s->offsets_top = Units_ToPixels(s->offsets_top, yDpi);
    s->offsets_bottom = Units_ToPixels(s->offsets_bottom, yDpi);
    s->thr_crop_crop = Units_ToPixels(s->thr_crop_crop, xDpi);
    s->dx = Units_ToPixels(s->dx, xDpi);
    s->dy = Units_ToPixels(s->dy, xDpi);
}

// The corners go in the order top left, top right, bottom left, bottom right and are inclusive
// pixel positions: a 100 x 50 image gives x from 0 to 99 and y from 0 to 49.
Tetragon WholeImage(EngineImage image) {
    const double w = image.width - 1, h = image.height - 1;
    return Tetragon{0, 0, w, 0, 0, h, w, h};
}

// Step 1's checks: -3, -4, -5 or 0.
EngineStatus CheckSideImage(EngineImage image) {
    // The order of the tests decides which code is returned when several fail. Resolutions must be
    // positive because pixel distances and the one-inch minimum sizes are derived from them.
    if (image.xDpi <= 0 || image.yDpi <= 0) return ENGINE_BAD_RESOLUTION;
    if (image.width <= 0 || image.height <= 0) return ENGINE_BAD_SIZE;
    // The least bytes a row needs: packed bits rounded up for 1-bit images (10 pixels take 2
    // bytes), otherwise one byte per channel (100 pixels of 3 channels take 300). The 64-bit
    // product cannot overflow for a very wide image.
    const int64_t need = image.bits == 1 ? (static_cast<int64_t>(image.width) + 7) / 8
                                         : static_cast<int64_t>(image.channels) * image.width;
    if (need > image.stride) return ENGINE_STRIDE_TOO_SMALL;
    return 0;
}

// A band is the scanner's filler only where its colour lies in the range
// of the scanner background that the corner windows show (widened by the
// band tolerance) and that background is dark: a light band may be the
// page's own paper running to the image border (a blank margin, a page that
// fills the frame), where the cut would take the band's last two rows out of
// the content.
bool BandIsScannerFiller(const PageDetectSettings& s, EngineImage image, const PageBands& bands) {
    // A light band is turned down before the corner windows are sampled at all.
    if (bands.Band_Bkg.blue >= kBlackBelow) return false;
    BkgCornerStats stats{};
    CSkwDet_CornerBkgStats(image, 0, s, &stats);
    // A negative tolerance counts as 0, since it would otherwise narrow the range. With corner
    // limits 10 and 30 and a tolerance of 5, band levels 5 to 35 pass. Channel 0 holds blue, which
    // is why it is compared with the band's blue value.
    const int32_t tolerance = std::max(s.filler_variability, 0);
    const int32_t* c = stats.channel[0];
    return bands.Band_Bkg.blue >= c[BKG_LOW_LOW] - tolerance &&
           bands.Band_Bkg.blue <= c[BKG_HIGH_HIGH] + tolerance;
}

// Filler bands: detected and cut off, or cleared when what is left would
// be no more than one inch plus the (scaled) offsets either way.
EngineStatus HandleBands(const PageDetectSettings& s, EngineImage* image, PageBands* bands) {
    *bands = PageBands{};
    // These fields work in both directions: they carry the correct_ settings into
    // CSkwDet_DetectBands and are read afterwards as band sizes in pixels.
    bands->Found_Band_Left = s.correct_left;
    bands->Found_Band_Right = s.correct_width;
    bands->Found_Band_Top = s.correct_top;
    bands->Found_Band_Bottom = s.correct_height;
    // Clearing the record on this path matters because the request values just stored would
    // otherwise be read as band sizes.
    if (image->bits < 8 || s.page_already_deskewed_and_cropped == 1) {
        *bands = PageBands{};
        return 0;
    }
    CSkwDet_DetectBands(bands, s.filler_variability, *image);
    if (bands->Found_Bands != 1) return 0;
    if (!BandIsScannerFiller(s, *image, *bands)) {
        *bands = PageBands{};
        return 0;
    }
    // leftH and leftW are what remains after the cut, not measures of the left side. An image 3300
    // rows high with bands of 100 and 60 leaves 3140, and at 200 dpi with offsets of 10 and 10 the
    // remainder must exceed 220.
    const int32_t leftH = image->height - bands->Found_Band_Top - bands->Found_Band_Bottom;
    const int32_t leftW = image->width - bands->Found_Band_Left - bands->Found_Band_Right;
    if (leftH <= image->yDpi + s.offsets_top + s.offsets_bottom ||
        leftW <= image->xDpi + s.offsets_left + s.offsets_right) {
        *bands = PageBands{};
        return 0;
    }
    return CSkwDet_RemoveBands(*bands, image);
}

// Marks the columns of the listed streaks (dark ones on a bright background,
// light ones on a dark background) in columnC and copies it to columnA and
// columnB. Columns next to the image's sides are never marked.
void MaskStreakColumns(const StreakEntry* entries, int32_t count, uint8_t bkgLevel,
                       int32_t workWidth, EdgeFitRecord* rec) {
    if (rec->columnA == nullptr || rec->columnB == nullptr || rec->columnC == nullptr) return;
    // The smaller of both widths bounds the writes, because the streak columns come from the work
    // image while the arrays belong to the record.
    const int32_t n = std::min(workWidth, rec->width);
    const bool bright = bkgLevel > 128;
    for (int32_t i = 0; i < count; ++i) {
        // Any kind other than STREAK_LIGHT counts as dark. A streak of the background's own tone
        // is skipped, and a level of exactly 128 counts as a dark background.
        const bool dark = entries[i].kind != STREAK_LIGHT;
        if (dark != bright) continue;
        const int32_t c = entries[i].column;
        // The mark is three columns wide, so the centre needs a neighbour on both sides. In a work
        // image 100 wide, centres 2 to 98 are accepted, and centre 2 marks columns 1 to 3. The
        // second test keeps c + 1 inside the shorter of the two widths.
        if (!(c > 1 && c < workWidth - 1) || c + 1 >= n) continue;
        rec->columnC[c - 1] = rec->columnC[c] = rec->columnC[c + 1] = 1;
    }
    // The copy runs even when no streak was listed, so all three arrays agree over the first n
    // columns and marks already in columnC are carried over.
    for (int32_t x = 0; x < n; ++x) rec->columnA[x] = rec->columnB[x] = rec->columnC[x];
}

}  // namespace

// The resolution is added as a pixel count, which makes it one inch. A side of exactly one inch
// plus the offsets still passes here, whereas HandleBands rejects a remainder of that size.
int32_t CSkwDet_SideTooSmall(EngineImage image, const PageDetectSettings& s) {
    return (image.height < image.yDpi + s.offsets_top + s.offsets_bottom ||
            image.width < image.xDpi + s.offsets_left + s.offsets_right) ? 1 : 0;
}

// One side of a two-sided page is skipped when it is not trusted and the other one is. If both or
// neither are trusted, both sides are detected; a page that is not two-sided is always detected.
int32_t CSkwDet_DetectThisSide(const PageDetectSettings& s, int32_t front, int32_t twoSided) {
    if (twoSided != 1) return 1;
    if (front == 1 && s.trust_front_side == 0 && s.trust_back_side == 1) return 0;
    if (front != 1 && s.trust_back_side == 0 && s.trust_front_side == 1) return 0;
    return 1;
}

// Puts the records into their starting state, with the whole image as page, rectangle and crop.
// CSkwDet_DetectPageSide must call it after the filler bands are cut, because the edge record is
// allocated for the size the image has now.
EngineStatus CSkwDet_InitSideRecords(const PageDetectSettings& s, EngineImage image,
                                     SkewGeometry* geometry, PageCorners* crop, PageCorners* page,
                                     EdgeFitRecord* main, ScannerBkgInfo* info, uint8_t levels[3]) {
    *page = PageCorners{};
    PageResult_Init(image, geometry, &page->page);
    page->rect = page->page;
    *crop = *page;
    // The record is freed as received, so the caller must pass one that can be freed, such as one
    // left by an earlier side. After a failed allocation a second free releases whatever part was
    // obtained.
    EdgeFit_Free(main);
    if (EdgeFit_Alloc(image.width, image.height, main) < 0) {
        EdgeFit_Free(main);
        return ENGINE_NO_MEMORY;
    }
    main->xStep = main->yStep = 1;
    main->image_width = image.width;
    main->chosenClass = -1;
    *info = ScannerBkgInfo{};
    info->Scanner_Bkg_Bitdepth = image.bits;
    const uint8_t dark[3] = {s.org_dark_bkg_threshold.blue, s.org_dark_bkg_threshold.green,
                             s.org_dark_bkg_threshold.red};
    const uint8_t bright[3] = {s.org_bright_bkg_threshold.blue, s.org_bright_bkg_threshold.green,
                               s.org_bright_bkg_threshold.red};
    // The pointer arrays put the colour fields in blue, green, red order, so that one index serves
    // them, the limits and levels.
    uint8_t* mins[3] = {&info->Min.blue, &info->Min.green, &info->Min.red};
    uint8_t* maxs[3] = {&info->Max.blue, &info->Max.green, &info->Max.red};
    uint8_t* meds[3] = {&info->Median.blue, &info->Median.green, &info->Median.red};
    for (int i = 0; i < 3; ++i) {
        *mins[i] = dark[i];
        *maxs[i] = bright[i];
        *meds[i] = levels[i] = static_cast<uint8_t>((dark[i] + bright[i]) / 2);
    }
    // All three upper limits must lie below 128; a single brighter channel makes the background
    // not black.
    info->Scanner_Bkg_Is_Black = (bright[0] < kBlackBelow && bright[1] < kBlackBelow &&
                                  bright[2] < kBlackBelow) ? 1 : 0;
    return 0;
}

void CSkwDet_AddTetragonCorners(Tetragon t, EdgeFitRecord* rec) {
    CSkwDet_AddCornerPoint(t.tlX, t.tlY, rec);
    CSkwDet_AddCornerPoint(t.trX, t.trY, rec);
    CSkwDet_AddCornerPoint(t.blX, t.blY, rec);
    CSkwDet_AddCornerPoint(t.brX, t.brY, rec);
}

// Offsets are pixels. value fills whole bytes in the top and bottom margins but is reduced to one
// bit in the side margins (128 or more sets it), so it must be 0 or 255 for the margins to agree.
void CSkwDet_MaskMargins(EngineImage* bitonal, const PageDetectSettings& s, uint8_t value) {
    if (bitonal == nullptr || bitonal->bits != 1 || !Image_IsValid(*bitonal)) return;
    const int32_t w = bitonal->width, h = bitonal->height;
    const int32_t rowBytes = (w + 7) / 8;
    const int32_t top = std::clamp(s.offsets_top, 0, h), bottom = std::clamp(s.offsets_bottom, 0, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = bitonal->rows[y];
        if (y < top || y >= h - bottom) {
            std::memset(row, value, static_cast<size_t>(rowBytes));
            continue;
        }
        auto put = [&](int32_t x) {
            // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under mask 0x20.
            // Working on single bits leaves the page pixels that share a byte with the margin
            // unchanged.
            const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
            if (value >= 128) row[x >> 3] |= bit;
            else row[x >> 3] &= static_cast<uint8_t>(~bit);
        };
        for (int32_t x = 0; x < std::min(s.offsets_left, w); ++x) put(x);
        for (int32_t x = std::max(0, w - s.offsets_right); x < w; ++x) put(x);
    }
}

// Blackens work pixels near the borders whose source pixel lies outside the background range,
// giving CSkwDet_ScanEdges something to meet where paper and background differ. It clears bits and
// never sets one. A 1-bit source has no levels to test, so it returns without a change.
void CSkwDet_MarkBorderStrips(const PageDetectSettings& s, EngineImage image, EngineImage* bitonal) {
    if (bitonal == nullptr || bitonal->bits != 1 || (image.bits != 8 && image.bits != 24)) return;
    if (!Image_IsValid(image) || !Image_IsValid(*bitonal) || image.width != bitonal->width ||
        image.height != bitonal->height)
        return;
    const int32_t x0 = std::max(0, s.offsets_left), x1 = image.width - std::max(0, s.offsets_right);
    const int32_t y0 = std::max(0, s.offsets_top), y1 = image.height - std::max(0, s.offsets_bottom);
    if (x0 >= x1 || y0 >= y1) return;
    const int32_t bpp = image.bits == 8 ? 1 : image.channels;
    // With an x resolution of 200 the top and bottom strips are 50 rows deep and the side strips
    // 200 columns.
    const int32_t depthY = image.xDpi / 4, depthX = image.xDpi;
    const uint8_t lo[3] = {s.org_dark_bkg_threshold.blue, s.org_dark_bkg_threshold.green,
                           s.org_dark_bkg_threshold.red};
    const uint8_t hi[3] = {s.org_bright_bkg_threshold.blue, s.org_bright_bkg_threshold.green,
                           s.org_bright_bkg_threshold.red};
    auto mark = [&](int32_t ya, int32_t yb, int32_t xa, int32_t xb) {
        // Clipping to the area inside the offsets keeps the masked margins white. Strips may
        // overlap on a small image, which does no harm because clearing a bit twice changes
        // nothing.
        ya = std::max(ya, y0), yb = std::min(yb, y1), xa = std::max(xa, x0), xb = std::min(xb, x1);
        for (int32_t y = ya; y < yb; ++y) {
            const uint8_t* p = image.rows[y];
            uint8_t* b = bitonal->rows[y];
            for (int32_t x = xa; x < xb; ++x) {
                bool outside = false;
                // One channel outside its limits is enough to mark the pixel; a fourth channel is
                // ignored.
                for (int32_t c = 0; c < std::min(bpp, 3); ++c) {
                    const uint8_t v = p[x * bpp + c];
                    if (v < lo[c] || v > hi[c]) outside = true;
                }
                if (outside) b[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
            }
        }
    };
    mark(y0, y0 + depthY, x0, x1);
    mark(y1 - depthY, y1, x0, x1);
    mark(y0, y1, x0, x0 + depthX);
    mark(y0, y1, x1 - depthX, x1);
}

// Resets angle, confidences and edge lists so that the result describes an unrotated image taken
// whole. The list counts must be zeroed before the corners are added, or points of the rejected
// page would remain beside them. The caller has to refresh its own copy of the page afterwards.
void CSkwDet_FallbackWholeImage(EngineImage image, SkewGeometry* g, PageCorners* page,
                                EdgeFitRecord* main) {
    g->MaxIndex = -1;
    g->Angle = g->PageAngle = g->AltAngle = g->ShiftX = g->ShiftY = 0.0;
    g->RotWidth = image.width;
    g->RotHeight = image.height;
    g->alt_angle_used = 0;
    g->Confidence = g->page_angle_confidence = g->alt_angle_confidence = 0;
    g->CropConfidence = g->CropConfidenceLeft = g->CropConfidenceRight = 0;
    g->CropConfidenceTop = g->CropConfidenceBottom = 0;
    g->Support = 0;
    g->DeskewType = 2;
    page->found = 0;
    page->rect = page->page = WholeImage(image);
    main->leftCount = main->rightCount = main->topCount = main->bottomCount = 0;
    main->extraCount = 0;
    CSkwDet_AddTetragonCorners(page->page, main);
    main->chosenClass = -1;
    main->xStep = main->yStep = 1;
}

// Runs one side from checks to final geometry: cut bands, initialise records, build a work image,
// find the page, judge it, then try the content's angle. Gray, colour and gradient work images go
// through edge fitting and post-processing, 1-bit ones through the edge scanner. Negative statuses
// end the run at once; a page that merely cannot be found sets *io.failed and yields the whole
// image. The image itself may be changed or replaced.
EngineStatus CSkwDet_DetectPageSide(EngineImage* image, const EngineImage* gradient, int32_t front,
                                    int32_t twoSided, PageDetectSettings settings,
                                    const OrientSettings* orient, const SideDetectRecords& io) {
    if (image == nullptr || io.results == nullptr || io.crop == nullptr || io.page == nullptr ||
        io.failed == nullptr || io.pageCopy == nullptr || io.second == nullptr || io.main == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *io.failed = 0;
    EngineStatus st = CheckSideImage(*image);
    if (st < 0) return st;
    if (!Image_IsValid(*image)) return ENGINE_BAD_ARGUMENT;

    PageDetectResults& r = *io.results;
    SkewGeometry& g = r.geometry;
    const PageDetectSettings given = settings;
    PageDetectSettings s = settings;
    // Shadow removal is switched off in the working copy because a 1-bit work image has no
    // brightness steps to follow.
    if (s.use_image == PAGE_WORK_BITONAL) s.Remove_Shadows = 0;
    ScaleSettings(&s, image->xDpi, image->yDpi);

    // Must precede the record setup and all size tests, since it can shrink the image.
    st = HandleBands(s, image, &r.bands);
    if (st < 0) return st;

    uint8_t levels[3] = {};
    st = CSkwDet_InitSideRecords(s, *image, &g, io.crop, io.page, io.main, &r.scannerBkg, levels);
    if (st < 0) return st;
    *io.pageCopy = io.page->page;

    const int32_t detect = CSkwDet_DetectThisSide(s, front, twoSided);
    const int32_t tooSmall = CSkwDet_SideTooSmall(*image, given);
    // A page declared deskewed counts as valid from the start, which keeps the final test from
    // rejecting it for want of a search. A side skipped for another reason stays at 0 and ends as
    // the whole image unless its content supplies an angle.
    g.skew_valid = s.page_already_deskewed_and_cropped == 1 ? 1 : 0;
    const bool external = s.use_external_page_corners == 1 || s.use_external_tetragon_sides == 1;

    const bool searched = !(s.page_already_deskewed_and_cropped == 1 || detect == 0 || tooSmall == 1);
    if (!searched) {
        CSkwDet_AddTetragonCorners(io.page->page, io.main);
    } else {
        if (s.use_external_page_corners == 1 && s.use_external_tetragon_sides == 1) return ENGINE_REFUSED_GEOMETRY;
        // work is a descriptor that shares its pixel rows with the input, the caller's gradient or
        // one of these owners. They are declared at this level so that the rows outlast the branch
        // that fills them.
        ImageOwner ownGradient, gray, bitonal;
        EngineImage work = *image;
        BkgCornerStats stats{};
        if (s.use_image == PAGE_WORK_GRADIENT) {
            if (gradient != nullptr) {
                work = *gradient;
            } else {
                if (image->bits == 1) return ENGINE_BAD_CHANNELS;
                const uint8_t lo[3] = {s.org_dark_bkg_threshold.blue, s.org_dark_bkg_threshold.green,
                                       s.org_dark_bkg_threshold.red};
                const uint8_t hi[3] = {s.org_bright_bkg_threshold.blue, s.org_bright_bkg_threshold.green,
                                       s.org_bright_bkg_threshold.red};
                st = Filter_Gradient3x3(*image, lo, hi, ownGradient.get());
                if (st < 0) return st;
                work = *ownGradient;
            }
            CSkwDet_CornerBkgStats(work, 1, s, &stats);
        } else if (s.use_image == PAGE_WORK_BITONAL && image->bits >= 8) {
            EngineImage grayImage = *image;
            if (image->bits != 8) {
                st = Image_Alloc(gray.get(), 8, 1, -1, image->width, image->height, image->xDpi,
                                 image->yDpi, 0);
                if (st < 0) return st;
                // The weights are sixteenths: blue 160, green 80, red 16 give (320 + 880 + 48) /
                // 16 = 78.
                st = Convert_ColorToGray(kGrayBlue, kGrayGreen, kGrayRed, *image, gray.get());
                if (st < 0) return st;
                grayImage = *gray;
            }
            st = Image_Alloc(bitonal.get(), 1, 1, -1, image->width, image->height, image->xDpi,
                             image->yDpi, 1);
            if (st < 0) return st;
            st = CBinarize_ConvertToBitonal(grayImage, bitonal.get(), nullptr, s.page_detect_contrast_thr,
                                            kBitonalBrightness, kBitonalAggressiveness);
            if (st < 0) return st;
            // The margins turn white after binarization, so that marks in them are not met as page
            // edges. The value matches the background level set below.
            CSkwDet_MaskMargins(bitonal.get(), s, 255);
            work = *bitonal;
            CSkwDet_SetBitonalBkgStats(&stats, kBitonalWhite);
        } else {
            // A 1-bit input with PAGE_WORK_BITONAL also arrives here and serves as its own work
            // image.
            CSkwDet_CornerBkgStats(work, 0, s, &stats);
            CSkwDet_WidenBkgToRing(work, s, &stats);
        }
        // Measured levels replace the midpoints from the record setup. They are clamped because
        // the statistics are wider integers than the byte they are stored in.
        for (int i = 0; i < 3; ++i)
            levels[i] = static_cast<uint8_t>(std::clamp(stats.channel[i][BKG_LEVEL], 0, 255));

        if (work.bits > 1) {
            RectGeometry rect{};
            if (external) {
                ExternalGeometryOut out{&r.rect_dev_90_error, &r.rect_dev_attempted,
                                        &r.rect_dev_detected, io.crop, &r.left, &r.right, &r.top,
                                        &r.bottom, &rect, &g, io.page, io.second, io.main};
                st = CSkwDet_UseExternalGeometry(*image, s, out);
                if (st < 0) return st;
            } else {
                // The streak columns are written into the edge record that the fit receives next,
                // so this search has to come first.
                if (s.look_for_streaks == 1) {
                    const int32_t thr = work.bits == 24 ? s.thr_streak_color_edge : s.thr_streak_gray_edge;
                    st = CSkwDet_FindStreaksDeep(work, s.offsets_left, s.offsets_right, s.offsets_top,
                                                 s.offsets_bottom, s.num_lines_check_streaks, thr,
                                                 s.max_streak_width, &stats, io.main->columnA,
                                                 io.main->columnB, io.main->columnC);
                    if (st < 0) return st;
                }
                // The fit takes the four curves as one array in the order left, right, top,
                // bottom. They are copied back before the status is tested, so the results keep
                // them even when the fit fails.
                SideCurve curves[4] = {r.left, r.right, r.top, r.bottom};
                CorePageOutputs out{&r.rect_dev_90_error, &r.rect_dev_attempted, &r.rect_dev_detected,
                                    io.crop, curves, &rect, &g, io.page, io.second, io.main};
                st = CSkwDet_FitPageToEdges(work, s, &stats, levels, out);
                r.left = curves[0], r.right = curves[1], r.top = curves[2], r.bottom = curves[3];
                if (st < 0) return st;
            }
            PostProcessRecords pp{&r, &r.rect_dev_detected, &r.rect_dev_corrected,
                                  PreviewQualityFlags{&r.image_blurry, &r.image_oversaturated,
                                                      &r.image_undersaturated,
                                                      &r.illumination_not_modelled},
                                  &r.x_dpi, &r.y_dpi, &g, io.page, &r.scannerBkg, io.main};
            // The work image may be the input itself, which post-processing
            // may replace; only its resolutions are read afterwards.
            const bool workIsInput = work.rows == image->rows;
            st = CSkwDet_PostProcessPage(image, s, orient, *io.crop, r.left, r.right, r.top, r.bottom,
                                         rect, pp);
            if (st < 0) return st;
            // Post-processing may have given the image new rows, so the old descriptor is renewed
            // rather than used with stale pointers.
            if (workIsInput) work = *image;
            work.xDpi = image->xDpi;
            work.yDpi = image->yDpi;
            if (s.stretch_brightness == 1) {
                const EngineStatus sb = CSkwDet_StretchBrightness(io.page->page, image);
                if (sb < 0) return sb;
                st = sb;
            }
        } else {
            // The count stays 0 when no search is wanted, and the masking below then only brings
            // the three column arrays into line.
            StreakEntry streaks[kMaxStreaks];
            int32_t streakCount = 0;
            if (s.look_for_streaks == 1) {
                st = CSkwDet_FindStreaksBitonal(work, kStreakSearches, s.perc_packed_height_for_streak,
                                                kMaxStreaks, streaks, &streakCount);
                if (st < 0) return st;
                // The side image may be the 1-bit work image itself.
                st = CSkwDet_VerifyStreaks(work, *image, s.thr_streak_color_edge,
                                           s.thr_streak_conf_percent, streaks, &streakCount);
                if (st < 0) return st;
            }
            // Comes after the streak search, which would otherwise count the pixels blackened
            // here, and before the scan that needs them.
            CSkwDet_MarkBorderStrips(s, *image, &work);
            // For a work image binarized above the level is 255, so the dark streaks are the ones
            // masked.
            MaskStreakColumns(streaks, streakCount, levels[0], work.width, io.main);
            st = CSkwDet_ScanEdges(work, s, levels[0], &g, io.page, io.main);
            if (st < 0) return st;
        }

        if (image->xDpi != work.xDpi && work.xDpi > 0)
            s.thr_crop_crop = image->xDpi * s.thr_crop_crop / work.xDpi;
        // Validity is granted provisionally and withdrawn below if the page is under one inch
        // either way, was not found or has too little confidence. The page copy is taken in
        // between, so it keeps the detected page even when the geometry is rebuilt with the
        // passthrough angle.
        g.skew_valid = 1;
        *io.pageCopy = io.page->page;
        if (g.RotHeight < image->yDpi || g.RotWidth < image->xDpi || io.page->found == 0 ||
            g.Confidence < s.min_ok_skew_confidence) {
            g.Angle = 0.0;
            g.MaxIndex = -1;
            g.skew_valid = g.Support = io.page->found = 0;
            CSkwDet_UpdateDeskewGeometry(s.passthrough_angle, image->width, image->height, io.main,
                                         nullptr, &g, &io.page->page);
        }
        // The right and bottom limits are inclusive: a width of 1000 with an offset of 10 gives
        // 989. Corners supplied from outside get no crop confidence here.
        if (!external)
            CSkwDet_CropConfidence(io.page->page, PAGE_SIDES_ALL, io.main, nullptr, s.offsets_left,
                                   s.offsets_top, image->width - s.offsets_right - 1,
                                   image->height - s.offsets_bottom - 1, &g,
                                   static_cast<double>(s.thr_crop_crop));
    }

    bool altAccepted = false;
    // The content's angle is tried when edges may not set the angle or gave no valid one. It is
    // measured within the page found so far.
    if (tooSmall == 0 && s.auto_deskew_content == 1 && (s.auto_deskew_edges == 0 || g.skew_valid == 0)) {
        st = CSkwDet_EstimateSkewByProjection(*image, s.thr_alt_edge, io.page->page, &g);
        if (st < 0) return st;
        if (g.alt_angle_confidence >= s.min_ok_alt_angle_confidence) {
            altAccepted = true;
            // Without a valid edge angle a confident content angle is used as it is. Otherwise it
            // must lie within max_alt_to_page_angle_diff of the edge angle, so text set at a slant
            // does not turn a page whose edges are known.
            if (g.skew_valid == 0 || std::fabs(g.AltAngle - g.Angle) < s.max_alt_to_page_angle_diff)
                g.alt_angle_used = 1;
        }
    } else if (searched && !external && tooSmall == 0 && s.auto_deskew == 1 &&
               (g.skew_valid == 0 || CSkwDet_PageShowsNoEdge(*image, io.page->page, image->xDpi) == 1)) {
        // No side of the page shows its edge (paper as light as the
        // background, a page filling the frame): the "page" was fitted to
        // the ends of the text lines, or not found at all. The content's own
        // lines give the angle when they are clear enough.
        const double edgeAngle = g.Angle;
        // The whole image is searched here, because the page outline is the very thing in doubt.
        st = CSkwDet_EstimateSkewByProjection(*image, s.thr_alt_edge, WholeImage(*image), &g);
        if (st < 0) return st;
        // The stricter minimum wins: a setting of 10 still requires 20, a setting of 35 requires
        // 35.
        if (g.alt_angle_confidence >= std::max(s.min_ok_alt_angle_confidence, kLeastContentConfidence)) {
            altAccepted = true;
            g.alt_angle_used = 1;
        } else {
            // The estimate was handed the geometry and may have written its weak angle there, so
            // the angle saved beforehand is put back.
            g.AltAngle = edgeAngle;
        }
    }
    // The last gate also covers sides that were not searched. An accepted content angle makes up
    // for a missing edge angle, but not for a page under one inch.
    if ((g.skew_valid == 0 && !altAccepted) || g.RotHeight < image->yDpi || g.RotWidth < image->xDpi) {
        *io.failed = 1;
        CSkwDet_FallbackWholeImage(*image, &g, io.page, io.main);
        *io.pageCopy = io.page->page;
    }
    // Negative statuses have returned earlier, so st is 0 or a positive status of the last step
    // that set it. Callers learn of the fallback from *io.failed, not from this value.
    return st;
}
