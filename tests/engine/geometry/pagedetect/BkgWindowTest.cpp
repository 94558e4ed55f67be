// Background window statistics and the window test: the 3 x 7 window's four
// numbers, the model operations, the sample classes, the match rules and the
// tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeModels.h"

namespace {

// An image the test owns, released on every way out.
struct TestImage {
    EngineImage image;
    TestImage(int32_t bits, int32_t channels, int32_t width, int32_t height, uint8_t fill) {
        Image_Clear(&image);
        EXPECT_EQ(Image_Alloc(&image, bits, channels, -1, width, height, 200, 200, 1), 0);
        Image_Fill(&image, fill);
    }
    ~TestImage() { Image_Free(&image); }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;
};

// Writes a 3 x 7 window (rows of seven gray values) around (r, c).
void PutWindow(EngineImage& image, int32_t r, int32_t c, const int values[3][7], int channel = 0) {
    const int bpp = image.bits == 8 ? 1 : image.channels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) image.rows[r - 1 + y][(c - 3 + x) * bpp + channel] = static_cast<uint8_t>(values[y][x]);
}

// A model accepting any median, low and high, with the given least range.
BkgCornerStats WideModel(int32_t leastRange) {
    BkgCornerStats m;
    std::memset(&m, 0, sizeof m);
    for (auto& ch : m.channel) {
        ch[BKG_MEDIAN_LOW] = ch[BKG_LOW_LOW] = ch[BKG_HIGH_LOW] = 0;
        ch[BKG_MEDIAN_HIGH] = ch[BKG_LOW_HIGH] = ch[BKG_HIGH_HIGH] = ch[BKG_RANGE_HIGH] = 255;
        ch[BKG_RANGE_LOW] = leastRange;
        ch[BKG_LEVEL] = 240;
    }
    return m;
}

TEST(BkgWindow, LocalStatisticsDropTwoColumns) {
    BkgCornerStats out;
    std::memset(&out, 0x11, sizeof out);
    // Seven identical columns: L = M = H, R = 0.
    const uint8_t flat[7] = {90, 90, 90, 90, 90, 90, 90};
    CSkwDet_LocalWindowStats(flat, flat, flat, 1, &out);
    EXPECT_EQ(out.channel[0][BKG_LOW], 90);
    EXPECT_EQ(out.channel[0][BKG_LEVEL], 90);
    EXPECT_EQ(out.channel[0][BKG_HIGH], 90);
    EXPECT_EQ(out.channel[0][BKG_RANGE], 0);
    EXPECT_EQ(out.channel[0][BKG_MEDIAN_LOW], 0x11111111);   // other entries untouched
    EXPECT_EQ(out.channel[1][BKG_LEVEL], 0x11111111);

    // A dark line (darkest maximum) and a bright column (brightest minimum)
    // are dropped; the other five columns hold 10, 20, ..., 150.
    const uint8_t r0[7] = {10, 0, 40, 255, 70, 100, 130};
    const uint8_t r1[7] = {20, 1, 50, 255, 80, 110, 140};
    const uint8_t r2[7] = {30, 2, 60, 254, 90, 120, 150};
    CSkwDet_LocalWindowStats(r0, r1, r2, 1, &out);
    EXPECT_EQ(out.channel[0][BKG_LOW], 30);
    EXPECT_EQ(out.channel[0][BKG_LEVEL], 80);
    EXPECT_EQ(out.channel[0][BKG_HIGH], 130);
    EXPECT_EQ(out.channel[0][BKG_RANGE], 100);

    // Colour: each channel on its own, at a stride of 3 or 4 bytes.
    for (int bpp : {3, 4}) {
        std::vector<uint8_t> row(7 * bpp);
        for (int x = 0; x < 7; ++x) {
            row[x * bpp + 0] = 10;
            row[x * bpp + 1] = static_cast<uint8_t>(100 + x);
            row[x * bpp + 2] = 200;
            if (bpp == 4) row[x * bpp + 3] = 0;
        }
        CSkwDet_LocalWindowStats(row.data(), row.data(), row.data(), bpp, &out);
        EXPECT_EQ(out.channel[0][BKG_LEVEL], 10) << bpp;
        // Green columns 100..106: A is column 0, B column 6; 101..105 remain.
        EXPECT_EQ(out.channel[1][BKG_LOW], 101) << bpp;
        EXPECT_EQ(out.channel[1][BKG_LEVEL], 103) << bpp;
        EXPECT_EQ(out.channel[1][BKG_HIGH], 105) << bpp;
        EXPECT_EQ(out.channel[2][BKG_RANGE], 0) << bpp;
    }
}

