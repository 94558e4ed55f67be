// Run lists, spans, rectangles and shifted bit copies of 1-bit images.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Pixel.h"
#include "tests/engine/core/toolkit/RegionImages.h"

using tt::MakeImage;

namespace {

// Keeps only the three run fields that the tests compare; a BitRun has two more, which are left
// out.
struct RunRec {
    int row, first, last;
    bool operator==(const RunRec& o) const { return row == o.row && first == o.first && last == o.last; }
};

// Reads exactly n entries, so n must not be more than the list's own count.
std::vector<RunRec> Runs(const BitRun* r, int n) {
    std::vector<RunRec> v;
    for (int i = 0; i < n; ++i) v.push_back({r[i].row, r[i].first, r[i].last});
    return v;
}

// Runs of value v, found pixel by pixel.
std::vector<RunRec> ReferenceRuns(const EngineImage& im, int v) {
    std::vector<RunRec> out;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width;) {
            // e stops one past the end of the run, hence e - 1 as the inclusive last column. Runs
            // of the other colour are stepped over whole.
            int e = x;
            while (e < im.width && tt::Bit(im, e, y) == tt::Bit(im, x, y)) ++e;
            if (tt::Bit(im, x, y) == v) out.push_back({y, x, e - 1});
            x = e;
        }
    return out;
}

}  // namespace

TEST(BitsRuns, AllBlackRowsAndASmallRow) {
    ImageOwner black = MakeImage(1, 1, 10, 3);
    RunList list;
    ASSERT_EQ(RunList_Build(black, &list), 0);
    // Runs end with their row: three black rows stay three runs although the black continues from
    // one row to the next.
    EXPECT_EQ(list.zeroCount, 3);
    EXPECT_EQ(list.oneCount, 0);
    EXPECT_EQ(Runs(list.zeroRuns, 3), (std::vector<RunRec>{{0, 0, 9}, {1, 0, 9}, {2, 0, 9}}));
    EXPECT_EQ(list.zeroRowStart[0], 0);
    EXPECT_EQ(list.zeroRowStart[1], 1);
    EXPECT_EQ(list.zeroRowStart[2], 2);
    RunList_Free(&list);
    // Free resets the pointer, which is what lets the second call find nothing to release and lets
    // the list be built again.
    EXPECT_EQ(list.zeroRuns, nullptr);
    RunList_Free(&list);  // repeatable

    ImageOwner row = MakeImage(1, 1, 4, 1);
    tt::FromText(row, {"0110"});
    ASSERT_EQ(RunList_Build(row, &list), 0);
    EXPECT_EQ(Runs(list.zeroRuns, list.zeroCount), (std::vector<RunRec>{{0, 0, 0}, {0, 3, 3}}));
    EXPECT_EQ(Runs(list.oneRuns, list.oneCount), (std::vector<RunRec>{{0, 1, 2}}));
    RunList_Free(&list);
}

// Odd widths can add (width + 1) / 2 runs of one kind in a single row; the
// arrays must grow before such a row, not after it (checked under ASan).
TEST(BitsRuns, OddWidthAlternatingRowsStayInsideTheArrays) {
    // A row "010" of width 3 has (3 + 1) / 2 = 2 zero runs and one run of ones, so two rows give 4
    // and 2.
    ImageOwner im = MakeImage(1, 1, 3, 2);
    tt::FromText(im, {"010", "010"});
    RunList list;
    ASSERT_EQ(RunList_Build(im, &list), 0);
    EXPECT_EQ(list.zeroCount, 4);
    EXPECT_EQ(list.oneCount, 2);
    EXPECT_EQ(list.zeroRowStart[1], 2);
    EXPECT_EQ(list.oneRowStart[1], 1);
    RunList_Free(&list);

    // Columns 0, 2, ... 40 are black, 21 per row, and the 20 odd ones are white, so each row has
    // 41 runs in all.
    ImageOwner stripes = MakeImage(1, 1, 41, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 41; ++x) tt::PutBit(*stripes, x, y, x % 2);
    ASSERT_EQ(RunList_Build(stripes, &list), 0);
    EXPECT_EQ(list.zeroCount, 21 * 60);
    EXPECT_EQ(list.oneCount, 20 * 60);
    RunList_Free(&list);
}

