// Binarisation settings, enable test and stored colour objects: the defaults
// of both sliders, the overrides, the brightness and contrast levels, the
// coefficient text, and the colour objects stored and read back (also from a
// damaged store).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"

namespace {

// Checks how binarisation settings are built from the attribute store, and how colour objects are
// written there and read back. Each fixture test starts from a wiped store, puts integer keys into
// the front data store, runs the loader and compares fields of the returned record. Expected
// values therefore rest on the loader's defaults plus the keys set in that test. The coefficient
// parser is tested apart, on plain strings, without the store.
constexpr int32_t kPage = ATTR_STORE_PAGE;
constexpr int32_t kData = ATTR_STORE_FRONT_DATA;

// The store is shared by the whole process, so it is wiped both before and after each test; keys
// left behind would pass for stored settings in the next one.
class BinarizeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        Attr_FreeAll();
        Attr_ClearAll();
        ASSERT_EQ(Attr_SetCurrentSide(kPage, ATTR_CURRENT_FRONT), ENGINE_OK);
    }
    // The assertion returns from this helper only; after a failed write the calling test still
    // runs on.
    static void Set(int32_t store, const char* key, int32_t v) {
        ASSERT_EQ(Attr_SetInt(store, key, ATTR_PROPERTY, v), ENGINE_OK);
    }
    // An argument of -1 leaves the choice to the store: c is the cleanup position, n the contrast
    // position, ignore the picture switch. The check is an EXPECT because ASSERT cannot be used in
    // a function that returns a value. The record starts zeroed, so a field the loader skips reads
    // as 0.
    static BinarizeSettings Load(int32_t c = -1, int32_t n = -1, int32_t ignore = -1) {
        BinarizeSettings s{};
        EXPECT_EQ(binarize::LoadSettings(kData, &s, c, n, ignore, -1, -1, -1), ENGINE_OK);
        return s;
    }
};

TEST_F(BinarizeSettingsTest, EmptyStoreGivesTheMiddlePositions) {
    BinarizeSettings s = Load();
    EXPECT_EQ(s.contrastLevel, 128);
    EXPECT_EQ(s.brightnessLevel, 127);
    // Contrast position 3.
    EXPECT_EQ(s.bkgSuppression, 120);
    EXPECT_EQ(s.minContrast, 13);
    EXPECT_EQ(s.maxContrast, 100);
    EXPECT_EQ(s.minContrastBlue, 70);
    EXPECT_EQ(s.runContrastDelta, 20);
    EXPECT_EQ(s.protectSmallText, 1);
    EXPECT_EQ(s.smoothImage, 0);   // forced off without manual smoothing
    EXPECT_EQ(s.weightBlue, 4);
    EXPECT_EQ(s.weightGreen, 7);
    EXPECT_EQ(s.weightRed, 5);
    // Cleanup position 3.
    EXPECT_EQ(s.allowedTextLoss, 10);
    EXPECT_EQ(s.smallSpeckThr, 200);
    EXPECT_EQ(s.largeSpeckThr, 250);
    EXPECT_EQ(s.faintDotMatrixThr, 10);
    EXPECT_EQ(s.halftoneDensity, 50);
    EXPECT_EQ(s.alphaStrength, 128);
    EXPECT_EQ(s.edgeAggressiveness, 168);
    EXPECT_EQ(s.advancedClarity, 1);
    EXPECT_EQ(s.dmStep, 96);
    EXPECT_EQ(s.speckScoreCoeff, 100000);
    EXPECT_EQ(s.minCompDim[3], 16);
    EXPECT_DOUBLE_EQ(s.aspectRatioAllow, 0.2);
    EXPECT_STREQ(s.netFolder, "");
    const double coeff[BINARIZE_DECILES] = {30.5109, -60.2465, 44.5747, -8.9226, 1.7945, 0, 0, 0, 0};
    for (int i = 0; i < BINARIZE_DECILES; ++i) EXPECT_DOUBLE_EQ(s.contrastCoeff[i], coeff[i]) << i;
    EXPECT_DOUBLE_EQ(s.contrastConstant, 19.2954);
}

TEST_F(BinarizeSettingsTest, BrightnessAndContrastLevels) {
    // The last two fields are the expected levels. Brightness is 255 minus a stored value: 255 -
    // 100 = 155 from global_threshold with intelligent brightness off, 255 - 40 = 215 from the
    // detected brightness with it on. It becomes -1 when intelligent brightness meets either
    // intelligent contrast or the edge flag. Contrast is edge_threshold, 77, or -1 when
    // intelligent contrast is on.
    struct Case {
        int32_t brightnessOn, contrastOn, edgeAlways, contrast, brightness;
    };
    // global_threshold 100, detected brightness 40, edge_threshold 77.
    const Case cases[] = {
        {0, 0, 0, 77, 155}, {1, 0, 0, 77, 215}, {1, 1, 0, -1, -1},
        {1, 0, 1, 77, -1},  {0, 1, 0, -1, 155},
    };
    for (const Case& c : cases) {
        Reset();
        Set(kData, "global_threshold", 100);
        Set(kData, "Contrast.detected_brightness", 40);
        Set(kData, "edge_threshold", 77);
        Set(kData, "intelligent_brightness_enabled", c.brightnessOn);
        Set(kData, "intelligent_contrast_enabled", c.contrastOn);
        Set(kData, "CBinarize.Use_Edge_Auto_Brightness_Always.Bool", c.edgeAlways);
        BinarizeSettings s = Load();
        EXPECT_EQ(s.contrastLevel, c.contrast) << c.brightnessOn << c.contrastOn << c.edgeAlways;
        EXPECT_EQ(s.brightnessLevel, c.brightness) << c.brightnessOn << c.contrastOn << c.edgeAlways;
    }
}

