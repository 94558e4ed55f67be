// Run scanning, component labelling (against ImageMagick on a random page),
// orientation and profiles, and clusters of marked pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/toolkit/Components.h"
#include "tests/engine/core/toolkit/AnalysisImages.h"
#include "tests/support/scratch.h"

using namespace toolkit_test;

namespace {

// Initialises the list before use and frees it at scope end, so a test that leaves early through a
// failed ASSERT still releases what the labelling call put there. LabelBlack fills the list
// through a pointer.
struct Labelled {
    ComponentList list;
    Labelled() { ComponentList_Init(&list); }
    ~Labelled() { ComponentList_Free(&list); }
};

// Labels the black components of an image.
EngineStatus LabelBlack(const EngineImage& im, int32_t eight, Labelled* out, int32_t limit = 1 << 30,
                        int32_t first = 0) {
    // Both tables live only until this function returns, yet the tests read the items' runs
    // afterwards, so they rely on the list not pointing into these vectors.
    std::vector<int32_t> rowStart;
    std::vector<BitRun> runs = RunsOf(im, 0, &rowStart);
    // The default limit of 1 << 30 is far above the component counts of these small pages, so
    // numbering is cut short only where a test passes its own limit.
    return Stats_LabelComponents(im, limit, first, static_cast<int32_t>(runs.size()), runs.data(),
                                 rowStart.data(), eight, &out->list);
}

// The leftmost pixel is the top bit of a byte and a set bit is white: 0x07 gives black columns 0-4
// and white 5-7, 0xFF makes 8-15 white and 0x00 makes 16-23 black. The white run therefore crosses
// a byte border, from column 5 to 15, which is 11 columns.
TEST(BitsNextRun, CountsAcrossBytesAndStopsAtTheEnd) {
    ImageOwner o;
    Image_Alloc(o.get(), 1, 1, -1, 24, 1, 300, 300, 1);
    o->rows[0][0] = 0x07;
    o->rows[0][1] = 0xFF;
    o->rows[0][2] = 0x00;
    struct Case {
        int32_t start, end, length;
        bool white;
    } cases[] = {
        {5, 20, 11, true},   // columns 5-15
        {5, 12, 7, true},    // limited by the end
        {0, 24, 5, false},   // leading black run of byte 0
        {16, 99, 8, false},  // end clamped to the width
        {7, 7, 0, true},     // empty range
    };
    for (const Case& c : cases) {
        // Starting at -1, which is non-zero, means the black cases pass only if the call really
        // writes 0.
        int32_t v = -1;
        EXPECT_EQ(Bits_NextRun(*o, 0, c.start, c.end, &v), c.length) << c.start << " " << c.end;
        EXPECT_EQ(v != 0, c.white) << c.start;
    }
    int32_t v;
    // Column 24 is the first one past the 24-pixel row, so a start there yields length 0 instead
    // of a read beyond the row.
    EXPECT_EQ(Bits_NextRun(*o, 0, 24, 30, &v), 0);
}

// Gray values 10 and 20 fall below the threshold of 100 and form one run reported as 0; 200 forms
// a run reported as 255. The second call passes end 9 on a 3-pixel row and still gets length 1, so
// the end is clamped to the width.
TEST(ScanNextRun, ClassifiesGrayAndColourByThreshold) {
    ImageOwner g;
    MakeGray(g, 3, 1, {10, 20, 200});
    int32_t v = -1;
    EXPECT_EQ(Scan_NextRun(*g, 0, 0, 3, &v, 100), 2);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Scan_NextRun(*g, 0, 2, 9, &v, 100), 1);
    EXPECT_EQ(v, 255);

