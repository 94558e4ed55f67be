// Colour distances, histogram clusters and the palette of a page's ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/files/layers/ColorDistance.h"
#include "engine/files/layers/LayersTestUtil.h"

namespace {

TEST(ColorDistance, LuvOfKnownColours) {
    struct Case { int r, g, b; double L, u, v; };
    // Gray 2 has Y 2.0, below the threshold 2.267136 on Y itself (the linear
    // branch); gray 3 is above it (the cube root).
    const double L3 = 116.0 * std::cbrt(3.0 / 255.0) - 16.0;
    for (const Case& c : {Case{255, 255, 255, 100.0, 0.0, 0.0}, Case{0, 0, 0, 0, 0, 0},
                          Case{2, 2, 2, 903.3 * 2 / 255, 0, 0}, Case{3, 3, 3, L3, 0, 0}}) {
        SCOPED_TRACE(c.g);
        double L, u, v;
        ColorLayer_RgbToLuv(c.r, c.g, c.b, &L, &u, &v);
        EXPECT_NEAR(L, c.L, 0.01);
        EXPECT_NEAR(u, c.u, 0.05);
        EXPECT_NEAR(v, c.v, 0.05);
    }
    // Pure red: a large positive u*, per the CIE tables about (53, 175, 38).
    double L, u, v;
    ColorLayer_RgbToLuv(255, 0, 0, &L, &u, &v);
    EXPECT_NEAR(L, 53.2, 0.3);
    EXPECT_NEAR(u, 175.0, 1.0);
    EXPECT_NEAR(v, 37.8, 1.0);
}

TEST(ColorDistance, WeightedDistanceGrowsWithBrightnessDifference) {
    int32_t linBlack = -1, linWhite = -1;
    double Lb, ub, vb, Lw, uw, vw;
    ColorLayer_LinearLuv(0, 0, 0, &linBlack, &Lb, &ub, &vb);
    ColorLayer_LinearLuv(255, 255, 255, &linWhite, &Lw, &uw, &vw);
    EXPECT_EQ(linBlack, 0);
    EXPECT_EQ(linWhite, COLOR_LAYER_MAX_LINEAR);
    const double D = ColorLayer_LuvDistance(Lb, ub, vb, Lw, uw, vw);
    EXPECT_GT(D, 99.0);
    EXPECT_NEAR(ColorLayer_WeightedDistance(Lb, ub, vb, linBlack, Lw, uw, vw, linWhite), 255.0 * D, 1e-6);
    // Equal brightness: the plain distance; past 2540 apart: the plain distance too.
    EXPECT_DOUBLE_EQ(ColorLayer_WeightedDistance(10, 2, 3, 700, 12, 5, 3, 700),
                     ColorLayer_LuvDistance(10, 2, 3, 12, 5, 3));
    EXPECT_DOUBLE_EQ(ColorLayer_WeightedDistance(10, 2, 3, 0, 12, 5, 3, 2541),
                     ColorLayer_LuvDistance(10, 2, 3, 12, 5, 3));
    // The pixel distance squares the pixel first; the RGB distance does not.
    EXPECT_NEAR(ColorLayer_PixelDistance(255, 255, 255, Lw, uw, vw, linWhite), 0.0, 1e-9);
    EXPECT_NEAR(ColorLayer_RgbDistance(0, 0, 0, 255, 255, 255), 100.0, 0.01);
}

std::vector<int32_t> Cluster(const std::vector<uint32_t>& hist, int32_t n) {
    std::vector<int32_t> labels(COLOR_LAYER_HIST_CELLS, -1);
    EXPECT_EQ(ColorLayer_FindDominantColors(hist.data(), labels.data(), n), 0);
    return labels;
}

TEST(ColorDistance, DominantColoursFromPeaks) {
    std::vector<uint32_t> hist(COLOR_LAYER_HIST_CELLS, 0);
    // No samples: no cluster.
    for (int32_t l : Cluster(hist, 50)) ASSERT_EQ(l, 50);
    // Two equal peaks far apart: the lower index (red slowest) is cluster 0.
    const int32_t low = 2 * 1024 + 3 * 32 + 4, high = 28 * 1024 + 3 * 32 + 4;
    hist[size_t(high)] = 500;
    hist[size_t(low)] = 500;
    std::vector<int32_t> labels = Cluster(hist, 50);
    EXPECT_EQ(labels[size_t(low)], 0);
    EXPECT_EQ(labels[size_t(high)], 1);
    // A falling ridge along red from cell r = 10: the peak (the largest
    // 3 x 3 x 3 sum) is at r = 11, its cube reaches r = 13, and one downhill
    // step from there takes r = 14; r = 15 starts a cluster of its own.
    std::fill(hist.begin(), hist.end(), 0u);
    const int32_t ridge = 10 * 1024 + 16 * 32 + 16;
    const uint32_t counts[7] = {500, 400, 300, 200, 100, 50, 25};
    for (int k = 0; k < 7; ++k) hist[size_t(ridge + k * 1024)] = counts[k];
    labels = Cluster(hist, 50);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(labels[size_t(ridge + k * 1024)], 0) << k;
    EXPECT_EQ(labels[size_t(ridge + 5 * 1024)], 1);
    EXPECT_EQ(labels[size_t(ridge + 16 * 1024)], 50);
    // At most n clusters.
    labels = Cluster(hist, 1);
    EXPECT_EQ(labels[size_t(ridge)], 0);
    EXPECT_EQ(labels[size_t(ridge + 5 * 1024)], 1);   // 1 = n: no cluster
    EXPECT_LT(ColorLayer_FindDominantColors(hist.data(), labels.data(), 0), 0);
}

// A page of the given inks (text lines) on paper; the ink mask marks them.
struct InkPage {
    EngineImage color{}, mask{};
    explicit InkPage(const std::vector<layerstest::Ink>& inks, int32_t extraDots = 0) {
        layerstest::ColourPage spec;
        spec.width = 600;
        spec.height = 1000;
        spec.photo[2] = 0;
        spec.inks = inks;
        Image_Clear(&color);
        Image_Clear(&mask);
        layerstest::Render(spec, &color);
        Image_Alloc(&mask, 1, 1, -1, spec.width, spec.height, spec.dpi, spec.dpi, 1);
        for (int32_t y = 0; y < spec.height; ++y)
            for (int32_t x = 0; x < spec.width; ++x) {
                const uint8_t* px = color.rows[y] + 3 * x;
                const bool ink = px[0] < 200 || px[1] < 200 || px[2] < 200;
                if (!ink) mask.rows[y][x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        // A few isolated ink pixels of a colour of their own.
        for (int32_t k = 0; k < extraDots; ++k) {
            const int32_t x = 30 + 4 * k, y = 40;
            uint8_t* px = color.rows[y] + 3 * x;
            px[0] = 20, px[1] = 200, px[2] = 20;   // green
            mask.rows[y][x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
    }
    ~InkPage() {
        Image_Free(&color);
        Image_Free(&mask);
    }
};

TEST(ColorDistance, RegionColoursDropRareColours) {
    InkPage page({{25, 22, 28}, {185, 30, 35}}, 5);
    std::vector<PaletteColor> colors(51);
    std::vector<int32_t> remap(51), labels(COLOR_LAYER_HIST_CELLS);
    int32_t kept = -1;
    ASSERT_EQ(ColorLayer_RegionColors(page.color, page.mask, colors.data(), &kept, 50, remap.data(),
                                      labels.data()),
              0);
    // The two inks; the five green dots are fewer than 10 samples.
    EXPECT_EQ(kept, 2);
    for (int32_t i = 0; i < kept; ++i) EXPECT_GE(colors[size_t(i)].count, COLOR_LAYER_MIN_COLOR_COUNT);
    EXPECT_GE(colors[0].count, colors[1].count);
    EXPECT_EQ(colors[50].blue, 255);
    EXPECT_EQ(colors[50].brightness, 25);
    // The green dots' cell belongs to no colour.
    const uint8_t green[3] = {20, 200, 20};
    EXPECT_EQ(labels[size_t(ColorLayer_HistCell(green))], 50);
    const uint8_t black[3] = {28, 22, 25};
    EXPECT_LT(labels[size_t(ColorLayer_HistCell(black))], kept);
}

TEST(ColorDistance, PaletteOfThreeInksAndMerging) {
    std::vector<int32_t> labels(COLOR_LAYER_HIST_CELLS);
    std::vector<PaletteColor> colors(COLOR_LAYER_PALETTE_COLORS + 1);
    int32_t kept = 0;
    {
        InkPage page(layerstest::ThreeInks());
        ASSERT_EQ(ColorLayer_BuildPalette(12, 30000, page.color, page.mask, &kept, colors.data(), labels.data()), 0);
        EXPECT_EQ(kept, 3);
        // Black, blue and red, each within a cell of its ink.
        std::vector<bool> found(3, false);
        for (int32_t i = 0; i < kept; ++i)
            for (size_t k = 0; k < 3; ++k) {
                const layerstest::Ink& ink = layerstest::ThreeInks()[k];
                if (std::abs(colors[size_t(i)].red - ink.red) <= 8 && std::abs(colors[size_t(i)].green - ink.green) <= 8 &&
                    std::abs(colors[size_t(i)].blue - ink.blue) <= 8)
                    found[k] = true;
            }
        EXPECT_EQ(found, std::vector<bool>(3, true));
        // The gap filling gives neighbouring cells of an ink its label.
        const uint8_t nearBlue[3] = {150 + 8, 45 + 8, 30};
        EXPECT_LT(labels[size_t(ColorLayer_HistCell(nearBlue))], kept);
    }
    // Fourteen inks, far enough apart to be clusters of their own: a
    // maximum of 12 with any distance allowed merges two pairs, a maximum of
    // 2 leaves two; a merge distance of 0 or a maximum of 14 merges nothing.
    std::vector<layerstest::Ink> inks;
    for (int k = 0; k < 27 && inks.size() < 14; k += 2)
        inks.push_back({uint8_t(20 + 70 * (k % 3)), uint8_t(20 + 70 * (k / 3 % 3)), uint8_t(20 + 70 * (k / 9))});
    InkPage page(inks);
    struct Case { int32_t maxColors, distance, kept; };
    for (const Case& c : {Case{12, 1000000, 12}, Case{2, 1000000, 2}, Case{12, 0, 14}, Case{14, 30000, 14}}) {
        SCOPED_TRACE(c.maxColors);
        ASSERT_EQ(ColorLayer_BuildPalette(c.maxColors, c.distance, page.color, page.mask, &kept, colors.data(),
                                          labels.data()),
                  0);
        EXPECT_EQ(kept, c.kept);
        // The merged-away colours are gone from the label volume too.
        for (int32_t l : labels) ASSERT_TRUE(l == COLOR_LAYER_PALETTE_COLORS || (l >= 0 && l < kept));
    }
}

}  // namespace
