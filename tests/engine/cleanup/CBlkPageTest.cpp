// Blank-page detection: the cell limits at their boundaries (pixels and runs, 300
// and 600 dpi), sensitivity, the central window, inverted and thin pages, corners
// and holes painted out, gray and colour paper, the enable test and its
// remembered values, input checks, and a blank back found through page processing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "CleanupTestUtil.h"
#include "engine/cleanup/CBlkPage.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/toolkit/Draw.h"
#include "support/PageRoad.h"

namespace {

using namespace cleanuptest;

constexpr int32_t kData = ATTR_STORE_FRONT_DATA;
constexpr int32_t kSettings = ATTR_STORE_FRONT_SETTINGS;

BlkPageSettings Defaults() {
    FreshStore();
    BlkPageSettings s{};
    EXPECT_EQ(CBlkPage_LoadSettings(kData, 1, &s), 0);
    return s;
}

// A white 1-bit page of 8.5 x 11 inches at the resolution.
ImageOwner WhiteBitonal(int dpi) {
    ImageOwner im = MakeImage(1, 1, dpi * 17 / 2, dpi * 11, dpi, dpi);
    Image_Fill(im.get(), 0xFF);
    return im;
}

void Black(EngineImage& im, int x, int y) { im.rows[y][x >> 3] &= uint8_t(~(0x80u >> (x & 7))); }

// count single black pixels two apart (no runs of two) inside one half-inch block
// starting at (x0, y0).
void Dots(EngineImage& im, int x0, int y0, int count) {
    const int half = im.xDpi / 2;
    for (int i = 0; i < count; ++i) Black(im, x0 + (2 * i) % half, y0 + 2 * ((2 * i) / half));
}

// count separate black runs of the length, one per byte, in one half-inch block.
void Runs(EngineImage& im, int x0, int y0, int count, int length) {
    const int perRow = im.xDpi / 2 / 16;
    for (int i = 0; i < count; ++i) {
        const int x = x0 + 16 * (i % perRow) + 2, y = y0 + 2 * (i / perRow);
        for (int k = 0; k < length; ++k) Black(im, x + k, y);
    }
}

// One round hole of 75 pixels at (150, 1650) on the left side.
HolesInfo OneHole() {
    HolesInfo holes{};
    holes.count = 1;
    holes.holes[0] = HoleRecord{113, 1613, 188, 1688, 150, 1650, 75, 37, 37, 0, 99, 1, 0, 1, {}, 0.0};
    return holes;
}

int Blank(const BlkPageSettings& s, const EngineImage& im, const HolesInfo* holes = nullptr,
          const Tetragon* page = nullptr) {
    int32_t blank = -1;
    const Tetragon t = page ? *page : WholeImage(im);
    EXPECT_EQ(CBlkPage_DetectBlankPage(MODULE_ONE_SIDE, &s, t, im, holes, &blank, nullptr, Tetragon{},
                                       EngineImage{}, nullptr, nullptr),
              0);
    return blank;
}

TEST(BlankPageSettings, DefaultsAndSensitivity) {
    struct Case { int sensitivity, edges, black, speck; };
    const Case cases[] = {{128, 75, 450, 18}, {255, 30, 180, 6}, {0, 200, 1558, 30}};
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "ZMT.Blank.Page.Content.Sensitivity", c.sensitivity);
        BlkPageSettings s{};
        ASSERT_EQ(CBlkPage_LoadSettings(kData, 1, &s), 0);
        EXPECT_EQ(s.minCountEdge, c.edges) << c.sensitivity;
        EXPECT_EQ(s.minCountBlack, c.black) << c.sensitivity;
        EXPECT_EQ(s.maxSpeckSize, c.speck) << c.sensitivity;
        EXPECT_EQ(s.stepIn, 50);
        EXPECT_EQ(s.bleedThrough, 1);
        EXPECT_DOUBLE_EQ(s.maxStretchFactor, 0.02);
    }
    // The scanner-background switch follows the black-background flag; either hole
    // option turns hole painting on.
    FreshStore();
    SetInt(kData, "CBlkPage.Scanner_Bkg_Detect.Bool", 1);
    SetInt(kData, "ZMT.Fill.Holes.Enable", 1);
    BlkPageSettings s{};
    ASSERT_EQ(CBlkPage_LoadSettings(kData, 0, &s), 0);
    EXPECT_EQ(s.scannerBkgDetect, 0);
    EXPECT_EQ(s.ignoreHoles, 1);
    ASSERT_EQ(CBlkPage_LoadSettings(kData, 1, &s), 0);
    EXPECT_EQ(s.scannerBkgDetect, 1);
}

