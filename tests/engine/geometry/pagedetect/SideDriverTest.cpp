// Per-side page detection and the entry: the driver's decisions (one-inch
// size, trust flags, image checks, streak columns, the confidence limit, the
// whole-image fallback) and rendered sides found through the entry with
// their angle, corners, side curves and page colour; filler bands restored
// with the geometry; the background test of the runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "PageDetectStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/geometry/background/CSBkgDet.h"
#include "engine/geometry/pagedetect/CSkwDetEntry.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "engine/geometry/pagedetect/CSkwDetSide.h"
#include "LetterSheet.h"
#include "tests/support/side_render.h"

namespace {

using testsupport::MaxCornerDistance;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;
using pdtest::LetterSheet;

class SideDriver : public PageDetectStore {
protected:
    void SetUp() override {
        PageDetectStore::SetUp();
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
    }
    PageDetectSettings Settings(int bits) {
        PageDetectSettings s{};
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, 1, &s, nullptr), 0);
        s.do_preview = 0;
        s.estimate_dpi = 0;
        s.do_scale_to_dpi = 0;
        s.correct_illumination = 0;
        s.do_rectangularization = 0;
        return s;
    }
};

// One side's records for the driver.
struct SideRun {
    SideRun() {
        EdgeFit_Init(&main);
        EdgeFit_Init(&second);
    }
    ~SideRun() {
        EdgeFit_Free(&main);
        EdgeFit_Free(&second);
    }
    SideRun(const SideRun&) = delete;
    SideRun& operator=(const SideRun&) = delete;
    SideDetectRecords Records() { return {&results, &crop, &page, &failed, &copy, &second, &main}; }
    PageDetectResults results{};
    PageCorners crop{}, page{};
    int32_t failed = -1;
    Tetragon copy{};
    EdgeFitRecord main, second;
};

TEST_F(SideDriver, ImageChecksComeFirst) {
    RenderedSide side = RenderSide(LetterSheet(100, 0.0, 8));
    const PageDetectSettings s = Settings(8);
    struct Case {
        const char* what;
        void (*spoil)(EngineImage*);
        EngineStatus expected;
    } cases[] = {
        {"no x resolution", [](EngineImage* im) { im->xDpi = 0; }, -3},
        {"negative y resolution", [](EngineImage* im) { im->yDpi = -1; }, -3},
        {"no width", [](EngineImage* im) { im->width = 0; }, -4},
        {"stride short of the width", [](EngineImage* im) { im->stride = im->width - 1; }, -5},
    };
    for (const Case& c : cases) {
        EngineImage im = side.View();
        c.spoil(&im);
        SideRun run;
        EXPECT_EQ(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), c.expected)
            << c.what;
        EXPECT_EQ(run.failed, 0) << c.what;
    }
}

TEST_F(SideDriver, OneInchPlusOffsetsIsNotTooSmall) {
    PageDetectSettings s = Settings(8);
    s.offsets_top = 10, s.offsets_bottom = 6, s.offsets_left = 4, s.offsets_right = 2;
    EngineImage im{};
    im.xDpi = im.yDpi = 100;
    im.width = 100 + 6;
    im.height = 100 + 16;
    EXPECT_EQ(CSkwDet_SideTooSmall(im, s), 0);
    --im.height;
    EXPECT_EQ(CSkwDet_SideTooSmall(im, s), 1);
    ++im.height, --im.width;
    EXPECT_EQ(CSkwDet_SideTooSmall(im, s), 1);
}

TEST_F(SideDriver, TrustFlagsOnlyOnTwoSidedSheets) {
    PageDetectSettings s = Settings(8);
    struct Case {
        int32_t trustFront, trustBack, front, twoSided, detect;
    } cases[] = {
        {0, 1, 1, 1, 0}, {0, 1, 0, 1, 1}, {1, 0, 0, 1, 0}, {1, 0, 1, 1, 1},
        {0, 1, 1, 0, 1}, {1, 0, 1, 0, 1}, {0, 0, 1, 1, 1}, {1, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        s.trust_front_side = c.trustFront;
        s.trust_back_side = c.trustBack;
        EXPECT_EQ(CSkwDet_DetectThisSide(s, c.front, c.twoSided), c.detect)
            << c.trustFront << c.trustBack << c.front << c.twoSided;
    }
}

TEST_F(SideDriver, GradientOfBitonalSideIsRefused) {
    RenderedSide side = RenderSide(LetterSheet(100, 0.0, 1));
    PageDetectSettings s = Settings(1);
    s.page_already_deskewed_and_cropped = 0;
    s.use_image = PAGE_WORK_GRADIENT;
    EngineImage im = side.View();
    SideRun run;
    EXPECT_EQ(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), -6);
}

