// Binarisation driver: a 1-bit page comes back as it is; the one-step path
// and the edge aggressiveness it uses; the two-pass reduction factor, the
// refining pass's contrast cap and odd page sizes; which colour planes'
// decisions fill in for gray; masks that count as absent; the page frame;
// barcode areas thresholded at the symbol's own level and a stored barcode
// count beyond the records; pictures found once; every row form alike.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/cleanup/binarize/BinarizeDriver.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/orient/CAOrient.h"
#include "engine/recognition/textlines/CFindText.h"
#include "support/TestImage.h"
#include "engine/cleanup/binarize/BinarizeTestSupport.h"
#include "support/page_render.h"
#include "engine/geometry/GeometryTestUtil.h"

namespace {

using test_support::MakeImage;

using binarize_test::DefaultBinarizeSettings;

Tetragon Whole(EngineImage im) {
    const double r = im.width - 1, b = im.height - 1;
    return {0, 0, r, 0, 0, b, r, b};
}

// A rendered text page (gray or colour) as an engine image, its edges
// softened by a 3 x 3 box blur.
ImageOwner TextPage(int width, int height, int channels, int dpi, uint32_t seed = 1) {
    testsupport::TextPageLayout layout;
    layout.width = width;
    layout.height = height;
    layout.channels = channels;
    layout.margin = 20;
    layout.seed = seed;
    const testsupport::Page page = testsupport::RenderTextPage(layout);
    ImageOwner im = MakeImage(channels == 1 ? 8 : 24, channels, width, height, dpi, dpi);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {   // engine colour pixels are blue, green, red
                int sum = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int yy = y + dy, xx = x + dx;
                        if (yy < 0 || yy >= height || xx < 0 || xx >= width) continue;
                        sum += page.Row(yy)[xx * channels + (channels == 1 ? 0 : 2 - k)];
                        ++n;
                    }
                im->rows[y][x * channels + k] = uint8_t(sum / n);
            }
    return im;
}

struct Binarized {
    ImageOwner bitonal, pictureMask, work;
    BinarizeLevels levels{};
    ColorObjectList objects{};
    TextLineResults lines{};
    ColorObjectSettings objectSettings{};
    Binarized() { CFindText_InitResults(&lines); }
    ~Binarized() {
        Image_Free(&levels.decisions);
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
    }
    EngineStatus Go(const BinarizeSettings& s, EngineImage image, bool withPictureMask = true,
                    const EngineImage* bkg = nullptr, const BarcodeResults* barcodes = nullptr) {
        EXPECT_EQ(CDetectColorObjects_LoadSettings(ATTR_STORE_FRONT_DATA, &objectSettings), ENGINE_OK);
        TextLineSettings lineSettings{3};
        return CBinarize_BinarizeImage(&s, nullptr, &objectSettings, &lineSettings, Whole(image), image, &lines,
                                       barcodes, &objects, withPictureMask ? pictureMask.get() : nullptr, bkg,
                                       work.get(), &levels, bitonal.get());
    }
};

bool White(EngineImage b, int x, int y) { return (b.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

int Differing(EngineImage a, EngineImage b) {
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) n += White(a, x, y) != White(b, x, y);
    return n;
}

int Black(EngineImage a) {
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) n += !White(a, x, y);
    return n;
}

TEST(BinarizeDriver, ABitonalPageIsCopiedWithLevelsMinusTwo) {
    const BinarizeSettings s = DefaultBinarizeSettings();
    ImageOwner page = MakeImage(1, 1, 50, 20);
    for (int y = 0; y < 20; ++y)
        for (int i = 0; i < page->stride; ++i) page->rows[y][i] = uint8_t(y * 13 + i * 7);
    Binarized r;
    ASSERT_EQ(r.Go(s, *page), ENGINE_OK);
    ASSERT_EQ(r.bitonal->width, 50);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(std::memcmp(r.bitonal->rows[y], page->rows[y], 7), 0) << y;
    for (int32_t v : {r.levels.brightness, r.levels.contrast, r.levels.contrastBlue, r.levels.contrastGreen,
                      r.levels.contrastRed})
        EXPECT_EQ(v, -2);
}

