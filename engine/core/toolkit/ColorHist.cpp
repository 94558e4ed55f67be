// ColorHist.cpp: colour clusters of a page region (see ColorHist.h for the
// method). A region fills only a few hundred of the 32768 bins, so the
// clustering works from the list of filled bins: the peaks come from that
// list sorted once by falling count, and a label reaches an empty bin only
// through the box around a peak or from a filled neighbour (an empty bin has
// no neighbour holding fewer pixels, so it never hands a label on). Bins
// beyond the cube's faces are simply not there; they could take a label but
// never pass one on, which is what a border of empty bins would do.
#include "engine/core/toolkit/ColorHist.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/ColorHistAvx2.h"
#include "engine/core/toolkit/CpuFeatures.h"

namespace {

constexpr int32_t kMaxDistance = 2;

struct BinPos {
    int32_t r, g, b;
};

inline BinPos PosOf(int32_t bin) { return {bin >> 10, (bin >> 5) & 31, bin & 31}; }
inline bool InCube(int32_t v) { return v >= 0 && v < COLOR_CUBE_SIDE; }
inline int32_t BinAt(int32_t r, int32_t g, int32_t b) { return (r << 10) | (g << 5) | b; }

// Bins looked at together when searching for filled ones: a region fills
// few, so most groups are passed over with one test.
constexpr int32_t kBinGroup = 16;
static_assert(COLOR_CUBE_BINS % kBinGroup == 0);

// The filled bins of counts, in bin order; their number.
int32_t FilledBins(const int32_t* counts, int32_t* filled) {
    int32_t n = 0;
    for (int32_t group = 0; group < COLOR_CUBE_BINS; group += kBinGroup) {
        // A group of zero counts is passed over; any other is looked into
        // bin by bin (the OR of the counts is the compiler's to widen).
        int32_t any = 0;
        for (int32_t k = 0; k < kBinGroup; ++k) any |= counts[group + k];
        if (any == 0) continue;
        for (int32_t bin = group; bin < group + kBinGroup; ++bin)
            if (counts[bin] > 0) filled[n++] = bin;
    }
    return n;
}

// Counts the bins of one row's pixels, one increment each: on a scanned
// page's grain neighbouring pixels change bin often enough that testing for
// runs of one bin costs more in mispredicted branches than it saves.
template <typename BinOf>
void CountRow(int32_t* histogram, int32_t count, BinOf binOf) {
    for (int32_t i = 0; i < count; ++i) ++histogram[binOf(i)];
}

// Grows the clusters from the filled bins (see ColorCube_GrowClusters).
// order holds the filled bins (in any order) and is sorted here; queue has
// room for every bin and receives, in the order they were labelled, the bins
// given a label: their number goes to *labelled. A label's bins are the
// closure of its peak's box under "an unlabelled neighbour holding fewer
// pixels", so the order in which they are visited does not matter.
int32_t GrowFromFilled(const int32_t* counts, int32_t* labels, int32_t none, int32_t firstLabel,
                       int32_t labelLimit, int32_t distance, int32_t* order, int32_t filled,
                       int32_t* queue, int32_t* labelled) {
    // Falling count, the lower bin first among equal counts: the peak order.
    std::sort(order, order + filled, [counts](int32_t a, int32_t b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
    });
    int32_t label = firstLabel;
    int32_t next = 0, tail = 0;
    for (; label < labelLimit; ++label) {
        while (next < filled && labels[order[next]] != none) ++next;
        if (next == filled) break;
        const BinPos peak = PosOf(order[next]);
        int32_t head = tail;
        for (int32_t r = peak.r - distance; r <= peak.r + distance; ++r) {
            if (!InCube(r)) continue;
            for (int32_t g = peak.g - distance; g <= peak.g + distance; ++g) {
                if (!InCube(g)) continue;
                for (int32_t b = peak.b - distance; b <= peak.b + distance; ++b) {
                    if (!InCube(b)) continue;
                    const int32_t q = BinAt(r, g, b);
                    if (labels[q] != none) continue;
                    labels[q] = label;
                    queue[tail++] = q;
                }
            }
        }
        // Downhill: every bin labelled in this step hands the label on.
        for (; head < tail; ++head) {
            const int32_t q = queue[head];
            const int32_t cq = counts[q];
            if (cq <= 0) continue;   // no neighbour holds fewer pixels
            const BinPos p = PosOf(q);
            for (int32_t r = p.r - 1; r <= p.r + 1; ++r) {
                if (!InCube(r)) continue;
                for (int32_t g = p.g - 1; g <= p.g + 1; ++g) {
                    if (!InCube(g)) continue;
                    for (int32_t b = p.b - 1; b <= p.b + 1; ++b) {
                        if (!InCube(b)) continue;
                        const int32_t n = BinAt(r, g, b);
                        if (labels[n] != none || counts[n] >= cq) continue;
                        labels[n] = label;
                        queue[tail++] = n;
                    }
                }
            }
        }
    }
    *labelled = tail;
    return label;
}

// The cluster records, counts, background flags and summary from the
// labelled histogram (see ColorHist_FindClusters); filled lists every filled
// bin once.
EngineStatus Summarise(const int32_t* histogram, const int32_t* labels, const int32_t* filledBins,
                       int32_t filled, int32_t n, int64_t total, int32_t percent, int32_t darkLevel,
                       ColorHistCluster* clusters, int32_t* counts, int32_t* background,
                       ColorHistSummary* summary) {
    PoolArray<int64_t> sums = PoolArray<int64_t>::Zeroed(size_t(n) * 3);
    if (!sums) return Engine_Error(ENGINE_NO_MEMORY);
    std::memset(clusters, 0, size_t(n) * sizeof(ColorHistCluster));
    std::fill(counts, counts + n, 0);
    for (int32_t k = 0; k < filled; ++k) {
        const int32_t bin = filledBins[k];
        const int32_t l = labels[bin];
        if (l < 0 || l >= n) continue;
        const int64_t c = histogram[bin];
        counts[l] += static_cast<int32_t>(c);
        sums[3 * l] += c * (bin >> 10);
        sums[3 * l + 1] += c * ((bin >> 5) & 31);
        sums[3 * l + 2] += c * (bin & 31);
    }
    const int64_t least = total * percent / 100;
    int32_t largest = 0;
    for (int32_t l = 0; l < n; ++l) {
        background[l] = counts[l] >= least ? 1 : 0;
        if (counts[l] > counts[largest]) largest = l;
    }
    background[largest] = 1;
    for (int32_t l = 0; l < n; ++l) {
        ColorHistCluster& c = clusters[l];
        c.count = counts[l];
        if (counts[l] == 0) continue;   // an empty slot keeps its zero means
        c.red = double(8 * sums[3 * l] / counts[l] + 7);
        c.green = double(8 * sums[3 * l + 1] / counts[l] + 7);
        c.blue = double(8 * sums[3 * l + 2] / counts[l] + 7);
        if (l != largest && background[l] == 1 && c.red < darkLevel && c.green < darkLevel &&
            c.blue < darkLevel)
            background[l] = 0;
    }
    summary->total = total;
    summary->largest = largest;
    for (int32_t l = 0; l < n; ++l) {
        if (background[l] != 1) continue;
        ++summary->backgroundCount;
        summary->highestBackground = l;
    }
    return ENGINE_OK;
}

// The bins of whole groups of pixels of one row: the wide form's (the plain
// one does none); the pixels it left are binned by the plain loop.
using RowBinsFn = int32_t (*)(const uint8_t* p, int32_t count, int32_t pixelBytes, int32_t* bins);
int32_t RowBinsNone(const uint8_t*, int32_t, int32_t, int32_t*) { return 0; }
CpuKernel<RowBinsFn> g_rowBins{[]([[maybe_unused]] CpuForms f) -> RowBinsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ColorHist_RowBinsAvx2;
#endif
    return RowBinsNone;
}};

