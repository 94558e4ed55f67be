// Page detection on pages made by other programs: ImageMagick text pages
// with a zint Code 39 symbol, turned by ImageMagick and laid on white,
// near-white (paper 15 or 20 levels below the lid, or a lid 15 below the paper),
// gray, dark and textured (dark and mid-gray plasma) backgrounds or filling
// the frame, run through the ozmt-process program with deskew and crop.
// Every ink pixel of the page stays in the output, ImageMagick finds the
// output upright, a page whose edges show (faintly too) comes back at its
// own size and a page whose edges cannot show comes back as its content and
// the settings' margins. Pages that ask for no crop keep their size; pages
// without a visible edge are never reported deformed; a 1-bit page on a
// black backing is straightened and cropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/PageRoad.h"
#include "support/render_cache.h"
#include "tests/engine/geometry/GeometryTestUtil.h"

namespace {

using geomtest::MustRun;
using geomtest::ReadPnm;
using geomtest::ScratchDir;

const std::string kConvert = "/usr/bin/convert";
constexpr const char* kDeskewCrop = "_DoSkewCorrectionPage__DoCropCorrection_";
// Ink: darker than this (the backgrounds' own dark pixels are removed by
// their contact with the output's border first).
constexpr int kInk = 128;
// The default margins "CSkewDetect.offsets.*": 2/200 inch.
constexpr int kMarginUnits = 2;

std::string Tool() { return std::string(TESSIVANE_BINARY_DIR) + "/bin/ozmt-process"; }

// The text page: A4 at dpi, lines of many lengths and a Code 39 symbol,
// rendered once per resolution for the whole program.
struct BasePage {
    std::string path;
    int width = 0, height = 0;
    long ink = 0;
    int inkX0 = 0, inkY0 = 0, inkX1 = 0, inkY1 = 0;   // the ink's box, inclusive
};

class PageCorpus : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        pages_.clear();
        delete scratch_;
        scratch_ = nullptr;
    }
    static const ScratchDir& Scratch() {
        if (scratch_ == nullptr) scratch_ = new ScratchDir;
        return *scratch_;
    }

    static const BasePage& Base(int dpi) {
        auto it = pages_.find(dpi);
        if (it != pages_.end()) return it->second;
        BasePage p;
        p.width = dpi * 827 / 100;
        p.height = dpi * 1169 / 100;
        const int margin = dpi * 3 / 4, point = dpi / 7;
        const std::string symbol = Scratch() / ("code39-" + std::to_string(dpi) + ".png");
        MustRun("zint -b 8 --notext --scale=" + std::to_string(std::max(1, dpi / 150)) +
                " --height=40 -d TSV-57 -o " + symbol);
        std::ostringstream cmd;
        cmd << kConvert << " -size " << p.width << "x" << p.height
            << " xc:white -font DejaVu-Sans -fill black -pointsize " << point;
        const std::string words = "Invoice lines the scanner sends and the engine cleans before it files them away";
        int line = 1;
        for (int y = margin + point; y < p.height * 3 / 4; y += point * 2, ++line) {
            const std::string text = words.substr(0, words.find(' ', 8 + (line * 13) % 60));
            cmd << " -annotate +" << margin + (line % 3) * point << "+" << y << " '" << line << ". " << text << "'";
        }
        cmd << " '" << symbol << "' -geometry +" << margin << "+" << p.height * 4 / 5 << " -composite"
            << " -annotate +" << p.width - margin - point * 3 << "+" << p.height - margin / 2 << " 'p. 1'"
            << " -depth 8 -type TrueColor '" << Scratch() / ("base-" + std::to_string(dpi) + ".ppm") << "'";
        MustRun(cmd.str());
        p.path = Scratch() / ("base-" + std::to_string(dpi) + ".ppm");
        ImageOwner im = ReadPnm(p.path, dpi);
        EXPECT_FALSE(im.empty());
        if (!im.empty()) Ink(*im, &p);
        return pages_.emplace(dpi, p).first->second;
    }

    // Ink pixels of a page and their box, leaving out the dark pixels joined
    // to the page's border (a backing the crop kept).
    static void Ink(const EngineImage& im, BasePage* p) {
        const int w = im.width, h = im.height;
        auto gray = [&](int x, int y) {
            if (im.bits == 1) return geomtest::Pixel(im, x, y) != 0 ? 255 : 0;
            if (im.channels == 1) return int(im.rows[y][x]);
            const uint8_t* q = im.rows[y] + 3 * x;
            return (q[0] + q[1] + q[2]) / 3;
        };
        std::vector<uint8_t> dark(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) dark[size_t(y) * w + x] = gray(x, y) < kInk;
        std::vector<int> stack;
        auto push = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= w || y >= h || !dark[size_t(y) * w + x]) return;
            dark[size_t(y) * w + x] = 0;
            stack.push_back(y * w + x);
        };
        for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
        for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            push(x + 1, y), push(x - 1, y), push(x, y + 1), push(x, y - 1);
        }
        p->ink = 0;
        p->inkX0 = w, p->inkY0 = h, p->inkX1 = -1, p->inkY1 = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!dark[size_t(y) * w + x]) continue;
                ++p->ink;
                p->inkX0 = std::min(p->inkX0, x), p->inkX1 = std::max(p->inkX1, x);
                p->inkY0 = std::min(p->inkY0, y), p->inkY1 = std::max(p->inkY1, y);
            }
    }

    // The output of ozmt-process for a scan, read back; its ink in *found.
    static ImageOwner Process(const std::string& scan, int dpi, const std::string& ops, BasePage* found) {
        const std::string out = Scratch() / "out.pnm";
        MustRun(Tool() + " --ops '" + ops + "' --dpi " + std::to_string(dpi) + " --front '" + scan +
                "' --out-front '" + out + "'");
        ImageOwner im = ReadPnm(out, dpi);
        EXPECT_FALSE(im.empty()) << scan;
        if (!im.empty() && found != nullptr) {
            found->width = im->width;
            found->height = im->height;
            Ink(*im, found);
        }
        return im;
    }

    // ImageMagick's skew angle of a page; pages at 300 dpi or more are
    // measured at half size (as fine as a 150 dpi page, at a quarter of the
    // cost).
    static double ResidualSkew(const std::string& path, int dpi = 0) {
        const std::string half = dpi >= 300 ? " -resize 50%" : "";
        std::istringstream in(
            MustRun(kConvert + " '" + path + "'" + half + " -deskew 40% -format '%[deskew:angle]' info:"));
        double a = 99;
        in >> a;
        return a;
    }

    static std::map<int, BasePage> pages_;
    static ScratchDir* scratch_;
};

