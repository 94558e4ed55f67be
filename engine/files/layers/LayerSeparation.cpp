// LayerSeparation.cpp: the two colour-image layers of a layered page
// (LayerSeparation.h).
#include "engine/files/layers/LayerSeparation.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/files/layers/BlockLayers.h"
#include "engine/files/layers/PaletteLayers.h"

namespace {

static_assert(COLOR_LAYER_SLOTS >= 2, "the two image layers need two entries");

// Levels of the gap-filling pyramid: 2^20 blocks exceed any page.
constexpr int32_t kPyramidLevels = 20;
// Picture rectangles grow by this many pixels a side, so that the rims of a
// picture are not left to the layers.
constexpr int32_t kRectGrowth = 2;
// Kind of a rectangle taken out of the page (inside another one).
constexpr int32_t kKindNested = 8;
// The layer-rate binarisation: edge aggressiveness, red, green and blue
// weights, contrast and brightness level of the one-step converter.
constexpr int32_t kRateAggressiveness = 128;
constexpr int32_t kRateRed = 5, kRateGreen = 7, kRateBlue = 4;
constexpr int32_t kRateContrast = 64;
constexpr uint8_t kRateBrightness = 0;
// Layer rates: the cap, the rise per percent of dark pixels above 1 percent,
// and for the paper layer of little detail the share below which the rate
// falls and its floor.
constexpr double kRateCap = 0.01, kRatePerPercent = 0.002;
constexpr double kQuietPercent = 0.3, kRateFloor = 0.0015;

bool IsPicture(const ColorObjectRecord& r) { return r.type >= 4 && r.type <= 6; }

inline bool BitSet(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

// The 3 x 3 order of the sharpening: centre, then row by row.
constexpr int kOrderDy[9] = {0, -1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kOrderDx[9] = {0, -1, 0, 1, -1, 1, -1, 0, 1};

// Inverts the pixel bytes of every row of a 1-bit image.
void InvertBits(EngineImage* image) {
    const int32_t bytes = (image->width + 7) / 8;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->rows[y];
        for (int32_t i = 0; i < bytes; ++i) row[i] = uint8_t(~row[i]);
    }
}

// The layer's rate from its binarised colour image.
EngineStatus RateOf(const OutputBinarizeParams& params, int32_t index, ColorLayer* layer) {
    ImageOwner bits;
    EngineStatus st = Image_Alloc(bits.get(), 1, 1, -1, layer->color.width, layer->color.height,
                                  layer->color.xDpi, layer->color.yDpi, 0);
    if (st != ENGINE_OK) return st;
    Image_Fill(bits.get(), 0xFF);
    st = CBinarize_GrayToBitonal(layer->color, kRateAggressiveness, kRateRed, kRateGreen, kRateBlue,
                                 kRateContrast, kRateBrightness, bits.get());
    if (st != ENGINE_OK) return st;
    layer->rate = ColorLayer_LayerRate(params.layerRate, index, layer->color, Bits_CountRows(*bits));
    return ENGINE_OK;
}

}  // namespace

int32_t ColorLayer_FactorFor(int32_t xDpi, int32_t jpeg2000Layers) {
    if (jpeg2000Layers) return 2;
    if (xDpi >= 300) return 6;
    if (xDpi >= 200) return 4;
    if (xDpi >= 150) return 3;
    return 2;
}

namespace {

// 1 when a pixel within the width has the value (set or clear).
int32_t HasPixel(const EngineImage& image, bool set) {
    if (!Image_IsValid(image) || image.bits != 1) return 0;
    const int32_t whole = image.width / 8, rest = image.width % 8;
    const uint8_t restMask = uint8_t(0xFF00 >> rest);
    const uint8_t none = set ? 0x00 : 0xFF;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.rows[y];
        for (int32_t i = 0; i < whole; ++i)
            if (row[i] != none) return 1;
        if (rest && (row[whole] & restMask) != (none & restMask)) return 1;
    }
    return 0;
}

}  // namespace

int32_t ColorLayer_HasClearBit(EngineImage image) { return HasPixel(image, false); }
int32_t ColorLayer_HasSetBit(EngineImage image) { return HasPixel(image, true); }

double ColorLayer_LayerRate(double baseRate, int32_t index, EngineImage color, int64_t darkCount) {
    const int64_t area = int64_t(color.width) * int64_t(color.height);
    if (area <= 0) return baseRate;
    const double d = 100.0 * double(darkCount) / double(area);
    const double e = std::max(d - 1.0, 0.0);
    double rate = baseRate + kRatePerPercent * e;
    if (rate >= kRateCap) rate = kRateCap;
    if (index == 0 && d < kQuietPercent) rate = std::max(d * baseRate / kQuietPercent, kRateFloor);
    return rate;
}

