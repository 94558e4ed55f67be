// ColorHist.h: colour clusters of a page region in a cube of 5 bits a channel.
//
//   Work areas   ColorHist_Alloc, ColorHist_Clear, ColorHist_Free, ColorHistAreas
//   Clustering   ColorHist_FindClusters, ColorHist_FindClustersSparse,
//                ColorHistSparseAreas
//   Cube growth  ColorCube_Bin, ColorCube_GrayBin, ColorCube_BinRow, ColorCube_BinsInSet,
//                ColorCubeCounts, ColorCube_GrowClusters
//
// The colours of the counted pixels fall into 32 x 32 x 32 bins, bin
// (red >> 3) x 1024 + (green >> 3) x 32 + (blue >> 3); a gray value v counts
// on the diagonal, bin (v >> 3) x 1057. Clusters grow from the fullest bins
// downhill: the fullest unlabelled bin is a peak, every bin within the
// cluster distance of it takes its label, and a labelled bin hands the label
// on to each unlabelled neighbour (3 x 3 x 3) holding strictly fewer pixels.
// A cluster thus covers one hill of the colour distribution, so a paper
// colour with its texture and show-through becomes one cluster while ink and
// pictures, separated by a valley of empty bins, get clusters of their own.
// Clusters holding a given share of the counted pixels are background.
//
// Colour detection and picture detection grow their own clusters with
// ColorCube_GrowClusters; background bleach and page detection use
// ColorHist_FindClusters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/base/Mem.h"

constexpr int32_t COLOR_CUBE_SIDE = 32;
constexpr int32_t COLOR_CUBE_BINS = COLOR_CUBE_SIDE * COLOR_CUBE_SIDE * COLOR_CUBE_SIDE;
// The label of a bin that belongs to no cluster.
constexpr int32_t COLOR_LABEL_NONE = INT32_MAX;

// One cluster: mean colour in channel units, three doubles left for the
// caller, the pixel count (56 bytes).
struct ColorHistCluster {
    double red;
    double green;
    double blue;
    double spare[3];
    int32_t count;
};
static_assert(sizeof(ColorHistCluster) == 56);

// The bin of a colour pixel (bytes blue, green, red) and of a gray value.
inline int32_t ColorCube_Bin(const uint8_t* bgr) {
    return (bgr[2] >> 3) * 1024 + (bgr[1] >> 3) * 32 + (bgr[0] >> 3);
}
inline int32_t ColorCube_GrayBin(uint8_t v) { return (v >> 3) * 1057; }

// The bins of the n pixels of a row: pixelBytes 1 (gray), 3 (blue, green,
// red) or 4 (the fourth byte not counted). On processors with AVX2 sixteen
// colour pixels at a time.
void ColorCube_BinRow(const uint8_t* row, int32_t n, int32_t pixelBytes, uint16_t* bins);

// Words of a set of bins: bit b % 32 of word b / 32 for bin b.
constexpr int32_t COLOR_CUBE_SET_WORDS = COLOR_CUBE_BINS / 32;

// Which of n pixels have their bin in set (COLOR_CUBE_SET_WORDS words): bit
// x % 32 of words[x / 32] for pixel x, the bits past n of the last word 0.
// On processors with AVX2 eight bins a lookup.
void ColorCube_BinsInSet(const uint16_t* bins, int32_t n, const uint32_t* set, uint32_t* words);

// Pixel counts of colour bins, for a page's worth of rows: four tables take
// the pixels in turn, so that runs of one bin (paper) update four counts in
// turn rather than wait on one, and a group of 16 pixels of one bin is
// counted at once while a row holds many such groups (a row with few makes
// the next rows count pixel by pixel for a while).
class ColorCubeCounts {
public:
    static constexpr int32_t kTables = 4;
    // Zeroed tables; 0, or -1 without memory.
    EngineStatus Allocate();
    // Counts the n pixels of the given bins.
    void AddRow(const uint16_t* bins, int32_t n);
    // Table t (0 .. kTables - 1), for a caller counting pixels its own way.
    int32_t* Table(int32_t t) { return parts_.get() + size_t(t) * COLOR_CUBE_BINS; }
    // The counts summed into cube (COLOR_CUBE_BINS values, overwritten).
    void SumInto(int32_t* cube) const;

private:
    PoolArray<int32_t> parts_;
    bool groups_ = true;   // try whole groups on the next row
    int32_t rest_ = 0;     // rows left to count pixel by pixel
};

// Grows clusters on counts (COLOR_CUBE_BINS values) into labels (in/out, the
// same order; bins holding `none` are unlabelled, any other label is kept and
// never handed on). Labels firstLabel, firstLabel + 1, ... below labelLimit
// are given while an unlabelled bin holds pixels; ties between peaks go to
// the lower bin index. distance is clamped to 1..2. *nextLabel receives the
// first label not given. 0, or -1 when the work areas cannot be allocated
// (labels unchanged).
EngineStatus ColorCube_GrowClusters(const int32_t* counts, int32_t* labels, int32_t none,
                                    int32_t firstLabel, int32_t labelLimit, int32_t distance,
                                    int32_t* nextLabel);