// The 16-bit bins of a row: the wide form's whole groups, the plain loop the rest.
using RowBins16Fn = int32_t (*)(const uint8_t* p, int32_t count, int32_t pixelBytes, uint16_t* bins);
int32_t RowBins16None(const uint8_t*, int32_t, int32_t, uint16_t*) { return 0; }
CpuKernel<RowBins16Fn> g_rowBins16{[]([[maybe_unused]] CpuForms f) -> RowBins16Fn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ColorHist_RowBins16Avx2;
#endif
    return RowBins16None;
}};

// Which bins of a row lie in a set: the wide form's whole groups of 32, the
// plain loop the rest.
using BinsInSetFn = int32_t (*)(const uint16_t* bins, int32_t n, const uint32_t* set, uint32_t* words);
int32_t BinsInSetNone(const uint16_t*, int32_t, const uint32_t*, uint32_t*) { return 0; }
CpuKernel<BinsInSetFn> g_binsInSet{[]([[maybe_unused]] CpuForms f) -> BinsInSetFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ColorHist_BinsInSetAvx2;
#endif
    return BinsInSetNone;
}};

// The sparse clustering's counts: COLOR_HIST_SPARSE_TABLES histograms taking
// the pixels of a row in turn, so that runs of one bin (paper) do not wait
// on the increment before. A small region notes each table's bins at their
// first pixel; a large one only marks the bins it meets in a byte table and
// lists them by one pass over it at the end, which costs less than a test
// at every pixel once the region holds some thousand pixels.
struct SparseCounts {
    int32_t* table[COLOR_HIST_SPARSE_TABLES];
    int32_t* noted[COLOR_HIST_SPARSE_TABLES];
    int32_t count[COLOR_HIST_SPARSE_TABLES] = {};
    uint8_t* seen;
    SparseCounts(ColorHistSparseAreas& areas) : seen(areas.seen.get()) {
        for (int32_t t = 0; t < COLOR_HIST_SPARSE_TABLES; ++t) {
            table[t] = areas.histogram.get() + size_t(t) * COLOR_CUBE_BINS;
            noted[t] = areas.order.get() + size_t(t) * COLOR_CUBE_BINS;
        }
    }
    void Note(int32_t t, int32_t bin) {
        if (table[t][bin]++ == 0) noted[t][count[t]++] = bin;
    }
    void Mark(int32_t t, int32_t bin) {
        ++table[t][bin];
        seen[bin] = 1;
    }
    // Folds the other tables into the first, cleaning them; the first's
    // list then holds every filled bin once. Returns their number.
    int32_t Merge() {
        int32_t* first = table[0];
        int32_t n = count[0];
        for (int32_t t = 1; t < COLOR_HIST_SPARSE_TABLES; ++t)
            for (int32_t k = 0; k < count[t]; ++k) {
                const int32_t bin = noted[t][k];
                if (first[bin] == 0) noted[0][n++] = bin;
                first[bin] += table[t][bin];
                table[t][bin] = 0;
            }
        return n;
    }
    // The same for marked bins: lists them in bin order, clearing the marks.
    int32_t MergeMarked() {
        int32_t n = 0;
        for (int32_t group = 0; group < COLOR_CUBE_BINS; group += 16) {
            uint64_t word[2];
            std::memcpy(word, seen + group, sizeof word);
            if ((word[0] | word[1]) == 0) continue;
            for (int32_t bin = group; bin < group + 16; ++bin) {
                if (seen[bin] == 0) continue;
                seen[bin] = 0;
                noted[0][n++] = bin;
                for (int32_t t = 1; t < COLOR_HIST_SPARSE_TABLES; ++t) {
                    table[0][bin] += table[t][bin];
                    table[t][bin] = 0;
                }
            }
        }
        return n;
    }
};
static_assert(COLOR_HIST_SPARSE_TABLES == 4);

