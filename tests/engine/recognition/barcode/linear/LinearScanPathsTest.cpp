// The scans' word-skipping paths against their plain walks: every column (and
// row) of noisy pages, text-like pages and pages of real symbols scanned both
// ways, in every sampling pass, from several start offsets and search
// windows, must leave the same outcome, runs, context and slope; whole reads
// (rows and columns, multi mode, from the edge or the middle) must give the
// same results. The comb counts along rows, bit-sliced 32 samples at a time,
// against counting sample by sample. And the start detection, which passes over the width sets
// that no check could take, against every check run on every set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/core/toolkit/CpuFeatures.h"
#include "tests/engine/recognition/barcode/linear/LinearPageSupport.h"
#include "tests/engine/recognition/barcode/linear/LinearTestSupport.h"

using namespace linear_test;

namespace {

// The plain walks while alive.
struct PlainScans {
    PlainScans() { LinearReader_SetPlainScans(true); }
    ~PlainScans() { LinearReader_SetPlainScans(false); }
};

// What one line scan leaves behind.
struct LineOutcome {
    int found = 1;
    std::vector<int16_t> runs;
    LinearSlope slope{};
    uint16_t partial = 0, x = 0, startX = 0, startY = 0, trial = 0, reverse = 0, dataLength = 0;
    int32_t stopOffset = 0;
    uint32_t spanWord = 0;
    // The matched width set; after a line where no start matched, the set
    // the start detection tried last, which the set masks may have skipped.
    const WidthWindowSet* set = nullptr;
    std::string data;
    bool operator==(const LineOutcome& o) const {
        return found == o.found && runs == o.runs && slope.index == o.slope.index && slope.sign == o.slope.sign &&
               partial == o.partial && x == o.x && startX == o.startX && startY == o.startY && trial == o.trial &&
               reverse == o.reverse && dataLength == o.dataLength && stopOffset == o.stopOffset &&
               spanWord == o.spanWord && (set == o.set || (found != 0 && partial == 0)) && data == o.data;
    }
};

constexpr int16_t kUntouched = -7777;

LineOutcome ScanLine(const LinearScanContext& base, bool rows, int32_t line) {
    LinearScanContext ctx = base;
    uint8_t data[LINEAR_DATA_BYTES] = {};
    ctx.data = data;
    int16_t* runs = LinearReader_RunBuffer();
    std::fill(runs, runs + RUN_BUFFER_ENTRIES, kUntouched);
    LinearReader_SetLastSlope(20, -1);
    LineOutcome o;
    if (rows) {
        o.found = LinearReader_ScanRow(&ctx, line, static_cast<int32_t>(ctx.width / 8));
    } else {
        LinearColumnMap_Begin(&ctx);
        o.found = LinearReader_ScanColumn(&ctx, line);
        LinearColumnMap_End();
    }
    o.runs.assign(runs, runs + RUN_BUFFER_ENTRIES);
    o.slope = LinearReader_LastSlope();
    o.partial = ctx.partial;
    o.x = ctx.x;
    o.startX = ctx.startX;
    o.startY = ctx.startY;
    o.trial = ctx.trial;
    o.reverse = ctx.reverse;
    o.dataLength = ctx.dataLength;
    o.stopOffset = ctx.stopOffset;
    o.spanWord = ctx.spanWord;
    o.set = ctx.set;
    o.data.assign(reinterpret_cast<const char*>(data), sizeof data);
    return o;
}

// Noise of the given density (percent black) with a few solid bars and
// blocks, some touching the page's edges.
Bitmap NoisePage(int width, int height, int percent, unsigned seed) {
    std::mt19937 rng(seed);
    Bitmap page;
    page.Resize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (static_cast<int>(rng() % 100) < percent) page.Set(x, y);
    for (int k = 0; k < 12; ++k) {
        const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 60);
        page.Fill(static_cast<int>(rng() % width) - 10, static_cast<int>(rng() % height) - 10, w, h);
    }
    return page;
}

// Lines of letter-like strokes: what a page of text offers the scans.
Bitmap TextPage(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Bitmap page;
    page.Resize(width, height);
    for (int top = 8; top + 40 < height; top += 50)
        for (int x = 5; x < width - 10; x += 3 + static_cast<int>(rng() % 9)) {
            const int h = 10 + static_cast<int>(rng() % 30), w = 1 + static_cast<int>(rng() % 4);
            page.Fill(x, top + 30 - h + static_cast<int>(rng() % 8), w, h);
            if (rng() % 3 == 0) page.Fill(x, top + static_cast<int>(rng() % 30), 4 + static_cast<int>(rng() % 10), 2);
        }
    return page;
}

