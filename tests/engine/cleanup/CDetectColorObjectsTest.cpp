// Picture detection: settings, input checks, and composed pages: rendered
// text with a photograph (ImageMagick's plasma) pasted at a known rectangle,
// in colour and in gray, behind an exclusion mask, and text alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "CleanupTestUtil.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/cleanup/binarize/CDetectColorObjectsAvx2.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Pixel.h"
#include "tests/support/alloc_faults.h"

namespace {

using namespace cleanuptest;

constexpr int32_t kData = ATTR_STORE_FRONT_DATA;

// Loads from the store as it stands, so derived fields follow the keys set before the call. A key
// changed afterwards has no effect until the next load.
ColorObjectSettings Load() {
    ColorObjectSettings s{};
    EXPECT_EQ(CDetectColorObjects_LoadSettings(kData, &s), 0);
    return s;
}

// The detection's outputs, released on every way out.
struct Found {
    ImageOwner mask;
    ColorObjectList list{};
    // The mask is released by its owner, but the record list is a plain struct whose array has to
    // be freed explicitly.
    ~Found() { CBinarize_FreeColorObjects(&list); }
    int Count(int type) const {
        return int(std::count_if(list.records, list.records + list.count,
                                 [type](const ColorObjectRecord& r) { return r.type == type; }));
    }
    // Points into the list's own array, so it is valid only while this Found lives and its list is
    // not freed. It is null when no record has the type, which is why callers first assert the
    // count.
    const ColorObjectRecord* First(int type) const {
        for (int i = 0; i < list.count; ++i)
            if (list.records[i].type == type) return &list.records[i];
        return nullptr;
    }
};

// Without a tetragon the whole image is the page. No protect mask is passed here; the test that
// needs one calls the detection directly.
EngineStatus Detect(const ColorObjectSettings& s, const EngineImage& page, Found* f,
                    const EngineImage* exclusion = nullptr, const Tetragon* t = nullptr) {
    return CDetectColorObjects_DetectObjects(&s, t ? *t : WholeImage(page), page, nullptr, f->mask.get(), exclusion,
                                             &f->list);
}

// The area fields are half the square of their size, in whole numbers: scale 15 gives 225 / 2 =
// 112, scale 10 gives 50, and a block size of 5 gives 25 / 2 = 12.
TEST(ColorObjectSettings, DefaultsAndDerivedFields) {
    FreshStore();
    ColorObjectSettings s = Load();
    EXPECT_EQ(s.scaleSize, 15);
    EXPECT_EQ(s.scaleArea, 112);
    EXPECT_EQ(s.minPictureBlockArea, 8);
    EXPECT_EQ(s.thrWhiteCombineGain, 320);
    EXPECT_EQ(s.maxMonochromeDist, 16.25);
    EXPECT_EQ(s.secondColorPerc, 20);
    SetInt(kData, "CDetectColorObjects.ScaleSize.Int", 10);
    SetInt(kData, "CDetectColorObjects.MinPictureBlockSize.Int", 5);
    // The derived areas are computed at load time, so the settings have to be read again after the
    // keys change.
    s = Load();
    EXPECT_EQ(s.scaleArea, 50);
    EXPECT_EQ(s.minPictureBlockArea, 12);
}

TEST(ColorObjectDetection, BadInputGetsItsCodeAndBitonalPagesNothing) {
    FreshStore();
    const ColorObjectSettings s = Load();
    ImageOwner bits = MakeImage(1, 1, 64, 64);
    Found f;
    // A 1-bit page is not an error: the call succeeds and leaves both mask and list empty.
    EXPECT_EQ(Detect(s, *bits, &f), 0);
    EXPECT_TRUE(f.mask.empty());
    EXPECT_EQ(f.list.count, 0);
    ImageOwner page = MakeImage(24, 3, 64, 64);
    Found g;
    // One fault at a time: the channel count is put back before the stride is spoiled, so each
    // code can come only from its own check.
    page->channels = 2;
    EXPECT_EQ(Detect(s, *page, &g), -6);
    page->channels = 3;
    const int32_t stride = page->stride;
    // 64 pixels of three bytes need 192 bytes a row, so 100 is too short.
    page->stride = 100;
    EXPECT_EQ(Detect(s, *page, &g), -5);
    page->stride = stride;
    EXPECT_EQ(g.list.done, 0);
    // The mask record must be empty.
    Found h;
    // The page is valid again by now, so -9 comes from the occupied mask record alone.
    h.mask = MakeImage(1, 1, 8, 8);
    EXPECT_EQ(Detect(s, *page, &h), -9);
}

// A white 300 dpi page with text, and a photograph from ImageMagick pasted
// at (x0, y0).
struct Composed {
    ImageOwner page;
    // A width of 0 after composing means the photograph could not be read; tests assert w > 0
    // before they rely on the rectangle.
    int x0 = 500, y0 = 700, w = 0, h = 0;
};

Composed ComposePage(bool gray, int width = 1700, int height = 2200, const char* photoSize = "600x450", int x0 = 500,
                     int y0 = 700) {
    geomtest::ScratchDir dir;
    // The fixed seed makes plasma draw the same picture each time with a given ImageMagick. For
    // gray, equalize spreads the shades over the full range, and truecolor keeps three channels in
    // the file so that it reads like the colour one.
    geomtest::MustRun("/usr/bin/convert -seed 11 -size " + std::string(photoSize) + " plasma:fractal -blur 0x1 -depth 8 " +
                      std::string(gray ? "-colorspace gray -equalize -type truecolor " : "") + dir / "photo.ppm");
    ImageOwner photo = geomtest::ReadPnm(dir / "photo.ppm");
    Composed c;
    c.x0 = x0, c.y0 = y0;
    c.page = MakeImage(24, 3, width, height);
    FillPaper(*c.page, Rgb{252, 252, 250}, 1, 2, 3);
    DrawText(*c.page, 150, 24, 60, Rgb{15, 15, 15}, 5);
    // The page is still returned, with text but with w = 0, so the caller's assertion stops the
    // test.
    if (photo.empty()) return c;
    c.w = photo->width;
    c.h = photo->height;
    // The photograph goes on last and covers the text beneath it. Nothing clips it here, so it
    // must fit: with the default sizes it ends at x 1099 and y 1149 on a 1700 x 2200 page.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) Put(*c.page, c.x0 + x, c.y0 + y, Get(*photo, x, y));
    return c;
}

// Intersection over union of two boxes with inclusive edges, hence the + 1 in each extent and the
// - 1 in the callers' right and bottom. Along one axis, 0 to 9 and 5 to 14 share 5 of 15 pixels.
// Boxes that do not touch give 0 because the overlap is held at 0.
double IoU(const ColorObjectRecord& r, int x0, int y0, int x1, int y1) {
    const int ix = std::max(0, std::min(r.right, x1) - std::max(r.left, x0) + 1);
    const int iy = std::max(0, std::min(r.bottom, y1) - std::max(r.top, y0) + 1);
    const double inter = double(ix) * iy;
    const double a = double(r.right - r.left + 1) * (r.bottom - r.top + 1), b = double(x1 - x0 + 1) * (y1 - y0 + 1);
    return inter / (a + b - inter);
}

TEST(ColorObjectPages, ColourPhotographIsOneColourPictureWithItsMask) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(false);
    ASSERT_GT(c.w, 0);
    Found f;
    ASSERT_EQ(Detect(s, *c.page, &f), 0);
    EXPECT_EQ(f.list.done, 1);
    ASSERT_EQ(f.Count(COLOR_OBJECT_COLOUR), 1);
    EXPECT_EQ(f.Count(COLOR_OBJECT_GRAY), 0);
    const ColorObjectRecord& r = *f.First(COLOR_OBJECT_COLOUR);
    // At least 0.9 allows the box to be off by some pixels on each side, as the detection works in
    // cells; the edge checks below allow 20 at most.
    EXPECT_GE(IoU(r, c.x0, c.y0, c.x0 + c.w - 1, c.y0 + c.h - 1), 0.9)
        << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    EXPECT_NEAR(r.left, c.x0, 20);
    EXPECT_NEAR(r.bottom, c.y0 + c.h - 1, 20);
    EXPECT_GT(r.fillRatio, 0.5);
    // The mask: picture inside the photograph, none in the text above it.
    ASSERT_FALSE(f.mask.empty());
    EXPECT_EQ(f.mask->width, 1700);
    // A cleared bit marks picture and a set bit the rest, the same sense as the mask used for
    // despeckling. The first probe lies in the middle of the photograph's width, the second in the
    // text above it.
    EXPECT_EQ(geomtest::Pixel(*f.mask, c.x0 + 300, c.y0 + 200), 0);
    EXPECT_EQ(geomtest::Pixel(*f.mask, 400, 200), 1);
}

