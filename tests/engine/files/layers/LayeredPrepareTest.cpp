// Layered page preparation: the pages written as one picture, the negative
// test, white balance and the 1-bit page's mask layer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/layers/LayeredPrepare.h"
#include "engine/files/layers/LayersTestUtil.h"

namespace {

using doctest::Page;

// Everything the preparation hands back, released at scope exit.
struct Prepared {
    Page out, bitonal;
    ColorObjectList objects{};
    std::vector<ColorLayer> layers = std::vector<ColorLayer>(COLOR_LAYER_SLOTS);
    int32_t single = 0, count = -1, factor = -1;
    uint8_t background[3] = {0, 0, 0};
    EngineStatus status = -100;

    Prepared(const EngineImage& work, const EngineImage& caller, int32_t whiteBalance = 0) {
        OzmtInitBlock block{};
        OZMT_Init(block);
        ColorLayer_InitLayers(layers.data(), 0.003, 0, COLOR_LAYER_SLOTS);
        OutputBinarizeParams params;
        InitOutputBinarizeParams(&params);
        params.whiteBalance = whiteBalance;
        status = PrepareLayeredOutput(params, work, caller, &out.im, &bitonal.im, &objects, &single, background,
                                      layers.data(), &count, &factor);
    }
    ~Prepared() {
        CBinarize_FreeColorObjects(&objects);
        ColorLayer_FreeLayers(layers.data(), 0, COLOR_LAYER_SLOTS);
    }
    bool WholePagePicture(const EngineImage& page) const {
        return objects.count == 1 && objects.records[0].type == 4 && objects.records[0].left == 0 &&
               objects.records[0].top == 0 && objects.records[0].right == page.width - 1 &&
               objects.records[0].bottom == page.height - 1;
    }
};

TEST(LayeredPrepare, BitonalPageIsOneBlackMaskLayer) {
    Page page;
    doctest::MakePage(&page, 1, 400, 300, 300);
    Prepared p(page.im, page.im);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.factor, 4);
    EXPECT_EQ(p.objects.count, 0);
    const ColorLayer& l = p.layers[0];
    EXPECT_EQ(l.kind, 1);
    EXPECT_EQ(l.factor, 3);
    EXPECT_EQ(l.dark, 1);
    EXPECT_DOUBLE_EQ(l.rate, 0.003);
    // A solid black colour (1 x 1 at 1 dpi) over the page's own pixels.
    EXPECT_EQ(l.color.width, 1);
    EXPECT_EQ(l.color.xDpi, 1);
    EXPECT_EQ(l.color.rows[0][0] | l.color.rows[0][1] | l.color.rows[0][2], 0);
    ASSERT_EQ(l.mask.height, page.im.height);
    for (int32_t y = 0; y < page.im.height; ++y)
        ASSERT_EQ(std::memcmp(l.mask.rows[y], page.im.rows[y], size_t(page.im.width / 8)), 0);
    EXPECT_TRUE(p.layers[1].mask.rows == nullptr);
}

TEST(LayeredPrepare, CoarsePageIsOnePictureWithoutBinarising) {
    layerstest::ColourPage spec;
    spec.width = 400, spec.height = 560, spec.dpi = 100;
    spec.photo[0] = 200, spec.photo[1] = 100, spec.photo[2] = 350, spec.photo[3] = 250;
    spec.margin = 30;
    Page coarse;
    layerstest::Render(spec, &coarse.im);
    {
        Prepared p(coarse.im, coarse.im);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.single, 1);
        EXPECT_TRUE(p.WholePagePicture(coarse.im));
        EXPECT_TRUE(p.bitonal.empty());
        EXPECT_EQ(p.count, 0);
        EXPECT_EQ(p.factor, 1);
        EXPECT_EQ(p.out.im.width, 400);
    }
}

TEST(LayeredPrepare, MostlyPicturesIsOnePicture) {
    // Four busy photographs over 83 percent of the page, with gutters of
    // paper between them: binarised, then written as one picture.
    layerstest::ColourPage spec;
    spec.width = 900, spec.height = 1200;
    spec.photo[0] = 30, spec.photo[1] = 30, spec.photo[2] = 870, spec.photo[3] = 1170;
    spec.gutter = 30;
    spec.blocks = true;
    Page page;
    layerstest::Render(spec, &page.im);
    Prepared p(page.im, page.im);
    ASSERT_EQ(p.status, 0);
    EXPECT_FALSE(p.bitonal.empty());
    EXPECT_EQ(p.single, 1);
    EXPECT_TRUE(p.WholePagePicture(page.im));
    EXPECT_EQ(p.count, 0);
    // Over 56 percent the photographs stay pictures of a layered page.
    spec.photo[0] = 100, spec.photo[1] = 100, spec.photo[2] = 800, spec.photo[3] = 1100;
    spec.gutter = 60;
    Page apart;
    layerstest::Render(spec, &apart.im);
    Prepared q(apart.im, apart.im);
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.single, 0);
    EXPECT_GE(q.objects.count, 1);
    EXPECT_EQ(q.count, 2);
}

