// Tests of the three small cleanup modules: despeckling outside pictures,
// sharpening and colour adjustment, through their wrappers and entries.
#include <gtest/gtest.h>

#include "engine/cleanup/CColorAdj.h"
#include "engine/cleanup/CDespeck.h"
#include "engine/cleanup/CSharpen.h"
#include "engine/core/modules/Wrappers.h"
#include "engine/core/toolkit/Color.h"
#include "tests/engine/cleanup/CleanupTestUtil.h"

namespace {

using cleanuptest::MakeImage;
using geomtest::Pixel;
using geomtest::StoredImage;
using geomtest::StoreSide;

constexpr int32_t kFront = ATTR_STORE_FRONT_DATA;

// Clears (blackens) a w x h block of a 1-bit image; a set bit is white.
void Blacken(EngineImage& im, int x0, int y0, int w, int h) {
    // The leftmost pixel is the highest bit of its byte: x = 20 is byte 2 with mask 0x80 >> 4 =
    // 0x08. There is no clipping, so the block must lie inside the image.
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) im.rows[y][x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

ImageOwner WhitePage(int w, int h) {
    ImageOwner im = MakeImage(1, 1, w, h);
    // A set bit is white, so filling with 0xFF gives an empty sheet; a new image is all 0, which
    // would be black.
    Image_Fill(im.get(), 0xFF);
    return im;
}

// A page with a 3 x 5 speck, a 2 x 2 speck in its left half and a 7 x 7 blot.
ImageOwner SpeckledPage() {
    ImageOwner im = WhitePage(128, 96);
    // The specks cover x 80 to 82, y 20 to 24 and x 20 to 21, y 40 to 41; the blot covers x 90 to
    // 96, y 60 to 66. The tests below probe pixels inside these blocks, so moving one means moving
    // its probes.
    Blacken(*im, 80, 20, 3, 5);
    Blacken(*im, 20, 40, 2, 2);
    Blacken(*im, 90, 60, 7, 7);
    return im;
}

// Stores a 1-bit page as the side's "Image": the store holds 1-bit pages with
// set bits black, turned to the engine's sense on their first read.
void StoreBitonal(const EngineImage& page) {
    // Works on a copy, because the inversion is done in place and the caller's page must keep the
    // engine's sense.
    ImageOwner copy(EngineImage{});
    ASSERT_EQ(Image_Duplicate(page, copy.get()), 0);
    Convert_Invert(*copy, copy.get());
    StoreSide(1, *copy);
}

// Sets the despeckle switch and the size but not CDespeck.Enable, which counts as on while it is
// absent.
void EnableDespeckle(int width, int height) {
    cleanuptest::SetInt(kFront, "Despeckle_enable_despeckle", 1);
    cleanuptest::SetInt(kFront, "Despeckle.speckle_width", width);
    cleanuptest::SetInt(kFront, "Despeckle.speckle_height", height);
}

TEST(CDespeck, RemovesSpecksUpToTheLargerDimensionWithoutAMask) {
    ImageOwner page = SpeckledPage();
    StoreBitonal(*page);
    EnableDespeckle(3, 5);
    int32_t size = 0;
    ASSERT_EQ(CDespeck_LoadSettings(kFront, &size), 0);
    // The larger of width 3 and height 5 becomes the single size limit, which is why the 7 x 7
    // blot survives and both specks go.
    EXPECT_EQ(size, 5);
    ASSERT_EQ(CDespeck_ProcessProc(ATTR_STORE_PAGE), 0);
    const EngineImage out = StoredImage(kFront);
    EXPECT_EQ(Pixel(out, 81, 22), 1);   // 3 x 5 speck gone
    EXPECT_EQ(Pixel(out, 20, 40), 1);   // 2 x 2 speck gone
    EXPECT_EQ(Pixel(out, 93, 63), 0);   // 7 x 7 blot kept
}

// A value of -1 leaves the key unset. An absent module switch counts as on, an absent despeckle
// switch as off, and a module value of 2 is not accepted as on.
TEST(CDespeck, EnableNeedsBothSwitches) {
    struct Case {
        int module, despeckle, want;
    } cases[] = {{-1, 1, 1}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}, {-1, -1, 0}};
    for (const Case& c : cases) {
        cleanuptest::FreshStore();
        if (c.module >= 0) cleanuptest::SetInt(kFront, "CDespeck.Enable", c.module);
        if (c.despeckle >= 0) cleanuptest::SetInt(kFront, "Despeckle_enable_despeckle", c.despeckle);
        int32_t on = -1;
        ASSERT_EQ(CDespeck_Enable(ATTR_STORE_PAGE, &on), 0);
        EXPECT_EQ(on, c.want) << c.module << " " << c.despeckle;
    }
}

TEST(CDespeck, PictureAreasKeepTheirSpecks) {
    ImageOwner page = SpeckledPage();
    // In the picture mask a cleared bit means picture, so blackening x 0 to 63 protects the 2 x 2
    // speck at x 20 and leaves the one at x 80 open to removal.
    ImageOwner mask = WhitePage(128, 96);
    Blacken(*mask, 0, 0, 64, 96);   // left half is a picture
    StoreBitonal(*page);
    ASSERT_EQ(GXN_PutOutputImage(kFront, "CDetectColorObjects.Picture_Mask.Image", mask.get()), 0);
    // The rows now belong to the store; clearing the pointer keeps the owner from releasing them a
    // second time.
    mask->rows = nullptr;
    EnableDespeckle(5, 5);
    ASSERT_EQ(CDespeck_ProcessProc(ATTR_STORE_PAGE), 0);
    const EngineImage out = StoredImage(kFront);
    EXPECT_EQ(Pixel(out, 20, 40), 0);   // inside the picture: kept
    EXPECT_EQ(Pixel(out, 81, 22), 1);   // outside: removed
    EXPECT_EQ(Pixel(out, 10, 10), 1);   // white stays white under the picture
}

TEST(CDespeck, AMaskOfAnotherGeometryIsIgnored) {
    // A page turned a quarter while its mask kept the old geometry.
    ImageOwner page = SpeckledPage();
    // Were this mask applied, it would protect the whole page and both specks would stay. Their
    // removal shows that it was left out.
    ImageOwner mask = MakeImage(1, 1, 96, 128);   // all 0: a picture everywhere
    ImageOwner work(EngineImage{});
    ASSERT_EQ(Image_Duplicate(*page, work.get()), 0);
    ASSERT_EQ(CDespeck_DespeckleImage(5, *mask, work.get()), 0);
    EXPECT_EQ(Pixel(*work, 81, 22), 1);
    EXPECT_EQ(Pixel(*work, 20, 40), 1);
}

TEST(CDespeck, GrayPagesAndSizeZeroStayUnchanged) {
    ImageOwner gray = MakeImage(8, 1, 40, 30);
    geomtest::FillRandom(gray.get(), 7);
    ImageOwner before(EngineImage{});
    ASSERT_EQ(Image_Duplicate(*gray, before.get()), 0);
    // An empty image record stands for no mask. A page that is not 1-bit is answered with success
    // and left as it was, not refused.
    ASSERT_EQ(CDespeck_DespeckleImage(5, EngineImage{}, gray.get()), 0);
    EXPECT_TRUE(geomtest::SamePixels(*gray, *before));
    ImageOwner page = SpeckledPage();
    // Size 0 also succeeds without work, so the smallest speck stays black.
    ASSERT_EQ(CDespeck_DespeckleImage(0, EngineImage{}, page.get()), 0);
    EXPECT_EQ(Pixel(*page, 20, 40), 0);
}

// A gray page with a soft vertical edge.
ImageOwner EdgePage(int bits, int channels) {
    ImageOwner im = MakeImage(bits, channels, 64, 32);
    // Columns 0 to 29 hold 60, columns 30 to 33 rise through 90, 120, 150 and 180, and from 34 on
    // the value is 200. Columns 29 and 34 are therefore the last flat ones beside the ramp, where
    // overshoot shows first.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < channels; ++c)
                im->rows[y][x * channels + c] = uint8_t(x < 30 ? 60 : x < 34 ? 60 + (x - 29) * 30 : 200);
    return im;
}

TEST(CSharpen, StrengthsAndDepths) {
    for (int strength : {1, 2, 4}) {
        ImageOwner im = EdgePage(24, 3);
        ASSERT_EQ(CSharpen_SharpenImage(im.get(), strength), 0) << strength;
        // Across the edge the dark side gets darker and the bright side brighter.
        EXPECT_LT(Pixel(*im, 29, 10), 60) << strength;
        EXPECT_GT(Pixel(*im, 34, 10), 200) << strength;
        // Column 5 has only equal neighbours, so sharpening must give back exactly 60 at each
        // strength.
        EXPECT_EQ(Pixel(*im, 5, 10), 60) << strength;
    }
    ImageOwner im = EdgePage(8, 1);
    // Only 1, 2 and 4 are used as strengths here; 3 lies between them and is refused, as is a
    // 1-bit image at a valid strength.
    EXPECT_EQ(CSharpen_SharpenImage(im.get(), 3), ENGINE_BAD_ARGUMENT);
    ImageOwner bitonal = WhitePage(32, 8);
    EXPECT_EQ(CSharpen_SharpenImage(bitonal.get(), 1), ENGINE_BAD_ARGUMENT);
}

// CSharpen_SharpenImage works in place, where a pixel's neighbours may already be overwritten when
// it is computed. The toolkit filter reads from a separate copy, so equal results show that the
// in-place run still uses the original neighbours.
TEST(CSharpen, SameAsTheToolkitFilterOnACopy) {
    // The 5 x 5 and 4 x 9 images are nearly all border, which checks the edge handling and rows
    // too short for wide steps.
    struct Case {
        int bits, channels, width, height;
    } cases[] = {{8, 1, 37, 23}, {24, 3, 41, 19}, {24, 4, 17, 29}, {24, 3, 5, 5}, {8, 1, 4, 9}};
    for (const Case& c : cases)
        for (int strength : {1, 2, 4}) {
            ImageOwner im = MakeImage(c.bits, c.channels, c.width, c.height);
            geomtest::FillRandom(im.get(), uint32_t(c.width * strength));
            ImageOwner copy(EngineImage{}), want(EngineImage{});
            ASSERT_EQ(Image_Duplicate(*im, copy.get()), 0);
            ASSERT_EQ(Image_Duplicate(*im, want.get()), 0);
            ASSERT_EQ(Filter_Sharpen3x3(*copy, want.get(), strength), 0);
            ASSERT_EQ(CSharpen_SharpenImage(im.get(), strength), 0);
            EXPECT_TRUE(geomtest::SamePixels(*im, *want)) << c.bits << "/" << c.channels << " k " << strength;
        }
}

// The slider value 2 is one of the accepted strengths. The darkened pixel at column 29 shows that
// the result was stored, and the Done flag is written with it.
TEST(CSharpen, WrapperSharpensAndMarksTheSide) {
    ImageOwner im = EdgePage(8, 1);
    StoreSide(1, *im);
    cleanuptest::SetInt(kFront, "CSharpen.Enable", 1);
    cleanuptest::SetInt(kFront, "CSharpen.Slider_Pos.Int", 2);
    ASSERT_EQ(CSharpen_ProcessProc(ATTR_STORE_PAGE), 0);
    EXPECT_LT(Pixel(StoredImage(kFront), 29, 10), 60);
    int32_t done = 0;
    EXPECT_EQ(Attr_GetInt(kFront, "CSharpen.Done.Bool", ATTR_PROPERTY, &done), 0);
    EXPECT_EQ(done, 1);
}

TEST(CColorAdj, NeutralSliderChangesNothingAnotherPositionDoes) {
    ImageOwner im = EdgePage(24, 3);
    StoreSide(1, *im);
    cleanuptest::SetInt(kFront, "CColorAdj.Enable", 1);
    cleanuptest::SetInt(kFront, "CColorAdj.Slider_Pos.Int", 36);
    ASSERT_EQ(CColorAdj_ProcessProc(ATTR_STORE_PAGE), 0);
    EXPECT_TRUE(geomtest::SamePixels(StoredImage(kFront), *im));
    int32_t done = 0;
    // This must be checked before the second run, which sets the flag. At the neutral position the
    // flag is not merely 0 but absent.
    EXPECT_EQ(Attr_GetInt(kFront, "CColorAdj.Done.Bool", ATTR_PROPERTY, &done), ENGINE_ABSENT);

    // The first run left the stored page as it was, so this one also starts from the original
    // pixels and can be compared with it.
    cleanuptest::SetInt(kFront, "CColorAdj.Slider_Pos.Int", 60);
    ASSERT_EQ(CColorAdj_ProcessProc(ATTR_STORE_PAGE), 0);
    EXPECT_FALSE(geomtest::SamePixels(StoredImage(kFront), *im));
    EXPECT_EQ(Attr_GetInt(kFront, "CColorAdj.Done.Bool", ATTR_PROPERTY, &done), 0);
    EXPECT_EQ(done, 1);
}

TEST(CColorAdj, DefaultsAndBitonalPages) {
    cleanuptest::FreshStore();
    int32_t neutral = 0, position = 0, on = -1;
    ASSERT_EQ(CColorAdj_LoadSettings(ATTR_STORE_PAGE, &neutral, &position), 0);
    EXPECT_EQ(neutral, 36);
    // The default position 45 differs from the neutral 36, so the module is held back by its
    // enable switch, which is off by default, and not by its slider.
    EXPECT_EQ(position, 45);
    ASSERT_EQ(CColorAdj_Enable(ATTR_STORE_PAGE, &on), 0);
    EXPECT_EQ(on, 0);
    ImageOwner bitonal = WhitePage(32, 8);
    CColorAdj_AdjustImage(bitonal.get(), 36, 80);
    // The probed byte holds pixels 8 to 15 of row 3; still all ones, it shows that even a position
    // far from neutral leaves a 1-bit page alone.
    EXPECT_EQ(bitonal->rows[3][1], 0xFF);
}

}  // namespace
