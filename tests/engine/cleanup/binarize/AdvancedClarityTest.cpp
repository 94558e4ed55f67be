// Advanced clarity: the text-loss level on hand-made distributions, the rise
// histogram under a mask, speck blocks (scattered specks against dotted
// rules), the page classes (clean, full-bleed picture, salt noise, dot-matrix
// print) with 64-bit scores, and a rendered text page with salt noise whose
// specks drop out at the raised level while the text stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/cleanup/binarize/AdvancedClarity.h"
#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/cleanup/binarize/BinarizeTestSupport.h"
#include "engine/cleanup/binarize/PlaneContrast.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/orient/CAOrient.h"
#include "support/TestImage.h"
#include "support/page_render.h"
#include "tests/support/scratch.h"

using test_support::MakeImage;

namespace {

constexpr int32_t kDpi = 300;

bool Black(const EngineImage& im, int x, int y) { return (im.rows[y][x >> 3] & (0x80 >> (x & 7))) == 0; }

void SetBlack(EngineImage* im, int x, int y) { im->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }

ImageOwner WhitePage(int w, int h) {
    ImageOwner page = MakeImage(1, 1, w, h, kDpi, kDpi);
    Image_Fill(page.get(), 0xFF);
    return page;
}

Tetragon Whole(const EngineImage& im) {
    const double w = im.width, h = im.height;
    return {0, 0, w, 0, 0, h, w, h};
}

int64_t CountBlack(const EngineImage& im) {
    int64_t n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) n += Black(im, x, y);
    return n;
}

// Four single-pixel specks scattered over every block of 24 x 24 pixels
// whose index passes the filter.
template <typename Pick>
void ScatterSpecks(EngineImage* page, Pick pick) {
    static const int kOffsets[4][2] = {{3, 3}, {15, 5}, {6, 16}, {18, 19}};
    for (int by = 0; by + 24 <= page->height; by += 24)
        for (int bx = 0; bx + 24 <= page->width; bx += 24)
            if (pick(bx / 24, by / 24))
                for (const auto& o : kOffsets) SetBlack(page, bx + o[0], by + o[1]);
}

// Dot-matrix print: characters of 2 x 2 dots on a 5 x 7 grid with a pitch
// of 4 pixels, lines 26 pixels tall (within 30 +- 6 at 300 dpi) and 44
// apart, the dots of each character picked at random.
ImageOwner DotMatrixPage(int w, int h, uint32_t seed) {
    ImageOwner page = WhitePage(w, h);
    std::mt19937 rng(seed);
    for (int top = 40; top + 26 < h - 40; top += 44)
        for (int left = 40; left + 20 < w - 40; left += 24)
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (rng() % 2 == 0)
                        for (int k = 0; k < 4; ++k) SetBlack(page.get(), left + 4 * c + k % 2, top + 4 * r + k / 2);
    return page;
}

ImageOwner Transposed(const EngineImage& im) {
    ImageOwner out = WhitePage(im.height, im.width);
    out->xDpi = im.yDpi;
    out->yDpi = im.xDpi;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (Black(im, x, y)) SetBlack(out.get(), y, x);
    return out;
}

// ---- text-loss level ------------------------------------------------------------

struct Distributions {
    int32_t text[CLARITY_LEVELS];
    int32_t specks[CLARITY_LEVELS];
};

// Cumulative percentages that step from `below` to `above` at `at`.
void Step(int32_t* d, int32_t at, int32_t below, int32_t above) {
    for (int32_t i = 0; i < CLARITY_LEVELS; ++i) d[i] = i < at ? below : above;
}

