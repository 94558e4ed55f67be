// Geometry toolkit: rounding, ranges, offsets, quarter turns, re-labelling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/core/toolkit/Geom.h"

namespace {

Tetragon Rect(double l, double t, double r, double b) { return Tetragon{l, t, r, t, l, b, r, b}; }

void ExpectTetra(const Tetragon& a, const Tetragon& b, double tol = 1e-6) {
    const double* x = &a.tlX;
    const double* y = &b.tlX;
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(x[i], y[i], tol) << "coordinate " << i;
}

// True when the labels sit where their names say.
bool WellLabelled(const Tetragon& t) {
    return t.tlX < t.trX && t.blX < t.brX && t.tlY < t.blY && t.trY < t.brY;
}

}  // namespace

TEST(Geom, Scalars) {
    const struct {
        double in;
        int out;
    } rounds[] = {{2.5, 3}, {-2.5, -3}, {-0.4, 0}, {0.49, 0}, {-1.5, -2}, {7.0, 7},
                  // Beyond 32 bits (results scaled by values from settings): held.
                  {2.5e9, INT32_MAX}, {3.2e10, INT32_MAX}, {-3.2e10, INT32_MIN}, {std::nan(""), 0}};
    for (auto r : rounds) EXPECT_EQ(Geom_Round(r.in), r.out) << r.in;
    EXPECT_EQ(Geom_TruncInt(-1.7), -1);
    EXPECT_EQ(Geom_TruncInt(2147483646.9), 2147483646);
    int32_t big = 2000000000;
    Int_AddRounded(&big, 1e300);
    EXPECT_EQ(big, INT32_MAX);

    const int32_t a[] = {3, 7, 7, 1};
    int32_t m, at;
    Array_ArgMax(a, 0, 3, -1, -1, &m, &at);
    EXPECT_EQ(at, 1);
    Array_ArgMax(a, 3, 0, -1, -1, &m, &at);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(m, 7);
    Array_ArgMax(a, 0, 3, 100, 9, &m, &at);   // nothing beats the initial maximum
    EXPECT_EQ(at, 9);

    int32_t v = 333;
    Math_PercentOf(50, &v);
    EXPECT_EQ(v, 166);
    v = 10;
    Int_AddRounded(&v, -0.6);
    EXPECT_EQ(v, 9);

    uint8_t bytes[] = {0x01, 0xF0, 0xA5};
    Bytes_ReverseBits(bytes, 3);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x0F);
    EXPECT_EQ(bytes[2], 0xA5);
    uint32_t word = 0x11223344;
    Bytes_SwapOrder(&word, 4);
    EXPECT_EQ(word, 0x44332211u);
    uint16_t half = 0x1122;
    Bytes_SwapOrder(&half, 2);
    EXPECT_EQ(half, 0x2211);
    EXPECT_EQ(Str_CompareNoCase("Attribute.VALUE", "attribute.value"), 0);
    EXPECT_EQ(Str_CompareNoCase("abc", "abcd"), 1);
    EXPECT_EQ(Geom_Interpolate(4, 2, 8, 2, 100), 4);   // horizontal: x0
}

TEST(Geom, PointMaps) {
    struct Case {
        int angle, x, y, ex, ey;
    } cases[] = {{90, 0, 0, 0, 99}, {90, 99, 49, 49, 0}, {180, 0, 0, 99, 49},
                 {270, 0, 0, 49, 0}, {45, 3, 4, 3, 4}};
    for (auto c : cases) {
        int32_t x = c.x, y = c.y;
        Geom_QuarterTurnPoint(100, 50, c.angle, &x, &y);
        EXPECT_EQ(x, c.ex) << c.angle;
        EXPECT_EQ(y, c.ey) << c.angle;
    }
    double xo, yo;
    Geom_RotatePoint(0.0, 1.0, 10, 20, 3, 4, &xo, &yo);
    EXPECT_DOUBLE_EQ(xo, 14);
    EXPECT_DOUBLE_EQ(yo, 17);
    Geom_RotateAbout(0.0, 1.0, 1, 1, 3, 4, &xo, &yo);
    EXPECT_DOUBLE_EQ(xo, -3);
    EXPECT_DOUBLE_EQ(yo, 2);
}

