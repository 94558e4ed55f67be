// Edge scanning of a bitonal A4 page at 300 dpi (2480 x 3508) turned by
// 1.5 degrees, with a margin of scanner background round it: once on a dark
// background (white page), once on a bright one (the page's outline in
// black). The page is drawn in code: a turned rectangle with stripes of
// "text" inside. The streak search of 1-bit images runs on the same pages.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDetScan.h"
#include "engine/geometry/pagedetect/CSkwDetStreaks.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi
constexpr double kAngle = 1.5 * 3.14159265358979 / 180.0;   // radians
constexpr int kMargin = 120;                                 // background, pixels

// Page pixels are set (white) on the dark image; the bright image is its
// inverse outside the page, with the page's border drawn black.
const EngineImage& Page(bool dark) {
    static EngineImage pages[2];
    static bool made[2] = {false, false};
    EngineImage& im = pages[dark ? 0 : 1];
    if (made[dark ? 0 : 1]) return im;
    Image_Clear(&im);
    Image_Alloc(&im, 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    const double hw = kWidth / 2.0 - kMargin, hh = kHeight / 2.0 - kMargin;
    const double c = std::cos(kAngle), s = std::sin(kAngle);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = im.rows[y];
        std::memset(row, 0, im.stride);
        for (int x = 0; x < kWidth; ++x) {
            const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            const bool inside = std::fabs(u) < hw && std::fabs(v) < hh;
            const bool text = inside && std::fabs(u) < hw - 150 && std::fabs(v) < hh - 150 &&
                              (static_cast<int>(v) / 12) % 3 == 0;
            const bool border = inside && (std::fabs(u) > hw - 6 || std::fabs(v) > hh - 6);
            const bool set = dark ? (inside && !text) : !(text || border);
            if (set) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    made[dark ? 0 : 1] = true;
    return im;
}

PageDetectSettings Defaults() {
    PageDetectSettings s;
    std::memset(&s, 0, sizeof s);
    s.bw_black_skip = 7;
    s.bw_white_skip = 2;
    s.step_black_bkg = 16;
    s.step_white_bkg = 4;
    s.medium_page_perimeter = 3000;
    s.large_page_perimeter = 4500;
    s.min_num_edge_neighbors_black_bkg = 10;
    s.min_num_edge_neighbors_white_bkg = 2;
    s.offsets_left = s.offsets_right = s.offsets_top = s.offsets_bottom = 2;
    s.max_edge_jump_mult = 10;
    s.min_page_rect_support = 20;
    s.min_num_lms_edges = 75;
    s.look_for_streaks = 1;
    s.lms_outside_margin = 2.0;
    s.thr_crop_crop = 18;
    s.passthrough_angle = 0.01;
    return s;
}

void ScanEdges(benchmark::State& state, bool dark) {
    const EngineImage& page = Page(dark);
    const PageDetectSettings settings = Defaults();
    EdgeFitRecord rec;
    EdgeFit_Alloc(kWidth, kHeight, &rec);
    for (auto _ : state) {
        SkewGeometry geometry{};
        PageCorners corners{};
        const EngineStatus st =
            CSkwDet_ScanEdges(page, settings, dark ? 0 : 255, &geometry, &corners, &rec);
        if (st != 0 || corners.found != 1) state.SkipWithError("no page found");
        benchmark::DoNotOptimize(geometry.Angle);
    }
    EdgeFit_Free(&rec);
}

void FindStreaks(benchmark::State& state, bool dark) {
    const EngineImage& page = Page(dark);
    StreakEntry list[100];
    for (auto _ : state) {
        int32_t count = 0;
        if (CSkwDet_FindStreaksBitonal(page, STREAK_SEARCH_ALL, 10, 100, list, &count) != 0)
            state.SkipWithError("streak search failed");
        benchmark::DoNotOptimize(count);
    }
}

void BM_ScanEdgesDarkBkg(benchmark::State& state) { ScanEdges(state, true); }
void BM_ScanEdgesBrightBkg(benchmark::State& state) { ScanEdges(state, false); }
void BM_FindStreaksBitonalDarkBkg(benchmark::State& state) { FindStreaks(state, true); }
void BM_FindStreaksBitonalBrightBkg(benchmark::State& state) { FindStreaks(state, false); }

BENCHMARK(BM_ScanEdgesDarkBkg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEdgesBrightBkg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStreaksBitonalDarkBkg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStreaksBitonalBrightBkg)->Unit(benchmark::kMillisecond);

}  // namespace
