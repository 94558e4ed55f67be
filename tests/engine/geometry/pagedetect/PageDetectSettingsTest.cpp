// Page-detection settings: the side and colour lookup, the normalisations,
// the bit-depth defaults, the clamps on sizes, counts and steps, the enable
// test with the scanner's own deskew and crop, and the store services the
// loader leans on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PageDetectStore.h"
#include "engine/core/toolkit/LeastSquares.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

class Settings : public PageDetectStore {
protected:
    void SetUp() override {
        PageDetectStore::SetUp();
        // Attr_ClearAll removes this key too, so the tests that empty the store between cases set
        // it again before they load.
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);   // the front is being run
    }
    PageDetectSettings Load(int32_t bits, int32_t front = 1) {
        PageDetectSettings s;
        // A fatal ASSERT returns without a value and would not compile in this function, hence
        // EXPECT. The null argument is the progress counter, which these tests do without; front =
        // 0 asks for the back's record.
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, front, &s, nullptr), 0);
        return s;
    }
};

// One integer to be stored under a name. The tests write lists of these in order, so a later entry
// with the same store and name replaces an earlier one.
struct Named {
    int32_t store;
    const char* name;
    int32_t value;
};

TEST_F(Settings, SideAndColourLookupOrder) {
    // The stored names, most specific first; each case takes away the winner
    // and expects the next.
    struct Case {
        int32_t bits;
        int32_t front;
        // The order is the expected precedence: side and colour kind together, then side, then
        // kind, then the plain name. Side outranks kind.
        std::vector<Named> names;
    };
    const Case cases[] = {
        {24, 1,
         {{3, "CSkewDetect.front.color.max_corner_sigma1", 1},
          {3, "CSkewDetect.front.max_corner_sigma1", 2},
          {3, "CSkewDetect.color.max_corner_sigma1", 3},
          {3, "CSkewDetect.max_corner_sigma1", 4}}},
        {8, 1,
         {{3, "CSkewDetect.front.gray.max_corner_sigma1", 1},
          {3, "CSkewDetect.front.max_corner_sigma1", 2},
          {3, "CSkewDetect.gray.max_corner_sigma1", 3},
          {3, "CSkewDetect.max_corner_sigma1", 4}}},
        // The back record (the other side) starts from the back's data
        // store; a name in the page store is found through the fallback.
        {1, 0,
         {{4, "CSkewDetect.back.gray.max_corner_sigma1", 1},
          {2, "CSkewDetect.back.max_corner_sigma1", 2},
          {0, "CSkewDetect.gray.max_corner_sigma1", 3},
          {0, "CSkewDetect.max_corner_sigma1", 4}}},
    };
    for (const Case& c : cases) {
        // The loop goes one past the last name. With first = 1 the names from the second on are
        // stored and 2 must win; with first = 4 none is stored and the built-in default of 55 must
        // appear.
        for (size_t first = 0; first <= c.names.size(); ++first) {
            Attr_ClearAll();
            SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
            // Names that do not belong to this side or kind never win.
            SetInt(3, c.front ? "CSkewDetect.back.max_corner_sigma1" : "CSkewDetect.front.max_corner_sigma1", 90);
            // Only 24 bits count as colour; 8-bit and 1-bit images both use the gray names. The
            // decoys 90 and 91 differ from the ranks 1 to 4 and from the default, so a wrong match
            // is recognisable in the failure text.
            SetInt(3, c.bits == 24 ? "CSkewDetect.gray.max_corner_sigma1" : "CSkewDetect.color.max_corner_sigma1", 91);
            for (size_t i = first; i < c.names.size(); ++i) SetInt(c.names[i].store, c.names[i].name, c.names[i].value);
            const int32_t want = first < c.names.size() ? c.names[first].value : 55;
            EXPECT_EQ(Load(c.bits, c.front).max_corner_sigma1, want) << c.bits << " bits, front " << c.front
                                                                     << ", from name " << first;
        }
    }
}

