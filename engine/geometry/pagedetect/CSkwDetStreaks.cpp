// CSkwDetStreaks.cpp: streaks, the lines a dirty or faulty scanner element
// draws down the whole scan, found in deep work images before the page edges
// are searched so that no edge is taken from them.
//
//   CSkwDet_FindStreaksDeep, CSkwDet_SmoothStreakColumns, CSkwDet_VerifyStreaks
//
// A band of rows at the top and one at the bottom of the image are looked at
// column by column. Over the scanner background a streak column is uniform
// down the band but differs from the background level; a page edge or print
// is not uniform down the band, and a wide dark area is no streak. A column
// seen in both bands is a streak through the whole image. The marks are then
// smoothed so that a streak's neighbours (where its blur lies) are marked too
// and a lone marked column is dropped. A dark streak of a 1-bit image that
// separates two areas of different tone in the side image is a page edge,
// not a streak, and the verification drops it.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/geometry/pagedetect/CSkwDetStreaks.h"

namespace {

// A column whose values span more than this many thresholds is not uniform.
constexpr int32_t kUniformSpan = 3;
// The smoothing window (columns) and the marks it needs.
constexpr int32_t kSmoothHalf = 3;
constexpr int32_t kSmoothNeeded = 2;
// Verification: columns this close to the sides are not tested; white is
// sought this many columns away, tones compared this much further out.
constexpr int32_t kVerifyBorder = 8;
constexpr int32_t kVerifyReach = 3;
constexpr int32_t kVerifyBeyond = 4;
constexpr int32_t kBitonalWhite = 255;

bool White(const EngineImage& bw, int32_t y, int32_t x) {
    return (bw.rows[y][x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Marks the streak runs of the band rows [y0, y1) into marks (work) and out.
void MarkBand(const EngineImage& image, int32_t l, int32_t r, int32_t y0, int32_t y1,
              int32_t threshold, int32_t maxWidth, const BkgCornerStats& stats,
              std::vector<int32_t>& mean, std::vector<int32_t>& marks, int32_t* out,
              int32_t* both) {
    const int32_t channels = image.bits / 8;
    const int32_t rows = y1 - y0;
    std::fill(marks.begin(), marks.end(), 0);
    for (int32_t ch = 0; ch < channels; ++ch) {
        for (int32_t c = l; c < r; ++c) {
            int64_t sum = 0;
            int32_t lo = 255, hi = 0;
            for (int32_t y = y0; y < y1; ++y) {
                const int32_t v = image.rows[y][static_cast<size_t>(c) * channels + ch];
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            mean[c] = static_cast<int32_t>(sum / rows);
            if (hi - lo > kUniformSpan * threshold) marks[c] = -1;
        }
        const int32_t level = stats.channel[ch][BKG_LEVEL];
        for (int32_t c = l + 1; c < r - 1; ++c) {
            const int32_t m = (mean[c - 1] + mean[c] + mean[c + 1]) / 3;
            if (std::abs(m - level) > threshold && marks[c] == 0) marks[c] = 1;
        }
    }
    for (int32_t c = l; c < r;) {
        if (marks[c] != 1) {
            ++c;
            continue;
        }
        int32_t e = c + 1;
        while (e < r && marks[e] != 0) ++e;
        if (e < r && e - c <= maxWidth)
            for (int32_t k = c; k < e; ++k) {
                out[k] = 1;
                if (both != nullptr) both[k] = 1;
            }
        c = e;
    }
}

}  // namespace

void CSkwDet_SmoothStreakColumns(int32_t first, int32_t end, int32_t width, int32_t* sums,
                                 int32_t* marks) {
    first = std::max(first, 0);
    end = std::min(end, width);
    for (int32_t i = first; i < end; ++i) {
        int32_t n = 0;
        for (int32_t k = std::max(0, i - kSmoothHalf); k <= std::min(width - 1, i + kSmoothHalf); ++k)
            n += marks[k] == 1;
        sums[i] = n;
    }
    for (int32_t i = first; i < end; ++i) marks[i] = sums[i] >= kSmoothNeeded ? 1 : 0;
}

EngineStatus CSkwDet_FindStreaksDeep(EngineImage image, int32_t left, int32_t right, int32_t top,
                                     int32_t bottom, int32_t bandRows, int32_t threshold,
                                     int32_t maxWidth, const BkgCornerStats* stats, int32_t* both,
                                     int32_t* topMarks, int32_t* bottomMarks) {
    if (stats == nullptr || both == nullptr || topMarks == nullptr || bottomMarks == nullptr)
        return ENGINE_BAD_ARGUMENT;
    if ((image.bits != 8 && image.bits != 24) || image.rows == nullptr || image.width < 1 ||
        image.height < 1)
        return ENGINE_BAD_ARGUMENT;
    const int32_t w = image.width, h = image.height;
    std::fill(both, both + w, 0);
    std::fill(topMarks, topMarks + w, 0);
    std::fill(bottomMarks, bottomMarks + w, 0);
    left = std::max(left, 0);
    right = std::max(right, 0);
    top = std::max(top, 0);
    bottom = std::max(bottom, 0);
    const int32_t l = left, r = w - right;
    const int32_t inside = h - top - bottom;
    if (r - l < 1 || inside < 1) return ENGINE_BAD_ARGUMENT;
    // A band of 0 rows would divide by zero, one taller than the image would
    // read outside it.
    bandRows = std::clamp(bandRows, 1, inside);

    std::vector<int32_t> mean, marks;
    try {
        mean.assign(w, 0);
        marks.assign(w, 0);
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }
    MarkBand(image, l, r, top, top + bandRows, threshold, maxWidth, *stats, mean, marks, topMarks,
             both);
    MarkBand(image, l, r, h - bottom - bandRows, h - bottom, threshold, maxWidth, *stats, mean,
             marks, bottomMarks, nullptr);
    for (int32_t c = 0; c < w; ++c)
        if (bottomMarks[c] != 1) both[c] = 0;
    CSkwDet_SmoothStreakColumns(l, r, w, marks.data(), both);
    CSkwDet_SmoothStreakColumns(l, r, w, marks.data(), topMarks);
    CSkwDet_SmoothStreakColumns(l, r, w, marks.data(), bottomMarks);
    return 0;
}

EngineStatus CSkwDet_VerifyStreaks(EngineImage bitonal, EngineImage image, int32_t threshold,
                                   int32_t percent, StreakEntry* entries, int32_t* count) {
    if (entries == nullptr || count == nullptr || *count < 0) return ENGINE_BAD_ARGUMENT;
    if (bitonal.bits != 1 || (image.bits != 1 && image.bits != 8 && image.bits != 24) ||
        bitonal.rows == nullptr || image.rows == nullptr || bitonal.width != image.width ||
        bitonal.height != image.height)
        return ENGINE_BAD_ARGUMENT;
    const int32_t w = image.width, h = image.height, channels = image.bits == 24 ? 3 : 1;
    // Colour pixels take three or four bytes (a fourth byte unused).
    const int32_t bpp = image.bits == 24 && image.channels == 4 ? 4 : channels;
    // One channel's level at column x of row y; a 1-bit side reads as 0 and
    // 255, the levels of its black and white.
    auto level = [&](int32_t y, int32_t x, int32_t ch) -> int32_t {
        if (image.bits == 1) return White(image, y, x) ? kBitonalWhite : 0;
        return image.rows[y][static_cast<size_t>(x) * bpp + ch];
    };
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        const StreakEntry e = entries[i];
        bool remove = false;
        if (e.kind != STREAK_LIGHT && e.column >= kVerifyBorder && e.column <= w - kVerifyBorder) {
            const int32_t c = e.column;
            int64_t counted = 0, edges = 0;
            for (int32_t y = 0; y < h; ++y) {
                if (White(bitonal, y, c)) continue;
                int32_t lw = -1, rw = -1;
                for (int32_t x = c - 1; x >= c - kVerifyReach && lw < 0; --x)
                    if (White(bitonal, y, x)) lw = x;
                for (int32_t x = c + 1; x <= c + kVerifyReach && x < w && rw < 0; ++x)
                    if (White(bitonal, y, x)) rw = x;
                if (lw < 0 || rw < 0) continue;
                ++counted;
                const int32_t a = lw - kVerifyBeyond, b = rw + kVerifyBeyond;
                if (a < 0 || b >= w) continue;
                for (int32_t ch = 0; ch < channels; ++ch)
                    if (std::abs(level(y, a, ch) - level(y, b, ch)) > threshold) {
                        ++edges;
                        break;
                    }
            }
            remove = counted > h / 4 && edges * 100 > static_cast<int64_t>(percent) * counted;
        }
        if (!remove) entries[kept++] = e;
    }
    *count = kept;
    return 0;
}
