// CFindText_FindTextLines on an A4 page at 300 dpi full of 11-point text
// (rendered by ImageMagick with DejaVu Sans, bitonal), with and without the
// metadata image: labelling, the four direction passes and the refinement.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/frame/EngineImage.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;  // A4 at 300 dpi

const char* const kText =
    "All human beings are born free and equal in dignity and rights. They are endowed with\n"
    "reason and conscience and should act towards one another in a spirit of brotherhood.\n"
    "Everyone is entitled to all the rights and freedoms set forth in this Declaration,\n"
    "without distinction of any kind, such as race, colour, sex, language, religion, political\n";

bool RenderA4(EngineImage* page) {
    std::string body;
    for (int i = 0; i < 14; ++i) body += kText;
    const char* dir = std::getenv("TMPDIR");
    const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/bench_textlines_" + std::to_string(getpid());
    const std::string txt = base + ".txt", pbm = base + ".pbm";
    std::ofstream(txt) << body;
    const std::string cmd = "/usr/bin/convert -density 300 -fill black -background white -font 'DejaVu Sans' "
                            "-pointsize 11 pango:\"$(cat " + txt + ")\" -gravity center -extent " +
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
        ImageOwner image;
        if (CFindText_FindTextLines(*page, 45, &results, metadata ? image.get() : nullptr) != ENGINE_OK)
            state.SkipWithError("text-line finding failed");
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