TEST(BkgWindow, ModelPresetsAndRanges) {
    BkgCornerStats s;
    CSkwDet_SetPresetBkgStats(&s, BkgThresholdGroup{200, ColorBGR{100, 0, 20}, ColorBGR{200, 255, 21}});
    const int32_t blue[13] = {150, 150, 150, 100, 100, 100, 200, 200, 200, 50, 50, 50, 25};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(s.channel[0][i], blue[i]) << i;
    EXPECT_EQ(s.channel[1][BKG_LEVEL], 127);
    EXPECT_EQ(s.channel[1][BKG_SPREAD], 63);
    EXPECT_EQ(s.channel[2][BKG_RANGE], 0);

    CSkwDet_SetBitonalBkgStats(&s, 255);
    for (auto& ch : s.channel) {
        for (int i = 0; i <= BKG_HIGH_HIGH; ++i) EXPECT_EQ(ch[i], 255);
        for (int i = BKG_RANGE_LOW; i <= BKG_SPREAD; ++i) EXPECT_EQ(ch[i], 0);
    }

    // Widening from a reset model over two windows of a gray image.
    TestImage img(8, 1, 20, 5, 100);
    const int a[3][7] = {{100, 100, 100, 100, 100, 100, 100}, {100, 100, 100, 100, 100, 100, 100},
                         {100, 100, 100, 100, 100, 100, 100}};
    const int b[3][7] = {{120, 130, 140, 150, 160, 170, 180}, {120, 130, 140, 150, 160, 170, 180},
                         {120, 130, 140, 150, 160, 170, 180}};
    PutWindow(img.image, 2, 12, b);
    PutWindow(img.image, 2, 4, a);
    CSkwDet_ResetBkgRanges(&s);
    EXPECT_EQ(s.channel[0][BKG_MEDIAN_LOW], 255);
    EXPECT_EQ(s.channel[0][BKG_RANGE_HIGH], 0);
    CSkwDet_UpdateBkgRanges(img.image, 2, 4, &s);
    CSkwDet_UpdateBkgRanges(img.image, 2, 12, &s);
    // A window reaching past the border changes nothing.
    CSkwDet_UpdateBkgRanges(img.image, 0, 4, &s);
    CSkwDet_UpdateBkgRanges(img.image, 2, 17, &s);
    EXPECT_EQ(s.channel[0][BKG_MEDIAN_LOW], 100);
    EXPECT_EQ(s.channel[0][BKG_MEDIAN_HIGH], 150);   // columns 130..170 kept: median 150
    EXPECT_EQ(s.channel[0][BKG_LOW_HIGH], 130);
    EXPECT_EQ(s.channel[0][BKG_HIGH_HIGH], 170);
    EXPECT_EQ(s.channel[0][BKG_RANGE_LOW], 0);
    EXPECT_EQ(s.channel[0][BKG_RANGE_HIGH], 40);
}

