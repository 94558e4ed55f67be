// Speckle removal and thinning: the byte-parallel passes against a slow
// pixel-by-pixel statement of their rules on random and structured images,
// the rules' own edge cases, and the window growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Thin.h"
#include "tests/engine/core/toolkit/AnalysisImages.h"
#include "tests/engine/core/toolkit/ThinReference.h"

using namespace toolkit_test;

namespace {

// Random 1-bit image: white with black pixels of the given density, or blobs.
void RandomImage(ImageOwner& o, int w, int h, uint32_t seed, int kind) {
    // The seed alone decides the drawing for a given size and kind, so the seed printed in a
    // failure message is enough to rebuild that image.
    std::mt19937 rng(seed);
    std::vector<std::string> rows(h, std::string(w, '.'));
    if (kind == 0) {
        // The density is drawn once per image, from 40 to 339 black pixels in a thousand, so runs
        // range from nearly empty to crowded.
        const int per1000 = 40 + static_cast<int>(rng() % 300);
        for (auto& r : rows)
            for (auto& c : r) c = static_cast<int>(rng() % 1000) < per1000 ? '#' : '.';
    } else {
        // The number of blobs grows with the area and rounds down: 8 by 5 gets one, 3 by 3 gets
        // none. Blobs are 1 to 5 pixels a side and are cut off at the right and bottom edges by
        // the std::min bounds.
        for (int k = 0; k < w * h / 40; ++k) {
            int x = rng() % w, y = rng() % h, bw = 1 + rng() % 5, bh = 1 + rng() % 5;
            for (int yy = y; yy < std::min(h, y + bh); ++yy)
                for (int xx = x; xx < std::min(w, x + bw); ++xx) rows[yy][xx] = '#';
        }
        // Single pixels of either colour are scattered over the blobs, which opens holes in them
        // as well as adding specks beside them.
        for (int k = 0; k < w * h / 30; ++k) rows[rng() % h][rng() % w] = rng() % 2 ? '#' : '.';
    }
    MakeBitonal(o, rows);
    // Padding bits hold noise too: the passes read bytes as they are.
    const int nb = (w + 7) / 8;
    // For width 13 the mask is 0xFF >> 5 = 0x07, the three bits after the last pixel. A width that
    // is a multiple of 8 has no padding and is skipped, since the shift would then give 0xFF and
    // whiten real pixels.
    if (w % 8)
        for (int y = 0; y < h; ++y)
            if (rng() % 2) o->rows[y][nb - 1] |= static_cast<uint8_t>(0xFF >> (w % 8));
}

// Compares whole bytes, padding included, so width 13 is checked over 16 columns. The ASSERT
// leaves only this helper, so callers have to look at HasFatalFailure themselves to stop.
void ExpectSame(const ImageOwner& o, const thin_ref::Pix& ref, const std::string& what) {
    const int nb = (o->width + 7) / 8;
    for (int y = 0; y < o->height; ++y)
        for (int c = 0; c < nb * 8; ++c) {
            int got = (o->rows[y][c >> 3] >> (7 - (c & 7))) & 1;
            ASSERT_EQ(got, ref.p[y][c]) << what << " row " << y << " column " << c;
        }
}

struct Shape {
    int w, h;
};
// Widths both on and off a byte boundary, down to images with hardly any interior, where row and
// column limits can meet or cross.
const Shape kShapes[] = {{8, 5}, {13, 9}, {16, 16}, {37, 23}, {64, 31}, {71, 40}, {9, 4}, {3, 3}};

TEST(SpeckleDifferential, MatchesTheRuleOnRandomImages) {
    // The rectangle is the same for all shapes, so on small ones such as 8 by 5 it reaches past
    // the image and has to be cut down to it.
    const int32_t rect[4] = {5, 2, 30, 17};
    // The seed moves on once per repetition, not per pass, so the four passes, with and without
    // the rectangle, all start from the same picture.
    uint32_t seed = 1;
    for (const Shape& s : kShapes)
        for (int kind = 0; kind < 2; ++kind)
            for (int rep = 0; rep < 6; ++rep, ++seed)
                for (int pass = 0; pass < 4; ++pass)
                    for (int useRect = 0; useRect < 2; ++useRect) {
                        ImageOwner o;
                        RandomImage(o, s.w, s.h, seed, kind);
                        // The reference has to be built before the pass runs, because the pass
                        // changes the image in place.
                        thin_ref::Pix ref(*o);
                        const int32_t* r = useRect ? rect : nullptr;
                        switch (pass) {
                        case 0:
                            Speck_FillSingle(*o, 1, r);
                            thin_ref::Single(ref, r, true);
                            break;
                        case 1:
                            Speck_FillSingle(*o, 0, r);
                            thin_ref::Single(ref, r, false);
                            break;
                        case 2:
                            Speck_FillSmall(*o, 1, r);
                            // The two region numbers follow the flag: 1 and 2 for flag 1, 2 and 2
                            // for flag 0. Mixing them up would make the reference treat one border
                            // row differently from the pass.
                            thin_ref::Small(ref, thin_ref::Region(ref, r, 1, 2), true, nullptr);
                            break;
                        case 3:
                            Speck_FillSmall(*o, 0, r);
                            thin_ref::Small(ref, thin_ref::Region(ref, r, 2, 2), false, nullptr);
                            break;
                        }
                        ExpectSame(o, ref,
                                   "pass " + std::to_string(pass) + " size " + std::to_string(s.w) +
                                       "x" + std::to_string(s.h) + " seed " + std::to_string(seed) +
                                       (useRect ? " rect" : ""));
                        // Stops at the first image that differs; otherwise the remaining
                        // combinations would go on running after the failure.
                        if (HasFatalFailure()) return;
                    }
}

TEST(SpeckleDifferential, CountedPassesRecordCellsAsTheRule) {
    uint32_t seed = 100;
    for (const Shape& s : kShapes)
        for (int rep = 0; rep < 6; ++rep, ++seed)
            for (int flag = 0; flag < 2; ++flag) {
                ImageOwner o;
                RandomImage(o, s.w, s.h, seed, rep % 2);
                thin_ref::Pix ref(*o);
                // Cells per row are the width divided by 8, rounded up, plus one spare: width 13
                // gives 2 + 1 = 3. The number of cell rows has slack too, height 9 giving 1 + 2 =
                // 3, so the array holds 9 cells.
                const int cell = 8, perRow = (s.w + cell - 1) / cell + 1;
                // Minimums start far too high and maximums below zero, so the first speck recorded
                // in a cell replaces them. Both arrays start from this value, which makes
                // untouched cells compare equal.
                const SpeckleCell init{0, 999999, -1, 999999, -1};
                std::vector<SpeckleCell> got(perRow * (s.h / cell + 2), init), want = got;
                // Starting at -1 rather than 0 shows up a pass that leaves the count unwritten
                // when there is nothing to count.
                int32_t count = -1;
                Thin_Pass(*o, flag, &count, got.data(), cell, perRow);
                thin_ref::Count rc;
                rc.cells = &want;
                rc.cellSize = cell;
                rc.perRow = perRow;
                // The region is written out here instead of coming from Region: it starts at row 1
                // for flag 1 and row 2 for flag 0, has h - 2 as its row limit, and spans all bytes
                // of a row.
                thin_ref::Small(ref, thin_ref::Rect{flag ? 1 : 2, s.h - 2, 0, ref.nb}, flag == 1, &rc);
                ExpectSame(o, ref, "counted " + std::to_string(flag) + " seed " + std::to_string(seed));
                EXPECT_EQ(count, rc.count);
                // Only the count and two of the four bounds are held to the rule here. The
                // white-word test further down compares all four, but between the two processor
                // forms.
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].count, want[i].count) << i;
                    EXPECT_EQ(got[i].minColumn, want[i].minColumn) << i;
                    EXPECT_EQ(got[i].maxRow, want[i].maxRow) << i;
                }
                if (HasFatalFailure()) return;
            }
}