std::map<int, BasePage> PageCorpus::pages_;
ScratchDir* PageCorpus::scratch_ = nullptr;

enum class Backing { White, NearWhite, NearWhite20, LightLid, Gray, Dark, Textured, MidTextured, None };

struct Scene {
    const char* name;
    Backing backing;
    int dpi;
    double angle;
};

// The mottled backings: one gray plasma texture per resolution, rendered
// once per program (ImageMagick's plasma is slow), brought to a dark (6-40 %)
// or mid-gray (29-65 %) range, as plasma:gray15-gray35 and gray40-gray60 give.
std::string Plasma(const std::string& size) {
    return testsupport::RenderedFile(
        kConvert + " -seed 57 -size " + size + " plasma:gray0-gray100 -colorspace gray -blur 0x1 '{out}'", ".miff");
}

// One convert call: the page turned clockwise by angle and laid in the
// middle of its backing (a third of an inch all round), or, with no
// backing, turned inside its own frame.
std::string Place(const BasePage& page, const Scene& c, const std::string& out) {
    const int border = c.dpi / 3;
    const std::string size = std::to_string(page.width + 2 * border) + "x" + std::to_string(page.height + 2 * border);
    std::string paper = "'" + page.path + "'";
    if (c.backing == Backing::NearWhite) paper += " +level 0,94%";     // paper 15 levels below the lid
    if (c.backing == Backing::NearWhite20) paper += " +level 0,92%";   // and 20 levels
    const std::string turned = "\\( " + paper + " -alpha set -background none -rotate " + std::to_string(c.angle) + " \\)";
    std::string backing = "-size " + size + " ";
    switch (c.backing) {
        case Backing::White:
        case Backing::NearWhite:
        case Backing::NearWhite20: backing += "xc:white"; break;
        case Backing::LightLid: backing += "xc:gray94"; break;   // a lid 15 levels below the paper
        case Backing::Gray: backing += "xc:gray50"; break;
        case Backing::Dark: backing += "xc:gray12"; break;
        case Backing::Textured: backing = "'" + Plasma(size) + "' +level 6%,40%"; break;
        case Backing::MidTextured: backing = "'" + Plasma(size) + "' +level 29%,65%"; break;
        case Backing::None: break;
    }
    std::string cmd;
    if (c.backing == Backing::None)
        cmd = kConvert + " -seed 57 " + turned + " -background white -flatten -gravity center -extent " +
              std::to_string(page.width) + "x" + std::to_string(page.height);
    else
        cmd = kConvert + " -seed 57 " + backing + " " + turned + " -gravity center -composite";
    MustRun(cmd + " -attenuate 0.1 +noise Gaussian -depth 8 -type TrueColor '" + out + "'");
    return out;
}

