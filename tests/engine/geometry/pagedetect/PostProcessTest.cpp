// Post-detection processing: the measuring resolution from the document's
// size (absurd sizes refused), scaling to the target resolution, the preview
// path, illumination that cannot be modelled, and the frame fit and
// rectification of a distorted page.
#include <gtest/gtest.h>

#include <vector>

#include "PageDetectStore.h"
#include "engine/geometry/pagedetect/CSkwDetIllum.h"
#include "engine/geometry/pagedetect/CSkwDetPostProcess.h"
#include "engine/recognition/orient/CAOrient.h"
#include "tests/support/TestImage.h"

namespace {

using test_support::MakeImage;

// Drives CSkwDet_PostProcessPage over small, mostly uniform images. The fixture loads the
// settings, switches the optional stages off, and each test turns on what it needs before Run.
// Results come back through pointers to fixture members, so repeated runs in one test share them
// and the loops reset whatever a pass changes in place. The scanner background test at the end
// needs no fixture and feeds hand-filled statistics straight to CSkwDet_FinishScannerBkgInfo.
struct Progress {
    int32_t steps = 0;
    static void Count(int32_t, void* data) { ++static_cast<Progress*>(data)->steps; }
};

class PostProcess : public PageDetectStore {
protected:
    // The order matters: the base clears the stores, then the side key is written, then the
    // settings are loaded. The overrides come last because loading would replace them.
    void SetUp() override {
        PageDetectStore::SetUp();
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
        ASSERT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, 8, 1, &s, &counter), 0);
        ASSERT_EQ(CAOrient_LoadSettings(ATTR_STORE_PAGE, &orient, ""), 0);
        s.progress_callback = Progress::Count;
        s.progress_user_data = &progress;
        s.ProgressMaxCount = 100;
        s.do_preview = 0;
        s.estimate_dpi = 0;
        s.do_scale_to_dpi = 0;
        s.correct_illumination = 0;
        s.do_rectangularization = 0;
        // Run looks at main.left to decide whether to allocate, so the record must be put into its
        // empty state first.
        EdgeFit_Init(&main);
    }
    void TearDown() override {
        EdgeFit_Free(&main);
        PageDetectStore::TearDown();
    }
    // The records hold addresses of fixture members, not copies, so a test reads results straight
    // from the members after Run and can preset values there before it.
    PostProcessRecords Records() {
        return PostProcessRecords{&results, &rectDetected, &rectCorrected,
                                  PreviewQualityFlags{&blurry, &over, &under, &notModelled},
                                  &xDpi, &yDpi, &geometry, &page, &bkg, &main};
    }
    // Allocates the edge record only when there is none, so edge points a test has filled in
    // survive. The arrays keep the size of the image they were first allocated for; a test that
    // needs a fresh record frees it beforehand. The same four corners serve as both crop tetragons
    // and as the rectangle geometry.
    EngineStatus Run(EngineImage* im, const Tetragon& t) {
        if (main.left == nullptr && EdgeFit_Alloc(im->width, im->height, &main) != 0) return -1;
        PageCorners crop{1, t, t};
        return CSkwDet_PostProcessPage(im, s, &orient, crop, left, right, top, bottom,
                                       RectGeometry{t, 1.0, 0.0, 0.0}, Records());
    }

    PageDetectSettings s{};
    OrientSettings orient{};
    int32_t counter = 0;
    Progress progress;
    PageDetectResults results{};
    // The quality flags start at -1, which tells a flag that was never written from one written as
    // 0.
    int32_t rectDetected = 0, rectCorrected = 0, blurry = -1, over = -1, under = -1, notModelled = 0;
    int32_t xDpi = 0, yDpi = 0;
    SkewGeometry geometry{};
    PageCorners page{};
    ScannerBkgInfo bkg{};
    EdgeFitRecord main;
    SideCurve left{}, right{}, top{}, bottom{};
};