TEST(BkgWindow, SamplesByClassAndHistogramMedian) {
    TestImage colour(24, 3, 4, 1, 0);
    uint8_t* p = colour.image.rows[0];
    const uint8_t px[4][3] = {{200, 200, 230}, {200, 200, 240}, {200, 216, 200}, {200, 215, 200}};
    std::memcpy(p, px, sizeof px);
    BkgCornerSamples s;
    std::memset(&s, 0, sizeof s);
    for (int x = 0; x < 4; ++x) CSkwDet_AccumulateSample(colour.image, 16, 0, x, &s);
    CSkwDet_AccumulateSample(colour.image, 16, 0, 9, &s);   // outside: nothing
    // (200, 200, 230): |blue - red| 30 is below 32; red 240 is not; green
    // 216 differs from blue by 16, which is not below 16; 215 is.
    EXPECT_EQ(s.countA, 2);
    EXPECT_EQ(s.histA[2][230], 1);
    EXPECT_EQ(s.histA[2][240], 0);
    EXPECT_EQ(s.histA[1][215], 1);

    TestImage bitonal(1, 1, 16, 1, 0);
    bitonal.image.rows[0][0] = 0xF0;   // four white, then black
    std::memset(&s, 0, sizeof s);
    for (int x = 0; x < 8; ++x) CSkwDet_AccumulateSample(bitonal.image, 16, 0, x, &s);
    EXPECT_EQ(s.countA, 4);
    EXPECT_EQ(s.histA[0][255], 4);
    EXPECT_EQ(s.countB, 4);
    EXPECT_EQ(s.histB[0][0], 4);

    int32_t hist[256] = {};
    hist[200] = 100;
    int32_t median = -1, spread = -1;
    CSkwDet_HistMedianSpread(100, hist, &median, &spread);
    EXPECT_EQ(median, 200);
    EXPECT_EQ(spread, 0);
    std::memset(hist, 0, sizeof hist);
    hist[100] = 50;
    hist[200] = 50;
    CSkwDet_HistMedianSpread(100, hist, &median, &spread);
    EXPECT_EQ(median, 100);
    EXPECT_EQ(spread, 50);
    std::memset(hist, 0, sizeof hist);
    CSkwDet_HistMedianSpread(0, hist, &median, &spread);
    EXPECT_EQ(median, 0);
    EXPECT_EQ(spread, 0);
}

TEST(BkgWindow, BrightFlatWindowsDoNotMatch) {
    TestImage img(8, 1, 16, 5, 0);
    const BkgCornerStats model = WideModel(6);
    // Median 252, low 251, high 253: range 2, twice it below the least range 6.
    const int bright[3][7] = {{251, 251, 252, 252, 253, 253, 252}, {251, 252, 252, 253, 253, 252, 251},
                              {251, 252, 252, 253, 252, 252, 251}};
    PutWindow(img.image, 2, 8, bright);
    BkgCornerStats w;
    const int32_t bpp = 1;
    CSkwDet_LocalWindowStats(img.image.rows[1] + 5, img.image.rows[2] + 5, img.image.rows[3] + 5, bpp, &w);
    ASSERT_EQ(w.channel[0][BKG_LEVEL], 252);
    ASSERT_EQ(w.channel[0][BKG_RANGE], 2);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 1000, &model, nullptr), 0);
    // Two below: median 250 is not above the bright window, and the window matches.
    const int lower[3][7] = {{249, 249, 250, 250, 251, 251, 250}, {249, 250, 250, 251, 251, 250, 249},
                             {249, 250, 250, 251, 250, 250, 249}};
    PutWindow(img.image, 2, 8, lower);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 56, &model, nullptr), 1);
    // Its range is 4 below the least range 6: a tolerance of 3 is too small.
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 3, &model, nullptr), 0);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 4, &model, nullptr), 1);

    // A marked pixel matches whatever the window; a window past the border does not.
    std::vector<uint8_t> maskRow(16, 0);
    maskRow[8] = 255;
    std::vector<const uint8_t*> masks(5, maskRow.data());
    PutWindow(img.image, 2, 8, bright);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 56, &model, masks.data()), 1);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 0, 8, 250, 1000, &model, nullptr), 0);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 13, 250, 1000, &model, nullptr), 0);
}

