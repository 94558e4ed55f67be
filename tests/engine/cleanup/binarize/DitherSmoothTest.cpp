// Dither-pattern smoothing: text pages have no dither area, a halftone
// picture several inches wide is blurred throughout (a small gap inside it
// too), small halftone patches and lone busy blocks are dropped, blocks of a
// span of 20 or less never count, colour halftones are found through any
// channel, the page's outermost rows and columns stay as they were, and the
// packed block counts give the plain form's masks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/alloc_faults.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/cleanup/binarize/DitherSmooth.h"
#include "engine/core/base/Mem.h"
#include "support/TestImage.h"
#include "support/page_render.h"
#include "tests/support/scratch.h"

using test_support::MakeImage;

namespace {

constexpr int kDpi = 300;

bool Bit(const EngineImage& im, int x, int y) { return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

ImageOwner Gray(int w, int h, uint8_t v) {
    ImageOwner g = MakeImage(8, 1, w, h, kDpi, kDpi);
    Image_Fill(g.get(), v);
    return g;
}

ImageOwner Copy(const EngineImage& im) {
    ImageOwner c;
    EXPECT_EQ(Image_Duplicate(im, c.get()), ENGINE_OK);
    return c;
}

// An ordered (4 x 4 Bayer) dither over [x0, x1) x [y0, y1), as printers and
// scanners make of photographs: the tone runs from 170 at the left to 70 at
// the right. (A clustered-dot screen of 4 x 4 cells or coarser crosses its
// middle level at most 24 times in a block at 300 dpi and is no dither area.)
void Halftone(EngineImage* page, int x0, int y0, int x1, int y1) {
    static const int kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int tone = 170 - 100 * (x - x0) / std::max(x1 - x0 - 1, 1);
            page->rows[y][x] = (255 - tone) * 16 / 256 > kOrder[y % 4][x % 4] ? 0 : 255;
        }
}

bool SameRows(const EngineImage& a, const EngineImage& b) {
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], size_t(a.width) * (a.bits / 8)) != 0) return false;
    return true;
}

struct Masks {
    ImageOwner strong, weak;
};

Masks Blocks(const EngineImage& page) {
    Masks m;
    const int w = (page.width + 7) / 8, h = (page.height + 7) / 8;
    m.strong = MakeImage(1, 1, w, h, page.xDpi / 8, page.yDpi / 8);
    m.weak = MakeImage(1, 1, w, h, page.xDpi / 8, page.yDpi / 8);
    Image_Fill(m.strong.get(), 0xFF);
    Image_Fill(m.weak.get(), 0xFF);
    EXPECT_EQ(CBinarize_FindDitherBlocks(page, m.strong.get(), m.weak.get()), ENGINE_OK);
    return m;
}

int CountDither(const EngineImage& mask) {
    int n = 0;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) n += !Bit(mask, x, y);
    return n;
}

TEST(DitherSmooth, TextPagesHaveNoDitherArea) {
    const testsupport::ScratchDir dir("dither");
    const std::string file = dir / "text.pgm";
    const int rc = testsupport::RunTool(
        "/usr/bin/convert -density 300 -font DejaVu-Sans -pointsize 10 -size 1000x caption:'Printed halftones and "
        "dithered areas on a scanned page are fields of fine dots; binarised by local contrast they turn into noise. "
        "Areas without dots are copied unchanged, 0123456789.' -colorspace Gray -depth 8 pgm:" +
        file);
    testsupport::Page text;
    ASSERT_TRUE(rc == 0 && testsupport::ReadPnm(file, &text));
    ImageOwner rendered = Gray(text.width, text.height, 0);
    for (int y = 0; y < text.height; ++y) std::memcpy(rendered->rows[y], text.Row(y), size_t(text.width));
    // Block-like glyphs of the page renderer as well.
    testsupport::TextPageLayout layout;
    layout.lineHeight = 24;
    layout.linePitch = 48;
    const testsupport::Page blocks = testsupport::RenderTextPage(layout);
    ImageOwner drawn = Gray(blocks.width, blocks.height, 0);
    for (int y = 0; y < blocks.height; ++y) std::memcpy(drawn->rows[y], blocks.Row(y), size_t(blocks.width));
    for (const EngineImage* page : {rendered.get(), drawn.get()}) {
        ImageOwner target = Copy(*page);
        ASSERT_EQ(CBinarize_SmoothDither(*page, target.get()), ENGINE_OK);
        EXPECT_TRUE(SameRows(*page, *target));
    }
}

