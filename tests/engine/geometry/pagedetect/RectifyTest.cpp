// Rectification of a distorted page: a perspective quad made by netpbm's
// pamhomography comes back upright; exact and interpolated columns; the fill
// colour at and beyond the borders; failures leave the image alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"
#include "engine/geometry/pagedetect/CSkwDetRectify.h"
#include "tests/engine/geometry/GeometryTestUtil.h"
#include "tests/support/TestImage.h"
#include "tests/support/page_render.h"

namespace {

using test_support::MakeImage;

// Straight side curves through the corners of t.
void SidesOf(const Tetragon& t, SideCurve* l, SideCurve* r, SideCurve* top, SideCurve* b) {
    *l = *r = *top = *b = SideCurve{};
    l->b = (t.blX - t.tlX) / (t.blY - t.tlY);
    l->c = t.tlX - l->b * t.tlY;
    r->b = (t.brX - t.trX) / (t.brY - t.trY);
    r->c = t.trX - r->b * t.trY;
    top->b = (t.trY - t.tlY) / (t.trX - t.tlX);
    top->c = t.tlY - top->b * t.tlX;
    b->b = (t.brY - t.blY) / (t.brX - t.blX);
    b->c = t.blY - b->b * t.blX;
}

Tetragon Rect(double l, double t, double r, double b) { return Tetragon{l, t, r, t, l, b, r, b}; }

PageDetectSettings NoProgress() {
    PageDetectSettings s{};
    return s;
}

TEST(Rectify, PamhomographyQuadComesBackAsAnUprightRectangle) {
    geomtest::ScratchDir dir;
    // A white page with a black mark near its top-left corner, warped into a
    // perspective view on a dark background.
    testsupport::Page page;
    page.width = 780;
    page.height = 1080;
    page.pixels.assign(size_t(page.width) * page.height, 255);
    for (int y = 100; y < 150; ++y)
        std::fill(page.Row(y) + 100, page.Row(y) + 200, 0);
    ASSERT_TRUE(testsupport::WritePnm(dir / "page.pgm", page));
    const Tetragon quad{120, 100, 900, 140, 80, 1200, 940, 1180};
    std::ostringstream cmd;
    cmd << "pamhomography -from=0,0,779,0,779,1079,0,1079 -to=" << quad.tlX << ',' << quad.tlY << ','
        << quad.trX << ',' << quad.trY << ',' << quad.brX << ',' << quad.brY << ',' << quad.blX << ','
        << quad.blY << " -view=0,0,1023,1299 -fill=rgb:28/28/28 " << (dir / "page.pgm")
        << " | pamdepth 255 | pamtopnm > " << (dir / "quad.pgm");
    int status = -1;
    const std::string log = geomtest::Run(cmd.str(), &status);
    ASSERT_EQ(status, 0) << log;
    testsupport::Page warped;
    ASSERT_TRUE(testsupport::ReadPnm(dir / "quad.pgm", &warped));
    ASSERT_EQ(warped.width, 1024);
    ASSERT_EQ(warped.height, 1300);
    ImageOwner im = MakeImage(8, 1, warped.width, warped.height, 100, 100);
    for (int y = 0; y < warped.height; ++y)
        std::copy(warped.Row(y), warped.Row(y) + warped.width, im->rows[y]);

    SideCurve l, r, t, b;
    SidesOf(quad, &l, &r, &t, &b);
    const Tetragon target = Rect(100, 100, 900, 1180);
    RectGeometry rect{target, 1.0, 0.0, 0.0};
    ASSERT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, im->width, im->height,
                                  ColorBGR{40, 40, 40}, im.get()),
              ENGINE_OK);

    // Each row's paper starts at the target's left side and ends at its right
    // one, each column's between its top and bottom: straight, upright edges.
    auto paper = [&](int x, int y) { return im->rows[y][x] > 128; };
    double worst = 0.0;
    for (int y = 120; y <= 1160; y += 10) {
        int first = 0, last = im->width - 1;
        while (first < im->width && !paper(first, y)) ++first;
        while (last > 0 && !paper(last, y)) --last;
        worst = std::max({worst, std::fabs(first - target.tlX), std::fabs(last - target.trX)});
    }
    for (int x = 120; x <= 880; x += 10) {
        int first = 0, last = im->height - 1;
        while (first < im->height && !paper(x, first)) ++first;
        while (last > 0 && !paper(x, last)) --last;
        worst = std::max({worst, std::fabs(first - target.tlY), std::fabs(last - target.blY)});
    }
    EXPECT_LE(worst, 1.0) << "largest edge offset from the target rectangle, pixels";
    // The mark comes back where the page's own coordinates put it: not
    // mirrored, not turned.
    int markLeft = im->width, markTop = im->height, markRight = -1, markBottom = -1;
    for (int y = 110; y < 1170; ++y)
        for (int x = 110; x < 890; ++x)
            if (im->rows[y][x] < 128) {
                markLeft = std::min(markLeft, x), markRight = std::max(markRight, x);
                markTop = std::min(markTop, y), markBottom = std::max(markBottom, y);
            }
    const double sx = (target.trX - target.tlX) / 779.0, sy = (target.blY - target.tlY) / 1079.0;
    EXPECT_NEAR(markLeft, target.tlX + 100 * sx, 3.0);
    EXPECT_NEAR(markRight, target.tlX + 199 * sx, 3.0);
    EXPECT_NEAR(markTop, target.tlY + 100 * sy, 3.0);
    EXPECT_NEAR(markBottom, target.tlY + 149 * sy, 3.0);
    // Outside the target only the fill colour remains.
    EXPECT_EQ(im->rows[50][50], 40);
    EXPECT_EQ(im->rows[1250][960], 40);
}

