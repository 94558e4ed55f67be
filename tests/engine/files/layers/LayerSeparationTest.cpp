// The two colour-image layers of a page and the geometry of its picture
// rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/layers/LayerSeparation.h"

namespace {

using doctest::Page;

ColorObjectRecord Rect(int32_t type, int32_t l, int32_t t, int32_t r, int32_t b) {
    ColorObjectRecord o{};
    o.type = type;
    o.left = l, o.top = t, o.right = r, o.bottom = b;
    return o;
}

bool Bit(const EngineImage& im, int32_t x, int32_t y) { return (im.rows[y][x / 8] & (0x80 >> (x % 8))) != 0; }

// A colour page of paper (230, 220, 200) with an ink bar (rows 40..59) of
// (20, 30, 160), and its bitonal image; dpi as asked.
struct SplitPage {
    Page color, bitonal;
    SplitPage(int32_t w, int32_t h, int32_t dpi, bool ink = true) {
        Image_Alloc(&color.im, 24, 3, -1, w, h, dpi, dpi, 0);
        Image_Alloc(&bitonal.im, 1, 1, -1, w, h, dpi, dpi, 0);
        Image_Fill(&bitonal.im, 0xFF);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool dark = ink && y >= 40 && y < 60 && x >= 10 && x < w - 10;
                uint8_t* px = color.im.rows[y] + 3 * x;
                px[0] = dark ? 160 : 200, px[1] = dark ? 30 : 220, px[2] = dark ? 20 : 230;
                if (dark) Bits_FillRect(&bitonal.im, x, y, x, y, 0);
            }
    }
};

struct Layers {
    std::vector<ColorLayer> l = std::vector<ColorLayer>(COLOR_LAYER_SLOTS);
    Layers() { ColorLayer_InitLayers(l.data(), 0.003, 0, COLOR_LAYER_SLOTS); }
    ~Layers() { ColorLayer_FreeLayers(l.data(), 0, COLOR_LAYER_SLOTS); }
};

OutputBinarizeParams Defaults() {
    OutputBinarizeParams p;
    InitOutputBinarizeParams(&p);
    return p;
}

TEST(LayerSeparation, FactorsAndTrimming) {
    struct Case { int32_t dpi, jpeg2000, factor; };
    for (const Case& c : {Case{300, 0, 6}, Case{600, 0, 6}, Case{300, 1, 2}, Case{200, 0, 4}, Case{299, 0, 4},
                          Case{150, 0, 3}, Case{149, 0, 2}, Case{100, 1, 2}})
        EXPECT_EQ(ColorLayer_FactorFor(c.dpi, c.jpeg2000), c.factor) << c.dpi;

    // 1003 x 1001 with factor 4: 1000 x 1000, rectangles clamped to it.
    EngineImage page{}, bitonal{};
    page.width = bitonal.width = 1003;
    page.height = bitonal.height = 1001;
    ColorObjectRecord rects[2] = {Rect(4, -5, 10, 1002, 1000), Rect(1, 990, 995, 1010, 1020)};
    ColorLayer_TrimToFactor(&page, &bitonal, rects, 2, 4);
    EXPECT_EQ(page.width, 1000);
    EXPECT_EQ(page.height, 1000);
    EXPECT_EQ(bitonal.width, 1000);
    EXPECT_EQ(bitonal.height, 1000);
    EXPECT_EQ(rects[0].left, 0);
    EXPECT_EQ(rects[0].right, 999);
    EXPECT_EQ(rects[0].bottom, 999);
    EXPECT_EQ(rects[1].right, 999);   // every kind is clamped
    EXPECT_EQ(rects[1].bottom, 999);
    // Growth by 2 a side, within the image; other kinds stay.
    ColorLayer_GrowRects(bitonal, rects, 2);
    EXPECT_EQ(rects[0].left, 0);
    EXPECT_EQ(rects[0].top, 8);
    EXPECT_EQ(rects[0].right, 999);
    EXPECT_EQ(rects[1].left, 990);
}

TEST(LayerSeparation, BitTestsLookOnlyWithinTheWidth) {
    // Width 10: the six padding bits of each row's second byte do not count.
    Page im;
    Image_Alloc(&im.im, 1, 1, -1, 10, 3, 300, 300, 0);
    Image_Fill(&im.im, 0);
    for (int32_t y = 0; y < 3; ++y) im.im.rows[y][0] = 0xFF, im.im.rows[y][1] = 0xC0;
    EXPECT_EQ(ColorLayer_HasClearBit(im.im), 0);
    EXPECT_EQ(ColorLayer_HasSetBit(im.im), 1);
    Image_Fill(&im.im, 0);
    for (int32_t y = 0; y < 3; ++y) im.im.rows[y][1] = 0x3F;
    EXPECT_EQ(ColorLayer_HasSetBit(im.im), 0);
    EXPECT_EQ(ColorLayer_HasClearBit(im.im), 1);
    im.im.rows[2][1] = 0x7F;   // pixel 8 of the last row
    EXPECT_EQ(ColorLayer_HasSetBit(im.im), 1);
}

