// Streak columns of deep work images: a narrow uniform column marked and
// widened by the smoothing, a lone mark dropped, a non-uniform band, a streak
// in one band only, and band heights that would divide by zero or leave the
// image. Streak columns of 1-bit images: solid, faint and broken dark lines
// and light lines on hand-made images, the twin rule, the list capacity and
// bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/geometry/pagedetect/CSkwDetStreaks.h"
#include "support/TestImage.h"

namespace {

using test_support::MakeImage;

BkgCornerStats Level(int32_t v) {
    BkgCornerStats s;
    std::memset(&s, 0, sizeof s);
    for (auto& ch : s.channel) ch[BKG_LEVEL] = v;
    return s;
}

struct Marks {
    std::vector<int32_t> both, top, bottom;
    explicit Marks(int w) : both(w, 7), top(w, 7), bottom(w, 7) {}
};

// A gray image of value bkg with columns [c, c + n) of value v.
ImageOwner Streaked(int w, int h, int bkg, int c, int n, int v) {
    ImageOwner img = MakeImage(8, 1, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.get()->rows[y][x] = static_cast<uint8_t>(x >= c && x < c + n ? v : bkg);
    return img;
}

// The gray image as colour pixels of `channels` bytes, the three colour bytes
// its level; a fourth byte takes 255 minus the level, so that a pixel read
// at the wrong place shows.
ImageOwner Coloured(const EngineImage& gray, int channels) {
    ImageOwner img = MakeImage(24, channels, gray.width, gray.height);
    for (int y = 0; y < gray.height; ++y)
        for (int x = 0; x < gray.width; ++x)
            for (int c = 0; c < channels; ++c)
                img.get()->rows[y][x * channels + c] = static_cast<uint8_t>(c < 3 ? gray.rows[y][x] : 255 - gray.rows[y][x]);
    return img;
}

std::vector<int> Ones(const std::vector<int32_t>& m) {
    std::vector<int> out;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i] == 1) out.push_back(static_cast<int>(i));
    return out;
}

TEST(Streaks, NarrowColumnMarkedInBothBandsAndWidened) {
    // Two columns of 40 on 220. With threshold 70 only the two columns
    // themselves pass the three-column mean (their neighbours' means lie 60
    // off); the smoothing then marks c - 2 .. c + 3.
    ImageOwner img = Streaked(100, 200, 220, 50, 2, 40);
    const BkgCornerStats bkg = Level(220);
    Marks m(100);
    ASSERT_EQ(CSkwDet_FindStreaksDeep(*img.get(), 2, 2, 2, 2, 30, 70, 3, &bkg, m.both.data(),
                                      m.top.data(), m.bottom.data()),
              0);
    const std::vector<int> want = {48, 49, 50, 51, 52, 53};
    EXPECT_EQ(Ones(m.both), want);
    EXPECT_EQ(Ones(m.top), want);
    EXPECT_EQ(Ones(m.bottom), want);
    EXPECT_EQ(m.both[0], 0);   // cleared outside the searched columns too

    // With threshold 30 the neighbours' means pass as well: four columns,
    // wider than 3, so no streak.
    ASSERT_EQ(CSkwDet_FindStreaksDeep(*img.get(), 2, 2, 2, 2, 30, 30, 3, &bkg, m.both.data(),
                                      m.top.data(), m.bottom.data()),
              0);
    EXPECT_TRUE(Ones(m.both).empty());
}