TEST(ColorObjectPages, GrayPhotographIsAGrayPicture) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(true);
    ASSERT_GT(c.w, 0);
    Found f;
    ASSERT_EQ(Detect(s, *c.page, &f), 0);
    // A gray photograph stored with three equal channels must be judged by its content, not by the
    // depth of the page.
    EXPECT_EQ(f.Count(COLOR_OBJECT_COLOUR) + f.Count(COLOR_OBJECT_COLOUR_ON_MONOCHROME), 0);
    ASSERT_EQ(f.Count(COLOR_OBJECT_GRAY), 1);
    EXPECT_GE(IoU(*f.First(COLOR_OBJECT_GRAY), c.x0, c.y0, c.x0 + c.w - 1, c.y0 + c.h - 1), 0.9);
}

TEST(ColorObjectPages, ExclusionMaskOverThePhotographLeavesNoObject) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(false);
    // A new mask is all 0, which excludes nothing. Filling with 255 sets bits, and a set bit
    // excludes, so this is the opposite of the picture mask's sense.
    ImageOwner exclusion = MakeImage(1, 1, 1700, 2200);
    // The rectangle reaches 40 pixels past the photograph on each side, so no cell that only
    // partly touches it is left to form an object.
    Draw_FillRect(exclusion.get(), c.x0 - 40, c.y0 - 40, c.x0 + c.w + 40, c.y0 + c.h + 40, 255, 255, 255);
    Found f;
    ASSERT_EQ(Detect(s, *c.page, &f, exclusion.get()), 0);
    EXPECT_EQ(f.Count(COLOR_OBJECT_COLOUR), 0);
    EXPECT_EQ(f.Count(COLOR_OBJECT_GRAY), 0);
}

