// Crop sides that show no page edge: the edge-step test along a side and the
// move of such sides out to the content, on small drawn pages at 100 dpi.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "support/TestImage.h"

namespace {

using test_support::MakeImage;

constexpr int kW = 400, kH = 500, kDpi = 100;

// A gray image of the background level with a page rectangle of the paper
// level and a block of ink (inclusive bounds).
ImageOwner Scene(int background, int paper, int px0, int py0, int px1, int py1, int ix0, int iy0, int ix1,
                 int iy1) {
    ImageOwner im = MakeImage(8, 1, kW, kH, kDpi, kDpi);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int v = background;
            if (x >= px0 && x <= px1 && y >= py0 && y <= py1) v = paper;
            if (x >= ix0 && x <= ix1 && y >= iy0 && y <= iy1) v = ((x + y) % 3 == 0) ? 20 : paper;
            im->rows[y][x] = static_cast<uint8_t>(v);
        }
    return im;
}

Tetragon Box(double x0, double y0, double x1, double y1) { return Tetragon{x0, y0, x1, y0, x0, y1, x1, y1}; }

TEST(ContentKeep, ASideIsAnEdgeWhereTheLevelStepsAcrossIt) {
    struct Case {
        const char* what;
        int background, paper;
        Tetragon box;
        int32_t side;
        bool edge;
    } cases[] = {
        {"paper on a dark background", 40, 240, Box(50, 60, 350, 440), PAGE_SIDE_LEFT, true},
        {"paper 15 levels below a white lid", 255, 240, Box(50, 60, 350, 440), PAGE_SIDE_BOTTOM, true},
        {"paper 4 levels below the lid", 255, 251, Box(50, 60, 350, 440), PAGE_SIDE_RIGHT, false},
        {"the ends of text on a white lid", 255, 255, Box(100, 100, 300, 400), PAGE_SIDE_LEFT, false},
        {"a side on the image's border", 255, 255, Box(0, 0, kW - 1, kH - 1), PAGE_SIDE_TOP, true},
    };
    for (const Case& c : cases) {
        ImageOwner im = Scene(c.background, c.paper, 50, 60, 350, 440, 100, 100, 300, 400);
        const int32_t support = CSkwDet_SideEdgeSupport(*im, c.box, c.side, kDpi);
        EXPECT_EQ(support >= PAGE_EDGE_SUPPORT_PERCENT, c.edge) << c.what << ": " << support;
    }
}

