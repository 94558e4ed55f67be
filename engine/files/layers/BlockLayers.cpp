// BlockLayers.cpp: block-local colour layers of a layered page (BlockLayers.h).
#include "engine/files/layers/BlockLayers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/core/toolkit/ToolkitServices.h"
#include "engine/files/layers/ColorDistance.h"
#include "engine/files/layers/LayerSeparation.h"

namespace {

// Pixels of a block: 8 blocks of the reduced colour image, times the factor.
constexpr int32_t kReducedBlock = 8;
// Values counted off each end of a block's histogram before its span is read:
// a few stray pixels do not widen it.
constexpr int32_t kSpanTrim = 5;
// A span of this many values or more is spread widely enough to split.
constexpr int32_t kSpreadSpan = 73;
// BlockMap_BestSplit must save more than this many blocks of box area.
constexpr int32_t kSplitSaving = 1000;
// Background matching: per-byte tolerances (blue, green, red; gray), and the
// L*u*v* distance that matches whatever the bytes say.
constexpr int32_t kMatchBlue = 18, kMatchGreen = 6, kMatchRed = 12, kMatchGray = 6;
constexpr double kMatchDistance = 4.0;
// Weight scale of the inverse-square gap filling.
constexpr int32_t kGapWeight = 128;

// The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void SetBit(uint8_t* row, int32_t x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
inline void ClearBit(uint8_t* row, int32_t x) { row[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); }

bool IsPicture(const ColorObjectRecord& r) { return r.type >= 4 && r.type <= 6; }

// The result is a multiple of 8, so block borders fall on byte borders of a 1-bit mask: factor 4
// gives 32 pixels, 4 bytes. BleedEdge, CropImage and ColorLayer_MarkBledBlocks depend on this for
// their whole-byte steps.
int32_t BlockPixels(int32_t factor) { return kReducedBlock * factor; }

// Frees an image and leaves it zero-sized: an empty layer part.
void MakeEmpty(EngineImage* image) {
    Image_Free(image);
    Image_Clear(image);
}

// Colour channels of an image read by the block steps.
int32_t ColourChannels(const EngineImage& image) { return image.bits == 8 ? 1 : 3; }
// The step from pixel to pixel, which may be larger than the number of colour values read: a
// four-channel image advances by 4 bytes while ColourChannels gives 3.
int32_t PixelBytes(const EngineImage& image) { return image.bits == 8 ? 1 : image.channels; }

// Edge line of block (x0, y0) of size S in a 1-bit mask, ORed into (or, when
// it has no set pixel and fillEmpty, set whole in) the facing line of the
// neighbour in direction (dx, dy).
void BleedEdge(const EngineImage& mask, EngineImage* mask2, int32_t x0, int32_t y0, int32_t S,
               int32_t dx, int32_t dy, bool fillEmpty) {
    // Up and down, the edge is one row of S / 8 whole bytes. Going up, the block's top row y0 is
    // copied to row y0 - 1, the bottom row of the block above.
    if (dy != 0) {
        const int32_t srcY = dy < 0 ? y0 : y0 + S - 1, dstY = dy < 0 ? y0 - 1 : y0 + S;
        const uint8_t* src = mask.rows[srcY] + x0 / 8;
        uint8_t* dst = mask2->rows[dstY] + x0 / 8;
        bool any = false;
        for (int32_t i = 0; i < S / 8; ++i) any |= src[i] != 0;
        for (int32_t i = 0; i < S / 8; ++i) dst[i] = uint8_t(fillEmpty && !any ? 0xFF : dst[i] | src[i]);
        return;
    }
    // To the sides, the edge is a column of single bits, one per row. Going left, column x0 is
    // copied to x0 - 1, the last column of the left neighbour.
    const int32_t srcX = dx < 0 ? x0 : x0 + S - 1, dstX = dx < 0 ? x0 - 1 : x0 + S;
    bool any = false;
    for (int32_t y = y0; y < y0 + S && !any; ++y) any = Bit(mask.rows[y], srcX);
    for (int32_t y = y0; y < y0 + S; ++y) {
        // The whole byte holding dstX is set, eight pixels per row. It stays inside the neighbour,
        // because block borders are byte borders.
        if (fillEmpty && !any) mask2->rows[y][dstX >> 3] = 0xFF;
        else if (Bit(mask.rows[y], srcX)) SetBit(mask2->rows[y], dstX);
    }
}

// The bleed of every whole used block into its neighbours in the grid;
// edgeBlocks given (paper bleed): only into unused neighbours that are no
// picture-edge blocks, an empty edge line setting the whole facing line.
void BleedBlocks(ColorLayer* layer, const EngineImage* edgeBlocks) {
    // Lines are read from the mask and written to mask2, and the block map is not changed here. So
    // bled pixels do not bleed on in the same pass, and the order in which the blocks are visited
    // does not matter.
    const EngineImage& map = layer->blockMap;
    const int32_t S = BlockPixels(layer->factor);
    const int32_t W = layer->mask.width, H = layer->mask.height;
    static const int32_t kDx[4] = {0, 0, -1, 1}, kDy[4] = {-1, 1, 0, 0};
    for (int32_t by = 0; by < map.height; ++by)
        for (int32_t bx = 0; bx < map.width; ++bx) {
            // BleedEdge reads lines of full length S, so blocks cut off by the mask's right or
            // bottom border are no source: with W = 100 and S = 32, column 3 would end at 128.
            // They can still be a target.
            if (map.rows[by][bx] == 0 || (bx + 1) * S > W || (by + 1) * S > H) continue;
            for (int k = 0; k < 4; ++k) {
                const int32_t nx = bx + kDx[k], ny = by + kDy[k];
                if (nx < 0 || ny < 0 || nx >= map.width || ny >= map.height) continue;
                // The facing line must lie in the mask (the grid may be wider).
                if ((kDx[k] > 0 && nx * S >= W) || (kDy[k] > 0 && ny * S >= H)) continue;
                if (edgeBlocks && (map.rows[ny][nx] != 0 || edgeBlocks->rows[ny][nx] != 0)) continue;
                BleedEdge(layer->mask, &layer->mask2, bx * S, by * S, S, kDx[k], kDy[k], edgeBlocks != nullptr);
            }
        }
}

// Copies rows y0 .. y0 + h - 1 and w pixels from byte column x0Byte of src
// into dst (allocated when allocate, else src itself cropped in place).
EngineStatus CropImage(const EngineImage& src, EngineImage* dst, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, bool allocate) {
    // x1 and y1 are exclusive. Limiting them to the source makes a crop that includes a cut-off
    // last block come out short by the missing pixels.
    x1 = std::min(x1, src.width);
    y1 = std::min(y1, src.height);
    const int32_t w = x1 - x0, h = y1 - y0;
    if (src.rows == nullptr || w <= 0 || h <= 0) {
        // When allocating, dst is overwritten without being freed, so it must not own an image; in
        // place, dst holds the source's pixels and they are released.
        if (allocate) Image_Clear(dst);
        else MakeEmpty(dst);
        return ENGINE_OK;
    }
    const int32_t pixelBytes = src.bits == 1 ? 0 : PixelBytes(src);
    // For a 1-bit image x0 has to be a multiple of 8, as no bits are shifted. Mask crops start at
    // block borders, which meets this.
    const size_t offset = src.bits == 1 ? size_t(x0 / 8) : size_t(x0) * size_t(pixelBytes);
    const size_t bytes = src.bits == 1 ? size_t((w + 7) / 8) : size_t(w) * size_t(pixelBytes);
    if (allocate) {
        EngineStatus st = Image_Alloc(dst, src.bits, src.channels, -1, w, h, src.xDpi, src.yDpi, 0);
        if (st != ENGINE_OK) return st;
        for (int32_t y = 0; y < h; ++y) std::memcpy(dst->rows[y], src.rows[y0 + y] + offset, bytes);
        return ENGINE_OK;
    }
    // In place: every target row lies at or above its source row.
    for (int32_t y = 0; y < h; ++y) std::memmove(dst->rows[y], dst->rows[y0 + y] + offset, bytes);
    // Only the recorded size shrinks. The row pointers and the memory behind them stay as they
    // were for the larger image.
    dst->width = w;
    dst->height = h;
    return ENGINE_OK;
}

}  // namespace