TEST_F(Settings, LookupNeedsThePrefixAndWritesOnlyWhenFound) {
    int32_t v = 7;
    SetInt(3, "Other.front.x", 1);
    // A side variant of this name is stored, yet the lookup reports it absent because the name
    // does not begin with the CSkewDetect prefix. The next call has the prefix but no setting name
    // after it.
    EXPECT_EQ(CSkwDet_GetSideSettingInt(3, 1, 0, "Other.x", ATTR_PROPERTY, &v), ENGINE_ABSENT);
    EXPECT_EQ(CSkwDet_GetSideSettingInt(3, 1, 0, "CSkewDetect", ATTR_PROPERTY, &v), ENGINE_ABSENT);
    EXPECT_EQ(CSkwDet_GetSideSettingInt(3, 1, 0, "CSkewDetect.absent", ATTR_PROPERTY, &v), ENGINE_ABSENT);
    // The output still holds its starting value after three failed lookups, so a caller can put
    // its default there first and ignore an absent result.
    EXPECT_EQ(v, 7);
    SetInt(3, "CSkewDetect.front.bright_window", 300);   // too large for a byte: passed over
    SetInt(3, "CSkewDetect.bright_window", 240);
    uint8_t b = 0;
    // The more specific name holds 300, which a byte cannot represent. The search goes on to the
    // plain name instead of failing or cutting the value down to 44.
    EXPECT_EQ(CSkwDet_GetSideSettingByte(3, 1, 0, "CSkewDetect.bright_window", ATTR_PROPERTY, &b), 0);
    EXPECT_EQ(b, 240);
    // A bad store number has its own error code, so it is not mistaken for a setting that is
    // merely absent.
    EXPECT_EQ(CSkwDet_GetSideSettingInt(9, 1, 0, "CSkewDetect.x", ATTR_PROPERTY, &v), ENGINE_BAD_STORE);
}

TEST_F(Settings, PresetRotation) {
    struct Case {
        int32_t rotate, polar, polarDone;
        double want;
    };
    // Stored angles are hundredths of a degree and the sign is reversed: -(9000 + 500) / 100 =
    // -95. Once the polar rotation is marked complete its 500 is left out, giving -90, and a
    // negative stored angle turns positive, -1250 becoming 12.5.
    const Case cases[] = {{9000, 0, 0, -90.0}, {9000, 500, 0, -95.0}, {9000, 500, 1, -90.0}, {-1250, 0, 0, 12.5}};
    for (const Case& c : cases) {
        Attr_ClearAll();
        SetInt(0, ATTR_CURRENT_SIDE_KEY, 1);
        SetInt(0, "rotate_angle", c.rotate);
        SetInt(0, "polar_rotate_angle", c.polar);
        SetInt(3, "QvtScsi.PolarRotation.Complete", c.polarDone);
        EXPECT_DOUBLE_EQ(Load(8).preset_rotation, c.want) << c.rotate << " " << c.polar;
        // The polar rotation is applied once: cleared in the page store.
        EXPECT_EQ(GetInt(0, "polar_rotate_angle"), 0);
    }
}

