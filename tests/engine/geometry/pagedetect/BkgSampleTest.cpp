// Scanner background sampled round a found page: a uniform ring, a ring
// outside the image, a drifting background's cell range, quantiles, and
// resolutions that would divide by zero or ask for a cell per pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDetBkgSample.h"
#include "support/TestImage.h"

namespace {

using test_support::MakeImage;

Tetragon Box(double l, double t, double r, double b) { return Tetragon{l, t, r, t, l, b, r, b}; }

TEST(BkgSample, UniformRing) {
    for (int bits : {8, 24}) {
        ImageOwner img = MakeImage(bits, bits / 8, 600, 800, 100, 100);
        EngineImage* im = img.get();
        std::memset(im->buffer, 250, static_cast<size_t>(im->stride) * im->height);
        BkgSampleStats st;
        // The outer ring reaches the border margin: every pixel is sampled.
        ASSERT_EQ(CSkwDet_SampleScannerBkg(*im, Box(60, 60, 540, 740), 24, &st), 0);
        EXPECT_GT(st.v[BKG_SAMPLE_COUNT], 1000);
        EXPECT_EQ(st.v[BKG_SAMPLE_VALID], 1);
        for (int c = 0; c < bits / 8; ++c) {
            EXPECT_EQ(st.v[BKG_SAMPLE_MEDIAN + c], 250);
            EXPECT_EQ(st.v[BKG_SAMPLE_SPREAD + c], 0);
            EXPECT_EQ(st.v[BKG_SAMPLE_EIGHTH + c], 250);
            EXPECT_EQ(st.v[BKG_SAMPLE_LOW_SPREAD + c], 4);
            EXPECT_EQ(st.v[BKG_SAMPLE_HIGH_SPREAD + c], 4);
            EXPECT_EQ(st.v[BKG_SAMPLE_CELL_RANGE + c], 1);
            EXPECT_EQ(st.v[BKG_SAMPLE_STAT_MEDIAN + c], 250);
            EXPECT_EQ(st.v[BKG_SAMPLE_STAT_RANGE + c], 0);
        }
        if (bits == 8) {
            EXPECT_EQ(st.v[BKG_SAMPLE_MEDIAN + 1], 0);
        }
    }
}

TEST(BkgSample, LargeRingIsThinned) {
    // Well inside the image the ring is sampled every perimeter x E / 2000
    // pixels: 1984 x 24 / 2000 = 23.
    ImageOwner img = MakeImage(8, 1, 600, 800, 100, 100);
    BkgSampleStats st;
    ASSERT_EQ(CSkwDet_SampleScannerBkg(*img.get(), Box(150, 150, 450, 650), 24, &st), 0);
    EXPECT_GT(st.v[BKG_SAMPLE_COUNT], 50);
    EXPECT_LT(st.v[BKG_SAMPLE_COUNT], 400);
}

TEST(BkgSample, RingOutsideTheImageGivesNoSamples) {
    ImageOwner img = MakeImage(8, 1, 300, 300, 100, 100);
    BkgSampleStats st;
    ASSERT_EQ(CSkwDet_SampleScannerBkg(*img.get(), Box(10, 10, 290, 290), 24, &st), 0);
    EXPECT_EQ(st.v[BKG_SAMPLE_COUNT], 0);
    EXPECT_EQ(st.v[BKG_SAMPLE_CELL_RANGE], -999);
}

TEST(BkgSample, DriftingBackgroundWidensTheCellRange) {
    // The background darkens by 10 levels an inch to the right.
    ImageOwner img = MakeImage(8, 1, 600, 600, 100, 100);
    EngineImage* im = img.get();
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) im->rows[y][x] = static_cast<uint8_t>(200 - 10 * (x / 100));
    BkgSampleStats st;
    ASSERT_EQ(CSkwDet_SampleScannerBkg(*im, Box(60, 60, 540, 540), 24, &st), 0);
    EXPECT_EQ(st.v[BKG_SAMPLE_CELL_RANGE], 51);   // 200 down to 150
    EXPECT_LT(st.v[BKG_SAMPLE_EIGHTH], st.v[BKG_SAMPLE_SEVEN_EIGHTHS]);
}

