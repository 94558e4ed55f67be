// Edge models of the sides: the border walks, streak columns, the top
// refinement range and the mid-edge removal on small flat images; the side
// model held inside the image; and row and column edges of rendered pages
// against their truth, with the local background search and the double
// background check (an object lying on the background beside the page).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeModels.h"
#include "support/TestImage.h"
#include "support/side_render.h"
#include "PageDetectStore.h"

namespace {

using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

constexpr uint8_t kBkg = 40;
constexpr uint8_t kPage = 200;

// Edge arrays and row masks of one image, as the page model keeps them.
struct EdgeWork {
    EdgeWork(int w, int h) : left(h, -1), right(h, -1), top(w, -1), bottom(w, -1), masks(static_cast<size_t>(w) * h) {
        for (int y = 0; y < h; ++y) rows.push_back(masks.data() + static_cast<size_t>(y) * w);
    }
    SideEdgeArrays Arrays() { return SideEdgeArrays{left.data(), right.data(), top.data(), bottom.data()}; }
    std::vector<int32_t> left, right, top, bottom;
    std::vector<uint8_t> masks;
    std::vector<uint8_t*> rows;
};

class EdgeModels : public PageDetectStore {
protected:
    void SetUp() override {
        PageDetectStore::SetUp();
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
        ASSERT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, 8, 1, &settings, nullptr), 0);
        // A flat dark background: every window statistic at the level.
        CSkwDet_SetBitonalBkgStats(&flat, kBkg);
        fit = SideFit{};
        fit.right = 1000;   // no usable earlier fit (left offset 0)
    }
    // A gray image of the background level with the rectangle [x0, x1) x
    // [y0, y1) of page.
    static ImageOwner Flat(int w, int h, int x0, int x1, int y0, int y1) {
        ImageOwner img = test_support::MakeImage(8, 1, w, h, 200, 200);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.get()->rows[y][x] = (x >= x0 && x < x1 && y >= y0 && y < y1) ? kPage : kBkg;
        return img;
    }
    PageDetectSettings settings{};
    BkgCornerStats flat{};
    SideFit fit{};
    Tetragon start{};
};

TEST_F(EdgeModels, RowStartOffTheBackgroundWalksToTheBorder) {
    // sL = offsets.left + 3 = 5. A page from column 6 leaves the window at
    // 3 (columns 0..6) on the background: the edge is 4 and columns 0..2 are
    // marked. A page from column 0 leaves no window: the edge is 3.
    ASSERT_EQ(settings.offsets_left, 2);
    struct Case {
        int pageFrom, edge, masked;
    } cases[] = {{6, 4, 3}, {0, 3, 0}};
    for (const Case& c : cases) {
        ImageOwner img = Flat(400, 40, c.pageFrom, 300, 0, 40);
        EdgeWork work(400, 40);
        int32_t scanned = -1;
        CSkwDet_FindRowEdges(*img.get(), &flat, &flat, settings, fit, start, nullptr, work.rows.data(), 20, 1,
                             work.left.data(), work.right.data(), &scanned);
        EXPECT_EQ(scanned, 0);
        EXPECT_EQ(work.left[20], c.edge) << c.pageFrom;
        for (int x = 0; x < 6; ++x) EXPECT_EQ(work.masks[20 * 400 + x], x < c.masked ? 255 : 0) << x;
        // The right side walks in from its border to the page's end.
        EXPECT_NEAR(work.right[20], 299, 2) << c.pageFrom;
        // Scanned once: a second call leaves the row alone.
        CSkwDet_FindRowEdges(*img.get(), &flat, &flat, settings, fit, start, nullptr, work.rows.data(), 20, 0,
                             work.left.data(), work.right.data(), &scanned);
        EXPECT_EQ(scanned, 1);
    }
}

