// CSkwDetShadowEdge.cpp: a scanned edge moved from the outer border of a
// page's shadow to the page itself.
//
//   CSkwDet_ShadowEdgeInRow, CSkwDet_ShadowEdgeInColumn
//
// Coming from the background, the first change the edge scanners meet is
// often the outer border of the dark band that a lifted page edge casts. From
// that edge the line is walked inward in steps, comparing 3 x 3 box sums: a
// band shows as boxes darker than the box just outside the edge, and the page
// as a box clearly brighter than the darkest box of the band (more than nine
// times the brightness rise, one rise a pixel of the box). Texture that keeps
// rising above the outside level is no shadow and the walk gives up. In a
// colour image each channel walks on its own and the edge moves only as far
// as the channel that moved least, so one channel without a band keeps it.
#include <algorithm>
#include <cstdint>

#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetShadow.h"
#include "engine/core/base/Units.h"

namespace {

// The least walking step (pixels): a box of 3 must not overlap the last.
constexpr int32_t kMinStep = 3;
// Pixels of a box: the rise threshold counts once for each.
constexpr int64_t kBoxPixels = 9;
// Rises above the outside box tolerated before the walk gives up.
constexpr int32_t kMaxRises = 2;

struct Walk {
    int32_t step;      // s
    int32_t reach;     // D, pixels
    int64_t rise;      // 9 T
};

Walk WalkOf(const PageDetectSettings& s, const EngineImage& image) {
    Walk w;
    w.step = std::max(s.Shadow_Step, kMinStep);
    w.reach = Units_ToPixels(s.Shadow_Dist, image.yDpi);
    w.rise = kBoxPixels * s.Shadow_Diff;
    return w;
}

bool Deep(const EngineImage& image) {
    return (image.bits == 8 || image.bits == 24) && Image_IsValid(image);
}

// Sum of channel ch over the 3 x 3 box centred on (x, y).
int64_t Box(const EngineImage& image, int32_t x, int32_t y, int32_t ch) {
    const int32_t bpp = image.bits / 8;
    int64_t sum = 0;
    for (int32_t r = y - 1; r <= y + 1; ++r) {
        const uint8_t* p = image.rows[r] + static_cast<size_t>(x - 1) * bpp + ch;
        sum += p[0] + p[bpp] + p[2 * bpp];
    }
    return sum;
}

// One channel's walk from edge inward (dir +1 or -1); box(p) gives the box
// sum at position p along the line. Returns the new edge, or edge when no
// band was found.
template <typename BoxAt>
int32_t WalkChannel(const Walk& w, int32_t edge, int32_t dir, BoxAt box) {
    const int64_t outside = box(edge - dir * w.step);
    int64_t darkest = outside;
    int32_t rises = 0;
    for (int32_t p = edge + dir * w.step; dir > 0 ? p < edge + w.reach : p > edge - w.reach;
         p += dir * w.step) {
        const int64_t e = box(p);
        if (e < darkest) {
            darkest = e;
        } else if (e > darkest + w.rise) {
            return p - dir * w.step;
        } else if (e > outside) {
            if (rises >= kMaxRises) break;
            ++rises;
        }
    }
    return edge;
}

// Refines the low edge *low and the high edge *high along a line of length n
// (box(channel, p) the box sum at position p).
template <typename BoxAt>
void RefinePair(const Walk& w, int32_t n, int32_t channels, int32_t* low, int32_t* high,
                BoxAt box) {
    const int32_t l = *low;
    if (w.step + 1 < l && l < n - w.step - w.reach) {
        int32_t best = INT32_MAX;
        for (int32_t ch = 0; ch < channels; ++ch)
            best = std::min(best, WalkChannel(w, l, +1, [&](int32_t p) { return box(ch, p); }));
        *low = best;
    }
    const int32_t r = *high;
    if (w.step + w.reach < r && r < n - w.step - 1) {
        int32_t best = INT32_MIN;
        for (int32_t ch = 0; ch < channels; ++ch)
            best = std::max(best, WalkChannel(w, r, -1, [&](int32_t p) { return box(ch, p); }));
        *high = best;
    }
}

}  // namespace

EngineStatus CSkwDet_ShadowEdgeInRow(const PageDetectSettings& settings, EngineImage image,
                                     int32_t* left, int32_t row, int32_t* right) {
    if (left == nullptr || right == nullptr || !Deep(image)) return ENGINE_BAD_ARGUMENT;
    if (row < 1 || row > image.height - 2) return ENGINE_BAD_ARGUMENT;
    const Walk w = WalkOf(settings, image);
    RefinePair(w, image.width, image.bits / 8, &left[row], &right[row],
               [&](int32_t ch, int32_t x) { return Box(image, x, row, ch); });
    return ENGINE_OK;
}

EngineStatus CSkwDet_ShadowEdgeInColumn(const PageDetectSettings& settings, EngineImage image,
                                        int32_t* top, int32_t column, int32_t* bottom) {
    if (top == nullptr || bottom == nullptr || !Deep(image)) return ENGINE_BAD_ARGUMENT;
    if (column < 1 || column > image.width - 2) return ENGINE_BAD_ARGUMENT;
    const Walk w = WalkOf(settings, image);
    RefinePair(w, image.height, image.bits / 8, &top[column], &bottom[column],
               [&](int32_t ch, int32_t y) { return Box(image, column, y, ch); });
    return ENGINE_OK;
}
