// Area fitting on 1-bit pages of drawn bars: upright and lying bars give
// their box, exactly upright edges take the mean column, the tracers' limits,
// the quiet zone, the bars crossed for short symbologies, and reads that
// cannot be fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/barcode/CBarcode.h"

namespace {

// A white 1-bit page (set bit white) with black rectangles.
struct Bitonal {
    ImageOwner image;
    Bitonal(int width, int height) {
        Image_Alloc(image.get(), 1, 1, -1, width, height, 300, 300, 0);
        Image_Fill(image.get(), 0xFF);
    }
    void Black(int x0, int y0, int x1, int y1) {
        EngineImage& im = *image;
        for (int y = std::max(y0, 0); y <= std::min(y1, im.height - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, im.width - 1); ++x)
                im.rows[y][x >> 3] = static_cast<uint8_t>(im.rows[y][x >> 3] & ~(0x80 >> (x & 7)));
    }
    // Bars of the widths, separated by the gaps, from `at` on across; each
    // runs from `from` to `to` along. Upright bars (across = x) or lying ones.
    // Returns the end of the last bar (inclusive).
    int Bars(const std::vector<int>& widths, const std::vector<int>& gaps, int at, int from, int to, bool upright) {
        for (size_t k = 0; k < widths.size(); ++k) {
            if (upright) Black(at, from, at + widths[k] - 1, to);
            else Black(from, at, to, at + widths[k] - 1);
            at += widths[k] + (k < gaps.size() ? gaps[k] : 0);
        }
        return at - 1 - (gaps.size() >= widths.size() ? gaps.back() : 0);
    }
};

struct FitTest : ::testing::Test {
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
    // Fits one read at (x, y); the read back.
    BarcodeReadRecord Fit(const Bitonal& page, int x, int y, int direction, int symbology = 0x4) {
        std::memset(job, 0, sizeof *job);
        job->readCount = 1;
        BarcodeReadRecord& r = job->reads[0];
        r.x = x;
        r.y = y;
        r.direction = direction;
        r.symbology = symbology;
        EXPECT_EQ(CBarcode_FitBarcodeAreas(&settings, *page.image, job), 0);
        return r;
    }
};

// Largest distance of the read's tetragon from the box (inclusive pixels,
// the sides half a pixel outside).
double BoxError(const BarcodeReadRecord& r, int x0, int y0, int x1, int y1) {
    const Tetragon t = CBarcode_ReadTetragon(r);
    const double want[8] = {x0 - 0.5, y0 - 0.5, x1 + 0.5, y0 - 0.5, x0 - 0.5, y1 + 0.5, x1 + 0.5, y1 + 0.5};
    const double got[8] = {t.tlX, t.tlY, t.trX, t.trY, t.blX, t.blY, t.brX, t.brY};
    double worst = 0;
    for (int i = 0; i < 8; ++i) worst = std::max(worst, std::fabs(want[i] - got[i]));
    return worst;
}

const std::vector<int> kWidths = {6, 3, 9, 3, 6, 12, 3, 6, 3, 9, 6, 3};
const std::vector<int> kGaps = {3, 6, 3, 9, 3, 3, 6, 3, 9, 3, 6};

// Exactly upright bars have no slope: the first edge's columns give the
// mean, with no infinite or undefined value and no error.
TEST_F(FitTest, UprightAndLyingBarsGiveTheirBox) {
    Bitonal rows(800, 600);
    const int end = rows.Bars(kWidths, kGaps, 200, 150, 330, true);
    BarcodeReadRecord r = Fit(rows, 196, 200, BARCODE_LEFT_TO_RIGHT);
    ASSERT_EQ(r.fitted, 1);
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 200);
    EXPECT_LE(BoxError(r, 200, 150, end, 330), 1.5);

    Bitonal columns(600, 800);
    const int bottom = columns.Bars(kWidths, kGaps, 200, 150, 330, false);
    r = Fit(columns, 200, 195, BARCODE_TOP_TO_BOTTOM);
    ASSERT_EQ(r.fitted, 1);
    EXPECT_LE(BoxError(r, 150, 200, 330, bottom), 1.5);
}

// Bars turned by a few degrees either way: the corners follow the turn.
TEST_F(FitTest, TurnedBars) {
    for (const double degrees : {4.0, -4.0}) {
        const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        const double cx = 260, cy = 240;   // the box 200..322 x 150..330 turned about its centre
        Bitonal page(800, 600);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                // The pixel centre in the unturned box's frame.
                const double u = c * (x + 0.5 - cx) + s * (y + 0.5 - cy) + cx;
                const double v = -s * (x + 0.5 - cx) + c * (y + 0.5 - cy) + cy;
                if (v < 150 || v >= 331) continue;
                double at = 200;
                for (size_t k = 0; k < kWidths.size(); ++k) {
                    if (u >= at && u < at + kWidths[k]) page.Black(x, y, x, y);
                    at += kWidths[k] + (k < kGaps.size() ? kGaps[k] : 0);
                }
            }
        }
        const double ux[4] = {200, 323, 200, 323}, vy[4] = {150, 150, 331, 331};
        const int start = static_cast<int>(std::floor(c * (200 - cx) - s * (240 - cy) + cx)) - 3;
        BarcodeReadRecord r = Fit(page, start, 240, BARCODE_LEFT_TO_RIGHT);
        ASSERT_EQ(r.fitted, 1) << degrees;
        const Tetragon t = CBarcode_ReadTetragon(r);
        const double got[8] = {t.tlX, t.tlY, t.trX, t.trY, t.blX, t.blY, t.brX, t.brY};
        for (int i = 0; i < 4; ++i) {
            const double x = c * (ux[i] - cx) - s * (vy[i] - cy) + cx, y = s * (ux[i] - cx) + c * (vy[i] - cy) + cy;
            EXPECT_NEAR(got[2 * i], x, 2.0) << degrees << " corner " << i;
            EXPECT_NEAR(got[2 * i + 1], y, 2.0) << degrees << " corner " << i;
        }
    }
}