TEST_F(EdgeModels, RowEdgesOfAPageInside) {
    ImageOwner img = Flat(400, 40, 100, 301, 0, 40);
    EdgeWork work(400, 40);
    int32_t scanned = 0;
    CSkwDet_FindRowEdges(*img.get(), &flat, &flat, settings, fit, start, nullptr, work.rows.data(), 20, 1,
                         work.left.data(), work.right.data(), &scanned);
    EXPECT_NEAR(work.left[20], 100, 2);
    EXPECT_NEAR(work.right[20], 300, 2);
    // Background is marked up to two columns before the edge, and after it.
    EXPECT_EQ(work.masks[20 * 400 + 0], 255);
    EXPECT_EQ(work.masks[20 * 400 + work.left[20] - 2], 255);
    EXPECT_EQ(work.masks[20 * 400 + 200], 0);
    EXPECT_EQ(work.masks[20 * 400 + 399], 255);
    // Rows inside the top and bottom margins are not scanned.
    CSkwDet_FindRowEdges(*img.get(), &flat, &flat, settings, fit, start, nullptr, work.rows.data(), 2, 0,
                         work.left.data(), work.right.data(), &scanned);
    EXPECT_EQ(work.left[2], -1);
}

TEST_F(EdgeModels, ColumnEdgesBorderWalkStreakAndRefinement) {
    const int w = 60, h = 200;
    const int sT = settings.offsets_top + 1, sB = h - settings.offsets_bottom - 2;
    const int LT = 12, LB = 188;
    std::vector<int32_t> streaks(w, 0);
    streaks[30] = 1;
    struct Case {
        int pageTop;    // first page row
        int wantTop;
    } cases[] = {
        {0, 1},     // the page reaches the top: nothing above matches
        {7, 6},     // the first scanned row fails; refined up to sT: row 5 matches
        {40, 39},   // a later stop at 40, refined over the two rows above
    };
    for (const Case& c : cases) {
        ImageOwner img = Flat(w, h, 0, w, c.pageTop, 150);
        EdgeWork work(w, h);
        int32_t scanned = 0;
        for (int x : {20, 30}) {
            CSkwDet_FindColumnEdges(*img.get(), settings, fit, start, &flat, &flat, streaks.data(), nullptr, sT, sB,
                                    LT, LB, x, x == 20, work.top.data(), work.bottom.data(), &scanned);
        }
        EXPECT_EQ(work.top[20], c.wantTop) << c.pageTop;
        EXPECT_NEAR(work.bottom[20], 149, 2) << c.pageTop;
        EXPECT_EQ(work.top[30], -2);   // streak column
        EXPECT_EQ(work.bottom[30], -2);
    }
}

TEST_F(EdgeModels, MidEdgeRemovalWithoutSidePointsDropsAll) {
    ImageOwner img = Flat(300, 300, 50, 250, 50, 250);
    EdgeFitRecord rec{};
    ASSERT_EQ(EdgeFit_Alloc(300, 300, &rec), 0);
    rec.xStep = rec.yStep = 8;
    rec.leftExtent = 40;
    rec.rightExtent = 256;
    EdgeWork work(300, 300);
    for (int remove : {0, 1}) {
        std::fill(work.top.begin(), work.top.end(), -1);
        std::fill(work.bottom.begin(), work.bottom.end(), -1);
        settings.remove_mid_top_bottom_edges = remove;
        rec.leftCount = rec.rightCount = 0;
        ASSERT_EQ(CSkwDet_ScanTopBottomEdges(*img.get(), &flat, &flat, settings, 0, fit, start, 4, 296, work.Arrays(),
                                             nullptr, &rec),
                  0);
        int kept = 0;
        for (int x = 0; x < 300; ++x) kept += work.top[x] >= 0 || work.bottom[x] >= 0;
        if (remove == 1) {
            EXPECT_EQ(kept, 0);
            EXPECT_EQ(rec.topCount + rec.bottomCount, 0);
        } else {
            EXPECT_GT(kept, 20);
            EXPECT_GT(rec.topCount, 20);
        }
    }
    EdgeFit_Free(&rec);
}

