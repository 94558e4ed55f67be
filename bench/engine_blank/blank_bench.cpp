// Blank-page detection on A4 pages at 300 dpi. The blank sides are the slow
// case: every cell of the page is counted (a page with content stops at its
// first full cell). Each run tests the page as the module gets it, copy included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "engine/cleanup/CBlkPage.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi

EngineImage MakePage(int bits, bool line) {
    EngineImage page;
    Image_Clear(&page);
    Image_Alloc(&page, bits, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
    std::mt19937 rng(11);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < page.stride; ++x)
            page.rows[y][x] = bits == 1 ? 0xFF : uint8_t(228 + int(rng() % 9));
    if (line && bits == 8)
        for (int x = 400; x < 900; x += 4)
            for (int y = 600; y < 625; ++y) page.rows[y][x] = page.rows[y][x + 1] = 25;
    return page;
}

BlkPageSettings Settings() {
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
    BlkPageSettings s{};
    CBlkPage_LoadSettings(ATTR_STORE_FRONT_DATA, 0, &s);
    return s;
}

void Run(benchmark::State& state, int bits, bool line) {
    static EngineImage pages[3] = {MakePage(1, false), MakePage(8, false), MakePage(8, true)};
    const EngineImage& page = pages[bits == 1 ? 0 : (line ? 2 : 1)];
    const BlkPageSettings s = Settings();
    const Tetragon t{0, 0, kWidth - 1, 0, 0, kHeight - 1, kWidth - 1, kHeight - 1};
    int32_t blank = 0;
    for (auto _ : state) {
        CBlkPage_DetectBlankPage(MODULE_ONE_SIDE, &s, t, page, nullptr, &blank, nullptr, Tetragon{},
                                 EngineImage{}, nullptr, nullptr);
        benchmark::DoNotOptimize(blank);
    }
    state.counters["blank"] = blank;
}

void BM_BlankBitonal(benchmark::State& state) { Run(state, 1, false); }
void BM_BlankGray(benchmark::State& state) { Run(state, 8, false); }
void BM_BlankGrayOneLine(benchmark::State& state) { Run(state, 8, true); }

BENCHMARK(BM_BlankBitonal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlankGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlankGrayOneLine)->Unit(benchmark::kMillisecond);

}  // namespace
