// ColorHist.cpp: colour clusters of a page region (see ColorHist.h for the
// method). The cube is grown with a border of 3 empty bins on each side, so
// that a peak's box (at most 2 bins out) and a bin's 3 x 3 x 3 neighbourhood
// never leave it; the peaks are taken from the bins sorted by falling count
// once, instead of a search of the whole cube for every label.
#include "engine/cleanup/binarize/ColorHist.h"

#include <algorithm>
#include <cstring>

#include "engine/core/frame/Mem.h"

namespace {

// Bins the pixels of a page region into a cube of 32 levels per channel, splits that cube into
// clusters around its count peaks, and gives each cluster a mean colour and a background flag.
// ColorHist_FindClusters drives this: it adds the pixels to the histogram, has
// ColorCube_GrowClusters label the bins, then sums the counts by label. The caller owns the
// working arrays. Because the histogram is added to and not reset, it must be zero before each
// independent region, as ColorHist_Alloc delivers it and ColorHist_Clear restores it.
constexpr int32_t kPad = 3;
constexpr int32_t kPaddedSide = COLOR_CUBE_SIDE + 2 * kPad;   // 38
constexpr int32_t kPaddedBins = kPaddedSide * kPaddedSide * kPaddedSide;
constexpr int32_t kMaxDistance = 2;

// Unpacks the 5-bit red, green and blue of a bin and shifts each by the border, so bin 0 becomes
// (3 * 38 + 3) * 38 + 3 = 4449.
int32_t Padded(int32_t bin) {
    const int32_t r = bin >> 10, g = (bin >> 5) & 31, b = bin & 31;
    return ((r + kPad) * kPaddedSide + (g + kPad)) * kPaddedSide + (b + kPad);
}

// The padded index is linear in the three coordinates, so adding this to it moves by whole bins,
// backwards too: (0, -1, 1) gives -37.
int32_t Offset(int32_t dr, int32_t dg, int32_t db) {
    return (dr * kPaddedSide + dg) * kPaddedSide + db;
}

}  // namespace

// Bins that arrive with a label other than none keep it and block growth. none must not be among
// the labels handed out, since it marks a bin as free. Once labelLimit is reached, the remaining
// bins stay none.
EngineStatus ColorCube_GrowClusters(const int32_t* counts, int32_t* labels, int32_t none,
                                    int32_t firstLabel, int32_t labelLimit, int32_t distance,
                                    int32_t* nextLabel) {
    if (nextLabel != nullptr) *nextLabel = firstLabel;
    if (counts == nullptr || labels == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    distance = std::clamp(distance, 1, kMaxDistance);
    PoolArray<int32_t> pc = PoolArray<int32_t>::Zeroed(kPaddedBins);
    PoolArray<int32_t> pl = PoolArray<int32_t>::Uninitialised(kPaddedBins);
    // A bin is labelled when it is pushed and only free bins are pushed, so one slot per padded
    // bin is enough.
    PoolArray<int32_t> stack = PoolArray<int32_t>::Uninitialised(kPaddedBins);
    PoolArray<int32_t> order = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    if (!pc || !pl || !stack || !order) return Engine_Error(ENGINE_NO_MEMORY);
    std::fill(pl.get(), pl.get() + kPaddedBins, none);
    int32_t filled = 0;
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin) {
        const int32_t p = Padded(bin);
        pc[p] = counts[bin];
        pl[p] = labels[bin];
        // Empty bins are left out of the order, so none of them can start a cluster, though a
        // cluster may still cover them.
        if (counts[bin] > 0) order[filled++] = bin;
    }
    // Falling count, the lower bin first among equal counts: the peak order.
    std::stable_sort(order.get(), order.get() + filled,
                     [counts](int32_t a, int32_t b) { return counts[a] > counts[b]; });

    int32_t neighbours[26];
    int32_t nn = 0;
    for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dg = -1; dg <= 1; ++dg)
            for (int32_t db = -1; db <= 1; ++db)
                if (dr != 0 || dg != 0 || db != 0) neighbours[nn++] = Offset(dr, dg, db);

    int32_t label = firstLabel;
    // Labels are never taken back, so this index only moves forward across all clusters.
    int32_t next = 0;
    for (; label < labelLimit; ++label) {
        while (next < filled && pl[Padded(order[next])] != none) ++next;
        // Leaving before the increment keeps label one past the last one used, which is what
        // nextLabel reports.
        if (next == filled) break;
        const int32_t peak = Padded(order[next]);
        int32_t top = 0;
        for (int32_t dr = -distance; dr <= distance; ++dr)
            for (int32_t dg = -distance; dg <= distance; ++dg)
                for (int32_t db = -distance; db <= distance; ++db) {
                    const int32_t q = peak + Offset(dr, dg, db);
                    // The box takes free bins whatever their count, so small bumps beside a peak
                    // do not become clusters of their own.
                    if (pl[q] != none) continue;
                    pl[q] = label;
                    stack[top++] = q;
                }
        // Downhill: every bin labelled in this step hands the label on.
        while (top > 0) {
            const int32_t q = stack[--top];
            for (int32_t k = 0; k < 26; ++k) {
                const int32_t n = q + neighbours[k];
                // Only strictly lower bins are taken, so growth stops in a valley. With counts 90,
                // 40, 10, 30 in a line and distance 1, the peak 90 takes 40 and 10, and 30 starts
                // the next label. Border bins hold 0 and so never spread further, which keeps
                // these reads inside the padding.
                if (pl[n] != none || pc[n] >= pc[q]) continue;
                pl[n] = label;
                stack[top++] = n;
            }
        }
    }
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin) labels[bin] = pl[Padded(bin)];
    if (nextLabel != nullptr) *nextLabel = label;
    return ENGINE_OK;
}

