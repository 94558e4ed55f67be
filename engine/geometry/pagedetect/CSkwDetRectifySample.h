// CSkwDetRectifySample.h: the bilinear sampling of one source point, shared
// by the plain (CSkwDetRectify.cpp) and wide (CSkwDetRectifyAvx2.cpp) forms of
// the rectification. The functions live in an unnamed namespace, so each file
// compiles its own copy with its own flags (the wide file with AVX2).
#pragma once

#include <cstddef>
#include <cstdint>

// The fill of one image: its bytes per pixel, and whether every byte of a
// filled pixel (a fourth byte and the row padding too) takes the fill value,
// as for black and white; for any other colour only the colour bytes do and
// the rest keeps the input's bytes.
struct FillColour {
    uint8_t bytes[3];
    bool uniform;
};

// The source image as the sampling reads it. base is set where every row
// lies stride bytes after the one before and every pixel's place from it fits
// in 32 bits (the wide forms then gather pixels by their places), else null.
struct RectifySource {
    uint8_t* const* rows;
    int32_t width;
    int32_t height;
    const uint8_t* base = nullptr;
    int32_t stride = 0;
};


namespace {

// A source coordinate this far out lies outside every image.
constexpr double kFarOutside = 1.0e9;

uint8_t ClampByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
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
[[gnu::always_inline]] inline void SampleOrFill(double sx, double sy, const RectifySource& src, const FillColour& f,
                         const uint8_t* srcPixel, uint8_t* out) {
    constexpr int CB = PB == 1 ? 1 : 3;
    if (PB == 4) out[3] = f.uniform ? f.bytes[0] : srcPixel[3];
    // Far outside (or not a number): no pixel, and no integer to truncate to.
    const bool far = !(__builtin_fabs(sx) < kFarOutside) || !(__builtin_fabs(sy) < kFarOutside);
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

}  // namespace