TEST_F(Settings, BackgroundRangesFollowTheWhiteThreshold) {
    struct Case {
        const char* what;
        int32_t bits;
        std::vector<Named> keys;
        int32_t threshold;
        // The colours are blue, green, red. In the case with the darker green range the red end of
        // 60 is therefore the third number of the dark colour, after blue 0 and green 20.
        ColorBGR dark, bright;
    };
    // A threshold of 200 limits the range to 200..255 and one of 40 to 0..40. An undecided 128 can
    // be settled by the green range: 150..200 moves the threshold to 150, and 20..100 moves it to
    // 100. Reversed ends are put in order first and then held to the threshold, so 230 and 180
    // become 180..230 and finally 200..230.
    const Case cases[] = {
        {"white background", 8, {{3, "CSkewDetect.white_bkg_threshold", 200}}, 200, {200, 200, 200}, {255, 255, 255}},
        {"black background", 8, {{3, "CSkewDetect.white_bkg_threshold", 40}}, 40, {0, 0, 0}, {40, 40, 40}},
        {"undecided, whole range", 24, {}, 128, {0, 0, 0}, {255, 255, 255}},
        {"undecided, green range bright",
         24,
         {{3, "CSkewDetect.org_dark_green_bkg_threshold", 150}, {3, "CSkewDetect.org_bright_green_bkg_threshold", 200}},
         150,
         {150, 150, 150},
         {255, 200, 255}},
        {"undecided, green range dark",
         24,
         {{3, "CSkewDetect.org_dark_green_bkg_threshold", 20}, {3, "CSkewDetect.org_bright_green_bkg_threshold", 100},
          {3, "CSkewDetect.org_dark_red_bkg_threshold", 60}},
         100,
         {0, 20, 60},
         {100, 100, 100}},
        {"ends given the wrong way round",
         8,
         {{3, "CSkewDetect.white_bkg_threshold", 200}, {3, "CSkewDetect.org_dark_gray_bkg_threshold", 230},
          {3, "CSkewDetect.org_bright_gray_bkg_threshold", 180}},
         200,
         {200, 200, 200},
         {230, 230, 230}},
        {"1-bit images read no range", 1, {{3, "CSkewDetect.org_dark_gray_bkg_threshold", 230}}, 128, {0, 0, 0},
         {255, 255, 255}},
    };
    for (const Case& c : cases) {
        Attr_ClearAll();
        SetInt(0, ATTR_CURRENT_SIDE_KEY, 1);
        for (const Named& k : c.keys) SetInt(k.store, k.name, k.value);
        const PageDetectSettings s = Load(c.bits);
        EXPECT_EQ(s.white_bkg_threshold, c.threshold) << c.what;
        // Three bytes are compared, one for each channel.
        EXPECT_EQ(0, std::memcmp(&s.org_dark_bkg_threshold, &c.dark, 3)) << c.what;
        EXPECT_EQ(0, std::memcmp(&s.org_bright_bkg_threshold, &c.bright, 3)) << c.what;
        // The second argument picks the set of ranges: 0 gives the ones for the original image
        // checked here, 1 those for the gradient image.
        const BkgThresholdGroup g = CSkwDet_BkgThresholds(&s, 0);
        EXPECT_EQ(g.white, s.white_bkg_threshold) << c.what;
        EXPECT_EQ(g.bright.green, s.org_bright_bkg_threshold.green) << c.what;
    }
}

TEST_F(Settings, GradientRangeIsReadOnlyForTheGradientImage) {
    SetInt(3, "CSkewDetect.white_bkg_threshold_diff_image", 100);
    SetInt(3, "CSkewDetect.dark_gray_bkg_threshold", 140);
    // Neither stored value has an effect yet, because use_image does not ask for the gradient
    // image. Both the threshold and the dark end stay at 129.
    PageDetectSettings s = Load(8);
    EXPECT_EQ(s.white_bkg_threshold_diff_image, 129);
    EXPECT_EQ(s.dark_bkg_threshold.blue, 129);
    SetInt(3, "CSkewDetect.use_image", PAGE_WORK_GRADIENT);
    // The same keys now count. The threshold of 100 is below the permitted minimum and ends at
    // 129, while the dark end of 140 lies above that and is kept as stored.
    s = Load(8);
    EXPECT_EQ(s.white_bkg_threshold_diff_image, 129);   // raised to at least 129
    EXPECT_EQ(s.dark_bkg_threshold.green, 140);
    EXPECT_EQ(s.bright_bkg_threshold.red, 255);
    EXPECT_EQ(CSkwDet_BkgThresholds(&s, 1).dark.blue, 140);
}

TEST_F(Settings, CropConfidences) {
    PageDetectSettings s = Load(8);
    // With nothing stored the side confidences are -1, which differs from a stored confidence of
    // 0.
    EXPECT_EQ(s.min_ok_crop_confidence_left, -1);
    // The general setting supplies the value for the four sides; a setting for one side then
    // replaces it for that side alone, even when it is lower, as the 20 for the top shows.
    SetInt(3, "CSkewDetect.min_ok_crop_confidence", 60);
    s = Load(8);
    for (int32_t v : {s.min_ok_crop_confidence_left, s.min_ok_crop_confidence_right, s.min_ok_crop_confidence_top,
                      s.min_ok_crop_confidence_bottom})
        EXPECT_EQ(v, 60);
    SetInt(3, "CSkewDetect.min_ok_crop_confidence_top", 20);
    s = Load(8);
    EXPECT_EQ(s.min_ok_crop_confidence_top, 20);
    EXPECT_EQ(s.min_ok_crop_confidence_left, 60);
    EXPECT_EQ(s.min_ok_crop_confidence_bottom, 60);
}