void ColorLayer_TrimToFactor(EngineImage* page, EngineImage* bitonal, ColorObjectRecord* objects,
                             int32_t count, int32_t factor) {
    if (factor < 1) factor = 1;
    page->height -= page->height % factor;
    page->width -= page->width % factor;
    bitonal->height -= bitonal->height % factor;
    bitonal->width -= bitonal->width % factor;
    for (int32_t i = 0; objects && i < count; ++i) {
        ColorObjectRecord& r = objects[i];
        r.left = std::clamp(r.left, 0, std::max(page->width - 1, 0));
        r.right = std::clamp(r.right, 0, std::max(page->width - 1, 0));
        r.top = std::clamp(r.top, 0, std::max(page->height - 1, 0));
        r.bottom = std::clamp(r.bottom, 0, std::max(page->height - 1, 0));
    }
}

void ColorLayer_GrowRects(EngineImage bitonal, ColorObjectRecord* objects, int32_t count) {
    const int32_t maxX = std::max(bitonal.width - 1, 0), maxY = std::max(bitonal.height - 1, 0);
    for (int32_t i = 0; objects && i < count; ++i) {
        ColorObjectRecord& r = objects[i];
        if (!IsPicture(r)) continue;
        r.left = std::clamp(r.left - kRectGrowth, 0, maxX);
        r.top = std::clamp(r.top - kRectGrowth, 0, maxY);
        r.right = std::clamp(r.right + kRectGrowth, 0, maxX);
        r.bottom = std::clamp(r.bottom + kRectGrowth, 0, maxY);
    }
}

void ColorLayer_SeparateRects(ColorObjectRecord* objects, int32_t count) {
    for (int32_t i = 0; objects && i < count; ++i) {
        ColorObjectRecord& A = objects[i];
        if (!IsPicture(A)) continue;
        for (int32_t j = i + 1; j < count; ++j) {
            ColorObjectRecord& B = objects[j];
            if (!IsPicture(B)) continue;
            const bool overRight = A.left <= B.left && B.left < A.right && B.right >= A.right;
            const bool overLeft = B.left <= A.left && A.left < B.right && B.right <= A.right;
            const bool overBottom = A.top <= B.top && B.top < A.bottom && B.bottom >= A.bottom;
            const bool overTop = B.top <= A.top && A.top < B.bottom && B.bottom <= A.bottom;
            const bool bInAx = A.left <= B.left && B.right <= A.right;
            const bool aInBx = !bInAx && B.left <= A.left && A.right <= B.right;
            const bool bInAy = A.top <= B.top && B.bottom <= A.bottom;
            const bool aInBy = !bInAy && B.top <= A.top && A.bottom <= B.bottom;
            bool changed = false;
            if (overRight) {
                if (bInAy) B.left = A.right, changed = true;
                else if (aInBy) A.right = B.left, changed = true;
            }
            if (overLeft) {
                if (aInBy) A.left = B.right, changed = true;
                else if (bInAy) B.right = A.left, changed = true;
            }
            if (!changed) {
                if (overBottom) {
                    if (bInAx) B.top = A.bottom;
                    else if (aInBx) A.bottom = B.top;
                }
                if (overTop) {
                    if (aInBx) A.top = B.bottom;
                    else if (bInAx) B.bottom = A.top;
                }
            }
            if (bInAx && bInAy) B.type = kKindNested;
            if (aInBx && aInBy) A.type = kKindNested;
        }
    }
}

EngineStatus ColorLayer_NonPictureMask(EngineImage bitonal, const ColorObjectRecord* objects,
                                       int32_t count, EngineImage* out) {
    EngineStatus st = Image_Alloc(out, 1, 1, -1, bitonal.width, bitonal.height, bitonal.xDpi,
                                  bitonal.yDpi, 0);
    if (st != ENGINE_OK) return st;
    Image_Fill(out, 0xFF);
    for (int32_t i = 0; objects && i < count; ++i)
        if (IsPicture(objects[i]))
            Bits_FillRect(out, objects[i].left, objects[i].top, objects[i].right, objects[i].bottom, 0);
    return ENGINE_OK;
}

