// Rotation resampling: the weight table, the source window and the fill at
// its edges, short spans, the packed kernels against the plain ones on
// random planes, a double-precision oracle, the fixed-point range, and the
// paint outside the page.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/RotateResample.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

using namespace geomtest;

namespace {

constexpr uint8_t kFill = 77;

ImageOwner Plane(int w, int h, uint32_t seed) {
    ImageOwner p = MakeImage(8, 1, w, h);
    FillRandom(p.get(), seed);
    return p;
}

ImageOwner Rotate(const EngineImage& src, int w, int h, float theta, float f, float g, const uint8_t* table,
                  int mode, int* rc = nullptr) {
    ImageOwner out = MakeImage(8, 1, w, h);
    int r = CSkwCorr_RotatePlane(src, out.get(), theta, 1.0f, 1.0f, f, g, 0.0f, 0.0f, kFill, table, mode);
    if (rc) *rc = r;
    return out;
}

TEST(RotateResample, BicubicWeightTableTellingRows) {
    alignas(8) uint8_t buffer[ROTATE_BICUBIC_TABLE_BYTES + 3];
    const int16_t* t = CSkwCorr_BuildBicubicTable(buffer + 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 8, 0u);
    struct Row { int phase, w[4]; };
    const Row rows[] = {{0, {0, 64, 0, 0}},     {1, {-1, 66, 0, -1}},  {64, {-9, 57, 19, -3}},
                        {128, {-8, 40, 40, -8}}, {192, {-3, 19, 57, -9}}, {255, {-1, 3, 63, -1}}};
    for (const Row& r : rows)
        for (int tap = 0; tap < 4; ++tap) {
            EXPECT_EQ(t[4 * 1024 + 4 * r.phase + tap], r.w[tap]) << r.phase << " " << tap;
            for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(t[tap * 1024 + 4 * r.phase + lane], r.w[tap]);
        }
    for (int b = 0; b < 256; ++b) {
        const int16_t* w = t + 4 * 1024 + 4 * b;
        EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 64) << b;
    }
}

// At 0 degrees from (0, 0) the source comes back inside the window; the
// window's edges take the fill: bilinear the last column and row, bicubic
// the first and the last two.
TEST(RotateResample, ZeroAngleCopiesTheWindowAndFillsItsEdges) {
    ImageOwner src = Plane(23, 17, 1);
    for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
        CpuFormsLimit limit(forms);
        for (int mode : {ROTATE_BILINEAR, ROTATE_BICUBIC}) {
            ImageOwner out = Rotate(*src, 23, 17, 0.0f, 0.0f, 0.0f, nullptr, mode);
            const int lo = mode == ROTATE_BICUBIC ? 1 : 0, hi = mode == ROTATE_BICUBIC ? 20 : 21;
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 23; ++x) {
                    const bool inside = x >= lo && x <= hi && y >= lo && y <= hi - 6;
                    ASSERT_EQ(Pixel(*out, x, y), inside ? Pixel(*src, x, y) : kFill)
                        << forms << " " << mode << " at " << x << "," << y;
                }
        }
    }
}

TEST(RotateResample, RowsOutsideTheSourceAreFillAndShortSpansCopyPixels) {
    ImageOwner src = Plane(40, 30, 2);
    // Every row above the source: all fill, the last pixel too.
    ImageOwner above = Rotate(*src, 40, 5, 0.0f, 0.0f, -20.0f, nullptr, ROTATE_BILINEAR);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(Pixel(*above, x, y), kFill);
    // Half a pixel off, with only two columns inside the window: the two
    // take the source pixels at their integer parts, not interpolated values.
    ImageOwner edge = Rotate(*src, 8, 3, 0.0f, 37.5f, 4.5f, nullptr, ROTATE_BILINEAR);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(Pixel(*edge, 0, y), Pixel(*src, 37, 4 + y));
        EXPECT_EQ(Pixel(*edge, 1, y), Pixel(*src, 38, 4 + y));
        for (int x = 2; x < 8; ++x) EXPECT_EQ(Pixel(*edge, x, y), kFill);
    }
}

