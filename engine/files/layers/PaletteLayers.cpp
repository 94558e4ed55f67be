// PaletteLayers.cpp: solid-colour mask layers from the page palette
// (PaletteLayers.h).
#include "engine/files/layers/PaletteLayers.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/files/layers/LayerSeparation.h"

namespace {

// Labelled neighbours an open pixel needs in the first and second rounds.
constexpr int32_t kFirstRoundNeighbours = 4, kSecondRoundNeighbours = 1;

// The leftmost pixel sits in the highest bit of its byte: x = 10 tests byte 1 against 0x80 >> 2 =
// 0x20. Every 1-bit image read here relies on this order.
inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void ClearBit(uint8_t* row, int32_t x) { row[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); }

bool IsPicture(const ColorObjectRecord& r) { return r.type >= 4 && r.type <= 6; }

// The palette index nearest to a pixel's colour among candidates (the first
// on ties).
int32_t Nearest(const uint8_t* bgr, const PaletteColor* palette, const int32_t* candidates, int32_t count) {
    // The pixel is converted once, before the loop, while the palette entries already carry their
    // L, u, v and linear brightness. Bytes lie in memory as blue, green, red, so they are passed
    // in reverse.
    int32_t linear = 0;
    double L = 0, u = 0, v = 0;
    ColorLayer_LinearLuv(bgr[2], bgr[1], bgr[0], &linear, &L, &u, &v);
    // The first candidate is read before the loop tests count, so callers must pass at least one.
    int32_t best = candidates[0];
    double bestDistance = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PaletteColor& c = palette[candidates[i]];
        const double d = ColorLayer_WeightedDistance(L, u, v, linear, c.L, c.u, c.v, c.linearBrightness);
        if (i == 0 || d < bestDistance) {
            best = candidates[i];
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace

void ColorLayer_CapPalette(PaletteColor* palette, int32_t* count, int32_t maxColors, int32_t* labels) {
    if (!palette || !count || !labels) return;
    // A limit of at least 1 keeps last at 1 or more inside the loop, so there is another colour to
    // merge into and a colour is never merged into itself.
    maxColors = std::max(maxColors, 1);
    while (*count > maxColors) {
        const int32_t last = *count - 1;
        const PaletteColor& c = palette[last];
        int32_t into = 0;
        double best = 0;
        for (int32_t j = 0; j < last; ++j) {
            const PaletteColor& o = palette[j];
            const double d = ColorLayer_WeightedDistance(c.L, c.u, c.v, c.linearBrightness, o.L, o.u, o.v,
                                                         o.linearBrightness);
            if (j == 0 || d < best) into = j, best = d;
        }
        // The whole volume is scanned for each colour removed, and merges chain. With five colours
        // capped at three, cells of colour 4 may move to 3 and then, when 3 is removed, on to 1
        // with the cells of 3.
        for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i)
            if (labels[i] == last) labels[i] = into;
        // Only the sample count moves. The kept entry's colour stays as it was and is not averaged
        // with the merged one, so distances to it do not drift from merge to merge.
        palette[into].count += palette[last].count;
        palette[last].count = 0;
        *count = last;
    }
}

// Labels are written in place, so a pixel settled early in a pass already counts as a neighbour
// for those looked at later, and colours can spread through a patch of open pixels. The outcome
// therefore depends on list order. The 3 x 3 reads have no bounds test, which is why listed pixels
// must keep off the border.
void ColorLayer_RelabelFromNeighbours(EngineImage color, EngineImage* labels,
                                      const PaletteColor* palette, LabelPixel* open,
                                      int64_t* openCount, int32_t minimum) {
    if (!labels || !palette || !open || !openCount) return;
    const int32_t pixelBytes = color.channels;
    bool changed = true;
    // A further pass runs only after a pixel has left the list, so the number of passes is bounded
    // by the starting count.
    while (changed && *openCount > 0) {
        changed = false;
        int64_t i = 0;
        while (i < *openCount) {
            const LabelPixel p = open[i];
            // Labels are collected with repeats, and n counts neighbours, not distinct colours: 3,
            // 3, 3, 7 satisfies a minimum of four. Open pixels (100) and non-ink (255) both fail
            // the comparison below and are not counted.
            int32_t found[8], n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                const uint8_t* row = labels->rows[p.y + dy];
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && row[p.x + dx] < COLOR_LAYER_NO_COLOR) found[n++] = row[p.x + dx];
            }
            // The separate test for zero matters when minimum is 0 or less, since Nearest needs a
            // candidate.
            if (n < minimum || n == 0) {
                ++i;
                continue;
            }
            const uint8_t* px = color.rows[p.y] + size_t(p.x) * size_t(pixelBytes);
            labels->rows[p.y][p.x] = uint8_t(Nearest(px, palette, found, n));
            // The last open pixel takes this place and is looked at next.
            open[i] = open[--*openCount];
            changed = true;
        }
    }
}

