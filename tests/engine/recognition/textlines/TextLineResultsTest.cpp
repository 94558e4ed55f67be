// The text-line module's enable test, settings and results in the store.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

// The tests write and read CFindText keys in the attribute store, which outlives a single test, so
// the fixture resets it before and after each one. Reset makes the front the current side; calls
// on the page store then see what a test writes to the front's data and settings stores. Results
// make a round trip from a record through SaveResults into a count and a buffer of raw records,
// and back through LoadResults, whose lines the caller releases with FreeResults.
class TextLineResultsTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        Attr_FreeAll();
        Attr_ClearAll();
        Attr_SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, ATTR_CURRENT_FRONT);
    }
};

// Corners go top left, top right, bottom left, bottom right: Record(1, 2, 30, 12) gives 1, 2, 30,
// 2, 1, 12, 30, 12.
TextLineRecord Record(double l, double t, double r, double b) {
    return TextLineRecord{{l, t, r, t, l, b, r, b}};
}

TEST_F(TextLineResultsTest, DoneHidesEnableAndSliderDefaults) {
    // Neither -1 is an expected result, so a call that returns ENGINE_OK without writing its
    // output fails the test.
    int32_t enabled = -1, slider = -1;
    ASSERT_EQ(CFindText_Enable(ATTR_STORE_PAGE, &enabled), ENGINE_OK);
    EXPECT_EQ(enabled, 0);
    ASSERT_EQ(Attr_SetInt(ATTR_STORE_PAGE, "CFindText.Enable", ATTR_PROPERTY, 1), ENGINE_OK);
    ASSERT_EQ(CFindText_Enable(ATTR_STORE_PAGE, &enabled), ENGINE_OK);
    EXPECT_EQ(enabled, 1);
    // Enable is still 1 here; the front's done flag alone turns the answer back to 0.
    ASSERT_EQ(Attr_SetInt(ATTR_STORE_FRONT_DATA, "CFindText.Done.Bool", ATTR_PROPERTY, 1), ENGINE_OK);
    ASSERT_EQ(CFindText_Enable(ATTR_STORE_PAGE, &enabled), ENGINE_OK);
    EXPECT_EQ(enabled, 0);

    ASSERT_EQ(CFindText_LoadSettings(ATTR_STORE_PAGE, &slider), ENGINE_OK);
    // No slider key is stored yet, so this is the default; the 70 below shows that a stored value
    // replaces it.
    EXPECT_EQ(slider, 45);
    ASSERT_EQ(Attr_SetInt(ATTR_STORE_FRONT_SETTINGS, "CFindText.Slider_Pos.Int", ATTR_PROPERTY, 70), ENGINE_OK);
    ASSERT_EQ(CFindText_LoadSettings(ATTR_STORE_PAGE, &slider), ENGINE_OK);
    EXPECT_EQ(slider, 70);
}

