// Punch-hole records and settings: the detector's defaults and keys (the two
// threshold bytes in one word), the holes of a side through the store, and
// stored counts and buffers that do not fit.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/holes/CHoleDet.h"

namespace {

constexpr int32_t kStore = ATTR_STORE_FRONT_SETTINGS;

void Fresh() {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
}

TEST(HoleSettings, DefaultsKeysAndTheThresholdWord) {
    Fresh();
    HoleDetSettings s{};
    ASSERT_EQ(CHoleDet_LoadSettings(kStore, &s), 0);
    EXPECT_EQ(s.findRound + s.findRect + s.findColumns, 3);
    EXPECT_EQ(s.stepIn, 15);
    EXPECT_EQ(s.goodHolePercent, 50);
    EXPECT_EQ(s.minToMaxPerc, 70);
    EXPECT_EQ(s.minSingleHoleConf, 94);
    EXPECT_EQ(s.smallHoleDiameterThr, 57);
    EXPECT_EQ(s.maskWidth, 310);
    EXPECT_EQ(s.coreThresholdRect, 95);
    EXPECT_EQ(s.compHolePercRect, 87);
    EXPECT_EQ(s.skip, 2);
    // The two threshold bytes: first byte Thr1, second Thr2, in one 32-bit field.
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&s) + offsetof(HoleDetSettings, scannerBkgThr1), 4);
    EXPECT_EQ(word & 0xFFFF, 20u | (40u << 8));

    // Page-level values are found through the side's store; a byte key holds 0..255.
    Attr_SetInt(ATTR_STORE_PAGE, "CHoleDet.Scanner_Bkg_Thr1.Byte", ATTR_PROPERTY, 200);
    Attr_SetInt(ATTR_STORE_PAGE, "CHoleDet.Scanner_Bkg_Thr2.Byte", ATTR_PROPERTY, 300);
    Attr_SetInt(kStore, "CHoleDet.Skip.Int", ATTR_PROPERTY, 5);
    Attr_SetInt(kStore, "CHoleDet.Find_Columns_Of_Holes.Bool", ATTR_PROPERTY, 0);
    ASSERT_EQ(CHoleDet_LoadSettings(kStore, &s), 0);
    EXPECT_EQ(s.scannerBkgThr1, 200);
    EXPECT_EQ(s.scannerBkgThr2, 40);
    EXPECT_EQ(s.skip, 5);
    EXPECT_EQ(s.findColumns, 0);
    EXPECT_LT(CHoleDet_LoadSettings(999, &s), 0);
}

HolesInfo TwoHoles() {
    HolesInfo h{};
    h.bkgThreshold = 0x1234;
    h.count = 2;
    h.holes[0] = HoleRecord{10, 20, 84, 94, 47, 57, 75, 37, 37, 76, 97, 1, 0, 1, {}, 0.0123};
    h.holes[1] = HoleRecord{1000, 20, 1037, 94, 1018, 57, 83, 19, 37, 80, 90, -2, 1, 2, {}, -0.5};
    return h;
}

TEST(HoleResults, RoundTripThroughTheStore) {
    Fresh();
    const HolesInfo in = TwoHoles();
    ASSERT_EQ(CHoleDet_SaveResults(kStore, &in), 0);
    int32_t stored = 0;
    ASSERT_EQ(Attr_GetBufferSize(kStore, "CHoleDet.Holes_Info.Struct", ATTR_PROPERTY, &stored), 0);
    EXPECT_EQ(stored, 2 * 64);
    HolesInfo out;
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(CHoleDet_LoadResults(kStore, &out), 0);
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(out.bkgThreshold, 0x34);
    EXPECT_EQ(std::memcmp(out.holes, in.holes, 2 * sizeof(HoleRecord)), 0);
    EXPECT_EQ(out.holes[2].kind, 0);   // cleared beyond the count
    // No holes: nothing but the count and the threshold.
    Fresh();
    HolesInfo none{};
    ASSERT_EQ(CHoleDet_SaveResults(kStore, &none), 0);
    EXPECT_EQ(Attr_GetBufferSize(kStore, "CHoleDet.Holes_Info.Struct", ATTR_PROPERTY, &stored), ENGINE_ABSENT);
}

TEST(HoleResults, StoredCountsAndBuffersThatDoNotFit) {
    struct Case { int32_t storedCount; int32_t bufferRecords; int32_t loaded; };
    const Case cases[] = {
        {150, 100, 100},   // held to the list's size
        {150, 150, 0},     // a buffer of more records than the count is refused...
        {-5, 2, 0},
        {3, 2, 0},         // ...and so is one of fewer
        {2, 2, 2},
    };
    for (const Case& c : cases) {
        Fresh();
        static HoleRecord records[150];
        for (int i = 0; i < 150; ++i) records[i] = HoleRecord{i, i, i + 10, i + 10, i + 5, i + 5, 10, 5, 5, 11, 90, 1, 0, 1, {}, 0};
        Attr_SetInt(kStore, "CHoleDet.Num_Holes_Found.Int", ATTR_PROPERTY, c.storedCount);
        Attr_SetBuffer(kStore, "CHoleDet.Holes_Info.Struct", ATTR_PROPERTY, records,
                       c.bufferRecords * int32_t(sizeof(HoleRecord)));
        HolesInfo out{};
        ASSERT_EQ(CHoleDet_LoadResults(kStore, &out), 0);
        EXPECT_EQ(out.count, c.loaded) << c.storedCount << " " << c.bufferRecords;
        if (c.loaded > 0) {
            EXPECT_EQ(out.holes[c.loaded - 1].left, c.loaded - 1);
        }
    }
    // A count beyond the list is saved as the list's size.
    Fresh();
    HolesInfo many = TwoHoles();
    many.count = 150;
    ASSERT_EQ(CHoleDet_SaveResults(kStore, &many), 0);
    int32_t n = 0;
    ASSERT_EQ(Attr_GetInt(kStore, "CHoleDet.Num_Holes_Found.Int", ATTR_PROPERTY, &n), 0);
    EXPECT_EQ(n, 100);
}

}  // namespace
