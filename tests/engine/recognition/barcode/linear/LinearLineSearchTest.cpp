// The line search and the run measurement: the order of lines, the re-scan
// series around a partial hit and its passes, Interleaved 2 of 5's
// insistence, the runs before a symbol, the slope of inclined bars, and a
// row whose first symbol is damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "tests/engine/recognition/barcode/linear/LinearPageSupport.h"

using namespace linear_test;

namespace {

using Lines = std::vector<std::pair<int, int>>;   // (line, pass) in scan order

struct SearchRun {
    Lines lines;
    int found = 1;
    uint16_t linesTried = 0;
    std::string text;   // the decoded data
    LinearScanContext ctx{};
};

// Opens the reader for mask, and runs the row search over the bitmap with
// the observer on.
SearchRun SearchRows(const Bitmap& page, uint16_t mask, uint16_t spacing, uint16_t flags = LINEAR_ROWS_FORWARD,
                     uint16_t startY = 0, uint16_t maxLines = 0, uint32_t resolution = LINEAR_DPI_200) {
    SearchRun run;
    LinearOpenRequest open{};
    open.mask = mask;
    LinearReader_Open(&open);
    EXPECT_EQ(open.header.status, LINEAR_READER_OK);
    LinearReadRequest r{};
    r.image = page.bits.data();
    r.rowBits = static_cast<uint16_t>(page.rowBytes * 8);
    r.width = static_cast<uint16_t>(page.width);
    r.height = static_cast<uint16_t>(page.height);
    r.flags = flags;
    r.lineSpacing = spacing;
    r.startY = startY;
    r.maxLines = maxLines;
    r.resolution = resolution;
    EXPECT_EQ(LinearReader_InitContext(&run.ctx, &r), LINEAR_READER_OK);
    run.ctx.lineObserver = [](void* cookie, int32_t line, int pass) {
        static_cast<Lines*>(cookie)->push_back({line, pass});
    };
    run.ctx.observerCookie = &run.lines;
    run.found = LinearReader_ScanRows(&run.ctx);
    run.linesTried = run.ctx.linesTried;
    if (run.found == 0) run.text.assign(reinterpret_cast<const char*>(run.ctx.data), run.ctx.dataLength);
    run.ctx.data = nullptr;
    LinearCloseRequest close{};
    LinearReader_Close(&close);
    return run;
}

std::vector<int> LinesOf(const Lines& lines) {
    std::vector<int> out;
    for (const auto& l : lines) out.push_back(l.first);
    return out;
}

// A Code 39 symbol over the whole height of a 100-row strip at x, its middle
// wiped out when damaged: every row then matches the start and fails.
Bitmap Code39Strip(const Scratch& scratch, const std::vector<std::pair<int, bool>>& symbols, int width = 900) {
    std::string png = ZintPng(scratch, "strip", 8, "STRIP39", 1, 80);
    std::vector<Bitmap> turned;
    EXPECT_TRUE(TurnedSymbols(scratch, png, {0}, &turned));
    Bitmap page;
    page.Resize(width, 100);
    if (turned.empty()) return page;
    for (const auto& [x, damaged] : symbols) {
        Bitmap one = OnPage(turned[0], width, 100, x, -40);
        for (size_t k = 0; k < page.bits.size(); ++k) page.bits[k] |= one.bits[k];
        if (damaged) page.Fill(x + turned[0].width / 2 - 4, 0, 9, 100, false);
    }
    return page;
}

TEST(LinearLineSearch, LineOrder) {
    Bitmap blank;
    blank.Resize(256, 100);
    const struct {
        const char* what;
        uint16_t flags, startY, maxLines;
        std::vector<int> lines;
        uint16_t linesTried;
    } cases[] = {
        {"from the middle", LINEAR_ROWS_FORWARD, 0, 0, {50, 60, 40, 70, 30, 80, 20, 90, 10}, 9},
        {"from the edge", LINEAR_ROWS_FORWARD | LINEAR_FROM_EDGE, 0, 0, {4, 14, 24, 34, 44, 54, 64, 74, 84, 94}, 10},
        {"start y first", LINEAR_ROWS_FORWARD, 17, 0, {17, 50, 60, 40, 70, 30, 80, 20, 90, 10}, 10},
        {"start y, from the edge", LINEAR_ROWS_FORWARD | LINEAR_FROM_EDGE, 17, 0, {17, 14, 24, 34, 44, 54, 64, 74, 84, 94}, 10},
        {"at most 3 lines", LINEAR_ROWS_FORWARD, 0, 3, {50, 60, 40}, 3},
    };
    for (const auto& c : cases) {
        SearchRun run = SearchRows(blank, LINEAR_CODE39, 10, c.flags, c.startY, c.maxLines);
        EXPECT_EQ(run.found, 1) << c.what;
        EXPECT_EQ(LinesOf(run.lines), c.lines) << c.what;
        EXPECT_EQ(run.linesTried, c.linesTried) << c.what;
    }
}

TEST(LinearLineSearch, RescanSeriesAroundAPartialHit) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const Bitmap page = Code39Strip(scratch, {{100, true}});

