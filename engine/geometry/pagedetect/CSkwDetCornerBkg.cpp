// CSkwDetCornerBkg.cpp: the scanner background learnt from the image corners.
//
//   CSkwDet_CornerWindowSize, CSkwDet_CornerBkgStats, CSkwDet_SampleCorners
//
// The four corners of a scan are where the scanner background shows most
// often. A square window in each corner (inside the margins the scanner may
// spoil) is sampled; a corner whose samples spread too widely, or hold too
// few of the dominant kind, is dropped; corners whose medians or spreads
// disagree are removed one at a time, always the one whose removal leaves
// the others most alike. When that removed a corner, the corners vote: each
// probes the inch at its corner with the 3 x 7 window test and gives a vote
// to every disagreeing corner whose model explains what its own does not; a
// clear winner is taken for a page that covers its corner and is dropped
// with the corners that agree with it. The surviving samples give the
// background level and spread per channel and the ranges of the window
// statistics.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/core/base/Units.h"

namespace {

// Window side for small sample counts, and the least one of the searched sizes.
constexpr int32_t kSmallWindow = 8;
constexpr int32_t kSmallSamples = 12;
constexpr int32_t kFirstSearched = 9;
// The largest window searched: far beyond any real setting (16 M samples).
constexpr int32_t kLargestWindow = 4096;
// The inset of the range windows: one row, three columns (half a 3 x 7 window).
constexpr int32_t kInsetRows = 1;
constexpr int32_t kInsetColumns = 3;
// Probing grid of the vote: 1/20 inch over one inch.
constexpr int32_t kProbesPerInch = 20;

struct Area {
    int32_t left, top, right, bottom;   // right and bottom exclusive
};

struct Corner {
    BkgCornerSamples s;
    int32_t x, y;   // window origin
};

int32_t Channels(const EngineImage& image) { return std::max(1, image.bits / 8); }

Area InsideOffsets(const EngineImage& image, const PageDetectSettings& s) {
    Area a;
    a.left = Units_ToPixels(s.offsets_left, image.xDpi);
    a.right = image.width - Units_ToPixels(s.offsets_right, image.xDpi);
    a.top = Units_ToPixels(s.offsets_top, image.yDpi);
    a.bottom = image.height - Units_ToPixels(s.offsets_bottom, image.yDpi);
    return a;
}

void WindowOrigin(const Area& a, int32_t n, int32_t k, int32_t* x, int32_t* y) {
    *x = (k & 1) != 0 ? a.right - n : a.left;
    *y = (k & 2) != 0 ? a.bottom - n : a.top;
}

// Median and spread of every channel from the larger class.
void CornerMedians(int32_t channels, BkgCornerSamples* s) {
    const bool useA = s->countA > s->countB;
    for (int32_t c = 0; c < channels; ++c)
        CSkwDet_HistMedianSpread(useA ? s->countA : s->countB, useA ? s->histA[c] : s->histB[c],
                                 &s->median[c], &s->spread[c]);
}

bool Uniform(const BkgCornerSamples& s, int32_t channels, int32_t sigma, int32_t least) {
    for (int32_t c = 0; c < channels; ++c)
        if (s.spread[c] > sigma) return false;
    return std::max(s.countA, s.countB) > least;
}

// Largest difference of medians (spreads: true) among the used corners; the
// worst pair into *i, *j.
int32_t LargestDiff(const Corner* corners, const int32_t* used, int32_t channels, bool spreads,
                    int32_t* wi, int32_t* wj) {
    int32_t worst = -1;
    for (int32_t i = 0; i < BKG_CORNER_COUNT; ++i) {
        if (used[i] != 1) continue;
        for (int32_t j = i + 1; j < BKG_CORNER_COUNT; ++j) {
            if (used[j] != 1) continue;
            for (int32_t c = 0; c < channels; ++c) {
                const int32_t d = spreads ? std::abs(corners[i].s.spread[c] - corners[j].s.spread[c])
                                          : std::abs(corners[i].s.median[c] - corners[j].s.median[c]);
                if (d > worst) {
                    worst = d;
                    if (wi != nullptr) *wi = i;
                    if (wj != nullptr) *wj = j;
                }
            }
        }
    }
    return worst;
}

int32_t UsedCount(const int32_t* used) {
    int32_t n = 0;
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) n += used[k] == 1;
    return n;
}

