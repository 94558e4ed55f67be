// Scanner health analysis on generated health targets: four Code 39 labels drawn by
// zint (read back by zbarimg), two thick diagonal lines drawn in code, and the
// faults a scanner leaves (uneven background, streaks, tilted or thin lines).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/cleanup/health/CHealth.h"
#include "engine/cleanup/health/HealthInternal.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/modules/Wrappers.h"
#include "engine/geometry/GeometryTestUtil.h"
#include "support/heap_limit.h"

namespace {

using geomtest::MakeImage;

constexpr int kDpi = 200;

// A label as zint draws it (2:1 bars, 4 pixels a narrow bar), gray.
struct Label {
    int width = 0, height = 0;
    std::vector<uint8_t> gray;
    bool Dark(int x, int y) const { return gray[size_t(y) * width + x] < 128; }
};

// scale: zint's, two pixels a module for each unit; height in modules.
Label ZintLabel(const std::string& data, const char* scale = "2", const char* height = "12") {
    geomtest::ScratchDir scratch;
    const std::string png = scratch / "label.png", pgm = scratch / "label.pgm";
    geomtest::MustRun(std::string("zint -b 8 --scale=") + scale + " --height=" + height + " --notext -d '" + data +
                      "' -o '" + png + "'");
    geomtest::MustRun("/usr/bin/convert '" + png + "' -colorspace Gray '" + pgm + "'");
    ImageOwner im = geomtest::ReadPnm(pgm);
    Label l;
    if (!im->rows) return l;
    l.width = im->width;
    l.height = im->height;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) l.gray.push_back(im->rows[y][x]);
    return l;
}

const Label& LandscapeLabel() {
    static const Label l = ZintLabel("TELVOH10L");
    return l;
}
// 5 pixels a narrow bar, 45 pixels high: 25 % longer than the others.
const Label& LongLandscapeLabel() {
    static const Label l = ZintLabel("TELVOH10L", "2.5", "9");
    return l;
}
const Label& PortraitLabel() {
    static const Label l = ZintLabel("TELVOH10P");
    return l;
}

struct Lines {
    int firstRow = 250, lastRow = 1350;  // rows drawn
    int firstColumn = 0, lastColumn = 1 << 30;  // columns drawn
    int x0 = 250;          // line 1's left edge on the first row
    double slope = 1.0;    // columns a row
    double wave = 0;       // columns the edges wander by (a sine of 200 rows)
    int width = 80, gap = 485;
};

// A target page: background, optional step and streaks, labels, lines.
struct Target {
    int width = 2200, height = 1700;  // 11 x 8.5 inches
    int background = 240, ink = 0;
    bool portrait = false;
    bool top = true, bottom = true, left = true, right = true;
    Lines lines;
    int stepColumn = -1, stepLevels = 0;  // columns from stepColumn on are darker
    std::vector<int> streaks;             // columns 40 levels darker
    int scannerRows = 30;                 // uniform dark scanner background below the page
    bool longSides = false;               // the side labels drawn 25 % longer
};

void PutLabel(EngineImage& im, const Label& l, int x, int y, bool vertical, int ink) {
    for (int ly = 0; ly < l.height; ++ly)
        for (int lx = 0; lx < l.width; ++lx) {
            if (!l.Dark(lx, ly)) continue;
            // Turned clockwise: the label reads from top to bottom.
            const int px = vertical ? x + (l.height - 1 - ly) : x + lx;
            const int py = vertical ? y + lx : y + ly;
            if (px >= 0 && py >= 0 && px < im.width && py < im.height) im.rows[py][px] = uint8_t(ink);
        }
}

struct Box {
    int x, y, w, h;
};

// Where Render puts the labels (top, bottom, left, right), with a white margin.
std::vector<Box> LabelBoxes(const Target& t) {
    const Label& l = t.portrait ? PortraitLabel() : LandscapeLabel();
    const int cx = (t.width - l.width) / 2, cy = (t.height - l.width) / 2, m = 30;
    return {{cx - m, 100 - m, l.width + 2 * m, l.height + 2 * m},
            {cx - m, t.height - 150 - m, l.width + 2 * m, l.height + 2 * m},
            {100 - m, cy - m, l.height + 2 * m, l.width + 2 * m},
            {t.width - 100 - l.height - m, cy - m, l.height + 2 * m, l.width + 2 * m}};
}