TEST(AdvancedClarity, TextLossLevel) {
    Distributions flat{};   // text only at rises of 50 and above, specks all at 30
    Step(flat.text, 50, 0, 100);
    Step(flat.specks, 30, 0, 100);
    Distributions gradual{};   // text rises one percent every two levels, specks at rise 0
    for (int32_t i = 0; i < CLARITY_LEVELS; ++i) gradual.text[i] = std::min(100, i / 2);
    Step(gradual.specks, 0, 0, 100);
    Distributions empty{};   // nothing counted at all
    Distributions noSpecks{};   // text at 50, specks all at rise 0 and below
    Step(noSpecks.text, 50, 0, 100);
    Step(noSpecks.specks, 0, 100, 100);
    struct Case {
        const char* name;
        const Distributions* d;
        int32_t loss, level, expected;
    };
    const Case cases[] = {
        // No text lies between 10 and 49: even without allowed loss the level
        // rises up to there, then comes back to the first level above every speck.
        {"no loss over empty levels", &flat, 0, 10, 30},
        {"loss allowed, text beyond", &flat, 20, 10, 30},
        // From 10 % at level 20, 10 % more is allowed up to 41; back down to where
        // the text lies below 10 + 5 %: 29, so 30.
        {"gradual text", &gradual, 10, 20, 30},
        {"nothing counted", &empty, 0, 10, 255},
        {"specks below the level", &noSpecks, 0, 10, 10},
        {"level below the table", &flat, 0, -1, -1},
        {"level above the table", &flat, 0, 256, 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBinarize_TextLossLevel(c.d->text, c.d->specks, c.loss, c.level), c.expected) << c.name;
}

// ---- rise histogram -------------------------------------------------------------

TEST(AdvancedClarity, MaskContrastHistogramCountsTheRiseUnderBlackMaskPixels) {
    ImageOwner plane = MakeImage(8, 1, 64, 64, kDpi, kDpi);
    Image_Fill(plane.get(), 200);
    plane->rows[20][20] = 100;   // a dip: rise 100
    ImageOwner mask = WhitePage(64, 64);
    SetBlack(mask.get(), 20, 20);
    SetBlack(mask.get(), 40, 30);   // flat: rise 0
    SetBlack(mask.get(), 2, 30);    // in the first byte of the row: not sampled
    int32_t d[CLARITY_LEVELS];
    ASSERT_EQ(CBinarize_MaskContrastHistogram(*plane, *mask, Whole(*plane), 1, d), ENGINE_OK);
    EXPECT_EQ(d[0], 50);
    EXPECT_EQ(d[99], 50);
    EXPECT_EQ(d[100], 100);
    EXPECT_EQ(d[255], 100);

    ImageOwner empty = WhitePage(64, 64);
    ASSERT_EQ(CBinarize_MaskContrastHistogram(*plane, *empty, Whole(*plane), 0, d), ENGINE_OK);
    EXPECT_EQ(*std::max_element(d, d + CLARITY_LEVELS), 0);
    ImageOwner small = WhitePage(32, 64);
    EXPECT_EQ(CBinarize_MaskContrastHistogram(*plane, *small, Whole(*plane), 1, d), ENGINE_BAD_ARGUMENT);
}

// ---- speck blocks ---------------------------------------------------------------

TEST(AdvancedClarity, SpeckBlocksCountScatteredSpecksNotDottedRules) {
    BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    ASSERT_EQ(s.blockStep, 24);
    ImageOwner page = WhitePage(240, 96);
    ScatterSpecks(page.get(), [](int bx, int by) { return by == 0 && bx < 5; });   // five noisy blocks
    // Block row 2: a dotted rule of five dots in one row of each block, and
    // blocks of two specks (below Min_Speck_Count).
    for (int x = 2; x < 240; x += 4) SetBlack(page.get(), x, 60);
    for (int bx = 0; bx < 240; bx += 24) {
        SetBlack(page.get(), bx + 4, 80);
        SetBlack(page.get(), bx + 16, 90);
    }
    int32_t count = -1;
    ASSERT_EQ(CBinarize_CountSpeckBlocks(&s, page.get(), &count), ENGINE_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(CountBlack(*page), 0) << "every speck is whitened";

    // A block step from the settings below 1 counts as 1 instead of dividing by 0.
    for (int32_t step : {0, -24}) {
        s.blockStep = step;
        ImageOwner again = WhitePage(240, 96);
        ScatterSpecks(again.get(), [](int, int) { return true; });
        ASSERT_EQ(CBinarize_CountSpeckBlocks(&s, again.get(), &count), ENGINE_OK) << step;
        EXPECT_EQ(count, 0) << "a 1 x 1 block never holds three specks";
    }
    ImageOwner gray = MakeImage(8, 1, 16, 16);
    EXPECT_EQ(CBinarize_CountSpeckBlocks(&s, gray.get(), &count), ENGINE_BAD_ARGUMENT);
}

// ---- classification -------------------------------------------------------------

struct Classified {
    EngineStatus rc;
    int32_t small, large, dm, pageClass;
    ImageOwner mask;
};

Classified Classify(const BinarizeSettings& s, const EngineImage& w, int32_t picturePercent) {
    Classified c{};
    c.rc = CBinarize_ClassifySpecks(&s, w, picturePercent, c.mask.get(), &c.small, &c.large, &c.dm, &c.pageClass);
    return c;
}

TEST(AdvancedClarity, CleanPageAndFullBleedPicture) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    ImageOwner page = WhitePage(480, 480);
    for (int y = 100; y < 300; ++y)
        for (int x = 100; x < 140; ++x) SetBlack(page.get(), x, y);   // a bar is no speck
    Classified clean = Classify(s, *page, 0);
    ASSERT_EQ(clean.rc, ENGINE_OK);
    EXPECT_EQ(clean.pageClass, SPECK_CLASS_CLEAN);
    EXPECT_EQ(clean.small, 0);
    EXPECT_EQ(clean.large, 0);
    EXPECT_EQ(clean.dm, -1);
    ASSERT_FALSE(clean.mask.empty());
    EXPECT_EQ(CountBlack(*clean.mask), 0);

    // A page that is all picture has no block to judge: class 0, no scores,
    // and no failure (the page keeps its level instead of losing its binarisation).
    ImageOwner noisy = WhitePage(480, 480);
    ScatterSpecks(noisy.get(), [](int, int) { return true; });
    ImageOwner tiny = WhitePage(48, 48);   // four blocks, 60 % picture: one left
    ScatterSpecks(tiny.get(), [](int, int) { return true; });
    struct Case {
        const EngineImage* page;
        int32_t percent;
    };
    for (const Case c : {Case{noisy.get(), 100}, Case{tiny.get(), 60}}) {
        Classified photo = Classify(s, *c.page, c.percent);
        ASSERT_EQ(photo.rc, ENGINE_OK) << c.percent;
        EXPECT_EQ(photo.pageClass, SPECK_CLASS_CLEAN) << c.percent;
        EXPECT_EQ(photo.small, -1) << c.percent;
        EXPECT_TRUE(photo.mask.empty()) << c.percent;
    }
    Classified quarter = Classify(s, *tiny, 40);   // two blocks left: judged
    EXPECT_EQ(quarter.pageClass, SPECK_CLASS_SMALL);
    BinarizeSettings noStep = s;   // a block step of 0 from the settings counts as 1
    noStep.blockStep = 0;
    Classified unit = Classify(noStep, *noisy, 0);
    ASSERT_EQ(unit.rc, ENGINE_OK);
    EXPECT_EQ(unit.pageClass, SPECK_CLASS_CLEAN);
}

TEST(AdvancedClarity, SaltNoiseIsSmallSpecksAndTheMaskMarksThem) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    // Specks in every third block, none next to the bar.
    auto noisyBlock = [](int bx, int by) { return (bx + by) % 3 == 0 && !(bx >= 3 && bx <= 6 && by >= 3 && by <= 13); };
    ImageOwner page = WhitePage(480, 480);
    ScatterSpecks(page.get(), noisyBlock);
    for (int y = 100; y < 300; ++y)
        for (int x = 100; x < 140; ++x) SetBlack(page.get(), x, y);
    Classified c = Classify(s, *page, 0);
    ASSERT_EQ(c.rc, ENGINE_OK);
    EXPECT_EQ(c.pageClass, SPECK_CLASS_SMALL);
    EXPECT_GT(c.small, s.smallSpeckThr);
    EXPECT_GE(c.dm, 0) << "the dot-matrix test ran";
    ASSERT_FALSE(c.mask.empty());
    // The mask is black exactly at the specks.
    ImageOwner specks = WhitePage(480, 480);
    ScatterSpecks(specks.get(), noisyBlock);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x) ASSERT_EQ(Black(*c.mask, x, y), Black(*specks, x, y)) << x << "," << y;

    // With the dot-matrix test off the score is not computed.
    BinarizeSettings off = s;
    off.dotMatrix = 0;
    Classified d = Classify(off, *page, 0);
    EXPECT_EQ(d.pageClass, SPECK_CLASS_SMALL);
    EXPECT_EQ(d.dm, -1);
}

