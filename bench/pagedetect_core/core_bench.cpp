// The core page model (CSkwDet_FitPageToEdges) on an A4 colour page at 300
// dpi (2480 x 3508) turned by 1.5 degrees, with half an inch of scanner
// background round it: once on a dark background with pixel noise, once on
// a light textured one; and, with rectangularisation detection on, the
// same page seen in perspective on the dark background (the non-rectangular
// model fits, tests and straightens it in every pass). The background model
// comes from the image corners before the timing; the timed call scans,
// fits, tests and cleans up as the per-side driver would run it.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDetCore.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "support/side_render.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi
constexpr double kMarginInches = 0.5;

const testsupport::RenderedSide& Side(bool dark, bool perspective = false) {
    static testsupport::RenderedSide sides[3];
    static bool made[3] = {false, false, false};
    const int k = perspective ? 2 : dark ? 0 : 1;
    if (made[k]) return sides[k];
    testsupport::SideScene s;
    s.bits = 24;
    s.dpi = kDpi;
    s.width = kWidth;
    s.height = kHeight;
    s.pageWidth = kWidth - 2 * kMarginInches * kDpi;
    s.pageHeight = kHeight - 2 * kMarginInches * kDpi;
    s.angle = 1.5;
    s.background = dark ? ColorBGR{30, 32, 34} : ColorBGR{196, 200, 204};
    s.backgroundNoise = 3;
    s.backgroundTexture = dark ? 0 : 18;
    s.paper = ColorBGR{246, 247, 248};
    if (perspective) {
        // Corners pulled in by up to a third of an inch: about 2 degrees off square.
        const double m = kMarginInches * kDpi;
        s.useCorners = true;
        s.corners = Tetragon{m + 60, m, kWidth - m - 40, m + 50, m, kHeight - m, kWidth - m, kHeight - m - 30};
    }
    sides[k] = testsupport::RenderSide(s);
    made[k] = true;
    return sides[k];
}

void FitPage(benchmark::State& state, bool dark, bool perspective = false) {
    testsupport::RenderedSide side = Side(dark, perspective);
    EngineImage image = side.View();
    Attr_ClearAll();
    Attr_SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, 1);
    PageDetectSettings settings{};
    if (CSkwDet_LoadSettings(ATTR_STORE_PAGE, 24, 1, &settings, nullptr) != 0) std::abort();
    settings.offsets_left = settings.offsets_right = settings.offsets_top = settings.offsets_bottom = 3;
    settings.do_rectangularization_detection = perspective ? 1 : 0;
    BkgCornerStats bkg{};
    CSkwDet_CornerBkgStats(image, 0, settings, &bkg);
    const uint8_t levels[3] = {static_cast<uint8_t>(bkg.channel[0][BKG_LEVEL]),
                               static_cast<uint8_t>(bkg.channel[1][BKG_LEVEL]),
                               static_cast<uint8_t>(bkg.channel[2][BKG_LEVEL])};
    EdgeFitRecord main{}, second{};
    if (EdgeFit_Alloc(kWidth, kHeight, &main) != 0) std::abort();
    double dev90 = 0;
    int32_t attempted = 0, detected = 0;
    PageCorners crop{}, page{};
    SideCurve curves[4]{};
    RectGeometry rect{};
    SkewGeometry geometry{};
    const CorePageOutputs out{&dev90, &attempted, &detected, &crop, curves, &rect, &geometry, &page, &second, &main};
    for (auto _ : state) {
        main.xStep = main.yStep = settings.step_black_bkg;
        main.extraCount = 0;
        if (CSkwDet_FitPageToEdges(image, settings, &bkg, levels, out) != 0 || page.found != 1) std::abort();
        if (perspective && detected != 1) std::abort();
        benchmark::DoNotOptimize(geometry.Angle);
    }
    EdgeFit_Free(&main);
    EdgeFit_Free(&second);
    Attr_FreeAll();
}

void BM_FitPageToEdgesDarkBkg(benchmark::State& state) { FitPage(state, true); }
void BM_FitPageToEdgesLightBkg(benchmark::State& state) { FitPage(state, false); }
void BM_FitPageToEdgesPerspective(benchmark::State& state) { FitPage(state, true, true); }

}  // namespace

BENCHMARK(BM_FitPageToEdgesDarkBkg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPageToEdgesLightBkg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPageToEdgesPerspective)->Unit(benchmark::kMillisecond);
