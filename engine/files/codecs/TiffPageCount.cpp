// TiffPageCount.cpp: counting a TIFF's pages by walking its chain of
// directories without the library.
//
//   GetTiffPageCount, CountTiffDirectories, CountTiffDirectoriesInBuffer,
//   FindTiffDirectoryOffset
//
// A directory counts as an image directory when ImageWidth (256) stands at
// entry 1, 2 or 3 with ImageLength (257) right behind it, followed by
// BitsPerSample (258) where that falls within the first four entries; the
// walk stops at the first directory that is not one, at a link of 0 or past
// the data, at a short read, and (against hostile files) at a directory it
// has already visited or after kMaxDirectories.
#include <set>

#include "engine/core/base/Mem.h"
#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/TiffPort.h"

namespace {

constexpr int32_t kMaxDirectories = 65536;

struct DirectoryReader {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    FILE* file = nullptr;
    uint64_t limit = 0;
    bool ReadAt(uint64_t offset, void* out, size_t n) const {
        if (offset > limit || n > limit - offset) return false;
        if (file) {
            if (std::fseek(file, long(offset), SEEK_SET) != 0) return false;
            return std::fread(out, 1, n, file) == n;
        }
        std::memcpy(out, bytes + offset, n);
        return true;
    }
};

bool IsImageDirectory(const uint8_t* entries, bool be) {
    uint16_t t2 = codec::Get16(entries + 12, be);
    uint16_t t3 = codec::Get16(entries + 24, be);
    uint16_t t4 = codec::Get16(entries + 36, be);
    return (t2 == 256 && t3 == 257 && t4 == 258) || (t2 == 257 && t3 == 258) ||
           (t3 == 256 && t4 == 257);
}

// Walks the chain; stops after directory `stopAt` (when >= 0) and gives its
// offset. Returns the number of image directories met.
int32_t Walk(const DirectoryReader& r, bool be, int32_t stopAt, uint64_t* found) {
    uint8_t header[8];
    if (!r.ReadAt(0, header, 8)) return 0;
    uint64_t offset = codec::Get32(header + 4, be);
    std::set<uint64_t> visited;
    int32_t count = 0;
    while (offset != 0 && offset < r.limit && count < kMaxDirectories) {
        if (!visited.insert(offset).second) break;
        uint8_t head[2 + 48];
        if (!r.ReadAt(offset, head, sizeof head)) break;
        if (!IsImageDirectory(head + 2, be)) break;
        uint16_t n = codec::Get16(head, be);
        uint8_t link[4];
        if (!r.ReadAt(offset + 2 + 12 * uint64_t(n), link, 4)) break;
        if (count == stopAt) {
            *found = offset;
            return count + 1;
        }
        ++count;
        offset = codec::Get32(link, be);
    }
    return count;
}

}  // namespace

EngineStatus CountTiffDirectories(FILE* file, int32_t byteOrder, int32_t* count) {
    if (!file || !count) return Engine_Error(ENGINE_BAD_ARGUMENT);
    DirectoryReader r;
    r.file = file;
    int64_t length = codec::FileLength(file);
    r.limit = length > 0 ? uint64_t(length) : 0;
    *count = Walk(r, byteOrder == 0x4D4D, -1, nullptr);
    return ENGINE_OK;
}

EngineStatus CountTiffDirectoriesInBuffer(const uint8_t* bytes, size_t length,
                                          int32_t byteOrder, int32_t* count) {
    if (!count) return Engine_Error(ENGINE_BAD_ARGUMENT);
    DirectoryReader r;
    r.bytes = bytes;
    r.limit = bytes ? length : 0;
    *count = Walk(r, byteOrder == 0x4D4D, -1, nullptr);
    return ENGINE_OK;
}

uint64_t FindTiffDirectoryOffset(const uint8_t* bytes, size_t length, FILE* file,
                                 int32_t byteOrder, int32_t index) {
    DirectoryReader r;
    if (file) {
        r.file = file;
        int64_t l = codec::FileLength(file);
        r.limit = l > 0 ? uint64_t(l) : 0;
    } else {
        r.bytes = bytes;
        r.limit = bytes ? length : 0;
    }
    uint64_t found = 0;
    Walk(r, byteOrder == 0x4D4D, index, &found);
    return found;
}

EngineStatus GetTiffPageCount(const char* path, int32_t* count) {
    if (!count) return Engine_Error(ENGINE_BAD_ARGUMENT);
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return Engine_Error(ENGINE_CANNOT_OPEN);
    uint8_t b[4];
    int32_t order = 0;
    if (std::fread(b, 1, 4, f) == 4) {
        if (b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) order = 0x4949;
        if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*') order = 0x4D4D;
    }
    if (!order) {
        std::fclose(f);
        return Engine_Error(ENGINE_CANNOT_OPEN);
    }
    EngineStatus status = CountTiffDirectories(f, order, count);
    std::fclose(f);
    return status;
}
