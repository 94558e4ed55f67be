// Colour clusters: flat regions, the background share, the dark test, empty
// slots and rows that count nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "CleanupTestUtil.h"
#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/toolkit/CpuFeatures.h"

namespace {

using namespace cleanuptest;

struct Clusters {
    ColorHistAreas areas;
    int32_t counts[10] = {};
    int32_t background[10] = {};
    ColorHistSummary summary{};
    EngineStatus Find(const EngineImage& im, const std::vector<int32_t>& first, const std::vector<int32_t>& end,
                      int32_t percent, int32_t n = 10) {
        if (areas.Allocate() != 0) return -1;
        return ColorHist_FindClusters(im, first.data(), end.data(), 2, percent, n, 60, areas.histogram,
                                      areas.labels, areas.clusters, counts, background, &summary);
    }
};

TEST(ColorHist, FlatRegionIsOneBackgroundClusterAtTheTopOfItsBin) {
    struct Case { int channels; Rgb colour; int red, green, blue; };
    const Case cases[] = {
        {3, {255, 255, 255}, 255, 255, 255},
        {3, {200, 100, 40}, 207, 103, 47},
        {1, {0, 130, 0}, 135, 135, 135},
        {4, {16, 64, 250}, 23, 71, 255},
    };
    for (const Case& c : cases) {
        ImageOwner im = MakeImage(c.channels == 1 ? 8 : 24, c.channels, 40, 30);
        FillRect(*im, 0, 0, 40, 30, c.colour);
        // Rows 0 to 9 count columns 5..34; the other rows count nothing.
        std::vector<int32_t> first(30, 20), end(30, 20);
        for (int y = 0; y < 10; ++y) first[y] = 5, end[y] = 35;
        Clusters k;
        ASSERT_EQ(k.Find(*im, first, end, 15), 0);
        EXPECT_EQ(k.summary.total, 300);
        EXPECT_EQ(k.counts[0], 300);
        EXPECT_EQ(k.summary.largest, 0);
        EXPECT_EQ(k.background[0], 1);
        EXPECT_EQ(k.counts[1], 0);
        EXPECT_EQ(k.background[1], 0);
        EXPECT_EQ(k.areas.clusters[0].red, c.red) << c.channels;
        EXPECT_EQ(k.areas.clusters[0].green, c.green);
        EXPECT_EQ(k.areas.clusters[0].blue, c.blue);
        EXPECT_EQ(k.summary.backgroundCount, 1);
        EXPECT_EQ(k.summary.highestBackground, 0);
    }
}

TEST(ColorHist, TexturedPaperAndInkAreTwoClustersAndDarkInkIsNoBackground) {
    ImageOwner im = MakeImage(24, 3, 200, 100);
    FillPaper(*im, Rgb{240, 235, 220}, 4, 2, 3);
    FillRect(*im, 0, 0, 200, 30, Rgb{20, 20, 25});   // 30 % ink
    std::vector<int32_t> first(100, 0), end(100, 200);
    Clusters k;
    ASSERT_EQ(k.Find(*im, first, end, 15), 0);
    // The flat ink fills the fullest bin, so it is the first label; the
    // textured paper spreads over many bins but is still one cluster.
    EXPECT_EQ(k.counts[0], 6000);
    EXPECT_EQ(k.counts[1], 14000);
    EXPECT_EQ(k.summary.largest, 1);
    EXPECT_EQ(k.background[1], 1);
    EXPECT_EQ(k.background[0], 0) << "a dark cluster is ink, however large";
    EXPECT_EQ(k.summary.backgroundCount, 1);
    // Ink darker than the dark level but the largest cluster stays background.
    FillRect(*im, 0, 0, 200, 80, Rgb{20, 20, 25});
    Clusters d;
    ASSERT_EQ(d.Find(*im, first, end, 15), 0);
    EXPECT_EQ(d.background[d.summary.largest], 1);
    EXPECT_LT(d.areas.clusters[d.summary.largest].red, 60);
}

TEST(ColorHist, PercentZeroOrNothingCountedFlagsEverySlotWithoutDividingByAnEmptyCount) {
    ImageOwner im = MakeImage(24, 3, 20, 20);
    FillRect(*im, 0, 0, 20, 20, Rgb{250, 250, 250});
    FillRect(*im, 0, 0, 20, 2, Rgb{10, 10, 10});
    std::vector<int32_t> first(20, 0), end(20, 20), none(20, 0);
    Clusters k;
    ASSERT_EQ(k.Find(*im, first, end, 0), 0);
    EXPECT_EQ(k.summary.backgroundCount, 9) << "the dark cluster holds pixels and is unflagged";
    EXPECT_EQ(k.background[1], 0);
    EXPECT_EQ(k.background[9], 1);
    EXPECT_EQ(k.areas.clusters[9].count, 0);
    EXPECT_EQ(k.areas.clusters[9].red, 0.0);
    Clusters e;
    ASSERT_EQ(e.Find(*im, first, none, 15), 0);
    EXPECT_EQ(e.summary.total, 0);
    EXPECT_EQ(e.summary.backgroundCount, 10);
    EXPECT_EQ(e.summary.highestBackground, 9);
}

TEST(ColorHist, EqualPeaksAreTakenRedSlowestThenGreenThenBlue) {
    // Two flat colours of equal counts; the one met first in the image has
    // the higher red, so the lower bin (red 5, green 20) must still come first.
    ImageOwner im = MakeImage(24, 3, 20, 10);
    FillRect(*im, 0, 0, 10, 10, Rgb{160, 40, 0});
    FillRect(*im, 10, 0, 20, 10, Rgb{40, 160, 0});
    std::vector<int32_t> first(10, 0), end(10, 20);
    Clusters k;
    ASSERT_EQ(k.Find(*im, first, end, 15), 0);
    EXPECT_EQ(k.counts[0], 100);
    EXPECT_EQ(k.counts[1], 100);
    EXPECT_EQ(k.areas.clusters[0].red, 47.0);
    EXPECT_EQ(k.areas.clusters[0].green, 167.0);
    EXPECT_EQ(k.areas.clusters[1].red, 167.0);
    EXPECT_EQ(k.summary.largest, 0) << "the lower label wins a tie of counts";
    EXPECT_EQ(k.summary.backgroundCount, 2);
}

TEST(ColorHist, RefusesMissingAreasAndBitonalImages) {
    ImageOwner im = MakeImage(1, 1, 16, 4);
    std::vector<int32_t> first(4, 0), end(4, 16);
    Clusters k;
    EXPECT_EQ(k.Find(*im, first, end, 15), -9);
    int32_t counts[10], bg[10];
    ColorHistSummary s;
    ImageOwner deep = MakeImage(8, 1, 16, 4);
    EXPECT_EQ(ColorHist_FindClusters(*deep, first.data(), end.data(), 2, 15, 10, 60, nullptr, nullptr, nullptr,
                                     counts, bg, &s), -9);
}

// A row's bins under each form cap are the bins of ColorCube_Bin and
// ColorCube_GrayBin, for row lengths on both sides of the wide groups; no
// bin past the row is written.
TEST(ColorHist, RowBinsOfEveryFormAreThoseOfEachPixel) {
    std::mt19937 rng(23);
    for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
        CpuFormsLimit limit(forms);
        for (int pixelBytes : {1, 3, 4})
            for (int n = 0; n <= 70; ++n) {
                std::vector<uint8_t> row(size_t(n) * pixelBytes);
                for (uint8_t& v : row) v = uint8_t(rng());
                std::vector<uint16_t> bins(size_t(n) + 1, 0xBEEF);
                ColorCube_BinRow(row.data(), n, pixelBytes, bins.data());
                for (int x = 0; x < n; ++x) {
                    const uint8_t* p = row.data() + size_t(x) * pixelBytes;
                    ASSERT_EQ(bins[size_t(x)], pixelBytes == 1 ? ColorCube_GrayBin(p[0]) : ColorCube_Bin(p))
                        << forms << " " << pixelBytes << " " << n << " " << x;
                }
                ASSERT_EQ(bins[size_t(n)], 0xBEEF) << forms << " " << pixelBytes << " " << n;
            }
    }
}

