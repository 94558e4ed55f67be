// BmpCodec.cpp: Windows bitmap files (40-byte information header and later,
// uncompressed) to and from files and memory.
//
//   WriteBmpImageToFile, WriteBmpImageToBuffer
//   ReadBmpImageFromFile, ReadBmpImageFromBuffer
//
// Writing: 1-bit images get a black, white table (the white entry's reserved
// byte is 255 in files and 0 in memory), 8-bit images a 256-level gray ramp,
// colour images no table; rows go bottom-up, each padded to 4 bytes.
// "Colours used" is written 0 and "colours important" carries the table size.
//
// Reading accepts 1, 4, 8 and 24 bits per pixel, bottom-up or top-down. The
// table size is "colours important", else "colours used", else (for up to 8
// bits) the full 2^bits table when the data offset leaves room for it; the
// table is read where the header size puts it and never past the file. The
// colour table decides the shape: an all-gray table gives gray (or bilevel
// for a black/white pair), any other table colour. Index values past the
// table's end take its last entry. Rows missing at the end of a short file
// stay zero. Every header value is checked against the input before use.
#include <cstring>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/ImageFiles.h"

using namespace codec;

namespace {

constexpr int32_t kFileHeaderBytes = 14;
constexpr int32_t kInfoHeaderBytes = 40;
constexpr int32_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;  // 54
// Inches per metre, as the format's pixels-per-metre fields are converted.
constexpr double kInchesPerMetre = 39.37;

int32_t WrittenBits(int32_t bits) { return bits == 1 || bits == 8 ? bits : 24; }

int64_t WrittenRowBytes(int32_t bits, int64_t width) {
    if (bits == 1) return ((width + 7) / 8 + 3) / 4 * 4;
    if (bits == 8) return (width + 3) / 4 * 4;
    return (3 * width + 3) / 4 * 4;
}

uint32_t PixelsPerMetre(int32_t dpi) {
    double v = (dpi > 0 ? dpi : 0) * kInchesPerMetre + 0.5;
    return uint32_t(v);
}

// Writes the whole file into the sink; -9 / -5 for a bad image, -1 no memory.
EngineStatus WriteBmp(ByteSink& out, const EngineImage& image, bool toFile) {
    int32_t bits = WrittenBits(image.bits);
    int32_t palette = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    int64_t rowBytes = WrittenRowBytes(bits, image.width);
    int64_t dataOffset = kHeaderBytes + 4 * palette;
    int64_t imageBytes = rowBytes * image.height;
    if (dataOffset + imageBytes > int64_t(UINT32_MAX)) return ENGINE_BAD_ARGUMENT;
    int64_t meaningful = bits == 1 ? (int64_t(image.width) + 7) / 8
                         : bits == 8 ? image.width : 3 * int64_t(image.width);
    MemBlock packed;
    if (bits == 24 && image.channels == 4 && !packed.Allocate(size_t(meaningful)))
        return ENGINE_NO_MEMORY;

    out.PutByte('B');
    out.PutByte('M');
    out.PutLE32(uint32_t(dataOffset + imageBytes));
    out.PutLE16(0);
    out.PutLE16(0);
    out.PutLE32(uint32_t(dataOffset));
    out.PutLE32(kInfoHeaderBytes);
    out.PutLE32(uint32_t(image.width));
    out.PutLE32(uint32_t(image.height));
    out.PutLE16(1);
    out.PutLE16(uint32_t(bits));
    out.PutLE32(0);
    out.PutLE32(uint32_t(imageBytes));
    out.PutLE32(PixelsPerMetre(image.xDpi));
    out.PutLE32(PixelsPerMetre(image.yDpi));
    out.PutLE32(0);
    out.PutLE32(uint32_t(palette));
    if (bits == 1) {
        const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, uint8_t(toFile ? 255 : 0)};
        out.Put(table, sizeof table);
    } else if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            const uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
            out.Put(entry, 4);
        }
    }
    for (int32_t y = image.height - 1; y >= 0; --y) {
        const uint8_t* row = image.rows[y];
        if (packed) {
            uint8_t* p = packed.data();
            for (int32_t x = 0; x < image.width; ++x, p += 3) std::memcpy(p, row + 4 * size_t(x), 3);
            row = packed.data();
        }
        out.Put(row, size_t(meaningful));
        out.PutZeros(size_t(rowBytes - meaningful));
    }
    return ENGINE_OK;
}

struct BmpHeader {
    uint32_t dataOffset, headerSize, compression, imageSize, colorsUsed, colorsImportant;
    int32_t width, height, xPpm, yPpm;
    uint16_t bits;
};

