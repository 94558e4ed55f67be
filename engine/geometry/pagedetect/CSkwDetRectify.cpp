// CSkwDetRectify.cpp: rectification of a distorted page (see CSkwDetRectify.h
// for the method). The output is built in an image of the input's stride, so
// that it can be copied back row for row, and the side image changes only
// once every point has been mapped.
//
// The work runs in two passes. First every exact point of the area is mapped,
// row by row from the left, each point the guess of the next, so a failing
// point is found before a pixel is written. Then the area is sampled row by
// row. On processors with AVX2 the sampling runs four pixels per vector (a
// colour pixel's channels each in a vector of their own) with the plain
// form's double operations in its order, so that both forms give the same
// bytes; the plain form stays for other processors and the test hook.
#include "engine/geometry/pagedetect/CSkwDetRectify.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"
#include "engine/geometry/pagedetect/CSkwDetRectifyAvx2.h"
#include "engine/geometry/pagedetect/CSkwDetRectifySample.h"

namespace {

FillColour FillOf(ColorBGR fill) {
    const bool uniform = (fill.blue == 0 && fill.green == 0 && fill.red == 0) ||
                         (fill.blue == 255 && fill.green == 255 && fill.red == 255);
    return FillColour{{fill.blue, fill.green, fill.red}, uniform};
}

// Pixels [first, width) of an output row get the fill, and the padding of the
// row its bytes (uniform fill) or the input's.
template <int PB>
void FillTail(const uint8_t* srcRow, int32_t first, int32_t width, int32_t stride, const FillColour& f,
              uint8_t* row) {
    constexpr int CB = PB == 1 ? 1 : 3;
    const size_t start = static_cast<size_t>(first) * PB, end = static_cast<size_t>(width) * PB;
    if (f.uniform) {
        std::memset(row + start, f.bytes[0], static_cast<size_t>(stride) - start);
        return;
    }
    if (PB == 4) {
        std::memcpy(row + start, srcRow + start, end - start);
        for (size_t i = start; i < end; i += PB)
            for (int k = 0; k < CB; ++k) row[i + k] = f.bytes[k];
    } else if (end > start) {
        // One pixel, then the filled run copied onto its own end, doubling.
        for (int k = 0; k < CB; ++k) row[start + k] = f.bytes[k];
        for (size_t done = PB; done < end - start; done *= 2)
            std::memcpy(row + start + done, row + start, std::min(done, end - start - done));
    }
    std::memcpy(row + end, srcRow + end, static_cast<size_t>(stride) - end);
}


struct PointMapper {
    Tetragon target;
    SideCurve left, right, top, bottom;
    int32_t width, height;
    double guessX, guessY;

    // The source point of output pixel (x, y); it becomes the next guess.
    EngineStatus Map(int32_t x, int32_t y, double* sx, double* sy) {
        double s, t;
        EngineStatus st = CSkwDet_SideCoordsInTetragon(target, x, y, &s, &t);
        if (st != ENGINE_OK) return st;
        st = CSkwDet_InterpolatedCurveIntersection(width, height, guessX, guessY, left, right, top,
                                                   bottom, s, t, sx, sy);
        if (st != ENGINE_OK) return st;
        guessX = *sx;
        guessY = *sy;
        return ENGINE_OK;
    }
};

}  // namespace

void CSkwDet_ProgressStep(const PageDetectSettings& settings) {
    if (settings.progress_callback == nullptr || settings.progress_counter == nullptr) return;
    ++*settings.progress_counter;
    // Without a total there is no percentage to report.
    if (settings.ProgressMaxCount <= 0) return;
    const int64_t done = static_cast<int64_t>(*settings.progress_counter) + settings.ProgressCount;
    settings.progress_callback(static_cast<int32_t>(done * 100 / settings.ProgressMaxCount),
                               settings.progress_user_data);
}