TEST_F(SideDriver, ExternalCornersAndSidesTogetherAreRefused) {
    RenderedSide side = RenderSide(LetterSheet(100, 0.0, 8));
    PageDetectSettings s = Settings(8);
    s.use_external_page_corners = s.use_external_tetragon_sides = 1;
    EngineImage im = side.View();
    SideRun run;
    EXPECT_EQ(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), -88);
}

TEST_F(SideDriver, MarginsOfBitonalImagePainted) {
    EngineImage im{};
    ASSERT_EQ(Image_Alloc(&im, 1, 1, -1, 40, 20, 100, 100, 1), 0);
    PageDetectSettings s{};
    s.offsets_top = 2, s.offsets_bottom = 3, s.offsets_left = 5, s.offsets_right = 1;
    CSkwDet_MaskMargins(&im, s, 255);
    auto bit = [&](int x, int y) { return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1; };
    EXPECT_EQ(bit(20, 1), 1);
    EXPECT_EQ(bit(20, 17), 1);
    EXPECT_EQ(bit(20, 16), 0);
    EXPECT_EQ(bit(4, 10), 1);
    EXPECT_EQ(bit(5, 10), 0);
    EXPECT_EQ(bit(39, 10), 1);
    EXPECT_EQ(bit(38, 10), 0);
    Image_Free(&im);
}

TEST_F(SideDriver, AlreadyDeskewedPageKeepsWholeImage) {
    RenderedSide side = RenderSide(LetterSheet(100, 2.0, 24));
    PageDetectSettings s = Settings(24);
    s.page_already_deskewed_and_cropped = 1;
    EngineImage im = side.View();
    SideRun run;
    ASSERT_GE(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), 0);
    EXPECT_EQ(run.results.geometry.skew_valid, 1);
    EXPECT_EQ(run.failed, 0);
    EXPECT_EQ(run.copy.brX, side.width - 1);
    EXPECT_EQ(run.copy.brY, side.height - 1);
    EXPECT_EQ(run.main.extraCount, 4);
}

TEST_F(SideDriver, ConfidenceLimitAcceptsItsOwnValue) {
    RenderedSide side = RenderSide(LetterSheet(100, 1.5, 24));
    PageDetectSettings s = Settings(24);
    int32_t found = 0;
    {
        EngineImage im = side.View();
        SideRun run;
        ASSERT_GE(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), 0);
        ASSERT_EQ(run.page.found, 1);
        found = run.results.geometry.Confidence;
    }
    s.min_ok_skew_confidence = found;
    {
        EngineImage im = side.View();
        SideRun run;
        ASSERT_GE(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), 0);
        EXPECT_EQ(run.page.found, 1);
        EXPECT_EQ(run.failed, 0);
        EXPECT_NEAR(run.results.geometry.Angle, 1.5, 0.05);
    }
    s.min_ok_skew_confidence = found + 1;
    s.auto_deskew_content = 0;
    {
        EngineImage im = side.View();
        SideRun run;
        ASSERT_GE(CSkwDet_DetectPageSide(&im, nullptr, 1, 0, s, nullptr, run.Records()), 0);
        EXPECT_EQ(run.page.found, 0);
        EXPECT_EQ(run.failed, 1);
        EXPECT_EQ(run.results.geometry.Angle, 0.0);
        EXPECT_EQ(run.results.geometry.DeskewType, 2);
        EXPECT_EQ(run.copy.brX, side.width - 1);
    }
}

TEST_F(SideDriver, EntryFindsRenderedSides) {
    struct Case {
        int dpi, bits;
        double angle;
        int32_t work = PAGE_WORK_IMAGE;
        double noise = 2;
        // The page tetragon is the deskewed page box turned back: its sides
        // lie up to two pixels outside the page, its corners a little more.
        double corners = 3.5, side = 3.0;
        // Every side of a clean page is supported by its edge points (the
        // crop tolerance is 18/200 inch at any resolution).
        int32_t crop = 90;
    } cases[] = {{100, 24, 1.5}, {150, 8, -2.0}, {100, 24, 0.0},
                 // The 1-bit edge image of a gray page: edges black, the rest
                 // white. At the default contrast threshold the background's
                 // noise would leave specks of edge, so the background is
                 // clean; the black band the converter draws along an edge
                 // reaches about 3 pixels past it onto the dark background.
                 {150, 8, 1.0, PAGE_WORK_BITONAL, 0, 6.0, 5.0, 60}};
    for (const Case& c : cases) {
        SideScene scene = LetterSheet(c.dpi, c.angle, c.bits);
        scene.backgroundNoise = c.noise;
        RenderedSide side = RenderSide(scene);
        PageDetectSettings s = Settings(c.bits);
        s.auto_crop = 1;
        s.auto_deskew = 1;
        s.use_image = c.work;
        EngineImage im = side.View();
        PageDetectResults r{};
        const std::string what =
            std::to_string(c.dpi) + " dpi " + std::to_string(c.angle) + " work " + std::to_string(c.work);
        ASSERT_GE(CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, &im, &r, nullptr, nullptr, nullptr), 0)
            << what;
        EXPECT_NEAR(r.geometry.Angle, c.angle, 0.05) << what;
        EXPECT_NEAR(r.geometry.PageAngle, c.angle, 0.05) << what;
        EXPECT_LE(MaxCornerDistance(r.page, side.truth), c.corners) << what;
        EXPECT_GE(r.geometry.CropConfidence, c.crop) << what;
        EXPECT_NEAR(r.pageColor.green, 240, 8) << what;
        EXPECT_EQ(r.scannerBkg.stats_done, 1) << what;
        if (c.angle == 0.0) {
            EXPECT_EQ(r.geometry.DeskewType, 0) << what;
        }
        // The left side curve runs through the page's left corners.
        EXPECT_NEAR(r.left.b * side.truth.tlY + r.left.c_crop, side.truth.tlX, c.side) << what;
        if (HasFailure()) testsupport::KeepSideIfFailed("side_entry", side);
    }
}