EngineStatus ColorLayer_GrowLabels(int32_t n, EngineImage* labels, const PaletteColor* palette) {
    if (!labels || !palette || !Image_IsValid(*labels) || labels->bits != 8) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = labels->width, H = labels->height;
    // An image under three pixels in either direction has no inner pixels, so nothing can grow.
    if (n <= 0 || W < 3 || H < 3) return ENGINE_OK;
    // Two passes: each colour's inner pixels counted, then listed in one
    // array at the colour's offset.
    PoolArray<int64_t> start = PoolArray<int64_t>::Zeroed(size_t(n) + 1);
    if (!start) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = 1; y < H - 1; ++y) {
        const uint8_t* row = labels->rows[y];
        for (int32_t x = 1; x < W - 1; ++x)
            if (row[x] < n) ++start[size_t(row[x]) + 1];
    }
    // Counts were stored one slot up so that this running sum turns them into offsets. Counts 2,
    // 0, 3 give start = 0, 2, 2, 5: colour c owns entries start[c] up to, but not including,
    // start[c + 1].
    for (int32_t c = 0; c < n; ++c) start[size_t(c) + 1] += start[size_t(c)];
    const int64_t total = start[size_t(n)];
    if (total == 0) return ENGINE_OK;
    PoolArray<LabelPixel> list = PoolArray<LabelPixel>::Uninitialised(size_t(total));
    PoolArray<int64_t> fill = PoolArray<int64_t>::Uninitialised(size_t(n));
    PoolArray<uint8_t> rowChanged = PoolArray<uint8_t>::Zeroed(size_t(H));
    if (!list || !fill || !rowChanged) return Engine_Error(ENGINE_NO_MEMORY);
    // fill is a moving write position per colour. start must stay unchanged because the growing
    // loop uses it as the bounds of each colour's share.
    std::memcpy(fill.get(), start.get(), sizeof(int64_t) * size_t(n));
    for (int32_t y = 1; y < H - 1; ++y) {
        const uint8_t* row = labels->rows[y];
        for (int32_t x = 1; x < W - 1; ++x)
            if (row[x] < n) list[size_t(fill[row[x]]++)] = LabelPixel{x, y};
    }
    ImageOwner work;
    // work equals labels whenever a new colour begins. Growth is read from labels and written to
    // work, and the changed rows are copied back after each colour.
    EngineStatus st = Image_Duplicate(*labels, work.get());
    if (st != ENGINE_OK) return st;

    int32_t order[COLOR_LAYER_PALETTE_COLORS + 1];
    const int32_t colours = std::min(n, COLOR_LAYER_PALETTE_COLORS + 1);
    for (int32_t c = 0; c < colours; ++c) order[c] = c;
    // The stable sort lets colours of equal brightness keep their palette order, so the result is
    // repeatable.
    std::stable_sort(order, order + colours,
                     [palette](int32_t a, int32_t b) { return palette[a].brightness < palette[b].brightness; });
    for (int32_t k = 0; k < colours; ++k) {
        const int32_t c = order[k];
        std::memset(rowChanged.get(), 0, size_t(H));
        for (int64_t i = start[size_t(c)]; i < start[size_t(c) + 1]; ++i) {
            const LabelPixel p = list[size_t(i)];
            // The list dates from before any growth, so a pixel since taken by another colour must
            // not spread its old label. In a row 0, 1, 255 with 0 the darker, colour 0 takes the
            // middle pixel, and colour 1 then skips it. Pixels gained are not listed either, which
            // limits each colour to one step.
            if (labels->rows[p.y][p.x] != c) continue;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                const uint8_t* row = labels->rows[p.y + dy];
                uint8_t* out = work->rows[p.y + dy];
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const uint8_t v = row[p.x + dx];
                    // Labels of n and up include open pixels and non-ink, so growth only moves ink
                    // between colours and never widens a stroke into the paper.
                    if (v >= n || v == c) continue;
                    out[p.x + dx] = uint8_t(c);
                    rowChanged[size_t(p.y + dy)] = 1;
                }
            }
        }
        for (int32_t y = 0; y < H; ++y)
            if (rowChanged[size_t(y)]) std::memcpy(labels->rows[y], work->rows[y], size_t(W));
    }
    return ENGINE_OK;
}