TEST_F(TextLineResultsTest, SaveAndLoad) {
    TextLineResults none;
    CFindText_InitResults(&none);
    none.done = 1;
    ASSERT_EQ(CFindText_SaveResults(ATTR_STORE_FRONT_DATA, &none), ENGINE_OK);
    int32_t size = 0;
    // Saving zero lines leaves no buffer entry, so even asking for its size fails.
    EXPECT_NE(Attr_GetBufferSize(ATTR_STORE_FRONT_DATA, "CFindText.TextLines.Buffer", ATTR_PROPERTY, &size),
              ENGINE_OK);
    // Left uninitialised on purpose: LoadResults has to set done, count and lines itself.
    TextLineResults back;
    ASSERT_EQ(CFindText_LoadResults(ATTR_STORE_FRONT_DATA, &back), ENGINE_OK);
    EXPECT_EQ(back.done, 1);
    EXPECT_EQ(back.count, 0);
    EXPECT_EQ(back.lines, nullptr);

    TextLineResults three;
    CFindText_InitResults(&three);
    three.done = 1;
    three.count = 3;
    // The record owns this block, and CFindText_FreeResults(&three) below releases it.
    three.lines = static_cast<TextLineRecord*>(Mem_Calloc(3, sizeof(TextLineRecord)));
    three.lines[0] = Record(1, 2, 30, 12);
    three.lines[1] = Record(4, 20, 60, 31);
    three.lines[2] = Record(5, 40, 90, 52);
    ASSERT_EQ(CFindText_SaveResults(ATTR_STORE_FRONT_DATA, &three), ENGINE_OK);
    ASSERT_EQ(Attr_GetBufferSize(ATTR_STORE_FRONT_DATA, "CFindText.TextLines.Buffer", ATTR_PROPERTY, &size),
              ENGINE_OK);
    // Three records of eight doubles: 3 * 64 = 192 bytes.
    EXPECT_EQ(size, 192);
    ASSERT_EQ(CFindText_LoadResults(ATTR_STORE_FRONT_DATA, &back), ENGINE_OK);
    ASSERT_EQ(back.count, 3);
    EXPECT_EQ(std::memcmp(back.lines, three.lines, 192), 0);
    CFindText_FreeResults(&back);
    EXPECT_EQ(back.lines, nullptr);
    EXPECT_EQ(back.count, 0);
    // Freeing drops the lines and the count but keeps done, so a finished search still reads as
    // finished.
    EXPECT_EQ(back.done, 1);
    CFindText_FreeResults(&three);
    // Free of a record without lines only clears the count; null is ignored.
    back.count = 5;
    CFindText_FreeResults(&back);
    EXPECT_EQ(back.count, 0);
    CFindText_FreeResults(nullptr);
    CFindText_InitResults(nullptr);
}

// A stored count is bounded by the stored records: the lines load only from a
// buffer of exactly the counted records, never from a shorter or longer one,
// and a count far beyond any block loads nothing.
TEST_F(TextLineResultsTest, LoadTrustsTheBufferNotTheCount) {
    const TextLineRecord two[2] = {Record(1, 2, 3, 4), Record(5, 6, 7, 8)};
    // The ten spare bytes let the 138-byte case read inside this array.
    unsigned char stored[sizeof two + 10] = {};
    std::memcpy(stored, two, sizeof two);
    struct Case {
        int32_t count;
        int32_t bytes;
        int32_t loaded;
    };
    // At 64 bytes a record, only count 2 matches 128 bytes. Count 3 needs 192, count 1 needs 64,
    // and 138 is ten bytes over. The last count needs 128,000,000,000 bytes, more than 32 bits
    // hold.
    for (const Case& c : {Case{2, 128, 2}, Case{3, 128, 0}, Case{2, 138, 0}, Case{1, 128, 0},
                          Case{2000000000, 128, 0}}) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.bytes);
        ASSERT_EQ(Attr_SetBuffer(ATTR_STORE_FRONT_DATA, "CFindText.TextLines.Buffer", ATTR_PROPERTY, stored, c.bytes),
                  ENGINE_OK);
        ASSERT_EQ(Attr_SetInt(ATTR_STORE_FRONT_DATA, "CFindText.NumFound.Int", ATTR_PROPERTY, c.count), ENGINE_OK);
        TextLineResults back;
        // A mismatch is not an error: the load still returns ENGINE_OK and shows it by a zero
        // count and null lines.
        ASSERT_EQ(CFindText_LoadResults(ATTR_STORE_FRONT_DATA, &back), ENGINE_OK);
        // Must stop the test on failure, because the comparison below reads two whole records from
        // back.lines.
        ASSERT_EQ(back.count, c.loaded);
        if (c.loaded > 0) EXPECT_EQ(std::memcmp(back.lines, two, sizeof two), 0);
        else EXPECT_EQ(back.lines, nullptr);
        CFindText_FreeResults(&back);
    }
    // A count without any buffer loads no lines.
    ASSERT_EQ(Attr_SetInt(ATTR_STORE_BACK_DATA, "CFindText.NumFound.Int", ATTR_PROPERTY, 4), ENGINE_OK);
    TextLineResults back;
    // The loop wrote only to the front's store, so the back has a count of 4 and no buffer.
    ASSERT_EQ(CFindText_LoadResults(ATTR_STORE_BACK_DATA, &back), ENGINE_OK);
    EXPECT_EQ(back.count, 0);
    EXPECT_EQ(back.lines, nullptr);
}

}  // namespace
