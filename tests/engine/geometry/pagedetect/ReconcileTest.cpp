// Front and back of a duplex sheet made to agree: one trusted side copied
// mirrored to the other, weak angles taking the other side's, and crop sides
// that agree or pool their edge points.
#include <gtest/gtest.h>

#include <cmath>

#include "EdgeRecordFixture.h"
#include "engine/geometry/pagedetect/CSkwDetEntry.h"
#include "engine/geometry/pagedetect/CSkwDetReconcile.h"
#include "engine/geometry/pagedetect/CSkwDetCropConf.h"

namespace {

using pdtest::EdgeRecord;

constexpr int32_t W = 1000, H = 1300, DPI = 100;

PageDetectSettings Settings() {
    PageDetectSettings s{};
    s.reconcile_angles = s.reconcile_crop = 1;
    s.trust_front_side = s.trust_back_side = 1;
    s.max_side_angle_diff = 0.25;
    s.min_perc_angle_conf_diff = 80;
    s.conf_low = 40;
    s.passthrough_angle = 0.01;
    s.lms_tube_width = 3.0;
    s.min_page_rect_support = 10;
    s.lms_outside_margin = 2.0;
    s.thr_crop_crop = 4;   // 1/200 inch: 2 pixels at 100 dpi
    s.thr_lms_crop = 3;
    s.min_ok_crop_confidence_left = s.min_ok_crop_confidence_right = -1;
    s.min_ok_crop_confidence_top = s.min_ok_crop_confidence_bottom = -1;
    return s;
}

// One side of the sheet: the page at angle about (cx, 650), its edge points,
// page record and crop record.
struct SheetSide {
    SheetSide(double cx, double angle, int32_t width = W) : rec(width, H) {
        image.width = width;
        image.height = H;
        image.xDpi = image.yDpi = DPI;
        image.bits = 8;
        const Tetragon t = pdtest::RotatedRect(cx, 650, 800, 1100, angle);
        pdtest::SampleSides(t, {}, rec.get());
        g.Angle = angle;
        g.Confidence = 80;
        g.DeskewType = 2;
        g.CropConfidenceLeft = 70;
        g.CropConfidenceRight = 71;
        g.CropConfidenceTop = 72;
        g.CropConfidenceBottom = 73;
        g.CropConfidence = 70;
        page.found = 1;
        page.rect = t;
        CSkwDet_UpdateDeskewGeometry(0.01, width, H, rec.get(), nullptr, &g, &page.page);
        crop = page;
    }
    ReconcileSide View() { return {image, 0, rec.get(), &g, &failed, &page, &crop}; }
    EngineImage image{};
    EdgeRecord rec;
    SkewGeometry g{};
    int32_t failed = 1;
    PageCorners page{}, crop{};
};

TEST(Reconcile, OnlyTheFrontFoundAPage) {
    for (const int32_t dy : {0, 20}) {   // 1/200 inch
        SCOPED_TRACE(dy);
        SheetSide front(500, 1.5), back(500, 0.0);
        front.failed = 0;
        back.page.found = 0;
        back.rec->leftCount = back.rec->rightCount = back.rec->topCount = back.rec->bottomCount = 0;
        PageDetectSettings s = Settings();
        s.dx = 10;   // 5 pixels
        s.dy = dy;
        int32_t fc = -1, bc = -1;
        ASSERT_EQ(CSkwDet_ReconcileSides(s, 1, front.View(), back.View(), &fc, &bc), 0);
        EXPECT_EQ(fc, 0);
        EXPECT_EQ(bc, 1);
        EXPECT_EQ(back.failed, 0);
        EXPECT_EQ(back.g.Angle, -1.5);
        EXPECT_EQ(back.page.found, 1);
        const double ddx = 5, ddy = dy / 2;
        EXPECT_DOUBLE_EQ(back.page.rect.tlX, W - (front.page.rect.trX + ddx));
        EXPECT_DOUBLE_EQ(back.page.rect.tlY, front.page.rect.trY + ddy);
        EXPECT_DOUBLE_EQ(back.page.rect.brX, W - (front.page.rect.blX + ddx));
        EXPECT_DOUBLE_EQ(back.crop.page.trX, W - (front.crop.page.tlX + ddx));
        // The lists swap sides under the mirror; the box follows the points.
        ASSERT_EQ(back.rec->leftCount, front.rec->rightCount);
        EXPECT_DOUBLE_EQ(back.rec->left[3].x, W - (front.rec->right[3].x + ddx));
        EXPECT_DOUBLE_EQ(back.rec->left[3].y, front.rec->right[3].y + ddy);
        EXPECT_GE(back.rec->leftCapacity, H);
        EXPECT_NEAR(back.page.page.tlX, W - (front.page.page.trX + ddx), 1.0);
        EXPECT_NEAR(back.page.page.tlY, front.page.page.trY + ddy, 1.0);
    }
}

TEST(Reconcile, AWeakAngleTakesTheOtherSides) {
    struct Case {
        double front, back;
        int32_t cf, cb;
        double frontAfter;
        int32_t cfAfter, cbAfter;
    };
    const Case cases[] = {
        {1.2, -1.1, 30, 90, 1.2, 90, 90},    // sum 0.1: they agree, both take the larger
        {0.5, -1.5, 30, 90, 1.5, 90, 90},    // weak front takes the back's angle
        {0.5, -1.5, 50, 90, 0.5, 50, 90},    // 50 is above conf_low
        {0.5, -1.5, 36, 45, 1.5, 45, 45},    // 36 is 80 % of 45: taken
        {0.5, -1.5, 37, 45, 0.5, 37, 45},    // 37 is above it
        {0.5, -1.5, 90, 30, 0.5, 90, 90},    // the weak back takes the front's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.front << " " << c.cf << " / " << c.back << " " << c.cb);
        SheetSide front(500, c.front), back(500, c.back);
        front.g.Confidence = c.cf;
        back.g.Confidence = c.cb;
        PageDetectSettings s = Settings();
        s.reconcile_crop = 0;
        ASSERT_EQ(CSkwDet_ReconcileSides(s, 1, front.View(), back.View(), nullptr, nullptr), 0);
        EXPECT_DOUBLE_EQ(front.g.Angle, c.frontAfter);
        EXPECT_EQ(front.g.Confidence, c.cfAfter);
        EXPECT_EQ(back.g.Confidence, c.cbAfter);
        EXPECT_DOUBLE_EQ(back.g.Angle, c.cb < c.cf && c.cbAfter != c.cb ? -c.front : c.back);
        if (c.frontAfter != c.front) {
            // The crop confidences come across with left and right exchanged.
            EXPECT_EQ(front.g.CropConfidenceLeft, 71);
            EXPECT_EQ(front.g.CropConfidenceRight, 70);
            EXPECT_EQ(front.g.CropConfidenceTop, 72);
        }
    }
}

TEST(Reconcile, ASymmetricSheetAgreesOnEverySide) {
    SheetSide front(500, 1.0), back(500, -1.0);
    back.g.CropConfidenceTop = 90;
    int32_t fc = -1, bc = -1;
    ASSERT_EQ(CSkwDet_ReconcileSides(Settings(), 1, front.View(), back.View(), &fc, &bc), 0);
    EXPECT_EQ(front.rec->shared_sides, 0);
    EXPECT_EQ(back.rec->shared_sides, 0);
    EXPECT_EQ(fc, 0);
    EXPECT_EQ(bc, 0);
    // Agreeing pairs take the larger confidence: top 90, front left with back right 71.
    EXPECT_EQ(front.g.CropConfidenceTop, 90);
    EXPECT_EQ(front.g.CropConfidenceLeft, 71);
    EXPECT_EQ(back.g.CropConfidenceRight, 71);
    EXPECT_EQ(back.g.CropConfidenceLeft, 71);
}

TEST(Reconcile, DisagreeingSidesPoolOnlyOnEqualWidths) {
    // The back's page lies 20 pixels to the left: its left side and the
    // front's right side disagree, and so do the other vertical pair.
    for (const int32_t backWidth : {W, W + 1}) {
        SCOPED_TRACE(backWidth);
        SheetSide front(500, 0.0), back(480, 0.0, backWidth);
        PageDetectSettings s = Settings();
        s.thr_lms_crop = 0;   // every side counts as curved: disagreement pools
        s.thr_crop_crop = 2;
        int32_t pooled = -1;
        CSkwDet_ReconcileCrop(s, W, front.rec.get(), front.page, &front.g, backWidth, back.rec.get(),
                              back.page, &back.g, &pooled);
        if (backWidth != W) {
            EXPECT_EQ(pooled, 0);
            EXPECT_EQ(front.rec->shared_sides, 0);
            EXPECT_EQ(front.g.CropConfidenceTop, 72);
            continue;
        }
        EXPECT_EQ(pooled, 1);
        EXPECT_EQ(front.rec->shared_sides, PAGE_SIDE_LEFT | PAGE_SIDE_RIGHT);
        EXPECT_EQ(back.rec->shared_sides, PAGE_SIDE_LEFT | PAGE_SIDE_RIGHT);
        EXPECT_EQ(front.rec->mirror_dy, 0);
        EXPECT_EQ(back.rec->image_width, W);
    }
}

TEST(Reconcile, PooledPointsWidenTheWeakSidesBox) {
    // The back's left side (the front's right side mirrored) left no points,
    // and its top and bottom points stop 60 pixels short of the left
    // corners: its own box cuts the page. Pooled with the front's right side
    // it reaches the page's left edge again, in the box that reconciliation
    // computes and in the one the entry's output step computes afterwards.
    SheetSide front(500, 0.0), back(500, 0.0);
    const double edge = back.page.rect.tlX;
    back.rec->leftCount = 0;
    for (EdgePoint* list : {back.rec->top, back.rec->bottom}) {
        const int32_t n = list == back.rec->top ? back.rec->topCount : back.rec->bottomCount;
        for (int32_t i = 0; i < n; ++i)
            if (list[i].x < edge + 60) list[i].cls = EDGE_DROPPED;
    }
    CSkwDet_UpdateDeskewGeometry(0.01, W, H, back.rec.get(), nullptr, &back.g, &back.page.page);
    ASSERT_GT(back.page.page.tlX, edge + 50);
    const double frontLeft = front.page.page.tlX;
    int32_t fc = -1, bc = -1;
    ASSERT_EQ(CSkwDet_ReconcileSides(Settings(), 1, front.View(), back.View(), &fc, &bc), 0);
    EXPECT_EQ(bc, 1);
    EXPECT_NE(back.rec->shared_sides & PAGE_SIDE_LEFT, 0);
    EXPECT_NEAR(back.page.page.tlX, edge, 1.0);
    EXPECT_NEAR(back.page.page.blX, edge, 1.0);
    EXPECT_GE(back.g.CropConfidenceLeft, 80);   // from the front's points alone
    EXPECT_DOUBLE_EQ(front.page.page.tlX, frontLeft);   // the front had all its points

    PageDetectSettings s = Settings();
    s.auto_deskew = s.auto_crop = 1;
    PageDetectResults r{};
    r.geometry = back.g;
    CSkwDet_OutputGeometry(s, &back.image, &r, &back.page, nullptr, 0, back.rec.get(), front.rec.get());
    EXPECT_NEAR(r.usePage.tlX, edge, 1.0);
    EXPECT_NEAR(r.usePage.blX, edge, 1.0);
}

TEST(Reconcile, LinePositions) {
    const PagePoint a{0, 10}, b{100, 10};
    EXPECT_EQ(CSkwDet_SideOfHorizontalLine(a, b, {50, 5}), LINE_ABOVE);
    EXPECT_EQ(CSkwDet_SideOfHorizontalLine(a, b, {50, 15}), LINE_BELOW);
    EXPECT_EQ(CSkwDet_SideOfHorizontalLine(a, b, {50, 10.0005}), LINE_ON);
    EXPECT_EQ(CSkwDet_SideOfHorizontalLine(b, a, {50, 5}), LINE_ABOVE);
    const PagePoint c{10, 0}, d{10, 100};
    EXPECT_EQ(CSkwDet_SideOfVerticalLine(c, d, {5, 50}), LINE_LEFT);
    EXPECT_EQ(CSkwDet_SideOfVerticalLine(c, d, {15, 50}), LINE_RIGHT);
    EXPECT_EQ(CSkwDet_SideOfVerticalLine(d, c, {15, 50}), LINE_RIGHT);
}

}  // namespace
