// Component filters: box-size speckle removal, size classes and the removal of
// small and line-like fragments.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/toolkit/ComponentFilters.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

namespace {

void Black(ImageOwner& im, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) tt::PutBit(*im, x, y, 0);
}

bool AllWhite(const ImageOwner& im, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (!tt::Bit(*im, x, y)) return false;
    return true;
}

bool AllBlack(const ImageOwner& im, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (tt::Bit(*im, x, y)) return false;
    return true;
}

// Reference: a pixel flood fill of each black component, whitened when
// pick(box width, box height) holds.
template <typename Pick>
void WhitenByFloodFill(EngineImage& im, bool eight, Pick pick) {
    const int w = im.width, h = im.height;
    std::vector<int> label(size_t(w) * h, -1);
    std::vector<std::pair<int, int>> stack, members;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (tt::Bit(im, x0, y0) || label[size_t(y0) * w + x0] >= 0) continue;
            int left = x0, right = x0, top = y0, bottom = y0;
            members.clear();
            stack.assign(1, {x0, y0});
            label[size_t(y0) * w + x0] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                members.push_back({x, y});
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || tt::Bit(im, nx, ny)) continue;
                        if (label[size_t(ny) * w + nx] >= 0) continue;
                        label[size_t(ny) * w + nx] = 1;
                        stack.push_back({nx, ny});
                    }
            }
            if (pick(right - left + 1, bottom - top + 1))
                for (const auto& [x, y] : members) tt::PutBit(im, x, y, 1);
        }
}

bool SameRowBytes(const EngineImage& a, const EngineImage& b) {
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], size_t(a.stride)) != 0) return false;
    return true;
}

}  // namespace

// The box filters label by runs a word at a time; a pixel flood fill must
// agree on random pages of every width class (inside one word, at and across
// word ends, odd widths whose padding bits are black), and on a striped page
// with more black runs than half its pixels.
TEST(ComponentFilters, BoxFiltersAgreeWithAFloodFill) {
    struct Size { int w, h; };
    const Size sizes[] = {{2, 1}, {7, 5}, {63, 9}, {64, 10}, {65, 11}, {129, 40}, {200, 57}};
    const int whites[] = {35, 60, 85};
    uint32_t seed = 1;
    for (const Size& z : sizes)
        for (int white : whites)
            for (int eight = 0; eight <= 1; ++eight) {
                ImageOwner im = MakeImage(1, 1, z.w, z.h);
                tt::FillRandom(*im, seed++, white);
                ImageOwner ref = MakeImage(1, 1, z.w, z.h);
                ImageOwner classes = MakeImage(1, 1, z.w, z.h);
                ImageOwner classesRef = MakeImage(1, 1, z.w, z.h);
                for (ImageOwner* copy : {&ref, &classes, &classesRef}) Image_CopyPixelsInto(*im, copy->get());
                const int type = 3 + int(seed % 4);
                ASSERT_EQ(Bits_RemoveSpeckles(im.get(), type, eight), 0);
                WhitenByFloodFill(*ref, eight, [&](int w, int h) { return w <= type && h <= type; });
                EXPECT_TRUE(SameRowBytes(*im, *ref)) << z.w << "x" << z.h << " white " << white << " eight " << eight;
                ASSERT_EQ(Bits_FilterComponents(classes.get(), 9, 1, 1, 7, 3, 3, eight), 0);
                WhitenByFloodFill(*classesRef, eight, [](int w, int h) {
                    return (w <= 9 && h <= 1) || (w <= 1 && h <= 7) || (w <= 3 && h <= 3);
                });
                EXPECT_TRUE(SameRowBytes(*classes, *classesRef)) << z.w << "x" << z.h << " classes";
            }
    // Columns 0, 2, 4 black on every row: 3 runs a row against 2.5 pixels.
    ImageOwner stripes = MakeImage(1, 1, 5, 6);
    Image_Fill(stripes.get(), 0xFF);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; x += 2) tt::PutBit(*stripes, x, y, 0);
    tt::PutBit(*stripes, 4, 2, 1);
    ImageOwner stripesRef = MakeImage(1, 1, 5, 6);
    Image_CopyPixelsInto(*stripes, stripesRef.get());
    ASSERT_EQ(Bits_RemoveSpeckles(stripes.get(), 3, 0), 0);
    WhitenByFloodFill(*stripesRef, false, [](int w, int h) { return w <= 3 && h <= 3; });
    EXPECT_TRUE(SameRowBytes(*stripes, *stripesRef));
}

TEST(ComponentFilters, RemoveSpecklesByBoxSizeAndConnectivity) {
    ImageOwner im = MakeImage(1, 1, 40, 20);
    Image_Fill(im.get(), 0xFF);
    Black(im, 2, 2, 4, 4);     // 3 x 3: removed by type 3
    Black(im, 10, 2, 13, 2);   // 4 x 1: kept
    Black(im, 20, 2, 21, 3);   // two diagonal 2 x 2 squares: one 4 x 4 component
    Black(im, 22, 4, 23, 5);   // under eight-neighbour joining
    ASSERT_EQ(Bits_RemoveSpeckles(im.get(), 3, 1), 0);
    EXPECT_TRUE(AllWhite(im, 2, 2, 4, 4));
    EXPECT_TRUE(AllBlack(im, 10, 2, 13, 2));
    EXPECT_TRUE(AllBlack(im, 20, 2, 21, 3));
    ASSERT_EQ(Bits_RemoveSpeckles(im.get(), 3, 0), 0);  // four neighbours: two 2 x 2 components
    EXPECT_TRUE(AllWhite(im, 20, 2, 23, 5));
    EXPECT_TRUE(AllBlack(im, 10, 2, 13, 2));
    ImageOwner gray = MakeImage(8, 1, 4, 4);
    EXPECT_EQ(Bits_RemoveSpeckles(gray.get(), 3, 1), -9);
}

