// LinearImage.cpp: samples of the linear reader's 1-bit image.
//
//   LinearImage_Pixel   one pixel
//   LinearImage_CountBlack   the black points of a slanted pass's comb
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
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstddef>

namespace {

// Byte b of row y, 0 outside the image.
uint32_t ByteAt(const LinearScanContext* ctx, int64_t b, int64_t y) {
    if (ctx->image == nullptr || y < 0 || y >= static_cast<int64_t>(ctx->imageRows) || b < 0 ||
        b >= static_cast<int64_t>(ctx->bytesPerRow))
        return 0;
    return ctx->image[static_cast<size_t>(y) * ctx->bytesPerRow + static_cast<size_t>(b)];
}

}  // namespace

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
