// Punch-hole fill: rendered punched pages filled until a second search finds
// nothing and the holes match the unpunched page; a hole on the edge of a
// gray band split along the chord; samples kept inside the page; 1-bit
// holes by the majority; the settings' limits; painting kept inside the
// fitted hole; the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/geometry/holes/CHoleFil.h"
#include "support/TestImage.h"
#include "tests/engine/geometry/holes/PunchedPage.h"

namespace {

using namespace holetest;
using test_support::MakeImage;

HoleFilSettings FillDefaults() {
    FreshStore();
    HoleFilSettings s{};
    EXPECT_EQ(CHoleFil_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    return s;
}

Tetragon WholeImage(const EngineImage& im) {
    return Tetragon{0, 0, double(im.width - 1), 0, 0, double(im.height - 1), double(im.width - 1),
                    double(im.height - 1)};
}

HolesInfo OneRound(int cx, int cy, int size) {
    HolesInfo h{};
    h.count = 1;
    HoleRecord& r = h.holes[0];
    r.left = cx - size / 2;
    r.right = cx + size / 2;
    r.top = cy - size / 2;
    r.bottom = cy + size / 2;
    r.centerX = cx;
    r.centerY = cy;
    r.size = size;
    r.halfWidth = r.halfHeight = size / 2;
    r.extent = size;
    r.confidence = 99;
    r.kind = 1;
    return h;
}

// An 8-bit page of the level with a backing-dark disc.
ImageOwner GrayPage(int width, int height, uint8_t level) {
    ImageOwner im = MakeImage(8, 1, width, height);
    Image_Fill(im.get(), level);
    return im;
}
void DrawDisc(EngineImage& im, int cx, int cy, int d, uint8_t level) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (std::hypot(x - cx, y - cy) <= d / 2.0) im.rows[y][x] = level;
}

// Pixels of the box differing from the reference by more than tolerance levels.
int Differing(const RenderedSide& a, const RenderedSide& b, int x0, int y0, int x1, int y1, int tolerance) {
    const int px = a.bits == 24 ? 3 : 1;
    int n = 0;
    for (int y = std::max(0, y0); y <= std::min(a.height - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(a.width - 1, x1); ++x)
            for (int c = 0; c < px; ++c)
                if (std::abs(a.Row(y)[x * px + c] - b.Row(y)[x * px + c]) > tolerance) {
                    ++n;
                    break;
                }
    return n;
}

TEST(HoleFill, FilledPagesAreFreeOfHoles) {
    struct Case {
        std::string what;
        PunchedPage page;
    };
    std::vector<Case> cases;
    {
        PunchedPage p;
        p.holes = {{0.5, 1.5, 0.25}, {0.5, 1.5 + 80 / 25.4, 0.25}};
        cases.push_back({"two round, white, gray", p});
    }
    {
        PunchedPage p;
        p.bits = 24;
        p.paper = ColorBGR{200, 230, 250};
        p.holes = {{0.5, 1.2, 0.25}, {0.5, 3.2, 0.25}, {0.5, 5.2, 0.25}, {p.widthInches - 0.45, 3.2, 0.25, 0.375, false}};
        cases.push_back({"three round and a rectangle, tinted, colour", p});
    }
    {
        PunchedPage p;
        p.dpi = 600;
        p.heightInches = 4.5;
        p.holes = {{0.5, 0.6, 0.25}, {0.5, 0.6 + 80 / 25.4, 0.25}};
        cases.push_back({"two round, white, 600 dpi", p});
    }
    const HoleDetSettings ds = DetectDefaults();
    const HoleFilSettings fs = FillDefaults();
    for (Case& c : cases) {
        Punched page = Render(c.page);
        PunchedPage plain = c.page;
        plain.holes.clear();
        const Punched original = Render(plain);
        const HolesInfo holes = Detect(page, c.page, ds);
        ASSERT_EQ(Found(holes).size(), c.page.holes.size()) << c.what;
        EngineImage view = page.side.View();
        ASSERT_EQ(CHoleFil_FillHoles(&fs, page.side.truth, &holes, &view), 0) << c.what;
        EXPECT_TRUE(Found(Detect(page, c.page, ds)).empty()) << c.what;
        for (const SceneHole& t : page.truth) {
            const int hw = int(t.width / 2) + 2, hh = int((t.round ? t.width : t.height) / 2) + 2;
            const int x0 = int(t.centerX) - hw, x1 = int(t.centerX) + hw;
            const int y0 = int(t.centerY) - hh, y1 = int(t.centerY) + hh;
            const int box = (x1 - x0 + 1) * (y1 - y0 + 1);
            // A hole pixel left dark differs by some 200 levels; the fill's
            // texture stays within a few levels of the paper.
            EXPECT_LE(Differing(page.side, original.side, x0, y0, x1, y1, 40), box / 100)
                << c.what << " hole at " << t.centerX << ", " << t.centerY;
        }
    }
}

TEST(HoleFill, HoleOnTheEdgeOfABandIsSplitAlongTheChord) {
    // White paper, a gray band left of column 300, a hole centred on the band's edge.
    ImageOwner im = GrayPage(600, 600, 245);
    for (int y = 0; y < 600; ++y) std::memset(im->rows[y], 140, 300);
    DrawDisc(*im, 300, 300, 75, 40);
    const HolesInfo holes = OneRound(300, 300, 75);
    const HoleFilSettings s = FillDefaults();
    ASSERT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, im.get()), 0);
    for (int dy : {-30, 0, 30}) {
        EXPECT_NEAR(im->rows[300 + dy][300 - 12], 140, 12) << dy;
        EXPECT_NEAR(im->rows[300 + dy][300 + 12], 245, 12) << dy;
    }
    int dark = 0;
    for (int y = 260; y <= 340; ++y)
        for (int x = 260; x <= 340; ++x) dark += im->rows[y][x] < 100;
    EXPECT_EQ(dark, 0);
}