TEST(LayerSeparation, OverlappingAndNestedRectangles) {
    struct Case {
        ColorObjectRecord a, b, wantA, wantB;
    };
    const Case cases[] = {
        // B inside A: B is taken out (kind 8).
        {Rect(4, 0, 0, 100, 100), Rect(5, 10, 10, 50, 50), Rect(4, 0, 0, 100, 100), Rect(8, 10, 10, 50, 50)},
        // A inside B: A is taken out.
        {Rect(4, 10, 10, 50, 50), Rect(6, 0, 0, 100, 100), Rect(8, 10, 10, 50, 50), Rect(6, 0, 0, 100, 100)},
        // B over A's right side, B within A in y: B starts at A's right.
        {Rect(4, 0, 0, 100, 100), Rect(4, 80, 20, 150, 60), Rect(4, 0, 0, 100, 100), Rect(4, 100, 20, 150, 60)},
        // B over A's right side, A within B in y: A ends at B's left.
        {Rect(4, 0, 20, 100, 60), Rect(4, 80, 0, 150, 100), Rect(4, 0, 20, 80, 60), Rect(4, 80, 0, 150, 100)},
        // B over A's bottom, B within A in x: B starts at A's bottom.
        {Rect(4, 0, 0, 100, 100), Rect(4, 20, 80, 60, 150), Rect(4, 0, 0, 100, 100), Rect(4, 20, 100, 60, 150)},
        // B over A's top, A within B in x: A starts at B's bottom.
        {Rect(4, 20, 50, 60, 150), Rect(4, 0, 0, 100, 80), Rect(4, 20, 80, 60, 150), Rect(4, 0, 0, 100, 80)},
        // Corner overlap: neither within the other, nothing changes.
        {Rect(4, 0, 0, 100, 100), Rect(4, 50, 50, 150, 150), Rect(4, 0, 0, 100, 100), Rect(4, 50, 50, 150, 150)},
        // Not a picture: left alone.
        {Rect(4, 0, 0, 100, 100), Rect(7, 10, 10, 50, 50), Rect(4, 0, 0, 100, 100), Rect(7, 10, 10, 50, 50)},
    };
    for (const Case& c : cases) {
        ColorObjectRecord r[2] = {c.a, c.b};
        ColorLayer_SeparateRects(r, 2);
        SCOPED_TRACE(testing::Message() << c.b.left << "," << c.b.top);
        for (int k = 0; k < 2; ++k) {
            const ColorObjectRecord& want = k == 0 ? c.wantA : c.wantB;
            EXPECT_EQ(r[k].type, want.type) << k;
            EXPECT_EQ(r[k].left, want.left) << k;
            EXPECT_EQ(r[k].top, want.top) << k;
            EXPECT_EQ(r[k].right, want.right) << k;
            EXPECT_EQ(r[k].bottom, want.bottom) << k;
        }
    }
}

TEST(LayerSeparation, LayerRate) {
    EngineImage im{};
    im.width = 100, im.height = 100;
    struct Case { int32_t index; int64_t dark; double rate; };
    // 10000 pixels: 1 percent is 100.
    for (const Case& c : {Case{1, 0, 0.003}, Case{1, 100, 0.003}, Case{1, 300, 0.007}, Case{1, 5000, 0.01},
                          Case{0, 0, 0.0015}, Case{0, 20, 0.002}, Case{0, 29, 0.0029}, Case{0, 300, 0.007}})
        EXPECT_NEAR(ColorLayer_LayerRate(0.003, c.index, im, c.dark), c.rate, 1e-12) << c.index << " " << c.dark;
    EngineImage empty{};
    EXPECT_EQ(ColorLayer_LayerRate(0.003, 1, empty, 5), 0.003);
}

