// EngineImage.cpp: allocation, release and copies of the engine image
// record.
#include "engine/core/base/EngineImage.h"

#include <climits>
#include <cstring>

#include "engine/core/base/Mem.h"

namespace {

bool LegalBits(int32_t bits) { return bits == 1 || bits == 8 || bits == 24; }
bool LegalChannels(int32_t channels) { return channels == 1 || channels == 3 || channels == 4; }

// Releases the rows taken one by one so far and the two tables.
void ReleasePartial(EngineImage* image, int32_t rowsTaken) {
    if (image->rows != nullptr) {
        for (int32_t i = 0; i < rowsTaken; ++i) Mem_Free(&image->rows[i]);
    }
    Mem_Free(&image->rowBuffers);
    Mem_Free(&image->rows);
    Mem_Free(&image->buffer);
    image->allocatedRows = 0;
}

}  // namespace

// Only the three pointers are reset and nothing is released, so an image that still owns memory
// must go through Image_Free first. Image_Alloc refuses a record whose pointers are not null, so a
// fresh record needs this call before it.
EngineImage* Image_Clear(EngineImage* image) {
    if (image == nullptr) return nullptr;
    image->buffer = nullptr;
    image->rowBuffers = nullptr;
    image->rows = nullptr;
    return image;
}

