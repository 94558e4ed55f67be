// The reading driver on its own: threshold levels, the page tetragon on gray
// and 1-bit pages, the read limits and directions, safeguard-only reads,
// the height rule, patch directions and PDF417; the rows of the image that
// modules under two pixels are read again on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/recognition/barcode/CBarcode.h"
#include "tests/engine/recognition/barcode/BarcodePageSupport.h"

using namespace barcode_test;

namespace {

constexpr int kDpi = 300;

struct DriverTest : ::testing::Test {
    Scratch scratch;
    CBarcodeSettings settings{};
    BarcodeResults* results = nullptr;
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        Attr_ClearAll();
        Attr_SetCurrentSide(0, 1);
        ASSERT_EQ(CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &settings), 0);
        results = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    }
    void TearDown() override {
        Mem_Free(&results);
        Attr_FreeAll();
        Attr_ClearAll();
    }
    void Enable(int32_t index) {
        settings.entries[index].enabled = 1;
        settings.readerMask |= 1 << index;
        settings.fullMask |= 1 << index;
    }
    // A gray page (background 220) with a Code 128 symbol at (x, y), its bars
    // at the gray level, turned by degrees.
    ImageOwner GrayPage(int barLevel, int x, int y, double degrees = 0, int width = 1200, int height = 800) {
        PlacedSymbol s;
        EXPECT_TRUE(MakeSymbol(scratch, "sym", 20, "DRIVER", 1.5, 40, degrees, &s));
        std::string png;
        Look look;
        look.background = "rgb(220,220,220)";
        // The symbol's white ground as the page's, its black as the level.
        const std::string tinted = scratch.Path("tinted.png");
        EXPECT_EQ(barcode_test::Run("/usr/bin/convert '" + s.png + "' -colorspace Gray +level " + std::to_string(barLevel * 100 / 255) +
                      "%,86.3% '" + tinted + "' 2>/dev/null"),
                  0);
        s.png = tinted;
        EXPECT_TRUE(ComposePage(scratch, "page", width, height, {{&s, x, y}}, look, &png));
        ImageOwner page;
        EXPECT_TRUE(LoadPage(png, false, kDpi, page.get()));
        return page;
    }
    static Tetragon Whole(const EngineImage& im) {
        const double w = im.width - 1, h = im.height - 1;
        return Tetragon{0, 0, w, 0, 0, h, w, h};
    }
    std::vector<BarcodeResult> Read(const EngineImage& page, const Tetragon& t, EngineStatus expected = 0) {
        EXPECT_EQ(CBarcode_ReadBarcodes(&settings, page, t, results), expected);
        return std::vector<BarcodeResult>(results->results, results->results + results->count);
    }
};

// Darkest 20, brightest 220, three thresholds: 70, 120 and 170. Bars at gray
// 100 first turn black in the image of level 120.
TEST_F(DriverTest, ThresholdLevels) {
    Enable(BARCODE_INDEX_CODE128);
    settings.numThresholds = 3;
    ImageOwner page = GrayPage(100, 200, 200);
    for (int y = 600; y < 680; ++y) std::memset(page->rows[y] + 900, 20, 80);   // the darkest level
    std::vector<BarcodeResult> r = Read(*page, Whole(*page));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].data, "DRIVER");
    EXPECT_EQ(r[0].threshold, 120);
    EXPECT_EQ(r[0].valid, 1);
}

// A gray page is read only inside the page tetragon; a 1-bit page is its own
// threshold image and is read outside it too.
TEST_F(DriverTest, PageTetragon) {
    Enable(BARCODE_INDEX_CODE128);
    ImageOwner gray = GrayPage(0, 700, 200);
    const Tetragon left{0, 0, 599, 0, 0, 799, 599, 799};
    EXPECT_TRUE(Read(*gray, left).empty());
    EXPECT_EQ(Read(*gray, Whole(*gray)).size(), 1u);
    ImageOwner bitonal;
    ASSERT_EQ(Image_Alloc(bitonal.get(), 1, 1, -1, gray->width, gray->height, kDpi, kDpi, 1), 0);
    for (int y = 0; y < gray->height; ++y)
        for (int x = 0; x < gray->width; ++x)
            if (gray->rows[y][x] >= 128) bitonal->rows[y][x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    std::vector<BarcodeResult> r = Read(*bitonal, left);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].threshold, 0);
}

