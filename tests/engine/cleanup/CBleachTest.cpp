// Background bleach: settings and their aggressiveness, the enable test, the
// input checks, and pages: tinted textured paper flattened with its text
// kept, the snap to black, the co-occurrence grouping and its switch.
#include <gtest/gtest.h>

#include <set>

#include "CleanupTestUtil.h"
#include "engine/cleanup/CBleach.h"
#include "engine/core/modules/Wrappers.h"

namespace {

using namespace cleanuptest;

// Checks the background bleach from its settings up to the pipeline step. Settings tests write
// keys to the attribute store, load a BleachSettings and compare its fields; page tests pass such
// settings to the bleach with a synthetic image and inspect pixels. The store is shared by all
// tests, so cases that load settings or query the enable test begin with FreshStore and set their
// keys before loading. The wrapper test instead goes through the store for both its input and its
// result, and clears it at the end.
constexpr int32_t kData = ATTR_STORE_FRONT_DATA;

// Reads the store as it stands, so keys must be set before the call. EXPECT is used because ASSERT
// cannot return from a function with a result.
BleachSettings Load(int colour = 1) {
    BleachSettings s{};
    EXPECT_EQ(CBleach_LoadSettings(kData, &s, colour), 0);
    return s;
}

TEST(BleachSettings, AggressivenessMovesTheFiveClusterValues) {
    struct Case { int aggressiveness, distance, percent, bright, dark, channel; };
    // From 0 through 128 to 255 the distance and the three difference limits grow, while the
    // required background share falls from 25 over 15 to 5 percent.
    const Case cases[] = {
        {128, 2, 15, 50, 30, 25},
        {255, 4, 5, 80, 55, 45},
        {0, 0, 25, 20, 5, 5},
    };
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "Color.BackgroundBleach.Aggressiveness", c.aggressiveness);
        const BleachSettings s = Load();
        EXPECT_EQ(s.clusterDistance, c.distance) << c.aggressiveness;
        EXPECT_EQ(s.minBackgroundPercent, c.percent) << c.aggressiveness;
        EXPECT_EQ(s.maxBrightnessDiff, c.bright) << c.aggressiveness;
        EXPECT_EQ(s.maxDarknessDiff, c.dark) << c.aggressiveness;
        EXPECT_EQ(s.maxChannelDiff, c.channel) << c.aggressiveness;
    }
    // Gray pages read their own keys.
    FreshStore();
    // Both keys are set to different values before either load, so reading the wrong one shows up.
    SetInt(kData, "CBleach.Gray_Min_Background_Perc.Int", 33);
    SetInt(kData, "CBleach.Color_Min_Background_Perc.Int", 44);
    EXPECT_EQ(Load(0).minBackgroundPercent, 33);
    EXPECT_EQ(Load(1).minBackgroundPercent, 44);
}

TEST(BleachSettings, ChoiceSetsTheSnapAndItsColour) {
    struct Case { int choice, toWhite, snap, red, gray; };
    // Choice 1 never snaps, though the white switch still sets its colour to 255. Choice 2 snaps
    // to 255 and choice 3 to 0. Choice 7 stands for an unknown value: no snap, and colour 0 even
    // with the switch on.
    const Case cases[] = {{1, 0, 0, 0, 0}, {1, 1, 0, 255, 255}, {2, 0, 1, 255, 255}, {3, 0, 1, 0, 0}, {7, 1, 0, 0, 0}};
    for (const Case& c : cases) {
        FreshStore();
        // The leading space is part of the key as written wherever these tests set the choice.
        SetInt(kData, " Color.BackgroundBleach.Choice", c.choice);
        SetInt(kData, "Color.BackgroundBleach.Snap.To.White.Enable", c.toWhite);
        const BleachSettings s = Load();
        EXPECT_EQ(s.snap, c.snap) << c.choice;
        EXPECT_EQ(s.snapRed, c.red) << c.choice;
        EXPECT_EQ(s.snapGray, c.gray) << c.choice;
        // No key sets these two, so each choice must leave them at their defaults.
        EXPECT_EQ(s.whiteLevel, 224);
        EXPECT_EQ(s.coOccurrenceThreshold, 50);
    }
    FreshStore();
    SetInt(kData, " Color.BackgroundBleach.Choice", 3);
    // Choice 3 gives 0 for the snap colour in the cases above; a key for a single channel replaces
    // that default.
    SetInt(kData, "CBleach.Snap_Black_Blue.Byte", 40);
    EXPECT_EQ(Load().snapBlue, 40);
}

