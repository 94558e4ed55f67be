// Quarter turns: the small gray vectors, the pixel mapping on 1-bit images with
// partial blocks, four turns as identity, and netpbm's pamflip as reference.
#include <gtest/gtest.h>

#include "engine/core/toolkit/Rotate90.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

namespace {

// Source pixel that the mapping puts at output (r, c).
void SourceOf(int type, int W, int H, int r, int c, int* sx, int* sy) {
    // Type 1 turns counterclockwise, so output row 0 is the source's last column. With W = 3 and H
    // = 2, output (0, 0) reads sx = 2, sy = 0; type 3 reads sx = 0, sy = 1 there, the bottom left
    // pixel.
    if (type == 1) {
        *sy = c;
        *sx = W - 1 - r;
    } else if (type == 2) {
        *sy = H - 1 - r;
        *sx = W - 1 - c;
    } else {
        *sy = H - 1 - c;
        *sx = r;
    }
}

}  // namespace

TEST(Rotate, GrayVectorsOfTheThreeTurns) {
    ImageOwner src = MakeImage(8, 1, 3, 2, 100, 200);
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) src->rows[i / 3][i % 3] = px[i];
    // The source rows are 1 2 3 and 4 5 6; w and h are the expected output size. Type 1 takes the
    // columns from right to left, giving rows 3 6, 2 5 and 1 4, while type 2 stays 3 by 2 and
    // reads backwards.
    const struct {
        int type, w, h;
        uint8_t v[6];
    } cases[] = {{1, 2, 3, {3, 6, 2, 5, 1, 4}}, {3, 2, 3, {4, 1, 5, 2, 6, 3}}, {2, 3, 2, {6, 5, 4, 3, 2, 1}}};
    for (auto& c : cases) {
        ImageOwner out;
        ASSERT_EQ(Rotate_QuarterTurns(src, out.get(), c.type), 0);
        ASSERT_EQ(out->width, c.w);
        ASSERT_EQ(out->height, c.h);
        // A quarter turn swaps the axes, so 100 and 200 dpi must change places with them; a half
        // turn keeps both.
        EXPECT_EQ(out->xDpi, c.type == 2 ? 100 : 200);
        EXPECT_EQ(out->yDpi, c.type == 2 ? 200 : 100);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out->rows[i / c.w][i % c.w], c.v[i]) << c.type << ":" << i;
    }
}

TEST(Rotate, RefusesUnknownTypesAndFullOutputs) {
    ImageOwner src = MakeImage(8, 1, 3, 2);
    ImageOwner out;
    EXPECT_EQ(Rotate_QuarterTurns(src, out.get(), 4), -9);
    EXPECT_EQ(Rotate_QuarterTurns(src, out.get(), -1), -9);
    // This output has the very size a quarter turn of the 3 by 2 source needs, so a wrong size
    // cannot explain the -9 of those two calls.
    ImageOwner full = MakeImage(8, 1, 2, 3);
    EXPECT_EQ(Rotate_90(src, full.get()), -9);
    EXPECT_EQ(Rotate_270(src, full.get()), -9);
    EXPECT_EQ(Rotate_180(src, full.get()), -9);
    // The same output went through two refused calls above, so success here also shows that a
    // refusal leaves it usable.
    ASSERT_EQ(Rotate_QuarterTurns(src, out.get(), 0), 0);  // type 0 copies
    EXPECT_TRUE(tt::SamePixels(*src, *out));
}

TEST(Rotate, BitonalTurnsFollowThePixelMapping) {
    // Widths 9 and 17 put one pixel in the last byte, 13 puts five, and 8 and 64 fill it. Heights
    // vary too, because a quarter turn makes the height the new row length.
    const int sizes[][2] = {{9, 9}, {13, 5}, {8, 8}, {1, 1}, {17, 30}, {64, 3}, {3, 64}, {100, 37}};
    uint32_t seed = 5;
    for (auto& s : sizes) {
        const int W = s[0], H = s[1];
        ImageOwner src = MakeImage(1, 1, W, H);
        tt::FillRandom(*src, seed++, 60);
        for (int type = 1; type <= 3; ++type) {
            ImageOwner out;
            ASSERT_EQ(Rotate_QuarterTurns(src, out.get(), type), 0);
            for (int r = 0; r < out->height; ++r) {
                for (int c = 0; c < out->width; ++c) {
                    int sx, sy;
                    SourceOf(type, W, H, r, c, &sx, &sy);
                    // Bit takes the column before the row, whereas SourceOf takes the output row
                    // first.
                    ASSERT_EQ(tt::Bit(*out, c, r), tt::Bit(*src, sx, sy))
                        << W << "x" << H << " type " << type << " at " << r << "," << c;
                }
                // The row's first pixel sits in the most significant bit: padding stays clean.
                if (type == 2 && W % 8) {
                    // For W = 13 the last byte holds 5 pixels, so the mask is 0xFF >> 5 = 0x07.
                    // The check is limited to type 2 because its output keeps the width W.
                    const uint8_t padMask = uint8_t(0xFF >> (W % 8));
                    EXPECT_EQ(out->rows[r][(W - 1) / 8] & padMask, 0) << W;
                }
            }
        }
    }
}

