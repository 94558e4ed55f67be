// Page detection of one side through its entry (CSkwDet_DetectPage) on an
// A4 colour page at 300 dpi (2480 x 3508) turned by 1.5 degrees, with half
// an inch of scanner background round it, on a light (paper 20 levels
// darker), a gray and a dark background, on a white lid as light as the
// paper, on a dark mottled backing, and filling the frame with no
// background at all; then the same detection followed by the deskew and
// crop that the pipeline runs next (CSkwCorr_CorrectImage with its loaded
// settings).
// Settings are the module's defaults with "auto_deskew" and "auto_crop" on,
// as the operations string's deskew and crop tags set them; the ByContent
// rows deskew by the content instead of the edges ("auto_deskew_content" on,
// "auto_deskew_edges" off), as the content deskew tag sets them. Every timed
// call checks its angle, so a bench that stops finding the page aborts
// instead of timing a fallback.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/geometry/CSkwCorr.h"
#include "engine/geometry/pagedetect/CSkwDetEntry.h"
#include "support/side_render.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi
constexpr double kMarginInches = 0.5;
constexpr double kAngle = 1.5;                             // degrees
// A found angle further than this from the rendered one means the page was
// not found (the fallback keeps angle 0).
constexpr double kAngleSlack = 0.05;                       // degrees

enum Background { WHITE = 0, GRAY = 1, DARK = 2, LID = 3, TEXTURED = 4, FRAME = 5, COUNT = 6 };

const testsupport::RenderedSide& Side(Background b) {
    static testsupport::RenderedSide sides[COUNT];
    static bool made[COUNT] = {};
    if (made[b]) return sides[b];
    testsupport::SideScene s;
    s.bits = 24;
    s.dpi = kDpi;
    s.width = kWidth;
    s.height = kHeight;
    s.pageWidth = kWidth - 2 * kMarginInches * kDpi;
    s.pageHeight = kHeight - 2 * kMarginInches * kDpi;
    s.angle = kAngle;
    const ColorBGR backgrounds[COUNT] = {{250, 251, 252}, {128, 130, 132}, {30, 32, 34},
                                         {250, 251, 252}, {40, 42, 44},    {250, 251, 252}};
    const ColorBGR papers[COUNT] = {{228, 230, 232}, {238, 240, 242}, {238, 240, 242},
                                    {250, 251, 252}, {238, 240, 242}, {250, 251, 252}};
    s.background = backgrounds[b];
    s.paper = papers[b];
    s.backgroundNoise = 2;
    s.paperNoise = 2;
    if (b == TEXTURED) s.backgroundTexture = 25;
    if (b == FRAME) {
        // The page runs past every border.
        s.pageWidth = kWidth + 0.2 * kDpi;
        s.pageHeight = kHeight + 0.2 * kDpi;
    }
    sides[b] = testsupport::RenderSide(s);
    made[b] = true;
    return sides[b];
}

enum Deskew { BY_EDGES, BY_CONTENT };

PageDetectSettings LoadSettings(Deskew by) {
    Attr_ClearAll();
    Attr_SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_deskew", ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_crop", ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_deskew_edges", ATTR_PROPERTY, by == BY_EDGES ? 1 : 0);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_deskew_content", ATTR_PROPERTY, by == BY_CONTENT ? 1 : 0);
    PageDetectSettings s{};
    if (CSkwDet_LoadSettings(ATTR_STORE_PAGE, 24, 1, &s, nullptr) != 0) std::abort();
    return s;
}

// One detection on a fresh view of the side (the entry may grow the image
// it is given; the rendered pixels are never changed).
void Detect(const testsupport::RenderedSide& side, const PageDetectSettings& settings,
            EngineImage* image, PageDetectResults* results) {
    *image = const_cast<testsupport::RenderedSide&>(side).View();
    PageDetectSettings s = settings;
    *results = PageDetectResults{};
    if (CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, image, results, nullptr, nullptr, nullptr) < 0)
        std::abort();
    if (std::fabs(results->geometry.Angle - kAngle) > kAngleSlack) std::abort();
}

template <Deskew by>
void BM_DetectPage(benchmark::State& state) {
    const testsupport::RenderedSide& side = Side(static_cast<Background>(state.range(0)));
    const PageDetectSettings settings = LoadSettings(by);
    EngineImage image;
    PageDetectResults results;
    for (auto _ : state) {
        Detect(side, settings, &image, &results);
        benchmark::DoNotOptimize(results.geometry.Angle);
    }
    Attr_FreeAll();
}

template <Deskew by>
void BM_DetectDeskewCrop(benchmark::State& state) {
    const testsupport::RenderedSide& side = Side(static_cast<Background>(state.range(0)));
    const PageDetectSettings settings = LoadSettings(by);
    EngineImage image;
    PageDetectResults results;
    for (auto _ : state) {
        Detect(side, settings, &image, &results);
        SkwCorrSettings corr{};
        if (CSkwCorr_LoadSettings(ATTR_STORE_PAGE, results.geometry.Angle, &corr) != 0) std::abort();
        if (corr.targetDpi <= 0) corr.targetDpi = image.xDpi;
        corr.autoCrop = 1;
        ImageOwner out;
        if (CSkwCorr_CorrectImage(&corr, &results, image, out.get()) != 0) std::abort();
        benchmark::DoNotOptimize(out->rows);
    }
    Attr_FreeAll();
}

}  // namespace

BENCHMARK(BM_DetectPage<BY_EDGES>)->Name("BM_DetectPage")->ArgName("bkg")->DenseRange(WHITE, FRAME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectDeskewCrop<BY_EDGES>)
    ->Name("BM_DetectDeskewCrop")
    ->ArgName("bkg")
    ->DenseRange(WHITE, FRAME)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectPage<BY_CONTENT>)
    ->Name("BM_DetectPageByContent")
    ->ArgName("bkg")
    ->DenseRange(WHITE, FRAME)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectDeskewCrop<BY_CONTENT>)
    ->Name("BM_DetectDeskewCropByContent")
    ->ArgName("bkg")
    ->DenseRange(WHITE, FRAME)
    ->Unit(benchmark::kMillisecond);
