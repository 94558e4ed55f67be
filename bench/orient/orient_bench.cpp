// CAOrient_ClassifyPage on an A4 page at 300 dpi full of 11-point text
// (rendered by ImageMagick with DejaVu Sans, bitonal), upright and turned
// a quarter turn, Latin and Chinese, with the module's default settings:
// the component labelling, the walk and the nets until a script has its 40
// confident glyphs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "bench/support/text_pages.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Rotate90.h"
#include "engine/recognition/orient/CAOrient.h"

namespace {

const char* const kLatin =
    "All human beings are born free and equal in dignity and rights. They are endowed with\n"
    "reason and conscience and should act towards one another in a spirit of brotherhood.\n"
    "Everyone is entitled to all the rights and freedoms set forth in this Declaration,\n"
    "without distinction of any kind, such as race, colour, sex, language, religion, political\n";
const char* const kChinese =
    "人人生而自由，在尊严和权利上一律平等。他们赋有理性和良心，并应以兄弟关系的精神相对待。\n"
    "人人有资格享有本宣言所载的一切权利和自由，不分种族、肤色、性别、语言、宗教、政治或\n"
    "其他见解、国籍或社会出身、财产、出生或其他身分等任何区别。并且不得因一人所属的国家\n";

// The text repeated over the page, rendered and centred on a white A4 page.
bool RenderA4(const char* text, const char* font, EngineImage* page) {
    std::string body;
    for (int i = 0; i < 14; ++i) body += text;
    return BenchRenderTextPage(body, font, "orient", page);
}

void Classify(benchmark::State& state, const char* text, const char* font, int turns, int want) {
    EngineImage page, turned;
    if (!RenderA4(text, font, &page)) {
        state.SkipWithError("ImageMagick could not render the page");
        return;
    }
    Image_Clear(&turned);
    Rotate_QuarterTurns(page, &turned, turns);
    OrientSettings settings;
    Attr_ClearAll();
    CAOrient_LoadSettings(0, &settings, "");
    const Tetragon all{0, 0, double(turned.width), 0, 0, double(turned.height), double(turned.width),
                       double(turned.height)};
    OrientResult r{};
    CAOrient_ClassifyPage(turned, &settings, all, &r, nullptr);  // loads the nets
    for (auto _ : state) {
        if (CAOrient_ClassifyPage(turned, &settings, all, &r, nullptr) != ENGINE_OK || r.orientation != want)
            state.SkipWithError("wrong orientation");
        benchmark::DoNotOptimize(r);
    }
    state.counters["confidence"] = r.confidence;
    Image_Free(&turned);
    Image_Free(&page);
    CAOrient_FreeNets();
}

// Rotate_QuarterTurns turns 1 anticlockwise: the page then reads turned
// clockwise by three quarter turns.
void BM_LatinUpright(benchmark::State& s) { Classify(s, kLatin, "DejaVu Sans", 0, 0); }
void BM_LatinTurned(benchmark::State& s) { Classify(s, kLatin, "DejaVu Sans", 1, 3); }
void BM_ChineseUpright(benchmark::State& s) { Classify(s, kChinese, "Noto Sans CJK SC", 0, 0); }

}  // namespace

BENCHMARK(BM_LatinUpright)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatinTurned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUpright)->Unit(benchmark::kMillisecond);
