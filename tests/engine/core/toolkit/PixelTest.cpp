// Pixel operations: counts, 3 x 3 growth against a direct reference, masks in
// a tetragon, tone curves, the moving average and the 3 x 3 solve.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/toolkit/ByteMap.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Pixel.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

namespace {

// Corners go in the order top left, top right, bottom left, bottom right, each as x then y.
Tetragon Rect(double l, double t, double r, double b) { return Tetragon{l, t, r, t, l, b, r, b}; }

}  // namespace

// A clear bit is black and a set bit is white. The four counts treat the edges of the image
// differently, which matters when one is swapped for another.
TEST(PixelCount, RectRowsAndBytesCountBlackPixels) {
    ImageOwner im = MakeImage(1, 1, 12, 3);
    Image_Fill(im.get(), 0xFF);
    im->rows[0][0] = 0x00;  // eight black pixels on row 0
    im->rows[1][1] = 0x00;  // row 1: columns 8..11 black, plus padding bits
    // Bounds are inclusive on both ends: columns 3 to 5 are three pixels.
    EXPECT_EQ(Bits_CountRect(im, 3, 0, 5, 0), 3);
    EXPECT_EQ(Bits_CountRect(im, -4, -1, 100, 100), 8 + 4);  // clamped, padding not counted
    EXPECT_EQ(Bits_CountRect(im, 6, 0, 9, 1), 2 + 2);        // spans a byte boundary
    EXPECT_EQ(Bits_CountRows(im), 8);                         // only whole bytes are counted
    // Arguments are byte columns and rows here, not pixels. Row 1 therefore adds all eight bits of
    // its second byte, although just four of them lie inside the 12 pixel width.
    EXPECT_EQ(Bits_CountBytes(im, 0, 0, 1, 1), 8 + 8);
}

namespace {

// Direct forms of the 3 x 3 growths.
void ErodeReference(const EngineImage& src, EngineImage& out) {
    // The output starts white and is not a copy of the source: a black pixel in the first or last
    // row is lost unless a black centre in a row next to it reaches it.
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) tt::PutBit(out, x, y, 1);
    // Centres stop one row short of the top and bottom, so y + dy needs no check below; the
    // columns run to both edges and do. An image of one or two rows has no centres and comes out
    // white.
    for (int y = 1; y + 1 < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            if (tt::Bit(src, x, y)) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < src.width) tt::PutBit(out, x + dx, y + dy, 0);
        }
}

// White grows here, and every pixel is a centre. Neighbours outside the image are skipped, so the
// border adds neither white nor black.
void DilateReference(const EngineImage& src, EngineImage& out) {
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            int v = tt::Bit(src, x, y);
            // The search ends after the first row of neighbours that holds a white pixel, as one
            // is enough.
            for (int dy = -1; dy <= 1 && !v; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < src.width && yy < src.height && tt::Bit(src, xx, yy)) v = 1;
                }
            tt::PutBit(out, x, y, v);
        }
}

}  // namespace

TEST(PixelGrowth, ErodeAndDilateMatchTheDirectRuleOnRandomImages) {
    // The widths cover less than a byte, exact bytes and rows ending inside a byte, where carrying
    // bits from one byte to the next is most easily wrong.
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {13, 9}, {64, 17}, {101, 40}};
    uint32_t seed = 1;
    for (auto& s : sizes) {
        for (int white : {20, 50, 90}) {
            ImageOwner src = MakeImage(1, 1, s[0], s[1]);
            // Each of the 18 combinations gets its own seed, so a failure can be repeated from the
            // size and share of white shown by the loops.
            tt::FillRandom(*src, seed++, white);
            ImageOwner ref = MakeImage(1, 1, s[0], s[1]);

            ImageOwner eroded = MakeImage(1, 1, s[0], s[1]);
            // A null second argument makes the growth work in place. The test therefore works on a
            // copy, because the reference still has to read the unchanged source.
            Image_CopyPixelsInto(src, eroded.get());
            ASSERT_EQ(Bits_Erode3x3(eroded.get(), nullptr), 0);
            ErodeReference(*src, *ref);
            EXPECT_TRUE(tt::SamePixels(*eroded, *ref)) << s[0] << "x" << s[1] << " erode";

            ImageOwner dilated = MakeImage(1, 1, s[0], s[1]);
            Image_CopyPixelsInto(src, dilated.get());
            ASSERT_EQ(Bits_Dilate3x3(dilated.get(), nullptr), 0);
            DilateReference(*src, *ref);
            EXPECT_TRUE(tt::SamePixels(*dilated, *ref)) << s[0] << "x" << s[1] << " dilate";
        }
    }
}

