// Deskew and crop correction: the method by angle, a page rotated by
// ImageMagick brought back upright and cropped, the target resolution paths,
// the crop-only path against ImageMagick's crop (with uncovered areas in the
// fill colour), when the outside is painted, the shear of 1-bit pages, size
// refusals, and the wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/core/modules/Wrappers.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/CSkwCorr.h"
#include "engine/geometry/RotateResample.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

using namespace geomtest;

namespace {

constexpr double kPi = 3.141592654;

// Results of a page whose top-left corner lies at tl in the image, turned by
// angle degrees, of the given upright size; the shift is the one that takes
// image points to output points.
PageDetectResults PageAt(double tlX, double tlY, double angle, int32_t w, int32_t h, int32_t type) {
    PageDetectResults r{};
    const double a = angle * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    SkewGeometry& g = r.geometry;
    g.Angle = angle;
    g.PageAngle = angle;
    g.RotWidth = w;
    g.RotHeight = h;
    g.DeskewType = type;
    g.ShiftX = -(c * tlX + s * tlY);
    g.ShiftY = s * tlX - c * tlY;
    auto corner = [&](double i, double j, double* x, double* y) {
        *x = tlX + i * c - j * s;
        *y = tlY + i * s + j * c;
    };
    Tetragon& t = r.usePage;
    corner(0, 0, &t.tlX, &t.tlY);
    corner(w - 1, 0, &t.trX, &t.trY);
    corner(0, h - 1, &t.blX, &t.blY);
    corner(w - 1, h - 1, &t.brX, &t.brY);
    r.page = t;
    r.crop = t;
    r.scannerBkg.Median = ColorBGR{1, 2, 3};
    return r;
}

SkwCorrSettings Settings(int32_t method = SKWCORR_BILINEAR) {
    SkwCorrSettings s{};
    s.resampleMethod = method;
    s.fillWithScannerBkg = 1;
    s.autoCrop = 1;
    return s;
}

double Psnr(const EngineImage& a, const EngineImage& b, int dx, int dy, int margin) {
    double sum = 0;
    int64_t n = 0;
    for (int y = margin; y < a.height - margin; ++y)
        for (int x = margin; x < a.width - margin; ++x)
            for (int c = 0; c < a.channels; ++c) {
                const double d = Pixel(a, x, y, c) - Pixel(b, x + dx, y + dy, c);
                sum += d * d;
                ++n;
            }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

TEST(CSkwCorr, ResampleMethodByAngle) {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "SkewCorrection.Resample_Method", ATTR_PROPERTY, 3);
    struct Case { double angle; int method; };
    for (const Case c : {Case{0.005, 0}, Case{0.3, 1}, Case{10, 2}, Case{20, 3}, Case{-20, 3}, Case{179.995, 0},
                         Case{170, 2}}) {
        SkwCorrSettings s{};
        ASSERT_EQ(CSkwCorr_LoadSettings(ATTR_STORE_FRONT_DATA, c.angle, &s), 0);
        EXPECT_EQ(s.resampleMethod, c.method) << c.angle;
        EXPECT_EQ(s.fillWithScannerBkg, 1);
        EXPECT_EQ(s.hasGamma, 0);
    }
    Attr_ClearAll();
}

TEST(CSkwCorr, SettingsClampTheTargetResolutionAndTakeOnlyAFullToneTable) {
    Attr_FreeAll();
    Attr_ClearAll();
    const int store = ATTR_STORE_FRONT_DATA;
    Attr_SetInt(store, "CSkewDetect.do_scale_to_dpi.Bool", ATTR_PROPERTY, 1);
    Attr_SetInt(store, "CSkewDetect.scaled_bw_image_dpi.Int", ATTR_PROPERTY, 1000000);
    Attr_SetInt(store, "CSkewDetect.scaled_cg_image_dpi.Int", ATTR_PROPERTY, 150);
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
    Attr_SetBuffer(store, "Gamma.lut", ATTR_PROPERTY, lut, 255);
    SkwCorrSettings s{};
    ASSERT_EQ(CSkwCorr_LoadSettings(store, 1.0, &s), 0);
    EXPECT_EQ(s.targetDpi, SKWCORR_MAX_TARGET_DPI);
    EXPECT_EQ(s.hasGamma, 0);
    Attr_SetInt(store, "output_image_color_format", ATTR_PROPERTY, ENGINE_FORMAT_COLOR);
    Attr_SetBuffer(store, "Gamma.lut", ATTR_PROPERTY, lut, 256);
    ASSERT_EQ(CSkwCorr_LoadSettings(store, 1.0, &s), 0);
    EXPECT_EQ(s.targetDpi, 150);
    EXPECT_EQ(s.hasGamma, 1);
    EXPECT_EQ(s.gammaTable[10], 245);
    Attr_FreeAll();
    Attr_ClearAll();
}

// A synthetic colour page turned 3 degrees by ImageMagick onto a black
// background, with the page's corners set by hand, comes back upright and
// cropped to the page.
TEST(CSkwCorr, PageRotatedByImageMagickComesBackUpright) {
    ScratchDir dir;
    const int W = 600, H = 800;
    MustRun("/usr/bin/convert -size 600x800 gradient:'#f0f0e0'-'#a0b0c0' -fill '#203040' "
            "-draw 'rectangle 50,60 300,120' -draw 'circle 400,400 450,480' -fill '#802020' "
            "-draw 'rectangle 100,500 500,700' -blur 0x2 -depth 8 " + dir / "page.ppm");
    MustRun("/usr/bin/convert " + dir / "page.ppm" + " -background black -rotate 3 -depth 8 " + dir / "turned.ppm");
    ImageOwner page = ReadPnm(dir / "page.ppm"), turned = ReadPnm(dir / "turned.ppm");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(turned.empty());
    // ImageMagick turns about the page's centre onto a canvas of the turned
    // bounding box (pixel centres at half-integer coordinates).
    const double a = 3.0 * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    const double ux = 0.5 - W / 2.0, uy = 0.5 - H / 2.0;
    const double tlX = turned->width / 2.0 + ux * c - uy * s - 0.5;
    const double tlY = turned->height / 2.0 + ux * s + uy * c - 0.5;

    for (int method : {SKWCORR_BILINEAR, SKWCORR_BICUBIC}) {
        const PageDetectResults r = PageAt(tlX, tlY, 3.0, W, H, SKWCORR_RESAMPLE);
        const SkwCorrSettings settings = Settings(method);
        ImageOwner out;
        ASSERT_EQ(CSkwCorr_CorrectImage(&settings, &r, *turned, out.get()), 0);
        ASSERT_EQ(out->width, W);
        ASSERT_EQ(out->height, H);
        ASSERT_EQ(out->channels, 3);
        // The best alignment with the upright page lies within 2 pixels of
        // where the crop put it, and there the page matches.
        int bestX = 0, bestY = 0;
        double best = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const double p = Psnr(*out, *page, dx, dy, 8);
                if (p > best) best = p, bestX = dx, bestY = dy;
            }
        EXPECT_LE(std::abs(bestX), 2) << method;
        EXPECT_LE(std::abs(bestY), 2) << method;
        EXPECT_GE(Psnr(*out, *page, 0, 0, 8), 30.0) << method;
        WritePnm(*out, dir / "upright.ppm");
        const std::string got = geomtest::Run("/usr/bin/compare -metric PSNR " + dir / "upright.ppm" + " " +
                                    dir / "page.ppm" + " null:");
        EXPECT_GE(std::atof(got.c_str()), 25.0) << got;   // the whole page, its turned-in corners included
    }
}

