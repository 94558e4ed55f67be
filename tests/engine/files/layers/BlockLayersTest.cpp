// Block colour layers: spans of block histograms, the split of spread blocks,
// picture-edge blocks, layer splitting within the array, and the whole path
// on small pages (empty layers dropped, the background colour).
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/layers/BlockLayers.h"
#include "engine/files/layers/LayerSeparation.h"

namespace {

using doctest::Page;

bool Bit(const EngineImage& im, int32_t x, int32_t y) { return (im.rows[y][x / 8] & (0x80 >> (x % 8))) != 0; }

struct Layers {
    std::vector<ColorLayer> l = std::vector<ColorLayer>(COLOR_LAYER_SLOTS);
    Layers() { ColorLayer_InitLayers(l.data(), 0.003, 0, COLOR_LAYER_SLOTS); }
    ~Layers() { ColorLayer_FreeLayers(l.data(), 0, COLOR_LAYER_SLOTS); }
};

ColorObjectRecord Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    ColorObjectRecord o{};
    o.type = 4;
    o.left = l, o.top = t, o.right = r, o.bottom = b;
    return o;
}

TEST(BlockLayers, HistogramSpanAndWidestChannel) {
    // Values 10 (x4), 20 (x3), 200 (x2), 250 (x4): from below the count
    // reaches 5 at 20, from above at 200.
    std::vector<int32_t> h(256, 0), flat(256, 0), few(256, 0);
    h[10] = 4, h[20] = 3, h[200] = 2, h[250] = 4;
    flat[100] = 50;
    few[7] = 4;
    int32_t low, high;
    ColorLayer_HistogramSpan(h.data(), 5, &low, &high);
    EXPECT_EQ(low, 20);
    EXPECT_EQ(high, 200);
    ColorLayer_HistogramSpan(few.data(), 5, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    const int32_t* three[3] = {flat.data(), h.data(), h.data()};
    int32_t width, channel, mid;
    ColorLayer_WidestChannel(three, 3, 5, &width, &channel, &mid);
    EXPECT_EQ(width, 181);
    EXPECT_EQ(channel, 1);   // the first of the two equal spans
    EXPECT_EQ(mid, 110);
}

// Three 8 x 8 blocks (factor 1): narrow paper and ink; ink of two values
// 120 apart; paper of two values 120 apart.
struct ThreeBlocks {
    Page color, bitonal, nonPicture;
    ThreeBlocks(bool negative = false) {
        Image_Alloc(&color.im, 24, 3, -1, 24, 8, 300, 300, 0);
        Image_Alloc(&bitonal.im, 1, 1, -1, 24, 8, 300, 300, 0);
        Image_Alloc(&nonPicture.im, 1, 1, -1, 24, 8, 300, 300, 0);
        Image_Fill(&bitonal.im, 0xFF);
        Image_Fill(&nonPicture.im, 0xFF);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                const bool ink = (x % 8) >= 2 && (x % 8) < 6;
                int32_t v = ink ? 40 : 230;
                if (x >= 8 && x < 16 && ink && y >= 4) v = 160;          // spread ink
                if (x >= 16 && !ink) v = (x % 8 < 2 && y < 4) ? 110 : 230;   // spread paper
                if (negative) v = 255 - v;
                uint8_t* px = color.im.rows[y] + 3 * x;
                px[0] = px[1] = px[2] = uint8_t(v);
                if (ink) Bits_FillRect(&bitonal.im, x, y, x, y, 0);
            }
    }
};