TEST(PixelGrowth, ErodeIntoDestinationKeepsItsPixelsAndTheSource) {
    ImageOwner src = MakeImage(1, 1, 10, 5);
    Image_Fill(src.get(), 0xFF);
    tt::PutBit(*src, 0, 0, 0);  // row 0 is never a centre
    tt::PutBit(*src, 5, 2, 0);
    ImageOwner dest = MakeImage(1, 1, 10, 5);
    Image_Fill(dest.get(), 0xFF);
    tt::PutBit(*dest, 9, 4, 0);
    // With a destination given, black is added to what is already there. The black pixel at (5, 2)
    // marks columns 4 to 6 of rows 1 to 3, while the one at (0, 0) adds nothing because of its
    // row.
    ASSERT_EQ(Bits_Erode3x3(src.get(), dest.get()), 0);
    EXPECT_EQ(tt::Bit(*dest, 9, 4), 0);  // the destination's own black survives
    EXPECT_EQ(tt::Bit(*dest, 0, 0), 1);
    for (int y = 1; y <= 3; ++y)
        for (int x = 4; x <= 6; ++x) EXPECT_EQ(tt::Bit(*dest, x, y), 0);
    EXPECT_EQ(tt::Bit(*src, 4, 2), 1);  // the source is unchanged
}

TEST(PixelGrowth, MatchesImageMagickMorphologyInside) {
    ImageOwner src = MakeImage(1, 1, 64, 48);
    tt::FillRandom(*src, 77, 85);
    const std::string in = tt::TempPath("morph.pbm"), er = tt::TempPath("er.pbm"), di = tt::TempPath("di.pbm");
    ASSERT_TRUE(tt::WritePnm(*src, in));
    // ImageMagick's erosion takes the darkest neighbour (grows black), its
    // dilation the brightest.
    ASSERT_EQ(tt::Run("/usr/bin/convert " + in + " -morphology Erode Square:1 " + er), 0);
    ASSERT_EQ(tt::Run("/usr/bin/convert " + in + " -morphology Dilate Square:1 " + di), 0);
    ImageOwner magickEroded, magickDilated;
    ASSERT_TRUE(tt::ReadPnm(er, magickEroded));
    ASSERT_TRUE(tt::ReadPnm(di, magickDilated));
    ImageOwner eroded = MakeImage(1, 1, 64, 48), dilated = MakeImage(1, 1, 64, 48);
    Image_CopyPixelsInto(src, eroded.get());
    Image_CopyPixelsInto(src, dilated.get());
    Bits_Erode3x3(eroded.get(), nullptr);
    Bits_Dilate3x3(dilated.get(), nullptr);
    int diff = 0;
    // Two pixels are left out on each side. The engine does not use row 0 or the last row as
    // centres for black, so rows 1 and 46 may already differ from the general rule.
    for (int y = 2; y < 46; ++y)
        for (int x = 2; x < 62; ++x)
            diff += (tt::Bit(*eroded, x, y) != tt::Bit(*magickEroded, x, y)) +
                    (tt::Bit(*dilated, x, y) != tt::Bit(*magickDilated, x, y));
    EXPECT_EQ(diff, 0);
    std::remove(in.c_str());
    std::remove(er.c_str());
    std::remove(di.c_str());
}

