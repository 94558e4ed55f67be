// Colour detection on pages ImageMagick renders: text pages with a few
// square centimetres of saturated colour (a heading, a stamp, a logo, a
// highlighted line, a small picture) are colour; black or gray text on white,
// cream and recycled paper, a bitonal page, a gray picture, a table on a
// bluish scanner background and a JPEG of black text are not. Page
// detection finds no page edge on a white page without scanner background
// and puts the page at the first ink, so a heading there lies on the page's
// side. A saturation count by ImageMagick runs on the same
// pages beside the detector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CleanupTestUtil.h"
#include "engine/cleanup/CColrDet.h"
#include "engine/core/frame/Ozmt.h"
#include "support/PageRoad.h"

namespace {

using namespace cleanuptest;

constexpr int kDpi = 200;
StoreDump g_dump;

// Eight lines of body text as ImageMagick's annotate text ("\n" breaks).
const char* const kBody =
    "The committee met on the third of the month to review\\n"
    "the accounts of the previous quarter. Revenue rose by\\n"
    "four per cent against the same period last year, while\\n"
    "costs held steady in every department but transport.\\n"
    "Members asked for a fuller account of the delays at the\\n"
    "northern depot and for a plan to reduce overtime before\\n"
    "the winter. The chair thanked the staff for their work\\n"
    "and closed the meeting at half past four in the afternoon.";

struct PageCase {
    const char* name;
    const char* paper;    // canvas and its texture
    const char* extra;    // what is drawn besides the body text
    const char* after;    // applied to the finished page
    bool colour;
};

// Letter pages at 200 dpi; ImageMagick's -density makes point sizes real.
const PageCase kPages[] = {
    {"red heading", "xc:white", "-font DejaVu-Sans-Bold -pointsize 18 -fill '#D01010' -annotate +150+350 'Quarterly Report'",
     "", true},
    {"blue heading", "xc:white", "-font DejaVu-Sans-Bold -pointsize 14 -fill '#1840B0' -annotate +150+350 'Minutes of the Meeting'",
     "", true},
    {"red stamp", "xc:white",
     "-fill none -stroke '#C02030' -strokewidth 7 -draw 'circle 1200,1700 1200,1815' -stroke none -fill '#C02030' "
     "-font DejaVu-Sans-Bold -pointsize 16 -annotate -15x-15+1105+1725 'PAID'",
     "", true},
    {"stamp on cream", "xc:'#F2EBDA' +noise Gaussian -attenuate 0.3",
     "-fill none -stroke '#A02838' -strokewidth 6 -draw 'rectangle 1000,1600 1450,1760' -stroke none -fill '#A02838' "
     "-font DejaVu-Sans-Bold -pointsize 14 -annotate +1040+1710 'RECEIVED'",
     "", true},
    {"logo", "xc:white",
     "-fill '#1E50C8' -draw 'rectangle 1350,150 1510,310' -fill '#F0A020' -draw 'circle 1430,230 1430,280'", "", true},
    {"highlighted line", "xc:white", "-fill '#FFF060' -draw 'rectangle 145,610 1150,650'", "", true},
    {"small picture", "xc:white", "-seed 7 \\( -size 240x300 plasma:red-blue \\) -geometry +1300+1500 -composite", "", true},

    {"black text", "xc:white", "", "", false},
    {"cream paper", "xc:'#F3ECDB' +noise Gaussian -attenuate 0.4", "", "", false},
    {"recycled paper", "xc:'#D9D6CE' +noise Gaussian -attenuate 0.6",
     "-fill '#77736B' -draw 'point 300,900' -draw 'circle 900,1500 902,1502' -draw 'circle 1300,700 1301,701'", "", false},
    {"bitonal", "xc:white", "", "-colorspace gray -threshold 55% -colorspace sRGB -type TrueColor", false},
    {"gray picture", "xc:white",
     "-seed 3 \\( -size 500x400 plasma:red-blue -colorspace gray -colorspace sRGB \\) -geometry +1000+1450 -composite "
     "-font DejaVu-Sans-Bold -pointsize 18 -fill '#505050' -annotate +150+350 'Quarterly Report'",
     "", false},
    {"gray table", "xc:white",
     "-fill '#DDDDDD' -draw 'rectangle 140,1500 1560,1560' -fill none -stroke black -strokewidth 3 "
     "-draw 'rectangle 140,1500 1560,1800' -draw 'line 700,1500 700,1800'",
     "-bordercolor '#283040' -border 50", false},   // on a bluish scanner background
    {"jpeg of text", "xc:white", "-font DejaVu-Sans-Bold -pointsize 18 -fill black -annotate +150+350 'Quarterly Report'",
     "-quality 40 -sampling-factor 2x2", false},
};

std::string Render(const geomtest::ScratchDir& dir, const PageCase& c, int index) {
    const std::string base = dir / ("page" + std::to_string(index));
    const std::string jpeg = std::string(c.after).find("-quality") != std::string::npos ? base + ".jpg" : base + ".ppm";
    geomtest::MustRun(std::string("/usr/bin/convert -size 1700x2200 -density ") + std::to_string(kDpi) + " " + c.paper +
                      " -font DejaVu-Serif -pointsize 11 -fill black -annotate +150+500 '" + kBody +
                      "' -annotate +150+1100 '" + kBody + "' " + c.extra + " " + c.after + " -depth 8 " + jpeg);
    if (jpeg != base + ".ppm") geomtest::MustRun("/usr/bin/convert " + jpeg + " -depth 8 " + base + ".ppm");
    return base + ".ppm";
}

// The peer: pixels of saturation above 40 % and brightness above 25 % after
// a 3 x 3 median (which removes JPEG fringes), more than 0.2 cm2 of them.
bool SaturationSaysColour(const std::string& ppm) {
    const std::string out = geomtest::MustRun(
        "/usr/bin/convert " + ppm + " -scale 50% -statistic median 3x3 -colorspace HSB -separate -delete 0 "
        "-threshold 40% -compose multiply -composite -format '%[fx:mean*w*h]' info:");
    const double pixels = std::stod(out);
    const double area = 0.2 / (2.54 * 2.54) * kDpi * kDpi / 4;   // at half the resolution
    return pixels > area;
}

// Runs the page through page processing with colour detection on: 1 when it
// comes out in colour, 0 bitonal; the detector's content code in *content.
int ProcessedInColour(const EngineImage& page, int32_t* content) {
    *content = -1;
    ProcessPage_SetStoreHook(TakeStoreDump, &g_dump);
    char report[8192];
    EngineImage out;
    Image_Clear(&out);
    EngineImage in = page;
    const int32_t rc = OZMT_ProcessPage("_DoColorDetection_", report, sizeof report, &in, &out, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    ProcessPage_SetStoreHook(nullptr, nullptr);
    EXPECT_EQ(rc, 0) << report;
    const auto it = g_dump.ints.find({ATTR_STORE_FRONT_DATA, "CColrDet.ColorContent.Int"});
    if (it != g_dump.ints.end()) *content = it->second;
    const int colour = out.bits == 24 ? 1 : 0;
    Image_Free(&out);
    return colour;
}

TEST(ColorDetectCorpus, SaturatedColourOfAFewSquareCentimetresMakesThePageColour) {
    InitEngine();
    geomtest::ScratchDir dir;
    int ours = 0, peer = 0, index = 0;
    std::string misses;
    for (const PageCase& c : kPages) {
        const std::string ppm = Render(dir, c, index++);
        ImageOwner page = geomtest::ReadPnm(ppm, kDpi);
        ASSERT_FALSE(page.empty()) << c.name;
        int32_t content = 0;
        const bool colour = ProcessedInColour(*page, &content) == 1;
        const bool peerColour = SaturationSaysColour(ppm);
        ours += colour == c.colour;
        peer += peerColour == c.colour;
        if (colour != c.colour) misses += std::string(" ") + c.name + " (content " + std::to_string(content) + ")";
        EXPECT_EQ(colour, c.colour) << c.name << " content " << content;
    }
    std::printf("colour detection: %d of %zu pages right; ImageMagick saturation count %d\n", ours, std::size(kPages),
                peer);
    EXPECT_EQ(peer, int(std::size(kPages))) << "the saturation count is the reference of this corpus";
    EXPECT_EQ(ours, int(std::size(kPages))) << misses;
}

}  // namespace
