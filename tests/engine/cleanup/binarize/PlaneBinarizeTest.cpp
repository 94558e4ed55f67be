// Plane binarisation: the contrast level the converter gets (fixed, mapped by
// advanced clarity, automatic within the allowed range), the decision map's
// values and border rows, the highlight compression of a crowded brightest
// value (and the brightest pixels staying bright), smoothing into a new plane.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/cleanup/binarize/PlaneBinarize.h"
#include "engine/cleanup/binarize/PlaneContrast.h"
#include "engine/core/toolkit/RowConverter.h"
#include "support/TestImage.h"
#include "engine/cleanup/binarize/BinarizeTestSupport.h"

namespace {

using test_support::MakeImage;

// Holds whole periods of the stroke pattern, 4 of 40 rows and 10 of 16 columns, so StrokePage has
// 40 complete strokes.
constexpr int32_t kSize = 160;

using binarize_test::DefaultBinarizeSettings;

// Corners run top left, top right, bottom left, bottom right, and name the last pixel rather than
// one past it.
Tetragon Whole(int32_t w, int32_t h) { return {0, 0, double(w - 1), 0, 0, double(h - 1), double(w - 1), double(h - 1)}; }

// Dark 6 x 20 strokes every 16 columns on white paper, with mild noise.
ImageOwner StrokePage(uint32_t seed, int noise) {
    ImageOwner p = MakeImage(8, 1, kSize, kSize);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> n(-noise, noise);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Rows 10 to 29 of each 40 and columns 5 to 10 of each 16 are ink, 4,800 pixels on the
            // page.
            const bool ink = (y % 40) >= 10 && (y % 40) < 30 && (x % 16) >= 5 && (x % 16) < 11;
            // Noise of 60 takes paper up to 285 and ink down to -30, so the sum is held to 0..255
            // before the cast; 285 would otherwise wrap to 29, an ink value. Without noise the
            // generator isn't drawn from and the seed has no effect.
            const int v = (ink ? 30 : 225) + (noise ? n(rng) : 0);
            p->rows[y][x] = uint8_t(std::clamp(v, 0, 255));
        }
    return p;
}

// The outputs of one call. Each run takes a fresh one, so nothing from an earlier call can satisfy
// a check.
struct PlaneOut {
    ImageOwner decisions, result, smoothed;
    int32_t contrast = 0, gradient = 0;
};

EngineStatus RunPlane(const BinarizeSettings& s, EngineImage* plane, int32_t level, PlaneOut* out) {
    // The contrast goes both ways: the requested level enters here, -1 asking for the automatic
    // one, and the call overwrites it with the level it settled on.
    out->contrast = level;
    return CBinarize_BinarizePlane(&s, s.minContrast, s.maxContrast, nullptr, plane, Whole(plane->width, plane->height),
                                   nullptr, nullptr, &out->contrast, &out->gradient, out->decisions.get(),
                                   out->result.get(), out->smoothed.get());
}

TEST(PlaneBinarize, TheConverterGetsTheFixedMappedOrAutomaticLevel) {
    BinarizeSettings s = DefaultBinarizeSettings();
    // The bounds in the checks below are written out as 13 and 100, so a changed default stops the
    // test here.
    ASSERT_EQ(s.minContrast, 13);
    ASSERT_EQ(s.maxContrast, 100);
    s.darkenOversaturated = 0;
    struct Case {
        const char* name;
        int32_t clarity, level, contrast, gradient;
    };
    // The mapping runs downwards, so the lowest level, 0, becomes 255 and its gradient level 0.
    // The results 128 and 255 also show that a fixed level isn't held to the 13..100 range, which
    // limits the automatic one.
    const Case cases[] = {
        {"fixed 128, clarity off", 0, 128, 128, 550},
        {"fixed 128, clarity on: mapped to 15", 1, 128, 15, 1699},
        {"fixed 0, clarity on: mapped to 255", 1, 0, 255, 0},
    };
    for (const Case& c : cases) {
        ImageOwner plane = StrokePage(1, 0);
        s.advancedClarity = c.clarity;
        PlaneOut out;
        ASSERT_EQ(RunPlane(s, plane.get(), c.level, &out), ENGINE_OK) << c.name;
        EXPECT_EQ(out.contrast, c.contrast) << c.name;
        EXPECT_EQ(out.gradient, c.gradient) << c.name;
    }
    // Automatic: clean, noisy and flat planes all stay within 13..100, and the
    // converter gets the mapped level.
    s.advancedClarity = 0;
    for (int noise : {0, 8, 60}) {
        ImageOwner plane = StrokePage(2, noise);
        PlaneOut out;
        ASSERT_EQ(RunPlane(s, plane.get(), -1, &out), ENGINE_OK) << noise;
        EXPECT_GE(out.contrast, 13) << noise;
        EXPECT_LE(out.contrast, 100) << noise;
        // An automatic level is reported before mapping, so it is mapped here to get the gradient
        // level. In the fixed cases above the reported level is already the one converted: 15
        // gives 1699.
        EXPECT_EQ(out.gradient, CBinarize_GradientThreshold(CBinarize_MapContrastLevel(out.contrast))) << noise;
    }
    // Nothing sampled (an empty tetragon): the smallest allowed level.
    ImageOwner plane = StrokePage(2, 8);
    PlaneOut out;
    // 300 lies outside 0..255 and isn't kept as a fixed level; the 13 expected below has to come
    // from the empty sample.
    out.contrast = 300;
    ASSERT_EQ(CBinarize_BinarizePlane(&s, 13, 100, nullptr, plane.get(), Tetragon{}, nullptr, nullptr, &out.contrast,
                                      &out.gradient, out.decisions.get(), out.result.get(), out.smoothed.get()),
              ENGINE_OK);
    EXPECT_EQ(out.contrast, 13);
}

