// Punched pages for the hole tests: a page on a dark scanner backing, drawn
// by the side renderer (tests/support/side_render.h) with punch holes placed
// in page inches, the holes' truth in image pixels, and the detector's
// settings and background statistics as the pipeline hands them over.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/holes/CHoleDet.h"
#include "support/side_render.h"

namespace holetest {

using testsupport::RenderedSide;
using testsupport::SceneHole;
using testsupport::SideScene;

// A hole in page inches: centre from the page's top-left corner, diameter
// (width) or width x height for a rectangle.
struct PageHole {
    double u, v;
    double width, height = 0.0;
    bool round = true;
};

struct PunchedPage {
    int dpi = 300;
    double widthInches = 5.5, heightInches = 6.5;
    double marginInches = 0.4;   // backing shown round the page
    double angle = 0.0;
    int bits = 8;
    ColorBGR paper{245, 245, 245};
    ColorBGR backing{40, 40, 40};
    std::vector<PageHole> holes;
    double contentMarginInches = 1.0;
    uint32_t seed = 3;
};

struct Punched {
    RenderedSide side;
    std::vector<SceneHole> truth;   // hole centres and sizes in image pixels
};

inline Punched Render(const PunchedPage& p) {
    SideScene s;
    s.dpi = p.dpi;
    s.bits = p.bits;
    s.pageWidth = p.widthInches * p.dpi;
    s.pageHeight = p.heightInches * p.dpi;
    s.width = int(std::lround((p.widthInches + 2 * p.marginInches) * p.dpi));
    s.height = int(std::lround((p.heightInches + 2 * p.marginInches) * p.dpi));
    s.angle = p.angle;
    s.paper = p.paper;
    s.background = p.backing;
    s.backgroundNoise = 2.0;
    s.paperNoise = 2.0;
    s.contentMargin = p.contentMarginInches * p.dpi;
    s.glyphHeight = 0.04 * p.dpi;
    s.linePitch = 0.08 * p.dpi;
    s.seed = p.seed;
    // Page inches to image pixels along the turned page.
    const double a = p.angle * M_PI / 180, c = std::cos(a), si = std::sin(a);
    const double cx = (s.width - 1) / 2.0, cy = (s.height - 1) / 2.0;
    std::vector<SceneHole> truth;
    for (const PageHole& h : p.holes) {
        const double du = (h.u - p.widthInches / 2) * p.dpi, dv = (h.v - p.heightInches / 2) * p.dpi;
        SceneHole sh;
        sh.centerX = cx + du * c - dv * si;
        sh.centerY = cy + du * si + dv * c;
        sh.width = h.width * p.dpi;
        sh.height = h.height * p.dpi;
        sh.round = h.round;
        sh.angle = p.angle;
        truth.push_back(sh);
    }
    s.holes = truth;
    return Punched{testsupport::RenderSide(s), truth};
}

// The backing's statistics as page detection leaves them.
inline ScannerBkgInfo Backing(const PunchedPage& p) {
    ScannerBkgInfo b{};
    b.stats_done = 1;
    b.Scanner_Bkg_Bitdepth = p.bits;
    b.Scanner_Bkg_Num = 1000;
    b.Min = ColorBGR{uint8_t(p.backing.blue - 10), uint8_t(p.backing.green - 10), uint8_t(p.backing.red - 10)};
    b.Median = p.backing;
    b.Max = ColorBGR{uint8_t(p.backing.blue + 30), uint8_t(p.backing.green + 30), uint8_t(p.backing.red + 30)};
    b.Scanner_Bkg_Is_Black = 1;
    return b;
}

// An empty store with the front as the current side.
inline void FreshStore() {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
}

inline HoleDetSettings DetectDefaults() {
    FreshStore();
    HoleDetSettings s{};
    EXPECT_EQ(CHoleDet_LoadSettings(ATTR_STORE_FRONT_DATA, &s), 0);
    return s;
}

inline HolesInfo Detect(Punched& page, const PunchedPage& p, const HoleDetSettings& s) {
    HolesInfo holes{};
    EngineImage view = page.side.View();
    EXPECT_EQ(CHoleDet_FindHoles(MODULE_ONE_SIDE, &s, page.side.truth, Backing(p), &view, &holes, nullptr,
                                 Tetragon{}, ScannerBkgInfo{}, nullptr, nullptr),
              0);
    return holes;
}

inline std::vector<HoleRecord> Found(const HolesInfo& h) {
    std::vector<HoleRecord> out;
    for (int i = 0; i < h.count; ++i)
        if (h.holes[i].kind > 0) out.push_back(h.holes[i]);
    return out;
}

}  // namespace holetest
