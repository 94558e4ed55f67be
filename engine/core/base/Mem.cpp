// Mem.cpp: the engine allocator over the runtime heap or a caller pool.
// See Mem.h for the block layout and the allocation rules.
//
// Page-sized heap blocks are kept for reuse: the runtime heap maps a block
// of tens of megabytes afresh on every request and unmaps it when freed, so
// every page would fault in all of its memory again (about as much time as
// copying it twice). Freed blocks of at least kReuseMinBytes wait in a small
// list, and a later request that one of them fits without wasting more than
// half of it takes the block back.
//
// A fresh block of several megabytes is marked for transparent huge pages
// where the system offers them on request: its first touch then faults in
// 2 MiB at a time instead of 4 KiB, which on a page of 26 MB saves thousands
// of faults (tens of milliseconds of system time in a short-lived runner).
#include "engine/core/base/Mem.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

EngineState g_engineState = {};

namespace {

MemFaultHook g_faultHook = nullptr;
void* g_faultUser = nullptr;
EngineStatus g_lastError = 0;

bool InjectedFault(size_t bytes) {
    return g_faultHook != nullptr && g_faultHook(bytes, g_faultUser) != 0;
}

// Data words for a request; false when the rounding overflows. A request of
// 0 bytes takes one word: a block of 0 words, once freed between used blocks,
// could not be told from a used one and would be lost to the pool for good.
bool WordsFor(size_t bytes, size_t* words) {
    if (bytes > SIZE_MAX - (MEM_WORD - 1)) return false;
    *words = bytes == 0 ? 1 : (bytes + MEM_WORD - 1) / MEM_WORD;
    return true;
}

MemBlockHeader* HeaderOf(const void* data) {
    return reinterpret_cast<MemBlockHeader*>(
        const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) - sizeof(MemBlockHeader));
}

void* DataOf(MemBlockHeader* block) {
    return reinterpret_cast<uint8_t*>(block) + sizeof(MemBlockHeader);
}

// True when data could be the data pointer of a block inside the pool's area.
bool InsidePool(const MemoryPool* pool, const void* data) {
    if (pool->firstBlock == nullptr) return false;
    auto p = reinterpret_cast<uintptr_t>(data);
    auto first = reinterpret_cast<uintptr_t>(pool->firstBlock) + sizeof(MemBlockHeader);
    auto end = reinterpret_cast<uintptr_t>(pool->firstBlock) + pool->words * MEM_WORD;
    return p >= first && p <= end && (p - first) % MEM_WORD == 0;
}

// Heap blocks kept for reuse: a page of a few hundred thousand pixels and up.
constexpr size_t kReuseMinBytes = size_t(1) << 20;      // 1 MiB
constexpr size_t kReuseMaxBlocks = 16;                  // a module's planes and work images
constexpr size_t kReuseMaxBytes = size_t(128) << 20;    // held at most, all blocks together

struct ReuseList {
    std::mutex lock;
    void* block[kReuseMaxBlocks] = {};
    size_t size[kReuseMaxBlocks] = {};   // usable bytes of each block
    size_t count = 0;                    // blocks held, oldest first
    size_t held = 0;                     // their bytes together
};

ReuseList& Reuse() {
    static ReuseList* list = new ReuseList();   // never destroyed: frees may come during exit
    return *list;
}

void DropOldest(ReuseList& r, void** out) {
    *out = r.block[0];
    r.held -= r.size[0];
    for (size_t i = 1; i < r.count; ++i) {
        r.block[i - 1] = r.block[i];
        r.size[i - 1] = r.size[i];
    }
    --r.count;
}

// A kept block of at least bytes and at most half as much again, or null.
void* TakeKept(size_t bytes) {
    if (bytes < kReuseMinBytes) return nullptr;
    ReuseList& r = Reuse();
    std::lock_guard<std::mutex> hold(r.lock);
    size_t best = r.count;
    for (size_t i = 0; i < r.count; ++i)
        if (r.size[i] >= bytes && r.size[i] - bytes <= bytes / 2 && (best == r.count || r.size[i] < r.size[best]))
            best = i;
    if (best == r.count) return nullptr;
    void* p = r.block[best];
    r.held -= r.size[best];
    for (size_t i = best + 1; i < r.count; ++i) {
        r.block[i - 1] = r.block[i];
        r.size[i - 1] = r.size[i];
    }
    --r.count;
    return p;
}

