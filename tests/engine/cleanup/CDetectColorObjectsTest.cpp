// Picture detection: settings, input checks, and composed pages: rendered
// text with a photograph (ImageMagick's plasma) pasted at a known rectangle,
// in colour and in gray, behind an exclusion mask, and text alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "CleanupTestUtil.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Pixel.h"
#include "tests/support/alloc_faults.h"

namespace {

using namespace cleanuptest;

constexpr int32_t kData = ATTR_STORE_FRONT_DATA;

ColorObjectSettings Load() {
    ColorObjectSettings s{};
    EXPECT_EQ(CDetectColorObjects_LoadSettings(kData, &s), 0);
    return s;
}

// The detection's outputs, released on every way out.
struct Found {
    ImageOwner mask;
    ColorObjectList list{};
    ~Found() { CBinarize_FreeColorObjects(&list); }
    int Count(int type) const {
        return int(std::count_if(list.records, list.records + list.count,
                                 [type](const ColorObjectRecord& r) { return r.type == type; }));
    }
    const ColorObjectRecord* First(int type) const {
        for (int i = 0; i < list.count; ++i)
            if (list.records[i].type == type) return &list.records[i];
        return nullptr;
    }
};

EngineStatus Detect(const ColorObjectSettings& s, const EngineImage& page, Found* f,
                    const EngineImage* exclusion = nullptr, const Tetragon* t = nullptr) {
    return CDetectColorObjects_DetectObjects(&s, t ? *t : WholeImage(page), page, nullptr, f->mask.get(), exclusion,
                                             &f->list);
}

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
    s = Load();
    EXPECT_EQ(s.scaleArea, 50);
    EXPECT_EQ(s.minPictureBlockArea, 12);
}

TEST(ColorObjectDetection, BadInputGetsItsCodeAndBitonalPagesNothing) {
    FreshStore();
    const ColorObjectSettings s = Load();
    ImageOwner bits = MakeImage(1, 1, 64, 64);
    Found f;
    EXPECT_EQ(Detect(s, *bits, &f), 0);
    EXPECT_TRUE(f.mask.empty());
    EXPECT_EQ(f.list.count, 0);
    ImageOwner page = MakeImage(24, 3, 64, 64);
    Found g;
    page->channels = 2;
    EXPECT_EQ(Detect(s, *page, &g), -6);
    page->channels = 3;
    const int32_t stride = page->stride;
    page->stride = 100;
    EXPECT_EQ(Detect(s, *page, &g), -5);
    page->stride = stride;
    EXPECT_EQ(g.list.done, 0);
    // The mask record must be empty.
    Found h;
    h.mask = MakeImage(1, 1, 8, 8);
    EXPECT_EQ(Detect(s, *page, &h), -9);
}

// A white 300 dpi page with text, and a photograph from ImageMagick pasted
// at (x0, y0).
struct Composed {
    ImageOwner page;
    int x0 = 500, y0 = 700, w = 0, h = 0;
};

Composed ComposePage(bool gray, int width = 1700, int height = 2200, const char* photoSize = "600x450", int x0 = 500,
                     int y0 = 700) {
    geomtest::ScratchDir dir;
    geomtest::MustRun("/usr/bin/convert -seed 11 -size " + std::string(photoSize) + " plasma:fractal -blur 0x1 -depth 8 " +
                      std::string(gray ? "-colorspace gray -equalize -type truecolor " : "") + dir / "photo.ppm");
    ImageOwner photo = geomtest::ReadPnm(dir / "photo.ppm");
    Composed c;
    c.x0 = x0, c.y0 = y0;
    c.page = MakeImage(24, 3, width, height);
    FillPaper(*c.page, Rgb{252, 252, 250}, 1, 2, 3);
    DrawText(*c.page, 150, 24, 60, Rgb{15, 15, 15}, 5);
    if (photo.empty()) return c;
    c.w = photo->width;
    c.h = photo->height;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) Put(*c.page, c.x0 + x, c.y0 + y, Get(*photo, x, y));
    return c;
}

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
    EXPECT_GE(IoU(r, c.x0, c.y0, c.x0 + c.w - 1, c.y0 + c.h - 1), 0.9)
        << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    EXPECT_NEAR(r.left, c.x0, 20);
    EXPECT_NEAR(r.bottom, c.y0 + c.h - 1, 20);
    EXPECT_GT(r.fillRatio, 0.5);
    // The mask: picture inside the photograph, none in the text above it.
    ASSERT_FALSE(f.mask.empty());
    EXPECT_EQ(f.mask->width, 1700);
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
    EXPECT_EQ(f.Count(COLOR_OBJECT_COLOUR) + f.Count(COLOR_OBJECT_COLOUR_ON_MONOCHROME), 0);
    ASSERT_EQ(f.Count(COLOR_OBJECT_GRAY), 1);
    EXPECT_GE(IoU(*f.First(COLOR_OBJECT_GRAY), c.x0, c.y0, c.x0 + c.w - 1, c.y0 + c.h - 1), 0.9);
}