// Text alone is no picture; black on white is a monochrome page (one object
// of type 7 spanning it). Also with settings that would divide by zero.
TEST(ColorObjectPages, TextAloneIsNoPictureAndAMonochromePage) {
    struct Case { int scale, distance; };
    // After the ordinary settings come a scale of 0, a scale larger than the page, and a negative
    // block distance. Each must still finish with the same answer as the first.
    for (const Case c : {Case{15, 1}, Case{0, 1}, Case{5000, 1}, Case{15, -1}}) {
        FreshStore();
        SetInt(kData, "CDetectColorObjects.ScaleSize.Int", c.scale);
        SetInt(kData, "CDetectColorObjects.PictureBlockDist.Int", c.distance);
        const ColorObjectSettings s = Load();
        ImageOwner page = MakeImage(24, 3, 1200, 1500);
        FillPaper(*page, Rgb{252, 252, 250}, 1, 2, 3);
        DrawText(*page, 120, 24, 60, Rgb{15, 15, 15}, 6);
        Found f;
        ASSERT_EQ(Detect(s, *page, &f), 0) << c.scale;
        EXPECT_EQ(f.Count(COLOR_OBJECT_COLOUR) + f.Count(COLOR_OBJECT_GRAY) + f.Count(COLOR_OBJECT_COLOUR_ON_MONOCHROME), 0)
            << c.scale << " " << c.distance;
        ASSERT_EQ(f.Count(COLOR_OBJECT_MONOCHROME_PAGE), 1) << c.scale;
        const ColorObjectRecord& r = *f.First(COLOR_OBJECT_MONOCHROME_PAGE);
        // Here right and bottom are the page's width and height, not the last pixel. The box of a
        // monochrome page is thus read differently from a picture's box, whose edges are
        // inclusive.
        EXPECT_EQ(r.right, 1200);
        EXPECT_EQ(r.bottom, 1500);
        EXPECT_EQ(r.fillRatio, 0.0);
    }
}

