// PlaneBinarize.cpp: binarisation of one plane by local contrast.
//
//   CBinarize_BinarizePlane
//
// Steps, in order: a fixed contrast level is mapped at once when advanced
// clarity is on; a plane whose brightest sampled value is crowded (clipped
// paper) gets its highlights compressed, so that the paper's faint texture
// does not read as edges; the plane is smoothed when asked; an automatic
// level comes from the nine deciles of the neighbour differences
// (PlaneContrast.h); the row converter decides the edge pixels at that
// gradient level with brightness 0, so every undecided pixel stays white;
// advanced clarity may then raise the level on a speckled page and convert
// again, so that the specks drop out. The map
// keeps the converter's edge decisions, split into decided black and
// decided white by the converter's own bits.
#include "engine/cleanup/binarize/PlaneBinarize.h"

#include <cstring>

#include "engine/cleanup/binarize/AdvancedClarity.h"
#include "engine/cleanup/binarize/PlaneContrast.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Histogram.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

constexpr int32_t kLevels = 256;
constexpr int32_t kMaxFixedLevel = 255;
// The highlight test compares the count at the brightest value W with the
// five values below it; below 6 there are not five.
constexpr int32_t kHighlightSpan = 5;
constexpr int32_t kPercent = 100;
constexpr int32_t kBorderRows = 3;   // rows the converter has no window for

bool IsFixed(int32_t level) { return level >= 0 && level <= kMaxFixedLevel; }

// Compresses the plane's highlights when its brightest sampled value W holds
// more than oversaturation percent of the five values below it together.
void CompressCrowdedHighlights(const BinarizeSettings* s, EngineImage* plane, Tetragon t,
                               const EngineImage* pictureMask, const EngineImage* bkgMask) {
    int32_t histogram[kLevels];
    uint8_t highest = 0, lowest = 0, mode = 0;
    Hist_InTetragon(*plane, t, pictureMask, bkgMask, s->step, histogram, &highest, &lowest, &mode);
    const int32_t w = highest;
    if (w < kHighlightSpan + 1) return;
    int64_t below = 0;
    for (int32_t i = w - kHighlightSpan; i < w; ++i) below += histogram[i];
    if (histogram[w] > below * s->oversaturation / kPercent) Tone_CompressHighlights(plane, w);
}

// Decisions and result of one conversion of the smoothed plane: the edge
// pixels the converter made black are decided black, the others decided
// white.
EngineStatus Convert(const BinarizeSettings* s, EngineImage smoothed, int32_t gradient, EngineImage* decisions,
                     EngineImage* result) {
    static_assert(BINARIZE_DECIDED_WHITE == 255 && BINARIZE_UNDECIDED == 0);
    return CBinarize_ConvertToBitonalMarked(smoothed, result, decisions, gradient, 0, s->edgeAggressiveness,
                                            BINARIZE_DECIDED_BLACK);
}

// The map's border rows, where the converter has no window, are undecided.
void ClearBorderRows(EngineImage* decisions) {
    const int32_t h = decisions->height;
    for (int32_t y = 0; y < h; ++y)
        if (y < kBorderRows || y >= h - kBorderRows)
            std::memset(decisions->rows[y], BINARIZE_UNDECIDED, size_t(decisions->width));
}

}  // namespace

EngineStatus CBinarize_BinarizePlane(const BinarizeSettings* s, int32_t smallest, int32_t largest,
                                     const OrientSettings* orient, EngineImage* plane, Tetragon t,
                                     const EngineImage* pictureMask, const EngineImage* bkgMask,
                                     int32_t* contrast, int32_t* gradient, EngineImage* decisions,
                                     EngineImage* result, EngineImage* smoothed) {
    if (s == nullptr || plane == nullptr || contrast == nullptr || gradient == nullptr || decisions == nullptr ||
        result == nullptr || smoothed == nullptr || !Image_IsValid(*plane) || plane->bits != 8 ||
        plane->channels != 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (Image_CheckEmpty(decisions) < 0 || Image_CheckEmpty(result) < 0 || Image_CheckEmpty(smoothed) < 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);

    const bool fixed = IsFixed(*contrast);
    if (fixed && s->advancedClarity == 1) *contrast = CBinarize_MapContrastLevel(*contrast);

    if (s->darkenOversaturated == 1) CompressCrowdedHighlights(s, plane, t, pictureMask, bkgMask);

    EngineStatus rc = ENGINE_OK;
    if (s->smoothImage == 1) {
        if ((rc = Image_AllocFilled(*plane, smoothed, 0, 0)) < 0) return rc;
        if ((rc = Filter_Smooth3x3(*plane, smoothed)) < 0) return rc;
    } else {
        Image_Clear(smoothed);
        *smoothed = *plane;
        smoothed->buffer = nullptr;   // a view: the plane keeps its pixels
        smoothed->rowBuffers = nullptr;
        smoothed->allocatedRows = 0;
    }

    int32_t converterLevel = *contrast;
    if (!fixed) {
        int32_t histogram[CONTRAST_HISTOGRAM_SIZE];
        CBinarize_ContrastHistogram(*smoothed, t, pictureMask, bkgMask, s->step, histogram);
        *contrast = CBinarize_AutoContrast(s, smallest, largest, histogram);
        converterLevel = CBinarize_MapContrastLevel(*contrast);
    }

    *gradient = CBinarize_GradientThreshold(converterLevel);
    // Every byte of the map's width is written below: the converter's rows
    // and the border rows.
    if ((rc = Image_Alloc(decisions, 8, 1, -1, plane->width, plane->height, plane->xDpi, plane->yDpi, 0)) < 0)
        return rc;
    if ((rc = Image_Alloc(result, 1, 1, -1, plane->width, plane->height, plane->xDpi, plane->yDpi, 0)) < 0)
        return rc;
    if ((rc = Convert(s, *smoothed, *gradient, decisions, result)) < 0) return rc;

    if (s->advancedClarity == 1) {
        int32_t level = *contrast;
        if ((rc = CBinarize_AdvancedClarity(s, orient, *plane, *smoothed, t, pictureMask, bkgMask, *result, &level,
                                            nullptr)) < 0)
            return rc;
        if (level != *contrast) {
            *contrast = level;
            *gradient = CBinarize_GradientThreshold(CBinarize_MapContrastLevel(level));
            if ((rc = Convert(s, *smoothed, *gradient, decisions, result)) < 0) return rc;
        }
    }

    ClearBorderRows(decisions);
    return ENGINE_OK;
}
