// Pool allocator and heap allocator of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "engine/core/base/Mem.h"

namespace {

constexpr intptr_t H = static_cast<intptr_t>(MEM_HEADER_WORDS);

// Checks the block list: address order, back links, blocks back to back
// covering the whole pool, no two free neighbours, and the block count.
void CheckList(const MemoryPool& pool) {
    int32_t count = 0;
    size_t covered = 0;
    const MemBlockHeader* prev = nullptr;
    bool prevFree = false;
    for (const MemBlockHeader* b = pool.firstBlock; b != nullptr; b = b->next) {
        ASSERT_EQ(b->previous, prev);
        bool isFree = b->size > 0;
        ASSERT_FALSE(isFree && prevFree) << "free neighbours at block " << count;
        size_t words = static_cast<size_t>(b->size < 0 ? -b->size : b->size);
        if (b->next != nullptr) {
            ASSERT_EQ(reinterpret_cast<const uint8_t*>(b->next),
                      reinterpret_cast<const uint8_t*>(b) + (words + MEM_HEADER_WORDS) * MEM_WORD);
        }
        covered += words + MEM_HEADER_WORDS;
        prev = b;
        prevFree = isFree;
        ++count;
    }
    ASSERT_EQ(count, pool.blockCount);
    ASSERT_EQ(covered, pool.words);
}

struct PoolArea {
    alignas(16) uint8_t bytes[4096];
};

}  // namespace

TEST(MemPool, InitGivesOneFreeBlockAndAlignsTheArea) {
    PoolArea area;
    MemoryPool pool{};
    MemPool_Init(&pool, area.bytes, 1000);
    EXPECT_EQ(pool.inUse, 1);
    EXPECT_EQ(pool.blockCount, 1);
    EXPECT_EQ(pool.firstBlock->size, 1000 / static_cast<intptr_t>(MEM_WORD) - H);

    // An unaligned start loses its rounding from the size, so the pool ends
    // inside the area.
    MemoryPool odd{};
    MemPool_Init(&odd, area.bytes + 3, 1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(odd.firstBlock) % MEM_WORD, 0u);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(odd.firstBlock) + odd.words * MEM_WORD;
    EXPECT_LE(end, area.bytes + 3 + 1000);
    void* all = MemPool_Alloc(&odd, static_cast<size_t>(odd.firstBlock->size) * MEM_WORD);
    ASSERT_NE(all, nullptr);
    EXPECT_LE(static_cast<uint8_t*>(all) + odd.firstBlock->size * -1 * MEM_WORD, area.bytes + 1003);

    // Too small for one header: nothing can be allocated.
    MemoryPool tiny{};
    MemPool_Init(&tiny, area.bytes, 2 * MEM_WORD);
    EXPECT_EQ(MemPool_Alloc(&tiny, 0), nullptr);
}

