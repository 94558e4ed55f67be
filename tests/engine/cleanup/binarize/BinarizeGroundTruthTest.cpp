// Binarisation against ground truth: a text page rendered by ImageMagick
// (DejaVu Sans 10 pt at 300 dpi), thresholded for the truth, then degraded as
// a scan is: blurred, lit unevenly (a gray95 to gray70 gradient), a light
// shaded box, Gaussian noise, JPEG at quality 50. Binarised in one and two
// passes, with fixed and automatic levels, the page must match the truth
// (pixel F-measure at least 0.9 with the threshold midway, as the truth's;
// 0.85 with the default bolder one), move only stroke edges and leave the
// text-free part white (below 0.1 % black). tesseract reads the binarised
// page as well as the clean render.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cleanup/binarize/BinarizeTestSupport.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/geometry/GeometryTestUtil.h"
#include "engine/recognition/textlines/CFindText.h"
#include "support/TestImage.h"
#include "support/page_render.h"

namespace {

using binarize_test::DefaultBinarizeSettings;
using binarize_test::EditDistance;
using test_support::MakeImage;

constexpr int kWidth = 1560, kHeight = 900, kDpi = 300;
// The text ends above this row; below it the page holds only the gradient.
constexpr int kBlankTop = 450, kBlankBottom = 880, kBlankMargin = 20;
constexpr const char* kText =
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. How vexingly quick "
    "daft zebras jump! Sphinx of black quartz, judge my vow. The five boxing wizards jump quickly. Jackdaws love "
    "my big sphinx of quartz. Binarisation turns a scanned page into black ink on white paper, edge by edge.";

bool Ink(const EngineImage& b, int x, int y) { return ((b.rows[y][x >> 3] >> (7 - (x & 7))) & 1) == 0; }

class BinarizeGroundTruth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<geomtest::ScratchDir>();
        const std::string clean = *dir_ / "clean.pgm", truth = *dir_ / "truth.pgm", grad = *dir_ / "grad.pgm",
                          jpeg = *dir_ / "degraded.jpg", degraded = *dir_ / "degraded.pgm";
        // One thread each: OpenMP's spinning threads crawl on a loaded machine.
        const std::string im = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert ";
        ok_ = testsupport::RunTool(im + "-density 300 -units PixelsPerInch -font DejaVu-Sans -pointsize 10 -size 1400x "
                                        "-background white -fill black caption:'" +
                                   std::string(kText) +
                                   "' -bordercolor white -border 80 -gravity North -extent 1560x900 "
                                   "-colorspace Gray -depth 8 " +
                                   clean) == 0 &&
              testsupport::RunTool(im + clean + " -threshold 50% -depth 8 " + truth) == 0 &&
              testsupport::RunTool(im + "-size 1560x900 gradient:gray95-gray70 -depth 8 " + grad) == 0 &&
              testsupport::RunTool(im + clean + " -blur 0x0.8 " + grad +
                                   " -compose Multiply -composite \\( -size 500x160 xc:gray85 \\) -geometry +300+120 "
                                   "-compose Multiply -composite -seed 1 -attenuate 0.4 +noise Gaussian -quality 50 " +
                                   jpeg) == 0 &&
              testsupport::RunTool(im + jpeg + " -colorspace Gray -depth 8 " + degraded) == 0 &&
              testsupport::ReadPnm(truth, &truth_) && testsupport::ReadPnm(degraded, &degraded_);
        cleanText_ = Ocr(clean);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Ocr(const std::string& path) {
        return testsupport::ToolOutput("OMP_THREAD_LIMIT=1 tesseract " + path + " - --psm 6 2>/dev/null");
    }

    // The degraded page as an engine image.
    static ImageOwner Page() {
        ImageOwner page = MakeImage(8, 1, kWidth, kHeight, kDpi, kDpi);
        for (int y = 0; y < kHeight; ++y)
            std::copy(degraded_.Row(y), degraded_.Row(y) + kWidth, page->rows[y]);
        return page;
    }

    static ImageOwner Binarize(BinarizeSettings s, EngineImage page) {
        ColorObjectSettings objectSettings{};
        EXPECT_EQ(CDetectColorObjects_LoadSettings(ATTR_STORE_FRONT_DATA, &objectSettings), ENGINE_OK);
        const TextLineSettings lineSettings{3};
        const Tetragon whole = {0, 0, kWidth - 1.0, 0, 0, kHeight - 1.0, kWidth - 1.0, kHeight - 1.0};
        ImageOwner bitonal, pictureMask, work;
        BinarizeLevels levels{};
        ColorObjectList objects{};
        TextLineResults lines;
        CFindText_InitResults(&lines);
        EXPECT_EQ(CBinarize_BinarizeImage(&s, nullptr, &objectSettings, &lineSettings, whole, page, &lines, nullptr,
                                          &objects, pictureMask.get(), nullptr, work.get(), &levels, bitonal.get()),
                  ENGINE_OK);
        Image_Free(&levels.decisions);
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
        return bitonal;
    }

