// Streak columns of deep work images: a narrow uniform column marked and
// widened by the smoothing, a lone mark dropped, a non-uniform band, a streak
// in one band only, and band heights that would divide by zero or leave the
// image.
#include <gtest/gtest.h>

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
    // left of it and gray (150) right of it, or white throughout.
    ImageOwner bw = MakeImage(1, 1, 80, 60);
    for (int y = 0; y < 60; ++y) {
        std::memset(bw.get()->rows[y], 0xFF, bw.get()->stride);
        bw.get()->rows[y][40 >> 3] &= static_cast<uint8_t>(~(0x80 >> (40 & 7)));
    }
    ImageOwner edge = Streaked(80, 60, 255, 40, 40, 150);
    ImageOwner flat = Streaked(80, 60, 255, 0, 0, 0);
    struct Case {
        const char* what;
        EngineImage* image;
        int32_t kind;
        int32_t wantCount;
    } cases[] = {
        {"dark streak on an edge", edge.get(), STREAK_DARK_THIN, 1},
        {"light streak on an edge", edge.get(), STREAK_LIGHT, 2},
        {"dark streak on a flat area", flat.get(), STREAK_DARK_WIDE, 2},
    };
    for (const Case& c : cases) {
        StreakEntry list[2] = {{5, STREAK_DARK_THIN, 10}, {40, c.kind, 20}};   // 5 lies too near the side
        int32_t count = 2;
        ASSERT_EQ(CSkwDet_VerifyStreaks(*bw.get(), *c.image, 30, 50, list, &count), 0) << c.what;
        EXPECT_EQ(count, c.wantCount) << c.what;
        EXPECT_EQ(list[0].column, 5) << c.what;
    }
    StreakEntry list[1] = {{40, STREAK_DARK_THIN, 0}};
    int32_t count = 1;
    EXPECT_EQ(CSkwDet_VerifyStreaks(*edge.get(), *edge.get(), 30, 50, list, &count), -9);
}

}  // namespace
