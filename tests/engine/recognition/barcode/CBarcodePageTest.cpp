// The barcode module end to end through page processing: gray and colour
// pages of zint symbols, turned, blurred and noised, at 200, 300 and 600 dpi
// give the report's barcode section with the right data and the symbols'
// corners; zbarimg reads the same pages, and every symbol it reads the
// engine reads too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/core/frame/Report.h"
#include "tests/engine/recognition/barcode/BarcodePageSupport.h"

using namespace barcode_test;

namespace {

// Corners are checked within this many pixels of the bars' corners moved
// out by the module's default step-out distance.
constexpr double kCornerTolerance = 3.0;
constexpr double kStepOut = 5.0;
constexpr int kZintPostnet = 40;

struct SymbolCase {
    int zintType;
    const char* input;
    const char* data;   // as the report prints it
    int typeNumber;     // the report's type number ("_DoBarcodeDetection_" number)
    double degrees;
    int x, y;
    int format = 1;     // the report's data format: 2 for Base64
};

struct PageCase {
    const char* name;
    int dpi;
    int width, height;
    Look look;
    std::vector<SymbolCase> symbols;
};

// zint types: 20 Code 128, 8 Code 39, 13 EAN-13, 34 UPC-A, 3 Interleaved 2 of
// 5, 25 Code 93, 18 Codabar, 40 POSTNET.
std::vector<PageCase> Pages() {
    // Even the clean pages carry a scan's faint grain: a page of exactly one
    // level below its last symbol is what a scanner's filler band looks
    // like, and page detection cuts such a band off.
    Look gray;
    gray.noise = 0.2;
    Look colour;
    colour.colour = true;
    colour.background = "#F2EAD3";
    Look noisy = gray;
    noisy.noise = 0.4;
    Look blurred = colour;
    blurred.blur = 0.9;
    blurred.noise = 0.3;
    return {
        // Data that would print a patch-code field go out as Base64 (format 2).
        {"gray300", 300, 2000, 1500, gray,
         {{20, "Page 128", "Page 128", 1, 0, 150, 150},
          {8, "PAGE-39", "PAGE-39", 6, 10, 1000, 150},
          {13, "400638133393", "400638133393", 2, -10, 200, 800},
          {20, "1,10,PatchCodeT", "MSwxMCxQYXRjaENvZGVU", 1, 0, 1000, 1100, 2}}},
        {"colour300", 300, 2000, 1500, blurred,
         {{3, "12345670", "12345670", 7, 90, 150, 150},
          {25, "PAGE 93", "PAGE 93", 8, 180, 700, 200},
          {34, "03600029145", "03600029145", 4, 0, 700, 900}}},
        {"gray200", 200, 1400, 1100, noisy,
         {{18, "A40156B", "40156", 9, 0, 100, 100},
          {20, "Turned 128", "Turned 128", 1, 180, 100, 600},
          {8, "SIDE-39", "SIDE-39", 6, 90, 900, 100}}},
        {"colour600", 600, 3400, 2600, blurred,
         {{20, "Fine 128", "Fine 128", 1, -10, 300, 300},
          {13, "590123412345", "590123412345", 2, 90, 2300, 300},
          {25, "FINE 93", "FINE 93", 8, 0, 300, 1600}}},
        // POSTNET reads come on 16-pixel words and without a far corner: two
        // symbols off the word grain, one above the other, are both found.
        {"postnet300", 300, 1600, 900, gray,
         {{40, "12345", "12345", 16, 0, 205, 200}, {40, "98765", "98765", 16, 0, 611, 500}}},
    };
}

// zint's scale for a module of dpi / 100 pixels.
double ScaleFor(int dpi) { return dpi / 200.0; }

// The page through page processing asking the type numbers: its report and
// the barcode section's codes (failures are the test's).
void ReadCodes(const std::string& png, const Look& look, int dpi, const std::string& numbers, std::string* report,
               std::vector<ReportedCode>* codes) {
    EngineImage image;
    ASSERT_TRUE(LoadPage(png, look.colour, dpi, &image));
    const int32_t rc = ProcessPage("_DoBarcodeDetection_" + numbers, image, report);
    Image_Free(&image);
    ASSERT_EQ(rc, 0) << *report;
    std::string why;
    ASSERT_TRUE(BarcodeSection(*report, codes, &why)) << why << "\n" << *report;
}

TEST(BarcodePage, ReportsEverySymbolWithItsCorners) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    for (const PageCase& page : Pages()) {
        SCOPED_TRACE(page.name);
        std::vector<PlacedSymbol> symbols(page.symbols.size());
        std::vector<Placement> placements;
        std::string numbers;
        for (size_t i = 0; i < page.symbols.size(); ++i) {
            const SymbolCase& s = page.symbols[i];
            // POSTNET's bars at their postal size (scale 3: 6 pixels, tall
            // bar 36 pixels at 300 dpi); EAN and UPC guard bars as long as the others.
            const bool postnet = s.zintType == kZintPostnet;
            ASSERT_TRUE(MakeSymbol(scratch, std::string(page.name) + "_" + std::to_string(i), s.zintType, s.input,
                                   postnet ? 3 * page.dpi / 300.0 : ScaleFor(page.dpi), postnet ? 6 : 40, s.degrees,
                                   &symbols[i], postnet ? "" : "--guarddescent=0"));
            placements.push_back({&symbols[i], s.x, s.y});
            numbers += (numbers.empty() ? "" : ",") + std::to_string(s.typeNumber);
        }
        std::string png;
        ASSERT_TRUE(ComposePage(scratch, page.name, page.width, page.height, placements, page.look, &png));
        std::string report;
        std::vector<ReportedCode> codes;
        ASSERT_NO_FATAL_FAILURE(ReadCodes(png, page.look, page.dpi, numbers, &report, &codes));
        EXPECT_EQ(codes.size(), page.symbols.size()) << report;
        for (size_t i = 0; i < page.symbols.size(); ++i) {
            const SymbolCase& s = page.symbols[i];
            const ReportedCode* found = nullptr;
            for (const ReportedCode& c : codes)
                if (c.data == s.data) found = &c;
            ASSERT_NE(found, nullptr) << s.data << "\n" << report;
            EXPECT_EQ(found->type, s.typeNumber) << s.data;
            EXPECT_STREQ(found->typeName.c_str(), Barcode_TypeName(s.typeNumber)) << s.data;
            EXPECT_EQ(found->format, s.format) << s.data;
            const Corners want = Grown(symbols[i].bars, kStepOut);
            EXPECT_LE(CornerError(*found, want, s.x, s.y), kCornerTolerance)
                << s.data << " expected TL " << want.x[0] + s.x << "," << want.y[0] + s.y << " TR " << want.x[1] + s.x
                << "," << want.y[1] + s.y << " BL " << want.x[2] + s.x << "," << want.y[2] + s.y << " BR "
                << want.x[3] + s.x << "," << want.y[3] + s.y << "\n" << report;
        }

        // The independent reader: every symbol it reads, the engine reads.
        std::istringstream zbar(Output("zbarimg -q --raw '" + png + "' 2>/dev/null"));
        std::string line;
        while (std::getline(zbar, line)) {
            bool read = false;
            for (size_t i = 0; i < page.symbols.size(); ++i)
                for (const ReportedCode& c : codes)
                    read = read || (c.data == page.symbols[i].data && line.find(page.symbols[i].input) != std::string::npos) ||
                           (!c.data.empty() && line.find(c.data) != std::string::npos);
            EXPECT_TRUE(read) << "zbarimg read " << line << " which the engine did not\n" << report;
        }
    }
}

