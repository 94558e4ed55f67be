// The text-line finder on pages composed of text that ImageMagick rendered at
// known offsets, and on drawn boxes: one record per line, upside-down text,
// columns, stroke changes, the metadata image and the component mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/textlines/CFindText.h"
#include "support/TestImage.h"
#include "support/page_render.h"
#include "tests/support/scratch.h"


namespace {

constexpr int kDpi = 300;

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    void Add(int x, int y) {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
    void Add(const Box& b) { Add(b.left, b.top), Add(b.right, b.bottom); }
};

bool Ink(const EngineImage& image, int x, int y) { return (image.rows[y][x >> 3] & (0x80 >> (x & 7))) == 0; }

void SetInk(EngineImage* image, int x, int y) { image->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }

class TextLineFinderTest : public ::testing::Test {
protected:

    // Renders text at 300 dpi and puts its ink at (x, y) into the page; the
    // ink's box on the page.
    Box Put(EngineImage* page, const std::string& text, int x, int y, const std::string& font = "DejaVu-Sans",
            int points = 12) {
        const std::string file = dir_ / ("t" + std::to_string(++made_) + ".pgm");
        EXPECT_EQ(testsupport::RunTool("/usr/bin/convert -density 300 -font " + font + " -pointsize " +
                                       std::to_string(points) + " label:'" + text +
                                       "' -colorspace Gray -threshold 50% -depth 8 pgm:" + file),
                  0);
        testsupport::Page p;
        EXPECT_TRUE(testsupport::ReadPnm(file, &p));
        Box box;
        for (int r = 0; r < p.height; ++r)
            for (int c = 0; c < p.width; ++c)
                if (p.Row(r)[c] < 128 && x + c < page->width && y + r < page->height) {
                    SetInk(page, x + c, y + r);
                    box.Add(x + c, y + r);
                }
        return box;
    }

    static ImageOwner WhitePage(int width, int height) {
        ImageOwner page = test_support::MakeImage(1, 1, width, height, kDpi, kDpi);
        Image_Fill(page.get(), 0xFF);
        return page;
    }

