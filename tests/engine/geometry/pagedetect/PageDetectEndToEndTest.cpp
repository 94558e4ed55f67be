// Page detection in the pipeline, on rendered sheets: through
// OZMT_ProcessPage the stored angle and page corners of simplex and duplex
// sheets (the back's angle minus the front's, a weak back taking the
// front's), the content angle, the crop fallback to the image border and a
// tiny angle snapped to 0; through the ozmt-process program a deskewed and
// cropped page that ImageMagick finds upright and of the page's size.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "LetterSheet.h"
#include "support/PageRoad.h"
#include "tests/engine/geometry/GeometryTestUtil.h"
#include "tests/support/side_render.h"

namespace {

using pdtest::LetterSheet;
using testsupport::MaxCornerDistance;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

// Accuracy through the pipeline: the edge angle and the content angle
// (degrees), and the page tetragon, which is the deskewed page box turned
// back and so lies up to two pixels outside the page, its corners a little
// more.
constexpr double kAngleTolerance = 0.05;
constexpr double kContentAngleTolerance = 0.1;
constexpr double kCornerTolerance = 3.5;

constexpr int kFront = ATTR_STORE_FRONT_SETTINGS;
constexpr int kBack = ATTR_STORE_BACK_SETTINGS;
// Detection and its geometry without the correction itself, so that the
// stored page is in the scanned image's coordinates.
constexpr const char* kDetectForDeskewCrop = "_DoPreview__DoSkewCorrectionPage__DoCropCorrection_";
constexpr const char* kDetectForContentDeskew = "_DoPreview__DoSkewCorrectionAlt_";

// Noisy paper: the grain of a scan.
SideScene Sheet(int dpi, double angle, int bits = 24) {
    SideScene s = LetterSheet(dpi, angle, bits);
    s.paperNoise = 2;
    return s;
}

// What detection stored for one side (its settings store).
struct Found {
    double angle = 0, pageAngle = 0, altAngle = 0;
    int32_t deskewType = -1;
    Tetragon page{}, usePage{};
};

class PageDetectEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        InitEngine();
        ProcessPage_SetStoreHook(TakeStoreDump, &dump_);
    }
    void TearDown() override { ProcessPage_SetStoreHook(nullptr, nullptr); }

    // Page processing of one side or a duplex sheet, with optional settings
    // in the engine's XML form (written to the scratch folder).
    int32_t Process(const std::string& ops, RenderedSide& front, RenderedSide* back = nullptr,
                    const std::string& settings = "") {
        std::string all = ops;
        if (!settings.empty()) {
            const std::string path = scratch_ / "settings.xml";
            std::ofstream(path) << "<QOLDAR>\n" << settings << "</QOLDAR>\n";
            all += "_LoadSetting_<" + path + ">";
        }
        EngineImage f = front.View(), b{};
        if (back != nullptr) b = back->View();
        report_[0] = '\0';
        return OZMT_ProcessPage(all.c_str(), report_, sizeof report_, &f, nullptr, nullptr,
                                back != nullptr ? &b : nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    double D(int store, const std::string& key) const {
        auto it = dump_.doubles.find({store, key});
        return it == dump_.doubles.end() ? NAN : it->second;
    }
    Tetragon Corners(int store, const std::string& prefix) const {
        auto d = [&](const char* corner) { return D(store, "CSkwDet." + prefix + corner + ".Double"); };
        return Tetragon{d("TLX"), d("TLY"), d("TRX"), d("TRY"), d("BLX"), d("BLY"), d("BRX"), d("BRY")};
    }
    Found Side(int store) const {
        Found f;
        f.angle = D(store, "CSkwDet.Angle.Double");
        f.pageAngle = D(store, "CSkwDet.PageAngle.Double");
        f.altAngle = D(store, "CSkwDet.AltAngle.Double");
        auto it = dump_.ints.find({store, "CSkwDet.DeskewType.Int"});
        f.deskewType = it == dump_.ints.end() ? -1 : it->second;
        f.page = Corners(store, "Page");
        f.usePage = Corners(store, "UsePage");
        return f;
    }

    geomtest::ScratchDir scratch_;
    StoreDump dump_;
    char report_[20000] = {};
};

TEST_F(PageDetectEndToEnd, SimplexSheetsGiveTheirAngleAndCorners) {
    struct Case {
        int dpi, bits;
        double angle;
    } cases[] = {{100, 24, 1.5}, {150, 8, -2.5}, {300, 8, 0.7}, {100, 24, 0.0}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.dpi) + " dpi, " + std::to_string(c.angle) + " degrees";
        RenderedSide side = RenderSide(Sheet(c.dpi, c.angle, c.bits));
        ASSERT_EQ(Process(kDetectForDeskewCrop, side), 0) << what << "\n" << report_;
        const Found f = Side(kFront);
        EXPECT_NEAR(f.angle, c.angle, kAngleTolerance) << what;
        EXPECT_NEAR(f.pageAngle, c.angle, kAngleTolerance) << what;
        EXPECT_LE(MaxCornerDistance(f.page, side.truth), kCornerTolerance) << what;
        EXPECT_EQ(f.deskewType, c.angle == 0.0 ? 0 : 2) << what;
    }
}