// Corners run top left, top right, bottom left, bottom right, and name the last pixel rather than
// the size: a width of 600 gives a right edge of 599.
Tetragon Whole(int w, int h) {
    return Tetragon{0, 0, double(w - 1), 0, 0, double(h - 1), double(w - 1), double(h - 1)};
}

TEST_F(PostProcess, TheDocumentSizeSetsTheResolutionUnlessItIsAbsurd) {
    struct Case { double larger, smaller; int32_t expected; };
    const Case cases[] = {
        {11.0, 8.5, 300},    // 3300 / 11 and 2550 / 8.5
        {11.0, 0.0, 300},
        {0.0, 8.5, 300},
        {12.0, 8.5, 300},    // the larger of 275 and 300
        {1000.0, 0.0, 200},  // 3 dpi: the image's own stays
        {0.5, 0.0, 200},     // 6600 dpi
    };
    for (const Case& c : cases) {
        ImageOwner im = MakeImage(8, 1, 255, 330, 200, 200);
        Image_Fill(im.get(), 230);
        s.estimate_dpi = 1;
        s.document_larger_dim = c.larger;
        s.document_smaller_dim = c.smaller;
        // The rotated size is ten times the image's 255 x 330, so an expected 300 can only come
        // from these fields and not from the pixel dimensions.
        geometry.RotWidth = 2550;
        geometry.RotHeight = 3300;
        ASSERT_EQ(Run(im.get(), Whole(255, 330)), ENGINE_OK);
        EXPECT_EQ(xDpi, c.expected) << c.larger << " x " << c.smaller;
        EXPECT_EQ(yDpi, c.expected);
        EXPECT_EQ(im->xDpi, c.expected);
        EXPECT_EQ(im->yDpi, c.expected);
    }
}

TEST_F(PostProcess, ScalingGoesDownToTheTargetWithEverythingMeasuredInPixels) {
    // T x 100 / 300 + 0.5, truncated: 50 and 66; above the image's own, 100.
    struct Case { int32_t target; int32_t percent; int32_t dpi; };
    // For 199 the sum is 66.33 + 0.5 = 66.83, cut to 66 percent, so 600 x 800 becomes 396 x 528.
    // The resolution recorded is the target 199 itself, not 66 percent of 300, which would be 198.
    const Case cases[] = {{150, 50, 150}, {199, 66, 199}, {400, 100, 300}};
    for (const Case& c : cases) {
        ImageOwner im = MakeImage(24, 3, 600, 800, 300, 300);
        Image_Fill(im.get(), 200);
        s.do_scale_to_dpi = 1;
        s.use_org_dpi_for_barcodes = 0;
        s.target_dpi = c.target;
        results.image_modified = 0;
        // Scaling changes these records in place, so each case starts again from full size;
        // otherwise the second would begin with the first one's halved values.
        geometry = SkewGeometry{};
        geometry.RotWidth = 600;
        page = PageCorners{};
        page.page = Whole(600, 800);
        EdgeFit_Free(&main);
        ASSERT_EQ(EdgeFit_Alloc(600, 800, &main), 0);
        main.leftCount = 1;
        main.left[0] = EdgePoint{100, 200, 11};
        ASSERT_EQ(Run(im.get(), Whole(600, 800)), ENGINE_OK);
        EXPECT_EQ(im->width, 600 * c.percent / 100) << c.target;
        EXPECT_EQ(im->height, 800 * c.percent / 100);
        EXPECT_EQ(im->xDpi, c.dpi);
        EXPECT_EQ(results.image_modified, c.percent < 100 ? 1 : 0);
        EXPECT_EQ(geometry.RotWidth, 600 * c.percent / 100) << "rotated size scaled";
        // Corners stay fractional: at 50 percent 599 becomes 299.5, while the image and rotated
        // sizes are whole numbers.
        EXPECT_DOUBLE_EQ(page.page.trX, 599.0 * c.percent / 100) << "page record scaled";
        EXPECT_DOUBLE_EQ(main.left[0].y, 200.0 * c.percent / 100) << "edge points scaled";
    }
}

