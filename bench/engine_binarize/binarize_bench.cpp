// Binarisation of an A4 colour page at 300 dpi (2480 x 3508): 11-point text
// (ImageMagick) in dark ink on light paper with a faint texture, the settings of an empty
// store (contrast and cleanup sliders at 3, advanced clarity on), in one pass
// and in two. One page per iteration; the output is freed each time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bench/support/text_pages.h"
#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

// Times the whole binarisation call on one synthetic colour page, with the two-pass setting off
// and on. ColourPage renders text once, recolours it to 24 bits and keeps it for the process, so
// both benchmarks read identical pixels. Binarize resets the attribute store, loads the settings
// from it, then gives each iteration fresh result objects. A failing step aborts the process.
const char* const kText =
    "Binarisation turns the scanned page into black ink on white paper. Where the neighbourhood of a pixel "
    "shows enough local contrast it is compared with a threshold between the darkest and brightest value "
    "around it; elsewhere one global brightness level decides.\n";

const EngineImage& ColourPage() {
    static const EngineImage page = [] {
        std::string body;
        for (int i = 0; i < 16; ++i) body += kText;
        EngineImage text, colour;
        if (!BenchRenderTextPage(body, "DejaVu Sans", "binarize", &text)) std::abort();
        Image_Clear(&colour);
        if (Image_Alloc(&colour, 24, 3, -1, text.width, text.height, 300, 300, 0) != ENGINE_OK) std::abort();
        std::mt19937 rng(5);
        for (int y = 0; y < text.height; ++y)
            for (int x = 0; x < text.width; ++x) {
                // In the 1-bit page the leftmost pixel is the highest bit and a clear bit is ink:
                // x = 10 reads byte 1, shifted right by 5.
                const bool ink = ((text.rows[y][x >> 3] >> (7 - (x & 7))) & 1) == 0;
                // One value of 0 to 6 is added to all three channels, so the texture varies
                // brightness and hardly the tint. The largest sum is 240 + 6 = 246, so no byte
                // wraps.
                const int t = int(rng() % 7);
                uint8_t* p = colour.rows[y] + 3 * x;   // blue, green, red
                p[0] = uint8_t(ink ? 40 + t : 222 + t);
                p[1] = uint8_t(ink ? 35 + t : 234 + t);
                p[2] = uint8_t(ink ? 30 + t : 240 + t);
            }
        Image_Free(&text);
        return colour;
    }();
    return page;
}

void Binarize(benchmark::State& state, int twoPass) {
    Attr_FreeAll();
    Attr_ClearAll();
    BinarizeSettings s{};
    ColorObjectSettings objectSettings{};
    if (binarize::LoadSettings(ATTR_STORE_FRONT_DATA, &s, -1, -1, -1, -1, -1, -1) != ENGINE_OK ||
        CDetectColorObjects_LoadSettings(ATTR_STORE_FRONT_DATA, &objectSettings) != ENGINE_OK)
        std::abort();
    // Must follow LoadSettings, which fills the structure and could overwrite it.
    s.twoPass = twoPass;
    const EngineImage& page = ColourPage();
    const Tetragon whole = {0, 0, double(page.width - 1), 0, 0, double(page.height - 1), double(page.width - 1),
                            double(page.height - 1)};
    const TextLineSettings lineSettings{3};
    for (auto _ : state) {
        // These owners release their images at the end of each iteration. The decisions image, the
        // object list and the text lines have no owner and are freed by hand below, or memory
        // would grow with every iteration; that freeing is part of the measured time.
        ImageOwner bitonal, pictureMask, work;
        BinarizeLevels levels{};
        ColorObjectList objects{};
        TextLineResults lines;
        CFindText_InitResults(&lines);
        if (CBinarize_BinarizeImage(&s, nullptr, &objectSettings, &lineSettings, whole, page, &lines, nullptr,
                                    &objects, pictureMask.get(), nullptr, work.get(), &levels,
                                    bitonal.get()) != ENGINE_OK)
            std::abort();
        benchmark::DoNotOptimize(bitonal->rows[0][0]);
        Image_Free(&levels.decisions);
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
    }
}

void BM_BinarizeOnePass(benchmark::State& state) { Binarize(state, 0); }
void BM_BinarizeTwoPasses(benchmark::State& state) { Binarize(state, 1); }

BENCHMARK(BM_BinarizeOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinarizeTwoPasses)->Unit(benchmark::kMillisecond);

}  // namespace