// Removes corners while the largest difference exceeds the limit; true when
// one was removed.
bool PruneBy(const Corner* corners, int32_t* used, int32_t channels, bool spreads, int32_t limit) {
    bool removed = false;
    int32_t i = 0, j = 0;
    while (UsedCount(used) > 1 && LargestDiff(corners, used, channels, spreads, &i, &j) > limit) {
        int32_t drop = j;
        if (UsedCount(used) == 2) {
            int32_t si = 0, sj = 0;
            for (int32_t c = 0; c < channels; ++c) {
                si += corners[i].s.spread[c];
                sj += corners[j].s.spread[c];
            }
            drop = si > sj ? i : j;
        } else {
            used[i] = -1;
            const int32_t withoutI = LargestDiff(corners, used, channels, spreads, nullptr, nullptr);
            used[i] = 1;
            used[j] = -1;
            const int32_t withoutJ = LargestDiff(corners, used, channels, spreads, nullptr, nullptr);
            used[j] = 1;
            drop = withoutI < withoutJ ? i : j;
        }
        used[drop] = -1;
        removed = true;
    }
    return removed;
}

bool Prune(const Corner* corners, int32_t* used, int32_t channels, const PageDetectSettings& s) {
    const bool byMedian = PruneBy(corners, used, channels, false, s.max_median_diff);
    const bool bySpread = PruneBy(corners, used, channels, true, s.max_sigma_diff);
    return byMedian || bySpread;
}

void LevelsInto(const BkgCornerSamples& s, int32_t channels, BkgCornerStats* model) {
    for (int32_t c = 0; c < channels; ++c) {
        model->channel[c][BKG_LEVEL] = s.median[c];
        model->channel[c][BKG_SPREAD] = s.spread[c];
    }
    for (int32_t c = channels; c < 3; ++c) {
        model->channel[c][BKG_LEVEL] = model->channel[0][BKG_LEVEL];
        model->channel[c][BKG_SPREAD] = model->channel[0][BKG_SPREAD];
    }
}

void RangesOver(const EngineImage& image, int32_t x, int32_t y, int32_t n, BkgCornerStats* model) {
    for (int32_t r = y + kInsetRows; r <= y + n - 1 - kInsetRows; ++r)
        for (int32_t c = x + kInsetColumns; c <= x + n - 1 - kInsetColumns; ++c)
            CSkwDet_UpdateBkgRanges(image, r, c, model);
}

