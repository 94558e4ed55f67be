// Every symbology decoded from the runs of zint symbols: module widths 2 to
// 14 pixels with a pixel of jitter, both reading directions, both wide
// ratios for the narrow/wide symbologies, fixed and automatic module width.
#include <gtest/gtest.h>

#include "tests/engine/recognition/barcode/linear/LinearTestSupport.h"

using namespace linear_test;

namespace {

struct Symbol {
    const char* name;
    int zintType;
    const char* input;
    const char* extra;
    uint16_t mask;
    const char* expected;
};

// zint types: 8 Code 39, 3 Interleaved 2 of 5, 18 Codabar, 4 IATA 2 of 5, 20
// Code 128, 13 EAN, 34 UPC-A, 37 UPC-E, 25 Code 93.
const Symbol kSymbols[] = {
    {"Code39", 8, "CODE39", "", LINEAR_CODE39, "CODE39"},
    {"Code39Punctuation", 8, "A-1. Z", "", LINEAR_CODE39, "A-1. Z"},
    {"I2of5", 3, "1234567895", "", LINEAR_I2OF5, "1234567895"},
    {"Codabar", 18, "A1234B", "", LINEAR_CODABAR, "1234"},
    {"CodabarSigns", 18, "C-$:/.+90D", "", LINEAR_CODABAR, "-$:/.+90"},
    {"TwoOfFive", 4, "1234", "", LINEAR_2OF5, "1234"},
    {"Code128B", 20, "Code-128 ok", "", LINEAR_CODE128, "Code-128 ok"},
    {"Code128C", 20, "12345678", "", LINEAR_CODE128, "12345678"},
    {"Ean13", 13, "400638133393", "", LINEAR_EAN, "400638133393"},
    {"Ean13LeadingZero", 13, "012345678905", "", LINEAR_EAN, "012345678905"},
    {"Ean8", 13, "9638507", "", LINEAR_EAN, "9638507"},
    {"UpcA", 34, "03600029145", "", LINEAR_UPCA, "03600029145"},
    {"UpcE", 37, "0425261", "", LINEAR_UPCE, "04210000526"},
    {"UpcECheckZero", 37, "0123011", "", LINEAR_UPCE, "01210000301"},
    {"Code93", 25, "TEST93", "", LINEAR_CODE93, "TEST93"},
    {"Code93FullAscii", 25, "Code 93!", "", LINEAR_CODE93, "Code 93!"},
};

bool IsGroupA(uint16_t mask) { return (mask & LINEAR_GROUP_A) != 0; }

struct Case {
    Symbol symbol;
    int moduleWidth;
    int ratio;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.symbol.name << " at " << c.moduleWidth << " px, ratio " << c.ratio;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.symbol.name) + "_d" + std::to_string(info.param.moduleWidth) + "_r" +
           std::to_string(info.param.ratio);
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Symbol& s : kSymbols)
        for (int d = 2; d <= 14; ++d)
            for (int ratio : {2, 3})
                if (IsGroupA(s.mask) || ratio == 3) cases.push_back({s, d, ratio});
    return cases;
}

class FixedModuleWidth : public testing::TestWithParam<Case> {};

// Module width 2 takes one pixel of change only as print gain (bars 0 or 1
// wider, spaces 0 or 1 narrower); wider modules take -1, 0 or +1 on every
// element. Codabar at module width 2 and ratio 2 is read unjittered: its
// characters have two or three wide elements, so a width set that misses a
// wide element one pixel from a narrow one reads another valid character,
// and the sets are tried in order.
Jitter JitterFor(const Case& c) {
    if (c.moduleWidth > 2) return Jitter::OnePixel;
    if (c.symbol.mask == LINEAR_CODABAR && c.ratio == 2) return Jitter::None;
    return Jitter::Gain;
}