EngineStatus ColorLayer_SharpenColours(EngineImage bitonal, EngineImage color, EngineImage* out,
                                       int32_t negative) {
    if (!out || !Image_IsValid(color) || color.bits != 24 || !Image_IsValid(bitonal) ||
        bitonal.bits != 1 || bitonal.width < color.width || bitonal.height < color.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    ImageOwner gray;
    EngineStatus st = Image_Alloc(gray.get(), 8, 1, -1, color.width, color.height, color.xDpi,
                                  color.yDpi, 0);
    if (st == ENGINE_OK) st = Convert_ColorToGray(1, 7, 2, color, gray.get());
    const int32_t w = color.width, h = color.height, n = color.channels;
    // The copies below write every pixel off the border; the rest comes from
    // the page as it is: the first and last rows, and in every other row its
    // first pixel and its last with the bytes after it.
    const bool interior = w >= 3 && h >= 3;
    if (st == ENGINE_OK)
        st = interior ? Image_Alloc(out, color.bits, color.channels, -1, w, h, color.xDpi, color.yDpi, 0)
                      : Image_Duplicate(color, out);
    if (st != ENGINE_OK) return st;
    if (interior) {
        const size_t stride = size_t(out->stride), last = size_t(w - 1) * size_t(n);
        std::memcpy(out->rows[0], color.rows[0], stride);
        std::memcpy(out->rows[h - 1], color.rows[h - 1], stride);
        for (int32_t y = 1; y < h - 1; ++y) {
            std::memcpy(out->rows[y], color.rows[y], size_t(n));
            std::memcpy(out->rows[y] + last, color.rows[y] + last, stride - last);
        }
    }
    const int32_t pixelBytes = n == 4 ? 4 : 3;
    // Per row: the flip of every pixel (0 brightest, 255 darkest), then the
    // chosen neighbour of every pixel, then the copies; the middle loop has
    // no branch and runs on whole vectors.
    PoolArray<uint16_t> flip = PoolArray<uint16_t>::Uninitialised(size_t(w));
    PoolArray<uint8_t> choice = PoolArray<uint8_t>::Uninitialised(size_t(w));
    if (!flip || !choice) {
        Image_Free(out);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    const uint16_t paperFlip = negative ? 255 : 0, inkFlip = negative ? 0 : 255;
    // The flips of the eight pixels of every 1-bit byte, leftmost first.
    uint16_t flips[256][8];
    for (int32_t v = 0; v < 256; ++v)
        for (int32_t k = 0; k < 8; ++k) flips[v][k] = (v >> (7 - k)) & 1 ? paperFlip : inkFlip;
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* g0 = gray->rows[y - 1];
        const uint8_t* g1 = gray->rows[y];
        const uint8_t* g2 = gray->rows[y + 1];
        const uint8_t* bits = bitonal.rows[y];
        uint16_t* f = flip.get();
        uint8_t* pick = choice.get();
        for (int32_t i = 0; i < w / 8; ++i) std::memcpy(f + 8 * i, flips[bits[i]], sizeof flips[0]);
        for (int32_t x = w / 8 * 8; x < w; ++x) f[x] = BitSet(bits, x) ? paperFlip : inkFlip;
        int32_t x = 1;
#if defined(__SSE2__)
        // Eight pixels at a time, the same keys in 16-bit lanes.
        const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(15);
        for (; x + 8 <= w - 1; x += 8) {
            const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
            auto key = [&](const uint8_t* row, int32_t at, int k) {
                const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at)), zero);
                return _mm_or_si128(_mm_slli_epi16(_mm_xor_si128(v, fx), 4), _mm_set1_epi16(int16_t(15 - k)));
            };
            const __m128i a = _mm_max_epi16(key(g1, x, 0), key(g0, x - 1, 1));
            const __m128i b = _mm_max_epi16(key(g0, x, 2), key(g0, x + 1, 3));
            const __m128i c = _mm_max_epi16(key(g1, x - 1, 4), key(g1, x + 1, 5));
            const __m128i d = _mm_max_epi16(key(g2, x - 1, 6), key(g2, x, 7));
            const __m128i top = _mm_max_epi16(_mm_max_epi16(_mm_max_epi16(a, b), _mm_max_epi16(c, d)), key(g2, x + 1, 8));
            const __m128i k = _mm_sub_epi16(low, _mm_and_si128(top, low));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pick + x), _mm_packus_epi16(k, zero));
        }