TEST(BleachEnable, OffForBitonalOutputAndWhereTheScannerBleaches) {
    struct Case { int on, format, hardware, switching, prefetch, advanced, enabled; };
    // The last column is the expected answer. Format 3 turns bleaching off although the switch is
    // on. Hardware together with switching also turns it off, hardware alone does not, and either
    // prefetch or the advanced threshold turns it on again.
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 1}, {1, 3, 0, 0, 0, 0, 0}, {1, 2, 1, 1, 0, 0, 0},
        {1, 2, 1, 0, 0, 0, 1}, {1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "Color.BackgroundBleach.Enable", c.on);
        SetInt(kData, "output_image_color_format", c.format);
        SetInt(kData, "SystemConfig.ZMTHardwareAvailable", c.hardware);
        SetInt(kData, "QvtScsi.Color.Bitonal.Switching.Capable", c.switching);
        SetInt(kData, "Prefetch.Active", c.prefetch);
        SetInt(kData, "AdvancedThreshold_Enabled", c.advanced);
        // Starts at a value that is neither answer, so a call that succeeds without writing the
        // result fails the comparison.
        int32_t enabled = -1;
        ASSERT_EQ(CBleach_Enable(ATTR_STORE_PAGE, &enabled), 0);
        EXPECT_EQ(enabled, c.enabled) << c.on << c.format << c.hardware << c.switching << c.prefetch << c.advanced;
    }
}

TEST(BleachImage, BadInputIsRefusedAndLeavesTheTargetAlone) {
    FreshStore();
    const BleachSettings s = Load();
    ImageOwner bits = MakeImage(1, 1, 64, 8);
    // Random content makes the later comparison meaningful, since a blank page could be processed
    // without visible change.
    geomtest::FillRandom(bits.get(), 5);
    ImageOwner before;
    ASSERT_EQ(Image_Duplicate(*bits, before.get()), 0);
    // A 1-bit page is not an error: the call reports success and changes nothing.
    EXPECT_EQ(CBleach_BleachImage(&s, WholeImage(*bits), bits.get()), 0);
    EXPECT_TRUE(geomtest::SamePixels(*bits, *before)) << "a 1-bit page is left alone";

    ImageOwner src = MakeImage(24, 3, 30, 20);
    FillRect(*src, 0, 0, 30, 20, Rgb{200, 190, 180});
    struct Case { int channels, width, xDpi, stride, code; };
    // Each row breaks one thing: channel count or width differing from the source gives -6, a zero
    // resolution -3, a short stride -5. A row of 30 pixels with 3 channels needs 90 bytes, so 80
    // is too few. A stride of -1 keeps the image's own.
    const Case cases[] = {{1, 30, 300, -1, -6}, {3, 29, 300, -1, -6}, {3, 30, 0, -1, -3}, {3, 30, 300, 80, -5}};
    for (const Case& c : cases) {
        ImageOwner target = MakeImage(c.channels == 1 ? 8 : 24, c.channels, c.width, 20, c.xDpi, 300);
        if (c.stride > 0) target->stride = c.stride;
        EXPECT_EQ(CBleach_BleachBackground(*src, &s, WholeImage(*src), target.get()), c.code) << c.code;
        // The wrong stride is in place only for the call; the real one is back before the target
        // is read and released.
        if (c.stride > 0) target->stride = int32_t(Image_StrideFor(24, 3, 30));
        // The source has red 200, so a 0 here shows that nothing was written to this pixel.
        EXPECT_EQ(Get(*target, 3, 3).r, 0) << "target unchanged";
    }
}

// A tinted, textured sheet with black text: the paper inside the page holds
// one colour afterwards and every ink pixel is unchanged.
TEST(BleachImage, TexturedTintedPaperBecomesOneColourAndTextIsKept) {
    // Runs the same page in colour and in gray; the channel count also selects which settings are
    // loaded.
    for (int channels : {3, 1}) {
        FreshStore();
        const BleachSettings s = Load(channels == 3);
        ImageOwner page = MakeImage(channels == 3 ? 24 : 8, channels, 600, 400);
        // A mask that DrawText fills alongside the page. The check below takes 255 as ink and any
        // other value as paper.
        ImageOwner ink = MakeImage(8, 1, 600, 400);
        FillPaper(*page, Rgb{240, 235, 220}, 6, 3, 11);
        DrawText(*page, 40, 12, 28, Rgb{25, 25, 30}, 4, ink.get());
        ImageOwner before;
        ASSERT_EQ(Image_Duplicate(*page, before.get()), 0);
        ASSERT_EQ(CBleach_BleachImage(&s, WholeImage(*page), page.get()), 0);
        std::set<int> paper;
        long changedInk = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) {
                const Rgb c = Get(*page, x, y), o = Get(*before, x, y);
                if (ink->rows[y][x] == 255) {
                    // The whole condition adds 0 or 1, so a pixel counts once however many
                    // channels changed.
                    changedInk += c.r != o.r || c.g != o.g || c.b != o.b;
                } else {
                    // Packs a colour into one integer, for example 240, 235, 220 into 0xF0EBDC, so
                    // the set's size is the number of different paper colours.
                    paper.insert(c.r << 16 | c.g << 8 | c.b);
                }
            }
        EXPECT_EQ(paper.size(), 1u) << channels;
        EXPECT_EQ(changedInk, 0) << channels;
        const Rgb p = Get(*page, 5, 5);
        // Accepts 227 to 243, which excludes paper that was turned white.
        EXPECT_NEAR(p.g, 235, 8) << "the paper keeps its tint";
    }
}