    static std::unique_ptr<geomtest::ScratchDir> dir_;
    static bool ok_;
    static testsupport::Page truth_, degraded_;
    static std::string cleanText_;
};

std::unique_ptr<geomtest::ScratchDir> BinarizeGroundTruth::dir_;
bool BinarizeGroundTruth::ok_ = false;
testsupport::Page BinarizeGroundTruth::truth_, BinarizeGroundTruth::degraded_;
std::string BinarizeGroundTruth::cleanText_;

// Pixel agreement with the truth: ink found in both, found, and in the truth;
// and the found ink farther than one pixel from any truth ink.
struct Agreement {
    int64_t both = 0, found = 0, truth = 0, stray = 0;
    double Precision() const { return double(both) / std::max<int64_t>(found, 1); }
    double Recall() const { return double(both) / std::max<int64_t>(truth, 1); }
    double F() const { return 2 * Precision() * Recall() / std::max(Precision() + Recall(), 1e-9); }
};

TEST_F(BinarizeGroundTruth, DegradedTextMatchesTheTruth) {
    ASSERT_TRUE(ok_) << "ImageMagick could not make the pages";
    auto truthInk = [](int x, int y) {
        return x >= 0 && y >= 0 && x < kWidth && y < kHeight && truth_.Row(y)[x] == 0;
    };
    struct Case {
        const char* name;
        int twoPass;
        bool automatic;
        int32_t aggressiveness;
    };
    // Edge aggressiveness 128 puts the threshold midway between the darkest
    // and the brightest value around a pixel, as the truth's 50 % threshold
    // does; the default 168 puts it further toward white for dark ink, so
    // strokes come out bolder by up to a pixel on each side.
    const Case cases[] = {
        {"one pass, fixed levels, midway", 0, false, 128},
        {"one pass, automatic levels, midway", 0, true, 128},
        {"two passes, fixed levels, midway", 1, false, 128},
        {"two passes, automatic levels, midway", 1, true, 128},
        {"one pass, fixed levels, default aggressiveness", 0, false, 168},
        {"two passes, automatic levels, default aggressiveness", 1, true, 168},
    };
    for (const Case& c : cases) {
        BinarizeSettings s = DefaultBinarizeSettings();
        s.twoPass = c.twoPass;
        s.edgeAggressiveness = c.aggressiveness;
        if (c.automatic) s.contrastLevel = s.brightnessLevel = -1;
        ImageOwner page = Page();
        ImageOwner out = Binarize(s, *page);
        ASSERT_FALSE(out.empty()) << c.name;
        Agreement a;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool t = truthInk(x, y), o = Ink(*out, x, y);
                a.both += t && o, a.found += o, a.truth += t;
                if (o && !t) {
                    bool near = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) near |= truthInk(x + dx, y + dy);
                    a.stray += !near;
                }
            }
        ASSERT_GT(a.truth, 20000);
        const std::string what = std::string(c.name) + ": precision " + std::to_string(a.Precision()) +
                                 ", recall " + std::to_string(a.Recall()) + ", F " + std::to_string(a.F());
        EXPECT_GE(a.F(), c.aggressiveness == 128 ? 0.9 : 0.85) << what;
        EXPECT_GE(a.Recall(), 0.98) << what;
        EXPECT_LT(a.stray, a.truth / 50) << what;   // hardly any noise or blobs: edges move
        int64_t blankInk = 0, blank = 0;
        for (int y = kBlankTop; y < kBlankBottom; ++y)
            for (int x = kBlankMargin; x < kWidth - kBlankMargin; ++x) blankInk += Ink(*out, x, y), ++blank;
        EXPECT_LT(double(blankInk) / blank, 0.001) << c.name << ": " << blankInk << " black";
    }
}

TEST_F(BinarizeGroundTruth, TesseractReadsTheBinarisedPageAsTheCleanRender) {
    ASSERT_TRUE(ok_) << "ImageMagick could not make the pages";
    ASSERT_GT(cleanText_.size(), 200u) << "tesseract read too little of the clean page: " << cleanText_;
    for (int twoPass : {0, 1}) {
        BinarizeSettings s = DefaultBinarizeSettings();
        s.twoPass = twoPass;
        ImageOwner page = Page();
        ImageOwner out = Binarize(s, *page);
        ASSERT_FALSE(out.empty());
        testsupport::Page gray;
        gray.width = kWidth, gray.height = kHeight, gray.channels = 1;
        gray.pixels.resize(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) gray.Row(y)[x] = Ink(*out, x, y) ? 0 : 255;
        const std::string path = *dir_ / ("binarised" + std::to_string(twoPass) + ".pgm");
        ASSERT_TRUE(testsupport::WritePnm(path, gray));
        const std::string text = Ocr(path);
        const double accuracy = 1.0 - double(EditDistance(text, cleanText_)) / cleanText_.size();
        EXPECT_GE(accuracy, 0.98) << "two passes " << twoPass << ":\n" << text << "\nclean:\n" << cleanText_;
    }
}

}  // namespace
