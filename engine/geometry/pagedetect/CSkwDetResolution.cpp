// CSkwDetResolution.cpp: resolution estimate from the character size and the
// paper-format rules (see CSkwDetResolution.h for the method).
#include "engine/geometry/pagedetect/CSkwDetResolution.h"

#include <algorithm>
#include <cmath>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/recognition/orient/CAOrient.h"

namespace {

// The page is moved in by dpi / 10 in 1/200 inch (a twentieth of an inch),
// at most a sixteenth of its width or height.
constexpr int32_t kInsetDivisor = 10;
// The division by kInsetDivisor comes first and drops the remainder, so the inset grows roughly
// with the square of the resolution: 200 dpi gives 20 x 200 / 200 = 20 pixels, 300 dpi gives 30 x
// 300 / 200 = 45.
constexpr int32_t kInsetUnit = 200;
constexpr int32_t kInsetSpanDivisor = 16;
// Gray of a colour pixel for the estimate: (2 blue + 11 green + 3 red) / 16.
constexpr int32_t kGrayBlue = 2, kGrayGreen = 11, kGrayRed = 3, kGrayShift = 4;
// Peak window of the gray histogram: centres 2 .. 253; the scan away from the
// peak stops 3 levels from either end.
constexpr int32_t kLevelWindowFirst = 2, kLevelWindowLast = 253;
constexpr int32_t kLevelScanLowest = 3;
// Shares of the peak (percent) the levels are taken at.
constexpr int32_t kLevelPercents[3] = {1, 5, 10};
// Three levels from the peak shares plus three from the span; ThresholdLevels appends without a
// bounds check, so this must grow with either group.
constexpr int32_t kMaxLevels = 6;
// Size modes: window centres 2 .. 97; a pass whose modes differ with more
// than these window sums is clearly text and ends the search.
constexpr int32_t kModeFirst = 2, kModeLast = 97;
// The sum that counts is the one of the larger mode: at least 50 heights when characters are
// taller than wide, at least 51 widths when wider than tall. Equal modes do not end the search.
constexpr int32_t kEnoughHeights = 49, kEnoughWidths = 50;
// The estimate is held below max(kMinCeiling, kCeilingFactor x dpi).
constexpr int32_t kMinCeiling = 600;
constexpr int32_t kCeilingFactor = 3;

// Reads two entries on each side, so i must stay within 2 .. size - 3; that is 2 .. 253 for a
// 256-entry histogram, and modes up to 97 need size tables of at least 100 entries.
int32_t Window5(const int32_t* h, int32_t i) { return h[i - 2] + h[i - 1] + h[i] + h[i + 1] + h[i + 2]; }

// The centre with the largest window sum (the first on a tie), and the sum.
void Mode(const int32_t* h, int32_t first, int32_t last, int32_t* mode, int32_t* sum) {
    *mode = first;
    *sum = Window5(h, first);
    for (int32_t i = first + 1; i <= last; ++i)
        if (Window5(h, i) > *sum) {
            *sum = Window5(h, i);
            *mode = i;
        }
}

// A ratio range, both ends excluded.
struct Range {
    double lo, hi;
    bool Holds(double r) const { return lo < r && r < hi; }
};

constexpr Range kLetter{1.2691176470588237, 1.3191176470588235};
constexpr Range kIsoA{1.3885429262394198, 1.4385429262394196};
constexpr Range kLegal{1.6220588235294118, 1.6720588235294116};
constexpr Range kCard2x35{1.69, 1.81};
constexpr Range kCardId1{1.528235294117647, 1.648235294117647};
constexpr Range kForm3x825{2.71, 2.79};
constexpr Range kForm35x85{2.3885714285714283, 2.4685714285714284};
constexpr Range kForm3x725{2.3766666666666665, 2.4566666666666666};
constexpr Range kForm3666x85{2.2786033824331695, 2.3586033824331696};
constexpr Range kForm275x85{3.050909090909091, 3.130909090909091};
constexpr Range kForm275x6{2.1418181818181816, 2.2218181818181817};
constexpr Range kForm4x85{2.085, 2.165};

// Strip widths (inches) of pages whose text runs across their short side.
constexpr double kNarrowStrip = 2.25, kNarrowStripLimit = 2.7;
constexpr double kWideStrip = 3.125, kWideStripLimit = 4.5;

// The order of the values matters: the passes run in this order and the first one that is clearly
// text ends the search.
struct Levels {
    int32_t value[kMaxLevels];
    int32_t count;
};

// The threshold levels of a gray page from its histogram (see the file
// opening); none when nothing was counted.
Levels ThresholdLevels(const int32_t hist[256]) {
    Levels out{{}, 0};
    int32_t lo = -1, hi = -1;
    for (int32_t v = 0; v < 256; ++v)
        if (hist[v] > 0) {
            if (lo < 0) lo = v;
            hi = v;
        }
    if (lo < 0) return out;
    int32_t peak, P;
    Mode(hist, kLevelWindowFirst, kLevelWindowLast, &peak, &P);
    // The levels are sought on the longer side of the peak. With lo = 20, peak = 230 and hi = 250
    // the distances are 210 and 20, so the scan goes down from the peak.
    const bool upwards = peak - lo <= hi - peak;
    for (int32_t percent : kLevelPercents) {
        // Integer division: with P below 100 the 1 percent limit is 0, which no window sum can
        // undercut, so the loop ends there and the span levels alone remain.
        const int32_t limit = percent * P / 100;
        int32_t found = -1;
        if (upwards) {
            for (int32_t i = peak + 1; i <= kLevelWindowLast && found < 0; ++i)
                if (Window5(hist, i) < limit) found = i;
        } else {
            for (int32_t i = peak - 1; i >= kLevelScanLowest && found < 0; --i)
                if (Window5(hist, i) < limit) found = i;
        }
        if (found < 0) break;
        out.value[out.count++] = found;
    }
    // The two distances add up to hi - lo, so the longer one cannot be negative, even when the
    // peak's window centre lies outside lo .. hi. For lo = 20 and peak = 230 the span is 210 and
    // the levels are 125, 177 and 72.
    const int32_t span = upwards ? hi - peak : peak - lo;
    const int32_t base = upwards ? peak : lo;
    out.value[out.count++] = base + span / 2;
    out.value[out.count++] = base + 3 * span / 4;
    out.value[out.count++] = base + span / 4;
    return out;
}

// The best width and height modes over the passes.
struct ModePair {
    // Sums of -1 let the first pass replace these defaults even when it counted no character. If
    // no pass runs at all, the modes stay at 2 and the image's own resolution becomes the lower
    // bound of the estimate.
    int32_t widthMode = kModeFirst, widthSum = -1;
    int32_t heightMode = kModeFirst, heightSum = -1;
};

// Counts the accepted characters of one 1-bit pass into the size modes and
// updates best; *done when the pass is clearly text.
EngineStatus RunPass(EngineImage work, const OrientSettings& orient, uint16_t* rowProfile,
                     uint16_t* columnProfile, ModePair* best, bool* done) {
    RunList runs;
    RunList_Init(&runs);
    EngineStatus rc = RunList_Build(work, &runs);
    if (rc != ENGINE_OK) return rc;
    ComponentList list;
    ComponentList_Init(&list);
    rc = Stats_LabelComponents(work, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart,
                               1, &list);
    int32_t widths[DPI_ESTIMATE_SIZES] = {}, heights[DPI_ESTIMATE_SIZES] = {};
    // Testing rc in the loop condition lets a failed labelling or filter call still reach the two
    // frees below before the error is returned.
    for (int32_t k = 0; rc == ENGINE_OK && k < list.count; ++k) {
        int32_t w = 0, h = 0, valid = 0;
        rc = CSkwDet_IsCharacter(list.items[k], orient, work, rowProfile, columnProfile, &w, &h, &valid);
        if (rc != ENGINE_OK || !valid) continue;
        // A character too large for either table is left out of both, so the two histograms
        // describe the same characters.
        if (w >= 1 && w < DPI_ESTIMATE_SIZES && h >= 1 && h < DPI_ESTIMATE_SIZES) {
            ++widths[w];
            ++heights[h];
        }
    }
    ComponentList_Free(&list);
    RunList_Free(&runs);
    if (rc != ENGINE_OK) return rc;
    int32_t wm, ws, hm, hs;
    Mode(widths, kModeFirst, kModeLast, &wm, &ws);
    Mode(heights, kModeFirst, kModeLast, &hm, &hs);
    // The larger mode of the pass decides which sum competes. With modes 12 wide and 18 high, a
    // height sum of 60 beats a stored 40 whatever the width sums are. All four values are then
    // replaced together, so best describes one single pass.
    if ((wm < hm && hs > best->heightSum) || (hm < wm && ws > best->widthSum) ||
        (wm == hm && (ws > best->widthSum || hs > best->heightSum)))
        *best = ModePair{wm, ws, hm, hs};
    *done = (wm < hm && hs > kEnoughHeights) || (hm < wm && ws > kEnoughWidths);
    return ENGINE_OK;
}

// Changes the resolution fields and resamples nothing: character sizes remain in source pixels,
// and CSkwDet_EstimateDpi scales the mode from this same resolution.
void DeclareWorkDpi(EngineImage* work) { work->xDpi = work->yDpi = DPI_ESTIMATE_WORK_DPI; }

}  // namespace