TEST(Geom, RowAndColumnRanges) {
    const Tetragon sq = Rect(0, 0, 9, 9);
    int32_t f, l;
    for (int y = 0; y <= 9; ++y) {
        Tetra_RowRange(y, sq, &f, &l);
        EXPECT_EQ(f, 0);
        EXPECT_EQ(l, 9);
        Tetra_ColumnRange(y, sq, &f, &l);
        EXPECT_EQ(f, 0);
        EXPECT_EQ(l, 9);
    }
    Tetra_RowRange(10, sq, &f, &l);
    EXPECT_EQ(f, 9999);
    EXPECT_EQ(l, -9999);
    Tetra_ColumnRange(-1, sq, &f, &l);
    EXPECT_EQ(f, 9999);

    // Tilted so that TR lies above TL: rows between them start on the top side.
    const Tetragon tilt{0, 10, 100, 0, 10, 110, 110, 100};
    Tetra_RowRange(5, tilt, &f, &l);
    EXPECT_EQ(f, 50);   // on TL-TR at y 5
    EXPECT_EQ(l, 101);  // on TR-BR: 100.5 rounded
    Tetra_RowRange(105, tilt, &f, &l);
    EXPECT_EQ(f, 10);   // left side ends at BL.y 110
    EXPECT_EQ(l, 60);   // bottom side BL-BR at y 105

    // The outline counts as inside.
    EXPECT_EQ(Tetra_ContainsPoint(sq, 0, 0), 1);
    EXPECT_EQ(Tetra_ContainsPoint(sq, 9, 5), 1);
    EXPECT_EQ(Tetra_ContainsPoint(sq, 10, 5), 0);
    EXPECT_EQ(Tetra_ContainsPoint(sq, 5, -1), 0);
    EXPECT_EQ(Tetra_PointBetween(sq, Rect(2, 2, 7, 7), 1, 1), 1);
    EXPECT_EQ(Tetra_PointBetween(sq, Rect(2, 2, 7, 7), 4, 4), 0);

    int32_t first[12], last[12];
    RowRange_FromTetra(&sq, 9, 12, first, last);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(last[0], 9);     // 9 + 1 clamped to the width
    EXPECT_GT(first[11], last[11]);
    RowRange_FromTetra(nullptr, 30, 2, first, last);
    EXPECT_EQ(last[1], 30);
}

TEST(Geom, OffsetShrinkAndSubCell) {
    Tetragon sq = Rect(0, 0, 100, 100);
    ASSERT_EQ(Tetra_Offset(10, &sq), 0);
    ExpectTetra(sq, Rect(10, 10, 90, 90));
    Tetragon big = Rect(0, 0, 100, 100);
    EXPECT_EQ(Tetra_Offset(45, &big), 1);   // corners within 16 pixels
    ExpectTetra(big, Rect(0, 0, 100, 100));
    EXPECT_EQ(Tetra_Offset(60, &big), 1);   // corners cross over
    ASSERT_EQ(Tetra_Offset(-5, &big), 0);   // outwards
    ExpectTetra(big, Rect(-5, -5, 105, 105));
    Tetragon flat{0, 0, 100, 0, 0, 0, 100, 0};
    EXPECT_EQ(Tetra_Offset(1, &flat), 1);   // degenerate sides

    // Shrink: min(10 x 300 / 200, trunc(100) / 16) = min(15, 6).
    Tetragon out;
    ASSERT_EQ(Tetra_ShrinkByPercent(10, Rect(0, 0, 100, 100), 300, &out), 0);
    ExpectTetra(out, Rect(6, 6, 94, 94));

    Quad_SubCell(Rect(0, 0, 100, 100), 2, 2, 1, 1, &out);
    ExpectTetra(out, Rect(50, 50, 100, 100));
    Quad_SubCell(Rect(0, 0, 100, 100), 2, 2, 2, 0, &out);   // out of range: copy
    ExpectTetra(out, Rect(0, 0, 100, 100));

    Tetragon t = Rect(1, 2, 3, 4);
    Tetra_ScalePercent(50, &t);
    ExpectTetra(t, Rect(0.5, 1, 1.5, 2));
    Tetra_Translate(1, -1, &t);
    ExpectTetra(t, Rect(1.5, 0, 2.5, 1));
}

