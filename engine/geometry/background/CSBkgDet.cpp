// CSBkgDet.cpp: scanner-background detection: a 1-bit mask of the pixels of
// the corrected page whose colour lies in the range of the scanner's backing,
// for the fill module (and binarisation) to paint over.
//
//   CSBkgDet_LoadSettings, CSBkgDet_BackgroundRange, CSBkgDet_DetectScannerBkg
//
// Only a dark backing is replaced: a light one already looks like paper. The
// range comes from page detection's samples of the background: with enough
// samples (more than 32) their minimum and maximum widened by a quarter of
// the difference setting, else their median widened by the whole of it. A
// gray page rendered from a colour scan takes each bound from the gray of
// the colour statistic.
#include "engine/geometry/background/CSBkgDet.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/PageRoutines.h"
#include "engine/geometry/GeometrySettings.h"
#include "engine/core/base/Units.h"

namespace {

using module_store::ReadInt;

// Backgrounds lighter than this (less the difference) are not replaced.
constexpr int32_t kDarkBackgroundBelow = 128;
// More samples than this: the range from their extremes.
constexpr int32_t kFewSamples = 32;
constexpr int32_t kExtremeWidening = 25;   // percent of the difference
constexpr int32_t kColorStatistics = 24;

uint8_t Clamp(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }
int32_t GrayOf(const ColorBGR& c) { return (c.blue + 7 * c.green + 2 * c.red) / 10; }

ColorBGR Mapped(ColorBGR c, const SBkgDetSettings& s) {
    if (s.hasGamma != 1) return c;
    return ColorBGR{s.gammaTable[c.blue], s.gammaTable[c.green], s.gammaTable[c.red]};
}

EngineStatus DetectOne(const SBkgDetSettings* s, const PageDetectResults* r, const EngineImage& image,
                       EngineImage* mask) {
    if (s == nullptr || r == nullptr || mask == nullptr) return ENGINE_BAD_ARGUMENT;
    uint8_t lower[3], upper[3];
    if (!Image_IsValid(image) || CSBkgDet_BackgroundRange(s, &r->scannerBkg, image.bits, lower, upper) == 0)
        return ENGINE_OK;
    const int32_t coefficient = s->protectPictures == 1 ? int32_t(s->pictureRejectCoefficient) : 0;
    const int32_t distance = s->doContour == 1 ? Units_ToPixels(s->fillDistance, image.xDpi) : 0;
    return Page_ScannerBackgroundMask(s->protectPictures, distance, image, lower, upper, coefficient, mask);
}

}  // namespace

EngineStatus CSBkgDet_LoadSettings(int32_t store, SBkgDetSettings* s) {
    std::memset(s, 0, sizeof *s);
    int32_t contour = 0, edge = 0, coefficient = 225;
    EngineStatus rc = ReadInt(store, "CSBkgDet.Protect_Pictures.Bool", 0, &s->protectPictures);
    if (rc >= 0) rc = ReadInt(store, "CSBkgDet.Do_Contour.Bool", 0, &contour);
    if (rc >= 0) rc = ReadInt(store, "EdgeCleanup.enable", 0, &edge);
    if (rc >= 0) rc = ReadInt(store, "CSBkgDet.Scanner_Bkg_Diff.Int", 32, &s->backgroundDifference);
    if (rc >= 0) rc = ReadInt(store, "CSBkgDet.Scanner_Bkg_Fill_Dist.Int", 8, &s->fillDistance);
    if (rc >= 0) rc = ReadInt(store, "CSBkgDet.Scanner_Bkg_Picture_Reject_Coe.Int", 225, &coefficient);
    if (rc >= 0) rc = geometry_settings::ReadGamma(store, s->gammaTable, &s->hasGamma);
    if (rc < 0) return rc;
    s->doContour = contour != 0 && edge != 0;
    s->pictureRejectCoefficient = coefficient;
    return ENGINE_OK;
}

int32_t CSBkgDet_BackgroundRange(const SBkgDetSettings* s, const ScannerBkgInfo* b, int32_t pageBits,
                                 uint8_t lower[3], uint8_t upper[3]) {
    if (pageBits == 1) return 0;
    const int32_t d = s->backgroundDifference;
    if (b->Median.blue >= kDarkBackgroundBelow - d) return 0;
    const ColorBGR lo = Mapped(b->Min, *s), mid = Mapped(b->Median, *s), hi = Mapped(b->Max, *s);
    const bool extremes = b->Scanner_Bkg_Num > kFewSamples;
    const int32_t widen = extremes ? d * kExtremeWidening / 100 : d;
    const ColorBGR& from = extremes ? lo : mid;
    const ColorBGR& to = extremes ? hi : mid;
    if (b->Scanner_Bkg_Bitdepth == kColorStatistics && pageBits == 8) {
        const uint8_t l = Clamp(GrayOf(from) - widen), u = Clamp(GrayOf(to) + widen);
        for (int c = 0; c < 3; ++c) {
            lower[c] = l;
            upper[c] = u;
        }
        return 1;
    }
    const uint8_t f[3] = {from.blue, from.green, from.red}, t[3] = {to.blue, to.green, to.red};
    for (int c = 0; c < 3; ++c) {
        lower[c] = Clamp(f[c] - widen);
        upper[c] = Clamp(t[c] + widen);
    }
    return 1;
}

EngineStatus CSBkgDet_DetectScannerBkg(int32_t mode, const SBkgDetSettings* s1, const PageDetectResults* r1,
                                       EngineImage image1, EngineImage* mask1, const SBkgDetSettings* s2,
                                       const PageDetectResults* r2, EngineImage image2, EngineImage* mask2) {
    EngineStatus rc = DetectOne(s1, r1, image1, mask1);
    if (rc < 0 || mode != MODULE_BOTH_SIDES) return rc;
    return DetectOne(s2, r2, image2, mask2);
}
