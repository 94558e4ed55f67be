// ZMT_Process of an A4 colour page at 300 dpi with the default switches, and
// OZMT_ProcessPage of the same page and operations string for comparison.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/core/frame/Ozmt.h"
#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/engine_bindings.h"

namespace {

// Times one synthetic page by two routes: ZMT_Process, which takes the DIB handle by address, and
// OZMT_ProcessPage, which is given the DIB's rows in place through a table of pointers. Both
// benchmarks start the engine and reset its options first, so the operations string for the direct
// call is built from the same defaults. Attaching, page making and shutdown stay outside the timed
// loops.
constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;

HDIB MakeA4() {
  HDIB h = DIB_Create(TWPT_RGB, kWidth, kHeight, 24);
  std::vector<BYTE> row((size_t)kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    // The low five bits of x ^ y add 0 to 31, so bytes run from 200 to 231: byte 5 of row 3 gets
    // 200 + 6 = 206.
    for (size_t x = 0; x < row.size(); ++x) row[x] = (BYTE)(200 + ((x ^ (size_t)y) & 31));
    DIB_WriteRow(h, y, row.data());
  }
  DIB_SetResolution(h, kDpi, kDpi);
  return h;
}

void BM_ZmtProcessDefaults(benchmark::State& state) {
  NIMBREL_Attach();
  ZMT_StartEngine("bench");
  ZMT_ResetOptions();
  HDIB page = MakeA4();
  for (auto _ : state) {
    if (ZMT_Process(&page) != 1) state.SkipWithError("ZMT_Process failed");
  }
  DIB_Free(page);
  ZMT_StopEngine();
  NIMBREL_Detach();
}
BENCHMARK(BM_ZmtProcessDefaults)->Unit(benchmark::kMillisecond);

void BM_EngineOwnRun(benchmark::State& state) {
  NIMBREL_Attach();
  ZMT_StartEngine("bench");
  ZMT_ResetOptions();
  const std::string ops = ZMT_BuildOperations(ZMT_Options(), 24);
  HDIB page = MakeA4();
  // The lock is held until after the loop because the row table points into the locked memory.
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(page);
  std::vector<uint8_t*> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[(size_t)y] = DibRowPointer(bmi, y);
  EngineImage in{};
  in.rows = rows.data();
  in.height = kHeight;
  in.width = kWidth;
  in.stride = (int32_t)DibStride(bmi);
  in.channels = 3;
  in.bits = 24;
  in.xDpi = in.yDpi = kDpi;
  static char report[kZmtReportSize];
  for (auto _ : state) {
    // Each pass starts with a zeroed output and releases it before the next, so results do not
    // pile up; the release is part of the measured time.
    EngineImage out{};
    if (OZMT_ProcessPage(ops.c_str(), report, sizeof report, &in, &out, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != 0)
      state.SkipWithError("OZMT_ProcessPage failed");
    OZMT_ReleaseImage(&out);
  }
  GlobalUnlock(page);
  DIB_Free(page);
  ZMT_StopEngine();
  NIMBREL_Detach();
}
BENCHMARK(BM_EngineOwnRun)->Unit(benchmark::kMillisecond);

}  // namespace