TEST(BlockLayers, SpreadBlocksSplitIntoTheExtraLayers) {
    ThreeBlocks p;
    Layers L;
    ASSERT_EQ(ColorLayer_SplitBlocks(p.color.im, p.bitonal.im, p.nonPicture.im, 1, 0, L.l.data()), 0);
    auto map = [&](int32_t layer, int32_t bx) { return int(L.l[size_t(layer)].blockMap.rows[0][bx]); };
    // Block 0: both narrow, layers 0 and 1 only.
    EXPECT_EQ(map(0, 0), 255);
    EXPECT_EQ(map(1, 0), 255);
    for (int32_t i = 2; i < 5; ++i) EXPECT_EQ(map(i, 0), 0) << i;
    // Block 1: the lighter ink moved to layer 2.
    EXPECT_EQ(map(2, 1), 255);
    EXPECT_TRUE(Bit(L.l[2].mask, 10, 6));
    EXPECT_FALSE(Bit(L.l[1].mask, 10, 6));
    EXPECT_TRUE(Bit(L.l[1].mask, 10, 1));
    // Block 2: the paper left layer 0 but on the block's outer lines; darker
    // paper in 3, lighter in 4.
    EXPECT_EQ(map(0, 2), 0);
    EXPECT_EQ(map(3, 2), 255);
    EXPECT_EQ(map(4, 2), 255);
    EXPECT_TRUE(Bit(L.l[3].mask, 17, 1));
    EXPECT_TRUE(Bit(L.l[4].mask, 17, 6));
    EXPECT_TRUE(Bit(L.l[0].mask, 16, 1));    // outer column kept
    EXPECT_FALSE(Bit(L.l[0].mask, 17, 1));

    // A negative page (light ink on dark paper, the bitonal image inverted)
    // moves the darker ink and puts the lighter paper in 3.
    ThreeBlocks n(true);
    Layers N;
    ASSERT_EQ(ColorLayer_SplitBlocks(n.color.im, n.bitonal.im, n.nonPicture.im, 1, 1, N.l.data()), 0);
    EXPECT_TRUE(Bit(N.l[2].mask, 10, 6));
    EXPECT_TRUE(Bit(N.l[3].mask, 17, 1));
    EXPECT_TRUE(Bit(N.l[4].mask, 17, 6));
}

TEST(BlockLayers, PictureEdgeBlocks) {
    Page bitonal;
    Image_Alloc(&bitonal.im, 1, 1, -1, 160, 160, 300, 300, 0);
    auto count = [](const EngineImage& im) {
        int n = 0;
        for (int32_t y = 0; y < im.height; ++y)
            for (int32_t x = 0; x < im.width; ++x) n += im.rows[y][x] == 255;
        return n;
    };
    // Edges on block borders (factor 1, 8-pixel blocks): no edge blocks.
    ColorObjectRecord aligned = Rect(16, 24, 71, 95);
    Page edges;
    ASSERT_EQ(ColorLayer_PictureEdgeBlocks(&edges.im, bitonal.im, 1, &aligned, 1), 0);
    EXPECT_EQ(edges.im.width, 20);
    EXPECT_EQ(count(edges.im), 0);
    // Edges inside blocks: the edge blocks and the ring inside them.
    ColorObjectRecord inside = Rect(20, 20, 75, 99);
    Page ring;
    ASSERT_EQ(ColorLayer_PictureEdgeBlocks(&ring.im, bitonal.im, 1, &inside, 1), 0);
    EXPECT_EQ(ring.im.rows[2][2], 255);
    EXPECT_EQ(ring.im.rows[5][3], 255);   // ring column (20 + 7) / 8
    EXPECT_EQ(ring.im.rows[5][5], 0);     // the middle
    EXPECT_EQ(ring.im.rows[12][9], 255);
    EXPECT_EQ(ring.im.rows[13][9], 0);
}

// A layer over a grid of blocks whose used cells are the given islands.
void IslandLayer(ColorLayer* l, int32_t cols, int32_t rows, int32_t side, int32_t pitch) {
    l->factor = 1;
    l->kind = 1;
    l->dark = 1;
    ASSERT_EQ(Image_Alloc(&l->blockMap, 8, 1, -1, cols, rows, 37, 37, 1), 0);
    ASSERT_EQ(Image_Alloc(&l->mask, 1, 1, -1, cols * 8, rows * 8, 300, 300, 1), 0);
    ASSERT_EQ(Image_Alloc(&l->mask2, 1, 1, -1, cols * 8, rows * 8, 300, 300, 1), 0);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            if (x % pitch < side && y % pitch < side) {
                l->blockMap.rows[y][x] = 255;
                l->mask.rows[y * 8 + 3][x] = 0x10;
            }
}

