// Page detection of one side through its entry (CSkwDet_DetectPage) on an
// A4 colour page at 300 dpi (2480 x 3508) turned by 1.5 degrees, with half
// an inch of scanner background round it, on a light (paper 20 levels
// darker), a gray and a dark background, on a white lid as light as the
// paper, on a dark mottled backing, filling the frame with no background at
// all and on a near-white lid (paper 15 levels darker); then the same
// detection followed by the deskew and crop that the pipeline runs next
// (CSkwCorr_CorrectImage with its loaded settings).
// Camera pages (the camera device's settings): an A4 page at 150 dpi
// photographed at a slant (a perspective quadrilateral) in a 1500 x 2000
// frame on a mottled light desk, a mottled light table, a flat white-ish
// desk and a mottled dark desk; every timed call checks the crop
// tetragon's corners.
// Settings are the module's defaults with "auto_deskew" and "auto_crop" on,
// as the operations string's deskew and crop tags set them; the ByContent
// rows deskew by the content instead of the edges ("auto_deskew_content" on,
// "auto_deskew_edges" off), as the content deskew tag sets them. Every timed
// call checks its angle, so a bench that stops finding the page aborts
// instead of timing a fallback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/OpsString.h"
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

enum Background { WHITE = 0, GRAY = 1, DARK = 2, LID = 3, TEXTURED = 4, FRAME = 5, NEAR_WHITE = 6, COUNT = 7 };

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
    const ColorBGR backgrounds[COUNT] = {{250, 251, 252}, {128, 130, 132}, {30, 32, 34},  {250, 251, 252},
                                         {40, 42, 44},    {250, 251, 252}, {250, 251, 252}};
    const ColorBGR papers[COUNT] = {{228, 230, 232}, {238, 240, 242}, {238, 240, 242}, {250, 251, 252},
                                    {238, 240, 242}, {250, 251, 252}, {235, 236, 237}};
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

// ---- Camera pages ----------------------------------------------------------

constexpr int kCameraWidth = 1500, kCameraHeight = 2000, kCameraDpi = 150;
// The page's corners in the photograph (top-left, top-right, bottom-right,
// bottom-left) and how far a found corner may lie from them (a page not
// found leaves the whole frame, hundreds of pixels off; the corners' own
// accuracy is the page corpus test's).
constexpr double kPoseX[4] = {180, 1330, 1390, 120}, kPoseY[4] = {150, 210, 1870, 1800};
constexpr double kCornerSlack = 40.0;   // pixels

enum Desk { LIGHT_DESK = 0, LIGHT_TABLE = 1, WHITISH_DESK = 2, DARK_DESK = 3, DESK_COUNT = 4 };

// A mottled desk: value noise over octaves of 256 down to 8 pixels, each
// half the amplitude of the one above (a plasma's look), brought to the
// levels lo..hi; flat at lo when lo == hi.
std::vector<float> DeskLevels(double lo, double hi, uint32_t seed) {
    std::vector<float> level(static_cast<size_t>(kCameraWidth) * kCameraHeight, 0.0f);
    if (hi > lo) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        float amplitude = 1.0f;
        for (int cell = 256; cell >= 8; cell /= 2, amplitude /= 2) {
            const int gw = kCameraWidth / cell + 2, gh = kCameraHeight / cell + 2;
            std::vector<float> grid(static_cast<size_t>(gw) * gh);
            for (float& g : grid) g = uniform(rng);
            for (int y = 0; y < kCameraHeight; ++y) {
                const int gy = y / cell;
                float ty = float(y % cell) / cell;
                ty = ty * ty * (3 - 2 * ty);
                for (int x = 0; x < kCameraWidth; ++x) {
                    const int gx = x / cell;
                    float tx = float(x % cell) / cell;
                    tx = tx * tx * (3 - 2 * tx);
                    const float* g0 = &grid[static_cast<size_t>(gy) * gw + gx];
                    const float* g1 = g0 + gw;
                    const float top = g0[0] + (g0[1] - g0[0]) * tx, bottom = g1[0] + (g1[1] - g1[0]) * tx;
                    level[static_cast<size_t>(y) * kCameraWidth + x] += amplitude * (top + (bottom - top) * ty);
                }
            }
        }
    }
    const auto [mn, mx] = std::minmax_element(level.begin(), level.end());
    const float low = *mn, span = std::max(*mx - *mn, 1e-6f);
    for (float& v : level) v = float(lo + (hi - lo) * (v - low) / span);
    return level;
}