TEST(HoleFill, MixedBackgroundTexturesTheDisc) {
    // Fine stripes of three levels all round the hole: every colour shows in
    // nearly every direction, so the disc takes the first colour as its base
    // and texture from the rim in all three.
    ImageOwner im = GrayPage(400, 400, 0);
    const uint8_t levels[3] = {100, 150, 200};
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) im->rows[y][x] = levels[(x / 4) % 3];
    DrawDisc(*im, 200, 200, 75, 20);
    const HolesInfo holes = OneRound(200, 200, 75);
    const HoleFilSettings s = FillDefaults();
    ASSERT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, im.get()), 0);
    int low = 255, high = 0;
    for (int y = 170; y <= 230; ++y)
        for (int x = 170; x <= 230; ++x)
            if (std::hypot(x - 200, y - 200) <= 30) {
                low = std::min<int>(low, im->rows[y][x]);
                high = std::max<int>(high, im->rows[y][x]);
            }
    EXPECT_GE(low, 95);
    EXPECT_LE(high, 205);
    EXPECT_GT(high - low, 20);   // textured, not one flat level
}

TEST(HoleFill, PlainMarginsAndPageEdges) {
    const HoleFilSettings s = FillDefaults();
    // A hole on a plain white margin becomes white.
    ImageOwner white = GrayPage(400, 400, 240);
    DrawDisc(*white, 200, 200, 75, 40);
    HolesInfo holes = OneRound(200, 200, 75);
    ASSERT_EQ(CHoleFil_FillHoles(&s, WholeImage(*white), &holes, white.get()), 0);
    for (int y = 160; y <= 240; ++y)
        for (int x = 160; x <= 240; ++x) ASSERT_NEAR(white->rows[y][x], 240, 8) << x << "," << y;

    // A hole close to the page edge: the backing beside the page lies in
    // the sampling square but outside the page, so it lends no colour.
    ImageOwner edge = GrayPage(400, 400, 30);
    for (int y = 0; y < 400; ++y) std::memset(edge->rows[y] + 100, 235, 300);
    DrawDisc(*edge, 150, 200, 60, 30);
    const Tetragon page{100, 0, 399, 0, 100, 399, 399, 399};
    holes = OneRound(150, 200, 60);
    ASSERT_EQ(CHoleFil_FillHoles(&s, page, &holes, edge.get()), 0);
    for (int y = 175; y <= 225; ++y)
        for (int x = 125; x <= 175; ++x)
            if (std::hypot(x - 150, y - 200) <= 30) {
                ASSERT_GT(edge->rows[y][x], 180) << x << "," << y;
            }

    // 1-bit pages take black or white by the majority of the samples.
    for (bool blackPage : {false, true}) {
        ImageOwner bits = MakeImage(1, 1, 400, 400);
        for (int y = 0; y < 400; ++y) std::memset(bits->rows[y], blackPage ? 0x00 : 0xFF, bits->stride);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x)
                if (std::hypot(x - 200, y - 200) <= 37) {
                    if (blackPage) bits->rows[y][x >> 3] |= uint8_t(0x80 >> (x & 7));
                    else bits->rows[y][x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                }
        holes = OneRound(200, 200, 75);
        ASSERT_EQ(CHoleFil_FillHoles(&s, WholeImage(*bits), &holes, bits.get()), 0);
        for (int y = 160; y <= 240; ++y)
            for (int x = 160; x <= 240; ++x)
                ASSERT_EQ((bits->rows[y][x >> 3] >> (7 - (x & 7))) & 1, blackPage ? 0 : 1) << x << "," << y;
    }
}