TEST(BkgWindow, ColourWindowsNeedEveryChannel) {
    const int flat[3][7] = {{252, 252, 252, 252, 252, 252, 252}, {252, 252, 252, 252, 252, 252, 252},
                            {252, 252, 252, 252, 252, 252, 252}};
    // Column 0 has the darkest maximum, column 5 the brightest minimum; the
    // rest give L 251, M 253, H 254: bright, with a range of 3.
    const int textured[3][7] = {{250, 252, 254, 251, 253, 255, 252}, {251, 253, 255, 250, 252, 254, 253},
                                {252, 254, 250, 255, 251, 253, 254}};
    const int dim[3][7] = {{200, 200, 200, 200, 200, 200, 200}, {200, 200, 200, 200, 200, 200, 200},
                           {200, 200, 200, 200, 200, 200, 200}};
    struct Case {
        const char* what;
        const int (*channels[3])[7];
        int32_t want;
    };
    const Case cases[] = {
        {"every channel bright, one flat", {textured, flat, textured}, 0},
        {"every channel bright and textured", {textured, textured, textured}, 1},
        {"a flat bright channel beside a dim one", {flat, dim, flat}, 1},
    };
    BkgCornerStats model = WideModel(6);
    for (const Case& c : cases) {
        TestImage img(24, 3, 16, 5, 0);
        for (int ch = 0; ch < 3; ++ch) PutWindow(img.image, 2, 8, c.channels[ch], ch);
        EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 1000, &model, nullptr), c.want) << c.what;
    }
    // A bright channel whose median lies farther outside than its range fails alone.
    model.channel[1][BKG_MEDIAN_HIGH] = 200;
    TestImage img(24, 3, 16, 5, 0);
    for (int ch = 0; ch < 3; ++ch) PutWindow(img.image, 2, 8, textured, ch);
    EXPECT_EQ(CSkwDet_WindowMatchesBkg(img.image, 2, 8, 250, 1000, &model, nullptr), 0);
}

TEST(BkgWindow, ToleranceByBackgroundLevel) {
    PageDetectSettings s;
    std::memset(&s, 0, sizeof s);
    s.gray_stats_error_sum_thr_white_bkg = 56;
    s.gray_stats_error_sum_thr_black_bkg = 96;
    s.color_stats_error_sum_thr_white_bkg = 60;
    s.color_stats_error_sum_thr_black_bkg = 96;
    s.prorate_error_sum_thr_bkg_brightness_min = 78;
    s.prorate_error_sum_thr_bkg_brightness_max = 177;
    BkgCornerStats model;
    std::memset(&model, 0, sizeof model);
    auto levels = [&](int b, int g, int r) {
        model.channel[0][BKG_LEVEL] = b;
        model.channel[1][BKG_LEVEL] = g;
        model.channel[2][BKG_LEVEL] = r;
    };
    struct Case {
        const char* what;
        int32_t prorate, bits;
        uint8_t white;
        int b, g, r;
        int32_t want;
    };
    const Case cases[] = {
        {"level 128 is black", 0, 8, 128, 128, 128, 128, 96},
        {"level 129 is white", 0, 8, 129, 0, 0, 0, 56},
        {"colour, white", 0, 24, 200, 0, 0, 0, 60},
        {"undecided gray takes the green record", 0, 8, 128, 0, 129, 0, 56},
        {"undecided colour: (7 g + 2 r + b) / 10", 0, 24, 128, 120, 130, 130, 60},
        {"undecided colour below", 0, 24, 128, 100, 130, 130, 96},
        {"interpolated at 127", 1, 8, 127, 0, 0, 0, 77},
        {"interpolated at the top", 1, 8, 177, 0, 0, 0, 56},
        {"interpolated at the bottom", 1, 8, 78, 0, 0, 0, 96},
    };
    for (const Case& c : cases) {
        s.prorate_error_sum_thr_bkg_brightness = c.prorate;
        levels(c.b, c.g, c.r);
        int32_t tol = -1;
        ASSERT_EQ(CSkwDet_BkgTolerance(&s, c.bits, BkgThresholdGroup{c.white, {}, {}}, &model, &tol), 0);
        EXPECT_EQ(tol, c.want) << c.what;
    }
    // Limits out of order turn the interpolation off.
    s.prorate_error_sum_thr_bkg_brightness = 1;
    s.prorate_error_sum_thr_bkg_brightness_min = 200;
    s.prorate_error_sum_thr_bkg_brightness_max = 100;
    int32_t tol = -1;
    ASSERT_EQ(CSkwDet_BkgTolerance(&s, 8, BkgThresholdGroup{127, {}, {}}, &model, &tol), 0);
    EXPECT_EQ(tol, 96);
}

}  // namespace

