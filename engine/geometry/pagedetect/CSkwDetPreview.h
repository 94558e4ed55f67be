// CSkwDetPreview.h: the image-quality check of a preview side: blur, burnt-out
// white and a flat (undersaturated) tone, measured in a grid of cells over
// the page.
//
//   Check   CSkwDet_PreviewQualityCheck
//   Cell    CellQuality, CSkwDet_MeasureCellQuality
//
// A cell is measured on a gray rendering of the side in two passes. The first
// samples the cell on a coarse grid: the pixel-to-pixel differences two
// pixels apart give the cell's noise level (the difference that only a given
// share of the samples reaches), the values its dark and light ends. The
// second looks at five pixels in a row and in a column around each sample:
// a steep centre between two flat shoulders is a sharp (strong) transition,
// a steady rise over the five pixels is strong when it is large and a weak
// ramp when it only clears the noise. A sharp page has many strong
// transitions for each weak ramp; a blurred one smears every edge into
// ramps. Thresholds follow the cell's own contrast and noise, so a pale or a
// noisy page is judged by the same rule. Cells with hardly any transitions
// are blank and do not vote on blur. Distances are pixels of the side image.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// The most columns and rows of the cell grid.
constexpr int32_t PREVIEW_MAX_COLUMNS = 4;
constexpr int32_t PREVIEW_MAX_ROWS = 5;

// The measurement of one cell.
struct CellQuality {
    int32_t weakHorizontal;     // weak horizontal ramps
    int32_t strongHorizontal;   // strong horizontal transitions
    int32_t weakVertical;
    int32_t strongVertical;
    int32_t whiteSamples;       // first-pass samples of value 255
    int32_t samples;            // pixels the first pass visited
    int32_t differenceLevel;    // 0 to 255
    int32_t edgeThreshold;      // thresholds the second pass used
    int32_t rampThreshold;
    int32_t shoulderMargin;
    int32_t blank;              // 1 or 0
    int32_t blurry;
    int32_t oversaturated;
    int32_t undersaturated;
};

static_assert(sizeof(CellQuality) == 14 * sizeof(int32_t));

// The flags the check sets.
struct PreviewQualityFlags {
    int32_t* blurry;
    int32_t* oversaturated;
    int32_t* undersaturated;
    int32_t* illuminationNotModelled;
};

// Measures the page of side (8- or 24-bit; a colour side is measured through
// its gray (blue + 7 green + 2 red) / 10) in at most 4 x 5 cells and sets the
// flags (all four cleared first; the last is only cleared). Nothing is
// measured when "do_blur_and_illumination_check" is not 1, or when the page
// moved in by Blur_Illum_Step_In_Dist is 1 pixel wide or high or less.
// Returns 0; -9 for a 1-bit side, a missing flag or a step or edge threshold
// of 0 or less; -1 when the gray image cannot be allocated.
EngineStatus CSkwDet_PreviewQualityCheck(PageDetectSettings settings, const EngineImage& side,
                                         Tetragon page, PreviewQualityFlags flags);

// Measures one cell of gray (8-bit, the size of side) into *out (cleared
// first). A cell leaving no room for the passes keeps zero counts and is
// blank. Returns 0, or -9 for a missing record, a gray image of another size
// or a step or edge threshold of 0 or less (the record stays cleared).
EngineStatus CSkwDet_MeasureCellQuality(PageDetectSettings settings, const EngineImage& side,
                                        EngineImage gray, Tetragon cell, CellQuality* out);
