// Tests of colour correction: profiles written here (60 doubles and the
// smoothing mode), the table's sampling and clamping, the cache of nine
// profiles and the refusals of bad profiles and names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "engine/cleanup/CColorCorr.h"
#include "engine/core/modules/Wrappers.h"
#include "tests/engine/cleanup/CleanupTestUtil.h"

namespace {

using cleanuptest::MakeImage;
using geomtest::ScratchDir;

// Coefficient index of term t (0..19) for output channel n.
constexpr int K(int n, int t) { return n * 20 + t; }
// These index the terms within one channel's block of twenty: 16 to 18 multiply input channels 0
// to 2, and 19 is the constant added. K(2, kC2) is therefore 2 * 20 + 18 = 58.
constexpr int kC0 = 16, kC1 = 17, kC2 = 18, kOne = 19;

// Each output channel takes its own input times one, and the other 57 coefficients stay zero, so a
// test can change one term and see that effect alone.
std::array<double, 60> Identity() {
    std::array<double, 60> k{};
    k[K(0, kC0)] = k[K(1, kC1)] = k[K(2, kC2)] = 1.0;
    return k;
}

// Writes the raw layout in the machine's byte order: 480 bytes of coefficients, then 4 of
// smoothing mode, 484 in all. The cut comes off the end, so 1 damages the mode and 4 removes it
// while leaving the coefficients whole. The stream is a temporary, so the file is closed and
// complete when the function returns.
void WriteProfile(const std::string& path, const std::array<double, 60>& k, int32_t mode, size_t cut = 0) {
    std::string bytes(reinterpret_cast<const char*>(k.data()), sizeof(double) * 60);
    bytes.append(reinterpret_cast<const char*>(&mode), 4);
    bytes.resize(bytes.size() - cut);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The cache and the profile folder outlive a single test, so both are set up afresh each time.
// Entries left by an earlier test would upset the eviction count, and a cached name is served
// without reading the file in the new folder.
class ColorCorrTest : public ::testing::Test {
protected:
    void SetUp() override {
        CColorCorr_ClearCache();
        ASSERT_EQ(CColorCorr_SetProfileFolder((scratch / "").c_str()), 0);
        cleanuptest::FreshStore();
        ASSERT_EQ(CColorCorr_LoadSettings(ATTR_STORE_PAGE, &settings), 0);
    }
    void TearDown() override {
        CColorCorr_ClearCache();
        CColorCorr_SetProfileFolder(nullptr);
    }
    // Only the name changes between calls; the other settings stay as loaded from the fresh store.
    // A name longer than the field is cut short by snprintf.
    EngineStatus Correct(EngineImage* im, const char* name) {
        std::snprintf(settings.name, sizeof settings.name, "%s", name);
        return CColorCorr_CorrectColors(im, &settings);
    }
    ScratchDir scratch;
    ColorCorrSettings settings{};
};

TEST_F(ColorCorrTest, IdentityProfileSamplesEvenValues) {
    WriteProfile(scratch / "id.prof", Identity(), 0);
    ImageOwner im = MakeImage(24, 3, 256, 1);
    // Channel 1 runs opposite to the other two, so every byte value is met in both directions and
    // swapped channels would show. Odd inputs come out as the even value below: 255 gives 254, 1
    // gives 0.
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c) im->rows[0][3 * x + c] = uint8_t(c == 1 ? 255 - x : x);
    ASSERT_EQ(Correct(im.get(), "id.prof"), 0);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(im->rows[0][3 * x], x & ~1) << x;
        EXPECT_EQ(im->rows[0][3 * x + 1], (255 - x) & ~1) << x;
    }
}

TEST_F(ColorCorrTest, ValuesOutsideTheByteAreClampedFourthByteKept) {
    auto k = Identity();
    // With inputs of 0 to 255 the sum is at least 400 here, and at most 255 - 300 = -45 for
    // channel 1. A plain cast to a byte would wrap instead of clamping.
    k[K(0, kOne)] = 400.0;    // channel 0 always above 255
    k[K(1, kOne)] = -300.0;   // channel 1 always below 0
    WriteProfile(scratch / "clamp.prof", k, 0);
    ImageOwner im = MakeImage(24, 4, 8, 2);
    Image_Fill(im.get(), 100);
    ASSERT_EQ(Correct(im.get(), "clamp.prof"), 0);
    // Bytes 4 to 7 are the second pixel. From 100 the sums are 500, -200 and 100, giving 255, 0
    // and 100; the fill is even, so table sampling does not alter it.
    EXPECT_EQ(im->rows[1][4], 255);
    EXPECT_EQ(im->rows[1][5], 0);
    EXPECT_EQ(im->rows[1][6], 100);
    EXPECT_EQ(im->rows[1][7], 100);
}

