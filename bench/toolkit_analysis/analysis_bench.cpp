// Reduction by 2, area-average resize (300 to 200 dpi), component labelling,
// speckle removal and thinning on an A4 page scanned at 300 dpi (2480 x 3508 pixels), in colour,
// gray and 1-bit. Reduction and resize run on every page that page detection
// looks at; the speckle passes on every 1-bit page.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <vector>

#include "engine/core/toolkit/Components.h"
#include "bench/support/engine_pages.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/core/toolkit/Thin.h"

namespace {

constexpr int kWidth = kEnginePageWidth, kHeight = kEnginePageHeight;

EngineImage MakePage(int bits, int channels) { return BenchTextPageImage(bits, channels, 7, true); }

void ReduceBy2(benchmark::State& state, int bits, int channels) {
    EngineImage src = MakePage(bits, channels);
    for (auto _ : state) {
        EngineImage out;
        Image_Clear(&out);
        if (Reduce_By2(src, &out, 1) != 0) state.SkipWithError("reduce failed");
        benchmark::DoNotOptimize(out.rows);
        Image_Free(&out);
    }
    Image_Free(&src);
}

void ResizeTo200Dpi(benchmark::State& state, int bits, int channels) {
    EngineImage src = MakePage(bits, channels);
    for (auto _ : state) {
        EngineImage out;
        Image_Clear(&out);
        if (Resize_ToSize(src, kWidth * 2 / 3, kHeight * 2 / 3, &out) != 0)
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(out.rows);
        Image_Free(&out);
    }
    Image_Free(&src);
}

// Labels the black components of the 1-bit page from its black runs (the runs
// are cut once, outside the timing, with the run scanner).
void LabelComponents(benchmark::State& state) {
    EngineImage page = MakePage(1, 1);
    std::vector<BitRun> runs;
    std::vector<int32_t> rowStart(kHeight, 0);
    for (int32_t y = 0; y < kHeight; ++y) {
        bool first = true;
        for (int32_t x = 0; x < kWidth;) {
            int32_t v = 0;
            const int32_t len = Bits_NextRun(page, y, x, kWidth, &v);
            if (!v) {
                if (first) rowStart[y] = static_cast<int32_t>(runs.size());
                first = false;
                runs.push_back(BitRun{int16_t(y), int16_t(x), int16_t(x + len - 1), 0, 0});
            }
            x += len;
        }
    }
    state.counters["runs"] = static_cast<double>(runs.size());
    for (auto _ : state) {
        ComponentList list;
        ComponentList_Init(&list);
        if (Stats_LabelComponents(page, 1 << 30, 0, static_cast<int32_t>(runs.size()), runs.data(),
                                  rowStart.data(), 1, &list) != 0)
            state.SkipWithError("labelling failed");
        benchmark::DoNotOptimize(list.items);
        ComponentList_Free(&list);
    }
    Image_Free(&page);
}

// Runs an in-place 1-bit pass on a fresh copy of the page each iteration.
template <typename Pass>
void InPlaceBitonal(benchmark::State& state, Pass pass) {
    EngineImage page = MakePage(1, 1);
    EngineImage work;
    Image_Clear(&work);
    Image_Duplicate(page, &work);
    for (auto _ : state) {
        state.PauseTiming();
        Image_CopyPixelsInto(page, &work);
        state.ResumeTiming();
        pass(work);
    }
    Image_Free(&work);
    Image_Free(&page);
}

void SpeckleTwoRow(benchmark::State& state) {
    InPlaceBitonal(state, [](EngineImage im) { Speck_FillTwoRow(im, nullptr); });
}

void Skeleton(benchmark::State& state) {
    InPlaceBitonal(state, [](EngineImage im) { Thin_Skeleton(im); });
}

BENCHMARK_CAPTURE(ReduceBy2, gray, 8, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReduceBy2, colour, 24, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResizeTo200Dpi, gray, 8, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResizeTo200Dpi, colour, 24, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(LabelComponents)->Unit(benchmark::kMillisecond);
BENCHMARK(SpeckleTwoRow)->Unit(benchmark::kMillisecond);
BENCHMARK(Skeleton)->Unit(benchmark::kMillisecond);

}  // namespace
