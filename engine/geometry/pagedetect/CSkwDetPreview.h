// CSkwDetPreview.h: the image-quality check of a preview side: blur, burnt-out
// white and a flat (undersaturated) tone, measured in a grid of cells over
// the page.
//
//   Check   CSkwDet_PreviewQualityCheck, CSkwDet_PreviewCellGrid,
//           CSkwDet_PreviewVerdict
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

#include "engine/core/base/EngineRecords.h"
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

// The cell grid over the moved-in page of a side of width x height with the
// move-in distance d: cells of (width - 2 d) / 3 x (height - 2 d) / 4 pixels
// (a size below 1 gives a single cell that way), columns
// (longer of the top and bottom extent + cell width / 2) / cell width held to
// 1..4, rows likewise held to 1..5.
void CSkwDet_PreviewCellGrid(int32_t width, int32_t height, int32_t d, Tetragon movedIn,
                             int32_t* columns, int32_t* rows);

// The flags from the cells (table entry (j, i) for column i, row j): blurry
// when every cell is blank or the blurry cells that are not blank exceed
// (cells - blank) x Blur_Count_Perc_Threshold / 100; over- and
// undersaturated when such cells (blank ones too) exceed their threshold
// percentage of the cells (integer limits, strict comparisons).
void CSkwDet_PreviewVerdict(const PageDetectSettings& settings,
                            const CellQuality table[PREVIEW_MAX_ROWS][PREVIEW_MAX_COLUMNS],
                            int32_t columns, int32_t rows, int32_t* blurry, int32_t* oversaturated,
                            int32_t* undersaturated);

// Measures one cell of gray (8-bit, the size of side) into *out (cleared
// first). A cell leaving no room for the passes keeps zero counts and is
// blank. Returns 0, or -9 for a missing record, a gray image of another size
// or a step or edge threshold of 0 or less (the record stays cleared).
EngineStatus CSkwDet_MeasureCellQuality(PageDetectSettings settings, const EngineImage& side,
                                        EngineImage gray, Tetragon cell, CellQuality* out);