// ImageMagick's colourful logo on the text page: the page is not monochrome.
TEST(ColorObjectPages, ColourfulLogoMakesThePageNotMonochrome) {
    FreshStore();
    const ColorObjectSettings s = Load();
    geomtest::ScratchDir dir;
    // The name with the colon is ImageMagick's built-in picture, so the test needs no image file
    // of its own.
    geomtest::MustRun("/usr/bin/convert logo: -depth 8 " + dir / "logo.ppm");
    ImageOwner logo = geomtest::ReadPnm(dir / "logo.ppm");
    ASSERT_FALSE(logo.empty());
    ImageOwner page = MakeImage(24, 3, 1700, 2200);
    FillPaper(*page, Rgb{252, 252, 250}, 1, 2, 3);
    DrawText(*page, 150, 24, 60, Rgb{15, 15, 15}, 5);
    for (int y = 0; y < logo->height; ++y)
        for (int x = 0; x < logo->width; ++x) Put(*page, 500 + x, 800 + y, Get(*logo, x, y));
    Found f;
    ASSERT_EQ(Detect(s, *page, &f), 0);
    EXPECT_EQ(f.Count(COLOR_OBJECT_MONOCHROME_PAGE), 0);
    EXPECT_EQ(f.Count(COLOR_OBJECT_COLOUR_ON_MONOCHROME), 0);
    // The number of colour objects is left open because the logo may be found in several parts;
    // what matters is that no monochrome page object is reported.
    EXPECT_GE(f.Count(COLOR_OBJECT_COLOUR), 1);
}

// A page of many small pictures (a contact sheet of 154 crops of one
// plasma): the merge of their regions is bounded and joins neighbours whose
// joint box adds little, so the sheet ends as fewer, larger objects.
TEST(ColorObjectPages, ManySmallPicturesAreMergedInBoundedTime) {
    FreshStore();
    const ColorObjectSettings s = Load();
    geomtest::ScratchDir dir;
    // The sheet has the size of the page, so each tile can be copied from its own coordinates and
    // neighbouring tiles show different parts of the plasma.
    geomtest::MustRun("/usr/bin/convert -seed 5 -size 2480x3508 plasma:fractal -depth 8 " + dir / "sheet.ppm");
    ImageOwner sheet = geomtest::ReadPnm(dir / "sheet.ppm");
    ASSERT_FALSE(sheet.empty());
    ImageOwner page = MakeImage(24, 3, 2480, 3508);
    FillRect(*page, 0, 0, 2480, 3508, Rgb{252, 252, 250});
    constexpr int kTile = 160, kColumns = 11, kRows = 14;
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kColumns; ++i)
            for (int y = 0; y < kTile; ++y)
                for (int x = 0; x < kTile; ++x) {
                    // Tiles are 220 apart across and 240 down. The last one ends at 120 + 10 * 220
                    // + 159 = 2479 and 150 + 13 * 240 + 159 = 3429, just inside the 2480 x 3508
                    // page, so a larger tile or gap would write past the right edge.
                    const int px = 120 + i * (kTile + 60) + x, py = 150 + j * (kTile + 80) + y;
                    Put(*page, px, py, Get(*sheet, px, py));
                }
    Found f;
    ASSERT_EQ(Detect(s, *page, &f), 0);
    const int pictures = f.Count(COLOR_OBJECT_COLOUR);
    EXPECT_GE(pictures, 1);
    // Fewer objects than the 154 tiles shows that neighbours were joined; the lower bound of 1
    // keeps an empty result from passing.
    EXPECT_LT(pictures, kColumns * kRows);
}

// A page inside the image: the strip along its edges is excluded, and what
// lies outside it is never picture.
TEST(ColorObjectPages, PageInsideTheImageUsesItsOwnRows) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(false);
    // The corners come as top left, top right, bottom left, bottom right. The photograph at 500 to
    // 1099 by 700 to 1149 lies well inside, so its box must come out as on a full page.
    const Tetragon inside{100, 100, 1600, 100, 100, 2100, 1600, 2100};
    ImageOwner caller = MakeImage(1, 1, 1700, 2200);
    // The detection has to add the strip outside the tetragon to the excluded area. The count of
    // set bits before and after shows that this does not happen in the caller's mask.
    const int32_t before = Bits_CountRows(*caller);
    Found f;
    ASSERT_EQ(Detect(s, *c.page, &f, caller.get(), &inside), 0);
    ASSERT_EQ(f.Count(COLOR_OBJECT_COLOUR), 1);
    EXPECT_GE(IoU(*f.First(COLOR_OBJECT_COLOUR), c.x0, c.y0, c.x0 + c.w - 1, c.y0 + c.h - 1), 0.9);
    EXPECT_EQ(Bits_CountRows(*caller), before) << "the caller's exclusion mask is not changed";
}

