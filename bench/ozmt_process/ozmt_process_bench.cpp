// The engine runner (build/bin/ozmt-process) timed as one whole process, as
// a user runs it, beside the tool that does the same single job, all pinned
// to one core (taskset -c 0, or the core OZMT_BENCH_CORE names: on a shared
// machine, one that is idle) on the same page in the same run:
//   JPEG out:    the runner, PPM in, JPEG out   vs  cjpeg -quality 80
//   G4 TIFF out: the runner, PBM in, TIFF out   vs  tiffcp -c g4 of the same page
//   input kinds: the runner, PPM in and BMP in, PPM out
// The page is the example batch's first front (examples/render-pages.sh at
// 300 dpi: A4, 2480 x 3508 colour), rendered once into a scratch folder.
// Every runner call passes _DoNoPageDetection_, so no module changes the
// page and the figures are those of reading, the frame and writing.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The runner timed: the build's, or another one named by OZMT_PROCESS_BIN (a
// copy of an earlier build, for figures before and after a change).
const std::string kRunner =
    std::getenv("OZMT_PROCESS_BIN") != nullptr ? std::getenv("OZMT_PROCESS_BIN")
                                               : std::string(TESSIVANE_BINARY_DIR) + "/bin/ozmt-process";

// The scratch folder and the page in every form the benchmarks read.
struct Pages {
    std::string dir, bmp, ppm, pbm, rawTiff;
    bool ok = false;
    Pages() {
        char pattern[] = "/tmp/bench-ozmt-process-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        bmp = dir + "/sheet1-front.bmp";
        ppm = dir + "/page.ppm";
        pbm = dir + "/page.pbm";
        rawTiff = dir + "/page-raw.tif";
        ok = Run(std::string(TESSIVANE_SOURCE_DIR) + "/examples/render-pages.sh " + dir + " 300") &&
             Run("/usr/bin/convert " + bmp + " -density 300 -units PixelsPerInch " + ppm) &&
             Run("/usr/bin/convert " + bmp + " -threshold 50% -type bilevel " + pbm) &&
             Run("/usr/bin/convert " + pbm + " -compress none -density 300 -units PixelsPerInch " + rawTiff);
    }
    ~Pages() {
        if (!dir.empty()) Run("rm -rf '" + dir + "'");
    }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
};

Pages& ThePages() {
    static Pages pages;
    return pages;
}

// Times one command per iteration, pinned to one core.
void TimeCommand(benchmark::State& state, const std::string& command) {
    Pages& p = ThePages();
    if (!p.ok) {
        state.SkipWithError("the page could not be rendered");
        return;
    }
    // A core list of digits, commas and dashes only: it goes into a shell command.
    const char* named = std::getenv("OZMT_BENCH_CORE");
    std::string core = named != nullptr ? named : "";
    if (core.empty() || core.find_first_not_of("0123456789,-") != std::string::npos) core = "0";
    const std::string pinned = "taskset -c " + core + " " + command;
    for (auto _ : state)
        if (!Pages::Run(pinned)) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
}

void BM_RunnerJpegFromPpm(benchmark::State& state) {
    TimeCommand(state, kRunner + " --ops _DoNoPageDetection_ --front " + ThePages().ppm + " --out-front " +
                           ThePages().dir + "/runner.jpg");
}
void BM_CjpegFromPpm(benchmark::State& state) {
    TimeCommand(state, "cjpeg -quality 80 " + ThePages().ppm + " > " + ThePages().dir + "/cjpeg.jpg");
}
void BM_RunnerG4FromPbm(benchmark::State& state) {
    TimeCommand(state, kRunner + " --ops _DoNoPageDetection_ --front " + ThePages().pbm + " --out-front " +
                           ThePages().dir + "/runner.tif");
}
void BM_TiffcpG4(benchmark::State& state) {
    TimeCommand(state, "tiffcp -c g4 " + ThePages().rawTiff + " " + ThePages().dir + "/tiffcp.tif");
}
void BM_RunnerPpmIn(benchmark::State& state) {
    TimeCommand(state, kRunner + " --ops _DoNoPageDetection_ --front " + ThePages().ppm + " --out-front " +
                           ThePages().dir + "/from-ppm.ppm");
}
void BM_RunnerBmpIn(benchmark::State& state) {
    TimeCommand(state, kRunner + " --ops _DoNoPageDetection_ --front " + ThePages().bmp + " --out-front " +
                           ThePages().dir + "/from-bmp.ppm");
}

BENCHMARK(BM_RunnerJpegFromPpm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CjpegFromPpm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerG4FromPbm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerPpmIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerBmpIn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
