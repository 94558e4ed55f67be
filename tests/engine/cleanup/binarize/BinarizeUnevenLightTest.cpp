// Binarisation under light falling to 30 % of the page's white in a corner,
// on white, pink, recycled and gray paper (the last with gray ink) with the
// back's text showing through:
// ImageMagick renders each page (DejaVu Serif 11 pt at 300 dpi), page
// processing binarises it in the plain and the enhanced mode, and tesseract
// reads the original and both bitonal pages. The bitonal page must read
// within one point of character error of tesseract on the original, and the
// enhanced mode no worse than the plain one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cleanup/binarize/BinarizeTestSupport.h"
#include "engine/cleanup/binarize/EvenLight.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/geometry/GeometryTestUtil.h"
#include "support/PageRoad.h"

namespace {

using binarize_test::CharacterError;

constexpr int kWidth = 1700, kHeight = 1000, kDpi = 300;
constexpr const char* kText =
    "The committee met on the third of the month to review the accounts of the previous quarter. Revenue rose by "
    "four per cent against the same period last year, while costs held steady in every department but transport. "
    "Members asked for a fuller account of the delays at the northern depot and for a plan to reduce overtime "
    "before the winter. The chair thanked the staff for their work and closed the meeting at half past four in the "
    "afternoon. Questions from the floor concerned the new library hours, the parking fees and the budget for "
    "repairs to the roof of the old school. A vote on the proposal to extend the opening hours of the reading room "
    "was put off until the spring, when the figures for the whole year will be known and the board can weigh the "
    "cost of the extra staff against the number of visitors.";
constexpr const char* kBack =
    "Every reader of this page will see faint letters from the other side of the sheet, mirrored and pale, where "
    "thin paper lets the ink of the back show through to the front under the strong light of the scanner lamp. ";

struct Paper {
    const char* name;
    const char* colour;
    int showThrough;   // the back's ink at this percent of the paper's level
    double noise;      // ImageMagick's Gaussian noise attenuation
    int ink;           // the front's ink at this percent of the paper's level
};

const Paper kPapers[] = {
    {"white", "white", 80, 0.3, 0},
    {"pink", "#F6CFD8", 70, 0.3, 0},
    {"recycled", "#D9D3C3", 60, 0.8, 0},
    // Gray 45 % ink on gray 60 % paper, the back faint.
    {"gray", "gray60", 95, 0.3, 75},
};

class BinarizeUnevenLight : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<geomtest::ScratchDir>();
        const std::string im = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert ";
        const std::string caption = "-density 300 -units PixelsPerInch -size 1500x -background white -fill black ";
        const std::string frame = " -bordercolor white -border 100 -gravity North -extent 1700x1000 -depth 8 ";
        geomtest::MustRun(im + caption + "-font DejaVu-Serif -pointsize 11 caption:'" + kText + "'" + frame +
                          *dir_ / "front.pgm");
        geomtest::MustRun(im + caption + "-font DejaVu-Sans -pointsize 12 caption:'" + kBack + kBack + kBack + "'" +
                          frame + "-flop " + *dir_ / "back.pgm");
        for (const Paper& p : kPapers) Compose(p, "gray80", "gray70", "gray30", Original(p));
        Compose(kPapers[1], "gray90", "gray85", "gray75", *dir_ / "gentle.ppm");
    }
    // Paper times front times the pale blurred back times the light: white
    // at the top left, the three levels given at the top right, bottom left
    // and bottom right corners.
    static void Compose(const Paper& p, const std::string& topRight, const std::string& bottomLeft,
                        const std::string& bottomRight, const std::string& out) {
        const std::string ink = p.ink > 0 ? " +level " + std::to_string(p.ink) + "%,100%" : "";
        geomtest::MustRun("MAGICK_THREAD_LIMIT=1 /usr/bin/convert " + *dir_ / "front.pgm" + ink +
                          " -colorspace sRGB \\( " +
                          *dir_ / "back.pgm" + " -blur 0x1.5 +level " + std::to_string(p.showThrough) +
                          "%,100% -colorspace sRGB \\) -compose Multiply -composite \\( -size 1700x1000 xc:'" +
                          p.colour + "' \\) -compose Multiply -composite \\( -size 1700x1000 xc: -sparse-color "
                          "Bilinear '0,0 white 1699,0 " + topRight + " 0,999 " + bottomLeft + " 1699,999 " +
                          bottomRight + "' \\) -compose Multiply -composite -blur 0x0.7 -seed 3 -attenuate " +
                          std::to_string(p.noise) + " +noise Gaussian -depth 8 " + out);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Original(const Paper& p) { return *dir_ / (std::string(p.name) + ".ppm"); }

    static std::string Ocr(const std::string& path) {
        return geomtest::Run("OMP_THREAD_LIMIT=1 tesseract " + path + " - --psm 6 2>/dev/null");
    }

    // The page binarised by page processing with the operations given, as a
    // PBM file; empty when processing failed.
    static std::string Binarised(const Paper& p, const std::string& ops) {
        ImageOwner page = geomtest::ReadPnm(Original(p), kDpi);
        if (page.empty()) return "";
        InitEngine();
        char report[8192];
        EngineImage out;
        Image_Clear(&out);
        EngineImage in = *page;
        const int32_t rc =
            OZMT_ProcessPage(ops.c_str(), report, sizeof report, &in, &out, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
        if (rc != 0 || out.bits != 1) {
            Image_Free(&out);
            return "";
        }
        const std::string path = *dir_ / (std::string(p.name) + ops + ".pbm");
        geomtest::WritePnm(out, path);
        Image_Free(&out);
        return path;
    }

    static std::unique_ptr<geomtest::ScratchDir> dir_;
};

std::unique_ptr<geomtest::ScratchDir> BinarizeUnevenLight::dir_;

TEST_F(BinarizeUnevenLight, TheBitonalPageReadsAsTheOriginal) {
    for (const Paper& p : kPapers) {
        const double original = CharacterError(Ocr(Original(p)), kText);
        const std::string plainPage = Binarised(p, "_DoBinarization_");
        const std::string enhancedPage = Binarised(p, "_DoEnhancedBinarization_");
        ASSERT_FALSE(plainPage.empty()) << p.name;
        ASSERT_FALSE(enhancedPage.empty()) << p.name;
        const double plain = CharacterError(Ocr(plainPage), kText);
        const double enhanced = CharacterError(Ocr(enhancedPage), kText);
        std::printf("%-9s character error: tesseract on the original %.1f %%, plain %.1f %%, enhanced %.1f %%\n",
                    p.name, original, plain, enhanced);
        EXPECT_LE(plain, original + 1.0) << p.name;
        // No worse: half a point is four characters of the text's 800.
        EXPECT_LE(enhanced, plain + 0.5) << p.name;
    }
}

// The rule: light modelled below 60 % of its brightest inside the page is a
// strong fall-off and is divided out; the same paper under light falling to
// 75 % is left to the binariser.
TEST_F(BinarizeUnevenLight, OnlyAStrongFallOffIsEvenedOut) {
    ImageOwner dim = geomtest::ReadPnm(Original(kPapers[1]), kDpi);
    ASSERT_FALSE(dim.empty());
    const Tetragon whole = {0, 0, kWidth - 1.0, 0, 0, kHeight - 1.0, kWidth - 1.0, kHeight - 1.0};
    double share = 0.0;
    ASSERT_EQ(Binarize_LightFallOff(*dim, whole, &share, nullptr), ENGINE_OK);
    EXPECT_NEAR(share, 0.3, 0.1);
    ImageOwner even;
    int32_t evened = 0;
    ASSERT_EQ(Binarize_EvenLight(*dim, whole, even.get(), &evened), ENGINE_OK);
    EXPECT_EQ(evened, 1);
    // The paper's level in the dark corner comes back near the lit corner's.
    auto paper = [](const EngineImage& im, int x0, int y0) {
        int best = 0;
        for (int y = y0; y < y0 + 40; ++y)
            for (int x = x0; x < x0 + 40; ++x) best = std::max(best, int(im.rows[y][3 * x + 1]));
        return best;
    };
    EXPECT_NEAR(paper(*even, kWidth - 60, kHeight - 60), paper(*even, 20, 20), 30);
    EXPECT_LT(paper(*dim, kWidth - 60, kHeight - 60), paper(*dim, 20, 20) / 2);

    const std::string gentle = *dir_ / "gentle.ppm";
    ImageOwner lit = geomtest::ReadPnm(gentle, kDpi);
    ASSERT_FALSE(lit.empty());
    ASSERT_EQ(Binarize_LightFallOff(*lit, whole, &share, nullptr), ENGINE_OK);
    EXPECT_GT(share, 0.6);
    ImageOwner untouched;
    ASSERT_EQ(Binarize_EvenLight(*lit, whole, untouched.get(), &evened), ENGINE_OK);
    EXPECT_EQ(evened, 0);
    EXPECT_TRUE(untouched.empty());
}

}  // namespace
