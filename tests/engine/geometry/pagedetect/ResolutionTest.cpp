// Resolution estimate: the paper-format rules row by row, character boxes of
// known size on 1-, 8- and 24-bit pages, the clamps, a letter page of
// ImageMagick text at 200 dpi labelled 100 dpi, and a small camera page whose
// found page is a strip of a few pixels.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "PageDetectStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/toolkit/Color.h"
#include "engine/geometry/pagedetect/CSkwDetResolution.h"
#include "tests/engine/geometry/GeometryTestUtil.h"
#include "tests/support/TestImage.h"
#include "tests/support/page_render.h"
#include "support/PageRoad.h"

namespace {

using test_support::MakeImage;

int32_t Snap(double p, double q, int32_t s, int32_t l) {
    return static_cast<int32_t>((s / p + l / q) / 2.0 + 0.5);
}

TEST(ResolutionFormats, EachRuleSnapsItsRatioAndLengthAndNothingElse) {
    // Page sizes chosen inside each ratio range; the estimate sets the length.
    struct Case { const char* rule; int32_t estimate, flag, width, height, expected; };
    const Case cases[] = {
        {"letter", 200, 1, 1700, 2200, Snap(8.5, 11, 1700, 2200)},
        {"letter, too short", 300, 1, 1700, 2200, 300},
        {"A5", 200, 0, 1166, 1654, Snap(5.83, 8.27, 1166, 1654)},
        {"A4", 200, 0, 1654, 2338, Snap(8.27, 11.69, 1654, 2338)},
        {"A3", 150, 0, 1754, 2481, Snap(11.69, 16.54, 1754, 2481)},
        {"legal", 200, 1, 1700, 2830, Snap(8.5, 14, 1700, 2830)},
        {"legal inside the card range, at most 9 inches", 310, 0, 1700, 2780, Snap(2.125, 3.375, 1700, 2780)},
        {"legal inside the card range, above 9 inches", 200, 0, 1700, 2780, Snap(8.5, 14, 1700, 2780)},
        {"2 x 3.5 card", 300, 0, 600, 1050, Snap(2, 3.5, 600, 1050)},
        {"2 x 3.5 card at 6 inches or more", 150, 0, 600, 1050, 150},
        {"ID-1 card, long side", 300, 0, 638, 1013, Snap(2.125, 3.375, 638, 1013)},
        {"ID-1 card with text along its short side", 300, 1, 638, 1013, static_cast<int32_t>(638 / 2.25 + 0.5)},
        {"3 x 8.25", 300, 0, 900, 2475, Snap(3, 8.25, 900, 2475)},
        {"3.5 x 8.5 alone", 300, 0, 1000, 2460, Snap(3.5, 8.5, 1000, 2460)},
        {"3 x 7.25 alone", 300, 0, 1000, 2380, Snap(3, 7.25, 1000, 2380)},
        {"both, below 7.75 inches", 330, 0, 1000, 2420, Snap(3, 7.25, 1000, 2420)},
        {"both, from 7.75 inches", 300, 0, 1000, 2420, Snap(3.5, 8.5, 1000, 2420)},
        {"3.666 x 8.5", 300, 0, 1100, 2550, Snap(3.666, 8.5, 1100, 2550)},
        {"2.75 x 8.5", 300, 0, 825, 2550, Snap(2.75, 8.5, 825, 2550)},
        {"2.75 x 6 alone", 300, 0, 1000, 2200, Snap(2.75, 6, 1000, 2200)},
        {"2.75 x 6 at 9 inches or more", 240, 0, 1000, 2200, 240},
        {"4 x 8.5 alone", 300, 0, 1000, 2100, Snap(4, 8.5, 1000, 2100)},
        {"both, below 7.25 inches", 300, 0, 1000, 2150, Snap(2.75, 6, 1000, 2150)},
        {"both, from 7.25 inches", 250, 0, 1000, 2150, Snap(4, 8.5, 1000, 2150)},
        {"narrow strip", 300, 1, 700, 3000, static_cast<int32_t>(700 / 2.25 + 0.5)},
        {"wider strip", 300, 1, 1000, 3000, static_cast<int32_t>(1000 / 3.125 + 0.5)},
        {"strip wider than 4.5 inches", 300, 1, 1400, 3000, 300},
        {"no format", 300, 0, 1000, 1100, 300},
        {"no page", 300, 1, 0, 2200, 300},
        // A format that would make the page coarser than 50 dpi does not fit.
        {"narrow strip of 9 pixels", 25, 1, 9, 422, 25},
        {"narrow strip of 111 pixels", 300, 1, 111, 3000, 300},
        {"narrow strip of 112 pixels", 300, 1, 112, 3000, 50},
        {"wider strip of 140 pixels", 50, 1, 140, 800, 50},
        {"2 x 3.5 card of 20 pixels", 300, 0, 20, 35, 300},
        {"3 x 8.25 form of 100 pixels", 300, 0, 100, 275, 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSkwDet_SnapResolution(c.estimate, c.flag, c.width, c.height), c.expected) << c.rule;
        // Landscape: the same page turned, its text flag read the other way.
        if (c.width > 0) {
            EXPECT_EQ(CSkwDet_SnapResolution(c.estimate, !c.flag, c.height, c.width), c.expected)
                << c.rule << " (landscape)";
        }
    }
}

class Resolution : public PageDetectStore {
protected:
    OrientSettings Orient() {
        OrientSettings s{};
        EXPECT_EQ(CAOrient_LoadSettings(ATTR_STORE_PAGE, &s, ""), 0);
        return s;
    }
};

// Hollow boxes of w x h with 3-pixel strokes, in rows on white.
ImageOwner BoxPage(int bits, int width, int height, int w, int h, int dpi) {
    ImageOwner gray = MakeImage(8, 1, width, height, dpi, dpi);
    Image_Fill(gray.get(), 255);
    for (int y0 = 100; y0 + h < height - 100; y0 += h + 20)
        for (int x0 = 100; x0 + w < width - 100; x0 += w + 15)
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x)
                    if (x < x0 + 3 || x >= x0 + w - 3 || y < y0 + 3 || y >= y0 + h - 3) gray->rows[y][x] = 0;
    if (bits == 8) return gray;
    ImageOwner out;
    if (bits == 1) {
        if (Convert_ToBitonal(*gray, out.get(), 128) != ENGINE_OK) std::abort();
        return out;
    }
    out = MakeImage(24, 3, width, height, dpi, dpi);
    if (Convert_GrayToRGB(*gray, out.get()) != ENGINE_OK) std::abort();
    return out;
}