TEST_F(PostProcess, APreviewIsOnlyChecked) {
    ImageOwner im = MakeImage(8, 1, 600, 800, 300, 300);
    Image_Fill(im.get(), 128);
    // Scaling and illumination correction are switched on as well, to show that preview mode takes
    // precedence over both.
    s.do_preview = 1;
    s.do_blur_and_illumination_check = 1;
    s.do_scale_to_dpi = 1;
    s.target_dpi = 150;
    s.correct_illumination = 1;
    ASSERT_EQ(Run(im.get(), Whole(600, 800)), ENGINE_OK);
    EXPECT_EQ(progress.steps, 1);
    EXPECT_EQ(im->width, 600) << "not scaled";
    EXPECT_EQ(blurry, 1) << "a uniform page is all blank cells";
    EXPECT_EQ(notModelled, 0);
}

TEST_F(PostProcess, IlluminationThatCannotBeModelledIsFlaggedAndLeftAlone) {
    ImageOwner im = MakeImage(8, 1, 500, 500, 300, 300);
    Image_Fill(im.get(), 230);
    // One odd pixel in a uniform page acts as a marker: any correction or refill of the image
    // would be likely to change it.
    im->rows[100][100] = 7;
    s.correct_illumination = 1;
    ASSERT_EQ(Run(im.get(), Whole(500, 500)), ILLUM_NOT_MODELLED);
    EXPECT_EQ(notModelled, 1);
    EXPECT_EQ(results.illumination_not_modelled, 1);
    EXPECT_EQ(im->rows[100][100], 7);
    EXPECT_EQ(progress.steps, 2);
}

TEST_F(PostProcess, ADistortedPageIsFittedIntoTheImageAndRectified) {
    for (int autoCrop : {0, 1}) {
        ImageOwner im = MakeImage(8, 1, 400, 500, 100, 100);
        Image_Fill(im.get(), 230);
        // The previous pass moved the edge points in place, so the record is rebuilt before the
        // same starting points are written again.
        EdgeFit_Free(&main);
        EdgeFit_Init(&main);
        ASSERT_EQ(EdgeFit_Alloc(400, 500, &main), 0);
        // Edge points of a page reaching 40 pixels beyond each side.
        main.leftCount = main.rightCount = 2;
        main.left[0] = EdgePoint{-40, 0, 11}, main.left[1] = EdgePoint{-40, 499, 11};
        main.right[0] = EdgePoint{439, 0, 11}, main.right[1] = EdgePoint{439, 499, 11};
        rectDetected = 1;
        rectCorrected = 0;
        s.do_rectangularization = 1;
        s.auto_crop = autoCrop;
        s.Fill_Color_Scanner_Bkg = 0;
        s.Fill_Color_Blue = 9;
        left = SideCurve{0, 0, 0, 0}, right = SideCurve{0, 0, 399, 399};
        top = SideCurve{0, 0, 0, 0}, bottom = SideCurve{0, 0, 499, 499};
        ASSERT_EQ(Run(im.get(), Whole(400, 500)), ENGINE_OK) << autoCrop;
        // Scale: the smaller of 399 / 479 and 499 / 499.
        const double scale = 399.0 / 479.0;
        EXPECT_NEAR(main.left[0].x, 0.0, 1e-9) << "moved into the image";
        EXPECT_NEAR(main.right[0].x, 399.0, 1e-9);
        EXPECT_NEAR(main.left[1].y, 499.0 * scale, 1e-9);
        EXPECT_EQ(rectCorrected, 1);
        EXPECT_EQ(results.image_modified, 1);
        EXPECT_EQ(im->width, 400) << "the image keeps its size";
        EXPECT_EQ(im->height, 500);
        EXPECT_EQ(im->rows[200][200], 230);
        // The fitted box is 499 x 0.833, about 415.7 rows high, so row 450 lies below it while row
        // 200 checked above lies inside.
        if (autoCrop) {
            // The output frame ends at the fitted box (499 x scale rows).
            EXPECT_EQ(im->rows[450][200], s.Fill_Color_Blue) << "beyond the cropped output";
        }
    }
    // A box inside the image keeps scale 1 and, without automatic crop, no shift.
    ImageOwner im = MakeImage(8, 1, 400, 500, 100, 100);
    Image_Fill(im.get(), 230);
    // The record and the rectification settings carry over from the loop. This box is 340 x 460,
    // and filling the image would take a factor of 399 / 340, about 1.17; the unchanged points
    // show that the fit shrinks but does not enlarge.
    main.left[0] = EdgePoint{30, 20, 11}, main.left[1] = EdgePoint{30, 480, 11};
    main.right[0] = EdgePoint{370, 20, 11}, main.right[1] = EdgePoint{370, 480, 11};
    s.auto_crop = 0;
    ASSERT_EQ(Run(im.get(), Whole(400, 500)), ENGINE_OK);
    EXPECT_DOUBLE_EQ(main.left[0].x, 30.0);
    EXPECT_DOUBLE_EQ(main.right[1].y, 480.0);
}