// Finds the values at which n pixels have been counted from each end. With n = 5 and counts 3 at
// 10, 4 at 20, 100 at 200 and 2 at 250, low is 20 and high is 200. Fewer than n pixels leave both
// at 0. With barely n pixels low can pass high: five spread from 0 to 200 give low 200 and high 0.
void ColorLayer_HistogramSpan(const int32_t* histogram, int32_t n, int32_t* low, int32_t* high) {
    *low = 0;
    *high = 0;
    int64_t run = 0;
    for (int32_t v = 0; v < 256; ++v)
        if ((run += histogram[v]) >= n) {
            *low = v;
            break;
        }
    run = 0;
    for (int32_t v = 255; v >= 0; --v)
        if ((run += histogram[v]) >= n) {
            *high = v;
            break;
        }
}

// Picks the channel whose trimmed span is widest, a tie going to the lower channel. Low 40 and
// high 112 give a width of 73, just enough for kSpreadSpan, and a midpoint of 76.
void ColorLayer_WidestChannel(const int32_t* const* histograms, int32_t channels, int32_t n,
                              int32_t* width, int32_t* channel, int32_t* midpoint) {
    *width = 0;
    *channel = 0;
    *midpoint = 0;
    for (int32_t c = 0; c < channels; ++c) {
        int32_t low = 0, high = 0;
        ColorLayer_HistogramSpan(histograms[c], n, &low, &high);
        const int32_t span = high - low + 1;
        // Channel 0 is taken without a comparison, because its span can be negative when the block
        // holds few pixels, and the outputs must still describe a real channel.
        if (c == 0 || span > *width) {
            *width = span;
            *channel = c;
            *midpoint = (low + high) / 2;
        }
    }
}

