// Patch codes on synthesised patch sheets: every pattern in four
// orientations through page processing, and the detector's limits on 1-bit
// threshold images (bar and space widths, sampled-row counts, which end of a
// row a pattern belongs to, a dark border, three thin bars).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/barcode/CBarcode.h"
#include "tests/engine/recognition/barcode/BarcodePageSupport.h"

using namespace barcode_test;

namespace {

constexpr int kDpi = 200;
// At 200 dpi with the default widths: thick bars 40 pixels (0.2 inch), thin
// bars and spaces 16 (0.08 inch).
constexpr int kThick = 40;
constexpr int kThin = 16;
constexpr int kLead = 100;   // from the page edge to the first bar

const char* const kPatterns[7] = {"", "KKTT", "KTTK", "KTKT", "TKKT", "TKTK", "TTKK"};
const char kNames[7] = {0, '1', '2', '3', '4', 'T', '6'};

// A white page of the given depth (8: gray, 1: bitonal, set bit white).
struct Page {
    ImageOwner image;
    Page(int bits, int width, int height) {
        Image_Alloc(image.get(), bits, 1, -1, width, height, kDpi, kDpi, 0);
        Image_Fill(image.get(), 0xFF);
    }
    void Black(int x0, int y0, int x1, int y1) {   // inclusive, clamped
        EngineImage& im = *image;
        for (int y = std::max(y0, 0); y <= std::min(y1, im.height - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, im.width - 1); ++x) {
                if (im.bits == 8) im.rows[y][x] = 0;
                else im.rows[y][x >> 3] = static_cast<uint8_t>(im.rows[y][x >> 3] & ~(0x80 >> (x & 7)));
            }
    }
    // The faint grain of a scanned 8-bit page on its white: up to 7 levels
    // darker. A page of exactly one level past its last bar is what a
    // scanner's filler band looks like, and page detection cuts it off.
    void Grain() {
        EngineImage& im = *image;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> grain(0, 7);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                if (im.rows[y][x] == 0xFF) im.rows[y][x] = static_cast<uint8_t>(0xFF - grain(rng));
    }
};

// The bars of a pattern (thick/thin widths given) from u = lead on, each
// running from v0 to v1, drawn with the orientation's mapping of (u, v) to
// the page; the bars' box in page coordinates comes back in box.
// Orientation 0: leading edge left; 1: top; 2: right; 3: bottom.
int DrawPatch(Page& page, const std::string& bars, int orientation, int v0, int v1, int thick = kThick,
              int thin = kThin, int space = kThin, int lead = kLead, int box[4] = nullptr) {
    const int W = page.image->width, H = page.image->height;
    auto draw = [&](int u0, int u1) {
        switch (orientation) {
            case 0: page.Black(u0, v0, u1, v1); break;
            case 1: page.Black(W - 1 - v1, u0, W - 1 - v0, u1); break;
            case 2: page.Black(W - 1 - u1, H - 1 - v1, W - 1 - u0, H - 1 - v0); break;
            default: page.Black(v0, H - 1 - u1, v1, H - 1 - u0); break;
        }
    };
    int u = lead;
    for (size_t k = 0; k < bars.size(); ++k) {
        const int w = bars[k] == 'K' ? thick : thin;
        draw(u, u + w - 1);
        u += w + (k + 1 < bars.size() ? space : 0);
    }
    if (box != nullptr) {
        const int u1 = u - 1;
        const int c[4][4] = {{lead, v0, u1, v1}, {W - 1 - v1, lead, W - 1 - v0, u1},
                             {W - 1 - u1, H - 1 - v1, W - 1 - lead, H - 1 - v0}, {v0, H - 1 - u1, v1, H - 1 - lead}};
        std::memcpy(box, c[orientation], sizeof c[orientation]);
    }
    return u;
}

// Through page processing with all patch codes on: one code per sheet, of
// the drawn pattern, its box found within 3 pixels after the step-out.
TEST(PatchCodes, EveryPatternInFourOrientations) {
    for (int entry = 1; entry <= 6; ++entry) {
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(std::string(kPatterns[entry]) + " orientation " + std::to_string(orientation));
            Page page(8, 1000, 1300);
            int box[4];
            DrawPatch(page, kPatterns[entry], orientation, 300, 900, kThick, kThin, kThin, kLead, box);
            page.Grain();
            std::string report;
            ASSERT_EQ(ProcessPage("_DoBarcodeDetection_10", *page.image, &report), 0);
            std::vector<ReportedCode> codes;
            std::string why;
            ASSERT_TRUE(BarcodeSection(report, &codes, &why)) << why << "\n" << report;
            ASSERT_EQ(codes.size(), 1u) << report;
            EXPECT_EQ(codes[0].data, std::string("PatchCode") + kNames[entry]);
            EXPECT_EQ(codes[0].type, 9 + entry);
            EXPECT_EQ(codes[0].format, 1);
            EXPECT_EQ(codes[0].size, 10);
            // Pixel boxes: the fitted sides lie half a pixel outside the
            // outer pixels' centres, then move out by the step-out distance.
            const Corners want{{box[0] - 5.5, box[2] + 5.5, box[0] - 5.5, box[2] + 5.5},
                               {box[1] - 5.5, box[1] - 5.5, box[3] + 5.5, box[3] + 5.5}};
            EXPECT_LE(CornerError(codes[0], want, 0, 0), 3.0) << report;
        }
    }
}