TEST(BitsRuns, MatchPixelScanOnRandomImages) {
    const int sizes[][2] = {{1, 1}, {7, 5}, {8, 3}, {33, 17}, {130, 40}};
    uint32_t seed = 3;
    // The percentage of white changes the mix from long black runs to long white ones.
    for (auto& s : sizes)
        for (int white : {5, 50, 95}) {
            ImageOwner im = MakeImage(1, 1, s[0], s[1]);
            tt::FillRandom(*im, seed++, white);
            RunList list;
            ASSERT_EQ(RunList_Build(im, &list), 0);
            for (int v = 0; v < 2; ++v) {
                const BitRun* runs = v ? list.oneRuns : list.zeroRuns;
                const int n = v ? list.oneCount : list.zeroCount;
                const int32_t* start = v ? list.oneRowStart : list.zeroRowStart;
                const auto ref = ReferenceRuns(*im, v);
                ASSERT_EQ(Runs(runs, n), ref) << s[0] << "x" << s[1];
                // The start index is checked only at the first run of a row; rows with no run of
                // this colour are left out.
                for (int i = 0; i < n; ++i)
                    if (i == 0 || runs[i].row != runs[i - 1].row) {
                        EXPECT_EQ(start[runs[i].row], i);
                    }
            }
            RunList_Free(&list);
        }
}

// Long runs (passed a word at a time) that end anywhere, also at and past the
// last whole word of a row, with random bits in the row's padding.
TEST(BitsRuns, LongRunsMatchPixelScanWithNoisyPadding) {
    std::mt19937 rng(11);
    // Many of the widths lie just below, at and just above 64, 72 and 128, where the last whole
    // word of a row ends.
    for (int width : {9, 63, 64, 65, 71, 72, 73, 127, 128, 129, 200, 513, 2480}) {
        ImageOwner im = MakeImage(1, 1, width, 24);
        for (int y = 0; y < 24; ++y) {
            int v = int(rng() & 1);
            for (int x = 0; x < width;) {
                // Every third row has runs of 1 to 8 pixels, the others up to 400, so short and
                // word-crossing runs both occur.
                const int len = 1 + int(rng() % (y % 3 == 0 ? 8u : 400u));
                for (int k = x; k < std::min(width, x + len); ++k) tt::PutBit(*im, k, y, v);
                x += len;
                v ^= 1;
            }
            // Flips random bits from the width to the end of the stride. A run reaching the last
            // pixel must still end at width - 1, whatever the padding holds.
            uint8_t* row = im->rows[y];
            for (int bit = width; bit < im->stride * 8; ++bit)
                if (rng() & 1) row[bit >> 3] ^= uint8_t(0x80 >> (bit & 7));
        }
        RunList list;
        ASSERT_EQ(RunList_Build(im, &list), 0);
        EXPECT_EQ(Runs(list.zeroRuns, list.zeroCount), ReferenceRuns(*im, 0)) << width;
        EXPECT_EQ(Runs(list.oneRuns, list.oneCount), ReferenceRuns(*im, 1)) << width;
        RunList_Free(&list);
    }
}

TEST(BitsRuns, RefusesImagesBeyondSixteenBitCoordinates) {
    // Run columns are 16-bit signed numbers that end at 32767, so a row of 40000 cannot be
    // described.
    ImageOwner wide = MakeImage(1, 1, 40000, 1);
    RunList list;
    EXPECT_EQ(RunList_Build(wide, &list), -9);
    EXPECT_EQ(list.zeroRuns, nullptr);
    ImageOwner gray = MakeImage(8, 1, 4, 4);
    EXPECT_EQ(RunList_Build(gray, &list), -9);
}