// Random pages of specks, strokes and blobs, of odd sizes: the passes that
// skip white words and combine rows a word at a time give the plain forms'
// scores, class and speck mask.
TEST(AdvancedClarity, ClassificationIsTheSameInEveryForm) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    std::mt19937 rng(59);
    for (int trial = 0; trial < 6; ++trial) {
        const int w = 200 + int(rng() % 300), h = 150 + int(rng() % 200);
        ImageOwner page = WhitePage(w, h);
        for (int k = 0, n = 40 + int(rng() % 400); k < n; ++k) {
            const int x = int(rng() % uint32_t(w)), y = int(rng() % uint32_t(h));
            const int bw = rng() % 4 ? 1 + int(rng() % 3) : 5 + int(rng() % 40), bh = 1 + int(rng() % 4);
            for (int yy = y; yy < std::min(h, y + bh); ++yy)
                for (int xx = x; xx < std::min(w, x + bw); ++xx) SetBlack(page.get(), xx, yy);
        }
        Classified plain, fast;
        {
            CpuFormsLimit limit(CPU_FORMS_PLAIN);
            plain = Classify(s, *page, int32_t(trial * 7));
        }
        fast = Classify(s, *page, int32_t(trial * 7));
        ASSERT_EQ(plain.rc, ENGINE_OK);
        ASSERT_EQ(fast.rc, ENGINE_OK);
        EXPECT_EQ(fast.small, plain.small) << trial;
        EXPECT_EQ(fast.large, plain.large) << trial;
        EXPECT_EQ(fast.dm, plain.dm) << trial;
        EXPECT_EQ(fast.pageClass, plain.pageClass) << trial;
        ASSERT_EQ(fast.mask.empty(), plain.mask.empty());
        if (plain.mask.empty()) continue;
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(fast.mask->rows[y], plain.mask->rows[y], size_t((w + 7) / 8)), 0) << trial << " row " << y;
    }
}