// Regions of at least this many pixels mark their bins (see SparseCounts).
constexpr int64_t kMarkedRegion = 4096;

// Counts one row's pixels, which no table held before the region.
template <bool Marked>
void CountRowNoting(SparseCounts* c, const uint8_t* p, int32_t count, int32_t channels, RowBinsFn rowBins) {
    constexpr int32_t kChunk = 256;
    int32_t bins[kChunk];
    const int32_t pixelBytes = channels == 1 ? 1 : channels == 3 ? 3 : 4;
    for (int32_t at = 0; at < count; at += kChunk) {
        const int32_t chunk = std::min(kChunk, count - at);
        const uint8_t* q = p + size_t(at) * pixelBytes;
        int32_t i = 0;
        if (channels == 1) {
            for (; i < chunk; ++i) bins[i] = ColorCube_GrayBin(q[i]);
        } else {
            for (i = rowBins(q, chunk, pixelBytes, bins); i < chunk; ++i)
                bins[i] = ColorCube_Bin(q + size_t(i) * pixelBytes);
        }
        auto add = [c](int32_t t, int32_t bin) { Marked ? c->Mark(t, bin) : c->Note(t, bin); };
        for (i = 0; i + 4 <= chunk; i += 4) {
            add(0, bins[i]);
            add(1, bins[i + 1]);
            add(2, bins[i + 2]);
            add(3, bins[i + 3]);
        }
        for (; i < chunk; ++i) add(0, bins[i]);
    }
}

