// CSkwDetRectify.h: resampling of a perspective-distorted page into its
// upright rectangle, and the progress step of the detection stages.
//
//   Resampling   CSkwDet_RectifyPage, CSkwDet_SampleBilinear
//   Progress     CSkwDet_ProgressStep
//
// Every output pixel (x, y) inside the output area is given side coordinates
// (s, t) in the target rectangle (s 1 on its left side, 0 on its right; t 1
// on its top, 0 on its bottom). The source point is where the curve blended
// (1 - s) x right + s x left crosses the curve (1 - t) x bottom + t x top,
// both blended coefficient by coefficient from the four detected side curves:
// the left column of the target comes from the detected left side, the top
// row from the detected top side, and the lines between from the blends. The
// source is sampled bilinearly. Solving the crossing costs far more than a
// sample, so only every 32nd column of a row is mapped exactly and the
// columns between take source points interpolated linearly between two exact
// ones; across 32 pixels a perspective map bends by well under a pixel.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// Columns of a row between two exactly mapped source points.
constexpr int32_t RECTIFY_MAP_STEP = 32;

// One progress step: when the settings carry a progress function and a step
// counter, the counter grows by one and the function gets
// (counter + ProgressCount) x 100 / ProgressMaxCount with the progress data
// (nothing is reported while ProgressMaxCount is 0 or less).
void CSkwDet_ProgressStep(const PageDetectSettings& settings);

// Samples source at (sx, sy) into pixel (column, row) of output (same bits
// and channels). The pixel is left alone when trunc(sx) is below 0 or at
// least width - 1, or trunc(sy) below 0 or at least height - 1; otherwise
// each colour byte becomes the bilinear blend of the four pixels around the
// point, + 0.5, truncated (held to 0..255: a point less than a pixel left of
// or above the image truncates to 0 and blends with a negative fraction).
// 8-bit pixels blend one byte, 24-bit pixels three (a fourth stays).
void CSkwDet_SampleBilinear(double sx, double sy, int32_t column, int32_t row,
                            const EngineImage& source, EngineImage* output);

// Resamples *image so that the page bounded by the four side curves (a, b and
// c used) fills rect.target upright. Pixels of the area (0, 0) ..
// (outWidth - 1, outHeight - 1), held to the image, are looked up through the
// curves; every other pixel, and every pixel whose source point falls
// outside the image or within a pixel of its right or bottom border, gets
// fill (blue, green, red; an 8-bit image takes the blue byte). The image
// keeps its size, stride and format. settings gives the progress function
// (one step after the sampling, one after the copy).
// Returns 0; -9 for an image that is not 8- or 24-bit or has no rows; -1
// without memory; -10 when a point cannot be mapped (degenerate target or
// curves that do not cross). On failure the image is unchanged.
EngineStatus CSkwDet_RectifyPage(PageDetectSettings settings, SideCurve left, SideCurve right,
                                 SideCurve top, SideCurve bottom, RectGeometry rect,
                                 int32_t outWidth, int32_t outHeight, ColorBGR fill,
                                 EngineImage* image);