TEST(Streaks, SmoothingDropsALoneMark) {
    std::vector<int32_t> marks(20, 0), sums(20, 0);
    marks[10] = 1;
    CSkwDet_SmoothStreakColumns(0, 20, 20, sums.data(), marks.data());
    EXPECT_TRUE(Ones(marks).empty());
    marks[0] = marks[1] = 1;   // at the border the window is cut to the image
    CSkwDet_SmoothStreakColumns(0, 20, 20, sums.data(), marks.data());
    EXPECT_EQ(Ones(marks), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Streaks, NonUniformOrOneBandOnly) {
    const BkgCornerStats bkg = Level(220);
    // The column alternates 40 and 200 down the band: not uniform.
    ImageOwner img = Streaked(100, 200, 220, 50, 2, 40);
    for (int y = 0; y < 200; y += 2) img.get()->rows[y][50] = img.get()->rows[y][51] = 200;
    Marks m(100);
    ASSERT_EQ(CSkwDet_FindStreaksDeep(*img.get(), 2, 2, 2, 2, 30, 20, 3, &bkg, m.both.data(),
                                      m.top.data(), m.bottom.data()),
              0);
    EXPECT_TRUE(Ones(m.top).empty());

    // A column dark only in the top half: top band only, so not in both.
    ImageOwner half = Streaked(100, 200, 220, 50, 2, 40);
    for (int y = 100; y < 200; ++y) half.get()->rows[y][50] = half.get()->rows[y][51] = 220;
    ASSERT_EQ(CSkwDet_FindStreaksDeep(*half.get(), 2, 2, 2, 2, 30, 70, 3, &bkg, m.both.data(),
                                      m.top.data(), m.bottom.data()),
              0);
    EXPECT_FALSE(Ones(m.top).empty());
    EXPECT_TRUE(Ones(m.bottom).empty());
    EXPECT_TRUE(Ones(m.both).empty());
}

TEST(Streaks, BandHeightIsHeldInsideTheImage) {
    ImageOwner img = Streaked(100, 40, 220, 50, 2, 40);
    const BkgCornerStats bkg = Level(220);
    Marks m(100);
    for (int rows : {0, -5, 1000000}) {
        ASSERT_EQ(CSkwDet_FindStreaksDeep(*img.get(), 2, 2, 2, 2, rows, 70, 3, &bkg, m.both.data(),
                                          m.top.data(), m.bottom.data()),
                  0)
            << rows;
        EXPECT_EQ(Ones(m.both).size(), 6u) << rows;
    }
    EXPECT_EQ(CSkwDet_FindStreaksDeep(*img.get(), 2, 2, 30, 30, 10, 70, 3, &bkg, m.both.data(),
                                      m.top.data(), m.bottom.data()),
              -9);
    ImageOwner bw = MakeImage(1, 1, 100, 40);
    EXPECT_EQ(CSkwDet_FindStreaksDeep(*bw.get(), 2, 2, 2, 2, 10, 70, 3, &bkg, m.both.data(),
                                      m.top.data(), m.bottom.data()),
              -9);
}

TEST(Streaks, VerificationDropsDarkStreaksOnEdges) {
    // A black column at 40 of a white 1-bit image; the side image is white
    // left of it and gray (150) right of it, or white throughout; or the side
    // is itself 1-bit (a 1-bit scan searched on itself), black from column 45
    // on or white throughout.
    ImageOwner bw = MakeImage(1, 1, 80, 60), bwEdge = MakeImage(1, 1, 80, 60);
    for (int y = 0; y < 60; ++y) {
        std::memset(bw.get()->rows[y], 0xFF, bw.get()->stride);
        bw.get()->rows[y][40 >> 3] &= static_cast<uint8_t>(~(0x80 >> (40 & 7)));
        std::memcpy(bwEdge.get()->rows[y], bw.get()->rows[y], bw.get()->stride);
        for (int x = 45; x < 80; ++x) bwEdge.get()->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    ImageOwner edge = Streaked(80, 60, 255, 40, 40, 150);
    ImageOwner flat = Streaked(80, 60, 255, 0, 0, 0);
    ImageOwner edge3 = Coloured(*edge, 3), edge4 = Coloured(*edge, 4);
    ImageOwner flat3 = Coloured(*flat, 3), flat4 = Coloured(*flat, 4);
    struct Case {
        const char* what;
        EngineImage* bitonal;
        EngineImage* image;
        int32_t kind;
        int32_t wantCount;
    } cases[] = {
        {"dark streak on an edge", bw.get(), edge.get(), STREAK_DARK_THIN, 1},
        {"light streak on an edge", bw.get(), edge.get(), STREAK_LIGHT, 2},
        {"dark streak on a flat area", bw.get(), flat.get(), STREAK_DARK_WIDE, 2},
        {"dark streak on an edge, colour", bw.get(), edge3.get(), STREAK_DARK_THIN, 1},
        {"dark streak on a flat area, colour", bw.get(), flat3.get(), STREAK_DARK_WIDE, 2},
        {"dark streak on an edge, four-byte colour", bw.get(), edge4.get(), STREAK_DARK_THIN, 1},
        {"dark streak on a flat area, four-byte colour", bw.get(), flat4.get(), STREAK_DARK_WIDE, 2},
        {"dark streak on an edge of a 1-bit side", bwEdge.get(), bwEdge.get(), STREAK_DARK_THIN, 1},
        {"dark streak on a 1-bit side", bw.get(), bw.get(), STREAK_DARK_THIN, 2},
    };
    for (const Case& c : cases) {
        StreakEntry list[2] = {{5, STREAK_DARK_THIN, 10}, {40, c.kind, 20}};   // 5 lies too near the side
        int32_t count = 2;
        ASSERT_EQ(CSkwDet_VerifyStreaks(*c.bitonal, *c.image, 30, 50, list, &count), 0) << c.what;
        EXPECT_EQ(count, c.wantCount) << c.what;
        EXPECT_EQ(list[0].column, 5) << c.what;
    }
    StreakEntry list[1] = {{40, STREAK_DARK_THIN, 0}};
    int32_t count = 1;
    EXPECT_EQ(CSkwDet_VerifyStreaks(*edge.get(), *edge.get(), 30, 50, list, &count), -9);
}

// 1-bit images of 100 dpi, white (paper) or black (background).
ImageOwner Bitonal(int w, int h, bool white) {
    ImageOwner img = MakeImage(1, 1, w, h, 100, 100);
    for (int y = 0; y < h; ++y) std::memset(img.get()->rows[y], white ? 0xFF : 0x00, img.get()->stride);
    return img;
}

void SetPixel(EngineImage* img, int x, int y, bool white) {
    uint8_t& b = img->rows[y][x >> 3];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    b = white ? (b | bit) : (b & ~bit);
}

// Column x from row y0 to before y1: on for the first `on` rows of every
// `period`.
void DrawColumn(EngineImage* img, int x, int y0, int y1, bool white, int period = 1, int on = 1) {
    for (int y = y0; y < y1; ++y)
        if ((y - y0) % period < on) SetPixel(img, x, y, white);
}

std::vector<StreakEntry> FindBitonal(const EngineImage& img, int searches = STREAK_SEARCH_ALL,
                                     int capacity = 100) {
    std::vector<StreakEntry> list(static_cast<size_t>(std::max(capacity, 1)));
    int32_t count = -1;
    EXPECT_EQ(CSkwDet_FindStreaksBitonal(img, searches, 10, capacity, list.data(), &count), 0);
    list.resize(static_cast<size_t>(std::max(count, 0)));
    return list;
}

TEST(BitonalStreaks, KindsOfLines) {
    // 200 x 600 at 100 dpi: the first search cuts the 600 rows into 25, five
    // of 110 and 25; the second into sevenths.
    struct Case {
        const char* what;
        bool paper;              // white image, else black
        int period, on;          // pattern of the drawn column (1, 1: solid)
        int y0, y1;              // rows it covers
        int kind;
    } cases[] = {
        {"solid one-pixel dark line", true, 1, 1, 0, 600, STREAK_DARK_WIDE},
        {"faint dark line: dashes of 4 every 60", true, 60, 4, 0, 600, STREAK_DARK_THIN},
        {"broken dark line in the top two sevenths", true, 20, 5, 0, 171, STREAK_DARK_SECOND},
        {"light line on black", false, 1, 1, 0, 600, STREAK_LIGHT},
    };
    for (const Case& c : cases) {
        ImageOwner img = Bitonal(200, 600, c.paper);
        DrawColumn(img.get(), 80, c.y0, c.y1, !c.paper, c.period, c.on);
        const std::vector<StreakEntry> found = FindBitonal(*img);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0].column, 80) << c.what;
        EXPECT_EQ(found[0].kind, c.kind) << c.what;
    }

    // A solid two-pixel dark line: both of its columns are wide lines with
    // every class 4.
    ImageOwner two = Bitonal(200, 600, true);
    DrawColumn(two.get(), 120, 0, 600, false);
    DrawColumn(two.get(), 121, 0, 600, false);
    std::vector<StreakEntry> found = FindBitonal(*two);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].column, 120);
    EXPECT_EQ(found[1].column, 121);
    for (const StreakEntry& e : found) {
        EXPECT_EQ(e.kind, STREAK_DARK_WIDE);
        EXPECT_EQ(e.classSum, 28);
    }
    // Three pixels wide is no streak, nor is a line over half the height, nor
    // a light line two pixels wide.
    DrawColumn(two.get(), 122, 0, 600, false);
    EXPECT_TRUE(FindBitonal(*two).empty());
    ImageOwner half = Bitonal(200, 600, true);
    DrawColumn(half.get(), 80, 0, 300, false);
    EXPECT_TRUE(FindBitonal(*half, STREAK_SEARCH_LINES).empty());
    ImageOwner light2 = Bitonal(200, 600, false);
    DrawColumn(light2.get(), 80, 0, 600, true);
    DrawColumn(light2.get(), 81, 0, 600, true);
    EXPECT_TRUE(FindBitonal(*light2).empty());
}