// The cells' wide column sums over bands of 1 to 300 rows of up to 200
// bytes: every column it sums is the plain sum (16-bit lanes hold the 257
// rows of 255 it takes at most; beyond that it leaves the band to the plain form).
TEST(ColorObjectDetection, WideColumnSumsAreThePlainSums) {
#if defined(CPU_WIDE_FORMS)
    if (Cpu_Forms() < CPU_FORMS_AVX2) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(43);
    // The counts surround the limit of the 16-bit lanes, and the widths surround the 64-byte step,
    // with 0 and 63 leaving no full step at all.
    for (int count : {1, 2, 20, 64, 256, 257, 258, 300})
        for (int n : {0, 63, 64, 65, 130, 200}) {
            std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(n)));
            std::vector<const uint8_t*> rows;
            for (auto& row : bytes) {
                // Tall bands get only 254 and 255, to bring the sums close to the lane limit: 257
                // * 255 = 65535 just fits in 16 bits, 258 * 255 = 65790 does not. Shorter bands
                // get arbitrary bytes.
                for (uint8_t& v : row) v = count >= 256 ? uint8_t(255 - rng() % 2) : uint8_t(rng());
                rows.push_back(row.data());
            }
            // One extra element, and a fill value in each, so that a write past the columns
            // reported as done can be noticed.
            std::vector<uint32_t> sums(size_t(n) + 1, 0xDEADBEEF);
            const int32_t done = ColorObjects_BandColumnSumsAvx2(rows.data(), count, n, sums.data());
            // Only whole groups of 64 columns are summed: width 130 gives 128 and width 63 gives
            // 0. Above 257 rows the function reports 0 and leaves everything to the plain form.
            EXPECT_EQ(done, count > 257 ? 0 : n / 64 * 64) << count << " " << n;
            for (int i = 0; i < done; ++i) {
                uint32_t want = 0;
                for (int y = 0; y < count; ++y) want += bytes[size_t(y)][size_t(i)];
                ASSERT_EQ(sums[size_t(i)], want) << count << " " << n << " " << i;
            }
            // The first column not reported as done must be untouched; for a refused band that is
            // column 0.
            EXPECT_EQ(sums[size_t(done)], 0xDEADBEEF) << count << " " << n;
        }
#else
    GTEST_SKIP() << "no wide forms in this build";
#endif
}

