// Quarter-turn rotation: byte-moving turns of 8-bit and colour images in
// tiles, and 1-bit turns by 8 x 8 bit-block transposition.
#include "engine/core/toolkit/Rotate90.h"

#include <algorithm>
#include <cstring>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Mem.h"

namespace {

// Tile edge of the byte-moving turns: 64 x 64 pixels keep a tile's source and
// destination rows in the first-level cache for every pixel size.
constexpr int32_t kTile = 64;

EngineStatus AllocTurned(const EngineImage& src, EngineImage* out, bool quarter, int fill) {
    if (out == nullptr || Image_CheckEmpty(out) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!Image_IsValid(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = quarter ? src.height : src.width;
    const int32_t h = quarter ? src.width : src.height;
    const int32_t xd = quarter ? src.yDpi : src.xDpi;
    const int32_t yd = quarter ? src.xDpi : src.yDpi;
    EngineStatus rc = Image_Alloc(out, src.bits, src.channels, -1, w, h, xd, yd, 0);
    if (rc != ENGINE_OK) return rc;
    if (fill >= 0) Image_Fill(out, uint8_t(fill));
    return ENGINE_OK;
}

int32_t PixelSize(const EngineImage& im) { return im.bits == 8 ? 1 : im.channels; }

// Moves the first C bytes of every N-byte pixel for a quarter turn;
// clockwise when CW.
template <int N, int C, bool CW>
void TurnTiles(const EngineImage& src, EngineImage* out) {
    const int32_t W = src.width, H = src.height;
    for (int32_t r0 = 0; r0 < out->height; r0 += kTile) {
        const int32_t r1 = std::min(r0 + kTile, out->height);
        for (int32_t c0 = 0; c0 < out->width; c0 += kTile) {
            const int32_t c1 = std::min(c0 + kTile, out->width);
            for (int32_t r = r0; r < r1; ++r) {
                uint8_t* d = out->rows[r] + size_t(c0) * N;
                // anticlockwise out(r, c) = in(c, W - 1 - r); clockwise in(H - 1 - c, r)
                const size_t sx = size_t(CW ? r : W - 1 - r) * N;
                for (int32_t c = c0; c < c1; ++c, d += N) {
                    const uint8_t* s = src.rows[CW ? H - 1 - c : c] + sx;
                    for (int k = 0; k < C; ++k) d[k] = s[k];
                }
            }
        }
    }
}

template <bool CW>
void TurnBytesIn(const EngineImage& src, EngineImage* out) {
    const int32_t n = PixelSize(src);
    if (n == 1)
        TurnTiles<1, 1, CW>(src, out);
    else if (n == 3)
        TurnTiles<3, 3, CW>(src, out);
    else
        TurnTiles<4, CW ? 3 : 4, CW>(src, out);  // the clockwise turn leaves the padding byte
}

void TurnBytes(const EngineImage& src, EngineImage* out, bool cw) {
    if (cw)
        TurnBytesIn<true>(src, out);
    else
        TurnBytesIn<false>(src, out);
}

// 1-bit quarter turn. The source is read in blocks of eight rows by one byte;
// Bits_TransposeBlock gives the eight output bytes of a block, byte j for the
// source column 8 bx + j. Anticlockwise, block rows are taken from the top and
// land in output byte y0 / 8 of rows W - 1 - x; clockwise they are taken from
// the bottom so that output columns H - 1 - y stay byte-aligned.
void TurnBits(const EngineImage& src, EngineImage* out, bool cw) {
    Bits_BuildRotationTables();
    const int32_t W = src.width, H = src.height;
    const int32_t srcBytes = (W + 7) / 8;
    const int32_t outBytes = (H + 7) / 8;
    for (int32_t ob = 0; ob < outBytes; ++ob) {
        // Source rows of output byte ob, output bit 7 - i from rows[i].
        const uint8_t* rows[8];
        for (int i = 0; i < 8; ++i) {
            const int32_t y = cw ? H - 1 - (8 * ob + i) : 8 * ob + i;
            rows[i] = (y >= 0 && y < H) ? src.rows[y] : nullptr;
        }
        for (int32_t bx = 0; bx < srcBytes; ++bx) {
            uint8_t block[8];
            bool white = true;
            for (int i = 0; i < 8; ++i) {
                block[i] = rows[i] ? rows[i][bx] : 0xFF;
                white &= block[i] == 0xFF;
            }
            if (white) continue;  // the output is already white
            const uint64_t t = Bits_TransposeBlock(block);
            const int32_t jmax = std::min<int32_t>(8, W - 8 * bx);
            for (int32_t j = 0; j < jmax; ++j) {
                const int32_t x = 8 * bx + j;
                const int32_t r = cw ? x : W - 1 - x;
                out->rows[r][ob] = uint8_t(t >> (8 * j));
            }
        }
    }
}

}  // namespace

EngineStatus Bits_ShiftRowLeft(EngineImage* image, int row, int n) {
    if (n == 0) return ENGINE_OK;
    if (n > 7) return Engine_Error(ENGINE_CANNOT_CREATE);
    if (image == nullptr || image->rows == nullptr || row < 0 || row >= image->height || n < 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    uint8_t* r = image->rows[row];
    const int32_t nb = (image->width + 7) / 8;
    for (int32_t i = 0; i < nb; ++i) {
        const unsigned next = i + 1 < image->stride ? r[i + 1] : 0u;
        r[i] = uint8_t((unsigned(r[i]) << n) | (next >> (8 - n)));
    }
    return ENGINE_OK;
}

EngineStatus Rotate_90Bitonal(EngineImage src, EngineImage* out) {
    EngineStatus rc = AllocTurned(src, out, true, 0xFF);
    if (rc != ENGINE_OK) return rc;
    TurnBits(src, out, false);
    return ENGINE_OK;
}

EngineStatus Rotate_270Bitonal(EngineImage src, EngineImage* out) {
    EngineStatus rc = AllocTurned(src, out, true, 0xFF);
    if (rc != ENGINE_OK) return rc;
    TurnBits(src, out, true);
    return ENGINE_OK;
}

EngineStatus Rotate_180Bitonal(EngineImage src, EngineImage* out) {
    EngineStatus rc = AllocTurned(src, out, false, -1);
    if (rc != ENGINE_OK) return rc;
    const int32_t W = src.width, H = src.height, nb = (W + 7) / 8;
    for (int32_t r = 0; r < H; ++r) {
        const uint8_t* s = src.rows[H - 1 - r];
        uint8_t* d = out->rows[r];
        for (int32_t i = 0; i < nb; ++i) d[i] = s[nb - 1 - i];
        Bytes_ReverseBits(d, size_t(nb));
        if (out->stride > nb) std::memset(d + nb, 0, size_t(out->stride - nb));
        if (W % 8) Bits_ShiftRowLeft(out, r, 8 - W % 8);
    }
    return ENGINE_OK;
}

EngineStatus Rotate_90(EngineImage src, EngineImage* out) {
    if (out == nullptr || Image_CheckEmpty(out) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.bits == 1) return Rotate_90Bitonal(src, out);
    EngineStatus rc = AllocTurned(src, out, true, -1);
    if (rc != ENGINE_OK) return rc;
    TurnBytes(src, out, false);
    return ENGINE_OK;
}

EngineStatus Rotate_270(EngineImage src, EngineImage* out) {
    if (out == nullptr || Image_CheckEmpty(out) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.bits == 1) return Rotate_270Bitonal(src, out);
    EngineStatus rc = AllocTurned(src, out, true, -1);
    if (rc != ENGINE_OK) return rc;
    TurnBytes(src, out, true);
    return ENGINE_OK;
}

EngineStatus Rotate_180(EngineImage src, EngineImage* out) {
    if (out == nullptr || Image_CheckEmpty(out) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.bits == 1) return Rotate_180Bitonal(src, out);
    EngineStatus rc = AllocTurned(src, out, false, -1);
    if (rc != ENGINE_OK) return rc;
    const int32_t W = src.width, H = src.height, n = PixelSize(src);
    for (int32_t r = 0; r < H; ++r) {
        const uint8_t* s = src.rows[H - 1 - r];
        uint8_t* d = out->rows[r];
        if (n == 1) {
            for (int32_t c = 0; c < W; ++c) d[c] = s[W - 1 - c];
        } else {
            for (int32_t c = 0; c < W; ++c)
                std::memcpy(d + size_t(c) * n, s + size_t(W - 1 - c) * n, size_t(n));
        }
    }
    return ENGINE_OK;
}

EngineStatus Rotate_QuarterTurns(EngineImage src, EngineImage* out, int type) {
    switch (type) {
        case 0: return Image_Duplicate(src, out);
        case 1: return Rotate_90(src, out);
        case 2: return Rotate_180(src, out);
        case 3: return Rotate_270(src, out);
        default: return Engine_Error(ENGINE_BAD_ARGUMENT);
    }
}