TEST(BitsRuns, ClearAndSetRunsAtAnOffset) {
    ImageOwner im = MakeImage(1, 1, 16, 4);
    Image_Fill(im.get(), 0xFF);
    // The offset is subtracted from the run: columns 5..9 minus 3 give 2..6, and row 12 minus 10
    // gives row 2. The second run lands on row 3 but at columns 97 to 117, past the 16-pixel
    // width.
    const BitRun runs[2] = {{12, 5, 9, 0, 0}, {13, 100, 120, 0, 0}};  // the second lies outside
    ASSERT_EQ(Bits_ClearRuns(2, runs, im.get(), 3, 10), 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(tt::Bit(*im, x, 2), (x >= 2 && x <= 6) ? 0 : 1) << x;
    ASSERT_EQ(Bits_SetRuns(1, runs, im.get(), 3, 10), 0);
    EXPECT_EQ(tt::Bit(*im, 4, 2), 1);
    ImageOwner gray = MakeImage(8, 1, 16, 4);
    // This pixel lies under the first run, so its 7 shows that the refusal comes before any write.
    gray->rows[2][4] = 7;
    EXPECT_EQ(Bits_ClearRuns(1, runs, gray.get(), 3, 10), -9);
    EXPECT_EQ(gray->rows[2][4], 7);
}

TEST(BitsSpans, FillRectClampsAndSpansCrossBytes) {
    ImageOwner im = MakeImage(1, 1, 20, 5);
    // Both corners are inclusive, and columns -5..25 are cut to 0..19.
    Bits_FillRect(im.get(), -5, 1, 25, 2, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(tt::Bit(*im, x, y), (y == 1 || y == 2) ? 1 : 0);
    // Columns 3..17 touch three bytes: the end of byte 0, all of byte 1 and the first two bits of
    // byte 2.
    Bits_ClearSpan(im.get(), 1, 3, 17);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(tt::Bit(*im, x, 1), (x < 3 || x > 17) ? 1 : 0) << x;
    // Bits 5 and 6 counted from the left are 0x04 and 0x02, together 0x06; clearing bit 6 then
    // leaves 0x04.
    Bits_SetSpan(im.get(), 4, 5, 6);
    EXPECT_EQ(im->rows[4][0], 0x06);
    Bits_FillSpan(im.get(), 4, 6, 6, 0);
    EXPECT_EQ(im->rows[4][0], 0x04);
}

TEST(BitsCopy, ByteAtShiftAndCopyShifted) {
    // Reads eight bits starting at the given bit of a byte pair. At shift 7, 0x01 << 7 is 0x80 and
    // 0x80 >> 1 is 0x40, which gives 0xC0.
    EXPECT_EQ(Bits_ByteAtShift(0x0F, 0xF0, 4), 0xFF);
    EXPECT_EQ(Bits_ByteAtShift(0xA5, 0x00, 0), 0xA5);
    EXPECT_EQ(Bits_ByteAtShift(0x01, 0x80, 7), 0xC0);

    const uint8_t src[2] = {0x1E, 0x00};  // bits 3..6 set
    uint8_t dst[2] = {0xA1, 0x55};
    // The arguments are the first source bit, the bit count and how far the bits move left; a
    // shift of 0 keeps bits 3..6 in place.
    ASSERT_EQ(Bits_CopyShifted(src, dst, 3, 4, 0), 0);
    EXPECT_EQ(dst[0], 0xBF);  // bits 0..2 and 7 of 0xA1 kept
    const uint8_t s2[2] = {0x00, 0xF0};  // bits 8..11
    uint8_t d2[2] = {0x00, 0x00};
    ASSERT_EQ(Bits_CopyShifted(s2, d2, 8, 4, 3), 0);  // onto bits 5..8
    EXPECT_EQ(d2[0], 0x07);
    EXPECT_EQ(d2[1], 0x80);

    // The first target bit is the source bit minus the shift and must lie in the first byte: 2 - 3
    // is before it and 8 - 0 after it. A count of 0 and a shift of 8 are refused too.
    const int bad[][3] = {{16, 1, 0}, {9, 1, 8}, {2, 1, 3}, {3, 0, 0}, {8, 1, 0}};
    for (auto& b : bad) EXPECT_EQ(Bits_CopyShifted(src, dst, b[0], b[1], b[2]), -9) << b[0] << b[1] << b[2];
}

TEST(BitsTables, MaskTablesAndTransposition) {
    const uint8_t* clear = Bits_ClearMaskTable();
    const uint8_t* set = Bits_SetMaskTable();
    EXPECT_EQ(set[0 * 8 + 7], 0xFF);
    // The index is first bit * 8 + last bit, both inclusive from the left. Bits 2..4 give 0x38,
    // and the clear table holds the complement, 0xC7.
    EXPECT_EQ(set[2 * 8 + 4], 0x38);
    EXPECT_EQ(clear[2 * 8 + 4], 0xC7);
    EXPECT_EQ(set[7 * 8 + 7], 0x01);
    const uint8_t block[8] = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
    // Byte k, counted from the lowest, is column k, with row 0 in its top bit.
    const uint64_t t = Bits_TransposeBlock(block);
    EXPECT_EQ(uint8_t(t), 0x80);        // column 0 holds row 0
    EXPECT_EQ(uint8_t(t >> 56), 0x01);  // column 7 holds row 7
}

// The black-pixel counts of whole rows, byte ranges and rectangles against a
// pixel-by-pixel count, on random pages whose ranges start and end anywhere
// (the counts take eight bytes at a time inside a range).
TEST(BitsCounts, MatchAPixelCountOnRandomRanges) {
    std::mt19937 rng(5);
    for (int width : {5, 8, 63, 64, 65, 130, 517}) {
        ImageOwner im = MakeImage(1, 1, width, 9);
        tt::FillRandom(*im, uint32_t(width), 70);
        const int stride = im->stride;
        // Counts zero bits over whole bytes, so padding bits of the last byte are included, as
        // they are in Bits_CountBytes.
        auto blackBits = [&](int y, int b0, int b1) {   // bytes b0..b1 of row y, whole bytes
            int n = 0;
            for (int b = b0; b <= b1; ++b)
                for (int k = 0; k < 8; ++k) n += ((im->rows[y][b] >> (7 - k)) & 1) == 0;
            return n;
        };
        int rows = 0;
        // Bits_CountRows takes only the full bytes of a row: at width 65 the last pixel is left
        // out, and at width 5 the count is 0.
        for (int y = 0; y < 9; ++y) rows += width / 8 > 0 ? blackBits(y, 0, width / 8 - 1) : 0;
        EXPECT_EQ(Bits_CountRows(*im), rows) << width;
        for (int t = 0; t < 40; ++t) {
            const int y0 = int(rng() % 9), y1 = y0 + int(rng() % (9 - y0));
            const int b0 = int(rng() % stride), b1 = b0 + int(rng() % (stride - b0));
            int bytes = 0;
            for (int y = y0; y <= y1; ++y) bytes += blackBits(y, b0, b1);
            // The row comes before the byte here, while Bits_CountRect takes x before y.
            EXPECT_EQ(Bits_CountBytes(*im, y0, b0, y1, b1), bytes) << width << " " << b0 << ".." << b1;
            const int x0 = int(rng() % width), x1 = x0 + int(rng() % (width - x0));
            int rect = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) rect += tt::Bit(*im, x, y) == 0;
            // Unlike the byte count, the rectangle is exact to the pixel at both ends.
            EXPECT_EQ(Bits_CountRect(*im, x0, y0, x1, y1), rect) << width << " " << x0 << ".." << x1;
        }
    }
}
