// Filler bands: measured widths on each side, the band colour, the sides that
// are never searched, and cutting then restoring as an exact inverse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "support/TestImage.h"
#include "support/side_render.h"

namespace {

using test_support::MakeImage;

// A gray image of value page with a band of value band over n columns (or
// rows) along one border. Four-byte pixels take the other value in their
// fourth byte, so that a pixel read at the wrong place shows.
ImageOwner BandImage(int bits, int width, int height, uint32_t side, int n, uint8_t band,
                     uint8_t page, int channels = 0) {
    ImageOwner owner = MakeImage(bits, channels > 0 ? channels : bits / 8, width, height);
    EngineImage* img = owner.get();
    const int bpp = bits == 8 ? 1 : img->channels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool in = (side == testsupport::SIDE_LEFT && x < n) ||
                      (side == testsupport::SIDE_RIGHT && x >= width - n) ||
                      (side == testsupport::SIDE_TOP && y < n) ||
                      (side == testsupport::SIDE_BOTTOM && y >= height - n);
            for (int c = 0; c < bpp; ++c) img->rows[y][x * bpp + c] = (c == 3) != in ? band : page;
        }
    return owner;
}

PageBands Ask(int32_t l, int32_t r, int32_t t, int32_t b) {
    PageBands bands{};
    bands.Found_Band_Left = l;
    bands.Found_Band_Right = r;
    bands.Found_Band_Top = t;
    bands.Found_Band_Bottom = b;
    return bands;
}

TEST(Bands, WidthIsFirstDifferingLinePlusTwo) {
    struct Case {
        uint32_t side;
        int n;
        int want[4];   // left, right, top, bottom
    } cases[] = {
        // A side whose tested lines never differ keeps its ask (1); the
        // sides whose first line crosses the band differ at once (0).
        {testsupport::SIDE_LEFT, 3, {5, 1, 0, 0}},
        {testsupport::SIDE_RIGHT, 7, {1, 9, 0, 0}},
        {testsupport::SIDE_TOP, 10, {0, 0, 12, 1}},
        {testsupport::SIDE_BOTTOM, 4, {0, 0, 1, 6}},
    };
    for (const Case& c : cases) {
        for (const int channels : {1, 3, 4}) {
            SCOPED_TRACE(testing::Message() << "side " << c.side << ", " << channels << " bytes a pixel");
            ImageOwner img = BandImage(channels == 1 ? 8 : 24, 64, 48, c.side, c.n, 0, 200, channels);
            PageBands bands = Ask(1, 1, 1, 1);
            CSkwDet_DetectBands(&bands, 10, *img.get());
            EXPECT_EQ(bands.Found_Bands, 1);
            EXPECT_EQ(bands.Found_Band_Left, c.want[0]);
            EXPECT_EQ(bands.Found_Band_Right, c.want[1]);
            EXPECT_EQ(bands.Found_Band_Top, c.want[2]);
            EXPECT_EQ(bands.Found_Band_Bottom, c.want[3]);
        }
    }
}

TEST(Bands, NoBandClearsEveryWidth) {
    // The first column already differs: left 0, and with no band anywhere
    // every width is cleared.
    ImageOwner img = MakeImage(8, 1, 64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) img.get()->rows[y][x] = (x + y) % 2 != 0 ? 200 : 0;
    PageBands bands = Ask(1, -3, 1, -2);
    CSkwDet_DetectBands(&bands, 10, *img.get());
    EXPECT_EQ(bands.Found_Bands, 0);
    EXPECT_EQ(bands.Found_Band_Left + bands.Found_Band_Right + bands.Found_Band_Top +
                  bands.Found_Band_Bottom,
              0);
}