// The ring's window statistics, taken a batch at a time, count as the
// window-by-window form counts them: a noisy ring with dark specks, gray and
// colour, a whole ring and a thinned one.
TEST(BkgSample, PackedWindowsCountAsThePlainOnes) {
    std::mt19937 g(62);
    for (int bits : {8, 24}) {
        ImageOwner img = MakeImage(bits, bits / 8, 600, 800, 100, 100);
        EngineImage* im = img.get();
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width * (bits / 8); ++x)
                im->rows[y][x] = static_cast<uint8_t>(g() % 7 == 0 ? g() % 256 : 200 + g() % 20);
        for (int distance : {24, 60}) {
            BkgSampleStats plain, packed;
            {
                CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                ASSERT_EQ(CSkwDet_SampleScannerBkg(*im, Box(150, 150, 450, 650), distance, &plain), 0);
            }
            ASSERT_EQ(CSkwDet_SampleScannerBkg(*im, Box(150, 150, 450, 650), distance, &packed), 0);
            EXPECT_GT(plain.v[BKG_SAMPLE_COUNT], 100);
            EXPECT_EQ(std::memcmp(&plain, &packed, sizeof plain), 0) << bits << " bits, distance " << distance;
        }
    }
}

TEST(BkgSample, FourBytePixelsSampleAsTheirThreeColourBytes) {
    std::mt19937 g(63);
    ImageOwner three = MakeImage(24, 3, 600, 800, 100, 100);
    ImageOwner four = MakeImage(24, 4, 600, 800, 100, 100);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint8_t v = static_cast<uint8_t>(g() % 7 == 0 ? g() % 256 : 200 + g() % 20);
                if (c < 3) three->rows[y][3 * x + c] = v;
                four->rows[y][4 * x + c] = c < 3 ? v : static_cast<uint8_t>(g());
            }
    BkgSampleStats want, got;
    ASSERT_EQ(CSkwDet_SampleScannerBkg(*three, Box(150, 150, 450, 650), 24, &want), 0);
    ASSERT_EQ(CSkwDet_SampleScannerBkg(*four, Box(150, 150, 450, 650), 24, &got), 0);
    EXPECT_GT(want.v[BKG_SAMPLE_COUNT], 100);
    for (int i = 0; i < BKG_SAMPLE_ENTRIES; ++i) EXPECT_EQ(got.v[i], want.v[i]) << "entry " << i;
}

TEST(BkgSample, Quantiles) {
    int32_t hist[256] = {};
    for (int v = 0; v < 160; ++v) hist[v + 40] = 1;   // 40 .. 199, one each
    int32_t e = 0, lo = 0, se = 0, hi = 0;
    CSkwDet_HistQuantiles(160, hist, &e, &lo, &se, &hi);
    EXPECT_EQ(e, 59);    // the 20th sample
    EXPECT_EQ(lo, 10);   // the 10th is 49
    EXPECT_EQ(se, 179);  // the 140th
    EXPECT_EQ(hi, 10);   // the 150th is 189
}

TEST(BkgSample, BadResolutionsAreRefused) {
    ImageOwner img = MakeImage(8, 1, 2000, 2000, 1, 1);   // a cell per pixel
    BkgSampleStats st;
    EXPECT_EQ(CSkwDet_SampleScannerBkg(*img.get(), Box(500, 500, 1500, 1500), 24, &st), -1);
    EXPECT_EQ(st.v[BKG_SAMPLE_VALID], 1);
    EXPECT_EQ(st.v[BKG_SAMPLE_COUNT], 0);
    ImageOwner zero = MakeImage(8, 1, 200, 200, 100, 100);
    zero.get()->xDpi = 0;
    EXPECT_EQ(CSkwDet_SampleScannerBkg(*zero.get(), Box(50, 50, 150, 150), 24, &st), -9);
}

}  // namespace
