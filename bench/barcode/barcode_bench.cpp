// The barcode module on whole pages: an A4 sheet at 300 dpi in colour (cream
// paper, ImageMagick text) holding five zint symbols (Code 39, Code 128,
// EAN-13, Interleaved 2 of 5, Code 93) in white bands, read by
// CBarcode_ReadBarcodes with those symbologies enabled at the default
// settings (one threshold image); the same page with text only; and a page
// holding a POSTNET symbol (which the reader reads alone); the text page
// also with every width symbology asked, and with POSTNET too. Beside them
// zbarimg reads the same PNG files (one whole process a read, its start and
// the PNG decoding included). The counters tell the symbols found.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/barcode/CBarcode.h"
#include "tests/engine/recognition/barcode/BarcodePageSupport.h"

namespace {

using namespace barcode_test;

// Times barcode reading by the module and by zbarimg on the same generated pages. Pages draws the
// symbols and text with external tools on first use and keeps the PNG paths and loaded images in
// one static object. ReadPage passes an image already in memory to the reader, while Zbar passes
// the file path to a new process; both choose their page through a pointer to a member of
// BenchPages. If a page cannot be made, the benchmarks report an error and time nothing.
// Registration runs during static initialisation, before main.
constexpr int kA4Width = 2480, kA4Height = 3508, kDpi = 300;

struct BenchPage {
    std::string png;
    ImageOwner image;
};

// The flag ok turns true only after the last page is made, so a failure part way never leaves a
// half-made set looking usable.
struct BenchPages {
    Scratch scratch;
    BenchPage symbols, text, postnet;
    bool ok = false;
};

// Lines of 10-point words between 150-pixel margins, as an ImageMagick
// argument list; bands (y ranges) left white for symbols.
std::string TextArguments(const std::vector<int>& bandTops) {
    // The fixed seed and the plain modulo below, instead of a library distribution, give the same
    // words with every standard library.
    std::mt19937 rng(11);
    const char* vocabulary[] = {"invoice", "the", "scanner", "of", "page", "delivery", "barcode", "and",
                                "account", "number", "reference", "to", "a", "document", "total", "date"};
    // Without a density option ImageMagick takes 72 dpi, so size 40 means 40 pixels, which is 40 *
    // 72 / 300 = 9.6 points on this page.
    std::string args = " -font Times-Roman -pointsize 40 -fill '#202020'";
    for (int y = 190; y < kA4Height - 150; y += 50) {
        bool band = false;
        // A band at top 300 drops baselines strictly between 260 and 500, here 290 to 490; the
        // lines at 240 and 540 stay. With no bands every line is kept.
        for (int top : bandTops) band = band || (y > top - 40 && y < top + 200);
        // A skipped line draws no random numbers, so below the first band the words differ from
        // those of the text-only page.
        if (band) continue;
        std::string line;
        for (int k = 0; k < 16; ++k) line += std::string(vocabulary[rng() % 16]) + " ";
        args += " -annotate +150+" + std::to_string(y) + " '" + line + "'";
    }
    return args;
}

// The noise seed: the same pages at every run (BARCODE_BENCH_SEED chooses others).
unsigned Seed() {
    const char* s = std::getenv("BARCODE_BENCH_SEED");
    // A value that does not start with a number gives seed 0 through atoi, not the default 5.
    return s != nullptr ? static_cast<unsigned>(std::atoi(s)) : 5;
}

// Builds one convert command and loads its PNG back. Error text is discarded, so failure shows
// only as a nonzero exit status or a failed load, and both return false.
bool MakePage(BenchPages& p, BenchPage* page, const std::string& name, const std::vector<Placement>& placed,
              const std::vector<int>& bands) {
    page->png = p.scratch.Path(name + ".png");
    std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert -seed " + std::to_string(Seed()) + " -size " + std::to_string(kA4Width) + "x" +
                      std::to_string(kA4Height) + " 'xc:#F2EAD3'" + TextArguments(bands);
    // Each symbol is merged right after it is read, so the next -composite again finds just the
    // page and one symbol.
    for (const Placement& s : placed)
        cmd += " '" + s.symbol->png + "' -geometry +" + std::to_string(s.x) + "+" + std::to_string(s.y) + " -composite";
    // Noise comes after text and symbols so that it covers both. TrueColor keeps ImageMagick from
    // picking a smaller pixel type from the content.
    cmd += " -attenuate 0.3 +noise Gaussian -type TrueColor '" + page->png + "' 2>/dev/null";
    return Run(cmd) == 0 && LoadPage(page->png, true, kDpi, page->image.get());
}

// The lambda initialises a static, so it runs once per process; a failure is remembered too and is
// not tried again.
const BenchPages& Pages() {
    static BenchPages pages;
    static bool made = [] {
        BenchPages& p = pages;
        if (!p.scratch.ok()) return false;
        const struct {
            int type;
            // The EAN-13 data has 12 digits because zint adds the check digit itself. Interleaved
            // 2 of 5 codes digits in pairs, so its data has an even count.
            const char* data;
        } kinds[] = {{8, "INVOICE-2041"}, {20, "Code 128 page"}, {13, "400638133393"}, {3, "0099887766"}, {25, "CODE 93"}};
        // Placements hold pointers into this vector, so it gets its full size at the start;
        // growing it later could move the elements. Slots 0 to 4 are for the first page, slot 5
        // for POSTNET.
        static std::vector<PlacedSymbol> symbols(6);
        std::vector<Placement> placed;
        std::vector<int> bands;
        for (int k = 0; k < 5; ++k) {
            // The extra option for EAN-13 keeps its guard bars from reaching below the other bars.
            if (!MakeSymbol(p.scratch, "s" + std::to_string(k), kinds[k].type, kinds[k].data, 1.5, 40, 0, &symbols[k],
                            kinds[k].type == 13 ? "--guarddescent=0" : ""))
                return false;
            // Columns alternate between x 300 and 1200 and rows are 640 apart, so k = 3 lands at
            // 1200, 2220. The last row starts at 2860, well above the page bottom at 3508.
            const int x = 300 + (k % 2) * 900, y = 300 + k * 640;
            placed.push_back({&symbols[k], x, y});
            bands.push_back(y);
        }
        if (!MakePage(p, &p.symbols, "symbols", placed, bands) || !MakePage(p, &p.text, "text", {}, {})) return false;
        if (!MakeSymbol(p.scratch, "postnet", 40, "12345", 3, 6, 0, &symbols[5])) return false;
        if (!MakePage(p, &p.postnet, "postnet", {{&symbols[5], 300, 300}}, {300})) return false;
        p.ok = true;
        return true;
    }();
    (void)made;
    return pages;
}

void ReadPage(benchmark::State& state, const BenchPage BenchPages::*which, std::initializer_list<int32_t> entries) {
    const BenchPages& pages = Pages();
    if (!pages.ok) {
        state.SkipWithError("the pages could not be made (zint, ImageMagick)");
        return;
    }
    // Clear the attributes before loading, so that the settings do not depend on what an earlier
    // benchmark left there.
    Attr_ClearAll();
    Attr_SetCurrentSide(0, 1);
    CBarcodeSettings s;
    CBarcode_LoadSettings(ATTR_STORE_FRONT_DATA, &s);
    // This only switches entries on; entries outside the list keep their loaded state.
    for (int32_t i : entries) s.entries[i].enabled = 1;
    const EngineImage& page = *(pages.*which).image;
    // Corners go top left, top right, bottom left, bottom right, and name the last pixel, not the
    // size: 2479, 3507 for a 2480 x 3508 page.
    const Tetragon whole{0, 0, double(page.width - 1), 0, 0, double(page.height - 1), double(page.width - 1),
                         double(page.height - 1)};
    // Allocated once outside the loop, so the timing does not include it.
    PoolArray<BarcodeResults> results = PoolArray<BarcodeResults>::Zeroed(1);
    int valid = 0;
    for (auto _ : state) {
        if (CBarcode_ReadBarcodes(&s, page, whole, results.get()) != 0) {
            state.SkipWithError("reading failed");
            return;
        }
        // Reset on each read, so the counter shows the symbols of the last read and not a sum over
        // iterations.
        valid = 0;
        for (int k = 0; k < results[0].count; ++k) valid += results[0].results[k].valid;
    }
    state.counters["symbols"] = valid;
    if (std::getenv("BARCODE_BENCH_LIST") != nullptr)
        for (int k = 0; k < results[0].count; ++k)
            std::fprintf(stderr, "%d valid %d %s at %d,%d\n", k, results[0].results[k].valid, results[0].results[k].data,
                         results[0].results[k].x, results[0].results[k].y);
}

void Zbar(benchmark::State& state, const BenchPage BenchPages::*which) {
    const BenchPages& pages = Pages();
    if (!pages.ok || access("/usr/bin/zbarimg", X_OK) != 0) {
        state.SkipWithError("no pages or no zbarimg");
        return;
    }
    int found = 0;
    for (auto _ : state) {
        // With -q and --raw zbarimg prints just the data, one symbol to a line, so counting lines
        // counts symbols as long as no data holds a line break.
        std::istringstream out(Output("zbarimg -q --raw '" + (pages.*which).png + "' 2>/dev/null"));
        std::string line;
        found = 0;
        while (std::getline(out, line)) ++found;
    }
    state.counters["symbols"] = found;
}

// At namespace scope the array behind an initializer_list lives as long as the list, so the
// benchmark lambdas can still read it when they run from main.
const std::initializer_list<int32_t> kFive = {BARCODE_INDEX_CODE39, BARCODE_INDEX_CODE128, BARCODE_INDEX_EAN,
                                              BARCODE_INDEX_I2OF5, BARCODE_INDEX_CODE93};

// Every width symbology, and with POSTNET too: every linear symbology.
const std::initializer_list<int32_t> kNine = {BARCODE_INDEX_CODE39, BARCODE_INDEX_I2OF5,   BARCODE_INDEX_CODE128,
                                              BARCODE_INDEX_EAN,    BARCODE_INDEX_UPCA,    BARCODE_INDEX_UPCE,
                                              BARCODE_INDEX_CODABAR, BARCODE_INDEX_CODE93, BARCODE_INDEX_L2OF5};
const std::initializer_list<int32_t> kEveryLinear = {
    BARCODE_INDEX_CODE39,  BARCODE_INDEX_I2OF5,  BARCODE_INDEX_CODE128, BARCODE_INDEX_EAN,   BARCODE_INDEX_UPCA,
    BARCODE_INDEX_UPCE,    BARCODE_INDEX_CODABAR, BARCODE_INDEX_CODE93, BARCODE_INDEX_L2OF5, BARCODE_INDEX_POSTNET};

int Register() {
    benchmark::RegisterBenchmark("BarcodeModule/A4_300dpi_colour/five_symbols",
                                 [](benchmark::State& st) { ReadPage(st, &BenchPages::symbols, kFive); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BarcodeModule/A4_300dpi_colour/text_only",
                                 [](benchmark::State& st) { ReadPage(st, &BenchPages::text, kFive); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BarcodeModule/A4_300dpi_colour/text_only_nine_width",
                                 [](benchmark::State& st) { ReadPage(st, &BenchPages::text, kNine); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BarcodeModule/A4_300dpi_colour/text_only_every_linear",
                                 [](benchmark::State& st) { ReadPage(st, &BenchPages::text, kEveryLinear); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BarcodeModule/A4_300dpi_colour/postnet",
                                 [](benchmark::State& st) { ReadPage(st, &BenchPages::postnet, {BARCODE_INDEX_POSTNET}); })
        ->Unit(benchmark::kMillisecond);
    // The work happens in a child process, which this process's CPU time would miss, hence the
    // wall clock. The fixed count of 5 limits the number of process starts.
    benchmark::RegisterBenchmark("zbarimg/A4_300dpi_colour/five_symbols",
                                 [](benchmark::State& st) { Zbar(st, &BenchPages::symbols); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark("zbarimg/A4_300dpi_colour/text_only",
                                 [](benchmark::State& st) { Zbar(st, &BenchPages::text); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark("zbarimg/A4_300dpi_colour/postnet",
                                 [](benchmark::State& st) { Zbar(st, &BenchPages::postnet); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    return 0;
}
// Its initialiser exists for the side effect of registering, which must happen before the
// benchmark library's main selects what to run.
const int kRegistered = Register();

}  // namespace
