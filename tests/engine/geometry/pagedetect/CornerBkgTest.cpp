// Corner background statistics: the window size, the levels of rendered
// backgrounds, a corner covered by the page voted out, the fallbacks when
// every corner is dropped, a sample count far beyond the image, and the model
// widened to a mottled backing seen round the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "support/TestImage.h"
#include "support/side_render.h"
#include "PageDetectStore.h"

namespace {

using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

class CornerBkg : public PageDetectStore {
protected:
    PageDetectSettings Load(int32_t bits) {
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
        PageDetectSettings s;
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, 1, &s, nullptr), 0);
        return s;
    }
};

TEST(CornerBkgWindow, SizeForSampleCount) {
    const struct {
        int32_t samples, n;
    } cases[] = {{0, 8}, {12, 8}, {13, 9}, {21, 9}, {22, 10}, {32, 10}, {117, 15}, {118, 16},
                 {2000000000, 4096}};
    for (const auto& c : cases) EXPECT_EQ(CSkwDet_CornerWindowSize(c.samples), c.n) << c.samples;
}

TEST_F(CornerBkg, LevelsMatchRenderedBackgrounds) {
    struct Case {
        const char* what;
        ColorBGR bkg;
        double noise, texture;
        int tolerance;
    } cases[] = {
        {"dark", {35, 35, 35}, 2.0, 0.0, 2},
        {"light textured", {225, 228, 230}, 2.0, 6.0, 4},
        {"bluish", {130, 110, 100}, 2.0, 0.0, 2},
    };
    const PageDetectSettings s = Load(24);
    for (const Case& c : cases) {
        SideScene scene;
        scene.bits = 24;
        scene.dpi = 100;
        scene.background = c.bkg;
        scene.backgroundNoise = c.noise;
        scene.backgroundTexture = c.texture;
        scene.paper = ColorBGR{250, 250, 250};
        RenderedSide side = RenderSide(scene);
        BkgCornerStats stats;
        CSkwDet_CornerBkgStats(side.View(), 0, s, &stats);
        const int want[3] = {c.bkg.blue, c.bkg.green, c.bkg.red};
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(stats.channel[ch][BKG_LEVEL], want[ch], c.tolerance) << c.what << " " << ch;
            EXPECT_LE(stats.channel[ch][BKG_SPREAD], 2 * c.noise + c.texture + 1) << c.what;
            EXPECT_LE(stats.channel[ch][BKG_MEDIAN_LOW], stats.channel[ch][BKG_MEDIAN_HIGH]) << c.what;
        }
    }
}

TEST_F(CornerBkg, CornerCoveredByThePageIsVotedOut) {
    SideScene scene;
    scene.bits = 8;
    scene.dpi = 100;
    scene.background = ColorBGR{40, 40, 40};
    scene.backgroundNoise = 2.0;
    scene.content = false;
    scene.centerX = 300;   // the page runs off the top-left corner
    scene.centerY = 400;
    RenderedSide side = RenderSide(scene);
    const PageDetectSettings s = Load(8);
    BkgCornerSums sums;
    int32_t flags[BKG_CORNER_COUNT];
    CSkwDet_SampleCorners(side.View(), s, CSkwDet_CornerWindowSize(s.stats_bkg_corner_samples), &sums,
                          flags);
    EXPECT_EQ(flags[0], -1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(flags[3], 1);
    BkgCornerStats stats;
    CSkwDet_CornerBkgStats(side.View(), 0, s, &stats);
    EXPECT_NEAR(stats.channel[0][BKG_LEVEL], 40, 2);
    EXPECT_EQ(stats.channel[2][BKG_LEVEL], stats.channel[0][BKG_LEVEL]);
}

TEST_F(CornerBkg, BlackBitonalCorners) {
    ImageOwner bw = test_support::MakeImage(1, 1, 200, 150, 200, 200);   // all black
    PageDetectSettings s = Load(1);
    BkgCornerStats stats;
    CSkwDet_CornerBkgStats(*bw.get(), 0, s, &stats);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(stats.channel[ch][BKG_LEVEL], 0);
        EXPECT_EQ(stats.channel[ch][BKG_SPREAD], 0);
    }
}