TEST_F(ColorCorrTest, CacheReusesTablesAndEvictsTheLeastUsed) {
    for (int i = 0; i < 10; ++i) WriteProfile(scratch / ("p" + std::to_string(i)), Identity(), 0);
    ImageOwner im = MakeImage(24, 3, 4, 4);
    // Nine different names fill the cache exactly, each with one use, so the next new name has to
    // push one out.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(Correct(im.get(), ("p" + std::to_string(i)).c_str()), 0);
    // Uses: p0 and p2 asked once more; p1 is the first of the least used.
    ASSERT_EQ(Correct(im.get(), "p0"), 0);
    ASSERT_EQ(Correct(im.get(), "p2"), 0);
    // A cached name is not read again.
    ASSERT_EQ(unlink((scratch / "p3").c_str()), 0);
    ASSERT_EQ(Correct(im.get(), "p3"), 0);
    ASSERT_EQ(Correct(im.get(), "p9"), 0);   // evicts p1
    // With both files gone the status shows what is still cached: p0 can only come from memory,
    // while p1 has to be opened again and fails.
    ASSERT_EQ(unlink((scratch / "p1").c_str()), 0);
    ASSERT_EQ(unlink((scratch / "p0").c_str()), 0);
    EXPECT_EQ(Correct(im.get(), "p0"), 0);
    EXPECT_EQ(Correct(im.get(), "p1"), ENGINE_CANNOT_CREATE);
}

TEST_F(ColorCorrTest, BadProfilesAndNamesAreRefused) {
    WriteProfile(scratch / "short.prof", Identity(), 0, 1);
    auto k = Identity();
    // This file has the full length, so only the check of the values can refuse it. One bad
    // coefficient out of sixty, index 45, must be enough.
    k[K(2, 5)] = std::numeric_limits<double>::quiet_NaN();
    WriteProfile(scratch / "nan.prof", k, 0);
    k[K(2, 5)] = std::numeric_limits<double>::infinity();
    WriteProfile(scratch / "inf.prof", k, 0);
    // The link's target is written on the next line and is a valid profile, so the refusal comes
    // from the link itself and not from a dangling target.
    ASSERT_EQ(symlink((scratch / "id").c_str(), (scratch / "link.prof").c_str()), 0);
    WriteProfile(scratch / "id", Identity(), 0);
    ImageOwner im = MakeImage(24, 3, 6, 6);
    geomtest::FillRandom(im.get(), 9);
    ImageOwner before(EngineImage{});
    ASSERT_EQ(Image_Duplicate(*im, before.get()), 0);
    // The two codes separate the causes: a file that is found but has a bad length or value gives
    // ENGINE_CANNOT_OPEN, while a missing file, a refused name or a link gives
    // ENGINE_CANNOT_CREATE.
    struct Case {
        const char* name;
        EngineStatus want;
    } cases[] = {{"short.prof", ENGINE_CANNOT_OPEN}, {"nan.prof", ENGINE_CANNOT_OPEN},
                 {"inf.prof", ENGINE_CANNOT_OPEN},   {"missing.prof", ENGINE_CANNOT_CREATE},
                 {"", ENGINE_CANNOT_CREATE},         {"../id", ENGINE_CANNOT_CREATE},
                 {"..", ENGINE_CANNOT_CREATE},       {"link.prof", ENGINE_CANNOT_CREATE}};
    for (const Case& c : cases) {
        EXPECT_EQ(Correct(im.get(), c.name), c.want) << c.name;
        // A refused profile leaves no entry: asked again, it fails again.
        EXPECT_EQ(Correct(im.get(), c.name), c.want) << c.name;
    }
    // Checked after all the refusals, so none of them may have touched a pixel before failing.
    EXPECT_TRUE(geomtest::SamePixels(*im, *before));
    EXPECT_EQ(CColorCorr_SetProfileFolder("relative/"), ENGINE_BAD_ARGUMENT);
}

TEST_F(ColorCorrTest, OnlyColourPagesChangeAndSmoothingModes) {
    auto k = Identity();
    k[K(0, kOne)] = 255.0;   // blue pinned to white
    WriteProfile(scratch / "none.prof", k, 0);
    WriteProfile(scratch / "before.prof", k, 1);
    WriteProfile(scratch / "after.prof", k, 2);
    // Pages of 1 and 8 bits succeed without change. The random content would show it if the pinned
    // channel were applied to them.
    for (int bits : {1, 8}) {
        ImageOwner im = MakeImage(bits, 1, 16, 4);
        geomtest::FillRandom(im.get(), 2);
        ImageOwner before(EngineImage{});
        ASSERT_EQ(Image_Duplicate(*im, before.get()), 0);
        ASSERT_EQ(Correct(im.get(), "none.prof"), 0);
        EXPECT_TRUE(geomtest::SamePixels(*im, *before)) << bits;
    }
    // A one-pixel dot: smoothing before the table spreads it in green; after
    // the table, too; without smoothing it stays one pixel.
    auto dotted = [] {
        ImageOwner im = MakeImage(24, 3, 9, 9);
        // The dot is in channel 1, which the profile passes through, and 254 is even, so the table
        // keeps it as it is.
        im->rows[4][3 * 4 + 1] = 254;
        return im;
    };
    for (const char* name : {"none.prof", "before.prof", "after.prof"}) {
        ImageOwner im = dotted();
        ASSERT_EQ(Correct(im.get(), name), 0);
        // A background pixel away from the dot turns from 0 to 255 in channel 0, which proves the
        // table ran in all three modes.
        EXPECT_EQ(im->rows[6][3 * 6], 255) << name;
        const bool spread = im->rows[4][3 * 5 + 1] != 0;
        EXPECT_EQ(spread, std::strcmp(name, "none.prof") != 0) << name;
    }
}

