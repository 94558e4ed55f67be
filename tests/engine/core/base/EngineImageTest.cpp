// The engine image record: allocation rules, release, copies, conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <utility>

#include "tests/support/alloc_faults.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Argb.h"
#include "engine/core/base/Mem.h"

namespace {

EngineImage Fresh() {
    EngineImage im;
    std::memset(&im, 0x5A, sizeof im);   // garbage geometry, as callers leave it
    Image_Clear(&im);
    return im;
}

// Fails every allocation larger than the limit in `user`.
int FailAbove(size_t bytes, void* user) { return bytes > *static_cast<size_t*>(user) ? 1 : 0; }

}  // namespace

TEST(EngineImage, StrideRule) {
    struct Case {
        int bits, channels, minStride, width, stride;
    } cases[] = {
        {24, 4, -1, 5, 20},   // 4 x width
        {24, 3, -1, 5, 16},   // 15 rounded up
        {8, 1, -1, 5, 8},
        {1, 1, -1, 9, 4},     // two bytes rounded up
        {8, 1, 13, 8, 16},    // minimum 13 rounds to 16, above the computed 8
        {8, 1, 3, 8, 8},      // a smaller minimum changes nothing
    };
    for (const Case& c : cases) {
        EngineImage im = Fresh();
        ASSERT_EQ(Image_Alloc(&im, c.bits, c.channels, c.minStride, c.width, 3, 200, 300, 1), 0);
        EXPECT_EQ(im.stride, c.stride) << c.bits << "/" << c.channels << " w" << c.width;
        EXPECT_NE(im.buffer, nullptr);
        EXPECT_EQ(im.rowBuffers, nullptr);
        EXPECT_EQ(im.allocatedRows, 0);
        EXPECT_EQ(im.rows[2], im.buffer + 2 * c.stride);
        EXPECT_EQ(im.xDpi, 200);
        EXPECT_EQ(im.yDpi, 300);
        Image_Free(&im);
        EXPECT_EQ(im.rows, nullptr);
        EXPECT_EQ(im.buffer, nullptr);
    }
}

TEST(EngineImage, AllocChecksInOrder) {
    struct Case {
        int bits, channels, width, height, result;
    } cases[] = {
        {8, 2, 0, 0, -6},     // channels before size
        {16, 2, 10, 10, -9},  // bits before channels
        {8, 1, 0, 5, -9},
        {8, 1, 5, -1, -9},
        {24, 4, 0x40000000, 1, -9},   // stride does not fit 32 bits
    };
    for (const Case& c : cases) {
        EngineImage im = Fresh();
        EXPECT_EQ(Image_Alloc(&im, c.bits, c.channels, -1, c.width, c.height, 1, 1, 0), c.result);
        EXPECT_EQ(Image_CheckEmpty(&im), 0);
    }
    // A record that still holds rows is refused and left as it was.
    EngineImage im = Fresh();
    ASSERT_EQ(Image_Alloc(&im, 8, 1, -1, 4, 4, 1, 1, 0), 0);
    EngineImage before = im;
    EXPECT_EQ(Image_Alloc(&im, 8, 1, -1, 8, 8, 1, 1, 0), -9);
    EXPECT_EQ(std::memcmp(&im, &before, sizeof im), 0);
    Image_Free(&im);
    Image_Free(&im);   // repeated release is harmless
    Image_Free(nullptr);
}