bool ClusterArgumentsMissing(EngineImage image, const int32_t* first, const int32_t* end,
                             const ColorHistCluster* clusters, const int32_t* counts,
                             const int32_t* background, const ColorHistSummary* summary) {
    return first == nullptr || end == nullptr || clusters == nullptr || counts == nullptr ||
           background == nullptr || summary == nullptr || image.rows == nullptr || image.bits < 8;
}

}  // namespace

EngineStatus ColorCube_GrowClusters(const int32_t* counts, int32_t* labels, int32_t none,
                                    int32_t firstLabel, int32_t labelLimit, int32_t distance,
                                    int32_t* nextLabel) {
    if (nextLabel != nullptr) *nextLabel = firstLabel;
    if (counts == nullptr || labels == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    distance = std::clamp(distance, 1, kMaxDistance);
    PoolArray<int32_t> order = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    PoolArray<int32_t> queue = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    if (!order || !queue) return Engine_Error(ENGINE_NO_MEMORY);
    const int32_t filled = FilledBins(counts, order.get());
    int32_t labelled = 0;
    const int32_t label = GrowFromFilled(counts, labels, none, firstLabel, labelLimit, distance,
                                         order.get(), filled, queue.get(), &labelled);
    if (nextLabel != nullptr) *nextLabel = label;
    return ENGINE_OK;
}

void ColorCube_BinRow(const uint8_t* row, int32_t n, int32_t pixelBytes, uint16_t* bins) {
    if (pixelBytes == 1) {
        for (int32_t x = 0; x < n; ++x) bins[x] = uint16_t(ColorCube_GrayBin(row[x]));
        return;
    }
    for (int32_t x = g_rowBins16()(row, n, pixelBytes, bins); x < n; ++x)
        bins[x] = uint16_t(ColorCube_Bin(row + size_t(x) * pixelBytes));
}

void ColorCube_BinsInSet(const uint16_t* bins, int32_t n, const uint32_t* set, uint32_t* words) {
    for (int32_t x = g_binsInSet()(bins, n, set, words); x < n; x += 32) {
        uint32_t word = 0;
        for (int32_t k = 0; k < 32 && x + k < n; ++k) {
            const int32_t bin = bins[x + k];
            word |= ((set[bin >> 5] >> (bin & 31)) & 1u) << k;
        }
        words[x >> 5] = word;
    }
}

// Rows counted pixel by pixel after a row where under half the groups were
// of one bin.
constexpr int32_t kPixelRows = 8;

EngineStatus ColorCubeCounts::Allocate() {
    parts_ = PoolArray<int32_t>::Zeroed(size_t(kTables) * COLOR_CUBE_BINS);
    return parts_ ? ENGINE_OK : Engine_Error(ENGINE_NO_MEMORY);
}

void ColorCubeCounts::AddRow(const uint16_t* bins, int32_t n) {
    int32_t* t[kTables] = {Table(0), Table(1), Table(2), Table(3)};
    int32_t x = 0;
    if (groups_) {
        constexpr int32_t kGroup = 16;
        int32_t tried = 0, whole = 0, turn = 0;
        int32_t* const first = Table(0);
        for (; x + kGroup <= n; x += kGroup, ++tried) {
            // One bin: the four words alike, and the first word's four bins.
            uint64_t a, b, c, d;
            std::memcpy(&a, bins + x, sizeof a);
            std::memcpy(&b, bins + x + 4, sizeof b);
            std::memcpy(&c, bins + x + 8, sizeof c);
            std::memcpy(&d, bins + x + 12, sizeof d);
            if (((a ^ b) | (a ^ c) | (a ^ d) | (a ^ std::rotl(a, 16))) == 0) {
                first[size_t(turn) * COLOR_CUBE_BINS + (a & 0xFFFF)] += kGroup;
                turn = (turn + 1) % kTables;
                ++whole;
                continue;
            }
            for (int32_t k = 0; k < kGroup; k += kTables) {
                ++t[0][bins[x + k]];
                ++t[1][bins[x + k + 1]];
                ++t[2][bins[x + k + 2]];
                ++t[3][bins[x + k + 3]];
            }
        }
        if (2 * whole < tried) groups_ = false, rest_ = kPixelRows;
    } else if (--rest_ <= 0) {
        groups_ = true;
    }
    for (; x + kTables <= n; x += kTables) {
        ++t[0][bins[x]];
        ++t[1][bins[x + 1]];
        ++t[2][bins[x + 2]];
        ++t[3][bins[x + 3]];
    }
    for (; x < n; ++x) ++t[0][bins[x]];
}

void ColorCubeCounts::SumInto(int32_t* cube) const {
    const int32_t* t = parts_.get();
    for (int32_t i = 0; i < COLOR_CUBE_BINS; ++i)
        cube[i] = t[i] + t[COLOR_CUBE_BINS + i] + t[2 * COLOR_CUBE_BINS + i] + t[3 * COLOR_CUBE_BINS + i];
}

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

EngineStatus ColorHist_FindClusters(EngineImage image, const int32_t* first, const int32_t* end,
                                    int32_t distance, int32_t percent, int32_t maxClusters,
                                    int32_t darkLevel, int32_t* histogram, int32_t* labels,
                                    ColorHistCluster* clusters, int32_t* counts,
                                    int32_t* background, ColorHistSummary* summary) {
    if (summary != nullptr) *summary = ColorHistSummary{0, 0, 0, -1};
    if (histogram == nullptr || labels == nullptr ||
        ClusterArgumentsMissing(image, first, end, clusters, counts, background, summary))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    percent = std::clamp(percent, 0, 100);
    const int32_t n = std::clamp(maxClusters, 1, COLOR_CUBE_BINS);

    int64_t total = 0;
    const int32_t channels = image.channels;
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t f = std::max(first[y], 0), e = std::min(end[y], image.width);
        if (e <= f) continue;
        total += e - f;
        if (channels == 1) {
            const uint8_t* p = image.rows[y] + f;
            CountRow(histogram, e - f, [p](int32_t i) { return ColorCube_GrayBin(p[i]); });
        } else if (channels == 3) {
            const uint8_t* p = image.rows[y] + size_t(f) * 3;
            CountRow(histogram, e - f, [p](int32_t i) { return ColorCube_Bin(p + 3 * i); });
        } else {
            const uint8_t* p = image.rows[y] + size_t(f) * 4;
            CountRow(histogram, e - f, [p](int32_t i) { return ColorCube_Bin(p + 4 * i); });
        }
    }

    PoolArray<int32_t> order = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    PoolArray<int32_t> queue = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    if (!order || !queue) return Engine_Error(ENGINE_NO_MEMORY);
    std::fill(labels, labels + COLOR_CUBE_BINS, COLOR_LABEL_NONE);
    const int32_t filled = FilledBins(histogram, order.get());
    int32_t labelled = 0;
    GrowFromFilled(histogram, labels, COLOR_LABEL_NONE, 0, n, std::clamp(distance, 1, kMaxDistance),
                   order.get(), filled, queue.get(), &labelled);
    return Summarise(histogram, labels, order.get(), filled, n, total, percent, darkLevel, clusters,
                     counts, background, summary);
}

