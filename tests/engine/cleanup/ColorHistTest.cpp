// Colour clusters: flat regions, the background share, the dark test, empty
// slots and rows that count nothing.
#include <gtest/gtest.h>

#include <vector>

#include "CleanupTestUtil.h"
#include "engine/core/toolkit/ColorHist.h"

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

}  // namespace