// Modules of 1.5 pixels: each element one or two pixels wide in a threshold
// image, so the whole-pixel runs cannot tell one module from two; the places
// where the reader saw such narrow bars are read again at twice the
// resolution from the gray (or colour) page. Upright, turned and skewed,
// gray and colour, clean and grainy, asked alone and among all nine width
// symbologies: every symbol is read with its data.
TEST(BarcodePage, ReadsModulesOfOneAndAHalfPixels) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    Look gray;
    gray.noise = 0.2;
    Look colour;
    colour.colour = true;
    colour.background = "#F2EAD3";
    colour.noise = 0.3;
    const struct {
        const char* name;
        Look look;
        std::vector<SymbolCase> symbols;
    } pages[] = {
        {"narrow_gray", gray,
         {{20, "Narrow 128", "Narrow 128", 1, 0, 120, 100},
          {13, "590123412345", "590123412345", 2, 180, 120, 420},
          {8, "NARROW-39", "NARROW-39", 6, 90, 900, 100}}},
        {"narrow_colour", colour,
         {{34, "03600029145", "03600029145", 4, 2, 120, 100},
          {25, "FINE 93", "FINE 93", 8, 0, 800, 420},
          {18, "A40156B", "40156", 9, 270, 1000, 100}}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        std::vector<PlacedSymbol> symbols(page.symbols.size());
        std::vector<Placement> placements;
        std::string numbers;
        for (size_t i = 0; i < page.symbols.size(); ++i) {
            const SymbolCase& s = page.symbols[i];
            // Drawn at 10 pixels a module and scaled to 15 %: ImageMagick's
            // filter leaves the edges gray, as a scan does.
            ASSERT_TRUE(MakeSymbol(scratch, std::string(page.name) + "_" + std::to_string(i), s.zintType, s.input, 5,
                                   40, s.degrees, &symbols[i], "--guarddescent=0"));
            const std::string small = scratch.Path(std::string(page.name) + "_" + std::to_string(i) + "_small.png");
            ASSERT_EQ(barcode_test::Run("/usr/bin/convert '" + symbols[i].png + "' -colorspace Gray -resize 15% '" + small + "' 2>/dev/null"), 0);
            symbols[i].png = small;
            placements.push_back({&symbols[i], s.x, s.y});
            numbers += (numbers.empty() ? "" : ",") + std::to_string(s.typeNumber);
        }
        std::string png;
        ASSERT_TRUE(ComposePage(scratch, page.name, 1400, 800, placements, page.look, &png));
        // The page's own symbologies, and all nine width symbologies: asking
        // for 2 of 5 lengthens the reader's start window, which must not
        // hide the narrow bars from the finer reading.
        for (const std::string& asked : {numbers, std::string("1,2,4,5,6,7,8,9,23")}) {
            SCOPED_TRACE(asked);
            std::string report;
            std::vector<ReportedCode> codes;
            ASSERT_NO_FATAL_FAILURE(ReadCodes(png, page.look, 300, asked, &report, &codes));
            EXPECT_EQ(codes.size(), page.symbols.size()) << report;
            for (const SymbolCase& s : page.symbols) {
                bool found = false;
                for (const ReportedCode& c : codes) {
                    found = found || (c.data == s.data && c.type == s.typeNumber);
                    // EAN's start check comes before UPC-A's: asked both, a
                    // UPC-A symbol reads as the EAN-13 number 0 and its digits.
                    found = found || (s.typeNumber == 4 && c.type == 2 && c.data == std::string("0") + s.data);
                }
                EXPECT_TRUE(found) << s.data << "\n" << report;
            }
        }
    }
}

}  // namespace