TEST(DitherSmooth, HalftonePictureIsBlurredThroughout) {
    // A 3-inch halftone with a blank 40 x 40 gap inside, on a 1400 x 1200 page.
    ImageOwner page = Gray(1400, 1200, 255);
    Halftone(page.get(), 200, 160, 1100, 1060);
    for (int y = 580; y < 620; ++y) std::memset(page->rows[y] + 600, 255, 40);
    Masks m = Blocks(*page);
    ASSERT_GT(CountDither(*m.strong), 0);
    ASSERT_EQ(CBinarize_CleanDitherBlocks(m.strong.get(), *m.weak), ENGINE_OK);
    for (int by = 0; by < m.strong->height; ++by)
        for (int bx = 0; bx < m.strong->width; ++bx) {
            const bool inside = bx >= 25 + 1 && bx < 137 - 1 && by >= 20 + 1 && by < 132 - 1;
            const bool farOut = bx < 25 - 2 || bx >= 137 + 2 || by < 20 - 2 || by >= 132 + 2;
            if (inside) {
                ASSERT_FALSE(Bit(*m.strong, bx, by)) << "block " << bx << "," << by;
            }
            if (farOut) {
                ASSERT_TRUE(Bit(*m.strong, bx, by)) << "block " << bx << "," << by;
            }
        }

    ImageOwner target = Copy(*page);
    ASSERT_EQ(CBinarize_SmoothDither(*page, target.get()), ENGINE_OK);
    // Inside: the 1-2-1 blur of the source, the gap's edge included.
    for (int y : {300, 601, 900})
        for (int x : {300, 601, 1000}) {
            const auto p = [&](int dx, int dy) { return int(page->rows[y + dy][x + dx]); };
            const int blur = (p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1) + 2 * (p(0, -1) + p(0, 1) + p(-1, 0) + p(1, 0)) +
                              4 * p(0, 0)) / 16;
            EXPECT_EQ(target->rows[y][x], blur) << x << "," << y;
        }
    // Far from the picture nothing changes.
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1400; ++x)
            if (x < 180 || x >= 1120 || y < 140 || y >= 1080) {
                ASSERT_EQ(target->rows[y][x], page->rows[y][x]) << x << "," << y;
            }
}

TEST(DitherSmooth, SmallPatchesAndLoneBlocksAreDropped) {
    // A halftone patch of 100 x 100 pixels (under half an inch), and a lone
    // busy block, each far from the other.
    ImageOwner page = Gray(800, 600, 255);
    Halftone(page.get(), 100, 100, 200, 200);
    for (int y = 400; y < 408; ++y)
        for (int x = 600; x < 608; ++x) page->rows[y][x] = (x + y) % 2 ? 40 : 220;
    Masks m = Blocks(*page);
    ASSERT_GT(CountDither(*m.strong), 1);
    ASSERT_EQ(CBinarize_CleanDitherBlocks(m.strong.get(), *m.weak), ENGINE_OK);
    EXPECT_EQ(CountDither(*m.strong), 0);
    ImageOwner target = Copy(*page);
    ASSERT_EQ(CBinarize_SmoothDither(*page, target.get()), ENGINE_OK);
    EXPECT_TRUE(SameRows(*page, *target));
}

TEST(DitherSmooth, BlocksOfSmallSpanNeverCount) {
    // One-pixel checkerboards: a span of 20 is no dither, a span of 21 is.
    struct Case { uint8_t low, high; bool dither; };
    for (const Case c : {Case{100, 120, false}, Case{100, 121, true}, Case{0, 20, false}, Case{235, 255, false}}) {
        ImageOwner page = Gray(64, 64, 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) page->rows[y][x] = (x + y) % 2 ? c.high : c.low;
        Masks m = Blocks(*page);
        // Blocks start below 64 - 8: 7 x 7 of them are examined.
        EXPECT_EQ(CountDither(*m.strong), c.dither ? 49 : 0) << int(c.low) << "/" << int(c.high);
        EXPECT_EQ(CountDither(*m.weak), c.dither ? 49 : 0) << int(c.low) << "/" << int(c.high);
    }
}