TEST(Rectify, EveryThirtySecondColumnIsMappedExactlyAndTheOnesBetweenInterpolated) {
    // Blue holds the column and green the row of the source, so a bilinear
    // sample reads back its source point rounded.
    ImageOwner src = MakeImage(24, 3, 250, 250);
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 250; ++x) {
            src->rows[y][3 * x] = static_cast<uint8_t>(x);
            src->rows[y][3 * x + 1] = static_cast<uint8_t>(y);
        }
    // Bowed top and bottom sides: the map bends along a row.
    const SideCurve l{0, 0, 20, 20}, r{0, 0, 230, 230};
    const SideCurve t{0.004, -1.0, 72.5, 72.5}, b{-0.004, 1.0, 177.5, 177.5};
    const Tetragon target = Rect(0, 0, 33, 100);
    auto exact = [&](int x, int y, double* sx, double* sy) {
        double s, u;
        ASSERT_EQ(CSkwDet_SideCoordsInTetragon(target, x, y, &s, &u), ENGINE_OK);
        ASSERT_EQ(CSkwDet_InterpolatedCurveIntersection(250, 250, 0, 0, l, r, t, b, s, u, sx, sy),
                  ENGINE_OK);
    };
    const int row = 40;
    double x0, y0, x16, y16, x32, y32;
    exact(0, row, &x0, &y0);
    exact(16, row, &x16, &y16);
    exact(32, row, &x32, &y32);
    const double midX = (x0 + x32) / 2, midY = (y0 + y32) / 2;
    ASSERT_GT(std::hypot(x16 - midX, y16 - midY), 2.0) << "the fixture must bend";

    ImageOwner im = MakeImage(24, 3, 250, 250);
    ASSERT_EQ(Image_CopyPixelsInto(*src, im.get()), ENGINE_OK);
    RectGeometry rect{target, 1.0, 0.0, 0.0};
    ASSERT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, 33, 101, ColorBGR{0, 0, 0}, im.get()),
              ENGINE_OK);
    const uint8_t* out = im->rows[row];
    struct Expect { int column; double x, y; };
    for (const Expect& e : {Expect{0, x0, y0}, Expect{32, x32, y32}, Expect{16, midX, midY}}) {
        EXPECT_NEAR(out[3 * e.column], e.x, 0.51) << "column " << e.column;
        EXPECT_NEAR(out[3 * e.column + 1], e.y, 0.51) << "column " << e.column;
    }
}