// The page rendered twice, on a black and on a white background with no
// background noise: the difference gives each pixel's share of background,
// which then takes the desk's level and a little noise, so the page's edges
// stay sub-pixel exact on a desk of any look.
const testsupport::RenderedSide& CameraSide(Desk d) {
    static testsupport::RenderedSide sides[DESK_COUNT];
    static bool made[DESK_COUNT] = {};
    if (made[d]) return sides[d];
    testsupport::SideScene s;
    s.bits = 24;
    s.dpi = kCameraDpi;
    s.width = kCameraWidth;
    s.height = kCameraHeight;
    s.useCorners = true;
    s.corners = Tetragon{kPoseX[0], kPoseY[0], kPoseX[1], kPoseY[1], kPoseX[3], kPoseY[3], kPoseX[2], kPoseY[2]};
    s.paper = {250, 251, 252};
    s.paperNoise = 2;
    s.background = {0, 0, 0};
    testsupport::RenderedSide onBlack = testsupport::RenderSide(s);
    s.background = {255, 255, 255};
    const testsupport::RenderedSide onWhite = testsupport::RenderSide(s);
    // The test's desks: plasma gray76-86, gray84-92, flat gray92, gray15-30.
    const double lo[DESK_COUNT] = {194, 214, 235, 38}, hi[DESK_COUNT] = {219, 235, 235, 77};
    const std::vector<float> desk = DeskLevels(lo[d], hi[d], 57 + d);
    std::mt19937 rng(7 + d);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (int y = 0; y < kCameraHeight; ++y) {
        uint8_t* out = onBlack.Row(y);
        const uint8_t* white = onWhite.Row(y);
        for (int x = 0; x < kCameraWidth; ++x) {
            const float share = (white[3 * x + 1] - out[3 * x + 1]) / 255.0f;
            if (share <= 0) continue;
            const float add = share * (desk[static_cast<size_t>(y) * kCameraWidth + x] + noise(rng));
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = static_cast<uint8_t>(std::clamp(std::lround(out[3 * x + c] + add), 0L, 255L));
        }
    }
    sides[d] = std::move(onBlack);
    made[d] = true;
    return sides[d];
}

enum Deskew { BY_EDGES, BY_CONTENT };

enum Device { SCANNER, CAMERA };

PageDetectSettings LoadSettings(Deskew by, Device device = SCANNER) {
    Attr_ClearAll();
    Attr_SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_deskew", ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_crop", ATTR_PROPERTY, 1);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_deskew_edges", ATTR_PROPERTY, by == BY_EDGES ? 1 : 0);
    Attr_SetInt(ATTR_STORE_PAGE, "auto_deskew_content", ATTR_PROPERTY, by == BY_CONTENT ? 1 : 0);
    if (device == CAMERA) {
        Attr_SetInt(ATTR_STORE_PAGE, "CSkewDetect.Device_Type.Int", ATTR_PROPERTY, ENGINE_DEVICE_CAMERA);
        if (ProcessPage_SetCameraPreset(ATTR_STORE_PAGE) < 0) std::abort();
    }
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

// The camera's detection corrects the illumination of the image it is
// given: each call works on a fresh copy of the side (made outside the
// timing).
void BM_DetectCameraPage(benchmark::State& state) {
    const testsupport::RenderedSide& side = CameraSide(static_cast<Desk>(state.range(0)));
    const PageDetectSettings settings = LoadSettings(BY_EDGES, CAMERA);
    testsupport::RenderedSide copy = side;
    EngineImage image;
    PageDetectResults results;
    for (auto _ : state) {
        state.PauseTiming();
        copy.pixels = side.pixels;
        state.ResumeTiming();
        image = copy.View();
        PageDetectSettings s = settings;
        results = PageDetectResults{};
        if (CSkwDet_DetectPage(MODULE_ONE_SIDE, nullptr, &s, &image, &results, nullptr, nullptr, nullptr) < 0)
            std::abort();
        const double off = testsupport::MaxCornerDistance(results.crop, side.truth);
        if (off > kCornerSlack) {
            std::fprintf(stderr, "desk %d: a crop corner %.1f px off\n", int(state.range(0)), off);
            std::abort();
        }
        benchmark::DoNotOptimize(results.crop.tlX);
    }
    Attr_FreeAll();
}

}  // namespace

BENCHMARK(BM_DetectCameraPage)->ArgName("desk")->DenseRange(LIGHT_DESK, DARK_DESK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectPage<BY_EDGES>)->Name("BM_DetectPage")->ArgName("bkg")->DenseRange(WHITE, NEAR_WHITE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectDeskewCrop<BY_EDGES>)
    ->Name("BM_DetectDeskewCrop")
    ->ArgName("bkg")
    ->DenseRange(WHITE, NEAR_WHITE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectPage<BY_CONTENT>)
    ->Name("BM_DetectPageByContent")
    ->ArgName("bkg")
    ->DenseRange(WHITE, NEAR_WHITE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectDeskewCrop<BY_CONTENT>)
    ->Name("BM_DetectDeskewCropByContent")
    ->ArgName("bkg")
    ->DenseRange(WHITE, NEAR_WHITE)
    ->Unit(benchmark::kMillisecond);
