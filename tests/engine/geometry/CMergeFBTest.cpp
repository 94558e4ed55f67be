// Front and back merge: the canvas and placements of the arrangements (read
// back with ImageMagick), depth conversion, refused types and resolutions,
// clamped widths, the paper table and the wrapper's fit test.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/core/modules/Wrappers.h"
#include "engine/geometry/CMergeFB.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

using namespace geomtest;

namespace {

// Empties the attribute stores first, so the settings are the loader's own defaults; a test that
// needs keys must set them after this call. The check is an EXPECT because a fatal gtest assertion
// cannot be used in a function that returns a value.
MergeFBSettings Defaults() {
    Attr_FreeAll();
    Attr_ClearAll();
    MergeFBSettings s{};
    EXPECT_EQ(CMergeFB_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
    return s;
}

ImageOwner Side(int bits, int w, int h, uint8_t value, int dpi = 200) {
    ImageOwner im = MakeImage(bits, bits == 24 ? 3 : 1, w, h, dpi, dpi);
    Image_Fill(im.get(), value);
    return im;
}

struct Placed {
    EngineStatus rc;
    ImageOwner canvas;
    int32_t fx, fy, bx, by;
};

Placed Merge(const MergeFBSettings& s, const EngineImage& front, const EngineImage& back) {
    Placed p{};
    p.rc = CMergeFB_MergeSides(&s, front, back, p.canvas.get(), &p.fx, &p.fy, &p.bx, &p.by);
    return p;
}

// Letter sides at 200 dpi with the default gaps and frames, checked by
// ImageMagick's own reading of the canvas.
TEST(CMergeFB, LetterSidesSideBySideOnTheDefaultCanvas) {
    ScratchDir dir;
    const MergeFBSettings s = Defaults();
    EXPECT_DOUBLE_EQ(s.maxPaperWidth, 9.8);
    EXPECT_DOUBLE_EQ(s.maxPaperHeight, 13.9);
    ImageOwner front = Side(8, 1700, 2200, 100), back = Side(8, 1700, 2200, 160);
    Placed p = Merge(s, *front, *back);
    ASSERT_EQ(p.rc, 0);
    // The outer gap and frame take 50 pixels before the front. The front ends at 50 + 1700 = 1750,
    // then a frame, the inner gap and another frame take 60, so the back starts at 1810. The
    // canvas is 1810 + 1700 + 50 = 3560 wide and 50 + 2200 + 50 = 2300 high.
    EXPECT_EQ(p.fx, 50);
    EXPECT_EQ(p.fy, 50);
    EXPECT_EQ(p.bx, 1810);
    EXPECT_EQ(p.by, 50);
    WritePnm(*p.canvas, dir / "merged.pgm");
    EXPECT_EQ(MustRun("/usr/bin/identify -format '%w %h' " + dir / "merged.pgm"), "3560 2300");
    struct Spot { int x, y, value; };
    const Spot spots[] = {{5, 5, 255},     {45, 45, 0},     {60, 60, 100},   {1755, 60, 0},
                          {1780, 60, 255}, {1805, 60, 0},   {1820, 60, 160}, {3515, 60, 0},
                          {3530, 60, 255}, {1000, 2255, 0}, {1000, 2265, 255}};
    std::string format;
    // One format string reads all the spots in a single convert run. The fx values run from 0 to
    // 1, so 255 * p restores the gray level, and the output keeps the order of the spots.
    for (const Spot& sp : spots)
        format += "%[fx:int(255*p{" + std::to_string(sp.x) + "," + std::to_string(sp.y) + "})] ";
    std::istringstream values(MustRun("/usr/bin/convert " + dir / "merged.pgm" + " -format '" + format + "' info:"));
    for (const Spot& sp : spots) {
        int v = -1;
        values >> v;
        EXPECT_EQ(v, sp.value) << sp.x << "," << sp.y;
    }
}

TEST(CMergeFB, Arrangements) {
    MergeFBSettings s = Defaults();
    s.prorateByDpi = 0;
    // Frames and gaps off: the sides touch.
    s.doFrame = 0;
    s.outerGap = s.innerGap = 0;
    ImageOwner front = Side(8, 300, 400, 10), back = Side(8, 280, 420, 20);
    Placed p = Merge(s, *front, *back);
    ASSERT_EQ(p.rc, 0);
    // The widths add up, 300 + 280, and the height is that of the taller side; the shorter front
    // is centred in it at (420 - 400) / 2 = 10.
    EXPECT_EQ(p.canvas->width, 580);
    EXPECT_EQ(p.canvas->height, 420);
    EXPECT_EQ(p.fx, 0);
    EXPECT_EQ(p.fy, 10);
    EXPECT_EQ(p.bx, 300);
    EXPECT_EQ(p.by, 0);
    // Back on the left.
    s.mergeType = MERGE_SIDE_BY_SIDE_BACK_LEFT;
    p = Merge(s, *front, *back);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.bx, 0);
    EXPECT_EQ(p.fx, 280);
    // A nearly square front follows the scan orientation: 0 stacks it.
    s.mergeType = MERGE_AUTOMATIC;
    // At 1000 x 1010 the shape does not settle the arrangement: orientation 0 stacks the sides to
    // 1010 + 1010 = 2020 rows, and 1 puts them beside each other, 2000 columns wide.
    s.scanOrientation = 0;
    ImageOwner square = Side(8, 1000, 1010, 30), back2 = Side(8, 1000, 1010, 40);
    p = Merge(s, *square, *back2);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.canvas->width, 1000);
    EXPECT_EQ(p.canvas->height, 2020);
    EXPECT_EQ(p.by, 1010);
    s.scanOrientation = 1;
    p = Merge(s, *square, *back2);
    EXPECT_EQ(p.canvas->width, 2000);
    // A landscape front is stacked, back on top when asked.
    s.mergeType = MERGE_STACKED_BACK_TOP;
    // The type is explicit, so the front is stacked although it is taller than wide. The back
    // fills the first 420 rows and, being 280 wide on a canvas of 300, is centred at 10.
    p = Merge(s, *front, *back);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.by, 0);
    EXPECT_EQ(p.fy, 420);
    EXPECT_EQ(p.fx, 0);
    EXPECT_EQ(p.bx, 10);
}