// Allocates the work areas: a zeroed histogram of COLOR_CUBE_BINS counts, a
// label table of as many labels and COLOR_CUBE_BINS cluster records. 0, or -1
// when a block is missing (the others stay allocated for ColorHist_Free).
EngineStatus ColorHist_Alloc(int32_t** histogram, int32_t** labels, ColorHistCluster** clusters);
// Zeroes the histogram, the label table and the first n records.
void ColorHist_Clear(int32_t* histogram, int32_t* labels, ColorHistCluster* clusters, int32_t n);
// Frees each block (null pointers are ignored) and nulls the pointers.
void ColorHist_Free(int32_t** histogram, int32_t** labels, ColorHistCluster** clusters);

// The three work areas, released when the owner goes out of scope.
struct ColorHistAreas {
    int32_t* histogram = nullptr;
    int32_t* labels = nullptr;
    ColorHistCluster* clusters = nullptr;
    EngineStatus Allocate() { return ColorHist_Alloc(&histogram, &labels, &clusters); }
    ~ColorHistAreas() { ColorHist_Free(&histogram, &labels, &clusters); }
    ColorHistAreas() = default;
    ColorHistAreas(const ColorHistAreas&) = delete;
    ColorHistAreas& operator=(const ColorHistAreas&) = delete;
};

// What ColorHist_FindClusters tells besides the per-cluster arrays.
struct ColorHistSummary {
    int64_t total;               // pixels counted
    int32_t largest;             // label of the largest cluster (lowest on a tie)
    int32_t backgroundCount;     // clusters flagged background
    int32_t highestBackground;   // highest flagged label, -1 when none
};

// Counts the pixels of every row y from first[y] up to end[y] (exclusive;
// rows whose end does not exceed their first count nothing) into histogram
// (added to, not cleared), grows at most maxClusters clusters (labels 0 ..
// maxClusters - 1, COLOR_LABEL_NONE for the rest) and fills for each label
// counts[label] and background[label] (1 background, 0 not) and the records
// (mean per channel 8 x mean bin index + 7, truncated). A cluster is
// background when it holds at least total x percent / 100 pixels; the
// largest always is; another one holding pixels whose three means all lie
// below darkLevel is not. distance is clamped to 1..2, percent to 0..100,
// maxClusters to 1..COLOR_CUBE_BINS. Pixels: 1 channel gray, 3 blue, green,
// red, otherwise four bytes of which the first three count.
// 0; -9 for a missing argument or an image below 8 bits; -1 without memory.
// Notes:
//  1. With percent 0, or when nothing is counted, every slot is flagged,
//     empty ones included; their means stay 0 (no division by an empty count).
EngineStatus ColorHist_FindClusters(EngineImage image, const int32_t* first, const int32_t* end,
                                    int32_t distance, int32_t percent, int32_t maxClusters,
                                    int32_t darkLevel, int32_t* histogram, int32_t* labels,
                                    ColorHistCluster* clusters, int32_t* counts,
                                    int32_t* background, ColorHistSummary* summary);

// The work areas of ColorHist_FindClustersSparse, for a caller that
// clusters many small regions one after another: between calls the
// histograms (COLOR_HIST_SPARSE_TABLES cubes, taking a row's pixels in turn)
// hold zeros and every label is COLOR_LABEL_NONE, so that a call touches
// only the bins its region fills and their neighbours, not the whole cube
// (a large region also passes once over a byte a bin, seen, kept at 0).
constexpr int32_t COLOR_HIST_SPARSE_TABLES = 4;
struct ColorHistSparseAreas {
    PoolArray<int32_t> histogram, labels, order, queue;
    PoolArray<uint8_t> seen;
    // 0, or -1 without memory.
    EngineStatus Allocate();
};

// ColorHist_FindClusters on a cleared histogram, with the same clusters,
// counts, flags and summary (the records: the first maxClusters, clamped),
// the areas clean again on return. A small region notes each bin at its
// first pixel, so the filled bins are not searched for; a large one marks
// them and lists them in one pass over the marks; on processors with AVX2
// the bins of colour pixels are worked out eight at a time. 0; -9 for a missing argument,
// unallocated areas or an image below 8 bits; -1 without memory.
EngineStatus ColorHist_FindClustersSparse(EngineImage image, const int32_t* first, const int32_t* end,
                                          int32_t distance, int32_t percent, int32_t maxClusters,
                                          int32_t darkLevel, ColorHistSparseAreas* areas,
                                          ColorHistCluster* clusters, int32_t* counts,
                                          int32_t* background, ColorHistSummary* summary);