// A page turned by 0.005 degrees needs no turn: its angle is exactly 0 and
// correction only crops.
TEST_F(PageDetectEndToEnd, ATinyAngleSnapsToZero) {
    RenderedSide side = RenderSide(Sheet(100, 0.005));
    ASSERT_EQ(Process(kDetectForDeskewCrop, side), 0) << report_;
    const Found f = Side(kFront);
    EXPECT_EQ(f.angle, 0.0);
    EXPECT_EQ(f.deskewType, 0);
    EXPECT_LE(MaxCornerDistance(f.page, side.truth), kCornerTolerance);
}

// Duplex: the back shows the front mirrored, so its angle is minus the
// front's. A back whose own angle is weak takes the front's (negated) when
// its confidence is at most "CSkewDetect.conf_low" and at most
// "CSkewDetect.min_perc_angle_conf_diff" percent of the front's; a back
// found with full confidence keeps its own angle.
TEST_F(PageDetectEndToEnd, DuplexSheetsReconcileTheirAngles) {
    RenderedSide front = RenderSide(Sheet(100, 1.5));
    RenderedSide back = RenderSide(Sheet(100, -1.5));
    ASSERT_EQ(Process(kDetectForDeskewCrop, front, &back), 0) << report_;
    const Found f = Side(kFront), b = Side(kBack);
    EXPECT_NEAR(f.angle, 1.5, kAngleTolerance);
    EXPECT_NEAR(b.angle, -1.5, kAngleTolerance);
    EXPECT_NEAR(b.angle, -f.angle, kAngleTolerance);
    EXPECT_LE(MaxCornerDistance(f.page, front.truth), kCornerTolerance);
    EXPECT_LE(MaxCornerDistance(b.page, back.truth), kCornerTolerance);

    // Backs turned by -0.7 degrees, far from minus the front's 1.5: one
    // clean, one on a mottled, noisy background that leaves its top and
    // bottom sides weakly supported (confidence about 73 against the
    // front's 93).
    const std::string weakAngles = "<PropertyName=\"CSkewDetect.conf_low\" Value=\"80\">\n"
                                   "<PropertyName=\"CSkewDetect.min_perc_angle_conf_diff\" Value=\"90\">\n";
    struct Case {
        const char* what;
        double texture, noise;
        double backAngle;   // expected
    } cases[] = {{"clean back", 0, 2, -0.7}, {"weak back", 40, 8, -1.5}};
    for (const Case& c : cases) {
        SideScene scene = Sheet(100, -0.7);
        scene.backgroundTexture = c.texture;
        scene.backgroundNoise = c.noise;
        RenderedSide other = RenderSide(scene);
        ASSERT_EQ(Process(kDetectForDeskewCrop, front, &other, weakAngles), 0) << c.what << "\n" << report_;
        EXPECT_NEAR(Side(kFront).angle, 1.5, kAngleTolerance) << c.what;
        EXPECT_NEAR(Side(kBack).angle, c.backAngle, kAngleTolerance) << c.what;
    }
}