// Sorts the page's pixels into five layers, block by block. Set pixels of bitonal are paper and
// start in layer 0, clear ones are ink and start in layer 1. Where a block's ink colours spread
// widely, part of the ink moves to layer 2; where its paper colours do, the paper is divided
// between layers 3 and 4. On failure, images already allocated stay in the layers.
EngineStatus ColorLayer_SplitBlocks(EngineImage sharpened, EngineImage bitonal,
                                    EngineImage nonPicture, int32_t factor, int32_t negative,
                                    ColorLayer* layers) {
    if (!layers || factor < 1 || !Image_IsValid(sharpened) || sharpened.bits == 1 ||
        !Image_IsValid(bitonal) || bitonal.bits != 1 || !Image_IsValid(nonPicture) ||
        nonPicture.bits != 1 || sharpened.width < bitonal.width || sharpened.height < bitonal.height ||
        nonPicture.width < bitonal.width || nonPicture.height < bitonal.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = bitonal.width, H = bitonal.height, S = BlockPixels(factor);
    // Rounded up, so a cut-off block at the right or bottom gets a map entry too: W = 100 with S =
    // 32 gives 4 columns.
    const int32_t cols = (W + S - 1) / S, rows = (H + S - 1) / S;
    const int32_t bytes = (W + 7) / 8;
    for (int32_t i = 0; i < COLOR_LAYER_BLOCK_START; ++i) {
        ColorLayer& l = layers[i];
        l.factor = factor;
        EngineStatus st = Image_Alloc(&l.mask, 1, 1, -1, W, H, bitonal.xDpi, bitonal.yDpi, 1);
        if (st == ENGINE_OK)
            st = Image_Alloc(&l.blockMap, 8, 1, -1, cols, rows, bitonal.xDpi / S, bitonal.yDpi / S, 1);
        if (st != ENGINE_OK) return st;
    }
    for (int32_t y = 0; y < H; ++y) {
        std::memcpy(layers[0].mask.rows[y], bitonal.rows[y], size_t(bytes));
        for (int32_t i = 0; i < bytes; ++i) layers[1].mask.rows[y][i] = uint8_t(~bitonal.rows[y][i]);
    }

    const int32_t channels = ColourChannels(sharpened), pixelBytes = PixelBytes(sharpened);
    int32_t paperHist[3][256], inkHist[3][256];
    const int32_t* paperH[3] = {paperHist[0], paperHist[1], paperHist[2]};
    const int32_t* inkH[3] = {inkHist[0], inkHist[1], inkHist[2]};
    for (int32_t by = 0; by < rows; ++by)
        for (int32_t bx = 0; bx < cols; ++bx) {
            const int32_t x0 = bx * S, y0 = by * S;
            const int32_t x1 = std::min(x0 + S, W), y1 = std::min(y0 + S, H);
            std::memset(paperHist, 0, sizeof paperHist);
            std::memset(inkHist, 0, sizeof inkHist);
            int32_t paperCount = 0, inkCount = 0;
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* np = nonPicture.rows[y];
                const uint8_t* b = bitonal.rows[y];
                const uint8_t* px = sharpened.rows[y];
                for (int32_t x = x0; x < x1; ++x) {
                    // Picture pixels are left out of both histograms, so a photo reaching into the
                    // block does not widen its paper or ink span.
                    if (!Bit(np, x)) continue;
                    const uint8_t* p = px + size_t(x) * size_t(pixelBytes);
                    if (Bit(b, x)) {
                        for (int32_t c = 0; c < channels; ++c) ++paperHist[c][p[c]];
                        ++paperCount;
                    } else {
                        for (int32_t c = 0; c < channels; ++c) ++inkHist[c][p[c]];
                        ++inkCount;
                    }
                }
            }
            int32_t paperSpan, paperChannel, paperMid, inkSpan, inkChannel, inkMid;
            ColorLayer_WidestChannel(paperH, channels, kSpanTrim, &paperSpan, &paperChannel, &paperMid);
            ColorLayer_WidestChannel(inkH, channels, kSpanTrim, &inkSpan, &inkChannel, &inkMid);
            // One counted pixel is enough to mark the block as used, even though kSpanTrim may
            // ignore it for the span.
            if (paperCount > 0) layers[0].blockMap.rows[by][bx] = COLOR_LAYER_BLOCK_USED;
            if (inkCount > 0) layers[1].blockMap.rows[by][bx] = COLOR_LAYER_BLOCK_USED;
            // A block with fewer than kSpanTrim counted pixels also ends here: its histograms give
            // low = high = 0, a span of 1.
            if (paperSpan < kSpreadSpan && inkSpan < kSpreadSpan) continue;

            // The lighter ink (darker on a negative page) moves to layer 2.
            auto moveInk = [&]() {
                for (int32_t y = y0; y < y1; ++y) {
                    const uint8_t* b = bitonal.rows[y];
                    const uint8_t* px = sharpened.rows[y];
                    for (int32_t x = x0; x < x1; ++x) {
                        if (Bit(b, x)) continue;
                        const int32_t v = px[size_t(x) * size_t(pixelBytes) + size_t(inkChannel)];
                        // With ink from 20 to 120 the midpoint is 70: on a normal page values of
                        // 71 and more move to layer 2, and 70 itself stays in layer 1. On a
                        // negative page 69 and less move.
                        if (negative ? v >= inkMid : v <= inkMid) continue;
                        ClearBit(layers[1].mask.rows[y], x);
                        SetBit(layers[2].mask.rows[y], x);
                        layers[2].blockMap.rows[by][bx] = COLOR_LAYER_BLOCK_USED;
                    }
                }
            };
            // Since the test above did not skip the block, it is the ink that spreads here; the
            // paper stays whole in layer 0.
            if (paperSpan < kSpreadSpan) {
                moveInk();
                continue;
            }
            // From here the paper is spread, so layers 3 and 4 take the block over from layer 0.
            layers[0].blockMap.rows[by][bx] = 0;
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* b = bitonal.rows[y];
                const uint8_t* px = sharpened.rows[y];
                for (int32_t x = x0; x < x1; ++x) {
                    if (!Bit(b, x)) continue;
                    // The paper pixels on the block's one-pixel frame stay in layer 0's mask,
                    // although its map entry is now 0. ColorLayer_BleedPaperMask copies them to
                    // mask2, where ColorLayer_MarkBledBlocks can find them.
                    if (y != y0 && y != y1 - 1 && x != x0 && x != x1 - 1) ClearBit(layers[0].mask.rows[y], x);
                    const int32_t v = px[size_t(x) * size_t(pixelBytes) + size_t(paperChannel)];
                    // Layer 3 gets the darker paper, or the lighter on a negative page. The
                    // midpoint itself goes to layer 4 in both cases: for paper from 100 to 199 it
                    // is 149, and 148 is the highest value that goes to layer 3 on a normal page.
                    ColorLayer& to = (negative ? v > paperMid : v < paperMid) ? layers[3] : layers[4];
                    SetBit(to.mask.rows[y], x);
                    to.blockMap.rows[by][bx] = COLOR_LAYER_BLOCK_USED;
                }
            }
            if (inkSpan >= kSpreadSpan) moveInk();
        }
    // The moves above do not look at nonPicture, so picture pixels are removed from all the masks
    // here, once the sorting is done.
    for (int32_t i = 0; i < COLOR_LAYER_BLOCK_START; ++i)
        for (int32_t y = 0; y < H; ++y) {
            uint8_t* m = layers[i].mask.rows[y];
            const uint8_t* np = nonPicture.rows[y];
            for (int32_t k = 0; k < bytes; ++k) m[k] &= np[k];
        }
    return ENGINE_OK;
}

