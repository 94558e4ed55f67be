// Shadow edge refinement: an edge moved across a shadow band to the page, in
// rows and (on the transposed image) in columns, on gray and colour images,
// and on a rendered side with a shadow along two page sides;
// the strict rise threshold, the rises that end the walk, a colour channel
// without a band, the least step, the border guards and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/geometry/pagedetect/CSkwDetShadow.h"
#include "support/TestImage.h"
#include "support/side_render.h"

namespace {

using test_support::MakeImage;

constexpr int kW = 200, kH = 5, kDpi = 200;   // D = 50 pixels at the default 50
constexpr int kRow = 2;

PageDetectSettings Shadow(int diff = 16, int step = 2, int dist = 50) {
    PageDetectSettings s;
    std::memset(&s, 0, sizeof s);
    s.Shadow_Diff = diff;
    s.Shadow_Step = step;
    s.Shadow_Dist = dist;
    return s;
}

// value(x, channel) along every row; with transposed the same along every
// column of a kH x kW image.
ImageOwner Profile(int bits, bool transposed, const std::function<int(int, int)>& value) {
    const int w = transposed ? kH : kW, h = transposed ? kW : kH;
    ImageOwner img = MakeImage(bits, bits == 24 ? 3 : 1, w, h, kDpi, kDpi);
    const int bpp = bits / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < bpp; ++ch)
                img->rows[y][x * bpp + ch] = static_cast<uint8_t>(value(transposed ? y : x, ch));
    return img;
}

// Background bkg up to the edge e, a band of 20 pixels of value band, then
// the page; mirrored: page, band ending at e, background.
std::function<int(int, int)> Band(int e, bool mirrored, int bkg, int band, int page) {
    return [=](int x, int) {
        const int d = mirrored ? e - x : x - e;   // pixels inside the edge
        return d < 0 ? bkg : d < 20 ? band : page;
    };
}

// Runs the row and the column operation on the same profile; both must agree.
// Returns the new (left, right) edge.
std::pair<int, int> Refine(int bits, const std::function<int(int, int)>& value, int left, int right,
                           const PageDetectSettings& s = Shadow()) {
    ImageOwner rows = Profile(bits, false, value);
    std::vector<int32_t> l(kH, -1), r(kH, -1);
    l[kRow] = left;
    r[kRow] = right;
    EXPECT_EQ(CSkwDet_ShadowEdgeInRow(s, *rows, l.data(), kRow, r.data()), 0);
    ImageOwner cols = Profile(bits, true, value);
    std::vector<int32_t> t(kH, -1), b(kH, -1);
    t[kRow] = left;
    b[kRow] = right;
    EXPECT_EQ(CSkwDet_ShadowEdgeInColumn(s, *cols, t.data(), kRow, b.data()), 0);
    EXPECT_EQ(t[kRow], l[kRow]);
    EXPECT_EQ(b[kRow], r[kRow]);
    return {l[kRow], r[kRow]};
}

TEST(ShadowEdge, EdgeMovesAcrossTheBandToThePage) {
    // Step 3: boxes at e + 3, e + 6, ...; the first box wholly on the page
    // is at e + 21, so the edge goes to e + 18 (e - 18 on the right).
    struct Case {
        const char* what;
        bool right;   // the right edge, else the left one
        int edge, want;
    } cases[] = {
        {"left edge", false, 40, 58},
        {"left edge, nearest the far border", false, 146, 164},
        {"left edge, too near the far border", false, 147, 147},
        {"left edge, too near its border", false, 4, 4},
        {"no left edge", false, -2, -2},
        {"right edge", true, 150, 132},
        {"right edge, nearest the far border", true, 54, 36},
        {"right edge, too near the far border", true, 53, 53},
        {"right edge, too near its border", true, 196, 196},
    };
    for (const Case& c : cases) {
        // The other edge is none (-2) and stays so.
        const auto got = Refine(8, Band(c.edge, c.right, 200, 60, 240), c.right ? -2 : c.edge,
                                c.right ? c.edge : -2);
        EXPECT_EQ(c.right ? got.second : got.first, c.want) << c.what;
        EXPECT_EQ(c.right ? got.first : got.second, -2) << c.what;
    }
    // The edge just outside its guard moves: left 5 (band 5..24).
    EXPECT_EQ(Refine(8, Band(5, false, 200, 60, 240), 5, 190).first, 23);
}

TEST(ShadowEdge, ThePageMustRiseMoreThanNineThresholds) {
    // Band 60 (box 540), threshold 16 (9 x 16 = 144): a page of 76 (box
    // 684) is exactly 144 above and not taken; 77 is.
    EXPECT_EQ(Refine(8, Band(40, false, 200, 60, 76), 40, 190).first, 40);
    EXPECT_EQ(Refine(8, Band(40, false, 200, 60, 77), 40, 190).first, 58);
    // The rise scales with the threshold.
    EXPECT_EQ(Refine(8, Band(40, false, 200, 60, 77), 40, 190, Shadow(17)).first, 40);
}

TEST(ShadowEdge, RisesAboveTheOutsideEndTheWalk) {
    // Background 100 (box 900); 105 just inside the edge rises above it
    // without reaching the page threshold. Two such boxes are tolerated, the
    // third ends the walk.
    for (int rises : {1, 2, 3}) {
        const int end = 40 + 3 * rises + 2;   // boxes at 43, 46, 49 lie in 40..end
        const auto value = [=](int x, int) { return x < 40 ? 100 : x < end ? 105 : x < 60 ? 20 : 200; };
        EXPECT_EQ(Refine(8, value, 40, 190).first, rises < 3 ? 58 : 40) << rises;
    }
}

