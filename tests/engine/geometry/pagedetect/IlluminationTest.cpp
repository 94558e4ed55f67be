// Illumination model and correction, and the brightness stretch: a rendered
// fall-off is evened out, pages that give no model are left alone (no NaN),
// the blend of a block, and the stretch's levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetIllum.h"
#include "tests/support/TestImage.h"
#include "tests/support/side_render.h"

namespace {

using test_support::MakeImage;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

ImageOwner Copy(RenderedSide& side) {
    ImageOwner im;
    if (Image_Duplicate(side.View(), im.get()) != ENGINE_OK) std::abort();
    return im;
}

// The paper level of each 128-pixel block well inside the page (the 80th
// percentile of its green bytes, above the ink), and their standard deviation.
double PaperLevelSpread(const EngineImage& im, const Tetragon& page) {
    const int n = im.bits == 8 ? 1 : im.channels, g = im.bits == 8 ? 0 : 1;
    std::vector<double> levels;
    for (int y0 = static_cast<int>(page.tlY) + 40; y0 + 128 < page.blY - 40; y0 += 128)
        for (int x0 = static_cast<int>(page.tlX) + 40; x0 + 128 < page.trX - 40; x0 += 128) {
            std::vector<int> v;
            for (int y = y0; y < y0 + 128; y += 2)
                for (int x = x0; x < x0 + 128; x += 2) v.push_back(im.rows[y][x * n + g]);
            std::nth_element(v.begin(), v.begin() + v.size() * 8 / 10, v.end());
            levels.push_back(v[v.size() * 8 / 10]);
        }
    double mean = 0, var = 0;
    for (double l : levels) mean += l;
    mean /= levels.size();
    for (double l : levels) var += (l - mean) * (l - mean);
    return std::sqrt(var / levels.size());
}

TEST(Illumination, AFallOffOfFifteenPercentIsAtLeastHalved) {
    for (int bits : {24, 8}) {
        SideScene s;
        s.width = 1275;
        s.height = 1650;
        s.dpi = 150;
        s.bits = bits;
        s.pageWidth = 1150;
        s.pageHeight = 1500;
        s.paper = ColorBGR{228, 240, 246};
        s.paperNoise = 2.0;
        s.falloff = 0.15;
        s.seed = 7;
        RenderedSide side = RenderSide(s);
        ImageOwner im = Copy(side);
        const double before = PaperLevelSpread(*im, side.truth);
        ASSERT_GT(before, 4.0) << "the fixture must fall off";
        IlluminationModel model;
        ASSERT_EQ(CSkwDet_AnalyseIllumination(*im, side.truth, ILLUM_BLOCK_SIZE, &model), ILLUM_MODELLED)
            << bits;
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(model.mean[c]));
        ASSERT_EQ(CSkwDet_CorrectIllumination(100, &model, im.get()), ENGINE_OK);
        const double after = PaperLevelSpread(*im, side.truth);
        EXPECT_LE(after, before / 2) << bits << " bits: spread " << before << " -> " << after;
    }
}

TEST(Illumination, PagesWithoutEnoughPaperAreNotModelledAndNothingBecomesNaN) {
    IlluminationModel model;
    // Under five blocks across (639 pixels at 128).
    ImageOwner narrow = MakeImage(24, 3, 639, 900);
    Image_Fill(narrow.get(), 230);
    const Tetragon whole{0, 0, 638, 0, 0, 899, 638, 899};
    EXPECT_EQ(CSkwDet_AnalyseIllumination(*narrow, whole, 128, &model), ILLUM_NOT_MODELLED);
    // A dark page: no block has a paper sample.
    ImageOwner dark = MakeImage(8, 1, 800, 800);
    Image_Fill(dark.get(), 60);
    const Tetragon page8{0, 0, 799, 0, 0, 799, 799, 799};
    EXPECT_EQ(CSkwDet_AnalyseIllumination(*dark, page8, 128, &model), ILLUM_NOT_MODELLED);
    // Two tints in equal numbers of blocks: the tint medians come from
    // different blocks and no block's sample lies near both, so there is no
    // model point to take a mean of.
    ImageOwner tints = MakeImage(24, 3, 768, 640);
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 768; ++x) {
            uint8_t* p = tints->rows[y] + 3 * x;
            const bool a = ((x / 128) + (y / 128)) % 2 == 0;
            p[0] = a ? 150 : 100, p[1] = 100, p[2] = a ? 100 : 150;
        }
    const Tetragon all{0, 0, 767, 0, 0, 639, 767, 639};
    EXPECT_EQ(CSkwDet_AnalyseIllumination(*tints, all, 128, &model), ILLUM_NOT_MODELLED);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(model.mean[c], 0.0);
    // Bad input.
    EXPECT_EQ(CSkwDet_AnalyseIllumination(*tints, all, 0, &model), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(CSkwDet_AnalyseIllumination(*tints, all, 128, nullptr), ENGINE_BAD_ARGUMENT);
    ImageOwner bitonal = MakeImage(1, 1, 800, 800);
    EXPECT_EQ(CSkwDet_AnalyseIllumination(*bitonal, page8, 128, &model), ENGINE_BAD_ARGUMENT);
}

