// Appending one page to a 50-page PDF of another producer: Ghostscript's
// pdfwrite over a 50-page ImageMagick document (A4 pictures at 100 dpi), made
// once in a scratch folder that is removed at exit. Each iteration copies the
// document afresh and syncs it to disk (not timed), then adds an A4 page at
// 200 dpi through the type-6 driver (gray, DCT at quality 75; bilevel, CCITT
// group 4), which includes the update's own flush and sync. For comparison:
// the same page as a new one-page document, and the reader alone on the
// 50-page document.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/base/EngineImage.h"
#include "engine/files/docs/DocDrivers.h"
#include "engine/files/docs/DocStream.h"
#include "engine/files/docs/PdfRead.h"

namespace {

constexpr int32_t kWidth = 1654, kHeight = 2339, kDpi = 200;

const std::string& Folder() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pdf-append-bench-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (!made) return std::string("/tmp");
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(Folder(), ec); });
        return std::string(made);
    }());
    return dir;
}

// The 50-page Ghostscript document, made on first use.
const std::string& FiftyPages() {
    static const std::string path = [] {
        std::string src = Folder() + "/im50.pdf", out = Folder() + "/gs50.pdf";
        // Fifty different pictures: one plasma turned by 7 degrees more on each page.
        std::string make = "/usr/bin/convert -seed 7 -size 827x1170 plasma:fractal -duplicate 49 "
                           "-distort SRT '%[fx:t*7]' -density 100 -compress jpeg 'PDFA:" + src + "' && gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + out +
                           "' '" + src + "'";
        if (std::system(make.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", out.c_str());
        return out;
    }();
    return path;
}

EngineImage MakePage(int32_t bits) {
    EngineImage im{};
    Image_Clear(&im);
    Image_Alloc(&im, bits, 1, -1, kWidth, kHeight, kDpi, kDpi, 1);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = im.rows[y];
        for (int x = 0; x < kWidth; ++x) {
            int line = y / 40, inLine = y % 40;
            bool ink = inLine > 14 && inLine < 30 && x > 160 && x < 1490 && ((x / 25 + line) % 7 != 0);
            if (bits == 1) {
                if (!ink) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                row[x] = ink ? 20 : uint8_t(235 + (x + y) % 16);
            }
        }
    }
    return im;
}

void AppendPage(benchmark::State& state, int32_t bits) {
    EngineImage page = MakePage(bits);
    const std::string& source = FiftyPages();
    std::string work = Folder() + "/work.pdf";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
        // The copy reaches the disk untimed: the update's own sync then
        // flushes only what the update wrote.
        int fd = open(work.c_str(), O_RDONLY);
        if (fd >= 0) fsync(fd), close(fd);
        state.ResumeTiming();
        int32_t st = WriteDocumentByType(DOC_FILE_PDF, 75, page, work.c_str(), nullptr, nullptr, 1);
        if (st != 0) state.SkipWithError("append failed");
    }
    state.counters["document_bytes"] = double(std::filesystem::file_size(source));
    state.counters["added_bytes"] = double(std::filesystem::file_size(work) - std::filesystem::file_size(source));
    Image_Free(&page);
}

void NewDocument(benchmark::State& state, int32_t bits) {
    EngineImage page = MakePage(bits);
    std::string work = Folder() + "/new.pdf";
    for (auto _ : state) {
        int32_t st = WriteDocumentByType(DOC_FILE_PDF, 75, page, work.c_str(), nullptr, nullptr, 0);
        if (st != 0) state.SkipWithError("write failed");
    }
    Image_Free(&page);
}

void OpenForAppend(benchmark::State& state) {
    const std::string& source = FiftyPages();
    for (auto _ : state) {
        DocStream s{};
        DocStream_Open(source.c_str(), "rb", &s, nullptr, 0);
        PdfExistingDocument doc;
        if (PdfRead_OpenForAppend(&s, &doc, 0) != 0) state.SkipWithError("read failed");
        DocStream_Close(&s);
        benchmark::DoNotOptimize(doc.pageCount);
    }
}

BENCHMARK_CAPTURE(AppendPage, gray_to_50_page_ghostscript_pdf, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AppendPage, bilevel_to_50_page_ghostscript_pdf, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NewDocument, gray_one_page, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NewDocument, bilevel_one_page, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenForAppend)->Unit(benchmark::kMicrosecond);

}  // namespace