// Target resolutions: equal keeps the page, twice replicates deep pixels, a
// 1-bit page at half resolution goes through 8 bits and comes back 1-bit.
TEST(CSkwCorr, TargetResolutionPaths) {
    ImageOwner gray = MakeImage(8, 1, 40, 30, 150, 150);
    FillRandom(gray.get(), 8);
    SkwCorrSettings s = Settings();
    s.targetDpi = 300;
    PageDetectResults r = PageAt(0, 0, 0, 40, 30, SKWCORR_CROP_ONLY);
    ImageOwner doubled;
    ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *gray, doubled.get()), 0);
    ASSERT_EQ(doubled->width, 80);
    ASSERT_EQ(doubled->height, 60);
    EXPECT_EQ(doubled->xDpi, 300);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(Pixel(*doubled, x, y), Pixel(*gray, x / 2, y / 2));

    ImageOwner bits = MakeImage(1, 1, 64, 48, 300, 300);
    for (int y = 24; y < 48; ++y) std::memset(bits->rows[y], 0xFF, 8);   // lower half white
    r = PageAt(0, 0, 0, 64, 48, SKWCORR_RESAMPLE);
    s.targetDpi = 150;
    ImageOwner half;
    ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *bits, half.get()), 0);
    EXPECT_EQ(half->bits, 1);
    EXPECT_EQ(half->width, 32);
    EXPECT_EQ(half->height, 24);
    EXPECT_EQ(half->xDpi, 150);
    EXPECT_EQ(Pixel(*half, 10, 4), 0);
    EXPECT_EQ(Pixel(*half, 10, 20), 1);
    // Twice the resolution on a 1-bit page takes the general resize.
    s.targetDpi = 600;
    r = PageAt(0, 0, 0, 64, 48, SKWCORR_CROP_ONLY);
    ImageOwner twice;
    ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *bits, twice.get()), 0);
    EXPECT_EQ(twice->bits, 1);
    EXPECT_EQ(twice->width, 128);
    EXPECT_EQ(Pixel(*twice, 5, 10), 0);
    EXPECT_EQ(Pixel(*twice, 5, 90), 1);
}