// Marks the blocks along picture borders with 255, which keeps ColorLayer_BleedPaperMask from
// bleeding paper into them. Each picture gets two rings of blocks, and then the lines where its
// border coincides with the block grid are taken back.
EngineStatus ColorLayer_PictureEdgeBlocks(EngineImage* out, EngineImage bitonal, int32_t factor,
                                          const ColorObjectRecord* objects, int32_t count) {
    if (!out || factor < 1 || !Image_IsValid(bitonal) || (count > 0 && !objects))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t S = BlockPixels(factor);
    const int32_t cols = (bitonal.width + S - 1) / S, rows = (bitonal.height + S - 1) / S;
    EngineStatus st = Image_Alloc(out, 8, 1, -1, cols, rows, bitonal.xDpi / S, bitonal.yDpi / S, 1);
    if (st != ENGINE_OK) return st;
    // Rows are clipped to the grid and a column outside it is ignored, so a picture reaching past
    // the page cannot write outside the map.
    auto column = [&](int32_t c, int32_t r0, int32_t r1, uint8_t v) {
        if (c < 0 || c >= cols) return;
        for (int32_t r = std::max(r0, 0); r <= std::min(r1, rows - 1); ++r) out->rows[r][c] = v;
    };
    auto row = [&](int32_t r, int32_t c0, int32_t c1, uint8_t v) {
        if (r < 0 || r >= rows) return;
        for (int32_t c = std::max(c0, 0); c <= std::min(c1, cols - 1); ++c) out->rows[r][c] = v;
    };
    for (int32_t i = 0; i < count; ++i) {
        const ColorObjectRecord& o = objects[i];
        if (!IsPicture(o)) continue;
        // The outer ring: the blocks that contain the picture's border pixels, with right and
        // bottom being the last pixels inside it.
        column(o.left / S, o.top / S, o.bottom / S, 255);
        column(o.right / S, o.top / S, o.bottom / S, 255);
        row(o.top / S, o.left / S, o.right / S, 255);
        row(o.bottom / S, o.left / S, o.right / S, 255);
        // The inner ring: the first and last blocks lying wholly within the picture. With S = 32,
        // left = 40 and right = 200, the outer columns are 1 and 6 and the inner ones 2 and 5. On
        // an aligned side both rings fall on the same line.
        const int32_t il = (o.left + S - 1) / S, ir = (o.right - S + 1) / S;
        const int32_t it = (o.top + S - 1) / S, ib = (o.bottom - S + 1) / S;
        column(il, it, ib, 255);
        column(ir, it, ib, 255);
        row(it, il, ir, 255);
        row(ib, il, ir, 255);
    }
    // An edge that falls exactly on a block border cuts through no block, so its line is cleared.
    // This is a second pass over the objects because it has to follow all the marking; it
    // therefore also clears marks that other sides or other pictures left on that line.
    for (int32_t i = 0; i < count; ++i) {
        const ColorObjectRecord& o = objects[i];
        if (!IsPicture(o)) continue;
        if (o.left % S == 0) column(o.left / S, o.top / S, o.bottom / S, 0);
        if (o.right % S == S - 1) column(o.right / S, o.top / S, o.bottom / S, 0);
        if (o.top % S == 0) row(o.top / S, o.left / S, o.right / S, 0);
        if (o.bottom % S == S - 1) row(o.bottom / S, o.left / S, o.right / S, 0);
    }
    return ENGINE_OK;
}

// Starts mask2 afresh from the mask and bleeds the paper into unused blocks. The block map stays
// as it is; the later ColorLayer_BleedMask call with first set goes on from this mask2 and does
// the marking.
EngineStatus ColorLayer_BleedPaperMask(ColorLayer* layer, EngineImage edgeBlocks) {
    if (!layer || !Image_IsValid(layer->mask) || !Image_IsValid(layer->blockMap) ||
        !Image_IsValid(edgeBlocks) || edgeBlocks.width < layer->blockMap.width ||
        edgeBlocks.height < layer->blockMap.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    Image_Free(&layer->mask2);
    Image_Clear(&layer->mask2);
    EngineStatus st = Image_Duplicate(layer->mask, &layer->mask2);
    if (st != ENGINE_OK) return st;
    BleedBlocks(layer, &edgeBlocks);
    return ENGINE_OK;
}

EngineStatus ColorLayer_MarkBledBlocks(ColorLayer* layer, uint8_t value) {
    if (!layer) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage& m2 = layer->mask2;
    EngineImage& map = layer->blockMap;
    if (map.rows == nullptr || m2.rows == nullptr) return ENGINE_OK;
    const int32_t S = BlockPixels(layer->factor);
    for (int32_t by = 0; by < map.height; ++by)
        for (int32_t bx = 0; bx < map.width; ++bx) {
            // Only unused blocks are looked at, so used and plain ones keep their value.
            if (map.rows[by][bx] != 0) continue;
            const int32_t x0 = bx * S, y0 = by * S;
            const int32_t x1 = std::min(x0 + S, m2.width), y1 = std::min(y0 + S, m2.height);
            bool any = false;
            for (int32_t y = y0; y < y1 && !any; ++y) {
                const uint8_t* r = m2.rows[y];
                if (x1 - x0 == S) {
                    // Whole block columns: whole bytes.
                    for (int32_t i = x0 / 8; i < x1 / 8 && !any; ++i) any = r[i] != 0;
                } else {
                    // A cut-off last column is tested pixel by pixel, so that bits past the mask's
                    // width in its last byte cannot mark the block.
                    for (int32_t x = x0; x < x1 && !any; ++x) any = Bit(r, x);
                }
            }
            if (any) map.rows[by][bx] = value;
        }
    return ENGINE_OK;
}

EngineStatus ColorLayer_BleedMask(ColorLayer* layer, int32_t first) {
    if (!layer) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // A layer cropped to nothing has nothing to bleed.
    if (layer->mask.rows == nullptr || layer->blockMap.rows == nullptr) return ENGINE_OK;
    // With first set, an existing mask2 is kept, since it holds what ColorLayer_BleedPaperMask
    // added; otherwise it is rebuilt from the mask, whose size may have changed by cropping.
    if (!first || layer->mask2.rows == nullptr) {
        Image_Free(&layer->mask2);
        Image_Clear(&layer->mask2);
        EngineStatus st = Image_Duplicate(layer->mask, &layer->mask2);
        if (st != ENGINE_OK) return st;
    }
    BleedBlocks(layer, nullptr);
    // The first bleed marks its blocks as used, because ColorLayer_BoundLayer counts only used
    // blocks and would otherwise crop them away. The later bleeds follow the bounding and get
    // their own value.
    return ColorLayer_MarkBledBlocks(layer, first ? COLOR_LAYER_BLOCK_USED : COLOR_LAYER_BLOCK_BLED);
}

// Adds to a the pixels of b that touch one of a's inner pixels on any of the eight sides, by
// growing a's old mask by one pixel and keeping what is set in b. b is not changed, so these
// pixels are then in both masks. Both masks must still have the same size.
EngineStatus ColorLayer_AbsorbNeighbours(ColorLayer* a, const ColorLayer& b) {
    if (!a || !Image_IsValid(a->mask) || !Image_IsValid(b.mask) || a->mask.width != b.mask.width ||
        a->mask.height != b.mask.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = a->mask.width, H = a->mask.height, bytes = (W + 7) / 8;
    if (W < 3 || H < 3) return ENGINE_OK;
    // The inner pixels of a's mask as it was, one row padded by a byte each side.
    ImageOwner copy;
    // The spare byte on each side lets the loops below read the byte before and after every real
    // one without a test at the row's ends. Rows 0 and H - 1 are not filled, so the result depends
    // on the copy starting out zeroed.
    EngineStatus st = Image_Alloc(copy.get(), 1, 1, -1, W + 16, H, a->mask.xDpi, a->mask.yDpi, 1);
    if (st != ENGINE_OK) return st;
    const int32_t lastByte = (W - 1) / 8;
    // For W = 20 the last byte is 2 and the mask 0xE0: pixels 16 to 18 stay and pixel 19, the
    // border column, is dropped.
    const uint8_t lastMask = uint8_t(0xFF00 >> ((W - 1) % 8));   // bits before pixel W - 1
    for (int32_t y = 1; y < H - 1; ++y) {
        uint8_t* c = copy->rows[y] + 1;
        std::memcpy(c, a->mask.rows[y], size_t(bytes));
        // Clears pixel 0, the left border column.
        c[0] &= 0x7F;
        c[lastByte] &= lastMask;
    }
    PoolArray<uint8_t> vertical = PoolArray<uint8_t>::Zeroed(size_t(bytes) + 2);
    if (!vertical) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = 0; y < H; ++y) {
        // Growing is done in two steps: first the rows above and below are ORed together byte by
        // byte, then the result is spread by one pixel to the left and right. Together they cover
        // the diagonals as well.
        uint8_t* v = vertical.get();
        for (int32_t i = 0; i < bytes + 2; ++i) {
            uint8_t acc = 0;
            for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, H - 1); ++yy) acc |= copy->rows[yy][i];
            v[i] = acc;
        }
        uint8_t* out = a->mask.rows[y];
        const uint8_t* from = b.mask.rows[y];
        for (int32_t i = 0; i < bytes; ++i) {
            const uint8_t mid = v[i + 1];
            // v is one byte ahead of the mask, so v[i + 1] belongs to out[i]. The shifts by 7
            // carry the nearest pixel over from the next and the previous byte.
            const uint8_t grown = uint8_t(mid | (mid << 1) | (v[i + 2] >> 7) | (mid >> 1) | (v[i] << 7));
            out[i] |= uint8_t(grown & from[i]);
        }
    }
    return ENGINE_OK;
}