TEST(DitherSmooth, ColourHalftonesAreFoundThroughAnyChannel) {
    ImageOwner gray = Gray(400, 400, 255);
    Halftone(gray.get(), 0, 0, 400, 400);
    const Masks byGray = Blocks(*gray);
    for (int channel = 0; channel < 3; ++channel) {
        ImageOwner colour = MakeImage(24, 3, 400, 400, kDpi, kDpi);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) {
                uint8_t* p = colour->rows[y] + 3 * x;
                p[0] = p[1] = p[2] = 180;
                p[channel] = gray->rows[y][x];
            }
        const Masks byColour = Blocks(*colour);
        for (int y = 0; y < byGray.strong->height; ++y)
            ASSERT_EQ(std::memcmp(byGray.strong->rows[y], byColour.strong->rows[y], size_t(byGray.strong->stride)), 0)
                << "channel " << channel << " row " << y;
        ImageOwner target = Copy(*colour);
        ASSERT_EQ(CBinarize_SmoothDither(*colour, target.get()), ENGINE_OK);
        EXPECT_FALSE(SameRows(*colour, *target)) << channel;
        // The flat channels stay flat under the blur.
        const int other = (channel + 1) % 3;
        EXPECT_EQ(target->rows[200][3 * 200 + other], 180);
    }
}

TEST(DitherSmooth, OutermostRowsAndColumnsStay) {
    ImageOwner page = Gray(400, 400, 255);
    Halftone(page.get(), 0, 0, 400, 400);
    ImageOwner target = Copy(*page);
    ASSERT_EQ(CBinarize_SmoothDither(*page, target.get()), ENGINE_OK);
    EXPECT_FALSE(SameRows(*page, *target));
    for (int k = 0; k < 400; ++k) {
        ASSERT_EQ(target->rows[0][k], page->rows[0][k]) << k;
        ASSERT_EQ(target->rows[399][k], page->rows[399][k]) << k;
        ASSERT_EQ(target->rows[k][0], page->rows[k][0]) << k;
        ASSERT_EQ(target->rows[k][399], page->rows[k][399]) << k;
    }
}

// Random pages, gray and colour of 3 and 4 channels, whose blocks are flat,
// just over the span that counts, or dotted at every density with jumps on
// both sides of the one that counts; widths and heights on both sides of
// whole blocks and of the packed groups: both forms mark the same blocks.
TEST(DitherSmooth, PackedBlockCountsGiveThePlainMasks) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 150; ++trial) {
        const int channels = trial % 3 == 0 ? 1 : (trial % 3 == 1 ? 3 : 4);
        const int w = 1 + int(rng() % 120), h = 9 + int(rng() % 40);
        ImageOwner page = MakeImage(channels == 1 ? 8 : 24, channels, w, h, kDpi, kDpi);
        for (int by = 0; by < h; by += 8)
            for (int bx = 0; bx < w; bx += 8) {
                const int kind = int(rng() % 4), base = int(rng() % 200);
                const int span = kind == 0 ? int(rng() % 21) : (kind == 1 ? 21 + int(rng() % 3) : 10 + int(rng() % 50));
                const int density = int(rng() % 101);
                for (int y = by; y < std::min(by + 8, h); ++y)
                    for (int x = bx; x < std::min(bx + 8, w); ++x)
                        for (int c = 0; c < channels; ++c) {
                            const bool dot = kind >= 2 ? int(rng() % 100) < density : rng() % 2 == 0;
                            const int v = base + (dot ? span : int(rng() % 3));
                            page->rows[y][x * channels + c] = uint8_t(std::min(v, 255));
                        }
            }
        const Masks plain = [&] {
            CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
            return Blocks(*page);
        }();
        const Masks packed = Blocks(*page);
        for (int y = 0; y < plain.strong->height; ++y) {
            const size_t bytes = size_t(plain.strong->stride);
            ASSERT_EQ(std::memcmp(plain.strong->rows[y], packed.strong->rows[y], bytes), 0) << trial << " " << y;
            ASSERT_EQ(std::memcmp(plain.weak->rows[y], packed.weak->rows[y], bytes), 0) << trial << " " << y;
        }
    }
}