TEST(AdvancedClarity, SpeckScoreDoesNotOverflow) {
    // 60 x 50 noisy blocks at a coefficient of a million: the product is
    // 3e9, past the int range, while the score itself is 1e6.
    BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    s.speckScoreCoeff = 1000000;
    s.dotMatrix = 0;
    ImageOwner page = WhitePage(1440, 1200);
    ScatterSpecks(page.get(), [](int, int) { return true; });
    Classified c = Classify(s, *page, 0);
    ASSERT_EQ(c.rc, ENGINE_OK);
    EXPECT_EQ(c.small, 1000000);
    EXPECT_EQ(c.pageClass, SPECK_CLASS_SMALL);
}

TEST(AdvancedClarity, DottedRulesAreNoNoise) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    ImageOwner page = WhitePage(480, 480);
    for (int y = 10; y < 480; y += 24)
        for (int x = 2; x < 478; x += 5) SetBlack(page.get(), x, y);
    Classified c = Classify(s, *page, 0);
    ASSERT_EQ(c.rc, ENGINE_OK);
    EXPECT_EQ(c.small, 0);
    EXPECT_EQ(c.pageClass, SPECK_CLASS_CLEAN);
}

TEST(AdvancedClarity, DotMatrixPrintKeepsItsClass) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    ImageOwner page = DotMatrixPage(1200, 900, 7);
    const int32_t bands = CBinarize_DotMatrixBands(&s, *page, 0);
    EXPECT_GT(bands, s.faintDotMatrixThr);
    EXPECT_EQ(CBinarize_DotMatrixScore(&s, *page, s.faintDotMatrixThr), bands);
    // Turned page: the vertical bands find the same lines.
    ImageOwner turned = Transposed(*page);
    EXPECT_EQ(CBinarize_DotMatrixBands(&s, *turned, 1), bands);
    EXPECT_EQ(CBinarize_DotMatrixScore(&s, *turned, s.faintDotMatrixThr), bands);
    Classified c = Classify(s, *page, 0);
    ASSERT_EQ(c.rc, ENGINE_OK);
    EXPECT_GT(c.small, s.smallSpeckThr);
    EXPECT_EQ(c.pageClass, SPECK_CLASS_DOT_MATRIX_SMALL);
    EXPECT_TRUE(c.mask.empty());
    // Through the whole step the page keeps its level.
    ImageOwner plane = MakeImage(8, 1, 1200, 900, kDpi, kDpi);
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x) plane->rows[y][x] = Black(*page, x, y) ? 0 : 255;
    int32_t level = 20, pageClass = -1;
    ASSERT_EQ(CBinarize_AdvancedClarity(&s, nullptr, *plane, *plane, Whole(*plane), nullptr, nullptr, *page, &level,
                                        &pageClass),
              ENGINE_OK);
    EXPECT_EQ(pageClass, SPECK_CLASS_DOT_MATRIX_SMALL);
    EXPECT_EQ(level, 20);

    // Solid strokes of the same size are no dot-matrix lines, nor is noise.
    ImageOwner solid = WhitePage(1200, 900);
    for (int top = 40; top + 26 < 860; top += 44)
        for (int left = 40; left + 20 < 1160; left += 30)
            for (int y = top; y < top + 26; ++y)
                for (int x = left; x < left + 5; ++x) SetBlack(solid.get(), x, y);
    EXPECT_EQ(CBinarize_DotMatrixScore(&s, *solid, s.faintDotMatrixThr), 0);
    ImageOwner noisy = WhitePage(1200, 900);
    ScatterSpecks(noisy.get(), [](int, int) { return true; });
    EXPECT_LE(CBinarize_DotMatrixScore(&s, *noisy, s.faintDotMatrixThr), s.faintDotMatrixThr);
    ImageOwner gray = MakeImage(8, 1, 16, 16);
    EXPECT_EQ(CBinarize_DotMatrixScore(&s, *gray, 3), ENGINE_BAD_ARGUMENT);
}