    ImageOwner c;
    Image_Alloc(c.get(), 24, 3, -1, 3, 1, 300, 300, 1);
    // Only the middle byte decides the class. Pixel 0 has 255 in both other bytes and still counts
    // as black because its green is 10; pixels 1 and 2 have zeros around 150 and 160 and count as
    // white.
    const uint8_t px[9] = {255, 10, 255, 0, 150, 0, 0, 160, 0};  // green bytes 10, 150, 160
    std::copy(px, px + 9, c->rows[0]);
    EXPECT_EQ(Scan_NextRun(*c, 0, 0, 3, &v, 100), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Scan_NextRun(*c, 0, 1, 3, &v, 100), 2);
    EXPECT_EQ(v, 255);
}

TEST(RowSplitRuns, SortsRunLengthsByColour) {
    ImageOwner o;
    MakeBitonal(o, {"##...#..###"});
    int32_t firstWhite, nb, nw, black[8], white[8];
    // The range -4 to 99 reaches past both ends of the 11-pixel row and is clamped. The runs
    // alternate 2, 3, 1, 2, 3 starting with black, so black receives 2, 1, 3 and white receives 3,
    // 2, each in left-to-right order.
    ASSERT_EQ(Row_SplitRuns(*o, 0, -4, 99, &firstWhite, &nb, &nw, black, white), 0);
    EXPECT_EQ(firstWhite, 0);
    ASSERT_EQ(nb, 3);
    ASSERT_EQ(nw, 2);
    EXPECT_EQ(black[0], 2);
    EXPECT_EQ(black[1], 1);
    EXPECT_EQ(black[2], 3);
    EXPECT_EQ(white[0], 3);
    EXPECT_EQ(white[1], 2);
    // Column 3 lies inside the white run of columns 2-4, so the range opens with a cut white run,
    // followed by the black pixel at column 5 and white again.
    ASSERT_EQ(Row_SplitRuns(*o, 0, 3, 7, &firstWhite, &nb, &nw, black, white), 0);
    EXPECT_EQ(firstWhite, 1);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(nb, 1);
}

// The upper run covers columns 3-5 and the lower one 6-8, so they meet only at the corner between
// (5, 0) and (6, 1). Eight-connectivity joins them into 3 + 3 = 6 pixels; four-connectivity leaves
// two components.
TEST(LabelComponents, DiagonalContactNeedsEightConnectivity) {
    ImageOwner o;
    MakeBitonal(o, {"...###....", "......###."});
    Labelled eight, four;
    ASSERT_EQ(LabelBlack(*o, 1, &eight), 0);
    ASSERT_EQ(LabelBlack(*o, 0, &four), 0);
    EXPECT_EQ(eight.list.count, 1);
    EXPECT_EQ(eight.list.items[0].pixelCount, 6);
    EXPECT_EQ(four.list.count, 2);
}

// The two strokes look separate until row 3 joins them, so the labeller has to merge components it
// has already begun. Three rows of two runs plus the base make 7 runs, and 6 + 5 = 11 pixels.
TEST(LabelComponents, UShapeMergesIntoOneItemWithAllRuns) {
    ImageOwner o;
    MakeBitonal(o, {".#...#.", ".#...#.", ".#...#.", ".#####.", "......."});
    Labelled l;
    ASSERT_EQ(LabelBlack(*o, 0, &l, 1000, 5), 0);
    ASSERT_EQ(l.list.count, 1);
    EXPECT_EQ(l.list.firstLabel, 5);
    EXPECT_EQ(l.list.lastLabel, 5);
    const ComponentItem& it = l.list.items[0];
    EXPECT_EQ(it.label, 5);
    EXPECT_EQ(it.runCount, 7);
    EXPECT_EQ(it.pixelCount, 11);
    EXPECT_EQ(std::tie(it.firstColumn, it.firstRow, it.lastColumn, it.lastRow),
              std::make_tuple(1, 0, 5, 3));
    // The right stroke (fewer runs) was absorbed: its chain now ends the
    // component, so the item's runs start at its bottom run.
    EXPECT_EQ(std::tie(it.runs[0].row, it.runs[0].first), std::make_tuple(int16_t(2), int16_t(5)));
    // Distinct row and start-column pairs prove that the merge neither lost a run nor listed one
    // twice; runCount alone would not show a duplicate.
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < it.runCount; ++i) seen.insert({it.runs[i].row, it.runs[i].first});
    EXPECT_EQ(seen.size(), 7u);
}