// Which bins lie in a set, under each form cap: each pixel's bit is its
// bin's bit of the set, bits past the row stay 0, no word past it is written.
TEST(ColorHist, BinsInASetAreThoseWhoseBitIsSet) {
    std::mt19937 rng(29);
    std::vector<uint32_t> set(COLOR_CUBE_SET_WORDS);
    for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
        CpuFormsLimit limit(forms);
        for (int n = 0; n <= 200; n += 1 + n / 16) {
            const bool dense = n % 2 == 0;
            for (uint32_t& w : set) w = dense ? uint32_t(rng()) : uint32_t(rng() & rng() & rng());
            std::vector<uint16_t> bins(static_cast<size_t>(n));
            for (uint16_t& b : bins) b = uint16_t(rng() % COLOR_CUBE_BINS);
            const size_t words = size_t(n + 31) / 32;
            std::vector<uint32_t> out(words + 1, 0xDEADBEEF);
            ColorCube_BinsInSet(bins.data(), n, set.data(), out.data());
            for (int x = 0; x < int(words) * 32; ++x) {
                const uint32_t want = x < n ? (set[bins[size_t(x)] / 32] >> (bins[size_t(x)] % 32)) & 1 : 0;
                ASSERT_EQ((out[size_t(x) / 32] >> (x % 32)) & 1, want) << forms << " " << n << " " << x;
            }
            ASSERT_EQ(out[words], 0xDEADBEEF) << forms << " " << n;
        }
    }
}