// Output shape of a read and how each pixel is mapped.
enum class Shape { AsIsBilevel, InvertedBilevel, AsIsGray, TableGray, NibbleGray, Colour, TableColour };

uint32_t IndexAt(const uint8_t* row, int32_t x, int32_t bits) {
    if (bits == 8) return row[x];
    if (bits == 4) return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

EngineStatus ReadBmp(ByteSource in, EngineImage* record) {
    uint8_t h[kHeaderBytes];
    if (!in.Read(h, sizeof h)) return ENGINE_CANNOT_OPEN;
    if (h[0] != 'B' || h[1] != 'M') return ENGINE_CANNOT_OPEN;
    BmpHeader hd;
    hd.dataOffset = GetLE32(h + 10);
    hd.headerSize = GetLE32(h + 14);
    hd.width = int32_t(GetLE32(h + 18));
    hd.height = int32_t(GetLE32(h + 22));
    hd.bits = GetLE16(h + 28);
    hd.compression = GetLE32(h + 30);
    hd.imageSize = GetLE32(h + 34);
    hd.xPpm = int32_t(GetLE32(h + 38));
    hd.yPpm = int32_t(GetLE32(h + 42));
    hd.colorsUsed = GetLE32(h + 46);
    hd.colorsImportant = GetLE32(h + 50);

    const int32_t bits = hd.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return ENGINE_CANNOT_OPEN;
    if (hd.compression != 0) return ENGINE_CANNOT_OPEN;
    if (hd.headerSize < uint32_t(kInfoHeaderBytes)) return ENGINE_CANNOT_OPEN;
    const bool topDown = hd.height < 0;
    const int64_t width = hd.width;
    const int64_t height = topDown ? -int64_t(hd.height) : int64_t(hd.height);
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return ENGINE_CANNOT_OPEN;
    const int64_t rowBytes = bits == 1 ? ((width + 7) / 8 + 3) / 4 * 4 : (bits * width + 31) / 32 * 4;
    if (hd.imageSize != 0 && int64_t(hd.imageSize) != height * rowBytes) return ENGINE_CANNOT_OPEN;

    // Colour table: where the header size puts it, never past the input or
    // the pixel data's start, at most 2^bits entries.
    const int64_t tableStart = int64_t(kFileHeaderBytes) + hd.headerSize;
    int64_t count = hd.colorsImportant ? hd.colorsImportant : hd.colorsUsed;
    const int64_t fullTable = bits <= 8 ? (int64_t(1) << bits) : 0;
    if (bits == 24) count = 0;  // a table of a colour file is never used
    if (count == 0 && bits <= 8 && int64_t(hd.dataOffset) >= tableStart + 4 * fullTable)
        count = fullTable;
    if (count > fullTable) count = fullTable;
    const int64_t available = int64_t(in.Length()) > tableStart ? (int64_t(in.Length()) - tableStart) / 4 : 0;
    if (count > available) count = available;
    uint8_t table[256][4] = {};
    bool gray = true;
    if (count > 0) {
        std::memcpy(table, in.Data() + tableStart, size_t(count) * 4);
        for (int64_t i = 0; i < count; ++i)
            if (table[i][0] != table[i][1] || table[i][0] != table[i][2]) gray = false;
    }

    Shape shape;
    if (bits == 24) {
        shape = Shape::Colour;
    } else if (count == 0) {
        shape = bits == 1 ? Shape::AsIsBilevel : bits == 8 ? Shape::AsIsGray : Shape::NibbleGray;
    } else if (!gray) {
        shape = Shape::TableColour;
    } else if (bits == 1 && count == 2 && table[0][0] == 0 && table[1][0] == 255) {
        shape = Shape::AsIsBilevel;
    } else if (bits == 1 && count == 2 && table[0][0] == 255 && table[1][0] == 0) {
        shape = Shape::InvertedBilevel;
    } else {
        shape = Shape::TableGray;
        if (bits == 8 && count == 256) {
            bool identity = true;
            for (int i = 0; i < 256 && identity; ++i) identity = table[i][0] == i;
            if (identity) shape = Shape::AsIsGray;
        }
    }

    const bool bilevel = shape == Shape::AsIsBilevel || shape == Shape::InvertedBilevel;
    const bool colour = shape == Shape::Colour || shape == Shape::TableColour;
    const int32_t outBits = bilevel ? 1 : colour ? 24 : 8;
    const int32_t channels = colour ? RequestedColourChannels(record) : 1;
    EngineStatus status = AllocReaderPixels(record, outBits, channels, width, height);
    if (status != ENGINE_OK) return status == ENGINE_BAD_ARGUMENT ? ENGINE_CANNOT_OPEN : status;
    auto dpi = [](int32_t ppm) { return ppm > 0 ? int32_t(ppm / kInchesPerMetre + 0.5) : 0; };
    record->xDpi = dpi(hd.xPpm);
    record->yDpi = dpi(hd.yPpm);

    const uint8_t last = uint8_t(count > 0 ? count - 1 : 0);
    const int64_t inputLength = int64_t(in.Length());
    for (int64_t k = 0; k < height; ++k) {
        const int64_t at = int64_t(hd.dataOffset) + k * rowBytes;
        if (at + rowBytes > inputLength) break;  // the rest stays zero
        const uint8_t* src = in.Data() + at;
        uint8_t* dst = record->buffer + size_t(topDown ? k : height - 1 - k) * size_t(record->stride);
        switch (shape) {
        case Shape::AsIsBilevel:
        case Shape::AsIsGray:
            std::memcpy(dst, src, size_t(bilevel ? (width + 7) / 8 : width));
            break;
        case Shape::InvertedBilevel:
            for (int64_t i = 0; i < (width + 7) / 8; ++i) dst[i] = uint8_t(~src[i]);
            break;
        case Shape::NibbleGray:
            for (int32_t x = 0; x < width; ++x) dst[x] = uint8_t(IndexAt(src, x, bits) * 17);
            break;
        case Shape::TableGray:
            for (int32_t x = 0; x < width; ++x) {
                uint32_t i = IndexAt(src, x, bits);
                dst[x] = table[i > last ? last : i][0];
            }
            break;
        case Shape::Colour:
            for (int32_t x = 0; x < width; ++x) std::memcpy(dst + size_t(x) * channels, src + 3 * size_t(x), 3);
            break;
        case Shape::TableColour:
            for (int32_t x = 0; x < width; ++x) {
                uint32_t i = IndexAt(src, x, bits);
                std::memcpy(dst + size_t(x) * channels, table[i > last ? last : i], 3);
            }
            break;
        }
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus WriteBmpImageToFile(const char* path, EngineImage image, char* message,
                                 int32_t messageSize) {
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        char text[1200];
        std::snprintf(text, sizeof text, "File %s could not be written\n", path ? path : "");
        AppendCodecMessage(message, messageSize, text);
        return Engine_Error(ENGINE_CANNOT_CREATE);
    }
    ByteSink out = ByteSink::ToFile(f);
    status = WriteBmp(out, image, true);
    if (std::fclose(f) != 0) status = status ? status : ENGINE_SHORT_WRITE;
    if (status == ENGINE_OK && out.failed()) status = ENGINE_SHORT_WRITE;
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus WriteBmpImageToBuffer(uint8_t* buffer, int32_t* size, EngineImage image,
                                   char* /*message*/, int32_t /*messageSize*/) {
    if (!size) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    ByteSink out = ByteSink::ToMemory(buffer, *size);
    status = WriteBmp(out, image, false);
    if (status != ENGINE_OK) return Engine_Error(status);
    status = out.FinishMemory(size);
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus ReadBmpImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                  int32_t* pageCount, char* message, int32_t messageSize) {
    if (pageIndex != 0) return Engine_Error(ENGINE_BAD_PAGE);
    MemBlock bytes;
    EngineStatus status = ReadFileBytes(path, &bytes);
    if (status == ENGINE_CANNOT_OPEN) {
        char text[1200];
        std::snprintf(text, sizeof text, "File %s could not be opened\n", path ? path : "");
        AppendCodecMessage(message, messageSize, text);
        return Engine_Error(ENGINE_CANNOT_CREATE);
    }
    if (status != ENGINE_OK) return Engine_Error(status);
    return ReadBmpImageFromBuffer(bytes.data(), bytes.size(), record, pageIndex, pageCount,
                                  message, messageSize);
}

EngineStatus ReadBmpImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                    int32_t pageIndex, int32_t* pageCount, char* /*message*/,
                                    int32_t /*messageSize*/) {
    if (pageIndex != 0) return Engine_Error(ENGINE_BAD_PAGE);
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus status = ReadBmp(ByteSource(bytes, length), record);
    if (status != ENGINE_OK) return Engine_Error(status);
    if (pageCount) *pageCount = 1;
    return ENGINE_OK;
}