// Keeps a freed heap block for reuse, or releases it.
void FreeOrKeep(void* p) {
    const size_t size = malloc_usable_size(p);
    if (size < kReuseMinBytes || size > kReuseMaxBytes) {
        std::free(p);
        return;
    }
    void* dropped[kReuseMaxBlocks + 1] = {};
    size_t drops = 0;
    {
        ReuseList& r = Reuse();
        std::lock_guard<std::mutex> hold(r.lock);
        while (r.count == kReuseMaxBlocks || (r.count > 0 && r.held + size > kReuseMaxBytes))
            DropOldest(r, &dropped[drops++]);
        r.block[r.count] = p;
        r.size[r.count] = size;
        ++r.count;
        r.held += size;
    }
    for (size_t i = 0; i < drops; ++i) std::free(dropped[i]);
}

// Asks for huge pages over the whole 2 MiB spans inside a fresh block of at
// least kHugeMinBytes; only advice, so a system without them ignores it.
constexpr size_t kHugeSpan = size_t(2) << 20;
constexpr size_t kHugeMinBytes = 2 * kHugeSpan;

void* AdviseHuge(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (p != nullptr && bytes >= kHugeMinBytes) {
        const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHugeSpan - 1) & ~(kHugeSpan - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugeSpan - 1);
        if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#endif
    return p;
}

}  // namespace

void Mem_ReleaseKept() {
    ReuseList& r = Reuse();
    void* dropped[kReuseMaxBlocks] = {};
    size_t drops = 0;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        while (r.count > 0) DropOldest(r, &dropped[drops++]);
    }
    for (size_t i = 0; i < drops; ++i) std::free(dropped[i]);
}

size_t Mem_KeptBytes() {
    ReuseList& r = Reuse();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.held;
}

EngineStatus Engine_Error(EngineStatus code) {
    if (code < 0) g_lastError = code;
    return code;
}

EngineStatus Engine_LastError() { return g_lastError; }

void Mem_SetFaultHook(MemFaultHook hook, void* user) {
    g_faultHook = hook;
    g_faultUser = user;
}

namespace {
struct NthFault {
    int64_t nth = 0;
    int64_t seen = 0;
};
NthFault g_nthFault;

int FailNth(size_t, void* user) {
    auto* f = static_cast<NthFault*>(user);
    return ++f->seen == f->nth ? 1 : 0;
}
}  // namespace

void Mem_FailNthAllocation(int64_t nth) {
    g_nthFault = NthFault{nth, 0};
    Mem_SetFaultHook(FailNth, &g_nthFault);
}

int64_t Mem_CountedAllocations() { return g_nthFault.seen; }

void MemPool_Init(MemoryPool* pool, void* area, size_t bytes) {
    auto start = reinterpret_cast<uintptr_t>(area);
    uintptr_t aligned = (start + MEM_WORD - 1) / MEM_WORD * MEM_WORD;
    size_t skip = aligned - start;
    // The rounding of the start is taken from the size, so the last word
    // still lies inside the caller's area.
    size_t words = bytes > skip ? (bytes - skip) / MEM_WORD : 0;
    pool->inUse = 1;
    if (area == nullptr || words <= MEM_HEADER_WORDS) {
        pool->firstBlock = nullptr;
        pool->words = 0;
        pool->blockCount = 0;
        return;
    }
    auto* first = reinterpret_cast<MemBlockHeader*>(aligned);
    first->previous = nullptr;
    first->next = nullptr;
    first->size = static_cast<intptr_t>(words - MEM_HEADER_WORDS);
    pool->firstBlock = first;
    pool->words = words;
    pool->blockCount = 1;
}