// A rejected component is no error: the result is ENGINE_OK with valid, width and height all 0.
// The caller must therefore test valid as well as the status.
EngineStatus CSkwDet_IsCharacter(const ComponentItem& item, const OrientSettings& orient,
                                 EngineImage work, uint16_t* rowProfile, uint16_t* columnProfile,
                                 int32_t* width, int32_t* height, int32_t* valid) {
    if (width == nullptr || height == nullptr || valid == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *width = *height = *valid = 0;
    // The profiles are work buffers allocated by the caller, so a null one is reported as a failed
    // allocation.
    if (rowProfile == nullptr || columnProfile == nullptr) return Engine_Error(ENGINE_NO_MEMORY);
    // The limits are paired by position, so the order of this list must be kept.
    const OrientFilterLimits limits{orient.minPixels,        orient.minWidthHeight,
                                    orient.maxWhHwRatio,     orient.maxCompPageRatio,
                                    orient.minBlacknessPerc, orient.maxBlacknessPerc,
                                    orient.aspectRatioKill,  orient.aspectRatioAllow,
                                    orient.thrAngleDev45,    orient.maxTransitionsComplex,
                                    orient.maxTransitionsSimple};
    int32_t passes = 0, complex = 0;
    const EngineStatus rc =
        CAOrient_FilterComponent(item, work, limits, rowProfile, columnProfile, &passes, &complex);
    if (rc != ENGINE_OK) return rc;
    // First and last are both inside the component: columns 10 to 21 make a width of 12.
    if (passes) {
        *width = item.lastColumn - item.firstColumn + 1;
        *height = item.lastRow - item.firstRow + 1;
        *valid = 1;
    }
    return ENGINE_OK;
}

namespace {

// The rules of the paper-format table, first match wins; the estimate where
// none holds.
int32_t FormatResolution(int32_t estimate, int32_t textFlag, int32_t pageWidth, int32_t pageHeight) {
    const double S = std::min(pageWidth, pageHeight), L = std::max(pageWidth, pageHeight);
    // Keeps the divisions by S and by estimate below away from zero.
    if (S < 1.0 || estimate < 1) return estimate;
    // From here on 1 means that the text lines run along the short side.
    const int32_t along = pageWidth > pageHeight ? !textFlag : textFlag;
    const double ratio = L / S;
    const double length = L / estimate;
    // Averages the resolutions implied by the short side p and the long side q, in inches, and
    // rounds. A page of 1700 x 2200 pixels estimated at 230 dpi is 9.57 inches long, passes the
    // first rule and gives (200 + 200) / 2 = 200.
    auto snap = [&](double p, double q) {
        return static_cast<int32_t>((S / p + L / q) / 2.0 + 0.5);
    };
    if (kLetter.Holds(ratio) && length > 7.5) return snap(8.5, 11.0);
    // All sizes of this series share one ratio, so the estimated length picks among three of them.
    // A page of 1654 x 2338 pixels at an estimate of 180 is 12.99 inches long, takes 8.27 x 11.69
    // and gives 200.
    if (kIsoA.Holds(ratio) && length > 6.5) {
        if (length < 10.0) return snap(5.83, 8.27);
        if (length < 14.0) return snap(8.27, 11.69);
        return snap(11.69, 16.54);
    }
    // Ratios between 1.622 and 1.648 also fit kCardId1 and are passed on to the rules below; 8.5 x
    // 14 itself, at 1.647, is among them.
    if (kLegal.Holds(ratio) && length > 9.5 && !kCardId1.Holds(ratio)) return snap(8.5, 14.0);
    if (along == 0) {
        if (kCard2x35.Holds(ratio) && length < 6.0) return snap(2.0, 3.5);
        if (kCardId1.Holds(ratio) && length < 6.0) return snap(2.125, 3.375);
        // The length is at least 6 inches here, since shorter pages left one line earlier; 9
        // inches then separates the card from the long sheet.
        if (kCardId1.Holds(ratio) && kLegal.Holds(ratio))
            return length <= 9.0 ? snap(2.125, 3.375) : snap(8.5, 14.0);
        if (length < 10.0) {
            if (kForm3x825.Holds(ratio)) return snap(3.0, 8.25);
            // The two ranges share the ratios 2.389 to 2.457, where shape cannot tell the forms
            // apart and the length decides at 7.75 inches.
            const bool f35 = kForm35x85.Holds(ratio), f3 = kForm3x725.Holds(ratio);
            if (f35 && !f3) return snap(3.5, 8.5);
            if (f3 && !f35) return snap(3.0, 7.25);
            if (f3 && f35) return length < 7.75 ? snap(3.0, 7.25) : snap(3.5, 8.5);
            if (kForm3666x85.Holds(ratio)) return snap(3.666, 8.5);
            if (kForm275x85.Holds(ratio)) return snap(2.75, 8.5);
        }
        // These ranges overlap from 2.142 to 2.165; there the split is at 7.25 inches, midway
        // between the lengths 6 and 8.5.
        const bool f6 = kForm275x6.Holds(ratio), f4 = kForm4x85.Holds(ratio);
        if (f6 && !f4 && length < 9.0) return snap(2.75, 6.0);
        if (f4 && !f6 && length < 10.0) return snap(4.0, 8.5);
        if (f4 && f6 && length < 10.0) return length < 7.25 ? snap(2.75, 6.0) : snap(4.0, 8.5);
    } else {
        // Strips are judged by their short side alone, whatever their length. A short side of 450
        // pixels at an estimate of 180 is 2.5 inches, so it counts as 2.25 inches and gives 200.
        const double width = S / estimate;
        if (width < kNarrowStripLimit) return static_cast<int32_t>(S / kNarrowStrip + 0.5);
        if (width < kWideStripLimit) return static_cast<int32_t>(S / kWideStrip + 0.5);
    }
    return estimate;
}

}  // namespace

// A format result outside the permitted resolutions is dropped, not clamped, and the estimate
// comes back unchanged.
int32_t CSkwDet_SnapResolution(int32_t estimate, int32_t textFlag, int32_t pageWidth,
                               int32_t pageHeight) {
    const int32_t snapped = FormatResolution(estimate, textFlag, pageWidth, pageHeight);
    if (snapped < DPI_ESTIMATE_LEAST_DPI || snapped > DPI_ESTIMATE_MOST_DPI) return estimate;
    return snapped;
}

// The image's resolution fields are written in the last step, so every error return leaves them as
// they were. The pixels are not modified: each pass works on a copy.
EngineStatus CSkwDet_EstimateDpi(EngineImage* image, OrientSettings orient, Tetragon page,
                                 int32_t pageWidth, int32_t pageHeight) {
    if (image == nullptr || !Image_IsValid(*image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage src = *image;
    const int32_t dpi = src.xDpi;

    // The page moved in, in whole pixels.
    const int64_t bySize = std::max<int64_t>(0, int64_t{dpi / kInsetDivisor} * dpi / kInsetUnit);
    // The shorter of the left side's height and the top side's width. fmin ignores a single NaN; a
    // span that is still not finite gives no inset, and the clamp keeps the conversion to an
    // integer defined.
    const double span = std::fmin(page.blY - page.tlY, page.trX - page.tlX);
    const int64_t bySpan = std::isfinite(span) ? static_cast<int64_t>(std::clamp(span, -1e9, 1e9)) / kInsetSpanDivisor : 0;
    Tetragon work = page;
    Tetra_Offset(static_cast<double>(std::min(bySize, bySpan)), &work);

    // One entry per row and one per column, allocated once and lent to every pass.
    PoolArray<uint16_t> rowProfile = PoolArray<uint16_t>::Zeroed(size_t(src.height));
    PoolArray<uint16_t> columnProfile = PoolArray<uint16_t>::Zeroed(size_t(src.width));
    if (!rowProfile || !columnProfile) return Engine_Error(ENGINE_NO_MEMORY);

    ModePair best;
    EngineStatus rc = ENGINE_OK;
    if (src.bits == 1) {
        ImageOwner bw;
        // Whitening outside the page alters pixels, so it must run on a duplicate and not on the
        // caller's image.
        if ((rc = Image_Duplicate(src, bw.get())) != ENGINE_OK) return rc;
        DeclareWorkDpi(bw.get());
        Bits_WhiteOutsideTetra(bw.get(), work);
        bool done = false;
        if ((rc = RunPass(*bw, orient, rowProfile.get(), columnProfile.get(), &best, &done)) != ENGINE_OK)
            return rc;
    } else {
        ImageOwner gray;
        if ((rc = Image_Alloc(gray.get(), 8, 1, -1, src.width, src.height, DPI_ESTIMATE_WORK_DPI,
                              DPI_ESTIMATE_WORK_DPI, 0)) != ENGINE_OK)
            return rc;
        // Pixels outside the page stay at 255 and are not counted in the histogram, so the
        // surroundings cannot shift the peak.
        Image_Fill(gray.get(), 0xFF);
        int32_t hist[256] = {};
        const double top = std::fmin(work.tlY, work.trY), bottom = std::fmax(work.blY, work.brY);
        // Limited to the image before the conversion to an integer. A NaN corner fails the
        // comparison and gives row 0 here, or the image height for y1.
        const int32_t y0 = top > 0.0 ? static_cast<int32_t>(std::fmin(top, src.height)) : 0;
        const int32_t y1 = bottom < src.height ? static_cast<int32_t>(std::fmax(bottom, 0.0)) : src.height;
        const int32_t pixelBytes = src.bits == 8 ? 1 : src.channels;
        for (int32_t y = y0; y < y1; ++y) {
            int32_t f, l;
            Tetra_RowRange(y, work, &f, &l);
            f = std::max(f, 0);
            l = std::min(l, src.width - 1);
            if (f > l) continue;
            const uint8_t* s = src.rows[y] + static_cast<size_t>(f) * pixelBytes;
            uint8_t* g = gray->rows[y];
            for (int32_t x = f; x <= l; ++x, s += pixelBytes) {
                // The weights add up to 16, so the shift by 4 keeps the result within 0 .. 255:
                // bytes 100, 200, 50 give 2550 >> 4 = 159.
                const int32_t v = pixelBytes == 1
                                      ? s[0]
                                      : (kGrayBlue * s[0] + kGrayGreen * s[1] + kGrayRed * s[2]) >> kGrayShift;
                g[x] = static_cast<uint8_t>(v);
                ++hist[v];
            }
        }
        const Levels levels = ThresholdLevels(hist);
        // Every level thresholds the same gray copy, and best carries the strongest pass from one
        // level to the next.
        for (int32_t k = 0; k < levels.count; ++k) {
            ImageOwner bw;
            if ((rc = Convert_ToBitonal(*gray, bw.get(), levels.value[k])) != ENGINE_OK) return rc;
            DeclareWorkDpi(bw.get());
            bool done = false;
            if ((rc = RunPass(*bw, orient, rowProfile.get(), columnProfile.get(), &best, &done)) != ENGINE_OK)
                return rc;
            if (done) break;
        }
    }

    // The larger mode is taken as the character size; a size of DPI_ESTIMATE_CHARACTER pixels
    // corresponds to DPI_ESTIMATE_WORK_DPI, and other sizes scale in proportion.
    const int32_t m = std::max(best.widthMode, best.heightMode);
    int32_t estimate = m * DPI_ESTIMATE_WORK_DPI / DPI_ESTIMATE_CHARACTER;
    const int32_t textFlag = best.heightMode > best.widthMode;
    const int64_t ceiling = std::max<int64_t>(kMinCeiling, int64_t{kCeilingFactor} * dpi);
    // At 200 dpi the estimate is held within 200 .. 600, at 300 dpi within 300 .. 900. The format
    // rules run afterwards, so a recognised format can still give a value below the image's own
    // resolution.
    estimate = static_cast<int32_t>(std::min<int64_t>(std::max(estimate, dpi), ceiling));
    estimate = CSkwDet_SnapResolution(estimate, textFlag, pageWidth, pageHeight);
    image->xDpi = image->yDpi = estimate;
    return ENGINE_OK;
}