TEST(BinarizeDriver, TheOneStepPathUsesTheAlphaStrength) {
    BinarizeSettings s = DefaultBinarizeSettings();
    ASSERT_EQ(s.alphaStrength, 128);
    ASSERT_EQ(s.edgeAggressiveness, 168);
    s.advancedClarity = 0;   // every option off, levels fixed (128, 127)
    ASSERT_EQ(s.contrastLevel, 128);
    ASSERT_EQ(s.brightnessLevel, 127);
    ImageOwner page = TextPage(300, 200, 3, 300);
    Binarized base;
    ASSERT_EQ(base.Go(s, *page), ENGINE_OK);
    ImageOwner direct = MakeImage(1, 1, 300, 200);
    ASSERT_EQ(CBinarize_GrayToBitonal(*page, 128, s.weightRed, s.weightGreen, s.weightBlue, 128, 127, direct.get()),
              ENGINE_OK);
    EXPECT_EQ(Differing(*base.bitonal, *direct), 0);
    EXPECT_GT(Black(*base.bitonal), 1000);

    s.edgeAggressiveness = 20;   // the plane conversion's: not used here
    Binarized plane;
    ASSERT_EQ(plane.Go(s, *page), ENGINE_OK);
    EXPECT_EQ(Differing(*base.bitonal, *plane.bitonal), 0);
    s.alphaStrength = 20;
    Binarized alpha;
    ASSERT_EQ(alpha.Go(s, *page), ENGINE_OK);
    EXPECT_GT(Differing(*base.bitonal, *alpha.bitonal), 100);
}

TEST(BinarizeDriver, TwoPassesReduceByTheResolutionAndCapThePass2Contrast) {
    struct Case {
        int dpi, factor;
    };
    for (const Case c : {Case{200, 2}, Case{600, 3}}) {
        BinarizeSettings s = DefaultBinarizeSettings();
        s.twoPass = 1;
        s.advancedClarity = 0;
        s.contrastLevel = 200;
        // Odd sizes: the last rows and columns have no reduced cell.
        ImageOwner page = TextPage(601, 451, 1, c.dpi);
        Binarized withoutMask;
        ASSERT_EQ(withoutMask.Go(s, *page, false), ENGINE_OK) << c.dpi;
        EXPECT_EQ(withoutMask.levels.contrast, 120) << c.dpi;   // min(120, 200 + 20)
        EXPECT_EQ(withoutMask.levels.contrastRed, 120) << c.dpi;
        // Without a picture-mask record the output is the enlarged first
        // pass: blocks of factor x factor pixels.
        const EngineImage& b = *withoutMask.bitonal;
        int broken = 0;
        for (int y = 0; y + c.factor <= 451 - 451 % c.factor; ++y)
            for (int x = 0; x < 600 - 600 % c.factor; ++x)
                broken += White(b, x, y) != White(b, x - x % c.factor, y - y % c.factor);
        EXPECT_EQ(broken, 0) << c.dpi;
        EXPECT_GT(Black(b), 1000) << c.dpi;

        // With a record (and no picture found) the second pass refines: the
        // blocks break up, the last row and column included.
        Binarized refined;
        ASSERT_EQ(refined.Go(s, *page, true), ENGINE_OK) << c.dpi;
        EXPECT_GT(Differing(*refined.bitonal, b), 100) << c.dpi;
        ASSERT_FALSE(refined.levels.decisions.rows == nullptr);
        EXPECT_EQ(refined.levels.decisions.width, 601);
    }
}

// Ink and paper of the same weighted gray (4 blue + 7 green + 5 red) / 16 =
// 155: the ink is darker in red, brighter in blue, the same in green.
ImageOwner SameGrayInk() {
    ImageOwner im = MakeImage(24, 3, 240, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 240; ++x) {
            const bool ink = (y % 30) >= 10 && (y % 30) < 22 && (x % 12) >= 4 && (x % 12) < 8;
            uint8_t* p = im->rows[y] + 3 * x;   // blue, green, red
            if (ink)
                p[0] = 200, p[1] = 170, p[2] = 100;
            else
                p[0] = 100, p[1] = 170, p[2] = 180;
        }
    return im;
}