TEST(MemPool, RequestSizesAndExactFit) {
    PoolArea area;
    MemoryPool pool{};
    MemPool_Init(&pool, area.bytes, 1000);
    const intptr_t total = pool.firstBlock->size;

    void* one = MemPool_Alloc(&pool, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(MemPool_BlockSize(one), -1);
    // 0 bytes take one word, so that the block stays recognisable as used
    // and merges again once freed.
    void* none = MemPool_Alloc(&pool, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(MemPool_BlockSize(none), -1);
    EXPECT_EQ(pool.blockCount, 3);
    CheckList(pool);

    // Exact fit of the only block keeps the count at 1.
    MemoryPool exact{};
    MemPool_Init(&exact, area.bytes, 1000);
    ASSERT_NE(MemPool_Alloc(&exact, static_cast<size_t>(total) * MEM_WORD), nullptr);
    EXPECT_EQ(exact.blockCount, 1);
    CheckList(exact);

    // One to three words short of the only block: cannot split, cannot take.
    for (intptr_t shortBy = 1; shortBy <= 3; ++shortBy) {
        MemoryPool p{};
        MemPool_Init(&p, area.bytes, 1000);
        EXPECT_EQ(MemPool_Alloc(&p, static_cast<size_t>(total - shortBy) * MEM_WORD), nullptr)
            << shortBy;
        EXPECT_NE(MemPool_Alloc(&p, static_cast<size_t>(total - 4) * MEM_WORD), nullptr);
        EXPECT_EQ(p.blockCount, 2);
    }
    // A size whose rounding to words overflows is refused.
    EXPECT_EQ(MemPool_Alloc(&pool, SIZE_MAX), nullptr);
}

TEST(MemPool, FreeMergesNeighboursInEveryOrder) {
    struct Case {
        int order[3];
        int32_t countAfterLast;
    };
    // Blocks a, b, c, then the free rest; the rest merges too.
    const Case cases[] = {
        {{0, 2, 1}, 1},   // first, third, second: the last free joins both sides
        {{0, 1, 2}, 1},
        {{2, 1, 0}, 1},
        {{1, 0, 2}, 1},
    };
    for (const Case& c : cases) {
        PoolArea area;
        MemoryPool pool{};
        MemPool_Init(&pool, area.bytes, 1000);
        void* blocks[3];
        for (auto& b : blocks) b = MemPool_Alloc(&pool, 40);
        ASSERT_EQ(pool.blockCount, 4);
        int32_t before = 0;
        for (int i = 0; i < 3; ++i) {
            before = pool.blockCount;
            MemPool_Free(&pool, blocks[c.order[i]]);
            CheckList(pool);
        }
        EXPECT_EQ(pool.blockCount, c.countAfterLast);
        EXPECT_EQ(pool.firstBlock->size, 1000 / static_cast<intptr_t>(MEM_WORD) - H);
        if (c.order[2] == 1) {
            EXPECT_EQ(before - pool.blockCount, 2);
        }
    }
}

TEST(MemPool, FirstFitReusesTheEarliestHole) {
    PoolArea area;
    MemoryPool pool{};
    MemPool_Init(&pool, area.bytes, 1000);
    void* a = MemPool_Alloc(&pool, 80);
    void* b = MemPool_Alloc(&pool, 16);
    void* c = MemPool_Alloc(&pool, 80);
    (void)b;
    MemPool_Free(&pool, a);
    MemPool_Free(&pool, c);
    EXPECT_EQ(MemPool_Alloc(&pool, 40), a);
    // Double free and foreign pointers are ignored rather than corrupting the list.
    int outside = 0;
    MemPool_Free(&pool, &outside);
    MemPool_Free(&pool, c);
    CheckList(pool);
}

TEST(MemPool, RandomAllocFreeKeepsTheListSound) {
    std::vector<uint8_t> area(64 * 1024 + 5);
    MemoryPool pool{};
    MemPool_Init(&pool, area.data() + 1, area.size() - 1);
    std::mt19937 rng(12345);
    struct Live {
        uint8_t* p;
        size_t n;
        uint8_t tag;
    };
    std::vector<Live> live;
    for (int step = 0; step < 3000; ++step) {
        bool alloc = live.empty() || (rng() % 100) < 55;
        if (alloc) {
            size_t n = rng() % 700;
            auto* p = static_cast<uint8_t*>(MemPool_Alloc(&pool, n));
            if (p != nullptr) {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(double), 0u);
                auto tag = static_cast<uint8_t>(step);
                std::memset(p, tag, n);
                live.push_back({p, n, tag});
            }
        } else {
            size_t i = rng() % live.size();
            for (size_t k = 0; k < live[i].n; ++k) ASSERT_EQ(live[i].p[k], live[i].tag);
            MemPool_Free(&pool, live[i].p);
            live.erase(live.begin() + static_cast<long>(i));
        }
        CheckList(pool);
        if (HasFatalFailure()) return;
    }
    for (auto& l : live) MemPool_Free(&pool, l.p);
    EXPECT_EQ(pool.blockCount, 1);
}

// Mem_ functions in pool mode use the process-wide pool; the fixture puts
// the heap back afterwards.
class MemGlobalPool : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_engineState.pool;
        Mem_InitPool(area_.bytes, sizeof(area_.bytes));
    }
    void TearDown() override { g_engineState.pool = saved_; }
    PoolArea area_;
    MemoryPool saved_{};
};

TEST_F(MemGlobalPool, ReallocCopiesTheSmallerSize) {
    auto* p = static_cast<uint8_t*>(Mem_Alloc(16));
    for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(i + 1);
    auto* grown = static_cast<uint8_t*>(Mem_Realloc(p, 64));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    auto* small = static_cast<uint8_t*>(Mem_Realloc(grown, 8));
    ASSERT_NE(small, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(small[i], i + 1);
    // A failed growth keeps the old block.
    EXPECT_EQ(Mem_Realloc(small, 1 << 20), nullptr);
    EXPECT_EQ(small[7], 8);
    Mem_Free(&small);
    EXPECT_EQ(small, nullptr);
    CheckList(g_engineState.pool);
    EXPECT_EQ(g_engineState.pool.blockCount, 1);
}

TEST_F(MemGlobalPool, CallocClearsAndChecksTheProduct) {
    auto* p = static_cast<uint8_t*>(Mem_Alloc(100));
    std::memset(p, 0xAB, 100);
    Mem_Free(&p);
    auto* z = static_cast<uint8_t*>(Mem_Calloc(25, 4));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(z[i], 0);
    EXPECT_EQ(Mem_Calloc(SIZE_MAX / 2, 3), nullptr);
    Mem_Free(&z);
}

TEST(MemHeap, FreeNullsThePointerAndIgnoresNull) {
    ASSERT_EQ(g_engineState.pool.inUse, 0);
    int* p = static_cast<int*>(Mem_Alloc(sizeof(int) * 4));
    ASSERT_NE(p, nullptr);
    Mem_Free(&p);
    EXPECT_EQ(p, nullptr);
    Mem_Free(&p);   // null: nothing happens
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Mem_Calloc(SIZE_MAX / 2, 3), nullptr);
    void* r = Mem_Realloc(nullptr, 10);
    ASSERT_NE(r, nullptr);
    Mem_Free(&r);
}