TEST(Rectify, PointsNearTheRightOrBottomBorderAndPixelsOutsideTheAreaKeepTheFill) {
    struct Case { int bits, channels; };
    for (const Case c : {Case{24, 3}, Case{24, 4}, Case{8, 1}}) {
        ImageOwner im = MakeImage(c.bits, c.channels, 100, 100);
        Image_Fill(im.get(), 200);
        // Column 99 and row 99 look up 99.6: within a pixel of the border.
        SideCurve l{}, r{}, t{}, b{};
        r.c = 99.6;
        b.c = 99.6;
        RectGeometry rect{Rect(0, 0, 99, 99), 1.0, 0.0, 0.0};
        const ColorBGR fill{10, 20, 30};
        ASSERT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, 100, 100, fill, im.get()), ENGINE_OK);
        const int n = c.bits == 8 ? 1 : c.channels;
        auto at = [&](int x, int y, int k) { return im->rows[y][x * n + k]; };
        EXPECT_EQ(at(98, 98, 0), 200);
        EXPECT_EQ(at(0, 0, 0), 200);
        for (auto [x, y] : {std::pair{99, 40}, std::pair{40, 99}}) {
            EXPECT_EQ(at(x, y, 0), fill.blue) << c.channels << " " << x << "," << y;
            if (n >= 3) {
                EXPECT_EQ(at(x, y, 1), fill.green);
                EXPECT_EQ(at(x, y, 2), fill.red);
            }
            if (n == 4) {
                EXPECT_EQ(at(x, y, 3), 200) << "the fourth byte is kept";
            }
        }
        // A smaller area: the rest is fill, the image keeps its size.
        ImageOwner part = MakeImage(c.bits, c.channels, 100, 100);
        Image_Fill(part.get(), 200);
        ASSERT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, 50, 60, fill, part.get()), ENGINE_OK);
        EXPECT_EQ(part->width, 100);
        EXPECT_EQ(part->rows[59][49 * n], 200);
        EXPECT_EQ(part->rows[10][50 * n], fill.blue);
        EXPECT_EQ(part->rows[60][10 * n], fill.blue);
    }
}

struct ProgressLog {
    std::vector<int32_t> percents;
    static void Callback(int32_t percent, void* data) {
        static_cast<ProgressLog*>(data)->percents.push_back(percent);
    }
};

TEST(Rectify, ReportsTwoProgressStepsAndFailuresLeaveTheImageUnchanged) {
    ImageOwner im = MakeImage(8, 1, 64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) im->rows[y][x] = static_cast<uint8_t>(x + y);
    ProgressLog log;
    int32_t counter = 3;
    PageDetectSettings s{};
    s.progress_callback = ProgressLog::Callback;
    s.progress_user_data = &log;
    s.progress_counter = &counter;
    s.ProgressCount = 1;
    s.ProgressMaxCount = 10;
    SideCurve l{}, r{}, t{}, b{};
    r.c = 63;
    b.c = 63;
    RectGeometry rect{Rect(0, 0, 63, 63), 1.0, 0.0, 0.0};
    ASSERT_EQ(CSkwDet_RectifyPage(s, l, r, t, b, rect, 64, 64, ColorBGR{0, 0, 0}, im.get()), ENGINE_OK);
    EXPECT_EQ(log.percents, (std::vector<int32_t>{50, 60}));
    EXPECT_EQ(counter, 5);

    ImageOwner before = MakeImage(8, 1, 64, 64);
    ASSERT_EQ(Image_CopyPixelsInto(*im, before.get()), ENGINE_OK);
    auto same = [&] {
        for (int y = 0; y < 64; ++y)
            if (!std::equal(im->rows[y], im->rows[y] + 64, before->rows[y])) return false;
        return true;
    };
    // A target of no extent cannot be mapped; neither can parallel sides.
    RectGeometry flat{Rect(5, 5, 5, 5), 1.0, 0.0, 0.0};
    EXPECT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, flat, 64, 64, ColorBGR{9, 9, 9}, im.get()),
              ENGINE_DEGENERATE);
    SideCurve leftAlong{0, 1.0, 0, 0}, topAlong{0, 1.0, 0, 0};
    EXPECT_EQ(CSkwDet_RectifyPage(NoProgress(), leftAlong, leftAlong, topAlong, topAlong, rect, 64, 64,
                                  ColorBGR{9, 9, 9}, im.get()),
              ENGINE_DEGENERATE);
    EXPECT_TRUE(same());
    ImageOwner bitonal = MakeImage(1, 1, 64, 64);
    EXPECT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, 64, 64, ColorBGR{}, bitonal.get()),
              ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, 64, 64, ColorBGR{}, nullptr),
              ENGINE_BAD_ARGUMENT);
}