TEST_F(PageCorpus, DeskewAndCropKeepEveryInkPixelOnEveryBackground) {
    const Scene scenes[] = {
        {"white", Backing::White, 150, 3.0},          {"white", Backing::White, 300, -5.0},
        {"near-white", Backing::NearWhite, 200, 2.0}, {"near-white", Backing::NearWhite, 300, -3.0},
        {"near-white, 20 levels", Backing::NearWhite20, 150, 5.0},
        {"light lid", Backing::LightLid, 150, 5.0},   {"gray", Backing::Gray, 150, -2.5},
        {"dark", Backing::Dark, 200, 6.0},            {"textured", Backing::Textured, 150, 4.0},
        {"textured", Backing::Textured, 200, -1.5},   {"textured", Backing::Textured, 200, 8.0},
        {"mid-gray textured", Backing::MidTextured, 150, -7.5},
        {"mid-gray textured", Backing::MidTextured, 200, 2.6},
        {"no background", Backing::None, 200, 1.5},
    };
    for (const Scene& c : scenes) {
        const std::string what = std::string(c.name) + " at " + std::to_string(c.dpi) + " dpi, " +
                                 std::to_string(c.angle) + " degrees";
        const BasePage& truth = Base(c.dpi);
        ASSERT_GT(truth.ink, 0);
        const std::string scan = Place(truth, c, Scratch() / "scan.ppm");
        BasePage out;
        ImageOwner page = Process(scan, c.dpi, kDeskewCrop, &out);
        ASSERT_FALSE(page.empty()) << what;
        // Every ink pixel inside: turned twice, strokes keep their ink to a
        // few percent; a cut line loses whole words, and the ink's box keeps
        // the truth's size.
        EXPECT_GE(out.ink, truth.ink * 94 / 100) << what;
        EXPECT_GE(out.inkX1 - out.inkX0, truth.inkX1 - truth.inkX0 - 3) << what;
        EXPECT_GE(out.inkY1 - out.inkY0, truth.inkY1 - truth.inkY0 - 3) << what;
        const std::string written = Scratch() / "out.pnm";
        EXPECT_LT(std::fabs(ResidualSkew(written, c.dpi)), 0.1) << what;
        // Paper 15 levels off the lid shows its edge too, faintly.
        const bool edges = c.backing == Backing::Gray || c.backing == Backing::Dark ||
                           c.backing == Backing::Textured || c.backing == Backing::MidTextured ||
                           c.backing == Backing::NearWhite || c.backing == Backing::NearWhite20 ||
                           c.backing == Backing::LightLid;
        if (edges) {
            EXPECT_NEAR(out.width, truth.width, truth.width / 100.0) << what;
            EXPECT_NEAR(out.height, truth.height, truth.height / 100.0) << what;
        } else {
            // The content and the margins: the margin and a pixel each side,
            // and the strokes' soft rim, which is content but lighter than
            // ink, turned twice.
            const int margin = kMarginUnits * c.dpi / 200 + 1;
            const int slack = 2 * (margin + 4);
            EXPECT_LE(out.width, truth.inkX1 - truth.inkX0 + 1 + slack) << what;
            EXPECT_LE(out.height, truth.inkY1 - truth.inkY0 + 1 + slack) << what;
        }
    }
}

