// Steps of binarisation on A4 pages at 300 dpi (one core):
//   advanced clarity of a gray plane's first result, on a clean text page
//   (classification only) and on the same page with salt noise (text mask,
//   rise histograms and the new level);
//   picture dithering of a 1500 x 1500 picture at quality 5 and 1;
//   dither-pattern smoothing of a text page and of a page holding a
//   1500 x 1500 ordered-dither picture (the target copy made outside the timing);
//   colour-object detection on a colour page of text in three inks with a
//   photograph (the layered-document bench's page) and on the same page with
//   a busy photograph of colour blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "engine/cleanup/binarize/AdvancedClarity.h"
#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/cleanup/binarize/DitherSmooth.h"
#include "engine/cleanup/binarize/PictureDither.h"
#include "engine/cleanup/binarize/PlaneContrast.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/AttributeStore.h"
#include "tests/engine/files/layers/LayersTestUtil.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi
constexpr int kPicture = 1500, kPictureLeft = 400, kPictureTop = 600;
constexpr uint8_t kPaper = 235;

ImageOwner GrayPage() {
    ImageOwner page;
    if (Image_Alloc(page.get(), 8, 1, -1, kWidth, kHeight, kDpi, kDpi, 0) != 0) std::abort();
    Image_Fill(page.get(), kPaper);
    return page;
}

// Text-like strokes: bars 9 x 26 pixels in rows 60 apart, gaps for words.
void DrawText(EngineImage* page) {
    for (int top = 200; top < kHeight - 200; top += 60)
        for (int x = 200; x < kWidth - 200; x += 14)
            if ((x / 90) % 5 != 4)
                for (int y = top; y < top + 26; ++y)
                    for (int k = x; k < x + 9; ++k) page->rows[y][k] = 20;
}

// Isolated dots 45 levels darker than the paper.
void SaltNoise(EngineImage* page) {
    std::mt19937 rng(7);
    for (int i = 0; i < 150000; ++i) {
        const int x = 4 + int(rng() % (kWidth - 8)), y = 4 + int(rng() % (kHeight - 8));
        if (page->rows[y][x] == kPaper && page->rows[y - 2][x] == kPaper && page->rows[y + 2][x] == kPaper)
            page->rows[y][x] = kPaper - 45;
    }
}

// A 4 x 4 ordered dither of a tone ramp over the picture square.
void DitherPicture(EngineImage* page) {
    static const int kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = kPictureTop; y < kPictureTop + kPicture; ++y)
        for (int x = kPictureLeft; x < kPictureLeft + kPicture; ++x) {
            const int tone = 180 - 120 * (x - kPictureLeft) / kPicture;
            page->rows[y][x] = (255 - tone) * 16 / 256 > kOrder[y % 4][x % 4] ? 0 : 255;
        }
}

BinarizeSettings Settings() {
    Attr_FreeAll();
    Attr_ClearAll();
    BinarizeSettings s{};
    if (binarize::LoadSettings(ATTR_STORE_FRONT_DATA, &s, -1, -1, -1, -1, -1, -1) != 0) std::abort();
    return s;
}

void BM_AdvancedClarity(benchmark::State& state) {
    const BinarizeSettings s = Settings();
    ImageOwner plane = GrayPage();
    DrawText(plane.get());
    if (state.range(0)) SaltNoise(plane.get());
    ImageOwner first;
    if (Image_Alloc(first.get(), 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0) != 0) std::abort();
    constexpr int32_t kLevel = 20;
    CBinarize_ConvertToBitonal(*plane, first.get(), nullptr,
                               CBinarize_GradientThreshold(CBinarize_MapContrastLevel(kLevel)), 0,
                               s.edgeAggressiveness);
    const Tetragon whole{0, 0, double(kWidth), 0, 0, double(kHeight), double(kWidth), double(kHeight)};
    int32_t pageClass = -1, level = kLevel;
    for (auto _ : state) {
        level = kLevel;
        if (CBinarize_AdvancedClarity(&s, nullptr, *plane, *plane, whole, nullptr, nullptr, *first, &level,
                                      &pageClass) != 0)
            state.SkipWithError("advanced clarity failed");
    }
    state.counters["class"] = pageClass;
    state.counters["level"] = level;
}
BENCHMARK(BM_AdvancedClarity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);   // salt noise off / on

void BM_DitherPictures(benchmark::State& state) {
    BinarizeSettings s = Settings();
    s.ditherQuality = int32_t(state.range(0));
    ImageOwner page = GrayPage(), mask;
    DrawText(page.get());
    if (Image_Alloc(mask.get(), 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0) != 0) std::abort();
    Image_Fill(mask.get(), 0xFF);
    for (int y = kPictureTop; y < kPictureTop + kPicture; ++y)
        for (int k = kPictureLeft / 8; k < (kPictureLeft + kPicture) / 8; ++k) mask->rows[y][k] = 0;
    for (auto _ : state) {
        ImageOwner out;
        int32_t rect[4];
        if (CBinarize_DitherPictures(&s, *page, *mask, out.get(), rect) != 0) state.SkipWithError("dither failed");
    }
}
BENCHMARK(BM_DitherPictures)->Arg(5)->Arg(1)->Unit(benchmark::kMillisecond);   // quality

void BM_SmoothDither(benchmark::State& state) {
    ImageOwner page = GrayPage(), target;
    DrawText(page.get());
    if (state.range(0)) DitherPicture(page.get());
    if (Image_Duplicate(*page, target.get()) != 0) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        Image_CopyPixelsInto(*page, target.get());
        state.ResumeTiming();
        if (CBinarize_SmoothDither(*page, target.get()) != 0) state.SkipWithError("smoothing failed");
    }
}
BENCHMARK(BM_SmoothDither)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);   // dithered picture off / on

void BM_DetectColorObjects(benchmark::State& state) {
    Settings();
    ColorObjectSettings os{};
    if (CDetectColorObjects_LoadSettings(ATTR_STORE_FRONT_DATA, &os) != 0) std::abort();
    layerstest::ColourPage spec;
    spec.width = kWidth, spec.height = kHeight, spec.dpi = kDpi;
    spec.margin = 200;
    spec.photo[0] = 1200, spec.photo[1] = 600, spec.photo[2] = 2200, spec.photo[3] = 1400;
    spec.blocks = state.range(0) != 0;
    ImageOwner page;
    layerstest::Render(spec, page.get());
    const Tetragon whole{0, 0, double(kWidth - 1), 0, 0, double(kHeight - 1), double(kWidth - 1), double(kHeight - 1)};
    int32_t found = 0;
    for (auto _ : state) {
        ImageOwner mask;
        ColorObjectList objects{};
        if (CDetectColorObjects_DetectObjects(&os, whole, *page, nullptr, mask.get(), nullptr, &objects) != 0)
            state.SkipWithError("detection failed");
        found = objects.count;
        CBinarize_FreeColorObjects(&objects);
    }
    state.counters["objects"] = found;
}
BENCHMARK(BM_DetectColorObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);   // smooth / busy photograph

}  // namespace