TEST(BinarizeDriver, ColourPlanesFillInOnlyForTheirCombinations) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.advancedClarity = 0;
    s.analyzeColor = 1;
    ImageOwner page = SameGrayInk();
    auto run = [&](int blue, int green, int red, Binarized* r) {
        s.analyzeBlue = blue, s.analyzeGreen = green, s.analyzeRed = red;
        ASSERT_EQ(r->Go(s, *page), ENGINE_OK);
    };
    Binarized grayOnly, blueOnly, redOnly, greenRed;
    run(0, 0, 0, &grayOnly);
    run(1, 0, 0, &blueOnly);
    run(0, 0, 1, &redOnly);
    run(0, 1, 1, &greenRed);
    EXPECT_EQ(Differing(*grayOnly.bitonal, *blueOnly.bitonal), 0);
    EXPECT_GE(blueOnly.levels.contrastBlue, s.minContrastBlue);   // binarised all the same
    EXPECT_LE(blueOnly.levels.contrastBlue, s.maxContrastBlue);
    // The strokes come out where the red plane decides.
    const int strokes = 4 * 12 * 20 * 4;   // 4 rows x 20 strokes of 4 x 12
    EXPECT_LT(Black(*grayOnly.bitonal), strokes / 4);
    EXPECT_GT(Black(*redOnly.bitonal), strokes / 2);
    EXPECT_GT(Black(*greenRed.bitonal), strokes / 2);
}

TEST(BinarizeDriver, MasksThatCountAsAbsent) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.advancedClarity = 0;
    s.brightnessLevel = -1;
    ImageOwner page = TextPage(320, 240, 1, 300, 5);
    Binarized plain;
    ASSERT_EQ(plain.Go(s, *page, false), ENGINE_OK);

    // An all-white picture mask: no picture pixel inside the page.
    BinarizeContext c{&s, nullptr, nullptr, nullptr, nullptr};
    ImageOwner white = MakeImage(1, 1, 320, 240);
    Image_Fill(white.get(), 0xFF);
    ImageOwner out = MakeImage(1, 1, 320, 240);
    BinarizeLevels levels{s.brightnessLevel, s.contrastLevel, s.contrastLevel, s.contrastLevel, s.contrastLevel, {}};
    ASSERT_EQ(CBinarize_BinarizeWithLevels(c, Whole(*page), &levels, *page, nullptr, nullptr, white.get(), nullptr,
                                           out.get()),
              ENGINE_OK);
    Image_Free(&levels.decisions);
    EXPECT_EQ(Differing(*plain.bitonal, *out), 0);
    EXPECT_EQ(levels.brightness, plain.levels.brightness);

    // A scanner-background mask of another size is ignored, even when on.
    s.avoidScannerBkg = 1;
    ImageOwner other = MakeImage(1, 1, 100, 100);
    Image_Fill(other.get(), 0xFF);
    Binarized withMask;
    ASSERT_EQ(withMask.Go(s, *page, false, other.get()), ENGINE_OK);
    EXPECT_EQ(Differing(*plain.bitonal, *withMask.bitonal), 0);
}

TEST(BinarizeDriver, TheFrameFollowsTheBrightnessLevelAlone) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.advancedClarity = 0;
    s.sand1x1 = s.fill1x1 = s.killSmallDiagonals = 0;
    s.brightnessLevel = 250;   // every pixel is below it
    s.analyzeColor = 1;        // no effect on gray, but not the one-step path
    // Stripes of 60 and 200, two columns each: local contrast decides them all.
    constexpr int kW = 64, kH = 48;
    ImageOwner page = MakeImage(8, 1, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) page->rows[y][x] = (x / 2) % 2 ? 200 : 60;
    Binarized r;
    ASSERT_EQ(r.Go(s, *page), ENGINE_OK);
    int interiorWhite = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool frame = y < 4 || y >= kH - 3 || x < 4 || x >= kW - 3;
            if (frame)
                EXPECT_FALSE(White(*r.bitonal, x, y)) << x << "," << y;
            else
                interiorWhite += White(*r.bitonal, x, y);
        }
    EXPECT_GT(interiorWhite, 200);
}

TEST(BinarizeDriver, BarcodeAreasTakeTheSymbolsLevel) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.advancedClarity = 0;
    s.analyzeColor = 1;   // not the one-step path, which leaves barcodes alone
    ImageOwner page = MakeImage(8, 1, 200, 100);
    Image_Fill(page.get(), 150);   // above the brightness level 127: white
    PoolArray<BarcodeResults> barcodes = PoolArray<BarcodeResults>::Zeroed(1);
    ASSERT_TRUE(barcodes);
    barcodes.get()->count = 1000;   // damaged: more than the block holds
    BarcodeResult& r = barcodes.get()->results[0];
    r.symbology = 6;   // a barcode
    r.threshold = 200;
    r.corners = {50, 20, 150, 20, 50, 80, 150, 80};
    for (int guard : {0, 1}) {
        s.guardBarcodeAdaptive = guard;
        Binarized run;
        ASSERT_EQ(run.Go(s, *page, true, nullptr, barcodes.get()), ENGINE_OK);
        EXPECT_EQ(!White(*run.bitonal, 100, 50), guard == 1) << guard;
        EXPECT_TRUE(White(*run.bitonal, 20, 50)) << guard;
    }
    // A patch code is guarded by its own switch only.
    r.symbology = 12;
    s.guardBarcodeAdaptive = 1;
    Binarized patch;
    ASSERT_EQ(patch.Go(s, *page, true, nullptr, barcodes.get()), ENGINE_OK);
    EXPECT_TRUE(White(*patch.bitonal, 100, 50));
}