// A halftone picture with ragged edges on gray pages and on colour pages of
// three and four bytes a pixel, widths on both sides of the packed groups:
// both forms blur the same bytes the same way and leave a fourth byte alone.
TEST(DitherSmooth, PackedBlurGivesThePlainBytes) {
    for (int channels : {1, 3, 4})
        for (int width : {397, 400, 403}) {
            ImageOwner gray = Gray(width, 360, 235);
            Halftone(gray.get(), 13, 21, width - 9, 340);
            ImageOwner page = MakeImage(channels == 1 ? 8 : 24, channels, width, 360, kDpi, kDpi);
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < channels; ++c)
                        page->rows[y][x * channels + c] = uint8_t(c == 3 ? (x * 7 + y) & 0xFF : gray->rows[y][x] ^ (c * 40));
            ImageOwner plain = Copy(*page), packed = Copy(*page);
            {
                CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                ASSERT_EQ(CBinarize_SmoothDither(*page, plain.get()), ENGINE_OK);
            }
            ASSERT_EQ(CBinarize_SmoothDither(*page, packed.get()), ENGINE_OK);
            EXPECT_FALSE(SameRows(*page, *plain)) << channels << " " << width;
            EXPECT_TRUE(SameRows(*plain, *packed)) << channels << " " << width;
        }
}

int FailNth(size_t, void* user) { return --*static_cast<int*>(user) == 0 ? 1 : 0; }

TEST(DitherSmooth, FailedAllocationsAreReported) {
    ImageOwner page = Gray(400, 400, 255);
    Halftone(page.get(), 40, 40, 360, 360);
    ImageOwner target = Copy(*page);
    int allocations = 0;
    {
        testsupport::FaultHook counting([](size_t, void* u) { return ++*static_cast<int*>(u), 0; }, &allocations);
        ASSERT_EQ(CBinarize_SmoothDither(*page, target.get()), ENGINE_OK);
    }
    int failed = 0;
    for (int n = 1; n <= allocations; ++n) {
        ASSERT_EQ(Image_CopyPixelsInto(*page, target.get()), ENGINE_OK);
        int left = n;
        Mem_SetFaultHook(FailNth, &left);
        const EngineStatus rc = CBinarize_SmoothDither(*page, target.get());
        Mem_SetFaultHook(nullptr, nullptr);
        if (rc == ENGINE_OK) continue;   // rows allocated one by one instead
        ++failed;
        EXPECT_EQ(rc, ENGINE_NO_MEMORY) << n;
    }
    EXPECT_GT(failed, 0);
    // Without the block masks the target keeps its copy.
    ASSERT_EQ(Image_CopyPixelsInto(*page, target.get()), ENGINE_OK);
    int first = 1;
    {
        testsupport::FaultHook failing(FailNth, &first);
        EXPECT_EQ(CBinarize_SmoothDither(*page, target.get()), ENGINE_NO_MEMORY);
    }
    EXPECT_TRUE(SameRows(*page, *target));
}

TEST(DitherSmooth, PagesLeftAloneAndRefused) {
    ImageOwner bitonal = MakeImage(1, 1, 64, 64), bitonalTarget = MakeImage(1, 1, 64, 64);
    EXPECT_EQ(CBinarize_SmoothDither(*bitonal, bitonalTarget.get()), ENGINE_OK);
    ImageOwner flat = Gray(400, 8, 0);   // at most 8 rows: nothing to find
    for (int x = 0; x < 400; ++x)
        for (int y = 0; y < 8; ++y) flat->rows[y][x] = (x + y) % 2 ? 255 : 0;
    ImageOwner flatTarget = Copy(*flat);
    EXPECT_EQ(CBinarize_SmoothDither(*flat, flatTarget.get()), ENGINE_OK);
    EXPECT_TRUE(SameRows(*flat, *flatTarget));
    ImageOwner page = Gray(64, 64, 100), other = Gray(64, 32, 100);
    EXPECT_EQ(CBinarize_SmoothDither(*page, other.get()), ENGINE_BAD_ARGUMENT);
    ImageOwner wrongMask = MakeImage(1, 1, 4, 8);
    EXPECT_EQ(CBinarize_FindDitherBlocks(*page, wrongMask.get(), wrongMask.get()), ENGINE_BAD_ARGUMENT);
    ImageOwner mask = MakeImage(1, 1, 8, 8);
    EXPECT_EQ(CBinarize_CleanDitherBlocks(mask.get(), *wrongMask), ENGINE_BAD_ARGUMENT);
}

}  // namespace