TEST(BlankPageBitonal, CellLimitsAtTheirBoundaries) {
    struct Case { int dpi; bool runs; int count; int expected; };
    const Case cases[] = {
        {300, false, 450, 1}, {300, false, 451, 0}, {300, true, 75, 1}, {300, true, 76, 0},
        {600, false, 1800, 1}, {600, false, 1801, 0}, {600, true, 150, 1}, {600, true, 151, 0},
        {600, false, 0, 1},
    };
    const BlkPageSettings s = Defaults();
    for (const Case& c : cases) {
        ImageOwner im = WhiteBitonal(c.dpi);
        // One half-inch block well away from the centre window and the margin.
        const int x0 = c.dpi, y0 = 2 * c.dpi;
        if (c.runs) Runs(*im, x0, y0, c.count, 2 * c.dpi / 300);
        else Dots(*im, x0, y0, c.count);
        EXPECT_EQ(Blank(s, *im), c.expected) << c.dpi << (c.runs ? " runs " : " pixels ") << c.count;
    }
    // Runs one pixel shorter than the minimum (two at 600 dpi) are no runs.
    ImageOwner im = WhiteBitonal(600);
    Runs(*im, 600, 1200, 200, 3);
    EXPECT_EQ(Blank(s, *im), 1);
}

TEST(BlankPageBitonal, CentralWindowInversionAndThinPages) {
    const BlkPageSettings s = Defaults();
    // 451 pixels in the centre window: not blank at any resolution, whereas the same
    // pixels elsewhere pass at 600 dpi.
    for (int dpi : {300, 600}) {
        ImageOwner im = WhiteBitonal(dpi);
        Dots(*im, im->width / 2 - 120, im->height / 2 - 40, 451);
        EXPECT_EQ(Blank(s, *im), 0) << dpi;
    }
    ImageOwner off = WhiteBitonal(600);
    Dots(*off, 600, 1200, 451);
    EXPECT_EQ(Blank(s, *off), 1);

    // A black page with a few white marks is read inverted: blank. Many white marks
    // in one block are content.
    ImageOwner dark = MakeImage(1, 1, 2550, 3300);
    for (int i = 0; i < 100; ++i) dark->rows[600 + 2 * i][40] = 0x40;
    EXPECT_EQ(Blank(s, *dark), 1);
    for (int i = 0; i < 600; ++i) dark->rows[600 + (i / 60) * 2][40 + i % 60] = 0x55;
    EXPECT_EQ(Blank(s, *dark), 0);

    // Padding bits beyond the width are no content, even with no margin and a
    // caller whose padding is black.
    ImageOwner odd = MakeImage(1, 1, 2550, 3300);
    Image_Fill(odd.get(), 0xFF);
    for (int y = 0; y < odd->height; ++y) odd->rows[y][2549 / 8] = 0xFC;
    BlkPageSettings noMargin = s;
    noMargin.stepIn = 0;
    EXPECT_EQ(Blank(noMargin, *odd), 1);

    // A page thinner than twice the margin is blank whatever it holds.
    ImageOwner thin = MakeImage(1, 1, 2550, 90);
    EXPECT_EQ(Blank(s, *thin), 1);
}

TEST(BlankPageBitonal, CornersAndHolesPaintedOut) {
    // Marks near a corner of the moved outline count only without the corner option.
    ImageOwner im = WhiteBitonal(300);
    Dots(*im, 60, 60, 600);
    BlkPageSettings s = Defaults();
    EXPECT_EQ(Blank(s, *im), 0);
    s.ignoreCorners = 1;
    EXPECT_EQ(Blank(s, *im), 1);

    // A punched hole (black disc on a bitonal scan) at the left margin.
    ImageOwner punched = WhiteBitonal(300);
    Draw_FillDisc(punched.get(), 150, 1650, 75, 0, 0, 0, 0, 0, 0);
    HolesInfo holes = OneHole();
    s = Defaults();
    EXPECT_EQ(Blank(s, *punched, &holes), 0);
    s.ignoreHoles = 1;
    EXPECT_EQ(Blank(s, *punched, &holes), 1);
    // Rejected records are not painted; a stored count beyond the list is held to it.
    holes.holes[0].kind = -1;
    EXPECT_EQ(Blank(s, *punched, &holes), 0);
    holes.holes[0].kind = 1;
    holes.count = 150;
    EXPECT_EQ(Blank(s, *punched, &holes), 1);
    holes.count = -5;
    EXPECT_EQ(Blank(s, *punched, &holes), 0);
}