TEST(LayerSeparation, FillFromMaskAveragesItsOwnPixelsAndFillsGaps) {
    // Left half red, right half blue; only the red half is in the mask.
    Page color, mask, out;
    Image_Alloc(&color.im, 24, 3, -1, 64, 32, 300, 300, 0);
    Image_Alloc(&mask.im, 1, 1, -1, 64, 32, 300, 300, 1);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            uint8_t* px = color.im.rows[y] + 3 * x;
            const bool red = x < 32;
            px[0] = red ? 0 : 255, px[1] = 0, px[2] = red ? 255 : 0;
            if (red) Bits_FillRect(&mask.im, x, y, x, y, 1);
        }
    ASSERT_EQ(ColorLayer_FillFromMask(color.im, mask.im, &out.im, 4), 0);
    EXPECT_EQ(out.im.width, 16);
    EXPECT_EQ(out.im.height, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const uint8_t* px = out.im.rows[y] + 3 * x;
            ASSERT_EQ(px[2], 255) << x << "," << y;   // every block red, the gaps too
            ASSERT_EQ(px[0], 0);
        }
    // An empty mask gives no image.
    Page none, nothing;
    Image_Alloc(&none.im, 1, 1, -1, 64, 32, 300, 300, 1);
    ASSERT_EQ(ColorLayer_FillFromMask(color.im, none.im, &nothing.im, 4), 0);
    EXPECT_TRUE(nothing.empty());
}

TEST(LayerSeparation, SharpeningTakesTheBrightestOrDarkestNeighbour) {
    SplitPage p(40, 100, 300);
    // A mid-tone rim pixel above the bar: paper there takes the brightest
    // neighbour (paper), ink below it takes the darkest (ink).
    uint8_t* rim = p.color.im.rows[39] + 3 * 20;
    rim[0] = rim[1] = rim[2] = 120;
    Page out, negative;
    ASSERT_EQ(ColorLayer_SharpenColours(p.bitonal.im, p.color.im, &out.im, 0), 0);
    EXPECT_EQ(out.im.rows[39][3 * 20 + 2], 230);
    EXPECT_EQ(out.im.rows[40][3 * 20 + 2], 20);
    // The border row is copied as it was.
    EXPECT_EQ(out.im.rows[0][2], 230);
    // A negative page takes the opposite: the paper pixel takes the darkest.
    ASSERT_EQ(ColorLayer_SharpenColours(p.bitonal.im, p.color.im, &negative.im, 1), 0);
    EXPECT_EQ(negative.im.rows[39][3 * 20 + 2], 20);
}

// Every pixel of a noisy page of three and of four bytes a pixel against the
// rule itself: the packed and the plain loop of the sharpening cover
// different columns of each row, and the copies of three-byte pixels run
// over into the next pixel.
TEST(LayerSeparation, SharpeningMatchesTheRuleOnEveryPixel) {
    for (int32_t channels : {3, 4})
    for (int32_t negative : {0, 1}) {
        SCOPED_TRACE(negative * 10 + channels);
        Page color, bitonal, out;
        const int32_t w = 37, h = 23;
        Image_Alloc(&color.im, 24, channels, -1, w, h, 300, 300, 0);
        Image_Alloc(&bitonal.im, 1, 1, -1, w, h, 300, 300, 1);
        uint32_t seed = 7;
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Few gray levels, so that ties are common.
                uint8_t* px = color.im.rows[y] + channels * x;
                px[0] = uint8_t(next() % 4 * 60), px[1] = uint8_t(next() % 3 * 100), px[2] = uint8_t(next() % 4 * 70);
                if (channels == 4) px[3] = uint8_t(next());
                if (next() % 2) Bits_FillRect(&bitonal.im, x, y, x, y, 1);
            }
        ASSERT_EQ(ColorLayer_SharpenColours(bitonal.im, color.im, &out.im, negative), 0);
        auto gray = [&](int32_t x, int32_t y) {
            const uint8_t* px = color.im.rows[y] + channels * x;
            return (px[0] + 7 * px[1] + 2 * px[2]) / 10;
        };
        const int dy[9] = {0, -1, -1, -1, 0, 0, 1, 1, 1}, dx[9] = {0, -1, 0, 1, -1, 1, -1, 0, 1};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int best = 0;
                if (y > 0 && y < h - 1 && x > 0 && x < w - 1) {
                    const bool brightest = Bit(bitonal.im, x, y) != (negative == 1);
                    for (int k = 1; k < 9; ++k) {
                        const int v = gray(x + dx[k], y + dy[k]), b = gray(x + dx[best], y + dy[best]);
                        if (brightest ? v > b : v < b) best = k;
                    }
                }
                const uint8_t* want = color.im.rows[y + dy[best]] + channels * (x + dx[best]);
                ASSERT_EQ(std::memcmp(out.im.rows[y] + channels * x, want, size_t(channels)), 0) << x << "," << y;
            }
    }
}