// A colour side of four bytes a pixel (the fourth unused, here noise) is
// found as the same side of three bytes a pixel is: angle, page, page colour
// and the scanner background's levels.
TEST_F(SideDriver, FourBytePixelsAreFoundAsTheirThreeColourBytes) {
    SideScene scene = LetterSheet(100, 1.5, 24);
    scene.backgroundNoise = 2;
    RenderedSide side = RenderSide(scene);
    ImageOwner four;
    ASSERT_EQ(Image_Alloc(four.get(), 24, 4, -1, side.width, side.height, side.dpi, side.dpi, 0), 0);
    uint32_t noise = 12345;
    for (int y = 0; y < side.height; ++y)
        for (int x = 0; x < side.width; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint8_t* p = four->rows[y] + 4 * x;
            std::memcpy(p, side.Row(y) + 3 * x, 3);
            p[3] = static_cast<uint8_t>(noise >> 24);
        }
    PageDetectResults r3{}, r4{};
    for (const bool wide : {false, true}) {
        PageDetectSettings s = Settings(24);
        s.auto_crop = 1;
        s.auto_deskew = 1;
        EngineImage im = wide ? *four : side.View();
        ASSERT_GE(CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, &im, wide ? &r4 : &r3, nullptr, nullptr, nullptr),
                  0);
    }
    EXPECT_NEAR(r3.geometry.Angle, 1.5, 0.05);
    EXPECT_EQ(r4.geometry.Angle, r3.geometry.Angle);
    EXPECT_EQ(MaxCornerDistance(r4.page, r3.page), 0.0);
    EXPECT_EQ(std::memcmp(&r4.pageColor, &r3.pageColor, sizeof r3.pageColor), 0);
    EXPECT_EQ(r4.scannerBkg.stats_done, 1);
    EXPECT_EQ(std::memcmp(&r4.scannerBkg, &r3.scannerBkg, sizeof r3.scannerBkg), 0);
}

// A duplex sheet: both sides found, each with its own angle, the back's
// the front's mirrored.
TEST_F(SideDriver, EntryFindsBothSidesOfADuplexSheet) {
    RenderedSide front = RenderSide(LetterSheet(100, 1.5, 24)), back = RenderSide(LetterSheet(100, -1.5, 24));
    PageDetectSettings sf = Settings(24), sb = Settings(24);
    sf.auto_deskew = sb.auto_deskew = 1;
    sf.auto_crop = sb.auto_crop = 1;
    EngineImage fi = front.View(), bi = back.View();
    PageDetectResults rf{}, rb{};
    ASSERT_GE(CSkwDet_DetectPage(MODULE_BOTH_SIDES, nullptr, &sf, &fi, &rf, &sb, &bi, &rb), 0);
    EXPECT_NEAR(rf.geometry.Angle, 1.5, 0.05);
    EXPECT_NEAR(rb.geometry.Angle, -1.5, 0.05);
    EXPECT_LE(MaxCornerDistance(rf.page, front.truth), 3.5);
    EXPECT_LE(MaxCornerDistance(rb.page, back.truth), 3.5);
}

TEST(SampleStep, NarrowTetragonsSampleEveryPixel) {
    EXPECT_EQ(CSkwDet_SampleStep(Tetragon{0, 0, 47, 0, 0, 500, 47, 500}, 24, 2000), 1);
    EXPECT_EQ(CSkwDet_SampleStep(Tetragon{0, 0, 1048, 0, 0, 2048, 1048, 2048}, 24, 2000), 31);
}