int64_t UsedBlocks(const ColorLayer& l) {
    int64_t n = 0;
    for (int32_t y = 0; y < l.blockMap.height; ++y)
        for (int32_t x = 0; x < l.blockMap.width; ++x) n += l.blockMap.rows[y][x] == 255;
    return n;
}

TEST(BlockLayers, SplitLayersSeparatesClustersWithinTheArray) {
    {
        // Two clusters of 40 x 40 blocks far apart: two layers, separate boxes.
        Layers L;
        IslandLayer(&L.l[0], 200, 40, 40, 160);
        int32_t count = 1;
        ASSERT_EQ(ColorLayer_SplitLayers(L.l.data(), &count), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(L.l[0].left, 0);
        EXPECT_EQ(L.l[0].right, 39);
        EXPECT_EQ(L.l[1].left, 160);
        EXPECT_EQ(L.l[1].right, 199);
        EXPECT_EQ(L.l[1].blockMap.width, 40);
        EXPECT_EQ(L.l[1].mask.width, 320);
        EXPECT_EQ(L.l[1].kind, 1);
        EXPECT_EQ(L.l[1].dark, 1);
        // The second part's pixels came along.
        EXPECT_EQ(L.l[1].mask.rows[3][0], 0x10);
    }
    {
        // 11 x 11 islands of 30 x 30 blocks 40 apart, each split saving more
        // than 1000 blocks: the array fills at 100 layers and every used
        // block stays in one of them.
        Layers L;
        IslandLayer(&L.l[0], 730, 730, 30, 70);
        const int64_t used = UsedBlocks(L.l[0]);
        int32_t count = 1;
        ASSERT_EQ(ColorLayer_SplitLayers(L.l.data(), &count), 0);
        EXPECT_EQ(count, COLOR_LAYER_SLOTS);
        int64_t after = 0;
        for (int32_t i = 0; i < count; ++i) {
            after += UsedBlocks(L.l[size_t(i)]);
            EXPECT_EQ(L.l[size_t(i)].mask.width, L.l[size_t(i)].blockMap.width * 8) << i;
            EXPECT_EQ(L.l[size_t(i)].right - L.l[size_t(i)].left + 1, L.l[size_t(i)].blockMap.width) << i;
        }
        EXPECT_EQ(after, used);
    }
}

TEST(BlockLayers, SmoothingStaysWithinBlocks) {
    // Two flat halves meeting at a block border keep their values; the
    // blocks on the last two rows and columns are left alone.
    Page im, out;
    Image_Alloc(&im.im, 8, 1, -1, 26, 26, 300, 300, 0);
    for (int32_t y = 0; y < 26; ++y)
        for (int32_t x = 0; x < 26; ++x) im.im.rows[y][x] = x < 8 ? 40 : (x == 20 ? 250 : 200);
    Image_Duplicate(im.im, &out.im);
    ColorLayer_SmoothInBlocks(im.im, &out.im, 8);
    EXPECT_EQ(out.im.rows[3][7], 40);
    EXPECT_EQ(out.im.rows[3][8], 200);
    EXPECT_EQ(out.im.rows[3][19], 212);    // 4 x (200 + 2 x 200 + 250) / 16
    EXPECT_EQ(out.im.rows[3][20], 225);
    EXPECT_EQ(out.im.rows[3][24], 200);    // a block reaching the last columns
    EXPECT_EQ(out.im.rows[25][20], 250);
}

// A page of paper with an ink bar, through the separation with JPEG layers.
// The paper's green (or gray) rises slowly across the page, so that only
// the blocks near its most frequent value are plain background.
struct BarPage {
    Page color, bitonal;
    BarPage(int32_t w, int32_t h, bool gray) {
        Image_Alloc(&color.im, 24, 3, -1, w, h, 300, 300, 0);
        Image_Alloc(&bitonal.im, 1, 1, -1, w, h, 300, 300, 0);
        Image_Fill(&bitonal.im, 0xFF);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool dark = y >= 100 && y < 120 && x >= 20 && x < w - 20;
                const uint8_t rise = uint8_t(190 + x / 12);
                uint8_t* px = color.im.rows[y] + 3 * x;
                if (gray) px[0] = px[1] = px[2] = dark ? 40 : rise;
                else px[0] = dark ? 160 : 200, px[1] = dark ? 30 : rise, px[2] = dark ? 20 : 230;
                if (dark) Bits_FillRect(&bitonal.im, x, y, x, y, 0);
            }
    }
};