TEST_F(BinarizeSettingsTest, SliderPositionsAndOverrides) {
    Set(kData, "CBinarize.Contrast_Slider_Pos.Int", 5);
    Set(kData, "CBinarize.Min_Allowed_Contrast_5.Int", 33);
    EXPECT_EQ(Load(-1, 7).minContrast, 33);   // 7 is no position: the stored one holds
    // A valid argument beats the stored position 5, so position 1's own default of 5 appears and
    // not the 33 stored for position 5.
    EXPECT_EQ(Load(-1, 1).minContrast, 5);
    EXPECT_EQ(Load(-1, 1).maxContrastBlue, 150);

    // Cleanup positions outside 1..5 take the nearest end's keys.
    Set(kData, "CBinarize.Cleanup_Slider_Pos.Int", 9);
    EXPECT_EQ(Load().smallSpeckThr, 50);
    // Position 0 reads as 1 here, giving 500, just as 9 read as 5 and gave 50. The contrast slider
    // differs: its position 0 selects no keys.
    Set(kData, "CBinarize.Cleanup_Slider_Pos.Int", 0);
    EXPECT_EQ(Load().smallSpeckThr, 500);
    EXPECT_EQ(Load(2).smallSpeckThr, 300);

    // Both ways set ignorePictures; picturesForced tells the caller's argument from the stored
    // key.
    BinarizeSettings forced = Load(-1, -1, 1);
    EXPECT_EQ(forced.ignorePictures, 1);
    EXPECT_EQ(forced.picturesForced, 1);
    Set(kData, "ZMT.Ignore.Pictures.Enable", 1);
    BinarizeSettings stored = Load();
    EXPECT_EQ(stored.ignorePictures, 1);
    EXPECT_EQ(stored.picturesForced, 0);
}

TEST_F(BinarizeSettingsTest, NoPositionReadsNoPassKey) {
    Set(kData, "CBinarize.Contrast_Slider_Pos.Int", 0);
    Set(kData, "CBinarize.Step_0.Int", 9);
    BinarizeSettings s{};
    // A marker value: it must survive although a key for position 0 is stored. The loader leaves
    // such fields as the caller had them, so the record has to be initialised beforehand.
    s.step = 42;
    ASSERT_EQ(binarize::LoadSettings(kData, &s, -1, -1, -1, -1, -1, -1), ENGINE_OK);
    EXPECT_EQ(s.step, 42);
    for (double k : s.contrastCoeff) EXPECT_EQ(k, 0.0);
    EXPECT_EQ(s.contrastConstant, 0.0);
}

TEST_F(BinarizeSettingsTest, StoredKeysWinOverDefaults) {
    Set(kData, "Halftone.Density", 80);
    Set(kData, "CBinarize.Wei_Blue_To_Gray.Int", 11);
    Set(kData, "CBinarize.Wei_Green_To_Gray.Int", 12);
    Set(kData, "CBinarize.Wei_Green_To_Gray_3.Int", 13);
    Set(kData, "CBinarize.Manual_Contrast_Smoothing.Bool", 1);
    Set(kData, "ZMT.Analyze.Color.Enable", 1);
    BinarizeSettings s = Load();
    // The stored density is turned round: 80 gives 100 - 80 = 20.
    EXPECT_EQ(s.halftoneDensity, 20);
    EXPECT_EQ(s.weightBlue, 11);
    EXPECT_EQ(s.weightGreen, 13);   // the position's key wins over the plain one
    EXPECT_EQ(s.smoothImage, 1);
    EXPECT_EQ(s.analyzeRed, 1);
    EXPECT_EQ(s.analyzeBlue, 0);
}

TEST_F(BinarizeSettingsTest, BadStoreFails) {
    BinarizeSettings s{};
    EXPECT_LT(binarize::LoadSettings(99, &s, -1, -1, -1, -1, -1, -1), 0);
    // Preset to a value that is neither on nor off, to show that a failing call still writes 0.
    int32_t enabled = 7;
    EXPECT_LT(binarize::Enable(99, &enabled), 0);
    EXPECT_EQ(enabled, 0);
}