TEST(PixelMasks, MaskedTetraValuesClearsDarkPixelsButNotTheLastColumn) {
    ImageOwner gray = MakeImage(8, 1, 10, 10);
    Image_Fill(gray.get(), 50);
    ImageOwner m1 = MakeImage(1, 1, 10, 10), m2 = MakeImage(1, 1, 10, 10);
    Image_Fill(m1.get(), 0xFF);
    Image_Fill(m2.get(), 0xFF);
    // These are copies of the image headers that share the pixel rows with m1 and m2. The call
    // writes through them, and the owners must outlive the array.
    EngineImage masks[2] = {*m1, *m2};
    // A mask bit is cleared where the pixel is below that mask's threshold: 50 is below 60 but not
    // below 40, so the first mask changes and the second does not.
    const uint8_t thr[2] = {60, 40};
    ASSERT_EQ(Stats_MaskedTetraValues(gray, 2, thr, Rect(2, 2, 6, 6), masks), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = y >= 2 && y < 6 && x >= 2 && x < 6;  // last row and column excluded
            EXPECT_EQ(tt::Bit(*m1, x, y), inside ? 0 : 1) << x << "," << y;
            EXPECT_EQ(tt::Bit(*m2, x, y), 1);
        }
    ImageOwner bitonal = MakeImage(1, 1, 10, 10);
    // The source must be gray or colour, and each mask must have its size: a bitonal source and a
    // mask 9 columns wide for 10 are both refused with -9.
    EXPECT_EQ(Stats_MaskedTetraValues(bitonal, 2, thr, Rect(2, 2, 6, 6), masks), -9);
    ImageOwner small = MakeImage(1, 1, 9, 10);
    EngineImage wrong[1] = {*small};
    EXPECT_EQ(Stats_MaskedTetraValues(gray, 1, thr, Rect(2, 2, 6, 6), wrong), -9);
}

// Colour pixels valued (2 B + 11 G + 3 R) / 16 over rows of many bytes,
// inside a slanted tetragon: every mask bit as a pixel-by-pixel reading gives it.
TEST(PixelMasks, MaskedTetraValuesOnWideColourRows) {
    ImageOwner colour = MakeImage(24, 3, 101, 40);
    for (int y = 0; y < 40; ++y)
        for (int i = 0; i < colour->stride; ++i) colour->rows[y][i] = static_cast<uint8_t>((i * 37 + y * 11) & 0xFF);
    ImageOwner m1 = MakeImage(1, 1, 101, 40), m2 = MakeImage(1, 1, 101, 40);
    Image_Fill(m1.get(), 0xFF);
    Image_Fill(m2.get(), 0xFF);
    EngineImage masks[2] = {*m1, *m2};
    const uint8_t thr[2] = {90, 160};
    const Tetragon slanted{3.4, 1, 95.2, 4, 9.7, 37, 99, 38};
    ASSERT_EQ(Stats_MaskedTetraValues(*colour, 2, thr, slanted, masks), 0);
    for (int y = 0; y < 40; ++y) {
        int32_t first = 0, last = 0;
        // The expected range comes from the same row function the engine offers, so this test
        // checks the thresholds and bits, not the geometry of the sides.
        Tetra_RowRange(y, slanted, &first, &last);
        for (int x = 0; x < 101; ++x) {
            const uint8_t* p = colour->rows[y] + 3 * x;
            // The weights add up to 16, which keeps the value within a byte. Bytes 100, 200 and 50
            // give (200 + 2200 + 150) / 16 = 159: below 160, so the second mask is cleared, but
            // not below 90.
            const int v = (2 * p[0] + 11 * p[1] + 3 * p[2]) / 16;
            // The right end is clamped to the last column and then excluded, so column 100 keeps
            // its bit even where the tetragon reaches it.
            const bool in = y >= 1 && y < 38 && x >= std::max(first, 0) && x < std::min(last, 100);
            EXPECT_EQ(tt::Bit(*m1, x, y), in && v < thr[0] ? 0 : 1) << x << "," << y;
            EXPECT_EQ(tt::Bit(*m2, x, y), in && v < thr[1] ? 0 : 1) << x << "," << y;
        }
    }
}

