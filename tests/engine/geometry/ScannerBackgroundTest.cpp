// Scanner-background detection and fill: the colour range from the
// background statistics, the mask on a page with a dark backing, the fill
// colours, the image checks, and both wrappers behind "CSBkgFil.Enable".
#include <gtest/gtest.h>

#include "engine/core/modules/Wrappers.h"
#include "engine/geometry/background/CSBkgDet.h"
#include "engine/geometry/background/CSBkgFil.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

using namespace geomtest;

namespace {

ScannerBkgInfo Stats(int samples, ColorBGR min, ColorBGR median, ColorBGR max, int bits = 24) {
    ScannerBkgInfo b{};
    b.stats_done = 1;
    b.Scanner_Bkg_Bitdepth = bits;
    b.Scanner_Bkg_Num = samples;
    b.Min = min;
    b.Median = median;
    b.Max = max;
    return b;
}

SBkgDetSettings DetectDefaults() {
    Attr_FreeAll();
    Attr_ClearAll();
    SBkgDetSettings s{};
    EXPECT_EQ(CSBkgDet_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
    return s;
}

TEST(CSBkgDet, RangeFromTheBackgroundStatistics) {
    SBkgDetSettings s = DetectDefaults();
    EXPECT_EQ(s.backgroundDifference, 32);
    EXPECT_EQ(s.fillDistance, 8);
    EXPECT_EQ(s.doContour, 0);
    uint8_t lo[3], hi[3];
    // A light backing is left alone, and so is a 1-bit page.
    const ScannerBkgInfo light = Stats(20, {190, 190, 190}, {200, 10, 10}, {210, 210, 210});
    EXPECT_EQ(CSBkgDet_BackgroundRange(&s, &light, 24, lo, hi), 0);
    const ScannerBkgInfo few = Stats(20, {2, 2, 2}, {10, 12, 14}, {40, 40, 40});
    EXPECT_EQ(CSBkgDet_BackgroundRange(&s, &few, 1, lo, hi), 0);
    // Few samples: the median widened by the difference.
    ASSERT_EQ(CSBkgDet_BackgroundRange(&s, &few, 24, lo, hi), 1);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], 42);
    EXPECT_EQ(hi[2], 46);
    // Many samples: the extremes widened by a quarter of it.
    const ScannerBkgInfo many = Stats(100, {5, 20, 5}, {10, 25, 10}, {30, 60, 30});
    ASSERT_EQ(CSBkgDet_BackgroundRange(&s, &many, 24, lo, hi), 1);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], 38);
    EXPECT_EQ(lo[1], 12);
    EXPECT_EQ(hi[1], 68);
    // A gray page of a colour scan: bounds from the gray of the statistics.
    ASSERT_EQ(CSBkgDet_BackgroundRange(&s, &many, 8, lo, hi), 1);
    EXPECT_EQ(lo[0], (5 + 7 * 20 + 2 * 5) / 10 - 8);
    EXPECT_EQ(hi[1], (30 + 7 * 60 + 2 * 30) / 10 + 8);
    // A tone table maps the statistics first.
    for (int i = 0; i < 256; ++i) s.gammaTable[i] = uint8_t(i / 2);
    s.hasGamma = 1;
    ASSERT_EQ(CSBkgDet_BackgroundRange(&s, &many, 24, lo, hi), 1);
    EXPECT_EQ(hi[0], 15 + 8);
}

// A page on a dark backing: the backing reaching the border is masked,
// the page (and a dark patch on it that does not reach the border) is not.
TEST(CSBkgDet, MasksTheDarkBackingAroundThePage) {
    SBkgDetSettings s = DetectDefaults();
    ImageOwner page = MakeImage(24, 3, 120, 90);
    Image_Fill(page.get(), 15);
    for (int y = 10; y < 80; ++y)
        for (int x = 10; x < 110; ++x)
            for (int c = 0; c < 3; ++c) page->rows[y][3 * x + c] = (x > 50 && x < 60 && y > 40 && y < 50) ? 15 : 230;
    PageDetectResults r{};
    r.scannerBkg = Stats(100, {10, 10, 10}, {15, 15, 15}, {20, 20, 20});
    ImageOwner mask;
    ASSERT_EQ(CSBkgDet_DetectScannerBkg(MODULE_ONE_SIDE, &s, &r, *page, mask.get(), nullptr, nullptr, EngineImage{},
                                        nullptr), 0);
    ASSERT_FALSE(mask.empty());
    EXPECT_EQ(mask->bits, 1);
    EXPECT_EQ(Pixel(*mask, 2, 2), 1);
    EXPECT_EQ(Pixel(*mask, 60, 85), 1);
    EXPECT_EQ(Pixel(*mask, 30, 30), 0);
    EXPECT_EQ(Pixel(*mask, 55, 45), 0);
    // A light backing gives no mask.
    r.scannerBkg.Median = ColorBGR{200, 200, 200};
    ImageOwner none;
    ASSERT_EQ(CSBkgDet_DetectScannerBkg(MODULE_ONE_SIDE, &s, &r, *page, none.get(), nullptr, nullptr, EngineImage{},
                                        nullptr), 0);
    EXPECT_TRUE(none.empty());
}