TEST(EngineImage, FallsBackToSeparateRowsAndReleasesThem) {
    size_t limit = 1000;   // the whole 40 x 100 block cannot be had
    testsupport::FaultHook hook(FailAbove, &limit);
    EngineImage im = Fresh();
    ASSERT_EQ(Image_Alloc(&im, 8, 1, -1, 40, 100, 1, 1, 1), 0);
    EXPECT_EQ(im.buffer, nullptr);
    ASSERT_NE(im.rowBuffers, nullptr);
    EXPECT_EQ(im.allocatedRows, 100);
    for (int y = 0; y < 100; ++y) {
        EXPECT_EQ(im.rows[y], im.rowBuffers[y]);
        for (int x = 0; x < 40; ++x) ASSERT_EQ(im.rows[y][x], 0);
    }
    // Rows may be reordered without breaking the release.
    std::swap(im.rows[0], im.rows[99]);
    Image_Free(&im);   // AddressSanitizer reports any row left behind
    EXPECT_EQ(im.rowBuffers, nullptr);

    // Not even one row: -1 and an empty record.
    limit = 10;
    EXPECT_EQ(Image_Alloc(&im, 8, 1, -1, 40, 100, 1, 1, 0), -1);
    EXPECT_EQ(Image_CheckEmpty(&im), 0);
}

TEST(EngineImage, DuplicateAndCopyPixels) {
    EngineImage wide = Fresh();
    ASSERT_EQ(Image_Alloc(&wide, 8, 1, 32, 5, 3, 100, 100, 0), 0);
    for (int y = 0; y < 3; ++y) std::memset(wide.rows[y], 10 + y, 32);
    EngineImage dup = Fresh();
    ASSERT_EQ(Image_Duplicate(wide, &dup), 0);
    EXPECT_EQ(dup.stride, 8);
    EXPECT_EQ(dup.rows[2][7], 12);

    EngineImage same = Fresh();
    ASSERT_EQ(Image_AllocFilled(dup, &same, 1, 77), 0);
    EXPECT_EQ(same.rows[1][3], 77);
    ASSERT_EQ(Image_CopyPixelsInto(dup, &same), 0);
    EXPECT_EQ(same.rows[1][3], 11);
    same.yDpi = 101;   // differs only in yDpi
    EXPECT_EQ(Image_CopyPixelsInto(dup, &same), -9);

    // A caller record whose stride is shorter than its rows need is refused.
    EngineImage bad = dup;
    bad.stride = 4;
    EngineImage out = Fresh();
    EXPECT_EQ(Image_Duplicate(bad, &out), -9);
    EXPECT_EQ(Image_CheckEmpty(&out), 0);
    bad = dup;
    bad.bits = 16;
    EXPECT_EQ(Image_Duplicate(bad, &out), -9);

    Image_Free(&wide);
    Image_Free(&dup);
    Image_Free(&same);
}

TEST(EngineImage, FourBytePixelConversions) {
    EngineImage argb = Fresh();
    ASSERT_EQ(Image_Alloc(&argb, 24, 4, -1, 1, 1, 1, 1, 0), 0);
    const uint8_t px[4] = {10, 20, 30, 40};
    std::memcpy(argb.rows[0], px, 4);
    EngineImage bgr;
    ASSERT_EQ(Image_FromARGB(argb, &bgr), 0);
    EXPECT_EQ(bgr.channels, 3);
    EXPECT_EQ(bgr.stride, 4);
    EXPECT_EQ(bgr.rows[0][0], 40);
    EXPECT_EQ(bgr.rows[0][1], 30);
    EXPECT_EQ(bgr.rows[0][2], 20);

    const uint8_t four[4] = {1, 2, 3, 4};
    std::memcpy(argb.rows[0], four, 4);
    struct Case {
        int flag;
        uint8_t expect[4];
    } cases[] = {{0, {4, 3, 2, 1}}, {1, {200, 3, 2, 1}}};
    for (const Case& c : cases) {
        EngineImage out;
        ASSERT_EQ(Image_ToARGB(argb, &out, c.flag, 200), 0);
        EXPECT_EQ(std::memcmp(out.rows[0], c.expect, 4), 0) << c.flag;
        Image_Free(&out);
    }

    // Deeper pixels from 1-bit and gray: colour in bytes 1 to 3 reversed.
    EngineImage bit = Fresh();
    ASSERT_EQ(Image_Alloc(&bit, 1, 1, -1, 2, 1, 1, 1, 1), 0);
    bit.rows[0][0] = 0x80;   // white, black
    EngineImage out;
    ASSERT_EQ(Image_ToARGB(bit, &out, 1, 9), 0);
    const uint8_t fromBits[8] = {9, 255, 255, 255, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out.rows[0], fromBits, 8), 0);
    Image_Free(&out);

    EngineImage gray3 = Fresh();
    ASSERT_EQ(Image_Alloc(&gray3, 24, 3, -1, 1, 1, 1, 1, 0), 0);
    gray3.rows[0][0] = 5; gray3.rows[0][1] = 6; gray3.rows[0][2] = 7;
    ASSERT_EQ(Image_ToARGB(gray3, &out, 0, 0), 0);
    EXPECT_EQ(out.rows[0][1], 7);
    EXPECT_EQ(out.rows[0][3], 5);
    Image_Free(&out);

    EXPECT_EQ(Image_FromARGB(bgr, &out), -9);   // three channels
    EXPECT_EQ(Image_CheckEmpty(&out), 0);

    Image_Free(&argb);
    Image_Free(&bgr);
    Image_Free(&bit);
    Image_Free(&gray3);
}