#endif
        for (; x < w - 1; ++x) {
            // Value and order in one key: the largest key is the largest
            // value, and among equal values the first in the order.
            const uint32_t fx = f[x];
            auto key = [fx](uint32_t v, uint32_t k) { return ((v ^ fx) << 4) | (15u - k); };
            const uint32_t a = std::max(key(g1[x], 0), key(g0[x - 1], 1));
            const uint32_t b = std::max(key(g0[x], 2), key(g0[x + 1], 3));
            const uint32_t c = std::max(key(g1[x - 1], 4), key(g1[x + 1], 5));
            const uint32_t d = std::max(key(g2[x - 1], 6), key(g2[x], 7));
            const uint32_t top = std::max(std::max(std::max(a, b), std::max(c, d)), key(g2[x + 1], 8));
            pick[x] = uint8_t(15u - (top & 15u));
        }
        // Every pixel takes its chosen neighbour's colour from the unchanged
        // source, itself included, so the copy needs no branch. Three-byte
        // pixels are copied as four bytes, the fourth landing on the next
        // pixel, which takes its own colour after; the last one as three.
        uint8_t* o = out->rows[y];
        const uint8_t* from[9];
        for (int k = 0; k < 9; ++k) from[k] = color.rows[y + kOrderDy[k]] + kOrderDx[k] * n;
        for (int32_t x = 1; x < w - 2; ++x) {
            const size_t at = size_t(x) * size_t(n);
            std::memcpy(o + at, from[pick[x]] + at, 4);
        }
        if (w >= 3) {
            const size_t at = size_t(w - 2) * size_t(n);
            std::memcpy(o + at, from[pick[w - 2]] + at, size_t(pixelBytes));
        }
    }
    return ENGINE_OK;
}

EngineStatus ColorLayer_FillFromMask(EngineImage color, EngineImage mask, EngineImage* out,
                                     int32_t factor) {
    if (!out || Image_CheckEmpty(out) != ENGINE_OK || factor < 1 || !Image_IsValid(color) ||
        color.bits != 24)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!ColorLayer_HasSetBit(mask)) return ENGINE_OK;
    ImageOwner level[kPyramidLevels], levelMask[kPyramidLevels];
    EngineStatus st = Reduce_WithMask(color, mask, level[0].get(), levelMask[0].get(), factor, 1);
    if (st != ENGINE_OK) return st;
    int32_t levels = 1;
    while (levels < kPyramidLevels && ColorLayer_HasClearBit(*levelMask[levels - 1])) {
        st = Reduce_WithMask(*level[levels - 1], *levelMask[levels - 1], level[levels].get(),
                             levelMask[levels].get(), 2, 1);
        if (st != ENGINE_OK) return st;
        ++levels;
    }
    EngineImage& first = *level[0];
    const int32_t n = first.channels, pixelBytes = n == 4 ? 4 : 3;
    for (int32_t y = 0; y < first.height; ++y) {
        const uint8_t* m = levelMask[0]->rows[y];
        uint8_t* row = first.rows[y];
        for (int32_t x = 0; x < first.width; ++x) {
            if (BitSet(m, x)) continue;
            for (int32_t i = 1; i < levels; ++i) {
                const int32_t yy = y >> i, xx = x >> i;
                if (!BitSet(levelMask[i]->rows[yy], xx)) continue;
                std::memcpy(row + size_t(x) * size_t(n), level[i]->rows[yy] + size_t(xx) * size_t(n),
                            size_t(pixelBytes));
                break;
            }
        }
    }
    st = Image_AllocFilled(first, out, 0, 0);
    if (st == ENGINE_OK) st = Filter_Smooth3x3(first, out);
    if (st != ENGINE_OK) Image_Free(out);
    return st;
}