// The order of steps matters: histogram labels first, then open pixels from neighbours, then the
// palette, then growth, and the counts last so that they describe the final labels. On failure
// after the allocation, the label image stays with the caller.
EngineStatus ColorLayer_LabelInkPixels(EngineImage color, EngineImage inkMask, EngineImage* labels,
                                       int32_t* paletteCount, PaletteColor* palette,
                                       const int32_t* labelVolume) {
    if (!labels || !paletteCount || !palette || !labelVolume || !Image_IsValid(color) ||
        color.bits != 24 || !Image_IsValid(inkMask) || inkMask.bits != 1 ||
        inkMask.width < color.width || inkMask.height < color.height || *paletteCount < 0 ||
        *paletteCount > COLOR_LAYER_PALETTE_COLORS)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = color.width, H = color.height, pixelBytes = color.channels;
    EngineStatus st = Image_Alloc(labels, 8, 1, -1, W, H, color.xDpi, color.yDpi, 0);
    if (st != ENGINE_OK) return st;
    Image_Fill(labels, COLOR_LAYER_NOT_INK);
    int64_t openCount = 0;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* m = inkMask.rows[y];
        const uint8_t* px = color.rows[y];
        uint8_t* out = labels->rows[y];
        for (int32_t x = 0; x < W; ++x) {
            if (Bit(m, x)) continue;
            // The volume is indexed by the colour's histogram cell. A negative entry, or one of
            // 100 and above, makes the pixel open.
            const int32_t l = labelVolume[ColorLayer_HistCell(px + size_t(x) * size_t(pixelBytes))];
            out[x] = uint8_t(l >= 0 && l < COLOR_LAYER_NO_COLOR ? l : COLOR_LAYER_NO_COLOR);
            // This border test must match the bounds of the loops that fill the list below,
            // because the list is allocated for exactly this count. Open pixels on the border are
            // left at 100.
            if (out[x] == COLOR_LAYER_NO_COLOR && x > 0 && y > 0 && x < W - 1 && y < H - 1) ++openCount;
        }
    }
    // The open list holds the pixels that are open, no more.
    if (openCount > 0) {
        PoolArray<LabelPixel> open = PoolArray<LabelPixel>::Uninitialised(size_t(openCount));
        if (!open) return Engine_Error(ENGINE_NO_MEMORY);
        int64_t k = 0;
        for (int32_t y = 1; y < H - 1; ++y) {
            const uint8_t* row = labels->rows[y];
            for (int32_t x = 1; x < W - 1; ++x)
                if (row[x] == COLOR_LAYER_NO_COLOR) open[size_t(k++)] = LabelPixel{x, y};
        }
        // Both rounds share the list and its count, so the second sees only what the first left.
        // Asking for four neighbours first lets well-surrounded pixels settle before a single
        // neighbour may decide.
        ColorLayer_RelabelFromNeighbours(color, labels, palette, open.get(), &openCount, kFirstRoundNeighbours);
        ColorLayer_RelabelFromNeighbours(color, labels, palette, open.get(), &openCount, kSecondRoundNeighbours);
        // What is still open here has no labelled neighbour at all. With an empty palette there is
        // nothing to choose from, and these pixels stay at 100.
        const int32_t n = *paletteCount;
        if (n > 0) {
            int32_t all[COLOR_LAYER_PALETTE_COLORS];
            for (int32_t i = 0; i < n; ++i) all[i] = i;
            for (int64_t i = 0; i < openCount; ++i) {
                const LabelPixel p = open[size_t(i)];
                labels->rows[p.y][p.x] =
                    uint8_t(Nearest(color.rows[p.y] + size_t(p.x) * size_t(pixelBytes), palette, all, n));
            }
        }
    }
    if ((st = ColorLayer_GrowLabels(*paletteCount, labels, palette)) != ENGINE_OK) return st;
    int64_t counts[COLOR_LAYER_PALETTE_COLORS] = {};
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = labels->rows[y];
        for (int32_t x = 0; x < W; ++x)
            if (row[x] < COLOR_LAYER_NO_COLOR) ++counts[row[x]];
    }
    int32_t used = 0;
    for (int32_t i = 0; i < COLOR_LAYER_PALETTE_COLORS; ++i) {
        // Pixels are counted in 64 bits, but the palette field is 32-bit, so larger counts are
        // held at its maximum.
        palette[i].count = int32_t(std::min<int64_t>(counts[i], INT32_MAX));
        // This is the highest used index plus one, not the number of used colours: counts 5, 0, 7
        // give 3. Indices are not compacted, so the labels stay valid.
        if (counts[i] > 0) used = i + 1;
    }
    *paletteCount = used;
    return ENGINE_OK;
}