TEST_F(Settings, BitDepthDefaultsAndWorkImage) {
    // The work image is settled in this order: a 1-bit image is searched as bitonal whatever is
    // asked, then use_image decides, and use_binarized_image counts only when use_image is not
    // given.
    struct Case {
        const char* what;
        int32_t bits;
        std::vector<Named> keys;
        int32_t alreadyDone, useImage;
    };
    const Case cases[] = {
        {"gray", 8, {}, 0, PAGE_WORK_IMAGE},
        {"colour", 24, {}, 0, PAGE_WORK_IMAGE},
        {"1-bit is searched", 1, {}, 0, PAGE_WORK_BITONAL},
        {"1-bit, marked done", 1, {{3, "CSkewDetect.page_already_deskewed_and_cropped", 1}}, 1, PAGE_WORK_BITONAL},
        {"1-bit, use_image asked", 1, {{3, "CSkewDetect.use_image", PAGE_WORK_GRADIENT}}, 0, PAGE_WORK_BITONAL},
        {"binarised image asked", 8, {{3, "CSkewDetect.use_binarized_image", 1}}, 0, PAGE_WORK_BITONAL},
        {"use_image wins over binarised", 8,
         {{3, "CSkewDetect.use_image", PAGE_WORK_GRADIENT}, {3, "CSkewDetect.use_binarized_image", 1}}, 0,
         PAGE_WORK_GRADIENT},
    };
    for (const Case& c : cases) {
        Attr_ClearAll();
        SetInt(0, ATTR_CURRENT_SIDE_KEY, 1);
        for (const Named& k : c.keys) SetInt(k.store, k.name, k.value);
        const PageDetectSettings s = Load(c.bits);
        EXPECT_EQ(s.page_already_deskewed_and_cropped, c.alreadyDone) << c.what;
        EXPECT_EQ(s.use_image, c.useImage) << c.what;
    }
}

TEST_F(Settings, DefaultsAndDerivedValues) {
    PageDetectSettings s = Load(24);
    EXPECT_EQ(s.scaled_cg_image_dpi, 300);
    EXPECT_EQ(s.use_org_dpi_for_barcodes, 1);
    EXPECT_EQ(s.scale_down_factor, 2);
    EXPECT_DOUBLE_EQ(s.rectangularization_angle_thr, 0.25);
    // A dimension of -1 stands for one that was not given, so code that uses it has to test for
    // that before calculating.
    EXPECT_DOUBLE_EQ(s.document_larger_dim, -1.0);
    EXPECT_EQ(s.Fill_Color_Scanner_Bkg, 1);
    EXPECT_EQ(s.percent_correct_illumination, 75);
    EXPECT_EQ(s.preserve_page_corners_white, 1);
    EXPECT_EQ(s.offsets_bottom, 2);
    EXPECT_EQ(s.stats_bkg_corner_samples, 32);
    EXPECT_EQ(s.bright_window, 250);
    EXPECT_EQ(s.max_bkg_gray_diff, 24);
    EXPECT_EQ(s.bw_black_skip, 7);
    EXPECT_EQ(s.thr_streak_gray_edge, 16);
    EXPECT_DOUBLE_EQ(s.passthrough_angle, 0.01);
    EXPECT_DOUBLE_EQ(s.shear_angle, 0.01);
    EXPECT_DOUBLE_EQ(s.lms_tube_width, 10.0);
    EXPECT_EQ(s.correct_height, 1);
    EXPECT_EQ(s.trust_back_side, 1);
    EXPECT_EQ(s.auto_deskew_edges, 1);
    EXPECT_EQ(s.Shadow_Dist, 50);
    EXPECT_EQ(s.Phone_Camera_Margin, 35);
    EXPECT_EQ(s.Undersaturation_Count_Perc_Threshold, 49);
    EXPECT_DOUBLE_EQ(s.Blur_Threshold, 25.0);
    EXPECT_EQ(s.Remove_Shadows_Left, 0);

    // The keys from here on are stored together and checked after one load. Several of them affect
    // a field other than the one they name, so a change to one default can show up in another
    // check.
    SetInt(3, "CSkewDetect.thr_streak_color_edge", 30);
    SetInt(0, "CSkewDetect.Phone_Camera_Margin.Int", 10);
    SetInt(0, "CSkewDetect.Device_Type.Int", ENGINE_DEVICE_CAMERA);
    // The stored number is in hundredths, so 5 becomes a passthrough angle of 0.05.
    SetInt(3, "Deskew.ResampleMethod.AngleThreshold.Passthrough", 5);
    // The two sizes are stored the wrong way round, 11.0 as the smaller and 8.5 as the larger, and
    // the load has to exchange them.
    SetDouble(0, "CSkewDetect.document_smaller_dim.double", 11.0);
    SetDouble(0, "CSkewDetect.document_larger_dim.double", 8.5);
    // One side's flag switches on shadow removal as a whole but leaves the other sides off. The
    // general flag, stored further down, works the other way and reaches the sides.
    SetInt(3, "CSkewDetect.Remove_Shadows_Top.Int", 1);
    // The front and back names hold opposite values, so the later load for the back shows which of
    // the two was read: 0 means the front's.
    SetInt(0, "CSkewDetect.front.trust_back_side", 0);
    SetInt(0, "CSkewDetect.back.trust_back_side", 1);
    SetInt(0, "auto_deskew_content", 1);
    s = Load(24);
    EXPECT_EQ(s.thr_streak_gray_edge, 30);   // follows the colour edge threshold
    EXPECT_EQ(s.Phone_Camera_Margin, 31);
    EXPECT_EQ(s.Local_Bkg_Search, 1);
    EXPECT_DOUBLE_EQ(s.passthrough_angle, 0.05);
    EXPECT_DOUBLE_EQ(s.document_smaller_dim, 8.5);   // swapped
    EXPECT_DOUBLE_EQ(s.document_larger_dim, 11.0);
    EXPECT_EQ(s.Remove_Shadows, 1);
    EXPECT_EQ(s.Remove_Shadows_Top, 1);
    EXPECT_EQ(s.Remove_Shadows_Left, 0);
    EXPECT_EQ(s.auto_deskew_content, 0);   // content deskew needs deskew
    // Both trust flags are looked up with the front names, also for the back.
    EXPECT_EQ(Load(24, 0).trust_back_side, 0);

    SetInt(3, "CSkewDetect.Remove_Shadows", 1);
    s = Load(24);
    EXPECT_EQ(s.Remove_Shadows_Left, 1);
    EXPECT_EQ(s.Remove_Shadows_Bottom, 1);
}

