// PictureDither.cpp: photographs kept recognisable in a 1-bit page.
//
//   CBinarize_DitherQuality, CBinarize_DitherPictures, CBinarize_ErrorDiffuse
//
// Thresholding a photograph leaves black blobs; error diffusion renders its
// tones as a dot density instead. The pictures' box is taken from the
// picture mask, the box's pixels become gray (colour by 2:11:3 blue, green,
// red), the tone is adjusted by the halftone density, and the gray picture
// is diffused at the dot scale of the quality setting: coarser dots survive
// printing and compression better, finer ones keep detail. Only the mask's
// picture pixels are taken into the output.
//
// The diffusion is Floyd-Steinberg in sixteenths computed with shifts: a
// pixel's error goes 7/16 to the right, 3/16 below-left, 5/16 below and 1/16
// below-right; every row is scanned left to right. A constant gray v comes
// out with a black share of (255 - v) / 255 to within a fraction of a
// percent over a few thousand pixels.
#include "engine/cleanup/binarize/PictureDither.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Resize.h"

namespace {

constexpr int32_t kLevelScale = 16;          // the error is carried in sixteenths of a level
constexpr int32_t kBlackBelow = 128 * kLevelScale;
constexpr int32_t kWhiteLevel = 255 * kLevelScale;
constexpr int32_t kFractionBits = 0xF;
constexpr int32_t kGrayBlue = 2, kGrayGreen = 11, kGrayRed = 3;   // weights in sixteenths
constexpr int32_t kGrayShift = 4;
constexpr int32_t kNoPicture = -1;
// Reduction factor of qualities 1, 2 and 3.
constexpr int32_t kQualityFactor[4] = {0, 4, 3, 2};

bool Bit(const EngineImage& im, int32_t x, int32_t y) { return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

void ClearBit(EngineImage* im, int32_t x, int32_t y) {
    im->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// The box of the mask's whole bytes that hold a picture pixel; false when none.
bool PictureBox(EngineImage mask, int32_t rect[4]) {
    const int32_t bytes = mask.width / 8;
    auto rowHasPicture = [&](int32_t y) {
        for (int32_t k = 0; k < bytes; ++k)
            if (mask.rows[y][k] != 0xFF) return true;
        return false;
    };
    int32_t top = 0;
    while (top < mask.height && !rowHasPicture(top)) ++top;
    if (top == mask.height) return false;
    int32_t bottom = mask.height - 1;
    while (!rowHasPicture(bottom)) --bottom;
    int32_t first = bytes, last = -1;
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t k = 0; k < bytes; ++k)
            if (mask.rows[y][k] != 0xFF) {
                first = std::min(first, k);
                last = std::max(last, k);
            }
    rect[0] = 8 * first;
    rect[1] = top;
    rect[2] = std::min(8 * last + 7, mask.width - 1);
    rect[3] = bottom;
    return true;
}

// The page as 8-bit gray: a copy of a gray page; a colour page white but
// for the box, which gets its weighted gray.
EngineStatus GrayOf(EngineImage page, const int32_t rect[4], EngineImage* gray) {
    if (page.bits == 8) return Image_Duplicate(page, gray);
    EngineStatus rc = Image_Alloc(gray, 8, 1, -1, page.width, page.height, page.xDpi, page.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    Image_Fill(gray, 0xFF);
    for (int32_t y = rect[1]; y <= rect[3]; ++y) {
        const uint8_t* p = page.rows[y] + size_t(rect[0]) * page.channels;
        uint8_t* g = gray->rows[y];
        for (int32_t x = rect[0]; x <= rect[2]; ++x, p += page.channels)
            g[x] = static_cast<uint8_t>((kGrayBlue * p[0] + kGrayGreen * p[1] + kGrayRed * p[2]) >> kGrayShift);
    }
    return ENGINE_OK;
}

}  // namespace

int32_t CBinarize_DitherQuality(int32_t setting) {
    return std::clamp(setting, DITHER_QUALITY_COARSEST, DITHER_QUALITY_FULL);
}

EngineStatus CBinarize_ErrorDiffuse(EngineImage gray, EngineImage* output, const int32_t rect[4]) {
    if (!Image_IsValid(gray) || gray.bits != 8 || gray.channels != 1 || output == nullptr ||
        !Image_IsValid(*output) || output->bits != 1 || output->width < gray.width || output->height < gray.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int32_t y = 0; y < gray.height; ++y) std::memset(output->rows[y], 0xFF, size_t(output->stride));
    const int32_t left = std::max(rect[0] - 1, 0), top = std::max(rect[1] - 1, 0);
    const int32_t right = std::min(rect[2] + 1, gray.width - 1), bottom = std::min(rect[3] + 1, gray.height - 1);
    if (left > right || top > bottom) return ENGINE_OK;
    PoolArray<int32_t> error = PoolArray<int32_t>::Zeroed(size_t(gray.width));
    if (!error) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t* e = error.get();
    for (int32_t y = top; y <= bottom; ++y) {
        for (int32_t x = left; x <= right; ++x) e[x] &= ~kFractionBits;
        const uint8_t* row = gray.rows[y];
        int32_t n = 0, t = 0, below = 0;
        int32_t previousBelow = 0, previousT = 0, earlierT = 0;
        for (int32_t x = left; x <= right; ++x) {
            n += kLevelScale * row[x] + e[x];
            if (n < kBlackBelow)
                ClearBit(output, x, y);
            else
                n -= kWhiteLevel;
            t = n >> 4;                  // 1/16: below-right
            below = t + (n >> 2);        // 5/16: below
            if (x > left) e[x - 1] = (n >> 3) + t + previousBelow + earlierT;   // 3/16 below-left
            earlierT = previousT;
            previousT = t;
            previousBelow = below;
            n = (n >> 1) - t;            // 7/16: right
        }
        if (right == gray.width - 1) e[right] = earlierT + below;
    }
    return ENGINE_OK;
}

EngineStatus CBinarize_DitherPictures(const BinarizeSettings* s, EngineImage page, EngineImage mask,
                                      EngineImage* output, int32_t rect[4]) {
    rect[0] = rect[1] = rect[2] = rect[3] = kNoPicture;
    if (output == nullptr || !Image_IsValid(page) || (page.bits != 8 && page.bits != 24) ||
        !Image_IsValid(mask) || mask.bits != 1 || mask.width != page.width || mask.height != page.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    ImageOwner out;
    EngineStatus rc = Image_Alloc(out.get(), 1, 1, -1, page.width, page.height, page.xDpi, page.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    Image_Fill(out.get(), 0xFF);
    int32_t box[4];
    if (!PictureBox(mask, box)) {
        *output = out.release();
        return ENGINE_OK;
    }
    ImageOwner dots;
    if ((rc = Image_AllocFilled(*out, dots.get(), 1, 0xFF)) != ENGINE_OK) return rc;
    ImageOwner gray;
    if ((rc = GrayOf(page, box, gray.get())) != ENGINE_OK) return rc;
    Tone_ColorAdjust(s->halftoneDensity, s->ditherNeutral, gray.get(), box);

    const int32_t q = CBinarize_DitherQuality(s->ditherQuality);
    ImageOwner scaled;
    int32_t scaledBox[4] = {box[0], box[1], box[2], box[3]};
    const EngineImage* diffused = gray.get();
    if (q < DITHER_QUALITY_TALL_ROWS) {
        const int32_t f = kQualityFactor[q];
        if ((rc = Reduce_ByFactor(*gray, scaled.get(), f, 1)) != ENGINE_OK) return rc;
        for (int32_t& v : scaledBox) v /= f;
        diffused = scaled.get();
    } else if (q == DITHER_QUALITY_TALL_ROWS) {
        if ((rc = Resize_ShrinkRows(*gray, (gray->height + 1) / 2, scaled.get())) != ENGINE_OK) return rc;
        scaledBox[1] /= 2;
        scaledBox[3] /= 2;
        diffused = scaled.get();
    }
    if ((rc = CBinarize_ErrorDiffuse(*diffused, dots.get(), scaledBox)) != ENGINE_OK) return rc;

    const int32_t firstByte = box[0] / 8, endByte = (box[2] + 7) / 8;
    for (int32_t y = box[1]; y <= box[3]; ++y) {
        const uint8_t* m = mask.rows[y];
        uint8_t* o = out->rows[y];
        if (q < DITHER_QUALITY_TALL_ROWS) {
            const int32_t f = kQualityFactor[q];
            const int32_t end = std::min(8 * endByte, page.width);
            for (int32_t x = 8 * firstByte; x < end; ++x)
                if (!Bit(mask, x, y) && !Bit(*dots, x / f, y / f)) ClearBit(out.get(), x, y);
        } else {
            const uint8_t* d = dots->rows[q == DITHER_QUALITY_TALL_ROWS ? y / 2 : y];
            for (int32_t k = firstByte; k < endByte; ++k) o[k] = static_cast<uint8_t>(m[k] | d[k]);
        }
    }
    std::memcpy(rect, box, sizeof box);
    *output = out.release();
    return ENGINE_OK;
}