TEST(LayeredPrepare, NegativePageIsInvertedAndFlagged) {
    layerstest::ColourPage spec;
    spec.width = 900, spec.height = 1000;
    spec.photo[2] = 0;
    spec.paper = {30, 35, 70};
    spec.inks = {{245, 245, 235}};
    Page page;
    layerstest::Render(spec, &page.im);
    Prepared p(page.im, page.im);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.single, 0);
    ASSERT_EQ(p.count, 2);
    // The layer of the dark paper carries the dark flag and the ink factor;
    // the mask layer paints the light text.
    EXPECT_EQ(p.layers[0].dark, 1);
    EXPECT_EQ(p.layers[0].factor, 7);   // the default ink factor
    EXPECT_EQ(p.layers[1].dark, 0);
    EXPECT_GT(p.layers[1].color.rows[0][0], 200);
    // The bitonal copy is taken before the inversion: mostly black.
    EXPECT_GT(ColorLayer_CountBlack(p.bitonal.im) * 2, int64_t(page.im.width) * page.im.height);
}

// At 600 dpi an A4 page's counts times 100 leave 32 bits.
TEST(LayeredPrepare, CountsOfA600DpiPageAre64Bit) {
    EngineImage a4{};
    a4.width = 4960, a4.height = 7016, a4.xDpi = a4.yDpi = 600;
    ColorObjectList objects{};
    ColorObjectRecord rect{};
    rect.type = 4;
    rect.right = 4959;
    rect.bottom = 6000;
    objects.records = &rect;
    objects.count = 1;
    Page mask;
    int64_t pictures = 0, percent = 0;
    ASSERT_EQ(ColorLayer_PictureShare(a4, &objects, &mask.im, &pictures, &percent), 0);
    EXPECT_EQ(pictures, int64_t(4960) * 6001);
    EXPECT_EQ(percent, 85);

    // An all-black page without pictures is a negative.
    Page black, none;
    Image_Alloc(&black.im, 1, 1, -1, 4960, 7016, 600, 600, 1);
    Image_Alloc(&none.im, 1, 1, -1, 4960, 7016, 600, 600, 0);
    Image_Fill(&none.im, 0xFF);
    int32_t flag = 0;
    ColorLayer_DetectNegative(none.im, 0, &black.im, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(black.im.rows[100][10], 0xFF);
    // Black outside the pictures, but no more than half: not a negative.
    Bits_FillRect(&none.im, 0, 0, 4959, 3600, 0);
    Image_Fill(&black.im, 0);
    Bits_FillRect(&black.im, 0, 6000, 4959, 7015, 1);
    ColorLayer_DetectNegative(none.im, int64_t(4960) * 3601, &black.im, &flag);
    EXPECT_EQ(flag, 1);   // 2400 of 3415 rows black outside the pictures
    Image_Fill(&black.im, 0xFF);
    Bits_FillRect(&black.im, 0, 3601, 4959, 5000, 0);
    ColorLayer_DetectNegative(none.im, int64_t(4960) * 3601, &black.im, &flag);
    EXPECT_EQ(flag, 0);   // 1400 of 3415
}

TEST(LayeredPrepare, WhiteBalanceOnALightNeutralPaperOfASquareInch) {
    struct Case { int32_t size, dpi; uint8_t r, g, b; bool changed; };
    for (const Case& c : {Case{600, 300, 235, 230, 222, true},     // 2 x 2 inches of light paper
                          Case{280, 300, 235, 230, 222, false},    // under one square inch
                          Case{600, 300, 240, 220, 120, false},    // yellow: not neutral
                          Case{600, 300, 60, 60, 60, false}}) {    // dark gray: not light
        SCOPED_TRACE(c.size);
        Page page;
        Image_Alloc(&page.im, 24, 3, -1, c.size, c.size, c.dpi, c.dpi, 0);
        for (int32_t y = 0; y < c.size; ++y)
            for (int32_t x = 0; x < c.size; ++x) {
                uint8_t* px = page.im.rows[y] + 3 * x;
                const bool ink = (y / 20) % 3 == 0 && (x / 6) % 2 == 0;
                px[0] = ink ? 40 : c.b, px[1] = ink ? 30 : c.g, px[2] = ink ? 30 : c.r;
            }
        ASSERT_EQ(ColorLayer_WhiteBalance(&page.im), 0);
        const uint8_t* paper = page.im.rows[30] + 3 * 10;
        if (c.changed) {
            // The paper maps to white within the rounding of the cluster mean.
            EXPECT_GE(paper[0], 250);
            EXPECT_GE(paper[1], 250);
            EXPECT_GE(paper[2], 250);
        } else {
            EXPECT_EQ(paper[0], c.b);
            EXPECT_EQ(paper[1], c.g);
            EXPECT_EQ(paper[2], c.r);
        }
    }
    // A gray image maps through the blue table.
    Page gray;
    Image_Alloc(&gray.im, 8, 1, -1, 600, 600, 300, 300, 0);
    Image_Fill(&gray.im, 228);
    ASSERT_EQ(ColorLayer_WhiteBalance(&gray.im), 0);
    EXPECT_GE(gray.im.rows[300][300], 250);
}

}  // namespace
