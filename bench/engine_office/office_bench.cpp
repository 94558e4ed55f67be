// The office set (deskew and crop by the page's edges, blank page test,
// binarisation, despeckle, Code 128 and Code 39 search, automatic quarter
// turn) through OZMT_ProcessPage, on the example batch's first sheet
// (examples/render-pages.sh at 300 dpi: A4, 2480 x 3508 colour), each side
// its own one-sided page. The sides are read once; each iteration times one
// OZMT_ProcessPage call. The module timers are on and their times (last
// iteration, milliseconds) are reported as counters beside the wall time, so
// a run shows where a side's time goes. Pin the run to one core:
//   taskset -c 3 build/bin/bench_engine_office
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"

namespace {

constexpr const char* kOfficeSet =
    "_DoSkewCorrectionPage__DoCropCorrection__DoBlankPageDetection__DoBinarization__DoDespeck_2"
    "_DoBarcodeDetection_1,6_Do90DegreeRotation_4";
// The module timers, written into the report.
constexpr const char* kTimers =
    "_LoadSetting_<PropertyName=\"CODMEL.GXN_Timing.Bool\" Value=\"1\">"
    "_LoadSetting_<PropertyName=\"CODMEL.GXN_Timing_To_Buffer.Bool\" Value=\"1\">";

// The sheet rendered into a scratch folder and read once.
struct Sheet {
    std::string dir;
    EngineImage front{}, back{};
    bool ok = false;
    Sheet() {
        Image_Clear(&front);
        Image_Clear(&back);
        char pattern[] = "/tmp/bench-engine-office-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        OzmtInitBlock block{};
        if (OZMT_Init(block) != 0) return;
        const std::string render =
            std::string(TESSIVANE_SOURCE_DIR) + "/examples/render-pages.sh " + dir + " 300 >/dev/null 2>&1";
        ok = std::system(render.c_str()) == 0 && Read("/sheet1-front.bmp", &front) && Read("/sheet1-back.bmp", &back);
    }
    ~Sheet() {
        Image_Free(&front);
        Image_Free(&back);
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    bool Read(const char* name, EngineImage* image) {
        char metadata[2000] = {0};
        int32_t pages = 0;
        image->channels = 3;
        return OZMT_ReadImageFromFile((dir + name).c_str(), image, metadata, sizeof metadata, 0, &pages) == 0;
    }
};

Sheet& TheSheet() {
    static Sheet sheet;
    return sheet;
}

// Each timer line of the report ("<label> Number: n  Time: t ...") as a
// counter named by its label.
void TimerCounters(const char* report, benchmark::State& state) {
    for (const char* line = report; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? size_t(end - line) : std::strlen(line));
        line = end != nullptr ? end + 1 : line + text.size();
        const size_t number = text.find(" Number:"), time = text.find("Time:");
        if (number == std::string::npos || time == std::string::npos) continue;
        std::string label = text.substr(0, std::min(number, text.find(" #")));
        while (!label.empty() && std::isspace(static_cast<unsigned char>(label.front()))) label.erase(0, 1);
        while (!label.empty() && std::isspace(static_cast<unsigned char>(label.back()))) label.pop_back();
        if (label.empty()) continue;
        state.counters[label] = std::strtod(text.c_str() + time + 5, nullptr);
    }
}

void Side(benchmark::State& state, bool front) {
    Sheet& sheet = TheSheet();
    if (!sheet.ok) {
        state.SkipWithError("the sheet could not be rendered or read");
        return;
    }
    const std::string ops = std::string(kOfficeSet) + kTimers;
    static std::vector<char> report(1 << 20);
    const EngineImage& page = front ? sheet.front : sheet.back;
    for (auto _ : state) {
        EngineImage out;
        Image_Clear(&out);
        const int32_t rc = OZMT_ProcessPage(ops.c_str(), report.data(), int32_t(report.size()), &page, &out,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        OZMT_ReleaseImage(&out);
        if (rc != 0) {
            state.SkipWithError(("OZMT_ProcessPage: " + std::to_string(rc)).c_str());
            return;
        }
    }
    TimerCounters(report.data(), state);
}

void BM_OfficeSetFront(benchmark::State& state) { Side(state, true); }
void BM_OfficeSetBack(benchmark::State& state) { Side(state, false); }

BENCHMARK(BM_OfficeSetFront)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfficeSetBack)->Unit(benchmark::kMillisecond);

}  // namespace