// Gray, colour and four-channel rows of random pixels, of widths that end
// inside a byte and past the whole bytes, inside tetragons that start and
// end at every offset within a mask byte and reach beyond the image: every
// mask bit (padding bits included) as the pixel-by-pixel rule gives it, on
// masks that already hold clear bits.
TEST(PixelMasks, MaskedTetraValuesFollowThePixelRuleOnRandomRows) {
    const struct {
        int bits, channels, width;
    } kinds[] = {{8, 1, 77}, {8, 1, 203}, {24, 3, 130}, {24, 3, 61}, {24, 4, 99}};
    const uint8_t thr[3] = {40, 128, 201};
    for (const auto& k : kinds) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const int w = k.width, h = 23;
            ImageOwner image = MakeImage(k.bits, k.channels, w, h);
            tt::FillRandom(*image, seed);
            ImageOwner m[3] = {MakeImage(1, 1, w, h), MakeImage(1, 1, w, h), MakeImage(1, 1, w, h)};
            std::vector<std::vector<uint8_t>> before(3);
            for (int j = 0; j < 3; ++j) {
                // About a tenth of the mask bits start out clear, to show that the call clears
                // bits but does not set any.
                tt::FillRandom(*m[j], seed * 7 + uint32_t(j), 90);
                // Whole rows are saved, padding included, because the masks are changed in place
                // and the expected bytes are built from their earlier state.
                for (int y = 0; y < h; ++y) before[j].insert(before[j].end(), m[j]->rows[y], m[j]->rows[y] + m[j]->stride);
            }
            EngineImage masks[3] = {*m[0], *m[1], *m[2]};
            // Seed 1 gives a left side at -2.5 and a right side at w + 2.2, both outside; seed 6
            // gives 2.5 and w - 2.8, both inside. The slanted sides then move the ends from row to
            // row.
            const double left = double(seed % 9) - 3.5, right = w - 1 - double(seed % 11) + 4.2;
            const Tetragon t{left, -2, right, 1.5, left + seed, h + 3.0, right - seed * 1.3, h - 2.5};
            ASSERT_EQ(Stats_MaskedTetraValues(*image, 3, thr, t, masks), 0);
            const int y0 = std::max(0, int(std::min(t.tlY, t.trY))), y1 = std::min(h, int(std::max(t.blY, t.brY)));
            for (int j = 0; j < 3; ++j)
                for (int y = 0; y < h; ++y) {
                    int32_t first = 0, last = 0;
                    Tetra_RowRange(y, t, &first, &last);
                    const bool rowIn = y >= y0 && y < y1 && w >= first && last >= 0;
                    // Clamping puts the end at w - 1 at most, and the end is exclusive, so the
                    // last column stays untouched.
                    first = std::clamp(first, 0, w - 1);
                    last = std::clamp(last, 0, w - 1);
                    for (int i = 0; i < m[j]->stride; ++i) {
                        uint8_t want = before[j][size_t(y) * size_t(m[j]->stride) + size_t(i)];
                        // Bit 0x80 is the leftmost pixel of a byte. Positions from w on are
                        // padding and must keep their saved value.
                        for (int b = 0; b < 8; ++b) {
                            const int x = 8 * i + b;
                            if (!rowIn || x < first || x >= last || x >= w) continue;
                            // Four-channel pixels advance by four bytes, but the fourth does not
                            // enter the value.
                            const uint8_t* p = image->rows[y] + x * (k.bits == 8 ? 1 : k.channels);
                            const int v = k.bits == 8 ? p[0] : (2 * p[0] + 11 * p[1] + 3 * p[2]) / 16;
                            if (v < thr[j]) want = uint8_t(want & ~(0x80 >> b));
                        }
                        ASSERT_EQ(m[j]->rows[y][i], want) << k.channels << " channels, width " << w << ", seed "
                                                          << seed << ", mask " << j << ", row " << y << ", byte " << i;
                    }
                }
        }
    }
}