TEST_F(Settings, ExternalGeometryIsReadOnlyWhenAsked) {
    SetDouble(3, "CSkewDetect.external_page_corner_tr_x.double", 700.0);
    SetDouble(3, "CSkewDetect.external_top_c_crop.Double", 12.0);
    // Both values are in the store, but their flags are not set, so the fields stay 0 and not the
    // marker for a missing value.
    PageDetectSettings s = Load(8);
    EXPECT_EQ(s.external_page_corner_tr_x, 0.0);
    EXPECT_EQ(s.external_top.c_crop, 0.0);
    // Corners and side curves have a flag each. Once the corner flag is set, a corner that has no
    // key gets -2147483648, which keeps it apart from a real coordinate of 0.
    SetInt(3, "CSkewDetect.use_external_page_corners.Bool", 1);
    SetInt(3, "CSkewDetect.use_external_tetragon_sides.Bool", 1);
    s = Load(8);
    EXPECT_EQ(s.external_page_corner_tr_x, 700.0);
    EXPECT_EQ(s.external_page_corner_bl_y, -2147483648.0);   // not given
    EXPECT_EQ(s.external_top.c_crop, 12.0);
}

TEST_F(Settings, SizesCountsAndStepsAreHeldInRange) {
    struct Case {
        int32_t store;
        const char* key;
        int32_t value;
        // A pointer to a member lets one loop check a different field in each case; it works for
        // the int32_t fields of the settings.
        int32_t PageDetectSettings::*field;
        int32_t want;
    };
    using S = PageDetectSettings;
    // Counts, steps and resolutions have a lower end of 1, while offsets, the shadow distance and
    // the corner mask radius may be 0. Upper ends vary: 32767 for several counts and margins, 9
    // for the white skip, 16 for the scale-down factor and 4800 for the bitonal resolution. The
    // shift dx may be negative, so -7 stays.
    const Case cases[] = {
        {3, "CSkewDetect.min_num_lms_edges", 0, &S::min_num_lms_edges, 1},
        {3, "CSkewDetect.min_num_lms_edges", 2000000000, &S::min_num_lms_edges, 32767},
        {3, "CSkewDetect.stats_bkg_corner_samples", -4, &S::stats_bkg_corner_samples, 1},
        {0, "CSkewDetect.Phone_Camera_Margin.Int", 99999999, &S::Phone_Camera_Margin, 32767},
        {3, "CSkewDetect.num_lines_check_streaks", 0, &S::num_lines_check_streaks, 1},
        {3, "CSkewDetect.offsets.left", -20, &S::offsets_left, 0},
        {3, "CSkewDetect.offsets.bottom", 40000, &S::offsets_bottom, 32767},
        {3, "CSkewDetect.Shadow_Step", 0, &S::Shadow_Step, 1},
        {3, "CSkewDetect.Shadow_Dist", -1, &S::Shadow_Dist, 0},
        {3, "CSkewDetect.Blur_Illum_Step_X.Int", 0, &S::Blur_Illum_Step_X, 1},
        {3, "CSkewDetect.Blur_Illum_Step_Y.Int", -3, &S::Blur_Illum_Step_Y, 1},
        {3, "CSkewDetect.Blur_Illum_Edge_Threshold.Int", 0, &S::Blur_Illum_Edge_Threshold, 1},
        {3, "CSkewDetect.bw_black_skip", 0, &S::bw_black_skip, 1},
        {3, "CSkewDetect.bw_white_skip", 12, &S::bw_white_skip, 9},
        {0, "CSkewDetect.scale_down_factor.Int", 0, &S::scale_down_factor, 1},
        {0, "CSkewDetect.scale_down_factor.Int", 1000, &S::scale_down_factor, 16},
        {3, "CSkewDetect.step_white_bkg", 0, &S::step_white_bkg, 1},
        {3, "CSkewDetect.step_bkg_check", -1, &S::step_bkg_check, 1},
        {3, "CSkewDetect.scaled_cg_image_dpi.Int", 0, &S::scaled_cg_image_dpi, 1},
        {3, "CSkewDetect.scaled_bw_image_dpi.Int", -300, &S::scaled_bw_image_dpi, 1},
        {3, "CSkewDetect.scaled_bw_image_dpi.Int", 1000000, &S::scaled_bw_image_dpi, 4800},
        {3, "CSkewDetect.corner_mask_rad.Int", -5, &S::corner_mask_rad, 0},
        // Values inside the range stay.
        {3, "CSkewDetect.min_num_lms_edges", 40, &S::min_num_lms_edges, 40},
        {3, "CSkewDetect.dx", -7, &S::dx, -7},
    };
    for (const Case& c : cases) {
        Attr_ClearAll();
        SetInt(0, ATTR_CURRENT_SIDE_KEY, 1);
        SetInt(c.store, c.key, c.value);
        const PageDetectSettings s = Load(8);
        EXPECT_EQ(s.*c.field, c.want) << c.key << " = " << c.value;
    }
    // Document dimensions: no number is "not given", others are held.
    SetDouble(0, "CSkewDetect.document_smaller_dim.double", std::nan(""));
    // This is far beyond the upper limit of 1200, while the smaller dimension is not a number. NaN
    // compares false with everything, so range checks alone would let it through and it needs a
    // test of its own.
    SetDouble(0, "CSkewDetect.document_larger_dim.double", 1e30);
    PageDetectSettings s = Load(8);
    EXPECT_DOUBLE_EQ(s.document_smaller_dim, -1.0);
    EXPECT_DOUBLE_EQ(s.document_larger_dim, 1200.0);
    // A tiny positive size counts as given and is raised to the lower limit of 0.25; it does not
    // turn into the -1 of a missing one.
    SetDouble(0, "CSkewDetect.document_smaller_dim.double", 1e-300);
    EXPECT_DOUBLE_EQ(Load(8).document_smaller_dim, 0.25);
}