// Channels are indexed blue, green, red. With the widening of 12, the blue minimum is 30 - 12 =
// 18, the green maximum 160 + 12 = 172, and the red maximum 260 + 12 = 272 before it is capped.
TEST(ScannerBkgInfo, TheRingSamplesGiveRangeMedianAndBlackOnce) {
    BkgSampleStats st{};
    st.v[BKG_SAMPLE_COUNT] = 500;
    for (int i = 0; i < 3; ++i) {
        st.v[BKG_SAMPLE_SPREAD + i] = 10;              // widened by 12
        st.v[BKG_SAMPLE_EIGHTH + i] = 30 + i;
        st.v[BKG_SAMPLE_SEVEN_EIGHTHS + i] = 60 + 100 * i;
        st.v[BKG_SAMPLE_STAT_MEDIAN + i] = 0x100 + 40 + i;   // its low byte
    }
    ScannerBkgInfo colour{};
    CSkwDet_FinishScannerBkgInfo(st, 24, &colour);
    EXPECT_EQ(colour.stats_done, 1);
    EXPECT_EQ(colour.Scanner_Bkg_Num, 500);
    EXPECT_EQ(colour.Min.blue, 18);
    EXPECT_EQ(colour.Max.green, 172);
    EXPECT_EQ(colour.Max.red, 255) << "held to 255";
    EXPECT_EQ(colour.Median.red, 42);
    EXPECT_EQ(colour.Scanner_Bkg_Is_Black, 0) << "one upper end is light";
    ScannerBkgInfo gray{};
    // At 8 bits channel 0 alone supplies the values: 60 + 12 = 72 appears in red too, and with no
    // light upper end left the background counts as black.
    CSkwDet_FinishScannerBkgInfo(st, 8, &gray);
    EXPECT_EQ(gray.Max.red, 72) << "the gray channel copied";
    EXPECT_EQ(gray.Scanner_Bkg_Is_Black, 1);
    // Once only, and too few samples leave the record as it was.
    st.v[BKG_SAMPLE_EIGHTH] = 200;
    // A second evaluation would give 200 - 12 = 188; the record already marked done keeps 18.
    CSkwDet_FinishScannerBkgInfo(st, 8, &gray);
    EXPECT_EQ(gray.Min.blue, 18);
    ScannerBkgInfo few{};
    st.v[BKG_SAMPLE_COUNT] = 32;
    // A count of 32 is refused, yet the record is still marked done, so stats_done alone does not
    // mean that the ranges were filled; Scanner_Bkg_Num stays 0 in that case.
    CSkwDet_FinishScannerBkgInfo(st, 24, &few);
    EXPECT_EQ(few.stats_done, 1);
    EXPECT_EQ(few.Scanner_Bkg_Num, 0);
    EXPECT_EQ(few.Max.blue, 0);
}

}  // namespace