TEST(Rectify, SamplesBlendTheFourNeighboursAndStayWithinTheByteRange) {
    ImageOwner src = MakeImage(8, 1, 4, 4);
    src->rows[0][0] = 0, src->rows[0][1] = 100, src->rows[1][0] = 200, src->rows[1][1] = 255;
    ImageOwner out = MakeImage(8, 1, 2, 1);
    out->rows[0][1] = 77;
    // (0.25, 0.5): (0.5 x 0.75) 0 + (0.5 x 0.25) 100 + (0.5 x 0.75) 200 + (0.5 x 0.25) 255 + 0.5.
    CSkwDet_SampleBilinear(0.25, 0.5, 0, 0, *src, out.get());
    EXPECT_EQ(out->rows[0][0], 119);
    // Less than a pixel left of the image truncates to column 0 and blends
    // with a negative fraction: held to the byte range.
    src->rows[0][0] = 255, src->rows[0][1] = 0, src->rows[1][0] = 255, src->rows[1][1] = 0;
    CSkwDet_SampleBilinear(-0.9, 0.0, 0, 0, *src, out.get());
    EXPECT_EQ(out->rows[0][0], 255);
    // Points at or beyond the last column or row, or not a number, leave it.
    for (auto [x, y] : {std::pair{3.0, 1.0}, std::pair{1.0, 3.2}, std::pair{-1.0, 1.0}, std::pair{std::nan(""), 1.0}})
        CSkwDet_SampleBilinear(x, y, 1, 0, *src, out.get());
    EXPECT_EQ(out->rows[0][1], 77);
}

// The resampling written out plainly from its public pieces: the fill, then
// per row column 0 and every 32nd column mapped exactly, the columns between
// interpolated, the rest mapped one by one, each point sampled by
// CSkwDet_SampleBilinear. The status of the first failing point, or 0.
EngineStatus ReferenceRectify(const EngineImage& src, SideCurve l, SideCurve r, SideCurve t, SideCurve b,
                              const Tetragon& target, int outWidth, int outHeight, ColorBGR fill,
                              EngineImage* out) {
    const bool uniform = (fill.blue == 0 && fill.green == 0 && fill.red == 0) ||
                         (fill.blue == 255 && fill.green == 255 && fill.red == 255);
    const int pb = src.bits == 8 ? 1 : src.channels;
    for (int y = 0; y < out->height; ++y) {
        if (uniform) {
            std::memset(out->rows[y], fill.blue, size_t(out->stride));
            continue;
        }
        for (int x = 0; x < out->width; ++x) {
            uint8_t* p = out->rows[y] + size_t(x) * pb;
            p[0] = fill.blue;
            if (pb > 1) p[1] = fill.green, p[2] = fill.red;
        }
    }
    double gx = (target.tlX + target.trX + target.blX + target.brX) / 4.0;
    double gy = (target.tlY + target.trY + target.blY + target.brY) / 4.0;
    auto map = [&](int x, int y, double* sx, double* sy) {
        double s, u;
        EngineStatus st = CSkwDet_SideCoordsInTetragon(target, x, y, &s, &u);
        if (st == ENGINE_OK)
            st = CSkwDet_InterpolatedCurveIntersection(src.width, src.height, gx, gy, l, r, t, b, s, u, sx, sy);
        if (st == ENGINE_OK) gx = *sx, gy = *sy;
        return st;
    };
    const int w = std::clamp(outWidth, 0, src.width), h = std::clamp(outHeight, 0, src.height);
    for (int y = 0; y < h && w > 0; ++y) {
        double px, py, qx, qy;
        EngineStatus st = map(0, y, &px, &py);
        if (st != ENGINE_OK) return st;
        CSkwDet_SampleBilinear(px, py, 0, y, src, out);
        int x = 0;
        for (; x + 32 <= w - 1; x += 32) {
            if ((st = map(x + 32, y, &qx, &qy)) != ENGINE_OK) return st;
            for (int j = 1; j < 32; ++j)
                CSkwDet_SampleBilinear(px + (qx - px) / 32 * j, py + (qy - py) / 32 * j, x + j, y, src, out);
            CSkwDet_SampleBilinear(qx, qy, x + 32, y, src, out);
            px = qx, py = qy;
        }
        for (++x; x < w; ++x) {
            if ((st = map(x, y, &px, &py)) != ENGINE_OK) return st;
            CSkwDet_SampleBilinear(px, py, x, y, src, out);
        }
    }
    return ENGINE_OK;
}

// Runs the plain forms while it lives.
struct PlainForms : CpuFormsLimit {
    PlainForms() : CpuFormsLimit(CPU_FORMS_PLAIN) {}
};