Tetragon Whole(int w, int h) {
    return Tetragon{0, 0, double(w - 1), 0, 0, double(h - 1), double(w - 1), double(h - 1)};
}

TEST_F(Resolution, TheLargerCharacterModeIsThirtyTwoPixelsAtThreeHundredDpi) {
    struct Case { int w, h, dpi; int32_t expected; const char* why; };
    const Case cases[] = {
        // Heights 40: the first window holding them is centred on 38.
        {20, 40, 100, 38 * 300 / 32, "38 x 300 / 32"},
        // Heights 90 (mode 88): 825 is held to max(600, 3 x 100).
        {70, 90, 100, 600, "clamped to 600"},
        {70, 90, 250, 750, "clamped to 3 x 250"},
        // Heights 20 (mode 18 -> 168): below the stated resolution it is raised.
        {16, 20, 250, 250, "raised to the stated 250"},
    };
    for (int bits : {8, 24, 1}) {
        for (const Case& c : cases) {
            // Wider than high, so that upright text reads as text along the
            // long side and no strip rule applies; the ratio fits no format.
            ImageOwner page = BoxPage(bits, 1600, 1500, c.w, c.h, c.dpi);
            ASSERT_EQ(CSkwDet_EstimateDpi(page.get(), Orient(), Whole(1600, 1500), 1600, 1500), ENGINE_OK);
            EXPECT_EQ(page->xDpi, c.expected) << bits << " bits, " << c.why;
            EXPECT_EQ(page->yDpi, c.expected);
        }
    }
}

TEST_F(Resolution, APageWithoutCharactersKeepsItsStatedResolution) {
    // No component: both modes stay 2, 2 x 300 / 32 = 18, raised to 150.
    ImageOwner blank = MakeImage(8, 1, 1200, 1100, 150, 150);
    Image_Fill(blank.get(), 250);
    ASSERT_EQ(CSkwDet_EstimateDpi(blank.get(), Orient(), Whole(1200, 1100), 1200, 1100), ENGINE_OK);
    EXPECT_EQ(blank->xDpi, 150);
    // An orientation record left all zero accepts no component (and divides
    // by none of its limits).
    ImageOwner boxes = BoxPage(8, 1600, 1500, 20, 40, 100);
    ASSERT_EQ(CSkwDet_EstimateDpi(boxes.get(), OrientSettings{}, Whole(1600, 1500), 1600, 1500), ENGINE_OK);
    EXPECT_EQ(boxes->xDpi, 100);
    EXPECT_EQ(CSkwDet_EstimateDpi(nullptr, Orient(), Whole(10, 10), 10, 10), ENGINE_BAD_ARGUMENT);
}