TEST_F(FitTest, ReadsThatCannotBeFitted) {
    Bitonal page(800, 600);
    page.Bars(kWidths, kGaps, 200, 150, 330, true);
    // The point more than S - 1 pixels before every bar.
    EXPECT_EQ(Fit(page, 190, 200, BARCODE_LEFT_TO_RIGHT).fitted, 0);
    EXPECT_EQ(Fit(page, 191, 200, BARCODE_LEFT_TO_RIGHT).fitted, 1);
    // No bar to cross.
    settings.barsToCheck = 0;
    BarcodeReadRecord r = Fit(page, 196, 200, BARCODE_LEFT_TO_RIGHT);
    EXPECT_EQ(r.fitted, 0);
    const int32_t zero[8] = {};
    EXPECT_EQ(std::memcmp(r.points, zero, sizeof zero), 0);
}

// The quiet zone is a white run of twice the widest element: a narrower gap
// is crossed into the next dark area. Linear 2 of 5 and patch codes cross
// only 4 bars before looking for it.
TEST_F(FitTest, QuietZoneAndBarsCrossed) {
    const std::vector<int> narrow = {4, 4, 4, 4}, gaps = {4, 4, 4};
    for (const int gap : {7, 9}) {
        Bitonal page(800, 600);
        const int end = page.Bars(narrow, gaps, 200, 150, 330, true);
        page.Black(end + 1 + gap, 150, end + gap + 40, 330);
        BarcodeReadRecord r = Fit(page, 198, 200, BARCODE_LEFT_TO_RIGHT, 0x200);
        ASSERT_EQ(r.fitted, 1) << gap;
        const int right = gap < 8 ? end + gap + 40 : end;
        EXPECT_LE(BoxError(r, 200, 150, right, 330), 1.5) << gap;
    }
    // Four narrow bars, a gap of 12, four bars of 10: Code 128 crosses all
    // eight (the gap is no wider than twice its widest element), Linear 2 of 5 stops.
    Bitonal page(900, 600);
    const int first = page.Bars(narrow, gaps, 200, 150, 330, true);
    const int second = page.Bars({10, 10, 10, 10}, {10, 10, 10}, first + 13, 150, 330, true);
    EXPECT_LE(BoxError(Fit(page, 198, 200, BARCODE_LEFT_TO_RIGHT, 0x4), 200, 150, second, 330), 1.5);
    EXPECT_LE(BoxError(Fit(page, 198, 200, BARCODE_LEFT_TO_RIGHT, 0x200), 200, 150, first, 330), 1.5);
    EXPECT_LE(BoxError(Fit(page, 198, 200, BARCODE_LEFT_TO_RIGHT, 0x800), 200, 150, first, 330), 1.5);
}

// A bar's edge is followed while it moves at most 3 pixels towards the bar
// from one row to the next.
TEST_F(FitTest, TracersFollowAnEdgeUpToItsLean) {
    for (const int jump : {3, 4}) {
        Bitonal page(400, 400);
        page.Black(100, 50, 120, 199);
        page.Black(100 + jump, 200, 120, 300);
        std::vector<int32_t> xs(401), ys(401);
        int32_t x = 100, y = 100, farX = 0, farY = 0, n = 0;
        CBarcode_TraceBarStartRows(*page.image, &x, &farX, &y, &farY, xs.data(), ys.data(), &n);
        EXPECT_EQ(farY, jump == 3 ? 300 : 199) << jump;
        EXPECT_EQ(y, 50) << jump;   // the backward end: the bar's first row
        EXPECT_GT(n, 0);
        // The same edge over columns: the bar turned to lie.
        Bitonal lying(400, 400);
        lying.Black(50, 100, 199, 120);
        lying.Black(200, 100 + jump, 300, 120);
        int32_t cy = 100, cx = 100, farCy = 0, farCx = 0;
        CBarcode_TraceBarStartColumns(*lying.image, &cy, &farCy, &cx, &farCx, xs.data(), ys.data(), &n);
        EXPECT_EQ(farCx, jump == 3 ? 300 : 199) << jump;
        EXPECT_EQ(cx, 50) << jump;
    }
}

// A symbol touching the right border: the walk stops there, the last bar's
// far edge cannot be traced, and the read stays unfitted rather than taking
// a side the fit could not place.
TEST_F(FitTest, SymbolAtTheRightBorder) {
    Bitonal page(400, 400);
    const int end = page.Bars(kWidths, kGaps, 400 - 123, 100, 280, true);
    ASSERT_EQ(end, 399);
    EXPECT_EQ(Fit(page, 270, 150, BARCODE_LEFT_TO_RIGHT).fitted, 0);
}

}  // namespace