TEST(RotateResample, PackedKernelsGiveThePlainBytes) {
    std::mt19937 rng(42);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - (i * i) / 256);
    for (int trial = 0; trial < 160; ++trial) {
        const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 40);
        ImageOwner src = Plane(w, h, rng());
        const float angle = trial % 4 == 3 ? float(rng() % 360) : float(int(rng() % 2001) - 1000) / 100.0f;
        const float f = float(int(rng() % 200) - 50) / 10.0f, g = float(int(rng() % 200) - 50) / 10.0f;
        const uint8_t* t = trial % 2 ? table : nullptr;
        const int mode = trial % 3 ? ROTATE_BILINEAR : ROTATE_BICUBIC;
        const int ow = 1 + int(rng() % 70), oh = 1 + int(rng() % 40);
        ImageOwner plain = [&] {
            CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
            return Rotate(*src, ow, oh, angle, f, g, t, mode);
        }();
        ImageOwner packed = Rotate(*src, ow, oh, angle, f, g, t, mode);
        ASSERT_TRUE(SamePixels(*plain, *packed)) << "trial " << trial << " " << w << "x" << h << " angle "
                                                 << angle << " mode " << mode;
    }
}

// Colour pages (read three bytes a pixel, or interleaved from planes, by
// the packed form) get the plain form's bytes, with and without a tone
// table, bilinear and bicubic.
TEST(RotateResample, PackedColourPagesGiveThePlainBytes) {
    std::mt19937 rng(17);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t((i * 7) & 255);
    const uint8_t fill[3] = {5, 6, 7};
    for (int trial = 0; trial < 60; ++trial) {
        const int widest = trial % 2 ? 90 : 300;   // wide rows for the 16-pixel groups
        const int w = 1 + int(rng() % widest), h = 1 + int(rng() % 40);
        ImageOwner src = MakeImage(24, 3, w, h);
        FillRandom(src.get(), rng());
        const double angle = double(int(rng() % 1601) - 800) / 100.0;
        const Tetragon use{double(int(rng() % 100) - 30) / 7.0, double(int(rng() % 100) - 30) / 7.0, 0, 0, 0, 0, 0, 0};
        const int ow = 1 + int(rng() % widest), oh = 1 + int(rng() % 40);
        const uint8_t* t = trial % 2 ? table : nullptr;
        const int mode = trial % 3 ? ROTATE_BILINEAR : ROTATE_BICUBIC;
        ImageOwner plain;
        {
            CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
            ASSERT_EQ(CSkwCorr_RotateResampled(*src, plain.get(), angle, use, ow, oh, fill, t, mode, 0), 0);
        }
        // SSE2 splits the page into planes; SSSE3 and up read the colour rows,
        // AVX2 16 pixels at a time.
        for (CpuForms forms : {CPU_FORMS_SSE2, CPU_FORMS_SSSE3, CPU_FORMS_AVX2}) {
            CpuFormsLimit limit(forms);
            ImageOwner packed;
            ASSERT_EQ(CSkwCorr_RotateResampled(*src, packed.get(), angle, use, ow, oh, fill, t, mode, 0), 0);
            ASSERT_TRUE(SamePixels(*plain, *packed)) << "trial " << trial << " angle " << angle << " forms " << forms;
        }
    }
}

