// Native barcode reading on an A4 page at 300 dpi (2480 x 3508 gray) with
// three Code 39 and two Interleaved 2 of 5 symbols placed by ImageMagick.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/barcode/barcode_engine.h"
#include "scanlib/files/file_dispatch.h"

namespace {

// Draws the page with the zint and convert command-line tools, then times recognition alone on it.
// Each symbol becomes a PNG in a fresh temporary folder, and one convert command pastes them at
// their offsets into a BMP, which is loaded as a DIB. A failed step gives a null handle, and the
// benchmark then skips with an error.
HDIB MakePage() {
  char dir[] = "/tmp/barcode-bench-XXXXXX";
  if (!mkdtemp(dir)) return nullptr;
  std::string d = dir;
  const struct {
    int type;
    const char* data;
    const char* at;
  } symbols[] = {{8, "INVOICE-2041", "+200+300"}, {8, "CUSTOMER 77", "+1300+1200"}, {8, "PAGE 0003", "+200+2900"},
                 {3, "12345678", "+1400+300"},    {3, "0099887766", "+300+1900"}};
  std::string compose = "/usr/bin/convert -size 2480x3508 xc:white";
  // Numbers the PNG files s0.png to s4.png: the single convert command at the end reads all five,
  // so none may overwrite another.
  int i = 0;
  for (const auto& s : symbols) {
    std::string png = d + "/s" + std::to_string(i++) + ".png";
    std::string cmd = "zint -b " + std::to_string(s.type) + " --notext --scale=1.5 --height=60 -d '" + s.data +
                      "' -o " + png + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return nullptr;
    compose += " " + png + " -geometry " + s.at + " -composite";
  }
  std::string page = d + "/page.bmp";
  compose += " -colorspace gray -depth 8 -type Grayscale -density 300 -units PixelsPerInch BMP3:" + page;
  if (std::system(compose.c_str()) != 0) return nullptr;
  HDIB h = DIB_LoadPageA(page.c_str(), 0);
  std::system(("rm -rf " + d).c_str());
  return h;
}

void BM_NativeBarcodesA4At300(benchmark::State& state) {
  if (!LibraryEverAttached()) NIMBREL_Attach();
  // Static because the benchmark library can enter this function several times while it settles on
  // an iteration count; the tools then run only once.
  static HDIB page = MakePage();
  if (!page) {
    state.SkipWithError("fixture could not be made (zint, ImageMagick)");
    return;
  }
  BARCODE_SelectEngine(1);
  int found = 0;
  for (auto _ : state) {
    found = BARCODE_Recognize(page, -1, kSymCode39 | kSymI2of5 | kSymPatchCode);
    benchmark::DoNotOptimize(found);
  }
  // The count from the last pass, to be held against the five symbols placed.
  state.counters["symbols"] = found;
}
BENCHMARK(BM_NativeBarcodesA4At300)->Unit(benchmark::kMillisecond);

}  // namespace