namespace {

// The rows of a random 3 x 7 window at bpp bytes a pixel, of one of three
// kinds: levels from a narrow range (many ties among column maxima and
// minima, the cases where which column is dropped matters), full-range noise
// and a flat window with one odd pixel.
void RandomWindow(std::mt19937& g, int bpp, int kind, std::vector<uint8_t> rows[3]) {
    const int base = int(g() % 256), span = kind == 0 ? 1 + int(g() % 4) : 256;
    for (int r = 0; r < 3; ++r) {
        rows[r].resize(7 * bpp);
        for (auto& v : rows[r]) v = kind == 1 ? uint8_t(g()) : uint8_t(std::min(255, base + int(g() % span)));
    }
    if (kind == 2) {
        for (int r = 0; r < 3; ++r) std::fill(rows[r].begin(), rows[r].end(), uint8_t(base));
        rows[g() % 3][g() % (7 * bpp)] = uint8_t(g());
    }
}

}  // namespace

// The fast form of the window statistics gives the plain form's numbers on
// random windows of every depth.
TEST(BkgWindow, FastStatisticsMatchPlain) {
    std::mt19937 g(57);
    for (int bpp : {1, 3, 4}) {
        for (int trial = 0; trial < 20000; ++trial) {
            std::vector<uint8_t> rows[3];
            RandomWindow(g, bpp, trial % 3, rows);
            BkgCornerStats plain, fast;
            std::memset(&plain, 0x5a, sizeof plain);
            std::memset(&fast, 0x5a, sizeof fast);
            {
                CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                CSkwDet_LocalWindowStats(rows[0].data(), rows[1].data(), rows[2].data(), bpp, &plain);
            }
            CSkwDet_LocalWindowStats(rows[0].data(), rows[1].data(), rows[2].data(), bpp, &fast);
            ASSERT_EQ(std::memcmp(&plain, &fast, sizeof plain), 0) << "bpp " << bpp << " trial " << trial;
        }
    }
}

// Batches of 1 to 40 random windows (whole lane groups and part-filled
// ones) give each window the plain single form's numbers, and touch no other
// entry.
TEST(BkgWindow, BatchStatisticsMatchPlain) {
    std::mt19937 g(59);
    for (int bpp : {1, 3, 4}) {
        for (int trial = 0; trial < 1500; ++trial) {
            const int count = 1 + int(g() % 40);
            std::vector<std::vector<uint8_t>> rows(3 * count);
            std::vector<BkgWindowRows> windows(count);
            for (int k = 0; k < count; ++k) {
                RandomWindow(g, bpp, int(g() % 3), &rows[3 * k]);
                windows[k] = BkgWindowRows{{rows[3 * k].data(), rows[3 * k + 1].data(), rows[3 * k + 2].data()}};
            }
            std::vector<BkgCornerStats> plain(count), batch(count);
            std::memset(plain.data(), 0x5a, count * sizeof(BkgCornerStats));
            std::memset(batch.data(), 0x5a, count * sizeof(BkgCornerStats));
            {
                CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                for (int k = 0; k < count; ++k)
                    CSkwDet_LocalWindowStats(windows[k].row[0], windows[k].row[1], windows[k].row[2], bpp, &plain[k]);
            }
            for (CpuForms forms : {CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
                CpuFormsLimit limitForms(forms);
                std::memset(batch.data(), 0x5a, count * sizeof(BkgCornerStats));
                CSkwDet_LocalWindowStatsBatch(windows.data(), count, bpp, batch.data());
                ASSERT_EQ(std::memcmp(plain.data(), batch.data(), count * sizeof(BkgCornerStats)), 0)
                    << "bpp " << bpp << " trial " << trial << " count " << count << " forms " << forms;
            }
        }
    }
}

namespace {

// A small random scene: a noisy background, a few rectangles of other
// levels, thin lines and specks; colour channels drift apart.
void RandomScene(std::mt19937& g, EngineImage& image) {
    const int bpp = image.bits == 8 ? 1 : image.channels;
    const int base = int(g() % 256), noise = 1 + int(g() % 12);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * bpp; ++x)
            image.rows[y][x] = uint8_t(std::clamp(base + (x % bpp) * 3 + int(g() % noise) - noise / 2, 0, 255));
    for (int k = int(g() % 5); k > 0; --k) {
        const int x0 = int(g() % image.width), y0 = int(g() % image.height);
        const int x1 = std::min(image.width, x0 + 1 + int(g() % 30)), y1 = std::min(image.height, y0 + 1 + int(g() % 20));
        const int level = int(g() % 256);
        for (int y = y0; y < y1; ++y)
            for (int x = x0 * bpp; x < x1 * bpp; ++x) image.rows[y][x] = uint8_t(std::clamp(level + int(g() % noise), 0, 255));
    }
    for (int k = int(g() % 20); k > 0; --k) image.rows[g() % image.height][g() % (image.width * bpp)] = uint8_t(g());
}

// A model learnt from a few windows of the image (as the side models are),
// now and then widened by hand (within the levels or past them) or left at
// its reset ranges.
BkgCornerStats RandomModel(std::mt19937& g, const EngineImage& image) {
    BkgCornerStats m;
    std::memset(&m, 0, sizeof m);
    CSkwDet_ResetBkgRanges(&m);
    const int kind = int(g() % 9);
    if (kind == 0) return m;
    for (int k = 1 + int(g() % 6); k > 0; --k)
        CSkwDet_UpdateBkgRanges(image, int(g() % image.height), int(g() % image.width), &m);
    if (kind == 1 || kind == 2)
        for (auto& ch : m.channel)
            for (int i = BKG_MEDIAN_LOW; i <= BKG_RANGE_HIGH; ++i)
                ch[i] = kind == 1 ? int(g() % 256) : int(g() % 900) - 300;
    return m;
}

// Tolerances of the window test: the usual small ones, none at all, and
// ones no error sum reaches.
int32_t RandomTolerance(std::mt19937& g) {
    const int kind = int(g() % 8);
    if (kind == 0) return -1 - int32_t(g() % 100000);
    if (kind == 1) return 2000 + int32_t(g() % 100000);
    return int32_t(g() % 80);
}

}  // namespace

