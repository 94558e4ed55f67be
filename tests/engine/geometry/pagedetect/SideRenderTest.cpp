// The test-page renderer that the page-detection tests measure against: its
// truth (corner order, covered area, sub-pixel edge positions), its options,
// its stability, its files read back by ImageMagick, and its angle checked
// against ImageMagick's deskew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/page_render.h"
#include "support/side_render.h"

namespace {

using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

constexpr double kPi = 3.14159265358979323846;

class SideRender : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TESSIVANE_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(base != nullptr && *base ? base : "/tmp") /
               (std::string("side-render-") + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// A plain white page on black: every pixel's level is its paper coverage.
SideScene PlainPage(double angle) {
    SideScene s;
    s.background = ColorBGR{0, 0, 0};
    s.paper = ColorBGR{255, 255, 255};
    s.content = false;
    s.centerX = 424.3;
    s.centerY = 549.7;
    s.angle = angle;
    return s;
}

TEST_F(SideRender, TruthCornersAreInTetragonOrderAndCoverTheArea) {
    for (double angle : {-4.0, 0.0, 2.5}) {
        const SideScene s = PlainPage(angle);
        const RenderedSide side = RenderSide(s);
        const double a = angle * kPi / 180.0;
        // Top-left is the page's own top-left corner turned about the centre.
        EXPECT_NEAR(side.truth.tlX, 424.3 - 350 * std::cos(a) + 475 * std::sin(a), 1e-9);
        EXPECT_NEAR(side.truth.tlY, 549.7 - 350 * std::sin(a) - 475 * std::cos(a), 1e-9);
        EXPECT_LT(side.truth.tlX, side.truth.trX);
        EXPECT_LT(side.truth.blX, side.truth.brX);
        EXPECT_LT(side.truth.tlY, side.truth.blY);
        EXPECT_LT(side.truth.trY, side.truth.brY);
        EXPECT_NEAR(std::hypot(side.truth.trX - side.truth.tlX, side.truth.trY - side.truth.tlY), 700.0, 1e-9);
        Tetragon moved = side.truth;
        moved.brX += 3;
        moved.brY -= 4;
        EXPECT_DOUBLE_EQ(testsupport::MaxCornerDistance(side.truth, moved), 5.0);
        double covered = 0;
        for (int y = 0; y < side.height; ++y)
            for (int x = 0; x < side.width; ++x) covered += side.Row(y)[x] / 255.0;
        EXPECT_NEAR(covered, 700.0 * 950.0, 5.0) << angle;
        testsupport::KeepSideIfFailed("plain", side);
    }
}

TEST_F(SideRender, EdgesLieOnTheTrueSidesToASmallFractionOfAPixel) {
    const double angle = 1.7;
    const RenderedSide side = RenderSide(PlainPage(angle));
    const Tetragon& t = side.truth;
    // Along each row of the left side's middle, the level crosses one half
    // where the true side passes (linear coverage of the one edge pixel).
    double worst = 0;
    for (int y = 200; y < 900; ++y) {
        const double trueX = t.tlX + (t.blX - t.tlX) * (y - t.tlY) / (t.blY - t.tlY);
        const int x = static_cast<int>(std::floor(trueX + 0.5));
        // Coverage of pixel x is x + 0.5 - edge (the page lies to the right).
        const double covered = side.Row(y)[x] / 255.0;
        const double measured = x + 0.5 - covered;
        worst = std::max(worst, std::fabs(measured - trueX));
    }
    // 16 samples on distinct columns place an upright edge within 1/32
    // pixel; the slant across the pixel's height adds a little more.
    EXPECT_LT(worst, 0.05);
    testsupport::KeepSideIfFailed("edges", side);
}

TEST_F(SideRender, SameSceneSameBytesOtherSeedOtherBytes) {
    SideScene s;
    s.bits = 24;
    s.background = ColorBGR{60, 70, 80};
    s.backgroundNoise = 4;
    s.backgroundTexture = 6;
    s.paperNoise = 3;
    s.dustCount = 40;
    s.angle = -1.2;
    s.seed = 7;
    const RenderedSide a = RenderSide(s), b = RenderSide(s);
    EXPECT_EQ(a.pixels, b.pixels);
    s.seed = 8;
    EXPECT_NE(a.pixels, RenderSide(s).pixels);
}

TEST_F(SideRender, Options) {
    SideScene base;
    base.content = false;
    base.background = ColorBGR{100, 100, 100};
    base.paper = ColorBGR{250, 250, 250};
    const int midY = 550, leftEdge = 425 - 350;   // the upright page's left side at x 74.5

    {   // Colour pixels are blue, green, red.
        SideScene s = base;
        s.bits = 24;
        s.paper = ColorBGR{10, 120, 200};
        RenderedSide side = RenderSide(s);
        const uint8_t* p = side.Row(midY) + 425 * 3;
        EXPECT_EQ(p[0], 10);
        EXPECT_EQ(p[1], 120);
        EXPECT_EQ(p[2], 200);
        EXPECT_EQ(side.stride % 4, 0);
        const EngineImage view = side.View();
        EXPECT_EQ(view.bits, 24);
        EXPECT_EQ(view.channels, 3);
        EXPECT_EQ(view.rows[midY], side.Row(midY));
        EXPECT_EQ(view.xDpi, 100);
    }
    {   // A 1-bit side: the gray rendering thresholded, white set, packed rows.
        SideScene s = base;
        s.bits = 1;
        RenderedSide side = RenderSide(s);
        EXPECT_EQ(side.stride, 108);   // 107 bytes, padded to 4
        EXPECT_NE(side.Row(midY)[425 / 8] & (0x80 >> (425 % 8)), 0);
        EXPECT_EQ(side.Row(midY)[10 / 8] & (0x80 >> (10 % 8)), 0);
        const EngineImage view = side.View();
        EXPECT_EQ(view.bits, 1);
        EXPECT_EQ(view.stride, 108);
        s.bits = 8;
        const RenderedSide gray = RenderSide(s);
        EXPECT_EQ(0, std::memcmp(&side.truth, &gray.truth, sizeof side.truth));
    }
    {   // A gray side takes (b + 7 g + 2 r) / 10 of a colour.
        SideScene s = base;
        s.paper = ColorBGR{10, 120, 200};
        EXPECT_EQ(RenderSide(s).Row(midY)[425], (10 + 840 + 400) / 10);
    }
    {   // Streak over the whole height; filler band along the bottom.
        SideScene s = base;
        s.streakColumn = 300;
        s.streakWidth = 2;
        s.streak = ColorBGR{0, 0, 0};
        s.fillerSide = testsupport::SIDE_BOTTOM;
        s.fillerWidth = 20;
        s.filler = ColorBGR{200, 200, 200};
        RenderedSide side = RenderSide(s);
        EXPECT_EQ(side.Row(0)[300], 0);
        EXPECT_EQ(side.Row(midY)[301], 0);
        EXPECT_EQ(side.Row(midY)[302], 250);
        EXPECT_EQ(side.Row(1099)[10], 200);
        EXPECT_EQ(side.Row(1080)[10], 200);
        EXPECT_EQ(side.Row(1079)[10], 100);
    }
    {   // Shadow outside the left side only, fading with distance.
        SideScene s = base;
        s.shadowSides = testsupport::SIDE_LEFT;
        s.shadowWidth = 10;
        s.shadowDepth = 50;
        RenderedSide side = RenderSide(s);
        EXPECT_LT(side.Row(midY)[leftEdge - 1], side.Row(midY)[leftEdge - 6]);
        EXPECT_LT(side.Row(midY)[leftEdge - 6], 100);
        EXPECT_EQ(side.Row(midY)[leftEdge - 15], 100);
        EXPECT_EQ(side.Row(midY)[777], 100);   // beside the right side: no shadow
    }
    {   // Illumination falls off towards the corners.
        SideScene s = base;
        s.falloff = 0.3;
        RenderedSide side = RenderSide(s);
        EXPECT_EQ(side.Row(0)[0], 70);
        EXPECT_GE(side.Row(549)[424], 249);
    }
    {   // Dust, and a JPEG round trip that changes levels only a little.
        SideScene s = base;
        s.dustCount = 30;
        RenderedSide dusty = RenderSide(s);
        int dark = 0;
        for (uint8_t v : dusty.pixels) dark += v == 30;
        EXPECT_GT(dark, 30);
        s.dustCount = 0;
        s.content = true;
        const RenderedSide plain = RenderSide(s);
        s.jpegQuality = 75;
        const RenderedSide jpeg = RenderSide(s);
        double diff = 0;
        for (size_t i = 0; i < plain.pixels.size(); ++i) diff += std::abs(plain.pixels[i] - jpeg.pixels[i]);
        diff /= static_cast<double>(plain.pixels.size());
        EXPECT_GT(diff, 0.0);
        EXPECT_LT(diff, 3.0);
    }
    {   // Noise of the given spread on the background.
        SideScene s = base;
        s.backgroundNoise = 5;
        RenderedSide side = RenderSide(s);
        double sum = 0, sum2 = 0;
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 850; ++x, ++n) {
                sum += side.Row(y)[x];
                sum2 += side.Row(y)[x] * side.Row(y)[x];
            }
        const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
        EXPECT_NEAR(mean, 100.0, 0.3);
        EXPECT_NEAR(sd, 5.0, 0.3);
    }
    {   // Four corners: a perspective view with those corners as its truth.
        SideScene s = base;
        s.useCorners = true;
        s.corners = Tetragon{100, 80, 700, 120, 60, 1000, 780, 1050};
        RenderedSide side = RenderSide(s);
        EXPECT_EQ(side.truth.trX, 700);
        EXPECT_EQ(side.truth.blY, 1000);
        EXPECT_EQ(side.Row(560)[410], 250);
        // The top side runs from (100, 80) to (700, 120): y 116.7 at x 650.
        EXPECT_EQ(side.Row(114)[650], 100);
        EXPECT_EQ(side.Row(119)[650], 250);
    }
}

TEST_F(SideRender, ContentTurnsWithItsExtraAngle) {
    // An upright page whose text lines are turned: a row through the middle
    // of the page crosses several lines' worth of ink rows when turned, one
    // ink run pattern when not. Measured by ink pixels on one column.
    SideScene s;
    s.background = ColorBGR{250, 250, 250};
    auto inkOnColumn = [](const RenderedSide& side, int x) {
        int n = 0;
        for (int y = 0; y < side.height; ++y) n += side.Row(y)[x] < 128;
        return n;
    };
    const RenderedSide upright = RenderSide(s);
    s.contentAngle = 10.0;
    const RenderedSide turned = RenderSide(s);
    // The upright text leaves a blank margin column; the turned text reaches it.
    EXPECT_EQ(inkOnColumn(upright, 425 - 350 + 40), 0);
    EXPECT_GT(inkOnColumn(turned, 425 - 350 + 40), 0);
}

TEST_F(SideRender, FilesReadBackByImageMagick) {
    for (int bits : {1, 8, 24}) {
        SideScene s;
        s.bits = bits;
        s.width = 97;   // rows padded to the stride
        s.height = 60;
        s.pageWidth = 60;
        s.pageHeight = 40;
        s.contentMargin = 5;
        s.linePitch = 8;
        s.glyphHeight = 4;
        s.paper = ColorBGR{30, 160, 240};
        s.angle = 5;
        const RenderedSide side = RenderSide(s);
        const std::string pnm = Path(bits == 24 ? "side.ppm" : "side.pgm"), png = Path("side.png");
        ASSERT_TRUE(testsupport::WriteSidePnm(pnm, side));
        ASSERT_TRUE(testsupport::WriteSidePng(png, side));
        const std::string back = Path(bits == 24 ? "back.ppm" : "back.pgm");
        ASSERT_EQ(testsupport::RunTool("/usr/bin/convert " + png + " " + back), 0);
        std::ifstream a(pnm, std::ios::binary), b(back, std::ios::binary);
        const std::string wrote((std::istreambuf_iterator<char>(a)), {}), read((std::istreambuf_iterator<char>(b)), {});
        EXPECT_EQ(wrote, read) << bits << " bits";
        if (bits == 1) continue;   // written as 0 and 255 levels
        // The PNM bytes are the side's pixels in red, green, blue order.
        const size_t header = wrote.size() - static_cast<size_t>(side.width) * side.height * (bits / 8);
        const uint8_t* px = side.Row(30) + 48 * (bits / 8);
        const auto* file = reinterpret_cast<const uint8_t*>(wrote.data()) + header + (30 * side.width + 48) * (bits / 8);
        EXPECT_EQ(file[0], px[bits == 24 ? 2 : 0]);
    }
}

// ImageMagick finds the angle that turns the page back: minus the rendered
// one. Its own steps are about 0.03 degrees at this size and coarser near 0,
// so the angles stay half a degree or more away from it.
TEST_F(SideRender, ImageMagickDeskewFindsTheRenderedAngle) {
    for (double angle : {-3.3, -0.9, 1.55, 2.45}) {
        SideScene s;
        s.width = 1700;
        s.height = 2200;
        s.dpi = 200;
        s.pageWidth = 1400;
        s.pageHeight = 1900;
        s.contentMargin = 120;
        s.linePitch = 48;
        s.glyphHeight = 24;
        s.angle = angle;
        s.seed = 3;
        const RenderedSide side = RenderSide(s);
        const std::string file = Path("skewed.pgm");
        ASSERT_TRUE(testsupport::WriteSidePnm(file, side));
        const std::string out =
            testsupport::ToolOutput("/usr/bin/convert " + file + " -deskew 40% -format '%[deskew:angle]' info:");
        ASSERT_FALSE(out.empty());
        EXPECT_NEAR(std::atof(out.c_str()), -angle, 0.05) << "rendered " << angle << ", ImageMagick " << out;
        testsupport::KeepSideIfFailed("deskew" + std::to_string(angle), side);
    }
}

}  // namespace