// A 1-bit page resampled on its own path gives what its 0/255 rendering
// gives through the deep path thresholded at 128.
TEST(CSkwCorr, BitonalResampleMatchesTheDeepPath) {
    ImageOwner bits = MakeImage(1, 1, 203, 150, 200, 200);
    FillRandom(bits.get(), 31);
    for (int y = 40; y < 90; ++y) std::memset(bits->rows[y] + 5, 0xFF, 12);   // a white block among noise
    ImageOwner deep = MakeImage(8, 1, 203, 150, 200, 200);
    ASSERT_EQ(Convert_BitonalToDeep(*bits, deep.get()), 0);
    const SkwCorrSettings s = Settings();
    for (double angle : {1.7, -4.0}) {
        const PageDetectResults r = PageAt(6.5, 3.25, angle, 180, 130, SKWCORR_RESAMPLE);
        ImageOwner direct, viaDeep, thresholded;
        ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *bits, direct.get()), 0);
        ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *deep, viaDeep.get()), 0);
        ASSERT_EQ(Convert_ToBitonal(*viaDeep, thresholded.get(), 128), 0);
        ASSERT_EQ(direct->bits, 1);
        EXPECT_TRUE(SamePixels(*direct, *thresholded)) << angle;
    }
}

// Crop only at angle 0 is ImageMagick's crop of the shifted rectangle;
// where the rectangle leaves the source the output is the fill colour.
TEST(CSkwCorr, CropOnlyIsTheShiftedRectangle) {
    ScratchDir dir;
    ImageOwner src = MakeImage(24, 3, 90, 70);
    FillRandom(src.get(), 12);
    WritePnm(*src, dir / "src.ppm");
    const SkwCorrSettings s = Settings();
    PageDetectResults r = PageAt(37, 21, 0, 40, 30, SKWCORR_CROP_ONLY);
    ImageOwner out;
    ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *src, out.get()), 0);
    MustRun("/usr/bin/convert " + dir / "src.ppm" + " -crop 40x30+37+21 +repage " + dir / "crop.ppm");
    ImageOwner ref = ReadPnm(dir / "crop.ppm");
    EXPECT_TRUE(SamePixels(*out, *ref));

    r = PageAt(70, 50, 0, 40, 30, SKWCORR_CROP_ONLY);
    ImageOwner past;
    ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *src, past.get()), 0);
    EXPECT_EQ(Pixel(*past, 19, 19, 0), Pixel(*src, 89, 69, 0));
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(Pixel(*past, 20, 5, ch), ch + 1);   // beyond the right edge: the fill colour
        EXPECT_EQ(Pixel(*past, 5, 20, ch), ch + 1);   // below the last row
    }
}

