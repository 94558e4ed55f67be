// LinearImage.cpp: samples of the linear reader's 1-bit image.
//
//   LinearImage_Pixel   one pixel
//   LinearImage_CountBlack   the black points of a slanted pass's comb (the
//                            wide form eight points at a time,
//                            LinearImageAvx2.cpp)
//   LinearImage_AtLeast      where enough points of a comb along rows are
//                            black, 32 samples at a time
//   LinearImage_BitsBounded   up to 32 pixels along a row, as one word, for
//                             windows reaching past the image (LinearImage_Bits,
//                             inline in LinearReaderInternal.h, reads the others)
//
// The reader's image is the caller's strip: rows of bytesPerRow bytes, 1 =
// black, pixel x in bit (x mod 8) of byte x / 8. The scanners read whole
// 16- and 32-bit words and trace bars hundreds of rows away from their line,
// so every read is bounded here: bytes outside the rows and rows outside the
// strip read as white instead of relying on a white margin around the
// strip. Coordinates are those of the search window, whose origin multi
// mode moves; the bounds are the whole image's.
//
// A comb along rows (the slanted pass of a row scan, the voted pass's block
// of rows) decides a sample by counting its black points; moving along the
// rows, the next 32 samples of every point are one word, gathered from its
// row and, past each sideways step of the line, the next row. The
// bit-sliced form adds those words as binary counters held bit plane by bit
// plane (plane p holds bit p of each sample's count), a word at a time, and
// compares all 32 counts with the least count at once; the plain form counts
// sample by sample. Both give the same bits.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/recognition/barcode/linear/LinearImageAvx2.h"

namespace {

// Byte b of row y, 0 outside the image.
uint32_t ByteAt(const LinearScanContext* ctx, int64_t b, int64_t y) {
    if (ctx->image == nullptr || y < 0 || y >= static_cast<int64_t>(ctx->imageRows) || b < 0 ||
        b >= static_cast<int64_t>(ctx->bytesPerRow))
        return 0;
    return ctx->image[static_cast<size_t>(y) * ctx->bytesPerRow + static_cast<size_t>(b)];
}

// Counts up to 255 points.
constexpr int kPlanes = 8;

// The row offset of sample j from the path's dy: sign for each bit 1 to j of
// the path's steps.
int32_t RowsMoved(const RowCombPath& path, int j) {
    const uint32_t upTo = j >= 31 ? ~0u : (uint32_t{2} << j) - 1;
    return path.sign * std::popcount(path.steps & upTo & ~1u);
}

uint32_t AtLeastPlain(const LinearScanContext* ctx, const LinearPoint* points, int n, const RowCombPath& path,
                      int least, int samples) {
    uint32_t mask = 0;
    for (int j = 0; j < samples; ++j) {
        const int32_t dy = path.dy + RowsMoved(path, j);
        int black = 0;
        for (int k = 0; k < n; ++k) black += LinearImage_At(ctx, points[k].x + path.dx + j, points[k].y + dy);
        if (black >= least) mask |= uint32_t{1} << j;
    }
    return mask;
}

uint32_t AtLeastSliced(const LinearScanContext* ctx, const LinearPoint* points, int n, const RowCombPath& path,
                       int least, int samples) {
    const uint32_t valid = samples >= 32 ? ~0u : (uint32_t{1} << samples) - 1;
    if (least <= 0) return valid;
    if (least > n) return 0;
    // The stretches of samples on one row: stretch s from start[s], its
    // samples' bits in keep[s], dy + s * sign rows across.
    int start[33];
    uint32_t keep[32];
    int stretches = 0;
    for (int j = 0; j < samples;) {
        const uint32_t later = j + 1 < 32 ? (path.steps & valid) >> (j + 1) : 0;
        const int next = later != 0 ? j + 1 + std::countr_zero(later) : samples;
        start[stretches] = j;
        const uint32_t upTo = next >= 32 ? ~0u : (uint32_t{1} << next) - 1;
        keep[stretches++] = upTo & ~((uint32_t{1} << j) - 1);
        j = next;
    }
    uint32_t plane[kPlanes] = {};
    auto add = [&plane](uint32_t carry) {
        for (int p = 0; carry != 0; ++p) {
            const uint32_t t = plane[p] & carry;
            plane[p] ^= carry;
            carry = t;
        }
    };
    // Straight from the rows where every point's reads lie inside the image,
    // else through the bounded reads.
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int k = 0; k < n; ++k) {
        minX = points[k].x < minX ? points[k].x : minX;
        maxX = points[k].x > maxX ? points[k].x : maxX;
        minY = points[k].y < minY ? points[k].y : minY;
        maxY = points[k].y > maxY ? points[k].y : maxY;
    }
    const int64_t ox = int64_t{path.dx} + ctx->originX, oy = int64_t{path.dy} + ctx->originY;
    const int64_t spread = int64_t{path.sign} * (stretches - 1);
    const int64_t lowY = minY + oy + (spread < 0 ? spread : 0), highY = maxY + oy + (spread > 0 ? spread : 0);
    if (ctx->image != nullptr && minX + ox >= 0 &&
        ((maxX + ox + start[stretches - 1]) >> 3) + 8 <= static_cast<int64_t>(ctx->bytesPerRow) && lowY >= 0 &&
        highY < static_cast<int64_t>(ctx->imageRows)) {
        const int64_t stride = static_cast<int64_t>(ctx->bytesPerRow);
        const int64_t rowStep = path.sign * stride;
        for (int k = 0; k < n; ++k) {
            const int64_t ax = points[k].x + ox;
            const uint8_t* row = ctx->image + (points[k].y + oy) * stride;
            uint32_t word = 0;
            for (int st = 0; st < stretches; ++st, row += rowStep) {
                const int64_t at = ax + start[st];
                uint64_t v;
                std::memcpy(&v, row + (at >> 3), sizeof v);
                if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
                word |= (static_cast<uint32_t>(v >> (at & 7)) << start[st]) & keep[st];
            }
            add(word);
        }
    } else {
        for (int k = 0; k < n; ++k) {
            uint32_t word = 0;
            for (int st = 0; st < stretches; ++st)
                word |= (LinearImage_Bits(ctx, points[k].x + path.dx + start[st], points[k].y + path.dy + st * path.sign,
                                          32 - start[st])
                         << start[st]) &
                        keep[st];
            add(word);
        }
    }
    // count >= least, from the highest plane down: greater where a plane has
    // a 1 that least lacks while the higher planes were equal.
    uint32_t greater = 0, equal = ~0u;
    for (int p = kPlanes - 1; p >= 0; --p) {
        if ((least >> p) & 1) {
            equal &= plane[p];
        } else {
            greater |= equal & plane[p];
            equal &= ~plane[p];
        }
    }
    return (greater | equal) & valid;
}