// Rows of a Code 39 symbol at 2 pixels a module followed by white of the
// quiet zone's length give or take 3 pixels and a bar: the quiet zone's end
// of a symbol falls on each side of its boundary (and, turned, along the
// columns).
Bitmap QuietZonePage(bool turned) {
    std::vector<int> modules = WithRatio(ZintModules(8, "QZ9"), 3);
    Bitmap page;
    page.Resize(turned ? 160 : 420, turned ? 420 : 160);
    if (modules.empty()) return page;
    for (int line = 0; line < 160; ++line) {
        constexpr int kQuietZone = 40;   // automatic module width at 200 dpi
        std::vector<int16_t> runs =
            RunsFrom(modules, 2, Jitter::None, line % 2 == 1, 1, 30 + line % 3, kQuietZone + line % 7 - 3);
        int at = 0;
        for (size_t k = 0; k < runs.size(); ++k) {
            if (k % 2 == 1)
                for (int p = at; p < at + runs[k]; ++p) turned ? page.Set(line, p) : page.Set(p, line);
            at += runs[k];
        }
        for (int p = at; p < at + 6; ++p) turned ? page.Set(line, p) : page.Set(p, line);
    }
    return page;
}

// Pages of real symbols, upright and turned, blurred and noised: the scans
// then reach their start checks, decoders and re-scans.
std::vector<Bitmap> SymbolPages(const Scratch& scratch) {
    const std::string code39 = ZintPng(scratch, "c39", 8, "PATHS-39", 1, 30);
    const std::string code128 = ZintPng(scratch, "c128", 20, "Paths 128", 1, 30);
    const std::string i2of5 = ZintPng(scratch, "i25", 3, "12345670", 1, 30);
    std::vector<Bitmap> pages;
    if (code39.empty() || code128.empty() || i2of5.empty()) return pages;
    const std::vector<std::vector<Placement>> placed = {
        {{code39, 40, 30, 0}, {code128, 30, 200, 90}, {i2of5, 300, 320, 7}},
        {{code128, 60, 40, 180}, {code39, 250, 120, 270}, {i2of5, 20, 330, 95}},
    };
    PageLook look;
    look.blur = 0.8;
    look.noise = 0.4;
    if (!ComposePages(scratch, 520, 470, placed, &pages, look)) pages.clear();
    return pages;
}

LinearScanContext ContextFor(const Bitmap& page, uint16_t flags) {
    LinearReadRequest r{};
    r.image = page.bits.data();
    r.rowBits = static_cast<uint16_t>(page.rowBytes * 8);
    r.width = static_cast<uint16_t>(page.width);
    r.height = static_cast<uint16_t>(page.height);
    r.flags = flags;
    r.lineSpacing = 6;
    r.resolution = LINEAR_DPI_200;
    LinearScanContext ctx{};
    EXPECT_EQ(LinearReader_InitContext(&ctx, &r), LINEAR_READER_OK);
    return ctx;
}

// The reader open for every symbology while alive.
struct OpenReader {
    uint32_t status;
    OpenReader() {
        LinearOpenRequest open{};
        open.mask = LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET;
        LinearReader_Open(&open);
        status = open.header.status;
    }
    ~OpenReader() {
        LinearCloseRequest close{};
        LinearReader_Close(&close);
    }
};

// Every line of the page both ways, over the whole page and a window inside
// it (as multi mode narrows the search), in every pass, from several starts.
void ExpectSameLines(const Bitmap& page, const char* what) {
    OpenReader reader;
    ASSERT_EQ(reader.status, LINEAR_READER_OK);
    for (bool rows : {true, false}) {
        const uint16_t flags = rows ? LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD
                                    : LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD;
        LinearScanContext whole = ContextFor(page, flags);
        LinearScanContext window = whole;
        window.originX = 37;
        window.originY = 21;
        window.width = whole.width - 64;
        window.height = whole.height - 50;
        for (const LinearScanContext* base : {&whole, &window}) {
            for (int pass = 0; pass <= 4; ++pass) {
                for (uint16_t start : {0, 45, 77}) {
                    LinearScanContext ctx = *base;
                    ctx.passCounter = pass;
                    ctx.rescanIndex = pass == 0 ? 0 : 1;
                    (rows ? ctx.startX : ctx.startY) = start;
                    const int32_t lines = static_cast<int32_t>(rows ? ctx.height : ctx.width);
                    for (int32_t line = 0; line < lines; ++line) {
                        LineOutcome plain;
                        {
                            PlainScans p;
                            plain = ScanLine(ctx, rows, line);
                        }
                        const LineOutcome fast = ScanLine(ctx, rows, line);
                        ASSERT_TRUE(plain == fast) << what << (rows ? " row " : " column ") << line << " pass " << pass
                                                   << " start " << start << (base == &window ? " in the window" : "");
                    }
                }
            }
        }
    }
}

