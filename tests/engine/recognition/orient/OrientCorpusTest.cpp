// Orientation of pages other programs made: ten layouts rendered by
// ImageMagick (italic and serif faces, tables, sparse pages, 7 to 20 points,
// at 300 dpi), each turned by 0 to 3 quarter turns. The module must find at
// least 39 of the 40 turns. Tesseract's orientation detection reads the same
// pages where its script data is installed: one turn of every other layout
// (all 40 with TESSIVANE_ORIENT_PEER_ALL=1, since it is slow). Page processing with
// automatic orientation reports the turn it applied.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/geometry/GeometryTestUtil.h"
#include "engine/recognition/orient/CAOrient.h"
#include "support/PageRoad.h"

namespace {

constexpr int kDpi = 300;

const char* const kProse =
    "The committee met on the third of the month to review the accounts of the previous quarter. Revenue rose by "
    "four per cent against the same period last year, while costs held steady in every department but transport. "
    "Members asked for a fuller account of the delays at the northern depot and for a plan to reduce overtime.";

struct Layout {
    const char* name;
    std::string draw;   // ImageMagick arguments that make the upright page (gray or colour)
};

std::string Caption(const char* font, int points, int width, const std::string& text) {
    return "-density 300 -units PixelsPerInch -background white -fill black -font " + std::string(font) +
           " -pointsize " + std::to_string(points) + " -size " + std::to_string(width) + "x caption:'" + text +
           "' -bordercolor white -border 120";
}

// A ruled table of rows x 4 cells of short words and figures.
std::string Table(const char* font, int points, int rows) {
    const int cellW = 420, cellH = points * 300 / 72 * 2, w = 4 * cellW, h = rows * cellH;
    std::string s = "-size " + std::to_string(w + 240) + "x" + std::to_string(h + 240) +
                    " xc:white -density 300 -fill none -stroke black -strokewidth 3";
    for (int r = 0; r <= rows; ++r)
        s += " -draw 'line 120," + std::to_string(120 + r * cellH) + " " + std::to_string(120 + w) + "," +
             std::to_string(120 + r * cellH) + "'";
    for (int c = 0; c <= 4; ++c)
        s += " -draw 'line " + std::to_string(120 + c * cellW) + ",120 " + std::to_string(120 + c * cellW) + "," +
             std::to_string(120 + h) + "'";
    s += " -stroke none -fill black -font " + std::string(font) + " -pointsize " + std::to_string(points);
    const char* const words[] = {"Invoice", "Amount", "Quantity", "Delivery", "Total", "Station", "Weight", "Date"};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) {
            const std::string cell = c == 0 ? words[(r * 3) % 8] : std::to_string(1000 + r * 137 + c * 29) + ".50";
            s += " -annotate +" + std::to_string(140 + c * cellW) + "+" + std::to_string(120 + r * cellH + cellH * 2 / 3) +
                 " '" + cell + "'";
        }
    return s;
}

std::vector<Layout> Layouts() {
    return {
        {"serif italic 11 pt", Caption("DejaVu-Serif-Italic", 11, 1800, kProse)},
        {"serif 12 pt", Caption("Liberation-Serif", 12, 1800, kProse)},
        {"italic serif 10 pt", Caption("Nimbus-Roman-Italic", 10, 1600, kProse)},
        {"table 9 pt", Table("DejaVu-Sans", 9, 8)},
        {"serif table 10 pt", Table("Liberation-Serif", 10, 6)},
        {"sparse letterhead 14 pt",
         "-size 2000x2600 xc:white -density 300 -fill black -font Liberation-Sans -pointsize 14 "
         "-annotate +200+300 'Northern Depot Ltd' -pointsize 10 -annotate +200+420 '12 Harbour Road, Leith' "
         "-annotate +1300+2300 'Signed for the board'"},
        {"small sans 7 pt", Caption("DejaVu-Sans", 7, 1400, kProse)},
        {"heading 20 pt and body", Caption("Liberation-Sans-Bold", 20, 1800, "Quarterly Report of the Board") +
                                      " \\( " + Caption("Liberation-Sans", 10, 1800, kProse) + " \\) -append"},
        {"mono 10 pt", Caption("DejaVu-Sans-Mono", 10, 1800, kProse)},
        {"bold serif italic 16 pt", Caption("DejaVu-Serif-Bold-Italic", 16, 1800, "Minutes of the meeting held in "
                                                                              "the town hall on the third of May")},
    };
}

bool PeerInstalled() {
    return geomtest::Run("tesseract --list-langs 2>/dev/null").find("osd") != std::string::npos;
}

// Tesseract's "Orientation in degrees" of a page: 90 x the clockwise
// quarter turns it was given; -1 when it gives none.
int PeerTurns(const std::string& path) {
    const std::string out = geomtest::Run("OMP_THREAD_LIMIT=1 tesseract " + path + " - --psm 0 2>&1");
    const size_t at = out.find("Orientation in degrees:");
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + std::strlen("Orientation in degrees:")) / 90;
}

class OrientCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = std::make_unique<geomtest::ScratchDir>(); }
    static void TearDownTestSuite() {
        for (ImageOwner& page : upright_) page = ImageOwner();
        dir_.reset();
    }
    void SetUp() override {
        Attr_FreeAll();
        Attr_ClearAll();
        ASSERT_EQ(CAOrient_LoadSettings(0, &settings_, ""), ENGINE_OK);
    }
    void TearDown() override {
        Attr_FreeAll();
        Attr_ClearAll();
        OrientNet_FreeSlots();
    }
    // Layout index's page turned clockwise by turns quarter turns: each
    // layout is rendered once in 1 bit (on first need) and turned in memory.
    static ImageOwner Page(int index, int turns) {
        ImageOwner& upright = upright_[size_t(index)];
        if (upright.empty()) {
            const std::string path = *dir_ / ("page" + std::to_string(index) + ".pbm");
            geomtest::MustRun("MAGICK_THREAD_LIMIT=1 /usr/bin/convert " + Layouts()[size_t(index)].draw +
                              " -colorspace gray -threshold 50% " + path);
            upright = geomtest::ReadPnm(path, kDpi);
            if (upright.empty()) return ImageOwner();
        }
        return test_support::TurnedClockwise(*upright, turns);
    }
    // The page as a file, for the peer.
    static std::string PageFile(int index, int turns, const EngineImage& page) {
        const std::string path = *dir_ / ("page" + std::to_string(index) + "-" + std::to_string(turns) + ".pbm");
        geomtest::WritePnm(page, path);
        return path;
    }

    static constexpr int kLayouts = 10;
    static std::unique_ptr<geomtest::ScratchDir> dir_;
    static ImageOwner upright_[kLayouts];
    OrientSettings settings_{};
};

std::unique_ptr<geomtest::ScratchDir> OrientCorpus::dir_;
ImageOwner OrientCorpus::upright_[OrientCorpus::kLayouts];

TEST_F(OrientCorpus, FindsTheTurnOfPagesInManyFacesAndLayouts) {
    const std::vector<Layout> layouts = Layouts();
    ASSERT_EQ(layouts.size(), size_t(kLayouts));
    const bool peer = PeerInstalled(), peerAll = std::getenv("TESSIVANE_ORIENT_PEER_ALL") != nullptr;
    int right = 0, cases = 0, peerRight = 0, peerCases = 0;
    std::string misses;
    for (size_t i = 0; i < layouts.size(); ++i)
        for (int turns = 0; turns < 4; ++turns) {
            ImageOwner page = Page(int(i), turns);
            ASSERT_FALSE(page.empty()) << layouts[i].name;
            const Tetragon whole = {0, 0, double(page->width), 0, 0, double(page->height), double(page->width),
                                    double(page->height)};
            OrientResult r{};
            int64_t votes[4] = {};
            ASSERT_EQ(CAOrient_ClassifyPage(*page, &settings_, whole, &r, votes), ENGINE_OK);
            ++cases;
            right += r.orientation == turns;
            if (r.orientation != turns)
                misses += std::string(layouts[i].name) + " turned " + std::to_string(turns) + ": code " +
                          std::to_string(r.orientation) + " votes " + std::to_string(votes[0]) + " " +
                          std::to_string(votes[1]) + " " + std::to_string(votes[2]) + " " +
                          std::to_string(votes[3]) + "\n";
            if (peer && (peerAll || (i % 2 == 0 && turns == int(i / 2 % 4)))) {
                ++peerCases;
                peerRight += PeerTurns(PageFile(int(i), turns, *page)) == turns;
            }
        }
    std::printf("orientation: %d of %d right; tesseract OSD %d of %d\n%s", right, cases, peerRight, peerCases,
                misses.c_str());
    EXPECT_GE(right, 39) << misses;
}

// Page processing with automatic orientation turns the page upright and says
// so: the module's line, then the turn on a line of its own.
TEST_F(OrientCorpus, TheReportSaysWhichTurnWasApplied) {
    InitEngine();
    for (int turns : {0, 1, 3}) {
        ImageOwner page = Page(1, turns);
        ASSERT_FALSE(page.empty());
        char report[8192] = {};
        EngineImage in = *page, out;
        Image_Clear(&out);
        ASSERT_EQ(OZMT_ProcessPage("_Do90DegreeRotation_4", report, sizeof report, &in, &out, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                  0);
        Image_Free(&out);
        const std::string text = report;
        const size_t done = text.find("Auto Orientation Done\n");
        ASSERT_NE(done, std::string::npos) << text;
        const std::string next = text.substr(done + std::strlen("Auto Orientation Done\n"));
        // Turned clockwise by turns, the page goes back counter-clockwise.
        EXPECT_EQ(next.find("   Turned " + std::to_string(90 * turns) + " degrees counter-clockwise\n"), 0u) << text;
    }
}

}  // namespace