TEST(Geom, QuarterTurnOfTheWholeImage) {
    const Tetragon whole = Rect(0, 0, 99, 49);   // 100 x 50
    Tetragon out;
    Tetra_QuarterTurn(100, 50, 90, whole, &out);
    ExpectTetra(out, Rect(0, 0, 49, 99));
    Tetra_QuarterTurn(100, 50, 180, whole, &out);
    ExpectTetra(out, whole);
    Tetra_QuarterTurn(100, 50, 270, whole, &out);
    ExpectTetra(out, Rect(0, 0, 49, 99));
    Tetra_QuarterTurn(100, 50, 45, whole, &out);
    ExpectTetra(out, whole);
}

// Property: for slightly skewed pages turned by quarter turns (exactly, or by
// a rotation of the corners near 0, 90, 180 or 270 degrees), the re-labelled
// corners keep TL at the top left.
TEST(Geom, RelabellingKeepsTopLeftTopLeft) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> skew(-8.0, 8.0), size(200, 3000), pos(0, 400);
    for (int n = 0; n < 2000; ++n) {
        double w = size(rng), h = size(rng), x0 = pos(rng), y0 = pos(rng);
        double a = skew(rng) * 3.141592654 / 180.0;
        // A skewed page: a rectangle turned by a about its top-left corner.
        auto at = [&](double u, double v, double* x, double* y) {
            *x = x0 + u * std::cos(a) - v * std::sin(a);
            *y = y0 + u * std::sin(a) + v * std::cos(a);
        };
        Tetragon page;
        at(0, 0, &page.tlX, &page.tlY);
        at(w, 0, &page.trX, &page.trY);
        at(0, h, &page.blX, &page.blY);
        at(w, h, &page.brX, &page.brY);
        ASSERT_TRUE(WellLabelled(page));
        const int W = 4000, H = 4000;
        for (int angle : {0, 90, 180, 270}) {
            Tetragon out;
            Tetra_QuarterTurn(W, H, angle, page, &out);
            EXPECT_TRUE(WellLabelled(out)) << "quarter turn " << angle << " case " << n;
            Tetragon rot;
            double jitter = skew(rng);
            Tetra_RotateCorners(angle + jitter, 0, 0, 0, page, &rot);
            EXPECT_TRUE(WellLabelled(rot)) << "rotation " << angle + jitter << " case " << n;
            if (HasFailure()) return;
        }
    }
}

TEST(Geom, DeskewCorners) {
    // Rotation types: the deskew of a page skewed by a brings it upright.
    const Tetragon upright = Rect(0, 0, 100, 50);
    Tetragon out;
    Tetra_DeskewCorners(0.0, 5, 7, 0, 2, upright, &out);
    ExpectTetra(out, Rect(5, 7, 105, 57));
    // Shear type with angle 0 only moves by the shift and the reference corner.
    Tetra_DeskewCorners(0.0, 0, 0, 3, 1, upright, &out);
    ExpectTetra(out, Rect(-97, 0, 3, 50));
    Tetra_RotateCorners(30.0, 0, 0, 1, upright, &out);   // keep: labels only
    ExpectTetra(out, upright);
}

TEST(Geom, PageResultInitIsTheWholeImage) {
    EngineImage im{};
    im.width = 100;
    im.height = 50;
    SkewGeometry g;
    std::memset(&g, 0x7F, sizeof g);
    Tetragon page;
    PageResult_Init(im, &g, &page);
    ExpectTetra(page, Rect(0, 0, 99, 49));
    EXPECT_EQ(g.skew_valid, 1);
    EXPECT_EQ(g.alt_angle_used, 0);
    EXPECT_EQ(g.Angle, 0.0);
    EXPECT_EQ(g.ShiftY, 0.0);
    EXPECT_EQ(g.RotWidth, 100);
    EXPECT_EQ(g.RotHeight, 50);
    for (int32_t c : {g.Confidence, g.page_angle_confidence, g.alt_angle_confidence,
                      g.CropConfidence, g.CropConfidenceLeft, g.CropConfidenceRight,
                      g.CropConfidenceTop, g.CropConfidenceBottom})
        EXPECT_EQ(c, 100);
    EXPECT_EQ(g.Support, 0);
    EXPECT_EQ(g.MaxIndex, -1);
    EXPECT_EQ(g.DeskewType, 2);
}