TEST(EngineImage, LivesInThePoolToo) {
    MemoryPool saved = g_engineState.pool;
    alignas(16) static uint8_t area[2048];
    Mem_InitPool(area, sizeof area);
    EngineImage im = Fresh();
    ASSERT_EQ(Image_Alloc(&im, 24, 3, -1, 20, 20, 1, 1, 1), 0);
    EngineImage dup = Fresh();
    EXPECT_EQ(Image_Duplicate(im, &dup), -1);   // the pixels do not fit twice, not even row by row
    EXPECT_EQ(Image_CheckEmpty(&dup), 0);
    Image_Free(&im);
    EXPECT_EQ(g_engineState.pool.blockCount, 1);
    g_engineState.pool = saved;
}

// The image owner releases on scope exit and on reassignment, moves without
// a second release, and release() hands the record on; counted in a pool.
TEST(EngineImage, OwnerReleasesMovesAndHandsOn) {
    MemoryPool saved = g_engineState.pool;
    alignas(16) static uint8_t area[8192];
    Mem_InitPool(area, sizeof area);
    {
        ImageOwner a;
        EXPECT_TRUE(a.empty());
        ASSERT_EQ(Image_Alloc(a.get(), 8, 1, -1, 10, 10, 300, 300, 1), 0);
        ImageOwner b = std::move(a);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(b->width, 10);
        ImageOwner c;
        ASSERT_EQ(Image_Duplicate(*b, c.get()), 0);
        b = std::move(c);   // the first image is released here
        EXPECT_EQ(b->rows[3][3], 0);
    }
    EXPECT_EQ(g_engineState.pool.blockCount, 1);

    ImageOwner owner;
    ASSERT_EQ(Image_Alloc(owner.get(), 1, 1, -1, 16, 4, 300, 300, 1), 0);
    EngineImage handed = owner.release();
    EXPECT_TRUE(owner.empty());
    EXPECT_NE(handed.rows, nullptr);
    Image_Free(&handed);
    EXPECT_EQ(g_engineState.pool.blockCount, 1);
    g_engineState.pool = saved;
}

// An empty owner holds no stale sizes: built over memory full of other bytes,
// its record reads as zero, so an enlargement into it takes its own size.
TEST(EngineImage, EmptyOwnerHasNoSizes) {
    alignas(ImageOwner) unsigned char raw[sizeof(ImageOwner)];
    std::memset(raw, 0x5A, sizeof raw);
    auto* owner = new (raw) ImageOwner;
    EXPECT_EQ((*owner)->width, 0);
    EXPECT_EQ((*owner)->height, 0);
    EXPECT_EQ((*owner)->stride, 0);
    owner->~ImageOwner();
}