// The outside is painted when fill is on, unless auto-crop already cut the
// page at its own angle without filler bands.
TEST(CSkwCorr, OutsideFillOnlyWhereTheCropLeavesBackground) {
    ImageOwner src = MakeImage(8, 1, 120, 100);
    Image_Fill(src.get(), 200);
    PageDetectResults r = PageAt(20, 10, 2.0, 80, 70, SKWCORR_RESAMPLE);
    r.page = PageAt(40, 20, 2.0, 50, 50, SKWCORR_RESAMPLE).usePage;
    struct Case { int fill, autoCrop, bands; double pageAngle; bool painted; };
    for (const Case c : {Case{0, 0, 0, 2.0, false}, Case{1, 1, 0, 2.0, false}, Case{1, 0, 0, 2.0, true},
                         Case{1, 1, 1, 2.0, true}, Case{1, 1, 0, 1.0, true}}) {
        SkwCorrSettings s = Settings();
        s.scannerBkgFillEnabled = c.fill;
        s.autoCrop = c.autoCrop;
        r.bands.Preserve_Bands = c.bands;
        r.geometry.PageAngle = c.pageAngle;
        ImageOwner out;
        ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *src, out.get()), 0);
        EXPECT_EQ(Pixel(*out, 0, 35) != 200, c.painted) << c.fill << c.autoCrop << c.bands << c.pageAngle;
        EXPECT_EQ(Pixel(*out, 40, 35), 200);
    }
}

// The shear moves whole pixels: a one-pixel rule drawn at the page's angle
// (13 rows from end to end) comes out level, within the one-row steps that
// whole-pixel moves leave, with one black pixel in every column it covers.
TEST(CSkwCorr, ShearLevelsATurnedRule) {
    const double angle = 2.0, t = std::tan(angle * kPi / 180.0);
    ImageOwner bits = MakeImage(1, 1, 400, 200, 200, 200);
    Image_Fill(bits.get(), 0xFF);
    for (int x = 20; x < 380; ++x) {
        const int y = 60 + int(std::lround((x - 20) * t));
        bits->rows[y][x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
    }
    PageDetectResults r = PageAt(10, 10, angle, 370, 170, SKWCORR_SHEAR);
    const SkwCorrSettings s = Settings();
    ImageOwner out;
    ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *bits, out.get()), 0);
    ASSERT_EQ(out->bits, 1);
    int top = out->height, bottom = -1, first = out->width, last = -1;
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x)
            if (Pixel(*out, x, y) == 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                first = std::min(first, x);
                last = std::max(last, x);
            }
    ASSERT_GE(bottom, 0);
    EXPECT_LE(bottom - top, 1);
    EXPECT_GT(last - first, 330);
    for (int x = first; x <= last; ++x) {
        int n = 0;
        for (int y = top; y <= bottom; ++y) n += Pixel(*out, x, y) == 0;
        EXPECT_EQ(n, 1) << x;
    }
}

// A page detection left unturned at a whole-pixel corner is copied, its
// last column and row included (the interpolation window would fill them).
TEST(CSkwCorr, UnturnedPageIsCopiedWhole) {
    for (int bits : {8, 24, 1}) {
        ImageOwner src = MakeImage(bits, bits == 24 ? 3 : 1, 64, 40);
        FillRandom(src.get(), 21);
        const PageDetectResults r = PageAt(bits == 1 ? 16 : 5, 3, 0.0, 40, 30, SKWCORR_RESAMPLE);
        const SkwCorrSettings s = Settings();
        ImageOwner out;
        ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *src, out.get()), 0);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(Pixel(*out, x, y), Pixel(*src, x + int(r.usePage.tlX), y + 3)) << bits;
    }
}