// A box fitted to the ink's ends on a white lid grows to the ink plus the
// margin (2/200 inch and a pixel); a box on the page's edges on a dark
// background stays; a box built from nothing on a blank page is refused.
TEST(ContentKeep, SidesWithoutAnEdgeMoveOutToTheContent) {
    PageDetectSettings s{};
    s.offsets_left = s.offsets_right = s.offsets_top = s.offsets_bottom = 2;
    auto run = [&](const EngineImage& im, int32_t noEdges, Tetragon* box, EdgeFitRecord* rec) {
        SkewGeometry g{};
        g.skew_valid = 1;
        return CSkwDet_KeepContentInside(s, im, noEdges, &g, rec, nullptr, box, nullptr, nullptr);
    };
    EdgeFitRecord rec;
    EdgeFit_Init(&rec);
    ASSERT_EQ(EdgeFit_Alloc(kW, kH, &rec), 0);
    const double margin = 2 * kDpi / 200 + 1;

    // Ink from (100, 100) to (300, 400); the box cuts 40 px off its right.
    ImageOwner white = Scene(255, 255, 0, 0, kW - 1, kH - 1, 100, 100, 300, 400);
    Tetragon box = Box(100, 100, 260, 400);
    rec.leftCount = 1;
    rec.left[0] = {100, 100, 0};
    ASSERT_EQ(run(*white, 0, &box, &rec), 1);
    EXPECT_NEAR(box.trX, 300 + margin, 1.01);
    EXPECT_NEAR(box.tlX, 100 - margin, 1.01);
    EXPECT_NEAR(box.blY, 400 + margin, 1.01);

    // The page's edges on a dark background: nothing moves.
    ImageOwner dark = Scene(40, 240, 50, 60, 350, 440, 100, 100, 300, 400);
    rec.extraCount = 0;
    box = Box(50, 60, 350, 440);
    ASSERT_EQ(run(*dark, 0, &box, &rec), 1);
    EXPECT_EQ(rec.extraCount, 0);
    EXPECT_EQ(box.trX, 350.0);

    // Paper 15 levels below a white lid: the box at the ink's ends goes out
    // to the page's faint edges, (50, 60) to (350, 440).
    ImageOwner faint = Scene(255, 240, 50, 60, 350, 440, 100, 100, 300, 400);
    rec.extraCount = 0;
    box = Box(100, 100, 260, 400);
    ASSERT_EQ(run(*faint, 0, &box, &rec), 1);
    EXPECT_NEAR(box.tlX, 50, 1.01);
    EXPECT_NEAR(box.trX, 350, 1.01);
    EXPECT_NEAR(box.tlY, 60, 1.01);
    EXPECT_NEAR(box.blY, 440, 1.01);

    // Built from the content alone, and refused on a blank page.
    rec.leftCount = 0;
    rec.extraCount = 0;
    box = Tetragon{};
    ASSERT_EQ(run(*white, 1, &box, &rec), 1);
    EXPECT_NEAR(box.tlX, 100 - margin, 1.01);
    EXPECT_NEAR(box.brY, 400 + margin, 1.01);
    ImageOwner blank = Scene(255, 255, 0, 0, kW - 1, kH - 1, -1, -1, -1, -1);
    rec.extraCount = 0;
    box = Tetragon{};
    EXPECT_EQ(run(*blank, 1, &box, &rec), 0);
    EXPECT_EQ(rec.extraCount, 0);
    EdgeFit_Free(&rec);
}

// Points beyond a fitted side: on the backing (a stop in a mottled backing,
// one at the image border) they are dropped; on paper (a tab, a page running
// to the border) or beyond a side without an edge (a white lid) they stay.
TEST(ContentKeep, PointsBeyondAnEdgeOnTheBackingAreDropped) {
    struct Case {
        const char* what;
        int background, paper;
        EdgePoint point;   // on the left list
        bool dropped;
    } cases[] = {
        {"a stop in the backing", 40, 240, {20, 250, 11}, true},
        {"a point at the image border", 40, 240, {3, 120, 2}, true},
        {"a stop beyond the page's corner", 40, 240, {30, 45, 12}, true},
        {"a tab of paper", 40, 240, {20, 300, 3}, false},
        {"a point near the side", 40, 240, {48, 250, 11}, false},
        {"beyond a side that shows no edge", 255, 255, {20, 250, 11}, false},
    };
    EdgeFitRecord rec;
    EdgeFit_Init(&rec);
    ASSERT_EQ(EdgeFit_Alloc(kW, kH, &rec), 0);
    for (const Case& c : cases) {
        ImageOwner im = Scene(c.background, c.paper, 50, 60, 350, 440, 100, 100, 300, 400);
        // The tab: paper from the page's left side out to the image border.
        for (int y = 290; y <= 310; ++y)
            for (int x = 0; x < 50; ++x) im->rows[y][x] = static_cast<uint8_t>(c.paper);
        rec.leftCount = 1;
        rec.left[0] = c.point;
        rec.rightCount = rec.topCount = rec.bottomCount = 0;
        const int32_t n = CSkwDet_DropPointsOnBacking(*im, Box(50, 60, 350, 440), kDpi, &rec);
        EXPECT_EQ(n, c.dropped ? 1 : 0) << c.what;
        EXPECT_EQ(rec.left[0].cls == EDGE_DROPPED, c.dropped) << c.what;
    }
    EdgeFit_Free(&rec);
}

}  // namespace
