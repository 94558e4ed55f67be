// The barcode module's settings table and its results in the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/barcode/CBarcode.h"

namespace {

// Both test suites here share this fixture, which holds no data of its own: what a test reads back
// lives in the process-wide attribute stores. Every test therefore starts from emptied stores with
// a side selected, and empties them again at the end so that no planted key reaches a later test.
struct StoreTest : ::testing::Test {
    void SetUp() override { Reset(); }
    void TearDown() override {
        Attr_FreeAll();
        Attr_ClearAll();
    }
    // Also called between the rows of the settings table, because gtest runs SetUp once per TEST_F
    // and not once per row.
    static void Reset() {
        Attr_FreeAll();
        Attr_ClearAll();
        Attr_SetCurrentSide(0, 1);
    }
};

using BarcodeSettingsTest = StoreTest;
using BarcodeResultsStore = StoreTest;

// One row of the settings table: integer keys to plant, and a check run on what the loader makes
// of them. Keys that a row leaves out are absent from the store, so their fields show the
// defaults.
struct SettingsCase {
    const char* name;
    std::vector<std::pair<const char*, int32_t>> ints;   // page-level store
    std::function<void(const CBarcodeSettings&)> check;
};

// Keys are planted in the page store but loaded by way of the front data store, so each row with
// keys also relies on the load falling back to page-level values.
TEST_F(BarcodeSettingsTest, KeysAndDerivedFields) {
    using S = const CBarcodeSettings&;
    // Refused values do not all end up at the default. A patch step of 0 or -4 returns to 8, while
    // an acceptance count of -3 becomes 0 and not its default of 5. For the page limit, 100 and -1
    // both give 64, but 0 is kept as 0.
    const SettingsCase cases[] = {
        {"no keys", {}, [](S s) {
             EXPECT_EQ(s.readerMask, 0);
             EXPECT_EQ(s.fullMask, 0);
             // All four direction bits. The same value comes back when the only search key present
             // switches a direction off, since no direction would be left; one direction switched
             // on replaces the full set.
             EXPECT_EQ(s.searchDirections, 0xF);
             EXPECT_EQ(s.maxPerPage, 20);
             EXPECT_EQ(s.maxPerLine, 10);
             // The safeguards load as 0 or 1, so a sum of 0 means that all four are off.
             EXPECT_EQ(s.safeGuardBarcodeDithering + s.safeGuardBarcodesAdaptive + s.safeGuardPatchcodeDithering +
                           s.safeGuardPatchcodesAdaptive,
                       0);
             EXPECT_EQ(s.patchStep, 8);
             EXPECT_EQ(s.patchMinCount, 5);
             EXPECT_EQ(s.patchWidthThick, 200);
             EXPECT_EQ(s.patchAllowedDist, 3750);
             EXPECT_EQ(s.numThresholds, 1);
             EXPECT_EQ(s.barsToCheck, 8);
             EXPECT_EQ(s.maxDpiSharpen, 500);
             EXPECT_DOUBLE_EQ(s.safeGuardBarHeight, 0.1);
             EXPECT_DOUBLE_EQ(s.entries[BARCODE_INDEX_CODE128].minHeight, 0.1);
             EXPECT_DOUBLE_EQ(s.entries[BARCODE_INDEX_CODE128].maxWidth, 99999.0);
             EXPECT_EQ(s.entries[BARCODE_INDEX_CODE128].maxLength, 2500);
             // Lengths that rule out pairs of digits and short words of text.
             EXPECT_EQ(s.entries[BARCODE_INDEX_CODE128].minLength, 1);
             EXPECT_EQ(s.entries[BARCODE_INDEX_I2OF5].minLength, 4);
             EXPECT_EQ(s.entries[BARCODE_INDEX_L2OF5].minLength, 4);
             EXPECT_EQ(s.entries[BARCODE_INDEX_CODABAR].minLength, 3);
         }},
        {"lengths given", {{"CBarcode.BC_I2of5_MinLength.Int", 2}, {"CBarcode.BC_CODABAR_MinLength.Int", 1}},
         [](S s) {
             EXPECT_EQ(s.entries[BARCODE_INDEX_I2OF5].minLength, 2);
             EXPECT_EQ(s.entries[BARCODE_INDEX_CODABAR].minLength, 1);
         }},
        {"per page 100", {{"CBarcode.BarPerPageMax.Int", 100}}, [](S s) { EXPECT_EQ(s.maxPerPage, 64); }},
        {"per page -1", {{"CBarcode.BarPerPageMax.Int", -1}}, [](S s) { EXPECT_EQ(s.maxPerPage, 64); }},
        {"per page 0", {{"CBarcode.BarPerPageMax.Int", 0}}, [](S s) { EXPECT_EQ(s.maxPerPage, 0); }},
        {"90 degrees alone", {{"CBarcode.Search_90_Degrees.Bool", 1}}, [](S s) { EXPECT_EQ(s.searchDirections, 0x4); }},
        {"0 degrees off alone", {{"CBarcode.Search_0_Degrees.Bool", 0}}, [](S s) { EXPECT_EQ(s.searchDirections, 0xF); }},
        {"0 and 270", {{"CBarcode.Search_0_Degrees.Bool", 1}, {"CBarcode.Search_270_Degrees.Bool", 1}},
         [](S s) { EXPECT_EQ(s.searchDirections, 0x9); }},
        {"dithering safeguard without halftone",
         {{"CBarcode.SafeGuard_3of9.Bool", 1}, {"CBinarize.SafeGuard_Barcode_Dithering.Bool", 1}},
         [](S s) {
             // The safeguard stays off without halftone, yet its symbology still reaches
             // readerMask. It does not reach fullMask, which takes the BC_ keys only.
             EXPECT_EQ(s.safeGuardBarcodeDithering, 0);
             EXPECT_EQ(s.readerMask, 0x1);
             EXPECT_EQ(s.fullMask, 0);
         }},
        {"dithering safeguard with halftone",
         {{"CBarcode.SafeGuard_Linear_2of5.Bool", 1}, {"CBinarize.SafeGuard_Barcode_Dithering.Bool", 1},
          {"Halftone.Enable", 1}},
         [](S s) {
             EXPECT_EQ(s.safeGuardBarcodeDithering, 1);
             EXPECT_EQ(s.readerMask, 0x200);
         }},
        {"adaptive safeguard without a reader symbology",
         {{"CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool", 1}},
         [](S s) { EXPECT_EQ(s.safeGuardBarcodesAdaptive, 0); }},
        {"patch safeguard without a patch code", {{"CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool", 1}},
         [](S s) { EXPECT_EQ(s.safeGuardPatchcodesAdaptive, 0); }},
        {"patch safeguard with patch code T",
         {{"CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool", 1}, {"CBarcode.BC_PatchCodeT.Bool", 1}},
         [](S s) {
             EXPECT_EQ(s.safeGuardPatchcodesAdaptive, 1);
             // Patch codes are marked in fullMask and leave readerMask at 0. This bit alone is
             // enough to let the patch safeguard stay on.
             EXPECT_EQ(s.fullMask, 1 << 15);
             EXPECT_EQ(s.readerMask, 0);
         }},
        {"PDF417", {{"CBarcode.BC_PDF417.Bool", 1}},
         [](S s) {
             // Unlike the patch codes, this symbology sets its bit, number 10, in both masks.
             EXPECT_EQ(s.readerMask, 0x400);
             EXPECT_EQ(s.fullMask, 0x400);
         }},
        {"all patch codes", {{"CBarcode.BC_PatchCodeAll.Bool", 1}},
         [](S s) {
             // Bits 11 to 16, one for each of the six patch codes: 0x800 up to 0x10000.
             EXPECT_EQ(s.fullMask, 0x1F800);
             EXPECT_EQ(s.readerMask, 0);
         }},
        {"only the value 1 enables", {{"CBarcode.BC_128.Bool", 2}, {"CBarcode.BC_EAN.Bool", 1}},
         [](S s) { EXPECT_EQ(s.readerMask, 0x8); }},
        // Values that would stall or break reading are refused.
        {"no thresholds", {{"CBarcode.Num_Thresholds.Int", 0}}, [](S s) { EXPECT_EQ(s.numThresholds, 1); }},
        {"negative thresholds", {{"CBarcode.Num_Thresholds.Int", -1}}, [](S s) { EXPECT_EQ(s.numThresholds, 1); }},
        {"patch step 0", {{"CBarcode.PatchStep.Int", 0}}, [](S s) { EXPECT_EQ(s.patchStep, 8); }},
        {"patch step -4", {{"CBarcode.PatchStep.Int", -4}}, [](S s) { EXPECT_EQ(s.patchStep, 8); }},
        {"negative acceptance count", {{"CBarcode.PatchMinCount.Int", -3}}, [](S s) { EXPECT_EQ(s.patchMinCount, 0); }},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        for (const auto& [key, value] : c.ints) ASSERT_EQ(Attr_SetInt(ATTR_STORE_PAGE, key, ATTR_PROPERTY, value), 0);
        CBarcodeSettings s;
        // Filled with a non-zero pattern so that a field the loader forgets to write shows up as
        // garbage instead of passing for a 0.
        std::memset(&s, 0x5A, sizeof s);
        ASSERT_EQ(CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
        c.check(s);
    }
}

// The size keys are doubles under ".Int" names: a double entry of the bare
// name or of the ".Double" name is seen, an integer entry of the ".Int" name is not.
TEST_F(BarcodeSettingsTest, SizeKeysAreDoubles) {
    ASSERT_EQ(Attr_SetDouble(ATTR_STORE_PAGE, "CBarcode.BC_128_MinWidth", ATTR_PROPERTY, 0.01), 0);
    ASSERT_EQ(Attr_SetInt(ATTR_STORE_PAGE, "CBarcode.BC_128_MaxWidth.Int", ATTR_PROPERTY, 5), 0);
    ASSERT_EQ(Attr_SetDouble(ATTR_STORE_PAGE, "CBarcode.BC_EAN_MinHeight.Double", ATTR_PROPERTY, 0.5), 0);
    // Planted in the front data store, unlike the three above, so one load has to draw on both
    // levels.
    ASSERT_EQ(Attr_SetDouble(ATTR_STORE_FRONT_DATA, "CBarcode.SafeGuard_BarWidth", ATTR_PROPERTY, 0.02), 0);
    CBarcodeSettings s;
    ASSERT_EQ(CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
    EXPECT_DOUBLE_EQ(s.entries[BARCODE_INDEX_CODE128].minWidth, 0.01);
    // Still the default: the integer 5 planted above was not picked up.
    EXPECT_DOUBLE_EQ(s.entries[BARCODE_INDEX_CODE128].maxWidth, 99999.0);
    EXPECT_DOUBLE_EQ(s.entries[BARCODE_INDEX_EAN].minHeight, 0.5);
    EXPECT_DOUBLE_EQ(s.safeGuardBarWidth, 0.02);
}

// Store numbers beyond the known ones and below zero must come back as an error code from settings
// and results alike.
TEST_F(BarcodeSettingsTest, BadStoresAreRefused) {
    CBarcodeSettings s;
    EXPECT_EQ(CBarcode_LoadSettings(7, &s), ENGINE_BAD_STORE);
    auto* r = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    EXPECT_EQ(CBarcode_SaveResults(9, r), ENGINE_BAD_STORE);
    EXPECT_EQ(CBarcode_LoadResults(-1, r), ENGINE_BAD_STORE);
    Mem_Free(&r);
}

TEST_F(BarcodeResultsStore, RoundTripClearsRecordsBeyondTheCount) {
    auto* out = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    auto* in = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    out->count = 2;
    // Three records are filled although the count is 2. The third is bait: it must not come back
    // from the load.
    for (int k = 0; k < 3; ++k) {
        out->results[k].valid = 1;
        std::snprintf(out->results[k].data, sizeof out->results[k].data, "CODE-%d", k);
        out->results[k].dataLength = 6;
        // The text, the first coordinate and the threshold differ per record, so swapped or
        // repeated records would fail the byte comparison.
        out->results[k].corners = Tetragon{1.0 + k, 2, 3, 4, 5, 6, 7, 8};
        out->results[k].threshold = static_cast<uint8_t>(100 + k);
    }
    ASSERT_EQ(CBarcode_SaveResults(ATTR_STORE_FRONT_DATA, out), 0);
    // Stale bytes in the target, so the zeros expected in record 2 can only come from the load
    // itself.
    std::memset(in, 0x5A, sizeof *in);
    ASSERT_EQ(CBarcode_LoadResults(ATTR_STORE_FRONT_DATA, in), 0);
    EXPECT_EQ(in->count, 2);
    // Compares whole records, including the unused tail of the text, which is zero because out was
    // allocated cleared.
    EXPECT_EQ(std::memcmp(in->results, out->results, 2 * sizeof(BarcodeResult)), 0);
    const BarcodeResult zero{};
    EXPECT_EQ(std::memcmp(&in->results[2], &zero, sizeof zero), 0);
    Mem_Free(&out);
    Mem_Free(&in);
}

// Stored counts are held to the 64 records whatever a settings file planted;
// a buffer is taken only at exactly the counted records.
TEST_F(BarcodeResultsStore, StoredCountsAreBoundedByTheRecords) {
    // Large enough for the biggest row, 70 records, so that no row reads past its end.
    std::vector<uint8_t> planted(sizeof(BarcodeResult) * 70, 0x41);
    struct Case { int32_t count; int32_t records; int32_t expected; };
    // The count is limited to 0 to 64 first and the buffer size is compared afterwards. So 1000
    // becomes 64 and matches 64 records, but not 70, which gives 0; 65 also becomes 64 and
    // matches; 3 against 2 records gives 0.
    const Case cases[] = {{1000, 64, 64}, {1000, 70, 0}, {-5, 64, 0}, {3, 2, 0}, {65, 64, 64}};
    auto* in = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    // The target is not cleared between rows. The second row thus also shows that a refused buffer
    // wipes the records loaded by the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_EQ(Attr_SetInt(ATTR_STORE_FRONT_DATA, "CBarcode.NumFound.Int", ATTR_PROPERTY, c.count), 0);
        ASSERT_EQ(Attr_SetBuffer(ATTR_STORE_FRONT_DATA, "CBarcode.BarInfo.Buffer", ATTR_PROPERTY, planted.data(),
                                 c.records * static_cast<int32_t>(sizeof(BarcodeResult))),
                  0);
        ASSERT_EQ(CBarcode_LoadResults(ATTR_STORE_FRONT_DATA, in), 0);
        EXPECT_EQ(in->count, c.expected);
        // Four planted bytes of 0x41 read as one integer, or 0 where nothing was taken.
        EXPECT_EQ(in->results[0].valid, c.expected > 0 ? 0x41414141 : 0);
    }
    Mem_Free(&in);
}

}  // namespace
