// The POSTNET reader's shared passes against its plain one: the way round
// read second takes the candidates the first kept, and a column's scan takes
// the one before it in the same word. Random pages of letter strokes and
// POSTNET bars (whole symbols, broken ones, wrong digits, drifting feet) in
// every turn, read with every combination of directions, line orders, line
// spacings, start hints and line limits, must give the same results both
// ways, decoded or not.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/recognition/barcode/linear/LinearReaderInternal.h"
#include "tests/engine/recognition/barcode/linear/LinearPageSupport.h"

using namespace linear_test;

namespace {

// The plain reader while alive.
struct PlainScans {
    PlainScans() { LinearReader_SetPlainScans(true); }
    ~PlainScans() { LinearReader_SetPlainScans(false); }
};

// An upright page drawn into a page turned by turn quarter turns clockwise.
struct TurnedCanvas {
    Bitmap page;
    int width, height, turn;
    TurnedCanvas(int w, int h, int t) : width(w), height(h), turn(t) {
        if (turn % 2 == 0) page.Resize(w, h);
        else page.Resize(h, w);
    }
    void Set(int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        switch (turn) {
            case 0: page.Set(x, y); break;
            case 1: page.Set(height - 1 - y, x); break;
            case 2: page.Set(width - 1 - x, height - 1 - y); break;
            default: page.Set(y, width - 1 - x); break;
        }
    }
    // A bar of w x h from (x0, y0) whose rows move lean / 16 pixels
    // right a row upwards from its foot (a skewed or italic stroke).
    void Fill(int x0, int y0, int w, int h, int lean = 0) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Set(x + (y0 + h - 1 - y) * lean / 16, y);
    }
};

// POSTNET bars from (x, baseline): frame bar, five bars a digit (two tall),
// frame bar; every drift bars the feet move a row up or down, and the bars
// may lean as a skewed symbol's do.
void DrawPostnet(TurnedCanvas* c, std::mt19937& rng, int x, int baseline) {
    static const char* kPatterns[] = {"11000", "00011", "00101", "00110", "01001",
                                      "01010", "01100", "10001", "10010", "10100"};
    const int lengths[] = {5, 6, 9, 11};
    const int digits = lengths[rng() % 4];
    std::string bars = "1";
    int sum = 0;
    for (int k = 0; k < digits; ++k) {
        const int d = static_cast<int>(rng() % 10);
        sum += d;
        bars += kPatterns[d];
    }
    // Mostly a right check digit; sometimes a wrong one.
    const int check = rng() % 4 == 0 ? static_cast<int>(rng() % 10) : (10 - sum % 10) % 10;
    bars += kPatterns[check];
    bars += "1";
    if (rng() % 4 == 0) bars.resize(bars.size() - 1 - rng() % 12);   // broken off
    const int pitch = 8 + static_cast<int>(rng() % 6), width = 3 + static_cast<int>(rng() % 4);
    const int tall = 22 + static_cast<int>(rng() % 20), shortBar = tall * 2 / 5;
    const int drift = rng() % 2 == 0 ? 0 : 6 + static_cast<int>(rng() % 10);
    const int driftSign = rng() % 2 == 0 ? 1 : -1;
    const int lean = rng() % 3 == 0 ? static_cast<int>(rng() % 5) - 2 : 0;
    for (size_t k = 0; k < bars.size(); ++k) {
        const int h = bars[k] == '1' ? tall : shortBar;
        const int foot = baseline + (drift == 0 ? 0 : driftSign * static_cast<int>(k) / drift);
        c->Fill(x + static_cast<int>(k) * pitch, foot - h, width, h, lean);
    }
}

// Lines of strokes with three POSTNET symbols in white bands among them,
// some reaching into the text.
Bitmap MixedPage(unsigned seed, int turn) {
    std::mt19937 rng(seed);
    TurnedCanvas c(900, 440, turn);
    const int bands[] = {70, 220, 370};
    for (int top = 10; top + 45 < c.height; top += 50) {
        bool band = false;
        for (int b : bands) band = band || (top + 45 > b - 60 && top < b + 10 + static_cast<int>(rng() % 20));
        if (band) continue;
        for (int x = 5; x < c.width - 10; x += 3 + static_cast<int>(rng() % 12)) {
            if (rng() % 9 == 0) x += 20 + static_cast<int>(rng() % 30);   // a word gap
            const int h = 10 + static_cast<int>(rng() % 32), w = 1 + static_cast<int>(rng() % 5);
            c.Fill(x, top + 40 - h + static_cast<int>(rng() % 4), w, h, static_cast<int>(rng() % 7) - 3);
        }
    }
    // Strokes at the page's edges, where the reads reach past the rows.
    for (int k = 0; k < 12; ++k) {
        const int y = static_cast<int>(rng() % c.height), h = 20 + static_cast<int>(rng() % 40);
        c.Fill(k % 2 == 0 ? 0 : c.width - 1 - static_cast<int>(rng() % 4), y, 1 + static_cast<int>(rng() % 6), h);
    }
    for (int b : bands) DrawPostnet(&c, rng, 40 + static_cast<int>(rng() % 60), b);
    for (int k = 0; k < 400; ++k) c.Set(static_cast<int>(rng() % c.width), static_cast<int>(rng() % c.height));
    return c.page;
}