TEST(LabelComponents, LabelLimitDropsTheRest) {
    ImageOwner o;
    MakeBitonal(o, {"#.#.#.#.#.", "..........", "#.#.#.#.#."});
    Labelled all, limited;
    ASSERT_EQ(LabelBlack(*o, 1, &all), 0);
    EXPECT_EQ(all.list.count, 10);
    // Numbering starts at 1 and the limit itself is not used as a label. The call still returns 0,
    // so a caller sees the cut only in the list's count and lastLabel.
    ASSERT_EQ(LabelBlack(*o, 1, &limited, 4, 1), 0);
    EXPECT_EQ(limited.list.count, 3);  // labels 1, 2, 3: numbering stops before 4
    EXPECT_EQ(limited.list.lastLabel, 3);
    // Numbered from the last run backwards: label 1 is the bottom-right dot.
    EXPECT_EQ(limited.list.items[0].firstRow, 2);
    EXPECT_EQ(limited.list.items[0].firstColumn, 8);

    // Runs out of row order are refused rather than read outside the tables.
    Labelled bad;
    // The leading field holds the row, here 0, 2, 1.
    const BitRun shuffled[3] = {{0, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    EXPECT_EQ(Stats_LabelComponents(*o, 10, 0, 3, shuffled, nullptr, 1, &bad.list), -9);

    Labelled none;
    BitRun dummy{};
    // With no runs the call succeeds and both labels equal the requested first number. The count
    // is therefore what tells an empty list from one holding a single item.
    ASSERT_EQ(Stats_LabelComponents(*o, 10, 7, 0, &dummy, nullptr, 1, &none.list), 0);
    EXPECT_EQ(none.list.count, 0);
    EXPECT_EQ(none.list.firstLabel, 7);
    EXPECT_EQ(none.list.lastLabel, 7);
}

// Boxes and areas of the black components against ImageMagick's
// connected-components on a random page with blobs.
TEST(LabelComponents, AgreesWithImageMagickOnRandomPage) {
    // A width of 157 leaves the last byte of each bitonal row partly used. The fixed seed and
    // plain remainders give the same page on every platform, which the standard library's
    // distributions would not guarantee.
    const int w = 157, h = 93;
    std::mt19937 rng(9);
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (int k = 0; k < 160; ++k) {
        int x = rng() % w, y = rng() % h, bw = 1 + rng() % 6, bh = 1 + rng() % 4;
        // Blobs are clipped at the page border, and about one pixel in five is left out, which
        // gives ragged shapes, holes and corner contacts where the two connectivities differ.
        for (int yy = y; yy < std::min(h, y + bh); ++yy)
            for (int xx = x; xx < std::min(w, x + bw); ++xx)
                if (rng() % 5) rows[yy][xx] = '#';
    }
    ImageOwner o;
    MakeBitonal(o, rows);
    const std::string dir = testsupport::ProcessScratchDir("toolkit");
    for (int eight : {0, 1}) {
        std::string pbm = dir + "/cc" + std::to_string(eight) + ".pbm";
        FILE* f = std::fopen(pbm.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // In plain PBM a 1 is black, the opposite of the bitonal images here, where a set bit is
        // white.
        std::fprintf(f, "P1\n%d %d\n", w, h);
        for (auto& r : rows) {
            for (char c : r) std::fputs(c == '#' ? "1 " : "0 ", f);
            std::fputs("\n", f);
        }
        std::fclose(f);
        // The verbose setting prints the component table to standard output, and null: discards
        // the resulting image.
        std::string cmd = "/usr/bin/convert " + pbm +
                          " -define connected-components:verbose=true -connected-components " +
                          (eight ? "8" : "4") + " null: 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::multiset<std::tuple<int, int, int, int, int>> expected;  // x, y, w, h, area
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            int id, bw, bh, bx, by, area;
            double cx, cy;
            char colour[64];
            // The table's heading does not match the pattern and is skipped. Requiring all nine
            // fields and a colour starting with gray(0) keeps the black components and leaves out
            // the white ones.
            if (std::sscanf(line, " %d: %dx%d+%d+%d %lf,%lf %d %63s", &id, &bw, &bh, &bx, &by, &cx,
                            &cy, &area, colour) == 9 &&
                std::string(colour).rfind("gray(0)", 0) == 0)
                expected.insert({bx, by, bw, bh, area});
        }
        pclose(p);
        // popen succeeds once the shell starts, even if the convert command then fails, so this
        // check stops an empty table from being used as the reference.
        ASSERT_GT(expected.size(), 20u);
        Labelled l;
        ASSERT_EQ(LabelBlack(*o, eight, &l), 0);
        // The two labellers number components in different orders, so they are compared as
        // multisets, which also keep components with equal boxes and areas apart.
        std::multiset<std::tuple<int, int, int, int, int>> got;
        for (int i = 0; i < l.list.count; ++i) {
            const ComponentItem& it = l.list.items[i];
            // The item's last column and row are inclusive, hence the + 1 to get a width and
            // height.
            got.insert({it.firstColumn, it.firstRow, it.lastColumn - it.firstColumn + 1,
                        it.lastRow - it.firstRow + 1, it.pixelCount});
        }
        EXPECT_EQ(got, expected) << "connectivity " << (eight ? 8 : 4);
    }
}

TEST(Orientation, BarsAndSinglePixel) {
    ImageOwner o;
    MakeBitonal(o, {"..........", ".########.", "..........", "....#.....", "....#.....",
                    "....#.....", "....#.....", "....#.....", "..........", ".........#"});
    Labelled l;
    ASSERT_EQ(LabelBlack(*o, 1, &l), 0);
    ASSERT_EQ(l.list.count, 3);
    // The three shapes have 8, 5 and 1 pixels, so the pixel count identifies each one without
    // relying on label order.
    std::map<int, const ComponentItem*> byPixels;
    for (int i = 0; i < l.list.count; ++i) byPixels[l.list.items[i].pixelCount] = &l.list.items[i];
    double ratio;
    EXPECT_NEAR(Stats_ComponentOrientation(*byPixels[8], &ratio), 0.0, 1e-9);
    EXPECT_NEAR(ratio, 0.0, 1e-9);
    EXPECT_NEAR(Stats_ComponentOrientation(*byPixels[5], &ratio), 90.0, 1e-6);
    // A single pixel has no direction, so only its ratio is checked: 1, against 0 for a perfect
    // line.
    Stats_ComponentOrientation(*byPixels[1], &ratio);
    EXPECT_EQ(ratio, 1.0);

    // A diagonal line of points lies at 45 degrees (y grows downwards).
    int16_t xs[20], ys[20];
    for (int i = 0; i < 20; ++i) xs[i] = ys[i] = static_cast<int16_t>(i);
    EXPECT_NEAR(Stats_PointOrientation(ys, xs, 20, &ratio), 45.0, 1e-6);
    EXPECT_NEAR(ratio, 0.0, 1e-9);
    // An empty point set is a defined case: angle 0 with ratio 1, the same ratio as a single
    // pixel.
    EXPECT_EQ(Stats_PointOrientation(ys, xs, 0, &ratio), 0.0);
    EXPECT_EQ(ratio, 1.0);
}

TEST(Profiles, CountRunsPerRowAndBottomEdgesPerColumn) {
    // A comb over four stripes on a spine; the last row is white.
    ImageOwner o;
    MakeBitonal(o, {"#.#.#.#", "#######", "#......", "#######", "#......", "#######", "#......",
                    "#######", "......."});
    Labelled l;
    ASSERT_EQ(LabelBlack(*o, 1, &l), 0);
    ASSERT_EQ(l.list.count, 1);
    // The filler 77 shows that the profiles are overwritten, not added to.
    std::vector<uint16_t> rowP(9, 77), colP(7, 77);
    int32_t rows, cols;
    ASSERT_EQ(Stats_ComponentProfiles(l.list.items[0], *o, rowP.data(), colP.data(), &rows, &cols),
              0);
    // Row 0 has four separate teeth, row 1 is one solid run. The returned totals fit the entries
    // above 1: one row with several runs, and six columns with several bottom edges.
    EXPECT_EQ(rowP[0], 4);
    EXPECT_EQ(rowP[1], 1);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(colP[0], 1);  // only the spine's bottom pixel has white below
    // Column 1 is black in rows 1, 3, 5 and 7 with white below each, giving four bottom edges.
    // Column 2 also has a tooth in row 0, but that rests on row 1 and adds none.
    EXPECT_EQ(colP[1], 4);
    EXPECT_EQ(colP[2], 4);
    EXPECT_EQ(cols, 6);
    EXPECT_EQ(Stats_ComponentProfiles(l.list.items[0], *o, nullptr, colP.data(), &rows, &cols),
              -1);

    // On the image's last row every pixel of a run counts.
    ImageOwner bar;
    MakeBitonal(bar, {".....", ".###."});
    Labelled lb;
    ASSERT_EQ(LabelBlack(*bar, 1, &lb), 0);
    std::vector<uint16_t> rp(2, 0), cp(5, 0);
    ASSERT_EQ(Stats_ComponentProfiles(lb.list.items[0], *bar, rp.data(), cp.data(), &rows, &cols),
              0);
    EXPECT_EQ(cp[1] + cp[2] + cp[3], 3);
}

TEST(Clusters, RadiiChooseConnectivityAndAreChecked) {
    // Marked pixels: an L of 3 and a diagonal neighbour, and a far single pixel.
    const int w = 12, h = 6;
    // A clustering call turns marks into visited pixels, so each block builds its own map instead
    // of reusing one.
    auto marker = [&](ImageOwner& o) {
        std::vector<uint8_t> px(w * h, 0);
        auto mark = [&](int x, int y) { px[y * w + x] = CLUSTER_MARK; };
        mark(1, 1);
        mark(2, 1);
        mark(2, 2);
        mark(3, 3);  // touches (2, 2) only diagonally
        mark(10, 4);
        MakeGray(o, w, h, px);
    };
    ClusterRecord recs[8] = {};
    int32_t last = -5, next = -5;
    {
        ImageOwner o;
        marker(o);
        // A radius of 0 and one of 100 are both refused with -9; the FindClusters call below
        // reports its zero radius as -10.
        EXPECT_EQ(Stats_ClusterRect(*o, recs, 0, &last, 0, 1, 1, 1, 1, 0, 7, &next), -9);
        EXPECT_EQ(Stats_ClusterRect(*o, recs, 0, &last, 1, 100, 1, 1, 1, 0, 7, &next), -9);
        double wts[w * h] = {};
        int32_t acc;
        EXPECT_EQ(Stats_FindClusters(*o, wts, recs, 0, &last, 1, 0, 1, 1, 1, 0, 7, &acc), -10);
        EXPECT_EQ(o->rows[1][1], CLUSTER_MARK);  // refused before touching the map
    }
    {
        ImageOwner o;
        marker(o);
        ASSERT_EQ(Stats_FindPeaks(*o, recs, 0, &last, 1, 1, 1, 1, 1, 0, 7, &next, 1), 0);
        // Clusters are stored from the given index 0, so last is the index of the final record,
        // while next is the following free label.
        EXPECT_EQ(last, 1);
        EXPECT_EQ(next, 2);
        EXPECT_EQ(recs[0].pixelCount, 4);
        EXPECT_EQ(std::tie(recs[0].firstColumn, recs[0].firstRow, recs[0].lastColumn,
                           recs[0].lastRow),
                  std::make_tuple(1, 1, 3, 3));
        // These are the values left in a record when no orientation was computed.
        EXPECT_EQ(recs[0].angle, -9999.0);
        EXPECT_EQ(recs[0].ratio, -1.0);
        EXPECT_EQ(recs[0].mark11, -1);
        EXPECT_EQ(recs[1].pixelCount, 1);
        EXPECT_EQ(o->rows[1][1], CLUSTER_VISITED);
    }
    {
        ImageOwner o;
        marker(o);
        // Two flags change from the block above: the diagonal pixel no longer joins the L, and the
        // angle is now filled in.
        ASSERT_EQ(Stats_FindPeaks(*o, recs, 0, &last, 1, 1, 1, 1, 1, 1, 7, &next, 0), 0);
        EXPECT_EQ(last, 2);  // the diagonal pixel is a cluster of its own
        EXPECT_EQ(recs[0].pixelCount, 3);
        EXPECT_EQ(recs[1].pixelCount, 1);
        EXPECT_NE(recs[0].angle, -9999.0);
    }
    {
        // Minimum pixels 2 drops the single pixels; weights are summed.
        ImageOwner o;
        marker(o);
        std::vector<double> wts(w * h, 0.5);
        int32_t acc = 0;
        ASSERT_EQ(Stats_FindClusters(*o, wts.data(), recs, 3, &last, 1, 1, 1, 1, 2, 0, 9, &acc),
                  0);
        EXPECT_EQ(acc, 1);
        // Storing starts at index 3 and one cluster is accepted, so last stays 3. Its four pixels
        // weigh 0.5 each, which gives the sum of 2.0.
        EXPECT_EQ(last, 3);
        EXPECT_EQ(recs[3].pixelCount, 4);
        EXPECT_DOUBLE_EQ(recs[3].weightSum, 2.0);
    }
}

// Column 39999 exceeds 32767, the largest signed 16-bit value, so a record could not hold it. Both
// entry points refuse with -9 before changing the map, as the surviving mark shows.
TEST(Clusters, RefuseImagesBeyondSixteenBitCoordinates) {
    ImageOwner wide;
    Image_Alloc(wide.get(), 8, 1, -1, 40000, 1, 300, 300, 1);
    wide->rows[0][39999] = CLUSTER_MARK;
    ClusterRecord recs[2] = {};
    int32_t last, next, acc;
    EXPECT_EQ(Stats_ClusterRect(*wide, recs, 0, &last, 1, 1, 1, 1, 1, 0, 1, &next), -9);
    std::vector<double> w(40000, 1.0);
    EXPECT_EQ(Stats_FindClusters(*wide, w.data(), recs, 0, &last, 1, 1, 1, 1, 1, 0, 1, &acc), -9);
    EXPECT_EQ(wide->rows[0][39999], CLUSTER_MARK);
}

TEST(Clusters, StopAfterTheMaximumLabel) {
    std::vector<uint8_t> px(20 * 1, 0);
    for (int x = 0; x < 20; x += 2) px[x] = CLUSTER_MARK;  // ten single pixels
    ImageOwner o;
    MakeGray(o, 20, 1, px);
    ClusterRecord recs[16] = {};
    int32_t last, next;
    // The maximum label 3 is inclusive and numbering starts at 0, so the pixels at columns 0, 2, 4
    // and 6 become clusters 0 to 3. The scan then stops, leaving column 8 still marked.
    ASSERT_EQ(Stats_ClusterCross(*o, recs, 0, &last, 1, 1, 1, 1, 1, 0, 3, &next), 0);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(o->rows[0][8], CLUSTER_MARK);  // never reached
}

}  // namespace