TEST(HoleFill, SettingsLimits) {
    FreshStore();
    ASSERT_GE(Attr_SetInt(ATTR_STORE_FRONT_DATA, "CHoleFil.Max_Num_Local_Bkg.Int", ATTR_PROPERTY, 12), 0);
    ASSERT_GE(Attr_SetInt(ATTR_STORE_FRONT_DATA, "CHoleFil.Smooth_Dist.Int", ATTR_PROPERTY, 0), 0);
    HoleFilSettings loaded{};
    ASSERT_EQ(CHoleFil_LoadSettings(ATTR_STORE_PAGE, &loaded), 0);
    EXPECT_EQ(loaded.maxNumLocalBkg, 8);
    EXPECT_EQ(loaded.smoothDist, 1);
    EXPECT_EQ(loaded.stepInDist, 15);
    EXPECT_EQ(loaded.deltaDiameter, 9);
    EXPECT_EQ(loaded.fillType, 2);

    // Settings handed over directly: 12 local colours fill like 8, and a
    // zero "Smooth_Dist" or "Max_Num_Local_Bkg" still fills (no division by
    // zero, a first local colour to paint with).
    auto filled = [](HoleFilSettings s) {
        ImageOwner im = GrayPage(300, 300, 230);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x) im->rows[y][x] = uint8_t(150 + (x / 20 % 4) * 25);
        DrawDisc(*im, 150, 150, 75, 40);
        const HolesInfo holes = OneRound(150, 150, 75);
        EXPECT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, im.get()), 0);
        std::vector<uint8_t> out;
        for (int y = 0; y < 300; ++y) out.insert(out.end(), im->rows[y], im->rows[y] + 300);
        return out;
    };
    HoleFilSettings s = FillDefaults();
    s.maxNumLocalBkg = 12;
    const std::vector<uint8_t> twelve = filled(s);
    s.maxNumLocalBkg = 8;
    EXPECT_EQ(filled(s), twelve);
    s.smoothDist = 0;
    s.maxNumLocalBkg = 0;
    const std::vector<uint8_t> zero = filled(s);
    EXPECT_GT(zero[150 * 300 + 150], 100);
    s.smoothDist = -4;
    EXPECT_GT(filled(s)[150 * 300 + 150], 100);
}

TEST(HoleFill, PaintingStaysInsideTheFittedHole) {
    const HoleFilSettings s = FillDefaults();
    // A round record whose size says 400 but whose fit is a 75-pixel disc:
    // the text 60 pixels from the centre stays.
    ImageOwner im = GrayPage(600, 600, 240);
    DrawDisc(*im, 300, 300, 75, 40);
    for (int y = 290; y < 310; ++y) std::memset(im->rows[y] + 360, 20, 40);
    HolesInfo holes = OneRound(300, 300, 75);
    holes.holes[0].size = 400;
    ASSERT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, im.get()), 0);
    EXPECT_EQ(im->rows[300][365], 20);
    EXPECT_GT(im->rows[300][300], 200);

    // A rectangle is painted within its box grown by the margin only.
    ImageOwner rect = GrayPage(600, 600, 240);
    for (int y = 250; y <= 350; ++y) std::memset(rect->rows[y] + 280, 40, 41);
    for (int y = 250; y <= 350; ++y) std::memset(rect->rows[y] + 340, 20, 10);
    HolesInfo r{};
    r.count = 1;
    r.holes[0] = HoleRecord{280, 250, 320, 350, 300, 300, 108, 20, 50, 108, 100, 2, 0, 1, {}, 0.0};
    ASSERT_EQ(CHoleFil_FillHoles(&s, WholeImage(*rect), &r, rect.get()), 0);
    EXPECT_GT(rect->rows[300][300], 200);
    EXPECT_EQ(rect->rows[300][345], 20);
}

TEST(HoleFill, ArgumentChecks) {
    const HoleFilSettings s = FillDefaults();
    HolesInfo holes = OneRound(50, 50, 40);
    ImageOwner im = GrayPage(100, 100, 200);
    EngineImage bad = *im;
    bad.xDpi = 0;
    EXPECT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, &bad), OZMT_BAD_RESOLUTION);
    bad = *im;
    bad.width = 0;
    EXPECT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, &bad), OZMT_BAD_SIZE);
    bad = *im;
    bad.stride = 96;
    EXPECT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, &bad), ENGINE_STRIDE_TOO_SMALL);
    EXPECT_LT(CHoleFil_FillHoles(nullptr, WholeImage(*im), &holes, im.get()), 0);
    HolesInfo none{};
    EXPECT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &none, im.get()), 0);
    holes.holes[0].kind = -1;
    DrawDisc(*im, 50, 50, 40, 40);
    EXPECT_EQ(CHoleFil_FillHoles(&s, WholeImage(*im), &holes, im.get()), 0);
    EXPECT_EQ(im->rows[50][50], 40);   // rejected holes stay
    // A hole with no page round it to sample (the page lies elsewhere) is
    // left as it is rather than painted with a colour of nothing.
    holes.holes[0].kind = 1;
    const Tetragon far{93, 93, 99, 93, 93, 99, 99, 99};
    EXPECT_EQ(CHoleFil_FillHoles(&s, far, &holes, im.get()), 0);
    EXPECT_EQ(im->rows[50][50], 40);
}

}  // namespace
