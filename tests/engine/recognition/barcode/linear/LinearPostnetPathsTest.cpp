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
    void Fill(int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Set(x, y);
    }
};

// POSTNET bars from (x, baseline): frame bar, five bars a digit (two tall),
// frame bar; every drift bars the feet move a row up or down.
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
    for (size_t k = 0; k < bars.size(); ++k) {
        const int h = bars[k] == '1' ? tall : shortBar;
        const int foot = baseline + (drift == 0 ? 0 : driftSign * static_cast<int>(k) / drift);
        c->Fill(x + static_cast<int>(k) * pitch, foot - h, width, h);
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
            c.Fill(x, top + 40 - h + static_cast<int>(rng() % 4), w, h);
        }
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