TEST_F(ColorCorrTest, EnabledWithoutAProfileFailsNamingWhatIsMissing) {
    cleanuptest::SetInt(ATTR_STORE_FRONT_DATA, "CColorCorr.Enable", 1);
    ImageOwner im = MakeImage(24, 3, 8, 8);
    geomtest::StoreSide(1, *im);
    cleanuptest::SetInt(ATTR_STORE_FRONT_DATA, "CColorCorr.Enable", 1);
    // Only one capture of stderr can be open at a time, so each must be fetched before the next
    // one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CColorCorr_ProcessProc(ATTR_STORE_PAGE), ENGINE_CANNOT_CREATE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no profile is named (the setting "
                                                          "\"CColorCorr.ProfileName.String\""),
              std::string::npos);
    Attr_SetString(ATTR_STORE_FRONT_DATA, COLORCORR_PROFILE_KEY, ATTR_PROPERTY, "absent.prof");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CColorCorr_ProcessProc(ATTR_STORE_PAGE), ENGINE_CANNOT_CREATE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the profile \"absent.prof\" cannot be opened in " +
                                                          (scratch / "")),
              std::string::npos);
    // Cutting 4 bytes leaves all sixty coefficients but no smoothing mode, and the length alone
    // makes it no profile.
    WriteProfile(scratch / "short.prof", Identity(), 0, 4);
    Attr_SetString(ATTR_STORE_FRONT_DATA, COLORCORR_PROFILE_KEY, ATTR_PROPERTY, "short.prof");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CColorCorr_ProcessProc(ATTR_STORE_PAGE), ENGINE_CANNOT_OPEN);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\"short.prof\" in " + (scratch / "") + " is not a profile"),
              std::string::npos);
    // Starting at -1 shows that the call really writes the 0. The fresh store drops the switch set
    // above.
    int32_t on = -1;
    cleanuptest::FreshStore();
    ASSERT_EQ(CColorCorr_Enable(ATTR_STORE_PAGE, &on), 0);
    EXPECT_EQ(on, 0);
}

// The profile the project ships, named by the setting, from the build's
// profile folder: the page keeps its colours (odd values to the even below).
TEST_F(ColorCorrTest, TheShippedIdentityProfileIsNamedBySetting) {
    // Replaces the scratch folder set by SetUp; the build must have put the profile there before
    // this test runs.
    ASSERT_EQ(CColorCorr_SetProfileFolder(TESSIVANE_BINARY_DIR "/share/tessivane/color-profiles"), 0);
    ImageOwner im = MakeImage(24, 3, 64, 8);
    geomtest::FillRandom(im.get(), 4);
    ImageOwner before(EngineImage{});
    ASSERT_EQ(Image_Duplicate(*im, before.get()), 0);
    geomtest::StoreSide(1, *im);
    cleanuptest::SetInt(ATTR_STORE_FRONT_DATA, "CColorCorr.Enable", 1);
    Attr_SetString(ATTR_STORE_FRONT_DATA, COLORCORR_PROFILE_KEY, ATTR_PROPERTY, "identity.prof");
    ColorCorrSettings s{};
    ASSERT_EQ(CColorCorr_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    EXPECT_STREQ(s.name, "identity.prof");
    ASSERT_EQ(CColorCorr_ProcessProc(ATTR_STORE_PAGE), 0);
    const EngineImage out = geomtest::StoredImage(ATTR_STORE_FRONT_DATA);
    // Differences are counted so that a failure gives one total instead of up to 8 * 192 = 1536
    // messages.
    int differ = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64 * 3; ++x) differ += out.rows[y][x] != (before->rows[y][x] & ~1);
    EXPECT_EQ(differ, 0);
    // A name with a folder part is refused, also from the setting.
    Attr_SetString(ATTR_STORE_FRONT_DATA, COLORCORR_PROFILE_KEY, ATTR_PROPERTY, "../color-profiles/identity.prof");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CColorCorr_ProcessProc(ATTR_STORE_PAGE), ENGINE_CANNOT_CREATE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a bare file name"), std::string::npos);
}

}  // namespace