EngineStatus ColorLayer_SeparateLayers(const OutputBinarizeParams& params, EngineImage work,
                                       EngineImage* page, EngineImage bitonal,
                                       EngineImage pictureMask, ColorObjectRecord* objects,
                                       int32_t objectCount, int32_t negative, uint8_t background[3],
                                       ColorLayer* layers, int32_t* layerCount, int32_t* factor) {
    if (!page || !layers || !layerCount || !factor || (objectCount > 0 && !objects))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    *factor = 1;
    if (objectCount == 1 && objects[0].type == 4 && objects[0].left == 0 && objects[0].top == 0 &&
        objects[0].right == work.width - 1 && objects[0].bottom == work.height - 1)
        return ENGINE_OK;
    if (!Image_IsValid(*page) || page->bits != 24 || !Image_IsValid(bitonal) || bitonal.bits != 1 ||
        bitonal.width < page->width || bitonal.height < page->height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const bool hasPictureMask = pictureMask.rows != nullptr;
    if (hasPictureMask && (!Image_IsValid(pictureMask) || pictureMask.bits != 1 ||
                           pictureMask.width < page->width || pictureMask.height < page->height))
        return Engine_Error(ENGINE_BAD_ARGUMENT);

    const int32_t f = ColorLayer_FactorFor(bitonal.xDpi, params.jpeg2000Layers);
    *factor = f;
    // The bitonal image is trimmed as a view: its rows stay the caller's.
    EngineImage bits = bitonal;
    bits.width = page->width;
    bits.height = page->height;
    ColorLayer_TrimToFactor(page, &bits, objects, objectCount, f);
    if (page->width < 1 || page->height < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    ColorLayer_GrowRects(bits, objects, objectCount);
    ColorLayer_SeparateRects(objects, objectCount);

    ImageOwner sharpened;
    EngineStatus st = ColorLayer_SharpenColours(bits, *page, sharpened.get(), negative);
    if (st != ENGINE_OK) return st;
    if (params.maskMode == 0 || !params.jpeg2000Layers) {
        // Palette layers (stencil masks) and block layers (JPEG layers).
        ImageOwner nonPicture;
        if ((st = ColorLayer_NonPictureMask(bits, objects, objectCount, nonPicture.get())) != ENGINE_OK)
            return st;
        if (params.maskMode == 0)
            return ColorLayer_PaletteLayers(params, *sharpened, bits, pictureMask, *nonPicture, objects,
                                            objectCount, negative, page, layers, layerCount);
        return ColorLayer_BlockLayers(*sharpened, bits, *nonPicture, f, negative, objects, objectCount,
                                      params.layerRate, background, layers, layerCount);
    }

    // Two image layers: 0 the paper (set bits of the bitonal image), drawn
    // whole; 1 the ink, a mask filled with its colour.
    ColorLayer& paper = layers[0];
    ColorLayer& ink = layers[1];
    if ((st = Image_Duplicate(bits, &paper.mask)) != ENGINE_OK) return st;
    if ((st = Image_Duplicate(bits, &ink.mask)) != ENGINE_OK) return st;
    InvertBits(&ink.mask);
    paper.factor = negative ? params.inkFactor : params.paperFactor;
    ink.factor = negative ? params.paperFactor : params.inkFactor;
    paper.dark = negative ? 1 : 0;
    ink.dark = negative ? 0 : 1;
    if (hasPictureMask) {
        const int32_t bytes = (bits.width + 7) / 8;
        for (int32_t y = 0; y < bits.height; ++y) {
            const uint8_t* pm = pictureMask.rows[y];
            uint8_t* a = paper.mask.rows[y];
            uint8_t* b = ink.mask.rows[y];
            for (int32_t i = 0; i < bytes; ++i) {
                a[i] &= pm[i];
                b[i] &= pm[i];
            }
        }
    }
    *layerCount = 1;
    paper.kind = 0;
    ink.kind = 1;
    if ((st = ColorLayer_FillFromMask(*sharpened, paper.mask, &paper.color, paper.factor)) != ENGINE_OK)
        return st;
    if ((st = ColorLayer_FillFromMask(*sharpened, ink.mask, &ink.color, ink.factor)) != ENGINE_OK)
        return st;
    InvertBits(&ink.mask);
    if (paper.color.rows == nullptr) {
        // Nothing outside the pictures is paper: no paper layer to draw. The
        // page goes out as one picture rather than failing.
        ColorLayer_FreeLayers(layers, 0, 2);
        *layerCount = 0;
        *factor = 1;
        return COLOR_LAYER_ALL_INK;
    }
    if ((st = RateOf(params, 0, &paper)) != ENGINE_OK) return st;
    if (ink.color.rows != nullptr) {
        if ((st = RateOf(params, 1, &ink)) != ENGINE_OK) return st;
        *layerCount = 2;
    }

    if (hasPictureMask) {
        // Pixels of the picture rectangles that are no picture take the
        // layer colours, as the layers would have shown them.
        const int32_t n = page->channels;
        for (int32_t i = 0; objects && i < objectCount; ++i) {
            const ColorObjectRecord& r = objects[i];
            if (!IsPicture(r)) continue;
            for (int32_t y = r.top; y <= r.bottom; ++y) {
                const uint8_t* pm = pictureMask.rows[y];
                const uint8_t* b = bits.rows[y];
                uint8_t* dst = page->rows[y];
                for (int32_t x = r.left; x <= r.right; ++x) {
                    if (!BitSet(pm, x)) continue;
                    const ColorLayer& l = BitSet(b, x) || ink.color.rows == nullptr ? paper : ink;
                    const uint8_t* src = l.color.rows[y / l.factor] + size_t(x / l.factor) * size_t(l.color.channels);
                    std::memcpy(dst + size_t(x) * size_t(n), src, size_t(std::min(n, l.color.channels)));
                }
            }
        }
    }
    return ENGINE_OK;
}