TEST(CSBkgFil, FillColours) {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "CSkewDetect.Page_Gray.Byte", ATTR_PROPERTY, 200);
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "CSkewDetect.Page_Blue.Byte", ATTR_PROPERTY, 180);
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "CSBkgFil.Fill_Color_Gray.Byte", ATTR_PROPERTY, 33);
    SBkgFilSettings s{};
    ASSERT_EQ(CSBkgFil_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
    EXPECT_EQ(s.fillType, SBKG_FILL_PAGE_COLOR);
    ImageOwner mask = MakeImage(1, 1, 16, 4);
    mask->rows[1][0] = 0x80;   // pixel (0, 1) is background
    struct Case { int type, bits, gamma, want0, want2; };
    for (const Case c : {Case{3, 8, 0, 200, 200}, Case{3, 8, 1, 55, 55}, Case{3, 24, 0, 180, 255}, Case{1, 8, 0, 255, 255},
                         Case{2, 24, 0, 0, 0}, Case{7, 8, 0, 33, 33}, Case{7, 24, 0, 255, 255}}) {
        s.fillType = c.type;
        s.hasGamma = c.gamma;
        for (int i = 0; i < 256; ++i) s.gammaTable[i] = uint8_t(255 - i);
        ImageOwner page = MakeImage(c.bits, c.bits == 24 ? 3 : 1, 16, 4);
        Image_Fill(page.get(), 100);
        ASSERT_EQ(CSBkgFil_FillScannerBkg(&s, *mask, page.get()), 0);
        EXPECT_EQ(Pixel(*page, 0, 1, 0), c.want0) << c.type << " " << c.bits;
        if (c.bits == 24) {
            EXPECT_EQ(Pixel(*page, 0, 1, 2), c.want2) << c.type;
        }
        EXPECT_EQ(Pixel(*page, 1, 1, 0), 100);
    }
    // 1-bit pages take the mask's bits.
    ImageOwner bits = MakeImage(1, 1, 16, 4);
    ASSERT_EQ(CSBkgFil_FillScannerBkg(&s, *mask, bits.get()), 0);
    EXPECT_EQ(Pixel(*bits, 0, 1), 1);
    EXPECT_EQ(Pixel(*bits, 1, 1), 0);
    // Pages it cannot read are refused unpainted.
    ImageOwner page = MakeImage(8, 1, 16, 4);
    struct Bad { int dpi, width, stride, rc; };
    for (const Bad b : {Bad{0, 16, 16, -3}, Bad{300, -1, 16, -4}, Bad{300, 16, 12, -5}}) {
        EngineImage bad = *page;
        bad.xDpi = b.dpi;
        bad.width = b.width;
        bad.stride = b.stride;
        EXPECT_EQ(CSBkgFil_FillScannerBkg(&s, *mask, &bad), b.rc);
    }
    Attr_ClearAll();
}

// Both modules through their wrappers: off by default, on with
// "CSBkgFil.Enable": the mask is stored and the fill paints it.
TEST(ScannerBackgroundWrappers, EnableGatesMaskAndFill) {
    for (int enable : {0, 1}) {
        ImageOwner page = MakeImage(8, 1, 100, 80, 200, 200);
        Image_Fill(page.get(), 10);
        for (int y = 10; y < 70; ++y) std::memset(page->rows[y] + 10, 220, 80);
        StoreSide(1, *page);
        PageDetectResults r{};
        r.scannerBkg = Stats(10, {10, 10, 10}, {10, 10, 10}, {10, 10, 10}, 8);
        r.pageColor = ColorBGR{220, 220, 220};
        ASSERT_EQ(CSkwDet_SavePageDetectResults(ATTR_STORE_FRONT_SETTINGS, &r, 200, 200), 0);
        Attr_SetInt(ATTR_STORE_FRONT_DATA, "CSBkgFil.Enable", ATTR_PROPERTY, enable);
        Attr_SetInt(ATTR_STORE_FRONT_DATA, "CSkewDetect.Page_Gray.Byte", ATTR_PROPERTY, 222);
        Attr_SetInt(ATTR_STORE_FRONT_DATA, "output_image_color_format", ATTR_PROPERTY, ENGINE_FORMAT_GRAY);
        ASSERT_EQ(CSBkgDet_ProcessProc(ATTR_STORE_PAGE), 0);
        ASSERT_EQ(CSBkgFil_ProcessProc(ATTR_STORE_PAGE), 0);
        EngineImage mask = StoredImage(ATTR_STORE_FRONT_SETTINGS, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image");
        EngineImage out = StoredImage(ATTR_STORE_FRONT_DATA);
        EXPECT_EQ(mask.rows != nullptr, enable == 1);
        EXPECT_EQ(Pixel(out, 2, 2), enable ? 222 : 10);
        EXPECT_EQ(Pixel(out, 50, 40), 220);
    }
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
