// Tetragon histograms, half-count quantiles and the column analysis of a
// scanned test area.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/toolkit/Histogram.h"
#include "tests/engine/core/toolkit/AnalysisImages.h"

using namespace toolkit_test;

namespace {

Tetragon Box(double x0, double y0, double x1, double y1) {
    return Tetragon{x0, y0, x1, y0, x0, y1, x1, y1};
}

TEST(HistMedian, HalfCountFromEitherEnd) {
    const int32_t h[4] = {1, 1, 1, 1};
    EXPECT_EQ(Hist_MedianFromBottom(4, h, 4), 1);
    EXPECT_EQ(Hist_MedianFromTop(4, h, 4), 2);
    EXPECT_EQ(Hist_MedianFromBottom(4, h, 100), 3);  // never reached
    EXPECT_EQ(Hist_MedianFromTop(4, h, 100), 0);
    const int32_t skew[4] = {0, 0, 5, 1};
    EXPECT_EQ(Hist_MedianFromBottom(4, skew, 6), 2);
    EXPECT_EQ(Hist_MedianFromTop(4, skew, 6), 2);
}

TEST(HistInTetragon, CountsInsideKeepingTheMarginsAndMasks) {
    // Column x holds level 10 + x; the tetragon covers columns 2..15, rows 1..14.
    const int w = 20, h = 20;
    std::vector<uint8_t> px(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<uint8_t>(10 + x);
    ImageOwner g;
    MakeGray(g, w, h, px);
    int32_t hist[256];
    uint8_t hi = 0, lo = 0, mode = 0;
    Hist_InTetragon(*g, Box(2, 1, 15, 14), nullptr, nullptr, 1, hist, &hi, &lo, &mode);
    // Rows 1..10 (below 14 - 3), columns 2..12 (offset below 13 - 3 + ... 10).
    EXPECT_EQ(lo, 12);
    EXPECT_EQ(hi, 21);
    EXPECT_EQ(hist[12], 10);
    EXPECT_EQ(hist[22], 0);
    EXPECT_EQ(mode, 12);

    // Masks: mask 1 must hold 0xFF, mask 2 must hold 0 in the pixel's byte.
    std::vector<std::string> white(h, std::string(w, '.')), black(h, std::string(w, '#'));
    for (int y = 0; y < h; ++y) white[y][9] = '#';  // spoils byte 1 (columns 8-15)
    ImageOwner m1, m2;
    MakeBitonal(m1, white);
    MakeBitonal(m2, black);
    Hist_InTetragon(*g, Box(2, 1, 15, 14), m1.get(), m2.get(), 1, hist, &hi, &lo, &mode);
    EXPECT_EQ(lo, 12);
    EXPECT_EQ(hi, 17);
    EXPECT_EQ(hist[18], 0);

    // Entirely outside: levels unchanged, mode 0.
    hi = 77;
    lo = 66;
    mode = 5;
    Hist_InTetragon(*g, Box(40, 40, 60, 60), nullptr, nullptr, 2, hist, &hi, &lo, &mode);
    EXPECT_EQ(hi, 77);
    EXPECT_EQ(lo, 66);
    EXPECT_EQ(mode, 0);
}

TEST(HistInTetragonRGB, PercentLevelsOverAllBytes) {
    ImageOwner c;
    Image_Alloc(c.get(), 24, 3, -1, 20, 20, 300, 300, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t* p = c->rows[y] + 3 * x;
            p[0] = static_cast<uint8_t>(50 + x);
            p[1] = 120;
            p[2] = static_cast<uint8_t>(200 - y);
        }
    uint8_t hi = 0, lo = 0, mode = 0;
    Hist_InTetragonRGB(*c, Box(0, 0, 19, 19), 1, 0.0, 0.0, &hi, &lo, &mode);
    EXPECT_EQ(lo, 50);   // lowest occupied
    EXPECT_EQ(hi, 200);  // highest occupied
    EXPECT_EQ(mode, 120);
    // Sampled: rows and columns 0..15, 768 bytes; red levels 185..200, 16 each.
    Hist_InTetragonRGB(*c, Box(0, 0, 19, 19), 1, 50.0, 20.0, &hi, &lo, &mode);
    EXPECT_EQ(lo, 120);  // 256 blue bytes below, then 256 at 120 pass 384
    EXPECT_EQ(hi, 191);  // ten red levels of 16 pass 153
}

// A test area: dark band (rows 0-9) over a bright band (rows 10-19).
void MakeTarget(ImageOwner& o, int w, int dpi, int bright, int darkLevel = 30) {
    std::vector<uint8_t> px(w * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<uint8_t>(y < 10 ? darkLevel : bright);
    MakeGray(o, w, 20, px, dpi);
}

TEST(HistAnalyze, UniformAreaFlagsNothing) {
    ImageOwner o;
    MakeTarget(o, 300, 300, 220);
    HealthAnalysisRecord r{};
    r.topRow = 0;
    r.bottomRow = 19;
    r.leftColumn = 10;
    r.rightColumn = 289;
    ASSERT_EQ(Hist_Analyze(*o, 128, &r), 0);
    EXPECT_EQ(r.imageWidth, 300);
    EXPECT_EQ(r.leftMargin, 10);
    EXPECT_EQ(r.rightMargin, 10);
    EXPECT_EQ(r.columnCount, 280);
    EXPECT_EQ(r.flaggedColumns, 0);
    EXPECT_EQ(r.minBright[0], 220);
    EXPECT_EQ(r.maxBright[0], 220);
}

TEST(HistAnalyze, StreakColumnsAreFlaggedAndRangesClamped) {
    ImageOwner o;
    MakeTarget(o, 300, 300, 220);
    for (int y = 10; y < 20; ++y) o->rows[y][150] = 160;  // a dark streak in the bright band
    HealthAnalysisRecord r{};
    r.topRow = -5;
    r.bottomRow = 400;
    r.leftColumn = -20;
    r.rightColumn = 9999;
    ASSERT_EQ(Hist_Analyze(*o, 128, &r), 0);
    EXPECT_EQ(r.leftMargin, 0);
    EXPECT_EQ(r.rightMargin, 0);
    // The streak differs from the columns two away on both sides.
    EXPECT_EQ(r.flaggedColumns, 2);
    EXPECT_EQ(r.maxBright[0], 220);  // the median window ignores one column

    ImageOwner bits;
    MakeBitonal(bits, {"#."});
    EXPECT_EQ(Hist_Analyze(*bits, 128, &r), -9);
}

// Columns without dark pixels (paper beside the printed marks) read as black, as
// the printed columns do: the edge of the marks is no streak.
TEST(HistAnalyze, ColumnsWithoutDarkPixelsAreNoStreak) {
    ImageOwner o;
    MakeTarget(o, 300, 300, 220, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 150; x < 300; ++x) o->rows[y][x] = 220;
    HealthAnalysisRecord r{};
    r.bottomRow = 19;
    r.rightColumn = 299;
    ASSERT_EQ(Hist_Analyze(*o, 128, &r), 0);
    EXPECT_EQ(r.flaggedColumns, 0);
    EXPECT_EQ(r.minBright[0], 220);
    EXPECT_EQ(r.maxBright[0], 220);
}

TEST(HistAnalyze, SmoothingWindowIsAQuarterInch) {
    // A bright bump 20 columns wide: a 50-column window (200 dpi) takes its
    // median from the plain columns, a 25-column window (100 dpi) from the bump.
    for (int dpi : {200, 100}) {
        ImageOwner o;
        MakeTarget(o, 200, dpi, 200);
        for (int y = 10; y < 20; ++y)
            for (int x = 90; x < 110; ++x) o->rows[y][x] = 240;
        HealthAnalysisRecord r{};
        r.bottomRow = 19;
        r.rightColumn = 199;
        ASSERT_EQ(Hist_Analyze(*o, 128, &r), 0);
        EXPECT_EQ(r.minBright[0], 200);
        EXPECT_EQ(r.maxBright[0], dpi == 200 ? 200 : 240) << dpi;
    }
}

}  // namespace