EngineStatus ColorLayer_PaletteLayers(const OutputBinarizeParams& params, EngineImage sharpened,
                                      EngineImage bitonal, EngineImage pictureMask,
                                      EngineImage nonPicture, const ColorObjectRecord* objects,
                                      int32_t objectCount, int32_t negative, EngineImage* page,
                                      ColorLayer* layers, int32_t* layerCount) {
    if (!page || !layers || !layerCount || (objectCount > 0 && !objects) || !Image_IsValid(sharpened) ||
        sharpened.bits != 24 || !Image_IsValid(bitonal) || bitonal.bits != 1 ||
        bitonal.width < sharpened.width || bitonal.height < sharpened.height ||
        !Image_IsValid(nonPicture) || nonPicture.width < sharpened.width ||
        nonPicture.height < sharpened.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // An absent picture mask is recognised by its null rows. Argument errors up to here return
    // before *layerCount is written.
    const bool hasPictureMask = pictureMask.rows != nullptr;
    if (hasPictureMask && (!Image_IsValid(pictureMask) || pictureMask.width < sharpened.width ||
                           pictureMask.height < sharpened.height))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    *layerCount = 0;
    const int32_t W = sharpened.width, H = sharpened.height, bytes = (W + 7) / 8;

    // Ink mask: clear on the ink outside the pictures.
    EngineImage view = bitonal;
    // The by-value copy is narrowed to the page size, so a larger bitonal image is cropped by the
    // duplicate without changing the caller's.
    view.width = W, view.height = H;
    ImageOwner ink;
    EngineStatus st = Image_Duplicate(view, ink.get());
    if (st != ENGINE_OK) return st;
    if (hasPictureMask)
        for (int32_t y = 0; y < H; ++y)
            for (int32_t i = 0; i < bytes; ++i) ink->rows[y][i] |= uint8_t(~pictureMask.rows[y][i]);

    // The extra entry past the last palette colour is allocated zeroed and serves as the fallback
    // colour when the page is painted below.
    PoolArray<PaletteColor> palette = PoolArray<PaletteColor>::Zeroed(size_t(COLOR_LAYER_PALETTE_COLORS) + 1);
    PoolArray<int32_t> volume = PoolArray<int32_t>::Uninitialised(size_t(COLOR_LAYER_HIST_CELLS));
    if (!palette || !volume) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t n = 0;
    const int32_t maxColors = std::clamp(params.maxColors, 1, COLOR_LAYER_MAX_PALETTE);
    st = ColorLayer_BuildPalette(maxColors, params.mergeDistance, sharpened, *ink, &n, palette.get(), volume.get());
    if (st != ENGINE_OK) return st;
    // Colours farther apart than the merge distance survive it: merge on
    // until the paper and the colours fit the layer array.
    ColorLayer_CapPalette(palette.get(), &n, COLOR_LAYER_MAX_PALETTE, volume.get());
    ImageOwner labels;
    st = ColorLayer_LabelInkPixels(sharpened, *ink, labels.get(), &n, palette.get(), volume.get());
    if (st != ENGINE_OK) return st;
    // Layer i + 1 holds colour i, so n must leave slot 0 to the paper.
    n = std::min(n, COLOR_LAYER_MAX_PALETTE);

    ColorLayer& paper = layers[0];
    // The ink mask is set on paper and on pictures, and the AND below removes the pictures. With
    // bitonal 11001100 and picture mask 11110000, the ink mask is 11001111 and the paper mask
    // 11000000.
    if ((st = Image_Duplicate(*ink, &paper.mask)) != ENGINE_OK) return st;
    if (hasPictureMask)
        for (int32_t y = 0; y < H; ++y)
            for (int32_t i = 0; i < bytes; ++i) paper.mask.rows[y][i] &= pictureMask.rows[y][i];
    // On a negative page the background is the dark part, so it takes the ink's reduction factor
    // and is marked dark.
    paper.factor = negative ? params.inkFactor : params.paperFactor;
    paper.dark = negative ? 1 : 0;
    paper.kind = 0;
    *layerCount = 1;
    if ((st = ColorLayer_FillFromMask(sharpened, paper.mask, &paper.color, paper.factor)) != ENGINE_OK)
        return st;
    if (paper.color.rows == nullptr) {
        // No paper outside the pictures: the page goes out as one picture.
        ColorLayer_FreeLayers(layers, 0, 1);
        *layerCount = 0;
        return COLOR_LAYER_ALL_INK;
    }

    // A colour without pixels below the highest used index still gets a layer, which keeps the
    // step from label to layer a plain + 1.
    for (int32_t i = 0; i < n; ++i) {
        ColorLayer& l = layers[1 + i];
        // A solid colour: one pixel at resolution 1.
        if ((st = Image_Alloc(&l.color, 24, 4, -1, 1, 1, 1, 1, 1)) != ENGINE_OK) return st;
        l.color.rows[0][0] = palette[size_t(i)].blue;
        l.color.rows[0][1] = palette[size_t(i)].green;
        l.color.rows[0][2] = palette[size_t(i)].red;
        if ((st = Image_Alloc(&l.mask, 1, 1, -1, W, H, sharpened.xDpi, sharpened.yDpi, 0)) != ENGINE_OK)
            return st;
        // Set means unpainted in a colour mask, so each starts fully set and its pixels are
        // cleared later.
        Image_Fill(&l.mask, 0xFF);
        l.factor = paper.factor;
        l.left = paper.left, l.top = paper.top, l.right = paper.right, l.bottom = paper.bottom;
        l.kind = 1;
        l.dark = 1;
        // The count rises only once both images exist. If the mask allocation fails, the entry
        // just past the count already holds its colour image.
        ++*layerCount;
    }
    // Every colour's painted pixels cleared in one pass over the labels.
    for (int32_t y = 0; y < H && n > 0; ++y) {
        const uint8_t* row = labels->rows[y];
        // Ink inside the picture rectangles is left out of the colour masks and is painted into
        // the page image further down instead.
        const uint8_t* np = nonPicture.rows[y];
        for (int32_t x = 0; x < W; ++x)
            if (row[x] < n && Bit(np, x)) ClearBit(layers[1 + row[x]].mask.rows[y], x);
    }

    if (hasPictureMask) {
        // Pixels of the picture rectangles that are no picture take the
        // colours the layers give them elsewhere.
        const int32_t pixelBytes = page->channels, f = paper.factor;
        const PaletteColor& none = palette[size_t(COLOR_LAYER_PALETTE_COLORS)];
        for (int32_t i = 0; i < objectCount; ++i) {
            const ColorObjectRecord& r = objects[i];
            if (!IsPicture(r)) continue;
            // Rectangle bounds are inclusive and may reach past the page, so they are clipped to
            // it. A rectangle wholly outside gives an empty loop.
            for (int32_t y = std::max(r.top, 0); y <= std::min(r.bottom, H - 1); ++y) {
                const uint8_t* pm = pictureMask.rows[y];
                const uint8_t* b = bitonal.rows[y];
                const uint8_t* lab = labels->rows[y];
                uint8_t* dst = page->rows[y];
                for (int32_t x = std::max(r.left, 0); x <= std::min(r.right, W - 1); ++x) {
                    // A clear bit is real picture content and keeps its page pixel.
                    if (!Bit(pm, x)) continue;
                    uint8_t* d = dst + size_t(x) * size_t(pixelBytes);
                    if (Bit(b, x)) {
                        // The paper image is reduced by f, so page pixel (17, 9) with f = 4 reads
                        // paper pixel (4, 2).
                        const uint8_t* s = paper.color.rows[y / f] + size_t(x / f) * size_t(paper.color.channels);
                        d[0] = s[0], d[1] = s[1], d[2] = s[2];
                    } else {
                        // Such a pixel is clear in the ink mask too, so its label is never 255.
                        // The fallback serves labels left at 100, such as border pixels whose cell
                        // had no colour.
                        const PaletteColor& c = lab[x] < n ? palette[lab[x]] : none;
                        d[0] = c.blue, d[1] = c.green, d[2] = c.red;
                    }
                }
            }
        }
    }
    return ENGINE_OK;
}