// Takes the most frequent value of each channel in the used paper blocks as the background colour,
// then marks as plain the used blocks in which every pixel matches it. The colours come from an
// image reduced by the layer's factor, in which a block is 8 x 8 pixels.
EngineStatus ColorLayer_BackgroundColour(EngineImage sharpened, ColorLayer* layer0,
                                         uint8_t background[3], int32_t* found) {
    if (!layer0 || !background || !found) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *found = 0;
    ImageOwner color;
    EngineStatus st = ColorLayer_FillFromMask(sharpened, layer0->mask, color.get(), layer0->factor);
    // An empty colour image is no failure: the background and the map stay as they were and *found
    // is 0.
    if (st != ENGINE_OK || color.empty()) return st;
    EngineImage& map = layer0->blockMap;
    const int32_t channels = ColourChannels(*color), pixelBytes = PixelBytes(*color);
    PoolArray<int64_t> hist = PoolArray<int64_t>::Zeroed(3 * 256);
    if (!hist) return Engine_Error(ENGINE_NO_MEMORY);
    int64_t total = 0;
    auto blockRect = [&](int32_t bx, int32_t by, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
        *x0 = bx * kReducedBlock, *y0 = by * kReducedBlock;
        *x1 = std::min(*x0 + kReducedBlock, color->width), *y1 = std::min(*y0 + kReducedBlock, color->height);
    };
    // The last row and column of blocks, which may be cut off, do not take part in the count; the
    // matching below does cover them.
    for (int32_t by = 0; by < map.height - 1; ++by)
        for (int32_t bx = 0; bx < map.width - 1; ++bx) {
            if (map.rows[by][bx] != COLOR_LAYER_BLOCK_USED) continue;
            int32_t x0, y0, x1, y1;
            blockRect(bx, by, &x0, &y0, &x1, &y1);
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x) {
                    const uint8_t* p = color->rows[y] + size_t(x) * size_t(pixelBytes);
                    for (int32_t c = 0; c < channels; ++c) ++hist[size_t(c) * 256 + p[c]];
                    ++total;
                }
        }
    // No block to judge by (a page of one block row or column): the
    // background stays as it was rather than the empty histogram's black.
    if (total == 0) return ENGINE_OK;
    // Each channel is judged by itself, so the three peaks together may form a colour that no
    // single pixel has. On a tie the lower value wins.
    uint8_t mode[3] = {0, 0, 0};
    for (int32_t c = 0; c < channels; ++c) {
        int32_t best = 0;
        for (int32_t v = 1; v < 256; ++v)
            if (hist[size_t(c) * 256 + size_t(v)] > hist[size_t(c) * 256 + size_t(best)]) best = v;
        mode[c] = uint8_t(best);
    }
    // The background has three bytes for gray pages as well, so the one value is repeated.
    if (channels == 1) mode[1] = mode[2] = mode[0];
    std::memcpy(background, mode, 3);
    *found = 1;

    // The byte tolerances are tried first and the colour distance is computed only if they fail.
    // Against a blue peak of 240, a blue of 222 is still within kMatchBlue.
    auto matches = [&](const uint8_t* p) {
        if (channels == 1) {
            if (std::abs(int32_t(p[0]) - mode[0]) <= kMatchGray) return true;
            return ColorLayer_RgbDistance(p[0], p[0], p[0], mode[0], mode[0], mode[0]) <= kMatchDistance;
        }
        if (std::abs(int32_t(p[0]) - mode[0]) <= kMatchBlue && std::abs(int32_t(p[1]) - mode[1]) <= kMatchGreen &&
            std::abs(int32_t(p[2]) - mode[2]) <= kMatchRed)
            return true;
        // The pixels are stored blue, green, red, while the distance takes red first, hence the
        // reversed indices.
        return ColorLayer_RgbDistance(p[2], p[1], p[0], mode[2], mode[1], mode[0]) <= kMatchDistance;
    };
    for (int32_t by = 0; by < map.height; ++by)
        for (int32_t bx = 0; bx < map.width; ++bx) {
            if (map.rows[by][bx] != COLOR_LAYER_BLOCK_USED) continue;
            int32_t x0, y0, x1, y1;
            blockRect(bx, by, &x0, &y0, &x1, &y1);
            bool plain = true;
            for (int32_t y = y0; y < y1 && plain; ++y)
                for (int32_t x = x0; x < x1 && plain; ++x)
                    plain = matches(color->rows[y] + size_t(x) * size_t(pixelBytes));
            // Plain blocks no longer count for ColorLayer_BoundLayer, so margins of pure
            // background are cropped off the paper layer.
            if (plain) map.rows[by][bx] = COLOR_LAYER_BLOCK_PLAIN;
        }
    return ENGINE_OK;
}