void ExpectSameEntry(const LinearResultEntry& a, const LinearResultEntry& b, const std::string& what) {
    EXPECT_EQ(a.result, b.result) << what;
    EXPECT_EQ(a.direction, b.direction) << what;
    EXPECT_EQ(std::memcmp(a.data, b.data, sizeof a.data), 0) << what;
    EXPECT_EQ(a.dataLength, b.dataLength) << what;
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.linesTried, b.linesTried) << what;
    EXPECT_EQ(a.stillQueued, b.stillQueued) << what;
    EXPECT_EQ(a.symbology, b.symbology) << what;
    EXPECT_EQ(a.farRow, b.farRow) << what;
    EXPECT_EQ(a.farColumn, b.farColumn) << what;
    EXPECT_EQ(a.scannedSpan, b.scannedSpan) << what;
    EXPECT_EQ(a.spanWord, b.spanWord) << what;
}

}  // namespace

TEST(LinearScanPaths, NoiseAndTextLinesScanAsThePlainWalks) {
    const struct {
        Bitmap page;
        const char* what;
    } pages[] = {
        {NoisePage(333, 217, 1, 3), "sparse noise"},
        {NoisePage(150, 141, 12, 4), "dense noise"},
        {TextPage(410, 260, 5), "text"},
        {QuietZonePage(false), "quiet zones along rows"},
        {QuietZonePage(true), "quiet zones along columns"},
    };
    for (const auto& p : pages) ExpectSameLines(p.page, p.what);
}

TEST(LinearScanPaths, SymbolLinesScanAsThePlainWalks) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const std::vector<Bitmap> pages = SymbolPages(scratch);
    ASSERT_EQ(pages.size(), 2u);
    for (const Bitmap& page : pages) ExpectSameLines(page, "symbols");
}

TEST(LinearScanPaths, ReadsGiveThePlainResults) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<Bitmap> pages = SymbolPages(scratch);
    ASSERT_EQ(pages.size(), 2u);
    pages.push_back(TextPage(520, 470, 9));
    const uint16_t all = LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD | LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD;
    const uint16_t flagSets[] = {all, all | LINEAR_FROM_EDGE | LINEAR_FAR_CORNER,
                                 all | LINEAR_MULTI | LINEAR_FAR_CORNER,
                                 LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD | LINEAR_MULTI | LINEAR_FROM_EDGE};
    int decoded = 0;
    for (size_t n = 0; n < pages.size(); ++n) {
        for (uint16_t flags : flagSets) {
            ReadSetup s;
            s.flags = flags;
            s.lineSpacing = 5;
            std::vector<LinearResultEntry> plain;
            {
                PlainScans p;
                plain = ReadBitmap(pages[n], s, true);
            }
            const std::vector<LinearResultEntry> fast = ReadBitmap(pages[n], s, true);
            const std::string what = "page " + std::to_string(n) + " flags " + std::to_string(flags);
            ASSERT_EQ(plain.size(), fast.size()) << what;
            for (size_t k = 0; k < plain.size(); ++k) ExpectSameEntry(plain[k], fast[k], what);
            for (const LinearResultEntry& e : fast) decoded += e.result == 0;
        }
    }
    EXPECT_GT(decoded, 4) << "the symbol pages decode, so the decoding paths are compared too";
}