TEST_F(EdgeModels, SideModelIsHeldInsideTheImage) {
    // A huge sample count at a border point: the area is clipped; what is
    // left of it (the flat background) gives the model.
    ImageOwner img = Flat(120, 120, 60, 120, 0, 120);
    for (int side = BKG_SIDE_LEFT; side <= BKG_SIDE_BOTTOM; ++side) {
        BkgCornerStats model{};
        CSkwDet_SideBkgModel(100000, *img.get(), 60, 50, side, &model);
        EXPECT_GE(model.channel[0][BKG_LEVEL], 0) << side;
    }
    BkgCornerStats model{};
    CSkwDet_SideBkgModel(32, *img.get(), 60, 50, BKG_SIDE_LEFT, &model);   // t = 10: columns 20..39
    EXPECT_EQ(model.channel[0][BKG_LEVEL], kBkg);
    EXPECT_EQ(model.channel[2][BKG_LEVEL], kBkg);
    EXPECT_EQ(model.channel[0][BKG_MEDIAN_LOW], kBkg);
    EXPECT_EQ(model.channel[0][BKG_RANGE_HIGH], 0);
    // Nothing of the area inside the image: the model stays as it was.
    BkgCornerStats kept = flat;
    CSkwDet_SideBkgModel(32, *img.get(), 60, 5, BKG_SIDE_LEFT, &kept);
    EXPECT_EQ(kept.channel[0][BKG_MEDIAN_LOW], flat.channel[0][BKG_MEDIAN_LOW]);
}

TEST_F(EdgeModels, NearTetragonCorner) {
    const Tetragon t{10, 10, 90, 12, 8, 100, 92, 102};
    EXPECT_EQ(CSkwDet_NearTetragonCorner(t, 5, 14, 14), 1);
    EXPECT_EQ(CSkwDet_NearTetragonCorner(t, 5, 97, 106), 1);
    EXPECT_EQ(CSkwDet_NearTetragonCorner(t, 5, 16, 10), 0);
    EXPECT_EQ(CSkwDet_NearTetragonCorner(t, 5, 50, 50), 0);
}

// ---- Rendered pages -----------------------------------------------------------

SideScene DarkScene(int bits) {
    SideScene s;
    s.bits = bits;
    s.dpi = 150;
    s.width = 1350;
    s.height = 1800;
    s.pageWidth = 1200;
    s.pageHeight = 1575;
    s.angle = 1.5;
    s.background = ColorBGR{35, 38, 40};
    s.backgroundNoise = 3;
    s.paper = ColorBGR{235, 238, 240};
    return s;
}

// x of the left and right page sides at row y (the truth's straight sides).
double SideX(const Tetragon& t, double y, bool right) {
    const double x0 = right ? t.trX : t.tlX, y0 = right ? t.trY : t.tlY;
    const double x1 = right ? t.brX : t.blX, y1 = right ? t.brY : t.blY;
    return x0 + (x1 - x0) * (y - y0) / (y1 - y0);
}

class RenderedEdges : public EdgeModels {
protected:
    // Scans the rows of side with its corner model; the number of rows whose
    // edges lie at most reach pixels outside the truth and not inside it,
    // and the rows scanned. The edge is the last column whose 3 x 7 window
    // touches the page by two columns: about two pixels outside the side.
    void ScanRows(RenderedSide& side, int bits, double reach, int* good, int* rows) {
        ASSERT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, 1, &settings, nullptr), 0);
        settings.Local_Bkg_Search = local;
        settings.double_bkg_check = twice;
        EngineImage image = side.View();
        BkgCornerStats stats{};
        CSkwDet_CornerBkgStats(image, 0, settings, &stats);
        EdgeFitRecord rec{};
        ASSERT_EQ(EdgeFit_Alloc(image.width, image.height, &rec), 0);
        rec.xStep = rec.yStep = 16;
        EdgeWork work(image.width, image.height);
        ASSERT_EQ(CSkwDet_ScanLeftRightEdges(image, &stats, &stats, settings, 0, fit, start, 8, image.height - 8,
                                             work.Arrays(), local ? nullptr : work.rows.data(), &rec),
                  0);
        *good = *rows = 0;
        for (int y = 8; y < image.height - 8; y += 16) {
            if (y < side.truth.tlY + 4 || y > side.truth.blY - 4) continue;
            ++*rows;
            const double outLeft = SideX(side.truth, y, false) - work.left[y];
            const double outRight = work.right[y] - SideX(side.truth, y, true);
            *good += outLeft >= 0 && outLeft <= reach && outRight >= 0 && outRight <= reach;
        }
        EXPECT_GT(rec.leftCount, *rows / 2);
        EXPECT_GT(rec.rightCount, *rows / 2);
        EXPECT_LE(rec.leftExtent, side.truth.blX);
        EXPECT_GE(rec.rightExtent, side.truth.trX);
        EdgeFit_Free(&rec);
        if (HasFailure()) testsupport::KeepSideIfFailed("edge_models", side);
    }
    int local = 0;
    int twice = 0;
};