TEST(BlankPageGray, NoisyPaperIsBlankAWordIsNot) {
    for (int channels : {1, 3}) {
        ImageOwner im = MakeImage(channels == 1 ? 8 : 24, channels, 2550, 3300);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 8.0);
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x) {
                const int v = std::clamp(int(std::lround(200 + noise(rng))), 0, 255);
                Put(*im, x, y, Rgb{v, v, channels == 1 ? v : v - 20});
            }
        const BlkPageSettings s = Defaults();
        EXPECT_EQ(Blank(s, *im), 1) << channels;
        // One short word at 8 points: six strokes, 3 x 30 pixels.
        for (int k = 0; k < 6; ++k) FillRect(*im, 700 + 12 * k, 900, 703 + 12 * k, 930, Rgb{30, 30, 30});
        EXPECT_EQ(Blank(s, *im), 0) << channels;
    }
}

TEST(BlankPageEnable, DeletionSwitchAndRememberedValues) {
    FreshStore();
    int32_t enabled = -1, v = -1;
    SetInt(kSettings, "ZMT.Blank.Page.Detect.Only", 1);
    SetInt(kSettings, "ZMT.Blank.Page.Is.Blank", 1);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    EXPECT_EQ(enabled, 0);
    ASSERT_EQ(Attr_GetInt(kSettings, "ZMT.Blank.Page.Is.Blank", ATTR_PROPERTY, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(Attr_GetInt(kSettings, "ZMT.Blank.Page.Is.Detect.Only", ATTR_PROPERTY, &v), 0);
    EXPECT_EQ(v, 0);

    // Deletion on and the page already decided: the first call sees a change (the
    // remembered values were reset), the second none.
    SetInt(kData, "ZMT.Blank.Page.Deletion.Enable", 1);
    SetInt(kData, "CBlkPage.Blank_Page_Detection_Done.Bool", 1);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    ASSERT_EQ(Attr_GetInt(kSettings, "ZMT.Blank.Page.Is.Detect.Only", ATTR_PROPERTY, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    EXPECT_EQ(enabled, 0);
    SetInt(kData, "ZMT.Ignore.Holes.Enable", 1);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    SetInt(kData, "SystemConfig.ZMTHardwareAvailable", 1);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    // Off again, then on: a change once more.
    SetInt(kData, "SystemConfig.ZMTHardwareAvailable", 0);
    SetInt(kData, "ZMT.Blank.Page.Deletion.Enable", 0);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    SetInt(kData, "ZMT.Blank.Page.Deletion.Enable", 1);
    ASSERT_EQ(CBlkPage_Enable(kData, &enabled), 0);
    EXPECT_EQ(enabled, 1);
}

TEST(BlankPageInput, BadSidesAreRefused) {
    const BlkPageSettings s = Defaults();
    ImageOwner im = WhiteBitonal(300);
    int32_t blank = 7;
    const Tetragon swapped{2549, 0, 0, 0, 0, 3299, 2549, 3299};
    EXPECT_EQ(CBlkPage_DetectBlankPage(MODULE_ONE_SIDE, &s, swapped, *im, nullptr, &blank, nullptr, Tetragon{},
                                       EngineImage{}, nullptr, nullptr),
              -9);
    EXPECT_EQ(blank, 0);
    im->xDpi = 0;
    EXPECT_EQ(CBlkPage_DetectBlankPage(MODULE_ONE_SIDE, &s, WholeImage(*im), *im, nullptr, &blank, nullptr,
                                       Tetragon{}, EngineImage{}, nullptr, nullptr),
              -3);
    // A resolution of one dot per inch gives half-inch cells of one pixel, not zero.
    ImageOwner tiny = MakeImage(1, 1, 40, 40, 1, 1);
    Image_Fill(tiny.get(), 0xFF);
    EXPECT_EQ(Blank(s, *tiny), 1);
    Black(*tiny, 20, 20);
    EXPECT_EQ(Blank(s, *tiny), 0);
    // The image given is never changed (holes painted on a copy).
    ImageOwner page = WhiteBitonal(300);
    Draw_FillDisc(page.get(), 150, 1650, 75, 0, 0, 0, 0, 0, 0);
    ImageOwner before;
    ASSERT_EQ(Image_Duplicate(*page, before.get()), 0);
    BlkPageSettings holesOn = s;
    holesOn.ignoreHoles = 1;
    HolesInfo holes = OneHole();
    Blank(holesOn, *page, &holes);
    for (int y = 0; y < page->height; ++y) ASSERT_EQ(std::memcmp(page->rows[y], before->rows[y], page->stride), 0);
}

// Show-through: the back is the front mirrored, lightened, stretched by 0.5 % and
// blurred (ImageMagick). Alone it is content; against its front it is blank.
TEST(BlankPageShowThrough, MirroredLightCopyOfTheFrontIsBlank) {
    geomtest::ScratchDir dir;
    ImageOwner front = MakeImage(8, 1, 1275, 1650);
    Image_Fill(front.get(), 235);
    DrawText(*front, 150, 24, 60, Rgb{20, 20, 20}, 3);
    geomtest::WritePnm(*front, dir / "front.pgm");
    geomtest::MustRun("/usr/bin/convert " + dir / "front.pgm" +
                      " -flop +level 50%,100% -resize 100.5% -gravity center -crop 1275x1650+0+0 +repage"
                      " -blur 0x0.7 " + dir / "back.pgm");
    ImageOwner back = geomtest::ReadPnm(dir / "back.pgm");
    ASSERT_EQ(back->width, 1275);
    ASSERT_EQ(back->height, 1650);
    const BlkPageSettings s = Defaults();
    EXPECT_EQ(Blank(s, *back), 0);

    auto duplex = [&](const BlkPageSettings& settings, const EngineImage& b, int32_t* f, int32_t* k) {
        return CBlkPage_DetectBlankPage(MODULE_BOTH_SIDES, &settings, WholeImage(*front), *front, nullptr, f,
                                        &settings, WholeImage(b), b, nullptr, k);
    };
    int32_t blankFront = -1, blankBack = -1;
    ASSERT_EQ(duplex(s, *back, &blankFront, &blankBack), 0);
    EXPECT_EQ(blankFront, 0);
    EXPECT_EQ(blankBack, 1);
    // Without the switch both stay content.
    BlkPageSettings off = s;
    off.bleedThrough = 0;
    ASSERT_EQ(duplex(off, *back, &blankFront, &blankBack), 0);
    EXPECT_EQ(blankBack, 0);
    // One dark word of its own on the back, where the front is empty: content.
    for (int k = 0; k < 6; ++k) FillRect(*back, 600 + 12 * k, 80, 603 + 12 * k, 110, Rgb{30, 30, 30});
    ASSERT_EQ(duplex(s, *back, &blankFront, &blankBack), 0);
    EXPECT_EQ(blankFront, 0);
    EXPECT_EQ(blankBack, 0);
    // Sides of different depths are not compared.
    ImageOwner colourBack = MakeImage(24, 3, 1275, 1650);
    Image_Fill(colourBack.get(), 235);
    FillRect(*colourBack, 300, 300, 400, 400, Rgb{150, 150, 150});
    ASSERT_EQ(duplex(s, *colourBack, &blankFront, &blankBack), 0);
    EXPECT_EQ(blankBack, 0);
}

// Paper of level 235 with the grain of a scan (+-5 levels). A page of one
// exact level is what a scanner's filler band looks like: page detection
// would cut everything below the last line of content off as a band.
void GrainyPaper(EngineImage& im, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-5, 5);
    for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x) im.rows[y][x] = static_cast<uint8_t>(235 + grain(rng));
}

// Through page processing: a duplex sheet whose back is white is reported with a
// blank back; a front holding one short line of text is kept.
TEST(BlankPageProcess, BlankBackFoundFrontWithALineKept) {
    InitEngine();
    ImageOwner front = MakeImage(8, 1, 2550, 3300), back = MakeImage(8, 1, 2550, 3300);
    GrainyPaper(*front, 1);
    GrainyPaper(*back, 2);
    for (int k = 0; k < 40; ++k) FillRect(*front, 400 + 14 * k, 500, 404 + 14 * k, 530, Rgb{20, 20, 20});
    char report[20000] = {};
    EngineImage f = *front, b = *back;
    ASSERT_EQ(OZMT_ProcessPage("_DoBlankPageDetection_", report, sizeof report, &f, nullptr, nullptr, &b,
                               nullptr, nullptr, nullptr, nullptr),
              0);
    const std::string text = report;
    EXPECT_NE(text.find("Back side is blank"), std::string::npos) << text;
    EXPECT_EQ(text.find("Front side is blank"), std::string::npos) << text;
}

}  // namespace
