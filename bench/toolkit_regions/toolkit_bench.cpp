// Quarter turns, gray conversion, 3 x 3 smoothing, bitonal conversion and run
// lists on an A4 page scanned at 300 dpi (2480 x 3508 pixels), in colour,
// gray and 1-bit. Each of these runs on every page the engine processes.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "bench/support/engine_pages.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Rotate90.h"

namespace {

constexpr int kWidth = kEnginePageWidth, kHeight = kEnginePageHeight;

// Each call builds a new page image that the calling benchmark owns, so every user pairs it with
// Image_Free after its loop.
EngineImage MakePage(int bits, int channels) { return BenchTextPageImage(bits, channels, 1, false); }

// The turn makes its output inside the timed loop, so the time includes allocating and freeing a
// whole page. SkipWithError marks the run as failed but does not leave the loop body, so
// Image_Free still runs after a failure.
void Turn(benchmark::State& state, int bits, int channels, int type) {
    EngineImage src = MakePage(bits, channels);
    for (auto _ : state) {
        EngineImage out;
        Image_Clear(&out);
        if (Rotate_QuarterTurns(src, &out, type) != 0) state.SkipWithError("turn failed");
        benchmark::DoNotOptimize(out.rows);
        Image_Free(&out);
    }
    Image_Free(&src);
}

void BM_QuarterTurnColour(benchmark::State& s) { Turn(s, 24, 3, 1); }
void BM_QuarterTurnGray(benchmark::State& s) { Turn(s, 8, 1, 3); }
void BM_QuarterTurnBitonal(benchmark::State& s) { Turn(s, 1, 1, 1); }
void BM_HalfTurnBitonal(benchmark::State& s) { Turn(s, 1, 1, 2); }

// The gray page is allocated once before the loop and overwritten by each pass, so only the
// conversion is timed. It needs the size of the source, which both take from kWidth and kHeight.
void BM_ColourToGray(benchmark::State& state) {
    EngineImage src = MakePage(24, 3), gray;
    Image_Clear(&gray);
    Image_Alloc(&gray, 8, 1, -1, kWidth, kHeight, 300, 300, 0);
    for (auto _ : state) {
        Convert_ColorToGray(1, 7, 2, src, &gray);
        benchmark::DoNotOptimize(gray.rows[0][0]);
    }
    Image_Free(&src);
    Image_Free(&gray);
}

// The output is allocated once, modelled on the source, and reused, so the filter is timed without
// memory work. The value handed to DoNotOptimize is an inner pixel, which keeps the result in use.
void Smooth(benchmark::State& state, int bits, int channels) {
    EngineImage src = MakePage(bits, channels), out;
    Image_Clear(&out);
    Image_AllocFilled(src, &out, 0, 0);
    for (auto _ : state) {
        if (Filter_Smooth3x3(src, &out) != 0) state.SkipWithError("smoothing failed");
        benchmark::DoNotOptimize(out.rows[1][1]);
    }
    Image_Free(&src);
    Image_Free(&out);
}

void BM_Smooth3x3Gray(benchmark::State& s) { Smooth(s, 8, 1); }
void BM_Smooth3x3Colour(benchmark::State& s) { Smooth(s, 24, 3); }

// Unlike BM_ColourToGray, the output belongs to one iteration, so its release is part of the
// measured time.
void BM_GrayToBitonal(benchmark::State& state) {
    EngineImage src = MakePage(8, 1);
    for (auto _ : state) {
        EngineImage out;
        Convert_ToBitonal(src, &out, 128);
        benchmark::DoNotOptimize(out.rows);
        Image_Free(&out);
    }
    Image_Free(&src);
}

// A list is built and freed in each iteration. Moving RunList_Free out of the loop would leak a
// list per pass.
void BM_RunListBitonal(benchmark::State& state) {
    EngineImage src = MakePage(1, 1);
    for (auto _ : state) {
        RunList list;
        if (RunList_Build(src, &list) != 0) state.SkipWithError("run list failed");
        benchmark::DoNotOptimize(list.zeroCount);
        RunList_Free(&list);
    }
    Image_Free(&src);
}

}  // namespace

BENCHMARK(BM_QuarterTurnColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterTurnGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterTurnBitonal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfTurnBitonal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth3x3Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth3x3Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToBitonal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunListBitonal)->Unit(benchmark::kMillisecond);