// Crops the mask, mask2 and block map to a rectangle given in blocks, with right and bottom
// included. With 32-pixel blocks, left 1 and right 3 keep the pixels from 32 up to, but not
// including, 128. The layer's own left, top, right and bottom are not touched; the caller sets
// them.
EngineStatus ColorLayer_CropLayer(ColorLayer* target, const ColorLayer& source, int32_t left,
                                  int32_t top, int32_t right, int32_t bottom, int32_t allocate) {
    if (!target || left < 0 || top < 0 || right < left || bottom < top || source.factor < 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // In place, the target's own rows are shifted, so the target has to be the source itself.
    if (!allocate && target != &source) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t S = BlockPixels(source.factor);
    // Computed in 64 bits so that large block numbers are caught by the test below instead of
    // overflowing.
    const int64_t x0 = int64_t(left) * S, y0 = int64_t(top) * S;
    const int64_t x1 = (int64_t(right) + 1) * S, y1 = (int64_t(bottom) + 1) * S;
    if (x1 > INT32_MAX || y1 > INT32_MAX) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The source's records are read before an in-place crop changes them.
    const EngineImage mask = source.mask, mask2 = source.mask2, map = source.blockMap;
    EngineStatus st = CropImage(mask, &target->mask, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1), allocate);
    if (st == ENGINE_OK)
        st = CropImage(mask2, &target->mask2, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1), allocate);
    if (st == ENGINE_OK) st = CropImage(map, &target->blockMap, left, top, right + 1, bottom + 1, allocate);
    return st;
}

// Crops the layer to the smallest rectangle around its used blocks and records where that lies in
// the page's block grid. Blocks with other marks do not count, but stay if they are inside the
// rectangle.
EngineStatus ColorLayer_BoundLayer(ColorLayer* layer) {
    if (!layer) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const EngineImage& map = layer->blockMap;
    int32_t l = INT32_MAX, t = INT32_MAX, r = -1, b = -1;
    for (int32_t y = 0; map.rows && y < map.height; ++y)
        for (int32_t x = 0; x < map.width; ++x)
            if (map.rows[y][x] == COLOR_LAYER_BLOCK_USED) {
                l = std::min(l, x), r = std::max(r, x);
                t = std::min(t, y), b = std::max(b, y);
            }
    // r is still -1, so there was no used block. The layer is emptied, and
    // ColorLayer_DropEmptyLayers later removes it by its missing block map.
    if (r < 0) {
        MakeEmpty(&layer->mask);
        MakeEmpty(&layer->mask2);
        MakeEmpty(&layer->blockMap);
        return ENGINE_OK;
    }
    EngineStatus st = ColorLayer_CropLayer(layer, *layer, l, t, r, b, 0);
    if (st != ENGINE_OK) return st;
    // l, t, r and b count from the layer's old corner, so that corner is added to get page
    // positions: a layer at left 4 whose first used block is in column 3 moves to left 7.
    const int32_t left = layer->left, top = layer->top;
    layer->left = left + l, layer->top = top + t;
    layer->right = left + r, layer->bottom = top + b;
    return ENGINE_OK;
}

void ColorLayer_DropEmptyLayers(ColorLayer* layers, double rate, int32_t* count) {
    if (!layers || !count) return;
    int32_t i = 0;
    while (i < *count) {
        const EngineImage& map = layers[i].blockMap;
        if (map.rows != nullptr && map.width > 0) {
            ++i;
            continue;
        }
        // i is not advanced after a removal, because the next layer has moved into this place.
        // With 5 layers and layer 2 empty, layers 3 and 4 become 2 and 3, and their order is kept.
        ColorLayer_FreeLayers(layers, i, 1);
        ColorLayer freed = layers[i];
        std::memmove(&layers[i], &layers[i + 1], sizeof(ColorLayer) * size_t(*count - i - 1));
        // After the move the last entry still holds the same image pointers as the one before it.
        // It is overwritten and initialised anew so that no image has two owners.
        layers[*count - 1] = freed;
        ColorLayer_InitLayers(layers, rate, *count - 1, 1);
        --*count;
    }
}

