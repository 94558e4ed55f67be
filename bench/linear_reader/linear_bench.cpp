// The linear reader's start detection and decoders on measured runs: one
// zint symbol of each symbology at 4 pixels a module with a pixel of jitter,
// read at its fixed module width and at the automatic width with every
// symbology enabled; and the start checks on text-like runs (what a page of
// text costs per candidate, every symbology enabled, at the automatic width
// and at a fixed one).
#include <benchmark/benchmark.h>

#include <random>

#include "tests/engine/recognition/barcode/linear/LinearTestSupport.h"

namespace {

using namespace linear_test;

struct BenchSymbol {
    const char* name;
    int type;
    const char* data;
    uint16_t mask;
};
const BenchSymbol kSymbols[] = {
    {"Code39", 8, "INVOICE-2041", LINEAR_CODE39},  {"I2of5", 3, "0099887766", LINEAR_I2OF5},
    {"Codabar", 18, "A40156B", LINEAR_CODABAR},     {"TwoOfFive", 4, "1234", LINEAR_2OF5},
    {"Code128", 20, "Code 128 bench", LINEAR_CODE128}, {"Ean13", 13, "400638133393", LINEAR_EAN},
    {"UpcE", 37, "0425261", LINEAR_UPCE},           {"Code93", 25, "CODE 93", LINEAR_CODE93},
};
constexpr int kModuleWidth = 4;
constexpr uint16_t kAll = LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET & ~LINEAR_UPCA;

void DecodeSymbol(benchmark::State& state, const BenchSymbol& s, bool automatic) {
    std::vector<int> modules = ZintModules(s.type, s.data);
    if (modules.empty()) {
        state.SkipWithError("zint failed");
        return;
    }
    if (s.mask & LINEAR_GROUP_A) modules = WithRatio(modules, 3);
    std::vector<int16_t> runs = RunsFrom(modules, kModuleWidth, Jitter::OnePixel, false);
    ReaderSession reader(automatic ? kAll : s.mask, automatic ? 0 : kModuleWidth);
    for (auto _ : state) {
        std::string text = reader.DecodeTryingEach(runs);
        benchmark::DoNotOptimize(text);
    }
}

void StartChecksOnText(benchmark::State& state, uint16_t moduleWidth) {
    // Letters at 300 dpi: strokes of 2 to 5 pixels, gaps of 2 to 12.
    std::mt19937 rng(7);
    constexpr int kWindows = 1024;
    std::vector<int16_t> text(kWindows * 32);
    for (size_t k = 0; k < text.size(); ++k)
        text[k] = static_cast<int16_t>(k % 2 == 0 ? 2 + rng() % 4 : 2 + rng() % 11);
    ReaderSession reader(kAll, moduleWidth);
    int16_t* buffer = LinearReader_RunBuffer();
    size_t w = 0;
    for (auto _ : state) {
        std::copy(text.begin() + static_cast<long>(w * 32), text.begin() + static_cast<long>(w * 32 + 32), buffer);
        reader.ctx().trial = kAll;
        benchmark::DoNotOptimize(LinearReader_FindStart(&reader.ctx(), buffer));
        w = (w + 1) % kWindows;
    }
}

int Register() {
    for (const BenchSymbol& s : kSymbols) {
        benchmark::RegisterBenchmark((std::string("LinearDecode/fixed/") + s.name).c_str(),
                                     [s](benchmark::State& st) { DecodeSymbol(st, s, false); });
        benchmark::RegisterBenchmark((std::string("LinearDecode/automatic/") + s.name).c_str(),
                                     [s](benchmark::State& st) { DecodeSymbol(st, s, true); });
    }
    benchmark::RegisterBenchmark("LinearStartChecks/text/automatic",
                                 [](benchmark::State& st) { StartChecksOnText(st, 0); });
    benchmark::RegisterBenchmark("LinearStartChecks/text/fixed4",
                                 [](benchmark::State& st) { StartChecksOnText(st, kModuleWidth); });
    return 0;
}
const int kRegistered = Register();

}  // namespace