// Directions 0x4 cross the page by columns only: an upright symbol is not
// read, a turned one is. No reads per page: no reader call at all.
TEST_F(DriverTest, DirectionsAndReadLimit) {
    Enable(BARCODE_INDEX_CODE128);
    settings.searchDirections = 0x4;
    ImageOwner upright = GrayPage(0, 200, 200);
    EXPECT_TRUE(Read(*upright, Whole(*upright)).empty());
    ImageOwner turned = GrayPage(0, 200, 100, 90, 800, 1000);
    std::vector<BarcodeResult> r = Read(*turned, Whole(*turned));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].direction & (BARCODE_TOP_TO_BOTTOM | BARCODE_BOTTOM_TO_TOP), r[0].direction);
    settings.searchDirections = 0xF;
    settings.maxPerPage = 0;
    EXPECT_TRUE(Read(*upright, Whole(*upright)).empty());
}

// A symbology read only for a safeguard stays in the results, not valid.
TEST_F(DriverTest, SafeguardReadsStayInvalid) {
    settings.readerMask = 0x4;
    settings.safeGuardBarcodesAdaptive = 1;
    ImageOwner page = GrayPage(0, 200, 200);
    std::vector<BarcodeResult> r = Read(*page, Whole(*page));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].valid, 0);
    EXPECT_EQ(r[0].fitted, 1);
}

// A minimum height below 0.11 inch sets no lower limit: a symbol of 40
// modules of 3 pixels (0.4 inch, some 120 rows) passes 0.5 inch only then.
TEST_F(DriverTest, HeightLimitFrom011Inch) {
    Enable(BARCODE_INDEX_CODE128);
    ImageOwner page = GrayPage(0, 200, 200);
    struct Case { double minHeight; int valid; };
    for (const Case c : {Case{0.1, 1}, Case{0.11, 1}, Case{0.5, 0}, Case{0.3, 1}}) {
        settings.entries[BARCODE_INDEX_CODE128].minHeight = c.minHeight;
        std::vector<BarcodeResult> r = Read(*page, Whole(*page));
        ASSERT_EQ(r.size(), 1u) << c.minHeight;
        EXPECT_EQ(r[0].valid, c.valid) << c.minHeight << " height " << r[0].height;
    }
    // Longer data than the entry allows: read, not valid.
    settings.entries[BARCODE_INDEX_CODE128].maxLength = 5;
    std::vector<BarcodeResult> r = Read(*page, Whole(*page));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].valid, 0);
}

// The reader's geometry is 16-bit: a page whose rows it cannot address is
// refused, not read in part.
TEST_F(DriverTest, PagesBeyondTheReadersGeometryAreRefused) {
    ImageOwner wide;
    ASSERT_EQ(Image_Alloc(wide.get(), 1, 1, -1, 70000, 8, kDpi, kDpi, 0), 0);
    Image_Fill(wide.get(), 0xFF);
    BarcodeReadJob* job = static_cast<BarcodeReadJob*>(Mem_Calloc(1, sizeof(BarcodeReadJob)));
    job->readerMask = 0x4;
    job->maxPerPage = 20;
    job->searchDirections = 0xF;
    job->minBarHeight = 30;
    EXPECT_EQ(CBarcode_ReadLinearBarcodes(*wide, job), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(job->readCount, 0);
    Mem_Free(&job);
}

// An entry's minimum width bounds the whole symbol's width in the final
// check; it does not make the reader look for elements that wide. A
// safeguard bar width is the reader's narrow element (1 pixel: automatic).
TEST_F(DriverTest, MinimumWidthsBoundTheSymbolNotItsElements) {
    Enable(BARCODE_INDEX_CODE128);
    ImageOwner page = GrayPage(0, 200, 200);
    struct Case { double minWidth; double guardBar; int valid; };
    for (const Case c : {Case{0.5, 0, 1}, Case{2.0, 0, 0}, Case{0, 0.004, 1}, Case{0, 0.01, 1}}) {
        settings.entries[BARCODE_INDEX_CODE128].minWidth = c.minWidth;
        settings.safeGuardBarWidth = c.guardBar;
        settings.safeGuardBarcodesAdaptive = c.guardBar > 0 ? 1 : 0;
        std::vector<BarcodeResult> r = Read(*page, Whole(*page));
        ASSERT_EQ(r.size(), 1u) << c.minWidth << " " << c.guardBar;
        EXPECT_EQ(r[0].valid, c.valid) << c.minWidth << " width " << r[0].width;
    }
}

// A reader opened for POSTNET reads nothing else: asking for POSTNET as well
// as Code 128 still reads the Code 128 symbol beside the POSTNET one.
TEST_F(DriverTest, PostnetAskedWithOthersLosesNone) {
    PlacedSymbol code128, postnet;
    ASSERT_TRUE(MakeSymbol(scratch, "c128", 20, "BESIDE", 1.5, 40, 0, &code128));
    ASSERT_TRUE(MakeSymbol(scratch, "postnet", 40, "12345", 3, 6, 0, &postnet));
    Look look;
    look.noise = 0.2;
    std::string png;
    ASSERT_TRUE(ComposePage(scratch, "both", 1200, 900, {{&code128, 150, 150}, {&postnet, 150, 600}}, look, &png));
    ImageOwner page;
    ASSERT_TRUE(LoadPage(png, false, kDpi, page.get()));
    for (const bool withPostnet : {false, true}) {
        settings = CBarcodeSettings{};
        ASSERT_EQ(CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &settings), 0);
        Enable(BARCODE_INDEX_CODE128);
        if (withPostnet) Enable(BARCODE_INDEX_POSTNET);
        std::vector<std::string> data;
        for (const BarcodeResult& r : Read(*page, Whole(*page)))
            if (r.valid) data.push_back(r.data);
        std::sort(data.begin(), data.end());
        const std::vector<std::string> want =
            withPostnet ? std::vector<std::string>{"123455", "BESIDE"} : std::vector<std::string>{"BESIDE"};
        EXPECT_EQ(data, want);
    }
}

