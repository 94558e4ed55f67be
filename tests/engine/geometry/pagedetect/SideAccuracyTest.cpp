// Rendered A4 sides through the page-detection entry on white, gray and dark
// scanner backgrounds at 150 to 300 dpi and several angles: the angle, the
// fitted page rectangle (the side curves' offsets run through its corners)
// and the page box against the rendered truth; and a 1-bit side whose
// streak list is checked against the side itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "PageDetectStore.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDetEntry.h"
#include "engine/geometry/pagedetect/CSkwDetSide.h"
#include "tests/support/side_render.h"

namespace {

using testsupport::MaxCornerDistance;
using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

constexpr double kA4Width = 8.27, kA4Height = 11.69;   // inches

struct Backdrop {
    const char* name;
    ColorBGR background, paper;
};
// Paper 35 levels below a white background: with less contrast the side
// windows match paper as background and the sides move into the page.
constexpr Backdrop kWhite{"white", {250, 251, 252}, {213, 215, 217}};
constexpr Backdrop kGray{"gray", {128, 130, 132}, {238, 240, 242}};
constexpr Backdrop kDark{"dark", {30, 32, 34}, {238, 240, 242}};

// An A4 page with half an inch of background on every side.
SideScene A4(const Backdrop& b, int dpi, double angle, int bits = 24) {
    SideScene s;
    s.bits = bits;
    s.dpi = dpi;
    s.pageWidth = kA4Width * dpi;
    s.pageHeight = kA4Height * dpi;
    s.width = static_cast<int>(s.pageWidth) + dpi;
    s.height = static_cast<int>(s.pageHeight) + dpi;
    s.angle = angle;
    s.background = b.background;
    s.backgroundNoise = 2;
    s.paper = b.paper;
    return s;
}

// The corners where the side curves' fitted lines (x = b y + c for left and
// right, y = b x + c for top and bottom) meet.
Tetragon FittedCorners(const PageDetectResults& r) {
    auto meet = [](const SideCurve& v, const SideCurve& h, double* x, double* y) {
        *x = (v.b * h.c + v.c) / (1.0 - v.b * h.b);
        *y = h.b * *x + h.c;
    };
    Tetragon t;
    meet(r.left, r.top, &t.tlX, &t.tlY);
    meet(r.right, r.top, &t.trX, &t.trY);
    meet(r.left, r.bottom, &t.blX, &t.blY);
    meet(r.right, r.bottom, &t.brX, &t.brY);
    return t;
}

class SideAccuracy : public PageDetectStore {
protected:
    void SetUp() override {
        PageDetectStore::SetUp();
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
        SetInt(ATTR_STORE_PAGE, "auto_deskew", 1);
        SetInt(ATTR_STORE_PAGE, "auto_crop", 1);
    }
    PageDetectSettings Settings(int bits) {
        PageDetectSettings s{};
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, 1, &s, nullptr), 0);
        return s;
    }
};

TEST_F(SideAccuracy, CornersAndAngleOnThreeBackgrounds) {
    struct Case {
        const Backdrop& backdrop;
        int dpi;
        double angle;
    } cases[] = {
        {kWhite, 150, 0.0}, {kWhite, 200, 1.5}, {kWhite, 300, -2.0},
        {kGray, 150, 3.0}, {kGray, 200, -2.0}, {kGray, 300, 1.5},
        {kDark, 150, -2.0}, {kDark, 200, 0.0}, {kDark, 300, 3.0},
    };
    for (const Case& c : cases) {
        RenderedSide side = RenderSide(A4(c.backdrop, c.dpi, c.angle));
        PageDetectSettings s = Settings(24);
        EngineImage im = side.View();
        PageDetectResults r{};
        const std::string what = std::string(c.backdrop.name) + " " + std::to_string(c.dpi) + " dpi " +
                                 std::to_string(c.angle);
        ASSERT_GE(CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, &im, &r, nullptr, nullptr, nullptr), 0)
            << what;
        EXPECT_NEAR(r.geometry.Angle, c.angle, 0.03) << what;
        EXPECT_LE(MaxCornerDistance(FittedCorners(r), side.truth), 2.0) << what;
        // The page box is the turned extent of every live edge point with half
        // a pixel to spare: the outermost points, not the fitted sides, set
        // it, so it lies a pixel or so further out.
        EXPECT_LE(MaxCornerDistance(r.page, side.truth), 3.5) << what;
        if (HasFailure()) testsupport::KeepSideIfFailed("side_accuracy", side);
    }
}

