// Shadow removal: the threshold and background level, the clamp between the
// side lines, a rendered page whose shadowed sides come out at the page,
// the side correction and its least counts, points whose windows would leave
// the image, and the failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EdgeRecordFixture.h"
#include "engine/core/base/Mem.h"
#include "engine/geometry/pagedetect/CSkwDetShadow.h"
#include "support/TestImage.h"
#include "support/side_render.h"

namespace {

using pdtest::EdgeRecord;
using test_support::MakeImage;

PageDetectSettings Removal() {
    PageDetectSettings s;
    std::memset(&s, 0, sizeof s);
    s.Remove_Shadows = 1;
    s.Remove_Shadows_Left = s.Remove_Shadows_Right = s.Remove_Shadows_Top = s.Remove_Shadows_Bottom = 1;
    s.Shadow_Diff = 16;
    s.Shadow_Step = 2;
    s.Shadow_Dist = 50;
    s.Shadow_Min_Edge_Perc = 25;
    s.Shadow_Min_Side_Count = 5;
    s.offsets_left = s.offsets_right = s.offsets_top = s.offsets_bottom = 2;
    return s;
}

BkgCornerStats Level(int b, int g, int r) {
    BkgCornerStats s;
    std::memset(&s, 0, sizeof s);
    s.channel[0][BKG_LEVEL] = b;
    s.channel[1][BKG_LEVEL] = g;
    s.channel[2][BKG_LEVEL] = r;
    return s;
}

Tetragon Rect(double l, double t, double r, double b) { return Tetragon{l, t, r, t, l, b, r, b}; }

TEST(ShadowRemoval, ThresholdAndBackgroundLevel) {
    struct Case {
        int level, want;
    } cases[] = {{250, 16}, {232, 16}, {231, 17}, {216, 32}, {200, 32}, {0, 32}};
    for (const Case& c : cases) EXPECT_EQ(CSkwDet_ShadowRemovalThreshold(16, c.level), c.want) << c.level;
    const BkgCornerStats bgr = Level(200, 220, 240);
    EXPECT_EQ(CSkwDet_ShadowBkgLevel(&bgr, 24), 222);
    EXPECT_EQ(CSkwDet_ShadowBkgLevel(&bgr, 8), 200);
}

TEST(ShadowRemoval, ClampBetweenTheSideLines) {
    // Lines x = 10 + 0.1 y, x = 90 + 0.1 y, y = 5 - 0.1 x, y = 80 - 0.1 x.
    struct Case {
        EdgePoint in;
        double x, y;
    } cases[] = {
        {{50, 40, 11}, 50, 40},     // inside: unchanged
        {{0, 40, 11}, 14, 40},      // left of the left line
        {{100, 40, 11}, 94, 40},
        {{50, 0, 11}, 50, 0},       // y = 5 - 5 = 0 on the top line
        {{50, -3, 11}, 50, 0},
        {{0, 100, 11}, 20, 78},     // x first (10 + 10), then y with the new x (80 - 2)
    };
    for (const Case& c : cases) {
        EdgePoint p = c.in;
        CSkwDet_ClampPointToLines(&p, -0.1, 0.1, 10, 90, 5, 80);
        EXPECT_DOUBLE_EQ(p.x, c.x) << c.in.x << "," << c.in.y;
        EXPECT_DOUBLE_EQ(p.y, c.y) << c.in.x << "," << c.in.y;
        EXPECT_EQ(p.cls, 11);
    }
}

// The page's corners by the one-slope rectangle fit of the record's points
// (on a copy, since the fit reclassifies them).
Tetragon FitCorners(EdgeFitRecord* rec, int w, int h) {
    EdgeRecord copy(w, h);
    auto take = [](const EdgePoint* from, int32_t n, EdgePoint* to, int32_t* count) {
        std::copy(from, from + n, to);
        *count = n;
    };
    take(rec->left, rec->leftCount, copy->left, &copy->leftCount);
    take(rec->right, rec->rightCount, copy->right, &copy->rightCount);
    take(rec->top, rec->topCount, copy->top, &copy->topCount);
    take(rec->bottom, rec->bottomCount, copy->bottom, &copy->bottomCount);
    SideFit fit{};
    EdgeFit_FitSides(20, EDGE_SMOOTH, copy.get(), &fit);
    Tetragon t{};
    Tetra_FromRotatedRect(fit, &t);
    return t;
}

TEST(ShadowRemoval, ShadowedSidesComeOutAtThePage) {
    // A page on a bright background, a shadow fading over 14 pixels along
    // its left and top sides. The edge points are where the image first
    // leaves the background coming from each border (the shadow's outer
    // border on two sides): the fitted corners lie far off; after the
    // removal they lie at the page.
    for (double angle : {0.0, 1.2, -2.0}) {
        for (int bits : {8, 24}) {
            testsupport::SideScene scene;
            scene.width = 700;
            scene.height = 800;
            scene.dpi = 100;
            scene.bits = bits;
            scene.pageWidth = 520;
            scene.pageHeight = 620;
            scene.angle = angle;
            scene.background = ColorBGR{200, 200, 200};
            scene.paper = ColorBGR{245, 245, 245};
            scene.shadowSides = testsupport::SIDE_LEFT | testsupport::SIDE_TOP;
            scene.shadowWidth = 14;
            scene.shadowDepth = 110;
            testsupport::RenderedSide side = testsupport::RenderSide(scene);
            const EngineImage image = side.View();
            const int bpp = bits / 8;
            auto off = [&](int x, int y) { return std::abs(side.Row(y)[x * bpp + 1] - 200) > 20; };

            EdgeRecord rec(image.width, image.height);
            ASSERT_TRUE(rec.ok());
            const Tetragon& t = side.truth;
            for (int y = static_cast<int>(std::max(t.tlY, t.trY)) + 10; y < std::min(t.blY, t.brY) - 10; y += 4) {
                int l = 0, r = image.width - 1;
                while (!off(l, y)) ++l;
                while (!off(r, y)) --r;
                rec->left[rec->leftCount++] = {double(l), double(y), EDGE_SMOOTH};
                rec->right[rec->rightCount++] = {double(r), double(y), EDGE_SMOOTH};
            }
            for (int x = static_cast<int>(std::max(t.tlX, t.blX)) + 10; x < std::min(t.trX, t.brX) - 10; x += 4) {
                int top = 0, bottom = image.height - 1;
                while (!off(x, top)) ++top;
                while (!off(x, bottom)) --bottom;
                rec->top[rec->topCount++] = {double(x), double(top), EDGE_SMOOTH};
                rec->bottom[rec->bottomCount++] = {double(x), double(bottom), EDGE_SMOOTH};
            }
            const std::string what = std::to_string(angle) + " degrees, " + std::to_string(bits) + " bits";
            const Tetragon before = FitCorners(rec.get(), image.width, image.height);
            const double errorBefore = testsupport::MaxCornerDistance(before, t);
            EXPECT_GT(errorBefore, 8.0) << what;

            const BkgCornerStats bkg = Level(200, 200, 200);
            ASSERT_EQ(CSkwDet_RemoveShadows(Removal(), image, &bkg, before, rec.get()), 0) << what;
            const double errorAfter = testsupport::MaxCornerDistance(FitCorners(rec.get(), image.width, image.height), t);
            EXPECT_LT(errorAfter, 3.0) << what;

            // With the removal off on every side nothing changes.
            EdgeRecord again(image.width, image.height);
            std::copy(rec->left, rec->left + rec->leftCount, again->left);
            again->leftCount = rec->leftCount;
            PageDetectSettings off4 = Removal();
            off4.Remove_Shadows_Left = off4.Remove_Shadows_Right = off4.Remove_Shadows_Top =
                off4.Remove_Shadows_Bottom = 0;
            ASSERT_EQ(CSkwDet_RemoveShadows(off4, image, &bkg, before, again.get()), 0);
            for (int i = 0; i < rec->leftCount; ++i) ASSERT_EQ(again->left[i].x, rec->left[i].x);
            if (HasFailure()) testsupport::KeepSideIfFailed("shadow_removal", side);
        }
    }
}

// A gray image 120 x 200 at 100 dpi (D = 25): background 200 left of column
// 40; from row 50 down a shadow fading from 190 at column 40 to 100 at 49
// and paper (245) from column pageAt[y] (50 unless given); rows above 50 are
// background only.
ImageOwner LeftShadow(const std::vector<std::pair<int, int>>& pageAt = {}) {
    ImageOwner img = MakeImage(8, 1, 120, 200, 100, 100);
    for (int y = 0; y < 200; ++y) {
        int page = 50;
        for (const auto& pa : pageAt)
            if (pa.first == y) page = pa.second;
        for (int x = 0; x < 120; ++x) {
            int v = 200;
            if (y >= 50 && x >= 40) v = x >= page ? 245 : std::max(100, 190 - 10 * (x - 40));
            img->rows[y][x] = static_cast<uint8_t>(v);
        }
    }
    return img;
}

TEST(ShadowRemoval, SideCorrectionNeedsEnoughMarkedPoints) {
    // Ten points at column 40 on rows 60 .. 150 (inside the inner span 45 ..
    // 155 of the page 40..110 x 20..180); walked points move to 50. A corner
    // point at (40, 30) on plain background is neither moved nor marked; it
    // is clamped to the left line, which only a corrected side moves to 50.
    // Five walked points are not more than the least count 5.
    const BkgCornerStats bkg = Level(200, 200, 200);
    ImageOwner img = LeftShadow();
    for (int walked : {5, 6}) {
        EdgeRecord rec(120, 200);
        for (int i = 0; i < 10; ++i)
            rec->left[rec->leftCount++] = {40.0, 60.0 + 10 * i, i < walked ? EDGE_SMOOTH : 1};
        rec->left[rec->leftCount++] = {40.0, 30.0, 2};
        ASSERT_EQ(CSkwDet_RemoveShadows(Removal(), *img, &bkg, Rect(40, 20, 110, 180), rec.get()), 0);
        // The points of class 1 are not walked but clamped like the corner.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(rec->left[i].x, i < walked || walked > 5 ? 50.0 : 40.0) << walked << " " << i;
        EXPECT_EQ(rec->left[10].x, walked > 5 ? 50.0 : 40.0) << walked;
        EXPECT_EQ(rec->left[10].y, 30.0);
    }
    // The percentage counts too: 6 of 30 points is not above 30 x 25 / 100 = 7.
    EdgeRecord rec(120, 200);
    for (int i = 0; i < 30; ++i) rec->left[rec->leftCount++] = {40.0, 60.0 + 3 * i, i < 6 ? EDGE_SMOOTH : 1};
    rec->left[rec->leftCount++] = {40.0, 30.0, 2};
    ASSERT_EQ(CSkwDet_RemoveShadows(Removal(), *img, &bkg, Rect(40, 20, 110, 180), rec.get()), 0);
    EXPECT_EQ(rec->left[30].x, 40.0);
}

TEST(ShadowRemoval, PointsStickingOutArePulledBack) {
    // Row 80's page starts at 44: its point sticks out by 6 against both
    // marked neighbours (row 70 at 50, and a point at 66 beyond the walk
    // limit 65, marked without moving). It is pulled to 50; the side line
    // goes to the outermost marked point, 50.
    const BkgCornerStats bkg = Level(200, 200, 200);
    ImageOwner img = LeftShadow({{80, 44}});
    EdgeRecord rec(120, 200);
    const double ys[] = {60, 70, 80, 90, 100, 110, 120, 130};
    const double xs[] = {40, 40, 40, 66, 40, 40, 40, 40};
    for (int i = 0; i < 8; ++i) rec->left[rec->leftCount++] = {xs[i], ys[i], EDGE_SMOOTH};
    rec->left[rec->leftCount++] = {40.0, 30.0, 2};   // corner point: clamped to 50
    ASSERT_EQ(CSkwDet_RemoveShadows(Removal(), *img, &bkg, Rect(40, 20, 110, 180), rec.get()), 0);
    EXPECT_EQ(rec->left[2].x, 50.0);
    EXPECT_EQ(rec->left[3].x, 66.0);
    EXPECT_EQ(rec->left[8].x, 50.0);
}

TEST(ShadowRemoval, PointsWhoseWindowsLeaveTheImageAreNotWalked) {
    const BkgCornerStats bkg = Level(200, 200, 200);
    ImageOwner img = LeftShadow();
    EdgeRecord rec(120, 200);
    // Rows 0 and 199 (the window takes a row each side), column 1 (it takes
    // three columns each side); top points in column 1 and 118.
    rec->left[rec->leftCount++] = {40.0, 0.0, EDGE_SMOOTH};
    rec->left[rec->leftCount++] = {40.0, 199.0, EDGE_SMOOTH};
    rec->left[rec->leftCount++] = {1.0, 100.0, EDGE_SMOOTH};
    rec->top[rec->topCount++] = {1.0, 30.0, EDGE_SMOOTH};
    rec->top[rec->topCount++] = {118.0, 30.0, EDGE_SMOOTH};
    PageDetectSettings s = Removal();
    s.Remove_Shadows_Left = s.Remove_Shadows_Top = 3;   // no stop flags
    const Tetragon page = Rect(0, 0, 119, 199);
    ASSERT_EQ(CSkwDet_RemoveShadows(s, *img, &bkg, page, rec.get()), 0);
    EXPECT_EQ(rec->left[0].x, 40.0);
    EXPECT_EQ(rec->left[1].x, 40.0);
    EXPECT_EQ(rec->left[2].x, 1.0);
    EXPECT_EQ(rec->top[0].y, 30.0);
    EXPECT_EQ(rec->top[1].y, 30.0);
}

int FailAll(size_t, void*) { return 1; }

TEST(ShadowRemoval, FailurePaths) {
    const BkgCornerStats bkg = Level(200, 200, 200);
    ImageOwner img = LeftShadow();
    EdgeRecord rec(120, 200);
    rec->left[rec->leftCount++] = {40.0, 60.0, EDGE_SMOOTH};
    const Tetragon page = Rect(40, 20, 110, 180);
    Mem_SetFaultHook(FailAll, nullptr);
    const EngineStatus st = CSkwDet_RemoveShadows(Removal(), *img, &bkg, page, rec.get());
    Mem_SetFaultHook(nullptr, nullptr);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(rec->left[0].x, 40.0);

    EXPECT_EQ(CSkwDet_RemoveShadows(Removal(), *img, nullptr, page, rec.get()), -9);
    EXPECT_EQ(CSkwDet_RemoveShadows(Removal(), *img, &bkg, page, nullptr), -9);
    // 1-bit images and a page without height: nothing done.
    ImageOwner bw = MakeImage(1, 1, 120, 200);
    EXPECT_EQ(CSkwDet_RemoveShadows(Removal(), *bw, &bkg, page, rec.get()), 0);
    EXPECT_EQ(CSkwDet_RemoveShadows(Removal(), *img, &bkg, Rect(40, 20, 110, 20), rec.get()), 0);
    EXPECT_EQ(rec->left[0].x, 40.0);
    // Empty lists are fine.
    EdgeRecord empty(120, 200);
    EXPECT_EQ(CSkwDet_RemoveShadows(Removal(), *img, &bkg, page, empty.get()), 0);
}

}  // namespace
