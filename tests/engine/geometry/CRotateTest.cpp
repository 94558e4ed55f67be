// Quarter-turn rotation: the turn's direction against ImageMagick, refused
// turn counts, and the wrapper's enable, default and picture-mask handling.
#include <gtest/gtest.h>

#include "engine/core/modules/Wrappers.h"
#include "engine/geometry/CRotate.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

using namespace geomtest;

namespace {

TEST(CRotate, OneTurnIsAQuarterAnticlockwiseWithResolutionsExchanged) {
    ScratchDir dir;
    // Unequal sides and resolutions make their exchange visible, and random pixels tell a turn one
    // way from a turn the other. ImageMagick counts degrees clockwise, so -90 is the anticlockwise
    // turn.
    ImageOwner page = MakeImage(8, 1, 1000, 1400, 200, 300);
    FillRandom(page.get(), 7);
    ImageOwner turned;
    ASSERT_EQ(CRotate_RotateImage(1, *page, turned.get()), 0);
    EXPECT_EQ(turned->width, 1400);
    EXPECT_EQ(turned->height, 1000);
    EXPECT_EQ(turned->xDpi, 300);
    EXPECT_EQ(turned->yDpi, 200);
    WritePnm(*page, dir / "in.pgm");
    MustRun("/usr/bin/convert " + dir / "in.pgm" + " -rotate -90 " + dir / "ref.pgm");
    ImageOwner ref = ReadPnm(dir / "ref.pgm");
    ASSERT_FALSE(ref.empty());
    EXPECT_TRUE(SamePixels(*turned, *ref));
}

TEST(CRotate, RefusesTurnCountsOutsideZeroToThree) {
    ImageOwner page = MakeImage(1, 1, 64, 40);
    // The argument counts quarter turns, not degrees, so 90 is refused like -1 and 4; 0 is
    // accepted and gives a plain copy.
    for (int turns : {-1, 4, 90}) {
        ImageOwner out;
        EXPECT_EQ(CRotate_RotateImage(turns, *page, out.get()), -9) << turns;
        EXPECT_TRUE(out.empty());
    }
    ImageOwner copy;
    ASSERT_EQ(CRotate_RotateImage(0, *page, copy.get()), 0);
    EXPECT_TRUE(SamePixels(*copy, *page));
}

// The wrapper: turns the side by its stored orientation, picture mask and
// all; without an orientation, or with the module off, the page stays.
TEST(CRotateWrapper, TurnsPageAndPictureMaskByTheStoredOrientation) {
    ImageOwner page = MakeImage(8, 1, 30, 20);
    FillRandom(page.get(), 3);
    ImageOwner mask = MakeImage(1, 1, 30, 20);
    FillRandom(mask.get(), 4);

    struct Case { int enable, orientation, width; };
    // Orientation -1 means that the back's key is not written. One and three turns both make the
    // 30 x 20 page 20 wide, so the width cannot tell them apart; the pixel comparison below does.
    for (const Case c : {Case{1, -1, 30}, Case{0, 1, 30}, Case{1, 1, 20}, Case{1, 3, 20}}) {
        StoreSide(0, *page);
        ImageOwner maskCopy;
        ASSERT_EQ(Image_Duplicate(*mask, maskCopy.get()), 0);
        ASSERT_EQ(GXN_PutOutputImage(ATTR_STORE_BACK_DATA, "CDetectColorObjects.Picture_Mask.Image",
                                     maskCopy.get()), 0);
        maskCopy->rows = nullptr;
        // The key is written only to switch the module off, so the cases with enable 1 rely on it
        // being on by default.
        if (c.enable == 0) Attr_SetInt(ATTR_STORE_BACK_DATA, "CRotate.Enable", ATTR_PROPERTY, 0);
        if (c.orientation >= 0)
            Attr_SetInt(ATTR_STORE_PAGE, "DetectOrientation.Found.back", ATTR_PROPERTY, c.orientation);
        // The front's orientation is not the back's.
        Attr_SetInt(ATTR_STORE_PAGE, "DetectOrientation.Found.Front", ATTR_PROPERTY, 2);
        // Taking the front's two turns by mistake would leave the width at 30 in the last two
        // cases and change the pixels in the first.
        ASSERT_EQ(CRotate_ProcessProc(ATTR_STORE_PAGE), 0);

        EngineImage out = StoredImage(ATTR_STORE_BACK_DATA);
        EngineImage outMask = StoredImage(ATTR_STORE_BACK_DATA, "CDetectColorObjects.Picture_Mask.Image");
        ASSERT_EQ(out.width, c.width) << c.enable << " " << c.orientation;
        ASSERT_EQ(outMask.width, c.width);
        const int turns = c.enable == 1 && c.orientation > 0 ? c.orientation : 0;
        ImageOwner want, wantMask;
        // The expected images come from CRotate_RotateImage, whose direction the first test checks
        // against ImageMagick. Page and mask must get the same number of turns, or the mask would
        // no longer lie over its pictures.
        ASSERT_EQ(CRotate_RotateImage(turns, *page, want.get()), 0);
        ASSERT_EQ(CRotate_RotateImage(turns, *mask, wantMask.get()), 0);
        EXPECT_TRUE(SamePixels(out, *want));
        EXPECT_TRUE(SamePixels(outMask, *wantMask));
    }
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