TEST(BinarizeDriver, HalftonePicturesBecomeADotPatternOfTheirTone) {
    geomtest::ScratchDir dir;
    ASSERT_EQ(testsupport::RunTool("/usr/bin/convert -seed 11 -size 400x300 plasma:fractal -blur 0x1 -depth 8 " +
                                   dir / "photo.ppm"),
              0);
    testsupport::Page photo;
    ASSERT_TRUE(testsupport::ReadPnm(dir / "photo.ppm", &photo));
    ImageOwner page = TextPage(1000, 800, 3, 300, 9);
    constexpr int kX0 = 300, kY0 = 300;
    double darkness = 0;
    int counted = 0;
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            uint8_t* p = page->rows[kY0 + y] + 3 * (kX0 + x);
            const uint8_t* q = photo.Row(y) + 3 * x;
            p[0] = q[2], p[1] = q[1], p[2] = q[0];
            if (x >= 50 && x < photo.width - 50 && y >= 50 && y < photo.height - 50)
                darkness += 1 - ((2 * p[0] + 11 * p[1] + 3 * p[2]) >> 4) / 255.0, ++counted;
        }
    darkness /= counted;
    auto blackInPhoto = [&](const EngineImage& b) {
        int n = 0;
        for (int y = kY0 + 50; y < kY0 + photo.height - 50; ++y)
            for (int x = kX0 + 50; x < kX0 + photo.width - 50; ++x) n += !White(b, x, y);
        return double(n) / counted;
    };
    BinarizeSettings s = DefaultBinarizeSettings();
    s.halftone = 1;
    s.halftoneDensity = s.ditherNeutral;   // the picture's tone as it is
    Binarized dotted;
    ASSERT_EQ(dotted.Go(s, *page), ENGINE_OK);
    ASSERT_GE(dotted.objects.count, 1);
    ASSERT_FALSE(dotted.pictureMask.empty());
    EXPECT_FALSE(White(*dotted.pictureMask, kX0 + 200, kY0 + 150));
    EXPECT_NEAR(blackInPhoto(*dotted.bitonal), darkness, 0.02) << darkness;
    // Without halftone the photograph is thresholded, not dotted: far fewer
    // changes between neighbours.
    s.halftone = 0;
    Binarized plain;
    ASSERT_EQ(plain.Go(s, *page), ENGINE_OK);
    auto changes = [&](const EngineImage& b) {
        int n = 0;
        for (int y = kY0 + 50; y < kY0 + photo.height - 50; ++y)
            for (int x = kX0 + 50; x < kX0 + photo.width - 51; ++x) n += White(b, x, y) != White(b, x + 1, y);
        return n;
    };
    EXPECT_GT(changes(*dotted.bitonal), 3 * changes(*plain.bitonal));
}

