// OZMT_ProcessPage with no module running on colour pages (A4 at 300 dpi,
// A3 at 300 dpi, A4 at 600 dpi): the frame's own copies and store work; then
// the A4 page read from and written to BMP files by the load and save tags,
// beside reading and writing the same files alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi

// The frame alone: page detection, which runs by default, takes the page as
// it is, and deskew and crop is switched off, so that no module touches the
// page.
constexpr const char* kFrameOnly = "_DoNoPageDetection__LoadSetting_<PropertyName=\"CSkwCor.Enable\" Value=\"0\">";

// A colour page of width x height pixels at dpi.
EngineImage MakePage(int width, int height, int dpi) {
    EngineImage im;
    Image_Clear(&im);
    Image_Alloc(&im, 24, 3, -1, width, height, dpi, dpi, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) im.rows[y][x] = static_cast<uint8_t>(200 + ((x ^ y) & 31));
    return im;
}

EngineImage MakeA4() { return MakePage(kWidth, kHeight, kDpi); }

void Init() {
    OzmtInitBlock block{};
    OZMT_Init(block);
}

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/bench_page_" + std::to_string(getpid()) + name;
}

// Arguments: width, height, dpi.
void BM_ProcessPageRecords(benchmark::State& state) {
    Init();
    EngineImage page = MakePage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                static_cast<int>(state.range(2)));
    static char report[65536];
    for (auto _ : state) {
        EngineImage out;
        Image_Clear(&out);
        int rc = OZMT_ProcessPage(kFrameOnly, report, sizeof report, &page, &out, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        if (rc != 0) state.SkipWithError("process page failed");
        OZMT_ReleaseImage(&out);
    }
    Image_Free(&page);
}
BENCHMARK(BM_ProcessPageRecords)
    ->Args({kWidth, kHeight, kDpi})            // A4, 300 dpi, 26 MB
    ->Args({3508, 4961, 300})                  // A3, 300 dpi, 52 MB
    ->Args({2 * kWidth, 2 * kHeight, 600})     // A4, 600 dpi, 104 MB
    ->Unit(benchmark::kMillisecond);

void BM_ProcessPageBmpFiles(benchmark::State& state) {
    Init();
    EngineImage page = MakeA4();
    const std::string in = TempPath("_in.bmp"), out = TempPath("_out.bmp");
    if (OZMT_WriteImageToFile(in.c_str(), 1, 0, nullptr, page) != 0) state.SkipWithError("write failed");
    const std::string ops = std::string(kFrameOnly) + "_LoadFrontImage_<" + in + ">_SaveFrontImage_<" + out + ">";
    static char report[65536];
    for (auto _ : state) {
        int rc = OZMT_ProcessPage(ops.c_str(), report, sizeof report, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) state.SkipWithError("process page failed");
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    Image_Free(&page);
}
BENCHMARK(BM_ProcessPageBmpFiles)->Unit(benchmark::kMillisecond);

// Reading and writing the same files without the page road: the floor the
// runner's time on a page is measured against.
void BM_ReadWriteBmpFiles(benchmark::State& state) {
    Init();
    EngineImage page = MakeA4();
    const std::string in = TempPath("_rin.bmp"), out = TempPath("_rout.bmp");
    if (OZMT_WriteImageToFile(in.c_str(), 1, 0, nullptr, page) != 0) state.SkipWithError("write failed");
    for (auto _ : state) {
        EngineImage read;
        Image_Clear(&read);
        read.channels = 3;
        int32_t pages = 0;
        if (OZMT_ReadImageFromFile(in.c_str(), &read, nullptr, 0, 0, &pages) != 0 ||
            OZMT_WriteImageToFile(out.c_str(), 1, 0, nullptr, read) != 0)
            state.SkipWithError("read or write failed");
        OZMT_ReleaseImage(&read);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    Image_Free(&page);
}
BENCHMARK(BM_ReadWriteBmpFiles)->Unit(benchmark::kMillisecond);

}  // namespace
