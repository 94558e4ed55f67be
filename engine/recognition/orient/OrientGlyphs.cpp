// OrientGlyphs.cpp: component tests and glyph drawing of the orientation
// module (see OrientGlyphs.h).
#include "engine/recognition/orient/OrientGlyphs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/toolkit/Bits.h"

// Decides which connected components go on to the nets and turns an accepted one into a glyph
// grid. The filter moves from plain arithmetic on the box and pixel count to moments and then run
// profiles, and leaves at the first failed test with passes still 0. Drawing reuses one work image
// from glyph to glyph: it has to be white on entry, and whitening the box after sampling restores
// that for the next call.
EngineStatus CAOrient_FilterComponent(const ComponentItem& item, EngineImage image,
                                      const OrientFilterLimits& limits, uint16_t* rowProfile,
                                      uint16_t* columnProfile, int32_t* passes, int32_t* complex) {
    *passes = 0;
    *complex = 0;
    const int64_t dpi = image.xDpi;
    const int64_t w = int64_t{item.lastColumn} - item.firstColumn + 1;
    const int64_t h = int64_t{item.lastRow} - item.firstRow + 1;
    const int64_t k = item.pixelCount;
    if (w < 1 || h < 1) return ENGINE_OK;
    // Area grows with the square of the resolution, so the limit is scaled twice, truncating each
    // time: 20 pixels at 300 dpi become 30, then 45.
    if (k < limits.minPixels * dpi / ORIENT_LIMITS_DPI * dpi / ORIENT_LIMITS_DPI) return ENGINE_OK;
    const int64_t minSide = limits.minWidthHeight * dpi / ORIENT_LIMITS_DPI;
    if (w < minSide || h < minSide) return ENGINE_OK;
    if (static_cast<double>(w) / static_cast<double>(h) > limits.maxWhHwRatio ||
        static_cast<double>(h) / static_cast<double>(w) > limits.maxWhHwRatio)
        return ENGINE_OK;
    // A ratio below 1 would divide by zero; 1 lets a component be as large as the page.
    const int64_t pageRatio = std::max<int64_t>(limits.maxCompPageRatio, 1);
    if (std::max(w, h) > std::max(image.width, image.height) / pageRatio) return ENGINE_OK;
    const int64_t ink = k * 100 / (w * h);
    if (ink <= limits.minBlacknessPerc || ink >= limits.maxBlacknessPerc) return ENGINE_OK;
    double ratio = 1.0;
    const double angle = Stats_ComponentOrientation(item, &ratio);
    if (ratio < limits.aspectRatioKill) return ENGINE_OK;
    if (ratio < limits.aspectRatioAllow) {
        const int64_t a = static_cast<int64_t>(std::trunc(angle));
        // Folds the angle into 0 to 89 degrees and measures from the diagonal: 50 and -40 both
        // give 5, while 0 gives -45.
        const int64_t off = ((a + 360) % 90 + 90) % 90 - 45;
        if (std::llabs(off) < limits.thrAngleDev45) return ENGINE_OK;
    }
    int32_t over3Rows = 0, over3Columns = 0;
    const EngineStatus rc =
        Stats_ComponentProfiles(item, image, rowProfile, columnProfile, &over3Rows, &over3Columns);
    if (rc < 0) return rc;
    int64_t rc6 = 0, rs = 0, cc = 0, cs = 0;
    for (int32_t y = item.firstRow; y <= item.lastRow; ++y) {
        rc6 += rowProfile[y] > limits.maxTransitionsComplex;
        rs += rowProfile[y] > limits.maxTransitionsSimple;
    }
    for (int32_t x = item.firstColumn; x <= item.lastColumn; ++x) {
        cc += columnProfile[x] > limits.maxTransitionsComplex;
        cs += columnProfile[x] > limits.maxTransitionsSimple;
    }
    // The thirds truncate: of 20 rows, 6 busy ones pass and 7 reject. Below 3 rows the share is 0,
    // so one is enough.
    if (rc6 > h / 3 || cc > w / 3) return ENGINE_OK;
    *complex = rs > h / 3 || cs > w / 3;
    *passes = 1;
    return ENGINE_OK;
}

void CAOrient_WhitenBox(const ComponentItem& item, EngineImage* work) {
    // Whole bytes are set, so columns 10 to 20 whiten 8 to 23; this suits an image holding one
    // glyph at a time.
    const int32_t first = std::max(item.firstColumn, 0) / 8;
    const int32_t last = std::min(item.lastColumn / 8, work->stride - 1);
    if (last < first) return;
    for (int32_t y = std::max(item.firstRow, 0); y <= item.lastRow && y < work->height; ++y)
        std::memset(work->rows[y] + first, 0xFF, static_cast<size_t>(last - first + 1));
}

EngineStatus CAOrient_DrawGlyph(const ComponentItem& item, EngineImage* work,
                                uint8_t grid[ORIENT_GRID_BYTES]) {
    // The grid is written only when drawing succeeded, so the caller has to check the code before
    // using it.
    const EngineStatus rc = Bits_ClearRuns(item.runCount, item.runs, work, 0, 0);
    if (rc == ENGINE_OK)
        OrientNet_SampleGlyph(work->rows, item.firstColumn, item.firstRow, item.lastColumn, item.lastRow, grid);
    CAOrient_WhitenBox(item, work);
    return rc;
}