// Walks along rows and columns in every step the scans take (and jumps
// back, repeated places, model changes on the way) answer at every window as
// the plain window test does, with and without row masks, on gray and colour
// images; windows at and past the borders included.
TEST(BkgWindow, WalksAnswerAsTheWindowTest) {
    std::mt19937 g(60);
    const int steps[][2] = {{0, 4}, {0, -4}, {2, 0}, {-2, 0}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}, {0, 0}, {3, 5}};
    for (int bits : {8, 24}) {
        for (int scene = 0; scene < 60; ++scene) {
            TestImage img(bits, bits == 8 ? 1 : 3, 48 + int(g() % 40), 20 + int(g() % 30), 0);
            EngineImage& im = img.image;
            RandomScene(g, im);
            std::vector<uint8_t> maskBytes(static_cast<size_t>(im.width) * im.height, 0);
            std::vector<uint8_t*> masks(im.height, nullptr);
            for (int y = 0; y < im.height; ++y) {
                if (g() % 3 != 0) continue;
                masks[y] = maskBytes.data() + static_cast<size_t>(y) * im.width;
                const int from = int(g() % im.width), to = std::min(im.width, from + int(g() % im.width));
                std::fill(masks[y] + from, masks[y] + to, uint8_t(255));
            }
            for (int walk = 0; walk < 40; ++walk) {
                BkgCornerStats model = RandomModel(g, im);
                const uint8_t bright = g() % 2 ? uint8_t(g()) : uint8_t(250);
                const int32_t tolerance = RandomTolerance(g);
                const uint8_t* const* rowMasks = g() % 2 ? masks.data() : nullptr;
                const int* step = steps[g() % (sizeof steps / sizeof steps[0])];
                const int ahead = 1 + int(g() % 20);
                int r = int(g() % (im.height + 4)) - 2, c = int(g() % (im.width + 8)) - 4;
                BkgWindowRun run;
                // Packed and wide batches by turns.
                CpuFormsLimit limitForms(walk % 2 == 0 ? CPU_FORMS_AVX2 : CPU_FORMS_SSE2);
                for (int k = 0; k < 40; ++k) {
                    const int32_t fast =
                        CSkwDet_WalkMatchesBkg(&run, im, r, c, step[0], step[1], ahead, bright, tolerance, &model, rowMasks);
                    int32_t plain = 0;
                    {
                        CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                        plain = CSkwDet_WindowMatchesBkg(im, r, c, bright, tolerance, &model, rowMasks);
                    }
                    ASSERT_EQ(fast, plain) << "bits " << bits << " scene " << scene << " walk " << walk << " at " << r
                                           << "," << c;
                    const int what = int(g() % 16);
                    if (what == 0) {
                        r -= step[0] * int(g() % 4);   // back to a place already taken
                        c -= step[1] * int(g() % 4);
                    } else if (what == 1) {
                        model = RandomModel(g, im);   // a model learnt again on the way
                    } else if (what != 2) {           // else the same place again
                        r += step[0];
                        c += step[1];
                    }
                }
            }
        }
    }
}