// Bilinear spans of every form give the plain bytes: deskew angles whose
// 16-pixel groups cross into the next row pair or repeat a column, level
// rows, whole-pixel steps, scaled steps, and steep or mirrored steps that the
// wide form hands back to the packed one; spans of every length around the
// group sizes.
TEST(RotateResample, BilinearSpansOfEveryFormGiveThePlainBytes) {
    constexpr int64_t kOne = 1 << 14;
    std::mt19937 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        const int w = 2 + int(rng() % 320), h = 2 + int(rng() % 24);
        ImageOwner src = Plane(w, h, rng());
        const int kind = trial % 6;
        const double degrees = kind == 0 ? 0.0 : kind == 5 ? double(rng() % 360) : double(int(rng() % 1001) - 500) / 100.0;
        const double scale = kind == 4 ? 0.75 + double(rng() % 60) / 100.0 : 1.0;
        const double a = degrees * 3.14159265358979 / 180.0;
        const int64_t dx = kind == 1 ? kOne : int64_t(double(kOne) * std::cos(a) / scale);
        const int64_t dy = kind == 1 ? 0 : int64_t(-double(kOne) * std::sin(a) / scale);
        const int64_t x0 = int64_t(rng() % uint32_t(w * kOne)) - kOne, y0 = int64_t(rng() % uint32_t(h * kOne));
        int32_t first = 0, last = 0;
        if (!CSkwCorr_ClipSpan(x0, dx, y0, dy, 0, (w - 1) * kOne - 1, 0, (h - 1) * kOne - 1, 400, &first, &last))
            continue;
        int32_t n = last - first + 1;
        if (trial % 3 == 0) n = 1 + int32_t(rng() % uint32_t(n));
        const int32_t x = int32_t(x0 + first * dx), y = int32_t(y0 + first * dy);
        std::vector<uint8_t> expected(static_cast<size_t>(n));
        {
            CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
            CSkwCorr_BilinearSpan(n, src->rows, x, int32_t(dx), y, int32_t(dy), expected.data());
        }
        for (CpuForms forms : {CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
            CpuFormsLimit limit(forms);
            std::vector<uint8_t> got(static_cast<size_t>(n));
            CSkwCorr_BilinearSpan(n, src->rows, x, int32_t(dx), y, int32_t(dy), got.data());
            ASSERT_EQ(expected, got) << "trial " << trial << " " << w << "x" << h << " angle " << degrees
                                     << " scale " << scale << " n " << n << " forms " << forms;
        }
    }
}

// The fast colour mode rotates blue and red at half resolution: green is
// the full rotation's, the outer channels stay close on a smooth page.
TEST(RotateResample, FastColourModeHalvesTheOuterPlanes) {
    ImageOwner src = MakeImage(24, 3, 121, 90);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 121; ++x)
            for (int c = 0; c < 3; ++c) src->rows[y][3 * x + c] = uint8_t(x + y + 40 * c);
    const uint8_t fill[3] = {0, 0, 0};
    const Tetragon use{10.5, 6.25, 0, 0, 0, 0, 0, 0};
    ImageOwner full, fast;
    ASSERT_EQ(CSkwCorr_RotateResampled(*src, full.get(), 2.0, use, 90, 70, fill, nullptr, ROTATE_BILINEAR, 0), 0);
    ASSERT_EQ(CSkwCorr_RotateResampled(*src, fast.get(), 2.0, use, 90, 70, fill, nullptr, ROTATE_BILINEAR, 1), 0);
    for (int y = 2; y < 60; ++y)
        for (int x = 2; x < 80; ++x) {
            ASSERT_EQ(Pixel(*fast, x, y, 1), Pixel(*full, x, y, 1));
            for (int c : {0, 2}) ASSERT_NEAR(Pixel(*fast, x, y, c), Pixel(*full, x, y, c), 3) << x << "," << y;
        }
}