// Has the signature of a progress callback. Its address goes into the store as text, and any call
// that reached it would fail the running test.
void NeverCalled(int32_t, void*) { FAIL() << "a progress function read from the store was called"; }

TEST_F(Settings, NothingCallableComesFromTheStore) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(&NeverCalled));
    // The size includes the terminating zero, so the buffer holds a complete C string.
    ASSERT_EQ(Attr_SetBuffer(0, "CSkwDet.ProgressFunc.Buffer", ATTR_PROPERTY, text,
                             static_cast<int32_t>(std::strlen(text) + 1)), 0);
    ASSERT_EQ(Attr_SetBuffer(0, "CSkwDet.ProgressFuncData.Buffer", ATTR_PROPERTY, text,
                             static_cast<int32_t>(std::strlen(text) + 1)), 0);
    // The two progress numbers are plain data and are taken from the store, in contrast to the
    // function and its data pointer.
    SetInt(0, "CSkwDet.ProgressMaxCount.Int", 0);
    SetInt(0, "CSkwDet.ProgressCount.Int", 3);
    int32_t counter = 0;
    PageDetectSettings s;
    // Called directly because the Load helper passes no counter. The counter's address comes from
    // this argument and is kept as a pointer, so the variable must outlive the use of the
    // settings.
    ASSERT_EQ(CSkwDet_LoadSettings(0, 8, 1, &s, &counter), 0);
    // The callback stays null although the store holds an address under its key. A caller that
    // wants progress calls has to set the function in the record after loading.
    EXPECT_EQ(s.progress_callback, nullptr);
    EXPECT_EQ(s.progress_user_data, nullptr);
    EXPECT_EQ(s.progress_counter, &counter);
    EXPECT_EQ(s.ProgressCount, 3);
    EXPECT_EQ(s.ProgressMaxCount, 0);
}