// PDF417 has no reader: the reader refuses the page.
TEST_F(DriverTest, Pdf417IsRefused) {
    Enable(BARCODE_INDEX_PDF417);
    ImageOwner page = GrayPage(0, 200, 200);
    Read(*page, Whole(*page), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(results->count, 0);
}

// Patch directions are told as the bars lie: a patch crossed left to right
// is stored as top to bottom; with no linear reads allowed it is still found.
TEST_F(DriverTest, PatchDirections) {
    for (int i = 11; i <= 16; ++i) settings.entries[i].enabled = 1;
    settings.maxPerPage = 0;
    ImageOwner page;
    ASSERT_EQ(Image_Alloc(page.get(), 8, 1, -1, 1000, 1200, 200, 200, 0), 0);
    Image_Fill(page.get(), 255);
    int x = 100;
    for (const int w : {40, 16, 40, 16}) {   // K T K T: patch code 3
        for (int y = 300; y < 900; ++y) std::memset(page->rows[y] + x, 0, static_cast<size_t>(w));
        x += w + 16;
    }
    std::vector<BarcodeResult> r = Read(*page, Whole(*page));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].data, "PatchCode3");
    EXPECT_EQ(r[0].symbology, 13);
    EXPECT_EQ(r[0].direction, BARCODE_TOP_TO_BOTTOM);
    EXPECT_EQ(r[0].valid, 1);
}

}  // namespace

// The narrow-module image's rows four columns a step against pixel by
// pixel: random gray rows, levels, both quarter-pixel weights and column
// ranges starting and ending anywhere within a byte, over rows already
// cleared in part; every form the processor runs gives the plain bytes.
TEST(FineRows, EveryFormGivesThePlainBytes) {
    std::mt19937 rng(7);
    for (int k = 0; k < 4000; ++k) {
        const int32_t span = 3 + static_cast<int32_t>(rng() % 90);
        std::vector<int32_t> upper(static_cast<size_t>(span)), lower(static_cast<size_t>(span));
        // Gray near the level now and then, so that both sides of it occur.
        const int32_t level = static_cast<int32_t>(rng() % 256);
        for (int32_t i = 0; i < span; ++i) {
            upper[static_cast<size_t>(i)] = rng() % 2 ? static_cast<int32_t>(rng() % 256) : std::clamp(level + static_cast<int32_t>(rng() % 9) - 4, 0, 255);
            lower[static_cast<size_t>(i)] = rng() % 2 ? static_cast<int32_t>(rng() % 256) : std::clamp(level + static_cast<int32_t>(rng() % 9) - 4, 0, 255);
        }
        const int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(span - 2));
        const int32_t to = from + static_cast<int32_t>(rng() % static_cast<uint32_t>(span - 2 - from));
        const int32_t weight = rng() % 2 ? 1 : 3;
        std::vector<uint8_t> start((static_cast<size_t>(span) * 2 + 7) / 8 + 1);
        for (uint8_t& b : start) b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0xFF;
        std::vector<uint8_t> plain = start;
        {
            CpuFormsLimit limit(CPU_FORMS_PLAIN);
            CBarcode_FineRow(upper.data(), lower.data(), weight, from, to, 16 * level, plain.data());
        }
        for (CpuForms forms : {CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
            CpuFormsLimit limit(forms);
            std::vector<uint8_t> fast = start;
            CBarcode_FineRow(upper.data(), lower.data(), weight, from, to, 16 * level, fast.data());
            ASSERT_EQ(plain, fast) << "columns " << from << " to " << to << " weight " << weight << " forms " << forms;
        }
    }
}
