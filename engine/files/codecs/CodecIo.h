// CodecIo.h: the small pieces every image codec shares.
//
//   ByteSink          output to a file or to bounded caller memory, counting
//                     what would have been written (the size protocol)
//   ByteSource        bounded cursor reads over bytes in memory
//   MemBlock          an owned engine-heap block released on scope exit
//   ReadFileBytes     a whole file into a MemBlock, size-capped
//   CheckWritableImage, ReaderStride, AllocReaderPixels
//                     image checks and the pixel block of a reader
//   GetLE/GetBE, PutLE/PutBE  fixed-width integers in either byte order
//
// Sizes derived from widths and heights are computed in 64 bits and checked
// against kMaxImageBytes before anything is allocated, so a hostile header can
// neither wrap a size nor ask for an absurd block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/base/Mem.h"

namespace codec {

// Largest pixel block a reader allocates (1 GiB) and largest side accepted;
// an A4 page at 1200 dpi colour needs about 560 MB.
constexpr int64_t kMaxImageBytes = int64_t(1) << 30;
constexpr int64_t kMaxImageSide = int64_t(1) << 20;
// Largest input file read whole into memory.
constexpr int64_t kMaxFileBytes = int64_t(1) << 31;

inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t GetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t Get16(const uint8_t* p, bool bigEndian) { return bigEndian ? GetBE16(p) : GetLE16(p); }
inline uint32_t Get32(const uint8_t* p, bool bigEndian) { return bigEndian ? GetBE32(p) : GetLE32(p); }
inline void PutLE16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutBE16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void Put16(uint8_t* p, uint32_t v, bool bigEndian) { bigEndian ? PutBE16(p, v) : PutLE16(p, v); }
inline void Put32(uint8_t* p, uint32_t v, bool bigEndian) { bigEndian ? PutBE32(p, v) : PutLE32(p, v); }

// An engine-heap block owned by the scope.
class MemBlock {
public:
    MemBlock() = default;
    explicit MemBlock(size_t bytes, bool zero = false) { Allocate(bytes, zero); }
    ~MemBlock() { Mem_Free(&data_); }
    MemBlock(const MemBlock&) = delete;
    MemBlock& operator=(const MemBlock&) = delete;
    bool Allocate(size_t bytes, bool zero = false) {
        Mem_Free(&data_);
        data_ = static_cast<uint8_t*>(zero ? Mem_Calloc(bytes ? bytes : 1, 1) : Mem_Alloc(bytes ? bytes : 1));
        size_ = data_ ? bytes : 0;
        return data_ != nullptr;
    }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Output to an open file or to caller memory. In memory an item is copied as
// far as it fits and the position always advances by its full length, so the
// final position is the length the whole output needs.
class ByteSink {
public:
    static ByteSink ToFile(FILE* f) { ByteSink s; s.file_ = f; return s; }
    static ByteSink ToMemory(uint8_t* buffer, int32_t capacity) {
        ByteSink s;
        s.buffer_ = buffer;
        s.capacity_ = buffer && capacity > 0 ? uint64_t(capacity) : 0;
        return s;
    }
    void Put(const void* data, size_t n) {
        if (n == 0) return;
        if (file_) {
            if (std::fwrite(data, 1, n, file_) != n) failed_ = true;
        } else {
            if (position_ < capacity_) {
                uint64_t room = capacity_ - position_;
                size_t part = room < n ? size_t(room) : n;
                std::memcpy(buffer_ + position_, data, part);
            }
            if (position_ + n > capacity_) failed_ = true;
        }
        position_ += n;
    }
    void PutByte(uint8_t b) { Put(&b, 1); }
    void PutLE16(uint32_t v) { uint8_t b[2]; codec::PutLE16(b, v); Put(b, 2); }
    void PutLE32(uint32_t v) { uint8_t b[4]; codec::PutLE32(b, v); Put(b, 4); }
    void PutBE32(uint32_t v) { uint8_t b[4]; codec::PutBE32(b, v); Put(b, 4); }
    void PutZeros(size_t n) {
        static const uint8_t zeros[64] = {};
        while (n) { size_t k = n < sizeof zeros ? n : sizeof zeros; Put(zeros, k); n -= k; }
    }
    void PutText(const char* s) { Put(s, std::strlen(s)); }
    bool failed() const { return failed_; }
    uint64_t position() const { return position_; }
    // Final status of a memory output under the size protocol; sets *size.
    EngineStatus FinishMemory(int32_t* size) const {
        if (position_ > uint64_t(INT32_MAX)) { *size = INT32_MAX; return ENGINE_SHORT_WRITE; }
        *size = int32_t(position_);
        return failed_ ? ENGINE_SHORT_WRITE : ENGINE_OK;
    }

private:
    FILE* file_ = nullptr;
    uint8_t* buffer_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t position_ = 0;
    bool failed_ = false;
};

// Bounded reads over bytes in memory: a read that would pass the end takes
// nothing and answers false.
class ByteSource {
public:
    ByteSource(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(bytes ? length : 0) {}
    bool Read(void* out, size_t n) {
        if (n > length_ - pos_) return false;
        std::memcpy(out, bytes_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool Seek(uint64_t offset) { if (offset > length_) return false; pos_ = size_t(offset); return true; }
    const uint8_t* Here() const { return bytes_ + pos_; }
    size_t Remaining() const { return length_ - pos_; }
    size_t Position() const { return pos_; }
    size_t Length() const { return length_; }
    const uint8_t* Data() const { return bytes_; }

private:
    const uint8_t* bytes_;
    size_t length_;
    size_t pos_ = 0;
};

// Reads a whole file into memory. 0, -1 no memory, -8 unreadable or too large
// (opening failures are -8 too; callers with other codes check fopen first).
EngineStatus ReadFileBytes(const char* path, MemBlock* out);
// Length of an open file (position kept); -1 when unknown.
int64_t FileLength(FILE* f);

// An image handed to a writer: -9 unless it has rows, a positive size and
// bits 1, 8 or 24 (24 with 3 or 4 channels); -5 when the stride is too small.
EngineStatus CheckWritableImage(const EngineImage& image);

// Stride of the shapes readers produce: ((width x bytes) rounded up to 4).
int64_t ReaderStride(int32_t bits, int32_t channels, int64_t width);

// Fills the geometry of a freshly read record and allocates its zeroed pixel
// block (rows are built by the file layer). -9 for a size outside the limits,
// -1 when memory runs out.
EngineStatus AllocReaderPixels(EngineImage* record, int32_t bits, int32_t channels,
                               int64_t width, int64_t height);

// Channels a reader gives colour images: 3 when the caller asked for 3, else 4.
inline int32_t RequestedColourChannels(const EngineImage* record) {
    return record->channels == 3 ? 3 : 4;
}

// Clears a record before a reader fills it, keeping the channel request.
void ResetReaderRecord(EngineImage* record);

// Builds the row table of a record holding one pixel block; -1 no memory.
EngineStatus BuildRowTable(EngineImage* record);

}  // namespace codec
