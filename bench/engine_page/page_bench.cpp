// OZMT_ProcessPage with no module enabled on an A4 colour page at 300 dpi:
// the frame's own copies and store work, then the same with the page read
// from and written to BMP files by the load and save tags.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/core/frame/EngineImage.h"
#include "engine/core/frame/Ozmt.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi

EngineImage MakeA4() {
    EngineImage im;
    Image_Clear(&im);
    Image_Alloc(&im, 24, 3, -1, kWidth, kHeight, kDpi, kDpi, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth * 3; ++x) im.rows[y][x] = static_cast<uint8_t>(200 + ((x ^ y) & 31));
    return im;
}

void Init() {
    OzmtInitBlock block{};
    OZMT_Init(block);
}

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/bench_page_" + std::to_string(getpid()) + name;
}

void BM_ProcessPageRecords(benchmark::State& state) {
    Init();
    EngineImage page = MakeA4();
    static char report[65536];
    for (auto _ : state) {
        EngineImage out;
        Image_Clear(&out);
        int rc = OZMT_ProcessPage("", report, sizeof report, &page, &out, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        if (rc != 0) state.SkipWithError("process page failed");
        OZMT_ReleaseImage(&out);
    }
    Image_Free(&page);
}
BENCHMARK(BM_ProcessPageRecords)->Unit(benchmark::kMillisecond);

void BM_ProcessPageBmpFiles(benchmark::State& state) {
    Init();
    EngineImage page = MakeA4();
    const std::string in = TempPath("_in.bmp"), out = TempPath("_out.bmp");
    if (OZMT_WriteImageToFile(in.c_str(), 1, 0, nullptr, page) != 0) state.SkipWithError("write failed");
    const std::string ops = "_LoadFrontImage_<" + in + ">_SaveFrontImage_<" + out + ">";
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

}  // namespace
