// Margin noise statistics: percentile tables of a known histogram, empty
// strips, flat strips, the bin-0 rule of the third table, each strip seeing
// only its own border, colour channels apart, strips wider than the image,
// and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/geometry/pagedetect/CSkwDetMarginNoise.h"
#include "support/TestImage.h"

namespace {

using test_support::MakeImage;

MarginNoiseRecord Preset() {
    MarginNoiseRecord r;
    std::memset(r.p, 255, sizeof r.p);
    std::memset(r.q, 255, sizeof r.q);
    std::memset(r.r, 0, sizeof r.r);
    r.spread = 77;
    return r;
}

TEST(MarginNoise, PercentilesOfAKnownHistogram) {
    // 200 samples: 100 in bin 0, 50 in bin 3, 50 in bin 7.
    uint32_t hist[256] = {};
    hist[0] = 100;
    hist[3] = 50;
    hist[7] = 50;
    MarginNoiseRecord r = Preset();
    CSkwDet_HistPercentiles(200, hist, &r);
    struct Case {
        int j, p, q, r;
    } cases[] = {
        {0, 0, 0, 1},     // r: found in bin 0, read as 1 since samples lie above
        {49, 0, 0, 1},    // 100 > 98, 100 >= 99, 100 >= 100
        {50, 3, 3, 3},    // 100 > 100 fails, 100 >= 101 fails
        {74, 3, 3, 3},    // 150 >= 150
        {75, 7, 7, 7},
        {99, 7, 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.p[c.j], c.p) << c.j;
        EXPECT_EQ(r.q[c.j], c.q) << c.j;
        EXPECT_EQ(r.r[c.j], c.r) << c.j;
    }
    // No samples: the presets stay.
    MarginNoiseRecord empty = Preset();
    CSkwDet_HistPercentiles(0, hist, &empty);
    EXPECT_EQ(empty.q[50], 255);
    EXPECT_EQ(empty.r[50], 0);
}

// A gray image of value 100 with noise (values 100 or 100 + amplitude,
// random) in the pixels for which where(x, y) holds.
template <typename Where>
ImageOwner Noisy(int w, int h, int amplitude, Where where, int bits = 8) {
    ImageOwner img = MakeImage(bits, bits == 24 ? 3 : 1, w, h);
    std::mt19937 gen(5);
    const int bpp = bits / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < bpp; ++ch)
                img->rows[y][x * bpp + ch] = static_cast<uint8_t>(
                    100 + (where(x, y, ch) && (gen() & 1) ? amplitude : 0));
    return img;
}

TEST(MarginNoise, EachStripSeesItsOwnBorder) {
    // Noise of 40 only in the left 10 columns and in the bottom 10 rows.
    const int w = 120, h = 90;
    ImageOwner img = Noisy(w, h, 40, [&](int x, int y, int) { return x < 10 || y >= h - 10; });
    // Left and bottom strips compare noisy pixels with noisy ones: half the
    // pairs differ by 40, so the 76 % and 98 % bins are both 40. The right
    // strip meets the noisy rows in 10 of its 74 rows, the top strip the
    // noisy columns in 10 of its 104 pairs a row: a few per cent differ, the
    // 76 % bin is 0 and reads 1.
    struct Case {
        int strip;
        int p98, median, r75, spread;
    } cases[] = {
        {MARGIN_STRIP_LEFT, 40, -1, 40, 0},
        {MARGIN_STRIP_RIGHT, 40, 0, 1, 39},
        {MARGIN_STRIP_TOP, 40, 0, 1, 39},
        {MARGIN_STRIP_BOTTOM, 40, -1, 40, 0},
    };
    for (const Case& c : cases) {
        MarginNoiseRecord r[3];
        ASSERT_EQ(CSkwDet_MarginNoiseStats(c.strip, 10, *img, r), 0);
        EXPECT_EQ(r[0].p[98], c.p98) << c.strip;
        if (c.median >= 0) {
            EXPECT_EQ(r[0].q[MARGIN_NOISE_MEDIAN], c.median) << c.strip;
        }
        EXPECT_EQ(r[0].r[75], c.r75) << c.strip;
        EXPECT_EQ(r[0].spread, c.spread) << c.strip;
    }
}