// The ranges over an area, a row's windows a batch at a time, widen a model
// exactly as window after window does: areas inside, across and past the
// borders, of one pixel to many, on gray, colour and 32-bit images.
TEST(BkgWindow, AreaRangesMatchWindowByWindow) {
    std::mt19937 g(62);
    for (int bpp : {1, 3, 4}) {
        for (int scene = 0; scene < 40; ++scene) {
            TestImage img(bpp == 1 ? 8 : 24, bpp, 20 + int(g() % 60), 8 + int(g() % 30), 0);
            EngineImage& im = img.image;
            RandomScene(g, im);
            for (int trial = 0; trial < 30; ++trial) {
                const int32_t top = int(g() % (im.height + 6)) - 3, left = int(g() % (im.width + 10)) - 5;
                const int32_t bottom = top + int(g() % 12) - 1, right = left + int(g() % 40) - 1;
                const BkgCornerStats start = RandomModel(g, im);
                BkgCornerStats plain = start;
                {
                    CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                    for (int32_t y = top; y <= bottom; ++y)
                        for (int32_t x = left; x <= right; ++x) CSkwDet_UpdateBkgRanges(im, y, x, &plain);
                }
                for (const CpuForms forms : {CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
                    BkgCornerStats area = start;
                    {
                        CpuFormsLimit limitForms(forms);
                        CSkwDet_UpdateBkgRangesArea(im, top, bottom, left, right, &area);
                    }
                    ASSERT_EQ(std::memcmp(&plain, &area, sizeof plain), 0)
                        << "bpp " << bpp << " forms " << forms << " scene " << scene << " rows " << top << ".."
                        << bottom << " columns " << left << ".." << right;
                }
            }
        }
    }
}

// The row scans, taking their windows a batch at a time, stop where the
// window-by-window scan stops, for every start and limit.
TEST(BkgWindow, RowScansStopWhereThePlainScansStop) {
    std::mt19937 g(61);
    for (int bits : {8, 24}) {
        for (int scene = 0; scene < 40; ++scene) {
            TestImage img(bits, bits == 8 ? 1 : 3, 60 + int(g() % 100), 12, 0);
            EngineImage& im = img.image;
            RandomScene(g, im);
            for (int trial = 0; trial < 60; ++trial) {
                const BkgCornerStats model = RandomModel(g, im);
                const int32_t tolerance = RandomTolerance(g);
                const int32_t row = int(g() % im.height), start = int(g() % im.width);
                const int32_t limit = int(g() % (im.width + 10)) - 5;
                int32_t wantForward = start, wantBackward = start;
                {
                    CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
                    while (wantForward < limit &&
                           CSkwDet_WindowMatchesBkg(im, row, wantForward, 250, tolerance, &model, nullptr) == 1)
                        wantForward += 4;
                    while (wantBackward > limit &&
                           CSkwDet_WindowMatchesBkg(im, row, wantBackward, 250, tolerance, &model, nullptr) == 1)
                        wantBackward -= 4;
                }
                for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
                    CpuFormsLimit limitForms(forms);
                    const int32_t forward = CSkwDet_ScanBkgForward(im, row, start, limit, 250, tolerance, &model);
                    const int32_t backward = CSkwDet_ScanBkgBackward(im, row, start, limit, 250, tolerance, &model);
                    ASSERT_EQ(forward, wantForward) << "bits " << bits << " row " << row << " from " << start << " to " << limit;
                    ASSERT_EQ(backward, wantBackward) << "bits " << bits << " row " << row << " from " << start << " to " << limit;
                }
            }
        }
    }
}
