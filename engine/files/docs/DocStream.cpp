// DocStream.cpp: the document stream over a file or bounded caller memory.
#include "engine/files/docs/DocStream.h"

#include <cstring>

namespace {

// Largest memory position: positions and sizes of memory streams are 32-bit.
constexpr int64_t kMaxMemoryPosition = INT32_MAX;

// Saturates instead of wrapping, so a position past 2 GB stays at the limit and cannot turn into a
// small offset that looks valid.
int32_t ClampPosition(int64_t p) {
    if (p > kMaxMemoryPosition) return INT32_MAX;
    if (p < INT32_MIN) return INT32_MIN;
    return int32_t(p);
}

}  // namespace

int32_t DocStream_Open(const char* path, const char* mode, DocStream* stream, uint8_t* buffer,
                       int32_t capacity) {
    if (!stream) return 0;
    if (path && *path) {
        stream->file = std::fopen(path, mode ? mode : "rb");
        stream->isOpen = stream->file ? 1 : 0;
        stream->position = 1;
        return 1;
    }
    stream->file = nullptr;
    if (!buffer || capacity < 0) {
        stream->isOpen = 0;
        return 0;
    }
    stream->isOpen = 1;
    stream->readMode = (mode && std::strchr(mode, 'r')) ? 1 : 0;
    stream->position = 0;
    stream->usedSize = 0;
    if (mode && std::strchr(mode, 'r') && std::strchr(mode, '+')) {
        // Trailing zero bytes count as free room: if the last non-zero byte is at index 6 of a
        // 10-byte block, the used size and the position both become 7. A block of zeros gives 0.
        int32_t end = capacity;
        while (end > 0 && buffer[end - 1] == 0) --end;
        stream->position = end;
        stream->usedSize = end;
    }
    stream->overflow = 0;
    stream->buffer = buffer;
    stream->capacity = capacity;
    return stream->position;
}

// In memory mode this changes nothing, so the used size and overflow flag can still be read
// afterwards. In file mode the pointer is cleared, and a second close returns 0.
int32_t DocStream_Close(DocStream* stream) {
    if (!stream || !stream->file) return 0;
    int32_t result = std::fclose(stream->file);
    stream->file = nullptr;
    stream->isOpen = 0;
    return result;
}

int64_t DocStream_Seek64(DocStream* stream, int64_t offset, int32_t whence) {
    if (!stream) return 0;
    if (stream->file) {
        int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
        fseeko(stream->file, off_t(offset), w);
        return int64_t(ftello(stream->file));
    }
    int64_t base = whence == 1 ? stream->position : whence == 2 ? stream->usedSize : 0;
    int64_t p = base + offset;
    // A read stream is pulled back to the nearer end of the block. A write stream keeps the
    // outside position, so that later writes go on counting the length needed.
    if (p < 0 || p > stream->capacity) {
        stream->overflow = 1;
        if (stream->readMode) p = p < 0 ? 0 : stream->capacity;
    }
    stream->position = ClampPosition(p);
    return stream->position;
}

int32_t DocStream_Seek(DocStream* stream, int32_t offset, int32_t whence) {
    return int32_t(DocStream_Seek64(stream, offset, whence));
}

int64_t DocStream_Tell64(DocStream* stream) {
    if (!stream) return 0;
    if (stream->file) return int64_t(ftello(stream->file));
    return stream->position;
}

int32_t DocStream_Tell(DocStream* stream) { return int32_t(DocStream_Tell64(stream)); }

size_t DocStream_Write(const void* data, size_t size, size_t count, DocStream* stream) {
    if (!stream) return 0;
    if (stream->file) return std::fwrite(data, size, count, stream->file);
    // 64-bit sum: a huge size x count flags the overflow instead of wrapping.
    unsigned __int128 bytes = (unsigned __int128)size * count;
    // Any oversized request becomes 2 to the power 31, one more than the largest capacity, so it
    // fails the fit check below.
    int64_t n = bytes > (unsigned __int128)kMaxMemoryPosition ? kMaxMemoryPosition + 1 : int64_t(bytes);
    int64_t end = int64_t(stream->position) + n;
    if (stream->position >= 0 && end <= stream->capacity && stream->buffer) {
        if (n) std::memcpy(stream->buffer + stream->position, data, size_t(n));
    } else {
        stream->overflow = 1;
    }
    // Moves on even when nothing was copied. With capacity 100 and position 90, a 20-byte write
    // stores nothing, sets overflow and leaves position and used size at 110.
    stream->position = ClampPosition(end);
    if (stream->position > stream->usedSize) stream->usedSize = stream->position;
    return count;
}

size_t DocStream_Read(void* destination, size_t size, size_t count, DocStream* stream) {
    if (!stream || size == 0) return 0;
    if (stream->file) return std::fread(destination, size, count, stream->file);
    if (!stream->buffer) return 0;
    unsigned __int128 asked128 = (unsigned __int128)size * count;
    int64_t asked = asked128 > (unsigned __int128)kMaxMemoryPosition ? kMaxMemoryPosition + 1 : int64_t(asked128);
    // Reading is bounded by the used size, not by the capacity.
    int64_t left = int64_t(stream->usedSize) - stream->position;
    if (stream->position < 0 || left <= 0) {
        if (asked > 0) stream->overflow = 1;
        return 0;
    }
    int64_t n = asked < left ? asked : left;
    std::memcpy(destination, stream->buffer + stream->position, size_t(n));
    stream->position += int32_t(n);
    if (n < asked) stream->overflow = 1;
    // Counts whole items only, though the bytes of a partial one are copied and passed over.
    // Asking for 3 items of 4 bytes with 10 bytes left copies 10, sets overflow and returns 2.
    return size_t(n) / size;
}
