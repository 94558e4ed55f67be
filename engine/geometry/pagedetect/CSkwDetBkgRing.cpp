// CSkwDetBkgRing.cpp: the corner background model widened to a mottled
// backing seen all round the image.
//
//   CSkwDet_WidenBkgToRing
//
// The corner windows describe the backing where it shows in the corners. A
// worn pad or a desk is mottled: its level wanders by tens of levels across
// the image, so the edge scans, which walk in while their windows look like
// the corners, stop at once wherever the backing is darker or lighter than it
// is in the corners, and the page's box runs to the image border. The ring of
// windows just inside the image's offsets sees the whole backing. Their
// medians form one continuous spread round the corners' range, apart from the
// paper's own level where the page reaches the ring: the range grows from the
// corners' through every level the ring shows, up to the first gap, and never
// past half way to the paper. The windows whose medians lie in the grown range
// and whose own range is small beside the paper's contrast (an edge or print
// crossing a window spans the contrast) then widen the model's ranges. A
// flat backing shows no level beyond the corners' range and keeps its model;
// a backing within a few tens of levels of the paper is never widened.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"

namespace {

// Least difference (levels) between the paper and the backing in every
// channel for the model to grow: closer, the two cannot be told apart.
constexpr int32_t kLeastContrast = 48;
// A run of this many levels with no window median ends the growth.
constexpr int32_t kGap = 6;
// Growth of less than this (levels) either way leaves the model alone.
constexpr int32_t kLeastGrowth = 4;
// A window widens the model only when its range is at most this share of
// the paper's contrast (one part in four).
constexpr int32_t kRangeShare = 4;
// Ring windows: a window every 1/25 inch along each side, at two depths (the
// offsets plus the window's half size, and a tenth of an inch further in).
constexpr int32_t kWindowsPerInch = 25;
constexpr int32_t kSecondDepthPerInch = 10;

}  // namespace

int32_t CSkwDet_WidenBkgToRing(EngineImage image, const PageDetectSettings& s, BkgCornerStats* stats) {
    if (stats == nullptr || !Image_IsValid(image) || (image.bits != 8 && image.bits != 24)) return 0;
    const int32_t w = image.width, h = image.height, dpi = std::max(1, image.xDpi);
    const int32_t channels = image.bits == 24 ? 3 : 1;
    const int32_t bpp = image.bits == 8 ? 1 : image.channels;
    const int32_t x0 = std::max(0, s.offsets_left) + 4, x1 = w - std::max(0, s.offsets_right) - 5;
    const int32_t y0 = std::max(0, s.offsets_top) + 2, y1 = h - std::max(0, s.offsets_bottom) - 3;
    if (x1 - x0 < dpi || y1 - y0 < dpi) return 0;

    int32_t paper[3];
    CSkwDet_PaperLevels(image, dpi, paper);
    int32_t contrast[3];
    for (int32_t c = 0; c < channels; ++c) {
        contrast[c] = paper[c] - stats->channel[c][BKG_LEVEL];
        if (std::abs(contrast[c]) < kLeastContrast) return 0;
    }

    const int32_t step = std::max(4, dpi / kWindowsPerInch), deeper = dpi / kSecondDepthPerInch;
    std::vector<BkgWindowRows> rows;
    auto add = [&](int32_t r, int32_t c) {
        if (r < 1 || r + 1 >= h || c < 3 || c + 3 >= w) return;
        const size_t offset = static_cast<size_t>(c - 3) * bpp;
        rows.push_back(BkgWindowRows{{image.rows[r - 1] + offset, image.rows[r] + offset, image.rows[r + 1] + offset}});
    };
    for (const int32_t d : {0, deeper}) {
        for (int32_t x = x0; x <= x1; x += step) add(y0 + d, x), add(y1 - d, x);
        for (int32_t y = y0; y <= y1; y += step) add(y, x0 + d), add(y, x1 - d);
    }
    // The windows' statistics, a batch at a time.
    std::vector<BkgCornerStats> windows(rows.size());
    CSkwDet_LocalWindowStatsBatch(rows.data(), static_cast<int32_t>(rows.size()), bpp, windows.data());

    // The grown median range of each channel.
    int32_t lo[3], hi[3];
    bool grown = false;
    for (int32_t c = 0; c < channels; ++c) {
        int32_t hist[256] = {};
        for (const BkgCornerStats& win : windows) ++hist[std::clamp(win.channel[c][BKG_LEVEL], 0, 255)];
        const int32_t level = stats->channel[c][BKG_LEVEL];
        const int32_t bound = level + contrast[c] / 2;   // half way to the paper
        const int32_t top = contrast[c] > 0 ? bound : 255, bottom = contrast[c] > 0 ? 0 : bound;
        lo[c] = std::min(stats->channel[c][BKG_MEDIAN_LOW], level);
        hi[c] = std::max(stats->channel[c][BKG_MEDIAN_HIGH], level);
        int32_t last = hi[c];
        for (int32_t v = hi[c] + 1; v <= top && v - last <= kGap; ++v)
            if (hist[v] > 0) last = v;
        const int32_t newHi = last;
        last = lo[c];
        for (int32_t v = lo[c] - 1; v >= bottom && last - v <= kGap; --v)
            if (hist[v] > 0) last = v;
        const int32_t newLo = last;
        if (newHi - hi[c] >= kLeastGrowth || lo[c] - newLo >= kLeastGrowth) grown = true;
        lo[c] = newLo, hi[c] = newHi;
    }
    if (!grown) return 0;

    int32_t used = 0;
    for (const BkgCornerStats& win : windows) {
        bool backing = true;
        for (int32_t c = 0; c < channels && backing; ++c) {
            const int32_t median = win.channel[c][BKG_LEVEL];
            backing = median >= lo[c] && median <= hi[c] &&
                      win.channel[c][BKG_RANGE] * kRangeShare <= std::abs(contrast[c]);
        }
        if (!backing) continue;
        CSkwDet_WidenBkgRanges(image.bits, &win, stats);
        ++used;
    }
    return used;
}
