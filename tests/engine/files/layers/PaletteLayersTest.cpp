// Palette colour layers: a layer per ink colour over the paper layer, within
// the layer array however many colours the page holds; labels of ink pixels
// whose colour has no palette entry; the negative page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/layers/LayerSeparation.h"
#include "engine/files/layers/LayersTestUtil.h"
#include "engine/files/layers/PaletteLayers.h"

namespace {

using doctest::Page;

struct Layers {
    std::vector<ColorLayer> l = std::vector<ColorLayer>(COLOR_LAYER_SLOTS);
    Layers() { ColorLayer_InitLayers(l.data(), 0.003, 0, COLOR_LAYER_SLOTS); }
    ~Layers() { ColorLayer_FreeLayers(l.data(), 0, COLOR_LAYER_SLOTS); }
};

OutputBinarizeParams StencilParams() {
    OutputBinarizeParams p;
    InitOutputBinarizeParams(&p);
    p.maskMode = 0;
    return p;
}

// Square patches of ink colours on white paper, and their bitonal image.
struct PatchPage {
    Page color, bitonal;
    PatchPage(const std::vector<layerstest::Ink>& inks, int32_t side, int32_t pitch, int32_t perRow) {
        const int32_t rows = (int32_t(inks.size()) + perRow - 1) / perRow;
        const int32_t w = 40 + perRow * pitch, h = 40 + rows * pitch;
        Image_Alloc(&color.im, 24, 3, -1, w, h, 300, 300, 0);
        Image_Alloc(&bitonal.im, 1, 1, -1, w, h, 300, 300, 0);
        Image_Fill(&color.im, 250);
        Image_Fill(&bitonal.im, 0xFF);
        for (size_t i = 0; i < inks.size(); ++i) {
            const int32_t x0 = 20 + int32_t(i) % perRow * pitch, y0 = 20 + int32_t(i) / perRow * pitch;
            for (int32_t y = y0; y < y0 + side; ++y)
                for (int32_t x = x0; x < x0 + side; ++x) {
                    uint8_t* px = color.im.rows[y] + 3 * x;
                    px[0] = inks[i].blue, px[1] = inks[i].green, px[2] = inks[i].red;
                }
            Bits_FillRect(&bitonal.im, x0, y0, x0 + side - 1, y0 + side - 1, 0);
        }
    }
};

TEST(PaletteLayers, ThreeInksGiveFourLayers) {
    layerstest::ColourPage spec;
    spec.width = 900, spec.height = 900;
    spec.photo[2] = 0;
    doctest::Page page;
    layerstest::Render(spec, &page.im);
    // The ink of the rendered page, as the binariser would see it.
    Page bitonal;
    Image_Alloc(&bitonal.im, 1, 1, -1, 900, 900, 300, 300, 0);
    Image_Fill(&bitonal.im, 0xFF);
    for (int32_t y = 0; y < 900; ++y)
        for (int32_t x = 0; x < 900; ++x)
            if (page.im.rows[y][3 * x + 1] < 128) Bits_FillRect(&bitonal.im, x, y, x, y, 0);
    Layers L;
    int32_t count = 0, factor = 0;
    uint8_t background[3] = {255, 255, 255};
    const OutputBinarizeParams params = StencilParams();
    ASSERT_EQ(ColorLayer_SeparateLayers(params, page.im, &page.im, bitonal.im, EngineImage{}, nullptr, 0, 0,
                                        background, L.l.data(), &count, &factor), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(L.l[0].kind, 0);
    EXPECT_EQ(L.l[0].factor, params.paperFactor);
    EXPECT_EQ(L.l[0].dark, 0);
    EXPECT_TRUE(Image_IsValid(L.l[0].color));
    // Each ink once, as a solid colour within a few levels of its own.
    std::vector<bool> seen(3, false);
    for (int32_t i = 1; i < 4; ++i) {
        const ColorLayer& l = L.l[size_t(i)];
        EXPECT_EQ(l.kind, 1);
        EXPECT_EQ(l.dark, 1);
        ASSERT_EQ(l.color.width, 1);
        EXPECT_EQ(l.mask.width, 900);
        const uint8_t* c = l.color.rows[0];
        for (size_t k = 0; k < 3; ++k) {
            const layerstest::Ink& ink = layerstest::ThreeInks()[k];
            if (std::abs(c[2] - ink.red) <= 12 && std::abs(c[1] - ink.green) <= 12 && std::abs(c[0] - ink.blue) <= 12)
                seen[k] = true;
        }
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(seen[k]) << k;
}

TEST(PaletteLayers, ManyColoursStayWithinTheLayerArray) {
    // 125 inks on a 5 x 5 x 5 grid of levels, 6 histogram cells apart: with
    // no merging the palette would keep 100 of them and need 101 layers.
    std::vector<layerstest::Ink> inks;
    for (int r = 0; r < 5; ++r)
        for (int g = 0; g < 5; ++g)
            for (int b = 0; b < 5; ++b)
                inks.push_back({uint8_t(12 + 48 * r), uint8_t(12 + 48 * g), uint8_t(12 + 48 * b)});
    // Defaults merge the near ones (dark colours lie close in L*u*v*) and
    // stop where the rest are far apart.
    struct Case { int32_t maxColors, mergeDistance, least, most; };
    for (const Case& c : {Case{255, 0, COLOR_LAYER_SLOTS, COLOR_LAYER_SLOTS}, Case{12, 30000, 13, 60}}) {
        SCOPED_TRACE(c.maxColors);
        PatchPage p(inks, 24, 40, 12);
        OutputBinarizeParams params = StencilParams();
        params.maxColors = c.maxColors;
        params.mergeDistance = c.mergeDistance;
        Layers L;
        int32_t count = 0, factor = 0;
        uint8_t background[3] = {255, 255, 255};
        ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr,
                                            0, 0, background, L.l.data(), &count, &factor), 0);
        EXPECT_LE(count, c.most);
        EXPECT_GE(count, c.least);
        for (int32_t i = 1; i < count; ++i) EXPECT_EQ(L.l[size_t(i)].kind, 1) << i;
    }
}

TEST(PaletteLayers, CapMergesTheLastColoursIntoTheirNearest) {
    PaletteColor palette[3] = {};
    const uint8_t rgb[3][3] = {{20, 20, 20}, {200, 30, 30}, {190, 40, 40}};
    for (int i = 0; i < 3; ++i) {
        palette[i].red = rgb[i][0], palette[i].green = rgb[i][1], palette[i].blue = rgb[i][2];
        palette[i].count = 100 - i;
        ColorLayer_LinearLuv(rgb[i][0], rgb[i][1], rgb[i][2], &palette[i].linearBrightness, &palette[i].L,
                             &palette[i].u, &palette[i].v);
    }
    std::vector<int32_t> volume(COLOR_LAYER_HIST_CELLS, COLOR_LAYER_NO_COLOR);
    volume[5] = 2, volume[6] = 0;
    int32_t count = 3;
    ColorLayer_CapPalette(palette, &count, 2, volume.data());
    EXPECT_EQ(count, 2);
    EXPECT_EQ(volume[5], 1);   // the second red joined the first
    EXPECT_EQ(volume[6], 0);
    EXPECT_EQ(palette[1].count, 99 + 98);
}

// A palette of black (0) and red (1) whose label volume names only their own
// cells; every other colour has none.
struct TwoColours {
    PaletteColor palette[COLOR_LAYER_PALETTE_COLORS + 1] = {};
    std::vector<int32_t> volume = std::vector<int32_t>(COLOR_LAYER_HIST_CELLS, COLOR_LAYER_NO_COLOR);
    TwoColours() {
        const uint8_t rgb[2][3] = {{20, 20, 20}, {200, 30, 30}};
        for (int i = 0; i < 2; ++i) {
            PaletteColor& c = palette[i];
            c.red = rgb[i][0], c.green = rgb[i][1], c.blue = rgb[i][2];
            c.brightness = uint8_t((7 * c.green + 2 * c.red + c.blue) / 10);
            ColorLayer_LinearLuv(c.red, c.green, c.blue, &c.linearBrightness, &c.L, &c.u, &c.v);
            const uint8_t bgr[3] = {c.blue, c.green, c.red};
            volume[size_t(ColorLayer_HistCell(bgr))] = i;
        }
    }
};

void Paint(EngineImage* im, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = im->rows[y] + 3 * x;
    px[0] = b, px[1] = g, px[2] = r;
}

TEST(PaletteLayers, InkOfNoPaletteColour) {
    TwoColours t;
    // An open pixel takes the nearest colour among its labelled neighbours,
    // even where the palette holds a nearer one.
    Page color, labels;
    Image_Alloc(&color.im, 24, 3, -1, 5, 5, 300, 300, 1);
    Image_Alloc(&labels.im, 8, 1, -1, 5, 5, 300, 300, 0);
    Image_Fill(&labels.im, COLOR_LAYER_NOT_INK);
    Paint(&color.im, 2, 2, 180, 60, 60);
    labels.im.rows[1][1] = 0;
    labels.im.rows[2][2] = COLOR_LAYER_NO_COLOR;
    LabelPixel open[1] = {{2, 2}};
    int64_t openCount = 1;
    ColorLayer_RelabelFromNeighbours(color.im, &labels.im, t.palette, open, &openCount, 1);
    EXPECT_EQ(openCount, 0);
    EXPECT_EQ(labels.im.rows[2][2], 0);

    // Through the whole labelling: a reddish pixel alone takes red, the
    // nearest palette colour; one on the border keeps no colour; a gray one
    // beside black takes black (four neighbours not needed in the second
    // round).
    Page page, ink, out;
    Image_Alloc(&page.im, 24, 3, -1, 12, 8, 300, 300, 1);
    Image_Alloc(&ink.im, 1, 1, -1, 12, 8, 300, 300, 0);
    Image_Fill(&ink.im, 0xFF);
    auto inkAt = [&](int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        Paint(&page.im, x, y, r, g, b);
        Bits_FillRect(&ink.im, x, y, x, y, 0);
    };
    inkAt(2, 2, 180, 60, 60);   // alone
    inkAt(0, 5, 180, 60, 60);   // border
    inkAt(7, 4, 20, 20, 20);
    inkAt(8, 4, 120, 120, 120);
    int32_t n = 2;
    ASSERT_EQ(ColorLayer_LabelInkPixels(page.im, ink.im, &out.im, &n, t.palette, t.volume.data()), 0);
    EXPECT_EQ(out.im.rows[2][2], 1);
    EXPECT_EQ(out.im.rows[5][0], COLOR_LAYER_NO_COLOR);
    EXPECT_EQ(out.im.rows[4][7], 0);
    EXPECT_EQ(out.im.rows[4][8], 0);
    EXPECT_EQ(out.im.rows[0][0], COLOR_LAYER_NOT_INK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(t.palette[0].count, 2);
    EXPECT_EQ(t.palette[1].count, 1);
}

TEST(PaletteLayers, GrowingGivesTheDarkerColourTheRim) {
    TwoColours t;
    Page labels;
    Image_Alloc(&labels.im, 8, 1, -1, 9, 3, 300, 300, 0);
    Image_Fill(&labels.im, COLOR_LAYER_NOT_INK);
    // Row 1: black with a one-pixel red rim; black beside a wider red.
    constexpr uint8_t N = COLOR_LAYER_NOT_INK;
    const uint8_t row[9] = {0, 0, 1, N, 0, 0, 1, 1, N};
    std::memcpy(labels.im.rows[1], row, 9);
    ASSERT_EQ(ColorLayer_GrowLabels(2, &labels.im, t.palette), 0);
    // Black (the darker) grows first and takes the rim; the wider red takes
    // its pixel back from the inner red beside it.
    const uint8_t expected[9] = {0, 0, 0, N, 0, 0, 1, 1, N};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(labels.im.rows[1][x], expected[x]) << x;
}

TEST(PaletteLayers, NegativePaperTakesTheInkFactorAndTheDarkFlag) {
    PatchPage p({{230, 230, 40}}, 40, 80, 1);
    Layers L;
    int32_t count = 0, factor = 0;
    uint8_t background[3] = {255, 255, 255};
    const OutputBinarizeParams params = StencilParams();
    ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr, 0, 1,
                                        background, L.l.data(), &count, &factor), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(L.l[0].factor, params.inkFactor);
    EXPECT_EQ(L.l[0].dark, 1);
    EXPECT_EQ(L.l[1].dark, 1);
}

}  // namespace