void ExpectSameEntry(const LinearResultEntry& a, const LinearResultEntry& b, const std::string& what) {
    EXPECT_EQ(a.result, b.result) << what;
    EXPECT_EQ(a.direction, b.direction) << what;
    EXPECT_EQ(std::memcmp(a.data, b.data, sizeof a.data), 0) << what;
    EXPECT_EQ(a.dataLength, b.dataLength) << what;
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.linesTried, b.linesTried) << what;
    EXPECT_EQ(a.symbology, b.symbology) << what;
}

}  // namespace

TEST(LinearPostnetPaths, SharedPassesReadAsThePlainOnes) {
    constexpr uint16_t kRows = LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD;
    constexpr uint16_t kColumns = LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD;
    const uint16_t flagSets[] = {kRows | kColumns,
                                 kRows | kColumns | LINEAR_FROM_EDGE,
                                 LINEAR_ROWS_BACKWARD | LINEAR_COLUMNS_FORWARD,
                                 LINEAR_ROWS_FORWARD | LINEAR_COLUMNS_BACKWARD | LINEAR_FROM_EDGE,
                                 kColumns};
    int decoded = 0, reads = 0;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        const Bitmap page = MixedPage(seed, static_cast<int>(seed % 4));
        std::mt19937 rng(seed * 31);
        for (uint16_t flags : flagSets) {
            for (uint16_t spacing : {1, 2, 5}) {
                ReadSetup s;
                s.mask = LINEAR_POSTNET;
                s.flags = flags;
                s.lineSpacing = spacing;
                // A start hint and a line limit now and then.
                if (rng() % 2 == 0) {
                    s.startX = static_cast<uint16_t>(rng() % page.width);
                    s.startY = static_cast<uint16_t>(rng() % page.height);
                }
                if (rng() % 3 == 0) s.maxLines = static_cast<uint16_t>(20 + rng() % 200);
                std::vector<LinearResultEntry> plain;
                {
                    PlainScans p;
                    plain = ReadBitmap(page, s);
                }
                const std::vector<LinearResultEntry> fast = ReadBitmap(page, s);
                const std::string what = "seed " + std::to_string(seed) + " flags " + std::to_string(flags) +
                                         " spacing " + std::to_string(spacing);
                ASSERT_EQ(plain.size(), 1u) << what;
                ASSERT_EQ(fast.size(), 1u) << what;
                ExpectSameEntry(plain[0], fast[0], what);
                decoded += fast[0].result == 0;
                ++reads;
            }
        }
    }
    // Both outcomes are compared: reads that decode and reads that do not.
    EXPECT_GT(decoded, reads / 4);
    EXPECT_LT(decoded, reads);
}

// The bar trace read straight from the rows against the line search's: on
// noise and leaning strokes, from points all over the page and its edges,
// up and down, through a moved search window, the same length and points.
TEST(LinearPostnetPaths, BarTraceGivesThePlainTrace) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        TurnedCanvas c((seed % 2 == 0 ? 203 : 192) + 16 * static_cast<int>(seed), 150, 0);   // rows with and without padding
        for (int k = 0; k < 60; ++k)
            c.Fill(static_cast<int>(rng() % c.width) - 3, static_cast<int>(rng() % c.height) - 10,
                   1 + static_cast<int>(rng() % 7), 5 + static_cast<int>(rng() % 60), static_cast<int>(rng() % 13) - 6);
        for (int k = 0; k < 300 * static_cast<int>(seed); ++k)
            c.Set(static_cast<int>(rng() % c.width), static_cast<int>(rng() % c.height));
        const Bitmap& page = c.page;
        LinearScanContext whole{};
        whole.image = page.bits.data();
        whole.bytesPerRow = static_cast<uint32_t>(page.rowBytes);
        whole.width = static_cast<uint32_t>(page.rowBytes * 8);
        whole.height = whole.imageRows = static_cast<uint32_t>(page.height);
        LinearScanContext window = whole;
        window.originX = 21;
        window.originY = 13;
        window.width -= 32;
        window.height -= 20;
        for (const LinearScanContext* ctx : {&whole, &window}) {
            for (int k = 0; k < 3000; ++k) {
                const int32_t x = static_cast<int32_t>(rng() % (page.width + 8)) - 4;
                const int32_t y = static_cast<int32_t>(rng() % (page.height + 8)) - 4;
                const int step = rng() % 2 == 0 ? 1 : -1;
                const int maxRows = 1 + static_cast<int>(rng() % 100), tolerance = static_cast<int>(rng() % 9);
                LinearPointList plain, fast;
                const int a = LinearReader_TraceBarVertical(ctx, x, y, step, maxRows, tolerance, &plain);
                const int b = Postnet_TraceBarVertical(ctx, x, y, step, maxRows, tolerance, &fast);
                ASSERT_EQ(a, b) << "seed " << seed << " at " << x << "," << y << " step " << step;
                ASSERT_EQ(plain.count, fast.count);
                for (int p = 0; p < plain.count; ++p) {
                    ASSERT_EQ(plain.points[p].x, fast.points[p].x);
                    ASSERT_EQ(plain.points[p].y, fast.points[p].y);
                }
            }
        }
    }
}
