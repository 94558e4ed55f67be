// AutoBrightness.cpp: the brightness level of binarisation's undecided pixels.
//
//   CBinarize_AutoBrightness
//
// Local contrast decides the pixels near edges; the rest follow one level per
// area. For every candidate level the cost adds three counts of a sparse
// sample of undecided pixels: flat pixels exactly at the level (a cut through
// a crowded gray value makes noise), undecided neighbours of white edges that
// the level would make black, and undecided neighbours of black edges near
// white ones that it would make white. The cheapest level wins; a flat
// minimum gives its middle. The sample step grows with the page area, so a
// letter page costs the same at any resolution.
#include "engine/cleanup/binarize/AutoBrightness.h"

#include <algorithm>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

constexpr int32_t kLevels = 256;
constexpr int32_t kBorderRows = 3;        // rows left out at the top and bottom
constexpr int32_t kBorderColumns = 8;     // columns left out for the near-white mask
constexpr int32_t kNearWhiteRadius = 3;   // 7 x 7 square around a white decision
constexpr int32_t kFlatRadius = 3;        // smoothing of the flat histogram
constexpr int32_t kStepDpi = 200;         // the sampling step is given at 200 dpi
constexpr int32_t kLetterWidthInches = 8;
constexpr int32_t kLetterHeightInches = 11;
constexpr uint8_t kUndecided = 0;
constexpr uint8_t kDecidedBlack = 128;
constexpr uint8_t kDecidedWhite = 255;

struct AreaHistograms {
    int32_t flat[kLevels] = {};
    int32_t nearBlack[kLevels] = {};
    int32_t nearWhite[kLevels] = {};
};

bool HasRows(const EngineImage* m) { return m != nullptr && m->rows != nullptr && m->height > 0; }

// The mask byte holding column x of row y; fallback outside the mask.
uint8_t MaskByte(const EngineImage* m, int32_t x, int32_t y, uint8_t fallback) {
    if (y >= m->height || (x >> 3) >= m->stride) return fallback;
    return m->rows[y][x >> 3];
}

// The cheapest level of one area in [low, high]; the middle of a flat minimum.
int32_t CheapestLevel(const BinarizeSettings* s, AreaHistograms& h) {
    for (int32_t i = kLevels - 2; i >= 0; --i) h.nearBlack[i] += h.nearBlack[i + 1];
    for (int32_t i = 1; i < kLevels; ++i) h.nearWhite[i] += h.nearWhite[i - 1];
    int32_t flat[kLevels];
    Math_BoxAverage(h.flat, flat, kLevels, kFlatRadius);
    const int32_t low = std::clamp(s->minAutoBrightness, 0, kLevels - 1);
    const int32_t high = std::clamp(s->maxAutoBrightness, low, kLevels - 1);
    auto cost = [&](int32_t i) {
        return int64_t{flat[i]} * s->penaltyFlat + int64_t{h.nearWhite[i]} * s->penaltyBright +
               int64_t{h.nearBlack[i]} * s->penaltyDark;
    };
    int32_t best = low;
    int64_t bestCost = cost(low);
    for (int32_t i = low + 1; i <= high; ++i)
        if (cost(i) < bestCost) {
            bestCost = cost(i);
            best = i;
        }
    int32_t same = 0;
    while (best + same + 1 <= high && cost(best + same + 1) == bestCost) ++same;
    return best + same / 2;
}

}  // namespace

EngineStatus CBinarize_AutoBrightness(const BinarizeSettings* s, Tetragon t, EngineImage plane,
                                      EngineImage decisions, const EngineImage* pictureMask,
                                      const EngineImage* bkgMask, int32_t* textLevel,
                                      int32_t* pictureLevel) {
    if (plane.rows == nullptr || decisions.rows == nullptr || plane.width != decisions.width ||
        plane.height != decisions.height || plane.xDpi <= 0)
        return ENGINE_BAD_ARGUMENT;
    const int32_t width = plane.width, height = plane.height, dpi = plane.xDpi;
    const bool pictures = HasRows(pictureMask);
    const bool background = HasRows(bkgMask);

    const int32_t pageHeight = static_cast<int32_t>(t.blY - t.tlY);
    const int32_t pageWidth = static_cast<int32_t>(t.trX - t.tlX);
    const int64_t widthSteps =
        int64_t{pageWidth} * (int64_t{s->step} * dpi / kStepDpi) / dpi / kLetterWidthInches;
    const int32_t step =
        static_cast<int32_t>(std::max<int64_t>(1, int64_t{pageHeight} * widthSteps / dpi / kLetterHeightInches));

    const int32_t top = std::max(kBorderRows, static_cast<int32_t>(std::min(t.tlY, t.trY)));
    const int32_t bottom = std::min(height - kBorderRows, static_cast<int32_t>(std::max(t.blY, t.brY)));

    // Near-white mask: the 7 x 7 squares around every white decision.
    const int32_t maskStride = (width + 7) / 8;
    PoolArray<uint8_t> nearWhite = PoolArray<uint8_t>::Zeroed(size_t(maskStride) * height);
    if (!nearWhite) return Engine_Error(ENGINE_NO_MEMORY);
    auto nearWhiteAt = [&](int32_t x, int32_t y) {
        return (nearWhite[size_t(y) * maskStride + (x >> 3)] >> (7 - (x & 7))) & 1;
    };
    for (int32_t y = top; y < bottom; ++y) {
        int32_t first = 0, last = 0;
        Tetra_RowRange(y, t, &first, &last);
        if (first >= width || last < 0) continue;
        first = std::max(first, kBorderColumns);
        last = std::min(last, width - kBorderColumns);
        const uint8_t* d = decisions.rows[y];
        for (int32_t x = first; x < last; ++x) {
            if (d[x] != kDecidedWhite) continue;
            for (int32_t yy = std::max(0, y - kNearWhiteRadius);
                 yy <= std::min(height - 1, y + kNearWhiteRadius); ++yy)
                for (int32_t xx = x - kNearWhiteRadius; xx <= x + kNearWhiteRadius; ++xx)
                    nearWhite[size_t(yy) * maskStride + (xx >> 3)] |= uint8_t(0x80 >> (xx & 7));
        }
    }

    AreaHistograms text, picture;
    for (int32_t y = top; y < bottom; y += step) {
        int32_t first = 0, last = 0;
        Tetra_RowRange(y, t, &first, &last);
        first = std::max(first, 0);
        last = std::min(last, width - 1);
        const uint8_t* v = plane.rows[y];
        const uint8_t* d = decisions.rows[y];
        for (int32_t x = first + step; x < last - step; x += step) {
            if (background && MaskByte(bkgMask, x, y, 0) != 0) continue;
            const bool inText = !pictures || MaskByte(pictureMask, x, y, 0xFF) == 0xFF;
            AreaHistograms& h = inText ? text : picture;
            if (d[x] == kUndecided) {
                ++h.flat[v[x]];
                continue;
            }
            const bool black = d[x] == kDecidedBlack && nearWhiteAt(x, y);
            const bool white = d[x] == kDecidedWhite;
            if (!black && !white) continue;
            int32_t* counts = black ? h.nearBlack : h.nearWhite;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if ((dx | dy) == 0) continue;
                    if (decisions.rows[y + dy][x + dx] == kUndecided) ++counts[plane.rows[y + dy][x + dx]];
                }
        }
    }
    *textLevel = CheapestLevel(s, text);
    if (pictures) *pictureLevel = CheapestLevel(s, picture);
    return ENGINE_OK;
}