// Pictures forced: the objects found before binarising stand for the
// picture step of the same page (no text mask), and the caller gets what a
// detection of the page finds: the same mask and the same records, whether
// the pictures are dotted or thresholded. With a text mask the picture step
// detects again and may find less.
TEST(BinarizeDriver, PicturesFoundBeforeBinarisingAreThoseOfTheWholePage) {
    ImageOwner page = TextPage(900, 700, 3, 150, 6);
    for (int y = 250; y < 550; ++y)   // a busy photograph of colour blocks
        for (int x = 300; x < 700; ++x) {
            uint32_t hash = (uint32_t(x / 12) * 2654435761u) ^ (uint32_t(y / 12) * 40503u);
            hash ^= hash >> 13;
            hash *= 2246822519u;
            uint8_t* p = page->rows[y] + 3 * x;
            p[0] = uint8_t(hash), p[1] = uint8_t(hash >> 8), p[2] = uint8_t(hash >> 16);
        }
    Binarized direct;
    ASSERT_EQ(CDetectColorObjects_LoadSettings(ATTR_STORE_FRONT_DATA, &direct.objectSettings), ENGINE_OK);
    ASSERT_EQ(CDetectColorObjects_DetectObjects(&direct.objectSettings, Whole(*page), *page, nullptr,
                                                direct.pictureMask.get(), nullptr, &direct.objects),
              ENGINE_OK);
    ASSERT_GE(direct.objects.count, 1);
    for (int halftone : {0, 1}) {
        BinarizeSettings s = DefaultBinarizeSettings();
        s.ignorePictures = s.picturesForced = 1;
        s.halftone = halftone;
        Binarized r;
        ASSERT_EQ(r.Go(s, *page), ENGINE_OK);
        ASSERT_EQ(r.objects.done, 1);
        ASSERT_EQ(r.objects.count, direct.objects.count) << halftone;
        if (direct.objects.count > 0) {  // no records to compare: the lists may be null
            EXPECT_EQ(std::memcmp(r.objects.records, direct.objects.records,
                                  sizeof(ColorObjectRecord) * size_t(direct.objects.count)),
                      0);
        }
        ASSERT_FALSE(r.pictureMask.empty());
        EXPECT_EQ(Differing(*r.pictureMask, *direct.pictureMask), 0) << halftone;
    }
}

// A colour page with text, a busy photograph and a fine halftone, every
// option that runs a packed or wide row form on (colour planes, dither
// detection, pictures, halftone), in one pass and in two: the plain forms
// give the same page, decisions, picture mask and objects.
TEST(BinarizeDriver, EveryRowFormGivesTheSamePage) {
    ImageOwner page = TextPage(700, 560, 3, 150, 12);
    for (int y = 250; y < 520; ++y)
        for (int x = 40; x < 660; ++x) {
            uint8_t* p = page->rows[y] + 3 * x;
            if (x < 400) {   // colour blocks
                uint32_t hash = (uint32_t(x / 12) * 2654435761u) ^ (uint32_t(y / 12) * 40503u);
                hash ^= hash >> 13;
                hash *= 2246822519u;
                p[0] = uint8_t(hash), p[1] = uint8_t(hash >> 8), p[2] = uint8_t(hash >> 16);
            } else {   // a one-pixel checkerboard of dark and light blue dots
                const bool dark = (x + y) % 2 != 0;
                p[0] = dark ? 120 : 250, p[1] = p[2] = dark ? 40 : 230;
            }
        }
    for (int twoPass : {0, 1}) {
        BinarizeSettings s = DefaultBinarizeSettings();
        s.twoPass = twoPass;
        s.analyzeColor = s.analyzeBlue = s.analyzeGreen = s.analyzeRed = 1;
        s.ditherDetection = s.halftone = 1;
        s.ignorePictures = s.picturesForced = 1;
        Binarized plain, fast;
        EngineStatus plainRc;
        {
            CpuFormsLimit plainForms(CPU_FORMS_PLAIN);
            plainRc = plain.Go(s, *page);
        }
        ASSERT_EQ(plainRc, ENGINE_OK);
        ASSERT_EQ(fast.Go(s, *page), ENGINE_OK);
        EXPECT_EQ(Differing(*plain.bitonal, *fast.bitonal), 0) << twoPass;
        ASSERT_FALSE(plain.pictureMask.empty());
        EXPECT_GT(Black(*plain.pictureMask), 0) << twoPass;
        EXPECT_EQ(Differing(*plain.pictureMask, *fast.pictureMask), 0) << twoPass;
        ASSERT_EQ(plain.objects.count, fast.objects.count);
        if (plain.objects.count > 0) {  // no records to compare: the lists may be null
            EXPECT_EQ(std::memcmp(plain.objects.records, fast.objects.records,
                                  sizeof(ColorObjectRecord) * size_t(plain.objects.count)),
                      0);
        }
        for (int y = 0; y < page->height; ++y)
            ASSERT_EQ(std::memcmp(plain.levels.decisions.rows[y], fast.levels.decisions.rows[y], 700), 0) << y;
        EXPECT_EQ(plain.levels.brightness, fast.levels.brightness);
        EXPECT_EQ(plain.levels.contrastRed, fast.levels.contrastRed);
    }
}

