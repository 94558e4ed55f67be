// CSkwDetPreview.cpp: the preview image-quality check (see CSkwDetPreview.h
// for the method).
#include "engine/geometry/pagedetect/CSkwDetPreview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Geom.h"

namespace {

// Gray from colour: (blue + 7 green + 2 red) / 10.
constexpr int32_t kGrayBlue = 1, kGrayGreen = 7, kGrayRed = 2;
// Cells across and down when the page fills the image (the cell size is the
// image less the moved-in margins over these).
constexpr int32_t kCellsAcross = 3, kCellsDown = 4;
// Distance of the first pass's pixel differences, and the border the second
// pass keeps from the cell's rows and columns.
constexpr int32_t kDiffDistance = 2;
// The windows reach two pixels to each side of their centre, so this border keeps their reads
// inside the cell and the image.
constexpr int32_t kWindowBorder = 3;
// The ramp threshold is at least this, and at least 3 x the noise level.
constexpr int32_t kMinRampThreshold = 16;
constexpr int32_t kRampNoiseFactor = 3;

bool BadSteps(const PageDetectSettings& s) {
    return s.Blur_Illum_Step_X <= 0 || s.Blur_Illum_Step_Y <= 0 || s.Blur_Illum_Edge_Threshold <= 0;
}

// Counts five pixels a..e into strong or weak.
inline void TestWindow(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t t, int32_t r,
                       int32_t m, int32_t* strong, int32_t* weak) {
    // A jump across the centre counts as strong only with flat shoulders and the centre strictly
    // between them, as in 200, 200, 120, 40, 40. A jump that fails this returns uncounted and is
    // not tried as a ramp.
    if (std::abs(d - b) > t) {
        if (std::abs(a - b) < m && std::abs(d - e) < m &&
            ((a > c && b > c && d < c && e < c) || (a < c && b < c && d > c && e > c)))
            ++*strong;
        return;
    }
    // Only strictly rising or falling windows are ramps. With t = 64 and r = 16, the values 100,
    // 110, 125, 140, 150 change by 50 and count as weak; 100, 120, 140, 160, 180 change by 80 and
    // count as strong.
    if ((a < b && b < c && c < d && d < e) || (a > b && b > c && c > d && d > e)) {
        const int32_t change = std::abs(e - a);
        if (change > t) ++*strong;
        else if (change > r) ++*weak;
    }
}

// The cell columns (or rows) over an extent: (extent + cell / 2) / cell held
// to 1..most; a cell size below 1 gives one.
int32_t CellCount(double extent, int32_t cell, int32_t most) {
    if (cell < 1) return 1;
    // Rounds to the nearest count: an extent of 900 with cells of 400 gives 1100 / 400 = 2.75, so
    // 2 cells. The negated test below sends a NaN to 1.
    const double n = (extent + cell / 2) / cell;
    if (!(n >= 1.0)) return 1;
    return n >= most ? most : static_cast<int32_t>(n);
}

}  // namespace