// ---- memory ----------------------------------------------------------------------

// Fails the allocation whose number (counted from 1) is *user.
int FailNth(size_t, void* user) {
    auto* left = static_cast<int*>(user);
    return --*left == 0 ? 1 : 0;
}

TEST(AdvancedClarity, EveryFailedAllocationIsReportedAndTheLevelKept) {
    // A speckled page with a text line, so that every step runs; each
    // allocation in turn fails until the step gets through.
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    ImageOwner plane = MakeImage(8, 1, 480, 240, kDpi, kDpi);
    Image_Fill(plane.get(), 230);
    for (int x = 40; x < 440; x += 12)
        for (int y = 100; y < 130; ++y)
            for (int k = 0; k < 5; ++k) plane->rows[y][x + k] = 0;
    ImageOwner first = WhitePage(480, 240);
    ScatterSpecks(first.get(), [](int, int by) { return by != 4 && by != 5; });
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 480; ++x)
            if (plane->rows[y][x] == 0) SetBlack(first.get(), x, y);
    auto run = [&](MemFaultHook hook, int* user, int32_t* level, int32_t* pageClass) {
        *level = 20;
        Mem_SetFaultHook(hook, user);
        const EngineStatus rc = CBinarize_AdvancedClarity(&s, nullptr, *plane, *plane, Whole(*plane), nullptr,
                                                          nullptr, *first, level, pageClass);
        Mem_SetFaultHook(nullptr, nullptr);
        return rc;
    };
    int allocations = 0;
    int32_t level = 0, pageClass = -1;
    ASSERT_EQ(run([](size_t, void* u) { return ++*static_cast<int*>(u), 0; }, &allocations, &level, &pageClass),
              ENGINE_OK);
    ASSERT_EQ(pageClass, SPECK_CLASS_SMALL);
    ASSERT_GT(allocations, 10);
    int failed = 0;
    for (int n = 1; n <= allocations; ++n) {
        int left = n;
        const EngineStatus rc = run(FailNth, &left, &level, &pageClass);
        // A failure is reported and leaves the level; a step that can do
        // without the block (rows allocated one by one) gets through.
        if (rc != ENGINE_OK) {
            ++failed;
            EXPECT_LT(rc, 0) << n;
            EXPECT_EQ(level, 20) << n;
        } else {
            EXPECT_EQ(pageClass, SPECK_CLASS_SMALL) << n;
        }
    }
    EXPECT_GT(failed, allocations / 2);
}

