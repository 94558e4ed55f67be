// CFindText_FindTextLines on an A4 page at 300 dpi full of 11-point text
// (rendered by ImageMagick with DejaVu Sans, bitonal), with and without the
// metadata image: labelling, the four direction passes and the refinement.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/support/text_pages.h"
#include "engine/core/base/EngineImage.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

// Times text-line finding on a page filled with repeats of this four-line passage. The page is
// rendered before the loop and shared by the passes, while the results and the metadata image are
// made afresh in each one. The two benchmarks differ only in whether that image or a null pointer
// is handed over.
const char* const kText =
    "All human beings are born free and equal in dignity and rights. They are endowed with\n"
    "reason and conscience and should act towards one another in a spirit of brotherhood.\n"
    "Everyone is entitled to all the rights and freedoms set forth in this Declaration,\n"
    "without distinction of any kind, such as race, colour, sex, language, religion, political\n";

bool RenderA4(EngineImage* page) {
    std::string body;
    // Fourteen copies of four lines make 56 lines of text, the figure to compare the "lines"
    // counter with.
    for (int i = 0; i < 14; ++i) body += kText;
    return BenchRenderTextPage(body, "DejaVu Sans", "textlines", page);
}

void Find(benchmark::State& state, bool metadata) {
    ImageOwner page;
    if (!RenderA4(page.get())) {
        state.SkipWithError("ImageMagick could not render the page");
        return;
    }
    int32_t count = 0;
    for (auto _ : state) {
        TextLineResults results;
        CFindText_InitResults(&results);
        // Made in each pass even when null is passed instead, so both variants carry the cost of
        // creating it.
        ImageOwner image;
        if (CFindText_FindTextLines(*page, 45, &results, metadata ? image.get() : nullptr) != ENGINE_OK)
            state.SkipWithError("text-line finding failed");
        // Copied out before the results are freed, since the counter is set after the loop.
        count = results.count;
        CFindText_FreeResults(&results);
    }
    state.counters["lines"] = count;
}

void BM_A4Lines(benchmark::State& s) { Find(s, false); }
void BM_A4LinesWithImage(benchmark::State& s) { Find(s, true); }

}  // namespace

BENCHMARK(BM_A4Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_A4LinesWithImage)->Unit(benchmark::kMillisecond);