TEST(BlockLayers, PageWithoutSpreadBlocksKeepsPaperAndInk) {
    OutputBinarizeParams params;
    InitOutputBinarizeParams(&params);
    params.jpeg2000Layers = 0;
    for (bool gray : {false, true}) {
        SCOPED_TRACE(gray);
        BarPage p(480, 480, gray);
        Layers L;
        int32_t count = -1, factor = 0;
        uint8_t background[3] = {255, 255, 255};
        ASSERT_EQ(ColorLayer_SeparateLayers(params, p.color.im, &p.color.im, p.bitonal.im, EngineImage{}, nullptr,
                                            0, 0, background, L.l.data(), &count, &factor), 0);
        EXPECT_EQ(factor, 6);
        // Layers 2 to 4 were empty and dropped.
        ASSERT_EQ(count, 2);
        EXPECT_EQ(L.l[0].kind, 0);
        EXPECT_EQ(L.l[1].kind, 1);
        EXPECT_EQ(L.l[0].dark, 0);
        EXPECT_EQ(L.l[1].dark, 1);
        EXPECT_EQ(L.l[2].factor, -1);
        if (gray) {
            EXPECT_EQ(background[0], background[1]);
            EXPECT_EQ(background[1], background[2]);
            EXPECT_GE(background[0], 190);
            EXPECT_LE(background[0], 230);
        } else {
            EXPECT_EQ(background[0], 200);
            EXPECT_EQ(background[2], 230);
        }
        // The ink: its block row (100 / 48 = 2), cropped to it.
        EXPECT_EQ(L.l[1].top, 2);
        EXPECT_EQ(L.l[1].bottom, 2);
        EXPECT_EQ(L.l[1].mask.height, 48);
        EXPECT_FALSE(Bit(L.l[1].mask, 100, 110 - 96));   // painted (clear)
        EXPECT_TRUE(Bit(L.l[1].mask, 100, 130 - 96));
        EXPECT_TRUE(Image_IsValid(L.l[1].color));
        // Plain paper blocks are left to the background fill: layer 0 keeps
        // the paper away from the most frequent colour.
        EXPECT_LT(L.l[0].mask.width, 480);
        EXPECT_GT(L.l[0].mask.width, 0);
    }
}

TEST(BlockLayers, BackgroundOfAPageOfOneBlockRowStaysAsItWas) {
    // Every used block is in the last block row: no block to take the
    // colour from, and the background is not the empty histogram's black.
    Page color;
    Image_Alloc(&color.im, 24, 3, -1, 480, 40, 300, 300, 0);
    Image_Fill(&color.im, 210);
    Layers L;
    ColorLayer& l = L.l[0];
    l.factor = 6;
    ASSERT_EQ(Image_Alloc(&l.mask, 1, 1, -1, 480, 40, 300, 300, 0), 0);
    Image_Fill(&l.mask, 0xFF);
    ASSERT_EQ(Image_Alloc(&l.blockMap, 8, 1, -1, 10, 1, 6, 6, 0), 0);
    Image_Fill(&l.blockMap, 255);
    uint8_t background[3] = {255, 255, 255};
    int32_t found = -1;
    ASSERT_EQ(ColorLayer_BackgroundColour(color.im, &l, background, &found), 0);
    EXPECT_EQ(found, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(background[i], 255) << i;
    EXPECT_EQ(l.blockMap.rows[0][0], 255);
}

}  // namespace
