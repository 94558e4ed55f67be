// The colour-edge map of colour-object detection: what one differing pixel
// marks in each mode, the border and the page's row range, and the packed
// form against the plain one on random pages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/cleanup/binarize/ColorEdges.h"
#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Geom.h"
#include "support/TestImage.h"

using test_support::MakeImage;

namespace {

struct Page {
    ImageOwner image;
    std::vector<int32_t> first, last;
    std::vector<uint32_t> paper;   // a bit a pixel, set for the paper's bin
    int32_t words = 0;
};

// The paper bits: the pixels in the bin of paperPixel.
void BinPage(Page* p, const uint8_t paperPixel[3]) {
    const EngineImage& im = *p->image;
    const int paperBin = im.channels == 1 ? ColorCube_GrayBin(paperPixel[0]) : ColorCube_Bin(paperPixel);
    p->words = (im.width + 31) / 32;
    p->paper.assign(size_t(p->words) * size_t(im.height), 0);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const uint8_t* px = im.rows[y] + size_t(x) * im.channels;
            if ((im.channels == 1 ? ColorCube_GrayBin(px[0]) : ColorCube_Bin(px)) == paperBin)
                p->paper[size_t(y) * p->words + x / 32] |= 1u << (x % 32);
        }
}

ImageOwner Edges(const Page& p, bool paperMode, CpuForms forms) {
    ImageOwner edges = MakeImage(8, 1, p.image->width, p.image->height);
    CpuFormsLimit limit(forms);
    const EngineStatus rc = ColorEdges_Mark(*p.image, p.first.data(), p.last.data(),
                                            paperMode ? p.paper.data() : nullptr, p.words, edges.get());
    EXPECT_EQ(rc, ENGINE_OK);
    return edges;
}

// A blue dot on white paper: compared itself in both modes, it marks its 8
// neighbours on paper and its 4 forward neighbours otherwise, where its
// left, upper-left, upper and upper-right neighbours mark it in turn.
TEST(ColorEdges, OneDotMarksItsNeighbourhood) {
    Page p;
    p.image = MakeImage(24, 3, 9, 9);
    Image_Fill(p.image.get(), 255);
    uint8_t* dot = p.image->rows[4] + 3 * 4;
    dot[0] = 200, dot[1] = 40, dot[2] = 40;
    p.first.assign(9, 0);
    p.last.assign(9, 8);
    const uint8_t white[3] = {255, 255, 255};
    BinPage(&p, white);
    for (bool paperMode : {true, false}) {
        ImageOwner e = Edges(p, paperMode, CPU_FORMS_PLAIN);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool near = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
                // Without paper mode a neighbour is marked by its own pair
                // with the dot only when it is compared: all are here.
                EXPECT_EQ(e->rows[y][x], near ? COLOR_EDGE_MARK : 0) << paperMode << " " << x << "," << y;
            }
    }
    // Dots in a border column and in a row without page are not compared:
    // on paper nothing marks them; otherwise the compared pixels above
    // them, whose forward pairs reach them, mark both ends, and the border
    // column stays 0.
    Page q;
    q.image = MakeImage(24, 3, 9, 9);
    Image_Fill(q.image.get(), 255);
    q.image->rows[4][0] = 0;
    q.image->rows[4][3 * 5] = 0;
    q.first.assign(9, 0);
    q.last.assign(9, 8);
    q.first[4] = TETRA_NO_FIRST, q.last[4] = TETRA_NO_LAST;
    BinPage(&q, white);
    for (bool paperMode : {true, false}) {
        ImageOwner e = Edges(q, paperMode, CPU_FORMS_AVX2);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool marked = !paperMode && ((y == 3 && (x == 1 || (x >= 4 && x <= 6))) || (y == 4 && x == 5));
                EXPECT_EQ(e->rows[y][x], marked ? COLOR_EDGE_MARK : 0) << paperMode << " " << x << "," << y;
            }
    }
}

