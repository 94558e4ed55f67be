// CAOrient_ClassifyPage on an A4 page at 300 dpi full of 11-point text
// (rendered by ImageMagick with DejaVu Sans, bitonal), upright and turned
// a quarter turn, Latin and Chinese, with the module's default settings:
// the component labelling, the walk and the nets until a script has its 40
// confident glyphs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/frame/AttributeStore.h"
#include "engine/core/frame/EngineImage.h"
#include "engine/core/toolkit/Rotate90.h"
#include "engine/recognition/orient/CAOrient.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;  // A4 at 300 dpi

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
    const char* dir = std::getenv("TMPDIR");
    const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/bench_orient_" + std::to_string(getpid());
    const std::string txt = base + ".txt", pbm = base + ".pbm";
    std::ofstream(txt) << body;
    const std::string cmd = "/usr/bin/convert -density 300 -fill black -background white -font '" + std::string(font) +
                            "' -pointsize 11 pango:\"$(cat " + txt + ")\" -gravity center -extent " +
                            std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -threshold 50% pbm:" + pbm;
    const bool ok = std::system(cmd.c_str()) == 0;
    std::remove(txt.c_str());
    std::ifstream in(pbm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    if (!ok || !(in >> magic >> w >> h) || magic != "P4") return false;
    in.get();
    Image_Clear(page);
    if (Image_Alloc(page, 1, 1, -1, w, h, kDpi, kDpi, 0) != ENGINE_OK) return false;
    std::vector<char> row(static_cast<size_t>(w + 7) / 8);
    for (int y = 0; y < h && in.read(row.data(), static_cast<std::streamsize>(row.size())); ++y)
        for (size_t i = 0; i < row.size(); ++i) page->rows[y][i] = static_cast<uint8_t>(~row[i]);
    std::remove(pbm.c_str());
    return true;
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
