// ExifJpegSegment.cpp: the Exif APP1 segment of JPEG files.
//
//   BuildExifApp1   metadata text -> the segment's data ("Exif\0\0", a
//                   big-endian TIFF header, IFD0, Exif and GPS directories)
//   ReadExifApp1    the segment's data -> metadata lines and resolution
//
// The three directories follow the 8-byte TIFF header without gaps: IFD0 at
// 8, the Exif directory right after it, then the GPS directory; IFD0's
// pointers hold exactly those offsets. The segment's 16-bit length counts 16
// bytes of its own plus the directories, so directories of more than 65519
// bytes are refused (-22) rather than written with a wrapped length.
#include "engine/files/codecs/ExifJpegSegment.h"

#include <cmath>
#include <cstring>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/codecs/MetadataCodec.h"

namespace {

constexpr size_t kExifPrefix = 6;   // "Exif\0\0"
constexpr size_t kTiffHeader = 8;   // "MM", 42, offset 8
constexpr size_t kMaxDirectories = 65535 - 16;

}  // namespace

EngineStatus BuildExifApp1(const char* metadata, codec::MemBlock* out, size_t* length) {
    *length = 0;
    if (!metadata || !*metadata) return ENGINE_OK;
    const size_t textLength = std::strlen(metadata);
    if (textLength > size_t(INT32_MAX) / 2) return Engine_Error(ENGINE_BAD_METADATA);
    const int32_t capacity = int32_t(2 * textLength);
    codec::MemBlock ifd0{size_t(capacity)}, exif{size_t(capacity)}, gps{size_t(capacity)};
    if (!ifd0 || !exif || !gps) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t ifd0Present = 0, exifPresent = 0, gpsPresent = 0;
    int32_t ifd0Size = capacity, exifSize = capacity, gpsSize = capacity;
    EngineStatus status = BuildExifIfds(metadata, 0, &ifd0Present, &ifd0Size, ifd0.data(), &exifPresent,
                                        &exifSize, exif.data(), &gpsPresent, &gpsSize, gps.data(), 1);
    if (status != ENGINE_OK) return status;
    const size_t total = size_t(ifd0Size) + size_t(exifSize) + size_t(gpsSize);
    if (total == 0) return ENGINE_OK;
    if (total > kMaxDirectories) return Engine_Error(ENGINE_BAD_METADATA);
    if (ifd0Present) RelocateIfdBlob(ifd0.data(), ifd0Size, 8, 1, uint32_t(ifd0Size), uint32_t(exifSize));
    if (exifPresent) RelocateIfdBlob(exif.data(), exifSize, 8 + uint32_t(ifd0Size), 1, 0, 0);
    if (gpsPresent) RelocateIfdBlob(gps.data(), gpsSize, 8 + uint32_t(ifd0Size + exifSize), 1, 0, 0);
    if (!out->Allocate(kExifPrefix + kTiffHeader + total)) return Engine_Error(ENGINE_NO_MEMORY);
    uint8_t* p = out->data();
    std::memcpy(p, "Exif\0\0MM\0*\0\0\0\x08", kExifPrefix + kTiffHeader);
    p += kExifPrefix + kTiffHeader;
    std::memcpy(p, ifd0.data(), size_t(ifd0Size));
    std::memcpy(p + ifd0Size, exif.data(), size_t(exifSize));
    std::memcpy(p + ifd0Size + exifSize, gps.data(), size_t(gpsSize));
    *length = kExifPrefix + kTiffHeader + total;
    return ENGINE_OK;
}

bool ReadExifApp1(const uint8_t* data, size_t length, char* metadata, int32_t capacity,
                  ExifDensity* density) {
    if (length < 14 || std::memcmp(data, "Exif\0", 5) != 0) return false;
    const size_t start = data[5] == 0 ? 6 : 5;
    const uint8_t* h = data + start;
    bool be = false;
    if (h[0] == 'M' && h[1] == 'M' && ((h[2] == 0 && h[3] == 0x2A) || (h[2] == 0x2A && h[3] == 0))) be = true;
    const uint32_t ifd0 = codec::Get32(h + 4, be);
    double x = -1.0, y = -1.0;
    int32_t unit = -1;
    ParseExifIfd(metadata, capacity, be, h, length - start, 0, ifd0, &x, &y, &unit);
    if (x == -1.0 || y == -1.0 || unit == -1 || !std::isfinite(x) || !std::isfinite(y)) return true;
    auto to16 = [](double v) { return v <= 0 ? uint16_t(0) : v >= 65535 ? uint16_t(65535) : uint16_t(v); };
    density->found = true;
    density->x = to16(x);
    density->y = to16(y);
    density->unit = unit - 1;
    return true;
}