    // Spacing 30: the whole table in pass 0 (+2, -2, +4, -4, ...), then pass 1
    // from the partial line again, then the slanted passes with 3 steps each.
    SearchRun wide = SearchRows(page, LINEAR_CODE39, 30);
    EXPECT_EQ(wide.found, 1);
    ASSERT_GT(wide.lines.size(), 40u);
    const std::vector<int> all = LinesOf(wide.lines);
    const std::vector<int> first(all.begin(), all.begin() + 9);
    EXPECT_EQ(first, (std::vector<int>{50, 52, 48, 54, 46, 56, 44, 58, 42}));
    EXPECT_EQ(wide.lines[RESCAN_STEPS + 1], std::make_pair(50, 1)) << "pass 1 starts again on the partial line";
    EXPECT_EQ(wide.lines[2 * (RESCAN_STEPS + 1)], std::make_pair(50, 2));
    EXPECT_EQ(wide.lines[2 * (RESCAN_STEPS + 1) + 4], std::make_pair(50, 3)) << "three re-scans a slanted pass";

    // Spacing 1: only +2 is re-scanned in each of the five passes; the next
    // line (51) is insisted on without the slanted passes (it lies within 50
    // rows of the line that had them).
    SearchRun narrow = SearchRows(page, LINEAR_CODE39, 1);
    const Lines expected = {{50, 0}, {52, 0}, {50, 1}, {52, 1}, {50, 2}, {52, 2}, {50, 3}, {52, 3},
                            {50, 4}, {52, 4}, {51, 0}, {53, 0}, {51, 1}, {53, 1}, {49, 0}};
    ASSERT_GE(narrow.lines.size(), expected.size());
    EXPECT_EQ(Lines(narrow.lines.begin(), narrow.lines.begin() + static_cast<long>(expected.size())), expected);
}

// After a line whose partial hit lay far right and whose retries met no
// start, the next lines are scanned from their beginning: a symbol further
// left on them is read.
TEST(LinearLineSearch, LinesAfterARetryStartAtTheirBeginning) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const Bitmap good = Code39Strip(scratch, {{60, false}}, 1000);
    const Bitmap damaged = Code39Strip(scratch, {{600, true}}, 1000);
    Bitmap page;
    page.Resize(1000, 200);
    std::copy(good.bits.begin(), good.bits.end(), page.bits.begin());
    std::copy(damaged.bits.begin(), damaged.bits.end(), page.bits.begin() + static_cast<long>(good.bits.size()));
    SearchRun run = SearchRows(page, LINEAR_CODE39 | LINEAR_CODE128, 10);
    ASSERT_EQ(run.found, 0);
    EXPECT_EQ(run.text, "STRIP39");
    EXPECT_LT(run.ctx.y, 100);
    EXPECT_EQ(run.lines.front().first, 100) << "the damaged symbol's line came first";
}

// Interleaved 2 of 5 alone insists on its first line without a start match
// (every pass, each counted as a line); later lines are scanned once each.
TEST(LinearLineSearch, Interleaved2of5InsistsOnItsFirstLine) {
    Bitmap blank;
    blank.Resize(256, 100);
    SearchRun run = SearchRows(blank, LINEAR_I2OF5, 10);
    const std::vector<int> lines = LinesOf(run.lines);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(std::vector<int>(lines.begin(), lines.begin() + 4), (std::vector<int>{50, 46, 52, 44}))
        << "the series starts with the table's second step";
    const Lines tail(run.lines.end() - 8, run.lines.end());
    EXPECT_EQ(tail, (Lines{{60, 0}, {40, 0}, {70, 0}, {30, 0}, {80, 0}, {20, 0}, {90, 0}, {10, 0}}));
    EXPECT_EQ(run.linesTried, 9 + 4);
}

// The runs before a decoded symbol add up to its first bar's position: a
// start x of 100 skips 4 words into the first entry, and x is the bar's.
TEST(LinearRunMeasurement, RunsBeforeTheSymbolAddUpToItsPosition) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const Bitmap page = Code39Strip(scratch, {{300, false}}, 1200);
    int firstBlack = -1;
    for (int x = 0; x < page.width && firstBlack < 0; ++x)
        if (page.Get(x, 50)) firstBlack = x;
    ASSERT_GT(firstBlack, 300);
    for (uint16_t startX : {0, 100}) {
        LinearOpenRequest open{};
        open.mask = LINEAR_CODE39;
        LinearReader_Open(&open);
        LinearReadRequest r{};
        r.image = page.bits.data();
        r.rowBits = static_cast<uint16_t>(page.rowBytes * 8);
        r.width = static_cast<uint16_t>(page.width);
        r.height = static_cast<uint16_t>(page.height);
        r.flags = LINEAR_ROWS_FORWARD;
        r.lineSpacing = 10;
        r.resolution = LINEAR_DPI_200;
        LinearScanContext ctx{};
        ASSERT_EQ(LinearReader_InitContext(&ctx, &r), LINEAR_READER_OK);
        ctx.startX = startX;
        EXPECT_EQ(LinearReader_ScanRow(&ctx, 50, static_cast<int32_t>(ctx.width / 8)), 0) << startX;
        EXPECT_EQ(ctx.x, firstBlack) << startX;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.data), ctx.dataLength), "STRIP39");
        if (startX == 100) {
            EXPECT_EQ(LinearReader_RunBuffer()[0], 64);
        }
        LinearCloseRequest close{};
        LinearReader_Close(&close);
    }
}