ImageOwner Render(const Target& t) {
    ImageOwner im = MakeImage(8, 1, t.width, t.height + t.scannerRows, kDpi, kDpi);
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < t.width; ++x) {
            int v = t.background;
            if (t.stepColumn >= 0 && x >= t.stepColumn) v -= t.stepLevels;
            for (int s : t.streaks)
                if (x == s) v -= 40;
            im->rows[y][x] = uint8_t(y >= t.height ? 20 : v);
        }
    const Label& l = t.portrait ? PortraitLabel() : LandscapeLabel();
    const int cx = (t.width - l.width) / 2;
    if (t.top) PutLabel(*im, l, cx, 100, false, t.ink);
    if (t.bottom) PutLabel(*im, l, cx, t.height - 150, false, t.ink);
    const Label& side = t.longSides ? LongLandscapeLabel() : l;
    const int sy = (t.height - side.width) / 2;
    if (t.left) PutLabel(*im, side, 100, sy, true, t.ink);
    if (t.right) PutLabel(*im, side, t.width - 100 - side.height, sy, true, t.ink);
    const Lines& g = t.lines;
    for (int y = g.firstRow; y <= g.lastRow && y < t.height; ++y)
        for (int line = 0; line < 2; ++line) {
            const double wave = g.wave * std::sin(2 * 3.141592654 * y / 200.0);
            const int from = g.x0 + int(std::lround(g.slope * (y - g.firstRow) + wave)) + line * (g.width + g.gap);
            for (int x = from; x < from + g.width; ++x)
                if (x >= g.firstColumn && x <= g.lastColumn && x >= 0 && x < t.width) im->rows[y][x] = uint8_t(t.ink);
        }
    return im;
}

// A portrait page whose lines are crossed by its columns between the side labels.
Target Portrait() {
    Target t;
    t.portrait = true;
    t.width = 1700;
    t.height = 2200;
    t.lines.firstRow = 0;
    t.lines.lastRow = 2199;
    t.lines.firstColumn = 300;
    t.lines.lastColumn = 1300;
    t.lines.x0 = -620;  // column c: one line on rows c + 541 to c + 620, the other 565 rows higher
    return t;
}

HealthSettings Defaults() {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
    HealthSettings s{};
    EXPECT_EQ(CHealth_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    return s;
}

HealthResults Analyze(const EngineImage& page, const HealthSettings& s) {
    HealthResults r;
    CHealth_InitResults(&r);
    EXPECT_EQ(CHealth_AnalyzeTarget(MODULE_ONE_SIDE, &s, page, &r, nullptr, EngineImage{}, nullptr), 0);
    return r;
}

}  // namespace

