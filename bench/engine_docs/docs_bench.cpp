// Writing a one-page PDF of an A4 page at 300 dpi (2480 x 3508) into memory
// through the document output drivers: colour as DCT (quality 75, the file
// export's type 6), bilevel as CCITT group 4 (type 6), and colour as
// JPEG 2000 at a rate of 0.02. The page holds lines of "text" (dark bars) on
// white and a photo-like gradient block. The document's size is reported as
// a counter. A 20-page colour document is also written to a file as the
// exports write one, the first page new and 19 appended, with the fresh
// memory each page touches (minor page faults x page size) as a counter.
// The colour-layered PDF (type 8) is written of an A4 colour page with text
// in three inks and a photograph, beside the same page as type 6; both sizes
// are counters.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/files/docs/DocDrivers.h"
#include "tests/engine/files/layers/LayersTestUtil.h"

namespace {

constexpr int32_t kWidth = 2480, kHeight = 3508, kDpi = 300;

EngineImage MakePage(int32_t bits) {
    EngineImage im{};
    Image_Clear(&im);
    int32_t channels = bits == 24 ? 3 : 1;
    Image_Alloc(&im, bits, channels, -1, kWidth, kHeight, kDpi, kDpi, 1);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = im.rows[y];
        for (int x = 0; x < kWidth; ++x) {
            bool picture = y > 2400 && y < 3200 && x > 300 && x < 2180;
            int line = y / 60, inLine = y % 60;
            bool ink = !picture && inLine > 20 && inLine < 45 && x > 250 && x < 2230 &&
                       ((x / 37 + line) % 7 != 0);
            uint8_t v = picture ? uint8_t((x + y) / 12) : ink ? 20 : 245;
            if (bits == 1) {
                if (v > 128) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                uint8_t* p = row + size_t(x) * 3;
                p[0] = v;
                p[1] = picture ? uint8_t(x / 10) : v;
                p[2] = picture ? uint8_t(y / 14) : v;
            }
        }
    }
    return im;
}

std::vector<uint8_t>& Output() {
    static std::vector<uint8_t> out(64u << 20);
    return out;
}

void ThroughExport(benchmark::State& state, int32_t bits) {
    EngineImage page = MakePage(bits);
    int32_t size = 0;
    for (auto _ : state) {
        size = int32_t(Output().size());
        if (WriteDocumentByType(DOC_FILE_PDF, 75, page, nullptr, Output().data(), &size, 0) != 0)
            state.SkipWithError("write failed");
    }
    state.counters["bytes"] = size;
    Image_Free(&page);
}

void BM_PdfColourDct(benchmark::State& state) { ThroughExport(state, 24); }
void BM_PdfBilevelG4(benchmark::State& state) { ThroughExport(state, 1); }

void BM_PdfColourJpeg2000(benchmark::State& state) {
    EngineImage page = MakePage(24);
    int32_t size = 0;
    for (auto _ : state) {
        size = int32_t(Output().size());
        DocumentJob job{};
        job.page = page;
        job.quality = 75;
        job.rate = 0.02;
        job.jpeg2000Page = 1;
        job.pdfBuffer = Output().data();
        job.pdfSize = &size;
        if (WriteDocumentImage(job) != 0) state.SkipWithError("write failed");
    }
    state.counters["bytes"] = size;
    Image_Free(&page);
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void BM_PdfTwentyPages(benchmark::State& state) {
    constexpr int kPages = 20;
    EngineImage page = MakePage(24);
    char folder[] = "/tmp/pdf-pages-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        Image_Free(&page);
        return;
    }
    const std::string path = std::string(folder) + "/twenty.pdf";
    long faults = 0;
    for (auto _ : state) {
        std::remove(path.c_str());
        long before = MinorFaults();
        for (int k = 0; k < kPages; ++k)
            if (WriteDocumentByType(DOC_FILE_PDF, 75, page, path.c_str(), nullptr, nullptr, k > 0) != 0)
                state.SkipWithError("write failed");
        faults += MinorFaults() - before;
    }
    state.counters["MB/page"] = double(faults) * double(sysconf(_SC_PAGESIZE)) / (1 << 20) /
                                 (double(state.iterations()) * kPages);
    std::remove(path.c_str());
    rmdir(folder);
    Image_Free(&page);
}

EngineImage LayeredPage() {
    layerstest::ColourPage spec;
    spec.width = kWidth, spec.height = kHeight, spec.dpi = kDpi;
    spec.margin = 200;
    spec.photo[0] = 1200, spec.photo[1] = 600, spec.photo[2] = 2200, spec.photo[3] = 1400;
    EngineImage im{};
    Image_Clear(&im);
    layerstest::Render(spec, &im);
    return im;
}

void ColourTextPage(benchmark::State& state, int32_t type) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    EngineImage page = LayeredPage();
    int32_t size = 0;
    for (auto _ : state) {
        size = int32_t(Output().size());
        if (WriteDocumentByType(type, 75, page, nullptr, Output().data(), &size, 0) != 0)
            state.SkipWithError("write failed");
    }
    state.counters["bytes"] = size;
    Image_Free(&page);
}

void BM_PdfLayeredColourText(benchmark::State& state) { ColourTextPage(state, DOC_FILE_LAYERED_PDF); }
void BM_PdfSingleColourText(benchmark::State& state) { ColourTextPage(state, DOC_FILE_PDF); }

BENCHMARK(BM_PdfLayeredColourText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PdfSingleColourText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfColourDct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfBilevelG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfColourJpeg2000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PdfTwentyPages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