// Random pages of paper with blots, 1, 3 and 4 channels, widths on both
// sides of the packed groups, rows of 1 to 3 pixels, page ranges inside,
// across and outside the image: the packed and wide forms give the plain
// bytes. A quarter of the pages are clean paper with a few small spots, so
// that on paper runs of groups far from any spot are passed over between
// groups near one.
TEST(ColorEdges, PackedAndWideFormsGiveThePlainBytes) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 400; ++trial) {
        const int channels = trial % 3 == 0 ? 1 : (trial % 3 == 1 ? 3 : 4);
        const bool spots = trial % 4 == 3;
        const int w = 1 + int(rng() % (spots ? 300 : trial % 5 == 0 ? 140 : 70)), h = 1 + int(rng() % (trial % 7 == 0 ? 3 : 40));
        Page p;
        p.image = MakeImage(channels == 1 ? 8 : 24, channels, w, h);
        // Paper in the middle of its bins, so that a small jitter keeps it there.
        const uint8_t paper[3] = {uint8_t(203 + 8 * (rng() % 6)), uint8_t(203 + 8 * (rng() % 6)), uint8_t(203 + 8 * (rng() % 6))};
        const int blotChance = spots ? 0 : int(rng() % 60);
        struct Spot { int x, y, size; };
        std::vector<Spot> spotList;
        for (int k = spots ? 1 + int(rng() % 4) : 0; k > 0; --k)
            spotList.push_back({int(rng() % w), int(rng() % h), 1 + int(rng() % 4)});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = p.image->rows[y] + size_t(x) * channels;
                bool blot = int(rng() % 100) < blotChance;
                for (const Spot& sp : spotList) blot |= x >= sp.x && x < sp.x + sp.size && y >= sp.y && y < sp.y + sp.size;
                for (int c = 0; c < channels; ++c) {
                    // Channel steps near the threshold as well as far beyond it.
                    const int jitter = spots ? int(rng() % 5) - 2
                                             : int(rng() % 3) == 0 ? int(rng() % 80) - 40 : int(rng() % 5) - 2;
                    px[c] = blot ? uint8_t(rng()) : uint8_t(std::clamp(paper[c % 3] + jitter, 0, 255));
                }
                if (!spots && int(rng() % 200) == 0) std::memset(px, 0, size_t(channels));
            }
        p.first.resize(size_t(h));
        p.last.resize(size_t(h));
        for (int y = 0; y < h; ++y) {
            const int kind = int(rng() % 6);
            if (kind == 0) {
                p.first[y] = TETRA_NO_FIRST, p.last[y] = TETRA_NO_LAST;
            } else if (kind == 1) {
                p.first[y] = 0, p.last[y] = w - 1;
            } else {
                p.first[y] = int(rng() % (w + 4)) - 2;
                p.last[y] = int(rng() % (w + 4)) - 2;
            }
        }
        BinPage(&p, paper);
        for (bool paperMode : {true, false}) {
            ImageOwner plain = Edges(p, paperMode, CPU_FORMS_PLAIN);
            for (CpuForms forms : {CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
                ImageOwner fast = Edges(p, paperMode, forms);
                for (int y = 0; y < h; ++y)
                    ASSERT_EQ(std::memcmp(plain->rows[y], fast->rows[y], size_t(w)), 0)
                        << "trial " << trial << " paper " << paperMode << " forms " << forms << " row " << y << " of "
                        << w << "x" << h;
            }
        }
    }
}

TEST(ColorEdges, BadArgumentsAreRefused) {
    Page p;
    p.image = MakeImage(24, 3, 10, 10);
    p.first.assign(10, 0);
    p.last.assign(10, 9);
    ImageOwner small = MakeImage(8, 1, 9, 10), bitonal = MakeImage(1, 1, 10, 10);
    const uint32_t paper[10] = {};
    EXPECT_EQ(ColorEdges_Mark(*p.image, p.first.data(), p.last.data(), nullptr, 0, small.get()), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(ColorEdges_Mark(*p.image, p.first.data(), p.last.data(), nullptr, 0, bitonal.get()), ENGINE_BAD_ARGUMENT);
    ImageOwner edges = MakeImage(8, 1, 10, 10);
    EXPECT_EQ(ColorEdges_Mark(*p.image, p.first.data(), p.last.data(), paper, 0, edges.get()), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(ColorEdges_Mark(*p.image, nullptr, p.last.data(), nullptr, 0, edges.get()), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(ColorEdges_Mark(*bitonal, p.first.data(), p.last.data(), nullptr, 0, edges.get()), ENGINE_BAD_ARGUMENT);
}

}  // namespace