// A page upright and whole at its own resolution is kept as it is; the
// answer must agree with the correction itself, which then gives the same
// pixels, and any crop, shift, turn, tone table or fill makes it a copy.
TEST(CSkwCorr, KeepsOnlyASourceTheCorrectionWouldReproduce) {
    struct Case {
        const char* what;
        int32_t type, dx, dy, shrink;
        double angle;
        int hasGamma, fill, dpi;
        bool kept;
    };
    const Case cases[] = {
        {"crop-only, whole", SKWCORR_CROP_ONLY, 0, 0, 0, 0.0, 0, 0, 0, true},
        {"resample at the origin", SKWCORR_RESAMPLE, 0, 0, 0, 0.0, 0, 0, 0, true},
        {"crop-only, one row down", SKWCORR_CROP_ONLY, 0, 1, 1, 0.0, 0, 0, 0, false},
        {"crop-only, a column narrower", SKWCORR_CROP_ONLY, 0, 0, 1, 0.0, 0, 0, 0, false},
        {"resample, shifted", SKWCORR_RESAMPLE, 8, 0, 8, 0.0, 0, 0, 0, false},
        {"resample, turned", SKWCORR_RESAMPLE, 0, 0, 0, 0.2, 0, 0, 0, false},
        {"shear, unturned", SKWCORR_SHEAR, 0, 0, 0, 0.0, 0, 0, 0, false},
        {"tone table", SKWCORR_CROP_ONLY, 0, 0, 0, 0.0, 1, 0, 0, false},
        {"fill outside the page", SKWCORR_CROP_ONLY, 0, 0, 0, 0.0, 0, 1, 0, false},
        {"another resolution", SKWCORR_CROP_ONLY, 0, 0, 0, 0.0, 0, 0, 150, false},
    };
    for (int bits : {1, 8, 24})
        for (const Case& c : cases) {
            ImageOwner src = MakeImage(bits, bits == 24 ? 3 : 1, 64, 40);
            FillRandom(src.get(), 33);
            const PageDetectResults r = PageAt(c.dx, c.dy, c.angle, 64 - c.shrink, 40 - c.dy, c.type);
            SkwCorrSettings s = Settings();
            s.targetDpi = c.dpi;
            s.scannerBkgFillEnabled = c.fill;
            s.autoCrop = c.fill == 1 ? 0 : 1;
            s.hasGamma = c.hasGamma;
            for (int i = 0; i < 256; ++i) s.gammaTable[i] = uint8_t(255 - i);
            const bool tone = bits == 1 && c.hasGamma == 1;   // 1-bit pixels take no tone table
            EXPECT_EQ(CSkwCorr_KeepsSource(&s, &r, *src), c.kept || tone) << c.what << ", " << bits << " bits";
            if (!(c.kept || tone)) continue;
            ImageOwner out;
            ASSERT_EQ(CSkwCorr_CorrectImage(&s, &r, *src, out.get()), 0) << c.what;
            ASSERT_EQ(out->width, src->width);
            ASSERT_EQ(out->height, src->height);
            for (int y = 0; y < src->height; ++y)
                for (int x = 0; x < src->width; ++x)
                    for (int k = 0; k < src->channels; ++k)
                        ASSERT_EQ(Pixel(*out, x, y, k), Pixel(*src, x, y, k)) << c.what << ", " << bits << " bits";
        }
}

TEST(CSkwCorr, RefusesSizesBeyondTheFixedPointRange) {
    ImageOwner src = MakeImage(8, 1, 50, 40);
    const SkwCorrSettings s = Settings();
    for (int32_t w : {0, ROTATE_MAX_SIDE, 1 << 30}) {
        PageDetectResults r = PageAt(0, 0, 1.0, w, 40, SKWCORR_RESAMPLE);
        ImageOwner out;
        EXPECT_EQ(CSkwCorr_CorrectImage(&s, &r, *src, out.get()), -9) << w;
        EXPECT_TRUE(out.empty());
    }
}

// The wrapper: the stored results turn and crop the side's page, and the
// results move into the new geometry.
TEST(CSkwCorrWrapper, CorrectsTheSideFromItsStoredResults) {
    ImageOwner src = MakeImage(8, 1, 300, 200, 200, 200);
    Image_Fill(src.get(), 180);
    StoreSide(1, *src);
    PageDetectResults r = PageAt(30, 20, 1.5, 240, 150, SKWCORR_RESAMPLE);
    ASSERT_EQ(CSkwDet_SavePageDetectResults(ATTR_STORE_FRONT_SETTINGS, &r, 200, 200), 0);
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "output_image_color_format", ATTR_PROPERTY, ENGINE_FORMAT_GRAY);
    ASSERT_EQ(CSkwCorr_ProcessProc(ATTR_STORE_PAGE), 0);
    EngineImage out = StoredImage(ATTR_STORE_FRONT_DATA);
    EXPECT_EQ(out.width, 240);
    EXPECT_EQ(out.height, 150);
    EXPECT_EQ(Pixel(out, 100, 70), 180);
    PageDetectResults after{};
    ASSERT_EQ(CSkwDet_LoadResults(ATTR_STORE_FRONT_SETTINGS, &after, out), 0);
    EXPECT_NEAR(after.page.tlX, 0.0, 1.0);
    EXPECT_NEAR(after.page.tlY, 0.0, 1.0);
    Attr_FreeAll();
    Attr_ClearAll();
}