// The quiet zone is measured on the page's own pixels, past the page
// tetragon: a sheet on a white lid, whose side page detection puts at its
// first ink (the patch's first bar), reads in every orientation; on a
// dark scanner border the border is black on the image, so a patch whose
// paper margin is narrower than the dead zone is no patch, and one with the
// margin is one.
TEST(PatchCodes, QuietZoneOnThePagesOwnPixels) {
    struct Case {
        const char* name;
        int border;   // pixels of dark border round the sheet (0: none, the tetragon at the first ink)
        bool read;
    };
    const Case cases[] = {{"tetragon at the first bar", 0, true},
                          {"paper margin of 60 pixels inside a border", 40, true},
                          {"paper margin of 30 pixels inside a border", 70, false}};
    for (const Case& c : cases) {
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(orientation));
            Attr_ClearAll();
            Attr_SetCurrentSide(0, 1);
            CBarcodeSettings settings{};
            ASSERT_EQ(CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &settings), 0);
            for (int i = 11; i <= 16; ++i) settings.entries[i].enabled = 1;
            Page page(8, 1000, 1300);
            int box[4];
            DrawPatch(page, "KTKT", orientation, 300, 900, kThick, kThin, kThin, kLead, box);
            EngineImage& im = *page.image;
            const int b = c.border;
            for (int y = 0; y < im.height; ++y)
                for (int x = 0; x < im.width; ++x)
                    if (x < b || y < b || x >= im.width - b || y >= im.height - b) im.rows[y][x] = 30;
            // Without a border the page's side at the patch lies on its first bar.
            double l = b, t = b, r = im.width - 1 - b, bottom = im.height - 1 - b;
            if (b == 0) {
                if (orientation == 0) l = box[0];
                if (orientation == 1) t = box[1];
                if (orientation == 2) r = box[2];
                if (orientation == 3) bottom = box[3];
            }
            const Tetragon tetragon{l, t, r, t, l, bottom, r, bottom};
            BarcodeResults* results = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
            ASSERT_EQ(CBarcode_ReadBarcodes(&settings, im, tetragon, results), 0);
            int valid = 0;
            for (int k = 0; k < results->count; ++k) {
                if (results->results[k].valid != 1) continue;
                ++valid;
                EXPECT_STREQ(results->results[k].data, "PatchCode3");
            }
            EXPECT_EQ(valid, c.read ? 1 : 0);
            Mem_Free(&results);
            Attr_FreeAll();
        }
    }
    Attr_ClearAll();
}

struct DetectorTest : ::testing::Test {
    CBarcodeSettings settings{};
    BarcodeReadJob* job = nullptr;
    void SetUp() override {
        Attr_ClearAll();
        Attr_SetCurrentSide(0, 1);
        ASSERT_EQ(CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &settings), 0);
        job = static_cast<BarcodeReadJob*>(Mem_Calloc(1, sizeof(BarcodeReadJob)));
    }
    void TearDown() override {
        Mem_Free(&job);
        Attr_FreeAll();
        Attr_ClearAll();
    }
    std::vector<BarcodeReadRecord> Find(Page& page) {
        std::memset(job, 0, sizeof *job);
        const EngineImage& im = *page.image;
        const Tetragon whole{0, 0, double(im.width - 1), 0, 0, double(im.height - 1), double(im.width - 1),
                             double(im.height - 1)};
        EXPECT_EQ(CBarcode_FindPatchCodes(&settings, im, whole, job), 0);
        return std::vector<BarcodeReadRecord>(job->reads, job->reads + job->readCount);
    }
};