EngineStatus Image_CheckEmpty(const EngineImage* image) {
    if (image->buffer != nullptr || image->rowBuffers != nullptr || image->rows != nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    return ENGINE_OK;
}

// The channel count decides first: 4 or 3 channels take that many bytes per pixel whatever bits
// says. A 1-bit, one-channel row packs eight pixels to a byte and rounds up, so width 10 needs 2
// bytes. The 64-bit result keeps large widths from overflowing.
int64_t Image_RowBytes(int32_t bits, int32_t channels, int32_t width) {
    int64_t w = width;
    if (channels == 4) return 4 * w;
    if (channels == 3) return 3 * w;
    return bits == 8 ? w : (w + 7) / 8;
}

// Rounds the row up to a multiple of 4 bytes: 10 pixels of 3 channels take 30 bytes and give a
// stride of 32.
int64_t Image_StrideFor(int32_t bits, int32_t channels, int32_t width) {
    return (Image_RowBytes(bits, channels, width) + 3) / 4 * 4;
}

bool Image_IsValid(const EngineImage& image) {
    if (image.rows == nullptr || !LegalBits(image.bits) || !LegalChannels(image.channels))
        return false;
    if (image.width <= 0 || image.height <= 0) return false;
    // A larger stride is accepted, as extra padding does no harm; a smaller one would let row
    // copies run past the row.
    if (image.stride < Image_StrideFor(image.bits, image.channels, image.width)) return false;
    for (int32_t y = 0; y < image.height; ++y)
        if (image.rows[y] == nullptr) return false;
    return true;
}

EngineStatus Image_Alloc(EngineImage* image, int32_t bits, int32_t channels, int32_t minStride,
                         int32_t width, int32_t height, int32_t xDpi, int32_t yDpi, int32_t zero) {
    if (image == nullptr || !LegalBits(bits)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!LegalChannels(channels)) return Engine_Error(ENGINE_BAD_CHANNELS);
    if (width <= 0 || height <= 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (Image_CheckEmpty(image) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);

    int64_t stride = Image_StrideFor(bits, channels, width);
    // The requested minimum can only widen the row: with a computed stride of 32, minStride 50
    // rounds to 52 and wins, while 20 changes nothing.
    int64_t minimum = (static_cast<int64_t>(minStride) + 3) / 4 * 4;   // -1 gives 0
    if (minimum > stride) stride = minimum;
    if (stride > INT32_MAX) return Engine_Error(ENGINE_BAD_ARGUMENT);

    // The record is written only after the checks above, so refused arguments leave it as it was.
    image->allocatedRows = 0;
    image->height = height;
    image->width = width;
    image->channels = channels;
    image->bits = bits;
    image->xDpi = xDpi;
    image->yDpi = yDpi;
    image->stride = static_cast<int32_t>(stride);

    const size_t rowBytes = static_cast<size_t>(stride);
    const size_t count = static_cast<size_t>(height);
    image->rows = static_cast<uint8_t**>(Mem_Alloc(count * sizeof(uint8_t*)));
    if (image->rows == nullptr) return Engine_Error(ENGINE_NO_MEMORY);

    // One block first; the product fits size_t since both factors are below 2^31.
    void* block = zero ? Mem_Calloc(count, rowBytes) : Mem_Alloc(count * rowBytes);
    if (block != nullptr) {
        image->buffer = static_cast<uint8_t*>(block);
        for (size_t i = 0; i < count; ++i) image->rows[i] = image->buffer + i * rowBytes;
        return ENGINE_OK;
    }

    // When no single block of the full size is available, each row gets its own block, so code
    // using the image must go through rows and not assume that rows are contiguous.
    image->rowBuffers = static_cast<uint8_t**>(Mem_Alloc(count * sizeof(uint8_t*)));
    if (image->rowBuffers == nullptr) {
        ReleasePartial(image, 0);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    for (int32_t i = 0; i < height; ++i) {
        void* row = zero ? Mem_Calloc(1, rowBytes) : Mem_Alloc(rowBytes);
        if (row == nullptr) {
            ReleasePartial(image, i);
            return Engine_Error(ENGINE_NO_MEMORY);
        }
        image->rows[i] = static_cast<uint8_t*>(row);
    }
    // This second copy of the row pointers marks the image as allocated row by row, and lets
    // Image_Free reach the rows after it has released rows itself.
    std::memcpy(image->rowBuffers, image->rows, count * sizeof(uint8_t*));
    image->allocatedRows = height;
    return ENGINE_OK;
}

// The template's stride is passed as the minimum, so its extra padding is kept. A zero fill is
// left to the allocation; with fill other than 1 the pixels stay uninitialised.
EngineStatus Image_AllocFilled(EngineImage templ, EngineImage* dest, int32_t fill, uint8_t value) {
    bool zero = fill == 1 && value == 0;
    EngineStatus rc = Image_Alloc(dest, templ.bits, templ.channels, templ.stride, templ.width,
                                  templ.height, templ.xDpi, templ.yDpi, zero ? 1 : 0);
    if (rc != ENGINE_OK) return rc;
    if (fill == 1 && value != 0) Image_Fill(dest, value);
    return ENGINE_OK;
}

void Image_Free(EngineImage* image) {
    if (image == nullptr) return;
    // A rows table with neither buffer nor rowBuffers beside it is left alone, as nothing marks it
    // as owned by this image.
    if (image->buffer != nullptr || image->rowBuffers != nullptr) Mem_Free(&image->rows);
    if (image->buffer != nullptr) {
        Mem_Free(&image->buffer);
        return;
    }
    if (image->rowBuffers != nullptr) {
        for (int32_t i = 0; i < image->allocatedRows; ++i) Mem_Free(&image->rowBuffers[i]);
        Mem_Free(&image->rowBuffers);
    }
}

// Padding bytes are set too, because the whole stride is written.
EngineStatus Image_Fill(EngineImage* image, uint8_t value) {
    if (image == nullptr || image->rows == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int32_t y = 0; y < image->height; ++y)
        std::memset(image->rows[y], value, static_cast<size_t>(image->stride));
    return ENGINE_OK;
}

EngineStatus Image_CopyPixelsInto(EngineImage src, EngineImage* dest) {
    if (dest == nullptr || !Image_IsValid(src) || !Image_IsValid(*dest))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Strides must match exactly because whole rows, padding included, are copied; nothing is
    // written on a mismatch.
    if (src.height != dest->height || src.width != dest->width || src.stride != dest->stride ||
        src.channels != dest->channels || src.bits != dest->bits || src.xDpi != dest->xDpi ||
        src.yDpi != dest->yDpi)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(dest->rows[y], src.rows[y], static_cast<size_t>(src.stride));
    return ENGINE_OK;
}

EngineStatus Image_Duplicate(EngineImage src, EngineImage* dest) {
    if (dest == nullptr || !Image_IsValid(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Passing -1 drops any extra source padding: a source stride of 52 for 10 pixels of 3 channels
    // becomes 32. Image_IsValid has shown that the source stride is at least that, so copying
    // dest->stride bytes stays inside each source row.
    EngineStatus rc = Image_Alloc(dest, src.bits, src.channels, -1, src.width, src.height,
                                  src.xDpi, src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(dest->rows[y], src.rows[y], static_cast<size_t>(dest->stride));
    return ENGINE_OK;
}