TEST(ComponentFilters, SizeClassesPickComponentsByWidthAndHeight) {
    ImageOwner im = MakeImage(1, 1, 60, 30);
    Image_Fill(im.get(), 0xFF);
    Black(im, 1, 1, 10, 1);    // 10 x 1: a horizontal rule, class 1
    Black(im, 20, 1, 20, 12);  // 1 x 12: a vertical rule, class 2
    Black(im, 30, 1, 34, 5);   // 5 x 5: no class
    Black(im, 40, 1, 41, 2);   // 2 x 2: class 3
    ASSERT_EQ(Bits_FilterComponents(im.get(), 12, 1, 1, 15, 2, 2, 1), 0);
    EXPECT_TRUE(AllWhite(im, 0, 0, 29, 29));
    EXPECT_TRUE(AllBlack(im, 30, 1, 34, 5));
    EXPECT_TRUE(AllWhite(im, 40, 1, 41, 2));
}

TEST(ComponentFilters, CleanupRemovesSmallAndLineLikeFragments) {
    ImageOwner im = MakeImage(1, 1, 80, 60);
    Image_Fill(im.get(), 0xFF);
    Black(im, 2, 2, 3, 3);                                  // small: removed
    for (int i = 0; i < 12; ++i) tt::PutBit(*im, 10 + i, 20 + i, 0);  // diagonal line at 45 degrees
    Black(im, 40, 10, 40, 30);                              // vertical rule 1 x 21
    Black(im, 50, 30, 70, 50);                              // large block: kept
    ImageOwner same = MakeImage(1, 1, 80, 60);
    Image_CopyPixelsInto(im, same.get());
    ASSERT_EQ(Bits_CleanupComponents(same.get(), 0, 1000, 0.2, 45.0), 0);
    EXPECT_TRUE(tt::SamePixels(*im, *same));  // size 0: nothing

    ASSERT_EQ(Bits_CleanupComponents(im.get(), 5, 200, 0.2, 45.0), 0);
    EXPECT_TRUE(AllWhite(im, 2, 2, 3, 3));
    EXPECT_TRUE(AllWhite(im, 10, 20, 21, 31));  // line-like at 45
    EXPECT_TRUE(AllBlack(im, 40, 10, 40, 30));  // 90 degrees: neither 45 nor 135
    EXPECT_TRUE(AllBlack(im, 50, 30, 70, 50));
    ASSERT_EQ(Bits_CleanupComponents(im.get(), 5, 200, 0.2, 0.0), 0);  // 0 and 90 degrees
    EXPECT_TRUE(AllWhite(im, 40, 10, 40, 30));
    EXPECT_TRUE(AllBlack(im, 50, 30, 70, 50));
}

TEST(ComponentFilters, SpecklePassTypesAndTheirErrors) {
    ImageOwner im = MakeImage(1, 1, 20, 10);
    Image_Fill(im.get(), 0xFF);
    tt::PutBit(*im, 5, 5, 0);  // a lone pixel
    Black(im, 12, 4, 13, 5);     // a 2 x 2 square
    ASSERT_EQ(Bits_RemoveSpeckles(im.get(), 1, 1), 0);
    EXPECT_EQ(tt::Bit(*im, 5, 5), 1);
    EXPECT_TRUE(AllBlack(im, 12, 4, 13, 5));
    ASSERT_EQ(Bits_RemoveSpeckles(im.get(), 2, 1), 0);
    EXPECT_TRUE(AllWhite(im, 12, 4, 13, 5));
    ImageOwner gray = MakeImage(8, 1, 4, 4);
    EXPECT_EQ(Bits_RemoveSpeckles(gray.get(), 1, 1), -9);
}

TEST(ComponentFilters, CloseInRectRemovesSmallBlackOnlyInside) {
    ImageOwner im = MakeImage(1, 1, 40, 20);
    Image_Fill(im.get(), 0xFF);
    tt::PutBit(*im, 8, 8, 0);    // inside the rectangle: closed away
    tt::PutBit(*im, 30, 8, 0);   // outside: kept
    Black(im, 2, 14, 15, 16);      // a large block inside keeps its core
    ImageOwner out = MakeImage(1, 1, 40, 20);
    ASSERT_EQ(Bits_CloseInRect(im, out.get(), 0, 0, 19, 19, 0, -1, 1), 0);
    EXPECT_EQ(tt::Bit(*out, 8, 8), 1);
    EXPECT_EQ(tt::Bit(*out, 30, 8), 0);
    EXPECT_TRUE(AllBlack(out, 4, 15, 13, 15));
    EXPECT_EQ(tt::Bit(*im, 8, 8), 0);  // the source is unchanged
    ImageOwner wrong = MakeImage(1, 1, 39, 20);
    EXPECT_EQ(Bits_CloseInRect(im, wrong.get(), 0, 0, 19, 19, 0, 1, 1), -9);
}