void CSkwDet_SampleBilinear(double sx, double sy, int32_t column, int32_t row,
                            const EngineImage& source, EngineImage* output) {
    if (output == nullptr || output->rows == nullptr || source.rows == nullptr) return;
    if (source.bits != 8 && source.bits != 24) return;
    if (column < 0 || column >= output->width || row < 0 || row >= output->height) return;
    // Outside the source the pixel keeps what it holds: its own bytes are the fill.
    const int32_t pb = source.bits == 8 ? 1 : source.channels == 4 ? 4 : 3;
    uint8_t* out = output->rows[row] + static_cast<size_t>(column) * pb;
    const FillColour keep{{out[0], pb > 1 ? out[1] : uint8_t(0), pb > 1 ? out[2] : uint8_t(0)}, false};
    const RectifySource src{source.rows, source.width, source.height};
    if (pb == 1) SampleOrFill<1>(sx, sy, src, keep, out, out);
    else if (pb == 3) SampleOrFill<3>(sx, sy, src, keep, out, out);
    else SampleOrFill<4>(sx, sy, src, keep, out, out);
}

namespace {

// A row is sampled in segments of this many columns (whole blocks of 32),
// whose source points fit in small arrays. (Tiles of several rows were
// measured too: on a page at a slant of 8 degrees they were slower than
// rows, the prefetchers following a row's source rows well enough.)
constexpr int32_t kSegmentColumns = 128;

// The exactly mapped source points of the area, row after row: columns 0,
// 32, ..., 32 x blocks, then every column after the last whole block.
struct ExactPoints {
    int32_t blocks = 0;   // whole blocks of 32 columns in a row
    int32_t perRow = 0;   // points of a row
    PoolArray<double> xs, ys;