    testsupport::ScratchDir dir_{"textlines"};
    int made_ = 0;
};

struct Found {
    TextLineResults results{};
    ImageOwner metadata;
    Found() { CFindText_InitResults(&results); }
    ~Found() { CFindText_FreeResults(&results); }
    Box At(int i) const {
        const Tetragon& t = results.lines[i].corners;
        Box b;
        b.left = static_cast<int>(t.tlX), b.top = static_cast<int>(t.tlY);
        b.right = static_cast<int>(t.brX), b.bottom = static_cast<int>(t.brY);
        return b;
    }
};

std::string Describe(const Found& f) {
    std::string out;
    for (int i = 0; i < f.results.count; ++i) {
        const Box b = f.At(i);
        out += " (" + std::to_string(b.left) + "," + std::to_string(b.top) + ")-(" + std::to_string(b.right) + "," +
               std::to_string(b.bottom) + ")";
    }
    return out;
}

void Find(const EngineImage& page, Found* found, int slider = 45) {
    ASSERT_EQ(CFindText_FindTextLines(page, slider, &found->results, found->metadata.get()), ENGINE_OK);
    ASSERT_EQ(found->results.done, 1);
}

void ExpectNear(const Box& got, const Box& want) {
    EXPECT_NEAR(got.left, want.left, 1);
    EXPECT_NEAR(got.top, want.top, 1);
    EXPECT_NEAR(got.right, want.right, 1);
    EXPECT_NEAR(got.bottom, want.bottom, 1);
}

TEST_F(TextLineFinderTest, BlankPageFindsNothing) {
    ImageOwner page = WhitePage(300, 200);
    Found f;
    Find(*page, &f);
    EXPECT_EQ(f.results.count, 0);
    EXPECT_EQ(f.results.lines, nullptr);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_FALSE(Ink(*f.metadata, x, y));
}

// Lines with descenders, dots and punctuation: one record per line around
// all of its ink, and the metadata image holds exactly the lines' ink.
TEST_F(TextLineFinderTest, RecordsEncloseEachLine) {
    ImageOwner page = WhitePage(1400, 700);
    const std::vector<Box> want = {
        Put(page.get(), "Quickly judging the gap, Peter jumped.", 100, 100),
        Put(page.get(), "Typing quality yields happy pages; fine.", 120, 260),
        Put(page.get(), "A third line of plain words, with digits 2048.", 90, 420),
    };
    for (int slider : {0, 100}) {
        SCOPED_TRACE(slider);
        Found f;
        Find(*page, &f, slider);
        ASSERT_EQ(f.results.count, 3) << Describe(f);
        for (int i = 0; i < 3; ++i) ExpectNear(f.At(i), want[i]);
        for (int y = 0; y < 700; ++y)
            for (int x = 0; x < 1400; ++x) ASSERT_EQ(Ink(*f.metadata, x, y), Ink(*page, x, y)) << x << "," << y;
    }
}

TEST_F(TextLineFinderTest, UpsideDownTextInPageCoordinates) {
    const int w = 1300, h = 500;
    ImageOwner upright = WhitePage(w, h);
    const Box a = Put(upright.get(), "Upside down words are found here too.", 100, 80);
    const Box b = Put(upright.get(), "And a second line of them below it.", 140, 260);
    ImageOwner turned = WhitePage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (Ink(*upright, x, y)) SetInk(turned.get(), w - 1 - x, h - 1 - y);
    Found f;
    Find(*turned, &f);
    ASSERT_EQ(f.results.count, 2) << Describe(f);
    auto flip = [&](const Box& k) {
        Box r;
        r.left = w - 1 - k.right, r.right = w - 1 - k.left, r.top = h - 1 - k.bottom, r.bottom = h - 1 - k.top;
        return r;
    };
    // Sorted by top: the turned second line comes first.
    ExpectNear(f.At(0), flip(b));
    ExpectNear(f.At(1), flip(a));
}

TEST_F(TextLineFinderTest, TwoColumnsSplitAtTheGutter) {
    ImageOwner page = WhitePage(1800, 300);
    const Box left = Put(page.get(), "Left column words", 60, 100);
    const Box right = Put(page.get(), "right column words", left.right + 150, 100);
    Found f;
    Find(*page, &f);
    ASSERT_EQ(f.results.count, 2) << Describe(f);
    ExpectNear(f.At(0), left);
    ExpectNear(f.At(1), right);
}

TEST_F(TextLineFinderTest, BoldAndRegularWordsSplit) {
    ImageOwner page = WhitePage(2200, 300);
    const Box bold = Put(page.get(), "HEAVY BOLD", 60, 100, "DejaVu-Sans-Bold", 14);
    const Box regular = Put(page.get(), "plain words", bold.right + 24, 100, "DejaVu-Sans", 14);
    Found f;
    Find(*page, &f);
    ASSERT_EQ(f.results.count, 2) << Describe(f);
    ExpectNear(f.At(0), bold);
    ExpectNear(f.At(1), regular);
}

// Drawn boxes: three equal letters make a line, and so do two beside it but
// not two alone; a letter twice as tall, rules and a frame along the borders
// join none; lines no taller than 10 pixels at 300 dpi go.
TEST_F(TextLineFinderTest, DrawnLettersRulesAndFrames) {
    ImageOwner page = WhitePage(800, 600);
    EngineImage* p = page.get();
    for (int i = 0; i < 3; ++i) Bits_FillRect(p, 100 + 30 * i, 100, 118 + 30 * i, 129, 0);
    // Two letters and one twice as tall on their baseline.
    Bits_FillRect(p, 400, 100, 418, 129, 0);
    Bits_FillRect(p, 430, 100, 448, 129, 0);
    Bits_FillRect(p, 460, 70, 478, 129, 0);
    // Three rules: 3 times wider than high, their boxes less than a fifth filled.
    auto outline = [&](int l, int t, int r, int b) {
        Bits_FillRect(p, l, t, r, t, 0), Bits_FillRect(p, l, b, r, b, 0);
        Bits_FillRect(p, l, t, l, b, 0), Bits_FillRect(p, r, t, r, b, 0);
    };
    for (int i = 0; i < 3; ++i) outline(100 + 70 * i, 200, 159 + 70 * i, 215);
    // A frame touching both side borders.
    outline(0, 280, 799, 380);
    // A lone pair far from any line of three.
    Bits_FillRect(p, 400, 520, 418, 549, 0);
    Bits_FillRect(p, 430, 520, 448, 549, 0);
    // Three small letters of 10 pixels.
    for (int i = 0; i < 3; ++i) Bits_FillRect(p, 100 + 16 * i, 450, 110 + 16 * i, 459, 0);
    Found f;
    Find(*page, &f);
    ASSERT_EQ(f.results.count, 2) << Describe(f);
    ExpectNear(f.At(0), Box{100, 100, 178, 129});
    // The pair beside the line of three is a line of the second pass.
    ExpectNear(f.At(1), Box{400, 100, 448, 129});
}

// The mask of the component entry holds the big components of lines of
// three or more; a lone pair and small marks stay white.
TEST_F(TextLineFinderTest, ComponentMask) {
    ImageOwner page = WhitePage(800, 400);
    const Box line = Put(page.get(), "Mask these words", 80, 100);
    Bits_FillRect(page.get(), 100, 300, 120, 330, 0);
    Bits_FillRect(page.get(), 400, 300, 401, 301, 0);
    RunList runs;
    RunList_Init(&runs);
    ASSERT_EQ(RunList_Build(*page, &runs), ENGINE_OK);
    ComponentList list;
    ComponentList_Init(&list);
    ASSERT_EQ(Stats_LabelComponents(*page, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart, 1, &list),
              ENGINE_OK);
    ImageOwner mask = WhitePage(800, 400);
    Image_Fill(mask.get(), 0);
    ASSERT_EQ(CFindText_FindLinesFromComponents(*page, &list, 12, mask.get()), ENGINE_OK);
    for (int i = 0; i < list.count; ++i) {
        const ComponentItem& it = list.items[i];
        const bool big = it.pixelCount >= 12 &&
                         (it.lastColumn - it.firstColumn + 1 >= 12 || it.lastRow - it.firstRow + 1 >= 12);
        const bool inLine = it.firstRow >= line.top && it.lastRow <= line.bottom;
        const BitRun& r = it.runs[0];
        EXPECT_EQ(Ink(*mask, r.first, r.row), big && inLine) << i;
    }
    ImageOwner wrong = WhitePage(10, 10);
    EXPECT_EQ(CFindText_FindLinesFromComponents(*page, &list, 12, wrong.get()), ENGINE_BAD_ARGUMENT);
    ComponentList_Free(&list);
    RunList_Free(&runs);
}

}  // namespace