// Bands of even paper at the border are the page's own: without a crop the
// page keeps its size through the default road and a quarter-turn request;
// with a crop its content stays.
TEST_F(PageCorpus, PagesWithBlankMarginsKeepTheirSizeWithoutACrop) {
    struct Page {
        const char* name;
        std::string make;   // a convert call writing the page to %s
        int dpi;
    };
    const std::string a4 = Base(300).path;
    const Page pages[] = {
        // A landscape page whose lower half is blank paper.
        {"landscape", kConvert + " -size 3508x2480 xc:white -font DejaVu-Sans -pointsize 50 -annotate +200+300 "
                                 "'Landscape page with a blank lower half' -depth 8 -type TrueColor",
         300},
        // The text page with its last rows pure white and a scan's grain above them.
        {"white last rows", kConvert + " '" + a4 + "' -attenuate 0.1 +noise Gaussian -fill white -draw "
                                       "'rectangle 0,3400 2479,3507' -depth 8 -type TrueColor",
         300},
    };
    for (const Page& page : pages) {
        const std::string scan = Scratch() / "blank-margin.ppm";
        MustRun(page.make + " '" + scan + "'");
        ImageOwner in = ReadPnm(scan, page.dpi);
        ASSERT_FALSE(in.empty()) << page.name;
        for (const char* ops : {"", "_Do90DegreeRotation_4"}) {
            ImageOwner out = Process(scan, page.dpi, ops, nullptr);
            ASSERT_FALSE(out.empty()) << page.name << " " << ops;
            const bool same = out->width == in->width && out->height == in->height;
            const bool turned = out->width == in->height && out->height == in->width;
            EXPECT_TRUE(same || turned) << page.name << " '" << ops << "': " << out->width << " x " << out->height;
        }
    }
    // The example batch: sheets on a dark background, kept whole.
    const std::string folder = Scratch() / "examples";
    MustRun(std::string("bash '") + TESSIVANE_SOURCE_DIR + "/examples/render-pages.sh' '" + folder + "' 100");
    for (const char* name : {"sheet1-front", "sheet1-back", "sheet3-back"}) {
        const std::string bmp = folder + "/" + name + ".bmp", ppm = folder + "/" + name + ".ppm";
        MustRun(kConvert + " '" + bmp + "' '" + ppm + "'");
        ImageOwner in = ReadPnm(ppm, 100);
        ASSERT_FALSE(in.empty()) << name;
        ImageOwner out = Process(ppm, 100, "", nullptr);
        ASSERT_FALSE(out.empty()) << name;
        EXPECT_EQ(out->width, in->width) << name;
        EXPECT_EQ(out->height, in->height) << name;
    }
}

// Pages whose edges cannot be seen (turned inside their own frame or laid on
// a white lid) are never reported deformed, and rectangularisation
// detection alone leaves the page whole.
TEST_F(PageCorpus, PagesWithoutVisibleEdgesAreNotReportedDeformed) {
    InitEngine();
    StoreDump dump;
    ProcessPage_SetStoreHook(TakeStoreDump, &dump);
    const BasePage& truth = Base(100);
    const double angles[] = {0, 0.4, -0.8, 1.2, -1.6, 2, -2.5, 3, -3.5, 4};
    int n = 0;
    for (double angle : angles) {
        for (Backing backing : {Backing::None, Backing::White}) {
            const Scene c{"edgeless", backing, 100, angle};
            const std::string scan = Place(truth, c, Scratch() / "edgeless.ppm");
            ImageOwner im = ReadPnm(scan, 100);
            ASSERT_FALSE(im.empty());
            EngineImage f = *im;
            char report[20000] = {};
            ASSERT_EQ(OZMT_ProcessPage("_DoPreview__DoRectangularizationDetection_", report, sizeof report, &f,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                      0)
                << report;
            for (const auto& [key, value] : dump.ints) {
                if (key.second != "CSkewDetect.rect_dev_detected.Bool") continue;
                EXPECT_EQ(value, 0) << angle << (backing == Backing::None ? " in its frame" : " on white");
            }
            if (n++ % 5 == 0) {
                ImageOwner out = Process(scan, 100, "_DoRectangularizationDetection_", nullptr);
                ASSERT_FALSE(out.empty());
                EXPECT_EQ(out->width, im->width) << angle;
                EXPECT_EQ(out->height, im->height) << angle;
            }
        }
    }
    ProcessPage_SetStoreHook(nullptr, nullptr);
}

// A 1-bit page (a G4 TIFF) turned on a black backing is straightened and
// cropped to the page.
TEST_F(PageCorpus, ABitonalPageOnABlackBackingIsStraightenedAndCropped) {
    const BasePage& truth = Base(200);
    const Scene c{"black", Backing::Dark, 200, 3.3};
    const std::string scan = Place(truth, c, Scratch() / "bitonal.ppm");
    const std::string tif = Scratch() / "bitonal.tif";
    MustRun(kConvert + " '" + scan + "' -threshold 50% -type bilevel -compress Group4 -units PixelsPerInch "
                       "-density 200 '" + tif + "'");
    const std::string out = Scratch() / "bitonal-out.pnm";
    MustRun(Tool() + " --ops " + kDeskewCrop + " --dpi 200 --front '" + tif + "' --out-front '" + out + "'");
    ImageOwner page = ReadPnm(out, 200);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page->bits, 1);
    EXPECT_NEAR(page->width, truth.width, truth.width / 100.0);
    EXPECT_NEAR(page->height, truth.height, truth.height / 100.0);
    EXPECT_LT(std::fabs(ResidualSkew(out)), 0.1);
    BasePage found;
    Ink(*page, &found);
    EXPECT_GE(found.ink, truth.ink * 90 / 100);
}

