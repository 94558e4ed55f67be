// CSkwDetRectify.cpp: rectification of a distorted page (see CSkwDetRectify.h
// for the method). The output is built in an image of the input's stride, so
// that it can be copied back row for row, and the side image changes only
// once every point has been mapped.
#include "engine/geometry/pagedetect/CSkwDetRectify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/frame/EngineImage.h"
#include "engine/core/frame/Mem.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

namespace {

// A source coordinate this far out lies outside every image.
constexpr double kFarOutside = 1.0e9;

uint8_t ClampByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// The fill of one image: its bytes per pixel, and whether every byte of a
// filled pixel (a fourth byte and the row padding too) takes the fill value,
// as for black and white; for any other colour only the colour bytes do and
// the rest keeps the input's bytes.
struct FillColour {
    uint8_t bytes[3];
    bool uniform;
};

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
    if (PB == 4) std::memcpy(row + start, srcRow + start, end - start);
    for (size_t i = start; i < end; i += PB)
        for (int k = 0; k < CB; ++k) row[i + k] = f.bytes[k];
    std::memcpy(row + end, srcRow + end, static_cast<size_t>(stride) - end);
}

// Output pixel out (of the row whose input row is srcRow, at the same
// column) from source point (sx, sy), or the fill when the point lies outside
// (see CSkwDet_SampleBilinear).
// Bytes as doubles: a table load costs less than a conversion.
struct ByteDoubles {
    double v[256];
    constexpr ByteDoubles() : v() {
        for (int i = 0; i < 256; ++i) v[i] = i;
    }
};
constexpr ByteDoubles kByte;

template <int PB>
[[gnu::always_inline]] inline void SampleOrFill(double sx, double sy, const EngineImage& src, const FillColour& f,
                         const uint8_t* srcPixel, uint8_t* out) {
    constexpr int CB = PB == 1 ? 1 : 3;
    if (PB == 4) out[3] = f.uniform ? f.bytes[0] : srcPixel[3];
    // Far outside (or not a number): no pixel, and no integer to truncate to.
    const bool far = !(std::fabs(sx) < kFarOutside) || !(std::fabs(sy) < kFarOutside);
    const int32_t ix = far ? -1 : static_cast<int32_t>(sx);   // truncation toward zero
    const int32_t iy = far ? -1 : static_cast<int32_t>(sy);
    if (ix < 0 || ix >= src.width - 1 || iy < 0 || iy >= src.height - 1) {
        for (int k = 0; k < CB; ++k) out[k] = f.bytes[k];
        return;
    }
    const double fx = sx - ix, fy = sy - iy;
    const double w00 = (1.0 - fy) * (1.0 - fx), w01 = (1.0 - fy) * fx;
    const double w10 = fy * (1.0 - fx), w11 = fy * fx;
    const uint8_t* p0 = src.rows[iy] + static_cast<size_t>(ix) * PB;
    const uint8_t* p1 = src.rows[iy + 1] + static_cast<size_t>(ix) * PB;
    // A point less than a pixel left of or above the image truncates to 0
    // and blends with a negative fraction: only then can the blend leave
    // the byte range.
    const bool inRange = sx >= 0.0 && sy >= 0.0;
    for (int k = 0; k < CB; ++k) {
        const double v = w00 * kByte.v[p0[k]] + w01 * kByte.v[p0[k + PB]] + w10 * kByte.v[p1[k]] +
                         w11 * kByte.v[p1[k + PB]] + 0.5;
        out[k] = inRange ? static_cast<uint8_t>(v) : ClampByte(v);
    }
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
    if (pb == 1) SampleOrFill<1>(sx, sy, source, keep, out, out);
    else if (pb == 3) SampleOrFill<3>(sx, sy, source, keep, out, out);
    else SampleOrFill<4>(sx, sy, source, keep, out, out);
}

namespace {

template <int PB>
EngineStatus RectifyInto(const EngineImage& src, PointMapper& mapper, int32_t w, int32_t h,
                         const FillColour& fill, EngineImage* out) {
    EngineStatus rc;
    for (int32_t y = 0; y < out->height; ++y) {
        uint8_t* row = out->rows[y];
        const uint8_t* srcRow = src.rows[y];
        const int32_t area = y < h ? w : 0;
        FillTail<PB>(srcRow, area, out->width, out->stride, fill, row);
        if (area == 0) continue;
        auto sample = [&](double sx, double sy, int32_t x) {
            SampleOrFill<PB>(sx, sy, src, fill, srcRow + static_cast<size_t>(x) * PB,
                             row + static_cast<size_t>(x) * PB);
        };
        double px, py;
        if ((rc = mapper.Map(0, y, &px, &py)) != ENGINE_OK) return rc;
        sample(px, py, 0);
        int32_t x = 0;
        for (; x + RECTIFY_MAP_STEP <= area - 1; x += RECTIFY_MAP_STEP) {
            double qx, qy;
            if ((rc = mapper.Map(x + RECTIFY_MAP_STEP, y, &qx, &qy)) != ENGINE_OK) return rc;
            const double dx = (qx - px) / RECTIFY_MAP_STEP, dy = (qy - py) / RECTIFY_MAP_STEP;
            for (int32_t j = 1; j < RECTIFY_MAP_STEP; ++j) sample(px + dx * j, py + dy * j, x + j);
            sample(qx, qy, x + RECTIFY_MAP_STEP);
            px = qx;
            py = qy;
        }
        for (++x; x < area; ++x) {
            if ((rc = mapper.Map(x, y, &px, &py)) != ENGINE_OK) return rc;
            sample(px, py, x);
        }
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwDet_RectifyPage(PageDetectSettings settings, SideCurve left, SideCurve right,
                                 SideCurve top, SideCurve bottom, RectGeometry rect,
                                 int32_t outWidth, int32_t outHeight, ColorBGR fill,
                                 EngineImage* image) {
    if (image == nullptr || !Image_IsValid(*image) || (image->bits != 8 && image->bits != 24))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage src = *image;
    ImageOwner out;
    EngineStatus rc = Image_Alloc(out.get(), src.bits, src.channels, src.stride, src.width,
                                  src.height, src.xDpi, src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    const Tetragon& t = rect.target;
    PointMapper mapper{t, left, right, top, bottom, src.width, src.height,
                       (t.tlX + t.trX + t.blX + t.brX) / 4.0, (t.tlY + t.trY + t.blY + t.brY) / 4.0};
    const int32_t w = std::clamp(outWidth, 0, src.width);
    const int32_t h = std::clamp(outHeight, 0, src.height);
    const FillColour f = FillOf(fill);
    rc = src.bits == 8          ? RectifyInto<1>(src, mapper, w, h, f, out.get())
         : src.channels == 4    ? RectifyInto<4>(src, mapper, w, h, f, out.get())
                                : RectifyInto<3>(src, mapper, w, h, f, out.get());
    if (rc != ENGINE_OK) return rc;
    CSkwDet_ProgressStep(settings);
    rc = Image_CopyPixelsInto(*out, image);
    if (rc != ENGINE_OK) return rc;
    CSkwDet_ProgressStep(settings);
    return ENGINE_OK;
}
