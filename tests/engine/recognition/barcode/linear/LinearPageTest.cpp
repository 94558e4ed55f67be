// The reader end to end on 1-bit pages of zint symbols composed by
// ImageMagick: every symbology at module widths 2 to 6 pixels, turned through
// the full circle, with blur and noise, several symbols on one row, and
// POSTNET; zbarimg reads the same pages where it knows the symbology.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "tests/engine/recognition/barcode/linear/LinearPageSupport.h"

using namespace linear_test;

namespace {

struct PageSymbol {
    const char* name;
    int zintType;
    const char* input;
    uint16_t mask;
    const char* expected;
    bool zbar;   // zbarimg reads it
};

// zint types: 8 Code 39, 3 Interleaved 2 of 5, 18 Codabar, 4 IATA 2 of 5, 20
// Code 128, 13 EAN, 34 UPC-A, 37 UPC-E, 25 Code 93.
const PageSymbol kPageSymbols[] = {
    {"Code39", 8, "PAGE-39", LINEAR_CODE39, "PAGE-39", true},
    {"I2of5", 3, "12345670", LINEAR_I2OF5, "12345670", true},
    {"Codabar", 18, "A40156B", LINEAR_CODABAR, "40156", true},
    {"TwoOfFive", 4, "1234", LINEAR_2OF5, "1234", false},
    {"Code128", 20, "Page 128", LINEAR_CODE128, "Page 128", true},
    {"Ean13", 13, "400638133393", LINEAR_EAN, "400638133393", true},
    {"UpcA", 34, "03600029145", LINEAR_UPCA, "03600029145", true},
    {"UpcE", 37, "0425261", LINEAR_UPCE, "04210000526", true},
    {"Code93", 25, "PAGE 93", LINEAR_CODE93, "PAGE 93", true},
};

void PrintTo(const PageSymbol& s, std::ostream* os) { *os << s.name; }

TEST(LinearPage, EverySymbologyAtModuleWidths2To6) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    for (const PageSymbol& s : kPageSymbols) {
        for (int d = 2; d <= 6; ++d) {
            std::string png = ZintPng(scratch, s.name, s.zintType, s.input, d / 2.0, 30);
            ASSERT_FALSE(png.empty()) << s.name;
            Bitmap page;
            PageLook look;
            look.png = s.zbar;
            ASSERT_TRUE(ComposePage(scratch, 1400, 400, {{png, 120, 100}}, &page, look));
            // The independent reader reads the same data on the same page
            // (with check digits and Codabar's start and stop letters; UPC-E
            // as printed, not expanded, so only found).
            if (s.zbar) {
                const std::string zbar = Zbar(scratch);
                EXPECT_TRUE(s.mask == LINEAR_UPCE ? !zbar.empty() : zbar.find(s.expected) != std::string::npos)
                    << s.name << " module " << d << ": zbarimg read " << zbar;
            }
            ReadSetup setup;
            setup.mask = s.mask;
            std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(DataOf(r[0]), s.expected) << s.name << " module " << d;
            EXPECT_EQ(r[0].symbology, s.mask) << s.name << " module " << d;
        }
    }
}

// Large modules (18 pixels: 30 mil at 600 dpi, 0.12 inch at 150 dpi) with the
// automatic module width: wide elements and four-module spaces pass the
// quiet zone's length at low resolution, and the widths pass every set of
// the smaller modules.
TEST(LinearPage, LargeModulesOf14And18Pixels) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    for (const PageSymbol& s : kPageSymbols) {
        for (const int d : {14, 18}) {
            const std::string png = ZintPng(scratch, s.name, s.zintType, s.input, d / 2.0, 12);
            ASSERT_FALSE(png.empty()) << s.name;
            int width = 0, height = 0;
            ASSERT_TRUE(PngSize(png, &width, &height));
            Bitmap page;
            ASSERT_TRUE(ComposePage(scratch, width + 24 * d + 64, 12 * d + 120, {{png, 12 * d + 32, 60}}, &page));
            ReadSetup setup;
            setup.mask = s.mask;
            setup.resolution = LINEAR_DPI_150;
            const std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(DataOf(r[0]), s.expected) << s.name << " module " << d;
        }
    }
}

// Turned through the full circle in 7-degree steps, lightly blurred and
// noised: rows read the flatter turns, columns the steeper ones. The minimum
// length is the symbol's, as the barcode module asks: a steep line that
// leaves a symbol through its side reads a part of an unchecked one.
class EveryAngle : public testing::TestWithParam<PageSymbol> {};

