// Contrast level of the plane converter: the level mapping with its gradient
// levels, the neighbour-difference histogram and the automatic level from a
// hand-built distribution.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/cleanup/binarize/PlaneContrast.h"
#include "engine/core/toolkit/RowConverter.h"

namespace {

TEST(PlaneContrast, LevelMappingAndGradientLevels) {
    const int32_t cases[][2] = {{-1, 255}, {0, 255}, {20, 185}, {64, 31}, {65, 31}, {68, 30},
                                {128, 15}, {129, 15}, {255, 0}, {400, 0}};
    for (const auto& c : cases) EXPECT_EQ(CBinarize_MapContrastLevel(c[0]), c[1]) << c[0];
    // A fixed level of 128 goes to the converter as is, or mapped first.
    EXPECT_EQ(CBinarize_GradientThreshold(128), 550);
    EXPECT_EQ(CBinarize_GradientThreshold(CBinarize_MapContrastLevel(128)), 1699);
}

Tetragon Whole(int32_t w, int32_t h) { return {0, 0, double(w), 0, 0, double(h), double(w), double(h)}; }

struct Plane {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t*> rows;
    EngineImage image{};
    Plane(int32_t w, int32_t h, uint8_t v) : pixels(size_t(w) * h, v), rows(h) {
        for (int32_t y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w;
        image.rows = rows.data();
        image.width = w;
        image.height = h;
        image.stride = w;
        image.channels = 1;
        image.bits = 8;
    }
};

TEST(PlaneContrast, HistogramOfAStepEdge) {
    // Columns 0..19 at 0, 20.. at 100: samples near the edge see differences
    // of 100 to the right, every other difference is 0.
    Plane p(40, 40, 0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 20; x < 40; ++x) p.rows[y][x] = 100;
    int32_t h[CONTRAST_HISTOGRAM_SIZE];
    CBinarize_ContrastHistogram(p.image, Whole(40, 40), nullptr, nullptr, 1, h);
    const int64_t total = std::accumulate(h, h + CONTRAST_HISTOGRAM_SIZE, int64_t{0});
    // x from 0 while below 39 - 3, y from 0 while below 40 - 3: 36 x 37 samples, six each.
    EXPECT_EQ(total, 36 * 37 * 6);
    // Columns 17, 18, 19 see 3, 2, 1 of their right neighbours across the edge.
    EXPECT_EQ(h[100], 37 * (3 + 2 + 1));
    EXPECT_EQ(h[0] + h[100], total);

    // A picture mask of zeros keeps every sample out.
    std::vector<uint8_t> mask(5 * 40, 0);
    std::vector<uint8_t*> maskRows(40);
    for (int32_t y = 0; y < 40; ++y) maskRows[y] = mask.data() + y * 5;
    EngineImage m{};
    m.rows = maskRows.data();
    m.width = 40;
    m.height = 40;
    m.stride = 5;
    m.bits = 1;
    m.channels = 1;
    CBinarize_ContrastHistogram(p.image, Whole(40, 40), &m, nullptr, 1, h);
    EXPECT_EQ(std::accumulate(h, h + CONTRAST_HISTOGRAM_SIZE, 0), 0);
}

TEST(PlaneContrast, AutomaticLevelFromADistribution) {
    BinarizeSettings s{};
    s.bkgSuppression = 100;
    s.contrastConstant = 10;
    s.contrastCoeff[0] = 1;   // weight on the first decile only
    // Half the mass at 0, half at 10: the first decile lies inside entry 0,
    // so p = 0.1 / 0.5 - 1 = -0.8 and the level rounds 9.2 to 9.
    int32_t h[CONTRAST_HISTOGRAM_SIZE] = {};
    h[0] = 50;
    h[10] = 50;
    EXPECT_EQ(CBinarize_AutoContrast(&s, 0, 255, h), 9);
    // Mass 10 at each of 0..9: the first decile is reached at entry 0 exactly,
    // p = 0.1 / 0.1 - 1 = 0; the second decile interpolates to 1.0.
    int32_t flat[CONTRAST_HISTOGRAM_SIZE] = {};
    for (int32_t i = 0; i < 10; ++i) flat[i] = 10;
    s.contrastCoeff[0] = 0;
    s.contrastCoeff[1] = 20;
    EXPECT_EQ(CBinarize_AutoContrast(&s, 0, 255, flat), 30);
    s.bkgSuppression = 50;   // scaled by the suppression percentage
    EXPECT_EQ(CBinarize_AutoContrast(&s, 0, 255, flat), 15);

    // Clamping, and an empty histogram falls to the smallest level.
    EXPECT_EQ(CBinarize_AutoContrast(&s, 20, 100, flat), 20);
    EXPECT_EQ(CBinarize_AutoContrast(&s, 0, 10, flat), 10);
    int32_t empty[CONTRAST_HISTOGRAM_SIZE] = {};
    EXPECT_EQ(CBinarize_AutoContrast(&s, 13, 100, empty), 13);
    EXPECT_EQ(CBinarize_AutoContrast(&s, 120, 100, empty), 100);
}

TEST(PlaneContrast, DefaultCoefficientsStayInTheMiddleRange) {
    BinarizeSettings s{};
    s.bkgSuppression = 120;
    binarize::ParseContrastCoefficients("30.5109 -60.2465 44.5747 -8.9226 1.7945 19.2954",
                                        s.contrastCoeff, &s.contrastConstant);
    // Noise-like spreads of differences, narrow to wide.
    for (int32_t spread : {1, 4, 16, 64, 200}) {
        int32_t h[CONTRAST_HISTOGRAM_SIZE] = {};
        for (int32_t i = 0; i < spread; ++i) h[i] = 1000 / spread + 1;
        const int32_t level = CBinarize_AutoContrast(&s, 13, 100, h);
        EXPECT_GE(level, 13) << spread;
        EXPECT_LE(level, 100) << spread;
    }
}

}  // namespace