TEST(BinarizeDriver, DitherDetectionSmoothsOnlyTheDitheredAreaIntoTheWorkImage) {
    BinarizeSettings s = DefaultBinarizeSettings();
    s.ditherDetection = 1;
    ImageOwner page = TextPage(800, 600, 1, 300, 4);
    Binarized text;
    ASSERT_EQ(text.Go(s, *page), ENGINE_OK);
    ASSERT_FALSE(text.work.empty());
    int differ = 0;
    for (int y = 0; y < 600; ++y) differ += std::memcmp(text.work->rows[y], page->rows[y], 800) != 0;
    EXPECT_EQ(differ, 0);
    // A fine dot field, a one-pixel checkerboard of dark and light dots, one inch across.
    for (int y = 200; y < 500; ++y)
        for (int x = 200; x < 500; ++x) page->rows[y][x] = ((x + y) % 2) ? 60 : 220;
    Binarized halftone;
    ASSERT_EQ(halftone.Go(s, *page), ENGINE_OK);
    ASSERT_FALSE(halftone.work.empty());
    EXPECT_NE(halftone.work->rows[350][350], page->rows[350][350]);
    EXPECT_EQ(halftone.work->rows[50][50], page->rows[50][50]);
}

TEST(BinarizeDriver, TinyPagesAreBinarisedOrRefusedNeverOverrun) {
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{1, 1}, Size{5, 3}, Size{9, 8}, Size{17, 2}}) {
        for (int bits : {8, 24}) {
            for (int twoPass : {0, 1}) {
                BinarizeSettings s = DefaultBinarizeSettings();
                s.twoPass = twoPass;
                s.brightnessLevel = s.contrastLevel = -1;
                ImageOwner page = MakeImage(bits, bits / 8, size.w, size.h);
                for (int y = 0; y < size.h; ++y)
                    for (int i = 0; i < size.w * bits / 8; ++i) page->rows[y][i] = uint8_t((i * 37 + y * 91) & 0xFF);
                Binarized r;
                const EngineStatus rc = r.Go(s, *page);
                const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " bits " +
                                         std::to_string(bits) + " passes " + std::to_string(twoPass + 1);
                if (rc == ENGINE_BAD_ARGUMENT) {
                    EXPECT_TRUE(r.bitonal.empty()) << what;
                    continue;
                }
                ASSERT_EQ(rc, ENGINE_OK) << what;
                EXPECT_EQ(r.bitonal->width, size.w) << what;
                EXPECT_EQ(r.bitonal->height, size.h) << what;
            }
        }
    }
}

// Every allocation of a run failed in turn: the run reports the failure and
// hands back no page, or finds another way (an image's rows
// allocated one by one when one block is refused) and hands back the whole
// page (the sanitizer build checks that nothing leaks).
TEST(BinarizeDriver, EveryFailedAllocationIsReported) {
    ImageOwner page = TextPage(160, 120, 3, 300, 2);
    for (int twoPass : {0, 1}) {
        BinarizeSettings s = DefaultBinarizeSettings();
        s.twoPass = twoPass;
        s.brightnessLevel = s.contrastLevel = -1;
        s.halftone = s.ditherDetection = s.smoothImage = s.analyzeColor = 1;
        auto run = [&](MemFaultHook hook, int* user, Binarized* r) {
            Mem_SetFaultHook(hook, user);
            const EngineStatus rc = r->Go(s, *page);
            Mem_SetFaultHook(nullptr, nullptr);
            return rc;
        };
        int allocations = 0;
        {
            Binarized r;
            ASSERT_EQ(run([](size_t, void* u) { return ++*static_cast<int*>(u), 0; }, &allocations, &r), ENGINE_OK);
        }
        ASSERT_GT(allocations, 20);
        int reported = 0;
        for (int n = 1; n <= allocations; ++n) {
            int left = n;
            Binarized r;
            const EngineStatus rc = run([](size_t, void* u) { return --*static_cast<int*>(u) == 0 ? 1 : 0; }, &left, &r);
            const std::string what = "passes " + std::to_string(twoPass + 1) + ", allocation " + std::to_string(n);
            if (rc == ENGINE_OK) {
                ASSERT_FALSE(r.bitonal.empty()) << what;
                EXPECT_EQ(r.bitonal->width, 160) << what;
                continue;
            }
            ++reported;
            // Missing memory, or the converter's code for its missing rows.
            EXPECT_TRUE(rc == ENGINE_NO_MEMORY || rc == ENGINE_BAD_ARGUMENT) << what << ": " << rc;
            EXPECT_TRUE(r.bitonal.empty()) << what;
        }
        EXPECT_GT(reported, allocations / 2);
    }
}

}  // namespace