// ---- the whole step on a rendered page ------------------------------------------

class AdvancedClarityPage : public ::testing::Test {
protected:

    // Text rendered by ImageMagick at 300 dpi on a page of width x height:
    // the 8-bit page (paper 235) and its ink (rendered value below 128).
    void Render(int width, int height, EngineImage* plane, EngineImage* truth) {
        const std::string file = dir_ / "text.pgm";
        const std::string text =
            "Advanced clarity looks at the first bitonal result of a plane and decides whether the page is "
            "speckled by noise. On a speckled page it finds the text and raises the contrast level as far as "
            "the allowed text loss permits, so that the specks drop out when the plane is converted again. "
            "Dot matrix print is recognised from regular line bands and left alone.";
        ASSERT_EQ(testsupport::RunTool("/usr/bin/convert -density 300 -font DejaVu-Sans -pointsize 10 -size " +
                                       std::to_string(width - 200) + "x caption:'" + text +
                                       "' -colorspace Gray -depth 8 pgm:" + file),
                  0);
        testsupport::Page p;
        ASSERT_TRUE(testsupport::ReadPnm(file, &p));
        ASSERT_LT(p.height, height - 200);
        Image_Fill(plane, 235);
        Image_Fill(truth, 0xFF);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const int v = p.Row(y)[x];
                plane->rows[y + 100][x + 100] = static_cast<uint8_t>(v * 235 / 255);
                if (v < 128) SetBlack(truth, x + 100, y + 100);
            }
    }

    testsupport::ScratchDir dir_{"clarity"};
};

ImageOwner Convert(const EngineImage& plane, int32_t level, int32_t aggressiveness) {
    ImageOwner out = MakeImage(1, 1, plane.width, plane.height, kDpi, kDpi);
    EXPECT_EQ(CBinarize_ConvertToBitonal(plane, out.get(), nullptr,
                                         CBinarize_GradientThreshold(CBinarize_MapContrastLevel(level)), 0,
                                         aggressiveness),
              ENGINE_OK);
    return out;
}