// Random combs on noise of every density, with points inside and around the
// image, through a moved search window, on paths that step sideways seldom
// or often, either way: the same decision bits in every form.
TEST(LinearScanPaths, CombCountsAlongRowsGiveThePlainBits) {
    std::mt19937 rng(23);
    int mixed = 0;   // decisions that were neither all black nor all white
    for (int page = 0; page < 6; ++page) {
        const Bitmap bitmap = NoisePage(90 + page * 41, 70 + page * 13, 5 + page * 17, 40 + page);
        LinearScanContext ctx = ContextFor(bitmap, LINEAR_ROWS_FORWARD);
        if (page % 2 == 1) {
            ctx.originX = 13;
            ctx.originY = 7;
        }
        const int w = bitmap.width, h = bitmap.height;
        LinearPoint points[POINT_LIST_CAPACITY];
        for (int t = 0; t < 1500; ++t) {
            const int n = static_cast<int>(rng() % (POINT_LIST_CAPACITY + 1));
            const int32_t x0 = static_cast<int32_t>(rng() % (w + 80)) - 40;
            for (int k = 0; k < n; ++k)
                points[k] = {x0 + static_cast<int32_t>(rng() % 9) - 4, static_cast<int32_t>(rng() % (h + 20)) - 10};
            // Sideways steps: none, a few, or many (steep lines).
            const uint32_t density = t % 3 == 0 ? 0 : t % 3 == 1 ? 7 : 1;
            uint32_t steps = 0;
            for (int b = 0; b < 32 && density != 0; ++b)
                if (rng() % (density + 1) == 0) steps |= uint32_t{1} << b;
            const RowCombPath path{static_cast<int32_t>(rng() % 60) - 20, static_cast<int32_t>(rng() % 9) - 4, steps,
                                   rng() % 2 == 0 ? 1 : -1};
            const int least = static_cast<int>(rng() % (n + 3)) - 1;
            const int samples = 1 + static_cast<int>(rng() % 32);
            const uint32_t plain = LinearImage_AtLeastPlain(&ctx, points, n, path, least, samples);
            for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
                CpuFormsLimit limit(forms);
                ASSERT_EQ(LinearImage_AtLeast(&ctx, points, n, path, least, samples), plain)
                    << "page " << page << " comb " << t << " of " << n << " points, at least " << least << ", "
                    << samples << " samples, steps " << steps << ", forms " << forms;
            }
            const uint32_t all = samples == 32 ? ~0u : (1u << samples) - 1;
            mixed += plain != 0 && plain != all;
        }
    }
    EXPECT_GT(mixed, 1000) << "the combs decide both ways";
}

// The column map in every form against the windows it stands for: bit r of
// a column's words is set where the 8-pixel window at that column and row
// holds black, over whole pages and windows inside them (white bands and
// blocks included, which the build passes over).
TEST(LinearScanPaths, ColumnMapHoldsTheWindowsInEveryForm) {
    for (int page = 0; page < 3; ++page) {
        Bitmap bitmap = page == 2 ? TextPage(1100, 300, 5) : NoisePage(600 + page * 90, 200 + page * 77, 1 + page * 6, 80 + page);
        // A white band across the page and a white stretch of blocks.
        if (page == 0) bitmap.Fill(0, 64, bitmap.width, 130, false);
        if (page == 1) bitmap.Fill(100, 20, 400, 180, false);
        LinearScanContext whole = ContextFor(bitmap, LINEAR_COLUMNS_FORWARD);
        LinearScanContext window = whole;
        window.originX = 29;
        window.originY = 70;
        window.width = whole.width - 48;
        window.height = whole.height - 90;
        for (const LinearScanContext* ctx : {&whole, &window}) {
            for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
                CpuFormsLimit limit(forms);
                LinearColumnMap_Begin(ctx);
                for (int32_t c = 0; c < static_cast<int32_t>(ctx->width); ++c) {
                    const LinearColumnWords col = LinearColumnMap_Column(ctx, c);
                    ASSERT_NE(col.words, nullptr);
                    for (int32_t r = 0; r < static_cast<int32_t>(ctx->height); ++r) {
                        const bool bit = (col.words[(r / 64) * col.stride] >> (r % 64)) & 1;
                        ASSERT_EQ(bit, LinearImage_Bits(ctx, c, r, 8) != 0)
                            << "page " << page << " column " << c << " row " << r << " forms " << forms
                            << (ctx == &window ? " in the window" : "");
                    }
                }
                LinearColumnMap_End();
            }
        }
    }
}