    EngineStatus Allocate(int32_t area, int32_t rows) {
        blocks = (area - 1) / RECTIFY_MAP_STEP;
        perRow = area - blocks * (RECTIFY_MAP_STEP - 1);
        const size_t n = size_t(perRow) * size_t(rows);
        xs = PoolArray<double>::Uninitialised(n);
        ys = PoolArray<double>::Uninitialised(n);
        return xs && ys ? ENGINE_OK : Engine_Error(ENGINE_NO_MEMORY);
    }
};

// Maps the exact points of rows [0, rows) in the order the guesses chain:
// row by row, along each row from the left.
EngineStatus MapExactPoints(PointMapper& mapper, int32_t area, int32_t rows, ExactPoints* e) {
    for (int32_t y = 0; y < rows; ++y) {
        double* xs = e->xs.get() + size_t(y) * e->perRow;
        double* ys = e->ys.get() + size_t(y) * e->perRow;
        int32_t k = 0;
        for (int32_t x = 0; x <= e->blocks * RECTIFY_MAP_STEP; x += RECTIFY_MAP_STEP, ++k) {
            const EngineStatus rc = mapper.Map(x, y, &xs[k], &ys[k]);
            if (rc != ENGINE_OK) return rc;
        }
        for (int32_t x = e->blocks * RECTIFY_MAP_STEP + 1; x < area; ++x, ++k) {
            const EngineStatus rc = mapper.Map(x, y, &xs[k], &ys[k]);
            if (rc != ENGINE_OK) return rc;
        }
    }
    return ENGINE_OK;
}

// Source points of columns [x0, x1) of a row from its exact points (ex, ey):
// an exact column takes its point, a column 32 b + j inside block b
// (0 < j < 32) p + d x j with p the block's first point and d a 32nd of the
// way to its last.
void SegmentPoints(const double* ex, const double* ey, int32_t blocks, int32_t x0, int32_t x1,
                   double* xs, double* ys) {
    const int32_t blockEnd = blocks * RECTIFY_MAP_STEP;
    int32_t x = x0;
    if (x == 0 && x < x1) {
        xs[0] = ex[0];
        ys[0] = ey[0];
        ++x;
    }
    while (x < x1 && x <= blockEnd) {
        const int32_t b = (x - 1) / RECTIFY_MAP_STEP, base = b * RECTIFY_MAP_STEP;
        const double px = ex[b], py = ey[b], qx = ex[b + 1], qy = ey[b + 1];
        const double dx = (qx - px) / RECTIFY_MAP_STEP, dy = (qy - py) / RECTIFY_MAP_STEP;
        const int32_t stop = std::min(x1, base + RECTIFY_MAP_STEP);
        for (; x < stop; ++x) {
            const int32_t j = x - base;
            xs[x - x0] = px + dx * j;
            ys[x - x0] = py + dy * j;
        }
        if (x == base + RECTIFY_MAP_STEP && x < x1) {
            xs[x - x0] = qx;
            ys[x - x0] = qy;
            ++x;
        }
    }
    for (; x < x1; ++x) {
        xs[x - x0] = ex[blocks + x - blockEnd];
        ys[x - x0] = ey[blocks + x - blockEnd];
    }
}

// Pixels [0, n) of an output row segment from their source points (srcRow:
// the input's pixels at the same place, for kept fourth bytes).
template <int PB>
void SampleRowPlain(const double* xs, const double* ys, int32_t n, const RectifySource& src,
                    const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
    for (int32_t x = 0; x < n; ++x)
        SampleOrFill<PB>(xs[x], ys[x], src, f, srcRow + static_cast<size_t>(x) * PB,
                         row + static_cast<size_t>(x) * PB);
}

// The wide forms of the sampling, where the build has them.
struct WideSampling {
    decltype(&CSkwDet_SampleRowAvx2) row;
    decltype(&CSkwDet_SampleBlockAvx2) block;
};
#if defined(CPU_WIDE_FORMS)
constexpr WideSampling kWideSampling{CSkwDet_SampleRowAvx2, CSkwDet_SampleBlockAvx2};
#endif

// The sampling's form, chosen once (CpuFeatures.h): the wide forms, or none
// for the plain form.
CpuKernel<const WideSampling*> g_wideSampling{[]([[maybe_unused]] CpuForms f) -> const WideSampling* {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return &kWideSampling;
#endif
    return nullptr;
}};

template <int PB>
void SampleRow(const double* xs, const double* ys, int32_t n, const WideSampling* wide, const RectifySource& src,
               const FillColour& f, const uint8_t* srcRow, uint8_t* row) {
    if (wide != nullptr) return wide->row(PB, xs, ys, n, src, f, srcRow, row);
    SampleRowPlain<PB>(xs, ys, n, src, f, srcRow, row);
}

// The source as the sampling reads it, with its rows' common stride where
// they have one and every byte's place fits in 32 bits.
RectifySource SourceOf(const EngineImage& image) {
    RectifySource src{image.rows, image.width, image.height};
    auto at = [&](int32_t y) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(image.rows[y])); };
    const int64_t stride = at(1 % image.height) - at(0);
    if (std::abs(stride) * image.height > int64_t{INT32_MAX} - 16) return src;
    for (int32_t y = 1; y < image.height; ++y)
        if (at(y) - at(y - 1) != stride) return src;
    src.base = image.rows[0];
    src.stride = static_cast<int32_t>(stride);
    return src;
}