// Two symbols on one row, the first damaged: its start matches, its decoder
// fails, and the row yields nothing; the line search's retries are not the
// row scan's business. The good symbol alone reads.
TEST(LinearRunMeasurement, ARowEndsWithItsFirstStartedSymbol) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const struct {
        std::vector<std::pair<int, bool>> symbols;
        int found;
    } cases[] = {{{{60, true}, {560, false}}, 1}, {{{560, false}}, 0}};
    for (const auto& c : cases) {
        const Bitmap page = Code39Strip(scratch, c.symbols, 1100);
        LinearOpenRequest open{};
        open.mask = LINEAR_CODE39;
        LinearReader_Open(&open);
        LinearReadRequest r{};
        r.image = page.bits.data();
        r.rowBits = static_cast<uint16_t>(page.rowBytes * 8);
        r.width = static_cast<uint16_t>(page.width);
        r.height = static_cast<uint16_t>(page.height);
        r.flags = LINEAR_ROWS_FORWARD;
        r.lineSpacing = 10;
        LinearScanContext ctx{};
        ASSERT_EQ(LinearReader_InitContext(&ctx, &r), LINEAR_READER_OK);
        EXPECT_EQ(LinearReader_ScanRow(&ctx, 50, static_cast<int32_t>(ctx.width / 8)), c.found);
        EXPECT_EQ(ctx.partial, 1);
        LinearCloseRequest close{};
        LinearReader_Close(&close);
    }
}

// Bars inclined by one row per 4 pixels pick angle entry 16; an edge of
// fewer than 25 rows is no candidate.
TEST(LinearRunMeasurement, SlopeOfTheBars) {
    const struct {
        int rows;
        int shiftEvery;   // rows per pixel of drift to the right going up (0 none)
        int found, index, sign;
    } cases[] = {
        {120, 4, 1, 16, 1}, {120, -4, 1, 16, -1}, {120, 0, 1, 0, -1}, {20, 0, 0, 0, 0}, {24, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Bitmap page;
        page.Resize(256, 200);
        const int top = 100 - c.rows / 2;
        for (int y = top; y < top + c.rows; ++y) {
            int drift = c.shiftEvery == 0 ? 0 : (100 - y) / c.shiftEvery;
            page.Fill(120 + drift, y, 6, 1);
        }
        LinearScanContext ctx{};
        ctx.image = page.bits.data();
        ctx.height = ctx.imageRows = static_cast<uint32_t>(page.height);
        ctx.width = static_cast<uint32_t>(page.width);
        ctx.bytesPerRow = static_cast<uint32_t>(page.rowBytes);
        LinearSlope slope{};
        EXPECT_EQ(LinearReader_TraceRowSlope(&ctx, 120, 100, 65, nullptr, &slope), c.found) << c.rows;
        if (c.found) {
            EXPECT_NEAR(slope.index, c.index, 1) << c.rows << " " << c.shiftEvery;
            EXPECT_EQ(slope.sign, c.sign) << c.rows << " " << c.shiftEvery;
        }
    }
}

// Long lines: the white before a symbol 40,000 pixels along a row passes
// what one run entry holds, and still adds up to the bar's position; a far
// corner asked of an image whose corner could pass the 16-bit fields is
// refused instead of cut short.
TEST(LinearRunMeasurement, VeryLongLines) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const int kLong = 65520;
    const Bitmap page = Code39Strip(scratch, {{40000, false}}, kLong);
    int firstBlack = -1;
    for (int x = 0; x < page.width && firstBlack < 0; ++x)
        if (page.Get(x, 50)) firstBlack = x;
    ReadSetup setup;
    setup.mask = LINEAR_CODE39;
    setup.flags = LINEAR_ROWS_FORWARD;
    std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(DataOf(r[0]), "STRIP39");
    EXPECT_EQ(r[0].x, firstBlack);

    Bitmap tall;
    tall.Resize(64, 65000);
    for (uint16_t flags : {static_cast<uint16_t>(LINEAR_ROWS_FORWARD), static_cast<uint16_t>(LINEAR_ROWS_FORWARD | LINEAR_FAR_CORNER)}) {
        uint32_t status = 0xDEAD;
        setup.flags = flags;
        setup.lineSpacing = 1000;
        r = ReadBitmap(tall, setup, false, &status);
        EXPECT_EQ(status, (flags & LINEAR_FAR_CORNER) ? LINEAR_READER_BAD_REQUEST : 0u) << flags;
    }
}

}  // namespace
