// Punch-hole detection and fill on A4 pages at 300 dpi: text-like strokes
// on paper inside a 0.3-inch dark backing, three 1/4-inch holes 0.5 inch from
// the left edge at a 4.25-inch pitch. Detection runs on the page as the
// module gets it (its own mask and copies included); the fill paints the
// found holes into a copy of the page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "bench/support/engine_pages.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/holes/CHoleDet.h"
#include "engine/geometry/holes/CHoleFil.h"

namespace {

constexpr int kDpi = 300;
constexpr int kBacking = 90;          // 0.3 inch of scanner backing round the page
constexpr uint8_t kBackingLevel = 35;
constexpr int kTextMargin = 300;      // no strokes within an inch of the page edge

// One synthetic page with what detection must be told about it: the paper's corners inside the
// image and the level statistics of the backing round it.
struct Page {
    EngineImage image;
    Tetragon page;
    ScannerBkgInfo backing;
};

// Starts from a page of text strokes and repaints by position: backing and holes get the dark
// level, a strip inside the paper's edge gets plain paper, and the pixels further in keep their
// strokes.
Page MakePage(int bits) {
    const int channels = bits == 24 ? 3 : 1;
    Page p{BenchTextPageImage(bits, channels, 7, false), {}, {}};
    EngineImage& im = p.image;
    const int px = channels;
    const int w = im.width, h = im.height;
    // Both ends are inclusive paper coordinates: a width of 2480 gives paper from 90 to 2389.
    const double left = kBacking, right = w - 1 - kBacking, top = kBacking, bottom = h - 1 - kBacking;
    // The pitch is 1275 pixels, so a height of 3508 puts the centres at rows 479, 1754 and 3029.
    const double holes[3] = {h / 2.0 - 4.25 * kDpi, h / 2.0, h / 2.0 + 4.25 * kDpi};
    for (int y = 0; y < h; ++y) {
        uint8_t* r = im.rows[y];
        for (int x = 0; x < w; ++x) {
            const bool outside = x < left || x > right || y < top || y > bottom;
            bool hole = false;
            // The centre column is 90 + 150 = 240 and the radius 37.5 pixels, so a hole spans
            // columns 203 to 277 on its middle row.
            for (double cy : holes) hole = hole || std::hypot(x - (left + 0.5 * kDpi), y - cy) <= 0.125 * kDpi;
            const bool margin = x < left + kTextMargin || x > right - kTextMargin || y < top + kTextMargin ||
                                y > bottom - kTextMargin;
            for (int c = 0; c < px; ++c) {
                uint8_t& v = r[x * px + c];
                // Holes must be tested before the margin: they lie wholly inside the left margin
                // strip, which ends at column 390, and would otherwise be painted as paper.
                if (outside || hole) v = kBackingLevel;
                else if (margin) v = 238;
            }
        }
    }
    // Corner order is top-left, top-right, bottom-left, bottom-right.
    p.page = Tetragon{left, top, right, top, left, bottom, right, bottom};
    p.backing.stats_done = 1;
    p.backing.Median = ColorBGR{kBackingLevel, kBackingLevel, kBackingLevel};
    p.backing.Max = ColorBGR{kBackingLevel + 30, kBackingLevel + 30, kBackingLevel + 30};
    return p;
}

// Empties the attribute store first, so settings left by an earlier benchmark cannot leak into
// this one.
HoleDetSettings DetectSettings() {
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
    HoleDetSettings s{};
    CHoleDet_LoadSettings(ATTR_STORE_FRONT_DATA, &s);
    return s;
}

// The first call builds both pages, whichever depth is asked for; callers make it before their
// timing loop.
const Page& PageOf(int bits) {
    static const Page gray = MakePage(8), colour = MakePage(24);
    return bits == 8 ? gray : colour;
}

void Detect(benchmark::State& state, int bits) {
    const Page& p = PageOf(bits);
    const HoleDetSettings s = DetectSettings();
    EngineImage image = p.image;
    HolesInfo holes{};
    for (auto _ : state) {
        CHoleDet_FindHoles(MODULE_ONE_SIDE, &s, p.page, p.backing, &image, &holes, nullptr, Tetragon{},
                           ScannerBkgInfo{}, nullptr, nullptr);
        benchmark::DoNotOptimize(holes.count);
    }
    // Counts the last iteration's entries with a positive kind; three holes were painted.
    int found = 0;
    for (int i = 0; i < holes.count; ++i) found += holes.holes[i].kind > 0;
    state.counters["holes"] = found;
}

void Fill(benchmark::State& state, int bits) {
    const Page& p = PageOf(bits);
    const HoleDetSettings s = DetectSettings();
    EngineImage image = p.image;
    HolesInfo holes{};
    // Detection runs once, outside the timing, to supply the holes to fill.
    CHoleDet_FindHoles(MODULE_ONE_SIDE, &s, p.page, p.backing, &image, &holes, nullptr, Tetragon{},
                       ScannerBkgInfo{}, nullptr, nullptr);
    HoleFilSettings f{};
    CHoleFil_LoadSettings(ATTR_STORE_PAGE, &f);
    EngineImage copy;
    Image_Clear(&copy);
    Image_Duplicate(p.image, &copy);
    for (auto _ : state) {
        // Filling alters the copy, so each iteration restores the holes first, with the clock
        // stopped.
        state.PauseTiming();
        Image_CopyPixelsInto(p.image, &copy);
        state.ResumeTiming();
        CHoleFil_FillHoles(&f, p.page, &holes, &copy);
    }
    Image_Free(&copy);
}

void BM_HoleDetectGray(benchmark::State& state) { Detect(state, 8); }
void BM_HoleDetectColour(benchmark::State& state) { Detect(state, 24); }
void BM_HoleFillGray(benchmark::State& state) { Fill(state, 8); }
void BM_HoleFillColour(benchmark::State& state) { Fill(state, 24); }

BENCHMARK(BM_HoleDetectGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoleDetectColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoleFillGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoleFillColour)->Unit(benchmark::kMillisecond);

}  // namespace
