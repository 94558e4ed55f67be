// Component filters: box-size speckle removal, size classes and the removal of
// small and line-like fragments.
#include <gtest/gtest.h>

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

}  // namespace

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
