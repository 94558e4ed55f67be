// The linear reader's start detection and decoders on measured runs: one
// zint symbol of each symbology at 4 pixels a module with a pixel of jitter,
// read at its fixed module width and at the automatic width with every
// symbology enabled; and the start checks on text-like runs (what a page of
// text costs per candidate, every symbology enabled, at the automatic width
// and at a fixed one).
//
// And whole pages: an A4 sheet at 300 dpi, 1 bit, of set text (ImageMagick)
// holding five zint symbols (Code 39, Code 128, EAN-13, Interleaved 2 of 5,
// Code 93), read as the barcode module reads a page: row searches from the
// top edge, each strip starting past the last symbol's far row, until a
// search finds nothing; and the same page without symbols.
#include <benchmark/benchmark.h>

#include <random>

#include "tests/engine/recognition/barcode/linear/LinearPageSupport.h"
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

constexpr int kA4Width = 2480, kA4Height = 3508;
constexpr uint16_t kPageLineSpacing = 15;   // a 75-row (quarter-inch) bar's height / 5
// Every symbology but POSTNET, UPC-A (read as EAN-13) and 2 of 5: with the
// weakly checked 2 of 5 in the mask its start check takes the other
// symbols' starts first.
constexpr uint16_t kPageMask = kAll & ~LINEAR_2OF5;

// The text page, and the same page with five symbols in white gaps, made
// once.
struct BenchPages {
    Bitmap text, symbols;
    bool ok = false;
};
const BenchPages& Pages() {
    static BenchPages pages = [] {
        BenchPages p;
        Scratch scratch;
        if (!scratch.ok()) return p;
        // Lines of 10-point words (42 pixels of pitch at 300 dpi) between 150-pixel margins.
        std::mt19937 rng(11);
        const char* vocabulary[] = {"invoice", "the", "scanner", "of", "page", "delivery", "barcode", "and",
                                    "account", "number", "reference", "to", "a", "document", "total", "date"};
        std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert -size " + std::to_string(kA4Width) + "x" +
                          std::to_string(kA4Height) + " xc:white -font Times-Roman -pointsize 40 -fill black";
        for (int y = 190; y < kA4Height - 150; y += 50) {
            std::string line;
            for (int k = 0; k < 16; ++k) line += std::string(vocabulary[rng() % 16]) + " ";
            cmd += " -annotate +150+" + std::to_string(y) + " '" + line + "'";
        }
        const std::string textPage = scratch.Path("text.png");
        if (Run(cmd + " -colorspace Gray -threshold 50% '" + textPage + "' 2>/dev/null") != 0) return p;
        struct Symbol {
            int type;
            const char* data;
        } symbols[] = {{8, "INVOICE-2041"}, {20, "Code 128 page"}, {13, "400638133393"}, {3, "0099887766"}, {25, "CODE 93"}};
        std::vector<Placement> placed;
        std::string blanks;
        for (int k = 0; k < 5; ++k) {
            std::string png = ZintPng(scratch, "s" + std::to_string(k), symbols[k].type, symbols[k].data, 1.5, 30);
            if (png.empty()) return p;
            const int x = 300 + (k % 2) * 900, y = 300 + k * 640;
            placed.push_back({png, x, y});
            // Each symbol in a white band across the text column: a row that
            // meets text before a symbol may be taken by a start matching
            // inside the text (the reader decodes a row's first start only).
            blanks += " -draw 'rectangle 140," + std::to_string(y - 40) + " " + std::to_string(kA4Width - 140) + "," +
                      std::to_string(y + 130) + "'";
        }
        PageLook look;
        if (!ComposePage(scratch, kA4Width, kA4Height, {{textPage, 0, 0}}, &p.text, look)) return p;
        // The symbols go into white gaps cut into the text.
        cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert '" + textPage + "' -fill white" + blanks;
        for (const Placement& s : placed)
            cmd += " '" + s.png + "' -geometry +" + std::to_string(s.x) + "+" + std::to_string(s.y) + " -composite";
        cmd += " -colorspace Gray -threshold 50% '" + scratch.Path("symbols.pbm") + "' 2>/dev/null";
        if (Run(cmd) != 0 || !ReadPbm(scratch.Path("symbols.pbm"), &p.symbols)) return p;
        p.ok = true;
        return p;
    }();
    return pages;
}

// Reads the page strip by strip; the symbols read.
int ReadPage(const Bitmap& page) {
    LinearOpenRequest open{};
    open.mask = kPageMask;
    LinearReader_Open(&open);
    int found = 0;
    int top = 0;
    while (top < page.height) {
        LinearReadRequest r{};
        r.image = page.bits.data() + static_cast<size_t>(top) * page.rowBytes;
        r.rowBits = static_cast<uint16_t>(page.rowBytes * 8);
        r.width = static_cast<uint16_t>(page.width);
        r.height = static_cast<uint16_t>(page.height - top);
        r.flags = LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD | LINEAR_FROM_EDGE | LINEAR_FAR_CORNER;
        r.lineSpacing = kPageLineSpacing;
        r.minDataLength = 4;
        r.resolution = LINEAR_DPI_300;
        LinearReader_Read(&r);
        if (r.result.result != 0) break;
        ++found;
        top += std::max<int>(r.result.farRow, r.result.y + 1);
    }
    LinearCloseRequest close{};
    LinearReader_Close(&close);
    return found;
}

void ReadA4(benchmark::State& state, bool withSymbols) {
    const BenchPages& pages = Pages();
    if (!pages.ok) {
        state.SkipWithError("the page could not be made (zint, ImageMagick)");
        return;
    }
    const Bitmap& page = withSymbols ? pages.symbols : pages.text;
    int found = 0;
    for (auto _ : state) found = ReadPage(page);
    state.counters["symbols"] = found;
}

int Register() {
    benchmark::RegisterBenchmark("LinearPage/A4_300dpi/five_symbols", [](benchmark::State& st) { ReadA4(st, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LinearPage/A4_300dpi/text_only", [](benchmark::State& st) { ReadA4(st, false); })
        ->Unit(benchmark::kMillisecond);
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
