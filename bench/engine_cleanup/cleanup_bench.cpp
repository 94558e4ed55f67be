// The small cleanup modules on A4 pages at 300 dpi: despeckling a 1-bit page
// of text rows sprinkled with specks (speckle sizes 1, 2 and 5; one pass per
// run on a fresh copy), sharpening and colour adjustment of a textured colour
// page with text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "engine/cleanup/CColorAdj.h"
#include "engine/cleanup/CDespeck.h"
#include "engine/cleanup/CSharpen.h"
#include "engine/core/base/EngineImage.h"

namespace {

// Times despeckling, sharpening and colour adjustment on synthetic pages. BitonalPage and
// ColourPage draw their page on first use and keep it; each benchmark changes its own duplicate,
// since the modules work in place. Despeckling gets its copy restored before each run, while the
// other two go on with the same copy.
constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi
constexpr int kSpecks = 4000;

// Ink is a cleared bit: x = 10 clears mask 0x20 in byte 1. Rectangles are clipped at the right and
// bottom edges only, so x0 and y0 must not be negative.
void Blacken(EngineImage& im, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h && y < kHeight; ++y)
        for (int x = x0; x < x0 + w && x < kWidth; ++x) im.rows[y][x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

const EngineImage& BitonalPage() {
    static EngineImage im = [] {
        EngineImage page;
        Image_Clear(&page);
        Image_Alloc(&page, 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
        Image_Fill(&page, 0xFF);
        for (int top = 200; top < kHeight - 200; top += 60)
            for (int x = 200; x < kWidth - 200; x += 14)
                if ((x / 90) % 5 != 4) Blacken(page, x, top, 9, 26);
        std::mt19937 rng(3);
        // Specks are 1 or 2 pixels a side and may fall on strokes or on each other, so fewer than
        // kSpecks can stand alone.
        for (int i = 0; i < kSpecks; ++i) Blacken(page, int(rng() % kWidth), int(rng() % kHeight), 1 + int(rng() % 2), 1 + int(rng() % 2));
        return page;
    }();
    return im;
}

const EngineImage& ColourPage() {
    static EngineImage im = [] {
        EngineImage page;
        Image_Clear(&page);
        Image_Alloc(&page, 24, 3, -1, kWidth, kHeight, kDpi, kDpi, 0);
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* r = page.rows[y];
            for (int x = 0; x < kWidth; ++x) {
                // Ink lowers all channels by 200; the results run from 226 - 200 = 26 to 242 + 6 =
                // 248, so no byte wraps.
                const int ink = (y % 60 < 26 && x % 14 < 9) ? 200 : 0;
                const int t = int(rng() % 7);
                r[3 * x] = uint8_t(226 + t - ink);
                r[3 * x + 1] = uint8_t(238 + t - ink);
                r[3 * x + 2] = uint8_t(242 + t - ink);
            }
        }
        return page;
    }();
    return im;
}

void BM_Despeckle(benchmark::State& state) {
    const EngineImage& page = BitonalPage();
    EngineImage work;
    Image_Clear(&work);
    Image_Duplicate(page, &work);
    for (auto _ : state) {
        // The copy is restored with the clock stopped; without it, later iterations would get a
        // page already despeckled.
        state.PauseTiming();
        Image_CopyPixelsInto(page, &work);
        state.ResumeTiming();
        if (CDespeck_DespeckleImage(int32_t(state.range(0)), EngineImage{}, &work) != 0) state.SkipWithError("despeckle failed");
    }
    Image_Free(&work);
}
BENCHMARK(BM_Despeckle)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);   // speckle size

void BM_Sharpen(benchmark::State& state) {
    EngineImage work;
    Image_Clear(&work);
    Image_Duplicate(ColourPage(), &work);
    for (auto _ : state)
        if (CSharpen_SharpenImage(&work, 2) != 0) state.SkipWithError("sharpen failed");
    Image_Free(&work);
}
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond);

void BM_ColourAdjust(benchmark::State& state) {
    EngineImage work;
    Image_Clear(&work);
    Image_Duplicate(ColourPage(), &work);
    for (auto _ : state) CColorAdj_AdjustImage(&work, 36, 45);
    Image_Free(&work);
}
BENCHMARK(BM_ColourAdjust)->Unit(benchmark::kMillisecond);

}  // namespace
