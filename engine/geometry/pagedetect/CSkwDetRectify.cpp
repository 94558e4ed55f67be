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

// Bytes blended per pixel and the distance between pixels.
struct PixelLayout {
    int32_t colourBytes;
    int32_t pixelBytes;
};

PixelLayout LayoutOf(const EngineImage& image) {
    if (image.bits == 8) return {1, 1};
    return {3, image.channels == 4 ? 4 : 3};
}

uint8_t ClampByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

inline void Sample(double sx, double sy, int32_t column, uint8_t* outRow, const EngineImage& src,
                   PixelLayout layout) {
    // Far outside (or not a number): no pixel, and no integer to truncate to.
    if (!(std::fabs(sx) < kFarOutside) || !(std::fabs(sy) < kFarOutside)) return;
    const int32_t ix = static_cast<int32_t>(sx);   // truncation toward zero
    const int32_t iy = static_cast<int32_t>(sy);
    if (ix < 0 || ix >= src.width - 1 || iy < 0 || iy >= src.height - 1) return;
    const double fx = sx - ix, fy = sy - iy;
    const double w00 = (1.0 - fy) * (1.0 - fx), w01 = (1.0 - fy) * fx;
    const double w10 = fy * (1.0 - fx), w11 = fy * fx;
    const uint8_t* p0 = src.rows[iy] + static_cast<size_t>(ix) * layout.pixelBytes;
    const uint8_t* p1 = src.rows[iy + 1] + static_cast<size_t>(ix) * layout.pixelBytes;
    uint8_t* out = outRow + static_cast<size_t>(column) * layout.pixelBytes;
    for (int32_t k = 0; k < layout.colourBytes; ++k)
        out[k] = ClampByte(w00 * p0[k] + w01 * p0[k + layout.pixelBytes] + w10 * p1[k] +
                           w11 * p1[k + layout.pixelBytes] + 0.5);
}

// The output before sampling: the fill colour everywhere. A gray or white
// fill sets whole rows; another colour sets the colour bytes of each pixel
// and keeps the input's fourth byte of four-byte pixels.
void FillOutput(const EngineImage& src, ColorBGR fill, PixelLayout layout, EngineImage* out) {
    const bool uniform = (fill.blue == 0 && fill.green == 0 && fill.red == 0) ||
                         (fill.blue == 255 && fill.green == 255 && fill.red == 255);
    for (int32_t y = 0; y < out->height; ++y) {
        uint8_t* row = out->rows[y];
        if (uniform) {
            std::memset(row, fill.blue, static_cast<size_t>(out->stride));
            continue;
        }
        std::memcpy(row, src.rows[y], static_cast<size_t>(out->stride));
        if (layout.colourBytes == 1) {
            std::memset(row, fill.blue, static_cast<size_t>(out->width));
            continue;
        }
        for (int32_t x = 0; x < out->width; ++x) {
            uint8_t* p = row + static_cast<size_t>(x) * layout.pixelBytes;
            p[0] = fill.blue;
            p[1] = fill.green;
            p[2] = fill.red;
        }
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
    Sample(sx, sy, column, output->rows[row], source, LayoutOf(source));
}

EngineStatus CSkwDet_RectifyPage(PageDetectSettings settings, SideCurve left, SideCurve right,
                                 SideCurve top, SideCurve bottom, RectGeometry rect,
                                 int32_t outWidth, int32_t outHeight, ColorBGR fill,
                                 EngineImage* image) {
    if (image == nullptr || !Image_IsValid(*image) || (image->bits != 8 && image->bits != 24))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage src = *image;
    const PixelLayout layout = LayoutOf(src);
    ImageOwner out;
    EngineStatus rc = Image_Alloc(out.get(), src.bits, src.channels, src.stride, src.width,
                                  src.height, src.xDpi, src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    FillOutput(src, fill, layout, out.get());

    const Tetragon& t = rect.target;
    PointMapper mapper{t, left, right, top, bottom, src.width, src.height,
                       (t.tlX + t.trX + t.blX + t.brX) / 4.0, (t.tlY + t.trY + t.blY + t.brY) / 4.0};
    const int32_t w = std::clamp(outWidth, 0, src.width);
    const int32_t h = std::clamp(outHeight, 0, src.height);
    for (int32_t y = 0; y < h && w > 0; ++y) {
        uint8_t* row = out->rows[y];
        double px, py;
        if ((rc = mapper.Map(0, y, &px, &py)) != ENGINE_OK) return rc;
        Sample(px, py, 0, row, src, layout);
        int32_t x = 0;
        for (; x + RECTIFY_MAP_STEP <= w - 1; x += RECTIFY_MAP_STEP) {
            double qx, qy;
            if ((rc = mapper.Map(x + RECTIFY_MAP_STEP, y, &qx, &qy)) != ENGINE_OK) return rc;
            const double dx = (qx - px) / RECTIFY_MAP_STEP, dy = (qy - py) / RECTIFY_MAP_STEP;
            for (int32_t j = 1; j < RECTIFY_MAP_STEP; ++j)
                Sample(px + dx * j, py + dy * j, x + j, row, src, layout);
            Sample(qx, qy, x + RECTIFY_MAP_STEP, row, src, layout);
            px = qx;
            py = qy;
        }
        for (++x; x < w; ++x) {
            if ((rc = mapper.Map(x, y, &px, &py)) != ENGINE_OK) return rc;
            Sample(px, py, x, row, src, layout);
        }
    }
    CSkwDet_ProgressStep(settings);
    rc = Image_CopyPixelsInto(*out, image);
    if (rc != ENGINE_OK) return rc;
    CSkwDet_ProgressStep(settings);
    return ENGINE_OK;
}