TEST(BleachImage, ChoiceThreeTurnsTheMainBackgroundBlack) {
    FreshStore();
    SetInt(kData, " Color.BackgroundBleach.Choice", 3);
    const BleachSettings s = Load();
    ImageOwner page = MakeImage(24, 3, 200, 100);
    FillPaper(*page, Rgb{230, 230, 235}, 4, 2, 2);
    // The red block covers 100 by 20 of the 20000 pixels, a tenth of the page, so the paper
    // remains the main background. The probes at (10, 10) and (100, 50) lie in the paper and in
    // the middle of the block.
    FillRect(*page, 50, 40, 150, 60, Rgb{200, 30, 30});
    ASSERT_EQ(CBleach_BleachImage(&s, WholeImage(*page), page.get()), 0);
    const Rgb bg = Get(*page, 10, 10), stamp = Get(*page, 100, 50);
    // Channels cannot be negative, so a sum of 0 means that all three are 0.
    EXPECT_EQ(bg.r + bg.g + bg.b, 0);
    EXPECT_EQ(stamp.r, 200);
}

// Two tints in alternate columns touch each other everywhere: grouped into one
// colour, unless the threshold is above 100. Also with a background share of
// 0, which flags the empty cluster slots too.
TEST(BleachImage, CoOccurringBackgroundsAreJoinedUnlessTheThresholdIsAbove100) {
    struct Case { int threshold, percent; bool joined; };
    // Both tints cover half the page, well above a share of 15 percent, so the threshold alone
    // decides between the first two rows.
    const Case cases[] = {{50, 15, true}, {101, 15, false}, {50, 0, true}};
    for (const Case& c : cases) {
        FreshStore();
        SetInt(kData, "CBleach.Co_Occurrence_Threshold.Int", c.threshold);
        SetInt(kData, "CBleach.Color_Min_Background_Perc.Int", c.percent);
        const BleachSettings s = Load();
        ImageOwner page = MakeImage(24, 3, 120, 60);
        // The stripes are two pixels wide: columns 0 and 1 are 160, columns 2 and 3 are 230, and
        // so on. Below, a at x = 2 therefore samples the light tint and b at x = 0 the dark one.
        for (int x = 0; x < 120; ++x)
            FillRect(*page, x, 0, x + 1, 60, (x / 2) % 2 ? Rgb{230, 230, 230} : Rgb{160, 160, 160});
        ASSERT_EQ(CBleach_BleachImage(&s, WholeImage(*page), page.get()), 0);
        const Rgb a = Get(*page, 2, 30), b = Get(*page, 0, 30);
        if (c.joined) {
            EXPECT_EQ(a.g, b.g) << c.threshold;
            // 199 is the mean of 231 and 167, the values the two tints take when they stay apart.
            EXPECT_NEAR(a.g, 199, 2);
        } else {
            // Even unjoined tints shift slightly: 230 becomes 231 and 160 becomes 167, which are
            // the same numbers with their low three bits set.
            EXPECT_EQ(a.g, 231);
            EXPECT_EQ(b.g, 167);
        }
    }
}

TEST(BleachWrapper, BleachesTheSideImageInsideThePipelineStep) {
    ImageOwner page = MakeImage(24, 3, 160, 120);
    FillPaper(*page, Rgb{235, 230, 215}, 5, 3, 9);
    geomtest::StoreSide(1, *page);
    // Switch on and format 1 is a combination for which the enable test above expects bleaching to
    // run.
    SetInt(kData, "Color.BackgroundBleach.Enable", 1);
    SetInt(kData, "output_image_color_format", 1);
    // The step gets no image or settings as arguments; it finds them through the store, and the
    // result is read back from the front data store.
    ASSERT_EQ(CBleach_ProcessProc(ATTR_STORE_PAGE), 0);
    EngineImage out = geomtest::StoredImage(kData);
    // Ends the test if no image came back, since the loops below read its pixels.
    ASSERT_NE(out.rows, nullptr);
    // This page carries no text, so a complete bleach leaves exactly one colour over all pixels,
    // edges included.
    std::set<int> colours;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const Rgb c = Get(out, x, y);
            colours.insert(c.r << 16 | c.g << 8 | c.b);
        }
    EXPECT_EQ(colours.size(), 1u);
    // Drops the stored image and keys so that they do not carry over into later tests.
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