TEST(Rotate, FourQuarterTurnsGiveBackTheSource) {
    // Pairs of bits per pixel and channels; 24 with 4 is the layout with a fourth, padding byte
    // per pixel.
    const int kinds[][2] = {{1, 1}, {8, 1}, {24, 3}, {24, 4}};
    for (auto& k : kinds) {
        ImageOwner src = MakeImage(k[0], k[1], 13, 7, 150, 300);
        tt::FillRandom(*src, 11);
        ImageOwner a, b, c, d;
        ASSERT_EQ(Rotate_QuarterTurns(src, a.get(), 1), 0);
        // The resolutions swap on each turn, so 150 by 300 becomes 300 by 150 and is back after
        // the second turn.
        EXPECT_EQ(a->xDpi, 300);
        EXPECT_EQ(a->yDpi, 150);
        ASSERT_EQ(Rotate_QuarterTurns(a, b.get(), 1), 0);
        EXPECT_EQ(b->xDpi, 150);
        ASSERT_EQ(Rotate_QuarterTurns(b, c.get(), 1), 0);
        ASSERT_EQ(Rotate_QuarterTurns(c, d.get(), 1), 0);
        EXPECT_TRUE(tt::SamePixels(*src, *d)) << k[0] << "/" << k[1];
        ImageOwner e, f;
        ASSERT_EQ(Rotate_QuarterTurns(src, e.get(), 3), 0);
        ASSERT_EQ(Rotate_QuarterTurns(e, f.get(), 1), 0);
        EXPECT_TRUE(tt::SamePixels(*src, *f, true));  // the clockwise turn leaves the padding byte
    }
}

TEST(Rotate, MatchesPamflip) {
    const struct {
        int bits, channels;
        const char* ext;
    } kinds[] = {{1, 1, "pbm"}, {8, 1, "pgm"}, {24, 3, "ppm"}};
    // pamflip counts its angles counterclockwise, which matches the type numbers: type 3 is 270
    // degrees that way, or one clockwise turn.
    const struct {
        int type;
        const char* flag;
    } turns[] = {{1, "-r90"}, {2, "-r180"}, {3, "-r270"}};
    for (auto& k : kinds) {
        // Both 37 and 21 leave 5 pixels in the last byte at 1 bit, so partial bytes occur before
        // and after a quarter turn.
        ImageOwner src = MakeImage(k.bits, k.channels, 37, 21);
        tt::FillRandom(*src, 3);
        const std::string in = tt::TempPath(std::string("rot_in.") + k.ext);
        ASSERT_TRUE(tt::WritePnm(*src, in));
        for (auto& t : turns) {
            const std::string ref = tt::TempPath(std::string("rot_ref.") + k.ext);
            // The reference comes from the external pamflip tool, so the test cannot pass where
            // that command does not run.
            ASSERT_EQ(tt::Run(std::string("pamflip ") + t.flag + " " + in + " > " + ref), 0);
            ImageOwner expected, out;
            ASSERT_TRUE(tt::ReadPnm(ref, expected));
            ASSERT_EQ(Rotate_QuarterTurns(src, out.get(), t.type), 0);
            EXPECT_TRUE(tt::SamePixels(*expected, *out)) << k.ext << " " << t.flag;
            std::remove(ref.c_str());
        }
        std::remove(in.c_str());
    }
}

TEST(Rotate, ClockwiseTurnOfFourChannelsLeavesThePaddingByte) {
    ImageOwner src = MakeImage(24, 4, 2, 1);
    const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(px, px + 8, src->rows[0]);
    ImageOwner cw, acw;
    ASSERT_EQ(Rotate_270(src, cw.get()), 0);
    ASSERT_EQ(Rotate_90(src, acw.get()), 0);
    // Anticlockwise: right column on top, all four bytes moved.
    EXPECT_EQ(acw->rows[0][0], 5);
    // Two pixels side by side become a column: row 0 holds 5 to 8 and row 1 holds 1 to 4, so byte
    // 3 is 8, then 4.
    EXPECT_EQ(acw->rows[0][3], 8);
    EXPECT_EQ(acw->rows[1][3], 4);
    // Clockwise: the left column on top, colour bytes moved.
    EXPECT_EQ(cw->rows[0][0], 1);
    // Byte 3 is not asserted for this direction, since the clockwise turn does not carry it over.
    EXPECT_EQ(cw->rows[0][2], 3);
    EXPECT_EQ(cw->rows[1][2], 7);
}

TEST(Rotate, ShiftRowLeft) {
    ImageOwner im = MakeImage(1, 1, 16, 1, 300, 300, 2);  // pixel bytes fill the stride? stride 4, two pixel bytes
    im->rows[0][0] = 0x0F;
    im->rows[0][1] = 0xF0;
    im->rows[0][2] = 0xAA;
    EXPECT_EQ(Bits_ShiftRowLeft(im.get(), 0, 0), 0);
    EXPECT_EQ(im->rows[0][0], 0x0F);
    // A whole byte is too far for this shift and gives -2. The row must stay as it was, or the
    // next shift by 4 would not give the values below.
    EXPECT_EQ(Bits_ShiftRowLeft(im.get(), 0, 8), -2);
    EXPECT_EQ(Bits_ShiftRowLeft(im.get(), 0, 4), 0);
    // 0x0F moved up by 4 gives 0xF0, and the high half of 0xF0 fills in 0x0F, together 0xFF.
    EXPECT_EQ(im->rows[0][0], 0xFF);
    EXPECT_EQ(im->rows[0][1], 0x0A);  // the byte after the pixel bytes comes in
}