TEST_F(Resolution, ALetterPageAtTwoHundredDpiLabelledOneHundredSnapsToTwoHundred) {
    geomtest::ScratchDir dir;
    std::mt19937 g(3);
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                           "sed", "do", "eiusmod", "tempor", "incididunt", "labore", "magna", "aliqua"};
    std::ostringstream text;
    for (int line = 0; line < 55; ++line) {
        std::string l;
        while (l.size() < 85) l += std::string(words[g() % 16]) + " ";
        text << l << (line < 54 ? "\\n" : "");
    }
    int status = -1;
    const std::string log = geomtest::Run(
        "/usr/bin/convert -density 200 -size 1700x2200 xc:white -font DejaVu-Sans -pointsize 10 -fill black"
        " -annotate +120+160 '" + text.str() + "' -colorspace gray -depth 8 " + (dir / "letter.pgm"),
        &status);
    ASSERT_EQ(status, 0) << log;
    testsupport::Page letter;
    ASSERT_TRUE(testsupport::ReadPnm(dir / "letter.pgm", &letter));
    ASSERT_EQ(letter.width, 1700);
    ImageOwner im = MakeImage(8, 1, letter.width, letter.height, 100, 100);
    for (int y = 0; y < letter.height; ++y) std::copy(letter.Row(y), letter.Row(y) + letter.width, im->rows[y]);
    ImageOwner copy;
    ASSERT_EQ(Image_Duplicate(*im, copy.get()), ENGINE_OK);

    ASSERT_EQ(CSkwDet_EstimateDpi(im.get(), Orient(), Whole(1700, 2200), 1700, 2200), ENGINE_OK);
    EXPECT_EQ(im->xDpi, Snap(8.5, 11, 1700, 2200));
    EXPECT_EQ(im->xDpi, 200);
    EXPECT_EQ(im->yDpi, 200);
    // The estimate itself, on the same text with a page size that fits no
    // format, comes from the characters (above the stated 100 dpi it would
    // be raised to) and is short enough for a letter page to be recognised
    // (its 2200 pixels above 7.5 inches). Lower-case letters of 10-point
    // text at 200 dpi are about 14 pixels high: about 131 dpi.
    ASSERT_EQ(CSkwDet_EstimateDpi(copy.get(), Orient(), Whole(1700, 2200), 2200, 2150), ENGINE_OK);
    EXPECT_GT(copy->xDpi, 110);
    EXPECT_LT(copy->xDpi, 2200 / 7.5);
}

// The largest single engine allocation while the hook is set.
int LargestAllocation(size_t bytes, void* user) {
    size_t* largest = static_cast<size_t*>(user);
    *largest = std::max(*largest, bytes);
    return 0;
}

TEST(ResolutionOnTheRoad, AStripOfAFewPixelsLeavesTheCameraPageItsOwnSize) {
    // A 1043 x 287 gray page at 100 dpi, paper on a dark backing with rows
    // of dashes, both sides. As a camera page its resolution is taken from
    // its size (50 dpi), halved by the pre-scaling; page detection then
    // finds a 422 x 9 strip, which the narrow-strip rule took for 2.25
    // inches: 4 dpi, so that scaling to 150 dpi made a 19538 x 5363 page of
    // it (105 MB a plane, 495 MB at the peak). The strip rule now does not
    // fit such a page: 25 dpi stays, scaled up 6 times to 150 dpi.
    InitEngine();
    const int width = 1043, height = 287;
    EngineImage sides[2];
    for (EngineImage& page : sides) {
        page = MakePage(8, width, height, 100);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool paper = x > width / 10 && x < width - width / 10 && y > height / 10 &&
                                   y < height - height / 10;
                page.rows[y][x] = !paper ? 36 : ((y / 10) % 3 == 1 && (x / 16) % 5 != 0) ? 24 : 232;
            }
    }
    const char* ops =
        "_DeviceType_2_DoBinarization__DoRectangularization__DoScaleImageToDPI_150_DoPreScale__DoGrayOutput_";
    char report[20000] = {};
    EngineImage front = sides[0], back = sides[1], frontOut, backOut;
    Image_Clear(&frontOut);
    Image_Clear(&backOut);
    size_t largest = 0;
    Mem_SetFaultHook(LargestAllocation, &largest);
    const int rc = OZMT_ProcessPage(ops, report, sizeof report, &front, &frontOut, nullptr, &back, &backOut,
                                    nullptr, nullptr, nullptr);
    Mem_SetFaultHook(nullptr, nullptr);
    EXPECT_EQ(rc, 0) << report;
    // At most 150 / 50 times the page's sides (the camera's least
    // resolution), and no block beyond a gray plane of that size.
    const int64_t most = int64_t(3 * width + 3) * (3 * height + 3);
    for (const EngineImage* out : {&frontOut, &backOut}) {
        ASSERT_NE(out->rows, nullptr);
        EXPECT_LE(int64_t(out->width) * out->height, most) << out->width << " x " << out->height;
        EXPECT_EQ(out->xDpi, 150);
    }
    EXPECT_LE(int64_t(largest), 2 * most) << largest;
    for (EngineImage* im : {&frontOut, &backOut, &sides[0], &sides[1]}) Image_Free(im);
}

}  // namespace