TEST(ColorObjectPages, ExclusionMaskOverThePhotographLeavesNoObject) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(false);
    ImageOwner exclusion = MakeImage(1, 1, 1700, 2200);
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
    EXPECT_GE(f.Count(COLOR_OBJECT_COLOUR), 1);
}

// A page of many small pictures (a contact sheet of 154 crops of one
// plasma): the merge of their regions is bounded and joins neighbours whose
// joint box adds little, so the sheet ends as fewer, larger objects.
TEST(ColorObjectPages, ManySmallPicturesAreMergedInBoundedTime) {
    FreshStore();
    const ColorObjectSettings s = Load();
    geomtest::ScratchDir dir;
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
                    const int px = 120 + i * (kTile + 60) + x, py = 150 + j * (kTile + 80) + y;
                    Put(*page, px, py, Get(*sheet, px, py));
                }
    Found f;
    ASSERT_EQ(Detect(s, *page, &f), 0);
    const int pictures = f.Count(COLOR_OBJECT_COLOUR);
    EXPECT_GE(pictures, 1);
    EXPECT_LT(pictures, kColumns * kRows);
}

// A page inside the image: the strip along its edges is excluded, and what
// lies outside it is never picture.
TEST(ColorObjectPages, PageInsideTheImageUsesItsOwnRows) {
    FreshStore();
    const ColorObjectSettings s = Load();
    Composed c = ComposePage(false);
    const Tetragon inside{100, 100, 1600, 100, 100, 2100, 1600, 2100};
    ImageOwner caller = MakeImage(1, 1, 1700, 2200);
    const int32_t before = Bits_CountRows(*caller);
    Found f;
    ASSERT_EQ(Detect(s, *c.page, &f, caller.get(), &inside), 0);
    ASSERT_EQ(f.Count(COLOR_OBJECT_COLOUR), 1);
    EXPECT_GE(IoU(*f.First(COLOR_OBJECT_COLOUR), c.x0, c.y0, c.x0 + c.w - 1, c.y0 + c.h - 1), 0.9);
    EXPECT_EQ(Bits_CountRows(*caller), before) << "the caller's exclusion mask is not changed";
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
    Found whole;
    ASSERT_EQ(Detect(s, *c.page, &whole), 0);
    ASSERT_EQ(whole.Count(COLOR_OBJECT_COLOUR), 1);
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
            f.mask.reset();
            CBinarize_FreeColorObjects(&f.list);
            f.list = ColorObjectList{};
        },
        [&] { return Detect(s, *c.page, &f); },
        [&](int64_t n, EngineStatus rc) {
            const bool clean = rc == ENGINE_NO_MEMORY && f.mask.empty() && f.list.count == 0 &&
                               f.list.records == nullptr && f.list.done == 0;
            refused += rc == ENGINE_NO_MEMORY;
            if (!clean && !(rc == ENGINE_OK && sameAsWhole(f)) && ++wrong <= 5)
                ADD_FAILURE() << "allocation " << n << ": " << rc << ", " << f.list.count << " objects";
        });
    EXPECT_GT(count, 10);
    EXPECT_EQ(wrong, 0) << "of " << count;
    EXPECT_GT(refused, count / 2);
    EXPECT_TRUE(geomtest::SamePixels(*before, *c.page));
}

}  // namespace