TEST(PlaneBinarize, AdvancedClarityRaisesTheLevelOnASpeckledPageOnly) {
    // Advanced clarity is left at its default, and the test needs it on: unmapped, the clean page
    // would report 128 and count as raised.
    BinarizeSettings s = DefaultBinarizeSettings();
    s.darkenOversaturated = 0;
    // Strokes on a larger page, and the same with isolated dark dots on the paper.
    auto page = [](bool salt) {
        ImageOwner p = MakeImage(8, 1, 600, 600);
        std::mt19937 rng(7);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 600; ++x) {
                const bool ink = (y % 40) >= 10 && (y % 40) < 30 && (x % 16) >= 5 && (x % 16) < 11;
                p->rows[y][x] = ink ? 30 : 225;
            }
        for (int k = 0; salt && k < 3000; ++k) {
            // Both coordinates fall in 2..597, so the row above a dot exists.
            const int x = 2 + int(rng() % 596), y = 2 + int(rng() % 596);
            // A dot needs paper under it and directly above it, so strokes keep their pixels and
            // no dot is placed right below ink.
            if (p->rows[y][x] == 225 && p->rows[y - 1][x] == 225) p->rows[y][x] = 120;
        }
        return p;
    };
    struct Case {
        const char* name;
        bool salt;
        bool raised;
    };
    for (const Case c : {Case{"clean", false, false}, Case{"salt", true, true}}) {
        ImageOwner plane = page(c.salt);
        PlaneOut out;
        out.contrast = 128;
        ASSERT_EQ(CBinarize_BinarizePlane(&s, 13, 100, nullptr, plane.get(), Whole(600, 600), nullptr, nullptr,
                                          &out.contrast, &out.gradient, out.decisions.get(), out.result.get(),
                                          out.smoothed.get()),
                  ENGINE_OK)
            << c.name;
        // 15 is what the fixed level 128 maps to, so anything above it was raised by the page's
        // content.
        EXPECT_EQ(out.contrast > 15, c.raised) << c.name << " " << out.contrast;
        EXPECT_LE(out.contrast, s.maxContrast) << c.name;
        // A raised level is mapped again before its gradient level is taken, while an unraised
        // page uses 15 directly, giving 1699.
        EXPECT_EQ(out.gradient, c.raised ? CBinarize_GradientThreshold(CBinarize_MapContrastLevel(out.contrast))
                                         : CBinarize_GradientThreshold(15))
            << c.name;
    }
}

TEST(PlaneBinarize, DecisionsSplitTheEdgesByTheConvertersBits) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.advancedClarity = 0;
    ImageOwner plane = StrokePage(3, 4);
    PlaneOut out;
    ASSERT_EQ(RunPlane(s, plane.get(), 128, &out), ENGINE_OK);
    int black = 0, white = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint8_t d = out.decisions->rows[y][x];
            ASSERT_TRUE(d == BINARIZE_UNDECIDED || d == BINARIZE_DECIDED_BLACK || d == BINARIZE_DECIDED_WHITE);
            // Rows 0 to 2 and 157 to 159 must read undecided, whatever the strokes there.
            if (y < 3 || y >= kSize - 3) {
                ASSERT_EQ(d, BINARIZE_UNDECIDED) << y;
                continue;
            }
            // Pixels are packed with the leftmost in the high bit and 1 is white: x = 10 is byte
            // 1, shifted right by 5.
            const bool bit = (out.result->rows[y][x >> 3] >> (7 - (x & 7))) & 1;
            if (d == BINARIZE_DECIDED_BLACK) {
                ++black;
                EXPECT_FALSE(bit);
                // Noise of 4 keeps ink within 26..34 and paper within 221..229, so 128 separates
                // them without doubt.
                EXPECT_LT(plane->rows[y][x], 128) << x << "," << y;
            } else if (d == BINARIZE_DECIDED_WHITE) {
                ++white;
                EXPECT_TRUE(bit);
                EXPECT_GT(plane->rows[y][x], 128) << x << "," << y;
            } else {
                EXPECT_TRUE(bit);   // brightness 0: undecided pixels stay white
            }
        }
    // Without these floors a map left wholly undecided would pass the loop.
    EXPECT_GT(black, 1000);
    EXPECT_GT(white, 1000);
    // Smoothing off: the smoothed plane is the plane itself.
    EXPECT_EQ(out.smoothed->rows, plane->rows);
}