TEST_P(EveryAngle, ReadsWithTheRightData) {
    const PageSymbol& s = GetParam();
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::string png = ZintPng(scratch, s.name, s.zintType, s.input, 1.5, 40);
    ASSERT_FALSE(png.empty());
    std::vector<int> degrees;
    for (int a = 0; a < 360; a += 7) degrees.push_back(a);
    std::vector<Bitmap> turned;
    PageLook look;
    look.blur = 0.6;
    look.noise = 0.3;
    ASSERT_TRUE(TurnedSymbols(scratch, png, degrees, &turned, look));
    for (size_t n = 0; n < turned.size(); ++n) {
        Bitmap page = OnPage(turned[n], 800, 800, 100, 100);
        ReadSetup setup;
        setup.mask = s.mask;
        setup.minDataLength = static_cast<uint16_t>(std::strlen(s.expected));
        std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(DataOf(r[0]), s.expected) << degrees[n] << " degrees";
    }
}

INSTANTIATE_TEST_SUITE_P(LinearPage, EveryAngle, testing::ValuesIn(kPageSymbols),
                         [](const testing::TestParamInfo<PageSymbol>& i) { return std::string(i.param.name); });

// Three symbols on one row: multi mode returns the first in reading order
// and queues the others, handed out in reading order; the page turned half
// round reads right to left, so the rightmost comes first.
TEST(LinearPage, ThreeSymbolsOnOneRow) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const char* texts[] = {"LEFT-1", "MIDDLE-2", "RIGHT-3"};
    std::vector<Placement> row;
    int x = 60;
    for (int k = 0; k < 3; ++k) {
        std::string png = ZintPng(scratch, std::string("s") + std::to_string(k), 20, texts[k], 1.5, 30);
        ASSERT_FALSE(png.empty());
        row.push_back({png, x, 80});
        x += 560;
    }
    for (int turn : {0, 180}) {
        Bitmap page;
        PageLook look;
        look.pageDegrees = turn;
        look.png = true;
        ASSERT_TRUE(ComposePage(scratch, 1800, 300, row, &page, look));
        // The independent reader sees the same three.
        const std::string zbar = Zbar(scratch);
        for (const char* t : texts) EXPECT_NE(zbar.find(t), std::string::npos) << t << " turn " << turn;
        ReadSetup setup;
        setup.mask = LINEAR_CODE128;
        setup.flags = LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD | LINEAR_MULTI | LINEAR_FAR_CORNER;
        std::vector<LinearResultEntry> r = ReadBitmap(page, setup, true);
        ASSERT_EQ(r.size(), 3u) << "turn " << turn;
        EXPECT_EQ(r[0].stillQueued, 2);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(DataOf(r[k]), texts[k]) << "turn " << turn;
            EXPECT_EQ(r[k].direction, turn == 0 ? LINEAR_LEFT_TO_RIGHT : LINEAR_RIGHT_TO_LEFT);
            EXPECT_GT(r[k].farRow, r[k].y) << "below the symbol's first row";
        }
        // Left to right on the page: forwards the queue runs rightwards, turned it runs leftwards.
        if (turn == 0) EXPECT_LT(r[0].x, r[1].x);
        else EXPECT_GT(r[0].x, r[1].x);
    }
}

// Asking for more symbologies never loses a symbol that fewer would read: a
// start of one symbology matching inside another's symbol (the EAN end guard
// and right-hand characters seen backwards at a UPC-E start; an Interleaved 2
// of 5 start at the end of a Code 39 symbol turned half round) leaves the
// candidate to the other symbologies asked.
TEST(LinearPage, AskingMoreSymbologiesLosesNone) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const struct {
        int zintType;
        const char* input;
        const char* expected;
        uint16_t mask;
        uint16_t more;
    } cases[] = {
        {37, "561200", "05600000120", LINEAR_UPCE, LINEAR_EAN | LINEAR_UPCA},
        {37, "277604", "02776000000", LINEAR_UPCE, LINEAR_EAN | LINEAR_UPCA},
        {8, "TURNED-39", "TURNED-39", LINEAR_CODE39, LINEAR_I2OF5},
        {8, "CODE 39", "CODE 39", LINEAR_CODE39, LINEAR_I2OF5 | LINEAR_CODABAR | LINEAR_2OF5},
    };
    for (const auto& c : cases) {
        const std::string png = ZintPng(scratch, "sym", c.zintType, c.input, 1.5, 40);
        ASSERT_FALSE(png.empty());
        for (const int degrees : {0, 180}) {
            Bitmap page;
            ASSERT_TRUE(ComposePage(scratch, 1200, 500, {{png, 200, 120, double(degrees)}}, &page));
            for (const uint16_t mask : {c.mask, static_cast<uint16_t>(c.mask | c.more),
                                        static_cast<uint16_t>(LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET)}) {
                ReadSetup setup;
                setup.mask = mask;
                setup.flags |= LINEAR_FROM_EDGE;
                const std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
                ASSERT_EQ(r.size(), 1u);
                EXPECT_EQ(DataOf(r[0]), c.expected) << c.input << " turned " << degrees << " mask " << std::hex << mask;
            }
        }
    }
}

