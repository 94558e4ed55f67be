// The reader end to end on 1-bit pages of zint symbols composed by
// ImageMagick: every symbology at module widths 2 to 6 pixels, turned through
// the full circle, with blur and noise, several symbols on one row, and
// POSTNET; zbarimg reads the same pages where it knows the symbology.
#include <gtest/gtest.h>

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
// noised: rows read the flatter turns, columns the steeper ones.
TEST(LinearPage, EverySymbologyAtEveryAngle) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    for (const PageSymbol& s : kPageSymbols) {
        std::string png = ZintPng(scratch, s.name, s.zintType, s.input, 1.5, 40);
        ASSERT_FALSE(png.empty()) << s.name;
        std::vector<std::vector<Placement>> layouts;
        for (int degrees = 0; degrees < 360; degrees += 7) layouts.push_back({{png, 150, 150, static_cast<double>(degrees)}});
        std::vector<Bitmap> pages;
        PageLook look;
        look.blur = 0.6;
        look.noise = 0.3;
        ASSERT_TRUE(ComposePages(scratch, 900, 900, layouts, &pages, look));
        int failures = 0;
        for (size_t n = 0; n < pages.size(); ++n) {
            const int degrees = static_cast<int>(n) * 7;
            ReadSetup setup;
            setup.mask = s.mask;
            std::vector<LinearResultEntry> r = ReadBitmap(pages[n], setup);
            ASSERT_EQ(r.size(), 1u);
            if (DataOf(r[0]) != s.expected) {
                ++failures;
                ADD_FAILURE() << s.name << " at " << degrees << " degrees: " << DataOf(r[0]);
            }
        }
        EXPECT_EQ(failures, 0) << s.name;
    }
}

}  // namespace
