// Page-detection results in the store: defaults, a full round trip, the
// summary keys for the scanning library and the fill value.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "PageDetectStore.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

using Results = PageDetectStore;

// Every field a distinct value, so that a key read into the wrong field shows.
PageDetectResults Filled() {
    PageDetectResults r;
    // Zeroing the raw bytes fixes the padding as well as the fields, which the whole-record memcmp
    // of the round-trip test depends on.
    std::memset(&r, 0, sizeof r);
    r.image_modified = 1;
    r.rect_dev_90_error = 1.25;
    r.rect_dev_attempted = r.rect_dev_detected = r.rect_dev_corrected = 1;
    r.image_blurry = r.image_oversaturated = r.image_undersaturated = 1;
    r.illumination_not_modelled = 1;
    // Records with padding are filled field by field, so that their padding
    // keeps the zeros of the memset and a whole-record compare sees fields only.
    r.bands.Preserve_Bands = r.bands.Found_Bands = 1;
    r.bands.Found_Band_Left = 11;
    r.bands.Found_Band_Right = 12;
    r.bands.Found_Band_Top = 13;
    r.bands.Found_Band_Bottom = 14;
    // ColorBGR is filled in blue, green, red order, so 21 is the blue value that the round-trip
    // test reads back under the Band_Bkg_Blue key.
    r.bands.Band_Bkg = ColorBGR{21, 22, 23};
    r.scannerBkg.stats_done = 1;
    r.scannerBkg.Scanner_Bkg_Bitdepth = 24;
    r.scannerBkg.Scanner_Bkg_Num = 500;
    r.scannerBkg.Min = ColorBGR{31, 32, 33};
    r.scannerBkg.Median = ColorBGR{34, 35, 36};
    r.scannerBkg.Max = ColorBGR{37, 38, 39};
    r.scannerBkg.Scanner_Bkg_Is_Black = 1;
    r.pageColor = ColorBGR{41, 42, 43};
    r.x_dpi = 300;
    r.y_dpi = 301;
    SideCurve* curves[4] = {&r.left, &r.right, &r.top, &r.bottom};
    // Each side gets its own four coefficients. The top is i = 2, so its c is 102.5 and its c_crop
    // 103.5, the number checked later under the top_eq_c_crop key.
    for (int i = 0; i < 4; ++i) *curves[i] = SideCurve{1e-5 * (i + 1), 0.01 * (i + 1), 100.5 + i, 101.5 + i};
    // Corners run top left, top right, bottom left, bottom right, with x before y. The bottom left
    // x is therefore 5.5 and the top right y 4.5, as the key checks below expect.
    r.crop = Tetragon{1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
    r.page = Tetragon{10.25, 11.25, 810.25, 12.25, 13.25, 1011.25, 814.25, 1015.25};
    r.usePage = Tetragon{20.75, 21.75, 820.75, 22.75, 23.75, 1021.75, 824.75, 1025.75};
    // The closing 0 is DeskewType. A load without keys gives 2 there, so a value that was not read
    // back would show; RotWidth 900 likewise differs from the 850 of the geometry passed to the
    // load.
    const SkewGeometry g{0, 1, -0.5, 0.75, 0.7, 3.25, -4.25, 900, 1100, 77, 66, 55, 88, 81, 82, 83, 84, 512, 13, 0};
    std::memcpy(&r.geometry, &g, offsetof(SkewGeometry, DeskewType) + sizeof g.DeskewType);   // not its tail padding
    return r;
}

TEST_F(Results, LoadWithoutKeysGivesTheWholeImageAndNoSkew) {
    PageDetectResults r;
    // With a non-zero pattern in the record beforehand, a field that the load leaves untouched
    // cannot pass for a default of zero.
    std::memset(&r, 0x5a, sizeof r);
    ASSERT_EQ(CSkwDet_LoadResults(ATTR_STORE_FRONT_SETTINGS, &r, Geometry(850, 1100)), 0);
    // Corners are coordinates of the outermost pixels, not sizes: a width of 850 ends at x = 849
    // and a height of 1100 at y = 1099. RotWidth and RotHeight below keep the full sizes.
    const Tetragon whole{0, 0, 849, 0, 0, 1099, 849, 1099};
    EXPECT_EQ(0, std::memcmp(&r.page, &whole, sizeof whole));
    EXPECT_EQ(0, std::memcmp(&r.usePage, &whole, sizeof whole));
    const Tetragon zero{};
    EXPECT_EQ(0, std::memcmp(&r.crop, &zero, sizeof zero));
    EXPECT_EQ(r.left.c, 0.0);
    EXPECT_EQ(r.bottom.c_crop, 0.0);
    const SkewGeometry& g = r.geometry;
    EXPECT_EQ(g.skew_valid, 1);
    EXPECT_EQ(g.Angle, 0.0);
    EXPECT_EQ(g.RotWidth, 850);
    EXPECT_EQ(g.RotHeight, 1100);
    EXPECT_EQ(g.MaxIndex, -1);
    EXPECT_EQ(g.DeskewType, 2);
    // Without stored keys the confidences are full, not zero, so a reader of these defaults cannot
    // tell from them that no detection took place.
    for (int c : {g.Confidence, g.page_angle_confidence, g.alt_angle_confidence, g.CropConfidence,
                  g.CropConfidenceLeft, g.CropConfidenceRight, g.CropConfidenceTop, g.CropConfidenceBottom})
        EXPECT_EQ(c, 100);
    EXPECT_EQ(g.Support, 0);
    EXPECT_EQ(r.pageColor.blue, 255);
    EXPECT_EQ(r.pageColor.green, 255);
    EXPECT_EQ(r.pageColor.red, 255);
    EXPECT_EQ(r.scannerBkg.Scanner_Bkg_Num, 0);
    EXPECT_EQ(r.scannerBkg.Max.red, 0);
    EXPECT_EQ(r.bands.Found_Band_Left, 0);
    EXPECT_EQ(r.x_dpi, 0);
}

TEST_F(Results, AFilledRecordComesBackButItsUnstoredFields) {
    const PageDetectResults saved = Filled();
    ASSERT_EQ(CSkwDet_SavePageDetectResults(ATTR_STORE_BACK_SETTINGS, &saved, 200, 200), 0);
    PageDetectResults loaded;
    // The bytes start at zero here, unlike the pattern used in the defaults test, because the
    // memcmp below also compares padding, which must match that of the saved record.
    std::memset(&loaded, 0, sizeof loaded);
    ASSERT_EQ(CSkwDet_LoadResults(ATTR_STORE_BACK_SETTINGS, &loaded, Geometry(850, 1100)), 0);

    PageDetectResults want;
    // A byte copy carries the padding along, which plain assignment of a struct does not promise.
    std::memcpy(&want, &saved, sizeof want);
    // From here on the expected record takes the load's own values for fields that have no key.
    // These were 1 in the saved record and come back as 0, so a new key for one of them means
    // changing this list.
    want.image_modified = 0;
    want.illumination_not_modelled = 0;
    want.scannerBkg.stats_done = 0;
    want.x_dpi = want.y_dpi = 0;
    want.geometry.page_angle_confidence = want.geometry.alt_angle_confidence = 100;
    // skew_valid and alt_angle_used are not stored either: PageResult_Init's values.
    want.geometry.skew_valid = 1;
    want.geometry.alt_angle_used = 0;
    // A field added to the record must be set in Filled and either be stored or be reset above;
    // otherwise this comparison fails or says nothing about it.
    EXPECT_EQ(0, std::memcmp(&want, &loaded, sizeof want));
    EXPECT_EQ(loaded.geometry.Angle, 0.7);
    EXPECT_EQ(loaded.usePage.brY, 1025.75);
    EXPECT_EQ(loaded.scannerBkg.Median.green, 35);
    EXPECT_EQ(loaded.geometry.DeskewType, 0);

    // Spot checks of key names against fields (a swap in both save and load
    // would still round-trip).
    EXPECT_EQ(GetDouble(2, "CSkewDetect.tetragon_crop_bottom_left_x.Double"), 5.5);
    EXPECT_EQ(GetDouble(2, "CSkewDetect.tetragon_crop_top_right_y.Double"), 4.5);
    EXPECT_EQ(GetDouble(2, "CSkwDet.PageTRX.Double"), 810.25);
    EXPECT_EQ(GetDouble(2, "CSkwDet.UsePageBLY.Double"), 1021.75);
    EXPECT_EQ(GetDouble(2, "CSkewDetect.tetragon_top_eq_c_crop.Double"), 103.5);
    EXPECT_EQ(GetByte(2, "CSkewDetect.Red.Max.Byte"), 39);
    EXPECT_EQ(GetByte(2, "CSkewDetect.Band_Bkg_Blue.Byte"), 21);
    EXPECT_EQ(GetInt(2, "CSkwDet.CropConfidenceBottom.Int"), 84);
    EXPECT_EQ(GetInt(2, "CSkewDetect.Results_Valid.Bool"), 1);
    // Only the store given is written; a side's data store finds the keys
    // through its fallback.
    EXPECT_EQ(GetInt(1, "CSkwDet.RotWidth.Int"), -999999);
    PageDetectResults viaData;
    ASSERT_EQ(CSkwDet_LoadResults(ATTR_STORE_BACK_DATA, &viaData, Geometry(850, 1100)), 0);
    // The saved width is 900 and the geometry given to the load is 850 wide, so 900 shows that the
    // key was found and not replaced by the default.
    EXPECT_EQ(viaData.geometry.RotWidth, 900);
}

TEST_F(Results, SummaryKeysAndFillValue) {
    struct Case {
        const char* what;
        void (*change)(PageDetectResults*);
        int32_t xDpi, yDpi;
        const char* key;
        int32_t want;
    };
    // Gray weighs blue, green and red by 1, 7 and 2: (10 + 7 * 20 + 2 * 30) / 10 = 21. Lengths are
    // pixels * 1200 / dpi. A corner at 849.9 is cut to 849 before scaling, giving 849 * 6 = 5094,
    // where scaling first would give 5099. The angle -1.237 becomes -123.7 and then -123; rounding
    // down would give -124.
    const Case cases[] = {
        {"page gray (10 + 140 + 60) / 10", [](PageDetectResults* r) { r->pageColor = ColorBGR{10, 20, 30}; }, 200,
         200, "CSkewDetect.Page_Gray.Byte", 21},
        {"angle in hundredths, toward zero", [](PageDetectResults* r) { r->geometry.Angle = -1.237; }, 200, 200,
         "skew_angle_detected", -123},
        {"corner truncated, then 1/1200 inch", [](PageDetectResults* r) { r->usePage.tlX = 849.9; }, 200, 200,
         "upper_left_x_detected", 5094},
        {"y corners use the y resolution", [](PageDetectResults* r) { r->usePage.brY = 1000.0; }, 200, 300,
         "lower_right_y_detected", 4000},
        {"width from RotWidth", [](PageDetectResults* r) { r->geometry.RotWidth = 1700; }, 200, 200,
         "document_width_detected", 10200},
        {"height from RotHeight", [](PageDetectResults* r) { r->geometry.RotHeight = 2200; }, 200, 100,
         "document_height_detected", 26400},
        {"completion flag", [](PageDetectResults*) {}, 200, 200, "PlusFeatures.Skew.Detection.Completed", 1},
        {"crop info flag", [](PageDetectResults*) {}, 200, 200, "crop_info_available", 1},
        {"fill 0 on a black background", [](PageDetectResults* r) { r->scannerBkg.Scanner_Bkg_Is_Black = 1; }, 200,
         200, "SkewCorrection.fill_value", 0},
        {"fill 255 otherwise", [](PageDetectResults*) {}, 200, 200, "SkewCorrection.fill_value", 255},
        {"only exactly 1 is black", [](PageDetectResults* r) { r->scannerBkg.Scanner_Bkg_Is_Black = 2; }, 200, 200,
         "SkewCorrection.fill_value", 255},
    };
    for (const Case& c : cases) {
        Attr_ClearAll();
        PageDetectResults r;
        // Loading from the emptied store yields a complete default record, so the single change
        // below is what decides the tested key.
        ASSERT_EQ(CSkwDet_LoadResults(1, &r, Geometry(100, 100)), 0);
        c.change(&r);
        ASSERT_EQ(CSkwDet_SavePageDetectResults(1, &r, c.xDpi, c.yDpi), 0) << c.what;
        // The summary keys without a type suffix are stored as integers, so the name alone decides
        // which reader fits.
        const bool byte = std::strstr(c.key, ".Byte") != nullptr;
        EXPECT_EQ(byte ? GetByte(1, c.key) : GetInt(1, c.key), c.want) << c.what;
    }
}

TEST_F(Results, LoadDoesNotAskWhetherResultsAreValid) {
    // The flag says the results are invalid and the angle still loads. A caller that cares has to
    // read the flag itself.
    SetInt(1, "CSkewDetect.Results_Valid.Bool", 0);
    SetDouble(1, "CSkwDet.Angle.Double", 1.5);
    PageDetectResults r;
    ASSERT_EQ(CSkwDet_LoadResults(1, &r, Geometry(100, 100)), 0);
    EXPECT_EQ(r.geometry.Angle, 1.5);
}

TEST_F(Results, BadStoreAndBadResolutionAreRefused) {
    PageDetectResults r;
    EXPECT_EQ(CSkwDet_LoadResults(7, &r, Geometry(100, 100)), ENGINE_BAD_STORE);
    // The resolution is a good one here, so the refusal can come from the store number alone.
    EXPECT_EQ(CSkwDet_SavePageDetectResults(7, &r, 200, 200), ENGINE_BAD_STORE);
    // A resolution of 0 would divide the summary lengths by zero: nothing is written.
    ASSERT_EQ(CSkwDet_LoadResults(1, &r, Geometry(100, 100)), 0);
    // The two calls cover both axes and both functions: a zero x resolution for the full save, a
    // negative y resolution for the corner save.
    EXPECT_EQ(CSkwDet_SavePageDetectResults(1, &r, 0, 200), OZMT_BAD_RESOLUTION);
    EXPECT_EQ(CSkwDet_SaveDetectedCorners(1, &r, 200, -5), OZMT_BAD_RESOLUTION);
    // GetInt gives -999999 for a key that is not there, so the refused save left no valid flag
    // behind.
    EXPECT_EQ(GetInt(1, "CSkewDetect.Results_Valid.Bool"), -999999);
    // Corners far outside 32 bits are held, not undefined.
    r.usePage.tlX = 1e300;
    // In hundredths this would be -1e302. Converting such a double to a 32-bit integer is
    // undefined in C++, so the value has to be limited before the cast, as the two checks below
    // show.
    r.geometry.Angle = -1e300;
    ASSERT_EQ(CSkwDet_SaveDetectedCorners(1, &r, 1, 1), 0);
    EXPECT_EQ(GetInt(1, "upper_left_x_detected"), INT32_MAX);
    EXPECT_EQ(GetInt(1, "skew_angle_detected"), INT32_MIN);
}

}  // namespace