// A 1-bit scan searched on itself: its streak list is checked against the
// side image, which is the 1-bit image too. A light streak over the dark
// background left of the page is masked and the page is found.
TEST_F(SideAccuracy, BitonalSideWithAStreak) {
    SideScene scene = A4(kDark, 150, 1.5, 1);
    scene.streakColumn = 40;
    scene.streakWidth = 2;
    scene.streak = ColorBGR{255, 255, 255};
    RenderedSide side = RenderSide(scene);
    PageDetectSettings s = Settings(1);
    s.page_already_deskewed_and_cropped = 0;
    EngineImage im = side.View();
    PageDetectResults r{};
    ASSERT_GE(CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, &im, &r, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(r.geometry.Angle, 1.5, 0.05);
    EXPECT_LE(MaxCornerDistance(FittedCorners(r), side.truth), 2.0);
    if (HasFailure()) testsupport::KeepSideIfFailed("side_bitonal_streak", side);
}

// The plain and the packed forms of the window statistics and scans find
// the same page, to the last bit of the results, on backgrounds where the
// windows decide the most: paper on a white lid of its own level, light
// paper on a white background, a mottled backing, a page filling the frame,
// a gray lid, and a dark background walked with the local background search
// and the double check.
TEST_F(SideAccuracy, PlainAndPackedFormsFindTheSamePage) {
    constexpr Backdrop kLid{"lid", {250, 251, 252}, {250, 251, 252}};
    constexpr Backdrop kLight{"light", {250, 251, 252}, {228, 230, 232}};
    constexpr Backdrop kMottled{"mottled", {40, 42, 44}, {238, 240, 242}};
    struct Case {
        const Backdrop& backdrop;
        int bits;
        bool textured, fills, local;
    } cases[] = {
        {kLid, 24, false, false, false},  {kLight, 24, false, false, false}, {kMottled, 24, true, false, false},
        {kLid, 24, false, true, false},   {kLid, 8, false, false, false},    {kDark, 24, false, false, true},
        {kMottled, 8, true, false, true},
    };
    for (const Case& c : cases) {
        SideScene scene = A4(c.backdrop, 150, 1.5, c.bits);
        scene.paperNoise = 2;
        if (c.textured) scene.backgroundTexture = 25;
        if (c.fills) {
            scene.pageWidth = scene.width + 30;
            scene.pageHeight = scene.height + 30;
        }
        RenderedSide side = RenderSide(scene);
        PageDetectResults results[2];
        for (int plain : {1, 0}) {
            PageDetectSettings s = Settings(c.bits);
            if (c.local) {
                s.Local_Bkg_Search = 1;
                s.double_bkg_check = 1;
            }
            EngineImage im = side.View();
            std::memset(&results[plain], 0, sizeof results[plain]);
            CpuFormsLimit forms(plain ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
            const EngineStatus status =
                CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, &im, &results[plain], nullptr, nullptr, nullptr);
            ASSERT_GE(status, 0) << c.backdrop.name;
        }
        EXPECT_EQ(std::memcmp(&results[0], &results[1], sizeof results[0]), 0)
            << c.backdrop.name << " " << c.bits << " bits: angle " << results[1].geometry.Angle << " against "
            << results[0].geometry.Angle;
    }
}

}  // namespace