TEST(Bands, NarrowAndBitonalImagesAreNotSearched) {
    // 16 pixels wide: no column is tested, so no left or right band.
    ImageOwner narrow = BandImage(8, 16, 48, testsupport::SIDE_LEFT, 3, 0, 200);
    PageBands bands = Ask(1, 1, 0, 0);
    CSkwDet_DetectBands(&bands, 10, *narrow.get());
    EXPECT_EQ(bands.Found_Bands, 0);
    EXPECT_EQ(bands.Found_Band_Left, 0);

    ImageOwner bw = MakeImage(1, 1, 64, 48);
    bands = Ask(3, 3, 3, 3);
    CSkwDet_DetectBands(&bands, 10, *bw.get());
    EXPECT_EQ(bands.Found_Bands, 0);
    EXPECT_EQ(bands.Found_Band_Left + bands.Found_Band_Top, 0);
}

TEST(Bands, ColourTakesTheCornerPixel) {
    ImageOwner colour = BandImage(24, 64, 48, testsupport::SIDE_BOTTOM, 5, 30, 200);
    colour.get()->rows[47][63 * 3 + 1] = 31;   // green of the last pixel
    PageBands bands = Ask(0, 0, 0, 1);
    CSkwDet_DetectBands(&bands, 10, *colour.get());
    EXPECT_EQ(bands.Found_Band_Bottom, 7);
    EXPECT_EQ(bands.Band_Bkg.blue, 30);
    EXPECT_EQ(bands.Band_Bkg.green, 31);
    EXPECT_EQ(bands.Band_Bkg.red, 30);

    // Gray: one byte, the others untouched.
    ImageOwner gray = BandImage(8, 64, 48, testsupport::SIDE_LEFT, 3, 17, 200);
    bands = Ask(1, 0, 0, 0);
    bands.Band_Bkg = ColorBGR{1, 2, 3};
    CSkwDet_DetectBands(&bands, 10, *gray.get());
    EXPECT_EQ(bands.Band_Bkg.blue, 17);
    EXPECT_EQ(bands.Band_Bkg.green, 2);
    EXPECT_EQ(bands.Band_Bkg.red, 3);
}

TEST(Bands, CutAndRestoreAreAnExactInverse) {
    for (const int channels : {1, 3, 4}) {
        const int bits = channels == 1 ? 8 : 24;
        // Width 61 leaves padding bytes in every row: they must come back too.
        ImageOwner owner = MakeImage(bits, channels, 61, 100);
        EngineImage* img = owner.get();
        for (int y = 0; y < img->height; ++y)
            for (int i = 0; i < img->stride; ++i)
                img->rows[y][i] = static_cast<uint8_t>(y * 7 + i * 13);
        std::vector<uint8_t> before;
        for (int y = 0; y < img->height; ++y)
            before.insert(before.end(), img->rows[y], img->rows[y] + img->stride);
        uint8_t* row10 = img->rows[10];
        const uint8_t pixel = img->rows[12][4 * channels];

        PageBands bands = Ask(4, 3, 10, 6);
        bands.Found_Bands = 1;
        ASSERT_EQ(CSkwDet_RemoveBands(bands, img), 0);
        EXPECT_EQ(img->width, 54);
        EXPECT_EQ(img->height, 84);
        EXPECT_EQ(img->rows[0], row10);
        EXPECT_EQ(img->rows[2][0], pixel);

        ASSERT_EQ(CSkwDet_RestoreBands(bands, img), 0);
        EXPECT_EQ(img->width, 61);
        EXPECT_EQ(img->height, 100);
        std::vector<uint8_t> after;
        for (int y = 0; y < img->height; ++y)
            after.insert(after.end(), img->rows[y], img->rows[y] + img->stride);
        EXPECT_EQ(before, after) << channels;
    }
}

TEST(Bands, BandsLargerThanTheImageAreRefused) {
    ImageOwner owner = MakeImage(8, 1, 32, 20);
    PageBands bands = Ask(20, 12, 0, 0);
    bands.Found_Bands = 1;
    EXPECT_EQ(CSkwDet_RemoveBands(bands, owner.get()), -9);
    EXPECT_EQ(owner.get()->width, 32);
    bands = Ask(0, 0, -1, 0);
    bands.Found_Bands = 1;
    EXPECT_EQ(CSkwDet_RemoveBands(bands, owner.get()), -9);
    EXPECT_EQ(owner.get()->height, 20);
}

}  // namespace