// Counting rows of bins: rows of long runs of one bin (counted a group at a
// time), of a bin a pixel, and of both in turn (so that the counting changes
// its way from row to row) give the counts of each pixel; rows of every
// length, the tables summed over all of them.
TEST(ColorHist, CubeCountsAreThoseOfEveryPixel) {
    std::mt19937 rng(31);
    ColorCubeCounts counts;
    ASSERT_EQ(counts.Allocate(), 0);
    std::vector<int32_t> want(COLOR_CUBE_BINS, 0), got(COLOR_CUBE_BINS);
    for (int row = 0; row < 300; ++row) {
        const int n = int(rng() % 200);
        const bool runs = (row / 10) % 3 != 1;
        std::vector<uint16_t> bins(static_cast<size_t>(n));
        uint16_t bin = 0;
        for (int x = 0, run = 0; x < n; ++x, --run) {
            if (!runs || run <= 0) bin = uint16_t(rng() % (runs ? 40 : COLOR_CUBE_BINS)), run = 1 + int(rng() % 60);
            bins[size_t(x)] = bin;
            ++want[bin];
        }
        counts.AddRow(bins.data(), n);
    }
    counts.SumInto(got.data());
    EXPECT_EQ(got, want);
}

// The sparse form against the plain clustering on a cleared histogram: pages
// of a few inks over noisy paper and of random bytes, in gray, three- and
// four-byte colour, with ranges that start before the row, end past it or
// count nothing, under each form cap; regions small enough to note their
// bins and large enough to mark them, some in flat runs of one ink. One set of areas serves every call, so
// a call that left a bin dirty would spoil the next.
TEST(ColorHist, SparseClusteringMatchesThePlainOneAndLeavesItsAreasClean) {
    std::mt19937 rng(59);
    ColorHistSparseAreas sparse;
    ASSERT_EQ(sparse.Allocate(), 0);
    ColorHistAreas plain;
    ASSERT_EQ(plain.Allocate(), 0);
    for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
        CpuFormsLimit limit(forms);
        for (int trial = 0; trial < 120; ++trial) {
            const int channels = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 3 : 4;
            // The first trials: a flat block whose rows are whole groups of
            // pixels, as a block of plain paper is.
            const bool flat = trial < 3;
            const int w = flat ? 128 : 1 + int(rng() % (trial % 5 == 0 ? 600 : 90));
            const int h = flat ? 64 : 1 + int(rng() % (trial % 5 == 0 ? 80 : 40));
            ImageOwner im = MakeImage(channels == 1 ? 8 : 24, channels, w, h);
            const bool noise = !flat && trial % 7 == 0, runs = flat || trial % 4 == 1;
            const int inks = flat ? 1 : 1 + int(rng() % 4);
            uint8_t ink[4][3];
            for (auto& c : ink)
                for (uint8_t& v : c) v = uint8_t(rng());
            for (int y = 0; y < h; ++y) {
                // Flat runs of one ink (as paper gives), or an ink a pixel with some jitter.
                const uint8_t* c = ink[0];
                for (int x = 0, run = 0; x < w; ++x, --run) {
                    uint8_t* p = im->rows[y] + size_t(x) * (channels == 1 ? 1 : channels);
                    if (!runs || run <= 0) c = ink[rng() % inks], run = 1 + int(rng() % 40);
                    for (int k = 0; k < channels; ++k)
                        p[k] = noise  ? uint8_t(rng())
                               : runs ? c[k % 3]
                                      : uint8_t(std::clamp(int(c[k % 3]) + int(rng() % 13) - 6, 0, 255));
                }
            }
            std::vector<int32_t> first(static_cast<size_t>(h)), end(static_cast<size_t>(h));
            for (int y = 0; y < h; ++y) {
                first[size_t(y)] = flat ? 0 : int(rng() % (w + 4)) - 2;
                end[size_t(y)] = flat ? w : first[size_t(y)] + int(rng() % (w + 12)) - 3;
            }
            const int distance = 1 + int(rng() % 2), percent = int(rng() % 40), n = 1 + int(rng() % 6);
            int32_t counts[2][6], background[2][6];
            ColorHistSummary summary[2];
            ColorHist_Clear(plain.histogram, nullptr, plain.clusters, n);
            ASSERT_EQ(ColorHist_FindClusters(*im, first.data(), end.data(), distance, percent, n, 60, plain.histogram,
                                             plain.labels, plain.clusters, counts[0], background[0], &summary[0]),
                      0);
            std::vector<ColorHistCluster> clusters(static_cast<size_t>(n));
            ASSERT_EQ(ColorHist_FindClustersSparse(*im, first.data(), end.data(), distance, percent, n, 60, &sparse,
                                                   clusters.data(), counts[1], background[1], &summary[1]),
                      0);
            SCOPED_TRACE(testing::Message() << "forms " << forms << ", trial " << trial);
            EXPECT_EQ(summary[0].total, summary[1].total);
            EXPECT_EQ(summary[0].largest, summary[1].largest);
            EXPECT_EQ(summary[0].backgroundCount, summary[1].backgroundCount);
            EXPECT_EQ(summary[0].highestBackground, summary[1].highestBackground);
            for (int l = 0; l < n; ++l) {
                EXPECT_EQ(counts[0][l], counts[1][l]) << l;
                EXPECT_EQ(background[0][l], background[1][l]) << l;
                EXPECT_EQ(plain.clusters[l].count, clusters[size_t(l)].count) << l;
                EXPECT_EQ(plain.clusters[l].red, clusters[size_t(l)].red) << l;
                EXPECT_EQ(plain.clusters[l].green, clusters[size_t(l)].green) << l;
                EXPECT_EQ(plain.clusters[l].blue, clusters[size_t(l)].blue) << l;
            }
        }
    }
    for (int bin = 0; bin < COLOR_CUBE_BINS * COLOR_HIST_SPARSE_TABLES; ++bin) ASSERT_EQ(sparse.histogram[bin], 0) << bin;
    for (int bin = 0; bin < COLOR_CUBE_BINS; ++bin) ASSERT_EQ(sparse.labels[bin], COLOR_LABEL_NONE) << bin;
    for (int bin = 0; bin < COLOR_CUBE_BINS; ++bin) ASSERT_EQ(sparse.seen[bin], 0) << bin;
    ColorHistSparseAreas unallocated;
    int32_t counts[3], bg[3];
    ColorHistCluster clusters[3];
    ColorHistSummary s;
    ImageOwner deep = MakeImage(8, 1, 16, 4);
    std::vector<int32_t> first(4, 0), end(4, 16);
    EXPECT_EQ(ColorHist_FindClustersSparse(*deep, first.data(), end.data(), 2, 15, 3, 60, &unallocated, clusters,
                                           counts, bg, &s), -9);
}

}  // namespace
