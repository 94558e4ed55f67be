// The colour analysis modules on an A4 colour page at 300 dpi: tinted paper
// with a light texture, rows of black text, a colour photograph-like area
// (smooth colour gradients with noise) and a small red stamp. Each run takes
// the page as a caller would hand it (bleach works on a fresh copy).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "engine/cleanup/CBleach.h"
#include "engine/cleanup/CColrDet.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi

void Put(EngineImage& im, int x, int y, int r, int g, int b) {
    uint8_t* p = im.rows[y] + 3 * x;
    p[0] = uint8_t(std::clamp(b, 0, 255));
    p[1] = uint8_t(std::clamp(g, 0, 255));
    p[2] = uint8_t(std::clamp(r, 0, 255));
}

const EngineImage& Page() {
    static EngineImage im = [] {
        EngineImage page;
        Image_Clear(&page);
        Image_Alloc(&page, 24, 3, -1, kWidth, kHeight, kDpi, kDpi, 0);
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int t = int(3 * std::sin(x * 0.03) + 3 * std::cos(y * 0.02)) + int(rng() % 5) - 2;
                Put(page, x, y, 242 + t, 238 + t, 226 + t);
            }
        // Text: rows of dark strokes.
        for (int top = 200; top < 1600; top += 60)
            for (int x = 200; x < kWidth - 200; x += 4)
                if ((x / 90) % 5 != 4)
                    for (int y = top; y < top + 26; ++y) {
                        Put(page, x, y, 20, 20, 22);
                        Put(page, x + 1, y, 20, 20, 22);
                    }
        // A photograph: 1200 x 900 pixels of smooth colour with noise.
        for (int y = 1800; y < 2700; ++y)
            for (int x = 600; x < 1800; ++x) {
                const int n = int(rng() % 9) - 4;
                Put(page, x, y, 120 + (x - 600) / 10 + n, 60 + (y - 1800) / 6 + n, 180 - (x - 600) / 12 + n);
            }
        // A red stamp of a third of an inch.
        for (int y = 2900; y < 3100; ++y)
            for (int x = 1900; x < 2100; ++x) {
                const double d = std::hypot(x - 2000.0, y - 3000.0);
                if (d > 40 && d < 50) Put(page, x, y, 200, 30, 40);
            }
        return page;
    }();
    return im;
}

Tetragon Whole() { return Tetragon{0, 0, kWidth - 1, 0, 0, kHeight - 1, kWidth - 1, kHeight - 1}; }

void BM_ColourDetection(benchmark::State& state) {
    Attr_ClearAll();
    ColorDetectSettings s{};
    CColrDet_LoadSettings(ATTR_STORE_FRONT_DATA, &s, 0);
    const EngineImage& page = Page();
    for (auto _ : state) {
        ColorDetectResults r{};
        if (CColrDet_DetectColor(page, Whole(), &s, &r) != 0) state.SkipWithError("detection failed");
        benchmark::DoNotOptimize(r.score);
    }
}
BENCHMARK(BM_ColourDetection)->Unit(benchmark::kMillisecond);

void BM_BackgroundBleach(benchmark::State& state) {
    Attr_ClearAll();
    BleachSettings s{};
    CBleach_LoadSettings(ATTR_STORE_FRONT_DATA, &s, 1);
    const EngineImage& page = Page();
    EngineImage target;
    Image_Clear(&target);
    Image_Duplicate(page, &target);
    for (auto _ : state) {
        if (CBleach_BleachBackground(page, &s, Whole(), &target) != 0) state.SkipWithError("bleach failed");
    }
    Image_Free(&target);
}
BENCHMARK(BM_BackgroundBleach)->Unit(benchmark::kMillisecond);

void BM_PictureDetection(benchmark::State& state) {
    Attr_ClearAll();
    ColorObjectSettings s{};
    CDetectColorObjects_LoadSettings(ATTR_STORE_FRONT_DATA, &s);
    const EngineImage& page = Page();
    for (auto _ : state) {
        EngineImage mask;
        Image_Clear(&mask);
        ColorObjectList objects{};
        if (CDetectColorObjects_DetectObjects(&s, Whole(), page, nullptr, &mask, nullptr, &objects) != 0)
            state.SkipWithError("detection failed");
        Image_Free(&mask);
        CBinarize_FreeColorObjects(&objects);
    }
}
BENCHMARK(BM_PictureDetection)->Unit(benchmark::kMillisecond);

}  // namespace