// The widths the detector takes at 200 dpi: thick bars 36 to 42 pixels, thin
// bars and spaces 13 to 18.
TEST_F(DetectorTest, BarAndSpaceWidthsAt200Dpi) {
    struct Case { int thick, thin, space; bool read; };
    const Case cases[] = {{36, 16, 16, true},  {42, 16, 16, true},  {35, 16, 16, false}, {43, 16, 16, false},
                          {40, 13, 16, true},  {40, 18, 16, true},  {40, 12, 16, false}, {40, 19, 16, false},
                          {40, 16, 13, true},  {40, 16, 18, true},  {40, 16, 12, false}, {40, 16, 19, false}};
    for (const Case& c : cases) {
        Page page(1, 1000, 1000);
        DrawPatch(page, "KTKT", 0, 200, 600, c.thick, c.thin, c.space);
        const std::vector<BarcodeReadRecord> reads = Find(page);
        EXPECT_EQ(reads.size(), c.read ? 1u : 0u) << c.thick << " " << c.thin << " " << c.space;
    }
}

// A pattern must show on more sampled rows than the minimum count (5): rows
// 400 to 439 hold 5 sampled rows, 400 to 447 hold 6.
TEST_F(DetectorTest, SampledRowCounts) {
    for (const int last : {439, 447}) {
        Page page(1, 1000, 1000);
        DrawPatch(page, "TKKT", 0, 400, last);
        EXPECT_EQ(Find(page).size(), last == 447 ? 1u : 0u) << last;
    }
}

TEST_F(DetectorTest, ReadsAndTheirPoints) {
    // Within the allowed distance of both ends of a narrow page: read left to right only.
    {
        Page page(1, 500, 1000);
        DrawPatch(page, "KKTT", 0, 200, 600, kThick, kThin, kThin, 150);
        const std::vector<BarcodeReadRecord> reads = Find(page);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].direction, BARCODE_LEFT_TO_RIGHT);
        EXPECT_STREQ(reads[0].data, "PatchCode1");
        EXPECT_EQ(reads[0].symbology, 0x400);
        EXPECT_EQ(reads[0].dataLength, 10);
        EXPECT_EQ(reads[0].x, 150);
        EXPECT_EQ(reads[0].y, 200);   // pass 0 keeps the first sighting
    }
    // Near the far end: right to left, the pattern named in its own order.
    {
        Page page(1, 1000, 1000);
        DrawPatch(page, "TTKK", 2, 200, 600);
        const std::vector<BarcodeReadRecord> reads = Find(page);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].direction, BARCODE_RIGHT_TO_LEFT);
        EXPECT_STREQ(reads[0].data, "PatchCode6");
    }
    // Bars lying across the rows are read on the turned page: x is the page
    // column of the turned page's row, width - 1 - row; pass 1 keeps the last sighting.
    {
        Page page(1, 1000, 1000);
        DrawPatch(page, "TKTK", 1, 200, 600);   // columns 399 to 799, rows from 100 on
        const std::vector<BarcodeReadRecord> reads = Find(page);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].direction, BARCODE_TOP_TO_BOTTOM);
        EXPECT_STREQ(reads[0].data, "PatchCodeT");
        EXPECT_EQ(reads[0].y, kLead);
        EXPECT_EQ(reads[0].x, 1000 - 1 - 600);
    }
    // A dark border at the row's start is passed over.
    {
        Page page(1, 1000, 1000);
        page.Black(0, 0, 29, 999);
        DrawPatch(page, "KTTK", 0, 200, 600);
        const std::vector<BarcodeReadRecord> reads = Find(page);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_STREQ(reads[0].data, "PatchCode2");
    }
    // Three thin bars, and a thick space, are no pattern.
    for (const char* bars : {"TTTK", "KTTT"}) {
        Page page(1, 1000, 1000);
        DrawPatch(page, bars, 0, 200, 600);
        EXPECT_TRUE(Find(page).empty()) << bars;
    }
    {
        Page page(1, 1000, 1000);
        DrawPatch(page, "KKTT", 0, 200, 600, kThick, kThin, kThick);
        EXPECT_TRUE(Find(page).empty());
    }
}

// Settings that would stall the detector or report the never-counted entry:
// a patch step below 1 row, a negative acceptance count.
TEST_F(DetectorTest, BrokenSettingsStaySound) {
    Page page(1, 1000, 1000);
    DrawPatch(page, "KTKT", 0, 200, 600);
    settings.patchStep = 0;
    settings.patchMinCount = -1;
    const std::vector<BarcodeReadRecord> reads = Find(page);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_STREQ(reads[0].data, "PatchCode3");
    EXPECT_EQ(reads[0].symbology, 0x1000);
}

}  // namespace
