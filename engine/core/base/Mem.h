// Mem.h: the engine allocator.
//
//   Mem_Alloc, Mem_Calloc, Mem_Realloc, Mem_Free   every engine allocation
//   Mem_InitPool, Mem_PoolAlloc, Mem_PoolFree       the installed caller pool
//   MemPool_Init, MemPool_Alloc, MemPool_Free       the same on a given pool
//   Engine_Error                                    the one error-return path
//   PoolArray                                       an owned Mem_ array with its length
//
// By default the four Mem_ functions use the runtime heap. Once a caller hands
// the engine a memory area (OZMT_Init), it becomes the process-wide pool and
// every later allocation is served from it by a first-fit walk over a doubly
// linked list of blocks in address order. Freeing merges a block with free
// neighbours at once, so two free blocks never lie side by side.
//
// A pool word is a native pointer (8 bytes here): a block header is three
// words (previous, next, size) and every data pointer the pool hands out is
// aligned for pointers and doubles. A block is split only when at least four
// words are left over (a header and one data word); a free block that exceeds
// a request by one to three words is passed over rather than wasted.
//
// Only zlib's allocation hooks can be routed here among the codec libraries;
// the system's shared libtiff and libjpeg allocate from the runtime heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/core/base/EngineRecords.h"

constexpr size_t MEM_WORD = sizeof(void*);
constexpr size_t MEM_HEADER_WORDS = sizeof(MemBlockHeader) / MEM_WORD;   // 3

// Allocation through the pool when one is installed, else the heap; null when
// memory runs out or the size overflows.
void* Mem_Alloc(size_t bytes);
// count x size zeroed bytes; null on overflow of the product or no memory.
void* Mem_Calloc(size_t count, size_t size);
// Heap: the runtime's realloc. Pool: new block, copy of the smaller size,
// release of the old block; null (old block kept) when no block fits.
void* Mem_Realloc(void* old, size_t newSize);
// Releases *p (pool or heap) when it is not null and sets it to null.
void Mem_Free(void** p);
template <typename T>
inline void Mem_Free(T** p) {
    void* v = static_cast<void*>(*p);
    Mem_Free(&v);
    *p = nullptr;
}

// Heap blocks of a page's size (1 MiB and more) are kept after Mem_Free, at
// most sixteen and 128 MiB together (a module's planes and work images, so
// that the next module or page faults none of them in afresh), and handed out again to a request they fit
// without wasting more than half of them; Mem_ReleaseKept returns them to
// the heap (OZMT_Shutdown calls it). Mem_KeptBytes: the bytes kept now.
void Mem_ReleaseKept();
size_t Mem_KeptBytes();

// Installs the area as the process-wide pool for the rest of the process
// (a later call installs a new area afresh).
void Mem_InitPool(void* area, size_t bytes);
void* Mem_PoolAlloc(size_t bytes);
void Mem_PoolFree(void* data);

// The same operations on an explicit pool record.
void MemPool_Init(MemoryPool* pool, void* area, size_t bytes);
void* MemPool_Alloc(MemoryPool* pool, size_t bytes);
void MemPool_Free(MemoryPool* pool, void* data);
// The data words of the block that holds data (negative while used).
intptr_t MemPool_BlockSize(const void* data);

// Test hook: when set, an allocation of `bytes` for which it answers non-zero
// fails as if memory had run out. Null removes it.
typedef int (*MemFaultHook)(size_t bytes, void* user);
void Mem_SetFaultHook(MemFaultHook hook, void* user);
// Test hook over the same path: counts the allocations from now on, and the
// nth of them (1 is the next one) fails as if memory had run out; 0 only
// counts. Mem_CountedAllocations answers how many were asked for since,
// the failed one included. Mem_SetFaultHook(nullptr, nullptr) ends it.
void Mem_FailNthAllocation(int64_t nth);
int64_t Mem_CountedAllocations();

// Every failing engine function returns its code through this, so that one
// place sees every failure (the last one is kept for debugging).
EngineStatus Engine_Error(EngineStatus code);
EngineStatus Engine_LastError();

// PoolArray<T>: a Mem_Alloc'd array of T with its length, released with
// Mem_Free when it goes out of scope. Move-only; release() hands the block on
// (into a record the caller frees later) and leaves the array empty. For
// trivially copyable T only: no constructor or destructor of T runs.
//
//   PoolArray<int32_t> a = PoolArray<int32_t>::Zeroed(n);
//   if (!a) return Engine_Error(ENGINE_NO_MEMORY);
template <typename T>
class PoolArray {
    static_assert(std::is_trivially_copyable_v<T>, "PoolArray holds plain records only");

public:
    PoolArray() = default;
    // count items, zeroed; empty when memory runs out or count is 0.
    static PoolArray Zeroed(size_t count) {
        return PoolArray(count == 0 ? nullptr : static_cast<T*>(Mem_Calloc(count, sizeof(T))), count);
    }
    // count items, not initialised; empty when memory runs out, the size
    // overflows or count is 0.
    static PoolArray Uninitialised(size_t count) {
        if (count == 0 || count > SIZE_MAX / sizeof(T)) return PoolArray();
        return PoolArray(static_cast<T*>(Mem_Alloc(count * sizeof(T))), count);
    }
    ~PoolArray() { Mem_Free(&data_); }
    PoolArray(PoolArray&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    PoolArray& operator=(PoolArray&& other) noexcept {
        if (this != &other) {
            Mem_Free(&data_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    PoolArray(const PoolArray&) = delete;
    PoolArray& operator=(const PoolArray&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    T* get() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) const { return data_[i]; }

    // The block, no longer owned (to be released with Mem_Free).
    T* release() {
        T* out = data_;
        data_ = nullptr;
        size_ = 0;
        return out;
    }

private:
    PoolArray(T* data, size_t count) : data_(data), size_(data != nullptr ? count : 0) {}
    T* data_ = nullptr;
    size_t size_ = 0;
};