// The array owner frees its block on scope exit and on reassignment, moves
// without a second free, and release() hands the block on.
TEST_F(MemGlobalPool, PoolArrayOwnsItsBlock) {
    {
        auto zeroed = PoolArray<int32_t>::Zeroed(10);
        ASSERT_TRUE(zeroed);
        EXPECT_EQ(zeroed.size(), 10u);
        for (size_t i = 0; i < zeroed.size(); ++i) EXPECT_EQ(zeroed[i], 0);
        auto moved = std::move(zeroed);
        EXPECT_FALSE(zeroed);
        EXPECT_EQ(zeroed.size(), 0u);
        EXPECT_EQ(moved.size(), 10u);
        moved = PoolArray<int32_t>::Uninitialised(3);   // the ten are freed here
        EXPECT_EQ(g_engineState.pool.blockCount, 3);    // the freed ten, the three, the free rest
    }
    EXPECT_EQ(g_engineState.pool.blockCount, 1);

    auto handed = PoolArray<double>::Uninitialised(4);
    double* block = handed.release();
    EXPECT_FALSE(handed);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(g_engineState.pool.blockCount, 1);
    Mem_Free(&block);
    EXPECT_EQ(g_engineState.pool.blockCount, 1);

    // No memory, an overflowing count and an empty request give an empty array.
    EXPECT_FALSE(PoolArray<int32_t>::Uninitialised(sizeof(PoolArea)));
    EXPECT_FALSE(PoolArray<int32_t>::Uninitialised(SIZE_MAX / 2));
    EXPECT_FALSE(PoolArray<int32_t>::Zeroed(0));
    EXPECT_EQ(g_engineState.pool.blockCount, 1);
}

// A freed page-sized heap block serves the next request it fits without
// wasting more than half of it; smaller blocks and poorer fits get their
// own; Mem_ReleaseKept returns every kept block to the heap.
TEST(MemHeap, PageSizedBlocksAreKeptForTheNextPage) {
    constexpr size_t kPage = size_t(26) << 20;   // an A4 colour page at 300 dpi
    Mem_ReleaseKept();
    void* page = Mem_Alloc(kPage);
    ASSERT_NE(page, nullptr);
    void* const first = page;
    Mem_Free(&page);
    EXPECT_GE(Mem_KeptBytes(), kPage);
    void* small = Mem_Alloc(kPage / 4);   // would waste three quarters of it
    EXPECT_NE(small, first);
    auto* again = static_cast<uint8_t*>(Mem_Calloc(kPage - 4096, 1));
    EXPECT_EQ(static_cast<void*>(again), first);
    EXPECT_EQ(Mem_KeptBytes(), 0u);
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(again[kPage - 4097], 0);
    Mem_Free(&small);
    Mem_Free(&again);
    EXPECT_GT(Mem_KeptBytes(), 0u);
    Mem_ReleaseKept();
    EXPECT_EQ(Mem_KeptBytes(), 0u);
}

// The planes of one module (a gray page, its decisions, masks and work
// copies) are all kept and all served again, up to the byte limit.
TEST(MemHeap, AModulesPlanesAreAllKeptUpToTheByteLimit) {
    constexpr size_t kPlane = size_t(9) << 20;   // an A4 gray plane at 300 dpi
    Mem_ReleaseKept();
    void* planes[12] = {};
    for (void*& p : planes) ASSERT_NE(p = Mem_Alloc(kPlane), nullptr);
    void* const firsts[12] = {planes[0], planes[1], planes[2],  planes[3],  planes[4],  planes[5],
                              planes[6], planes[7], planes[8],  planes[9],  planes[10], planes[11]};
    for (void*& p : planes) Mem_Free(&p);
    EXPECT_GE(Mem_KeptBytes(), 12 * kPlane);
    EXPECT_LE(Mem_KeptBytes(), size_t(128) << 20);
    int served = 0;
    for (void*& p : planes) {
        p = Mem_Alloc(kPlane);
        served += std::find(std::begin(firsts), std::end(firsts), p) != std::end(firsts);
    }
    EXPECT_EQ(served, 12);
    EXPECT_EQ(Mem_KeptBytes(), 0u);
    for (void*& p : planes) Mem_Free(&p);
    // Twenty more planes than fit: the byte limit holds, the newest are kept.
    void* many[20] = {};
    for (void*& p : many) ASSERT_NE(p = Mem_Alloc(kPlane), nullptr);
    for (void*& p : many) Mem_Free(&p);
    EXPECT_LE(Mem_KeptBytes(), size_t(128) << 20);
    EXPECT_GT(Mem_KeptBytes(), size_t(100) << 20);
    Mem_ReleaseKept();
}
