/*
 * Exercises the Win32 global heap: allocating, locking, resizing and freeing blocks, and a budget
 * above which movable ones go to file-backed memory. The tests share a fixture that compares the
 * count of live blocks at start and end, so a test has to free what it allocates. Contents are
 * generally reached through GlobalLock, while the handle stands for the block between locks. The
 * budget test also changes process-wide settings and sets them again before it ends.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class GlobalMemory : public ::testing::Test {
 protected:
  // The count spans the whole process, so each test compares it with its own starting value rather
  // than with zero.
  void SetUp() override { before_ = Win32_GlobalLiveBlocks(); }
  void TearDown() override { EXPECT_EQ(Win32_GlobalLiveBlocks(), before_); }
  long before_ = 0;
};

TEST_F(GlobalMemory, LockCountRisesAndFalls) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  void* a = GlobalLock(h);
  void* b = GlobalLock(h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  // GlobalUnlock returns FALSE both for the last unlock and for a failure; only the last error
  // tells them apart. The odd value set here shows that the call itself writes NO_ERROR.
  SetLastError(12345);
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));  // was not locked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMemory, ReAllocKeepsTheHandleAndTheBytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  std::memcpy(GlobalLock(h), "0123456789abcdef", 16);
  GlobalUnlock(h);
  // Zero-filling applies to the added bytes only: the first 16 keep their text, and offsets 16 up
  // to the last one read as 0.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), static_cast<SIZE_T>(1 << 20));
  // This lock stays held through the resizes below, so p must remain valid until the final unlock.
  auto* p = static_cast<const char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
  EXPECT_EQ(p[16], 0);
  EXPECT_EQ(p[(1 << 20) - 1], 0);
  // Locked without GMEM_MOVEABLE: may shrink in place, may not grow.
  EXPECT_EQ(GlobalReAlloc(h, 8, 0), h);
  EXPECT_EQ(GlobalLock(h), p);
  GlobalUnlock(h);
  // Growth is measured against the current 8 bytes, not the 1 MB the block once had; the refusal
  // leaves block and size as they were.
  EXPECT_EQ(GlobalReAlloc(h, 64, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalSize(h), 8u);
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(GlobalMemory, FixedBlocksAreTheirOwnAddress) {
  HGLOBAL h = GlobalAlloc(GPTR, 32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(static_cast<char*>(h)[31], 0);
  GlobalUnlock(h);
  // Here GMEM_MOVEABLE lets a fixed block change its address, and so its handle. From now on only
  // the returned handle may be used or freed; it still locks to itself.
  HGLOBAL moved = GlobalReAlloc(h, 4096, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalLock(moved), moved);
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST_F(GlobalMemory, InvalidAndFreedHandlesAreRefused) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 10);
  EXPECT_EQ(GlobalFree(h), nullptr);
  SetLastError(0);
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(h), h);  // second free
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalReAlloc(h, 20, GMEM_MOVEABLE), nullptr);
  // A readable address that GlobalAlloc never returned, as opposed to the stale handle above.
  int local = 0;
  HGLOBAL forged = &local;
  EXPECT_EQ(GlobalLock(forged), nullptr);
  EXPECT_EQ(GlobalFree(forged), forged);
  EXPECT_EQ(GlobalFlags(forged), static_cast<UINT>(GMEM_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST_F(GlobalMemory, ZeroAndHugeSizes) {
  // A movable block of no bytes still has a real handle, which counts as live until freed.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  GlobalFree(empty);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(1) << 40), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(GlobalMemory, BlocksCrossThreads) {
  HGLOBAL h = nullptr;
  std::thread([&] {
    h = GlobalAlloc(GMEM_MOVEABLE, 64);
    std::memset(GlobalLock(h), 0x5A, 64);
    GlobalUnlock(h);
  }).join();
  EXPECT_EQ(Win32_GlobalLiveBlocks(), before_ + 1);
  EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(h))[63], 0x5A);
  GlobalUnlock(h);
  // Starts as the value a failed free would return, so null afterwards proves that the other
  // thread's free succeeded.
  HGLOBAL result = h;
  std::thread([&] { result = GlobalFree(h); }).join();
  EXPECT_EQ(result, nullptr);
}

// A freed large block serves the next request of about its size: zeroed
// when asked, its bytes kept through a growth within it, freed blocks of
// every size still balanced.
TEST_F(GlobalMemory, AFreedLargeBlockServesTheNextAllocationZeroedWhenAsked) {
  constexpr SIZE_T kLarge = 2 << 20;
  HGLOBAL dirty = GlobalAlloc(GMEM_MOVEABLE, kLarge);
  // The pattern would show through if the next allocation reused this memory without clearing it.
  std::memset(GlobalLock(dirty), 0xAB, kLarge);
  GlobalUnlock(dirty);
  EXPECT_EQ(GlobalFree(dirty), nullptr);
  // Asks for 4096 bytes less, so the block just freed is big enough to serve and has room for the
  // growth below.
  HGLOBAL zeroed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kLarge - 4096);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(GlobalSize(zeroed), kLarge - 4096);
  auto* p = static_cast<unsigned char*>(GlobalLock(zeroed));
  bool allZero = true;
  for (SIZE_T i = 0; i < kLarge - 4096; i++) allZero = allZero && p[i] == 0;
  EXPECT_TRUE(allZero);
  // Marks the last byte in use, at offset (kLarge - 4096) - 1, to check the edge between kept and
  // added bytes.
  p[kLarge - 4097] = 7;
  GlobalUnlock(zeroed);
  EXPECT_EQ(GlobalReAlloc(zeroed, kLarge, GMEM_MOVEABLE | GMEM_ZEROINIT), zeroed);
  p = static_cast<unsigned char*>(GlobalLock(zeroed));
  EXPECT_EQ(p[kLarge - 4097], 7);
  EXPECT_EQ(p[kLarge - 1], 0);
  GlobalUnlock(zeroed);
  EXPECT_EQ(GlobalFree(zeroed), nullptr);
  // Many frees at once: the kept ones are bounded, the rest go back.
  std::vector<HGLOBAL> blocks;
  // Sizes step from 2 MB to 2 MB + 73,728 bytes, so the frees below offer ten different large
  // sizes.
  for (int i = 0; i < 10; i++) blocks.push_back(GlobalAlloc(GMEM_FIXED, kLarge + i * 8192));
  for (HGLOBAL h : blocks) EXPECT_EQ(GlobalFree(h), nullptr);
}

// Above the budget the oldest unlocked movable blocks move to file-backed
// memory in the private cache folder (0700, the files unlinked at once); their
// bytes, sizes and handles stay, they grow and shrink as before, and a locked
// block stays where it is.
TEST_F(GlobalMemory, BlocksAboveTheBudgetMoveToUnlinkedFilesAndKeepTheirBytes) {
  char pattern[] = "/tmp/global-memory-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string cache = pattern;
  const char* savedCache = getenv("XDG_CACHE_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. Later that pointer is only
  // tested for null, to tell an unset variable from an empty one.
  std::string saved = savedCache ? savedCache : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  constexpr SIZE_T kBlock = 3 << 19;  // 1.5 MB
  // Room for exactly two blocks: 2 x 1,572,864 = 3,145,728 bytes.
  Win32_SetGlobalMemoryBudget(3 << 20);
  long movedBefore = Win32_GlobalFileBackedBlocks();
  // Allocated first, this is the oldest block and would be first to move; holding its lock shows
  // that a lock outweighs age.
  HGLOBAL pinned = GlobalAlloc(GMEM_MOVEABLE, kBlock);
  auto* pinnedBytes = static_cast<unsigned char*>(GlobalLock(pinned));
  std::memset(pinnedBytes, 0x5A, kBlock);
  std::vector<HGLOBAL> blocks;
  for (int i = 0; i < 5; i++) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, kBlock);
    ASSERT_NE(h, nullptr);
    std::memset(GlobalLock(h), 'a' + i, kBlock);
    // Without this unlock the block could not move when later allocations exceed the budget.
    GlobalUnlock(h);
    blocks.push_back(h);
  }
  // Six blocks of 1.5 MB under a 3 MB budget: the pinned one and one other stay.
  EXPECT_EQ(Win32_GlobalFileBackedBlocks() - movedBefore, 4);
  // The second lock only reads the address back. After its unlock the first one still holds, and
  // the block is later freed while locked.
  EXPECT_EQ(GlobalLock(pinned), pinnedBytes);
  GlobalUnlock(pinned);
  for (int i = 0; i < 5; i++) {
    auto* p = static_cast<unsigned char*>(GlobalLock(blocks[i]));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GlobalSize(blocks[i]), kBlock);
    // First, middle and last byte are compared, so a partly copied block would fail.
    EXPECT_TRUE(p[0] == 'a' + i && p[kBlock / 2] == 'a' + i && p[kBlock - 1] == 'a' + i) << i;
    GlobalUnlock(blocks[i]);
  }
  // A moved block grows (zero-filled) and shrinks with its bytes.
  EXPECT_EQ(GlobalReAlloc(blocks[0], 2 * kBlock, GMEM_MOVEABLE | GMEM_ZEROINIT), blocks[0]);
  auto* grown = static_cast<unsigned char*>(GlobalLock(blocks[0]));
  EXPECT_TRUE(grown[kBlock - 1] == 'a' && grown[kBlock] == 0 && grown[2 * kBlock - 1] == 0);
  GlobalUnlock(blocks[0]);
  EXPECT_EQ(GlobalReAlloc(blocks[1], 100, GMEM_MOVEABLE), blocks[1]);
  EXPECT_EQ(GlobalSize(blocks[1]), 100u);
  // Byte 99 is the last to survive the shrink; block 1 was filled with 'a' + 1.
  EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(blocks[1]))[99], 'b');
  GlobalUnlock(blocks[1]);
  // The folder is private and holds no file by name.
  std::string folder = cache + "/tessivane";
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int entries = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) entries++;
    closedir(d);
  }
  EXPECT_EQ(entries, 0);
  for (HGLOBAL h : blocks) EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFree(pinned), nullptr);
  // Freeing a moved block must also take it off the file-backed count.
  EXPECT_EQ(Win32_GlobalFileBackedBlocks(), movedBefore);
  Win32_SetGlobalMemoryBudget(0);
  if (savedCache) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
  std::system(("rm -rf '" + cache + "'").c_str());
}

}  // namespace