// A slanted comb's count straight from the rows, point by point and eight
// at a time, against the bounded reads: random edges moved about a page and
// over its borders (where the counts go through the bounded reads too).
TEST(LinearScanPaths, CombCountsAlongColumnsGiveThePlainCounts) {
    std::mt19937 rng(29);
    int wide = 0;   // counts inside the image, where the forms differ
    for (int page = 0; page < 4; ++page) {
        const Bitmap bitmap = NoisePage(100 + page * 37, 80 + page * 29, 10 + page * 20, 60 + page);
        LinearScanContext ctx = ContextFor(bitmap, LINEAR_COLUMNS_FORWARD);
        if (page % 2 == 1) {
            ctx.originX = 11;
            ctx.originY = 5;
        }
        LinearPointList list;
        for (int t = 0; t < 800; ++t) {
            list.count = 1 + static_cast<int>(rng() % POINT_LIST_CAPACITY);
            int32_t x = static_cast<int32_t>(rng() % (bitmap.width + 20)) - 10;
            int32_t y = static_cast<int32_t>(rng() % (bitmap.height + 20)) - 10;
            for (int k = 0; k < list.count; ++k) {
                list.points[k] = {x++, y};
                if (rng() % 4 == 0) y += static_cast<int32_t>(rng() % 5) - 2;
            }
            LinearComb comb;
            comb.Start(&ctx, &list);
            for (int move = 0; move < 6; ++move) {
                comb.Move(static_cast<int32_t>(rng() % 5) - 2, static_cast<int32_t>(rng() % 7) - 1);
                int plain;
                {
                    PlainScans p;
                    plain = LinearImage_CountBlack(&ctx, comb);
                }
                for (CpuForms forms : {CPU_FORMS_PLAIN, CPU_FORMS_AVX2}) {
                    CpuFormsLimit limit(forms);
                    ASSERT_EQ(LinearImage_CountBlack(&ctx, comb), plain)
                        << "page " << page << " comb " << t << " move " << move << " forms " << forms;
                }
                wide += comb.minX + ctx.originX >= 0 && comb.minY + ctx.originY >= 0 &&
                        comb.maxY + ctx.originY < static_cast<int64_t>(ctx.imageRows) &&
                        ((comb.maxX + ctx.originX) >> 3) + 4 <= static_cast<int64_t>(ctx.bytesPerRow);
            }
        }
    }
    EXPECT_GT(wide, 1000) << "most counts read the rows straight";
}

namespace {

struct Checks {
    uint16_t symbology;
    LinearStartCheck forward, backward;
};

// Every check of a group on every set of its list, in order: the matched
// symbology and set, as the start detection must find them.
uint16_t EveryCheck(LinearScanContext* ctx, const WidthSetNode* head, const std::vector<Checks>& checks,
                    const int16_t* window, const WidthWindowSet** matchedSet, uint16_t* reverse) {
    const bool forward = (ctx->flags & (LINEAR_ROWS_FORWARD | LINEAR_COLUMNS_FORWARD)) != 0;
    const bool backward = (ctx->flags & (LINEAR_ROWS_BACKWARD | LINEAR_COLUMNS_BACKWARD)) != 0;
    for (const WidthSetNode* node = head; node != nullptr; node = node->next)
        for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
            ctx->set = s;
            for (const Checks& c : checks) {
                if ((ctx->trial & c.symbology) == 0) continue;
                if (forward && c.forward(window, ctx)) return *matchedSet = s, c.symbology;
                if (backward && c.backward(window, ctx)) return *matchedSet = s, *reverse = 1, c.symbology;
            }
        }
    return 0;
}

}  // namespace