// The vote of step 5: drops a winner that explains the others' pixels and
// the corners that agree with it.
void Vote(const EngineImage& image, const PageDetectSettings& s, const Area& area, int32_t n,
          const Corner* corners, int32_t channels, int32_t* used) {
    int32_t agree[BKG_CORNER_COUNT][BKG_CORNER_COUNT];
    for (int32_t i = 0; i < BKG_CORNER_COUNT; ++i)
        for (int32_t j = 0; j < BKG_CORNER_COUNT; ++j) {
            agree[i][j] = 1;
            if (i == j) continue;
            for (int32_t c = 0; c < channels; ++c)
                if (std::abs(corners[i].s.median[c] - corners[j].s.median[c]) > s.max_median_diff ||
                    std::abs(corners[i].s.spread[c] - corners[j].s.spread[c]) > s.max_sigma_diff)
                    agree[i][j] = 0;
        }
    BkgCornerStats models[BKG_CORNER_COUNT];
    int32_t tolerance[BKG_CORNER_COUNT] = {0, 0, 0, 0};
    const BkgThresholdGroup group = CSkwDet_BkgThresholds(&s, s.use_image == 1 ? 1 : 0);
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) {
        std::memset(&models[k], 0, sizeof models[k]);
        if (used[k] != 1) continue;
        LevelsInto(corners[k].s, channels, &models[k]);
        CSkwDet_ResetBkgRanges(&models[k]);
        RangesOver(image, corners[k].x, corners[k].y, n, &models[k]);
        if (CSkwDet_BkgTolerance(&s, image.bits, group, &models[k], &tolerance[k]) != 0)
            tolerance[k] = 0;
    }
    const int32_t stepX = std::max(1, image.xDpi / kProbesPerInch);
    const int32_t stepY = std::max(1, image.yDpi / kProbesPerInch);
    const int32_t inchX = std::max(1, image.xDpi), inchY = std::max(1, image.yDpi);
    int32_t votes[BKG_CORNER_COUNT] = {0, 0, 0, 0};
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) {
        if (used[k] != 1) continue;
        const int32_t sx = (k & 1) != 0 ? area.right - inchX : area.left;
        const int32_t sy = (k & 2) != 0 ? area.bottom - inchY : area.top;
        for (int32_t y = sy + kInsetRows; y < sy + inchY; y += stepY) {
            if (y < 0 || y >= image.height - kInsetRows) continue;
            for (int32_t x = sx + kInsetColumns; x < sx + inchX; x += stepX) {
                if (x < 0 || x >= image.width - kInsetColumns) continue;
                if (CSkwDet_WindowMatchesBkg(image, y, x, s.bright_window, tolerance[k], &models[k],
                                             nullptr) != 0)
                    continue;
                for (int32_t d = 0; d < BKG_CORNER_COUNT; ++d)
                    if (used[d] == 1 && agree[k][d] == 0 &&
                        CSkwDet_WindowMatchesBkg(image, y, x, s.bright_window, tolerance[d],
                                                 &models[d], nullptr) != 0)
                        ++votes[d];
            }
        }
    }
    int32_t win = -1;
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k)
        if (used[k] == 1 && (win < 0 || votes[k] > votes[win])) win = k;
    if (win < 0 || votes[win] <= s.min_bkg_votes) return;
    int32_t lead = -1;
    for (int32_t d = 0; d < BKG_CORNER_COUNT; ++d)
        if (used[d] == 1 && agree[win][d] == 0 && votes[d] <= s.min_bkg_votes) {
            const int32_t l = votes[win] - votes[d];
            if (lead < 0 || l < lead) lead = l;
        }
    if (lead < 0 || lead <= s.min_bkg_vote_diff) return;
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k)
        if (used[k] == 1 && agree[win][k] == 1) used[k] = -1;
}

}  // namespace

int32_t CSkwDet_CornerWindowSize(int32_t samples) {
    if (samples <= kSmallSamples) return kSmallWindow;
    int32_t n = kFirstSearched;
    while (n < kLargestWindow && static_cast<int64_t>(n - 6) * (n - 2) < samples) ++n;
    return n;
}