TEST(PixelTone, TableHoldsTheTellingRowsAndFollowsTheFormula) {
    const int levels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    const struct {
        int k;
        int v[9];
    } rows[] = {{0, {0, 0, 0, 0, 0, 4, 20, 81, 255}},
                {50, {0, 0, 0, 2, 8, 25, 63, 135, 255}},
                {90, {0, 6, 21, 44, 74, 111, 153, 202, 255}},
                {100, {0, 32, 64, 96, 128, 160, 192, 224, 255}}};
    // The numbers agree with the formula further down. For k = 50 the exponent is 5, and level 128
    // gives 255 * (128 / 255)^5 = 8.1, stored as 8.
    for (auto& r : rows)
        for (int i = 0; i < 9; ++i) EXPECT_EQ(Tone_CurveTable(r.k)[levels[i]], r.v[i]) << r.k << "@" << levels[i];
    const int nearBlack[8] = {0, 1, 1, 2, 3, 5, 5, 7};
    // Even curve 100 is not quite the identity: level 2 maps to 1 and level 6 to 5. Code that
    // needs unchanged pixels cannot rely on it.
    for (int v = 0; v < 8; ++v) EXPECT_EQ(Tone_CurveTable(100)[v], nearBlack[v]);
    for (int k = 0; k <= 100; ++k) {
        const uint8_t* t = Tone_CurveTable(k);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[255], 255);
        for (int v = 0; v < 256; ++v) {
            // The exponent falls from 9 at k = 0 to 1 at k = 100, so a larger k gives a brighter
            // result. The table may differ from the rounded formula by up to 2, which covers the
            // entries near black.
            const double f = 255.0 * std::pow(v / 255.0, 9.0 - 0.08 * k);
            ASSERT_LE(std::fabs(t[v] - std::floor(f + 0.5)), 2) << k << "@" << v;
            if (v) {
                // Within a curve a brighter input must not come out darker, and between curves a
                // higher k must not darken any level. Together these rule out reversals that the
                // tolerance of 2 would let through.
                ASSERT_GE(t[v], t[v - 1]);
            }
            if (k) {
                ASSERT_GE(t[v], Tone_CurveTable(k - 1)[v]);
            }
        }
    }
}

TEST(PixelTone, ColorAdjustUsesCurveOrItsMirrorInsideTheRectangle) {
    ImageOwner im = MakeImage(24, 3, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) tt::Px(*im, x, y)[0] = tt::Px(*im, x, y)[1] = tt::Px(*im, x, y)[2] = 2;
    // The curve number is 100 less the size of d, the second argument minus the first. Equal
    // arguments still change pixels: level 2 becomes 1 through curve 100.
    Tone_ColorAdjust(30, 30, im.get(), nullptr);  // d = 0: curve 100
    EXPECT_EQ(tt::Px(*im, 3, 1)[2], 1);

    ImageOwner g = MakeImage(8, 1, 4, 1);
    for (int x = 0; x < 4; ++x) g->rows[0][x] = 160;
    // Left, top, right, bottom, inclusive: columns 1 and 2 change. Rows -5 to 9 are cut to the
    // single row of the image.
    const int32_t rect[4] = {1, -5, 2, 9};
    Tone_ColorAdjust(10, 60, g.get(), rect);  // d = 50: curve 50
    EXPECT_EQ(g->rows[0][0], 160);
    EXPECT_EQ(g->rows[0][1], 25);
    EXPECT_EQ(g->rows[0][2], 25);
    EXPECT_EQ(g->rows[0][3], 160);
    g->rows[0][0] = 95;  // 255 - 160
    // A negative d brightens through the mirrored curve: 95 becomes 255 - T[160] = 255 - 25 = 230.
    // A null rectangle means the whole image.
    Tone_ColorAdjust(60, 10, g.get(), nullptr);  // d = -50: 255 - T[50][255 - v]
    EXPECT_EQ(g->rows[0][0], 255 - 25);
}