TEST(LinearScanPaths, StartDetectionMatchesEveryCheckOnEverySet) {
    const std::vector<Checks> groupA = {{LINEAR_I2OF5, LinearReader_StartI2of5, LinearReader_StopI2of5},
                                        {LINEAR_2OF5, LinearReader_Start2of5, LinearReader_Stop2of5},
                                        {LINEAR_CODE39, LinearReader_StartCode39, LinearReader_StopCode39},
                                        {LINEAR_CODABAR, LinearReader_StartCodabarCheck, LinearReader_StopCodabar}};
    const std::vector<Checks> groupB = {{LINEAR_CODE128, LinearReader_StartCode128, LinearReader_StopCode128},
                                        {LINEAR_EAN, LinearReader_StartEan, LinearReader_StopEanUpca},
                                        {LINEAR_UPCA, LinearReader_StartUpca, LinearReader_StopEanUpca},
                                        {LINEAR_UPCE, LinearReader_StartUpce, LinearReader_StopUpce},
                                        {LINEAR_CODE93, LinearReader_StartCode93, LinearReader_StopCode93}};
    // Real starts and stops among the windows: runs of zint symbols at 2 to
    // 5 pixels a module, forwards and backwards, with a pixel of jitter.
    std::mt19937 rng(17);
    std::vector<std::vector<int16_t>> windows;
    const struct {
        int type;
        const char* data;
        bool narrowWide;
    } symbols[] = {{8, "AB-12", true}, {3, "123456", true}, {18, "A40156B", true}, {4, "1234", true},
                   {20, "Ab12", false}, {13, "400638133393", false}, {37, "0425261", false}, {25, "AB 9", false}};
    for (const auto& sym : symbols) {
        std::vector<int> modules = ZintModules(sym.type, sym.data);
        ASSERT_FALSE(modules.empty()) << sym.data;
        if (sym.narrowWide) modules = WithRatio(modules, 3);
        for (int width = 2; width <= 5; ++width)
            for (bool reversed : {false, true}) {
                std::vector<int16_t> runs = RunsFrom(modules, width, Jitter::OnePixel, reversed);
                // The window starts at the first bar (runs alternate from a leading white).
                if (runs.size() > 1) windows.emplace_back(runs.begin() + 1, runs.end());
            }
    }
    // Near misses: the real windows with an element or two a pixel or two off
    // (or past the masks' widths), which the digit and character tests must
    // refuse or pass exactly as the checks do.
    const size_t real = windows.size();
    for (size_t r = 0; r < real; ++r)
        for (int k = 0; k < 40; ++k) {
            std::vector<int16_t> w = windows[r];
            for (int changes = 1 + k % 2; changes > 0; --changes) {
                int16_t& v = w[rng() % std::min<size_t>(w.size(), 30)];
                v = k % 13 == 0 ? static_cast<int16_t>(250 + rng() % 20)
                                : static_cast<int16_t>(std::max(1, v + static_cast<int>(rng() % 5) - 2));
            }
            windows.push_back(w);
        }
    for (int k = 0; k < 3000; ++k) {
        std::vector<int16_t> w(40);
        const int scale = 1 + k % 12;
        for (int16_t& v : w) v = static_cast<int16_t>(1 + rng() % (4 * scale));
        windows.push_back(w);
    }
    for (uint16_t moduleWidth : {0, 3, 9}) {
        LinearOpenRequest open{};
        open.mask = LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET;
        open.moduleWidth = moduleWidth;
        LinearReader_Open(&open);
        ASSERT_EQ(open.header.status, LINEAR_READER_OK);
        Bitmap page;
        page.Resize(64, 8);
        int matches = 0;
        for (int flags : {int(LINEAR_ROWS_FORWARD), int(LINEAR_ROWS_BACKWARD), LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD}) {
            const LinearScanContext base = ContextFor(page, static_cast<uint16_t>(flags));
            for (uint16_t trial : {uint16_t(LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET), uint16_t(LINEAR_CODABAR),
                                   uint16_t(LINEAR_CODE39 | LINEAR_CODE93), uint16_t(LINEAR_GROUP_B)}) {
                for (const std::vector<int16_t>& w : windows) {
                    if (static_cast<int>(w.size()) < base.windowLength + 12) continue;
                    LinearScanContext ctx = base;
                    ctx.trial = trial;
                    std::vector<int16_t> found = w, raised = w;
                    LinearReader_RaiseUnitWidths(raised.data(), ctx.windowLength);
                    const int16_t* hit = LinearReader_FindStart(&ctx, found.data());
                    LinearScanContext ref = base;
                    ref.trial = trial;
                    const WidthWindowSet* set = nullptr;
                    uint16_t reverse = 0, matched = 0;
                    if (trial & LINEAR_GROUP_A) matched = EveryCheck(&ref, ref.groupA, groupA, raised.data(), &set, &reverse);
                    if (matched == 0 && (trial & LINEAR_GROUP_B))
                        matched = EveryCheck(&ref, ref.groupB, groupB, raised.data(), &set, &reverse);
                    ASSERT_EQ(hit != nullptr, matched != 0) << "window " << (&w - windows.data()) << " matched " << matched << " trial " << trial << " flags " << flags << " mw " << moduleWidth;
                    EXPECT_EQ(found, raised);
                    if (matched == 0) continue;
                    ++matches;
                    EXPECT_EQ(ctx.trial, matched);
                    EXPECT_EQ(ctx.set, set);
                    EXPECT_EQ(ctx.reverse, reverse);
                }
            }
        }
        EXPECT_GT(matches, 20) << "module width " << moduleWidth;
        LinearCloseRequest close{};
        LinearReader_Close(&close);
    }
}