// Camera pages (_DeviceType_2): the text page photographed at a slant, made
// by ImageMagick's perspective distortion onto known corners, on a light
// mottled desk, light tables (up to nearly the paper's white, some with the
// page's shadow along two sides, one brighter than the page, which lies at
// the photograph's border), a white-ish desk and a dark desk. Every corner
// of the crop tetragon lies inside the photograph and within 20 px of the
// truth; where the page's edge cannot be seen, the crop holds the page.
TEST_F(PageCorpus, CameraPagesOnDesksKeepTheirCorners) {
    InitEngine();
    StoreDump dump;
    ProcessPage_SetStoreHook(TakeStoreDump, &dump);
    const BasePage& page = Base(150);
    const int W = 1500, H = 2000;
    const std::string frame = std::to_string(W) + "x" + std::to_string(H);
    // Mottled desks: a small plasma enlarged (a full-size plasma is slow);
    // the light tables' plasma brought to exact levels (lo..hi, percent).
    auto mottled = [&](const char* colours) {
        return std::string("-size 375x500 plasma:") + colours + " -colorspace gray -resize " + frame + "! -blur 0x2";
    };
    auto table = [&](const char* levels) {
        return std::string("-size 375x500 plasma:gray0-gray100 -colorspace gray -auto-level +level ") + levels +
               " -resize " + frame + "! -blur 0x2";
    };
    const struct {
        const char* name;
        std::string desk;
        bool shadow;   // the page casts a shadow 30 levels deep to its right and below
    } desks[] = {
        {"light desk", mottled("gray76-gray86"), false},
        {"light table", mottled("gray84-gray92"), false},
        {"light table, shadowed", mottled("gray84-gray92"), true},
        {"light table 214-235", table("84%,92%"), false},
        {"light table 214-235, shadowed", table("84%,92%"), true},
        {"bright light table 232-248, shadowed", table("91%,97.3%"), true},
        {"page-white table 240-252, shadowed", table("94.1%,98.8%"), true},
        {"white-ish desk", "-size " + frame + " xc:gray92", false},
        {"dark desk", mottled("gray15-gray30"), false},
    };
    // The page's corners in the photograph: top-left, top-right,
    // bottom-right, bottom-left.
    struct Pose {
        double x[4], y[4];
    };
    const Pose poses[] = {
        {{180, 1330, 1390, 120}, {150, 210, 1870, 1800}},
        {{260, 1240, 1420, 80}, {140, 140, 1890, 1890}},
    };
    struct Scene {
        std::string name, desk;
        bool shadow;
        Pose pose;
        const char* paper;   // ImageMagick's change to the page's levels
        bool edgesShow;      // false: the crop need only hold the page
    };
    std::vector<Scene> scenes;
    for (const auto& d : desks)
        for (const Pose& pose : poses) scenes.push_back({d.name, d.desk, d.shadow, pose, "", true});
    // The page-white table without a shadow: below the page the desk is
    // 3 to 4 levels under the paper (2 noise deviations), an edge that
    // cannot be seen. The crop holds the page and stays in the photograph.
    scenes.push_back({"page-white table 240-252", table("94.1%,98.8%"), false, poses[0], "", false});
    scenes.push_back({"page-white table 240-252", table("94.1%,98.8%"), false, poses[1], "", true});
    // A page 30 levels darker than the light table, its left edge a few
    // pixels from the photograph's border (nearer than the scans start):
    // the ends of its text lines are no side.
    scenes.push_back({"light table 235-252, darker paper", table("92%,99%"), false,
                      {{12, 1450, 1490, 6}, {60, 20, 1980, 1900}}, "+level 0,88%", true});
    const char* corners[4][2] = {
        {"CSkewDetect.tetragon_crop_top_left_x.Double", "CSkewDetect.tetragon_crop_top_left_y.Double"},
        {"CSkewDetect.tetragon_crop_top_right_x.Double", "CSkewDetect.tetragon_crop_top_right_y.Double"},
        {"CSkewDetect.tetragon_crop_bottom_right_x.Double", "CSkewDetect.tetragon_crop_bottom_right_y.Double"},
        {"CSkewDetect.tetragon_crop_bottom_left_x.Double", "CSkewDetect.tetragon_crop_bottom_left_y.Double"},
    };
    for (const Scene& c : scenes) {
        const Pose& pose = c.pose;
        const std::string what =
            c.name + " at " + std::to_string(int(pose.x[0])) + "," + std::to_string(int(pose.y[0]));
        const double sx[4] = {0, double(page.width - 1), double(page.width - 1), 0};
        const double sy[4] = {0, 0, double(page.height - 1), double(page.height - 1)};
        std::ostringstream map, shadow;
        for (int k = 0; k < 4; ++k) {
            map << sx[k] << "," << sy[k] << " " << pose.x[k] << "," << pose.y[k] << " ";
            shadow << sx[k] << "," << sy[k] << " " << pose.x[k] + 14 << "," << pose.y[k] + 16 << " ";
        }
        const std::string scan = Scratch() / "camera.ppm";
        // The desk is rendered once for all its scenes (the same pixels as
        // rendering it in the same call).
        const std::string deskFile = testsupport::RenderedFile(kConvert + " -seed 57 " + c.desk + " '{out}'", ".miff");
        ASSERT_FALSE(deskFile.empty()) << what;
        // The shadow: the page's outline moved right and down, black at
        // 13 % (30 levels on a desk near 235), its rim softened.
        const std::string cast =
            c.shadow ? " \\( '" + page.path +
                           "' -fill black -colorize 100 -alpha set -channel A -evaluate set 13% +channel"
                           " -virtual-pixel transparent -define distort:viewport=" + frame +
                           "+0+0 -distort Perspective '" + shadow.str() +
                           "' -channel A -blur 0x4 +channel \\) -composite"
                     : "";
        MustRun(kConvert + " -seed 57 '" + deskFile + "'" + cast + " \\( '" + page.path + "' " + c.paper +
                " -alpha set -virtual-pixel transparent -define distort:viewport=" + frame +
                "+0+0 -distort Perspective '" + map.str() + "' \\) -composite -attenuate 0.1 +noise Gaussian"
                " -depth 8 -type TrueColor '" + scan + "'");
        ImageOwner im = ReadPnm(scan, 150);
        ASSERT_FALSE(im.empty());
        EngineImage f = *im;
        EngineImage out{};
        char report[20000] = {};
        dump = StoreDump{};
        ASSERT_EQ(OZMT_ProcessPage("_DeviceType_2_DoSkewCorrectionPage__DoCropCorrection_", report, sizeof report,
                                   &f, &out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0)
            << report;
        OZMT_ReleaseImage(&out);
        double x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            x[k] = y[k] = -1e9;
            for (const auto& [key, value] : dump.doubles) {
                if (key.second == corners[k][0]) x[k] = value;
                if (key.second == corners[k][1]) y[k] = value;
            }
            // A crop reaches no farther than the photograph.
            EXPECT_TRUE(x[k] >= 0 && x[k] <= W - 1 && y[k] >= 0 && y[k] <= H - 1)
                << what << ", corner " << k << " at " << x[k] << "," << y[k];
        }
        double worst = 0;
        for (int k = 0; k < 4; ++k) {
            const double e = std::hypot(x[k] - pose.x[k], y[k] - pose.y[k]);
            worst = std::max(worst, e);
            if (c.edgesShow) {
                EXPECT_LT(e, 20.0) << what << ", corner " << k << " at " << x[k] << "," << y[k];
                continue;
            }
            // The page lies inside the crop: each of its corners on the inner
            // side of the crop's sides (clockwise), or within 3 px of them.
            const int next = (k + 1) % 4;
            const double len = std::hypot(x[next] - x[k], y[next] - y[k]);
            for (int j = 0; j < 4; ++j) {
                const double cross = (x[next] - x[k]) * (pose.y[j] - y[k]) - (y[next] - y[k]) * (pose.x[j] - x[k]);
                EXPECT_GT(cross / len, -3.0) << what << ": page corner " << j << " outside crop side " << k;
            }
        }
        std::printf("camera %s: worst corner %.1f px\n", what.c_str(), worst);
    }
    ProcessPage_SetStoreHook(nullptr, nullptr);
}

}  // namespace
