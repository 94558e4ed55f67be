// Corner background statistics: the window size, the levels of rendered
// backgrounds, a corner covered by the page voted out, the fallbacks when
// every corner is dropped, and a sample count far beyond the image.
#include <gtest/gtest.h>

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

}  // namespace
