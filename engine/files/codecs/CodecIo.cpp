// CodecIo.cpp: file reading, image checks and reader pixel blocks shared by
// the image codecs (see CodecIo.h).
#include "engine/files/codecs/CodecIo.h"

#include "engine/core/base/EngineImage.h"
#include "engine/files/codecs/ImageFiles.h"

namespace codec {

// Loads whole files into owned blocks and takes a reader's image record from cleared to
// addressable by row. FileLength puts the file position back after measuring, so the read that
// follows starts at byte 0. For a record the order matters: ResetReaderRecord zeroes it,
// AllocReaderPixels sets geometry and buffer, and BuildRowTable then derives row pointers from
// them. CheckWritableImage only inspects its image.
int64_t FileLength(FILE* f) {
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end;
}

EngineStatus ReadFileBytes(const char* path, MemBlock* out) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return ENGINE_CANNOT_OPEN;
    int64_t length = FileLength(f);
    EngineStatus status = ENGINE_OK;
    if (length < 0 || length > kMaxFileBytes) {
        status = ENGINE_CANNOT_OPEN;
    } else if (!out->Allocate(size_t(length))) {
        status = ENGINE_NO_MEMORY;
    } else if (length > 0 && std::fread(out->data(), 1, size_t(length), f) != size_t(length)) {
        status = ENGINE_CANNOT_OPEN;
    }
    std::fclose(f);
    return status;
}

EngineStatus CheckWritableImage(const EngineImage& image) {
    if (!image.rows || image.width <= 0 || image.height <= 0) return ENGINE_BAD_ARGUMENT;
    if (image.bits == 24) {
        if (image.channels != 3 && image.channels != 4) return ENGINE_BAD_ARGUMENT;
    } else if (image.bits != 1 && image.bits != 8) {
        return ENGINE_BAD_ARGUMENT;
    }
    // The channel count matters only at 24 bits; other depths count as one channel.
    int32_t channels = image.bits == 24 ? image.channels : 1;
    if (image.stride < Image_RowBytes(image.bits, channels, image.width)) return ENGINE_STRIDE_TOO_SMALL;
    for (int32_t y = 0; y < image.height; ++y)
        if (!image.rows[y]) return ENGINE_BAD_ARGUMENT;
    return ENGINE_OK;
}

// For example, 33 pixels at 1 bit take 5 bytes, giving stride 8; 10 pixels at 24 bits with 3
// channels take 30, giving 32.
int64_t ReaderStride(int32_t bits, int32_t channels, int64_t width) {
    int64_t bytes = bits == 1 ? (width + 7) / 8 : width * (bits == 8 ? 1 : channels);
    return (bytes + 3) / 4 * 4;
}

EngineStatus AllocReaderPixels(EngineImage* record, int32_t bits, int32_t channels,
                               int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return ENGINE_BAD_ARGUMENT;
    // With sides capped at 2^20 and at most 4 channels, the stride stays within 2^22, so it fits
    // int32_t below.
    int64_t stride = ReaderStride(bits, channels, width);
    if (stride * height > kMaxImageBytes) return ENGINE_BAD_ARGUMENT;
    record->bits = bits;
    record->channels = bits == 24 ? channels : 1;
    record->width = int32_t(width);
    record->height = int32_t(height);
    record->stride = int32_t(stride);
    record->buffer = static_cast<uint8_t*>(Mem_Calloc(size_t(stride * height), 1));
    return record->buffer ? ENGINE_OK : ENGINE_NO_MEMORY;
}

void ResetReaderRecord(EngineImage* record) {
    int32_t channels = record->channels;
    // Buffer and row pointers are zeroed without being freed, so the record must not own blocks
    // here.
    std::memset(record, 0, sizeof *record);
    record->channels = channels;
}

EngineStatus BuildRowTable(EngineImage* record) {
    // An existing table is kept, so a repeated call allocates nothing.
    if (!record->buffer || record->rows) return ENGINE_OK;
    record->rows = static_cast<uint8_t**>(Mem_Alloc(sizeof(uint8_t*) * size_t(record->height)));
    if (!record->rows) return ENGINE_NO_MEMORY;
    for (int32_t i = 0; i < record->height; ++i)
        record->rows[i] = record->buffer + size_t(i) * size_t(record->stride);
    return ENGINE_OK;
}

}  // namespace codec