TEST_F(RenderedEdges, RowEdgesFollowThePageSides) {
    for (int bits : {8, 24}) {
        for (int l : {0, 1}) {
            local = l;
            RenderedSide side = RenderSide(DarkScene(bits));
            int good = 0, rows = 0;
            ScanRows(side, bits, 3.0, &good, &rows);
            EXPECT_GE(good, rows * 95 / 100) << bits << " bits, local " << l;
        }
    }
}

TEST_F(RenderedEdges, DoubleCheckWalksPastAnObjectOnTheBackground) {
    // A dark gray block a few pixels wide between the image border and the
    // page's left side (a clip lying on the scanner glass).
    SideScene scene = DarkScene(24);
    scene.angle = 0.0;
    RenderedSide side = RenderSide(scene);
    const int x0 = 40, x1 = 45, y0 = 300, y1 = 700;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) side.Row(y)[x * 3 + c] = 110;

    auto countAtObject = [&](int check) {
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, 24, 1, &settings, nullptr), 0);
        settings.double_bkg_check = check;
        EngineImage image = side.View();
        BkgCornerStats stats{};
        CSkwDet_CornerBkgStats(image, 0, settings, &stats);
        EdgeWork work(image.width, image.height);
        int32_t scanned = 0;
        int atObject = 0, atPage = 0;
        for (int y = y0 + 8; y < y1 - 8; y += 8) {
            CSkwDet_FindRowEdges(image, &stats, &stats, settings, fit, start, nullptr, work.rows.data(), y, y == y0 + 8,
                                 work.left.data(), work.right.data(), &scanned);
            atObject += std::abs(work.left[y] - x0) <= 4;
            atPage += std::abs(work.left[y] - side.truth.tlX) <= 2;
        }
        return std::make_pair(atObject, atPage);
    };
    auto [objectPlain, pagePlain] = countAtObject(0);
    EXPECT_GT(objectPlain, 40);   // without the check the object is the edge
    EXPECT_EQ(pagePlain, 0);
    auto [objectTwice, pageTwice] = countAtObject(1);
    EXPECT_EQ(objectTwice, 0);
    EXPECT_GT(pageTwice, 40);
}

TEST_F(EdgeModels, BadInputIsRefused) {
    ImageOwner bw = test_support::MakeImage(1, 1, 64, 64);
    EdgeWork work(64, 64);
    EdgeFitRecord rec{};
    EXPECT_EQ(CSkwDet_ScanLeftRightEdges(*bw.get(), &flat, &flat, settings, 0, fit, start, 0, 63, work.Arrays(),
                                         nullptr, &rec),
              -9);
    ImageOwner gray = Flat(64, 64, 10, 50, 10, 50);
    EXPECT_EQ(CSkwDet_ScanTopBottomEdges(*gray.get(), &flat, &flat, settings, 0, fit, start, 4, 60, work.Arrays(),
                                         nullptr, nullptr),
              -9);
}

}  // namespace