// After a failed allocation the blocks already obtained stay in the caller's pointers, to be
// released with ColorHist_Free. Only the histogram is zeroed here.
EngineStatus ColorHist_Alloc(int32_t** histogram, int32_t** labels, ColorHistCluster** clusters) {
    if (histogram == nullptr || labels == nullptr || clusters == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    *histogram = static_cast<int32_t*>(Mem_Calloc(COLOR_CUBE_BINS, sizeof(int32_t)));
    *labels = static_cast<int32_t*>(Mem_Alloc(COLOR_CUBE_BINS * sizeof(int32_t)));
    *clusters = static_cast<ColorHistCluster*>(Mem_Alloc(COLOR_CUBE_BINS * sizeof(ColorHistCluster)));
    if (*histogram == nullptr || *labels == nullptr || *clusters == nullptr)
        return Engine_Error(ENGINE_NO_MEMORY);
    return ENGINE_OK;
}

// n is the number of cluster entries to clear, capped at the cube's bin count; zero or less leaves
// the clusters alone.
void ColorHist_Clear(int32_t* histogram, int32_t* labels, ColorHistCluster* clusters, int32_t n) {
    if (histogram != nullptr) std::memset(histogram, 0, COLOR_CUBE_BINS * sizeof(int32_t));
    if (labels != nullptr) std::memset(labels, 0, COLOR_CUBE_BINS * sizeof(int32_t));
    if (clusters != nullptr && n > 0)
        std::memset(clusters, 0, size_t(std::min(n, COLOR_CUBE_BINS)) * sizeof(ColorHistCluster));
}

void ColorHist_Free(int32_t** histogram, int32_t** labels, ColorHistCluster** clusters) {
    if (histogram != nullptr) Mem_Free(histogram);
    if (labels != nullptr) Mem_Free(labels);
    if (clusters != nullptr) Mem_Free(clusters);
}

// first is inclusive and end exclusive, one entry per image row. clusters, counts and background
// need room for maxClusters entries after clamping, as every slot is written even if fewer
// clusters are found.
EngineStatus ColorHist_FindClusters(EngineImage image, const int32_t* first, const int32_t* end,
                                    int32_t distance, int32_t percent, int32_t maxClusters,
                                    int32_t darkLevel, int32_t* histogram, int32_t* labels,
                                    ColorHistCluster* clusters, int32_t* counts,
                                    int32_t* background, ColorHistSummary* summary) {
    if (summary != nullptr) *summary = ColorHistSummary{0, 0, 0, -1};
    if (first == nullptr || end == nullptr || histogram == nullptr || labels == nullptr ||
        clusters == nullptr || counts == nullptr || background == nullptr || summary == nullptr ||
        image.rows == nullptr || image.bits < 8)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    percent = std::clamp(percent, 0, 100);
    // At least one slot must exist, because slot 0 is the starting candidate for the largest
    // cluster.
    const int32_t n = std::clamp(maxClusters, 1, COLOR_CUBE_BINS);

    int64_t total = 0;
    const int32_t channels = image.channels;
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t f = std::max(first[y], 0), e = std::min(end[y], image.width);
        if (e <= f) continue;
        total += e - f;
        const uint8_t* row = image.rows[y];
        if (channels == 1) {
            for (int32_t x = f; x < e; ++x) ++histogram[ColorCube_GrayBin(row[x])];
        } else {
            const int32_t step = channels == 3 ? 3 : 4;
            for (int32_t x = f; x < e; ++x) ++histogram[ColorCube_Bin(row + x * step)];
        }
    }

    std::fill(labels, labels + COLOR_CUBE_BINS, COLOR_LABEL_NONE);
    int32_t used = 0;
    EngineStatus rc = ColorCube_GrowClusters(histogram, labels, COLOR_LABEL_NONE, 0, n, distance, &used);
    if (rc < 0) return rc;

    PoolArray<int64_t> sums = PoolArray<int64_t>::Zeroed(size_t(n) * 3);
    if (!sums) return Engine_Error(ENGINE_NO_MEMORY);
    std::memset(clusters, 0, size_t(n) * sizeof(ColorHistCluster));
    std::fill(counts, counts + n, 0);
    for (int32_t bin = 0; bin < COLOR_CUBE_BINS; ++bin) {
        const int32_t l = labels[bin];
        // Bins left over when the labels ran out are skipped here, yet their pixels remain in
        // total and so in the background threshold.
        if (l < 0 || l >= n || histogram[bin] == 0) continue;
        const int64_t c = histogram[bin];
        counts[l] += static_cast<int32_t>(c);
        // The sums are 64-bit because a count times a level of up to 31 can exceed 32 bits on a
        // large page.
        sums[3 * l] += c * (bin >> 10);
        sums[3 * l + 1] += c * ((bin >> 5) & 31);
        sums[3 * l + 2] += c * (bin & 31);
    }
    const int64_t least = total * percent / 100;
    int32_t largest = 0;
    for (int32_t l = 0; l < n; ++l) {
        background[l] = counts[l] >= least ? 1 : 0;
        // The strict comparison lets the lower label win a tie.
        if (counts[l] > counts[largest]) largest = l;
    }
    // The largest cluster is background even when it falls short of the percentage, so there is
    // always at least one.
    background[largest] = 1;
    for (int32_t l = 0; l < n; ++l) {
        ColorHistCluster& c = clusters[l];
        c.count = counts[l];
        if (counts[l] == 0) continue;   // an empty slot keeps its zero means
        // Scales the mean bin level back to 8 bits, dividing last to keep the fraction: three
        // pixels at level 10 and one at 11 give 8 * 41 / 4 + 7 = 89. Results run from 7 to 255.
        c.red = double(8 * sums[3 * l] / counts[l] + 7);
        c.green = double(8 * sums[3 * l + 1] / counts[l] + 7);
        c.blue = double(8 * sums[3 * l + 2] / counts[l] + 7);
        // A cluster loses its background flag only if all three channels are below darkLevel; the
        // largest is exempt, so a dark page keeps its background.
        if (l != largest && background[l] == 1 && c.red < darkLevel && c.green < darkLevel &&
            c.blue < darkLevel)
            background[l] = 0;
    }
    summary->total = total;
    summary->largest = largest;
    for (int32_t l = 0; l < n; ++l) {
        if (background[l] != 1) continue;
        ++summary->backgroundCount;
        // Labels are visited in rising order, so this ends as the highest background label, not
        // the most populous one.
        summary->highestBackground = l;
    }
    return ENGINE_OK;
}