TEST(PixelTone, CompressHighlightsMapsLToKAndNeverWraps) {
    ImageOwner g = MakeImage(8, 1, 256, 1);
    for (int x = 0; x < 256; ++x) g->rows[0][x] = uint8_t(x);
    // L = 200 * 244 / 255 = 191 and K = 200 * 220 / 255 = 172. Below L a level is scaled by K / L,
    // so 100 becomes 90; from L on, a steeper line runs from 172 up to 200 at level 200.
    Tone_CompressHighlights(g.get(), 200);  // L = 191, K = 172
    EXPECT_EQ(g->rows[0][191], 172);
    EXPECT_EQ(g->rows[0][200], 200);
    EXPECT_EQ(g->rows[0][100], 100 * 172 / 191);
    // The steep line leaves the byte range soon after the white level: 218 gives 27 * 28 / 9 + 172
    // = 256. Without the limit at 255 it would be stored as 0 and bright paper would turn black.
    for (int x = 201; x < 256; ++x) {
        EXPECT_GE(g->rows[0][x], g->rows[0][x - 1]) << x;  // bright stays bright
        EXPECT_LE(g->rows[0][x], 255);
    }
    EXPECT_EQ(g->rows[0][255], 255);
    ImageOwner low = MakeImage(8, 1, 4, 1);
    low->rows[0][0] = 50;
    // The level counts by its low byte alone, so 320 acts as 64, and at 64 the image is left as it
    // is.
    Tone_CompressHighlights(low.get(), 64 + 256);  // low byte 64: no change
    EXPECT_EQ(low->rows[0][0], 50);
}