// Bilinear values agree with interpolation in doubles within one level, at
// the phases the fixed point gives (the vertical phase has 7 bits).
TEST(RotateResample, BilinearAgreesWithDoublePrecisionWithinOneLevel) {
    ImageOwner src = Plane(120, 90, 9);
    const double angle = 3.0, rad = angle * 0.017453292519943295;
    const float f = 10.25f, g = 4.5f;
    ImageOwner out = Rotate(*src, 100, 70, float(-angle), f, g, nullptr, ROTATE_BILINEAR);
    const float c = float(std::cos(-rad)), s = float(std::sin(-rad));
    const int64_t dxc = int64_t(16384.0f * c), dyc = -int64_t(16384.0f * s), dxr = int64_t(16384.0f * s),
                  dyr = int64_t(16384.0f * c);
    const int64_t x0 = int64_t(16384.0f * f), y0 = int64_t(16384.0f * g);
    int checked = 0;
    for (int j = 0; j < 70; ++j)
        for (int i = 0; i < 100; ++i) {
            const int64_t X = x0 + j * dxr + i * dxc, Y = y0 + j * dyr + i * dyc;
            const int64_t ix = X >> 14, iy = Y >> 14;
            if (ix < 0 || iy < 0 || ix > 118 || iy > 88) continue;
            const double fx = double((X >> 6) & 255) / 256, fy = double((Y >> 6) & 254) / 256;
            auto p = [&](int64_t x, int64_t y) { return double(Pixel(*src, int(x), int(y))); };
            const double v = (1 - fy) * ((1 - fx) * p(ix, iy) + fx * p(ix + 1, iy)) +
                             fy * ((1 - fx) * p(ix, iy + 1) + fx * p(ix + 1, iy + 1));
            ASSERT_NEAR(Pixel(*out, i, j), v, 1.0) << i << "," << j;
            ++checked;
        }
    EXPECT_GT(checked, 5000);
}

TEST(RotateResample, RefusesPlanesBeyondTheFixedPointRange) {
    ImageOwner wide = MakeImage(8, 1, ROTATE_MAX_SIDE, 2);
    int rc = 0;
    ImageOwner out = Rotate(*wide, 16, 2, 1.0f, 0.0f, 0.0f, nullptr, ROTATE_BILINEAR, &rc);
    EXPECT_EQ(rc, -9);
    ImageOwner ok = Plane(16, 16, 3);
    Rotate(*ok, 16, 16, 1.0f, 0.0f, 0.0f, nullptr, 2, &rc);
    EXPECT_EQ(rc, -9);   // no such mode
    // A far-off start position is clipped, not wrapped: all fill.
    ImageOwner far = Rotate(*ok, 16, 4, 0.0f, 3.0e9f, -3.0e9f, nullptr, ROTATE_BILINEAR, &rc);
    EXPECT_EQ(rc, 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(Pixel(*far, x, 0), kFill);
}

TEST(RotateResample, FillOutsideThePage) {
    const uint8_t fill[3] = {10, 20, 30};
    const Tetragon whole{0, 0, 59, 0, 0, 39, 59, 39};
    ImageOwner page = MakeImage(24, 3, 60, 40);
    Image_Fill(page.get(), 200);
    CSkwCorr_FillOutsidePage(fill, page.get(), 0, whole);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(Pixel(*page, x, y), 200);
    // A tetragon on the image's own border still paints the two outermost
    // columns on each side and the first and last rows.
    CSkwCorr_FillOutsidePage(fill, page.get(), 2, whole);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool painted = x < 2 || x > 57 || y == 0 || y == 39;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(Pixel(*page, x, y, ch), painted ? fill[ch] : 200) << x << "," << y;
        }
    // 1-bit: a green byte of 0 clears bits, any other sets them.
    const Tetragon inner{10, 10, 50, 10, 10, 30, 50, 30};
    for (uint8_t green : {0, 1}) {
        ImageOwner bits = MakeImage(1, 1, 60, 40);
        Image_Fill(bits.get(), green ? 0x00 : 0xFF);
        const uint8_t f1[3] = {255, green, 255};
        CSkwCorr_FillOutsidePageBitonal(f1, bits.get(), 2, inner);
        EXPECT_EQ(Pixel(*bits, 0, 20), green);
        EXPECT_EQ(Pixel(*bits, 59, 20), green);
        EXPECT_EQ(Pixel(*bits, 30, 2), green);
        EXPECT_EQ(Pixel(*bits, 30, 38), green);
        EXPECT_EQ(Pixel(*bits, 30, 20), green ? 0 : 1);   // the page's inside is untouched
    }
}

}  // namespace
