// PngEncoder.cpp: EncodePngImage, an EngineImage as a complete PNG file in
// caller memory (the size protocol of the file layer).
//
// Chunks: IHDR; PLTE (black, white) for bilevel images, which are written as
// 1-bit palette images so that a set bit stays white; pHYs in pixels per
// metre (dpi x 100 / 2.54, truncated); the zlib stream of the filtered rows
// (filter 0) cut into IDAT chunks of 8192 bytes; IEND. Colour pixels go out
// red, green, blue from the record's blue, green, red, 3 or 4 bytes a pixel.
// Deflate runs at level 9 with its memory from the engine's allocator; a
// deflate failure yields no PNG (-10), never one without image data.
#include <cstring>

#include <zlib.h>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/codecs/PngEncoder.h"

using namespace codec;

namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) { return Mem_Calloc(items, size); }
void ZFree(voidpf, voidpf p) { Mem_Free(&p); }

uint32_t PixelsPerMetre(int32_t dpi) {
    double v = (dpi > 0 ? dpi : 0) * 100.0 / 2.54;
    return v >= 4294967295.0 ? UINT32_MAX : uint32_t(v);
}

}  // namespace

void PngWriteChunk(ByteSink& out, const char type[4], const uint8_t* data, size_t length) {
    out.PutBE32(uint32_t(length));
    out.Put(type, 4);
    out.Put(data, length);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (length) crc = crc32_z(crc, data, length);
    out.PutBE32(uint32_t(crc));
}

void PngWriteImageData(ByteSink& out, const uint8_t* compressed, size_t length) {
    constexpr size_t kPiece = 8192;
    for (size_t at = 0; at < length; at += kPiece)
        PngWriteChunk(out, "IDAT", compressed + at, length - at < kPiece ? length - at : kPiece);
}

EngineStatus EncodePngImage(EngineImage image, uint8_t* buffer, int32_t* size) {
    if (!size) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    const size_t rowBytes = image.bits == 1 ? (size_t(image.width) + 7) / 8
                            : image.bits == 8 ? size_t(image.width) : 3 * size_t(image.width);
    const uint64_t raw = uint64_t(image.height) * (rowBytes + 1);
    if (raw > uint64_t(kMaxImageBytes)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const uLong bound = compressBound(uLong(raw));
    MemBlock rawBlock{size_t(raw) + 1, true}, work{size_t(bound)};
    if (!rawBlock || !work) return Engine_Error(ENGINE_NO_MEMORY);

    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* dst = rawBlock.data() + size_t(y) * (rowBytes + 1) + 1;
        const uint8_t* src = image.rows[y];
        if (image.bits != 24) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        for (int32_t x = 0; x < image.width; ++x, src += image.channels, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    if (deflateInit(&z, 9) != Z_OK) return Engine_Error(ENGINE_DEGENERATE);
    z.next_in = rawBlock.data();
    z.avail_in = uInt(raw);
    z.next_out = work.data();
    z.avail_out = uInt(bound);
    const int rc = deflate(&z, Z_FINISH);
    const size_t compressed = size_t(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return Engine_Error(ENGINE_DEGENERATE);

    ByteSink out = ByteSink::ToMemory(buffer, *size);
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out.Put(kSignature, 8);
    uint8_t ihdr[13];
    PutBE32(ihdr, uint32_t(image.width));
    PutBE32(ihdr + 4, uint32_t(image.height));
    ihdr[8] = image.bits == 1 ? 1 : 8;
    ihdr[9] = image.bits == 1 ? 3 : image.bits == 8 ? 0 : 2;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    PngWriteChunk(out, "IHDR", ihdr, sizeof ihdr);
    if (image.bits == 1) {
        static const uint8_t kPalette[6] = {0, 0, 0, 255, 255, 255};
        PngWriteChunk(out, "PLTE", kPalette, sizeof kPalette);
    }
    uint8_t phys[9];
    PutBE32(phys, PixelsPerMetre(image.xDpi));
    PutBE32(phys + 4, PixelsPerMetre(image.yDpi));
    phys[8] = 1;
    PngWriteChunk(out, "pHYs", phys, sizeof phys);
    PngWriteImageData(out, work.data(), compressed);
    PngWriteChunk(out, "IEND", nullptr, 0);
    status = out.FinishMemory(size);
    return status ? Engine_Error(status) : ENGINE_OK;
}