TEST_F(AdvancedClarityPage, SaltNoiseDropsOutAtTheRaisedLevel) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    constexpr int kW = 1400, kH = 1000;
    ImageOwner plane = MakeImage(8, 1, kW, kH, kDpi, kDpi), truth = MakeImage(1, 1, kW, kH, kDpi, kDpi);
    Render(kW, kH, plane.get(), truth.get());
    // Salt noise: isolated dots of one or two pixels, 40 levels darker than
    // the paper, away from the ink.
    std::mt19937 rng(5);
    ImageOwner noise = WhitePage(kW, kH);
    for (int k = 0; k < 6000; ++k) {
        const int x = 10 + int(rng() % (kW - 20)), y = 10 + int(rng() % (kH - 20));
        bool clear = true;
        for (int dy = -4; dy <= 4 && clear; ++dy)
            for (int dx = -4; dx <= 4 && clear; ++dx)
                clear = plane->rows[y + dy][x + dx] == 235 && !Black(*noise, x + dx, y + dy);
        if (!clear) continue;
        const int size = 1 + k % 2;
        for (int dy = 0; dy < size; ++dy)
            for (int dx = 0; dx < size; ++dx) {
                plane->rows[y + dy][x + dx] = 195;
                SetBlack(noise.get(), x + dx, y + dy);
            }
    }
    const int32_t start = 20;
    ImageOwner first = Convert(*plane, start, s.edgeAggressiveness);
    int32_t level = start, pageClass = -1;
    ASSERT_EQ(CBinarize_AdvancedClarity(&s, nullptr, *plane, *plane, Whole(*plane), nullptr, nullptr, *first,
                                        &level, &pageClass),
              ENGINE_OK);
    EXPECT_EQ(pageClass, SPECK_CLASS_SMALL);
    EXPECT_GT(level, start);
    EXPECT_LE(level, s.maxContrast);
    ImageOwner again = Convert(*plane, level, s.edgeAggressiveness);
    int64_t specksBefore = 0, specksAfter = 0, truePositive = 0, black = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (Black(*noise, x, y)) {
                specksBefore += Black(*first, x, y);
                specksAfter += Black(*again, x, y);
            }
            black += Black(*again, x, y);
            truePositive += Black(*again, x, y) && Black(*truth, x, y);
        }
    const double precision = double(truePositive) / double(black);
    const double recall = double(truePositive) / double(CountBlack(*truth));
    const double f = 2 * precision * recall / (precision + recall);
    EXPECT_GT(specksBefore, 1000);
    EXPECT_LT(specksAfter, specksBefore / 50);
    EXPECT_GE(f, 0.9);
    // The new level never passes the gray plane's largest allowed contrast.
    BinarizeSettings capped = s;
    capped.maxContrast = 60;
    int32_t l = start;
    ASSERT_EQ(CBinarize_AdvancedClarity(&capped, nullptr, *plane, *plane, Whole(*plane), nullptr, nullptr, *first,
                                        &l, &pageClass),
              ENGINE_OK);
    EXPECT_EQ(l, 60);
    // Text picked by the orientation classifier's character test gives a
    // raised level too.
    OrientSettings orient{};
    ASSERT_EQ(CAOrient_LoadSettings(ATTR_STORE_FRONT_DATA, &orient, ""), ENGINE_OK);
    l = start;
    ASSERT_EQ(CBinarize_AdvancedClarity(&s, &orient, *plane, *plane, Whole(*plane), nullptr, nullptr, *first, &l,
                                        &pageClass),
              ENGINE_OK);
    EXPECT_EQ(pageClass, SPECK_CLASS_SMALL);
    EXPECT_GT(l, start);
    EXPECT_LE(l, s.maxContrast);
    // Outside the tetragon, under the scanner background and in pictures
    // nothing counts: a page masked whole is clean and keeps its level.
    ImageOwner allBackground = MakeImage(1, 1, kW, kH, kDpi, kDpi);
    Image_Fill(allBackground.get(), 0xFF);
    l = start;
    ASSERT_EQ(CBinarize_AdvancedClarity(&s, nullptr, *plane, *plane, Whole(*plane), nullptr, allBackground.get(),
                                        *first, &l, &pageClass),
              ENGINE_OK);
    EXPECT_EQ(pageClass, SPECK_CLASS_CLEAN);
    EXPECT_EQ(l, start);
    ImageOwner allPicture = MakeImage(1, 1, kW, kH, kDpi, kDpi);   // zeroed: all picture
    ASSERT_EQ(CBinarize_AdvancedClarity(&s, nullptr, *plane, *plane, Whole(*plane), allPicture.get(), nullptr,
                                        *first, &l, &pageClass),
              ENGINE_OK);
    EXPECT_EQ(pageClass, SPECK_CLASS_CLEAN);
    EXPECT_EQ(l, start);
}

}  // namespace
