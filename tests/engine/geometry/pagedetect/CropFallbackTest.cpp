// Crop sides too weak to trust pushed out to the image margin: the
// thresholds, when the whole image is kept, and the corner points and page
// box a failing side leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "EdgeRecordFixture.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"

namespace {

using pdtest::EdgeRecord;

constexpr int32_t W = 1000, H = 1300, DPI = 100;

PageDetectSettings Settings() {
    PageDetectSettings s{};
    s.min_ok_crop_confidence_left = s.min_ok_crop_confidence_right = -1;
    s.min_ok_crop_confidence_top = s.min_ok_crop_confidence_bottom = -1;
    s.min_ok_crop_sides = 2;
    s.overscan = 1;
    s.overscan_angle_thr = 2.0;
    s.passthrough_angle = 0.01;
    return s;
}

EngineImage Image() {
    EngineImage im{};
    im.width = W;
    im.height = H;
    im.bits = 8;
    im.channels = 1;
    im.xDpi = im.yDpi = DPI;
    return im;
}

// A page of edge points at angle with its box worked out as detection would.
struct Side {
    explicit Side(double angle) : rec(W, H) {
        pdtest::SampleSides(pdtest::RotatedRect(500, 650, 800, 1100, angle), {}, rec.get());
        g.Angle = angle;
        g.CropConfidenceLeft = g.CropConfidenceRight = g.CropConfidenceTop = g.CropConfidenceBottom = 80;
        g.CropConfidence = 80;
        CSkwDet_UpdateDeskewGeometry(0.01, W, H, rec.get(), nullptr, &g, &box);
    }
    bool HasExtra(double x, double y) const {
        const EdgeFitRecord* r = const_cast<EdgeRecord&>(rec).get();
        for (int32_t i = 0; i < r->extraCount; ++i)
            if (std::abs(r->extra[i].x - x) < 1e-9 && std::abs(r->extra[i].y - y) < 1e-9) return true;
        return false;
    }
    EdgeRecord rec;
    SkewGeometry g{};
    Tetragon box{};
};

TEST(CropFallback, ThresholdsRiseAsTheSkewFalls) {
    struct Case {
        double angle;
        int32_t top;
    };
    for (const Case c : {Case{0.0, 65}, Case{3.0, 49}, Case{-3.0, 49}, Case{5.0, 40}, Case{8.0, 40}}) {
        PageDetectSettings s = Settings();
        s.min_ok_crop_confidence_top = s.min_ok_crop_confidence_bottom = 40;
        SkewGeometry g{};
        g.Angle = c.angle;
        const CropThresholds t = CSkwDet_CropThresholds(s, &g);
        EXPECT_EQ(t.top, c.top) << c.angle;
        EXPECT_EQ(t.bottom, c.top) << c.angle;
    }
    // Minimums below 1 are taken as they are; left and right never move.
    PageDetectSettings s = Settings();
    s.min_ok_crop_confidence_left = 30;
    SkewGeometry g{};
    const CropThresholds t = CSkwDet_CropThresholds(s, &g);
    EXPECT_EQ(t.top, -1);
    EXPECT_EQ(t.bottom, -1);
    EXPECT_EQ(t.left, 30);
    // Without overscan a skew below the overscan angle fails the top.
    s.min_ok_crop_confidence_top = 10;
    s.overscan = 0;
    g.Angle = 1.9;
    g.CropConfidenceTop = 100;
    EXPECT_EQ(CSkwDet_CropThresholds(s, &g).top, 100);
    EXPECT_EQ(g.CropConfidenceTop, 99);
    g.Angle = 2.0;
    g.CropConfidenceTop = 100;
    EXPECT_EQ(CSkwDet_CropThresholds(s, &g).top, 10 + 9 * 90 / 25);
    EXPECT_EQ(g.CropConfidenceTop, 100);
}

TEST(CropFallback, DefaultMinimumsChangeNothing) {
    Side side(1.5);
    const Tetragon before = side.box;
    int32_t keep = 7;
    CSkwDet_CropFallback(Settings(), Image(), &side.g, side.rec.get(), nullptr, &side.box, &keep);
    EXPECT_EQ(keep, 0);
    EXPECT_EQ(side.rec->extraCount, 0);
    EXPECT_EQ(std::memcmp(&before, &side.box, sizeof before), 0);
}

TEST(CropFallback, KeepsTheWholeImageWithoutPointsOrEnoughPassingSides) {
    {
        Side side(1.0);
        side.rec->leftCount = side.rec->rightCount = side.rec->topCount = side.rec->bottomCount = 0;
        int32_t keep = 0;
        CSkwDet_CropFallback(Settings(), Image(), &side.g, side.rec.get(), nullptr, &side.box, &keep);
        EXPECT_EQ(keep, 1);
    }
    {
        Side side(1.0);
        PageDetectSettings s = Settings();
        s.min_ok_crop_confidence_left = s.min_ok_crop_confidence_right = 90;
        s.min_ok_crop_confidence_top = 10;   // raised to 65 at one degree ...
        side.g.CropConfidenceTop = 60;       // ... so the top fails too
        int32_t keep = 0;
        CSkwDet_CropFallback(s, Image(), &side.g, side.rec.get(), nullptr, &side.box, &keep);
        EXPECT_EQ(keep, 1);
        EXPECT_EQ(side.rec->extraCount, 0);
    }
}

TEST(CropFallback, FailingLeftAndTopLetTheImageCornerIntoTheBox) {
    Side side(2.0);
    PageDetectSettings s = Settings();
    s.min_ok_crop_confidence_left = 90;
    s.min_ok_crop_confidence_top = 90;   // capped at 65
    side.g.CropConfidenceTop = 50;
    const Tetragon before = side.box;
    int32_t keep = 0;
    CSkwDet_CropFallback(s, Image(), &side.g, side.rec.get(), nullptr, &side.box, &keep);
    EXPECT_EQ(keep, 0);
    EXPECT_EQ(side.g.CropConfidence, 50);
    EXPECT_TRUE(side.HasExtra(0, 0));
    EXPECT_FALSE(side.HasExtra(W - 1, 0));
    EXPECT_FALSE(side.HasExtra(0, H - 1));
    EXPECT_FALSE(side.HasExtra(W - 1, H - 1));
    // The left side's ends lie on the left border, the top side's on the top.
    int32_t onLeft = 0, onTop = 0;
    for (int32_t i = 0; i < side.rec->extraCount; ++i) {
        onLeft += side.rec->extra[i].x == 0.0;
        onTop += side.rec->extra[i].y == 0.0;
    }
    EXPECT_GE(onLeft, 2);
    EXPECT_GE(onTop, 2);
    // The box grew to the left and upwards; its right and bottom stayed.
    EXPECT_LT(side.box.tlX, before.tlX - 50);
    EXPECT_LT(side.box.tlY, before.tlY - 50);
    // The image corner lies inside the new left and top sides (to within a
    // rounding of the box).
    auto beyond = [](double x0, double y0, double x1, double y1, double rx, double ry) {
        const double len = std::hypot(x1 - x0, y1 - y0);
        auto g = [&](double x, double y) { return ((y1 - y0) * (x - x0) - (y - y0) * (x1 - x0)) / len; };
        return g(0, 0) * (g(rx, ry) > 0 ? 1 : -1);   // > 0: on the outer side
    };
    const Tetragon& b = side.box;
    EXPECT_LE(beyond(b.tlX, b.tlY, b.blX, b.blY, b.tlX - 1, b.tlY), 0.5);
    EXPECT_LE(beyond(b.tlX, b.tlY, b.trX, b.trY, b.tlX, b.tlY - 1), 0.5);
    EXPECT_NEAR(side.box.brX, before.brX, 2.0);
    EXPECT_NEAR(side.box.brY, before.brY, 2.0);
}

TEST(CropFallback, WithoutOverscanTheTopReachesTheTopMargin) {
    Side side(0.8);
    PageDetectSettings s = Settings();
    s.overscan = 0;
    s.min_ok_crop_confidence_top = 40;
    s.offsets_top = 20;   // 1/200 inch: 10 pixels at 100 dpi
    int32_t keep = 0;
    CSkwDet_CropFallback(s, Image(), &side.g, side.rec.get(), nullptr, &side.box, &keep);
    EXPECT_EQ(keep, 0);
    EXPECT_EQ(side.g.CropConfidenceTop, 99);
    ASSERT_EQ(side.rec->extraCount, 2);   // the two top ends; the image corners lie outside
    EXPECT_EQ(side.rec->extra[0].y, 10.0);
    EXPECT_EQ(side.rec->extra[1].y, 10.0);
    EXPECT_LE(std::min(side.box.tlY, side.box.trY), 11.0);
}

}  // namespace