// Neither form of 2 of 5 has a check character: a line from the page's top
// that enters a tilted symbol through its bar ends, or leaves it so, finds
// real white there, and the digits between a start-like and a stop-like
// stretch read as a shorter symbol. A read stands only when a line beside
// it reads it again, after white before its first bar on both: every read
// of these tilted symbols is whole. Asked with the five-bar form, an
// Interleaved 2 of 5 symbol's bars do not read as five-bar digits.
TEST(LinearPage, TwoOfFiveReadsAreWholeSymbols) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const struct {
        int zintType;
        const char* input;
        double scale;   // zint draws 2 x scale pixels a module
        int height;     // modules
        uint16_t mask;
    } cases[] = {
        {4, "682149", 1.5, 25, LINEAR_2OF5},
        {4, "26681602", 3.0, 12, LINEAR_2OF5},
        {3, "1586570350", 2.0, 20, LINEAR_I2OF5},
        {3, "8551428661", 2.0, 20, LINEAR_I2OF5},
    };
    const double angles[] = {-10, -5, -2.5, 2.5, 5, 10};
    int whole = 0, reads = 0;
    for (const auto& c : cases) {
        const std::string png = ZintPng(scratch, "sym", c.zintType, c.input, c.scale, c.height);
        ASSERT_FALSE(png.empty());
        std::vector<std::vector<Placement>> layouts;
        for (double a : angles) layouts.push_back({{png, 60, 60, a}});
        std::vector<Bitmap> pages;
        ASSERT_TRUE(ComposePages(scratch, 1100, 500, layouts, &pages));
        for (size_t n = 0; n < pages.size(); ++n) {
            for (const uint16_t mask : {c.mask, static_cast<uint16_t>(LINEAR_I2OF5 | LINEAR_2OF5)}) {
                ReadSetup setup;
                setup.mask = mask;
                setup.flags |= LINEAR_FROM_EDGE;
                setup.lineSpacing = 4;
                const std::vector<LinearResultEntry> r = ReadBitmap(pages[n], setup);
                ASSERT_EQ(r.size(), 1u);
                if (r[0].result != 0) continue;
                ++reads;
                EXPECT_EQ(DataOf(r[0]), c.input) << c.input << " turned " << angles[n] << " mask " << mask;
                whole += DataOf(r[0]) == c.input;
            }
        }
    }
    // Nearly all of them read (all 48 when this was written).
    EXPECT_GE(whole, 40) << reads << " reads";
}

// zint's POSTNET at 300 dpi: bars 6 pixels, pitch 12, tall bars 36 rows. The
// data keep the check digit, the length leaves it out.
TEST(LinearPostnet, ZintSymbolsUprightAndTurned) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const struct {
        const char* input;
        const char* data;
    } cases[] = {{"12345", "123455"}, {"123456", "1234569"}, {"123456789", "1234567895"}, {"12345678901", "123456789014"}};
    for (const auto& c : cases) {
        std::string png = ZintPng(scratch, "postnet", 40, c.input, 3, 6);
        ASSERT_FALSE(png.empty());
        std::vector<Bitmap> turned;
        ASSERT_TRUE(TurnedSymbols(scratch, png, {0, 180, 90, 270}, &turned));
        const uint16_t directions[] = {LINEAR_LEFT_TO_RIGHT, LINEAR_RIGHT_TO_LEFT, LINEAR_TOP_TO_BOTTOM,
                                       LINEAR_BOTTOM_TO_TOP};
        for (size_t n = 0; n < turned.size(); ++n) {
            Bitmap page = OnPage(turned[n], 1000, 1000, 150, 200);
            ReadSetup setup;
            setup.mask = LINEAR_POSTNET | LINEAR_CODE39;   // POSTNET takes the slot alone
            std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
            ASSERT_EQ(r.size(), 1u);
            ASSERT_EQ(r[0].result, 0) << c.input << " turn " << n;
            EXPECT_STREQ(reinterpret_cast<const char*>(r[0].data), c.data) << c.input << " turn " << n;
            EXPECT_EQ(r[0].dataLength, std::strlen(c.input));
            EXPECT_EQ(r[0].direction, directions[n]) << c.input;
            EXPECT_EQ(r[0].symbology, LINEAR_POSTNET);
        }
    }
}

