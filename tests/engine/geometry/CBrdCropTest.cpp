// Border crop: the border and clip rectangles, the fit test, the image checks,
// 1-bit rows from any column against netpbm's pamcut, and the settings load.
#include <gtest/gtest.h>

#include "engine/geometry/CBrdCrop.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

using namespace geomtest;

namespace {

// The settings start at zero, so the manual clip is off and the border crop acts alone. Without
// prorating, d is a plain pixel count.
BrdCropSettings Border(int32_t d, int32_t prorate = 0) {
    BrdCropSettings s{};
    s.edgeCrop = 1;
    s.cropDist = d;
    s.prorate = prorate;
    return s;
}

// Keeps the distance set even when edge is 0, so the cases with edge 0 and distance 8 show that it
// has no effect without the edge crop. Right and bottom are exclusive: 100 to 500 gives 400
// columns.
BrdCropSettings Clip(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t edge, int32_t d) {
    BrdCropSettings s = Border(d);
    s.edgeCrop = edge;
    s.manualClip = 1;
    s.clipLeft = left;
    s.clipTop = top;
    s.clipRight = right;
    s.clipBottom = bottom;
    return s;
}

TEST(CBrdCrop, RectanglesFromBorderAndClip) {
    struct Case {
        const char* what;
        BrdCropSettings s;
        int dpi, rc, x, y, w, h;
    };
    // A border takes its distance off both ends: 1000 - 2 * 8 = 984 and 1400 - 2 * 8 = 1384.
    // Prorating scales from 200 dpi, so 8 * 300 / 200 = 12 and 1000 - 24 = 976. With both crops
    // on, the border moves the clip's origin from 100 to 108 but leaves its size at 400 x 600. A
    // border that does not fit gives 0 and no image, while a clip that is empty or touches the
    // page's edge is refused with -9.
    const Case cases[] = {
        {"border 8 at 200 dpi", Border(8), 200, 0, 8, 8, 984, 1384},
        {"border does not fit at 990 dpi", Border(8), 990, 0, 0, 0, 0, 0},
        {"prorated 8 at 300 dpi is 12 pixels", Border(8, 1), 300, 0, 12, 12, 976, 1376},
        {"clip moved by the border", Clip(100, 100, 500, 700, 1, 8), 200, 0, 108, 108, 400, 600},
        {"clip alone", Clip(100, 100, 500, 700, 0, 8), 200, 0, 100, 100, 400, 600},
        {"clip touching the first column", Clip(0, 100, 500, 700, 0, 8), 200, -9, 0, 0, 0, 0},
        {"clip reaching the last row", Clip(10, 10, 500, 1399, 0, 8), 200, -9, 0, 0, 0, 0},
        {"empty clip", Clip(100, 100, 100, 700, 0, 8), 200, -9, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ImageOwner page = MakeImage(24, 3, 1000, 1400, c.dpi, c.dpi);
        FillRandom(page.get(), 11);
        ImageOwner out;
        // Start at -1, so the zeros expected after a refusal show that the call wrote them.
        int32_t x = -1, y = -1;
        ASSERT_EQ(CBrdCrop_CropImage(&c.s, *page, out.get(), &x, &y), c.rc) << c.what;
        if (c.rc < 0 || c.w == 0) {
            EXPECT_TRUE(out.empty()) << c.what;
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            continue;
        }
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
        ASSERT_EQ(out->width, c.w) << c.what;
        ASSERT_EQ(out->height, c.h) << c.what;
        EXPECT_EQ(out->xDpi, c.dpi);
        for (int yy : {0, c.h - 1})
            for (int xx : {0, c.w - 1})
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(Pixel(*out, xx, yy, ch), Pixel(*page, xx + c.x, yy + c.y, ch)) << c.what;
    }
}

TEST(CBrdCrop, RefusesPagesItCannotRead) {
    const BrdCropSettings s = Border(8);
    ImageOwner page = MakeImage(8, 1, 400, 400, 100, 100);
    struct Case { int dpi, width, stride, rc; };
    // Each case spoils one field of a 400 x 400 gray image, so each code points to one check: no
    // resolution, no width, and a stride of 396 bytes where 400 pixels of 8 bits need 400.
    for (const Case c : {Case{0, 400, 400, -3}, Case{100, 0, 400, -4}, Case{100, 400, 396, -5}}) {
        EngineImage bad = *page;
        bad.xDpi = c.dpi;
        bad.width = c.width;
        bad.stride = c.stride;
        ImageOwner out;
        int32_t x = 0, y = 0;
        EXPECT_EQ(CBrdCrop_CropImage(&s, bad, out.get(), &x, &y), c.rc);
        EXPECT_TRUE(out.empty());
    }
}

// Rows that start inside a byte are shifted, others copied by bytes; both
// must give what pamcut cuts from the same PBM.
TEST(CBrdCrop, BitonalRowsFromAnyColumnMatchPamcut) {
    ScratchDir dir;
    ImageOwner page = MakeImage(1, 1, 301, 250, 100, 100);
    FillRandom(page.get(), 5);
    WritePnm(*page, dir / "page.pbm");
    // Column 13 starts at bit 5 of its byte and column 7 at bit 7, so those rows are shifted; 16
    // is a byte boundary and takes the byte copy. A row of 203 pixels ends 3 bits into byte 25,
    // which leaves the 5 low bits, 0x1F, as padding.
    for (int left : {13, 16, 7}) {
        const BrdCropSettings s = Clip(left, 20, left + 203, 220, 0, 0);
        ImageOwner out;
        int32_t x = 0, y = 0;
        ASSERT_EQ(CBrdCrop_CropImage(&s, *page, out.get(), &x, &y), 0);
        MustRun("pamcut -left " + std::to_string(left) + " -top 20 -width 203 -height 200 " +
                dir / "page.pbm" + " > " + dir / "cut.pbm");
        ImageOwner ref = ReadPnm(dir / "cut.pbm", 100);
        ASSERT_FALSE(ref.empty());
        EXPECT_TRUE(SamePixels(*out, *ref)) << left;
        // Bits after the row's last pixel are white.
        EXPECT_EQ(out->rows[0][203 / 8] & 0x1F, 0x1F);
    }
}

TEST(CBrdCrop, SettingsFromTheSideAndTheUiBag) {
    ImageOwner page = MakeImage(8, 1, 100, 100);
    StoreSide(1, *page);
    BrdCropSettings s{};
    int32_t enabled = 1;
    ASSERT_EQ(CBrdCrop_Enable(ATTR_STORE_PAGE, &enabled), 0);
    EXPECT_EQ(enabled, 0);

    for (const char* key : {"auto_deskew", "auto_crop", "EdgeCleanup.enable"})
        Attr_SetInt(ATTR_STORE_FRONT_DATA, key, ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "CBrdCrop.Crop_Dist_Prorate_for_DPI.BOOL", ATTR_PROPERTY, 1);
    ASSERT_EQ(CBrdCrop_Enable(ATTR_STORE_PAGE, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    ASSERT_EQ(CBrdCrop_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    EXPECT_EQ(s.edgeCrop, 1);
    EXPECT_EQ(s.prorate, 1);
    EXPECT_EQ(s.cropDist, 8);
    EXPECT_EQ(s.manualClip, 0);

    // The scanner cleaned the edges already: nothing is due.
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "QvtScsi.Edge.Cleanup.Complete", ATTR_PROPERTY, 1);
    // The prorate key is still 1 from above, yet the load clears prorate along with the edge crop.
    ASSERT_EQ(CBrdCrop_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    EXPECT_EQ(s.edgeCrop, 0);
    EXPECT_EQ(s.prorate, 0);

    // A manual clip without its height: the bounds read so far, then 2.
    Attr_SetInt(ATTR_STORE_PAGE, "ZMT.ManualClip.Enable", ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "ZMT.ManualClip.Left", ATTR_PROPERTY, 10);
    Attr_SetInt(ATTR_STORE_PAGE, "ZMT.ManualClip.Width", ATTR_PROPERTY, 50);
    Attr_SetInt(ATTR_STORE_PAGE, "ZMT.ManualClip.Top", ATTR_PROPERTY, 5);
    // Right is left plus width, 10 + 50 = 60. Bottom needs the height, so it stays 0 until that is
    // stored, and then becomes 5 + 40 = 45.
    ASSERT_EQ(CBrdCrop_LoadSettings(ATTR_STORE_PAGE, &s), 2);
    EXPECT_EQ(s.manualClip, 1);
    EXPECT_EQ(s.clipLeft, 10);
    EXPECT_EQ(s.clipRight, 60);
    EXPECT_EQ(s.clipTop, 5);
    EXPECT_EQ(s.clipBottom, 0);
    Attr_SetInt(ATTR_STORE_PAGE, "ZMT.ManualClip.Height", ATTR_PROPERTY, 40);
    ASSERT_EQ(CBrdCrop_LoadSettings(ATTR_STORE_PAGE, &s), 0);
    EXPECT_EQ(s.clipBottom, 45);
    // The attribute stores are shared between tests, so keys left here could change what a later
    // load reads.
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