TEST_F(Settings, ABadStoreEndsTheLoad) {
    PageDetectSettings s;
    EXPECT_EQ(CSkwDet_LoadSettings(5, 8, 1, &s, nullptr), ENGINE_BAD_STORE);
    // The starting value of 7 is neither on nor off, so the check below proves that a refused call
    // leaves the output alone.
    int32_t enabled = 7;
    EXPECT_EQ(CSkwDet_Enable(5, &enabled), ENGINE_BAD_STORE);
    EXPECT_EQ(enabled, 7);
}

TEST_F(Settings, EnableTestAndTheScannersOwnDeskewAndCrop) {
    struct Case {
        const char* what;
        std::vector<Named> keys;
        // The first result comes from CSkwDet_Enable, the other two from
        // CSkwDet_CheckHardwareDone. They are separate answers: skip can be 1 while detection
        // stays enabled.
        int32_t enabled, deskewDone, skip;
    };
    // The complete case of a scanner that was asked to deskew and crop and has finished both. Most
    // of the cases below change one key of it.
    const std::vector<Named> both = {{3, "SystemConfig.ZMTHardwareAvailable", 1}, {3, "auto_crop", 1},
                                     {3, "auto_deskew", 1},  {3, "QvtScsi.AutoCrop.Complete", 1},
                                     {3, "QvtScsi.Deskew.Complete", 1}};
    // The extra keys go to the end of a copy, so when they are stored in order they override the
    // base value of the same name.
    auto with = [&](std::vector<Named> extra) {
        std::vector<Named> k = both;
        k.insert(k.end(), extra.begin(), extra.end());
        return k;
    };
    // Skipping needs the hardware, and both steps asked for and completed; the very long document
    // skips without them. If a multibit image is required, detection still runs for the default
    // output format but not for gray. When deskew alone was asked and done, deskewDone is 1 and
    // detection stays on; when both are done it remains 0 and skip carries the news.
    const Case cases[] = {
        {"nothing stored", {}, 1, 0, 0},
        {"detection switched off", {{0, "CSkwDet.PageDetection.Bool", 0}}, 0, 0, 0},
        {"scanner deskewed and cropped", both, 0, 0, 1},
        {"the same without hardware", with({{3, "SystemConfig.ZMTHardwareAvailable", 0}}), 1, 0, 0},
        {"multibit required for bitonal output", with({{3, "QvtScsi.Multibit.Image.Required", 1}}), 1, 0, 1},
        {"multibit required for gray output",
         with({{3, "QvtScsi.Multibit.Image.Required", 1}, {3, "output_image_color_format", ENGINE_FORMAT_GRAY}}), 0, 0,
         1},
        {"crop done, deskew not asked", with({{3, "auto_deskew", 0}}), 1, 0, 0},
        {"crop done, deskew asked but not done", with({{3, "QvtScsi.Deskew.Complete", 0}}), 1, 0, 0},
        {"only deskew asked and done", with({{3, "auto_crop", 0}}), 1, 1, 0},
        {"very long document", {{3, "SystemConfig.ZMTHardwareAvailable", 1}, {3, "Qvtscsi.DocSetup.VeryLongDoc.Enable", 1}},
         0, 0, 1},
    };
    for (const Case& c : cases) {
        Attr_ClearAll();
        SetInt(0, ATTR_CURRENT_SIDE_KEY, 1);
        for (const Named& k : c.keys) SetInt(k.store, k.name, k.value);
        // Starting from -1 shows up an output that a successful call did not write.
        int32_t enabled = -1, deskewDone = -1, skip = -1;
        ASSERT_EQ(CSkwDet_Enable(0, &enabled), 0) << c.what;
        ASSERT_EQ(CSkwDet_CheckHardwareDone(0, &deskewDone, &skip), 0) << c.what;
        EXPECT_EQ(enabled, c.enabled) << c.what;
        EXPECT_EQ(deskewDone, c.deskewDone) << c.what;
        EXPECT_EQ(skip, c.skip) << c.what;
    }
}