TEST(ThinningDifferential, PairPassesAndCleanupMatchTheRule) {
    uint32_t seed = 500;
    for (const Shape& s : kShapes)
        for (int kind = 0; kind < 2; ++kind)
            for (int rep = 0; rep < 6; ++rep, ++seed)
                for (int pass = 0; pass < 3; ++pass) {
                    ImageOwner o;
                    RandomImage(o, s.w, s.h, seed, kind);
                    thin_ref::Pix ref(*o);
                    // PairPasses stands for two entry points: with false it matches the table
                    // pass, with true the full skeleton. Cleanup is a separate rule with no status
                    // to check.
                    if (pass == 0) {
                        ASSERT_EQ(Thin_TablePass(*o), 0);
                        thin_ref::PairPasses(ref, false);
                    } else if (pass == 1) {
                        ASSERT_EQ(Thin_Skeleton(*o), 0);
                        thin_ref::PairPasses(ref, true);
                    } else {
                        Thin_CleanupPass(*o);
                        thin_ref::Cleanup(ref);
                    }
                    ExpectSame(o, ref, "thinning pass " + std::to_string(pass) + " seed " +
                                           std::to_string(seed));
                    if (HasFatalFailure()) return;
                }
}

// Pages that are mostly white, with runs of white bytes longer than a word
// between small blobs (some at row ends and word edges): every pass gives the
// rule's pixels, and the counted pass its cells, whether it passes white
// bytes one at a time (plain forms) or a word at a time.
TEST(ThinningDifferential, PassesOverWhiteWordsGiveThePlainPixels) {
    std::mt19937 rng(59);
    for (int trial = 0; trial < 40; ++trial) {
        // Widths run from 65 to 324, so a row has at least 9 bytes and thus more than one 64-bit
        // word.
        const int w = 65 + int(rng() % 260), h = 6 + int(rng() % 20);
        std::vector<std::string> rows(h, std::string(w, '.'));
        for (int k = 0, n = 1 + int(rng() % 12); k < n; ++k) {
            // About one blob in three is placed on purpose: half of those start in the last four
            // columns, the others within one pixel of a multiple of 64, such as 63, 64 or 65. The
            // result can be -1 or lie past the right edge, which the clipping below must absorb.
            const int x = rng() % 3 == 0 ? (rng() % 2 ? w - 1 - int(rng() % 4) : 64 * int(rng() % 5) - 1 + int(rng() % 3))
                                         : int(rng() % w);
            const int y = int(rng() % h), bw = 1 + int(rng() % 4), bh = 1 + int(rng() % 4);
            for (int yy = y; yy < std::min(h, y + bh); ++yy)
                for (int xx = std::max(x, 0); xx < std::min(w, x + bw); ++xx) rows[yy][xx] = rng() % 5 ? '#' : '.';
        }
        // Passes 0 to 5 are compared with the rule and between the two forms; pass 6, the counted
        // one, only between the forms.
        for (int pass = 0; pass < 7; ++pass) {
            ImageOwner page[2];
            std::vector<SpeckleCell> cells[2];
            int32_t counts[2] = {-1, -1};
            const int cell = 16, perRow = (w + cell - 1) / cell + 1;
            for (int form = 0; form < 2; ++form) {
                // The limit is set before the pass is called and lives to the end of this
                // iteration, so page[0] comes from the plain forms and page[1] from a run allowed
                // to go up to AVX2.
                CpuFormsLimit limit(form == 0 ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
                MakeBitonal(page[form], rows);
                cells[form].assign(size_t(perRow) * (h / cell + 2), SpeckleCell{0, 999999, -1, 999999, -1});
                EngineImage& o = *page[form];
                switch (pass) {
                case 0: Speck_FillSingle(o, 1, nullptr); break;
                case 1: Speck_FillSingle(o, 0, nullptr); break;
                case 2: Speck_FillSmall(o, 1, nullptr); break;
                case 3: Speck_FillSmall(o, 0, nullptr); break;
                case 4: ASSERT_EQ(Thin_TablePass(o), 0); break;
                case 5: Thin_CleanupPass(o); break;
                default: Thin_Pass(o, 1, &counts[form], cells[form].data(), cell, perRow); break;
                }
            }
            // Both pages have been altered by now, so the reference needs a new image drawn from
            // the same rows.
            ImageOwner original;
            MakeBitonal(original, rows);
            thin_ref::Pix ref(*original);
            switch (pass) {
            case 0: thin_ref::Single(ref, nullptr, true); break;
            case 1: thin_ref::Single(ref, nullptr, false); break;
            case 2: thin_ref::Small(ref, thin_ref::Region(ref, nullptr, 1, 2), true, nullptr); break;
            case 3: thin_ref::Small(ref, thin_ref::Region(ref, nullptr, 2, 2), false, nullptr); break;
            case 4: thin_ref::PairPasses(ref, false); break;
            case 5: thin_ref::Cleanup(ref); break;
            default: break;
            }
            const std::string what = "pass " + std::to_string(pass) + " trial " + std::to_string(trial);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(page[0]->rows[y], page[1]->rows[y], size_t((w + 7) / 8)), 0) << what << " row " << y;
            // The two pages were just found equal byte for byte, so comparing one of them with the
            // rule covers both. For pass 6 the reference was never advanced, hence the exclusion.
            if (pass < 6) ExpectSame(page[1], ref, what);
            // Only pass 6 writes counts and cells; for the others both sides still hold their
            // starting values and agree trivially.
            EXPECT_EQ(counts[0], counts[1]) << what;
            for (size_t i = 0; i < cells[0].size(); ++i) {
                EXPECT_EQ(cells[0][i].count, cells[1][i].count) << what;
                EXPECT_EQ(cells[0][i].minColumn, cells[1][i].minColumn) << what;
                EXPECT_EQ(cells[0][i].maxColumn, cells[1][i].maxColumn) << what;
                EXPECT_EQ(cells[0][i].minRow, cells[1][i].minRow) << what;
                EXPECT_EQ(cells[0][i].maxRow, cells[1][i].maxRow) << what;
            }
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Speckle, SinglePixelsAndDiagonalPairs) {
    // The passes work in place, so the 8-neighbour and 4-neighbour forms each get their own copy
    // of the picture.
    ImageOwner lone8, lone4, diag8, diag4;
    const std::vector<std::string> lone = {"..........", "..........", "..........",
                                           "....#.....", "..........", "..........",
                                           ".........."};
    const std::vector<std::string> diag = {"..........", "..........", "..........",
                                           "....#.....", ".....#....", "..........",
                                           ".........."};
    MakeBitonal(lone8, lone);
    MakeBitonal(lone4, lone);
    MakeBitonal(diag8, diag);
    MakeBitonal(diag4, diag);
    // With no black pixel around it at all, the lone pixel is a speck under either neighbourhood,
    // and both forms must whiten it.
    Speck_FillSingle8(*lone8, nullptr);
    Speck_FillSingle4(*lone4, nullptr);
    EXPECT_EQ(Bit(*lone8, 4, 3), 1);
    EXPECT_EQ(Bit(*lone4, 4, 3), 1);
    Speck_FillSingle8(*diag8, nullptr);
    Speck_FillSingle4(*diag4, nullptr);
    // Under eight neighbours the pixels at (4,3) and (5,4) touch at a corner, so neither is alone
    // and both stay black.
    EXPECT_EQ(Bit(*diag8, 4, 3), 0);
    EXPECT_EQ(Bit(*diag8, 5, 4), 0);
    // Under four neighbours a corner contact does not count, so both pixels of the same pair are
    // removed.
    EXPECT_EQ(Bit(*diag4, 4, 3), 1);
    EXPECT_EQ(Bit(*diag4, 5, 4), 1);
}

TEST(Speckle, SquaresGoBarsStayBorderRowsKept) {
    ImageOwner sq, bar;
    MakeBitonal(sq, {"..........", "..........", "...##.....", "...##.....", "..........",
                     "..........", ".........."});
    // The square fills columns 3 and 4 of rows 2 and 3, with white all round and well away from
    // the border rows, so all four pixels must go.
    Speck_FillTwoRow(*sq, nullptr);
    for (int y = 2; y < 4; ++y)
        for (int x = 3; x < 5; ++x) EXPECT_EQ(Bit(*sq, x, y), 1) << x << "," << y;

    // One column wide but three rows tall, the bar is one row more than the small-speck passes
    // remove, so it must survive with either flag.
    const std::vector<std::string> barRows = {"..........", "..........", "....#.....",
                                              "....#.....", "....#.....", "..........",
                                              ".........."};
    for (int flag : {0, 1}) {
        ImageOwner b;
        MakeBitonal(b, barRows);
        Speck_FillSmall(*b, flag, nullptr);
        for (int y = 2; y < 5; ++y) EXPECT_EQ(Bit(*b, 4, y), 0) << flag;
    }

    // Specks on the first and last rows are never touched.
    ImageOwner edge;
    MakeBitonal(edge, {"...#......", "..........", "..........", "..........", "......#..."});
    // One image goes through all four passes in turn: 0 and 1 are the single-pixel flags, 2 and 3
    // become small-speck flags 0 and 1. Checking after every pass catches a change as soon as it
    // happens.
    for (int pass = 0; pass < 4; ++pass) {
        if (pass < 2)
            Speck_FillSingle(*edge, pass, nullptr);
        else
            Speck_FillSmall(*edge, pass - 2, nullptr);
        EXPECT_EQ(Bit(*edge, 3, 0), 0);
        EXPECT_EQ(Bit(*edge, 6, 4), 0);
    }
}

TEST(Thinning, PaddingBitsEndClearAndWhitePagesCountNothing) {
    ImageOwner o;
    RandomImage(o, 13, 12, 77, 1);
    // RandomImage sets padding on only some rows. Here columns 13 to 15 are set on all of them, so
    // finding them clear afterwards is the work of the skeleton pass.
    for (int y = 0; y < 12; ++y) o->rows[y][1] |= 0x07;
    ASSERT_EQ(Thin_Skeleton(*o), 0);
    for (int y = 0; y < 12; ++y) EXPECT_EQ(o->rows[y][1] & 0x07, 0) << y;

    ImageOwner white;
    Image_Alloc(white.get(), 1, 1, -1, 32, 20, 300, 300, 0);
    Image_Fill(white.get(), 0xFF);
    // Sixteen cells are 4 per row, 32 / 8, by 4 rows, 20 / 8 + 2.
    SpeckleCell cells[16];
    for (auto& c : cells) c = SpeckleCell{0, 999999, 0, 999999, 0};
    // The odd start value proves that the pass stores a zero itself on a page without specks.
    int32_t count = -3;
    Thin_Pass(*white, 1, &count, cells, 8, 4);
    EXPECT_EQ(count, 0);
    // The minimum column keeps its starting value only if no speck was recorded in the cell.
    for (auto& c : cells) EXPECT_EQ(c.minColumn, 999999);
}

TEST(WindowGrowth, ExtentsAndRegions) {
    // A single white pixel on black turns white every centre whose window
    // (rows and columns c-3..c+1 for g = -3, h = 1) holds it.
    std::vector<std::string> rows(20, std::string(24, '#'));
    rows[10][12] = '.';
    ImageOwner src, out;
    MakeBitonal(src, rows);
    Image_AllocFilled(*src, out.get(), 0, 0);
    ASSERT_EQ(Bits_DilateWindow(*src, out.get(), -3, 1, nullptr), 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            // A centre c sees row 10 when c - 3 <= 10 <= c + 1, which gives rows 9 to 13; the same
            // sum for column 12 gives 11 to 15.
            bool inWindow = y >= 9 && y <= 13 && x >= 11 && x <= 15;
            EXPECT_EQ(Bit(*out, x, y), inWindow ? 1 : 0) << x << "," << y;
        }
    // Extent 12 is taken as 7; in place through a work copy.
    ASSERT_EQ(Bits_DilateWindow(*src, src.get(), 12, 0, nullptr), 0);
    // Source and destination are now the same image, which destroys the picture, so this call must
    // follow the one that wrote to out. Row 17 still turns white because its window starts at 17 -
    // 7 = 10.
    EXPECT_EQ(Bit(*src, 12, 17), 1);
    EXPECT_EQ(Bit(*src, 12, 18), 0);  // beyond the region of centres
    EXPECT_EQ(Bit(*src, 19, 10), 1);  // window columns x-7..x
    // Column 12 lies in x-7..x for x from 12 to 19, so 20 is the first column too far right and 11
    // the last too far left.
    EXPECT_EQ(Bit(*src, 20, 10), 0);
    EXPECT_EQ(Bit(*src, 11, 10), 0);

    // Erosion: a black pixel clears its window, only where the mask is black.
    std::vector<std::string> w(12, std::string(16, '.'));
    w[5][7] = '#';
    std::vector<std::string> m(12, std::string(16, '#'));
    m[6][8] = '.';
    ImageOwner esrc, eout, mask;
    MakeBitonal(esrc, w);
    MakeBitonal(mask, m);
    Image_AllocFilled(*esrc, eout.get(), 0, 0);
    ASSERT_EQ(Bits_ErodeWindow(mask.get(), *esrc, eout.get(), 1, 1, nullptr), 0);
    int black = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) black += 1 - Bit(*eout, x, y);
    // The black pixel at (7,5) reaches the nine centres in columns 6 to 8 and rows 4 to 6. The
    // mask is white at (8,6), which leaves 8. Counting over the whole image also catches black
    // pixels that turn up elsewhere.
    EXPECT_EQ(black, 8);
    EXPECT_EQ(Bit(*eout, 8, 6), 1);

    ImageOwner gray;
    MakeGray(gray, 16, 12, std::vector<uint8_t>(16 * 12, 0));
    // An 8-bit image is refused with -9 whether it is the source, as here, or the destination, as
    // in the next call.
    EXPECT_EQ(Bits_DilateWindow(*gray, eout.get(), 1, 1, nullptr), -9);
    EXPECT_EQ(Bits_ErodeWindow(nullptr, *esrc, gray.get(), 1, 1, nullptr), -9);
}

}  // namespace
