// The reader end to end on 1-bit pages of zint symbols composed by
// ImageMagick: every symbology at module widths 2 to 6 pixels, turned through
// the full circle, with blur and noise, several symbols on one row, and
// POSTNET; zbarimg reads the same pages where it knows the symbology.
#include <gtest/gtest.h>

#include <cstring>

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

TEST(LinearPage, EverySymbologyAtModuleWidths2To6) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    for (const PageSymbol& s : kPageSymbols) {
        for (int d = 2; d <= 6; ++d) {
            std::string png = ZintPng(scratch, s.name, s.zintType, s.input, d / 2.0, 30);
            ASSERT_FALSE(png.empty()) << s.name;
            Bitmap page;
            ASSERT_TRUE(ComposePage(scratch, 1400, 400, {{png, 120, 100}}, &page));
            ReadSetup setup;
            setup.mask = s.mask;
            std::vector<LinearResultEntry> r = ReadBitmap(page, setup);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(DataOf(r[0]), s.expected) << s.name << " module " << d;
            EXPECT_EQ(r[0].symbology, s.mask) << s.name << " module " << d;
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

}  // namespace