TEST(CMergeFB, ShallowerSideIsExpanded) {
    const MergeFBSettings s = Defaults();
    ImageOwner front = Side(8, 200, 300, 90);
    ImageOwner back = MakeImage(1, 1, 200, 300, 200, 200);
    std::memset(back->rows[0], 0xFF, size_t(back->stride));   // the back's first row white, the rest black
    Placed p = Merge(s, *front, *back);
    ASSERT_EQ(p.rc, 0);
    // The canvas takes the deeper side's format: 1-bit white becomes 255 and black 0. In the
    // second merge the gray side is spread over the colour channels at its own level.
    EXPECT_EQ(p.canvas->bits, 8);
    EXPECT_EQ(Pixel(*p.canvas, p.bx + 5, p.by), 255);
    EXPECT_EQ(Pixel(*p.canvas, p.bx + 5, p.by + 1), 0);
    EXPECT_EQ(Pixel(*p.canvas, p.fx, p.fy), 90);
    ImageOwner colour = Side(24, 200, 300, 70);
    p = Merge(s, *colour, *front);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.canvas->channels, 3);
    EXPECT_EQ(Pixel(*p.canvas, p.bx, p.by, 2), 90);
}

TEST(CMergeFB, RefusesWhatItCannotPlace) {
    MergeFBSettings s = Defaults();
    ImageOwner front = Side(8, 100, 100, 1), back = Side(8, 100, 100, 2);
    for (int32_t type : {-1, 5, 100}) {
        s.mergeType = type;
        Placed p = Merge(s, *front, *back);
        EXPECT_EQ(p.rc, -9) << type;   // never a blank canvas in place of both sides
        EXPECT_TRUE(p.canvas.empty());
    }
    // The type must be valid again, so that the next -9 comes from the unequal resolutions, 200
    // against 300 dpi.
    s.mergeType = MERGE_AUTOMATIC;
    ImageOwner other = Side(8, 100, 100, 2, 300);
    EXPECT_EQ(Merge(s, *front, *other).rc, -9);
    ImageOwner colour = Side(24, 100, 100, 2);
    ImageOwner four = MakeImage(24, 4, 100, 100, 200, 200);
    EXPECT_EQ(Merge(s, *colour, *four).rc, -9);
    // Widths from settings are held to two inches each.
    s.outerGap = s.innerGap = s.outerFrame = s.innerFrame = 1 << 30;
    Placed p = Merge(s, *front, *back);
    ASSERT_EQ(p.rc, 0);
    // Two inches at 200 dpi are 400 pixels. The outer gap and outer frame count twice, and a
    // frame, the inner gap and a frame lie between the two sides of 100, which gives 3000.
    // Unclamped, two widths of 1 << 30 would already overflow int32_t when added.
    EXPECT_EQ(p.canvas->width, 2 * 400 + 2 * 400 + 100 + 100 + 3 * 400);
    EXPECT_EQ(p.fx, 800);
}