// Cuts layers into two rectangles wherever that saves enough block area. The first part stays in
// its entry and is tried again, since i does not advance; the second part goes to the end of the
// array and is reached later, as *count has grown.
EngineStatus ColorLayer_SplitLayers(ColorLayer* layers, int32_t* count) {
    if (!layers || !count || *count < 0 || *count > COLOR_LAYER_SLOTS) return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t i = 0;
    // A split needs a free entry for its second part; a full array keeps the
    // remaining layers whole.
    while (i < *count && *count < COLOR_LAYER_SLOTS) {
        ColorLayer& layer = layers[i];
        const EngineImage& map = layer.blockMap;
        if (map.rows == nullptr || map.width < 1) {
            ++i;
            continue;
        }
        // a and b receive the two parts as left, top, right and bottom, counted in blocks from the
        // layer's own corner.
        int32_t a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0}, split = 0;
        EngineStatus st = BlockMap_BestSplit(map, 0, 0, map.width - 1, map.height - 1, kSplitSaving, a, b, &split);
        if (st != ENGINE_OK) return st;
        if (!split) {
            ++i;
            continue;
        }
        ColorLayer& part = layers[*count];
        part.factor = layer.factor;
        part.kind = layer.kind;
        part.dark = layer.dark;
        // The second part must be copied out before the layer is cropped in place below, which
        // overwrites the pixels outside the first part.
        if ((st = ColorLayer_CropLayer(&part, layer, b[0], b[1], b[2], b[3], 1)) != ENGINE_OK) return st;
        // The layer still has its old corner here, so the part's position is correct: a layer at
        // left 4 and a part starting at column 10 give 14.
        part.left = layer.left + b[0], part.top = layer.top + b[1];
        part.right = layer.left + b[2], part.bottom = layer.top + b[3];
        // Counted before the next crop, so that the new part belongs to the array even if that
        // crop fails.
        ++*count;
        if ((st = ColorLayer_CropLayer(&layer, layer, a[0], a[1], a[2], a[3], 0)) != ENGINE_OK) return st;
        const int32_t left = layer.left, top = layer.top;
        layer.left = left + a[0], layer.top = top + a[1];
        layer.right = left + a[2], layer.bottom = top + a[3];
    }
    return ENGINE_OK;
}

// image and out have to be separate images of the same layout, since neighbours are read after
// earlier pixels were written. out should already hold a copy, because blocks the loops skip are
// not written.
void ColorLayer_SmoothInBlocks(EngineImage image, EngineImage* out, int32_t blockSize) {
    if (!out || !Image_IsValid(image) || image.bits == 1 || blockSize < 1) return;
    const int32_t channels = ColourChannels(image), pixelBytes = PixelBytes(image);
    const int32_t B = blockSize;
    // The last block to be smoothed ends more than one pixel before the border: with height 64 and
    // B = 8 the last one starts at 48, and rows 56 to 63 keep their values.
    for (int32_t y0 = 0; y0 < image.height - B - 1; y0 += B)
        for (int32_t x0 = 0; x0 < image.width - B - 1; x0 += B)
            for (int32_t y = y0; y < y0 + B; ++y)
                for (int32_t x = x0; x < x0 + B; ++x)
                    for (int32_t c = 0; c < channels; ++c) {
                        // 1-2-1 both ways, the weights of the block's own pixels only.
                        int32_t sum = 0, weight = 0;
                        for (int32_t dy = -1; dy <= 1; ++dy) {
                            const int32_t yy = y + dy;
                            // Neighbours in another block are left out so that its colours do not
                            // run into this one. The weights then add up to 16 inside a block, 12
                            // on its sides and 9 in its corners.
                            if (yy < y0 || yy >= y0 + B) continue;
                            for (int32_t dx = -1; dx <= 1; ++dx) {
                                const int32_t xx = x + dx;
                                if (xx < x0 || xx >= x0 + B) continue;
                                const int32_t w = (dy == 0 ? 2 : 1) * (dx == 0 ? 2 : 1);
                                sum += w * image.rows[yy][size_t(xx) * size_t(pixelBytes) + size_t(c)];
                                weight += w;
                            }
                        }
                        out->rows[y][size_t(x) * size_t(pixelBytes) + size_t(c)] = uint8_t(sum / weight);
                    }
}

// Cuts the layer's part out of the page, reduces it to one pixel per factor x factor pixels using
// only what mask2 covers, fills the pixels left without a colour from the others in their block,
// and smooths each block. The layer's position and mask2 must be final by now, and its colour
// image still empty.
EngineStatus ColorLayer_LayerColourImage(EngineImage sharpened, ColorLayer* layer) {
    if (!layer || !Image_IsValid(sharpened) || sharpened.bits == 1 || layer->factor < 1 ||
        !Image_IsValid(layer->mask2) || Image_CheckEmpty(&layer->color) != ENGINE_OK)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t S = BlockPixels(layer->factor);
    const int64_t x0 = int64_t(layer->left) * S, y0 = int64_t(layer->top) * S;
    const int32_t w = layer->mask2.width, h = layer->mask2.height;
    // The size comes from mask2 rather than from the block rectangle, so a layer ending in cut-off
    // blocks does not reach past the page.
    if (x0 + w > sharpened.width || y0 + h > sharpened.height) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t pixelBytes = PixelBytes(sharpened);
    ImageOwner cut, reducedMask;
    EngineStatus st = Image_Alloc(cut.get(), sharpened.bits, sharpened.channels, -1, w, h,
                                  sharpened.xDpi, sharpened.yDpi, 0);
    if (st != ENGINE_OK) return st;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(cut->rows[y], sharpened.rows[y0 + y] + size_t(x0) * size_t(pixelBytes),
                    size_t(w) * size_t(pixelBytes));
    st = Reduce_WithMask(*cut, layer->mask2, &layer->color, reducedMask.get(), layer->factor, 1);
    if (st != ENGINE_OK) return st;
    cut.reset();

    EngineImage& c = layer->color;
    const EngineImage& m = *reducedMask;
    const int32_t channels = ColourChannels(c);
    // Room for the 8 x 8 pixels of one block, the most that either list can hold.
    int32_t validX[64], validY[64], invalidX[64], invalidY[64];
    for (int32_t by = 0; by < c.height; by += kReducedBlock)
        for (int32_t bx = 0; bx < c.width; bx += kReducedBlock) {
            int32_t valid = 0, invalid = 0;
            for (int32_t y = by; y < std::min(by + kReducedBlock, c.height); ++y)
                for (int32_t x = bx; x < std::min(bx + kReducedBlock, c.width); ++x) {
                    if (Bit(m.rows[y], x)) validX[valid] = x, validY[valid++] = y;
                    else invalidX[invalid] = x, invalidY[invalid++] = y;
                }
            const int32_t k = valid + invalid;
            if (invalid == 0) continue;
            for (int32_t i = 0; i < invalid; ++i) {
                uint8_t* dst = c.rows[invalidY[i]] + size_t(invalidX[i]) * size_t(pixelBytes);
                // A block without a single valid pixel has nothing to fill from and becomes white.
                if (valid == 0) {
                    std::memset(dst, 255, size_t(channels));
                    continue;
                }
                int64_t sum[3] = {0, 0, 0}, weight = 0;
                for (int32_t j = 0; j < valid; ++j) {
                    const int32_t dx = validX[j] - invalidX[i], dy = validY[j] - invalidY[i];
                    const int32_t d = dx * dx + dy * dy;
                    const uint8_t* src = c.rows[validY[j]] + size_t(validX[j]) * size_t(pixelBytes);
                    // Each valid pixel counts by one over its squared distance. In a full block (k
                    // = 64), a value of 200 at d = 1 and one of 100 at d = 4 give the sum 12800 +
                    // 1600 and the weight 8192 + 2048, and 14400 x 128 / 10240 is 180. d is never
                    // 0, because a pixel is in only one of the lists.
                    for (int32_t ch = 0; ch < channels; ++ch) sum[ch] += int64_t(src[ch]) * k / d;
                    // Scaling by k keeps the integer quotients from vanishing: at the largest
                    // distance in a full block, d = 98, the weight is still 8192 / 98 = 83.
                    weight += int64_t(kGapWeight) * k / d;
                }
                for (int32_t ch = 0; ch < channels; ++ch)
                    dst[ch] = uint8_t(std::min<int64_t>(sum[ch] * kGapWeight / weight, 255));
            }
        }
    // The smoothing reads from a copy, so each pixel sees unsmoothed neighbours; c keeps its
    // values in the blocks that are not smoothed.
    ImageOwner copy;
    if ((st = Image_Duplicate(c, copy.get())) != ENGINE_OK) return st;
    ColorLayer_SmoothInBlocks(*copy, &c, kReducedBlock);
    return ENGINE_OK;
}