TEST_P(FixedModuleWidth, DecodesBothDirections) {
    const Case& c = GetParam();
    std::vector<int> modules = ZintModules(c.symbol.zintType, c.symbol.input, c.symbol.extra);
    ASSERT_FALSE(modules.empty()) << "zint failed";
    if (IsGroupA(c.symbol.mask)) modules = WithRatio(modules, c.ratio);
    ReaderSession reader(c.symbol.mask, static_cast<uint16_t>(c.moduleWidth), c.ratio);
    ASSERT_EQ(reader.status(), LINEAR_READER_OK);
    for (unsigned seed = 1; seed <= 4; ++seed) {
        for (bool backward : {false, true}) {
            auto runs = RunsFrom(modules, c.moduleWidth, JitterFor(c), backward, seed);
            EXPECT_EQ(reader.Decode(runs), c.symbol.expected) << "seed " << seed << (backward ? " backward" : "");
            EXPECT_EQ(reader.ctx().reverse, backward ? 1 : 0);
            EXPECT_EQ(reader.ctx().trial, c.symbol.mask);
            EXPECT_EQ(reader.ctx().x, 37) << "x is the position of the first bar";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Symbologies, FixedModuleWidth, testing::ValuesIn(AllCases()), CaseName);

// With the automatic module width the reader goes through its built-in
// lists until a module width fits; every symbology with every mask bit
// enabled. A start of one symbology may then match inside another's symbol
// and fail to decode: the line search scans such a line again with the
// symbologies not yet tried, and so does this test.
TEST(AutomaticModuleWidth, DecodesEverySymbologyAmongAll) {
    const uint16_t everything = LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET & ~LINEAR_UPCA;
    for (const Symbol& s : kSymbols) {
        std::vector<int> modules = ZintModules(s.zintType, s.input, s.extra);
        ASSERT_FALSE(modules.empty()) << s.name;
        for (int ratio : {2, 3}) {
            if (!IsGroupA(s.mask) && ratio == 2) continue;
            std::vector<int> shaped = IsGroupA(s.mask) ? WithRatio(modules, ratio) : modules;
            uint16_t mask = s.mask == LINEAR_UPCA ? static_cast<uint16_t>(LINEAR_UPCA) : everything;
            ReaderSession reader(mask, 0, ratio);
            for (int d : {2, 3, 4, 5, 6, 8, 11, 14}) {
                for (bool backward : {false, true}) {
                    auto runs = RunsFrom(shaped, d, Jitter::None, backward);
                    EXPECT_EQ(reader.DecodeTryingEach(runs), s.expected)
                        << s.name << " d " << d << " ratio " << ratio << (backward ? " backward" : "");
                    EXPECT_EQ(reader.ctx().trial, s.mask) << s.name << " d " << d;
                }
            }
        }
    }
}

// Flags 0x1 alone accept only symbols read forwards; 0x2 alone only the
// reverse.
TEST(ReadingDirection, FlagsChooseTheDirectionsAccepted) {
    std::vector<int> modules = ZintModules(20, "Direction");
    ASSERT_FALSE(modules.empty());
    {
        ReaderSession forwardOnly(LINEAR_CODE128, 4, 3, LINEAR_ROWS_FORWARD);
        EXPECT_EQ(forwardOnly.Decode(RunsFrom(modules, 4, Jitter::OnePixel, false)), "Direction");
        EXPECT_EQ(forwardOnly.Decode(RunsFrom(modules, 4, Jitter::OnePixel, true)), "<no start>");
    }
    {
        ReaderSession backwardOnly(LINEAR_CODE128, 4, 3, LINEAR_COLUMNS_BACKWARD);
        EXPECT_EQ(backwardOnly.Decode(RunsFrom(modules, 4, Jitter::OnePixel, false)), "<no start>");
        EXPECT_EQ(backwardOnly.Decode(RunsFrom(modules, 4, Jitter::OnePixel, true)), "Direction");
    }
}

// Both group A and group B enabled with a Code 128 symbol: the group A
// checks run first over every set and find nothing, then Code 128 matches
// and becomes the symbology in trial.
TEST(StartDetection, GroupAChecksGiveWayToCode128) {
    std::vector<int> modules = ZintModules(20, "AB12");
    ASSERT_FALSE(modules.empty());
    ReaderSession reader(LINEAR_CODE39 | LINEAR_CODE128, 5);
    EXPECT_EQ(reader.Decode(RunsFrom(modules, 5, Jitter::OnePixel, false)), "AB12");
    EXPECT_EQ(reader.ctx().trial, LINEAR_CODE128);
}

// A window holding widths of 1 is offered to the checks as 2.
TEST(StartDetection, UnitWidthsInTheWindowAreRaised) {
    std::vector<int> modules = ZintModules(25, "UNIT");
    ASSERT_FALSE(modules.empty());
    ReaderSession reader(LINEAR_CODE93, 2);
    std::vector<int16_t> runs = RunsFrom(modules, 2, Jitter::None, false);
    for (size_t k = 1; k < 18; ++k)
        if (runs[k] == 2 && k % 3 == 0) runs[k] = 1;
    int16_t* buffer = LinearReader_RunBuffer();
    std::copy(runs.begin(), runs.end(), buffer);
    reader.ctx().trial = LINEAR_CODE93;
    ASSERT_NE(LinearReader_FindStart(&reader.ctx(), buffer + 1), nullptr);
    for (int k = 1; k < 1 + reader.ctx().windowLength; ++k) EXPECT_NE(buffer[k], 1) << "entry " << k;
}

}  // namespace