// Content-only deskew: a page lying straight whose text is turned. The
// content estimate works on 4 x 4-pixel cells, so the text is of a usual
// size at the usual 300 dpi.
TEST_F(PageDetectEndToEnd, ContentAngleComesFromTheText) {
    for (double angle : {2.0, -0.8, 0.4}) {
        SideScene scene = Sheet(300, 0.0, 8);
        scene.contentAngle = angle;
        scene.glyphHeight = 36;   // 0.12 inch
        scene.linePitch = 72;
        scene.contentMargin = 180;
        RenderedSide side = RenderSide(scene);
        ASSERT_EQ(Process(kDetectForContentDeskew, side), 0) << angle << "\n" << report_;
        const Found f = Side(kFront);
        EXPECT_NEAR(f.altAngle, angle, kContentAngleTolerance) << angle;
        EXPECT_EQ(f.angle, f.altAngle) << angle;
        EXPECT_NEAR(f.pageAngle, 0.0, kAngleTolerance) << angle;
    }
}

// A page running off the right border, whose right side has few edge
// points: with that side's minimum crop confidence above what they give, it
// falls back to the image border while the others stay on the page; when
// "CSkewDetect.min_ok_crop_sides" asks for all four sides to pass, the
// output keeps the whole image.
TEST_F(PageDetectEndToEnd, WeakCropSidesFallBackToTheImageBorder) {
    SideScene scene = Sheet(100, 1.0);
    scene.centerX = scene.width / 2.0 + 80;
    RenderedSide side = RenderSide(scene);
    const double right = side.width - 1, bottom = side.height - 1;
    const std::string weakRight = "<PropertyName=\"CSkewDetect.min_ok_crop_confidence_right\" Value=\"95\">\n";

    ASSERT_EQ(Process(kDetectForDeskewCrop, side), 0) << report_;
    const Tetragon kept = Side(kFront).usePage;
    EXPECT_LT(kept.brX, right - 2);   // the box's right side follows the page's edge

    ASSERT_EQ(Process(kDetectForDeskewCrop, side, nullptr, weakRight), 0) << report_;
    const Tetragon pushed = Side(kFront).usePage;
    EXPECT_GE(std::min(pushed.trX, pushed.brX), right - 1);
    EXPECT_NEAR(pushed.tlX, kept.tlX, 1.0);
    EXPECT_NEAR(pushed.blY, kept.blY, 1.0);

    ASSERT_EQ(Process(kDetectForDeskewCrop, side, nullptr,
                      weakRight + "<PropertyName=\"CSkewDetect.min_ok_crop_sides\" Value=\"4\">\n"),
              0)
        << report_;
    const Tetragon whole = Side(kFront).usePage;
    EXPECT_LE(std::max(whole.tlX, whole.blX), 0.0);
    EXPECT_LE(std::max(whole.tlY, whole.trY), 0.0);
    EXPECT_GE(std::min(whole.trX, whole.brX), right - 1);
    EXPECT_GE(std::min(whole.blY, whole.brY), bottom - 1);
}

// The program end to end: a scanned sheet in, the deskewed and cropped page
// out, upright by ImageMagick's own skew measure and of the page's size.
TEST_F(PageDetectEndToEnd, OzmtProcessWritesAnUprightCroppedPage) {
    const std::string tool = std::string(TESSIVANE_BINARY_DIR) + "/bin/ozmt-process";
    for (double angle : {2.0, -1.2}) {
        const std::string what = std::to_string(angle) + " degrees";
        SideScene scene = Sheet(150, angle);
        RenderedSide side = RenderSide(scene);
        const std::string in = scratch_ / "sheet.ppm", out = scratch_ / "page.png";
        ASSERT_TRUE(testsupport::WriteSidePnm(in, side));
        geomtest::MustRun(tool + " --ops _DoSkewCorrectionPage__DoCropCorrection_ --dpi 150 --front " + in +
                          " --out-front " + out);
        std::istringstream skew(geomtest::MustRun("/usr/bin/convert " + out +
                                                  " -deskew 40% -format '%[deskew:angle]' info:"));
        double residual = 99;
        ASSERT_TRUE(skew >> residual) << what;
        EXPECT_LE(std::fabs(residual), 0.05) << what;
        std::istringstream size(geomtest::MustRun("/usr/bin/identify -format '%w %h' " + out));
        int w = 0, h = 0;
        ASSERT_TRUE(size >> w >> h) << what;
        // The page box lies up to 3 pixels outside each side of the page.
        EXPECT_GE(w, scene.pageWidth) << what;
        EXPECT_GE(h, scene.pageHeight) << what;
        EXPECT_LE(w, scene.pageWidth + 6) << what;
        EXPECT_LE(h, scene.pageHeight + 6) << what;
    }
}

}  // namespace