EngineStatus ColorHistSparseAreas::Allocate() {
    constexpr size_t kTableBins = size_t(COLOR_HIST_SPARSE_TABLES) * COLOR_CUBE_BINS;
    histogram = PoolArray<int32_t>::Zeroed(kTableBins);
    labels = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    order = PoolArray<int32_t>::Uninitialised(kTableBins);
    queue = PoolArray<int32_t>::Uninitialised(COLOR_CUBE_BINS);
    seen = PoolArray<uint8_t>::Zeroed(COLOR_CUBE_BINS);
    if (!histogram || !labels || !order || !queue || !seen) return Engine_Error(ENGINE_NO_MEMORY);
    std::fill(labels.get(), labels.get() + COLOR_CUBE_BINS, COLOR_LABEL_NONE);
    return ENGINE_OK;
}

EngineStatus ColorHist_FindClustersSparse(EngineImage image, const int32_t* first, const int32_t* end,
                                          int32_t distance, int32_t percent, int32_t maxClusters,
                                          int32_t darkLevel, ColorHistSparseAreas* areas,
                                          ColorHistCluster* clusters, int32_t* counts,
                                          int32_t* background, ColorHistSummary* summary) {
    if (summary != nullptr) *summary = ColorHistSummary{0, 0, 0, -1};
    if (areas == nullptr || !areas->histogram || !areas->labels || !areas->order || !areas->queue || !areas->seen ||
        ClusterArgumentsMissing(image, first, end, clusters, counts, background, summary))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    percent = std::clamp(percent, 0, 100);
    const int32_t n = std::clamp(maxClusters, 1, COLOR_CUBE_BINS);
    int32_t* histogram = areas->histogram.get();
    int32_t* labels = areas->labels.get();
    int32_t* order = areas->order.get();

    int64_t total = 0;
    const int32_t channels = image.channels;
    const int32_t pixelBytes = channels == 1 ? 1 : channels == 3 ? 3 : 4;
    const RowBinsFn rowBins = g_rowBins();
    for (int32_t y = 0; y < image.height; ++y) total += std::max(std::min(end[y], image.width) - std::max(first[y], 0), 0);
    const bool marked = total >= kMarkedRegion;
    SparseCounts tables(*areas);
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t f = std::max(first[y], 0), e = std::min(end[y], image.width);
        if (e <= f) continue;
        const uint8_t* row = image.rows[y] + size_t(f) * pixelBytes;
        if (marked) {
            CountRowNoting<true>(&tables, row, e - f, channels, rowBins);
        } else {
            CountRowNoting<false>(&tables, row, e - f, channels, rowBins);
        }
    }
    const int32_t filled = marked ? tables.MergeMarked() : tables.Merge();
    int32_t labelled = 0;
    GrowFromFilled(histogram, labels, COLOR_LABEL_NONE, 0, n, std::clamp(distance, 1, kMaxDistance), order,
                   filled, areas->queue.get(), &labelled);
    const EngineStatus rc = Summarise(histogram, labels, order, filled, n, total, percent, darkLevel, clusters,
                                      counts, background, summary);
    // Clean again for the next region: only the bins this one touched.
    for (int32_t k = 0; k < filled; ++k) histogram[order[k]] = 0;
    const int32_t* queue = areas->queue.get();
    for (int32_t k = 0; k < labelled; ++k) labels[queue[k]] = COLOR_LABEL_NONE;
    return rc;
}