// Random pages (gray, three- and four-byte colour; tinted noisy paper with
// strokes of ink, smooth photographs, a colour ring, a tinted band; the page
// filling the image or a tetragon inside it; with and without an exclusion
// or protect mask): the plain forms of the detection's row kernels give the
// wide forms' objects and mask.
TEST(ColorObjectDetection, EveryFormFindsTheSameObjectsAndMask) {
    FreshStore();
    const ColorObjectSettings s = Load();
    // A fixed seed gives the same 40 pages on each run, so a trial number in a failure message
    // identifies its page. Adding or removing a draw changes all the pages after it.
    std::mt19937 rng(41);
    int pictures = 0;
    for (int trial = 0; trial < 40; ++trial) {
        // Trials cycle through one, three and four channels, while the resolution alternates
        // between 150 and 300 dpi, so six trials in a row cover each pairing.
        const int channels = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 3 : 4;
        const int w = 200 + int(rng() % 400), h = 200 + int(rng() % 500), dpi = trial % 2 == 0 ? 150 : 300;
        ImageOwner page = MakeImage(channels == 1 ? 8 : 24, channels, w, h);
        page->xDpi = page->yDpi = dpi;
        const int noise = 1 + int(rng() % 10);
        const Rgb paper{uint8_t(180 + rng() % 76), uint8_t(180 + rng() % 76), uint8_t(180 + rng() % 76)};
        // Adds noise around the given value: for noise 10 the offset runs from -5 to 4, for noise
        // 1 it is 0. The clamp keeps values near black or white from wrapping round in the byte.
        auto shade = [&](int v) { return uint8_t(std::clamp(v + int(rng() % noise) - noise / 2, 0, 255)); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Put(*page, x, y, Rgb{shade(paper.r), shade(paper.g), shade(paper.b)});
        for (int line = int(rng() % 20); line > 0; --line) {
            const int y0 = int(rng() % h), x0 = int(rng() % w), length = int(rng() % 300), ink = int(rng() % 80);
            for (int x = x0; x < std::min(x0 + length, w); x += 3 + int(rng() % 4))
                for (int y = y0; y < std::min(y0 + 12, h); ++y) Put(*page, x, y, Rgb{uint8_t(ink), uint8_t(ink), uint8_t(ink + 5)});
        }
        for (int photo = int(rng() % 4); photo > 0; --photo) {
            // The corner may lie anywhere, so a photograph can run off the page; the loops stop at
            // w and h, and cut-off pictures are tested as well.
            const int x0 = int(rng() % w), y0 = int(rng() % h), pw = 40 + int(rng() % 220), ph = 40 + int(rng() % 220);
            // Smooth shades, or blocks of random colours.
            const bool gray = rng() % 3 == 0, blocks = rng() % 2 == 0;
            const uint32_t seed = uint32_t(rng());
            for (int y = y0; y < std::min(y0 + ph, h); ++y)
                for (int x = x0; x < std::min(x0 + pw, w); ++x) {
                    // Dividing by 9 gives all pixels of a 9 x 9 square the same hash and so the
                    // same base colour. The seed makes the pattern differ between photographs.
                    uint32_t hash = (uint32_t(x / 9) * 2654435761u) ^ (uint32_t(y / 9) * 40503u) ^ seed;
                    hash = (hash ^ (hash >> 13)) * 2246822519u;
                    int r = blocks ? int(hash & 255) : 100 + (x - x0) / 2, g = blocks ? int((hash >> 8) & 255) : 60 + (y - y0) / 3,
                        b = blocks ? int((hash >> 16) & 255) : 180 - (x - x0) / 3;
                    if (gray) r = g = b = (r + g + b) / 3;
                    Put(*page, x, y, Rgb{shade(r), shade(g), shade(b)});
                }
        }
        if (rng() % 2 == 0) {   // a colour ring
            const int cx = int(rng() % w), cy = int(rng() % h), radius = 10 + int(rng() % 40);
            const Rgb ring{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            for (int y = std::max(cy - radius, 0); y <= std::min(cy + radius, h - 1); ++y)
                for (int x = std::max(cx - radius, 0); x <= std::min(cx + radius, w - 1); ++x) {
                    const double d = std::hypot(x - cx, y - cy);
                    // Only the outer 6 pixels of the radius are painted. The bounds above are
                    // clipped to the page, so a ring near an edge is drawn in part.
                    if (d > radius - 6 && d < radius) Put(*page, x, y, ring);
                }
        }
        if (rng() % 3 == 0) {   // a tinted band across the page
            const int y0 = int(rng() % h), band = 20 + int(rng() % 60);
            const Rgb tint{uint8_t(150 + rng() % 100), uint8_t(150 + rng() % 100), uint8_t(150 + rng() % 100)};
            for (int y = y0; y < std::min(y0 + band, h); ++y)
                for (int x = 0; x < w; ++x) Put(*page, x, y, Rgb{shade(tint.r), shade(tint.g), shade(tint.b)});
        }
        Tetragon t = WholeImage(*page);
        if (trial % 4 == 1) {
            // The inset is 10 to 39 pixels, halved at two of the coordinates, so the page's edges
            // are slightly slanted and the rows start and end at differing columns.
            const double d = 10 + double(rng() % 30);
            t = Tetragon{d, d / 2, w - 1 - d, d, d, h - 1 - d, w - 1 - d / 2, h - 1 - d};
        }
        ImageOwner exclusion, protect;
        if (trial % 5 == 2) {
            exclusion = MakeImage(1, 1, w, h);
            Image_Fill(exclusion.get(), 0);
            for (int y = h / 3; y < h / 2; ++y)
                for (int x = w / 4; x < w / 2; ++x) exclusion->rows[y][x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        // Sets bits in two of three tiles of 37 x 41 pixels. The odd tile sizes put the mask's
        // edges at changing bit positions within the bytes.
        if (trial % 7 == 3) {
            protect = MakeImage(1, 1, w, h);
            Image_Fill(protect.get(), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x / 37 + y / 41) % 3 != 0) protect->rows[y][x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        Found found[2];
        for (int k = 0; k < 2; ++k) {
            // Lives for one pass of the loop, so the limit is in force exactly while this
            // detection runs: first the plain forms, then up to AVX2.
            CpuFormsLimit limit(k == 0 ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
            ASSERT_EQ(CDetectColorObjects_DetectObjects(&s, t, *page, protect.empty() ? nullptr : protect.get(),
                                                        found[k].mask.get(), exclusion.empty() ? nullptr : exclusion.get(),
                                                        &found[k].list),
                      0);
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << channels << " channels, " << w << " x " << h);
        // The counts must agree before the records are compared, because the comparison below
        // takes its length from the first list.
        ASSERT_EQ(found[0].list.count, found[1].list.count);
        // An empty list may have no array, and memcmp must not be given a null pointer, not even
        // with length 0.
        if (found[0].list.count > 0) {
            // Compares the raw bytes, so floating-point fields such as the fill ratio must match
            // to the last bit and not merely closely.
            EXPECT_EQ(std::memcmp(found[0].list.records, found[1].list.records,
                                  sizeof(ColorObjectRecord) * size_t(found[0].list.count)),
                      0);
        }
        pictures += found[0].Count(COLOR_OBJECT_COLOUR) + found[0].Count(COLOR_OBJECT_GRAY) +
                    found[0].Count(COLOR_OBJECT_COLOUR_ON_MONOCHROME);
        ASSERT_FALSE(found[0].mask.empty());
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(found[0].mask->rows[y], found[1].mask->rows[y], size_t(w + 7) / 8), 0) << "row " << y;
    }
    // Two forms that both find nothing would agree on each page; this keeps the comparison from
    // passing without any pictures.
    EXPECT_GT(pictures, 5) << "the pages hold pictures to find";
}

// Every allocation of the detection failing in turn: each answers -1 with
// nothing written (no mask, no list) and the page untouched, unless the
// allocation had a fallback (an image's rows one by one): then the answer
// is the one of a run without failure. A small page with a photograph, so
// that every step of the detection runs.
TEST(ColorObjectDetection, EveryFailedAllocationAnswersNoMemoryAndChangesNothing) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(false, 700, 900, "300x240", 250, 400);
    ASSERT_GT(c.w, 0);
    ImageOwner before;
    ASSERT_EQ(Image_Duplicate(*c.page, before.get()), 0);
    // The run without a failure is the reference for runs in which a fallback replaces the failed
    // allocation.
    Found whole;
    ASSERT_EQ(Detect(s, *c.page, &whole), 0);
    ASSERT_EQ(whole.Count(COLOR_OBJECT_COLOUR), 1);
    // Compares type and box of each record in order, then the mask. The empty mask is turned away
    // first, since there would be no pixels to compare.
    auto sameAsWhole = [&](const Found& f) {
        if (f.list.count != whole.list.count || f.mask.empty()) return false;
        for (int i = 0; i < f.list.count; ++i) {
            const ColorObjectRecord &a = f.list.records[i], &b = whole.list.records[i];
            if (a.type != b.type || a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom)
                return false;
        }
        return geomtest::SamePixels(*f.mask, *whole.mask);
    };
    Found f;
    int wrong = 0, refused = 0;
    const int64_t count = testsupport::EachAllocationFails(
        [&] {
            // The same record serves each run, and a mask left from the previous one would be
            // refused with -9 before the allocation under test is reached.
            f.mask.reset();
            CBinarize_FreeColorObjects(&f.list);
            f.list = ColorObjectList{};
        },
        [&] { return Detect(s, *c.page, &f); },
        [&](int64_t n, EngineStatus rc) {
            // A refused run must leave no trace: no mask, no count, no array and no done flag. A
            // partly filled result fails even when the status is right.
            const bool clean = rc == ENGINE_NO_MEMORY && f.mask.empty() && f.list.count == 0 &&
                               f.list.records == nullptr && f.list.done == 0;
            refused += rc == ENGINE_NO_MEMORY;
            // A run passes if it was refused cleanly or succeeded with the reference result. The
            // counter rises only when both tests fail, and messages stop after five so that one
            // fault does not flood the log.
            if (!clean && !(rc == ENGINE_OK && sameAsWhole(f)) && ++wrong <= 5)
                ADD_FAILURE() << "allocation " << n << ": " << rc << ", " << f.list.count << " objects";
        });
    // Guards against a hook that sees no allocations, in which case the checks above would hardly
    // have run.
    EXPECT_GT(count, 10);
    EXPECT_EQ(wrong, 0) << "of " << count;
    // More than half of the failures must reach the caller as a refusal, so the success branch
    // cannot quietly account for the whole test.
    EXPECT_GT(refused, count / 2);
    EXPECT_TRUE(geomtest::SamePixels(*before, *c.page));
}

}  // namespace