// A colour page that needs neither a turn nor a crop keeps its stored
// pixels (the module makes no copy); bound for gray output it becomes its
// gray rendering, whole.
TEST(CSkwCorrWrapper, UprightWholePageIsKeptOrRenderedGrayWhole) {
    for (int32_t format : {ENGINE_FORMAT_COLOR, ENGINE_FORMAT_GRAY}) {
        ImageOwner src = MakeImage(24, 3, 300, 200, 200, 200);
        FillRandom(src.get(), 5);
        StoreSide(1, *src);
        const EngineImage before = StoredImage(ATTR_STORE_FRONT_DATA);
        PageDetectResults r = PageAt(0, 0, 0.0, 300, 200, SKWCORR_CROP_ONLY);
        ASSERT_EQ(CSkwDet_SavePageDetectResults(ATTR_STORE_FRONT_SETTINGS, &r, 200, 200), 0);
        Attr_SetInt(ATTR_STORE_FRONT_SETTINGS, "output_image_color_format", ATTR_PROPERTY, format);
        ImageOwner expected = MakeImage(8, 1, 300, 200, 200, 200);
        BinarizeSettings bin{};
        ASSERT_EQ(CBinarize_LoadSettings(ATTR_STORE_FRONT_DATA, &bin, -1, -1, -1, -1, -1, -1), 0);
        ASSERT_EQ(Convert_ColorToGray(bin.weightBlue, bin.weightGreen, bin.weightRed, *src, expected.get()), 0);
        ASSERT_EQ(CSkwCorr_ProcessProc(ATTR_STORE_PAGE), 0);
        EngineImage out = StoredImage(ATTR_STORE_FRONT_DATA);
        ASSERT_EQ(out.width, 300);
        ASSERT_EQ(out.height, 200);
        const EngineImage& want = format == ENGINE_FORMAT_COLOR ? *src : *expected;
        ASSERT_EQ(out.channels, want.channels);
        if (format == ENGINE_FORMAT_COLOR) {
            EXPECT_EQ(out.rows, before.rows);
        }
        for (int y = 0; y < 200; ++y)
            ASSERT_EQ(std::memcmp(out.rows[y], want.rows[y], size_t(300 * want.channels)), 0) << format << " " << y;
        Attr_FreeAll();
        Attr_ClearAll();
    }
}

// A colour page bound for gray output is corrected as a gray rendering,
// and the area its page leaves uncovered takes the gray of the scanner
// background's colour, not one of its channels.
TEST(CSkwCorrWrapper, GrayRenderingIsFilledWithTheBackgroundsGray) {
    ImageOwner src = MakeImage(24, 3, 300, 200, 200, 200);
    Image_Fill(src.get(), 160);
    StoreSide(1, *src);
    PageDetectResults r = PageAt(-20, 10, 0.5, 240, 150, SKWCORR_RESAMPLE);
    r.scannerBkg.Median = ColorBGR{30, 60, 90};
    ASSERT_EQ(CSkwDet_SavePageDetectResults(ATTR_STORE_FRONT_SETTINGS, &r, 200, 200), 0);
    Attr_SetInt(ATTR_STORE_FRONT_DATA, "output_image_color_format", ATTR_PROPERTY, ENGINE_FORMAT_GRAY);
    BinarizeSettings bin{};
    ASSERT_EQ(CBinarize_LoadSettings(ATTR_STORE_FRONT_DATA, &bin, -1, -1, -1, -1, -1, -1), 0);
    const int sum = bin.weightBlue + bin.weightGreen + bin.weightRed;
    const int gray = (30 * bin.weightBlue + 60 * bin.weightGreen + 90 * bin.weightRed) / sum;
    ASSERT_EQ(CSkwCorr_ProcessProc(ATTR_STORE_PAGE), 0);
    EngineImage out = StoredImage(ATTR_STORE_FRONT_DATA);
    ASSERT_EQ(out.channels, 1);
    EXPECT_EQ(Pixel(out, 5, 70), gray);
    EXPECT_EQ(Pixel(out, 120, 70), 160);
    PageDetectResults after{};
    ASSERT_EQ(CSkwDet_LoadResults(ATTR_STORE_FRONT_SETTINGS, &after, out), 0);
    EXPECT_EQ(after.scannerBkg.Median.blue, 30);   // the stored statistics keep their colour
    Attr_FreeAll();
    Attr_ClearAll();
}

}  // namespace