TEST(Illumination, EvenPaperGivesAFlatModelThatChangesNothing) {
    ImageOwner im = MakeImage(24, 3, 800, 700);
    Image_Fill(im.get(), 230);
    const Tetragon page{0, 0, 799, 0, 0, 699, 799, 699};
    IlluminationModel model;
    ASSERT_EQ(CSkwDet_AnalyseIllumination(*im, page, 128, &model), ILLUM_MODELLED);
    // 230 lies in the bin of 224..231: the cluster mean is its top.
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(model.mean[c], 231.0);
    ASSERT_EQ(CSkwDet_CorrectIllumination(100, &model, im.get()), ENGINE_OK);
    for (int y = 0; y < 700; y += 37)
        for (int x = 0; x < 800 * 3; x += 41) ASSERT_EQ(im->rows[y][x], 230);
}

TEST(Illumination, CorrectionBlendsThePercentageOfTheDeviationPerThreeByThreeBlock) {
    // BlendPercent: ((100 - q) v + q t) / 100.
    EXPECT_EQ(CSkwDet_BlendPercent(75, 100, 200), 175);
    EXPECT_EQ(CSkwDet_BlendPercent(50, 101, 90), 95);
    EXPECT_EQ(CSkwDet_BlendPercent(0, 42, 255), 42);
    // A flat surface 10 above the mean: e = trunc(10 - 0.5) = 9.
    IlluminationModel model{};
    for (int c = 0; c < 3; ++c) {
        model.mean[c] = 100.0;
        model.surface[c][5] = 110.0;
    }
    struct Case { int percent, value, expected; };
    const Case cases[] = {{100, 120, 111}, {50, 120, 115}, {100, 5, 0}, {0, 120, 120}};
    for (const Case& k : cases) {
        // 11 x 8: blocks at columns 0, 3, 6 (below (11 - 2) / 3 x 3 = 9) and
        // rows 0, 3 (below 6); the rest stays.
        ImageOwner im = MakeImage(24, 4, 11, 8);
        Image_Fill(im.get(), static_cast<uint8_t>(k.value));
        ASSERT_EQ(CSkwDet_CorrectIllumination(k.percent, &model, im.get()), ENGINE_OK);
        EXPECT_EQ(im->rows[0][0], k.expected) << k.percent << " " << k.value;
        EXPECT_EQ(im->rows[5][8 * 4 + 2], k.expected);
        EXPECT_EQ(im->rows[5][8 * 4 + 3], k.value) << "the fourth byte stays";
        EXPECT_EQ(im->rows[2][9 * 4], k.value) << "right of the blocks";
        EXPECT_EQ(im->rows[6][0], k.value) << "below the blocks";
    }
    // Below zero the values are held at 0, above 255 at 255.
    model.surface[0][5] = -400.0;
    ImageOwner gray = MakeImage(8, 1, 5, 5);
    Image_Fill(gray.get(), 200);
    ASSERT_EQ(CSkwDet_CorrectIllumination(100, &model, gray.get()), ENGINE_OK);
    EXPECT_EQ(gray->rows[1][1], 255);
    EXPECT_EQ(CSkwDet_CorrectIllumination(100, nullptr, gray.get()), ENGINE_BAD_ARGUMENT);
}