TEST(MarginNoise, FlatAndEmptyStrips) {
    ImageOwner flat = Noisy(60, 40, 0, [](int, int, int) { return false; });
    MarginNoiseRecord r[3];
    ASSERT_EQ(CSkwDet_MarginNoiseStats(MARGIN_STRIP_TOP, 8, *flat, r), 0);
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(r[0].p[j], 0) << j;
        EXPECT_EQ(r[0].q[j], 0) << j;
        EXPECT_EQ(r[0].r[j], 0) << j;
    }
    EXPECT_EQ(r[0].spread, 0);

    // No samples: 16 rows for a side strip, 16 columns for a top strip, a
    // margin of 0 or below.
    ImageOwner low = Noisy(60, 16, 30, [](int, int, int) { return true; });
    ImageOwner narrow = Noisy(16, 40, 30, [](int, int, int) { return true; });
    struct Case {
        const char* what;
        const EngineImage* image;
        int strip, margin;
    } cases[] = {
        {"16 rows, left", low.get(), MARGIN_STRIP_LEFT, 8},
        {"16 rows, right", low.get(), MARGIN_STRIP_RIGHT, 8},
        {"16 columns, top", narrow.get(), MARGIN_STRIP_TOP, 8},
        {"16 columns, bottom", narrow.get(), MARGIN_STRIP_BOTTOM, 8},
        {"margin 0", flat.get(), MARGIN_STRIP_LEFT, 0},
        {"margin below 0", flat.get(), MARGIN_STRIP_BOTTOM, -5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CSkwDet_MarginNoiseStats(c.strip, c.margin, *c.image, r), 0) << c.what;
        EXPECT_EQ(r[0].q[MARGIN_NOISE_MEDIAN], 255) << c.what;
        EXPECT_EQ(r[0].spread, 255) << c.what;
    }
}

TEST(MarginNoise, ColourChannelsAndWideStrips) {
    // Noise of 20 in green only.
    ImageOwner img = Noisy(50, 60, 20, [](int, int, int ch) { return ch == 1; }, 24);
    MarginNoiseRecord r[3];
    ASSERT_EQ(CSkwDet_MarginNoiseStats(MARGIN_STRIP_LEFT, 12, *img, r), 0);
    EXPECT_EQ(r[0].p[98], 0);
    EXPECT_EQ(r[1].p[98], 20);
    EXPECT_EQ(r[2].p[98], 0);

    // A strip wider than the image is the whole image.
    for (int strip : {MARGIN_STRIP_LEFT, MARGIN_STRIP_RIGHT, MARGIN_STRIP_TOP, MARGIN_STRIP_BOTTOM}) {
        MarginNoiseRecord whole[3], wide[3];
        const bool side = strip <= MARGIN_STRIP_RIGHT;
        ASSERT_EQ(CSkwDet_MarginNoiseStats(strip, side ? 50 : 60, *img, whole), 0);
        ASSERT_EQ(CSkwDet_MarginNoiseStats(strip, 100000, *img, wide), 0) << strip;
        EXPECT_EQ(std::memcmp(whole, wide, sizeof whole), 0) << strip;
    }
}

TEST(MarginNoise, BadInput) {
    ImageOwner bw = MakeImage(1, 1, 64, 64);
    MarginNoiseRecord r[3];
    r[0] = Preset();
    ASSERT_EQ(CSkwDet_MarginNoiseStats(MARGIN_STRIP_LEFT, 8, *bw, r), 0);
    EXPECT_EQ(r[0].spread, 77);   // not written
    ImageOwner gray = MakeImage(8, 1, 64, 64);
    EXPECT_EQ(CSkwDet_MarginNoiseStats(4, 8, *gray, r), -9);
    EXPECT_EQ(CSkwDet_MarginNoiseStats(-1, 8, *gray, r), -9);
    EXPECT_EQ(CSkwDet_MarginNoiseStats(MARGIN_STRIP_TOP, 8, *gray, nullptr), -9);
    EngineImage none{};
    EXPECT_EQ(CSkwDet_MarginNoiseStats(MARGIN_STRIP_TOP, 8, none, r), -9);
}

}  // namespace