TEST(ShadowEdge, EveryColourChannelMustFindTheBand) {
    // Blue and green have the band; red is flat unless all three do.
    for (bool redBand : {false, true}) {
        auto band = Band(40, false, 200, 60, 240);
        const auto value = [&](int x, int ch) { return ch < 2 || redBand ? band(x, ch) : 200; };
        EXPECT_EQ(Refine(24, value, 40, 190).first, redBand ? 58 : 40) << redBand;
    }
    // Channels that find different places: the edge takes the nearest.
    const auto staggered = [](int x, int ch) {
        const int bandEnd = ch == 1 ? 50 : 60;   // green's page starts sooner
        return x < 40 ? 200 : x < bandEnd ? 60 : 240;
    };
    EXPECT_EQ(Refine(24, staggered, 40, 190).first, 46);
}

TEST(ShadowEdge, StepsBelowThreeWalkAsThree) {
    for (int step : {-1, 1, 2, 3})
        EXPECT_EQ(Refine(8, Band(40, false, 200, 60, 240), 40, 190, Shadow(16, step)).first, 58) << step;
    // A step of 5: boxes at 45, 50, 55, 60; the box at 60 (59..61) already
    // holds two page pixels.
    EXPECT_EQ(Refine(8, Band(40, false, 200, 60, 240), 40, 190, Shadow(16, 5)).first, 55);
    // The search distance: 10/200 inch at 200 dpi is 10 pixels, too short to
    // leave the band; then the guard follows the distance too.
    EXPECT_EQ(Refine(8, Band(40, false, 200, 60, 240), 40, 190, Shadow(16, 2, 10)).first, 40);
    EXPECT_EQ(Refine(8, Band(160, false, 200, 60, 240), 160, 190, Shadow(16, 2, 30)).first, 178);
}

TEST(ShadowEdge, RenderedShadowEdgesMoveToThePage) {
    // A page on a bright background with a shadow along its left and top
    // sides. Edges taken where the shadow begins (the first pixel 20 below
    // the background) move to within a step of the page.
    testsupport::SideScene scene;
    scene.width = 600;
    scene.height = 700;
    scene.dpi = 100;
    scene.pageWidth = 480;
    scene.pageHeight = 580;
    scene.background = ColorBGR{200, 200, 200};
    scene.paper = ColorBGR{245, 245, 245};
    scene.content = false;
    scene.shadowSides = testsupport::SIDE_LEFT | testsupport::SIDE_TOP;
    scene.shadowWidth = 12;
    scene.shadowDepth = 120;
    testsupport::RenderedSide side = testsupport::RenderSide(scene);
    const EngineImage image = side.View();
    const PageDetectSettings s = Shadow();   // D = 25 pixels at 100 dpi
    const double pageLeft = side.truth.tlX, pageTop = side.truth.tlY;
    std::vector<int32_t> left(image.height, -2), right(image.height, -2);
    std::vector<int32_t> top(image.width, -2), bottom(image.width, -2);
    for (int y = 200; y < 500; y += 50) {
        int x = 0;
        while (image.rows[y][x] > 180) ++x;
        ASSERT_LT(x, pageLeft - 6) << y;   // the shadow's outer border
        left[y] = x;
        ASSERT_EQ(CSkwDet_ShadowEdgeInRow(s, image, left.data(), y, right.data()), 0);
        EXPECT_GE(left[y], pageLeft - 4) << y;
        EXPECT_LE(left[y], pageLeft) << y;
    }
    for (int x = 200; x < 400; x += 50) {
        int y = 0;
        while (image.rows[y][x] > 180) ++y;
        top[x] = y;
        ASSERT_EQ(CSkwDet_ShadowEdgeInColumn(s, image, top.data(), x, bottom.data()), 0);
        EXPECT_GE(top[x], pageTop - 4) << x;
        EXPECT_LE(top[x], pageTop) << x;
    }
}

TEST(ShadowEdge, BadInputIsRefused) {
    const PageDetectSettings s = Shadow();
    ImageOwner gray = Profile(8, false, Band(40, false, 200, 60, 240));
    std::vector<int32_t> l(kH, 40), r(kH, 190);
    for (int row : {0, kH - 1}) {
        EXPECT_EQ(CSkwDet_ShadowEdgeInRow(s, *gray, l.data(), row, r.data()), -9) << row;
        EXPECT_EQ(l[row], 40);
    }
    EXPECT_EQ(CSkwDet_ShadowEdgeInRow(s, *gray, nullptr, kRow, r.data()), -9);
    EXPECT_EQ(CSkwDet_ShadowEdgeInColumn(s, *gray, l.data(), 0, r.data()), -9);
    EXPECT_EQ(CSkwDet_ShadowEdgeInColumn(s, *gray, l.data(), kW - 1, r.data()), -9);
    EXPECT_EQ(CSkwDet_ShadowEdgeInColumn(s, *gray, l.data(), 1, nullptr), -9);
    ImageOwner bw = MakeImage(1, 1, kW, kH, kDpi, kDpi);
    EXPECT_EQ(CSkwDet_ShadowEdgeInRow(s, *bw, l.data(), kRow, r.data()), -9);
}

}  // namespace