TEST(Illumination, PlainAndWideCorrectionsGiveTheSameBytes) {
    // Surfaces whose deviations stay in the offset table, run far beyond it
    // or are not finite, on images of odd sizes, one row of blocks, and none.
    struct Case { int bits, channels, width, height; };
    const Case cases[] = {{8, 1, 37, 23}, {24, 3, 37, 23}, {24, 4, 37, 23}, {24, 3, 200, 9},
                          {8, 1, 13, 5},  {24, 3, 4, 4},   {24, 3, 2, 7}};
    std::mt19937 g(3);
    auto uniformIn = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    for (const Case& c : cases)
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << " " << c.width << "x" << c.height
                                            << " trial " << trial);
            IlluminationModel model{};
            const double scale = trial < 2 ? 1.0 : trial < 4 ? 40.0 : 1.0e6;
            for (int ch = 0; ch < 3; ++ch) {
                model.mean[ch] = uniformIn(80.0, 200.0);
                const double k[6] = {uniformIn(-0.05, 0.05), uniformIn(-0.05, 0.05), uniformIn(-0.05, 0.05),
                                     uniformIn(-2.0, 2.0),   uniformIn(-2.0, 2.0),   model.mean[ch] + uniformIn(-20, 20)};
                for (int i = 0; i < 6; ++i) model.surface[ch][i] = i == 5 ? k[i] : k[i] * scale;
            }
            if (trial == 5) model.surface[1][0] = std::numeric_limits<double>::quiet_NaN();
            if (trial == 5) model.surface[2][3] = std::numeric_limits<double>::infinity();
            ImageOwner plain = MakeImage(c.bits, c.channels, c.width, c.height);
            for (int y = 0; y < c.height; ++y)
                for (int i = 0; i < plain->stride; ++i) plain->rows[y][i] = static_cast<uint8_t>(g());
            ImageOwner wide = MakeImage(c.bits, c.channels, c.width, c.height);
            ASSERT_EQ(Image_CopyPixelsInto(*plain, wide.get()), ENGINE_OK);
            const int percent = int(g() % 101);
            EngineStatus a;
            {
                CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                a = CSkwDet_CorrectIllumination(percent, &model, plain.get());
            }
            ASSERT_EQ(a, ENGINE_OK);
            ASSERT_EQ(CSkwDet_CorrectIllumination(percent, &model, wide.get()), ENGINE_OK);
            for (int y = 0; y < c.height; ++y)
                EXPECT_EQ(std::memcmp(plain->rows[y], wide->rows[y], size_t(plain->stride)), 0) << "row " << y;
        }
}

TEST(Illumination, BlockRangesGiveTheBlocksFirstAndLastForItsEntries) {
    int32_t first[10], last[10];
    // Block row 1 (entries 4..7) of blocks of 4, block column 2 of a width 10:
    // columns 8 and 9 (the limit cuts the block).
    CSkwDet_BlockRanges(4, 10, 10, 1, 2, first, last);
    for (int i = 0; i < 10; ++i) {
        const bool inside = i >= 4 && i <= 7;
        EXPECT_EQ(first[i], inside ? 8 : 0) << i;
        EXPECT_EQ(last[i], inside ? 9 : 0) << i;
    }
    // Entries beyond the count are not written.
    CSkwDet_BlockRanges(4, 10, 6, 1, 0, first, last);
    EXPECT_EQ(first[5], 0);
    EXPECT_EQ(last[5], 3);
}

TEST(Stretch, LevelsAreWidenedAndTheHighLevelGoesHalfwayToWhite) {
    struct Case { int low, high, probe, expected; };
    const Case cases[] = {
        // High 180, low 40: high raised to 192; 192 -> (192 + 255) / 2 = 223;
        // 180 -> 223 - 255 / 152 x 12.
        {40, 180, 180, 202},
        {40, 180, 192, 223},
        {40, 180, 40, 0},
        // A level equal to the high one maps to (high + 255) / 2.
        {30, 200, 200, 227},
        // Low 100 (lowered to 64), high 240: 100 -> 247 - 255 / 176 x 140.
        {100, 240, 100, 44},
    };
    for (const Case& c : cases) {
        ImageOwner im = MakeImage(8, 1, 400, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) im->rows[y][x] = static_cast<uint8_t>(x < 200 ? c.low : c.high);
        im->rows[0][0] = static_cast<uint8_t>(c.probe);   // outside the sampled area
        const Tetragon page{0, 0, 399, 0, 0, 399, 399, 399};
        ASSERT_EQ(CSkwDet_StretchBrightness(page, im.get()), ENGINE_OK);
        EXPECT_EQ(im->rows[0][0], c.expected) << c.low << ".." << c.high << " at " << c.probe;
    }
    // 128 or less apart: nothing changes; colour bytes are all stretched.
    ImageOwner close = MakeImage(24, 3, 400, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 1200; ++x) close->rows[y][x] = static_cast<uint8_t>(x < 600 ? 100 : 228);
    const Tetragon page{0, 0, 399, 0, 0, 399, 399, 399};
    ASSERT_EQ(CSkwDet_StretchBrightness(page, close.get()), ENGINE_OK);
    EXPECT_EQ(close->rows[10][0], 100);
    EXPECT_EQ(close->rows[10][1199], 228);
    for (int y = 0; y < 400; ++y)
        for (int x = 600; x < 1200; ++x) close->rows[y][x] = 240;
    ASSERT_EQ(CSkwDet_StretchBrightness(page, close.get()), ENGINE_OK);
    EXPECT_EQ(close->rows[10][0], 44);
    EXPECT_EQ(close->rows[10][1199], 247);
}

}  // namespace
