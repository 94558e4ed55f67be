// Punch-hole detection on rendered punched pages: every drawn hole found
// with its centre within 2 pixels and nothing else, at 300 and 600 dpi, on
// white and tinted paper, in gray and colour; no hole on an unpunched page
// or from a dark logo and text in the margin; the lone-hole and small-hole
// rules; the switches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/engine/geometry/holes/PunchedPage.h"

namespace {

using namespace holetest;

constexpr double kQuarter = 0.25;          // a 1/4-inch round hole
constexpr double kPitch80mm = 80 / 25.4;   // the common two- and four-hole pitch

// Every drawn hole has one found hole of the kind within 2 pixels, and there is no other.
void ExpectHoles(const HolesInfo& holes, const Punched& page, int kind, const std::string& what) {
    const std::vector<HoleRecord> found = Found(holes);
    EXPECT_EQ(found.size(), page.truth.size()) << what;
    for (const SceneHole& t : page.truth) {
        bool hit = false;
        for (const HoleRecord& r : found)
            if (std::fabs(r.centerX - t.centerX) <= 2 && std::fabs(r.centerY - t.centerY) <= 2) {
                hit = true;
                EXPECT_EQ(r.kind, kind) << what;
                if (kind == 1) {
                    EXPECT_NEAR(r.size, t.width, 0.1 * t.width) << what;
                }
            }
        EXPECT_TRUE(hit) << what << ": no hole found at " << t.centerX << ", " << t.centerY;
    }
    if (::testing::Test::HasFailure())
        for (const HoleRecord& r : found)
            ADD_FAILURE() << what << " found kind " << r.kind << " at " << r.centerX << ", " << r.centerY
                          << " size " << r.size << " confidence " << r.confidence;
}

PunchedPage TwoRound(int dpi, ColorBGR paper, int bits) {
    PunchedPage p;
    p.dpi = dpi;
    p.paper = paper;
    p.bits = bits;
    const double mid = p.heightInches / 2;
    p.holes = {{0.5, mid - kPitch80mm / 2, kQuarter}, {0.5, mid + kPitch80mm / 2, kQuarter}};
    return p;
}

TEST(HoleDetect, DrawnHolesAreFoundWhereTheyAre) {
    const ColorBGR white{245, 245, 245}, tinted{200, 230, 250};   // a cream paper
    struct Case {
        std::string what;
        PunchedPage page;
        int kind;
        uint8_t side;   // the side bit every hole carries
    };
    std::vector<Case> cases;
    cases.push_back({"two round, white, 300 dpi gray", TwoRound(300, white, 8), 1, 1});
    cases.push_back({"two round, tinted, 300 dpi colour", TwoRound(300, tinted, 24), 1, 1});
    cases.push_back({"two round, tinted, 600 dpi colour", TwoRound(600, tinted, 24), 1, 1});
    cases.push_back({"two round, 1-bit 300 dpi (the page is its own mask)", TwoRound(300, white, 1), 1, 1});
    {
        PunchedPage p;
        p.heightInches = 10.5;
        p.paper = tinted;
        p.bits = 24;
        p.angle = 0.8;
        const double mid = p.heightInches / 2;
        for (int i = 0; i < 4; ++i) p.holes.push_back({0.5, mid + (i - 1.5) * kPitch80mm, kQuarter});
        cases.push_back({"four round, tinted, turned, 300 dpi colour", p, 1, 1});
    }
    // Rectangular holes of at least "Small_Hole_Diameter_Thr" across (a
    // narrower one alone on its side counts as small and is dropped).
    {
        PunchedPage p;
        p.paper = white;
        p.angle = -0.6;
        p.holes = {{0.45, p.heightInches / 2, 0.25, 0.375, false}};
        cases.push_back({"one rectangular, white, turned, 300 dpi gray", p, 2, 1});
    }
    {
        PunchedPage p;
        p.dpi = 600;
        p.heightInches = 4.0;
        p.paper = tinted;
        p.bits = 24;
        p.holes = {{p.widthInches - 0.45, 2.0, 0.25, 0.375, false}};
        cases.push_back({"one rectangular, tinted, right side, 600 dpi colour", p, 2, 2});
    }
    {
        // Four narrow (1/8 x 1/4 inch) rectangular holes on a page turned by
        // 2 degrees: small, so they count only because the side holds
        // "Min_Small_Rect_Holes" of them.
        PunchedPage p;
        p.heightInches = 7.0;
        p.angle = 2.0;
        for (int i = 0; i < 4; ++i) p.holes.push_back({0.4, 1.0 + 1.6 * i, 0.125, 0.25, false});
        cases.push_back({"four narrow rectangular, turned 2 degrees, 300 dpi gray", p, 2, 1});
    }
    {
        // A column of nine holes along the top side.
        PunchedPage p;
        p.widthInches = 9.0;
        p.heightInches = 4.0;
        p.paper = tinted;
        for (int i = 0; i < 9; ++i) p.holes.push_back({0.5 + i, 0.45, 0.2});
        cases.push_back({"column of nine, tinted, 300 dpi gray", p, 1, 4});
    }
    const HoleDetSettings s = DetectDefaults();
    for (Case& c : cases) {
        Punched page = Render(c.page);
        const HolesInfo holes = Detect(page, c.page, s);
        ExpectHoles(holes, page, c.kind, c.what);
        if (c.page.bits != 1) {
            EXPECT_GT(holes.bkgThreshold, 0) << c.what;
        }
        for (const HoleRecord& r : Found(holes)) {
            EXPECT_TRUE(r.sides & c.side) << c.what;
            // The rectangles lie along the page's left side: dx/dy = -tan(angle).
            if (r.kind == 2) {
                EXPECT_NEAR(r.slope, -std::tan(c.page.angle * M_PI / 180), 0.01) << c.what;
            }
        }
    }
}

TEST(HoleDetect, NoHolesWhereNoneAreDrawn) {
    const HoleDetSettings s = DetectDefaults();
    for (const ColorBGR paper : {ColorBGR{245, 245, 245}, ColorBGR{200, 230, 250}}) {
        PunchedPage p;
        p.bits = 24;
        p.paper = paper;
        Punched page = Render(p);
        EXPECT_TRUE(Found(Detect(page, p, s)).empty());
    }
    // Text right up to the page edge and a dark logo in the margin band: dark
    // like the backing, but no hole's shape.
    PunchedPage p;
    p.contentMarginInches = 0.1;
    Punched page = Render(p);
    const int x0 = int(page.side.truth.tlX + 0.2 * p.dpi), y0 = int(page.side.truth.tlY + 0.3 * p.dpi);
    for (int y = y0; y < y0 + int(0.5 * p.dpi); ++y)
        for (int x = x0; x < x0 + int(0.6 * p.dpi); ++x) page.side.Row(y)[x] = 25;
    EXPECT_TRUE(Found(Detect(page, p, s)).empty());
}

TEST(HoleDetect, LoneAndSmallHoleRules) {
    HoleDetSettings s = DetectDefaults();
    // A hole alone on its side needs the single-hole confidence; two holes
    // on one side do not.
    PunchedPage one;
    one.holes = {{0.5, 3.0, kQuarter}};
    Punched lone = Render(one);
    EXPECT_EQ(Found(Detect(lone, one, s)).size(), 1u);
    HoleDetSettings strict = s;
    strict.minSingleHoleConf = 101;
    HolesInfo rejected = Detect(lone, one, strict);
    EXPECT_TRUE(Found(rejected).empty());
    ASSERT_EQ(rejected.count, 1);
    EXPECT_EQ(rejected.holes[0].kind, -1);
    PunchedPage two = TwoRound(300, ColorBGR{245, 245, 245}, 8);
    Punched pair = Render(two);
    EXPECT_EQ(Found(Detect(pair, two, strict)).size(), 2u);

    // Three small holes (0.15 inch) on one side are dropped unless the side
    // holds as many as "Min_Small_Holes".
    PunchedPage small;
    small.holes = {{0.5, 1.5, 0.15}, {0.5, 3.0, 0.15}, {0.5, 4.5, 0.15}};
    Punched smallPage = Render(small);
    EXPECT_TRUE(Found(Detect(smallPage, small, s)).empty());
    HoleDetSettings fewer = s;
    fewer.minSmallHoles = 3;
    EXPECT_EQ(Found(Detect(smallPage, small, fewer)).size(), 3u);
}

TEST(HoleDetect, SwitchesAndArguments) {
    HoleDetSettings s = DetectDefaults();
    PunchedPage p = TwoRound(300, ColorBGR{245, 245, 245}, 8);
    Punched page = Render(p);
    HoleDetSettings off = s;
    off.findRound = off.findRect = off.findColumns = 0;
    EXPECT_EQ(Detect(page, p, off).count, 0);

    // Both sides in one call: the second side is searched too.
    PunchedPage plain = p;
    plain.holes.clear();
    Punched back = Render(plain);
    HolesInfo front{}, backHoles{};
    front.count = backHoles.count = 7;
    EngineImage fv = page.side.View(), bv = back.side.View();
    ASSERT_EQ(CHoleDet_FindHoles(MODULE_BOTH_SIDES, &s, page.side.truth, Backing(p), &fv, &front, &s,
                                 back.side.truth, Backing(plain), &bv, &backHoles),
              0);
    EXPECT_EQ(Found(front).size(), 2u);
    EXPECT_EQ(backHoles.count, 0);

    HolesInfo holes{};
    EngineImage view = page.side.View();
    view.xDpi = 0;
    EXPECT_EQ(CHoleDet_FindHoles(MODULE_ONE_SIDE, &s, page.side.truth, Backing(p), &view, &holes, nullptr,
                                 Tetragon{}, ScannerBkgInfo{}, nullptr, nullptr),
              OZMT_BAD_RESOLUTION);
    EngineImage empty{};
    EXPECT_LT(CHoleDet_FindHoles(MODULE_ONE_SIDE, &s, page.side.truth, Backing(p), &empty, &holes, nullptr,
                                 Tetragon{}, ScannerBkgInfo{}, nullptr, nullptr),
              0);
    EXPECT_EQ(holes.count, 0);
}

}  // namespace
