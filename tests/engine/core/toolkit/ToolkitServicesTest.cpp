// Light-neutral colour tests and the block-map split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/toolkit/ComponentFilters.h"
#include "engine/core/toolkit/ToolkitServices.h"
#include "tests/engine/core/toolkit/AnalysisImages.h"

using namespace toolkit_test;

namespace {

TEST(LightNeutral, TheModulesNamesGiveTheLightAndNeutralTest) {
    // White 224, light gray 164, margin 16: t = 60/76, u = 224 - 256 t.
    struct Case {
        int r, g, b, want;
    } cases[] = {
        {255, 255, 255, 1}, {200, 200, 200, 1}, {230, 180, 230, 0},
        {100, 100, 100, 0}, {240, 232, 250, 1}, {255, 200, 255, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tone_IsLightNeutral(c.r, c.g, c.b, 224, 164, 16), c.want) << c.r << "," << c.g;
        EXPECT_EQ(Color_IsNearWhite(c.r, c.g, c.b, 224, 164, 16), c.want);
    }
    // Light gray + margin reaching 256: every channel must reach the white level.
    EXPECT_EQ(Tone_IsLightNeutral(210, 210, 210, 224, 200, 60), 0);
    EXPECT_EQ(Color_IsNearWhite(230, 226, 240, 224, 200, 60), 1);
}

void MakeMap(ImageOwner& o, const std::vector<std::string>& rows) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    std::vector<uint8_t> px(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = rows[y][x] == '#' ? BLOCKMAP_USED : 0;
    MakeGray(o, w, h, px);
}

TEST(BlockMapSplit, TwoBlocksSplitOneBlockDoesNot) {
    ImageOwner m;
    MakeMap(m, {"##......", "##......", "......##", "......##"});
    int32_t a[4] = {-1, -1, -1, -1}, b[4] = {-1, -1, -1, -1}, split = -1;
    ASSERT_EQ(BlockMap_BestSplit(*m, 0, 0, 7, 3, 0, a, b, &split), 0);
    ASSERT_EQ(split, 1);
    EXPECT_LE(a[2], 5);  // the first part ends before the second block
    EXPECT_GE(b[0], 2);  // and the second starts after the first
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(b[3], 3);

    ImageOwner one;
    MakeMap(one, {"########", "########"});
    ASSERT_EQ(BlockMap_BestSplit(*one, 0, 0, 7, 1, 0, a, b, &split), 0);
    EXPECT_EQ(split, 0);
}

}  // namespace

namespace {

TEST(TetraRotateQuarter, WholeImageStaysWholeImage) {
    const Tetragon whole{0, 0, 99, 0, 0, 49, 99, 49};
    Tetragon t;
    Tetra_RotateQuarter(100, 50, 90, whole, &t);
    // A pixel (x, y) goes to (y, 99 - x): the turned image is 50 x 100.
    EXPECT_EQ(t.tlX, 0);
    EXPECT_EQ(t.tlY, 0);
    EXPECT_EQ(t.trX, 49);
    EXPECT_EQ(t.trY, 0);
    EXPECT_EQ(t.blY, 99);
    EXPECT_EQ(t.brX, 49);
    EXPECT_EQ(t.brY, 99);
    Tetra_RotateQuarter(100, 50, 45, whole, &t);
    EXPECT_EQ(t.trX, 99);
}

}  // namespace

namespace {

TEST(CleanupWithMasks, SmallComponentsGoLargeStay) {
    std::vector<std::string> rows(20, std::string(40, '.'));
    rows[3][3] = '#';  // a speck
    for (int y = 5; y < 15; ++y)
        for (int x = 20; x < 32; ++x) rows[y][x] = '#';  // a blob
    ImageOwner o, same;
    MakeBitonal(o, rows);
    MakeBitonal(same, rows);
    ASSERT_EQ(Bits_CleanupWithMasks(same.get(), 0, 100, 0.1, 45.0), 0);
    EXPECT_EQ(Bit(*same, 3, 3), 0);  // size 0 does nothing
    ASSERT_EQ(Bits_CleanupWithMasks(o.get(), 4, 0, 0.0, 45.0), 0);
    EXPECT_EQ(Bit(*o, 3, 3), 1);
    EXPECT_EQ(Bit(*o, 25, 10), 0);
}

}  // namespace