TEST_F(CornerBkg, EveryCornerDroppedFallsBack) {
    // Noise over the whole range: no corner is uniform.
    ImageOwner noisy = test_support::MakeImage(8, 1, 120, 90, 200, 200);
    std::mt19937 rng(7);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) noisy.get()->rows[y][x] = static_cast<uint8_t>(rng() & 0xFF);
    PageDetectSettings s = Load(8);
    BkgCornerStats stats;

    s.use_image = PAGE_WORK_GRADIENT;
    CSkwDet_CornerBkgStats(*noisy.get(), 1, s, &stats);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(stats.channel[ch][BKG_LEVEL], 255);

    s.use_image = PAGE_WORK_IMAGE;
    s.white_bkg_threshold = 200;   // a preset background
    s.org_dark_bkg_threshold = ColorBGR{200, 200, 200};
    s.org_bright_bkg_threshold = ColorBGR{240, 240, 240};
    CSkwDet_CornerBkgStats(*noisy.get(), 0, s, &stats);
    EXPECT_EQ(stats.channel[0][BKG_LEVEL], 220);
}

TEST_F(CornerBkg, SampleCountBeyondTheImageStaysInside) {
    ImageOwner img = test_support::MakeImage(8, 1, 40, 30, 200, 200);
    std::memset(img.get()->buffer, 90, static_cast<size_t>(img.get()->stride) * 30);
    PageDetectSettings s = Load(8);
    s.stats_bkg_corner_samples = 1000000;
    BkgCornerStats stats;
    CSkwDet_CornerBkgStats(*img.get(), 0, s, &stats);
    EXPECT_EQ(stats.channel[0][BKG_LEVEL], 90);

    // Offsets that leave no room: every corner dropped, no read outside.
    s.offsets_left = s.offsets_right = 100;
    BkgCornerSums sums;
    int32_t flags[BKG_CORNER_COUNT];
    CSkwDet_SampleCorners(*img.get(), s, 10, &sums, flags);
    for (int k = 0; k < BKG_CORNER_COUNT; ++k) EXPECT_EQ(flags[k], -1);
    EXPECT_EQ(sums.countA + sums.countB, 0);
}

// A mottled backing (the level wandering by 30 either way of the corners'),
// round a page of paper 240 at 100 dpi: the model grows to the ring's levels
// and no further than half way to the paper, also where the page runs to the
// image border; a flat backing and a backing close to the paper keep theirs.
TEST_F(CornerBkg, ModelGrowsToAMottledBackingAroundThePage) {
    struct Case {
        const char* what;
        int level, swing;
        int pageRight;    // the page's last column
        bool grows;
    } cases[] = {
        {"mottled", 90, 30, 450, true},
        {"mottled, the page at the right border", 90, 30, 599, true},
        {"flat", 90, 0, 450, false},
        {"mottled, close to the paper", 215, 10, 450, false},
    };
    const PageDetectSettings s = Load(8);
    for (const Case& c : cases) {
        ImageOwner im = test_support::MakeImage(8, 1, 600, 800, 100, 100);
        std::mt19937 rng(57);
        std::uniform_int_distribution<int> grain(-2, 2);
        int least = 255, most = 0;
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 600; ++x) {
                const bool page = x >= 150 && x <= c.pageRight && y >= 150 && y <= 650;
                const int mottle = static_cast<int>(c.swing * std::sin(x / 37.0) * std::cos(y / 53.0));
                const int v = page ? 240 + grain(rng) : c.level + mottle + grain(rng);
                if (!page) least = std::min(least, v), most = std::max(most, v);
                im->rows[y][x] = static_cast<uint8_t>(v);
            }
        BkgCornerStats stats;
        CSkwDet_CornerBkgStats(*im, 0, s, &stats);
        const BkgCornerStats corners = stats;
        const int32_t used = CSkwDet_WidenBkgToRing(*im, s, &stats);
        const int32_t* m = stats.channel[0];
        EXPECT_EQ(used > 0, c.grows) << c.what;
        if (c.grows) {
            EXPECT_LE(m[BKG_MEDIAN_LOW], least + 8) << c.what;
            EXPECT_GE(m[BKG_MEDIAN_HIGH], most - 8) << c.what;
            EXPECT_LT(m[BKG_HIGH_HIGH], (c.level + 240) / 2) << c.what;
        } else {
            EXPECT_EQ(std::memcmp(&stats, &corners, sizeof stats), 0) << c.what;
        }
    }
}

}  // namespace
