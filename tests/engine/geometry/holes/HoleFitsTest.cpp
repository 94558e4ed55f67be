// Punch-hole shape fits on drawn hole masks: a disc and a turned rectangle
// fitted to their drawn size and place, and the shapes the measurement and
// the fits must refuse or leave unfitted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/geometry/holes/CHoleDet.h"
#include "support/TestImage.h"

namespace {

constexpr int kDpi = 300;

// A 1-bit mask, all paper, with the pixels for which hole(x, y) holds cleared
// (background).
ImageOwner Mask(int width, int height, const std::function<bool(int, int)>& hole) {
    ImageOwner m = test_support::MakeImage(1, 1, width, height, kDpi, kDpi);
    for (int y = 0; y < height; ++y) {
        std::memset(m->rows[y], 0xFF, m->stride);
        for (int x = 0; x < width; ++x)
            if (hole(x, y)) m->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    return m;
}

std::function<bool(int, int)> Disc(double cx, double cy, double diameter) {
    return [=](int x, int y) { return std::hypot(x - cx, y - cy) <= diameter / 2; };
}

HoleDetSettings Defaults() {
    HoleDetSettings s{};
    s.goodHolePercent = 50;
    s.minToMaxPerc = 70;
    s.skip = 2;
    s.margin = 16;
    s.marginCoe = 20;
    s.coreThresholdRect = 95;
    return s;
}

struct Measured {
    int ok = 0;
    int left, top, right, bottom;
    int bridged[HOLE_MAX_BRIDGED];
};

Measured Measure(const EngineImage& mask, int left, int top, int right, int bottom) {
    const HoleDetSettings s = Defaults();
    std::vector<int32_t> rows(mask.height), columns(mask.width);
    Measured m{0, left, top, right, bottom, {}};
    m.ok = CHoleDet_MeasureCandidate(mask, s.goodHolePercent, s.minToMaxPerc, s.skip, rows.data(),
                                     columns.data(), &m.left, &m.top, &m.right, &m.bottom, m.bridged);
    return m;
}

// The record the search makes of a measured candidate.
HoleRecord Candidate(const Measured& m, double slope = 0.0) {
    HoleRecord r{};
    r.left = m.left;
    r.top = m.top;
    r.right = m.right;
    r.bottom = m.bottom;
    r.size = std::max(m.right - m.left, m.bottom - m.top) + 1;
    r.centerX = (m.left + m.right) / 2;
    r.centerY = (m.top + m.bottom) / 2;
    r.slope = slope;
    return r;
}

TEST(HoleFits, DiscIsFittedToItsDrawnSizeAndCentre) {
    // A 1/4-inch hole at 300 dpi, its centre between pixels.
    const double cx = 120.5, cy = 140.0, d = 75.0;
    ImageOwner mask = Mask(260, 280, Disc(cx, cy, d));
    const Measured m = Measure(*mask, 60, 80, 190, 200);
    ASSERT_EQ(m.ok, 1);
    HoleRecord r = Candidate(m);
    const HoleDetSettings s = Defaults();
    CHoleDet_FitRound(*mask, &s, &r, m.bridged);
    EXPECT_NEAR(r.size, d, 2);
    EXPECT_NEAR(r.centerX, cx, 1);
    EXPECT_NEAR(r.centerY, cy, 1);
    EXPECT_NEAR(r.halfWidth, d / 2, 2);
    EXPECT_NEAR(r.halfHeight, d / 2, 2);
    EXPECT_GE(r.confidence, 94);

    // The disc's rectangle is its bounding square: the core is all background,
    // the corners between the square and the disc are not.
    HoleRecord rect = Candidate(m);
    int32_t core = -1, conf = -1;
    ASSERT_EQ(CHoleDet_FitRect(*mask, 1, &rect, m.bridged, 95, &core, &conf), 0);
    EXPECT_EQ(core, 100);
    EXPECT_LT(conf, 87);
    EXPECT_NEAR(rect.extent, d, 3);
}

TEST(HoleFits, TurnedRectangleIsFittedAlongTheSlope) {
    // 1/8 x 1/4 inch, turned by 2 degrees; u across and v along the slope.
    const double slope = std::tan(2.0 * M_PI / 180), norm = std::sqrt(1 + slope * slope);
    const double cx = 130, cy = 150, w = 37.5, h = 75.0;
    const double u0 = (cx - slope * cy) / norm, v0 = (cy + slope * cx) / norm;
    ImageOwner mask = Mask(260, 300, [&](int x, int y) {
        const double u = (x - slope * y) / norm, v = (y + slope * x) / norm;
        return std::fabs(u - u0) <= w / 2 && std::fabs(v - v0) <= h / 2;
    });
    const Measured m = Measure(*mask, 90, 90, 170, 210);
    ASSERT_EQ(m.ok, 1);
    HoleRecord r = Candidate(m, slope);
    int32_t core = -1, conf = -1;
    ASSERT_EQ(CHoleDet_FitRect(*mask, 1, &r, m.bridged, 95, &core, &conf), 0);
    EXPECT_GE(core, 95);
    EXPECT_GE(conf, 87);
    EXPECT_EQ(conf, r.confidence);
    EXPECT_NEAR(r.halfWidth, w / 2, 1.5);
    EXPECT_NEAR(r.halfHeight, h / 2, 1.5);
    EXPECT_NEAR(r.centerX, cx, 1.5);
    EXPECT_NEAR(r.centerY, cy, 1.5);
    EXPECT_NEAR(r.size, std::hypot(w, h), 3);
}

TEST(HoleFits, MeasurementRefusesShapesThatAreNoHoles) {
    struct Case {
        const char* what;
        std::function<bool(int, int)> hole;
        int expected;
    };
    const Case cases[] = {
        // A band of background through the whole box: every row alike.
        {"uniform band", [](int, int y) { return y >= 20 && y <= 220; }, 0},
        {"tall rectangle (3:1)", [](int x, int y) { return x >= 110 && x < 145 && y >= 50 && y < 180; }, 0},
        {"tall rectangle (2:1)", [](int x, int y) { return x >= 100 && x < 150 && y >= 70 && y < 170; }, 1},
        {"too small (1/15 inch)", Disc(130, 120, 20), 0},
        {"too large (2/3 inch)", Disc(130, 120, 200), 0},
    };
    for (const Case& c : cases) {
        ImageOwner mask = Mask(260, 240, c.hole);
        EXPECT_EQ(Measure(*mask, 10, 10, 250, 230).ok, c.expected) << c.what;
    }
}

TEST(HoleFits, FitsLeaveTooFewOrHollowOutlinesUnfitted) {
    const HoleDetSettings s = Defaults();
    // No background at all: no ray finds an outline.
    ImageOwner paper = Mask(200, 200, [](int, int) { return false; });
    HoleRecord r{};
    r.left = 60, r.top = 60, r.right = 140, r.bottom = 140, r.centerX = 100, r.centerY = 100, r.size = 75;
    const HoleRecord before = r;
    CHoleDet_FitRound(*paper, &s, &r, nullptr);
    EXPECT_EQ(r.halfWidth, -1);
    EXPECT_EQ(r.halfHeight, -1);
    EXPECT_EQ(r.centerX, before.centerX);
    EXPECT_EQ(r.size, before.size);

    // A ring of background round a paper core: the core fill counts as 0 and
    // the box stays as it was.
    ImageOwner ring = Mask(200, 200, [](int x, int y) {
        const double d = std::hypot(x - 100, y - 100);
        return d <= 37 && d >= 20;
    });
    HoleRecord q = before;
    int32_t core = -1, conf = -1;
    ASSERT_EQ(CHoleDet_FitRect(*ring, 1, &q, nullptr, 95, &core, &conf), 0);
    EXPECT_EQ(core, 0);
    EXPECT_EQ(q.left, before.left);
    EXPECT_EQ(q.right, before.right);
    EXPECT_EQ(q.top, before.top);
    EXPECT_EQ(q.bottom, before.bottom);
}

TEST(HoleFits, ThinLineAcrossAHoleIsBridged) {
    // A ruling one pixel wide printed across the hole's middle column.
    const int line = 120;
    ImageOwner mask = Mask(260, 280, [&](int x, int y) { return x != line && std::hypot(x - 120.0, y - 140.0) <= 37.5; });
    const Measured m = Measure(*mask, 60, 80, 190, 200);
    ASSERT_EQ(m.ok, 1);
    bool seen = false;
    for (int b : m.bridged) seen = seen || b == line;
    EXPECT_TRUE(seen);
    const HoleDetSettings s = Defaults();
    HoleRecord r = Candidate(m);
    CHoleDet_FitRound(*mask, &s, &r, m.bridged);
    EXPECT_NEAR(r.size, 75, 2);
    EXPECT_NEAR(r.centerX, 120, 1);
    EXPECT_GE(r.confidence, 94);   // the line's pixels are not counted against the hole

    // Without the bridged column the rays stop at the line and the paper
    // inside the disc counts against it.
    HoleRecord plain = Candidate(m);
    CHoleDet_FitRound(*mask, &s, &plain, nullptr);
    EXPECT_LT(plain.confidence, r.confidence);
}

}  // namespace
