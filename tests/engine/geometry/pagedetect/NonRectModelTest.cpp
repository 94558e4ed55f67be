// The non-rectangular page model: a page seen in perspective is found as a
// deformed quadrilateral with its deformation angle, cross-checked with
// netpbm's perspective tools, and is square once resampled into its
// straightened rectangle; and its rules on edge records of known
// truth: the rectangle threshold, the coverage and one-inch trust tests, the
// corner model a partial page selects, the synthetic points of built sides,
// the document aspect ratio.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/geometry/pagedetect/CSkwDetCore.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"
#include "engine/geometry/pagedetect/CSkwDetSideFits.h"
#include "engine/geometry/pagedetect/CSkwDetNonRect.h"
#include "engine/geometry/pagedetect/CSkwDetRectify.h"
#include "support/page_render.h"
#include "support/side_render.h"
#include "CorePageFixture.h"
#include "EdgeRecordFixture.h"

namespace {

using testsupport::MaxCornerDistance;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

using pdtest::CoreRun;

// The page model with rectangularisation detection on.
class NonRectModel : public pdtest::CorePageTest {
protected:
    PageDetectSettings Settings(int bits, int dpi) {
        PageDetectSettings s = CorePageTest::Settings(bits, dpi);
        s.do_rectangularization_detection = 1;
        return s;
    }
};

const Tetragon kPerspective{120, 100, 900, 140, 80, 1200, 940, 1180};

SideScene PerspectivePage(int bits = 24) {
    SideScene s;
    s.bits = bits;
    s.dpi = 100;
    s.width = 1020;
    s.height = 1300;
    s.useCorners = true;
    s.corners = kPerspective;
    s.background = ColorBGR{30, 32, 34};
    s.backgroundNoise = 2;
    s.paper = ColorBGR{238, 240, 242};
    return s;
}

// A scratch folder for the netpbm files, removed when the test ends.
class NonRectNetpbm : public NonRectModel {
protected:
    void SetUp() override {
        NonRectModel::SetUp();
        const char* base = std::getenv("TESSIVANE_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(base != nullptr && *base ? base : "/tmp") /
               (std::string("nonrect-") + info->name() + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        NonRectModel::TearDown();
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// Whole-pixel coordinates for the netpbm tools, joined by sep.
std::string Coords(std::initializer_list<double> values, const char* sep = ",") {
    std::string s;
    for (double v : values) s += (s.empty() ? "" : sep) + std::to_string(static_cast<int>(std::lround(v)));
    return s;
}

// A colour PNM read back as a side of the given resolution (blue, green, red).
bool SideFromPnm(const std::string& path, int dpi, RenderedSide* side) {
    testsupport::Page page;
    if (!testsupport::ReadPnm(path, &page) || page.channels != 3) return false;
    side->width = page.width;
    side->height = page.height;
    side->bits = 24;
    side->dpi = dpi;
    side->stride = (page.width * 3 + 3) / 4 * 4;
    side->pixels.assign(static_cast<size_t>(side->stride) * page.height, 0);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            for (int c = 0; c < 3; ++c) side->Row(y)[x * 3 + c] = page.Row(y)[x * 3 + 2 - c];
    return true;
}

// How far the page's outline strays from the output's frame after
// pamperspective straightened the quadrilateral q out of the side: per row
// (column) of the middle 90 %, the distance from each border to the first
// paper pixel; the largest over all four borders, pixels.
double LargestFrameGap(const std::string& in, const Tetragon& q, const std::string& out) {
    const std::string cmd = "pamperspective " + Coords({q.tlX, q.tlY, q.trX, q.trY, q.blX, q.blY, q.brX, q.brY}, " ") +
                            " " + in + " > " + out;
    if (testsupport::RunTool(cmd) != 0) return 1e9;
    testsupport::Page page;
    if (!testsupport::ReadPnm(out, &page)) return 1e9;
    auto paper = [&](int x, int y) { return page.Row(y)[x * page.channels + 1] > 128; };
    const int w = page.width, h = page.height;
    int worst = 0;
    for (int y = h / 20; y < h - h / 20; ++y) {
        int l = 0, r = 0;
        while (l < w && !paper(l, y)) ++l;
        while (r < w && !paper(w - 1 - r, y)) ++r;
        worst = std::max({worst, l, r});
    }
    for (int x = w / 20; x < w - w / 20; ++x) {
        int t = 0, b = 0;
        while (t < h && !paper(x, t)) ++t;
        while (b < h && !paper(x, h - 1 - b)) ++b;
        worst = std::max({worst, t, b});
    }
    return worst;
}

TEST_F(NonRectNetpbm, PerspectivePageIsFoundDeformed) {
    // The same perspective view drawn twice: by the side renderer (exact
    // sub-pixel edges) and by pamhomography from an upright page. Both are
    // found as deformed pages with the true deformation angle, and
    // pamperspective, given the detected corners, straightens the page into
    // its whole output frame, where the bounding box of the corners (the
    // perspective ignored) leaves wedges of background.
    RenderedSide rendered = RenderSide(PerspectivePage());
    const std::string upright = Path("upright.ppm"), warped = Path("warped.ppm");
    SideScene flat = PerspectivePage();
    flat.useCorners = false;
    flat.width = 840;
    flat.height = 1140;
    flat.pageWidth = 800;
    flat.pageHeight = 1100;
    ASSERT_TRUE(testsupport::WriteSidePnm(upright, RenderSide(flat)));
    const Tetragon& q = kPerspective;
    ASSERT_EQ(testsupport::RunTool("pamhomography -from=" + Coords({20, 20, 819, 20, 819, 1119, 20, 1119}) +
                                   " -to=" + Coords({q.tlX, q.tlY, q.trX, q.trY, q.brX, q.brY, q.blX, q.blY}) +
                                   " -view=0,0,1019,1299 -fill=rgb:22/20/1e " + upright + " > " + warped),
              0);
    RenderedSide homography;
    ASSERT_TRUE(SideFromPnm(warped, 100, &homography));

    const double truth = CSkwDet_CornerAngleDeviation(kPerspective);
    ASSERT_GT(truth, 5.0);
    struct Case {
        const char* name;
        RenderedSide* side;
    } cases[] = {{"renderer", &rendered}, {"pamhomography", &homography}};
    for (const Case& c : cases) {
        const PageDetectSettings s = Settings(24, 100);
        CoreRun run;
        ASSERT_EQ(Fit(c.side->View(), s, &run), 0) << c.name;
        EXPECT_EQ(run.attempted, 1) << c.name;
        EXPECT_EQ(run.detected, 1) << c.name;
        EXPECT_NEAR(run.dev90, truth, 0.3) << c.name;
        EXPECT_NEAR(CSkwDet_CornerAngleDeviation(run.crop.rect), run.dev90, 1e-9) << c.name;
        EXPECT_LE(MaxCornerDistance(run.crop.rect, kPerspective), 3.0) << c.name;
        // The straightened page: upright (auto_deskew 0 keeps the turn, and
        // this one is hardly turned), its area that of the quadrilateral.
        const Tetragon& t = run.rect.target;
        EXPECT_EQ(CSkwDet_CornersInOrder(t), 1) << c.name;
        EXPECT_LT(CSkwDet_CornerAngleDeviation(t), 0.01) << c.name;
        // The side curves are straight lines through the corners.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(run.curves[i].a, 0.0) << c.name << " side " << i;
        EXPECT_NEAR(run.curves[0].c + run.curves[0].b * run.crop.rect.tlY, run.crop.rect.tlX, 1e-6) << c.name;

        const std::string in = Path(std::string(c.name) + ".ppm");
        ASSERT_TRUE(testsupport::WriteSidePnm(in, *c.side));
        Tetragon inner = run.crop.rect;   // a pixel and a half inside the detected page
        inner.tlX += 1.5, inner.tlY += 1.5, inner.trX -= 1.5, inner.trY += 1.5;
        inner.blX += 1.5, inner.blY -= 1.5, inner.brX -= 1.5, inner.brY -= 1.5;
        const Tetragon& d = run.crop.rect;
        const Tetragon box{std::min(d.tlX, d.blX), std::min(d.tlY, d.trY), std::max(d.trX, d.brX),
                           std::min(d.tlY, d.trY), std::min(d.tlX, d.blX), std::max(d.blY, d.brY),
                           std::max(d.trX, d.brX), std::max(d.blY, d.brY)};
        EXPECT_LE(LargestFrameGap(in, inner, Path("straight.ppm")), 2.0) << c.name;
        EXPECT_GE(LargestFrameGap(in, box, Path("box.ppm")), 15.0) << c.name;
        if (HasFailure()) testsupport::KeepSideIfFailed(std::string("nonrect_") + c.name, *c.side);
    }
}

TEST_F(NonRectModel, RectifiedPageIsFoundSquare) {
    // The detected curves and straightened rectangle resample the page;
    // detected again, its corners are right angles within the
    // rectangularisation threshold, and the page fills the target.
    RenderedSide side = RenderSide(PerspectivePage());
    const PageDetectSettings s = Settings(24, 100);
    CoreRun run;
    ASSERT_EQ(Fit(side.View(), s, &run), 0);
    ASSERT_EQ(run.detected, 1);
    RenderedSide rectified = side;
    EngineImage image = rectified.View();
    ASSERT_EQ(CSkwDet_RectifyPage(s, run.curves[0], run.curves[1], run.curves[2], run.curves[3], run.rect,
                                  image.width, image.height, ColorBGR{30, 32, 34}, &image),
              0);
    CoreRun again;
    ASSERT_EQ(Fit(rectified.View(), s, &again), 0);
    EXPECT_EQ(again.attempted, 1);
    EXPECT_LE(again.dev90, 0.25);
    EXPECT_EQ(again.detected, 0);
    ASSERT_EQ(again.page.found, 1);
    EXPECT_LE(MaxCornerDistance(again.page.rect, run.rect.target), 3.0);
    if (HasFailure()) testsupport::KeepSideIfFailed("nonrect_rectified", rectified);
}

// ---- The model's rules on edge records of known truth ----------------------

// One pass of the model as the scan loop runs it, on points sampled from a
// quadrilateral into an image of 1000 x 1300 at 100 dpi.
class NonRectPassRun : public NonRectModel {
protected:
    static constexpr int32_t kW = 1000, kH = 1300, kDpi = 100, kLeastStep = 4;

    void SetUp() override {
        NonRectModel::SetUp();
        s = Settings(24, kDpi);
        for (auto& b : buffers) b.assign(std::max(kW, kH), 0);
        ASSERT_TRUE(main.ok() && second.ok());
    }
    // The four sides of q, a point every 4 pixels; then the lists a case
    // leaves empty.
    void Sample(const Tetragon& q, uint32_t emptySides = 0) {
        pdtest::SampleSides(q, pdtest::SampleOptions{}, main.get());
        main->extraCount = 0;
        if (emptySides & 1) main->leftCount = 0;
        if (emptySides & 2) main->rightCount = 0;
        if (emptySides & 4) main->topCount = 0;
        if (emptySides & 8) main->bottomCount = 0;
    }
    // A pass with the left/right and top/bottom steps (the least step is 4).
    EngineStatus Pass(int32_t lrStep, int32_t tbStep, int32_t* outcome) {
        main->yStep = lrStep;
        main->xStep = tbStep;
        EXPECT_EQ(CSkwDet_CopyEdgePoints(main.get(), second.get()), 0);
        pass = NonRectPass{};
        pass.image = Geometry(kW, kH, 24, kDpi);
        pass.settings = &s;
        pass.out = &out;
        pass.scanLr = &scanLr;
        pass.scanTb = &scanTb;
        pass.minStep = kLeastStep;
        pass.tubeFine = kDpi * 16 / 200.0;
        for (int i = 0; i < 8; ++i) pass.buffers[i] = buffers[i].data();
        rect = RectGeometry{};
        detected = 0;
        return CSkwDet_NonRectangularPass(&pass, outcome);
    }

    PageDetectSettings s{};
    pdtest::EdgeRecord main{kW, kH}, second{kW, kH};
    std::vector<int32_t> buffers[8];
    double dev90 = -1;
    int32_t attempted = 0, detected = 0;
    PageCorners crop{}, page{};
    SideCurve curves[4]{};
    RectGeometry rect{};
    SkewGeometry geometry{};
    CorePageOutputs out{&dev90, &attempted, &detected, &crop, curves, &rect, &geometry, &page, second.get(), main.get()};
    int32_t scanLr = 1, scanTb = 1;
    NonRectPass pass{};
};

// A page seen a little from below: about 1.5 degrees off square.
const Tetragon kMildPerspective{100, 100, 900, 120, 90, 1200, 910, 1190};

TEST_F(NonRectPassRun, DeviationAtTheThresholdIsARectangle) {
    // The first pass measures the deformation; at exactly that threshold
    // the page is a rectangle (left to the rectangle fit, points as scanned),
    // just below it the page is deformed and straightened.
    Sample(kMildPerspective);
    int32_t outcome = -1;
    s.rectangularization_angle_thr = 0.0;
    ASSERT_EQ(Pass(4, 4, &outcome), 0);
    ASSERT_EQ(detected, 1);
    const double d = dev90;
    EXPECT_NEAR(d, CSkwDet_CornerAngleDeviation(kMildPerspective), 0.1);
    EXPECT_EQ(attempted, 1);
    EXPECT_EQ(pass.modelComplete, 1);
    EXPECT_EQ(outcome, NONRECT_FIT_RECTANGLE);
    EXPECT_EQ(page.found, 0);

    struct Case {
        double threshold;
        int32_t detected;
    } cases[] = {{d, 0}, {std::nextafter(d, 0.0), 1}};
    for (const Case& c : cases) {
        Sample(kMildPerspective);
        const EdgePoint before = main->left[10];
        s.rectangularization_angle_thr = c.threshold;
        scanLr = scanTb = 1;
        ASSERT_EQ(Pass(4, 4, &outcome), 0);
        EXPECT_EQ(detected, c.detected) << c.threshold;
        EXPECT_EQ(dev90, d);
        EXPECT_EQ(outcome, NONRECT_FIT_RECTANGLE);
        EXPECT_EQ(pass.modelComplete, 1);   // a complete page, found a rectangle
        if (c.detected == 1) {
            // The points moved onto the straightened page; the crop is the
            // detected quadrilateral.
            EXPECT_NE(main->left[10].x, before.x);
            EXPECT_EQ(CSkwDet_CornersInOrder(rect.target), 1);
            EXPECT_LE(MaxCornerDistance(crop.page, kMildPerspective), 1.5);
        } else {
            EXPECT_EQ(main->left[10].x, before.x);
            EXPECT_EQ(rect.target.trX, 0.0);
            EXPECT_EQ(pass.corners.trX, 0.0);
        }
    }
}

TEST_F(NonRectPassRun, DocumentSizeSetsTheStraightenedAspect) {
    // With both document sizes the straightened page takes their ratio (it
    // is near the measured one); with either missing the ratio passed on is
    // -1 and the page keeps its measured proportions.
    EXPECT_NEAR(CSkwDet_DocumentAspectRatio(8.0, 11.0), 8.0 / 11.0, 1e-12);
    EXPECT_EQ(CSkwDet_DocumentAspectRatio(0.0, 11.0), -1.0);
    EXPECT_EQ(CSkwDet_DocumentAspectRatio(8.5, -1.0), -1.0);
    struct Case {
        double smaller, larger;
        bool imposed;
    } cases[] = {{8.0, 11.0, true}, {-1.0, 11.0, false}, {8.0, 0.0, false}};
    const Tetragon& q = kMildPerspective;
    const double measuredW = (std::hypot(q.trX - q.tlX, q.trY - q.tlY) + std::hypot(q.brX - q.blX, q.brY - q.blY)) / 2;
    const double measuredH = (std::hypot(q.blX - q.tlX, q.blY - q.tlY) + std::hypot(q.brX - q.trX, q.brY - q.trY)) / 2;
    for (const Case& c : cases) {
        Sample(kMildPerspective);
        s.document_smaller_dim = c.smaller;
        s.document_larger_dim = c.larger;
        s.auto_deskew = 1;   // an upright target: its sides are its width and height
        scanLr = scanTb = 1;
        int32_t outcome = -1;
        ASSERT_EQ(Pass(4, 4, &outcome), 0);
        ASSERT_EQ(detected, 1);
        const Tetragon& t = rect.target;
        const double ratio = (t.trX - t.tlX) / (t.blY - t.tlY);
        EXPECT_NEAR(ratio, c.imposed ? 8.0 / 11.0 : measuredW / measuredH, c.imposed ? 1e-9 : 0.005)
            << c.smaller << " " << c.larger;
    }
}

TEST_F(NonRectPassRun, NeighbourPointsPastACornerDistrustTheSide) {
    // Left points running on above the top side: more than the camera
    // margin (35 px) above its corner, the top is distrusted and its pair
    // rescanned; within the margin the page stands. The shadow allowance
    // (Shadow_Dist 50/200 inch = 25 px here) forgives that much more.
    struct Case {
        double leftFrom;
        int32_t shadows;
        int32_t rescan;
    } cases[] = {{20, 0, 1}, {70, 0, 0}, {40, 1, 0}, {20, 1, 1}};
    for (const Case& c : cases) {
        Tetragon q{100, 100, 900, 100, 100, 1200, 900, 1200};
        Sample(q);
        int32_t n = 0;
        for (double y = c.leftFrom; y <= 1200; y += 4) main->left[n++] = {100, y, EDGE_SMOOTH};
        main->leftCount = n;
        s.Remove_Shadows = c.shadows;
        scanLr = scanTb = 1;
        int32_t outcome = -1;
        ASSERT_EQ(Pass(4, 8, &outcome), 0);
        const std::string what = std::to_string(c.leftFrom) + (c.shadows ? " with shadows" : "");
        EXPECT_EQ(outcome, c.rescan ? NONRECT_RESCAN : NONRECT_FIT_RECTANGLE) << what;
        EXPECT_EQ(scanTb, c.rescan) << what;
        EXPECT_EQ(scanLr, 0) << what;
        EXPECT_EQ(pass.modelComplete, c.rescan ? 0 : 1) << what;
        EXPECT_EQ(detected, 0) << what;   // an upright rectangle either way
    }
}

TEST_F(NonRectPassRun, OneInchTestDistrustsTheSideFartherFromItsBorder) {
    // Two corners less than an inch (100 px) apart along a side: of the two
    // sides across it, the one whose corner lies nearer its own image
    // border stays; equal distances distrust the right or the bottom.
    struct Case {
        Tetragon q;
        int32_t ok[4];   // left, right, top, bottom afterwards
    } cases[] = {
        {{460, 100, 540, 100, 460, 1200, 540, 1200}, {1, 0, 1, 1}},   // 460 and 460 from the borders
        {{400, 100, 480, 100, 400, 1200, 480, 1200}, {1, 0, 1, 1}},   // left nearer
        {{520, 100, 600, 100, 520, 1200, 600, 1200}, {0, 1, 1, 1}},   // right nearer
        {{100, 600, 900, 600, 100, 700, 900, 700}, {1, 1, 1, 0}},     // 600 and 600 from the borders
        {{100, 500, 900, 500, 100, 560, 900, 560}, {1, 1, 1, 0}},     // top nearer
        {{100, 800, 900, 800, 100, 860, 900, 860}, {1, 1, 0, 1}},     // bottom nearer
        {{100, 100, 900, 100, 100, 201, 900, 201}, {1, 1, 1, 1}},     // over an inch: no test
        {{100, 100, 200, 100, 100, 1200, 200, 1200}, {1, 0, 1, 1}},   // exactly an inch counts
    };
    for (const Case& c : cases) {
        int32_t ok[4] = {1, 1, 1, 1};
        const int32_t any = CSkwDet_OneInchDistrust(c.q, kW, kH, kDpi, ok);
        const bool expectAny = !(c.ok[0] && c.ok[1] && c.ok[2] && c.ok[3]);
        EXPECT_EQ(any, expectAny ? 1 : 0) << c.q.tlX << "," << c.q.tlY;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ok[i], c.ok[i]) << c.q.tlX << "," << c.q.tlY << " side " << i;
    }
}

TEST_F(NonRectPassRun, ACornerFarBeyondTheImageIsNoPage) {
    // The left and top sides, fitted on the parts of them inside the image,
    // cross left of it: 90 px beyond it the page stands (deformed), more
    // than an inch (100 px) beyond it the sides are not the page's and no
    // deformed page is reported.
    struct Case {
        double tlX;
        int32_t detected;
    } cases[] = {{-90, 1}, {-150, 0}};
    for (const Case& c : cases) {
        Sample(Tetragon{c.tlX, 80, 900, 120, 60, 1200, 910, 1190});
        scanLr = scanTb = 1;
        int32_t outcome = -1;
        ASSERT_EQ(Pass(4, 4, &outcome), 0);
        EXPECT_EQ(outcome, NONRECT_FIT_RECTANGLE) << c.tlX;
        EXPECT_EQ(detected, c.detected) << c.tlX;
        EXPECT_EQ(pass.modelComplete, c.detected) << c.tlX;
        if (c.detected == 1) {
            EXPECT_NEAR(crop.page.tlX, c.tlX, 2.0);
        }
    }
}

TEST_F(NonRectPassRun, ThreeTrustedSidesBuildTheFourth) {
    // The right side of a page in perspective has no points, both pairs at
    // the least step: the three-side model builds it a margin inside the
    // image and the page is reported deformed; the built side gets
    // min_num_lms_edges + 1 synthetic points, held to the room of its list
    // (and at least 2).
    const Tetragon q = kMildPerspective;
    struct Case {
        int32_t count;
        int32_t rightPoints;
    } cases[] = {{75, 76}, {0, 2}, {-3, 2}, {1000000, kH}};
    for (const Case& c : cases) {
        Sample(q, 2);
        s.min_num_lms_edges = c.count;
        scanLr = scanTb = 1;
        int32_t outcome = -1;
        ASSERT_EQ(Pass(4, 4, &outcome), 0);
        EXPECT_EQ(outcome, NONRECT_FIT_RECTANGLE) << c.count;
        ASSERT_EQ(detected, 1) << c.count;
        EXPECT_EQ(pass.modelComplete, 1);
        EXPECT_EQ(main->rightCount, c.rightPoints) << c.count;
        EXPECT_EQ(curves[1].a, 0.0);
        // The built right side passes the margin (35 px) left of the image's
        // bottom-right corner.
        EXPECT_LE(curves[1].c + curves[1].b * (kH - 1), kW - 1 - 35 + 1e-9);
    }
}

TEST_F(NonRectPassRun, TwoTrustedSidesReportNoDeformation) {
    // Only the left and top sides have points: the page's own edges show on
    // two sides, too few to call it deformed, so nothing is carried onto a
    // straightened page and the deviation reads 0; the rectangle fit gets
    // the scanned sides and the built ones, as for an undeformed page.
    const Tetragon q = pdtest::RotatedRect(500, 650, 800, 1100, 2.0);
    Sample(q, 2 | 8);
    const int32_t leftCount = main->leftCount;
    scanLr = scanTb = 1;
    int32_t outcome = -1;
    ASSERT_EQ(Pass(4, 4, &outcome), 0);
    EXPECT_EQ(outcome, NONRECT_FIT_RECTANGLE);
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(dev90, 0.0);
    EXPECT_EQ(main->leftCount, leftCount);
    EXPECT_EQ(main->rightCount, s.min_num_lms_edges + 1);
    EXPECT_EQ(main->bottomCount, s.min_num_lms_edges + 1);
    EXPECT_EQ(crop.rect.tlX, 0.0);   // no deformed page handed on as the crop
}

TEST_F(NonRectPassRun, CurvedRefitsKeepACurvedSide) {
    // A page in perspective whose bottom side sags 12 px: with curved fits
    // on, the bottom is refitted as a parabola near the truth and the
    // straight sides stay (all but) straight; without, every side is a line.
    const Tetragon q = kMildPerspective;
    const double sag = 12.0, mid = (q.blX + q.brX) / 2, half = (q.brX - q.blX) / 2;
    const double a = -sag / (half * half);   // y - chord = sag (1 - ((x - mid) / half)^2)
    for (int32_t curved : {1, 0}) {
        Sample(q);
        for (int32_t i = 0; i < main->bottomCount; ++i) {
            EdgePoint& p = main->bottom[i];
            const double u = p.x - mid;
            p.y += sag + a * u * u;
        }
        s.try_parabolic_fit = curved;
        scanLr = scanTb = 1;
        int32_t outcome = -1;
        ASSERT_EQ(Pass(4, 4, &outcome), 0);
        ASSERT_EQ(detected, 1) << curved;
        for (int i = 0; i < 3; ++i) EXPECT_LT(std::fabs(curves[i].a), std::fabs(a) / 100) << curved << " side " << i;
        if (curved)
            EXPECT_NEAR(curves[3].a, a, std::fabs(a) * 0.1);
        else
            EXPECT_EQ(curves[3].a, 0.0);
    }
}

TEST_F(NonRectPassRun, APairWaitingForItsRescanLeavesThePointsAsScanned) {
    // The left side is missing at the least step while the top and bottom
    // can still be scanned finer: the page is not completed in this pass
    // (the next pass would drop it), so nothing is carried onto a
    // straightened page, no corner point is added and the points stay as
    // scanned for the rescan of the top and bottom.
    const Tetragon q = pdtest::RotatedRect(500, 650, 800, 1100, 2.0);
    Sample(q, 1 | 4);
    const int32_t rightCount = main->rightCount;
    const EdgePoint before = main->right[20];
    int32_t outcome = -1;
    ASSERT_EQ(Pass(4, 8, &outcome), 0);
    EXPECT_EQ(outcome, NONRECT_RESCAN);
    EXPECT_EQ(scanTb, 1);
    EXPECT_EQ(scanLr, 0);
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(main->leftCount, 0);
    EXPECT_EQ(main->rightCount, rightCount);
    EXPECT_EQ(main->right[20].x, before.x);
    EXPECT_EQ(main->extraCount, 0);
    EXPECT_EQ(second->rightCount, rightCount);
}

TEST_F(NonRectPassRun, BadInputIsRefused) {
    int32_t outcome = -1;
    EXPECT_EQ(CSkwDet_NonRectangularPass(nullptr, &outcome), -9);
    Sample(kMildPerspective);
    ASSERT_EQ(Pass(4, 4, &outcome), 0);
    NonRectPass broken = pass;
    broken.buffers[5] = nullptr;
    EXPECT_EQ(CSkwDet_NonRectangularPass(&broken, &outcome), -9);
    CorePageOutputs noSecond = out;
    noSecond.second = nullptr;
    broken = pass;
    broken.out = &noSecond;
    EXPECT_EQ(CSkwDet_NonRectangularPass(&broken, &outcome), -9);
}

}  // namespace