TEST(LayerSeparation, TwoImageLayers) {
    const OutputBinarizeParams params = Defaults();
    uint8_t background[3] = {255, 255, 255};
    {
        // A single whole-page picture: nothing to do.
        SplitPage p(64, 100, 300);
        Layers layers;
        ColorObjectRecord whole = Rect(4, 0, 0, 63, 99);
        int32_t count = -1, factor = -1;
        EXPECT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, &whole, 1,
                                            0, background, layers.l.data(), &count, &factor),
                  0);
        EXPECT_EQ(factor, 1);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(layers.l[0].factor, -1);
    }
    {
        // Paper and ink: the paper layer drawn whole, the ink a mask layer
        // whose clear bits are the bar; JPEG 2000 layers trim to factor 2.
        SplitPage p(65, 101, 300);
        Layers layers;
        int32_t count = 0, factor = 0;
        ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr,
                                            0, 0, background, layers.l.data(), &count, &factor),
                  0);
        EXPECT_EQ(factor, 2);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(p.color.im.width, 64);
        EXPECT_EQ(p.color.im.height, 100);
        const ColorLayer &paper = layers.l[0], &ink = layers.l[1];
        EXPECT_EQ(paper.kind, 0);
        EXPECT_EQ(ink.kind, 1);
        EXPECT_EQ(paper.factor, params.paperFactor);
        EXPECT_EQ(ink.factor, params.inkFactor);
        EXPECT_EQ(paper.dark, 0);
        EXPECT_EQ(ink.dark, 1);
        EXPECT_EQ(ink.mask.width, 64);
        EXPECT_FALSE(Bit(ink.mask, 20, 50));   // the bar is painted
        EXPECT_TRUE(Bit(ink.mask, 20, 10));
        // The paper colour everywhere, the ink colour under the bar.
        EXPECT_EQ(paper.color.rows[12][3 * 5 + 2], 230);
        EXPECT_NEAR(ink.color.rows[50 / ink.factor][3 * 3 + 2], 20, 2);
        EXPECT_GT(paper.rate, 0.0);
        EXPECT_LE(ink.rate, 0.01);
    }
    {
        // No ink: one layer.
        SplitPage p(64, 100, 300, false);
        Layers layers;
        int32_t count = 0, factor = 0;
        ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr,
                                            0, 0, background, layers.l.data(), &count, &factor),
                  0);
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(layers.l[1].color.rows == nullptr);
    }
    {
        // A negative page: the paper layer takes the ink factor and the dark flag.
        SplitPage p(64, 100, 300);
        Layers layers;
        int32_t count = 0, factor = 0;
        ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr,
                                            0, 1, background, layers.l.data(), &count, &factor),
                  0);
        EXPECT_EQ(layers.l[0].factor, params.inkFactor);
        EXPECT_EQ(layers.l[0].dark, 1);
        EXPECT_EQ(layers.l[1].factor, params.paperFactor);
        EXPECT_EQ(layers.l[1].dark, 0);
    }
    {
        // Every pixel ink: no paper layer to draw; the layers are freed and
        // the page is to go out as one picture.
        SplitPage p(64, 100, 300);
        Image_Fill(&p.bitonal.im, 0);
        Layers layers;
        int32_t count = 0, factor = 0;
        EXPECT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr,
                                            0, 0, background, layers.l.data(), &count, &factor),
                  COLOR_LAYER_ALL_INK);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(layers.l[0].color.rows == nullptr);
        EXPECT_TRUE(layers.l[1].mask.rows == nullptr);
    }
}

TEST(LayerSeparation, PictureRectanglesTakeLayerColoursOutsideThePicture) {
    const OutputBinarizeParams params = Defaults();
    uint8_t background[3] = {255, 255, 255};
    SplitPage p(64, 100, 300);
    // A picture rectangle over the bar whose picture pixels are only its
    // left part: the rest of the rectangle is painted with the layers'
    // colours; the picture pixels keep the page's.
    Page mask;
    Image_Alloc(&mask.im, 1, 1, -1, 64, 100, 300, 300, 0);
    Image_Fill(&mask.im, 0xFF);
    Bits_FillRect(&mask.im, 8, 30, 20, 70, 0);
    for (int32_t y = 30; y <= 70; ++y)
        for (int32_t x = 8; x <= 20; ++x) p.color.im.rows[y][3 * x + 1] = 99;   // picture's green
    ColorObjectRecord rect = Rect(4, 10, 32, 40, 68);
    Layers layers;
    int32_t count = 0, factor = 0;
    ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, mask.im, &rect, 1, 0,
                                        background, layers.l.data(), &count, &factor),
              0);
    EXPECT_EQ(rect.left, 8);   // grown by 2
    EXPECT_EQ(p.color.im.rows[50][3 * 15 + 1], 99);   // picture pixel kept
    EXPECT_NEAR(p.color.im.rows[35][3 * 30 + 2], 230, 2);   // paper colour
    EXPECT_NEAR(p.color.im.rows[50][3 * 30 + 2], 20, 3);    // ink colour
    // No picture pixel is valid in either layer: the ink mask does not paint it.
    EXPECT_TRUE(Bit(layers.l[1].mask, 15, 50));
}

}  // namespace
