// The colour-layer separations of an A4 page at 300 dpi (2480 x 3508) in
// three inks with a photograph, from its sharpening to the finished layers:
// the palette path (stencil masks) and the block path (JPEG layers). The
// bitonal image is the page's green channel below 128 and the photograph a
// picture rectangle with its picture mask, so that the binariser's time
// stays out. Counters: the layers made, the page's ink
// pixels, and the peak resident memory the separation added (MB, the peak
// reset to the live memory before each run). Per-colour pixel lists sized
// for every ink pixel would take colours x ink pixels x 8 bytes on top
// ("full lists MB").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/resident_memory.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/layers/LayerSeparation.h"
#include "tests/engine/files/layers/LayersTestUtil.h"

namespace {

constexpr int32_t kWidth = 2480, kHeight = 3508, kDpi = 300;
// Pixel lists hold an (x, y) pair of 32-bit ints.
constexpr double kListEntryBytes = 8.0;

struct A4Page {
    EngineImage color{}, bitonal{}, pictures{};
    ColorObjectRecord photo{};
    int64_t ink = 0;
    A4Page() {
        layerstest::ColourPage spec;
        spec.width = kWidth, spec.height = kHeight, spec.dpi = kDpi;
        spec.margin = 200;
        spec.photo[0] = 1200, spec.photo[1] = 600, spec.photo[2] = 2200, spec.photo[3] = 1400;
        Image_Clear(&color);
        Image_Clear(&bitonal);
        Image_Clear(&pictures);
        layerstest::Render(spec, &color);
        photo.type = 4;
        photo.left = spec.photo[0], photo.top = spec.photo[1];
        photo.right = spec.photo[2] - 1, photo.bottom = spec.photo[3] - 1;
        Image_Alloc(&pictures, 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
        Image_Fill(&pictures, 0xFF);
        Bits_FillRect(&pictures, photo.left, photo.top, photo.right, photo.bottom, 0);
        Image_Alloc(&bitonal, 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
        Image_Fill(&bitonal, 0xFF);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                if (color.rows[y][3 * x + 1] < 128 && !layerstest::InPhoto(spec, x, y)) {
                    Bits_FillRect(&bitonal, x, y, x, y, 0);
                    ++ink;
                }
    }
    ~A4Page() {
        Image_Free(&color);
        Image_Free(&bitonal);
        Image_Free(&pictures);
    }
};

void Separate(benchmark::State& state, int32_t maskMode) {
    A4Page page;
    OutputBinarizeParams params;
    InitOutputBinarizeParams(&params);
    params.maskMode = maskMode;
    params.jpeg2000Layers = 0;
    std::vector<ColorLayer> layers(COLOR_LAYER_SLOTS);
    int32_t count = 0;
    double added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The page image is trimmed and painted in place: a fresh copy each run.
        EngineImage work{};
        Image_Clear(&work);
        Image_Duplicate(page.color, &work);
        ColorLayer_InitLayers(layers.data(), params.layerRate, 0, COLOR_LAYER_SLOTS);
        // The rectangle is adjusted in place.
        ColorObjectRecord photo = page.photo;
        ResetPeakResident();
        const double before = ResidentMb();
        state.ResumeTiming();
        int32_t factor = 0;
        uint8_t background[3] = {255, 255, 255};
        if (ColorLayer_SeparateLayers(params, work, &work, page.bitonal, page.pictures, &photo, 1, 0, background,
                                      layers.data(), &count, &factor) != 0)
            state.SkipWithError("separation failed");
        state.PauseTiming();
        added = std::max(added, PeakResidentMb() - before);
        ColorLayer_FreeLayers(layers.data(), 0, COLOR_LAYER_SLOTS);
        Image_Free(&work);
        state.ResumeTiming();
    }
    state.counters["layers"] = count;
    state.counters["ink pixels"] = double(page.ink);
    state.counters["peak added MB"] = added;
    if (maskMode == 0)
        state.counters["full lists MB"] = double(count - 1) * double(page.ink) * kListEntryBytes / (1024.0 * 1024.0);
}

void BM_PaletteLayersA4(benchmark::State& state) { Separate(state, 0); }
void BM_BlockLayersA4(benchmark::State& state) { Separate(state, 1); }

}  // namespace

BENCHMARK(BM_PaletteLayersA4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlockLayersA4)->Unit(benchmark::kMillisecond)->Iterations(3);