// The byte map gives the plain bytes in every form the processor runs, for
// random tables on random rows of every length up to past a few steps, at
// every offset.
TEST(PixelTone, ByteMapFormsGiveThePlainBytes) {
    std::mt19937 rng(59);
    for (CpuForms limit : {CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
        // The limit is set anew for each form, and the object has to stay in scope while the maps
        // run.
        CpuFormsLimit forms(limit);
        for (int table = 0; table < 4; ++table) {
            uint8_t map[256];
            for (uint8_t& v : map) v = uint8_t(rng());
            for (size_t n = 0; n <= 100; ++n)
                for (size_t offset = 0; offset < 4; ++offset) {
                    // There are spare bytes before and after the mapped part, and whole vectors
                    // are compared. A wide step that writes past n or before the offset is
                    // therefore caught as well.
                    std::vector<uint8_t> row(offset + n + 8);
                    for (uint8_t& b : row) b = uint8_t(rng());
                    std::vector<uint8_t> plain(row), chosen(row);
                    ByteMap_RowPlain(map, plain.data() + offset, n);
                    ByteMap_Row(map, chosen.data() + offset, n);
                    ASSERT_EQ(chosen, plain) << n << " bytes at offset " << offset << ", forms " << limit;
                }
        }
    }
}

// The knee map computed on lanes gives the table's bytes: every byte value
// through the lines of every white level the highlight compression uses, and
// through random lines (among them divisors of 1 and 2), on rows of every
// length past a few lane groups.
TEST(PixelTone, KneeMapFormsGiveTheTablesBytes) {
    std::vector<std::array<int32_t, 3>> lines;
    for (int32_t w = 65; w <= 255; ++w) {
        // The two min calls keep K < L < white, so both divisors, L and white - L, stay at least
        // 1. For white 65 the line is 62, 56, 65.
        const int32_t l = std::min(w * 244 / 255, w - 1);
        lines.push_back({l, std::min(w * 220 / 255, l - 1), w});
    }
    std::mt19937 rng(590);
    // The extremes: divisors 2 and 1, then 253 and 2, then 254 and 1 with a rise of 254 levels in
    // one step.
    lines.push_back({2, 1, 3});
    lines.push_back({253, 252, 255});
    lines.push_back({254, 1, 255});
    while (lines.size() < 260) {
        // The draws keep 1 <= K < L < white <= 255: white is 3 to 255, L is 2 to white - 1 and K
        // is 1 to L - 1. The list already holds 191 + 3 lines, so 66 random ones are added.
        const int32_t w = 3 + int32_t(rng() % 253), l = 2 + int32_t(rng() % uint32_t(w - 2));
        lines.push_back({l, 1 + int32_t(rng() % uint32_t(l - 1)), w});
    }
    // All 256 values come first, followed by 31 more bytes, so that a row of 287 leaves a long
    // remainder after steps of 32.
    std::vector<uint8_t> every(256 + 31);
    for (size_t i = 0; i < every.size(); ++i) every[i] = uint8_t(i * 167);
    for (uint32_t i = 0; i < 256; ++i) every[i] = uint8_t(i);
    for (CpuForms limit : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
        CpuFormsLimit forms(limit);
        for (const auto& k : lines) {
            ByteMapKnee map;
            ASSERT_TRUE(ByteMap_MakeKnee(k[0], k[1], k[2], &map));
            std::vector<uint8_t> row(every);
            ByteMap_KneeRow(map, row.data(), row.size());
            for (size_t i = 0; i < row.size(); ++i)
                ASSERT_EQ(row[i], map.table[every[i]]) << "knee " << k[0] << "/" << k[1] << " white " << k[2];
            for (int32_t v = 0; v < 256; ++v) {
                // The table itself is checked against the two line segments in integer arithmetic,
                // so the row function and the table cannot both be wrong in the same way
                // unnoticed.
                const int32_t line = v < k[0] ? v * k[1] / k[0] : (v - k[0]) * (k[2] - k[1]) / (k[2] - k[0]) + k[1];
                ASSERT_EQ(map.table[v], std::min(line, 255)) << v;
            }
        }
        for (size_t n = 0; n <= 100; ++n) {
            std::vector<uint8_t> row(n + 8), plain;
            for (uint8_t& b : row) b = uint8_t(rng());
            plain = row;
            ByteMapKnee map;
            ASSERT_TRUE(ByteMap_MakeKnee(191, 172, 200, &map));
            // Starting at byte 1 makes the row unaligned, and the bytes around it must come
            // through unchanged in both copies.
            ByteMap_RowPlain(map.table, plain.data() + 1, n);
            ByteMap_KneeRow(map, row.data() + 1, n);
            ASSERT_EQ(row, plain) << n;
        }
    }
    ByteMapKnee map;
    // The refused lines break one rule each: K not below L, a white level above 255, and K of
    // zero.
    EXPECT_FALSE(ByteMap_MakeKnee(10, 10, 20, &map));
    EXPECT_FALSE(ByteMap_MakeKnee(10, 5, 256, &map));
    EXPECT_FALSE(ByteMap_MakeKnee(10, 0, 20, &map));
}

TEST(PixelMath, BoxAverageMatchesTheShortenedWindows) {
    const int32_t ramp[7] = {1, 2, 3, 4, 5, 6, 7};
    int32_t out[7];
    // Near an end the window shrinks on both sides alike, so it stays centred and a straight ramp
    // passes unchanged. A window cut on one side only would bend its ends.
    Math_BoxAverage(ramp, out, 7, 2);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(out[k], ramp[k]);

    const int32_t v[9] = {0, 10, 0, 0, 9, 0, 0, 0, 100};
    int32_t o[9];
    Math_BoxAverage(v, o, 9, 2);
    // Half the window size is added before dividing, which rounds to the nearest: 1 for three
    // values, 2 for five. Entry 1 is 11 / 3 = 3, and entry 6 is 111 / 5 = 22. The first and last
    // entries are their own average.
    const int32_t expect[9] = {0, (0 + 10 + 0 + 1) / 3, (19 + 2) / 5, (19 + 2) / 5, (9 + 2) / 5, (9 + 2) / 5,
                               (9 + 100 + 2) / 5, (100 + 1) / 3, 100};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(o[k], expect[k]) << k;

    // A radius wider than the array is narrowed rather than read outside it.
    const int32_t three[3] = {3, 6, 9};
    int32_t o3[3];
    Math_BoxAverage(three, o3, 3, 5);
    EXPECT_EQ(o3[0], 3);
    EXPECT_EQ(o3[1], 6);
    EXPECT_EQ(o3[2], 9);
}

TEST(PixelMath, Solve3AndDeterminant) {
    const double m[9] = {2, 1, -1, -3, -1, 2, -2, 1, 2};
    const double r[3] = {8, -11, -3};
    double x = 0, y = 0, z = 0;
    // The rows are the equations; the first reads 2 * 2 + 3 + 1 = 8 for the solution 2, 3, -1.
    ASSERT_EQ(Math_Solve3(m, r, &x, &y, &z), 0);
    EXPECT_NEAR(x, 2, 1e-12);
    EXPECT_NEAR(y, 3, 1e-12);
    EXPECT_NEAR(z, -1, 1e-12);
    // The second row is twice the first, so there is no unique solution. The call returns -10 and
    // leaves the results as they were, which the value 42 shows.
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    x = y = z = 42;
    EXPECT_EQ(Math_Solve3(singular, r, &x, &y, &z), -10);
    EXPECT_EQ(x, 42);
    EXPECT_EQ(z, 42);
    EXPECT_DOUBLE_EQ(Math_Det3(1, 0, 0, 0, 2, 0, 0, 0, 3), 6);
    // Values smaller than 1 in size are pushed out to 1 or -1 with their sign kept; larger ones
    // pass unchanged, fractions included.
    EXPECT_EQ(Math_AwayFromZeroUnit(0.2), 1);
    EXPECT_EQ(Math_AwayFromZeroUnit(-0.0001), -1);
    EXPECT_EQ(Math_AwayFromZeroUnit(-3.5), -3.5);
}

TEST(PixelMath, DistancesToLines) {
    EXPECT_DOUBLE_EQ(Geom_Distance(0, 0, 3, 4), 5);
    EXPECT_DOUBLE_EQ(Geom_DistanceToLine(0, 0, 10, 0, 5, 3), 3);
    // The sign depends on the direction from the first line point to the second: going towards
    // larger x, points with larger y are negative. Swapping the two points would flip it.
    EXPECT_DOUBLE_EQ(Geom_SignedDistanceToLine(0, 0, 10, 0, 5, 3), -3);
    EXPECT_DOUBLE_EQ(Geom_SignedDistanceToLine(0, 0, 10, 0, 5, -3), 3);
    // Two equal points define no direction, so the distance to that point is used: sides 3 and 4
    // give 5.
    EXPECT_DOUBLE_EQ(Geom_DistanceToLine(1, 1, 1, 1, 4, 5), 5);  // coinciding line points
}

TEST(PixelRows, ApplyMarginEmptiesEdgeRowsAndClampsTheOthers) {
    int32_t first[6] = {0, 0, 5, 0, 0, 0}, last[6] = {9, 9, 9, 3, 9, 9};
    // The arguments are width 10, height 6 and margin 2. Rows 0, 1, 4 and 5 get 9999 and -9999, a
    // reversed range that a loop from first to last skips. In the other rows first is raised to 2
    // and last lowered to 10 - 2 = 8; ends already inside stay.
    RowRange_ApplyMargin(10, 6, 2, first, last);
    EXPECT_EQ(first[0], 9999);
    EXPECT_EQ(last[1], -9999);
    EXPECT_EQ(first[2], 5);
    EXPECT_EQ(last[2], 8);
    EXPECT_EQ(first[3], 2);
    EXPECT_EQ(last[3], 3);
    EXPECT_EQ(first[4], 9999);
    EXPECT_EQ(last[5], -9999);
}

TEST(PixelRows, WhiteOutsideTetraWhitensWholeBytesOutside) {
    ImageOwner im = MakeImage(1, 1, 64, 6);  // zeroed: all black
    // Whole bytes are written, so the result is coarser than the tetragon. In rows 1 to 4 byte 3
    // alone, columns 24 to 31, keeps its black pixels; columns 20 to 23 and 32 to 44 turn white
    // with their bytes.
    Bits_WhiteOutsideTetra(im.get(), Rect(20, 1, 44, 4));
    for (int y = 0; y < 6; ++y) {
        const bool outside = y == 0 || y == 5;
        for (int i = 0; i < 8; ++i) {
            uint8_t expect;
            if (outside)
                expect = 0xFF;
            else
                // first 20 -> bytes 0..2 white; last 44 -> from byte 44/8 - 1 = 4 white.
                expect = (i <= 2 || i >= 4) ? 0xFF : 0x00;
            EXPECT_EQ(im->rows[y][i], expect) << y << ":" << i;
        }
    }
}

// The result depends on the machine that runs the test. MMX belongs to the x86-64 baseline, so the
// answer is 1 on such processors.
TEST(PixelCpu, MmxIsPresentOnThisProcessor) { EXPECT_EQ(Cpu_HasMMX(), 1); }