TEST(PlaneBinarize, ACrowdedBrightestValueIsCompressedAndBrighterPixelsStayWhite) {
    BinarizeSettings s = DefaultBinarizeSettings();
    ASSERT_EQ(s.oversaturation, 250);
    s.advancedClarity = 0;
    // Inside the tetragon: 200 everywhere but a band of 195..199 whose count
    // decides; outside it the paper is brighter than the sampled white.
    auto make = [](int bandRows) {
        ImageOwner p = MakeImage(8, 1, kSize, kSize);
        Image_Fill(p.get(), 200);
        for (int y = 20; y < 20 + bandRows; ++y)
            for (int x = 0; x < kSize; ++x) p->rows[y][x] = uint8_t(195 + x % 5);
        // The probe pixel: it is darker than the white, so it shows whether the plane was
        // rewritten.
        p->rows[10][10] = 100;
        p->rows[kSize - 1][kSize - 1] = 255;   // outside the sampled tetragon
        return p;
    };
    const Tetragon inner = {0, 0, kSize - 8.0, 0, 0, kSize - 8.0, kSize - 8.0, kSize - 8.0};
    struct Case {
        const char* name;
        int bandRows;
        // When true, the probe must drop from 100 to 17200 / 191 = 90 in integer division.
        bool compressed;
    };
    // Sampled every third row and column of 148 x 148 (hist sampling stops 3
    // short): about 50 x 50 values, 2,500 of them at 200 minus the band's.
    const Case cases[] = {{"crowded white", 4, true}, {"white not crowded", 120, false}};
    for (const Case& c : cases) {
        // Compression changes the plane in place, so each case builds its own.
        ImageOwner plane = make(c.bandRows);
        PlaneOut out;
        out.contrast = 128;
        ASSERT_EQ(CBinarize_BinarizePlane(&s, 13, 100, nullptr, plane.get(), inner, nullptr, nullptr, &out.contrast,
                                          &out.gradient, out.decisions.get(), out.result.get(), out.smoothed.get()),
                  ENGINE_OK)
            << c.name;
        // W = 200: L = 191, K = 172.
        EXPECT_EQ(plane->rows[10][10], c.compressed ? 100 * 172 / 191 : 100) << c.name;
        // Scaled like the probe, 255 would fall to 229 and end up darker than before; values at or
        // above the sampled white must stay as they are.
        EXPECT_EQ(plane->rows[kSize - 1][kSize - 1], 255) << c.name;
        EXPECT_EQ(plane->rows[0][0], 200) << c.name;
    }
    // Switched off, nothing changes.
    s.darkenOversaturated = 0;
    ImageOwner plane = make(4);
    PlaneOut out;
    ASSERT_EQ(RunPlane(s, plane.get(), 128, &out), ENGINE_OK);
    EXPECT_EQ(plane->rows[10][10], 100);
}

TEST(PlaneBinarize, SmoothingMakesANewPlaneAndBadInputIsRefused) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.advancedClarity = 0;
    s.smoothImage = 1;
    ImageOwner plane = StrokePage(4, 20);
    PlaneOut out;
    ASSERT_EQ(RunPlane(s, plane.get(), -1, &out), ENGINE_OK);
    // Shared rows would make the loop below compare the plane with itself, so the test stops here.
    ASSERT_NE(out.smoothed->rows, plane->rows);
    int differ = 0;
    for (int y = 1; y < kSize - 1; ++y)
        for (int x = 1; x < kSize - 1; ++x) differ += out.smoothed->rows[y][x] != plane->rows[y][x];
    // The loop covers 158 x 158 = 24,964 inner pixels, and more than 12,800 must change.
    EXPECT_GT(differ, kSize * kSize / 2);

    // Only the depth is wrong here, as the size matches the planes above.
    ImageOwner bits = MakeImage(1, 1, kSize, kSize);
    PlaneOut bad;
    EXPECT_EQ(RunPlane(s, bits.get(), 128, &bad), ENGINE_BAD_ARGUMENT);
    // A refused call must leave the outputs unallocated, which only a fresh PlaneOut can show.
    EXPECT_TRUE(bad.decisions.empty());
}

}  // namespace
