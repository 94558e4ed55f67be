// PnmCodec.cpp: binary portable anymaps (P4 bitmaps, P5 gray maps, P6 pixel
// maps) to and from files and memory.
//
//   WritePnmImageToFile ("wb" writes, "ab" adds an image at the file's end),
//   WritePnmImageToBuffer, ReadPnmImageFromFile, ReadPnmImageFromBuffer
//
// Written headers are "P4\n<w>\n<h>\n" and "P5\n<w>\n<h>\n255\n" (P6 alike),
// samples top row first, no row padding. In P4 a set bit is black, so rows
// are inverted both ways. Samples of a maximum M other than 255 are one byte
// (M < 256) or two bytes, most significant first, and scale as v x 255 / M.
// Headers may hold "#" comments; M must be 1 to 65535; samples above M are
// taken as M; rows missing at the end of the input stay zero.
#include <cstring>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/CodecRows.h"
#include "engine/files/codecs/ImageFiles.h"

using namespace codec;

namespace {

constexpr uint32_t kMaxSampleValue = 65535;

EngineStatus WritePnm(ByteSink& out, const EngineImage& image) {
    char header[64];
    if (image.bits == 1)
        std::snprintf(header, sizeof header, "P%c%c%d%c%d%c", '4', '\n', image.width, '\n',
                      image.height, '\n');
    else
        std::snprintf(header, sizeof header, "P%c%c%d%c%d%c255%c", image.bits == 8 ? '5' : '6',
                      '\n', image.width, '\n', image.height, '\n', '\n');
    out.PutText(header);
    const size_t rowBytes = image.bits == 1 ? (size_t(image.width) + 7) / 8
                            : image.bits == 8 ? size_t(image.width) : 3 * size_t(image.width);
    MemBlock row(rowBytes);
    if (!row) return ENGINE_NO_MEMORY;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.rows[y];
        uint8_t* dst = row.data();
        if (image.bits == 1) {
            InvertBytes(src, dst, rowBytes);
        } else if (image.bits == 8) {
            std::memcpy(dst, src, rowBytes);
        } else if (image.channels == 3) {
            SwapRedBlue(src, dst, size_t(image.width));
        } else {
            for (int32_t x = 0; x < image.width; ++x, src += image.channels, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
        out.Put(row.data(), rowBytes);
    }
    return ENGINE_OK;
}

// Skips white space and "#" comments; false at the input's end.
bool SkipSpace(ByteSource& in) {
    while (in.Remaining()) {
        uint8_t c = *in.Here();
        if (c == '#') {
            while (in.Remaining() && *in.Here() != '\n' && *in.Here() != '\r') in.Seek(in.Position() + 1);
        } else if (c <= 0x20) {
            in.Seek(in.Position() + 1);
        } else {
            return true;
        }
    }
    return false;
}

// A plain decimal number; false for anything else or a value past the limit.
bool ReadNumber(ByteSource& in, uint32_t limit, uint32_t* value) {
    if (!SkipSpace(in)) return false;
    uint64_t v = 0;
    size_t digits = 0;
    while (in.Remaining() && *in.Here() >= '0' && *in.Here() <= '9') {
        v = v * 10 + uint32_t(*in.Here() - '0');
        if (v > limit) return false;
        in.Seek(in.Position() + 1);
        ++digits;
    }
    *value = uint32_t(v);
    return digits > 0;
}

// One row of samples of maximum 255, taken as they are: gray bytes copied,
// colour pixels turned from red, green, blue to the record's blue, green, red
// (a fourth byte, when the record has one, stays 0).
void CopyRow(const uint8_t* src, uint8_t* dst, uint32_t width, int32_t bits, int32_t channels) {
    if (bits == 8) {
        std::memcpy(dst, src, width);
    } else if (channels == 3) {
        SwapRedBlue(src, dst, width);
    } else {
        for (uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

EngineStatus ReadPnm(ByteSource in, EngineImage* record) {
    const uint8_t* b = in.Data();
    if (in.Length() < 3 || b[0] != 'P' || b[1] < '4' || b[1] > '6' || b[2] > 0x20)
        return ENGINE_UNSUPPORTED_TYPE;
    const char kind = char(b[1]);
    in.Seek(2);
    uint32_t width = 0, height = 0, maxValue = 1;
    if (!ReadNumber(in, uint32_t(kMaxImageSide), &width) ||
        !ReadNumber(in, uint32_t(kMaxImageSide), &height))
        return ENGINE_CANNOT_OPEN;
    if (kind != '4') {
        if (!ReadNumber(in, UINT32_MAX - 1, &maxValue)) return ENGINE_CANNOT_OPEN;
        if (maxValue < 1 || maxValue > kMaxSampleValue) return ENGINE_UNSUPPORTED_TYPE;
    }
    // One white-space byte ends the header.
    if (!in.Remaining() || *in.Here() > 0x20) return ENGINE_CANNOT_OPEN;
    in.Seek(in.Position() + 1);

    const int32_t bits = kind == '4' ? 1 : kind == '5' ? 8 : 24;
    const int32_t channels = bits == 24 ? RequestedColourChannels(record) : 1;
    EngineStatus status = AllocReaderPixels(record, bits, channels, width, height);
    if (status != ENGINE_OK) return status == ENGINE_BAD_ARGUMENT ? ENGINE_CANNOT_OPEN : status;

    const size_t sampleBytes = maxValue < 256 ? 1 : 2;
    const size_t samples = bits == 1 ? (size_t(width) + 7) / 8 : size_t(width) * (bits == 24 ? 3 : 1);
    const size_t inRow = bits == 1 ? samples : samples * sampleBytes;
    // One-byte samples of another maximum scale through a table built once.
    uint8_t scale[256];
    if (sampleBytes == 1 && maxValue != 255)
        for (uint32_t v = 0; v < 256; ++v) scale[v] = uint8_t((v > maxValue ? maxValue : v) * 255 / maxValue);
    for (uint32_t y = 0; y < height; ++y) {
        if (in.Remaining() < inRow) break;  // the rest stays zero
        const uint8_t* src = in.Here();
        uint8_t* dst = record->buffer + size_t(y) * size_t(record->stride);
        if (bits == 1) {
            InvertBytes(src, dst, samples);
        } else if (maxValue == 255) {
            CopyRow(src, dst, width, bits, channels);
        } else {
            for (size_t s = 0; s < samples; ++s) {
                uint8_t value;
                if (sampleBytes == 1) {
                    value = scale[src[s]];
                } else {
                    uint32_t v = GetBE16(src + 2 * s);
                    if (v > maxValue) v = maxValue;
                    value = uint8_t(v * 255 / maxValue);
                }
                if (bits == 8) {
                    dst[s] = value;
                } else {
                    // red, green, blue arrive; the record holds blue, green, red
                    dst[(s / 3) * size_t(channels) + 2 - s % 3] = value;
                }
            }
        }
        in.Seek(in.Position() + inRow);
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus WritePnmImageToFile(const char* path, int32_t /*quality*/, EngineImage image,
                                 char* /*message*/, int32_t /*messageSize*/, const char* mode) {
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    const char* m = mode && std::strcmp(mode, "ab") == 0 ? "ab" : "wb";
    FILE* f = path ? std::fopen(path, m) : nullptr;
    if (!f) return Engine_Error(ENGINE_CANNOT_CREATE);
    ByteSink out = ByteSink::ToFile(f);
    status = WritePnm(out, image);
    if (std::fclose(f) != 0 && status == ENGINE_OK) status = ENGINE_SHORT_WRITE;
    if (status == ENGINE_OK && out.failed()) status = ENGINE_SHORT_WRITE;
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus WritePnmImageToBuffer(uint8_t* buffer, int32_t* size, int32_t /*quality*/,
                                   EngineImage image, char* /*message*/, int32_t /*messageSize*/) {
    if (!size) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    ByteSink out = ByteSink::ToMemory(buffer, *size);
    status = WritePnm(out, image);
    if (status != ENGINE_OK) return Engine_Error(status);
    status = out.FinishMemory(size);
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus ReadPnmImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                  int32_t* pageCount, char* message, int32_t messageSize) {
    MemBlock bytes;
    EngineStatus status = ReadFileBytes(path, &bytes);
    if (status == ENGINE_CANNOT_OPEN) return Engine_Error(ENGINE_CANNOT_CREATE);
    if (status != ENGINE_OK) return Engine_Error(status);
    return ReadPnmImageFromBuffer(bytes.data(), bytes.size(), record, pageIndex, pageCount,
                                  message, messageSize);
}

EngineStatus ReadPnmImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                    int32_t /*pageIndex*/, int32_t* pageCount, char* /*message*/,
                                    int32_t /*messageSize*/) {
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus status = ReadPnm(ByteSource(bytes, length), record);
    if (status != ENGINE_OK) return Engine_Error(status);
    if (pageCount) *pageCount = 1;
    return ENGINE_OK;
}