void CSkwDet_SampleCorners(EngineImage image, const PageDetectSettings& s, int32_t n,
                           BkgCornerSums* sums, int32_t flags[BKG_CORNER_COUNT]) {
    std::memset(sums, 0, sizeof *sums);
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) flags[k] = -1;
    const Area area = InsideOffsets(image, s);
    n = std::min({n, area.right - area.left, area.bottom - area.top});
    if (n < 1 || image.rows == nullptr) return;
    const int32_t channels = Channels(image);

    static_assert(sizeof(Corner) < 64 * 1024, "corner blocks live on the stack");
    Corner corners[BKG_CORNER_COUNT];
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) {
        std::memset(&corners[k].s, 0, sizeof corners[k].s);
        WindowOrigin(area, n, k, &corners[k].x, &corners[k].y);
        for (int32_t y = corners[k].y; y < corners[k].y + n; ++y)
            for (int32_t x = corners[k].x; x < corners[k].x + n; ++x)
                CSkwDet_AccumulateSample(image, s.max_bkg_gray_diff, y, x, &corners[k].s);
        CornerMedians(channels, &corners[k].s);
    }

    const int64_t least = static_cast<int64_t>(s.min_corner_perc) * n * n / 100;
    auto firstTest = [&](int32_t sigma) {
        for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k)
            flags[k] = Uniform(corners[k].s, channels, sigma, static_cast<int32_t>(least)) ? 1 : -1;
    };
    firstTest(s.max_corner_sigma1);
    if (UsedCount(flags) == 0) firstTest(s.max_corner_sigma2);

    int32_t tested[BKG_CORNER_COUNT];
    std::copy(flags, flags + BKG_CORNER_COUNT, tested);
    if (Prune(corners, flags, channels, s)) {
        std::copy(tested, tested + BKG_CORNER_COUNT, flags);
        Vote(image, s, area, n, corners, channels, flags);
        Prune(corners, flags, channels, s);
    }

    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) {
        if (flags[k] != 1) continue;
        sums->countA += corners[k].s.countA;
        sums->countB += corners[k].s.countB;
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t v = 0; v < 256; ++v) {
                sums->histA[c][v] += corners[k].s.histA[c][v];
                sums->histB[c][v] += corners[k].s.histB[c][v];
            }
    }
}

void CSkwDet_CornerBkgStats(EngineImage image, int32_t gradient, PageDetectSettings settings,
                            BkgCornerStats* stats) {
    if (stats == nullptr) return;
    std::memset(stats, 0, sizeof *stats);
    if (image.rows == nullptr || image.width < 1 || image.height < 1) {
        CSkwDet_SetBitonalBkgStats(stats, 255);
        return;
    }
    const BkgThresholdGroup group = CSkwDet_BkgThresholds(&settings, gradient);
    const int32_t n = CSkwDet_CornerWindowSize(settings.stats_bkg_corner_samples);
    BkgCornerSums sums;
    int32_t flags[BKG_CORNER_COUNT];
    CSkwDet_SampleCorners(image, settings, n, &sums, flags);

    if (UsedCount(flags) == 0) {
        if (settings.use_image == 1)
            CSkwDet_SetBitonalBkgStats(stats, 255);
        else if (group.white != PAGE_BKG_UNDECIDED)
            CSkwDet_SetPresetBkgStats(stats, group);
        else
            CSkwDet_SetBitonalBkgStats(stats, sums.countA > sums.countB ? 255 : 0);
        return;
    }
    const int32_t channels = Channels(image);
    const bool useA = sums.countA >= sums.countB;
    for (int32_t c = 0; c < channels; ++c) {
        stats->channel[c][BKG_SPREAD] = 0;
        CSkwDet_HistMedianSpread(useA ? sums.countA : sums.countB,
                                 useA ? sums.histA[c] : sums.histB[c], &stats->channel[c][BKG_LEVEL],
                                 &stats->channel[c][BKG_SPREAD]);
    }
    for (int32_t c = channels; c < 3; ++c) {
        stats->channel[c][BKG_LEVEL] = stats->channel[0][BKG_LEVEL];
        stats->channel[c][BKG_SPREAD] = stats->channel[0][BKG_SPREAD];
    }
    if (image.bits == 1) return;

    CSkwDet_ResetBkgRanges(stats);
    const Area area = InsideOffsets(image, settings);
    const int32_t m = std::min({n, area.right - area.left, area.bottom - area.top});
    for (int32_t k = 0; k < BKG_CORNER_COUNT; ++k) {
        if (flags[k] != 1) continue;
        int32_t x = 0, y = 0;
        WindowOrigin(area, m, k, &x, &y);
        RangesOver(image, x, y, m, stats);
    }
}
