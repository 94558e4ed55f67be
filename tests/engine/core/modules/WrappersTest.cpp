// Wrapper helpers that run without any module: the reduction before page
// detection and the result round trip of a side.
#include <gtest/gtest.h>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/modules/Wrappers.h"
#include "support/PageRoad.h"

namespace {

TEST(ReduceForDetection, ReducesOnlyWhenAskedAndRefusesBitonal) {
    // width is the expected width afterwards. Division truncates, so 101 / 2 gives 50 and 101 / 3
    // gives 33. A zero flag or a factor of 1 succeeds without touching the image.
    struct Case { int bits, flag, factor, result, width; };
    const Case cases[] = {
        {8, 1, 2, 0, 50}, {24, 1, 3, 0, 33}, {8, 0, 2, 0, 101}, {8, 1, 1, 0, 101}, {1, 1, 2, -9, 101},
    };
    for (const Case& c : cases) {
        EngineImage im = MakePage(c.bits, 101, 60, 300);
        // Remembered so that an image swapped for an equal copy would still be noticed.
        uint8_t** rows = im.rows;
        EXPECT_EQ(GXN_ReduceForDetection(c.flag, c.factor, &im), c.result) << c.bits << " " << c.factor;
        EXPECT_EQ(im.width, c.width);
        // A refused or skipped reduction leaves the caller's image in place.
        if (c.width == 101) {
            EXPECT_EQ(im.rows, rows);
        }
        Image_Free(&im);
    }
}

TEST(ResultsRoundTrip, EverySideResultComesBack) {
    Attr_ClearAll();
    EngineImage page = MakePage(8, 100, 80, 200);
    PageDetectResults p{};
    p.page = Tetragon{1, 2, 90, 3, 4, 70, 95, 75};
    auto* codes = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    // Only the second record is filled, so a save that kept just the first would lose corner 42.
    codes->count = 2;
    codes->results[1].valid = 1;
    codes->results[1].corners.brX = 42;
    HolesInfo holes{};
    holes.count = 1;
    holes.holes[0].centerX = 7;
    ColorObjectRecord object{};
    object.left = 9;
    // The colour object and the text line live on the stack, so saving must not take ownership of
    // them.
    ColorObjectList objects{1, &object, 1};
    TextLineRecord line{{5, 5, 6, 6, 7, 7, 8, 8}};
    TextLineResults lines{1, 1, &line};
    ASSERT_EQ(Results_SaveAll(1, 3, page, &p, codes, &objects, &holes, &lines), 0);

    // The targets start zeroed, so every value found in them below must have come from the store.
    PageDetectResults p2{};
    auto* codes2 = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    HolesInfo holes2{};
    ColorObjectList objects2{};
    TextLineResults lines2{};
    ASSERT_EQ(Results_LoadAll(1, 3, page, &p2, codes2, &objects2, &holes2, &lines2), 0);
    EXPECT_EQ(p2.page.brY, 75);
    EXPECT_EQ(codes2->count, 2);
    EXPECT_EQ(codes2->results[1].corners.brX, 42);
    EXPECT_EQ(holes2.count, 1);
    EXPECT_EQ(holes2.holes[0].centerX, 7);
    ASSERT_EQ(objects2.count, 1);
    EXPECT_EQ(objects2.records[0].left, 9);
    ASSERT_EQ(lines2.count, 1);
    EXPECT_EQ(lines2.lines[0].corners.brY, 8);
    // The loaded lists own their records and go back through their modules' free functions; the
    // input lists are not freed.
    CBinarize_FreeColorObjects(&objects2);
    CFindText_FreeResults(&lines2);
    Mem_Free(&codes);
    Mem_Free(&codes2);
    Image_Free(&page);
    // These tests have no fixture, so the global stores are emptied by hand.
    Attr_FreeAll();
    Attr_ClearAll();
}

TEST(DetectionResults, WholeImageTetragonWithoutSavedResults) {
    // Results left by another test would hide the fallback, which spans 0 to width - 1 and height
    // - 1: 99 and 79.
    Attr_ClearAll();
    EngineImage page = MakePage(8, 100, 80, 200);
    PageDetectResults r{};
    ASSERT_EQ(CSkwDet_LoadResults(1, &r, page), 0);
    EXPECT_EQ(r.page.trX, 99);
    EXPECT_EQ(r.page.brY, 79);
    Image_Free(&page);
    Attr_ClearAll();
}

}  // namespace
