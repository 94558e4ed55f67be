// DocStream.h: the file-or-memory stream of the document writers and readers.
//
//   DocStream_Open, DocStream_Close
//   DocStream_Seek, DocStream_Seek64, DocStream_Tell, DocStream_Tell64
//   DocStream_Write, DocStream_Read
//
// A stream is bound to a named file (the runtime's buffered streams, 64-bit
// positions) or to a block of caller memory of fixed capacity. In memory a
// write that does not fit copies nothing, raises `overflow` and still moves
// the position and the used size on, so a writer can finish a whole document,
// report -11 and tell its caller how many bytes the document needs.
//
// Memory positions are 32-bit (a 2 GB bound); every position + length sum is
// computed in 64 bits, so nothing can wrap into the buffer.
//
// Notes
//  1. The caller zeroes the record before opening it.
//  2. File mode returns 1 from DocStream_Open whether or not the file opened;
//     `isOpen` alone tells success.
//  3. An "r+" memory stream takes the data to end at its last non-zero byte
//     (a PDF ends with a line feed after "%%EOF", so its length is exact).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

// Bytes that growing leaves unset: work buffers and update tails are sized
// for the largest output a page could give (a raw colour A4 page is 26 MB)
// and only their first part is written, so clearing them would touch memory
// no one reads. The writers and readers only use what they wrote or read.
template <typename T>
struct DocUnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind { using other = DocUnsetAllocator<U>; };
    DocUnsetAllocator() = default;
    template <typename U>
    DocUnsetAllocator(const DocUnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
};
using DocBytes = std::vector<uint8_t, DocUnsetAllocator<uint8_t>>;

struct DocStream {
    int32_t isOpen;
    FILE* file;          // null in memory mode
    int32_t readMode;    // memory mode: the open mode contained 'r'
    uint8_t* buffer;     // the caller's memory, not owned
    int32_t usedSize;    // memory mode: highest position written, or data found at open
    int32_t position;    // memory mode: current offset; also the open result
    int32_t capacity;    // memory mode: size of the caller's memory
    int32_t overflow;    // memory mode: a write did not fit, a read came short or a seek left the block
};

// Non-empty path: file mode with the runtime's mode text; returns 1. Else
// memory mode over (buffer, capacity): 0 and closed for a null buffer or a
// negative capacity, else the position found (see note 3 for "r+").
int32_t DocStream_Open(const char* path, const char* mode, DocStream* stream, uint8_t* buffer,
                       int32_t capacity);
// The runtime's close result in file mode; 0 in memory mode or for null.
int32_t DocStream_Close(DocStream* stream);
// whence 0 start, 1 current, 2 end. Returns the new position.
int64_t DocStream_Seek64(DocStream* stream, int64_t offset, int32_t whence);
int32_t DocStream_Seek(DocStream* stream, int32_t offset, int32_t whence);
int64_t DocStream_Tell64(DocStream* stream);
int32_t DocStream_Tell(DocStream* stream);
// size x count bytes; the result is the items written (memory: all, counted).
size_t DocStream_Write(const void* data, size_t size, size_t count, DocStream* stream);
// Whole items read; in memory a short read copies what there is and flags it.
size_t DocStream_Read(void* destination, size_t size, size_t count, DocStream* stream);