TEST(BitonalStreaks, SearchFlagsSidesAndCapacity) {
    ImageOwner img = Bitonal(200, 600, true);
    for (int x : {2, 3, 50, 60, 70, 196, 197}) DrawColumn(img.get(), x, 0, 600, false);
    // The first search leaves three columns at each side, the second one.
    std::vector<StreakEntry> found = FindBitonal(*img, STREAK_SEARCH_LINES);
    std::vector<int> cols;
    for (const StreakEntry& e : found) cols.push_back(e.column);
    EXPECT_EQ(cols, (std::vector<int>{3, 50, 60, 70, 196}));
    EXPECT_TRUE(FindBitonal(*img, 0).empty());
    // The list fills from the left.
    found = FindBitonal(*img, STREAK_SEARCH_LINES, 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].column, 3);
    EXPECT_EQ(found[1].column, 50);
    EXPECT_TRUE(FindBitonal(*img, STREAK_SEARCH_ALL, -4).empty());
}

TEST(BitonalStreaks, LightTwinOfAWideDarkLineGoes) {
    // Black left of column 60 and white right of it, with column 60 white
    // and 61 black: a light line at 60 beside a solid dark line at 61; and
    // the mirror image. The wide dark line stays either way.
    for (bool mirrored : {false, true}) {
        ImageOwner img = Bitonal(200, 600, true);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 200; ++x) {
                const int m = mirrored ? 200 - 1 - x : x;
                SetPixel(img.get(), x, y, m == 60 || m > 61);
            }
        const std::vector<StreakEntry> light = FindBitonal(*img, STREAK_SEARCH_BROKEN);
        ASSERT_EQ(light.size(), 1u) << mirrored;
        EXPECT_EQ(light[0].kind, STREAK_LIGHT) << mirrored;
        const std::vector<StreakEntry> found = FindBitonal(*img);
        ASSERT_EQ(found.size(), 1u) << mirrored;
        EXPECT_EQ(found[0].column, mirrored ? 200 - 1 - 61 : 61) << mirrored;
        EXPECT_EQ(found[0].kind, STREAK_DARK_WIDE) << mirrored;
    }
}

TEST(BitonalStreaks, BadInputIsRefused) {
    ImageOwner gray = MakeImage(8, 1, 64, 64);
    StreakEntry list[4];
    int32_t count = 7;
    EXPECT_EQ(CSkwDet_FindStreaksBitonal(*gray, STREAK_SEARCH_ALL, 10, 4, list, &count), -9);
    EXPECT_EQ(count, 0);
    ImageOwner bw = Bitonal(64, 64, true);
    EXPECT_EQ(CSkwDet_FindStreaksBitonal(*bw, STREAK_SEARCH_ALL, 10, 4, nullptr, &count), -9);
    EXPECT_EQ(CSkwDet_FindStreaksBitonal(*bw, STREAK_SEARCH_ALL, 10, 4, list, nullptr), -9);
    // Images too small for the searches find nothing.
    ImageOwner tiny = Bitonal(3, 2, true);
    EXPECT_TRUE(FindBitonal(*tiny).empty());
}

}  // namespace