TEST(CMergeFB, PaperCodes) {
    double a = 0, b = 0;
    EXPECT_EQ(CMergeFB_GetPaperSize(128, &a, &b), 0);
    EXPECT_DOUBLE_EQ(a, 8.5);
    EXPECT_DOUBLE_EQ(b, 11);
    EXPECT_EQ(CMergeFB_GetPaperSize(33554432, &a, &b), 0);
    EXPECT_DOUBLE_EQ(b, 6.9);
    EXPECT_EQ(CMergeFB_GetPaperSize(3, &a, &b), -68);
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "Merge.Max.Paper.Size", ATTR_PROPERTY, 64);
    MergeFBSettings s{};
    // The loader hands on the error for an unlisted paper code instead of falling back to a
    // default size.
    EXPECT_EQ(CMergeFB_LoadSettings(ATTR_STORE_FRONT_DATA, &s), -68);
    Attr_ClearAll();
}

// The wrapper merges both sides into the front's image once, unless a side
// is larger than the largest paper in both orientations.
TEST(CMergeFBWrapper, MergesOnlySidesThatFitThePaper) {
    struct Case { int w, h; bool merged; };
    // The default paper is 9.8 x 13.9 inches, 1960 x 2780 pixels at 200 dpi. 1700 x 2200 fits
    // upright and 2700 x 1900 fits turned, but 2000 x 2000 exceeds 1960 either way.
    for (const Case c : {Case{1700, 2200, true}, Case{2000, 2000, false}, Case{2700, 1900, true}}) {
        ImageOwner front = Side(8, c.w, c.h, 50), back = Side(8, 1000, 1000, 60);
        StoreSide(1, *front);
        ImageOwner copy;
        ASSERT_EQ(Image_Duplicate(*back, copy.get()), 0);
        ASSERT_EQ(GXN_PutOutputImage(ATTR_STORE_BACK_DATA, GXN_IMAGE_KEY, copy.get()), 0);
        // The store holds these rows now; clearing the pointer keeps copy from freeing them when
        // it goes out of scope.
        copy->rows = nullptr;
        Attr_SetInt(ATTR_STORE_FRONT_DATA, "Merge.Sides", ATTR_PROPERTY, 1);
        ASSERT_EQ(CMergeFB_ProcessProc(ATTR_STORE_PAGE), 0);
        EngineImage out = StoredImage(ATTR_STORE_FRONT_DATA);
        int32_t merged = 0, doneF = 0, doneB = 0;
        Attr_GetInt(ATTR_STORE_BACK_DATA, "Sides.Merged", ATTR_PROPERTY, &merged);
        Attr_GetInt(ATTR_STORE_FRONT_DATA, "CMergeFB.Processing_Done.Bool", ATTR_PROPERTY, &doneF);
        Attr_GetInt(ATTR_STORE_BACK_DATA, "CMergeFB.Processing_Done.Bool", ATTR_PROPERTY, &doneB);
        EXPECT_EQ(merged, c.merged ? 1 : 0) << c.w;
        EXPECT_EQ(out.width > c.w, c.merged) << c.w;
        // Both sides are marked done even when nothing was merged.
        EXPECT_EQ(doneF, 1);
        EXPECT_EQ(doneB, 1);
    }
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
