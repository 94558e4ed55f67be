// EngineImage.h: the engine image record and its operations.
//
//   Image_Clear, Image_CheckEmpty, Image_IsValid, Image_StrideFor
//   Image_Alloc, Image_AllocFilled, Image_Free
//   Image_Fill, Image_CopyPixelsInto, Image_Duplicate
//   ImageOwner                 a move-only owner of an image the engine allocated
//
// An image owns its pixels: one contiguous block (buffer) when the allocator
// can give one, else one block per row (rowBuffers, allocatedRows = height),
// which lets large images live in a fragmented caller pool. rows always
// points at every row; rowBuffers keeps the rows as allocated, so callers may
// reorder or replace entries of rows without breaking the release.
//
// Destinations must be empty (Image_Clear on a fresh record); a record that
// still holds pixels is refused with -9 rather than overwritten. Source
// records passed by value are checked with Image_IsValid before any row is
// read, so a caller's record with short rows is refused, not over-read.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/core/base/EngineRecords.h"

EngineImage* Image_Clear(EngineImage* image);
// -9 when buffer, rowBuffers or rows is set, else 0.
EngineStatus Image_CheckEmpty(const EngineImage* image);
// Bytes a row needs before the rounding to 4 for the stride rule
// (4 x width, 3 x width, width for 8-bit and (width + 7) / 8 for 1-bit).
int64_t Image_RowBytes(int32_t bits, int32_t channels, int32_t width);
// The stride Image_Alloc computes (row bytes rounded up to a multiple of 4).
int64_t Image_StrideFor(int32_t bits, int32_t channels, int32_t width);
// True for a readable image: rows set and non-null, bits 1, 8 or 24, channels
// 1, 3 or 4, positive size and a stride of at least the computed one.
bool Image_IsValid(const EngineImage& image);

// Codes: -9 bad bits, bad size or record not empty; -6 bad channels; -1 no
// memory (the record is left empty). minStride -1 means none.
EngineStatus Image_Alloc(EngineImage* image, int32_t bits, int32_t channels, int32_t minStride,
                         int32_t width, int32_t height, int32_t xDpi, int32_t yDpi, int32_t zero);
// The template's bits, channels, size and resolutions, its stride as the
// minimum; fill 1 sets every byte to value.
EngineStatus Image_AllocFilled(EngineImage templ, EngineImage* dest, int32_t fill, uint8_t value);
// Releases pixels and tables; pointer fields become null, geometry stays.
void Image_Free(EngineImage* image);
EngineStatus Image_Fill(EngineImage* image, uint8_t value);
// Same height, width, stride, channels, bits and resolutions, else -9.
EngineStatus Image_CopyPixelsInto(EngineImage src, EngineImage* dest);
// The engine's general copy: dest gets the computed stride.
EngineStatus Image_Duplicate(EngineImage src, EngineImage* dest);

// ImageOwner: owns an image whose pixels the engine allocated (Image_Alloc,
// Image_Duplicate, a file read) and releases it with Image_Free when it goes
// out of scope, on every way out of a function. Move-only. release() hands
// the record on (to a caller's out-parameter, across a C interface) and
// leaves the owner empty. A view (rows only, no buffer or rowBuffers) may be
// held too: Image_Free of a view releases nothing.
class ImageOwner {
public:
    // Empty with every field zero: functions that read a destination's
    // requested size (the enlargements) see none.
    ImageOwner() : image_{} {}
    // Takes over a filled record; the caller must not release it again.
    explicit ImageOwner(const EngineImage& adopted) : image_(adopted) {}
    ~ImageOwner() { Image_Free(&image_); }
    ImageOwner(ImageOwner&& other) noexcept : image_(other.release()) {}
    ImageOwner& operator=(ImageOwner&& other) noexcept {
        if (this != &other) {
            Image_Free(&image_);
            image_ = other.release();
        }
        return *this;
    }
    ImageOwner(const ImageOwner&) = delete;
    ImageOwner& operator=(const ImageOwner&) = delete;

    // The record, for functions that fill it (an empty owner is an empty
    // destination) or read it.
    EngineImage* get() { return &image_; }
    const EngineImage* get() const { return &image_; }
    EngineImage& operator*() { return image_; }
    const EngineImage& operator*() const { return image_; }
    EngineImage* operator->() { return &image_; }
    const EngineImage* operator->() const { return &image_; }
    // A read-only view for functions that take the record by value.
    operator const EngineImage&() const { return image_; }
    bool empty() const { return image_.rows == nullptr; }

    // The record, no longer owned; the owner is empty afterwards.
    EngineImage release() {
        EngineImage out = image_;
        Image_Clear(&image_);
        return out;
    }
    // Releases the pixels; the owner is empty afterwards.
    void reset() {
        Image_Free(&image_);
        Image_Clear(&image_);
    }

private:
    EngineImage image_;
};
