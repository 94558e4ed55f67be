// A4 colour page (2480 x 3508, 24 bits) by memory transfer in 64 KiB strips
// and by native transfer, through the real manager and the virtual scanner.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/transfer.h"

namespace {

// Times whole acquisitions from a virtual scanner set up in a temporary folder. The folder gets a
// link to the scanner's driver and a profile naming the transfer mechanism, and environment
// variables point to it before the library is attached. Each pass then acquires one image and
// frees it, and the folder is deleted only after shutdown and detach. The two benchmarks differ
// only in the mechanism string.
std::string Bench(const char* mechanism) {
  char pattern[] = "/tmp/twain-bench-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::string sources = root + "/sources";
  mkdir(sources.c_str(), 0700);
  std::string lib = std::string(TESSIVANE_BINARY_DIR) + "/lib";
  if (symlink((lib + "/vscan.ds").c_str(), (sources + "/vscan.ds").c_str()) != 0) return root;
  setenv("TESSIVANE_WINDOWS_DIR", lib.c_str(), 1);
  setenv("TESSIVANE_TWAIN_SOURCES", sources.c_str(), 1);
  unsetenv("TESSIVANE_VSCAN_TRACE");
  // A row takes 2480 x 3 = 7440 bytes, so the 65536-byte buffer has room for eight whole rows
  // (59520 bytes).
  std::ofstream(sources + "/a4.profile") << "[identity]\nProductName = Bench Scanner\n[transfer]\nMechanism = "
                                         << mechanism << "\nBuffer = 65536\n[page 1]\nWidth = 2480\nHeight = 3508\n"
                                         << "Bits = 24\nDpi = 300\n";
  return root;
}

void Transfer(benchmark::State& state, const char* mechanism) {
  std::string root = Bench(mechanism);
  NIMBREL_Attach();
  TWAIN_SetHideUI(1);
  TWAIN_SetMultiTransfer(1);
  for (auto _ : state) {
    HDIB image = TWAIN_Acquire(nullptr);
    if (!image) {
      state.SkipWithError("no image");
      // Leaves the loop before the null handle reaches DIB_Free; the shutdown and folder removal
      // below still run.
      break;
    }
    DIB_Free(image);
  }
  TWAIN_Shutdown();
  NIMBREL_Detach();
  // Counts pixel data only: 26,099,520 bytes for each page.
  state.SetBytesProcessed(state.iterations() * 2480LL * 3508 * 3);
  std::system(("rm -rf '" + root + "'").c_str());
}

void BM_MemoryTransferA4Colour(benchmark::State& state) { Transfer(state, "memory"); }
void BM_NativeTransferA4Colour(benchmark::State& state) { Transfer(state, "native"); }

BENCHMARK(BM_MemoryTransferA4Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeTransferA4Colour)->Unit(benchmark::kMillisecond);

}  // namespace