// The number after the last inner blank is the constant, and those before it are coefficients. The
// array is left unset and the constant starts at -1, so the expected zeros must come from the
// parser itself.
TEST(BinarizeCoefficientText, Cases) {
    struct Case {
        const char* text;
        double coeff[3];
        double constant;
    };
    const Case cases[] = {
        {"1.5 -2 3  ", {1.5, -2, 0}, 3},   // trailing blanks ignored
        {"1;2;3", {1, 2, 3}, 0},           // no blank: all coefficients
        {"4,5 6", {4, 5, 0}, 6},           // any non-number character separates
        {"", {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        double k[BINARIZE_DECILES];
        double constant = -1;
        binarize::ParseContrastCoefficients(c.text, k, &constant);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(k[i], c.coeff[i]) << c.text;
        EXPECT_DOUBLE_EQ(constant, c.constant) << c.text;
    }
    double k[BINARIZE_DECILES];
    double constant = 0;
    // Twelve numbers: 12 follows the last blank and is the constant, 1 to 9 fill the array, 10 and
    // 11 are lost.
    binarize::ParseContrastCoefficients("1 2 3 4 5 6 7 8 9 10 11 12", k, &constant);
    EXPECT_DOUBLE_EQ(k[8], 9);   // numbers past the ninth are dropped
    EXPECT_DOUBLE_EQ(constant, 12);
}

TEST_F(BinarizeSettingsTest, EnableFollowsTheOutputFormat) {
    int32_t enabled = -1;
    ASSERT_EQ(binarize::Enable(kData, &enabled), ENGINE_OK);
    EXPECT_EQ(enabled, 1);   // bitonal output by default
    Set(kData, "output_image_color_format", ENGINE_FORMAT_BITONAL + 1);
    ASSERT_EQ(binarize::Enable(kData, &enabled), ENGINE_OK);
    EXPECT_EQ(enabled, 0);
}

ColorObjectRecord Box(int32_t type, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ColorObjectRecord r;
    // Fields not assigned below keep the junk, so zeros read back later show that the reserved
    // words were cleared on the way.
    std::memset(&r, 0x5a, sizeof r);   // reserved words filled with junk
    r.type = type;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    r.fillRatio = 0.5;
    return r;
}

TEST_F(BinarizeSettingsTest, ColorObjectsRoundTripWithReservedWordsZero) {
    ColorObjectRecord boxes[2] = {Box(4, 10, 20, 300, 400), Box(5, 1, 2, 30, 40)};
    ColorObjectList out{1, boxes, 2};
    ASSERT_EQ(binarize::SaveResults(kData, &out), ENGINE_OK);
    ColorObjectList in{};
    ASSERT_EQ(binarize::LoadResults(kData, &in), ENGINE_OK);
    ASSERT_EQ(in.count, 2);
    EXPECT_EQ(in.done, 1);
    EXPECT_EQ(in.records[1].right, 30);
    EXPECT_DOUBLE_EQ(in.records[0].fillRatio, 0.5);
    EXPECT_EQ(in.records[0].reserved1, 0);
    EXPECT_EQ(in.records[0].reserved5, 0);
    // The loaded records belong to the caller, who frees them.
    Mem_Free(&in.records);

    ColorObjectList none{1, boxes, 0};
    // Removes the keys of the first save; otherwise its done flag would still be found. An empty
    // list stores no done flag even though its own is 1.
    Reset();
    ASSERT_EQ(binarize::SaveResults(kData, &none), ENGINE_OK);
    int32_t done = -1;
    EXPECT_EQ(Attr_GetInt(kData, binarize::COLOR_OBJECTS_DONE_KEY, ATTR_PROPERTY, &done), ENGINE_ABSENT);
}

TEST_F(BinarizeSettingsTest, StoredCountBeyondTheBufferIsBounded) {
    ColorObjectRecord box = Box(4, 1, 2, 30, 40);
    struct Case {
        int32_t count;
        int32_t records;   // records in the stored buffer
        int32_t expected;
    };
    // The result is the smaller of the stored count and the records the buffer holds: 5 against 1
    // gives 1, and 3 with no buffer gives 0. The largest 32-bit count would overflow if multiplied
    // by the record size in 32 bits.
    const Case cases[] = {{5, 1, 1}, {0x7fffffff, 1, 1}, {3, 0, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        Reset();
        Set(kData, binarize::COLOR_OBJECTS_DONE_KEY, 1);
        Set(kData, binarize::COLOR_OBJECTS_COUNT_KEY, c.count);
        if (c.records > 0) {
            ASSERT_EQ(Attr_SetBuffer(kData, binarize::COLOR_OBJECTS_KEY, ATTR_PROPERTY, &box, sizeof box),
                      ENGINE_OK);
        }
        ColorObjectList in{};
        ASSERT_EQ(binarize::LoadResults(kData, &in), ENGINE_OK) << c.count;
        EXPECT_EQ(in.count, c.expected) << c.count;
        // The pointer is null exactly when the count is 0, so callers may test either.
        EXPECT_EQ(in.records == nullptr, c.expected == 0) << c.count;
        if (c.expected > 0) {
            EXPECT_EQ(in.records[0].bottom, 40);
        }
        Mem_Free(&in.records);
    }
}

}  // namespace
