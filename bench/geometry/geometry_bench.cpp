// Geometry correction on an A4 colour page at 300 dpi (2480 x 3508): the
// deskew and crop of a page turned by 0.5 and by 3 degrees, bilinear and
// bicubic, with the packed kernels and with the plain ones; one plane's
// rotation alone; a 1-bit page; a quarter turn; the gray-to-bitonal row
// converter.
// The page is made in code: a light paper tone with smooth shading and
// blocks of dark "text" stripes, on a dark scanner background margin.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/EngineImage.h"
#include "engine/geometry/CRotate.h"
#include "engine/geometry/CSkwCorr.h"
#include "engine/geometry/RotateResample.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;   // A4 at 300 dpi
constexpr double kPi = 3.141592654;

const EngineImage& Page() {
    static EngineImage page = [] {
        EngineImage im;
        Image_Clear(&im);
        Image_Alloc(&im, 24, 3, -1, kWidth, kHeight, kDpi, kDpi, 0);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = im.rows[y];
            for (int x = 0; x < kWidth; ++x) {
                const bool margin = x < 40 || y < 40 || x >= kWidth - 40 || y >= kHeight - 40;
                const bool text = (y / 12) % 3 == 0 && (x / 9) % 7 != 0 && x > 200 && x < kWidth - 200;
                const uint8_t v = margin ? 20 : (text ? 30 : uint8_t(235 - (x + y) / 200));
                row[3 * x] = v;
                row[3 * x + 1] = uint8_t(v - (margin ? 0 : 5));
                row[3 * x + 2] = uint8_t(v - (margin ? 0 : 10));
            }
        }
        return im;
    }();
    return page;
}

// Results of a page of the full size turned by angle about its centre.
PageDetectResults Turned(double angle) {
    PageDetectResults r{};
    const double a = angle * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    const double tlX = cx - cx * c + cy * s, tlY = cy - cx * s - cy * c;
    r.geometry.Angle = angle;
    r.geometry.PageAngle = angle;
    r.geometry.RotWidth = kWidth;
    r.geometry.RotHeight = kHeight;
    r.geometry.DeskewType = SKWCORR_RESAMPLE;
    r.geometry.ShiftX = -(c * tlX + s * tlY);
    r.geometry.ShiftY = s * tlX - c * tlY;
    r.usePage = Tetragon{tlX, tlY, tlX + (kWidth - 1) * c, tlY + (kWidth - 1) * s,
                         tlX - (kHeight - 1) * s, tlY + (kHeight - 1) * c,
                         tlX + (kWidth - 1) * c - (kHeight - 1) * s, tlY + (kWidth - 1) * s + (kHeight - 1) * c};
    r.page = r.usePage;
    return r;
}

// Arguments: angle in hundredths of a degree, method (2 bilinear, 3 bicubic),
// 1 for the plain kernels only.
void BM_DeskewAndCrop(benchmark::State& state) {
    const double angle = state.range(0) / 100.0;
    SkwCorrSettings s{};
    s.resampleMethod = int32_t(state.range(1));
    s.fillWithScannerBkg = 1;
    s.targetDpi = kDpi;
    const PageDetectResults r = Turned(angle);
    CpuFormsLimit forms(state.range(2) != 0 ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
    for (auto _ : state) {
        ImageOwner out;
        if (CSkwCorr_CorrectImage(&s, &r, Page(), out.get()) != 0) state.SkipWithError("correction failed");
        benchmark::DoNotOptimize(out->rows);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_DeskewAndCrop)
    ->ArgNames({"centideg", "method", "plain"})
    ->Args({50, 2, 0})
    ->Args({300, 2, 0})
    ->Args({50, 3, 0})
    ->Args({300, 3, 0})
    ->Args({300, 2, 1})
    ->Args({300, 3, 1})
    ->Unit(benchmark::kMillisecond);

// The page as a 1-bit page (its green plane at 128), deskewed by 3 degrees
// (through 8 bits and back).
void BM_DeskewBitonal(benchmark::State& state) {
    static EngineImage bits = [] {
        EngineImage b;
        Image_Clear(&b);
        Image_Alloc(&b, 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (Page().rows[y][3 * x + 1] >= 128) b.rows[y][x >> 3] |= uint8_t(0x80u >> (x & 7));
        return b;
    }();
    SkwCorrSettings s{};
    s.resampleMethod = SKWCORR_BILINEAR;
    s.fillWithScannerBkg = 1;
    s.targetDpi = kDpi;
    const PageDetectResults r = Turned(3.0);
    for (auto _ : state) {
        ImageOwner out;
        if (CSkwCorr_CorrectImage(&s, &r, bits, out.get()) != 0) state.SkipWithError("correction failed");
        benchmark::DoNotOptimize(out->rows);
    }
}
BENCHMARK(BM_DeskewBitonal)->Unit(benchmark::kMillisecond);

// One 8-bit plane of the page rotated by 3 degrees (the inner loop alone).
void BM_RotatePlane(benchmark::State& state) {
    static EngineImage plane = [] {
        EngineImage p;
        Image_Clear(&p);
        Image_Alloc(&p, 8, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) p.rows[y][x] = Page().rows[y][3 * x + 1];
        return p;
    }();
    ImageOwner out;
    Image_Alloc(out.get(), 8, 1, -1, kWidth, kHeight, kDpi, kDpi, 1);
    CpuFormsLimit forms(state.range(1) != 0 ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
    const double angle = state.range(0) / 100.0;
    const PageDetectResults r = Turned(angle);
    for (auto _ : state) {
        CSkwCorr_RotatePlane(plane, out.get(), float(-angle), 1, 1, float(r.usePage.tlX), float(r.usePage.tlY), 0, 0,
                             0, nullptr, ROTATE_BILINEAR);
        benchmark::DoNotOptimize(out->rows[0]);
    }
}
BENCHMARK(BM_RotatePlane)->ArgNames({"centideg", "plain"})->Args({50, 0})->Args({300, 0})->Args({300, 1})
    ->Unit(benchmark::kMillisecond);

void BM_QuarterTurn(benchmark::State& state) {
    for (auto _ : state) {
        ImageOwner out;
        if (CRotate_RotateImage(1, Page(), out.get()) != 0) state.SkipWithError("turn failed");
        benchmark::DoNotOptimize(out->rows);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond);

// The gray-to-bitonal row converter on the page's green plane, with page
// detection's arguments (aggressiveness 192, brightness 0) and the decision
// map; packed and plain forms.
void BM_RowConverter(benchmark::State& state) {
    static EngineImage gray = [] {
        EngineImage p;
        Image_Clear(&p);
        Image_Alloc(&p, 8, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) p.rows[y][x] = Page().rows[y][3 * x + 1];
        return p;
    }();
    ImageOwner bits, map;
    Image_Alloc(bits.get(), 1, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
    Image_Alloc(map.get(), 8, 1, -1, kWidth, kHeight, kDpi, kDpi, 0);
    CpuFormsLimit forms(state.range(0) != 0 ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
    for (auto _ : state) {
        if (CBinarize_ConvertToBitonal(gray, bits.get(), map.get(), CBinarize_GradientThreshold(128), 0, 192) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(bits->rows[0]);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_RowConverter)->ArgName("plain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