using AtLeastFn = uint32_t (*)(const LinearScanContext*, const LinearPoint*, int, const RowCombPath&, int, int);
CpuKernel<AtLeastFn> g_atLeast{[](CpuForms f) -> AtLeastFn { return f == CPU_FORMS_PLAIN ? AtLeastPlain : AtLeastSliced; }};

// A comb's black points from 32-bit offsets, point by point (see
// LinearImage_CountBlackAvx2 for the wide form).
int32_t CountBlackPlain(const uint8_t* image, const int32_t* rowOffset, const int32_t* column, int32_t n,
                        int32_t moved, int32_t dx) {
    int32_t black = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x = column[k] + dx;
        black += (image[rowOffset[k] + moved + (x >> 3)] >> (x & 7)) & 1;
    }
    return black;
}

using CountBlackFn = int32_t (*)(const uint8_t*, const int32_t*, const int32_t*, int32_t, int32_t, int32_t);
CpuKernel<CountBlackFn> g_countBlack{[](CpuForms f) -> CountBlackFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return LinearImage_CountBlackAvx2;
#endif
    (void)f;
    return CountBlackPlain;
}};

}  // namespace

uint32_t LinearImage_AtLeast(const LinearScanContext* ctx, const LinearPoint* points, int n, const RowCombPath& path,
                             int least, int samples) {
    if (samples <= 0) return 0;
    if (samples > 32) samples = 32;
    n = n < 0 ? 0 : n > 255 ? 255 : n;
    return g_atLeast()(ctx, points, n, path, least, samples);
}

uint32_t LinearImage_AtLeastPlain(const LinearScanContext* ctx, const LinearPoint* points, int n,
                                  const RowCombPath& path, int least, int samples) {
    if (samples <= 0) return 0;
    if (samples > 32) samples = 32;
    n = n < 0 ? 0 : n > 255 ? 255 : n;
    return AtLeastPlain(ctx, points, n, path, least, samples);
}

int LinearImage_Pixel(const LinearScanContext* ctx, int32_t x, int32_t y) {
    return static_cast<int>(LinearImage_Bits(ctx, x, y, 1));
}

uint32_t LinearImage_BitsBounded(const LinearScanContext* ctx, int32_t x, int32_t y, int count) {
    if (count <= 0) return 0;
    if (count > 32) count = 32;
    int64_t ax = static_cast<int64_t>(x) + ctx->originX;
    int64_t ay = static_cast<int64_t>(y) + ctx->originY;
    // Floor division keeps columns left of the image in bytes before byte 0.
    int64_t first = ax >= 0 ? ax / 8 : -((-ax + 7) / 8);
    int shift = static_cast<int>(ax - first * 8);
    uint64_t window = 0;
    for (int k = 0; k < 5; ++k) window |= static_cast<uint64_t>(ByteAt(ctx, first + k, ay)) << (8 * k);
    window >>= shift;
    uint64_t mask = count == 32 ? 0xFFFFFFFFull : ((1ull << count) - 1);
    return static_cast<uint32_t>(window & mask);
}

int LinearImage_CountBlack(const LinearScanContext* ctx, const LinearComb& comb) {
    const LinearPointList* points = comb.points;
    int n = 0;
    if (!LinearReader_PlainScans() && comb.minX + ctx->originX >= 0 &&
        ((comb.maxX + ctx->originX) >> 3) < static_cast<int64_t>(ctx->bytesPerRow) && comb.minY + ctx->originY >= 0 &&
        comb.maxY + ctx->originY < static_cast<int64_t>(ctx->imageRows)) {
        const int64_t moved = int64_t{comb.dy} * static_cast<int64_t>(ctx->bytesPerRow);
        // The wide form reads each point's byte and the three after it.
        if (comb.fits32 && ((comb.maxX + ctx->originX) >> 3) + 4 <= static_cast<int64_t>(ctx->bytesPerRow))
            return g_countBlack()(ctx->image, comb.rowOffset32, comb.column32, points->count,
                                  static_cast<int32_t>(moved), comb.dx);
        for (int k = 0; k < points->count; ++k) {
            const int64_t ax = comb.column[k] + comb.dx;
            n += (ctx->image[static_cast<size_t>(comb.rowOffset[k] + moved + (ax >> 3))] >> (ax & 7)) & 1;
        }
        return n;
    }
    for (int k = 0; k < points->count; ++k)
        n += LinearImage_At(ctx, points->points[k].x + comb.dx, points->points[k].y + comb.dy);
    return n;
}