// Runs the whole separation: split the pixels into five layers, find the background, crop each
// layer to its used blocks, drop the empty ones, split the sparse ones and make the colour images.
// If a step fails early, *layerCount is still 0 although the layers may already hold images.
EngineStatus ColorLayer_BlockLayers(EngineImage sharpened, EngineImage bitonal,
                                    EngineImage nonPicture, int32_t factor, int32_t negative,
                                    const ColorObjectRecord* objects, int32_t objectCount,
                                    double rate, uint8_t background[3], ColorLayer* layers,
                                    int32_t* layerCount) {
    if (!layers || !layerCount || !background) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *layerCount = 0;
    EngineStatus st = ColorLayer_SplitBlocks(sharpened, bitonal, nonPicture, factor, negative, layers);
    if (st != ENGINE_OK) return st;
    ImageOwner edges;
    if ((st = ColorLayer_PictureEdgeBlocks(edges.get(), bitonal, factor, objects, objectCount)) != ENGINE_OK)
        return st;
    // Must come before ColorLayer_BleedMask is called with first set, which continues from this
    // mask2 instead of starting again.
    if ((st = ColorLayer_BleedPaperMask(&layers[0], *edges)) != ENGINE_OK) return st;
    int32_t found = 0;
    if ((st = ColorLayer_BackgroundColour(sharpened, &layers[0], background, &found)) != ENGINE_OK) return st;
    // Each pair appears twice because one call grows by a single pixel: layer 1 takes up to two
    // pixels from layer 2, and layer 3 from layer 4. This has to happen before the cropping, while
    // the masks are all of page size.
    for (const auto& [a, b] : {std::pair{1, 2}, std::pair{1, 2}, std::pair{3, 4}, std::pair{3, 4}})
        if ((st = ColorLayer_AbsorbNeighbours(&layers[a], layers[b])) != ENGINE_OK) return st;
    // The paper is bled at page size, before it is cropped, so its rectangle takes in the blocks
    // reached by the bleed.
    if ((st = ColorLayer_BleedMask(&layers[0], 1)) != ENGINE_OK) return st;
    for (int32_t i : {0, 1, 3, 2, 4})
        if ((st = ColorLayer_BoundLayer(&layers[i])) != ENGINE_OK) return st;
    // The other layers are bled after cropping, so their bleed stays within their own rectangles.
    for (int32_t i : {1, 3, 2, 4})
        if ((st = ColorLayer_BleedMask(&layers[i], 0)) != ENGINE_OK) return st;

    // Paper 0, 3 and 4 and ink 1 and 2; the ink is the dark of a normal page.
    static const int32_t kInkLayer[COLOR_LAYER_BLOCK_START] = {0, 1, 1, 0, 0};
    // Set before empty layers are dropped, because a layer's index tells what it is only until
    // then. ColorLayer_SplitLayers copies both values to the new parts.
    for (int32_t i = 0; i < COLOR_LAYER_BLOCK_START; ++i) {
        layers[i].kind = i == 0 ? 0 : 1;
        layers[i].dark = negative ? 1 - kInkLayer[i] : kInkLayer[i];
    }
    *layerCount = COLOR_LAYER_BLOCK_START;
    ColorLayer_DropEmptyLayers(layers, rate, layerCount);
    if ((st = ColorLayer_SplitLayers(layers, layerCount)) != ENGINE_OK) return st;
    for (int32_t i = 0; i < *layerCount; ++i) {
        ColorLayer& l = layers[i];
        if ((st = ColorLayer_LayerColourImage(sharpened, &l)) != ENGINE_OK) return st;
        // The masks of all layers but the paper layer 0 are inverted, so a clear bit then marks
        // the layer's own pixels. This comes last, as the steps before it read a set bit as
        // belonging to the layer; mask2 is not inverted.
        if (l.kind != 1) continue;
        const int32_t bytes = (l.mask.width + 7) / 8;
        for (int32_t y = 0; y < l.mask.height; ++y)
            for (int32_t k = 0; k < bytes; ++k) l.mask.rows[y][k] = uint8_t(~l.mask.rows[y][k]);
    }
    return ENGINE_OK;
}