// Samples the area (w x h) from its exact points into out, row by row in
// segments, and fills the rest of every row. Segment k holds columns
// 1 + 128 k .. 128 (k + 1), the first one column 0 too, so that no segment
// cuts a block of 32 columns; the wide forms sample whole blocks from their
// end points.
template <int PB>
void SampleArea(const EngineImage& image, const ExactPoints& e, int32_t w, int32_t h, const FillColour& fill,
                EngineImage* out) {
    static_assert(kSegmentColumns % RECTIFY_MAP_STEP == 0);
    const RectifySource src = SourceOf(image);
    static_assert(RECTIFY_MAP_STEP == RECTIFY_WIDE_BLOCK);
    const WideSampling* wide = src.width <= kFarOutside && src.height <= kFarOutside ? g_wideSampling() : nullptr;
    const int32_t blockEnd = e.blocks * RECTIFY_MAP_STEP;
    double xs[kSegmentColumns + 1], ys[kSegmentColumns + 1];
    for (int32_t y = 0; y < h; ++y) {
        const double* ex = e.xs.get() + size_t(y) * e.perRow;
        const double* ey = e.ys.get() + size_t(y) * e.perRow;
        const uint8_t* srcRow = src.rows[y];
        uint8_t* row = out->rows[y];
        for (int32_t x0 = 0, x1 = 0; x0 < w; x0 = x1) {
            x1 = std::min(w, std::max(x0, 1) + kSegmentColumns);
            int32_t x = x0;
            if (wide != nullptr) {
                if (x == 0) SampleOrFill<PB>(ex[0], ey[0], src, fill, srcRow, row), x = 1;
                for (; x < x1 && x <= blockEnd; x += RECTIFY_MAP_STEP) {
                    const int32_t b = (x - 1) / RECTIFY_MAP_STEP;
                    const double px = ex[b], py = ey[b], qx = ex[b + 1], qy = ey[b + 1];
                    const double dx = (qx - px) / RECTIFY_MAP_STEP, dy = (qy - py) / RECTIFY_MAP_STEP;
                    const size_t at = static_cast<size_t>(x) * PB;
                    wide->block(PB, px, dx, py, dy, qx, qy, src, fill, srcRow + at, row + at,
                                x + RECTIFY_MAP_STEP + 2 <= w);
                }
            }
            if (x >= x1) continue;
            SegmentPoints(ex, ey, e.blocks, x, x1, xs, ys);
            const size_t at = static_cast<size_t>(x) * PB;
            SampleRow<PB>(xs, ys, x1 - x, wide, src, fill, srcRow + at, row + at);
        }
    }
    for (int32_t y = 0; y < out->height; ++y)
        FillTail<PB>(src.rows[y], y < h ? w : 0, out->width, out->stride, fill, out->rows[y]);
}

}  // namespace

EngineStatus CSkwDet_RectifyPage(PageDetectSettings settings, SideCurve left, SideCurve right,
                                 SideCurve top, SideCurve bottom, RectGeometry rect,
                                 int32_t outWidth, int32_t outHeight, ColorBGR fill,
                                 EngineImage* image) {
    if (image == nullptr || !Image_IsValid(*image) || (image->bits != 8 && image->bits != 24))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage src = *image;
    const Tetragon& t = rect.target;
    PointMapper mapper{t, left, right, top, bottom, src.width, src.height,
                       (t.tlX + t.trX + t.blX + t.brX) / 4.0, (t.tlY + t.trY + t.blY + t.brY) / 4.0};
    const int32_t w = std::clamp(outWidth, 0, src.width);
    const int32_t h = std::clamp(outHeight, 0, src.height);
    const int32_t rows = w > 0 ? h : 0;
    // Every point is mapped before a pixel is written, so that a failing
    // point leaves the image as it was.
    ExactPoints exact;
    EngineStatus rc;
    if (rows > 0) {
        if ((rc = exact.Allocate(w, rows)) != ENGINE_OK) return rc;
        if ((rc = MapExactPoints(mapper, w, rows, &exact)) != ENGINE_OK) return rc;
    }
    ImageOwner out;
    rc = Image_Alloc(out.get(), src.bits, src.channels, src.stride, src.width, src.height, src.xDpi,
                     src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    const FillColour f = FillOf(fill);
    if (src.bits == 8) SampleArea<1>(src, exact, w, rows, f, out.get());
    else if (src.channels == 4) SampleArea<4>(src, exact, w, rows, f, out.get());
    else SampleArea<3>(src, exact, w, rows, f, out.get());
    CSkwDet_ProgressStep(settings);
    rc = Image_CopyPixelsInto(*out, image);
    if (rc != ENGINE_OK) return rc;
    CSkwDet_ProgressStep(settings);
    return ENGINE_OK;
}
