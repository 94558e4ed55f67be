// Rectification and illumination correction of an A4 colour page at 300 dpi
// (2480 x 3508): a page photographed at a slant (its four corners up to 150
// pixels off a rectangle) under a lamp whose light falls off by 15 % towards
// the corners, with text-like strokes on light paper. Rectified through
// straight sides, and through the sides of a page turned by 8 degrees; the
// illumination is modelled in blocks of 128 pixels and corrected at 75 %
// (the correction also alone, from a model made once). Each iteration starts
// from a fresh copy of the page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/core/base/EngineImage.h"
#include "engine/geometry/pagedetect/CSkwDetIllum.h"
#include "engine/geometry/pagedetect/CSkwDetRectify.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;
constexpr Tetragon kQuad{150, 120, 2330, 180, 100, 3380, 2400, 3330};
constexpr Tetragon kTarget{130, 150, 2360, 150, 130, 3350, 2360, 3350};
// A page turned by 8 degrees: each output row crosses some 340 source rows.
constexpr Tetragon kTurnedQuad{452, 180, 2432, 458, 48, 3050, 2028, 3329};
constexpr double kFalloff = 0.15;
constexpr int kPercent = 75;

// Signed side of (x, y) against the line from a to b.
double Side(double ax, double ay, double bx, double by, double x, double y) {
    return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
}

const EngineImage& Page() {
    static EngineImage im = [] {
        EngineImage p;
        Image_Clear(&p);
        if (Image_Alloc(&p, 24, 3, -1, kWidth, kHeight, kDpi, kDpi, 0) != 0) std::abort();
        std::mt19937 g(5);
        const double cx = kWidth / 2.0, cy = kHeight / 2.0, half = std::hypot(cx, cy);
        const Tetragon& q = kQuad;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = p.rows[y];
            const bool textRow = (y / 12) % 3 == 0;
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = Side(q.tlX, q.tlY, q.trX, q.trY, x, y) >= 0 &&
                                    Side(q.trX, q.trY, q.brX, q.brY, x, y) >= 0 &&
                                    Side(q.brX, q.brY, q.blX, q.blY, x, y) >= 0 &&
                                    Side(q.blX, q.blY, q.tlX, q.tlY, x, y) >= 0;
                const double r = std::hypot(x - cx, y - cy) / half;
                const double light = 1.0 - kFalloff * r * r;
                uint8_t* px = row + 3 * x;
                if (!inside) {
                    px[0] = px[1] = px[2] = static_cast<uint8_t>(40 * light);
                } else if (textRow && x > 400 && x < 2100 && g() % 7 == 0) {
                    px[0] = px[1] = px[2] = static_cast<uint8_t>((20 + g() % 40) * light);
                } else {
                    const int n = static_cast<int>(g() % 5);
                    px[0] = static_cast<uint8_t>((228 + n) * light);
                    px[1] = static_cast<uint8_t>((240 + n) * light);
                    px[2] = static_cast<uint8_t>((246 + n) * light);
                }
            }
        }
        return p;
    }();
    return im;
}

// Straight side curves through the corners of q.
void Sides(const Tetragon& q, SideCurve* l, SideCurve* r, SideCurve* t, SideCurve* b) {
    *l = *r = *t = *b = SideCurve{};
    l->b = (q.blX - q.tlX) / (q.blY - q.tlY);
    l->c = q.tlX - l->b * q.tlY;
    r->b = (q.brX - q.trX) / (q.brY - q.trY);
    r->c = q.trX - r->b * q.trY;
    t->b = (q.trY - q.tlY) / (q.trX - q.tlX);
    t->c = q.tlY - t->b * q.tlX;
    b->b = (q.brY - q.blY) / (q.brX - q.blX);
    b->c = q.blY - b->b * q.blX;
}

void Fresh(benchmark::State& state, ImageOwner* work) {
    state.PauseTiming();
    if (work->empty() && Image_Duplicate(Page(), work->get()) != 0) std::abort();
    Image_CopyPixelsInto(Page(), work->get());
    state.ResumeTiming();
}

void Rectify(EngineImage* im, const Tetragon& quad = kQuad) {
    SideCurve l, r, t, b;
    Sides(quad, &l, &r, &t, &b);
    const RectGeometry rect{kTarget, 1.0, 0.0, 0.0};
    if (CSkwDet_RectifyPage(PageDetectSettings{}, l, r, t, b, rect, kWidth, kHeight, ColorBGR{40, 40, 40}, im) != 0)
        std::abort();
}

void CorrectIllumination(EngineImage* im) {
    IlluminationModel model;
    if (CSkwDet_AnalyseIllumination(*im, kQuad, ILLUM_BLOCK_SIZE, &model) != ILLUM_MODELLED) std::abort();
    CSkwDet_CorrectIllumination(kPercent, &model, im);
}

void BM_Rectify(benchmark::State& state) {
    ImageOwner work;
    for (auto _ : state) {
        Fresh(state, &work);
        Rectify(work.get());
    }
}

// The same page rectified through the sides of a page turned by 8 degrees
// (its content does not match them: only the traversal differs).
void BM_RectifyTurned(benchmark::State& state) {
    ImageOwner work;
    for (auto _ : state) {
        Fresh(state, &work);
        Rectify(work.get(), kTurnedQuad);
    }
}

void BM_Illumination(benchmark::State& state) {
    ImageOwner work;
    for (auto _ : state) {
        Fresh(state, &work);
        CorrectIllumination(work.get());
    }
}

// The correction alone, from a model made once.
void BM_IlluminationCorrection(benchmark::State& state) {
    ImageOwner work;
    IlluminationModel model;
    if (CSkwDet_AnalyseIllumination(Page(), kQuad, ILLUM_BLOCK_SIZE, &model) != ILLUM_MODELLED) std::abort();
    for (auto _ : state) {
        Fresh(state, &work);
        CSkwDet_CorrectIllumination(kPercent, &model, work.get());
    }
}

void BM_IlluminationAndRectify(benchmark::State& state) {
    ImageOwner work;
    for (auto _ : state) {
        Fresh(state, &work);
        CorrectIllumination(work.get());
        Rectify(work.get());
    }
}

BENCHMARK(BM_Rectify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectifyTurned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Illumination)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlluminationCorrection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlluminationAndRectify)->Unit(benchmark::kMillisecond);

}  // namespace