TEST(MatchScannerBkg, DarkEvenBackgroundTellsPaperApart) {
    SBkgDetSettings s{};
    s.backgroundDifference = 20;
    PageDetectResults r{};
    r.scannerBkg.Scanner_Bkg_Num = 100;
    r.scannerBkg.Median = ColorBGR{30, 30, 30};
    r.scannerBkg.Min = ColorBGR{25, 25, 25};
    r.scannerBkg.Max = ColorBGR{35, 35, 35};
    EXPECT_EQ(CSkwDet_MatchScannerBkg(&s, ColorBGR{240, 240, 240}, &r), 0);
    EXPECT_EQ(CSkwDet_MatchScannerBkg(&s, ColorBGR{32, 31, 30}, &r), 1);
    r.scannerBkg.Median = ColorBGR{250, 250, 250};
    r.scannerBkg.Min = ColorBGR{245, 245, 245};
    r.scannerBkg.Max = ColorBGR{255, 255, 255};
    EXPECT_EQ(CSkwDet_MatchScannerBkg(&s, ColorBGR{30, 30, 30}, &r), 1);
}

// The tone table "Gamma.lut" maps the background's levels only when the
// store holds exactly its 256 entries: a shorter buffer would leave part of
// the table unset.
TEST_F(SideDriver, BackgroundTestTakesOnlyAFullToneTable) {
    PageDetectResults r{};
    r.scannerBkg.Scanner_Bkg_Num = 100;
    r.scannerBkg.Median = ColorBGR{30, 30, 30};
    r.scannerBkg.Min = ColorBGR{25, 25, 25};
    r.scannerBkg.Max = ColorBGR{35, 35, 35};
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(std::min(255, i + 200));
    const ColorBGR paper{230, 230, 230};   // the background's levels once brightened by the table
    for (const int32_t size : {255, 256}) {
        ASSERT_EQ(Attr_SetBuffer(ATTR_STORE_FRONT_DATA, "Gamma.lut", ATTR_PROPERTY, lut, size), 0);
        SBkgDetSettings s{};
        ASSERT_EQ(CSBkgDet_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
        EXPECT_EQ(s.hasGamma, size == 256 ? 1 : 0) << size;
        EXPECT_EQ(CSkwDet_MatchScannerBkg(&s, paper, &r), size == 256 ? 1 : 0) << size;
    }
}

// With no crop and the filler kept, a cut bottom band comes back and the
// geometry moves by the top band only; when the image cannot grow back the
// geometry stays.
TEST(OutputGeometry, RestoredBandsMoveTheGeometry) {
    EngineImage im{};
    ASSERT_EQ(Image_Alloc(&im, 8, 1, -1, 300, 400, 100, 100, 1), 0);
    PageBands bands{};
    bands.Found_Bands = 1;
    bands.Found_Band_Top = 10;
    bands.Found_Band_Bottom = 40;
    ASSERT_EQ(CSkwDet_RemoveBands(bands, &im), 0);
    ASSERT_EQ(im.height, 350);
    PageDetectSettings s{};
    s.auto_crop = 0;
    s.keep_filler_if_no_crop = 1;
    for (int restorable = 1; restorable >= 0; --restorable) {
        PageDetectResults r{};
        r.bands = bands;
        if (!restorable) r.bands.Found_Band_Left = 5000;   // wider than the rows ever were
        PageCorners page{1, Tetragon{10, 20, 200, 20, 10, 300, 200, 300},
                         Tetragon{10, 20, 200, 20, 10, 300, 200, 300}};
        r.page = r.usePage = r.crop = page.page;
        Tetragon copy = page.page;
        EdgeFitRecord rec;
        EdgeFit_Init(&rec);
        ASSERT_EQ(EdgeFit_Alloc(im.width, im.height, &rec), 0);
        const int32_t heightBefore = im.height;
        CSkwDet_OutputGeometry(s, &im, &r, &page, &copy, 0, &rec, nullptr);
        if (restorable) {
            EXPECT_EQ(im.height, heightBefore + 50);
            EXPECT_EQ(r.page.tlY, 30.0);
            EXPECT_EQ(r.crop.tlY, 30.0);
            EXPECT_EQ(page.rect.tlY, 30.0);
            EXPECT_EQ(page.page.tlY, 30.0);
            EXPECT_EQ(copy.tlY, 30.0);
            EXPECT_EQ(r.page.tlX, 10.0);
            EXPECT_EQ(r.bands.Preserve_Bands, 1);
        } else {
            EXPECT_EQ(im.height, heightBefore);
            EXPECT_EQ(r.page.tlY, 20.0);
            EXPECT_EQ(r.crop.tlY, 20.0);
            EXPECT_EQ(page.rect.tlY, 20.0);
            EXPECT_EQ(copy.tlY, 20.0);
        }
        EdgeFit_Free(&rec);
    }
    Image_Free(&im);
}

}  // namespace