TEST(HealthTarget, GeneratedTargetsScoreAboutOneHundredAndZbarReadsTheirLabels) {
    struct Case { const char* name; Target target; const char* text; };
    Target gray;
    gray.ink = 150;  // readable only at the gray threshold 176
    const Case cases[] = {{"landscape", Target{}, "TELVOH10L"},
                          {"portrait", Portrait(), "TELVOH10P"},
                          {"light ink", gray, "TELVOH10L"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageOwner page = Render(c.target);
        geomtest::ScratchDir scratch;
        geomtest::WritePnm(*page, scratch / "target.pgm");
        // zbarimg reports equal symbols once: each label is read from a crop of its own.
        for (const Box& b : LabelBoxes(c.target)) {
            const std::string crop = scratch / "label.pgm";
            geomtest::MustRun("/usr/bin/convert '" + (scratch / "target.pgm") + "' -crop " + std::to_string(b.w) + "x" +
                              std::to_string(b.h) + "+" + std::to_string(b.x) + "+" + std::to_string(b.y) +
                              " +repage '" + crop + "'");
            EXPECT_EQ(geomtest::Run("zbarimg -q --raw '" + crop + "' 2>/dev/null"), std::string(c.text) + "\n");
        }

        const HealthSettings s = Defaults();
        LabelRead first;
        ASSERT_EQ(CHealth_FindTargetLabel(*page, s, &first), 0);
        EXPECT_TRUE(first.found);
        if (c.target.ink > 128) {
            EXPECT_EQ(first.threshold, 176);  // the lines are measured at 176 too
        }
        const HealthResults r = Analyze(*page, s);
        EXPECT_EQ(r.FoundHealthTarget, 1);
        EXPECT_EQ(r.AnalysisStatus, 0);
        EXPECT_EQ(r.DataValidStatus, 0);
        EXPECT_GE(r.Rollers, 98);
        EXPECT_EQ(r.Uniformity, 100);
        EXPECT_EQ(r.Clarity, 100);
        EXPECT_LT(r.RollersMaxLineDist, 0.7);
        EXPECT_LT(r.RollersAngleSpread, 0.6);
        EXPECT_NEAR(r.RollersStretchSpread, 0.0, 0.5);
        EXPECT_NEAR(r.RollersVertStretch, 100.0, 0.5);
    }
}

TEST(HealthTarget, UnevenBackgroundAndStreaksLowerUniformityAndClarity) {
    Target step;
    step.stepColumn = 1100;
    step.stepLevels = 3;
    ImageOwner page = Render(step);
    HealthResults r = Analyze(*page, Defaults());
    EXPECT_EQ(r.Uniformity, 94);
    EXPECT_EQ(r.Clarity, 100);

    Target streaked;
    streaked.streaks = {700, 900, 1300, 1500};
    page = Render(streaked);
    r = Analyze(*page, Defaults());
    EXPECT_EQ(r.FoundHealthTarget, 1);
    EXPECT_LT(r.Clarity, 100);
    EXPECT_GT(r.Clarity, 0);
}

// The scores with the default scalers, from the measured values.
TEST(HealthTarget, ScoresFollowTheirScalers) {
    const HealthSettings s = Defaults();
    struct Case { double dist, angle, stretch; int rollers; };
    const Case rollers[] = {{0.7, 0.6, 1.0, 100}, {2.7, 0.0, 0.0, 80}, {0.0, 1.6, 0.0, 80},
                            {0.0, 0.0, 3.0, 90},  {2.75, 0.0, 0.0, 79}, {99.0, 99.0, 99.0, 0}};
    for (const Case& c : rollers)
        EXPECT_EQ(CHealth_RollerScore(s, c.dist, c.angle, c.stretch), c.rollers) << c.dist << " " << c.angle;
    EXPECT_EQ(CHealth_UniformityScore(s, 3), 94);
    EXPECT_EQ(CHealth_UniformityScore(s, 50), 0);
    EXPECT_EQ(CHealth_ClarityScore(s, 300, 5, 2550), 93);  // 5 streaks, 8.5 inches at 300 dpi
    EXPECT_EQ(CHealth_ClarityScore(s, 300, 0, 2550), 100);
    EXPECT_EQ(CHealth_ClarityScore(s, 300, 500, 2550), 0);
}

// Wandering line edges and side labels longer than the top and bottom ones (paper
// moved unevenly) lower the Rollers figure through their own measures.
TEST(HealthTarget, UnevenPaperTransportLowersRollers) {
    Target wavy;
    wavy.lines.wave = 4;
    ImageOwner page = Render(wavy);
    HealthResults r = Analyze(*page, Defaults());
    EXPECT_EQ(r.DataValidStatus, 0);
    EXPECT_GT(r.RollersMaxLineDist, 1.5);
    EXPECT_GT(r.RollersAngleSpread, 0.6);
    EXPECT_LT(r.Rollers, 85);
    EXPECT_EQ(r.Uniformity, 100);

    Target stretched;
    stretched.longSides = true;
    page = Render(stretched);
    r = Analyze(*page, Defaults());
    EXPECT_EQ(r.AnalysisStatus, 0);
    EXPECT_EQ(r.DataValidStatus, 0);
    EXPECT_NEAR(r.RollersStretchSpread, 25.0, 0.5);
    EXPECT_NEAR(r.RollersVertStretch, 125.0, 0.5);
    EXPECT_LT(r.RollersMaxLineDist, 0.7);
    EXPECT_EQ(r.Rollers, 0);  // the stretch alone: 100 - 24 x 5
}

TEST(HealthTarget, TiltedOrThinLinesGiveNoRollersFigures) {
    Target tilted;  // edges at 20 degrees from the rows
    tilted.lines.slope = 1 / std::tan(20 * 3.141592654 / 180);
    tilted.lines.firstRow = 700;
    tilted.lines.lastRow = 1000;
    tilted.lines.x0 = 200;
    ImageOwner page = Render(tilted);
    HealthResults r = Analyze(*page, Defaults());
    // At 45 degrees the same rows give segments enough for the figures.
    Target control = tilted;
    control.lines.slope = 1.0;
    ImageOwner straight = Render(control);
    EXPECT_GE(Analyze(*straight, Defaults()).Rollers, 98);
    EXPECT_EQ(r.FoundHealthTarget, 1);
    EXPECT_EQ(r.DataValidStatus, 0);
    EXPECT_EQ(r.Rollers, 0);
    EXPECT_EQ(r.RollersMaxLineDist, 99.0);
    EXPECT_EQ(r.RollersAngleSpread, 99.0);

    Target thin;
    thin.lines.width = 30;
    page = Render(thin);
    r = Analyze(*page, Defaults());
    EXPECT_EQ(r.FoundHealthTarget, 1);
    EXPECT_EQ(r.AnalysisStatus, 0);
    EXPECT_EQ(r.DataValidStatus, 0x82);
    // Saved, the record holds only what is valid.
    ASSERT_EQ(CHealth_SaveResults(ATTR_STORE_FRONT_SETTINGS, r.RollersMaxLineDist, r.RollersAngleSpread,
                                  r.RollersStretchSpread, r.RollersVertStretch, r.Rollers, r.Uniformity,
                                  r.Clarity, r.FoundHealthTarget, r.AnalysisStatus, r.DataValidStatus), 0);
    int32_t v = 0;
    EXPECT_EQ(Attr_GetInt(ATTR_STORE_FRONT_SETTINGS, "CHealth.DataValidStatus.Int", ATTR_PROPERTY, &v), 0);
    EXPECT_EQ(v, 0x82);
    EXPECT_EQ(Attr_GetInt(ATTR_STORE_FRONT_SETTINGS, "CHealth.Uniformity.Int", ATTR_PROPERTY, &v), ENGINE_ABSENT);
    HealthResults back;
    ASSERT_EQ(CHealth_LoadResults(ATTR_STORE_FRONT_SETTINGS, &back), 0);
    EXPECT_EQ(back.DataValidStatus, 0x82);
    EXPECT_EQ(back.Uniformity, 0);
    EXPECT_EQ(back.RollersMaxLineDist, 99.0);
}

TEST(HealthTarget, MissingEdgeLabelsGiveTheAnalysisStatus) {
    struct Case { const char* name; int width, height; int minDpi; int status; };
    const Case cases[] = {{"letter page", 2200, 1700, 100, 1},
                          {"6 x 9 inches", 1200, 1800, 100, 3},
                          {"6 x 9 inches below the minimum resolution", 1200, 1800, 250, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t;
        t.width = c.width;
        t.height = c.height;
        t.left = t.right = false;
        t.lines.lastRow = 0;
        ImageOwner page = Render(t);
        HealthSettings s = Defaults();
        s.minDpi = c.minDpi;
        const HealthResults r = Analyze(*page, s);
        EXPECT_EQ(r.FoundHealthTarget, 1);
        EXPECT_EQ(r.AnalysisStatus, c.status);
    }
}

TEST(HealthTarget, PagesThatAreNoTargetOrCannotBeMeasured) {
    const HealthSettings s = Defaults();
    // The bottom 2 inches are scanner background: trimmed, a 6-inch page is too short.
    Target shortPage;
    shortPage.height = 1200;
    shortPage.scannerRows = 400;
    shortPage.lines.lastRow = 900;
    ImageOwner page = Render(shortPage);
    EXPECT_EQ(Analyze(*page, s).FoundHealthTarget, 0);
    // The same background below a full target is trimmed away and the target measured.
    Target tall;
    tall.scannerRows = 400;
    page = Render(tall);
    HealthResults r = Analyze(*page, s);
    EXPECT_EQ(r.FoundHealthTarget, 1);
    EXPECT_EQ(r.AnalysisStatus, 0);
    EXPECT_GE(r.Rollers, 98);

    // A top label only one row tall is read once: two reads are required.
    Target once;
    once.top = once.bottom = once.left = once.right = false;
    page = Render(once);
    const Label& l = LandscapeLabel();
    for (int x = 0; x < l.width; ++x)
        if (l.Dark(x, 10)) page->rows[100][x + 600] = 0;
    EXPECT_EQ(Analyze(*page, s).FoundHealthTarget, 0);

    // A bitonal target: found, nothing measured.
    ImageOwner bitonal = MakeImage(1, 1, 2200, 1700, kDpi, kDpi);
    page = Render(Target{});
    for (int y = 0; y < 1700; ++y)
        for (int x = 0; x < 2200; ++x)
            if (page->rows[y][x] >= 128) bitonal->rows[y][x >> 3] |= uint8_t(0x80 >> (x & 7));
    r = Analyze(*bitonal, s);
    EXPECT_EQ(r.FoundHealthTarget, 1);
    EXPECT_EQ(r.AnalysisStatus, 0);
    EXPECT_EQ(r.Rollers, 0);
    EXPECT_EQ(r.RollersMaxLineDist, 99.0);

    // Bad images are refused with their codes, nothing read.
    struct Bad { int xDpi, width, stride; EngineStatus rc; };
    for (const Bad& b : {Bad{0, 2200, 2200, -3}, Bad{200, 0, 2200, -4}, Bad{200, 2200, 100, -5}}) {
        EngineImage im = *page;
        im.xDpi = b.xDpi;
        im.width = b.width;
        im.stride = b.stride;
        HealthResults out;
        CHealth_InitResults(&out);
        EXPECT_EQ(CHealth_AnalyzeTarget(MODULE_ONE_SIDE, &s, im, &out, nullptr, EngineImage{}, nullptr), b.rc);
    }
}

TEST(HealthLabels, DecoderReadsRatiosFromTwoToThreeAndBoundsTheText) {
    // Runs of "*AB*" at narrow width n and wide width k n.
    const auto runsOf = [](const std::string& text, int n, int k, int chars) {
        static const std::pair<char, const char*> table[] = {
            {'*', "010010100"}, {'A', "100001001"}, {'B', "001001001"}};
        std::vector<HealthRun> runs;
        int x = 10;
        auto put = [&](int w, bool dark) {
            runs.push_back(HealthRun{x, w, dark});
            x += w;
        };
        std::string all = text;
        if (chars > 0) all = "*" + std::string(size_t(chars), 'A') + "*";
        for (size_t i = 0; i < all.size(); ++i) {
            const char* p = nullptr;
            for (const auto& e : table)
                if (e.first == all[i]) p = e.second;
            for (int k2 = 0; k2 < 9; ++k2) put(p[k2] == '1' ? k * n : n, k2 % 2 == 0);
            if (i + 1 < all.size()) put(n, false);
        }
        return runs;
    };
    struct Case { int n, k; bool decoded; };
    for (const Case& c : {Case{2, 3, true}, Case{4, 2, true}, Case{6, 2, true}, Case{3, 2, false}}) {
        HealthLabel label;
        EXPECT_EQ(CHealth_DecodeCode39Line(runsOf("*AB*", c.n, c.k, 0), &label), c.decoded) << c.n << ":" << c.k;
        if (c.decoded) {
            EXPECT_EQ(label.text, "*AB*");
            EXPECT_EQ(label.first, 10);
        }
    }
    // A label of 300 characters is longer than any accepted text: not read whole, and
    // nothing longer than the text room comes out.
    HealthLabel label;
    if (CHealth_DecodeCode39Line(runsOf("", 2, 3, 300), &label)) {
        EXPECT_LE(label.text.size(), size_t(HEALTH_TEXT_ROOM));
        EXPECT_NE(label.first, 10);
    }
    EXPECT_TRUE(CHealth_DecodeCode39Line(runsOf("", 2, 3, 200), &label));
    EXPECT_EQ(label.text.size(), 202u);
}

TEST(HealthStore, EnableTestAndResultsRoundTrip) {
    struct Case { int enable, done, firstPage, enabled; };
    for (const Case& c : {Case{0, 0, 1, 0}, Case{1, 0, 1, 1}, Case{1, 1, 1, 0}, Case{1, 0, 0, 0}, Case{2, 0, 1, 2}}) {
        Defaults();
        Attr_SetInt(ATTR_STORE_PAGE, "CHealth.Enable", ATTR_PROPERTY, c.enable);
        Attr_SetInt(ATTR_STORE_FRONT_DATA, "CHealth.Analysis_Done.Bool", ATTR_PROPERTY, c.done);
        Attr_SetInt(ATTR_STORE_PAGE, "CHealth.bym_Image_Is_First_Page.Bool", ATTR_PROPERTY, c.firstPage);
        int32_t enabled = -1;
        ASSERT_EQ(CHealth_Enable(ATTR_STORE_PAGE, &enabled), 0);
        EXPECT_EQ(enabled, c.enabled) << c.enable << c.done << c.firstPage;
    }
    Defaults();
    Attr_SetString(ATTR_STORE_PAGE, "CHealth.BarcodeStringPortrait.Str", ATTR_PROPERTY, "*OTHER*");
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "CHealth.ThickLineWidth.Int", ATTR_PROPERTY, 60);
    HealthSettings s{};
    ASSERT_EQ(CHealth_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    EXPECT_STREQ(s.portraitText, "*OTHER*");
    EXPECT_STREQ(s.landscapeText, "*TELVOH10L*");
    EXPECT_STREQ(s.thirdText, "*TELVO-HT-V1.00*");
    EXPECT_EQ(s.lineWidth, 60);
    EXPECT_EQ(s.lineGap, 485);
    EXPECT_DOUBLE_EQ(s.angleSpreadScaler, 20.0);

    ASSERT_EQ(CHealth_SaveResults(ATTR_STORE_BACK_SETTINGS, 0.5, 0.25, 0.75, 101.0, 97, 94, 93, 1, 0, 0), 0);
    HealthResults r;
    ASSERT_EQ(CHealth_LoadResults(ATTR_STORE_BACK_SETTINGS, &r), 0);
    EXPECT_EQ(r.Rollers, 97);
    EXPECT_EQ(r.Uniformity, 94);
    EXPECT_EQ(r.Clarity, 93);
    EXPECT_DOUBLE_EQ(r.RollersVertStretch, 101.0);
    int32_t v = 0;
    EXPECT_EQ(Attr_GetInt(ATTR_STORE_BACK_SETTINGS, "CHealth.FoundHealthTarget.Bool", ATTR_PROPERTY, &v), 0);
    EXPECT_EQ(Attr_GetInt(ATTR_STORE_BACK_SETTINGS, "CHealth.Rollers.Int", ATTR_PROPERTY, &v), 0);
    EXPECT_EQ(v, 97);
    // Not found: only the flags.
    ASSERT_EQ(CHealth_SaveResults(ATTR_STORE_FRONT_SETTINGS, 0.5, 0.25, 0.75, 101.0, 97, 94, 93, 0, 3, 0), 0);
    EXPECT_EQ(Attr_GetInt(ATTR_STORE_FRONT_SETTINGS, "CHealth.AnalysisStatus.Int", ATTR_PROPERTY, &v), ENGINE_ABSENT);
}

// The wrapper runs the analysis on the stored page and leaves the figures in the
// side's settings store, where the page report reads them.
TEST(HealthStore, WrapperAnalysesTheStoredTarget) {
    ImageOwner page = Render(Target{});
    geomtest::StoreSide(1, *page);
    Attr_SetInt(ATTR_STORE_PAGE, "CHealth.Enable", ATTR_PROPERTY, 1);
    ASSERT_EQ(CHealth_ProcessProc(ATTR_STORE_PAGE), 0);
    HealthResults r;
    ASSERT_EQ(CHealth_LoadResults(ATTR_STORE_FRONT_SETTINGS, &r), 0);
    EXPECT_EQ(r.FoundHealthTarget, 1);
    EXPECT_GE(r.Rollers, 98);
    EXPECT_EQ(r.Uniformity, 100);
    int32_t done = 0;
    EXPECT_EQ(Attr_GetInt(ATTR_STORE_FRONT_DATA, "CHealth.Processing_Done.Bool", ATTR_PROPERTY, &done), 0);
    EXPECT_EQ(done, 1);
    Attr_FreeAll();
    Attr_ClearAll();
}

// Two sides: the back is analysed only after the front's target was found.
TEST(HealthStore, TheBackIsAnalysedOnlyAfterTheFrontTarget) {
    const HealthSettings s = Defaults();
    ImageOwner target = Render(Target{});
    Target plain;
    plain.top = plain.bottom = plain.left = plain.right = false;
    ImageOwner blank = Render(plain);
    struct Case { const EngineImage* front; int frontFound, backFound; };
    for (const Case& c : {Case{target.get(), 1, 1}, Case{blank.get(), 0, 0}}) {
        HealthResults front, back;
        CHealth_InitResults(&front);
        CHealth_InitResults(&back);
        ASSERT_EQ(CHealth_AnalyzeTarget(MODULE_BOTH_SIDES, &s, *c.front, &front, &s, *target, &back), 0);
        EXPECT_EQ(front.FoundHealthTarget, c.frontFound);
        EXPECT_EQ(back.FoundHealthTarget, c.backFound);
        EXPECT_EQ(back.Uniformity, c.backFound ? 100 : 0);
    }
}

// Page processing with "_DoHealthAnalysis_" reports the figures of a target page.
TEST(HealthStore, PageReportShowsTheTargetsScores) {
    OzmtInitBlock block{};
    ASSERT_EQ(OZMT_Init(block), 0);
    ImageOwner page = Render(Target{});
    EngineImage out;
    Image_Clear(&out);
    char report[4000] = "";
    ASSERT_EQ(OZMT_ProcessPage("_DoHealthAnalysis_", report, sizeof report, page.get(), &out, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr), 0);
    Image_Free(&out);
    const std::string text = report;
    EXPECT_NE(text.find("Health Target found, SCORES:  Rollers "), std::string::npos) << text;
    EXPECT_NE(text.find("Uniformity 100  Clarity 100"), std::string::npos) << text;
}

// Short of memory at any point of the analysis, the call answers -1 (or finishes):
// it never ends the process.
TEST(HealthTarget, RunningOutOfMemoryAnswersMinusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own allocator needs more memory than these limits leave";
#endif
    ImageOwner page = Render(Target{});
    const HealthSettings s = Defaults();
    for (size_t limit : {size_t(64) << 10, size_t(1) << 20, size_t(4) << 20, size_t(8) << 20, size_t(16) << 20}) {
        const std::string outcome = testsupport::RunWithHeapLimit(limit, [&]() {
            HealthResults r;
            CHealth_InitResults(&r);
            const EngineStatus rc = CHealth_AnalyzeTarget(MODULE_ONE_SIDE, &s, *page, &r, nullptr, EngineImage{}, nullptr);
            return rc == 0 || rc == ENGINE_NO_MEMORY ? 0 : 3;
        });
        EXPECT_EQ(outcome, "") << limit;
    }
}