bool SameBytes(const EngineImage& a, const EngineImage& b) {
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], size_t(a.stride)) != 0) return false;
    return true;
}

TEST(Rectify, PlainAndWideFormsGiveTheBytesOfThePlainAlgorithm) {
    struct Case { int bits, channels, width, height; };
    const Case cases[] = {{8, 1, 1, 1},    {24, 3, 1, 1},   {24, 4, 2, 2},   {8, 1, 2, 3},
                          {8, 1, 37, 23},  {24, 3, 37, 23}, {24, 4, 37, 23}, {24, 3, 101, 67},
                          {8, 1, 101, 67}, {24, 3, 250, 5}, {24, 4, 70, 41}, {8, 1, 5, 250},
                          {24, 3, 33, 9},  {24, 3, 34, 40}, {24, 4, 33, 9},  {8, 1, 33, 9}};
    std::mt19937 g(11);
    auto uniformIn = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    for (const Case& c : cases) {
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << " " << c.width << "x" << c.height
                                            << " trial " << trial);
            ImageOwner src = MakeImage(c.bits, c.channels, c.width, c.height);
            for (int y = 0; y < c.height; ++y)
                for (int i = 0; i < src->stride; ++i) src->rows[y][i] = static_cast<uint8_t>(g());
            // A source quad about the image, its corners up to 3 pixels off
            // it either way, so that points land outside, within a pixel of
            // the borders and less than a pixel left of or above the image.
            const double W = c.width - 1, H = c.height - 1;
            auto jitter = [&] { return uniformIn(-3.0, 3.0); };
            const Tetragon quad{jitter(), jitter(), W + jitter(), jitter(), jitter(), H + jitter(), W + jitter(), H + jitter()};
            SideCurve l, r, t, b;
            SidesOf(quad, &l, &r, &t, &b);
            if (trial % 3 == 1) {
                // Bowed sides: the crossing is solved as a quadratic or by iteration.
                l.a = uniformIn(-1e-3, 1e-3);
                t.a = uniformIn(-1e-3, 1e-3);
                if (trial % 2 == 0) r.a = b.a = 0.0, l.a = 0.0;
            }
            const double tw = std::max(1.0, W + uniformIn(-2.0, 2.0)), th = std::max(1.0, H + uniformIn(-2.0, 2.0));
            const Tetragon target = Rect(uniformIn(-1.0, 1.0), uniformIn(-1.0, 1.0), tw, th);
            const ColorBGR fills[3] = {{0, 0, 0}, {255, 255, 255}, {12, 200, 77}};
            const ColorBGR fill = fills[trial % 3];
            const int outW = c.width + 2 - int(g() % 4), outH = c.height + 2 - int(g() % 4);

            ImageOwner want = MakeImage(c.bits, c.channels, c.width, c.height);
            ASSERT_EQ(Image_CopyPixelsInto(*src, want.get()), ENGINE_OK);
            const EngineStatus status = ReferenceRectify(*src, l, r, t, b, target, outW, outH, fill, want.get());
            if (status != ENGINE_OK) {
                ASSERT_EQ(Image_CopyPixelsInto(*src, want.get()), ENGINE_OK);
            }
            const RectGeometry rect{target, 1.0, 0.0, 0.0};
            for (const bool plain : {true, false}) {
                ImageOwner got = MakeImage(c.bits, c.channels, c.width, c.height);
                // Rows evenly spaced, bottom-up, or in no order (every fourth
                // row swapped with the next): the sampling reads pixels by
                // their places from the first row only in the first two.
                if (trial / 4 == 1) std::reverse(got->rows, got->rows + c.height);
                if (trial / 4 == 2)
                    for (int y = 0; y + 1 < c.height; y += 4) std::swap(got->rows[y], got->rows[y + 1]);
                ASSERT_EQ(Image_CopyPixelsInto(*src, got.get()), ENGINE_OK);
                EngineStatus rc;
                if (plain) {
                    PlainForms only;
                    rc = CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, outW, outH, fill, got.get());
                } else {
                    rc = CSkwDet_RectifyPage(NoProgress(), l, r, t, b, rect, outW, outH, fill, got.get());
                }
                EXPECT_EQ(rc, status) << (plain ? "plain" : "wide");
                EXPECT_TRUE(SameBytes(*got, *want)) << (plain ? "plain" : "wide");
            }
        }
    }
}

}  // namespace