// Works in two passes over the same cell. The first collects differences and gray values, from
// which the noise level and the contrast set the thresholds; the second uses these to sort
// five-pixel windows into strong and weak. Pixels come from gray, while side gives only the size
// that gray must match. The result is cleared first, so a rejected call leaves a zeroed record.
EngineStatus CSkwDet_MeasureCellQuality(PageDetectSettings s, const EngineImage& side,
                                        EngineImage gray, Tetragon cell, CellQuality* out) {
    if (out == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *out = CellQuality{};
    if (BadSteps(s) || gray.rows == nullptr || gray.bits != 8 || gray.width != side.width ||
        gray.height != side.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t width = side.width, height = side.height;
    const int32_t sx = s.Blur_Illum_Step_X, sy = s.Blur_Illum_Step_Y;
    // Corners are clamped before the cast because converting a double outside the range of int32_t
    // is undefined.
    auto trunc = [](double v) {
        return static_cast<int32_t>(std::clamp(v, -1.0e9, 1.0e9));
    };
    // The rows run from the higher top corner to the lower bottom corner, so a tilted cell is
    // covered whole; the column range is then found row by row.
    const int32_t y0 = std::max(0, std::min(trunc(cell.tlY), trunc(cell.trY)));
    const int32_t y1 = std::min(height, std::max(trunc(cell.blY), trunc(cell.brY)));
    auto columns = [&](int32_t y, int32_t* xa, int32_t* xb) {
        int32_t f, l;
        Tetra_RowRange(y, cell, &f, &l);
        *xa = std::max(0, f);
        *xb = std::min(width, l);
    };

    int64_t diffs[256] = {}, values[256] = {};
    int64_t samples = 0;
    // Stopping short by the difference distance keeps the row read below inside the cell and the
    // image.
    for (int32_t y = y0; y < y1 - kDiffDistance; y += sy) {
        int32_t xa, xb;
        columns(y, &xa, &xb);
        const uint8_t* row = gray.rows[y];
        const uint8_t* below = gray.rows[y + kDiffDistance];
        for (int32_t x = xa; x < xb - kDiffDistance; x += sx) {
            // Each sample adds one gray value but two differences, one across and one down, which
            // is why n is twice the samples.
            ++samples;
            ++diffs[std::abs(row[x] - row[x + kDiffDistance])];
            ++diffs[std::abs(row[x] - below[x])];
            ++values[row[x]];
        }
    }
    // Noise level: the least difference that fewer than the jitter share of
    // the differences reach.
    const int64_t n = 2 * samples;
    const int64_t jitter = int64_t{s.Blur_Illum_Jitter_Perc} * n / 100;
    int64_t reaching = n - diffs[0];   // differences of 1 or more
    int32_t level = 0;
    // With 4000 differences and a jitter share of 5 % the limit is 200. If 3700 of them are 0 and
    // 150 are 1, then 300 reach 1 but only 150 reach 2, so the level is 2. A limit of 0, as in an
    // empty cell, leaves the level at 0.
    for (int32_t k = 1; k < 256; ++k) {
        if (reaching < jitter) {
            level = k;
            break;
        }
        reaching -= diffs[k];
    }
    // The darkest and the brightest hundredth are passed over so that a few outliers do not set
    // the contrast. Below 100 samples the share is 0 and the real extremes are taken; without
    // samples the presets 0 and 255 stay.
    const int64_t share = samples / 100;
    int32_t low = 0, high = 255;
    int64_t run = 0;
    for (int32_t v = 0; v < 256; ++v)
        if ((run += values[v]) > share) {
            low = v;
            break;
        }
    run = 0;
    for (int32_t v = 255; v >= 0; --v)
        if ((run += values[v]) > share) {
            high = v;
            break;
        }
    out->whiteSamples = static_cast<int32_t>(std::min<int64_t>(values[255], INT32_MAX));
    out->samples = static_cast<int32_t>(std::min<int64_t>(samples, INT32_MAX));
    out->differenceLevel = level;

    // A noise level of 4 gives 16, the minimum; a level of 10 gives 30.
    const int32_t r = std::max(kRampNoiseFactor * level, kMinRampThreshold);
    // Half the contrast, held to the setting, then raised to at least twice the ramp threshold,
    // even above the setting. Levels 20 and 220 with a setting of 80 give 80; levels 100 and 140
    // give 20, raised to 32 when r is 16.
    int32_t t = std::min((high - low) / 2, s.Blur_Illum_Edge_Threshold);
    if (t <= 2 * r) t = 2 * r;
    // The shoulder margin shrinks or grows with the threshold: a margin of 10 for a setting of 80
    // becomes 4 when t is 32.
    const int32_t m = static_cast<int32_t>(int64_t{s.Blur_Illum_Margin} * t / s.Blur_Illum_Edge_Threshold);
    out->edgeThreshold = t;
    out->rampThreshold = r;
    out->shoulderMargin = m;

    for (int32_t y = y0 + kWindowBorder; y < y1 - kWindowBorder; y += sy) {
        int32_t xa, xb;
        columns(y, &xa, &xb);
        const uint8_t* const* p = gray.rows;
        const uint8_t* row = p[y];
        for (int32_t x = xa + kWindowBorder; x < xb - kWindowBorder; x += sx) {
            TestWindow(row[x - 2], row[x - 1], row[x], row[x + 1], row[x + 2], t, r, m,
                       &out->strongHorizontal, &out->weakHorizontal);
            // The vertical counts come from windows running down a column, so they respond to
            // changes from row to row.
            TestWindow(p[y - 2][x], p[y - 1][x], row[x], p[y + 1][x], p[y + 2][x], t, r, m,
                       &out->strongVertical, &out->weakVertical);
        }
    }

    const int32_t cut = s.Blur_Illum_Blank_Cuttoff;
    // All four counts must be below the cutoff; enough ramps or edges in one direction make the
    // cell usable.
    out->blank = out->weakHorizontal < cut && out->strongHorizontal < cut &&
                 out->weakVertical < cut && out->strongVertical < cut;
    if (!out->blank) {
        auto blurred = [&](int32_t strong, int32_t weak) {
            // Strong windows as a percentage of weak ones: 30 against 200 is 15, blurred for a
            // threshold of 20. Without weak windows the direction counts as sharp, which also
            // avoids a division by 0. One blurred direction is enough to mark the cell.
            return weak > 0 && 100.0 * strong / weak < s.Blur_Threshold;
        };
        out->blurry = blurred(out->strongHorizontal, out->weakHorizontal) ||
                      blurred(out->strongVertical, out->weakVertical);
    }
    // Only samples of exactly 255 count as saturated.
    out->oversaturated =
        samples > 0 && 100.0 * static_cast<double>(values[255]) / static_cast<double>(samples) >
                           s.Oversaturated_Perc_Threshold;
    // The test uses the noise level from the first pass, not the gray values.
    out->undersaturated = level >= s.Undersaturated_Threshold;
    return ENGINE_OK;
}

void CSkwDet_PreviewCellGrid(int32_t width, int32_t height, int32_t d, Tetragon in,
                             int32_t* columns, int32_t* rows) {
    // The cell size comes from the image, not the page, so a smaller page gets fewer cells. A
    // width of 1700 with d = 50 gives cells of 533, and an inset page 800 wide then has (800 +
    // 266) / 533 = 2 columns.
    const int32_t cellW = static_cast<int32_t>((int64_t{width} - 2 * int64_t{d}) / kCellsAcross);
    const int32_t cellH = static_cast<int32_t>((int64_t{height} - 2 * int64_t{d}) / kCellsDown);
    *columns = CellCount(std::max(in.trX - in.tlX, in.brX - in.blX), cellW, PREVIEW_MAX_COLUMNS);
    *rows = CellCount(std::max(in.blY - in.tlY, in.brY - in.trY), cellH, PREVIEW_MAX_ROWS);
}

void CSkwDet_PreviewVerdict(const PageDetectSettings& s,
                            const CellQuality table[PREVIEW_MAX_ROWS][PREVIEW_MAX_COLUMNS],
                            int32_t nx, int32_t ny, int32_t* blurryFlag, int32_t* overFlag,
                            int32_t* underFlag) {
    // Keeps the indices inside the table and the cell count at 1 or more.
    nx = std::clamp(nx, 1, PREVIEW_MAX_COLUMNS);
    ny = std::clamp(ny, 1, PREVIEW_MAX_ROWS);
    int32_t blank = 0, blurry = 0, over = 0, under = 0;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const CellQuality& c = table[j][i];
            blank += c.blank;
            // Blank cells are left out of the blur vote but still count for saturation. With 12
            // cells, 4 of them blank, and limits of 25 %, more than 2 blurry cells set the blur
            // flag, while saturation needs more than 3. A page whose cells are all blank is
            // reported as blurry.
            blurry += !c.blank && c.blurry;
            over += c.oversaturated;
            under += c.undersaturated;
        }
    const int32_t cells = nx * ny;
    *blurryFlag = blank == cells || blurry > (cells - blank) * s.Blur_Count_Perc_Threshold / 100;
    *overFlag = over > s.Oversaturation_Count_Perc_Threshold * ny * nx / 100;
    *underFlag = under > s.Undersaturation_Count_Perc_Threshold * ny * nx / 100;
}

EngineStatus CSkwDet_PreviewQualityCheck(PageDetectSettings s, const EngineImage& side,
                                         Tetragon page, PreviewQualityFlags flags) {
    if (flags.blurry == nullptr || flags.oversaturated == nullptr ||
        flags.undersaturated == nullptr || flags.illuminationNotModelled == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    *flags.blurry = *flags.oversaturated = *flags.undersaturated = 0;
    *flags.illuminationNotModelled = 0;
    // The flags are already cleared here, so a check that is switched off reports no defects.
    if (s.do_blur_and_illumination_check != 1) return ENGINE_OK;
    // The steps are loop steps and the edge threshold a divisor.
    if (BadSteps(s) || !Image_IsValid(side)) return Engine_Error(ENGINE_BAD_ARGUMENT);

    // Lives until the function returns because gray uses its pixels in the measurements below.
    ImageOwner converted;
    EngineImage gray = side;
    if (side.bits > 8) {
        EngineStatus rc = Image_Alloc(converted.get(), 8, 1, -1, side.width, side.height, side.xDpi,
                                      side.yDpi, 0);
        if (rc != ENGINE_OK) return rc;
        if ((rc = Convert_ColorToGray(kGrayBlue, kGrayGreen, kGrayRed, side, converted.get())) != ENGINE_OK)
            return rc;
        gray = *converted;
    } else if (side.bits != 8) {
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    }

    const double d = s.Blur_Illum_Step_In_Dist;
    Tetragon in = page;
    in.tlX += d, in.tlY += d;
    in.trX -= d, in.trY += d;
    in.blX += d, in.blY -= d;
    in.brX -= d, in.brY -= d;
    // A page too small for the inset passes with cleared flags. The negated comparisons also catch
    // NaN corners.
    if (!(in.trX - in.tlX > 1.0) || !(in.brY - in.trY > 1.0)) return ENGINE_OK;

    int32_t nx = 1, ny = 1;
    CSkwDet_PreviewCellGrid(side.width, side.height, s.Blur_Illum_Step_In_Dist, in, &nx, &ny);
    CellQuality table[PREVIEW_MAX_ROWS][PREVIEW_MAX_COLUMNS] = {};
    for (int32_t i = 0; i < nx; ++i)
        for (int32_t j = 0; j < ny; ++j) {
            Tetragon cell;
            Quad_SubCell(in, nx, ny, i, j, &cell);
            // The table is indexed row first, while the sub-cell call takes the column first. A
            // failing cell ends the check before the verdict, so the flags stay 0.
            const EngineStatus rc = CSkwDet_MeasureCellQuality(s, side, gray, cell, &table[j][i]);
            if (rc != ENGINE_OK) return rc;
        }
    CSkwDet_PreviewVerdict(s, table, nx, ny, flags.blurry, flags.oversaturated, flags.undersaturated);
    return ENGINE_OK;
}