void* MemPool_Alloc(MemoryPool* pool, size_t bytes) {
    size_t words = 0;
    if (!WordsFor(bytes, &words) || words > static_cast<size_t>(INTPTR_MAX) - 8) return nullptr;
    if (InjectedFault(bytes)) return nullptr;
    auto want = static_cast<intptr_t>(words);
    int32_t passed = 0;
    for (MemBlockHeader* block = pool->firstBlock; block != nullptr; block = block->next) {
        if (block->size == want) {
            block->size = -want;
            return DataOf(block);
        }
        if (block->size >= want + static_cast<intptr_t>(MEM_HEADER_WORDS) + 1) {
            auto* rest = reinterpret_cast<MemBlockHeader*>(
                static_cast<uint8_t*>(DataOf(block)) + words * MEM_WORD);
            rest->previous = block;
            rest->next = block->next;
            rest->size = block->size - want - static_cast<intptr_t>(MEM_HEADER_WORDS);
            if (block->next != nullptr) block->next->previous = rest;
            block->next = rest;
            block->size = -want;
            pool->blockCount++;
            return DataOf(block);
        }
        if (++passed > pool->blockCount) return nullptr;   // damaged list
    }
    return nullptr;
}

void MemPool_Free(MemoryPool* pool, void* data) {
    if (data == nullptr || !InsidePool(pool, data)) return;
    MemBlockHeader* block = HeaderOf(data);
    if (block->size >= 0) return;   // already free
    intptr_t words = -block->size;
    MemBlockHeader* prev = block->previous;
    MemBlockHeader* next = block->next;
    bool prevFree = prev != nullptr && prev->size > 0;
    bool nextFree = next != nullptr && next->size > 0;
    const auto header = static_cast<intptr_t>(MEM_HEADER_WORDS);
    if (prevFree && nextFree) {
        prev->size += words + next->size + 2 * header;
        prev->next = next->next;
        if (next->next != nullptr) next->next->previous = prev;
        pool->blockCount -= 2;
    } else if (prevFree) {
        prev->size += words + header;
        prev->next = next;
        if (next != nullptr) next->previous = prev;
        pool->blockCount -= 1;
    } else if (nextFree) {
        block->size = next->size + words + header;
        block->next = next->next;
        if (next->next != nullptr) next->next->previous = block;
        pool->blockCount -= 1;
    } else {
        block->size = words;
    }
}

intptr_t MemPool_BlockSize(const void* data) { return HeaderOf(data)->size; }

void Mem_InitPool(void* area, size_t bytes) { MemPool_Init(&g_engineState.pool, area, bytes); }
void* Mem_PoolAlloc(size_t bytes) { return MemPool_Alloc(&g_engineState.pool, bytes); }
void Mem_PoolFree(void* data) { MemPool_Free(&g_engineState.pool, data); }

void* Mem_Alloc(size_t bytes) {
    if (g_engineState.pool.inUse) return Mem_PoolAlloc(bytes);
    if (InjectedFault(bytes)) return nullptr;
    if (void* kept = TakeKept(bytes)) return kept;
    return AdviseHuge(std::malloc(bytes != 0 ? bytes : 1), bytes);
}

void* Mem_Calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t bytes = count * size;
    if (g_engineState.pool.inUse) {
        void* p = Mem_PoolAlloc(bytes);
        if (p != nullptr) std::memset(p, 0, bytes);
        return p;
    }
    if (InjectedFault(bytes)) return nullptr;
    if (void* kept = TakeKept(bytes)) {
        std::memset(kept, 0, bytes);
        return kept;
    }
    return AdviseHuge(std::calloc(bytes != 0 ? bytes : 1, 1), bytes);
}

void* Mem_Realloc(void* old, size_t newSize) {
    if (!g_engineState.pool.inUse) {
        if (InjectedFault(newSize)) return nullptr;
        return std::realloc(old, newSize != 0 ? newSize : 1);
    }
    void* fresh = Mem_PoolAlloc(newSize);
    if (fresh == nullptr) return nullptr;
    if (old != nullptr) {
        if (InsidePool(&g_engineState.pool, old) && MemPool_BlockSize(old) < 0) {
            size_t oldBytes = static_cast<size_t>(-MemPool_BlockSize(old)) * MEM_WORD;
            std::memcpy(fresh, old, oldBytes < newSize ? oldBytes : newSize);
        }
        Mem_PoolFree(old);
    }
    return fresh;
}

void Mem_Free(void** p) {
    if (p == nullptr || *p == nullptr) return;
    if (g_engineState.pool.inUse) Mem_PoolFree(*p);
    else FreeOrKeep(*p);
    *p = nullptr;
}