TEST_F(Settings, ScannerDeskewAndCropReachTheRecord) {
    SetInt(3, "SystemConfig.ZMTHardwareAvailable", 1);
    SetInt(0, "auto_deskew", 1);
    SetInt(3, "QvtScsi.Deskew.Complete", 1);
    // Deskew is asked for and already complete, while cropping is not asked for. The load clears
    // auto_deskew so that the page is not turned twice, and detection can still go on.
    PageDetectSettings s = Load(8);
    EXPECT_EQ(s.auto_deskew, 0);   // the scanner deskewed already
    EXPECT_EQ(s.page_already_deskewed_and_cropped, 0);
    SetInt(0, "auto_crop", 1);
    SetInt(3, "QvtScsi.AutoCrop.Complete", 1);
    // With the crop complete too, the page is marked as finished and auto_deskew keeps its stored
    // 1. This agrees with the enable table, where skip is 1 and deskewDone is 0 for the same keys.
    s = Load(8);
    EXPECT_EQ(s.page_already_deskewed_and_cropped, 1);
    EXPECT_EQ(s.auto_deskew, 1);
}

// What the loader relies on of the store and the toolkit where their
// descriptions differ: a double is found only under the name asked for
// (letter case aside), with no type-suffix variants.
TEST_F(Settings, DoublesAreReadUnderTheirExactName) {
    // The suffix in capitals is still found, since letter case does not count.
    SetDouble(3, "CSkewDetect.lms_tube_width.DOUBLE", 4.0);
    EXPECT_DOUBLE_EQ(Load(8).lms_tube_width, 4.0);
    Attr_ClearAll();
    SetInt(0, ATTR_CURRENT_SIDE_KEY, 1);
    // Without the type suffix this is a different name for a double, so the load keeps its default
    // of 10 and reports no error.
    SetDouble(3, "CSkewDetect.lms_tube_width", 4.0);
    EXPECT_DOUBLE_EQ(Load(8).lms_tube_width, 10.0);
}

// The line fit's intercept argument is an input: any value but the
// through-the-origin marker asks for a fitted intercept.
TEST(FitServices, LineFitTakesTheInterceptAsInput) {
    std::vector<int32_t> x, y;
    for (int i = 0; i < 20; ++i) {
        x.push_back(i * 10);
        // The points lie exactly on y = 2x + 50, so a fit with a free intercept must return these
        // two numbers almost exactly.
        y.push_back(2 * i * 10 + 50);
    }
    // The starting c matters, because the fit reads it before writing the result. Zero is an
    // ordinary value here and does not force the line through the origin.
    double b = 0, c = 0;
    int32_t first = -1, last = -1, ok = 0;
    ASSERT_EQ(Fit_LineRobustAlt(x.data(), y.data(), 20, 5, 1.0, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(b, 2.0, 1e-9);
    EXPECT_NEAR(c, 50.0, 1e-9);
    // The marker has to be set again before each such fit: the first call left 50 in c, and the
    // next one replaces the marker with 0.
    c = FIT_THROUGH_ORIGIN;
    ASSERT_EQ(Fit_LineRobustAlt(x.data(), y.data(), 20, 5, 1000.0, &b, &c, &first, &last, &ok), 0);
    EXPECT_EQ(c, 0.0);
    // Without an intercept the slope must make up for the offset of 50. Plain least squares over
    // the twenty points gives 2 + 50 * 1900 / 247000, about 2.38.
    EXPECT_GT(b, 2.0);
}

}  // namespace