// Skewed and blurred symbols at 200 dpi (bars 4 pixels at a pitch of 8): the
// ends of the last bar reach past its middle, which is no bar after it.
TEST(LinearPostnet, SkewedAndBlurredSymbolsAreWhole) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    for (const std::string input : {"212603643", "56866"}) {
        int sum = 0;
        for (char c : input) sum += c - '0';
        const std::string data = input + static_cast<char>('0' + (10 - sum % 10) % 10);
        const std::string png = ZintPng(scratch, "postnet", 40, input, 2, 6);
        ASSERT_FALSE(png.empty());
        std::vector<Bitmap> turned;
        PageLook look;
        look.blur = 1.2;
        look.noise = 0.2;
        ASSERT_TRUE(TurnedSymbols(scratch, png, {4, -4, 2, -2}, &turned, look));
        for (size_t n = 0; n < turned.size(); ++n) {
            ReadSetup setup;
            setup.mask = LINEAR_POSTNET;
            setup.resolution = LINEAR_DPI_200;
            const std::vector<LinearResultEntry> r = ReadBitmap(OnPage(turned[n], 1000, 500, 120, 150), setup);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(DataOf(r[0]) + static_cast<char>(r[0].data[r[0].dataLength]), data) << input << " turn " << n;
        }
    }
}

// Bars drawn here: frame bar, five bars a digit, frame bar; 6 pixels wide at a
// pitch of 12, tall 36 rows, short 14, on one baseline; the bars from
// liftFrom on stand lift rows higher (where a skewed symbol's feet leave the
// search's line).
Bitmap PostnetPage(const std::string& digits, int firstBar = 36, int liftFrom = 0, int lift = 0) {
    static const char* kPatterns[] = {"11000", "00011", "00101", "00110", "01001",
                                      "01010", "01100", "10001", "10010", "10100"};
    std::string bars = "1";
    for (char d : digits) bars += kPatterns[d - '0'];
    bars += "1";
    Bitmap page;
    page.Resize(900, 300);
    const int base = 200;
    for (size_t k = 0; k < bars.size(); ++k) {
        int h = bars[k] == '1' ? 36 : 14;
        if (k == 0) h = firstBar;
        const int up = liftFrom > 0 && static_cast<int>(k) >= liftFrom ? lift : 0;
        page.Fill(100 + static_cast<int>(k) * 12, base - h - up, 6, h);
    }
    return page;
}

TEST(LinearPostnet, RefusesWhatIsNoSymbol) {
    const struct {
        const char* why;
        std::string digits;
        int firstBar;
        bool read;
        int liftFrom = 0;
    } cases[] = {
        {"valid", "123455", 36, true},
        {"digit sum not a multiple of 10", "123456", 36, false},
        {"47 bars is no accepted length", "123456781", 36, false},
        {"first bar shorter than 20 rows", "123455", 18, false},
        {"12 digits", "123455712343", 36, true},
        // Its first 32 bars make a 6-digit symbol whose check passes and
        // whose 32nd bar is tall: the bars that follow keep it from being read.
        {"the first 32 bars of 62, the rest lost", "123455712343", 36, false, 32},
        {"the first 32 bars of 62, lost after the 33rd", "123455712343", 36, false, 33},
    };
    for (const auto& c : cases) {
        ReadSetup setup;
        setup.mask = LINEAR_POSTNET;
        std::vector<LinearResultEntry> r = ReadBitmap(PostnetPage(c.digits, c.firstBar, c.liftFrom, 12), setup);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].result == 0, c.read) << c.why << ": " << DataOf(r[0]);
        if (c.read) {
            EXPECT_EQ(DataOf(r[0]), c.digits.substr(0, c.digits.size() - 1)) << c.why;
        }
    }
    // A POSTNET slot never reads Code 39.
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::string png = ZintPng(scratch, "c39", 8, "NOT POSTNET", 1.5, 30);
    Bitmap page;
    ASSERT_TRUE(ComposePage(scratch, 900, 300, {{png, 60, 60}}, &page));
    ReadSetup setup;
    setup.mask = LINEAR_POSTNET | LINEAR_CODE39;
    EXPECT_EQ(ReadBitmap(page, setup)[0].result, 1);
    setup.mask = LINEAR_CODE39;
    EXPECT_EQ(DataOf(ReadBitmap(page, setup)[0]), "NOT POSTNET");
}

}  // namespace
